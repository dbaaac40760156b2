/* Measurement into PCR 9 through TCG2 or the confidential-computing protocol. */
#include <cstring>

#include "stub/measure.h"
#include "stub/system_table.h"
#include "tests/host/fake_firmware.h"

namespace {

/* What the fake measurement protocols saw. */
struct hash_call {
	void *self;
	UINT64 flags, data, len;
	uintptr_t event_at;
	std::vector<uint8_t> event; /* Size bytes of the record */
	std::vector<uint8_t> hashed;
	bool event_live; /* the record was a live pool block during the call */
};

struct tpm_state {
	fake::firmware *fw = nullptr;
	std::vector<hash_call> hashes;
	EFI_STATUS hash_status = EFI_SUCCESS;
	std::vector<std::pair<UINT32, UINT32>> maps; /* pcr, MrIndex cell at the call */
	EFI_STATUS map_status = EFI_SUCCESS;
	UINT32 mr_index = 2;
} tpm;

EFI_STATUS record_hash(void *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len, EFI_TCG2_EVENT *event)
{
	hash_call c{self, flags, data, len, reinterpret_cast<uintptr_t>(event), {}, {}, false};
	const auto *e = reinterpret_cast<const uint8_t *>(event);
	UINT32 size;
	std::memcpy(&size, e, 4);
	c.event.assign(e, e + size);
	const auto *d = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(data));
	c.hashed.assign(d, d + len);
	for (auto &a : tpm.fw->live_allocations())
		if (a.address == c.event_at && a.what == fake::kind::pool && a.size == size)
			c.event_live = true;
	tpm.hashes.push_back(c);
	return tpm.hash_status;
}

EFI_STATUS tcg2_hash(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len,
                     EFI_TCG2_EVENT *event)
{
	return record_hash(self, flags, data, len, event);
}

EFI_STATUS cc_hash(EFI_CC_MEASUREMENT_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 len,
                   EFI_CC_EVENT *event)
{
	return record_hash(self, flags, data, len, event);
}

EFI_STATUS cc_map(EFI_CC_MEASUREMENT_PROTOCOL *, TCG_PCRINDEX pcr, EFI_CC_MR_INDEX *mr)
{
	tpm.maps.push_back({pcr, *mr});
	if (tpm.map_status == EFI_SUCCESS)
		*mr = tpm.mr_index;
	return tpm.map_status;
}

/* Little-endian record bytes, written out from the event table's values. */
std::vector<uint8_t> expected_record(UINT32 size, UINT32 mr, UINT32 tag, UINT32 len, const char *text)
{
	std::vector<uint8_t> b;
	auto u32 = [&](UINT32 v) {
		for (int i = 0; i < 4; i++)
			b.push_back(static_cast<uint8_t>(v >> (8 * i)));
	};
	u32(size);
	u32(14);
	b.push_back(1);
	b.push_back(0);
	u32(mr);
	u32(6);
	u32(tag);
	u32(len);
	b.insert(b.end(), text, text + len);
	return b;
}

class MeasureTest : public fake::fixture {
protected:
	EFI_TCG2_PROTOCOL tcg2{};
	EFI_CC_MEASUREMENT_PROTOCOL cc{};

	MeasureTest()
	{
		tpm = tpm_state{};
		tpm.fw = &fw;
		tcg2.HashLogExtendEvent = tcg2_hash;
		cc.HashLogExtendEvent = cc_hash;
		cc.MapPcrToMrIndex = cc_map;
	}
	void with_tcg2() { fw.install_protocol(nullptr, EFI_TCG2_PROTOCOL_GUID, &tcg2); }
	void with_cc() { fw.install_protocol(nullptr, EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc); }
	std::vector<EFI_GUID> located() const
	{
		std::vector<EFI_GUID> r;
		for (auto &c : fw.calls_named("LocateProtocol"))
			r.push_back(*reinterpret_cast<const EFI_GUID *>(static_cast<uintptr_t>(c.args[0])));
		return r;
	}
};

struct record_row {
	int32_t row;
	bool confidential;
	UINT32 size, mr, tag, len;
	const char *text;
};

