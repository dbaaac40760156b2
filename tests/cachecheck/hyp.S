/* HYP-mode helpers for the checks; only run on processors with the
 * virtualization extensions. */
#include "boot/asm.h"
#include "boot/sysreg.h"

	.arch armv7-a
	.arch_extension virt
	.text

/* Leave HYP for SVC with the same masks and the same sp; HYP keeps a stack
 * of its own for the trap rig below. */
FUNC cc_hyp_to_svc
	mov	r0, sp
	mov	r3, lr				@ SVC has its own lr
	ldr	r2, .Lhyp_stack_off
.Lhyp_stack_pc:
	add	sp, pc, r2
	mrs	r1, cpsr
	bic	r1, r1, #PSR_MODE_MASK
	orr	r1, r1, #PSR_MODE_SVC
	msr	spsr_cxsf, r1			@ HYP reaches its own SPSR plainly
	adr	r2, 1f
	msr	elr_hyp, r2
	eret
1:	mov	sp, r0
	mov	pc, r3
.Lhyp_stack_off:
	.long	cc_hyp_stack_top - (.Lhyp_stack_pc + 8)
ENDFUNC cc_hyp_to_svc

/* A bare HVC #0 with the caller's registers. */
FUNC cc_hvc
	hvc	#0
	mov	pc, lr
ENDFUNC cc_hvc

/* Stand-in service: answers with r2 = HVBAR at the time of the call and
 * serves call 0 so that the real service can be put back. */
	.balign 32
OBJECT cc_hyp_vectors, 5
	b	.
	b	.
	b	.
	b	.
	b	.
	b	cc_hyp_trap
	b	.
	b	.
ENDOBJECT cc_hyp_vectors

FUNC cc_hyp_trap
	sysreg_read(r2, HVBAR)
	teq	r0, #0
	sysreg_write_cond(eq, r1, HVBAR)
	eret
ENDFUNC cc_hyp_trap

/* Target of the jump call: records what it was entered with, returns to
 * the caller of the call. */
FUNC cc_hyp_probe
	adr	r12, cc_probe_record_ref
	ldr	r2, [r12]
	add	r12, r12, r2
	str	r0, [r12, #0]
	str	r1, [r12, #4]
	mrs	r2, cpsr
	str	r2, [r12, #8]
	mrs	r2, elr_hyp
	str	r2, [r12, #12]
	mrs	r2, spsr
	str	r2, [r12, #16]
	eret
cc_probe_record_ref:
	.long	cc_probe_record - cc_probe_record_ref
ENDFUNC cc_hyp_probe

/* Jump-call target: VPIDR = r2, so that SVC reads r2 as its MIDR. */
FUNC cc_hyp_set_vpidr
	sysreg_write(r2, VPIDR)
	eret
ENDFUNC cc_hyp_set_vpidr

/* Trap rig: CP15 operations that HCR traps from SVC arrive here and are
 * handed to cc_hyp_trap_c with the saved r0-r12, which returns where to
 * resume. */
	.balign 32
OBJECT cc_trap_vectors, 5
	b	.
	b	.
	b	.
	b	.
	b	.
	b	cc_trap_entry
	b	.
	b	.
ENDOBJECT cc_trap_vectors

FUNC cc_trap_entry
	stmfd	sp!, {r0-r12, lr}
	mov	r0, sp
	sysreg_read(r1, HSR)
	mrs	r2, elr_hyp
	bl	cc_hyp_trap_c
	msr	elr_hyp, r0
	ldmfd	sp!, {r0-r12, lr}
	eret
ENDFUNC cc_trap_entry

	.arch armv4
