/* How the kernel was entered: registers, mode and masks, control bits. */
#include "tests/demo/demo.h"

namespace {

// Prints the saved entry registers, decodes mode and mask bits from the saved CPSR, then adds the
// ID and control registers, which are read only when this report runs. mode_name translates the
// CPSR's low five bits.
const char *mode_name(uint32_t mode)
{
	switch (mode) {
	case 0x10: return "usr";
	case 0x11: return "fiq";
	case 0x12: return "irq";
	case 0x13: return "svc";
	case 0x16: return "mon";
	case 0x17: return "abt";
	case 0x1a: return "hyp";
	case 0x1b: return "und";
	case 0x1f: return "sys";
	default: return "unknown";
	}
}

} // namespace

void demo_report_entry(const demo_ctx &ctx)
{
	const demo_entry_regs &r = *ctx.regs;
	demo_kv_hex("r0", r.r0);
	demo_kv_hex("r1", r.r1);
	demo_kv_hex("r2", r.r2);
	demo_kv_hex("cpsr", r.cpsr);
	demo_kv_str("mode", mode_name(r.cpsr & 0x1f));
	demo_kv_bool("irq_masked", r.cpsr & 0x80);
	demo_kv_bool("fiq_masked", r.cpsr & 0x40);
	demo_kv_bool("abort_masked", r.cpsr & 0x100);
	demo_kv_hex("run_addr", r.run_addr);
	uint32_t midr = demo_read_midr();
	demo_kv_hex("midr", midr);
	// An architecture field of 0xf marks the CPUID scheme; older cores have no ID_MMFR0 to read.
	if (((midr >> 16) & 0xf) == 0xf)
		demo_kv_hex("id_mmfr0", demo_read_id_mmfr0());
	uint32_t sctlr = demo_read_sctlr();
	demo_kv_hex("sctlr", sctlr);
	/* In HYP the controls that matter are the HYP ones. */
	uint32_t ctl = sctlr;
	if (ctx.hyp) {
		ctl = demo_read_hsctlr();
		demo_kv_hex("hsctlr", ctl);
	}
	// SCTLR and HSCTLR keep these three enable bits at the same positions, so one set of masks
	// serves both.
	demo_kv_bool("mmu", ctl & (1u << 0));
	demo_kv_bool("dcache", ctl & (1u << 2));
	demo_kv_bool("icache", ctl & (1u << 12));
}
