// The one stream framing the boot core's decoder is set up for: an XZ stream
// with the CRC32 check and a single block whose 12-byte header names the ARM
// branch converter, then LZMA2 with a 128 MiB dictionary, and stores no sizes.
// Shared by the packer's own check and the image checker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavro::xz_framing {

inline uint32_t le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t crc32(const uint8_t *p, size_t n)
{
	uint32_t c = 0xffffffff;
	while (n--) {
		c ^= *p++;
		for (int k = 0; k < 8; ++k)
			c = c >> 1 ^ (0xedb88320 & -(c & 1));
	}
	return ~c;
}

constexpr size_t STREAM_HEADER = 12;
constexpr size_t BLOCK_HEADER = 12;
constexpr size_t STREAM_FOOTER = 12;

// Null when [p, p + n) is exactly one stream framed as above, else what is wrong.
inline const char *check(const uint8_t *p, size_t n)
{
	static const uint8_t magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
	if (n < STREAM_HEADER + BLOCK_HEADER + STREAM_FOOTER)
		return "too short for an XZ stream";
	for (size_t i = 0; i < sizeof magic; ++i)
		if (p[i] != magic[i])
			return "no XZ stream header";
	if (p[6] != 0 || p[7] != 1)
		return "stream flags are not 00 01 (CRC32 check)";
	if (crc32(p + 6, 2) != le32(p + 8))
		return "stream header CRC32 does not match";

	const uint8_t *bh = p + STREAM_HEADER;
	if (bh[0] == 0)
		return "the stream holds no block";
	if (bh[1] & 0xc0)
		return "the block header stores the compressed or uncompressed size";
	if (bh[0] != BLOCK_HEADER / 4 - 1)
		return "the block header is not 12 bytes";
	if (bh[1] != 0x01)
		return "the block header does not declare exactly two filters";
	if (bh[2] != 0x07 || bh[3] != 0x00)
		return "the first filter is not the ARM branch converter without properties";
	if (bh[4] != 0x21 || bh[5] != 0x01)
		return "the second filter is not LZMA2 with one property byte";
	if (bh[6] != 0x1e)
		return "the LZMA2 dictionary is not 128 MiB (property 0x1e)";
	if (bh[7] != 0)
		return "the block header padding is not zero";
	if (crc32(bh, BLOCK_HEADER - 4) != le32(bh + BLOCK_HEADER - 4))
		return "block header CRC32 does not match";

	const uint8_t *ft = p + n - STREAM_FOOTER;
	if (ft[10] != 'Y' || ft[11] != 'Z')
		return "the stream does not end with its footer";
	if (ft[8] != 0 || ft[9] != 1)
		return "footer stream flags are not 00 01";
	if (crc32(ft + 4, 6) != le32(ft))
		return "stream footer CRC32 does not match";
	const uint64_t index_size = (uint64_t(le32(ft + 4)) + 1) * 4;
	if (index_size > n - STREAM_HEADER - BLOCK_HEADER - STREAM_FOOTER)
		return "the footer's index size reaches outside the stream";
	const uint8_t *index = ft - index_size;
	if (index[0] != 0)
		return "no index where the footer puts it";
	if (index[1] != 1)
		return "the stream does not hold exactly one block";
	return nullptr;
}

} // namespace kavro::xz_framing
