/* Routine boundaries for hand-written assembly. */
#ifndef KAVRO_BOOT_ASM_H
#define KAVRO_BOOT_ASM_H
#ifdef __ASSEMBLER__

	.syntax unified

/* A routine in ARM state, global, hidden (reached PC-relative only). */
	.macro FUNC name, align=2
	.arm
	.balign (1 << \align)
	.globl \name
	.hidden \name
	.type \name, %function
\name:
	.endm

	.macro ENDFUNC name
	.size \name, . - \name
	.endm

/* A local label that other routines in the same section branch to. */
	.macro LABEL name
	.globl \name
	.hidden \name
\name:
	.endm

/* Data object boundaries. */
	.macro OBJECT name, align=2
	.balign (1 << \align)
	.globl \name
	.hidden \name
	.type \name, %object
\name:
	.endm

	.macro ENDOBJECT name
	.size \name, . - \name
	.endm

/* Compiled code wants sp 8-byte aligned at each call (its doubleword
 * accesses to stack slots need it on some cores), but the stack top moves
 * with the load address, which need only be word-aligned. Only sp is
 * rounded: sizes and bounds keep using the stack top itself. */
	.macro align_sp_for_call
	bic	sp, sp, #7
	.endm

#endif
#endif
