/* Demo kernel entry: entered at its first byte like a kernel, in ARM state,
 * at any address, with no relocation. Everything is reached PC-relative.
 * Built for ARMv4 so that it runs on every core the image supports. */
#include "boot/asm.h"
#include "boot/sysreg.h"
#include "tests/demo/layout.h"

	.section .text.demo.head, "ax"

/* The header: the build patches image_size and hash (tests/demo/finish.py). */
FUNC demo_image_start
	b	demo_entry
	.word	DEMO_MAGIC
	.word	0				@ image_size
	.word	0				@ hash
	.word	demo_skip_start - demo_image_start
	.word	demo_skip_end - demo_image_start
	.word	0				@ pad_seed
	.word	0				@ reserved

demo_entry:
	/* r0-r2 and the status word exactly as the caller left them. */
	adr	r12, demo_image_start
	ldr	r11, .Lregs_off
	add	r11, r11, r12
	str	r0, [r11, #DEMO_REGS_R0]
	str	r1, [r11, #DEMO_REGS_R1]
	str	r2, [r11, #DEMO_REGS_R2]
	mrs	r3, cpsr
	str	r3, [r11, #DEMO_REGS_CPSR]
	str	r12, [r11, #DEMO_REGS_RUN]

	/* Zero the unhashed area (state and stack) except the saved registers;
	 * the loader is not trusted to have delivered zeros there. */
	ldr	r0, .Lskip_start_off
	add	r0, r0, r12
	ldr	r1, .Lskip_end_off
	add	r1, r1, r12
	add	r2, r11, #DEMO_REGS_SIZE
	mov	r3, #0
1:	cmp	r0, r1
	bhs	3f
	cmp	r0, r11
	blo	2f
	cmp	r0, r2
	blo	4f
2:	str	r3, [r0]
4:	add	r0, r0, #4
	b	1b
3:
	ldr	sp, .Lstack_top_off
	add	sp, sp, r12
	mov	r0, r11
	bl	demo_main
5:	b	5b

.Lregs_off:		.word	demo_entry_regs - demo_image_start
.Lskip_start_off:	.word	demo_skip_start - demo_image_start
.Lskip_end_off:		.word	demo_skip_end - demo_image_start
.Lstack_top_off:	.word	demo_stack_top - demo_image_start
ENDFUNC demo_image_start

	.text

/* uint32_t demo_semihost(uint32_t op, uint32_t arg) */
FUNC demo_semihost
	svc	#0x123456
	mov	pc, lr
ENDFUNC demo_semihost

FUNC demo_read_cpsr
	mrs	r0, cpsr
	mov	pc, lr
ENDFUNC demo_read_cpsr

FUNC demo_read_midr
	sysreg_read(r0, MIDR)
	mov	pc, lr
ENDFUNC demo_read_midr

FUNC demo_read_id_mmfr0
	sysreg_read(r0, ID_MMFR0)
	mov	pc, lr
ENDFUNC demo_read_id_mmfr0

FUNC demo_read_sctlr
	sysreg_read(r0, SCTLR)
	mov	pc, lr
ENDFUNC demo_read_sctlr

/* Virtualization-extension instructions, only ever run on cores that have
 * them: the caller checks the mode (HYP) or the device tree (PSCI). */
	.arch	armv7-a
	.arch_extension virt
	.arch_extension sec

FUNC demo_read_hsctlr
	sysreg_read(r0, HSCTLR)
	mov	pc, lr
ENDFUNC demo_read_hsctlr

/* uint32_t demo_psci_hvc(uint32_t fn) / demo_psci_smc(uint32_t fn) */
FUNC demo_psci_hvc
	hvc	#0
	mov	pc, lr
ENDFUNC demo_psci_hvc

FUNC demo_psci_smc
	smc	#0
	mov	pc, lr
ENDFUNC demo_psci_smc

/* Entry state and stack: zeroed by the entry code, not hashed. */
	.section .bss.demo_state, "aw", %nobits
OBJECT demo_entry_regs, 3
	.space	DEMO_REGS_SIZE
ENDOBJECT demo_entry_regs

	.section .bss.demo_stack, "aw", %nobits
	.balign	8
	.space	DEMO_STACK_SIZE
LABEL demo_stack_top
