/*
 * Runs dt_tree_walkable and dt_tree_editable over a table of small device trees and compares both
 * answers with the expected pair. Trees come from three builders: hand_tree, small_tree, where
 * libfdt does the layout, and word_tree, which takes the structure block as a list of words and so
 * can hold malformed ones. Each row damages a copy of its tree, then asks both checks. In the
 * table an editable tree is also walkable, while several walkable trees are not editable. A second
 * test shifts one sound tree across byte offsets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "boot/dt_check.h"
#include "tests/host/hand_tree.h"

namespace {

using fake::hand_tree;
using fake::put_be32;

/* The root with "model" = "m": its property's name offset is at 16 of the
 * structure block, the root's FDT_END_NODE at 24. */
std::vector<uint8_t> small_tree()
{
	// The 256 bytes are working room for libfdt; after packing, the vector is cut to the tree's
	// own total size.
	std::vector<uint8_t> t(256);
	fdt_create_empty_tree(t.data(), static_cast<int>(t.size()));
	fdt_setprop_string(t.data(), 0, "model", "m");
	fdt_pack(t.data());
	t.resize(fdt_totalsize(t.data()));
	return t;
}

/* A tree laid out word by word: header, an empty reservation block at 0x28,
 * the structure block `words` at 0x38, then a strings block holding "n". */
std::vector<uint8_t> word_tree(uint32_t version, const std::vector<uint32_t> &words)
{
	// The header takes 0x28 bytes and the one all-zero reservation entry 16 more, hence 0x38. With
	// four structure words the strings start at 0x48 and the tree ends at 0x4c.
	const uint32_t structure = 0x38;
	const uint32_t size = static_cast<uint32_t>(4 * words.size());
	// The last 4 bytes hold 'n', its NUL and two spare zeros; the header declares only two of them
	// as strings.
	const uint32_t total = structure + size + 4;
	std::vector<uint8_t> t(total, 0);
	// The fields stand in header order, so the structure block's offset lands at byte 8 and its
	// size, the tenth word, at byte 36. Rows that spoil these fields write to those offsets.
	const uint32_t header[] = {FDT_MAGIC, total, structure, structure + size, 0x28, version,
	                           version < 16 ? 2u : 16u, 0, 2, size};
	for (uint32_t i = 0; i < 10; ++i)
		put_be32(t, 4 * i, header[i]);
	for (size_t i = 0; i < words.size(); ++i)
		put_be32(t, structure + 4 * static_cast<uint32_t>(i), words[i]);
	t[structure + size] = 'n';
	return t;
}

constexpr uint32_t V = 0x11111111; // a value word, no tag
// 'a' and three NULs: name, terminator and padding fill one word.
constexpr uint32_t A = 0x61000000; // the node name "a"

