/* ARMv4/ARMv5 page-table MMU cores with virtually addressed caches:
 * ARM720T, ARM926EJ-S, StrongARM, Marvell ARMv5TE, generic ARMv4T/v5TE(J).
 * All CP15 operations here exist on ARMv4; the value written to the cache
 * and TLB operations is ignored (written as zero). */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv4

	.section .text.cache.startfns, "ax"
/* Flat map with sections 0x1e, then MMU, caches, write buffer, round-robin
 * replacement on. Returns through r12: the calls below take lr. */
FUNC cache_v4_start
	mov	r12, lr
	mov	r6, #0x1e
	bl	mmu_build_flat_map		@ r3 = table
	mov	r0, #0
	sysreg_write(r0, CP15DSB)		@ drain the write buffer
	sysreg_write(r0, TLBIALL)
	sysreg_read(r0, SCTLR)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #0x30			@ P, D: should-be-one
	bl	mmu_switch_on			@ adds M, C, W
	mov	r0, #0
	sysreg_write(r0, TLBIALL)
	mov	pc, r12
ENDFUNC cache_v4_start

	.section .text.cache.routines, "ax"
/* MMU, data cache and write buffer off; I left as it is. Nothing is
 * cleaned here: the caller synced first. */
FUNC cache_v4_stop
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, IDCACHE_INV_ALL)
	sysreg_write(r0, TLBIALL)
	mov	pc, lr
ENDFUNC cache_v4_stop

/* Clean by reading: a window of twice the data-cache size, read line by
 * line, evicts every dirty line; then invalidate. r9 = MIDR.
 * With the caches not on yet nothing is dirty, but the instruction cache
 * is still invalidated: a boot loader may have left it on (StrongARM runs
 * it with the MMU off), and after a self-move only this stands between the
 * copy and the jump into it. */
FUNC cache_v4_sync
	tst	r4, #1
	bne	3f
	mov	r1, #0x10000			@ window without a cache type register
	mov	r2, #32				@ stride
	sysreg_read(r3, CTR)
	teq	r3, r9				@ no CTR: reads as MIDR
	beq	1f
	mov	r1, r3, lsr #18
	and	r1, r1, #7			@ D size
	mov	r11, #0x400
	mov	r1, r11, lsl r1			@ twice 512 << size
	tst	r3, #(1 << 14)			@ M: times 1.5
	addne	r1, r1, r1, lsr #1
	mov	r2, r3, lsr #12
	and	r2, r2, #3			@ D len
	mov	r11, #8
	mov	r2, r11, lsl r2			@ line length
1:	adr	r3, cache_v4_sync
	bic	r3, r3, #63
	/* Counting the window down, not comparing addresses, keeps the walk
	 * exact even where p + window would wrap. */
2:	ldr	r11, [r3], r2
	subs	r1, r1, r2
	bhi	2b
3:	mov	r1, #0
	sysreg_write(r1, ICIALLU)
	tst	r4, #1
	sysreg_write_cond(eq, r1, DCACHE_INV_ALL)
	sysreg_write(r1, CP15DSB)		@ drain the write buffer
	mov	pc, lr
ENDFUNC cache_v4_sync
