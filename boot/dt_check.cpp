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

// The structure block's extent: declared from version 17 on, before that
// it reaches to the end of the tree.
uint32_t dt_struct_extent(const void *tree)
{
	const uint32_t room = fdt_totalsize(tree) - fdt_off_dt_struct(tree);
	if (fdt_version(tree) >= dt_version_with_struct_size && fdt_size_dt_struct(tree) < room)
		return fdt_size_dt_struct(tree);
	return room;
}

// A tag that does not move forward (a property whose length is negative)
// would hold libfdt in an endless loop, and one that passes the block's
// end would take it outside: strictly increasing offsets bounded by the
// block end the chain in at most one step per word. libfdt also answers
// FDT_END where it cannot read a tag; only a real one moves forward.
bool dt_tags_end(const void *tree)
{
	const int extent = static_cast<int>(dt_struct_extent(tree));
	int offset = 0;
	for (;;) {
		int next;
		const uint32_t tag = fdt_next_tag(tree, offset, &next);
		if (next <= offset || next > extent)
			return false;
		if (tag == FDT_END)
			return true;
		offset = next;
	}
}

bool dt_inside(uint32_t offset, uint32_t size, uint32_t total)
{
	return offset <= total && size <= total - offset;
}

// libfdt counts entries up to the zero one; without it inside the tree the
// count is an error that its copy takes for a size.
bool dt_reservations_end(const void *tree)
{
	const uint32_t total = fdt_totalsize(tree);
	uint32_t offset = fdt_off_mem_rsvmap(tree);
	if (offset % dt_reservation_align != 0 || offset < fdt_header_size(tree))
		return false;
	for (; dt_inside(offset, dt_reservation_bytes, total); offset += dt_reservation_bytes) {
		const auto *entry = static_cast<const uint8_t *>(tree) + offset;
		uint8_t any = 0;
		for (uint32_t i = 0; i < dt_reservation_bytes; ++i)
			any |= entry[i];
		if (any == 0)
			return true;
	}
	return false;
}

} // namespace

extern "C" {

// libfdt loads tags as whole words; from a misaligned structure block
// those fault with the MMU off.
bool dt_tree_walkable(const void *tree)
{
	return fdt_check_header(tree) == 0 && fdt_off_dt_struct(tree) % dt_word_bytes == 0 &&
	       fdt_off_dt_struct(tree) < fdt_totalsize(tree) && dt_tags_end(tree);
}

bool dt_tree_editable(const void *tree)
{
	if (!dt_tree_walkable(tree) || !dt_reservations_end(tree))
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t strings_size = fdt_version(tree) >= dt_version_with_strings_size ? fdt_size_dt_strings(tree) : 0;
	return dt_inside(fdt_off_dt_strings(tree), strings_size, total) &&
	       (fdt_version(tree) < dt_version_with_struct_size ||
		dt_inside(fdt_off_dt_struct(tree), fdt_size_dt_struct(tree), total));
}

} // extern "C"
