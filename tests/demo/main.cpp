/* Demo kernel core: find the boot data, run every report area, power off. */
#include "tests/demo/demo.h"

namespace {

// demo_main opens the tree that r2 points at, sets the UART before the first line is printed,
// takes two flags from bootargs and runs the areas of reports.def between a begin and an end line.
// Without a tree the areas still run, with no UART and both flags false. It never returns: it
// spins when held, else goes through power_off, which ends in a loop of its own.
constexpr uint32_t sys_exit = 0x18, sys_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;
constexpr uint32_t psci_system_off = 0x84000008;

/* The UART that the tree names for console output, else its first PL011. */
uint32_t find_pl011(const demo_fdt &f)
{
	int node = -1;
	const char *path = demo_fdt_prop_str(f, demo_fdt_path(f, "/chosen", 7), "stdout-path");
	if (path) {
		size_t n = 0;
		// Options follow a colon: "serial0:115200" gives n = 7 and the alias "serial0".
		while (path[n] && path[n] != ':')
			++n;
		if (path[0] == '/') {
			node = demo_fdt_path(f, path, n);
		} else {
			char alias[32];
			if (n < sizeof alias) {
				memcpy(alias, path, n);
				alias[n] = 0;
				const char *full = demo_fdt_prop_str(f, demo_fdt_path(f, "/aliases", 8), alias);
				if (full)
					node = demo_fdt_path(f, full, demo_strlen(full));
			}
		}
	}
	// A console that is not a PL011 is dropped as well, because the output code drives PL011
	// registers only.
	if (node < 0 || !demo_prop_has_string(demo_fdt_prop(f, node, "compatible"), "arm,pl011")) {
		int depth = 0;
		for (node = demo_fdt_next_node(f, -1, &depth); node >= 0; node = demo_fdt_next_node(f, node, &depth))
			if (demo_prop_has_string(demo_fdt_prop(f, node, "compatible"), "arm,pl011"))
				break;
	}
	if (node < 0)
		return 0;
	uint32_t ac = demo_fdt_root_cells(f, "#address-cells");
	uint64_t base;
	// Pointers have 32 bits here, so a base above 4 GiB counts as no UART.
	if (!demo_prop_cells(demo_fdt_prop(f, node, "reg"), 0, ac, &base) || (base >> 32))
		return 0;
	return (uint32_t)base;
}

// Matches whole space-separated words: "demo.hold" (9 characters) is not found in "demo.holding"
// (12).
bool has_word(const char *s, const char *word)
{
	size_t wl = demo_strlen(word);
	for (const char *p = s; *p;) {
		while (*p == ' ')
			++p;
		size_t n = 0;
		while (p[n] && p[n] != ' ')
			++n;
		if (n == wl) {
			size_t i = 0;
			while (i < n && p[i] == word[i])
				++i;
			if (i == n)
				return true;
		}
		p += n;
	}
	return false;
}

/* Semihosting exit first; "demo.psci" in bootargs goes straight to PSCI. */
[[noreturn]] void power_off(const demo_ctx &ctx)
{
	if (!ctx.psci) {
		// The extended call takes a pointer to reason and exit code, the plain one the reason
		// itself; it is tried when the first returns.
		uint32_t block[2] = {adp_stopped_application_exit, 0};
		demo_semihost(sys_exit_extended, (uint32_t)block);
		demo_semihost(sys_exit, adp_stopped_application_exit);
	}
	const char *method = demo_fdt_prop_str(ctx.fdt, demo_fdt_path(ctx.fdt, "/psci", 5), "method");
	if (method && demo_streq(method, "hvc"))
		demo_psci_hvc(psci_system_off);
	else if (method && demo_streq(method, "smc"))
		demo_psci_smc(psci_system_off);
	for (;;)
		__asm__ volatile("" ::: "memory");
}

} // namespace

extern "C" [[noreturn]] void demo_main(const demo_entry_regs *regs)
{
	demo_ctx ctx{};
	ctx.regs = regs;
	ctx.hyp = (regs->cpsr & 0x1f) == 0x1a;
	if (demo_fdt_open(ctx.fdt, regs->r2)) {
		demo_uart_set(find_pl011(ctx.fdt));
		const char *args = demo_fdt_prop_str(ctx.fdt, demo_fdt_path(ctx.fdt, "/chosen", 7), "bootargs");
		ctx.hold = args && has_word(args, "demo.hold");
		ctx.psci = args && has_word(args, "demo.psci");
	}

	demo_kv_str("demo_report", "begin");
#define DEMO_REPORT(fn) fn(ctx);
#include "tests/demo/reports.def"
#undef DEMO_REPORT
	demo_kv_str("demo_report", "end");

	while (ctx.hold)
		__asm__ volatile("" ::: "memory");	/* the rig reads memory, then quits */
	power_off(ctx);
}
