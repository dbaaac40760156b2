/* Start-up for the bare decode: a stack, cleared .bss, then C++. */
	.syntax unified
	.section .text.start, "ax"
	.globl bare_start
bare_start:
	ldr	sp, =bare_stack_top
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	bl	bare_main
	b	.

	.globl bare_ticks
bare_ticks:
	.arch armv7-a
	isb
	mrrc	p15, 1, r0, r1, c14		@ CNTVCT
	mov	pc, lr

	.globl bare_semihost
bare_semihost:
	svc	0x123456
	mov	pc, lr
