/* Entry, semihosting, a register-level call shim and exception catchers
 * for the cache-routine checks. ARMv4 code except where marked. */
#include "boot/asm.h"
#include "boot/sysreg.h"

#define SEMIHOST_SVC	0x123456

/* Offsets in struct cc_regs (main.cpp). */
#define REGS_R0		0
#define REGS_SP		52
#define REGS_CPSR	56

	.arch armv4

	.section .text.cc.entry, "ax"
/* The fixture's code starts here, as the image's boot code does at its
 * entry: the flat map counts its code sections from this symbol. */
FUNC cc_entry
LABEL boot_cold_entry
	mrs	r4, cpsr
	adr	r5, cc_entry
	ldr	r0, .Lstack_off
.Lstack_pc:
	add	sp, pc, r0
	ldr	r0, .Lbss_off
.Lbss_pc:
	add	r0, pc, r0
	ldr	r1, .Lbss_end_off
.Lbss_end_pc:
	add	r1, pc, r1
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	mov	r0, r4
	mov	r1, r5
	bl	cc_main
2:	b	2b
.Lstack_off:	.long	cc_stack_top - (.Lstack_pc + 8)
.Lbss_off:	.long	cc_bss_start - (.Lbss_pc + 8)
.Lbss_end_off:	.long	cc_bss_end - (.Lbss_end_pc + 8)
ENDFUNC cc_entry

	.text
/* r0 = operation, r1 = argument; returns the host's r0. */
FUNC cc_semihost
	stmfd	sp!, {lr}
	svc	SEMIHOST_SVC
	ldmfd	sp!, {pc}
ENDFUNC cc_semihost

/* void cc_call(uint32_t fn, const cc_regs *in, cc_regs *out)
 * Runs fn with r0-r12 and the flags from *in; stores r0-r12 and the CPSR
 * seen on return in *out, and out->sp = 0 when fn kept sp, else ~0. */
FUNC cc_call
	stmfd	sp!, {r4-r11, lr}
	stmfd	sp!, {r0, r2}			@ [sp] = fn, [sp, #4] = out
	ldr	r3, [r1, #REGS_CPSR]
	msr	cpsr_f, r3
	str	sp, [r2, #REGS_SP]		@ sp at the call, for reference
	ldmia	r1, {r0-r12}
	mov	lr, pc
	ldr	pc, [sp]
	stmfd	sp!, {r0-r12}
	mrs	r0, cpsr
	ldr	r1, [sp, #(13 + 1) * 4]		@ out
	str	r0, [r1, #REGS_CPSR]
	ldr	r2, [r1, #REGS_SP]
	add	r0, sp, #13 * 4
	subs	r0, r0, r2			@ 0 when sp was kept
	mvnne	r0, #0
	str	r0, [r1, #REGS_SP]
	mov	r2, #0
3:	ldr	r3, [sp, r2]
	str	r3, [r1, r2]
	add	r2, r2, #4
	cmp	r2, #13 * 4
	blo	3b
	add	sp, sp, #(13 + 2) * 4
	ldmfd	sp!, {r4-r11, pc}
ENDFUNC cc_call

/* Exception catchers: report the vector and the return address. */
	.balign 32
OBJECT cc_vectors, 5
	b	.
	b	cc_vec_1
	b	cc_vec_2
	b	cc_vec_3
	b	cc_vec_4
	b	cc_vec_5
	b	cc_vec_6
	b	cc_vec_7
ENDOBJECT cc_vectors

	.macro vec n
FUNC cc_vec_\n
	mov	r1, lr
	mov	r0, #\n
	b	cc_vec_common
ENDFUNC cc_vec_\n
	.endm
	vec 1
	vec 2
	vec 3
	vec 4
	vec 5
	vec 6
	vec 7

FUNC cc_vec_common
	ldr	r3, .Lexc_off
.Lexc_pc:
	add	sp, pc, r3
	mrs	r2, spsr
	bl	cc_exception
4:	b	4b
.Lexc_off:	.long	cc_exc_stack_top - (.Lexc_pc + 8)
ENDFUNC cc_vec_common
