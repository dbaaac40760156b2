// The RAM-start lookup on arbitrary blocks. A block that begins with the
// device-tree magic is given exactly the memory its header states (at least
// the header itself), so any read beyond the stated size is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot/dt_ram_start.h"

namespace {

constexpr size_t header_size = 40;
constexpr size_t largest_tree = 1 << 20;

uint32_t be32(const uint8_t *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void check(uint32_t def, const void *block)
{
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
