/* The record of the fault-injecting test application, when it started the
 * image: what it refused and what the stub asked of the firmware, read back
 * after the hand-off, with the memory type that the handed-over map gives
 * the page it took while refusing the first exit. Nothing otherwise. */
#include "tests/demo/uefi_tables.h"
#include "tests/efiapp/interposer_record.h"

namespace {

// Finds the interposer's record through the UEFI system table and memory map that /chosen names,
// and prints its fields. demo_report_faults checks the four properties, wraps the map in a
// demo_memmap and passes it with record_guid to demo_config_table. type_at later searches the same
// map for the stale page, and hex_digits formats the disconnect lines. If a check fails or the
// magic differs, nothing is printed.
constexpr demo_guid record_guid = {INTERPOSER_RECORD_GUID_BYTES};

/* Type of the descriptor covering addr, or ~0 when none does. */
uint32_t type_at(const demo_memmap &m, uint32_t addr)
{
	// Steps by the size the map states, since firmware may use descriptors longer than the fields
	// read here.
	for (uint32_t off = 0; m.fits(off); off += m.desc_size) {
		const uint8_t *d = m.descs + off;
		const uint64_t start = demo_memmap::phys(d);
		// Comparing the distance from start avoids computing an end address that could overflow;
		// addr >= start keeps the subtraction from wrapping.
		if (addr >= start && addr - start < demo_memmap::pages(d) * demo_page)
			return demo_load_le32(d);
	}
	return ~0u;
}

// digits may be at most 8, as s holds 9 bytes. Higher digits are cut off: 0x1f gives "1f" with 2
// digits and "f" with 1.
void hex_digits(demo_line &l, uint32_t v, int digits)
{
	char s[9];
	for (int i = 0; i < digits; ++i)
		s[i] = "0123456789abcdef"[(v >> (4 * (digits - 1 - i))) & 0xf];
	s[digits] = 0;
	l.text(s);
}

} // namespace

void demo_report_faults(const demo_ctx &ctx)
{
	const demo_fdt &f = ctx.fdt;
	// Without a tree chosen is -1; the lookups below then yield empty properties, and the check
	// after them returns.
	const int chosen = f.base ? demo_fdt_path(f, "/chosen", 7) : -1;
	const uint64_t st_addr = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-system-table"), 2);
	const uint64_t start = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-start"), 2);
	const uint64_t size = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-size"), 1);
	const uint64_t desc = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-desc-size"), 1);
	// The addresses become 32-bit pointers below, so nothing above 4 GiB is accepted. A UEFI
	// memory descriptor takes at least 40 bytes, and a size of 0 would keep type_at from ever
	// advancing.
	if (chosen < 0 || (st_addr >> 32) || (start >> 32) || (size >> 32) || desc < 40 || (desc >> 32))
		return;
	const demo_memmap m = {(const uint8_t *)(uint32_t)start, (uint32_t)size, (uint32_t)desc};
	const uint8_t *rec = demo_config_table((const uint8_t *)(uint32_t)st_addr, m, record_guid);
	if (!rec || demo_load_le32(rec) != interposer_record_magic)
		return;
	auto word = [rec](size_t off) { return demo_load_le32(rec + off); };
	demo_kv_bool("faults", true);
	demo_kv_dec("faults_exit_calls", word(offsetof(interposer_record, exit_calls)));
	demo_kv_hex("faults_exit_key_0", word(offsetof(interposer_record, exit_keys)));
	demo_kv_hex("faults_exit_key_1", word(offsetof(interposer_record, exit_keys) + 4));
	const uint32_t stale = word(offsetof(interposer_record, stale_page));
	demo_kv_hex("faults_stale_page", stale);
	// A zero address names no page, so the type line is left out.
	if (stale)
		demo_kv_hex("faults_stale_page_type", type_at(m, stale));
	demo_kv_dec("faults_vmap_calls", word(offsetof(interposer_record, vmap_calls)));
	demo_kv_dec("faults_vmap_size", word(offsetof(interposer_record, vmap_size)));
	demo_kv_dec("faults_vmap_desc_size", word(offsetof(interposer_record, vmap_desc_size)));
	demo_kv_dec("faults_rng_raw", word(offsetof(interposer_record, rng_raw_calls)));
	demo_kv_dec("faults_rng_default", word(offsetof(interposer_record, rng_default_calls)));
	demo_kv_dec("faults_pool_calls", word(offsetof(interposer_record, pool_calls)));
	demo_kv_dec("faults_pool_failed_call", word(offsetof(interposer_record, pool_failed_call)));
	demo_kv_dec("faults_pool_failed_size", word(offsetof(interposer_record, pool_failed_size)));
	demo_kv_dec("faults_install_refused", word(offsetof(interposer_record, install_refused)));
	demo_kv_dec("faults_refused_freed", word(offsetof(interposer_record, refused_table_freed)));
	demo_kv_dec("faults_variable_answers", word(offsetof(interposer_record, variable_answers)));
	const uint32_t n = word(offsetof(interposer_record, disconnect_count));
	demo_kv_dec("faults_disconnects", n);
	// The count above is printed as recorded, but the loop also stops at the array's capacity.
	for (uint32_t i = 0; i < n && i < interposer_max_disconnects; ++i) {
		const uint8_t *d = rec + offsetof(interposer_record, disconnects) + i * sizeof(interposer_disconnect);
		/* "faults_disconnect_<i>=BB:DD.F CCCC STATUS NARROWED" */
		demo_line l;
		l.text("faults_disconnect_").dec(i).text("=");
		hex_digits(l, demo_load_le32(d), 2);
		l.text(":");
		// Little-endian halfword: bytes 1f 00 make 0x001f and print as "1f".
		hex_digits(l, d[4] | (d[5] << 8), 2);
		l.text(".");
		hex_digits(l, d[6] | (d[7] << 8), 1);
		l.text(" ");
		hex_digits(l, demo_load_le32(d + 8), 4);
		l.text(" ");
		hex_digits(l, demo_load_le32(d + 12), 8);
		l.text(" ").dec(demo_load_le32(d + 16));
		l.emit();
	}
}
