// RAM start from the boot loader's device tree. Trees come from outside, so
// one is walked only when it is walkable: then every read stays inside the
// blocks the header declares and every walk ends.
#include "boot/dt_ram_start.h"
#include "boot/dt_check.h"
#include "libfdt.h"

namespace {

constexpr uint32_t dt_magic = 0xd00dfeed;
constexpr uint32_t dt_ram_align_mask = 0x1fffff;    // 2 MiB
constexpr uint32_t dt_highest_aligned = 0xffe00000; // rounds up without overflow
constexpr uint32_t dt_no_base = 0xffffffff;
constexpr uint32_t dt_cell_bytes = 4;
constexpr char dt_memory_type[] = "memory";

struct dt_cell_counts {
	uint32_t address;
	uint32_t size;

	uint32_t per_entry() const { return address + size; }
};

// One address/size entry. Unusable when its size is 0 or it lies above
// 4 GiB (a non-zero high address cell).
struct dt_region {
	bool usable;
	uint32_t base;
	uint64_t end; // base + size, modulo 2^64
};

dt_region dt_decode_entry(const uint8_t *entry, dt_cell_counts n)
{
	const uint64_t size = dt_read_cells(entry + n.address * dt_cell_bytes, n.size);
	if (size == 0 || (n.address == 2 && dt_be32(entry) != 0))
		return {false, 0, 0};
	const uint32_t base = dt_be32(entry + (n.address - 1) * dt_cell_bytes);
	return {true, base, base + size};
}

// In a sound tree another tag follows every value inside the structure
// block, and a tag's first byte is zero: strcmp stops there at the latest,
// whether or not the value holds its own NUL.
bool dt_is_memory_node(const void *tree, int node)
{
	const auto *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", nullptr));
	return type && strcmp(type, dt_memory_type) == 0;
}

uint32_t dt_round_up(uint32_t base)
{
	return ((base - 1) | dt_ram_align_mask) + 1;
}

} // namespace

extern "C" {

uint64_t dt_read_cells(const void *cells, uint32_t count)
{
	const auto *c = static_cast<const uint8_t *>(cells);
	if (count == 2)
		return (uint64_t{dt_be32(c)} << 32) | dt_be32(c + dt_cell_bytes);
	return dt_be32(c);
}

uint32_t dt_root_cells(const void *tree, const char *name)
{
	const int root = fdt_path_offset(tree, "/");
	if (root < 0)
		return 1;
	int len;
	const void *prop = fdt_getprop(tree, root, name, &len);
	if (!prop || len < static_cast<int>(dt_cell_bytes))
		return 1;
	return dt_be32(prop);
}

uint32_t dt_ram_start(uint32_t def, const void *tree)
{
	if (!tree || dt_be32(tree) != dt_magic || !dt_tree_walkable(tree))
		return def;

	const dt_cell_counts n{dt_root_cells(tree, "#address-cells"),
			       dt_root_cells(tree, "#size-cells")};
	// Zero cells describe no address or no size: nothing to look at.
	if (n.address > 2 || n.size > 2 || n.address == 0 || n.size == 0)
		return def;
	const int entry_bytes = static_cast<int>(n.per_entry() * dt_cell_bytes);

	bool have_range = false;
	uint32_t range_base = 0;
	uint64_t range_end = 0;
	const int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen >= 0) {
		int len;
		const void *p = fdt_getprop(tree, chosen, "kavro,usable-memory-range", &len);
		if (p && len >= entry_bytes) {
			const dt_region r = dt_decode_entry(static_cast<const uint8_t *>(p), n);
			if (!r.usable)
				return def;
			have_range = true;
			range_base = r.base;
			range_end = r.end;
		}
	}

	int node = fdt_next_node(tree, -1, nullptr);
	if (node < 0)
		return def;
	uint32_t best = dt_no_base;
	for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		if (!dt_is_memory_node(tree, node))
			continue;
		int len;
		const void *p = fdt_getprop(tree, node, "kavro,usable-memory", &len);
		if (!p)
			p = fdt_getprop(tree, node, "reg", &len);
		if (!p || len < 0)
			continue;
		const uint32_t cells = static_cast<uint32_t>(len) / dt_cell_bytes;
		const auto *entry = static_cast<const uint8_t *>(p);
		for (uint32_t used = 0; cells - used >= n.per_entry(); used += n.per_entry()) {
			const dt_region r = dt_decode_entry(entry + used * dt_cell_bytes, n);
			if (!r.usable)
				continue;
			if (!have_range) {
				if (r.base <= def && def < r.end)
					return def;
				best = r.base < best ? r.base : best;
			} else {
				const uint32_t lo = r.base > range_base ? r.base : range_base;
				const uint64_t hi = r.end < range_end ? r.end : range_end;
				if (lo < hi)
					best = lo < best ? lo : best;
			}
		}
	}
	// Above the last 2 MiB boundary no aligned start fits in 32 bits: as
	// good as no usable memory at all.
	if (best == dt_no_base || best > dt_highest_aligned)
		return def;
	return dt_round_up(best);
}

} // extern "C"
