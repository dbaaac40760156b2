// The word-moving copies and the CRC32 against plain references, on
// arbitrary bytes at arbitrary phases. Every range ends where its heap block
// ends, so a load or store past it is caught; the bytes before a
// destination and every source must stay as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/string.h"
#include "tests/crc32_reference.h"
extern "C" {
#include "xz.h"
}

namespace {


void require(bool ok)
{
	if (!ok)
		__builtin_trap();
}

// Apart: a source at phase sp and a destination at phase dp, both ways.
void check_apart(const uint8_t *data, size_t n, size_t sp, size_t dp)
{
	std::unique_ptr<uint8_t[]> src(new uint8_t[sp + n]);
	std::unique_ptr<uint8_t[]> dst(new uint8_t[dp + n]);
	memset(src.get(), 0x5a, sp);
	memcpy(src.get() + sp, data, n);
	for (int move = 0; move < 2; ++move) {
		memset(dst.get(), 0xa5, dp + n);
		uint8_t *d = dst.get() + dp;
		const uint8_t *s = src.get() + sp;
		require((move ? lib_memmove(d, s, n) : lib_memcpy(d, s, n)) == d);
		require(memcmp(d, data, n) == 0 && memcmp(s, data, n) == 0);
		for (size_t i = 0; i < dp; ++i)
			require(dst[i] == 0xa5);
	}
}

// Overlapping: both ranges in one block of n bytes.
void check_overlap(const uint8_t *data, size_t n, size_t to, size_t from)
{
	if (n == 0)
		return;
	to %= n + 1;
	from %= n + 1;
	const size_t len = n - std::max(to, from);
	std::unique_ptr<uint8_t[]> mine(new uint8_t[n]);
	std::unique_ptr<uint8_t[]> want(new uint8_t[n]);
	memcpy(mine.get(), data, n);
	memcpy(want.get(), data, n);
	require(lib_memmove(mine.get() + to, mine.get() + from, len) == mine.get() + to);
	memmove(want.get() + to, want.get() + from, len);
	require(memcmp(mine.get(), want.get(), n) == 0);
}

// From phase p, in one call and in two split at cut.
void check_crc(const uint8_t *data, size_t n, size_t p, size_t cut, uint32_t seed)
{
	std::unique_ptr<uint8_t[]> block(new uint8_t[p + n]);
	memcpy(block.get() + p, data, n);
	const uint8_t *q = block.get() + p;
	cut %= n + 1;
	const uint32_t want = crc32_reference(data, n, seed);
	require(xz_crc32(q, n, seed) == want);
	require(xz_crc32(q + cut, n - cut, xz_crc32(q, cut, seed)) == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	const unsigned phases = data[0], to = data[1], from = data[2], cut = data[3];
	data += 4;
	size -= 4;
	static bool table_made = false;
	if (!table_made) {
		xz_crc32_init();
		table_made = true;
	}
	check_apart(data, size, phases & 7, (phases >> 3) & 7);
	check_overlap(data, size, to, from);
	check_crc(data, size, (phases >> 6) | ((to & 1) << 2), cut, from * 0x01000193u);
	return 0;
}
