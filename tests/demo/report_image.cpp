/* Whether the kernel's bytes arrived intact: the CRC32 that the build
 * patched into the header, against the bytes at the run address. */
#include "tests/demo/demo.h"

// Computes the CRC-32 of the running image and compares it with the header's. demo_report_image
// checks the header's ranges, has crc_table fill a table on its stack and runs three spans through
// crc_update, leaving out the hash field and the skip range.
extern "C" const uint8_t demo_image_start[];

namespace {

constexpr uint32_t max_image = 64u << 20;

void crc_table(uint32_t *t)
{
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t c = i;
		for (int k = 0; k < 8; ++k)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		t[i] = c;
	}
}

uint32_t crc_update(const uint32_t *t, uint32_t crc, const uint8_t *p, uint32_t n)
{
	while (n--)
		crc = t[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return crc;
}

} // namespace

void demo_report_image(const demo_ctx &)
{
	const uint8_t *img = demo_image_start;
	uint32_t size = demo_load_le32(img + DEMO_HDR_IMAGE_SIZE);
	uint32_t stored = demo_load_le32(img + DEMO_HDR_HASH);
	uint32_t skip_start = demo_load_le32(img + DEMO_HDR_SKIP_START);
	uint32_t skip_end = demo_load_le32(img + DEMO_HDR_SKIP_END);
	demo_kv_dec("image_size", size);
	demo_kv_hex("hash_stored", stored);
	// These bounds keep the span lengths from wrapping: skip_start is at least 32, so the second
	// span has at least 16 bytes.
	bool sane = size <= max_image && skip_start >= DEMO_HDR_SIZE && skip_start <= skip_end &&
		    skip_end <= size;
	if (!sane) {
		demo_kv_bool("intact", false);
		return;
	}
	uint32_t table[256];
	crc_table(table);
	uint32_t crc = 0xffffffffu;
	// The value carries over between spans and is inverted only before the first and after the
	// last, as if they were joined.
	crc = crc_update(table, crc, img, DEMO_HDR_HASH);
	crc = crc_update(table, crc, img + DEMO_HDR_HASH + 4, skip_start - DEMO_HDR_HASH - 4);
	crc = crc_update(table, crc, img + skip_end, size - skip_end);
	crc ^= 0xffffffffu;
	demo_kv_hex("hash_computed", crc);
	demo_kv_bool("intact", crc == stored);
}
