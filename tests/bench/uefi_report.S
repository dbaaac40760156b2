/* Counter and semihosting report for the UEFI runs (the probes in the
 * image and the minimal application). */
	.syntax unified
	.arch armv7-a
	.arm
	.section .text.bench_report, "ax"

	.globl bench_counter
	.type bench_counter, %function
bench_counter:
	isb
	mrrc	p15, 1, r0, r1, c14
	bx	lr

/* bench_report(tag, ticks): writes tag, eight hex digits and a newline. */
	.globl bench_report
	.type bench_report, %function
bench_report:
	push	{r4, r5, lr}
	sub	sp, sp, #44
	mov	r2, sp
1:	ldrb	r3, [r0], #1			@ the tag, at most 32 bytes
	cmp	r3, #0
	strbne	r3, [r2], #1
	bne	1b
	mov	r4, #28
2:	mov	r3, r1, lsr r4
	and	r3, r3, #15
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #('a' - 10)
	strb	r3, [r2], #1
	subs	r4, r4, #4
	bpl	2b
	mov	r3, #'\n'
	strb	r3, [r2], #1
	mov	r3, #0
	strb	r3, [r2]
	mov	r0, #4				@ SYS_WRITE0
	mov	r1, sp
	svc	0x123456
	add	sp, sp, #44
	pop	{r4, r5, pc}

	.globl bench_power_off
	.type bench_power_off, %function
bench_power_off:
	mov	r0, #0x18			@ SYS_EXIT
	ldr	r1, =0x20026
	svc	0x123456
	b	.
	.ltorg
