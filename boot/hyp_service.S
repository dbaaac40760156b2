/* Resident HYP-mode service: lets the boot core, running in SVC, set the
 * HYP vector base and jump in HYP mode through HVC #0 (r0 = call, r1 =
 * argument). Everything is reached PC-relative and moves with the image.
 * No stack anywhere. */
#include "boot/asm.h"
#include "boot/sysreg.h"
#include "boot/hyp_vectors.h"

#define HYP_CALL_SET_VBAR	0
#define HYP_CALL_JUMP		1
#define HYP_CALL_UNKNOWN	0x0badca11

#define HDCR_HPMN		0x1f
/* Reserved should-be-one bits: HCPTR [13:12] and [9:0]; HSCTLR 3, 4, 11,
 * 16, 18, 22, 23, 28 and 29. */
#define HCPTR_RES1		0x33ff
#define HSCTLR_RES1		0x30c50818
#define SCTLR_ITD_SED		0x180		/* bits 7, 8 */
#define SCTLR_WXN_UWXN		0x180000	/* bits 19, 20 */
#define ID_PFR1_GIC		0xf0000000
#define ICC_HSRE_SRE		0x1
#define ICC_HSRE_ENABLE		0x8

	.section .text.hyp, "ax"

	.arch armv4
/* Called on every processor at entry: only the mode test may run before
 * HYP mode is known, so it uses ARMv4 instructions. Changes r4, r7 (not
 * used today) and the flags; r0-r3 still hold the boot loader's values. */
FUNC hyp_service_setup
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	teq	r4, #PSR_MODE_HYP
	movne	pc, lr

	.arch armv7-a
	.arch_extension virt
	adr	r4, hyp_service_vectors
	hyp_vectors_aligned r4, r7
	sysreg_write(r4, HVBAR)
	/* No traps and no virtualization for the lower modes; HYP's own MMU
	 * and caches off. The should-be-one bits are written as ones, and
	 * HSCTLR.CP15BEN set so that CP15 barriers work in HYP mode too. */
	mov	r4, #0
	sysreg_write(r4, HCR)
	movw	r4, #HCPTR_RES1			@ no coprocessor traps
	sysreg_write(r4, HCPTR)
	mov	r4, #0
	sysreg_write(r4, HSTR)
	movw	r4, #:lower16:(HSCTLR_RES1 | SCTLR_CP15BEN)
	movt	r4, #:upper16:(HSCTLR_RES1 | SCTLR_CP15BEN)
	sysreg_write(r4, HSCTLR)
	sysreg_read(r4, HDCR)
	and	r4, r4, #HDCR_HPMN
	sysreg_write(r4, HDCR)
	sysreg_read(r4, SCTLR)
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD_SED
	bic	r4, r4, #SCTLR_WXN_UWXN
	sysreg_write(r4, SCTLR)
	/* ID reads from SVC give the real processor. */
	sysreg_read(r4, MIDR)
	sysreg_write(r4, VPIDR)
	sysreg_read(r4, MPIDR)
	sysreg_write(r4, VMPIDR)
	sysreg_read(r4, ID_PFR1)
	tst	r4, #ID_PFR1_GIC
	moveq	pc, lr
	sysreg_read(r4, ICC_HSRE)
	orr	r4, r4, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	sysreg_write(r4, ICC_HSRE)
	isb
	sysreg_read(r4, ICC_HSRE)
	tst	r4, #ICC_HSRE_SRE		@ system registers really on
	moveq	pc, lr
	mov	r4, #0
	sysreg_write(r4, ICH_HCR)
	mov	pc, lr
ENDFUNC hyp_service_setup

OBJECT hyp_service_vectors, 5
	hyp_vector_copies ., hyp_service_trap
ENDOBJECT hyp_service_vectors

/* Whatever arrives here is a call by its r0; the syndrome is not read.
 * Only r0 and r1 are used; ERET restores the caller's flags. */
FUNC hyp_service_trap
	teq	r0, #HYP_CALL_SET_VBAR
	beq	1f
	teq	r0, #HYP_CALL_JUMP
	moveq	pc, r1				@ stays in HYP
	movw	r0, #:lower16:HYP_CALL_UNKNOWN
	movt	r0, #:upper16:HYP_CALL_UNKNOWN
	eret
1:	sysreg_write(r1, HVBAR)			@ r0 is already 0
	eret
ENDFUNC hyp_service_trap

/* r0 = new HYP vector base; returns with r0 = 0, r1 = the base. */
FUNC hyp_call_set_vbar
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VBAR
	hvc	#0
	mov	pc, lr
ENDFUNC hyp_call_set_vbar

/* r0 = target, entered in HYP with r0 = 1, r1 = target; an exception
 * return from there comes back here. */
FUNC hyp_call_jump
	mov	r1, r0
	mov	r0, #HYP_CALL_JUMP
	hvc	#0
	mov	pc, lr
ENDFUNC hyp_call_jump

	.arch armv4
