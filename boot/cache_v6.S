/* ARM11 cores that report architecture code 7 (ARM1136). */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv4

	.section .text.cache.startfns, "ax"
/* Alignment checking off, unaligned support on, then the ARMv4 start. */
FUNC cache_v6_start
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	sysreg_write(r0, SCTLR)
	b	cache_v4_start
ENDFUNC cache_v6_start

	.section .text.cache.routines, "ax"
/* With the caches not on yet only the instruction side is made coherent. */
FUNC cache_v6_sync
	mov	r1, #0
	tst	r4, #1
	sysreg_write_cond(eq, r1, DCACHE_CLEAN_INV_ALL)
	sysreg_write(r1, ICIALLU)
	sysreg_write_cond(eq, r1, UCACHE_CLEAN_INV_ALL)
	sysreg_write(r1, CP15DSB)		@ data synchronization barrier
	mov	pc, lr
ENDFUNC cache_v6_sync
