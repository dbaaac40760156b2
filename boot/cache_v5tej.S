/* ARMv5TEJ-style data caches with the test, clean and invalidate
 * operation: ARM926EJ-S, Marvell, generic ARMv5TEJ. */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv4

	.section .text.cache.routines, "ax"
FUNC cache_v5tej_sync
	tst	r4, #1				@ caches not on yet: nothing dirty
	movne	pc, lr
	/* Each test-clean leaves Z clear while a dirty line is left. */
1:	sysreg_read(APSR_nzcv, DCACHE_TEST_CLEAN_INV)
	bne	1b
	mov	r1, #0
	sysreg_write(r1, ICIALLU)
	sysreg_write(r1, CP15DSB)		@ drain the write buffer
	mov	pc, lr
ENDFUNC cache_v5tej_sync
