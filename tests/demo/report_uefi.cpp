/* What the UEFI stub hands the kernel: the system table named in /chosen,
 * the memory-map properties against the memory-map configuration table,
 * the runtime regions' virtual addresses, the memreserve and processor-state
 * tables, and the tree's memory-reservation block. Nothing when the tree
 * carries no system table (a boot-loader boot). */
#include "tests/demo/uefi_tables.h"

namespace {

constexpr uint32_t system_table_signature_lo = 0x20494249; /* "IBI " */
constexpr uint32_t system_table_signature_hi = 0x54535953; /* "SYST" */

/* EFI_GUID byte order: the first three fields little-endian. */
constexpr demo_guid memreserve_guid = {{0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f,
					 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr demo_guid cpu_record_guid = {{0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
					 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

/* The placement rule for runtime regions, checked independently of the
 * stub: increasing from 512 MiB, large 2 MiB-aligned regions on 2 MiB,
 * every other region keeping its offset within 64 KiB. */
void report_runtime(const demo_memmap &m)
{
	uint32_t runtime = 0, identity = 0, rule = 0, poisoned = 0;
	uint64_t base = 0x20000000;
	for (uint32_t off = 0; m.fits(off); off += m.desc_size) {
		const uint8_t *d = m.descs + off;
		if (!demo_memmap::runtime(d))
			continue;
		++runtime;
		const uint64_t p = demo_memmap::phys(d), v = demo_memmap::virt(d);
		const uint64_t in_block = p & 0xffff;
		const uint64_t extent = demo_memmap::pages(d) * demo_page + in_block;
		const uint64_t align = extent >= 0x200000 && (p & 0x1fffff) == 0 ? 0x200000 : 0x10000;
		base = (base + align - 1) & ~(align - 1);
		identity += v == p;
		rule += v == base + in_block;
		poisoned += v == ~0ull;
		base += extent;
	}
	demo_kv_dec("uefi_rt_regions", runtime);
	demo_kv_bool("uefi_rt_rule", runtime && rule == runtime);
	demo_kv_bool("uefi_rt_identity", runtime && identity == runtime);
	demo_kv_bool("uefi_rt_poisoned", runtime && poisoned == runtime);
}

/* Memory the loader (the image and the stub) holds, merged where ranges
 * touch: "start-end ..." of EfiLoaderCode and EfiLoaderData descriptors. */
void report_loader_ranges(const demo_memmap &m)
{
	constexpr uint32_t max_ranges = 24;
	uint64_t lo[max_ranges], hi[max_ranges];
	uint32_t n = 0;
	for (uint32_t off = 0; m.fits(off); off += m.desc_size) {
		const uint8_t *d = m.descs + off;
		const uint32_t type = demo_load_le32(d);
		if (type != 1 && type != 2)
			continue;
		const uint64_t s = demo_memmap::phys(d), e = s + demo_memmap::pages(d) * demo_page;
		uint32_t i = 0;
		while (i < n && hi[i] != s && lo[i] != e)
			++i;
		if (i < n) {
			if (hi[i] == s)
				hi[i] = e;
			else
				lo[i] = s;
		} else if (n < max_ranges) {
			lo[n] = s;
			hi[n] = e;
			++n;
		}
	}
	demo_line l;
	l.text("uefi_loader_ranges=");
	for (uint32_t i = 0; i < n; ++i) {
		if (i)
			l.text(" ");
		l.hex64(lo[i]).text("-").hex64(hi[i]);
	}
	l.emit();
}

} // namespace

void demo_report_uefi(const demo_ctx &ctx)
{
	const demo_fdt &f = ctx.fdt;
	const int chosen = f.base ? demo_fdt_path(f, "/chosen", 7) : -1;
	const demo_prop st_prop = demo_fdt_prop(f, chosen, "kavro,uefi-system-table");
	if (chosen < 0 || !st_prop.data) {
		demo_kv_bool("uefi", false);
		return;
	}
	demo_kv_bool("uefi", true);

	/* The tree's own reservation block: pairs of u64 ending with zeros. */
	const uint32_t rsv_off = demo_load_be32(f.base + 16);
	uint32_t rsv = 0;
	while (rsv_off + (rsv + 1) * 16 <= f.size &&
	       (demo_load_be32(f.base + rsv_off + rsv * 16) | demo_load_be32(f.base + rsv_off + rsv * 16 + 4) |
		demo_load_be32(f.base + rsv_off + rsv * 16 + 8) | demo_load_be32(f.base + rsv_off + rsv * 16 + 12)))
		++rsv;
	demo_kv_dec("uefi_fdt_reservations", rsv);

	const uint64_t st_addr = demo_prop_value(st_prop, 2);
	demo_kv_hex("uefi_system_table", (uint32_t)st_addr);
	const uint8_t *st = (const uint8_t *)(uint32_t)st_addr;
	const bool signature = (st_addr >> 32) == 0 && demo_load_le32(st) == system_table_signature_lo &&
			       demo_load_le32(st + 4) == system_table_signature_hi;
	demo_kv_bool("uefi_system_table_signature", signature);

	const uint64_t start = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-start"), 2);
	const uint32_t size = (uint32_t)demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-size"), 1);
	const uint32_t desc_size = (uint32_t)demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-desc-size"), 1);
	const uint32_t desc_ver = (uint32_t)demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-desc-ver"), 1);
	demo_kv_hex("uefi_mmap_start", (uint32_t)start);
	demo_kv_dec("uefi_mmap_size", size);
	demo_kv_dec("uefi_mmap_desc_size", desc_size);
	demo_kv_dec("uefi_mmap_desc_ver", desc_ver);
	if (!signature || (start >> 32) || desc_size < 40 || size == ~0u)
		return;
	const demo_memmap m = {(const uint8_t *)(uint32_t)start, size, desc_size};

	const uint8_t *record = demo_config_table(st, m, demo_memmap_guid);
	demo_kv_bool("uefi_mmap_table", record != nullptr);
	if (record)
		demo_kv_bool("uefi_mmap_match", record + 24 == m.descs && demo_load_le32(record) == size &&
						 demo_load_le32(record + 4) == desc_size &&
						 demo_load_le32(record + 8) == desc_ver);
	demo_kv_dec("uefi_mmap_entries", m.count());
	report_runtime(m);
	report_loader_ranges(m);

	const uint8_t *memreserve = demo_config_table(st, m, memreserve_guid);
	demo_kv_bool("uefi_memreserve", memreserve != nullptr);
	if (memreserve)
		demo_kv_bool("uefi_memreserve_zero", (demo_load_le32(memreserve) | demo_load_le32(memreserve + 4) |
						      demo_load_le32(memreserve + 8) | demo_load_le32(memreserve + 12)) == 0);

	const uint8_t *cpu = demo_config_table(st, m, cpu_record_guid);
	demo_kv_bool("uefi_cpu_record", cpu != nullptr);
	if (cpu) {
		demo_kv_hex("uefi_cpu_entry_cpsr", demo_load_le32(cpu));
		demo_kv_hex("uefi_cpu_entry_sctlr", demo_load_le32(cpu + 4));
		demo_kv_hex("uefi_cpu_exit_cpsr", demo_load_le32(cpu + 8));
		demo_kv_hex("uefi_cpu_exit_sctlr", demo_load_le32(cpu + 12));
	}
}
