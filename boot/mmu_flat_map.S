/* Flat first-level section map below the kernel and the MMU switch-on
 * shared by the page-table start routines. No stack; the only memory
 * written is the 16 KiB table. */
#include "boot/asm.h"
#include "boot/sysreg.h"

#define SECTION_AP_RW	0xc00		/* AP 0b11, domain 0 */
#define SECTION_UNCACHED 0xc12		/* section, bit 4 (XN on ARMv6+), AP */
#define SECTION_TYPE	0x2
#define SECTION_B	0x4
#define WINDOW_SECTIONS	256		/* 256 MiB cacheable */

	.arch armv4
	.hidden	boot_cold_entry

	.section .text.cache.startfns, "ax"
/* r3 = entries from r2 to the table's end (r4 gives the table). */
.macro entries_left
	sub	r3, r4, #0x4000
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14
	add	r3, r3, #0x4000
	sub	r3, r3, r2
	mov	r3, r3, lsr #2
.endm

/* Writes r3 entries at r2 upward, the first r0, each one section above the
 * last; r0 and r2 end just past them. Four at a time with stm. Changes r1,
 * r3, r9, r10 and the flags. */
.macro fill_run
	subs	r3, r3, #4
	blo	2f
1:	add	r1, r0, #0x100000
	add	r9, r0, #0x200000
	add	r10, r0, #0x300000
	stmia	r2!, {r0, r1, r9, r10}
	add	r0, r0, #0x400000
	subs	r3, r3, #4
	bhs	1b
2:	adds	r3, r3, #4
	beq	4f
3:	str	r0, [r2], #4
	add	r0, r0, #0x100000
	subs	r3, r3, #1
	bne	3b
4:
.endm

/* in r4 = kernel address (bit 0 ignored), r6 = section flags (0x1e or
 * 0x0e); out r3 = table. Changes r0, r1, r2, r9, r10 and the flags.
 * Entry i is inside the window when W0 <= (i << 20) | 0xc12 <= W1: the
 * table is written as three runs, uncached below the window, the window,
 * uncached above it. */
FUNC mmu_build_flat_map
	sub	r2, r4, #0x4000
	mov	r2, r2, lsr #14
	mov	r2, r2, lsl #14			@ T, 16 KiB aligned
	mov	r9, r2, lsr #18			@ W0 in 256 KiB units
	/* W0 is a multiple of 256 KiB: the window's first section is W0's own
	 * when W0 starts a section, else the next one. */
	movs	r3, r9, lsl #30			@ Z: W0 starts a section
	mov	r3, r9, lsr #2
	addne	r3, r3, #1			@ entries below the window
	mov	r0, #(SECTION_UNCACHED & 0xf00)
	orr	r0, r0, #(SECTION_UNCACHED & 0xff)	@ entry 0, uncached
	fill_run
	bic	r0, r0, #0x1f
	orr	r0, r0, #SECTION_TYPE
	orr	r0, r0, r6
	/* A window that would run past 4 GiB ends at the top instead of
	 * wrapping to nothing. */
	entries_left
	cmp	r3, #WINDOW_SECTIONS
	movhi	r3, #WINDOW_SECTIONS
	fill_run
	bic	r0, r0, #0x1f
	orr	r0, r0, #(SECTION_UNCACHED & 0x1f)
	entries_left
	fill_run
	sub	r3, r4, #0x4000
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			@ T

	/* The boot core's code and the next section are always cacheable.
	 * Counted from the start of that code, not from here: the entry, the
	 * dispatch and the hand-off below this routine run with the MMU on
	 * too, and all of it is far shorter than 1 MiB. */
	ldr	r0, .Lcode_start_offset
.Lcode_start_pc:
	add	r0, pc, r0
	mov	r0, r0, lsr #20			@ n
	mov	r1, r0, lsl #20
	orr	r1, r1, #SECTION_AP_RW
	orr	r1, r1, r6
	orr	r1, r1, #SECTION_B
	str	r1, [r3, r0, lsl #2]
	add	r1, r1, #0x100000
	add	r0, r0, #1
	/* Code in the last MiB has no section above it: skip rather than
	 * write the word after the table. */
	cmp	r0, #0x1000
	strlo	r1, [r3, r0, lsl #2]
	mov	pc, lr
.Lcode_start_offset:
	.long	boot_cold_entry - (.Lcode_start_pc + 8)
ENDFUNC mmu_build_flat_map

/* in r0 = control value so far, r3 = table. TTBR0, all domains manager,
 * then SCTLR with M, C, W added; returns the read-back in r0. Changes r1. */
FUNC mmu_switch_on
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	sysreg_write(r3, TTBR0)			@ walk attributes zero
	mvn	r1, #0
	sysreg_write(r1, DACR)
	b	1f
	/* The three instructions that switch the MMU on share one cache
	 * line, so they are fetched together before the mapping changes. */
	.balign 32
1:	sysreg_write(r0, SCTLR)
	sysreg_read(r0, SCTLR)
	sub	pc, lr, r0, lsr #32		@ returns only after the read-back
ENDFUNC mmu_switch_on
