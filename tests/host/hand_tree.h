/* Small device trees laid out byte by byte, for the cases libfdt's own
 * writers never produce. */
#ifndef KAVRO_TESTS_HAND_TREE_H
#define KAVRO_TESTS_HAND_TREE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include <libfdt.h>

namespace fake {

inline void put_be32(std::vector<uint8_t> &t, uint32_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		t[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

/* Header, reservation block at `reservations`, then the root node alone as
 * a 16-byte structure block at `structure`, then an empty strings block at
 * the tree's end. Unterminated, the reservation block is non-zero up to
 * the structure block, which leaves no room for a zero entry. */
inline std::vector<uint8_t> hand_tree(uint32_t version, uint32_t reservations, uint32_t structure,
                                      bool terminated = true)
{
	const uint32_t total = structure + 16;
	std::vector<uint8_t> t(total, 0);
	const uint32_t header[] = {FDT_MAGIC, total, structure, total, reservations, version, 16, 0, 0, 16};
	for (uint32_t i = 0; i < 10; ++i)
		put_be32(t, 4 * i, header[i]);
	if (!terminated)
		std::fill(t.begin() + reservations, t.begin() + structure, 0x11);
	put_be32(t, structure, FDT_BEGIN_NODE);
	put_be32(t, structure + 8, FDT_END_NODE);
	put_be32(t, structure + 12, FDT_END);
	return t;
}

} // namespace fake

#endif
