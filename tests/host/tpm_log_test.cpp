/*
 * Checks how the TPM event log is measured and copied into a configuration table. A small builder
 * writes logs byte by byte, place() puts them in firmware memory, and the stub is given their
 * start and the address of their last entry. The expected length runs to the end of that last
 * entry, or just to its beginning when its size cannot be worked out. Most tests call
 * stub_install_event_log_copy directly; one goes through stub_capture_event_log to see which
 * protocol and log format are chosen. The final-events table is measured too, with digest sizes
 * taken from the main log's first event.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stub/efi/efi_tcg2.h"
#include "stub/tpm_log.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_tcg2.h"

namespace {

constexpr uint16_t sha1 = 0x0004, sha256 = 0x000b, sha384 = 0x000c;
using algorithm = std::pair<uint16_t, uint16_t>; /* id, digest size */
const std::vector<algorithm> sha256_only = {{sha256, 32}};
const std::vector<algorithm> sha1_sha256 = {{sha1, 20}, {sha256, 32}};

/* Little-endian log bytes at chosen offsets; gaps are filler. */
class log_bytes {
public:
	std::vector<uint8_t> b;

	// Growing first lets writers use offsets in any order. A write inside the existing bytes
	// replaces them, which is how rows damage a single field of a finished event.
	void u8(size_t at, uint8_t v) { grow(at + 1), b[at] = v; }
	void u16(size_t at, uint16_t v) { u8(at, v & 0xff), u8(at + 1, v >> 8); }
	void u32(size_t at, uint32_t v) { u16(at, v & 0xffff), u16(at + 2, v >> 16); }
	void u64(size_t at, uint64_t v) { u32(at, static_cast<uint32_t>(v)), u32(at + 4, v >> 32); }

	/* TCG_PCR_EVENT carrying TCG_EfiSpecIDEventStruct; returns its length. */
	size_t spec_id(size_t at, const std::vector<algorithm> &algs, uint32_t pcr = 0,
	               uint32_t type = EV_NO_ACTION, const char *signature = "Spec ID Event03",
	               std::optional<uint32_t> claimed_count = std::nullopt)
	{
		// The fixed part is 16 bytes of signature and three 4-byte fields, 28 in all. Each
		// algorithm adds 4 and the vendor size byte adds 1, so one algorithm gives 33 data bytes
		// and an event of 65.
		const uint32_t data = 28 + 4 * static_cast<uint32_t>(algs.size()) + 1;
		u32(at, pcr);
		u32(at + 4, type);
		for (int i = 0; i < 20; i++)
			u8(at + 8 + i, 0);
		u32(at + 28, data);
		// The signature is 15 characters plus its terminating null, so 16 bytes can be read from
		// the literal.
		for (int i = 0; i < 16; i++)
			u8(at + 32 + i, static_cast<uint8_t>(signature[i]));
		u32(at + 48, 0);          /* platformClass */
		u32(at + 52, 0x01000200); /* spec 2.0, errata 0, uintnSize 1 */
		// A claimed count changes just this field. The data size and the algorithm pairs stay as
		// they are, which makes a header that promises more than it holds.
		u32(at + 56, claimed_count.value_or(static_cast<uint32_t>(algs.size())));
		for (size_t j = 0; j < algs.size(); j++) {
			u16(at + 60 + 4 * j, algs[j].first);
			u16(at + 62 + 4 * j, algs[j].second);
		}
		u8(at + 60 + 4 * algs.size(), 0); /* vendorInfoSize */
		return 32 + data;
	}

	/* TCG_PCR_EVENT2 with the given digests; returns its length. */
	size_t event2(size_t at, uint32_t type, const std::vector<algorithm> &digests, uint32_t data,
	              std::optional<uint32_t> claimed_count = std::nullopt)
	{
		u32(at, 9);
		u32(at + 4, type);
		u32(at + 8, claimed_count.value_or(static_cast<uint32_t>(digests.size())));
		// Digests follow the three 4-byte header fields without padding. Each is a 2-byte id and
		// its bytes, so one SHA-256 digest takes 34 and the data size field comes at offset 46.
		size_t q = at + 12;
		for (const auto &d : digests) {
			u16(q, d.first);
			for (uint16_t i = 0; i < d.second; i++)
				u8(q + 2 + i, static_cast<uint8_t>(i));
			q += 2 + d.second;
		}
		u32(q, data);
		for (uint32_t i = 0; i < data; i++)
			u8(q + 4 + i, 0xe0);
		// With one SHA-256 digest and 5 data bytes this is 12 + 34 + 4 + 5 = 55.
		return q + 4 + data - at;
	}

