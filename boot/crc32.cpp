// CRC32 (IEEE 802.3, reflected) for the XZ decoder's check. The table is
// built at run time into the zero-initialised data, not stored in the image.
//
// The decode of stored data is mostly this checksum, so the loop takes the
// aligned middle a word at a time: one load stands for four byte loads, and
// the four table steps per word stay on the one 256-entry table (a larger
// table would change the image's data layout). Head and tail go bytewise:
// ARMv4 has no unaligned loads.
#include <stddef.h>
#include <stdint.h>
#include "xz.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word steps take the lowest address first");

namespace {
constexpr uint32_t crc32_polynomial = 0xedb88320u;

using crc32_word = uint32_t __attribute__((may_alias));
}

extern "C" {

// Reached through the global offset table, like the heap words.
__attribute__((visibility("default"))) extern uint32_t xz_crc32_table[256];
uint32_t xz_crc32_table[256];

namespace {

__attribute__((always_inline)) inline uint32_t crc32_byte_step(const uint32_t *table, uint32_t crc)
{
	return table[crc & 0xff] ^ (crc >> 8);
}

__attribute__((always_inline)) inline uint32_t crc32_word_step(const uint32_t *table, uint32_t crc, uint32_t word)
{
	crc ^= word;
	crc = crc32_byte_step(table, crc);
	crc = crc32_byte_step(table, crc);
	crc = crc32_byte_step(table, crc);
	return crc32_byte_step(table, crc);
}

} // namespace

void xz_crc32_init(void)
{
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t r = i;
		for (int k = 0; k < 8; ++k)
			r = (r >> 1) ^ (crc32_polynomial & (0u - (r & 1)));
		xz_crc32_table[i] = r;
	}
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	const uint32_t *table = xz_crc32_table;
	// Held in a register: -Os would fetch it from the GOT on every pass.
	asm("" : "+r"(table));
	crc = ~crc;
	for (; size && (reinterpret_cast<uintptr_t>(buf) & (sizeof(crc32_word) - 1)); --size)
		crc = crc32_byte_step(table, crc ^ *buf++);
	auto *w = reinterpret_cast<const crc32_word *>(buf);
	for (; size >= 4 * sizeof(crc32_word); size -= 4 * sizeof(crc32_word), w += 4) {
		crc = crc32_word_step(table, crc, w[0]);
		crc = crc32_word_step(table, crc, w[1]);
		crc = crc32_word_step(table, crc, w[2]);
		crc = crc32_word_step(table, crc, w[3]);
	}
	for (; size >= sizeof(crc32_word); size -= sizeof(crc32_word))
		crc = crc32_word_step(table, crc, *w++);
	buf = reinterpret_cast<const uint8_t *>(w);
	while (size--)
		crc = crc32_byte_step(table, crc ^ *buf++);
	return ~crc;
}

} // extern "C"
