/*
 * Drives stub_install_random_seed through its three seed sources: the RNG protocol, an EFI
 * variable and a record left by an earlier boot stage. Table rows choose which sources exist and
 * which firmware call fails, then check the returned status, the installed record, the variable,
 * the console and the contents of released memory. Two further tests replace the firmware's
 * GetVariable with hooks that report false sizes, and the last one exercises stub_rng_fill alone.
 * Setup order matters, because injected failures count calls from the moment they are armed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "stub/random_seed.h"
#include "stub/system_table.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_rng.h"

namespace {

const std::u16string seed_name = u"RandomSeed";
const std::string alloc_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string obtain_warning =
	"EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string retain_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Bytes count up from first and wrap at 256, so pattern(513, 0xc0) reaches 0x00 at index 64.
// Different starting values keep the variable's bytes and the earlier table's bytes apart when
// they are joined.
std::vector<uint8_t> pattern(size_t n, uint8_t first)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = static_cast<uint8_t>(first + i);
	return v;
}

struct injected {
	std::string call;
	// Which later call of that service fails, counted from 1. GetVariable number 2 is the read
	// that follows the size probe.
	unsigned nth;
	EFI_STATUS status;
};

struct seed_case {
	const char *what;
	bool rng;
	std::deque<EFI_STATUS> rng_status;
	// Lengths in bytes. An absent value means the source does not exist, whereas an earlier length
	// of 0 installs a table whose seed is empty.
	std::optional<size_t> variable, earlier;
	std::optional<injected> failure;
	EFI_STATUS expected;
	bool rng_in, variable_in, earlier_in; /* what the new record holds, in order */
	bool variable_left;
	std::string console;
	size_t rng_calls;
};

class RandomSeedTest : public fake::fixture {
protected:
	/* An earlier stage's table, as pool memory the firmware can free. */
	stub_seed_record *install_earlier(size_t length)
	{
		VOID *block = nullptr;
		// The 4 extra bytes hold seed_length, ahead of the seed itself. Going through AllocatePool
		// lets the firmware later record the release of this block.
		EXPECT_EQ(fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + static_cast<UINTN>(length), &block),
		          EFI_SUCCESS);
		auto *t = static_cast<stub_seed_record *>(block);
		t->seed_length = static_cast<uint32_t>(length);
		const auto bytes = pattern(length, 0xc0);
		// An empty vector may return a null data pointer, which memcpy must not be given even for
		// zero bytes.
		if (length)
			std::memcpy(t->seed_bytes, bytes.data(), length);
		fw.add_config_table(stub_seed_guid, t);
		return t;
	}
};

