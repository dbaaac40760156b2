/* ARM940T and ARM946E-S: protection unit, separate instruction and data
 * caches. Region 7 is made to cover all 4 GiB, cacheable and bufferable
 * (write-back on these cores) with full access; regions 0-6 keep their
 * base and size. */
#include "boot/asm.h"
#include "boot/sysreg.h"

#define MPU_REGION_4G	0x3f		/* base 0, size 2^(31+1), enabled */
#define MPU_REGION7_BIT	0x80
#define MPU_REGION7_RW	0xc000		/* AP 0b11 at bits [15:14] */

	.arch armv4

	.section .text.cache.startfns, "ax"
FUNC cache_mpu94x_start
	mov	r0, #MPU_REGION_4G
	sysreg_write(r0, MPU_DREGION7)
	sysreg_write(r0, MPU_IREGION7)
	mov	r0, #MPU_REGION7_BIT
	sysreg_write(r0, MPU_DCACHEABLE)
	sysreg_write(r0, MPU_ICACHEABLE)
	sysreg_write(r0, MPU_BUFFERABLE)
	mov	r0, #MPU_REGION7_RW
	sysreg_write(r0, MPU_IAP)
	sysreg_write(r0, MPU_DAP)
	mov	r0, #0
	sysreg_write(r0, CP15DSB)		@ drain the write buffer
	sysreg_write(r0, ICIALLU)
	sysreg_write(r0, DCACHE_INV_ALL)
	sysreg_read(r0, SCTLR)
	orr	r0, r0, #SCTLR_I
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | 0x20)	@ M = protection unit
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, ICIALLU)
	sysreg_write(r0, DCACHE_INV_ALL)
	mov	pc, lr
ENDFUNC cache_mpu94x_start

	.section .text.cache.routines, "ax"
FUNC cache_mpu94x_stop
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, CP15DSB)		@ drain the write buffer
	sysreg_write(r0, DCACHE_INV_ALL)
	sysreg_write(r0, ICIALLU)
	mov	pc, lr
ENDFUNC cache_mpu94x_stop

/* Clean and invalidate every data-cache entry by index and segment:
 * segments 7..0, indexes 63..0 within each, (index << 26) | (segment << 5).
 * With the caches not on yet only the data side is skipped: the
 * instruction cache may still be on from the boot loader. */
FUNC cache_mpu94x_sync
	tst	r4, #1				@ caches not on yet: nothing dirty
	bne	3f
	mov	r1, #(7 << 5)
1:	orr	r2, r1, #(63 << 26)
2:	sysreg_write(r2, DCACHE_CLEAN_INV_IDX)
	subs	r2, r2, #(1 << 26)		@ borrows once index 0 is done
	bhs	2b
	subs	r1, r1, #(1 << 5)		@ borrows once segment 0 is done
	bhs	1b
3:	mov	r1, #0
	sysreg_write(r1, ICIALLU)
	sysreg_write(r1, CP15DSB)		@ drain the write buffer
	mov	pc, lr
ENDFUNC cache_mpu94x_sync
