/* An ARMv4 routine; UNTYPED leaves out its function type. */
	.arm
	.text
	.global	arm_routine
#ifndef UNTYPED
	.type	arm_routine, %function
#endif
arm_routine:
	mov	pc, lr
