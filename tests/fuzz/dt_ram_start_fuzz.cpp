// The RAM-start lookup on arbitrary blocks. A block that begins with the
// device-tree magic is given exactly the memory its header states (at least
// the header itself), so any read beyond the stated size is caught.
//
// The tree checks it relies on read words their own way; they must agree
// with a reference built on libfdt's own tag reader.
#include <cstdint>
#include <cstring>
#include <vector>

#include <libfdt.h>

#include "boot/dt_check.h"
#include "boot/dt_ram_start.h"

namespace {

constexpr size_t header_size = 40;
constexpr size_t largest_tree = 1 << 20;

uint32_t be32(const uint8_t *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool inside(uint32_t offset, uint32_t size, uint32_t total)
{
	return offset <= total && size <= total - offset;
}

// The checks as libfdt's tag reader sees the tree: the chain from the
// root's FDT_BEGIN_NODE, first, to an FDT_END, each step forward and inside the block, with no
// negative property length and no property inside a node after an
// FDT_END_NODE (the node's properties end at its first subnode); strict,
// also the shape (one root, first; nodes closed in order; properties inside
// nodes, named inside the strings block).
bool reference_walk(const void *tree, bool strict, uint32_t strings)
{
	if (reinterpret_cast<uintptr_t>(tree) % 8 != 0 || fdt_check_header(tree) != 0)
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t at = fdt_off_dt_struct(tree);
	if (at % 4 != 0 || at >= total)
		return false;
	const uint32_t extent = fdt_version(tree) >= 17 ? fdt_size_dt_struct(tree) : total - at;
	if (extent > total - at)
		return false;
	const auto *block = static_cast<const uint8_t *>(tree) + at;
	int depth = 0;
	bool shaped = true;
	uint32_t last_node_tag = FDT_END;
	for (int offset = 0;;) {
		int next;
		const uint32_t tag = fdt_next_tag(tree, offset, &next);
		if (next <= offset || static_cast<uint32_t>(next) > extent)
			return false;
		if (tag == FDT_BEGIN_NODE || tag == FDT_END_NODE)
			last_node_tag = tag;
		if (tag == FDT_BEGIN_NODE) {
			shaped = shaped && (depth == 0) == (offset == 0);
			++depth;
		} else if (tag == FDT_END_NODE) {
			shaped = shaped && depth > 0;
			--depth;
		} else if (tag == FDT_PROP) {
			// libfdt steps forward over lengths of -1 to -11; no reader
			// can use those.
			if (be32(block + offset + 4) >= 0x80000000u || (last_node_tag == FDT_END_NODE && depth != 0))
				return false;
			shaped = shaped && depth > 0 && be32(block + offset + 8) < strings;
		} else if (tag == FDT_END) {
			return be32(block) == FDT_BEGIN_NODE && (!strict || (shaped && depth == 0));
		}
		offset = next;
	}
}

bool reference_editable(const void *tree)
{
	if (!reference_walk(tree, false, 0))
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t rsv = fdt_off_mem_rsvmap(tree);
	if (rsv % 8 != 0 || rsv < fdt_header_size(tree))
		return false;
	// libfdt's own count: it ends at the first entry of size 0, whatever its
	// address, and is an error when none lies inside the tree.
	if (fdt_num_mem_rsv(tree) < 0)
		return false;
	const auto *base = static_cast<const uint8_t *>(tree);
	const uint32_t strings_at = fdt_off_dt_strings(tree);
	if (strings_at > total)
		return false;
	const uint32_t strings = fdt_version(tree) >= 3 ? fdt_size_dt_strings(tree) : total - strings_at;
	if (!inside(strings_at, strings, total) || (strings != 0 && base[strings_at + strings - 1] != 0))
		return false;
	return reference_walk(tree, true, strings);
}

void check(uint32_t def, const void *block)
{
	if (be32(static_cast<const uint8_t *>(block)) == 0xd00dfeed &&
	    (dt_tree_walkable(block) != reference_walk(block, false, 0) ||
	     dt_tree_editable(block) != reference_editable(block)))
		__builtin_trap();

	const uint32_t start = dt_ram_start(def, block);
	// Either the default, or a 2 MiB-aligned start; and the same answer twice.
	if ((start != def && (start & 0x1fffff) != 0) || dt_ram_start(def, block) != start)
		__builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Whatever r2 points at, its first word is read.
	if (size < 4)
		return 0;
	size_t room = size;
	if (be32(data) == 0xd00dfeed) {
		const size_t stated = size >= 8 ? be32(data + 4) : 0;
		if (stated > largest_tree)
			return 0;
		room = stated > header_size ? stated : header_size;
	}
	std::vector<uint8_t> block(room, 0);
	std::memcpy(block.data(), data, size < room ? size : room);
	check(0x40000000, block.data());
	check(0x80123456, block.data());
	return 0;
}
