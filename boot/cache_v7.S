/* CPUID-scheme processors: ARMv7, ARMv8 in AArch32 state and CPUID-scheme
 * ARMv6. Only these run the instructions of this file, so it is assembled
 * for ARMv7; barriers named CP15DSB/CP15ISB are the CP15 operations, which
 * need CP15BEN. */
#include "boot/asm.h"
#include "boot/sysreg.h"

#define TTBCR_CLEAR_HI	0x80000000	/* EAE: short descriptors */
#define TTBCR_CLEAR_LO	0x17		/* PD0, N: every address through TTBR0 */
#define DACR_D0_CLIENT	0xfffffffd	/* domain 0 client, 1-15 manager */
#define ID_ISAR4_BARRIERS 0xf0000	/* DMB, DSB, ISB instructions */
#define CTR_FORMAT_V7	4		/* CTR[31:29] */

	.arch armv7-a

/* Enable the CP15 barrier operations if they are off; \tmp and \tmp2 are
 * changed. Not every core of this row has the ISB instruction (ARM11MPCore
 * does not): ID_ISAR4 tells, and the others take the CP15 form, which
 * needs no enable there. */
	.macro cp15ben_on tmp, tmp2
	sysreg_read(\tmp, SCTLR)
	tst	\tmp, #SCTLR_CP15BEN
	bne	.Lcp15ben_done\@
	orr	\tmp, \tmp, #SCTLR_CP15BEN
	sysreg_write(\tmp, SCTLR)
	sysreg_read(\tmp2, ID_ISAR4)
	tst	\tmp2, #ID_ISAR4_BARRIERS
	bne	.Lcp15ben_isb\@
	mov	\tmp2, #0
	sysreg_write(\tmp2, CP15ISB)
	b	.Lcp15ben_done\@
.Lcp15ben_isb\@:
	isb
.Lcp15ben_done\@:
	.endm

/* DSB and ISB as instructions wherever the core has them: the CP15 forms
 * obey CP15BEN of the running mode, which in HYP mode is HSCTLR's, and the
 * return entry runs these routines in HYP. Cores without the instructions
 * (CPUID-scheme ARMv6) have no HYP mode. \tmp ends as 0; flags changed. */
	.macro v7_dsb tmp
	sysreg_read(\tmp, ID_ISAR4)
	tst	\tmp, #ID_ISAR4_BARRIERS
	mov	\tmp, #0
	beq	.Lcp15_dsb\@
	dsb
	b	.Ldsb_done\@
.Lcp15_dsb\@:
	sysreg_write(\tmp, CP15DSB)
.Ldsb_done\@:
	.endm

	.macro v7_isb tmp
	sysreg_read(\tmp, ID_ISAR4)
	tst	\tmp, #ID_ISAR4_BARRIERS
	mov	\tmp, #0
	beq	.Lcp15_isb\@
	isb
	b	.Lisb_done\@
.Lcp15_isb\@:
	sysreg_write(\tmp, CP15ISB)
.Lisb_done\@:
	.endm

	.section .text.cache.startfns, "ax"
/* Caches on; with a VMSA also the flat map and the MMU. r11 holds whether
 * a VMSA is there across the table build. Returns through r12. */
FUNC cache_v7_start
	cp15ben_on r0, r1
	mov	r12, lr
	sysreg_read(r11, ID_MMFR0)
	ands	r11, r11, #0xf			@ VMSA support
	movne	r6, #0x0e
	blne	mmu_build_flat_map		@ r3 = table
	v7_dsb	r0
	cmp	r11, #0
	sysreg_write_cond(ne, r0, TLBIALL)
	/* Flags from the cmp hold down to the TTBCR write. */
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #SCTLR_TRE
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #(SCTLR_C | SCTLR_W | 0x10 | SCTLR_CP15BEN)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	orrne	r0, r0, #SCTLR_M
	sysreg_read_cond(ne, r6, TTBCR)
	mvnne	r1, #2				@ DACR_D0_CLIENT
	bic	r6, r6, #TTBCR_CLEAR_HI
	bic	r6, r6, #TTBCR_CLEAR_LO
	sysreg_write_cond(ne, r3, TTBR0)	@ walk attributes zero
	sysreg_write_cond(ne, r1, DACR)
	sysreg_write_cond(ne, r6, TTBCR)
	v7_isb	r2
	sysreg_write(r0, SCTLR)
	sysreg_read(r0, SCTLR)
	v7_isb	r2
	mov	pc, r12
ENDFUNC cache_v7_start

	.section .text.cache.routines, "ax"
/* MMU and data cache off, I left as it is; nothing is cleaned here. CP15
 * barriers, where taken, rely on CP15BEN, which the sync before this has
 * set. */
FUNC cache_v7_stop
	sysreg_read(r0, SCTLR)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	sysreg_write(r0, SCTLR)
	mov	r0, #0
	sysreg_write(r0, TLBIALL)
	sysreg_write(r0, BPIALL)
	v7_dsb	r0
	v7_isb	r0
	mov	pc, lr
ENDFUNC cache_v7_stop

/* r0 = start, r11 = end (exclusive). Whole-cache clean where the processor
 * offers it, else line by line over the range. */
FUNC cache_v7_sync
	cp15ben_on r2, r1
	tst	r4, #1				@ caches not on yet: nothing dirty
	bne	3f
	sysreg_read(r10, ID_MMFR1)
	tst	r10, #0xf0000			@ Harvard L1 whole-cache operations
	beq	1f
	mov	r1, #0
	sysreg_write(r1, DCACHE_CLEAN_INV_ALL)
	b	3f
1:	cmp	r0, r11				@ an empty range holds no line
	beq	3f
	sysreg_read(r1, CTR)
	mov	r2, r1, lsr #29
	teq	r2, #CTR_FORMAT_V7
	moveq	r1, r1, lsr #16
	andeq	r1, r1, #0xf			@ DminLine, log2 words
	/* CPUID-scheme ARMv6 cores keep the older CTR: the line is 8 << Dlen
	 * bytes, Dlen = CTR[13:12], that is 4 << (Dlen + 1). */
	movne	r1, r1, lsr #12
	andne	r1, r1, #3
	addne	r1, r1, #1
	mov	r2, #4
	mov	r2, r2, lsl r1			@ L
	sub	r1, r2, #1
	bic	r0, r0, r1			@ first line
	sub	r11, r11, #1
	bic	r11, r11, r1			@ line of the last byte
	/* Stop on reaching the last line rather than comparing bounds: the
	 * walk is exact anywhere in the address space, across 2 GiB too. */
2:	sysreg_write(r0, DCCIMVAC)
	cmp	r0, r11
	addne	r0, r0, r2
	bne	2b
3:	v7_dsb	r0
	sysreg_write(r0, ICIALLU)
	v7_dsb	r0
	v7_isb	r0
	mov	pc, lr
ENDFUNC cache_v7_sync

	.arch armv4
