/* What r2 points at: a device tree (its /chosen and memory nodes) or not. */
#include "tests/demo/demo.h"

namespace {

// Reports the tree's size, cell counts, /chosen and memory nodes, or, when no tree was opened,
// whether r2 was zero. put_prop_entries builds the key of a range line and put_entries decodes its
// base and size pairs, using the root's cell counts for both.
constexpr uint32_t max_nodes = 8, max_entries = 8;

/* "base:size base:size ..." for a reg-style property. */
void put_entries(demo_line &l, const demo_prop &p, uint32_t ac, uint32_t sc)
{
	// demo_prop_cells accepts one or two cells only; other counts leave the value empty instead of
	// printing unset numbers.
	if (ac == 0 || ac > 2 || sc == 0 || sc > 2)
		return;
	uint32_t per = ac + sc;
	// The length test comes first, as the subtraction would wrap on a short property. With ac 2,
	// sc 1 and 24 bytes there are 6 cells, so entries start at i = 0 and 3.
	for (uint32_t i = 0, n = 0; n < max_entries && p.len / 4 >= per && i <= p.len / 4 - per; i += per, ++n) {
		uint64_t base, size;
		demo_prop_cells(p, i, ac, &base);
		demo_prop_cells(p, i + ac, sc, &size);
		if (n)
			l.text(" ");
		l.hex64(base).text(":").hex64(size);
	}
}

void put_prop_entries(const char *key, uint32_t idx, const char *suffix, const demo_prop &p,
		      uint32_t ac, uint32_t sc)
{
	demo_line l;
	l.text(key);
	// ~0u stands for no number: "usable_range=" against "memory0_reg=".
	if (idx != ~0u)
		l.dec(idx);
	l.text(suffix).text("=");
	put_entries(l, p, ac, sc);
	l.emit();
}

} // namespace

void demo_report_boot_data(const demo_ctx &ctx)
{
	const demo_fdt &f = ctx.fdt;
	if (!f.base) {
		demo_kv_str("boot_data", ctx.regs->r2 ? "other" : "none");
		return;
	}
	demo_kv_str("boot_data", "fdt");
	demo_kv_dec("fdt_totalsize", f.size);
	uint32_t ac = demo_fdt_root_cells(f, "#address-cells");
	uint32_t sc = demo_fdt_root_cells(f, "#size-cells");
	demo_kv_dec("address_cells", ac);
	demo_kv_dec("size_cells", sc);

	int chosen = demo_fdt_path(f, "/chosen", 7);
	demo_kv_bool("chosen", chosen >= 0);
	if (chosen >= 0) {
		const char *args = demo_fdt_prop_str(f, chosen, "bootargs");
		if (args)
			demo_kv_str("bootargs", args);
		demo_prop range = demo_fdt_prop(f, chosen, "kavro,usable-memory-range");
		if (range.data)
			put_prop_entries("usable_range", ~0u, "", range, ac, sc);
	}

	uint32_t count = 0;
	int depth = 0;
	for (int n = demo_fdt_next_node(f, -1, &depth); n >= 0; n = demo_fdt_next_node(f, n, &depth)) {
		const char *type = demo_fdt_prop_str(f, n, "device_type");
		if (!type || !demo_streq(type, "memory"))
			continue;
		if (count < max_nodes) {
			demo_line().text("memory").dec(count).text("_name=").value(demo_fdt_name(f, n), 64).emit();
			demo_prop reg = demo_fdt_prop(f, n, "reg");
			if (reg.data)
				put_prop_entries("memory", count, "_reg", reg, ac, sc);
			demo_prop usable = demo_fdt_prop(f, n, "kavro,usable-memory");
			if (usable.data)
				put_prop_entries("memory", count, "_usable", usable, ac, sc);
		}
		// Counts nodes past max_nodes too, so the total can exceed the nodes listed.
		++count;
	}
	demo_kv_dec("memory_nodes", count);
}
