/* The reference CRC-32 the tests compare against: one bit at a time, no
 * table, so it shares nothing with the code under test. `crc` is a
 * previous result to continue from. */
#ifndef KAVRO_TESTS_CRC32_REFERENCE_H
#define KAVRO_TESTS_CRC32_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

inline uint32_t crc32_reference(const uint8_t *p, size_t n, uint32_t crc = 0)
{
	crc = ~crc;
	while (n--) {
		crc ^= *p++;
		for (int k = 0; k < 8; ++k)
			crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
	}
	return ~crc;
}

#endif
