/* The first-level table the boot image leaves 16 KiB below the kernel:
 * whether it is a flat section map and which sections it made cacheable. */
#include "tests/demo/demo.h"

namespace {

constexpr uint32_t entries = 4096;
constexpr uint32_t section_cb = 0xc;	/* C and B */

/* A flat section entry: base = its own index, type section, full access,
 * domain 0, nothing else set but C, B and bit 4. */
bool flat_entry(uint32_t e, uint32_t i)
{
	return (e & 0xfff00000u) == (i << 20) && (e & 0x000fffe3u) == 0xc02;
}

} // namespace

void demo_report_ttb(const demo_ctx &ctx)
{
	uint32_t run = ctx.regs->run_addr;
	if (run < 0x4000) {
		demo_kv_str("ttb", "none");
		return;
	}
	uint32_t t = (run - 0x4000) & ~0x3fffu;
	const volatile uint32_t *table = (const volatile uint32_t *)t;
	demo_kv_hex("ttb_addr", t);
	bool flat = true;
	uint32_t cached = 0, first_cached = entries;
	for (uint32_t i = 0; i < entries; ++i) {
		uint32_t e = table[i];
		flat = flat && flat_entry(e, i);
		if ((e & section_cb) == section_cb) {
			++cached;
			if (first_cached == entries)
				first_cached = i;
		}
	}
	demo_kv_bool("ttb_flat", flat);
	demo_kv_dec("ttb_cached", cached);
	demo_kv_hex("ttb_first_cached", first_cached);
	demo_kv_hex("ttb_self", table[run >> 20]);
	demo_kv_hex("ttb_entry0", table[0]);
	demo_kv_hex("ttb_last", table[entries - 1]);
}
