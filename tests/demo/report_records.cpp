/* The records the UEFI stub leaves as configuration tables: the initial RAM
 * disk (its bytes hashed, FNV-1a), the event-log copy (walked with sizing
 * of our own, and its measurements into PCR 9 counted and shown with their
 * digests, the firmware's final-events table included, entry by entry), the random seed (its length only: seed
 * bytes are never shown) and the framebuffer record. Nothing on a
 * boot-loader boot. */
#include "tests/demo/uefi_tables.h"

namespace {

/* EFI_GUID byte order: the first three fields little-endian. */
constexpr demo_guid initrd_guid = {{0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
				     0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr demo_guid event_log_guid = {{0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
					0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
constexpr demo_guid final_events_guid = {{0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42,
					   0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr demo_guid seed_guid = {{0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
				   0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr demo_guid fb_guid = {{0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
				 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

constexpr uint32_t tag_initrd = 0x8F3B22EC, tag_load_options = 0x8F3B22ED;
constexpr uint32_t ev_event_tag = 6;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

/* Configuration tables of the system table in /chosen, with the system
 * table's own pointers mapped back through the runtime regions. */
struct tables {
	const uint8_t *st = nullptr;
	demo_memmap map = {};

	bool open(const demo_fdt &f)
	{
		const int chosen = f.base ? demo_fdt_path(f, "/chosen", 7) : -1;
		const uint64_t st_addr = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-system-table"), 2);
		const uint64_t start = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-start"), 2);
		const uint64_t map_size = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-size"), 1);
		const uint64_t desc = demo_prop_value(demo_fdt_prop(f, chosen, "kavro,uefi-mmap-desc-size"), 1);
		if (chosen < 0 || (st_addr >> 32) || (start >> 32) || (map_size >> 32) || desc < 40 || (desc >> 32))
			return false;
		st = (const uint8_t *)(uint32_t)st_addr;
		map = {(const uint8_t *)(uint32_t)start, (uint32_t)map_size, (uint32_t)desc};
		return true;
	}

	/* The table, with "key=1" when it is there and "key=0" when not. */
	const uint8_t *report(const demo_guid &g, const char *key) const
	{
		const uint8_t *table = demo_config_table(st, map, g);
		demo_kv_bool(key, table != nullptr);
		return table;
	}
};

uint32_t fnv1a(const uint8_t *p, uint32_t n)
{
	uint32_t h = 0x811c9dc5;
	for (uint32_t i = 0; i < n; ++i)
		h = (h ^ p[i]) * 0x01000193;
	return h;
}

void report_initrd(const tables &t)
{
	const uint8_t *table = t.report(initrd_guid, "records_initrd");
	if (!table)
		return;
	const uint32_t base = demo_load_le32(table), size = demo_load_le32(table + 4);
	demo_kv_hex("records_initrd_base", base);
	demo_kv_dec("records_initrd_size", size);
	demo_kv_hex("records_initrd_fnv", fnv1a((const uint8_t *)base, size));
}

/* The digest sizes of a crypto-agile log, from its first event. */
struct agile_spec {
	const uint8_t *sizes = nullptr;
	uint32_t count = 0;
};

agile_spec spec_of(const uint8_t *log, uint32_t len)
{
	static const char signature[16] = "Spec ID Event03";
	agile_spec s;
	if (len < 60 || demo_load_le32(log + 28) < 28)
		return s;
	for (int i = 0; i < 16; ++i)
		if (log[32 + i] != (uint8_t)signature[i])
			return s;
	const uint32_t n = demo_load_le32(log + 56);
	if (n == 0 || n > 16 || 60 + 4 * n > len)
		return s;
	s.sizes = log + 60;
	s.count = n;
	return s;
}

/* Length of the TCG_PCR_EVENT2 at p if it lies within the len bytes, else 0;
 * *data_at gets the offset of its event data. */
uint32_t event2_size(const agile_spec &s, const uint8_t *p, uint32_t len, uint32_t *data_at)
{
	if (len < 12 || demo_load_le32(p + 8) != s.count)
		return 0;
	uint32_t q = 12;
	for (uint32_t k = 0; k < s.count; ++k) {
		if (q + 2 > len)
			return 0;
		const uint16_t alg = le16(p + q);
		uint32_t j = 0;
		while (j < s.count && le16(s.sizes + 4 * j) != alg)
			++j;
		if (j == s.count)
			return 0;
		q += 2 + le16(s.sizes + 4 * j + 2);
	}
	if (q + 4 > len)
		return 0;
	const uint32_t data = demo_load_le32(p + q);
	if (data > len - q - 4)
		return 0;
	*data_at = q + 4;
	return q + 4 + data;
}

void put_hex(demo_line &l, uint32_t v, int digits)
{
	char s[9];
	for (int i = 0; i < digits; ++i)
		s[i] = "0123456789abcdef"[(v >> (4 * (digits - 1 - i))) & 0xf];
	s[digits] = 0;
	l.text(s);
}

/* Counts the stub's PCR 9 events and shows each with every digest, so a
 * run can recompute them: "records_pcr9_<n>=<tag> log" or "<tag> final
 * <entry>", then "records_pcr9_<n>_<alg>=<digest>". */
struct tag_counts {
	uint32_t initrd = 0, load_options = 0, shown = 0;

	void note(const agile_spec &s, const uint8_t *event, uint32_t size, uint32_t data_at, int32_t final_entry)
	{
		if (demo_load_le32(event) != 9 || demo_load_le32(event + 4) != ev_event_tag || size < data_at + 8)
			return;
		const uint32_t tag = demo_load_le32(event + data_at);
		initrd += tag == tag_initrd;
		load_options += tag == tag_load_options;
		const uint32_t n = shown++;
		demo_line head;
		head.text("records_pcr9_").dec(n).text("=");
		put_hex(head, tag, 8);
		if (final_entry < 0)
			head.text(" log");
		else
			head.text(" final ").dec((uint32_t)final_entry);
		head.emit();
		uint32_t q = 12;
		for (uint32_t k = 0; k < s.count; ++k) {
			const uint16_t alg = le16(event + q);
			uint32_t j = 0;
			while (le16(s.sizes + 4 * j) != alg)
				++j;
			const uint32_t bytes = le16(s.sizes + 4 * j + 2);
			demo_line l;
			l.text("records_pcr9_").dec(n).text("_");
			put_hex(l, alg, 4);
			l.text("=");
			for (uint32_t b = 0; b < bytes; ++b)
				put_hex(l, event[q + 2 + b], 2);
			l.emit();
			q += 2 + bytes;
		}
	}
};

void report_event_log(const tables &t)
{
	const uint8_t *rec = t.report(event_log_guid, "records_tpm_log");
	if (!rec)
		return;
	const uint32_t length = demo_load_le32(rec), final_length = demo_load_le32(rec + 4);
	const uint8_t format = rec[8];
	const uint8_t *log = rec + 9;
	demo_kv_dec("records_tpm_log_format", format);
	demo_kv_dec("records_tpm_log_length", length);
	demo_kv_dec("records_tpm_log_final", final_length);
	demo_kv_bool("records_tpm_log_tail_zero", (log[length] | log[length + 1] | log[length + 2]) == 0);

	/* Walk the copy: the first event in the TCG 1.2 layout, then the rest. */
	uint32_t walked = 0, events = 0;
	tag_counts tags;
	const agile_spec spec = format == 2 ? spec_of(log, length) : agile_spec{};
	if (spec.count) {
		demo_line l;
		l.text("records_tpm_algs=");
		for (uint32_t j = 0; j < spec.count; ++j) {
			if (j)
				l.text(",");
			put_hex(l, le16(spec.sizes + 4 * j), 4);
		}
		l.emit();
	}
	if (length >= 32 && demo_load_le32(log + 28) <= length - 32) {
		walked = 32 + demo_load_le32(log + 28);
		events = 1;
	}
	while (walked < length) {
		uint32_t n, data_at = 0;
		if (format == 2) {
			n = event2_size(spec, log + walked, length - walked, &data_at);
			if (n)
				tags.note(spec, log + walked, n, data_at, -1);
		} else {
			n = length - walked >= 32 && demo_load_le32(log + walked + 28) <= length - walked - 32
				    ? 32 + demo_load_le32(log + walked + 28)
				    : 0;
		}
		if (!n)
			break;
		walked += n;
		++events;
	}
	demo_kv_dec("records_tpm_log_walked", walked);
	demo_kv_dec("records_tpm_log_events", events);

	/* The firmware's final-events table: what came after the copy. */
	const uint8_t *final = t.report(final_events_guid, "records_tpm_final_table");
	if (final && format == 2 && spec.count) {
		const uint32_t number = demo_load_le32(final + 8);
		uint32_t at = 0, boundary = final_length == 0;
		for (uint32_t i = 0; i < number && i < 1024; ++i) {
			uint32_t data_at = 0;
			const uint32_t n = event2_size(spec, final + 16 + at, 0x100000, &data_at);
			if (!n)
				break;
			tags.note(spec, final + 16 + at, n, data_at, (int32_t)i);
			at += n;
			demo_line l;
			l.text("records_tpm_final_end_").dec(i).text("=").dec(at);
			l.emit();
			boundary |= at == final_length;
		}
		demo_kv_dec("records_tpm_final_events", number);
		demo_kv_bool("records_tpm_final_boundary", boundary);
	}
	demo_kv_dec("records_tpm_initrd_events", tags.initrd);
	demo_kv_dec("records_tpm_load_options_events", tags.load_options);
}

void report_seed(const tables &t)
{
	const uint8_t *rec = t.report(seed_guid, "records_seed");
	if (rec)
		demo_kv_dec("records_seed_length", demo_load_le32(rec));
}

void report_fb(const tables &t)
{
	const uint8_t *r = t.report(fb_guid, "records_fb");
	if (!r)
		return;
	demo_kv_hex("records_fb_kind", r[0x0f]);
	demo_kv_dec("records_fb_width", le16(r + 0x12));
	demo_kv_dec("records_fb_height", le16(r + 0x14));
	demo_kv_dec("records_fb_depth", le16(r + 0x16));
	demo_kv_hex("records_fb_base", demo_load_le32(r + 0x18));
	demo_kv_dec("records_fb_bytes", demo_load_le32(r + 0x1c));
	demo_kv_dec("records_fb_row", le16(r + 0x24));
	demo_line l;
	l.text("records_fb_colours=");
	for (int i = 0; i < 8; ++i) {
		l.dec(r[0x26 + i]);
		if (i < 7)
			l.text(i % 2 ? "," : "/");
	}
	l.emit();
	demo_kv_dec("records_fb_marker", r[0x32]);
	demo_kv_hex("records_fb_flags", demo_load_le32(r + 0x36));
	demo_kv_hex("records_fb_base_hi", demo_load_le32(r + 0x3a));
}

} // namespace

void demo_report_records(const demo_ctx &ctx)
{
	tables t;
	if (!t.open(ctx.fdt))
		return;
	report_initrd(t);
	report_event_log(t);
	report_seed(t);
	report_fb(t);
}
