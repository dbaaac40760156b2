/* PCI-to-PCI bridges as the kernel finds them: their command registers,
 * read through the ECAM window that the device tree names, so a run can
 * see whether bus mastering was left on. Only reads; a window above 4 GiB
 * (unreachable with the MMU off) is named but not walked. */
#include "tests/demo/demo.h"

namespace {

constexpr uint32_t cfg_command = 0x04, cfg_class = 0x08, cfg_header = 0x0c;
constexpr uint16_t class_bridge = 0x0604;
constexpr uint16_t cmd_bus_master = 0x0004;
constexpr uint8_t header_multi_function = 0x80;
constexpr uint32_t bus_bytes = 1u << 20;	/* 32 devices x 8 functions x 4 KiB */

struct ecam {
	uint32_t base;
	uint32_t first_bus, last_bus;
};

/* Config space is read a dword at a time, as ECAM wants aligned accesses. */
uint32_t cfg_read32(const ecam &e, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off)
{
	const uint32_t addr = e.base + ((bus - e.first_bus) << 20) + (dev << 15) + (fn << 12) + (off & ~3u);
	return *(const volatile uint32_t *)addr;
}

uint16_t cfg_read16(const ecam &e, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off)
{
	return (uint16_t)(cfg_read32(e, bus, dev, fn, off) >> ((off & 2) * 8));
}

uint8_t cfg_read8(const ecam &e, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off)
{
	return (uint8_t)(cfg_read32(e, bus, dev, fn, off) >> ((off & 3) * 8));
}

int find_host(const demo_fdt &f)
{
	int depth = 0;
	for (int node = demo_fdt_next_node(f, -1, &depth); node >= 0; node = demo_fdt_next_node(f, node, &depth))
		if (demo_prop_has_string(demo_fdt_prop(f, node, "compatible"), "pci-host-ecam-generic"))
			return node;
	return -1;
}

/* The window and the buses it covers: "bus-range" if given (the window
 * starts at its first bus), cut to what "reg" is large enough for. */
bool open_window(const demo_fdt &f, int node, ecam *e)
{
	const uint32_t ac = demo_fdt_root_cells(f, "#address-cells"), sc = demo_fdt_root_cells(f, "#size-cells");
	const demo_prop reg = demo_fdt_prop(f, node, "reg");
	uint64_t base = 0, size = 0;
	if (!demo_prop_cells(reg, 0, ac, &base) || !demo_prop_cells(reg, ac, sc, &size) || size < bus_bytes)
		return false;
	uint64_t first = 0, last = 255;
	const demo_prop range = demo_fdt_prop(f, node, "bus-range");
	if (range.data && (!demo_prop_cells(range, 0, 1, &first) || !demo_prop_cells(range, 1, 1, &last) ||
			   first > last || last > 255))
		return false;
	if (last - first + 1 > size / bus_bytes)
		last = first + size / bus_bytes - 1;
	demo_kv_hex("pci_ecam_base_hi", (uint32_t)(base >> 32));
	demo_kv_hex("pci_ecam_base", (uint32_t)base);
	demo_kv_dec("pci_ecam_buses", (uint32_t)(last - first + 1));
	const uint64_t end = base + (last - first + 1) * bus_bytes;
	if (end > (1ull << 32) || end < base)
		return false;
	*e = {(uint32_t)base, (uint32_t)first, (uint32_t)last};
	return true;
}

} // namespace

void demo_report_pci(const demo_ctx &ctx)
{
	if (!ctx.fdt.base)
		return;
	const int node = find_host(ctx.fdt);
	ecam e;
	const bool usable = node >= 0 && open_window(ctx.fdt, node, &e);
	demo_kv_bool("pci_ecam", usable);
	if (!usable)
		return;
	uint32_t bridges = 0, masters = 0;
	for (uint32_t bus = e.first_bus; bus <= e.last_bus; ++bus) {
		for (uint32_t dev = 0; dev < 32; ++dev) {
			for (uint32_t fn = 0; fn < 8; ++fn) {
				if ((uint16_t)cfg_read32(e, bus, dev, fn, 0) == 0xffff) {
					if (fn == 0)
						break;
					continue;
				}
				if (cfg_read16(e, bus, dev, fn, cfg_class + 2) == class_bridge) {
					const uint16_t cmd = cfg_read16(e, bus, dev, fn, cfg_command);
					++bridges;
					masters += (cmd & cmd_bus_master) != 0;
					demo_line l;
					char digits[5];
					for (int i = 0; i < 4; ++i)
						digits[i] = "0123456789abcdef"[(cmd >> (12 - 4 * i)) & 0xf];
					digits[4] = 0;
					l.text("pci_bridge_").dec(bus).text("_").dec(dev).text("_").dec(fn).text("_cmd=0x");
					l.text(digits).emit();
				}
				if (fn == 0 && !(cfg_read8(e, bus, dev, 0, cfg_header + 2) & header_multi_function))
					break;
			}
		}
	}
	demo_kv_dec("pci_bridges", bridges);
	demo_kv_dec("pci_bridges_bus_master", masters);
}
