/* Start-up for the target copy and checksum check on QEMU's virt board:
 * vectors, a stack, cleared .bss, the MMU and alignment faults on, then
 * C++. Any abort or undefined instruction reports where it happened and
 * fails the run. */
	.syntax unified
	.arch armv7-a
	.arm
	.section .text.start, "ax"
	.globl libcheck_start
libcheck_start:
	ldr	sp, =libcheck_stack_top
	adr	r0, vectors
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	@ A flat map of all 4 GiB in sections but for the two holes, so that
	@ an access just past a range laid against one takes a fault.
	ldr	r0, =libcheck_table
	ldr	r4, =libcheck_hole_low
	ldr	r5, =libcheck_hole_high
	lsr	r4, r4, #20
	lsr	r5, r5, #20
	ldr	r3, =0xc02			@ section, read/write
	mov	r1, #0
2:	orr	r2, r3, r1, lsl #20
	cmp	r1, r4
	cmpne	r1, r5
	moveq	r2, #0				@ no translation
	str	r2, [r0, r1, lsl #2]
	add	r1, r1, #1
	cmp	r1, #0x1000
	blo	2b
	mov	r1, #0
	mcr	p15, 0, r1, c2, c0, 2		@ TTBCR: short descriptors, TTBR0 only
	mcr	p15, 0, r0, c2, c0, 0		@ TTBR0
	mov	r1, #1
	mcr	p15, 0, r1, c3, c0, 0		@ DACR: domain 0 checked
	mcr	p15, 0, r1, c8, c7, 0		@ TLBIALL
	dsb
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #3			@ SCTLR.M, and SCTLR.A: unaligned accesses fault
	bic	r0, r0, #(1 << 13)		@ low vectors, through VBAR
	mcr	p15, 0, r0, c1, c0, 0
	isb
	bl	libcheck_main
	b	libcheck_exit

	.balign	32
vectors:
	b	.				@ reset
	b	undefined
	b	.				@ svc
	b	prefetch_abort
	b	data_abort
	b	.
	b	.
	b	.

undefined:
	sub	r4, lr, #4
	adr	r0, msg_undefined
	b	fault
prefetch_abort:
	sub	r4, lr, #4
	adr	r0, msg_prefetch
	b	fault
data_abort:
	sub	r4, lr, #8
	adr	r0, msg_data
fault:	ldr	sp, =libcheck_stack_top
	mov	r1, r4
	bl	libcheck_fault
	mov	r0, #1
	b	libcheck_exit

/* libcheck_exit(code): SYS_EXIT_EXTENDED, QEMU exits with code. */
	.globl libcheck_exit
libcheck_exit:
	ldr	r1, =exit_block
	str	r0, [r1, #4]
	mov	r0, #0x20
	svc	0x123456
	b	.

	.globl libcheck_write
libcheck_write:
	mov	r1, r0
	mov	r0, #4				@ SYS_WRITE0
	svc	0x123456
	bx	lr
	.ltorg

msg_undefined:	.asciz	"undefined instruction; pc, passed, failed:"
msg_prefetch:	.asciz	"prefetch abort; pc, passed, failed:"
msg_data:	.asciz	"data abort (unaligned, or into a hole?); pc, passed, failed:"

	.data
	.balign	4
exit_block:
	.long	0x20026, 0
