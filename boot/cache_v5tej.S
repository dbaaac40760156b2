/* ARMv5TEJ-style data caches with the test, clean and invalidate
 * operation: ARM926EJ-S, Marvell, generic ARMv5TEJ. */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv4

	.section .text.cache.routines, "ax"
/* With the caches not on yet nothing is dirty; the instruction cache is
 * invalidated all the same, since a boot loader may have left it on and a
 * self-move has just written the code that runs next. */
FUNC cache_v5tej_sync
	tst	r4, #1
	bne	2f
	/* Each test-clean leaves Z clear while a dirty line is left. */
1:	sysreg_read(APSR_nzcv, DCACHE_TEST_CLEAN_INV)
	bne	1b
2:	mov	r1, #0
	sysreg_write(r1, ICIALLU)
	sysreg_write(r1, CP15DSB)		@ drain the write buffer
	mov	pc, lr
ENDFUNC cache_v5tej_sync
