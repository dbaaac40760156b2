/* ARM740T: protection unit, one unified write-through cache with the
 * ARMv3-style whole-cache invalidate. Region 7 covers all 4 GiB,
 * cacheable, bufferable, full access; regions 0-6 keep their settings. */
#include "boot/asm.h"
#include "boot/sysreg.h"

#define MPU_REGION_4G	0x3f		/* base 0, size 2^(31+1), enabled */
#define MPU_REGION7_BIT	0x80
#define MPU_REGION7_RW	0xc000		/* AP 0b11 at bits [15:14] */

	.arch armv4

	.section .text.cache.startfns, "ax"
FUNC cache_mpu74x_start
	mov	r0, #MPU_REGION_4G
	sysreg_write(r0, MPU_DREGION7)
	mov	r0, #MPU_REGION7_BIT
	sysreg_write(r0, MPU_DCACHEABLE)
	sysreg_write(r0, MPU_BUFFERABLE)
	mov	r0, #MPU_REGION7_RW
	sysreg_write(r0, MPU_DAP)
	mov	r0, #0
	sysreg_write(r0, CACHE_INV_V3)
	sysreg_read(r0, SCTLR)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)	@ M = protection unit
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, CACHE_INV_V3)
	mov	pc, lr
ENDFUNC cache_mpu74x_start

	.section .text.cache.routines, "ax"
FUNC cache_mpu74x_stop
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, CACHE_INV_V3)
	mov	pc, lr
ENDFUNC cache_mpu74x_stop

/* Write-through: invalidating is all the instruction side needs. Done with
 * the caches not on yet too: the boot loader may have left the cache on,
 * after a self-move this is all that stands between the copy and the jump
 * into it, and invalidating a cache that is off does no harm. */
FUNC cache_mpu74x_sync
	mov	r1, #0
	sysreg_write(r1, CACHE_INV_V3)
	mov	pc, lr
ENDFUNC cache_mpu74x_sync