TEST_F(RandomSeedTest, SourcesAndOutcomes)
{
	const std::vector<seed_case> cases = {
		{"RNG only", true, {}, {}, {}, {}, EFI_SUCCESS, true, false, false, false, "", 1},
		{"raw algorithm unsupported: the default one", true, {EFI_UNSUPPORTED}, {}, {}, {}, EFI_SUCCESS, true,
		 false, false, false, "", 2},
		{"RNG failing is not retried", true, {EFI_DEVICE_ERROR}, {}, {}, {}, EFI_DEVICE_ERROR, false, false,
		 false, false, obtain_warning, 1},
		{"all three sources", true, {}, 64, 16, {}, EFI_SUCCESS, true, true, true, false, "", 1},
		{"variable only", false, {}, 64, {}, {}, EFI_SUCCESS, false, true, false, false, "", 0},
		{"variable not deletable: its bytes are dropped", true, {}, 64, {},
		 injected{"SetVariable", 1, EFI_DEVICE_ERROR}, EFI_SUCCESS, true, false, false, true, "", 1},
		{"variable unreadable", true, {}, 64, {}, injected{"GetVariable", 2, EFI_DEVICE_ERROR}, EFI_SUCCESS,
		 true, false, false, true, "", 1},
		{"variable unreadable and no RNG", false, {}, 64, {}, injected{"GetVariable", 2, EFI_DEVICE_ERROR},
		 EFI_DEVICE_ERROR, false, false, false, true, obtain_warning, 0},
		{"earlier table of 512 bytes is merged", true, {}, {}, 512, {}, EFI_SUCCESS, true, false, true, false,
		 "", 1},
		{"earlier table of 513 bytes is displaced", true, {}, {}, 513, {}, EFI_SUCCESS, true, false, false,
		 false, "", 1},
		{"empty earlier table is displaced", true, {}, {}, 0, {}, EFI_SUCCESS, true, false, false, false, "", 1},
		{"earlier table alone changes nothing", false, {}, {}, 16, {}, EFI_NOT_FOUND, false, false, false,
		 false, "", 0},
		{"nothing at all", false, {}, {}, {}, {}, EFI_NOT_FOUND, false, false, false, false, "", 0},
		{"RNG failing keeps the earlier table", true, {EFI_DEVICE_ERROR}, {}, 16, {}, EFI_DEVICE_ERROR, false,
		 false, false, false, obtain_warning + retain_warning, 1},
		{"no memory: the variable stays", true, {}, 64, 16, injected{"AllocatePool", 1, EFI_OUT_OF_RESOURCES},
		 EFI_OUT_OF_RESOURCES, false, false, false, true, alloc_warning + retain_warning, 0},
		{"no memory, no earlier table", true, {}, {}, {}, injected{"AllocatePool", 1, EFI_OUT_OF_RESOURCES},
		 EFI_OUT_OF_RESOURCES, false, false, false, false, alloc_warning, 0},
		{"table refused", true, {}, 64, 16, injected{"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES},
		 EFI_OUT_OF_RESOURCES, false, false, false, false, obtain_warning + retain_warning, 1},
	};
	// In the row with all three sources, 32 RNG bytes, 64 variable bytes and 16 earlier bytes make
	// a seed of 112 bytes in a pool block of 116.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		// Declared inside the loop and filled only after the reset, so each row's RNG is attached
		// to that row's firmware and is gone before the next reset.
		std::optional<fake::rng> rng;
		if (c.rng) {
			rng.emplace(fw);
			rng->status = c.rng_status;
		}
		const auto variable = pattern(c.variable.value_or(0), 0x80);
		if (c.variable)
			fw.set_variable(seed_name, stub_seed_guid, EFI_VARIABLE_NON_VOLATILE |
			                                              EFI_VARIABLE_BOOTSERVICE_ACCESS, variable);
		stub_seed_record *earlier = c.earlier ? install_earlier(*c.earlier) : nullptr;
		const auto earlier_bytes = pattern(c.earlier.value_or(0), 0xc0);
		// Taken after the setup, because install_earlier itself calls AllocatePool and must not
		// count as work of the stub.
		const size_t calls_before = fw.calls().size();
		// Armed last, so that AllocatePool number 1 is the stub's own allocation and not the one
		// made by install_earlier.
		if (c.failure)
			fw.fail(c.failure->call, c.failure->status, c.failure->nth);

		EXPECT_EQ(stub_install_random_seed(), c.expected);

		EXPECT_EQ(fw.console(), c.console);
		EXPECT_EQ(fw.variable(seed_name, stub_seed_guid).has_value(), c.variable_left);
		EXPECT_EQ(rng ? rng->requests.size() : 0u, c.rng_calls);
		// The first request names the raw algorithm and asks for 32 bytes. A second one follows
		// only after EFI_UNSUPPORTED and names no algorithm, which selects the default.
		if (rng && c.rng_calls) {
			ASSERT_TRUE(rng->requests[0].algorithm.has_value());
			EXPECT_TRUE(efi_guid_equal(*rng->requests[0].algorithm, EFI_RNG_ALGORITHM_RAW));
			EXPECT_EQ(rng->requests[0].length, 32u);
			if (c.rng_calls == 2) {
				EXPECT_FALSE(rng->requests[1].algorithm.has_value());
			}
		}

		const auto *installed = static_cast<const stub_seed_record *>(fw.config_table(stub_seed_guid));
		const bool made = c.expected == EFI_SUCCESS;
		if (made) {
			ASSERT_NE(installed, nullptr);
			// Merging builds a new block even when an earlier table exists; the old one is never
			// extended in place.
			ASSERT_NE(installed, earlier);
			// The order is fixed: RNG bytes, then the variable, then the earlier seed. A source
			// that gave nothing leaves no gap before the next one.
			std::vector<uint8_t> want;
			if (c.rng_in)
				want.insert(want.end(), rng->given.begin(), rng->given.end());
			if (c.variable_in)
				want.insert(want.end(), variable.begin(), variable.end());
			if (c.earlier_in)
				want.insert(want.end(), earlier_bytes.begin(), earlier_bytes.end());
			ASSERT_EQ(installed->seed_length, want.size());
			EXPECT_EQ(std::vector<uint8_t>(installed->seed_bytes, installed->seed_bytes + want.size()), want);
			/* Room for every source that was there, whatever it gave. */
			const size_t room = (c.rng ? 32 : 0) + c.variable.value_or(0) +
			                    (c.earlier && *c.earlier <= 512 ? *c.earlier : 0);
			// The block is sized before the sources are read, so it can exceed what seed_length
			// counts. With an undeletable 64-byte variable it has 4 + 32 + 64 = 100 bytes, while
			// seed_length is 32.
			const auto live = fw.live_allocations();
			bool found = false;
			for (const auto &a : live)
				if (a.address == reinterpret_cast<uintptr_t>(installed)) {
					EXPECT_EQ(a.size, 4 + room);
					EXPECT_EQ(a.type, EfiACPIReclaimMemory);
					found = true;
				}
			EXPECT_TRUE(found);
			/* A variable that could not be deleted leaves zeros in its slot. */
			if (c.variable && !c.variable_in) {
				// No earlier table exists in the rows that get here, so the unused slot starts
				// right at seed_length: bytes 32 to 95 for a 64-byte variable.
				for (size_t i = 0; i < *c.variable; i++)
					EXPECT_EQ(installed->seed_bytes[installed->seed_length + i], 0) << i;
			}
		} else if (earlier) {
			// On failure the table from the earlier stage must remain the installed one, at the
			// same address.
			EXPECT_EQ(installed, earlier);
		} else {
			EXPECT_EQ(installed, nullptr);
		}

		/* The earlier table: merged ones are cleared and freed, others kept intact. */
		if (earlier) {
			// The fake keeps the contents a block had when it was freed, which shows whether the
			// seed was wiped before the release. The first 4 bytes are seed_length and are
			// skipped.
			const fake::freed_block *gone = fw.freed_at(reinterpret_cast<uintptr_t>(earlier));
			if (c.earlier_in) {
				ASSERT_NE(gone, nullptr);
				ASSERT_EQ(gone->bytes.size(), 4 + *c.earlier);
				EXPECT_EQ(std::vector<uint8_t>(gone->bytes.begin() + 4, gone->bytes.end()),
				          std::vector<uint8_t>(*c.earlier, 0));
			} else {
				// A displaced or retained table is still allocated, so its bytes can be read
				// directly.
				EXPECT_EQ(gone, nullptr);
				EXPECT_EQ(std::vector<uint8_t>(earlier->seed_bytes, earlier->seed_bytes + *c.earlier),
				          earlier_bytes);
			}
		}
		/* Every other block the step released held seed bytes: all zero by then. */
		for (const auto &b : fw.freed()) {
			if (b.address != reinterpret_cast<uintptr_t>(earlier)) {
				EXPECT_TRUE(b.zeroed) << std::hex << b.address;
			}
		}

		// This also holds for the row with an earlier table: finding that table costs no recorded
		// firmware call, and nothing is allocated when no new source exists.
		if (!c.rng && !c.variable) {
			EXPECT_EQ(fw.calls().size() - calls_before, 2u) << "only the two probes";
		}
	}
}

