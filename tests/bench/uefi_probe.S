/* Counter probes for the UEFI runs. Linked into a bench copy of the image
 * with --wrap, they report the counter at the stub's PE entry and where the
 * stub enters the boot core (stub_enter_boot_core, by its C++ name), then
 * go on to the real routines. */
	.syntax unified
	.arch armv7-a
	.arm
	.section .text.bench_probe, "ax"

	.globl __wrap_stub_firmware_start
	.type __wrap_stub_firmware_start, %function
__wrap_stub_firmware_start:
	isb
	mrrc	p15, 1, ip, r3, c14		@ CNTVCT, before anything else
	push	{r0-r3, r4, lr}
	mov	r1, ip
	adr	r0, tag_entry
	bl	bench_report
	pop	{r0-r3, r4, lr}
	b	__real_stub_firmware_start

	.globl __wrap__Z20stub_enter_boot_coremmm
	.type __wrap__Z20stub_enter_boot_coremmm, %function
__wrap__Z20stub_enter_boot_coremmm:
	isb
	mrrc	p15, 1, ip, r3, c14
	push	{r0-r3, r4, lr}
	mov	r1, ip
	adr	r0, tag_handoff
	bl	bench_report
	pop	{r0-r3, r4, lr}
	b	__real__Z20stub_enter_boot_coremmm

tag_entry:	.asciz	"uefi_entry_ticks=0x"
tag_handoff:	.asciz	"uefi_handoff_ticks=0x"
	.balign	4
