#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "boot/dt_check.h"
#include "tests/host/hand_tree.h"

namespace {

using fake::hand_tree;
using fake::put_be32;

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
