// The one stream framing the boot core's decoder is set up for: an XZ stream
// with the CRC32 check and a single block whose 12-byte header names the ARM
// branch converter, then LZMA2 with a 128 MiB dictionary, and stores no sizes;
// the stream alone, decoding to as many bytes as the size word behind it says.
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
constexpr size_t CHECK = 4;
constexpr size_t STREAM_FOOTER = 12;
// An index of one record takes at least its indicator, count, two one-byte
// sizes and CRC32.
constexpr size_t MIN_INDEX = 8;

// Reads the multibyte integer at p[i], i < end, advancing i; false when it
// runs past end, is longer than nine bytes or is not in its shortest form.
inline bool vli(const uint8_t *p, size_t end, size_t &i, uint64_t &v)
{
	v = 0;
	for (unsigned k = 0; k < 9 && i < end; ++k) {
		const uint8_t b = p[i++];
		v |= uint64_t(b & 0x7f) << (7 * k);
		if (!(b & 0x80))
			return b != 0 || k == 0;
	}
	return false;
}

// Null when [p, p + n) is exactly one stream framed as above that decodes to
// size_word bytes, else what is wrong. The boot core decodes one stream and
// reads the size word directly behind it, so nothing else may share the bytes:
// no second stream, no stream padding.
inline const char *check(const uint8_t *p, size_t n, uint32_t size_word)
{
	static const uint8_t magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
	if (n < STREAM_HEADER + BLOCK_HEADER + 1 + CHECK + MIN_INDEX + STREAM_FOOTER)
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
		return "the data does not end with the stream's footer (stream padding or other data behind it)";
	if (ft[8] != 0 || ft[9] != 1)
		return "footer stream flags are not 00 01";
	if (crc32(ft + 4, 6) != le32(ft))
		return "stream footer CRC32 does not match";
	// The footer's backward size places the index; the index's one record
	// places the block's end. Both must meet, or the bytes hold more than
	// this one stream.
	const uint64_t index_size = (uint64_t(le32(ft + 4)) + 1) * 4;
	if (index_size > n - STREAM_HEADER - BLOCK_HEADER - 1 - CHECK - STREAM_FOOTER)
		return "the footer's backward size reaches outside the stream";
	const size_t index_at = n - STREAM_FOOTER - size_t(index_size);
	const uint8_t *index = p + index_at;
	const size_t index_end = size_t(index_size) - 4;
	if (index[0] != 0)
		return "no index where the footer's backward size puts it";
	size_t i = 1;
	uint64_t records, unpadded, uncompressed;
	if (!vli(index, index_end, i, records))
		return "the index's record count is not a valid multibyte integer";
	if (records != 1)
		return "the stream does not hold exactly one block";
	if (!vli(index, index_end, i, unpadded) || !vli(index, index_end, i, uncompressed))
		return "the index's record is not two valid multibyte integers";
	while (i % 4)
		if (i >= index_end || index[i++] != 0)
			return "the index padding is not zero";
	if (i != index_end)
		return "the index does not end where the footer's backward size says";
	if (crc32(index, index_end) != le32(index + index_end))
		return "index CRC32 does not match";
	if (unpadded < BLOCK_HEADER + 1 + CHECK || unpadded > index_at - STREAM_HEADER)
		return "the index's unpadded size does not fit the stream";
	const size_t block_end = STREAM_HEADER + ((size_t(unpadded) + 3) & ~size_t(3));
	if (block_end != index_at)
		return "the block does not end where the index begins (more than one stream?)";
	for (size_t k = STREAM_HEADER + size_t(unpadded) - CHECK; k < block_end - CHECK; ++k)
		if (p[k] != 0)
			return "the block padding is not zero";
	if (uncompressed != size_word)
		return "the index's uncompressed size differs from the size word";
	return nullptr;
}

} // namespace kavro::xz_framing
