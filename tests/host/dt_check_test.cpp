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
	std::vector<uint8_t> t(256);
	fdt_create_empty_tree(t.data(), static_cast<int>(t.size()));
	fdt_setprop_string(t.data(), 0, "model", "m");
	fdt_pack(t.data());
	t.resize(fdt_totalsize(t.data()));
	return t;
}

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
		{"reservations end on a size 0 with an address", hand_tree(17, 0x28, 0x48),
		 [](std::vector<uint8_t> &t) { put_be32(t, 0x28, 0x4800); }, true, false},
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
			 for (const uint32_t at : {0, 4, 24})
				 put_be32(t, fdt_off_dt_struct(t.data()) + at, FDT_NOP);
		 },
		 true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> t = c.tree;
		c.spoil(t);
		EXPECT_EQ(dt_tree_walkable(t.data()), c.walkable);
		EXPECT_EQ(dt_tree_editable(t.data()), c.editable);
	}
}

} // namespace
