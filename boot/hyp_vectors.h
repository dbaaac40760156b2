/* HYP vector tables that work at any word-aligned load address.
 *
 * The HYP vector base ignores the low five bits of its value, and a boot
 * loader may put the image at any word address. So each table is laid down
 * eight times, 28 bytes apart, from a 32-byte boundary of the image: the
 * copies start at every word offset modulo 32, and wherever the image runs,
 * one of them lies on a 32-byte boundary. Neighbouring copies share one word,
 * the +0x1c entry of one and the +0x00 entry of the next, an endless loop in
 * both. All entries are PC-relative branches, so each copy works in place
 * and moves with the image. */
#ifndef KAVRO_BOOT_HYP_VECTORS_H
#define KAVRO_BOOT_HYP_VECTORS_H
#ifdef __ASSEMBLER__

#define HYP_VECTOR_COPY_STRIDE	28

/* The eight copies; hvc_in_hyp and trap are the +0x08 and +0x14 targets. */
	.macro hyp_vector_copies hvc_in_hyp, trap
	.rept	8
	b	.				@ +0x00
	b	.				@ +0x04 undefined instruction
	b	\hvc_in_hyp			@ +0x08 HVC taken in HYP
	b	.				@ +0x0c prefetch abort
	b	.				@ +0x10 data abort
	b	\trap				@ +0x14 HYP trap: HVC from SVC
	b	.				@ +0x18 IRQ
	.endr
	b	.				@ +0x1c FIQ of the last copy
	.endm

/* rd = run address of the first copy -> the copy on a 32-byte boundary:
 * with k = rd mod 32 (a multiple of 4), copy k/4 lies at rd + 7k, and
 * rd + 7k = (rd - k) + 8k is a multiple of 32. */
	.macro hyp_vectors_aligned rd, tmp
	and	\tmp, \rd, #31
	add	\rd, \rd, \tmp, lsl #3
	sub	\rd, \rd, \tmp
	.endm

#endif
#endif
