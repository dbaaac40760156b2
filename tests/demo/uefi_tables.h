/* What the demo kernel's UEFI reports read alike: GUIDs as bytes, the
 * stub's /chosen properties, the memory map it hands over and the system
 * table's configuration tables. */
#ifndef KAVRO_TESTS_DEMO_UEFI_TABLES_H
#define KAVRO_TESTS_DEMO_UEFI_TABLES_H

#include "tests/demo/demo.h"

struct demo_guid {
	uint8_t b[16];
};
/* EFI_GUID byte order: the first three fields little-endian. */
constexpr demo_guid demo_memmap_guid = {{0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42,
					 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

constexpr uint32_t demo_page = 4096;

inline uint64_t demo_load_le64(const uint8_t *p)
{
	return demo_load_le32(p) | ((uint64_t)demo_load_le32(p + 4) << 32);
}

/* A property of exactly cells cells (1 or 2), or all ones when it is not. */
inline uint64_t demo_prop_value(const demo_prop &p, uint32_t cells)
{
	uint64_t v = 0;
	return p.len == cells * 4 && demo_prop_cells(p, 0, cells, &v) ? v : ~0ull;
}

/* The memory map the stub hands over: EFI_MEMORY_DESCRIPTORs of desc_size. */
struct demo_memmap {
	const uint8_t *descs;
	uint32_t bytes, desc_size;

	/* Offsets of whole descriptors; no division on ARMv4. */
	bool fits(uint32_t off) const { return desc_size && off <= bytes && bytes - off >= desc_size; }
	uint32_t count() const
	{
		uint32_t n = 0;
		for (uint32_t off = 0; fits(off); off += desc_size)
			++n;
		return n;
	}
	static uint64_t phys(const uint8_t *d) { return demo_load_le64(d + 8); }
	static uint64_t virt(const uint8_t *d) { return demo_load_le64(d + 16); }
	static uint64_t pages(const uint8_t *d) { return demo_load_le64(d + 24); }
	static bool runtime(const uint8_t *d) { return demo_load_le64(d + 32) >> 63; }

	/* After SetVirtualAddressMap the firmware may hold virtual pointers in
	 * its system table; a runtime region's mapping gives them back. */
	uint32_t to_phys(uint32_t addr) const
	{
		for (uint32_t off = 0; fits(off); off += desc_size) {
			const uint8_t *d = descs + off;
			if (runtime(d) && addr >= virt(d) && addr - virt(d) < pages(d) * demo_page)
				return (uint32_t)(addr - virt(d) + phys(d));
		}
		return addr;
	}
};

/* The configuration table with GUID g of the system table at st, or null. */
inline const uint8_t *demo_config_table(const uint8_t *st, const demo_memmap &m, const demo_guid &g)
{
	const uint32_t n = demo_load_le32(st + 64);
	const uint8_t *tables = (const uint8_t *)m.to_phys(demo_load_le32(st + 68));
	for (uint32_t i = 0; i < n && i < 256; ++i) {
		const uint8_t *e = tables + i * 20;
		uint32_t k = 0;
		while (k < 16 && e[k] == g.b[k])
			++k;
		if (k == 16)
			return (const uint8_t *)demo_load_le32(e + 16);
	}
	return nullptr;
}

#endif