/* The size probe reports whatever the firmware says; a size that cannot be
 * added to must not turn into a small allocation. */
EFI_GET_VARIABLE real_get_variable;
EFI_STATUS huge_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attrs, UINTN *size, VOID *data)
{
	// A size of 0 marks the probe. Adding the RNG's 32 bytes to 0xfffffff0 would wrap to 0x10 in
	// 32 bits, so the sum has to stick at its maximum instead.
	if (*size == 0) {
		*size = 0xfffffff0u;
		return EFI_BUFFER_TOO_SMALL;
	}
	return real_get_variable(name, guid, attrs, size, data);
}

TEST_F(RandomSeedTest, OverflowingSizesAskTooMuch)
{
	fake::rng rng(fw);
	// Saved before the hook goes in; the other way round the hook would call itself without end.
	real_get_variable = fw.runtime_services()->GetVariable;
	fw.runtime_services()->GetVariable = huge_variable;
	EXPECT_EQ(stub_install_random_seed(), EFI_OUT_OF_RESOURCES);
	const auto pools = fw.calls_named("AllocatePool");
	ASSERT_EQ(pools.size(), 1u);
	// The size argument must be the largest 32-bit value, which the firmware cannot satisfy.
	EXPECT_EQ(pools[0].args[1], 0xffffffffu);
	EXPECT_EQ(fw.console(), alloc_warning);
	// The buffer comes first, so no random bytes are requested when there is nowhere to put them.
	EXPECT_TRUE(rng.requests.empty());
}

