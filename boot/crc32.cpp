// CRC32 (IEEE 802.3, reflected) for the XZ decoder's check. The table is
// built at run time into the zero-initialised data, not stored in the image.
#include <stddef.h>
#include <stdint.h>
#include "xz.h"

namespace {
constexpr uint32_t crc32_polynomial = 0xedb88320u;
}

extern "C" {

// Reached through the global offset table, like the heap words.
__attribute__((visibility("default"))) extern uint32_t xz_crc32_table[256];
uint32_t xz_crc32_table[256];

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
	crc = ~crc;
	while (size--)
		crc = xz_crc32_table[(*buf++ ^ crc) & 0xff] ^ (crc >> 8);
	return ~crc;
}

} // extern "C"