	/* TCG_PCR_EVENT; returns its length. */
	size_t event1(size_t at, uint32_t type, uint32_t data)
	{
		u32(at, 4);
		u32(at + 4, type);
		for (int i = 0; i < 20; i++)
			u8(at + 8 + i, 0x11);
		u32(at + 28, data);
		for (uint32_t i = 0; i < data; i++)
			u8(at + 32 + i, 0xe1);
		// The header has a fixed 32 bytes here, because this older form carries a single 20-byte
		// digest and no algorithm id.
		return 32 + data;
	}

private:
	void grow(size_t n)
	{
		// Never shrinks. Filler of 0x5a rather than zero keeps gaps between events from looking
		// like empty entries.
		if (b.size() < n)
			b.resize(n, 0x5a);
	}
};

class TpmLogTest : public fake::fixture {
protected:
	/* Firmware memory of a type nothing else uses, so its map region
	 * ends with the block's last page. */
	uint32_t place(const std::vector<uint8_t> &bytes, UINT32 type = EfiACPIMemoryNVS)
	{
		// Memory obtained this way does not show up in live_allocations(), so expect_record can
		// insist that the record is the only block left.
		void *p = fw.firmware_alloc(static_cast<UINT32>(bytes.size()), type);
		std::memcpy(p, bytes.data(), bytes.size());
		// The stub takes log positions as 32-bit addresses, so the pointer is narrowed here.
		return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
	}

	const stub_event_log_record *record() const
	{
		// Null until the stub has installed a table.
		return static_cast<const stub_event_log_record *>(fw.config_table(stub_event_log_guid));
	}

	/* The installed record holds exactly the log's first `length` bytes. */
	void expect_record(uint32_t start, uint32_t length, uint32_t final_length, uint8_t format)
	{
		const stub_event_log_record *r = record();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->log_length, length);
		EXPECT_EQ(r->final_events_length, final_length);
		EXPECT_EQ(r->log_format, format);
		const auto *log = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(start));
		EXPECT_EQ(std::memcmp(r->log_data, log, length), 0);
		// Three zero bytes follow the copied log inside the allocation.
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(r->log_data[length + i], 0);
		ASSERT_EQ(fw.live_allocations().size(), 1u);
		EXPECT_EQ(fw.live_allocations()[0].address, reinterpret_cast<uintptr_t>(r));
		// The header is 9 bytes, the log follows directly, and the 3 zero bytes at the end bring
		// the total to 12 + length. This being the sole live block also shows that the memory map
		// buffer was released.
		EXPECT_EQ(fw.live_allocations()[0].size, 12u + length);
		EXPECT_EQ(fw.live_allocations()[0].type, EfiACPIReclaimMemory);
	}
};

TEST_F(TpmLogTest, RecordLayout)
{
	// Two 4-byte lengths and one format byte without padding, so the log begins at offset 9.
	static_assert(sizeof(stub_event_log_record) == 9);
	log_bytes log;
	log.spec_id(0, sha256_only);
	const size_t last = 0x80;
	// 0x80 + 55 = 183. The total must stay below 256, because the expected header below spells the
	// length as one byte followed by zeros.
	const size_t length = last + log.event2(last, 0xd, sha256_only, 5);
	const uint32_t start = place(log.b);
	stub_install_event_log_copy(2, start, start + last, nullptr);
	const auto *raw = reinterpret_cast<const uint8_t *>(record());
	ASSERT_NE(raw, nullptr);
	const std::vector<uint8_t> header(raw, raw + 9);
	const std::vector<uint8_t> expected = {static_cast<uint8_t>(length), 0, 0, 0, 0, 0, 0, 0, 2};
	EXPECT_EQ(header, expected);
	EXPECT_EQ(std::memcmp(raw + 9, log.b.data(), length), 0);
}