/* A read that claims more bytes than it was given room for. */
EFI_STATUS overstating_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attrs, UINTN *size,
                                VOID *data)
{
	const EFI_STATUS s = real_get_variable(name, guid, attrs, size, data);
	// The probe passes no data and keeps its true size of 16. Only the real read is inflated, to
	// 116.
	if (s == EFI_SUCCESS && data)
		*size += 100;
	return s;
}

TEST_F(RandomSeedTest, ReadCountsNoMoreThanItsRoom)
{
	fake::rng rng(fw);
	const auto variable = pattern(16, 0x80);
	fw.set_variable(seed_name, stub_seed_guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
	                variable);
	real_get_variable = fw.runtime_services()->GetVariable;
	fw.runtime_services()->GetVariable = overstating_variable;
	VOID *block = nullptr;
	ASSERT_EQ(fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + 8, &block), EFI_SUCCESS);
	auto *earlier = static_cast<stub_seed_record *>(block);
	earlier->seed_length = 8;
	std::memset(earlier->seed_bytes, 0xc0, 8);
	fw.add_config_table(stub_seed_guid, earlier);

	ASSERT_EQ(stub_install_random_seed(), EFI_SUCCESS);
	const auto *r = static_cast<const stub_seed_record *>(fw.config_table(stub_seed_guid));
	// Had the claimed 116 bytes been believed, the length would be 156 instead of 56 and the
	// earlier seed would land in the wrong place.
	ASSERT_EQ(r->seed_length, 32u + 16u + 8u);
	EXPECT_EQ(std::vector<uint8_t>(r->seed_bytes + 32, r->seed_bytes + 48), variable);
	EXPECT_EQ(std::vector<uint8_t>(r->seed_bytes + 48, r->seed_bytes + 56), std::vector<uint8_t>(8, 0xc0));
}

TEST_F(RandomSeedTest, FillFromTheDefaultAlgorithm)
{
	uint8_t buffer[8] = {};
	// Called before the fake RNG exists, so the protocol lookup itself has to fail.
	EXPECT_EQ(stub_rng_fill(sizeof buffer, buffer), EFI_NOT_FOUND);
	fake::rng rng(fw);
	// One status per request: the first fill succeeds and the second passes the device error on to
	// the caller.
	rng.status = {EFI_SUCCESS, EFI_DEVICE_ERROR};
	EXPECT_EQ(stub_rng_fill(sizeof buffer, buffer), EFI_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), rng.given);
	EXPECT_EQ(stub_rng_fill(sizeof buffer, buffer), EFI_DEVICE_ERROR);
	ASSERT_EQ(rng.requests.size(), 2u);
	EXPECT_FALSE(rng.requests[0].algorithm.has_value());
	EXPECT_EQ(rng.requests[1].length, 8u);
}

} // namespace
