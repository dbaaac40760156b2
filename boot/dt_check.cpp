// One pass over a tree from outside before libfdt trusts it: libfdt checks
// offsets as it reads, but it loads words and double words where the header
// says a block starts, it sizes its copies from the reservation count, and
// a chain of tags that goes backwards holds its walks in an endless loop.
//
// The pass reads whole words, which the alignment checked first allows:
// libfdt's own checked tag reader re-reads header fields for every byte of
// a node name and costs several times as much.
#include "boot/dt_check.h"
#include "libfdt.h"

namespace {

constexpr uint32_t dt_word_bytes = 4;
constexpr uint32_t dt_tree_align = 8;
constexpr uint32_t dt_reservation_align = 8;
constexpr uint32_t dt_reservation_bytes = 16;
constexpr uint32_t dt_version_with_struct_size = 17;
constexpr uint32_t dt_version_with_strings_size = 3;
constexpr uint32_t dt_version_unpadded_values = 16;
constexpr uint32_t dt_padded_value_bytes = 8;

typedef uint32_t __attribute__((may_alias)) dt_word;

// offset is a multiple of 4 inside a word-aligned block.
[[gnu::always_inline]] inline uint32_t dt_load(const uint8_t *block, uint32_t offset)
{
	return fdt32_to_cpu(*reinterpret_cast<const dt_word *>(block + offset));
}

bool dt_inside(uint32_t offset, uint32_t size, uint32_t total)
{
	return offset <= total && size <= total - offset;
}

// Just past the NUL that ends the node name at offset (a word boundary), or
// 0 when the block ends first. A word at a time while whole words remain.
uint32_t dt_name_end(const uint8_t *block, uint32_t offset, uint32_t size)
{
	for (; size - offset >= dt_word_bytes; offset += dt_word_bytes) {
		const uint32_t w = *reinterpret_cast<const dt_word *>(block + offset);
		if (((w - 0x01010101u) & ~w & 0x80808080u) != 0)
			break;
	}
	for (; offset < size; ++offset)
		if (block[offset] == 0)
			return offset + 1;
	return 0;
}

// The chain of tags from the start of the structure block, as libfdt steps
// from one tag to the next: it must reach FDT_END inside the block, every
// step forward. A property length that goes backwards would hold libfdt in
// an endless loop (lengths of -1 to -11 it steps over, but no reader can
// use them: every length must fit the block), and a chain that runs off
// the block or meets a tag libfdt does not know ends nowhere. Then every walk ends, and after every
// value another tag follows inside the block.
//
// The chain starts with the root's FDT_BEGIN_NODE: libfdt takes offset 0 for
// "/" without looking, so a tree with anything else first has its root's
// properties (the cell counts) read as missing. For the same reason a
// node's properties come before its subnodes: libfdt's property walk stops
// at the first subnode and never sees a property after one.
//
// strict also asks for the shape a reader of the whole tree needs: one root
// node, first, nodes that close in order, and properties inside nodes named
// below `strings`.
bool dt_walk(const uint8_t *block, uint32_t size, uint32_t version, bool strict, uint32_t strings)
{
	uint32_t offset = 0;
	uint32_t depth = 0;
	bool shaped = true;
	bool after_subnode = false; // the open node has closed a subnode
	for (;;) {
		if (size < dt_word_bytes || offset > size - dt_word_bytes)
			return false;
		const uint32_t at = offset;
		const uint32_t tag = dt_load(block, offset);
		offset += dt_word_bytes;
		switch (tag) {
		case FDT_BEGIN_NODE:
			shaped &= (depth == 0) == (at == 0);
			++depth;
			after_subnode = false;
			offset = dt_name_end(block, offset, size);
			if (offset == 0)
				return false;
			break;
		case FDT_PROP: {
			if (size - offset < 2 * dt_word_bytes || (after_subnode && depth != 0))
				return false;
			const uint32_t len = dt_load(block, offset);
			shaped &= depth != 0 && dt_load(block, offset + dt_word_bytes) < strings;
			offset += 2 * dt_word_bytes; // length and name offset
			// Older layouts put values of 8 bytes or more on an 8-byte
			// boundary of the block.
			if (version < dt_version_unpadded_values && len >= dt_padded_value_bytes &&
			    offset % dt_padded_value_bytes != 0)
				offset += dt_word_bytes;
			if (offset > size || len > size - offset)
				return false;
			offset += len;
			break;
		}
		case FDT_END_NODE:
			shaped &= depth != 0;
			--depth;
			after_subnode = true;
			break;
		case FDT_NOP:
			break;
		case FDT_END:
			return dt_load(block, 0) == FDT_BEGIN_NODE && (!strict || (shaped && depth == 0));
		default:
			return false;
		}
		offset = (offset + dt_word_bytes - 1) & ~(dt_word_bytes - 1);
	}
}

// libfdt finds the header sound, and the tree and its structure block are
// aligned for the word loads of the walks (libfdt's own tag loads too,
// which fault with the MMU off). Before version 17 the header states no
// structure size: the block runs to the tree's end, which is how libfdt
// bounds it then.
bool dt_header_sound(const void *tree, uint32_t &struct_size)
{
	if (reinterpret_cast<uintptr_t>(tree) % dt_tree_align != 0 || fdt_check_header(tree) != 0)
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t struct_at = fdt_off_dt_struct(tree);
	if (struct_at % dt_word_bytes != 0 || struct_at >= total)
		return false;
	struct_size = fdt_version(tree) >= dt_version_with_struct_size ? fdt_size_dt_struct(tree)
	                                                                : total - struct_at;
	return struct_size <= total - struct_at;
}

bool dt_walk_tree(const void *tree, uint32_t struct_size, bool strict, uint32_t strings)
{
	const auto *block = static_cast<const uint8_t *>(tree) + fdt_off_dt_struct(tree);
	return dt_walk(block, struct_size, fdt_version(tree), strict, strings);
}

// libfdt counts the entries up to the first of size 0 and sizes its copy
// from that count: the entry must lie inside the tree, or the count is an
// error, which the copy takes for a size. Its address may be anything (the
// format ends the block only at an entry that is zero in both, so a tree
// may list {address, 0} before further entries); the copy keeps it as its
// end, and the hand-over writes that end as the format's zero entry.
bool dt_reservations_end(const void *tree)
{
	const uint32_t total = fdt_totalsize(tree);
	uint32_t offset = fdt_off_mem_rsvmap(tree);
	if (offset % dt_reservation_align != 0 || offset < fdt_header_size(tree))
		return false;
	for (; dt_inside(offset, dt_reservation_bytes, total); offset += dt_reservation_bytes) {
		const auto *entry = static_cast<const uint8_t *>(tree) + offset;
		if ((dt_be32(entry + 8) | dt_be32(entry + 12)) == 0)
			return true;
	}
	return false;
}

} // namespace

extern "C" {

bool dt_tree_walkable(const void *tree)
{
	uint32_t struct_size;
	return dt_header_sound(tree, struct_size) && dt_walk_tree(tree, struct_size, false, 0);
}

// A name offset below the strings block's size, in a block that ends with
// a NUL, names a string that ends inside the block.
bool dt_tree_editable(const void *tree)
{
	uint32_t struct_size;
	if (!dt_header_sound(tree, struct_size) || !dt_reservations_end(tree))
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t strings_at = fdt_off_dt_strings(tree);
	if (strings_at > total)
		return false;
	const uint32_t strings = fdt_version(tree) >= dt_version_with_strings_size ? fdt_size_dt_strings(tree)
	                                                                           : total - strings_at;
	if (!dt_inside(strings_at, strings, total))
		return false;
	const auto *base = static_cast<const uint8_t *>(tree);
	if (strings != 0 && base[strings_at + strings - 1] != 0)
		return false;
	return dt_walk_tree(tree, struct_size, true, strings);
}

} // extern "C"
