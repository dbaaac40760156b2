/* Faraday FA526. */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv4

	.section .text.cache.startfns, "ax"
/* Caches invalidated before they go on; only I added besides M, C, W. */
FUNC cache_fa526_start
	mov	r12, lr
	mov	r6, #0x1e
	bl	mmu_build_flat_map		@ r3 = table
	mov	r0, #0
	sysreg_write(r0, IDCACHE_INV_ALL)
	sysreg_write(r0, CP15DSB)		@ drain the write buffer
	sysreg_write(r0, TLBIALL)
	sysreg_read(r0, SCTLR)
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on			@ adds M, C, W
	mov	r0, #0
	sysreg_write(r0, TLBIALL)
	mov	pc, r12
ENDFUNC cache_fa526_start

	.section .text.cache.routines, "ax"
/* With the caches not on yet only the data side is skipped: the
 * instruction cache may still be on from the boot loader. */
FUNC cache_fa526_sync
	mov	r1, #0
	tst	r4, #1				@ caches not on yet: nothing dirty
	sysreg_write_cond(eq, r1, DCACHE_CLEAN_INV_ALL)
	sysreg_write(r1, ICIALLU)
	sysreg_write(r1, CP15DSB)		@ drain the write buffer
	mov	pc, lr
ENDFUNC cache_fa526_sync