/* Each rule of the two checks on its own: a sound tree, then one fault. */
TEST(DtCheck, Rules)
{
	struct rule_case {
		const char *what;
		std::vector<uint8_t> tree;
		std::function<void(std::vector<uint8_t> &)> spoil;
		bool walkable;
		bool editable;
	};
	const auto none = [](std::vector<uint8_t> &) {};
	// The version 15 and 16 rows turn on where an 8-byte value starts. The property's tag is at 8
	// of the structure block, so its value could begin at 20; before version 16 it moves up to the
	// next multiple of 8, 24. In the padded words, version 16 takes bytes 20 to 27 and meets V at
	// 28 as a tag. In the unpadded words, version 15 takes 24 to 31, swallowing FDT_END_NODE, and
	// meets FDT_END at 32 with the root still open.
	const std::vector<rule_case> cases = {
		{"sound, version 17", hand_tree(17, 0x28, 0x38), none, true, true},
		{"sound, version 16", hand_tree(16, 0x28, 0x38), none, true, true},
		{"reservations run to the end", hand_tree(17, 0x28, 0xf0, false), none, true, false},
		{"reservations at 0x29", hand_tree(17, 0x29, 0x3c), none, true, false},
		{"reservations at 0x2c", hand_tree(17, 0x2c, 0x3c), none, true, false},
		{"structure block at an odd offset", hand_tree(16, 0x28, 0x39), none, false, false},
		{"no FDT_END: the walk runs out", hand_tree(17, 0x28, 0x38),
		 [](std::vector<uint8_t> &t) { put_be32(t, 0x38 + 12, FDT_NOP); }, false, false},
		{"FDT_END beyond the declared structure size", hand_tree(17, 0x28, 0x38),
		 [](std::vector<uint8_t> &t) { put_be32(t, 36, 12); }, false, false},
		{"a tag that is no tag", hand_tree(17, 0x28, 0x38),
		 [](std::vector<uint8_t> &t) { put_be32(t, 0x38 + 8, 0x77); }, false, false},
		{"not a tree", std::vector<uint8_t>(64, 0), none, false, false},
		{"reservations: a size 0 with an address, then the zero entry", hand_tree(17, 0x28, 0x48),
		 [](std::vector<uint8_t> &t) { put_be32(t, 0x28, 0x4800); }, true, true},
		{"reservations: a size 0 with an address, an ordinary entry, the zero entry", hand_tree(17, 0x28, 0x58),
		 [](std::vector<uint8_t> &t) {
			 // An entry is a 64-bit address and a 64-bit size, and these writes hit low halves.
			 // The entry at 0x28 gets an address and keeps size 0, the one at 0x38 gets address
			 // 0x49000000 and size 0x1000, and the one at 0x48 stays zero.
			 put_be32(t, 0x2c, 0x48000000);
			 put_be32(t, 0x3c, 0x49000000);
			 put_be32(t, 0x44, 0x1000);
		 },
		 true, true},
		{"reservations: the block's last whole entry of size 0 with an address", hand_tree(17, 0x28, 0xf0, false),
		 [](std::vector<uint8_t> &t) { std::fill(t.begin() + 0xe0, t.begin() + 0xe8, 0); }, true, true},
		{"reservations: no entry of size 0, only a straddling zero word", hand_tree(17, 0x28, 0xf0, false),
		 [](std::vector<uint8_t> &t) { std::fill(t.begin() + 0xdc, t.begin() + 0xe4, 0); }, true, false},
		{"sound, with a property", small_tree(), none, true, true},
		{"a property named outside the strings block", small_tree(),
		 [](std::vector<uint8_t> &t) { put_be32(t, fdt_off_dt_struct(t.data()) + 16, 6); }, true, false},
		{"strings block without its last NUL", small_tree(),
		 [](std::vector<uint8_t> &t) { t[fdt_off_dt_strings(t.data()) + fdt_size_dt_strings(t.data()) - 1] = 'x'; },
		 true, false},
		{"the root never closes", small_tree(),
		 [](std::vector<uint8_t> &t) { put_be32(t, fdt_off_dt_struct(t.data()) + 24, FDT_NOP); }, true, false},
		{"no root node", small_tree(),
		 [](std::vector<uint8_t> &t) {
			 // These are the root's FDT_BEGIN_NODE, its empty name and its FDT_END_NODE. The name
			 // must go too: its zero word would otherwise be read as a tag.
			 for (const uint32_t at : {0, 4, 24})
				 put_be32(t, fdt_off_dt_struct(t.data()) + at, FDT_NOP);
		 },
		 false, false},
		{"a NOP before the root", word_tree(17, {FDT_NOP, FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END}), none, false,
		 false},
		{"properties before subnodes, one in a later sibling",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_PROP, 0, 0, FDT_BEGIN_NODE, A, FDT_END_NODE, FDT_BEGIN_NODE, A,
		                FDT_PROP, 0, 0, FDT_END_NODE, FDT_END_NODE, FDT_END}),
		 none, true, true},
		{"a root property after a subnode",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_BEGIN_NODE, A, FDT_END_NODE, FDT_PROP, 0, 0, FDT_END_NODE, FDT_END}),
		 none, false, false},
		{"a property after a subnode, a NOP between",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_BEGIN_NODE, A, FDT_END_NODE, FDT_NOP, FDT_PROP, 0, 0, FDT_END_NODE,
		                FDT_END}),
		 none, false, false},
		{"a property after a subnode, one level down",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_BEGIN_NODE, A, FDT_BEGIN_NODE, A, FDT_END_NODE, FDT_PROP, 0, 0,
		                FDT_END_NODE, FDT_END_NODE, FDT_END}),
		 none, false, false},
		{"8-byte value after its padding, version 15",
		 word_tree(15, {FDT_BEGIN_NODE, 0, FDT_PROP, 8, 0, 0, V, V, FDT_END_NODE, FDT_END}), none, true, true},
		{"the same words at version 16: a value word taken for a tag",
		 word_tree(16, {FDT_BEGIN_NODE, 0, FDT_PROP, 8, 0, 0, V, V, FDT_END_NODE, FDT_END}), none, false, false},
		{"8-byte value without padding, version 16",
		 word_tree(16, {FDT_BEGIN_NODE, 0, FDT_PROP, 8, 0, V, V, FDT_END_NODE, FDT_END}), none, true, true},
		{"the same words at version 15: FDT_END inside the root",
		 word_tree(15, {FDT_BEGIN_NODE, 0, FDT_PROP, 8, 0, V, V, FDT_END_NODE, FDT_END}), none, true, false},
		{"a property length going backwards",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_PROP, 0xfffffff0, 0, FDT_END_NODE, FDT_END}), none, false, false},
		{"a property length of -1, which libfdt steps over",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_PROP, 0xffffffff, 0, FDT_END_NODE, FDT_END}), none, false, false},
		{"a property value past the block",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_PROP, 12, 0, FDT_END_NODE, FDT_END}), none, false, false},
		{"a node name without its NUL before the block ends",
		 word_tree(17, {FDT_BEGIN_NODE, 0x41414141, 0x41414141}), none, false, false},
		{"structure size beyond the tree", word_tree(17, {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END}),
		 [](std::vector<uint8_t> &t) { put_be32(t, 36, 0x100); }, false, false},
		{"structure block at the tree's end", word_tree(16, {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END}),
		 [](std::vector<uint8_t> &t) { put_be32(t, 8, static_cast<uint32_t>(t.size())); }, false, false},
		{"no node at all", word_tree(17, {FDT_NOP, FDT_NOP, FDT_END}), none, false, false},
		{"a second root", word_tree(17, {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END}),
		 none, true, false},
		{"a property outside every node",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_PROP, 0, 0, FDT_END}), none, true, false},
		{"a node closed twice",
		 word_tree(17, {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END_NODE, FDT_END}), none, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> t = c.tree;
		c.spoil(t);
		EXPECT_EQ(dt_tree_walkable(t.data()), c.walkable);
		EXPECT_EQ(dt_tree_editable(t.data()), c.editable);
	}
}

/* Both checks load words: a tree off an 8-byte boundary is neither. */
TEST(DtCheck, TreeOffItsAlignment)
{
	const std::vector<uint8_t> good = small_tree();
	for (const size_t shift : {0, 1, 2, 4}) {
		SCOPED_TRACE(shift);
		// The 64-bit elements start on an 8-byte boundary, so shift alone decides the alignment.
		// The division drops up to 7 bytes and the shift adds up to 4; the two extra elements hold
		// both.
		std::vector<uint64_t> room(good.size() / 8 + 2);
		auto *at = reinterpret_cast<uint8_t *>(room.data()) + shift;
		std::copy(good.begin(), good.end(), at);
		// A shift of 4 still leaves every word aligned, yet the tree has to be refused.
		EXPECT_EQ(dt_tree_walkable(at), shift == 0);
		EXPECT_EQ(dt_tree_editable(at), shift == 0);
	}
}

} // namespace