TEST_F(MeasureTest, EventRecordForEachRowAndProtocol)
{
	const record_row rows[] = {
		{0, false, 39, 9, 0x8F3B22EC, 13, "Kavro initrd"},
		{1, false, 52, 9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
		{0, true, 39, 2, 0x8F3B22EC, 13, "Kavro initrd"},
		{1, true, 52, 2, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
	};
	for (const record_row &r : rows) {
		SCOPED_TRACE(testing::Message() << "row " << r.row << (r.confidential ? " cc" : " tcg2"));
		reset(fake::config());
		tpm = tpm_state{};
		tpm.fw = &fw;
		r.confidential ? with_cc() : with_tcg2();

		/* 100 bytes of UTF-16 load options, hashed as delivered. */
		std::u16string text = u"console=ttyAMA0 root=/dev/vda2 rw initrd=\\a\\b quiet";
		text.resize(50, u'x');
		const auto *data = reinterpret_cast<const uint8_t *>(text.data());

		ASSERT_EQ(stub_record_measurement(data, 100, r.row), EFI_SUCCESS);
		ASSERT_EQ(tpm.hashes.size(), 1u);
		const hash_call &h = tpm.hashes[0];
		EXPECT_EQ(h.self, r.confidential ? (void *)&cc : (void *)&tcg2);
		EXPECT_EQ(h.flags, 0u);
		EXPECT_EQ(h.data, reinterpret_cast<uintptr_t>(data));
		EXPECT_EQ(h.len, 100u);
		EXPECT_EQ(h.hashed, std::vector<uint8_t>(data, data + 100));
		EXPECT_EQ(h.event, expected_record(r.size, r.mr, r.tag, r.len, r.text));
		EXPECT_TRUE(h.event_live) << "a pool block of exactly Size bytes";

		auto pools = fw.calls_named("AllocatePool");
		ASSERT_EQ(pools.size(), 1u);
		EXPECT_EQ(pools[0].args[0], (UINT64)EfiLoaderData);
		EXPECT_EQ(pools[0].args[1], r.size);
		EXPECT_TRUE(fw.live_allocations().empty()) << "the record never outlives the call";
		EXPECT_EQ(fw.console(), "");

		if (r.confidential) {
			ASSERT_EQ(tpm.maps.size(), 1u);
			EXPECT_EQ(tpm.maps[0].first, 9u);
			EXPECT_EQ(tpm.maps[0].second, 0u) << "MrIndex starts at 0";
		} else {
			EXPECT_TRUE(tpm.maps.empty());
		}
	}
}

TEST_F(MeasureTest, ProtocolChoice)
{
	struct row {
		const char *what;
		bool tcg2, cc, first_lookup_forced;
		EFI_STATUS want;
		size_t lookups, hashes_tcg2, hashes_cc;
	} rows[] = {
		{"both: TCG2 only, CC never looked up", true, true, false, EFI_SUCCESS, 1, 1, 0},
		{"neither", false, false, false, EFI_UNSUPPORTED, 2, 0, 0},
		/* A success without an interface is no protocol. */
		{"TCG2 lookup succeeds empty", true, false, true, EFI_UNSUPPORTED, 2, 0, 0},
		{"TCG2 lookup succeeds empty, CC present", true, true, true, EFI_SUCCESS, 2, 0, 1},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		reset(fake::config());
		tpm = tpm_state{};
		tpm.fw = &fw;
		if (r.tcg2)
			with_tcg2();
		if (r.cc)
			with_cc();
		if (r.first_lookup_forced)
			fw.fail("LocateProtocol", EFI_SUCCESS, 1);
		uint8_t initrd[64] = {1, 2, 3};
		EXPECT_EQ(stub_record_measurement(initrd, sizeof initrd, 0), r.want);
		auto guids = located();
		ASSERT_EQ(guids.size(), r.lookups);
		EXPECT_TRUE(efi_guid_equal(guids[0], EFI_TCG2_PROTOCOL_GUID));
		if (r.lookups > 1) {
			EXPECT_TRUE(efi_guid_equal(guids[1], EFI_CC_MEASUREMENT_PROTOCOL_GUID));
		}
		size_t t = 0, c = 0;
		for (auto &h : tpm.hashes)
			(h.self == &tcg2 ? t : c)++;
		EXPECT_EQ(t, r.hashes_tcg2);
		EXPECT_EQ(c, r.hashes_cc);
		EXPECT_EQ(fw.console(), "") << "no message without a measurement protocol";
		if (r.want == EFI_UNSUPPORTED) {
			EXPECT_EQ(fw.count("AllocatePool"), 0u);
		}
		EXPECT_TRUE(fw.live_allocations().empty());
	}
}

TEST_F(MeasureTest, FailuresWarnAndReturnTheStatus)
{
	struct row {
		const char *what;
		bool confidential;
		int32_t event;
		const char *fails; /* "map", "pool" or "hash" */
		EFI_STATUS status;
		const char *warning;
	} rows[] = {
		{"MapPcrToMrIndex", true, 1, "map", EFI_INVALID_PARAMETER,
		 "EFI stub: WARNING: Failed to measure data for event 1: 0x80000002\r\n"},
		{"pool, TCG2", false, 1, "pool", EFI_OUT_OF_RESOURCES,
		 "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n"},
		{"pool, CC", true, 0, "pool", EFI_OUT_OF_RESOURCES,
		 "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\r\n"},
		{"hash, TCG2", false, 0, "hash", EFI_DEVICE_ERROR,
		 "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n"},
		{"hash, CC", true, 1, "hash", EFI_VOLUME_FULL,
		 "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000b\r\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		reset(fake::config());
		tpm = tpm_state{};
		tpm.fw = &fw;
		r.confidential ? with_cc() : with_tcg2();
		const std::string f = r.fails;
		if (f == "map")
			tpm.map_status = r.status;
		else if (f == "pool")
			fw.fail("AllocatePool", r.status);
		else
			tpm.hash_status = r.status;

		uint8_t data[16] = {};
		EXPECT_EQ(stub_record_measurement(data, sizeof data, r.event), r.status);
		EXPECT_EQ(fw.console(), r.warning);
		EXPECT_TRUE(fw.live_allocations().empty());
		EXPECT_EQ(tpm.hashes.size(), f == "hash" ? 1u : 0u);
		EXPECT_EQ(fw.count("AllocatePool"), f == "map" ? 0u : 1u) << "the register is mapped first";

		if (f == "hash") {
			/* The record is freed before the warning is printed. */
			int freed = -1, printed = -1;
			const auto &calls = fw.calls();
			for (size_t i = 0; i < calls.size(); i++) {
				if (calls[i].name == "FreePool" && calls[i].args[0] == tpm.hashes[0].event_at)
					freed = static_cast<int>(i);
				if (calls[i].name == "OutputString" && printed < 0)
					printed = static_cast<int>(i);
			}
			ASSERT_GE(freed, 0);
			EXPECT_LT(freed, printed);
		}
	}
}

TEST_F(MeasureTest, UnknownRowIsRefusedUntouched)
{
	with_tcg2();
	uint8_t data[4] = {};
	for (int32_t row : {-1, 2, 1000}) {
		EXPECT_EQ(stub_record_measurement(data, sizeof data, row), EFI_INVALID_PARAMETER);
		EXPECT_TRUE(fw.calls().empty());
		EXPECT_TRUE(tpm.hashes.empty());
	}
}

} // namespace