TEST_F(TpmLogTest, LogLengths)
{
	struct length_case {
		const char *what;
		uint32_t format;
		std::vector<uint8_t> log;
		uint32_t last; /* offset of the last entry; ~0u: last entry 0 */
		uint32_t expected;
	};
	// Builds a log from two steps, the first event at offset 0 and the last one at 0x200, so a row
	// can replace either step. The space between them stays filler, since the length comes from
	// the last entry's address and not from walking the log.
	auto agile = [](auto tweak_first, auto last_event) {
		log_bytes l;
		tweak_first(l);
		last_event(l, 0x200);
		return l.b;
	};
	auto good_first = [](log_bytes &l) { l.spec_id(0, sha256_only); };
	auto plain_last = [](log_bytes &l, size_t at) { l.event2(at, 0xd, sha256_only, 8); };
	log_bytes tcg12;
	tcg12.event1(0, 3, 0x20);
	// The last entry starts at 0x100 and has 32 + 10 bytes, which gives the 298 expected below.
	tcg12.event1(0x100, 0xd, 10);
	log_bytes two_banks;
	two_banks.spec_id(0, sha1_sha256);
	// The digests appear in the opposite order to the algorithm table, so sizes must be looked up
	// by id and not by position. The entry is 12 + 34 + 22 + 4 + 3 = 75 bytes long; the variable
	// holds this length, not an offset.
	const size_t two_banks_last = two_banks.event2(0x90, 0xd, {{sha256, 32}, {sha1, 20}}, 3);

	// An ordinary last entry has 12 + 34 + 4 + 8 = 58 bytes, so its log ends at 0x200 + 58 = 570.
	// An expected value of 0x200 means that the last entry could not be sized and only the bytes
	// before it are kept. An entry of type 0 is dropped only if it also has no data: with one byte
	// it counts 51.
	const std::vector<length_case> cases = {
		{"TCG 1.2", 1, tcg12.b, 0x100, 298},
		{"crypto-agile, SHA-256", 2, agile(good_first, plain_last), 0x200, 570},
		{"algorithm absent from the table", 2,
		 agile(good_first, [](log_bytes &l, size_t at) { l.event2(at, 0xd, {{sha384, 48}}, 8); }), 0x200, 0x200},
		{"digest count other than the table's", 2,
		 agile(good_first,
		       [](log_bytes &l, size_t at) { l.event2(at, 0xd, {{sha256, 32}, {sha256, 32}}, 8); }),
		 0x200, 0x200},
		{"digest count 2 over one SHA-256 digest", 2,
		 agile(good_first, [](log_bytes &l, size_t at) { l.event2(at, 0xd, sha256_only, 8, 2); }), 0x200,
		 0x200},
		{"type 0 and no data", 2,
		 agile(good_first, [](log_bytes &l, size_t at) { l.event2(at, 0, sha256_only, 0); }), 0x200, 0x200},
		{"type 0 with data counts", 2,
		 agile(good_first, [](log_bytes &l, size_t at) { l.event2(at, 0, sha256_only, 1); }), 0x200,
		 0x200 + 4 + 4 + 4 + 2 + 32 + 4 + 1},
		{"first event in another PCR", 2,
		 agile([](log_bytes &l) { l.spec_id(0, sha256_only, 1); }, plain_last), 0x200, 0x200},
		{"first event of another type", 2,
		 agile([](log_bytes &l) { l.spec_id(0, sha256_only, 0, 0xd); }, plain_last), 0x200, 0x200},
		{"first event with a digest byte", 2,
		 agile(
			 [](log_bytes &l) {
				 // Offset 27 is the last of the 20 digest bytes that begin at 8. One non-zero byte
				 // there disqualifies the first event, and without its table no digest can be
				 // sized.
				 l.spec_id(0, sha256_only);
				 l.u8(27, 1);
			 },
			 plain_last),
		 0x200, 0x200},
		{"another signature", 2,
		 agile([](log_bytes &l) { l.spec_id(0, sha256_only, 0, EV_NO_ACTION, "Spec ID Event02"); }, plain_last),
		 0x200, 0x200},
		{"no algorithm", 2,
		 agile([](log_bytes &l) { l.spec_id(0, {}, 0, EV_NO_ACTION, "Spec ID Event03"); },
		       [](log_bytes &l, size_t at) { l.event2(at, 0xd, {}, 8); }),
		 0x200, 0x200},
		{"algorithm count beyond the Spec ID event", 2,
		 agile([](log_bytes &l) { l.spec_id(0, sha256_only, 0, EV_NO_ACTION, "Spec ID Event03", 2); },
		       [](log_bytes &l, size_t at) { l.event2(at, 0xd, {{sha256, 32}, {sha256, 32}}, 8); }),
		 0x200, 0x200},
		{"two banks in another order", 2, two_banks.b, 0x90, static_cast<uint32_t>(0x90 + two_banks_last)},
		{"last entry 0", 2, agile(good_first, plain_last), ~0u, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		const uint32_t start = place(c.log);
		// A last entry of 0 stands for an empty log, and a record of length 0 is still installed.
		stub_install_event_log_copy(c.format, start, c.last == ~0u ? 0 : start + c.last, nullptr);
		expect_record(start, c.expected, 0, static_cast<uint8_t>(c.format));
		EXPECT_EQ(fw.console(), "");
	}
}

TEST_F(TpmLogTest, EntriesPassingTheirMemoryAreLeftOut)
{
	struct bound_case {
		const char *what;
		uint32_t format;
		uint32_t expected;
	};
	const std::vector<bound_case> cases = {
		{"crypto-agile event data beyond the region", 2, 0x200},
		{"TCG 1.2 event data beyond the region", 1, 0x200},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		log_bytes l;
		if (c.format == 2) {
			l.spec_id(0, sha256_only);
			l.event2(0x200, 0xd, sha256_only, 0);
			// The size field follows the 12-byte header and the 34-byte digest. It is overwritten
			// after the event is complete, so the bytes really present stay few while the claim
			// runs far past the memory region.
			l.u32(0x200 + 12 + 34, 0x01000000); /* EventSize: 16 MiB */
		} else {
			l.event1(0, 3, 0);
			l.event1(0x200, 0xd, 0);
			// The same false claim for the older form, whose size field sits at offset 28.
			l.u32(0x200 + 28, 0x01000000);
		}
		const uint32_t start = place(l.b);
		stub_install_event_log_copy(c.format, start, start + 0x200, nullptr);
		// Only the last entry is given up; everything before 0x200 is still copied.
		expect_record(start, c.expected, 0, static_cast<uint8_t>(c.format));
	}

	/* Without a memory map the log is taken as the firmware describes it. */
	reset(fake::config());
	log_bytes l;
	l.spec_id(0, sha256_only);
	const size_t n = l.event2(0x40, 0xd, sha256_only, 2);
	const uint32_t start = place(l.b);
	// With no region to check against, the last entry counts in full: 12 + 34 + 4 + 2 = 52 bytes
	// after offset 0x40, or 116 in total.
	fw.fail("GetMemoryMap", EFI_DEVICE_ERROR);
	stub_install_event_log_copy(2, start, start + 0x40, nullptr);
	expect_record(start, static_cast<uint32_t>(0x40 + n), 0, 2);
}

TEST_F(TpmLogTest, FinalEventsLength)
{
	struct final_case {
		const char *what;
		uint64_t count;
		std::vector<std::vector<algorithm>> entries; /* digests of each entry */
		bool main_log_valid;
		size_t sized; /* leading entries that count */
	};
	// Well formed, but its id is missing from the main log's algorithm table, so its size cannot
	// be known.
	const std::vector<algorithm> unknown = {{sha384, 48}};
	// Counting ends at the first entry that cannot be sized, because the start of the next one is
	// then unknown; the third entry of the first row is lost although it is valid. The count is
	// read as a signed 32-bit number, so 0x100000002 becomes 2 and 0x80000001 is negative and
	// yields nothing.
	const std::vector<final_case> cases = {
		{"three entries, the second unsizable", 3, {sha256_only, unknown, sha256_only}, true, 1},
		{"two entries", 2, {sha256_only, sha256_only}, true, 2},
		{"fewer counted than present", 1, {sha256_only, sha256_only}, true, 1},
		{"no events", 0, {sha256_only}, true, 0},
		{"count taken from the low 32 bits", 0x100000002ull, {sha256_only, sha256_only, sha256_only}, true, 2},
		{"negative count", 0x80000001ull, {sha256_only}, true, 0},
		{"main log without Spec ID event", 1, {sha256_only}, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		log_bytes main;
		// The other branch writes a first event of the right type but without an algorithm table.
		// The final events then have no digest sizes and add up to 0.
		if (c.main_log_valid)
			main.spec_id(0, sha256_only);
		else
			main.event1(0, EV_NO_ACTION, 0x30);
		const size_t last = 0x100;
		main.event2(last, 0xd, sha256_only, 4);
		const uint32_t start = place(main.b);

		log_bytes table;
		// The table begins with two 64-bit fields, a version and the number of events, so the
		// first entry is at offset 16.
		table.u64(0, 1);
		table.u64(8, c.count);
		size_t at = 16, expected = 0;
		for (size_t i = 0; i < c.entries.size(); i++) {
			// Data sizes of 3, 4 and 5 give entries of 53, 54 and 55 bytes, so the sum tells which
			// entries were counted: the first two make 107.
			const size_t n = table.event2(at, 0xd, c.entries[i], static_cast<uint32_t>(3 + i));
			if (i < c.sized)
				expected += n;
			at += n;
		}
		const uint32_t final_table = place(table.b);
		stub_install_event_log_copy(2, start, start + last,
		                            reinterpret_cast<const void *>(static_cast<uintptr_t>(final_table)));
		const stub_event_log_record *r = record();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->final_events_length, expected);
	}
}

// Follows the choice of log source: the TCG2 protocol is asked for format 2 and then format 1, and
// the CC protocol for format 2, but only when TCG2 is absent. A log start of 0 counts as no log.
TEST_F(TpmLogTest, WhereTheLogComesFrom)
{
	struct source_case {
		const char *what;
		bool tcg2, cc;
		fake::tcg2::log_answer agile, legacy, cc_log; /* starts are offsets + 1; 0: none */
		std::vector<UINT32> tcg2_asked, cc_asked;
		std::optional<uint8_t> format;
		bool expect_final;
	};
	using answer = fake::tcg2::log_answer;
	const answer none = {};
	const answer agile_log = {EFI_SUCCESS, 1, 0x80};
	const answer legacy_log = {EFI_SUCCESS, 2, 0x40};
	const answer zero_start = {EFI_SUCCESS, 0, 0};
	const std::vector<source_case> cases = {
		{"TCG2 crypto-agile log", true, false, agile_log, none, none, {2}, {}, 2, true},
		{"crypto-agile log at 0: TCG 1.2 instead", true, true, zero_start, legacy_log, agile_log, {2, 1}, {}, 1,
		 false},
		{"crypto-agile refused: TCG 1.2", true, false, none, legacy_log, none, {2, 1}, {}, 1, false},
		{"both refused: the CC protocol is not asked", true, true, none, none, agile_log, {2, 1}, {},
		 std::nullopt, false},
		{"TCG 1.2 log at 0", true, false, none, zero_start, none, {2, 1}, {}, std::nullopt, false},
		{"only the CC protocol", false, true, none, none, agile_log, {}, {2}, 2, true},
		{"CC log refused", false, true, none, none, none, {}, {2}, std::nullopt, false},
		{"no protocol", false, false, none, none, none, {}, {}, std::nullopt, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		log_bytes agile;
		agile.spec_id(0, sha256_only);
		const size_t agile_length = 0x80 + agile.event2(0x80, 0xd, sha256_only, 6);
		log_bytes legacy;
		legacy.event1(0, 3, 4);
		const size_t legacy_length = 0x40 + legacy.event1(0x40, 0xd, 6);
		const uint32_t agile_at = place(agile.b), legacy_at = place(legacy.b);
		// Addresses are known only once the logs are placed, so the rows use small markers. Start
		// 1 becomes the crypto-agile log and 2 the older one, with last turned from an offset into
		// an address; a start of 0 passes through unchanged.
		auto resolve = [&](answer a) {
			if (a.start == 1)
				a = {a.status, agile_at, agile_at + a.last};
			else if (a.start == 2)
				a = {a.status, legacy_at, legacy_at + a.last};
			return a;
		};
		/* One final-events table per protocol, each naming its entry count. */
		log_bytes tcg_final, cc_final;
		tcg_final.u64(8, 1);
		// The data sizes differ, 1 byte here and 7 in the CC table, so the entries measure 51 and
		// 57 bytes. The recorded length therefore shows which protocol's table was used.
		const size_t tcg_entry = tcg_final.event2(16, 0xd, sha256_only, 1);
		cc_final.u64(8, 1);
		const size_t cc_entry = cc_final.event2(16, 0xd, sha256_only, 7);
		fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
		                    reinterpret_cast<void *>(static_cast<uintptr_t>(place(tcg_final.b))));
		fw.add_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID,
		                    reinterpret_cast<void *>(static_cast<uintptr_t>(place(cc_final.b))));

		std::optional<fake::tcg2> tpm, cc;
		if (c.tcg2) {
			tpm.emplace(fw);
			// A refused format is not entered at all, which leaves the fake's own answer for it.
			if (c.agile.status != EFI_UNSUPPORTED)
				tpm->logs[2] = resolve(c.agile);
			if (c.legacy.status != EFI_UNSUPPORTED)
				tpm->logs[1] = resolve(c.legacy);
		}
		if (c.cc) {
			cc.emplace(fw, true);
			if (c.cc_log.status != EFI_UNSUPPORTED)
				cc->logs[2] = resolve(c.cc_log);
		}

		stub_capture_event_log();

		EXPECT_EQ(tpm ? tpm->asked : std::vector<UINT32>{}, c.tcg2_asked);
		EXPECT_EQ(cc ? cc->asked : std::vector<UINT32>{}, c.cc_asked);
		EXPECT_EQ(fw.console(), "");
		// Without a usable log nothing may be installed, allocated or printed.
		if (!c.format) {
			EXPECT_EQ(record(), nullptr);
			EXPECT_TRUE(fw.live_allocations().empty());
			continue;
		}
		// Final events accompany format 2 only. The table is present in the format 1 rows as well,
		// but must not be counted there.
		const uint32_t final_length = !c.expect_final ? 0 : static_cast<uint32_t>(c.tcg2 ? tcg_entry : cc_entry);
		if (*c.format == 2)
			expect_record(agile_at, static_cast<uint32_t>(agile_length), final_length, 2);
		else
			expect_record(legacy_at, static_cast<uint32_t>(legacy_length), 0, 1);
	}
}

TEST_F(TpmLogTest, AllocationAndInstallFailures)
{
	log_bytes l;
	l.spec_id(0, sha256_only);
	l.event2(0x60, 0xd, sha256_only, 1);
	const uint32_t start = place(l.b);

	/* The first pool holds the memory map; the second is the record. */
	fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 2);
	stub_install_event_log_copy(2, start, start + 0x60, nullptr);
	EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
	EXPECT_EQ(record(), nullptr);
	// The memory map's pool must be released too, although the second allocation failed.
	EXPECT_TRUE(fw.live_allocations().empty());

	fw.clear_console();
	// The record exists by now, so a refused installation has to free it again. Unlike the failed
	// allocation, this prints nothing.
	fw.fail("InstallConfigurationTable", EFI_OUT_OF_RESOURCES);
	stub_install_event_log_copy(2, start, start + 0x60, nullptr);
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(record(), nullptr);
	EXPECT_TRUE(fw.live_allocations().empty());
}

} // namespace
