// Shared by the fuzz targets whose outputs must be well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

/* Well-formed UTF-8: shortest forms, no surrogates, below 0x110000. */
inline bool fuzz_valid_utf8(const uint8_t *s, size_t n)
{
	for (size_t i = 0; i < n;) {
		const uint8_t b = s[i];
		const size_t k = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
		if (k == 0 || i + k > n)
			return false;
		uint32_t c = k == 1 ? b : b & (0x7f >> k);
		for (size_t j = 1; j < k; ++j) {
			if ((s[i + j] & 0xc0) != 0x80)
				return false;
			c = c << 6 | (s[i + j] & 0x3f);
		}
		static const uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
		if ((k > 1 && c < shortest[k]) || c >= 0x110000 || (c >= 0xd800 && c <= 0xdfff))
			return false;
		i += k;
	}
	return true;
}

inline bool fuzz_valid_utf8(const char *text, size_t n)
{
	return fuzz_valid_utf8(reinterpret_cast<const uint8_t *>(text), n);
}
