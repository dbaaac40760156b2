/* Benchmark payload: reads the virtual counter first thing, reports it by
 * semihosting and powers off. The build pads it with random bytes. */
	.syntax unified
	.arch armv7-a
	.section .text.entry, "ax"
	.globl bench_entry
bench_entry:
	isb
	mrrc	p15, 1, r4, r5, c14		@ CNTVCT
	adr	r1, msg_hex
	mov	r2, #28
1:	mov	r3, r4, lsr r2			@ hex digits of the low word
	and	r3, r3, #15
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #('a' - 10)
	strb	r3, [r1], #1
	subs	r2, r2, #4
	bpl	1b
	mov	r0, #4				@ SYS_WRITE0
	adr	r1, msg
	svc	0x123456
	mov	r0, #0x18			@ SYS_EXIT
	ldr	r1, =0x20026
	svc	0x123456
	b	.
	.ltorg
msg:	.ascii	"bench_ticks=0x"
msg_hex: .ascii	"00000000\n\0"
	.balign 4
