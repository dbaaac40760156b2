// One pass over a tree from outside before libfdt trusts it: libfdt checks
// offsets as it reads, but it loads words and double words where the header
// says a block starts, and it sizes its copies from the reservation count.
#include "boot/dt_check.h"
#include "libfdt.h"

namespace {

constexpr uint32_t dt_word_bytes = 4;
constexpr uint32_t dt_reservation_align = 8;
constexpr uint32_t dt_reservation_bytes = 16;
constexpr uint32_t dt_version_with_struct_size = 17;
constexpr uint32_t dt_version_with_strings_size = 3;
constexpr int dt_name_offset_at = 8; // in a property tag

uint32_t dt_word(const uint8_t *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool dt_inside(uint32_t offset, uint32_t size, uint32_t total)
{
	return offset <= total && size <= total - offset;
}

// The structure block's extent: declared from version 17 on, before that
// it reaches to the end of the tree.
uint32_t dt_struct_extent(const void *tree)
{
	const uint32_t room = fdt_totalsize(tree) - fdt_off_dt_struct(tree);
	if (fdt_version(tree) >= dt_version_with_struct_size && fdt_size_dt_struct(tree) < room)
		return fdt_size_dt_struct(tree);
	return room;
}

uint32_t dt_strings_extent(const void *tree)
{
	if (fdt_version(tree) >= dt_version_with_strings_size)
		return fdt_size_dt_strings(tree);
	return fdt_totalsize(tree) - fdt_off_dt_strings(tree);
}

// One tag of a strict walk against the shape a reader of the whole tree
// needs: the root node first and alone, nodes that close in order, and
// properties inside nodes whose names lie in the strings block.
bool dt_tag_fits(uint32_t tag, int offset, const uint8_t *block, uint32_t strings, int &depth)
{
	switch (tag) {
	case FDT_BEGIN_NODE:
		if ((depth == 0) != (offset == 0))
			return false;
		++depth;
		return true;
	case FDT_END_NODE:
		return depth-- > 0;
	case FDT_PROP:
		return depth > 0 && dt_word(block + offset + dt_name_offset_at) < strings;
	default:
		return true;
	}
}

// A tag that does not move forward (a property whose length is negative)
// would hold libfdt in an endless loop, and one that passes the block's
// end would take it outside: strictly increasing offsets bounded by the
// block end the chain in at most one step per word. libfdt also answers
// FDT_END where it cannot read a tag; only a real one moves forward.
bool dt_walk(const void *tree, bool strict, uint32_t strings)
{
	const int extent = static_cast<int>(dt_struct_extent(tree));
	const auto *block = static_cast<const uint8_t *>(tree) + fdt_off_dt_struct(tree);
	int depth = 0;
	int offset = 0;
	for (;;) {
		int next;
		const uint32_t tag = fdt_next_tag(tree, offset, &next);
		if (next <= offset || next > extent)
			return false;
		if (tag == FDT_END)
			return !strict || (offset != 0 && depth == 0 && dt_word(block) == FDT_BEGIN_NODE);
		if (strict && !dt_tag_fits(tag, offset, block, strings, depth))
			return false;
		offset = next;
	}
}

// The block ends with an entry of size 0, which must also have address 0:
// readers that stop at either agree on the count. Without such an entry
// inside the tree libfdt's count is an error, which its copy takes for a
// size.
bool dt_reservations_end(const void *tree)
{
	const uint32_t total = fdt_totalsize(tree);
	uint32_t offset = fdt_off_mem_rsvmap(tree);
	if (offset % dt_reservation_align != 0 || offset < fdt_header_size(tree))
		return false;
	for (; dt_inside(offset, dt_reservation_bytes, total); offset += dt_reservation_bytes) {
		const auto *entry = static_cast<const uint8_t *>(tree) + offset;
		if ((dt_word(entry + 8) | dt_word(entry + 12)) == 0)
			return (dt_word(entry) | dt_word(entry + 4)) == 0;
	}
	return false;
}

// libfdt loads tags as whole words; from a misaligned structure block
// those fault with the MMU off.
bool dt_header_sound(const void *tree)
{
	return fdt_check_header(tree) == 0 && fdt_off_dt_struct(tree) % dt_word_bytes == 0 &&
	       fdt_off_dt_struct(tree) < fdt_totalsize(tree);
}

} // namespace

extern "C" {

bool dt_tree_walkable(const void *tree)
{
	return dt_header_sound(tree) && dt_walk(tree, false, 0);
}

// A name offset below the strings block's size, in a block that ends with
// a NUL, names a string that ends inside the block.
bool dt_tree_editable(const void *tree)
{
	if (!dt_header_sound(tree) || !dt_reservations_end(tree))
		return false;
	const uint32_t total = fdt_totalsize(tree);
	if (fdt_off_dt_strings(tree) > total)
		return false;
	const uint32_t strings = dt_strings_extent(tree);
	if (!dt_inside(fdt_off_dt_strings(tree), strings, total) ||
	    (fdt_version(tree) >= dt_version_with_struct_size &&
	     !dt_inside(fdt_off_dt_struct(tree), fdt_size_dt_struct(tree), total)))
		return false;
	const auto *base = static_cast<const uint8_t *>(tree);
	if (strings != 0 && base[fdt_off_dt_strings(tree) + strings - 1] != 0)
		return false;
	return dt_walk(tree, true, strings);
}

} // extern "C"
