/* Test loader: run by QEMU as -kernel on virt, in SVC or HYP mode. It moves
 * itself out of the way, copies a packed image from where the rig put it to
 * the destination the parameter block names, and enters it at offset 0 with
 * the registers and status word the block names. For entry in user mode it
 * answers the semihosting request 0x17 (enter supervisor mode) itself, as a
 * debug host would. Any failure parks the processor in a named loop. */
#include "boot/asm.h"
#include "boot/sysreg.h"
#include "tests/loader/params.h"

	.arch_extension virt
	.section .text.loader, "ax"

FUNC loader_start
	mov	r10, r2				@ QEMU's device tree
	ldr	r9, .Lparams
	ldr	r0, [r9, #LP_MAGIC]
	ldr	r1, .Lmagic
	cmp	r0, r1
	bne	loader_bad_params

	/* Move the loader to LP_HIGH, so that any destination below is free. */
	adr	r0, loader_start
	ldr	r1, [r9, #LP_HIGH]
	ldr	r2, .Lsize
	mov	r3, #0
1:	ldr	r12, [r0, r3]
	str	r12, [r1, r3]
	add	r3, r3, #4
	cmp	r3, r2
	blo	1b
	sub	r12, r1, r0
	adr	r0, loader_high
	add	pc, r0, r12			@ continue in the copy

loader_high:
	/* memmove(dst, src, size), word by word; overlapping either way. */
	ldr	r0, [r9, #LP_IMAGE_DST]
	ldr	r1, [r9, #LP_IMAGE_SRC]
	ldr	r2, [r9, #LP_IMAGE_SIZE]
	add	r2, r2, #3
	bic	r2, r2, #3
	cmp	r0, r1
	bhi	3f
2:	subs	r2, r2, #4
	ldrhs	r12, [r1], #4
	strhs	r12, [r0], #4
	bhi	2b
	b	4f
3:	add	r0, r0, r2
	add	r1, r1, r2
5:	subs	r2, r2, #4
	ldrhs	r12, [r1, #-4]!
	strhs	r12, [r0, #-4]!
	bhi	5b
4:
	ldr	r5, [r9, #LP_CPSR]
	ldr	r6, [r9, #LP_IMAGE_DST]
	ldr	r0, [r9, #LP_ENTRY]
	add	r6, r6, r0
	and	r0, r5, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_USR
	adreq	r0, loader_vectors
	sysreg_write_cond(eq, r0, VBAR)
	ldr	r0, [r9, #LP_R0]
	ldr	r1, [r9, #LP_R1]
	ldr	r2, [r9, #LP_R2]
	ldr	r3, [r9, #LP_FLAGS]
	tst	r3, #LP_FLAG_QEMU_R2
	movne	r2, r10
	isb
	mrs	r3, cpsr
	and	r3, r3, #PSR_MODE_MASK
	cmp	r3, #PSR_MODE_HYP
	msr	spsr_cxsf, r5
	beq	6f
	movs	pc, r6
6:	msr	elr_hyp, r6
	eret

/* Loops the rig can tell apart by the PC. */
LABEL loader_bad_params
	b	loader_bad_params
LABEL loader_bad_svc
	b	loader_bad_svc
LABEL loader_exception
	b	loader_exception

	.balign	4
.Lparams:	.word	LOADER_PARAMS
.Lmagic:	.word	LOADER_MAGIC
.Lsize:		.word	loader_end - loader_start

/* SVC 0x123456 with r0 = 0x17 returns to the next instruction in SVC mode,
 * all registers and the other status bits kept. */
	.balign	32
loader_vectors:
	b	loader_exception		@ reset
	b	loader_exception		@ undefined
	b	loader_svc
	b	loader_exception		@ prefetch abort
	b	loader_exception		@ data abort
	b	loader_exception
	b	loader_exception		@ IRQ
	b	loader_exception		@ FIQ

loader_svc:
	cmp	r0, #0x17
	bne	loader_bad_svc
	ldr	r0, [lr, #-4]		@ the SVC instruction itself
	bic	r0, r0, #0xff000000
	mov	sp, r0				@ scratch: nothing here uses sp_svc
	ldr	r0, .Lsvc_imm
	cmp	sp, r0
	bne	loader_bad_svc
	mrs	r0, spsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_MODE_SVC
	msr	spsr_cxsf, r0
	mov	r0, #0x17
	movs	pc, lr
.Lsvc_imm:	.word	0x00123456

	.balign	4
LABEL loader_end
ENDFUNC loader_start
