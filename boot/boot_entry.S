/* The boot path: cold entry from a boot loader, overlap test and self-move,
 * the shared tail that relocates, clears, decompresses and hands off, and
 * the return entry through which the UEFI stub joins that tail.
 *
 * Fixed registers: r4 = kernel address (bit 0 set while the caches still
 * have to be switched on), r7 = machine number, r8 = boot-data address,
 * sp = top of the boot stack (rounded down to 8 at calls into compiled
 * code), SPSR = the status word at entry. */
#include "boot/asm.h"
#include "boot/sysreg.h"
#include "boot/hyp_vectors.h"
#include "image/image_format.h"

#define EARLY_CACHE_BOUND 0x103ff8	/* 1 MiB + 16 KiB - 8 above the .bss end */
#define DT_MAGIC	0xd00dfeed
/* A device tree that claims more than this is taken as absurd and the move
 * does not step over it: past a false size the copy could leave RAM. Real
 * trees are far smaller; the UEFI stub's own buffer is this large. */
#define DT_PLACEMENT_LIMIT 0x200000

/* Link-time value of a word in a link-word table, made a run address. */
	.macro run_addr rd, table, index, delta
	ldr	\rd, [\table, #(\index) * 4]
	add	\rd, \rd, \delta
	.endm

/* The load offset: a table's run address minus the link address it holds. */
	.macro load_delta rd, treg, table, tmp
	adr	\treg, \table
	ldr	\tmp, [\treg]
	sub	\rd, \treg, \tmp
	.endm

/* The size word has no alignment: read it one byte at a time. */
	.macro read_size_word rd, addr, tmp
	ldrb	\rd, [\addr]
	ldrb	\tmp, [\addr, #1]
	orr	\rd, \rd, \tmp, lsl #8
	ldrb	\tmp, [\addr, #2]
	orr	\rd, \rd, \tmp, lsl #16
	ldrb	\tmp, [\addr, #3]
	orr	\rd, \rd, \tmp, lsl #24
	.endm

/* Z set when the SPSR of the running mode says the image came in HYP. */
	.macro test_entry_hyp tmp
	mrs	\tmp, spsr
	and	\tmp, \tmp, #PSR_MODE_MASK
	cmp	\tmp, #PSR_MODE_HYP
	.endm

/* A device-tree header word: big-endian, no alignment assumed. */
	.macro read_be_word rd, addr, offset, tmp
	ldrb	\rd, [\addr, #(\offset)]
	ldrb	\tmp, [\addr, #(\offset) + 1]
	orr	\rd, \tmp, \rd, lsl #8
	ldrb	\tmp, [\addr, #(\offset) + 2]
	orr	\rd, \tmp, \rd, lsl #8
	ldrb	\tmp, [\addr, #(\offset) + 3]
	orr	\rd, \tmp, \rd, lsl #8
	.endm

/* Indexes into boot_link_words. */
#define LW_SELF		0
#define LW_BSS_START	1
#define LW_BSS_END	2
#define LW_GOT_START	3
#define LW_GOT_END	4
#define LW_STACK_TOP	5
#define LW_IMAGE_END	6
#define LW_SIZE_WORD	7
#define LW_EARLY_BOUND	8
#define LW_DATA_START	9
#define LW_HEAP_END	10
#define LW_DT_MAGIC	11

	.section .text.boot.entry, "ax"

/* FIQ mode banks r8-r12: until the switch to SVC is done, the entry
 * status word and the boot data wait in r5 and r6, which no mode banks. */
FUNC boot_cold_entry
	mrs	r5, cpsr			@ kept through hyp_service_setup
	bl	hyp_service_setup		@ HYP only; changes r4, r7
	mov	r7, r1
	mov	r6, r2

	tst	r5, #3				@ user mode: ask the debug host for SVC
	bne	1f
	mov	r0, #0x17
	svc	0x123456
1:
	mrs	r0, cpsr
	and	r1, r0, #PSR_MODE_MASK
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	cmp	r1, #PSR_MODE_HYP
	bne	2f
	.arch armv7-a
	.arch_extension virt
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	lr, 3f
	msr	elr_hyp, lr
	eret
	.arch armv4
2:
	msr	cpsr_c, r0
3:
	msr	spsr_cxsf, r5			@ boot_entry_psr
	mov	r8, r6

	adr	r0, boot_cold_entry		@ default RAM start: 128 MiB below us
	and	r0, r0, #0xf8000000
	load_delta r10, r12, boot_link_words, r2
	run_addr sp, r12, LW_STACK_TOP, r10
	align_sp_for_call
	mov	r1, r8
	bl	dt_ram_start
	add	r4, r0, #BOOT_KERNEL_OFFSET

	/* A kernel just above this code, within reach of the first-level
	 * table's placement, defers the caches until after any move. */
LABEL boot_early_cache_test
	adr	r0, boot_early_cache_test
	cmp	r0, r4
	bhs	4f
	load_delta r10, r12, boot_link_words, r2
	run_addr r1, r12, LW_BSS_END, r10
	ldr	r2, [r12, #LW_EARLY_BOUND * 4]
	add	r1, r1, r2
	cmp	r4, r1
	orrlo	r4, r4, #1
	blo	boot_overlap_check
4:
	bl	cache_start_all
ENDFUNC boot_cold_entry

FUNC boot_overlap_check
	load_delta r10, r12, boot_link_words, r0
	run_addr sp, r12, LW_STACK_TOP, r10
	run_addr r11, r12, LW_IMAGE_END, r10
	run_addr r0, r12, LW_SIZE_WORD, r10
	read_size_word r5, r0, r1		@ N, the kernel's length

	add	r0, sp, #(BOOT_HEAP_SIZE + BOOT_TABLE_SIZE)
	cmp	r4, r0				@ kernel far enough above
	bhs	boot_settle_and_unpack
	add	r0, r4, r5
	adr	r1, boot_settle_and_unpack
	cmp	r0, r1				@ kernel ends below the code still needed
	bls	boot_settle_and_unpack

	/* Move [S, E) above the kernel's end; the headers stay behind. */
	add	r3, r4, r5
	add	r3, r3, #0x900
	bic	r3, r3, #0xff			@ D, kept by hyp_call_set_vbar
	adr	r6, boot_overlap_check
	bic	r6, r6, #0x1f			@ S

	/* The tree at r8 must survive the copy with its .bss, stack and heap:
	 * when they would cover it, they go past its end instead. A tree
	 * that starts inside the kernel's range is lost to the decompression
	 * anyway; one that claims too much, or whose end or copy past it
	 * would wrap, keeps D. */
	cmp	r8, #0
	beq	8f
	read_be_word r0, r8, 0, r1
	ldr	r1, [r12, #LW_DT_MAGIC * 4]
	cmp	r0, r1
	bne	8f
	read_be_word r0, r8, 4, r1		@ totalsize
	cmp	r0, #DT_PLACEMENT_LIMIT
	bhi	8f
	adds	r0, r8, r0			@ the tree's end
	bcs	8f
	bic	r1, r4, #1
	add	r1, r1, r5
	cmp	r8, r1				@ starts below the kernel's end
	blo	8f
	cmp	r0, r3				@ ends at or below D
	bls	8f
	add	r1, sp, #BOOT_HEAP_SIZE
	sub	r1, r1, r6			@ what the copy occupies from D
	add	r2, r3, r1
	cmp	r8, r2				@ starts past it
	bhs	8f
	adds	r0, r0, #0xff
	bcs	8f
	bic	r0, r0, #0xff
	adds	r2, r0, r1
	movcc	r3, r0				@ D past the tree, still 256-aligned
8:
	test_entry_hyp r0
	bne	5f
	adr	r0, hyp_service_vectors_ref
	ldr	r1, [r0]
	add	r0, r0, r1			@ run address of the service vectors
	hyp_vectors_aligned r0, r1		@ D - S is a multiple of 32: the copy's too
	sub	r0, r0, r6
	add	r0, r0, r3
	bl	hyp_call_set_vbar		@ changes r0, r1 (and lr)
5:
	mov	lr, r3
	sub	r5, r11, r6
	add	r5, r5, #31
	bic	r5, r5, #31			@ L
	add	lr, lr, r5			@ copy downwards from the top
	add	r5, r6, r5
6:	ldmdb	r5!, {r0-r3, r9-r12}
	stmdb	lr!, {r0-r3, r9-r12}
	cmp	r5, r6
	bhi	6b
	sub	r6, lr, r6			@ off = D - S
	mov	r0, lr
	add	r1, sp, r6			@ copy, its .bss and stack
	bl	cache_sync_range		@ keeps r6
	adr	r0, boot_overlap_check
	add	r0, r0, r6
	mov	pc, r0				@ continue in the copy

hyp_service_vectors_ref:
	.long	hyp_service_vectors - hyp_service_vectors_ref
ENDFUNC boot_overlap_check

FUNC boot_settle_and_unpack
	load_delta r10, r12, boot_link_words, r0
	cmp	r10, #0
	beq	2f
	run_addr r0, r12, LW_GOT_START, r10
	run_addr r1, r12, LW_GOT_END, r10
1:	cmp	r0, r1
	ldrlo	r2, [r0]
	addlo	r2, r2, r10
	strlo	r2, [r0], #4
	blo	1b
2:
	run_addr r0, r12, LW_BSS_START, r10
	run_addr r1, r12, LW_BSS_END, r10
	mov	r2, #0
	mov	r3, #0
	mov	r9, #0
	mov	r12, #0
3:	cmp	r0, r1				@ may run 12 bytes into the stack area
	stmlo	r0!, {r2, r3, r9, r12}
	blo	3b

	tst	r4, #1
	beq	4f
	bic	r4, r4, #1
	bl	cache_start_all
4:
	load_delta r10, r12, boot_link_words, r0
	run_addr r1, r12, LW_STACK_TOP, r10
	add	r2, r1, #BOOT_HEAP_SIZE
	mov	r0, r4
	align_sp_for_call
	bl	unpack_run			@ returns only on success

	load_delta r10, r12, boot_link_words, r0
	run_addr r0, r12, LW_SIZE_WORD, r10
	read_size_word r1, r0, r2
	mov	r0, r4
	add	r1, r4, r1
	bl	cache_sync_range
	/* Our own data, .bss, stack and heap too: after a move they lie just
	 * above the kernel, where its zero-initialised data goes, and lines
	 * left dirty would be written back over it by the kernel's first clean. */
	load_delta r10, r12, boot_link_words, r0
	run_addr r0, r12, LW_DATA_START, r10
	run_addr r1, r12, LW_HEAP_END, r10
	bl	cache_sync_range
	bl	cache_stop_all

	test_entry_hyp r0
	bne	boot_branch_to_kernel
	adr	r0, hyp_handoff_vectors_ref
	ldr	r1, [r0]
	add	r0, r0, r1
	hyp_vectors_aligned r0, r1
	bl	hyp_call_set_vbar
	.arch armv7-a
	.arch_extension virt
	hvc	#0
	.arch armv4
7:	b	7b

hyp_handoff_vectors_ref:
	.long	hyp_handoff_vectors - hyp_handoff_vectors_ref

	.balign 4
OBJECT boot_link_words
	.long	boot_link_words
	.long	boot_bss_start
	.long	boot_bss_end
	.long	boot_got
	.long	boot_got_end
	.long	boot_stack_top
	.long	boot_image_end
	.long	boot_size_word
	.long	EARLY_CACHE_BOUND
	.long	boot_data_start
	.long	boot_heap_end
	.long	DT_MAGIC
ENDOBJECT boot_link_words
ENDFUNC boot_settle_and_unpack

/* ------------------------------------------------------------------ */
/* Hand-off: directly after the cache routines, cleaned with them. */

	.section .text.boot.handoff, "ax"
OBJECT hyp_handoff_vectors, 5
	hyp_vector_copies hyp_mmu_off_jump, boot_branch_to_kernel
ENDOBJECT hyp_handoff_vectors

FUNC boot_branch_to_kernel
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
ENDFUNC boot_branch_to_kernel

FUNC hyp_mmu_off_jump
	.arch armv7-a
	.arch_extension virt
	sysreg_read(r0, HSCTLR)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	sysreg_write(r0, HSCTLR)
	isb
	.arch armv4
	b	boot_branch_to_kernel
ENDFUNC hyp_mmu_off_jump

/* r0 = kernel address, r1 = device tree, r2 = its size. Never returns. */
FUNC boot_resume_from_stub
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2				@ kept by the cache routines
	/* Everything that may run with the caches or the MMU off: the shared
	 * tail, the cache routines, the hand-off and the HYP service. */
	load_delta r10, r12, boot_resume_words, r0
	run_addr r0, r12, 1, r10
	run_addr r1, r12, 2, r10
	bl	cache_sync_range

	mrs	r0, cpsr
	msr	spsr_cxsf, r0
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	3f

	.arch armv7-a
	.arch_extension virt
	sysreg_read(r0, HSCTLR)
	tst	r0, #SCTLR_M
	beq	1f
	/* The firmware's HYP MMU is on: decompress under it, stay in HYP. */
	bic	r0, r0, #HSCTLR_TE
	sysreg_write(r0, HSCTLR)
	adr	r0, hyp_handoff_vectors
	hyp_vectors_aligned r0, r1
	sysreg_write(r0, HVBAR)
	isb
	b	4f
1:
	mov	r9, r4
	bl	hyp_service_setup		@ changes r4, r7
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	lr, 2f
	msr	elr_hyp, lr
	eret
	.arch armv4
2:
	mov	r0, #PSR_MODE_HYP		@ S9 takes the HYP hand-off
	msr	spsr_cxsf, r0
	orr	r4, r9, #1
	b	4f
3:
	sysreg_read(r0, SCTLR)
	tst	r0, #SCTLR_M
	orreq	r4, r4, #1
4:
	mov	r0, r8
	add	r1, r8, r5
	bl	cache_sync_range

	load_delta r10, r12, boot_resume_words, r0
	run_addr sp, r12, 3, r10
	mvn	r7, #0
	b	boot_settle_and_unpack

	.balign 4
boot_resume_words:
	.long	boot_resume_words
	.long	boot_cold_entry
	.long	boot_hyp_end
	.long	boot_stack_top
ENDFUNC boot_resume_from_stub
