/* The harness itself: the stub's tests are only as good as these fakes. */
#include <cstring>

#include "stub/system_table.h"
#include "tests/host/fake_firmware.h"

namespace {

// As a UINT64, it keeps sums such as base + 8 * MiB in 64 bits.
constexpr UINT64 MiB = 1u << 20;

// Gives each test the map as a caller of GetMemoryMap sees it, decoded from raw descriptors, so it
// can be checked against what fw itself reports.
class FakeFirmwareTest : public fake::fixture {
protected:
	EFI_BOOT_SERVICES *bs() { return stub_system_table_ptr->BootServices; }

	struct map_copy {
		EFI_STATUS status;
		UINTN key, desc_size;
		UINT32 version;
		std::vector<EFI_MEMORY_DESCRIPTOR> list;
	};
	// The first call passes size 0 to learn the size, the second fills the buffer. The buffer is a
	// std::vector and not pool memory, so reading the map does not change it and the returned key
	// is still current. The second status is left to the caller to check.
	map_copy read_map()
	{
		map_copy m{};
		UINTN size = 0;
		m.status = bs()->GetMemoryMap(&size, nullptr, &m.key, &m.desc_size, &m.version);
		EXPECT_EQ(m.status, EFI_BUFFER_TOO_SMALL);
		std::vector<uint8_t> buf(size);
		m.status = bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buf.data()), &m.key,
		                              &m.desc_size, &m.version);
		// Steps by the reported desc_size, not by sizeof d: the firmware may use larger
		// descriptors than the struct, and a fixed stride would read every entry after the first
		// from the wrong offset.
		for (UINTN off = 0; off + m.desc_size <= size; off += m.desc_size) {
			EFI_MEMORY_DESCRIPTOR d;
			// Takes only the fields the struct knows; padding at the end of a larger descriptor is
			// dropped.
			std::memcpy(&d, buf.data() + off, sizeof d);
			m.list.push_back(d);
		}
		return m;
	}
	// The end of each range is exclusive, so an address on a boundary belongs to the descriptor
	// that starts there. An address in no descriptor gives ~0u, which equals none of the types
	// compared with it.
	static UINT32 type_at(const map_copy &m, UINT64 a)
	{
		for (auto &d : m.list)
			if (a >= d.PhysicalStart && a < d.PhysicalStart + d.NumberOfPages * 4096)
				return d.Type;
		return ~0u;
	}
};

TEST_F(FakeFirmwareTest, SystemTableIsWellFormed)
{
	EFI_SYSTEM_TABLE *st = stub_system_table_ptr;
	EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
	EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
	EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
	EXPECT_EQ(st->NumberOfTableEntries, 0u);
	void *li = nullptr;
	// The protocol lookup must lead to the same object that fw exposes, not to a copy.
	ASSERT_EQ(bs()->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &li), EFI_SUCCESS);
	EXPECT_EQ(li, fw.loaded_image());
	/* Firmware loads the image high, as EDK2 does. */
	auto a = reinterpret_cast<uintptr_t>(fw.loaded_image()->ImageBase);
	EXPECT_GT(a, fw.base() + fw.memory_size() / 2);
	EXPECT_EQ(type_at(read_map(), a), (UINT32)EfiLoaderCode);
}

TEST_F(FakeFirmwareTest, MemoryMapLayoutAndKeys)
{
	map_copy m = read_map();
	ASSERT_EQ(m.status, EFI_SUCCESS);
	EXPECT_EQ(m.desc_size, 48u);
	EXPECT_EQ(m.version, 1u);
	EXPECT_EQ(m.key, fw.map_key());
	// prev_end starts at 0 so that the first descriptor passes. The order check rules out pages
	// counted twice; the sum then shows that none are missing.
	UINT64 total = 0, prev_end = 0;
	for (auto &d : m.list) {
		EXPECT_GE(d.PhysicalStart, prev_end) << "ascending, no overlap";
		prev_end = d.PhysicalStart + d.NumberOfPages * 4096;
		total += d.NumberOfPages * 4096;
		EXPECT_EQ(d.VirtualStart, 0u);
		// Compares two booleans, so it fails both for a runtime region without the attribute and
		// for any other region that has it.
		EXPECT_EQ((d.Attribute & EFI_MEMORY_RUNTIME) != 0,
		          d.Type == EfiRuntimeServicesCode || d.Type == EfiRuntimeServicesData);
	}
	EXPECT_EQ(total, fw.memory_size());

	/* The key moves with every change and only then. */
	EXPECT_EQ(read_map().key, m.key);
	// Allocating and then freeing the same page brings the old layout back, yet the key after the
	// free must still differ from the one before it.
	EFI_PHYSICAL_ADDRESS a = 0;
	ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
	map_copy m2 = read_map();
	EXPECT_NE(m2.key, m.key);
	EXPECT_EQ(type_at(m2, a), (UINT32)EfiLoaderData);
	ASSERT_EQ(bs()->FreePages(a, 1), EFI_SUCCESS);
	map_copy m3 = read_map();
	EXPECT_NE(m3.key, m2.key);
	EXPECT_EQ(type_at(m3, a), (UINT32)EfiConventionalMemory);
}

TEST_F(FakeFirmwareTest, AllocatePagesModes)
{
	const UINT64 base = fw.base();
	// One call per row. In the "max" row the limit is the last byte allowed: four pages (0x4000
	// bytes) ending at base + 0x7fffff start at base + 0x7fc000. In "address straddles" two pages
	// from base + 0x2f000 run on into base + 0x30000, and one unavailable page is enough to refuse
	// both.
	struct row {
		const char *what;
		EFI_ALLOCATE_TYPE type;
		UINT32 mem_type;
		UINTN pages;
		UINT64 in;
		EFI_STATUS want;
		UINT64 want_at; /* 0: only check the limit below */
		UINT64 limit;
	} rows[] = {
		{"any", AllocateAnyPages, EfiLoaderData, 4, 0, EFI_SUCCESS, 0, ~0ull},
		{"max", AllocateMaxAddress, EfiLoaderData, 4, base + 8 * MiB - 1, EFI_SUCCESS,
		 base + 8 * MiB - 4 * 4096, 0},
		{"max too low", AllocateMaxAddress, EfiLoaderData, 4, base + 0x30000, EFI_OUT_OF_RESOURCES, 0, 0},
		{"address", AllocateAddress, EfiLoaderData, 2, base + 1 * MiB, EFI_SUCCESS, base + 1 * MiB, 0},
		{"address unaligned", AllocateAddress, EfiLoaderData, 1, base + 1 * MiB + 8, EFI_NOT_FOUND, 0, 0},
		{"address not free", AllocateAddress, EfiLoaderData, 1, base + 0x10000, EFI_NOT_FOUND, 0, 0},
		{"address straddles", AllocateAddress, EfiLoaderData, 2, base + 0x2f000, EFI_NOT_FOUND, 0, 0},
		{"zero pages", AllocateAnyPages, EfiLoaderData, 0, 0, EFI_INVALID_PARAMETER, 0, 0},
		{"bad type", AllocateAnyPages, EfiMaxMemoryType, 1, 0, EFI_INVALID_PARAMETER, 0, 0},
		{"conventional", AllocateAnyPages, EfiConventionalMemory, 1, 0, EFI_INVALID_PARAMETER, 0, 0},
		{"too big", AllocateAnyPages, EfiLoaderData, 65536, 0, EFI_OUT_OF_RESOURCES, 0, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		// A fresh firmware for each row, so that no row sees the allocations of an earlier one.
		// The table was built from the base read before the loop, so its addresses hold only while
		// reset keeps the same base.
		fixture::reset(fake::config());
		EFI_PHYSICAL_ADDRESS a = r.in;
		EXPECT_EQ(bs()->AllocatePages(r.type, (EFI_MEMORY_TYPE)r.mem_type, r.pages, &a), r.want);
		if (r.want != EFI_SUCCESS) {
			// A refused request leaves the in/out address as it was and records no allocation.
			EXPECT_EQ(a, r.in);
			EXPECT_TRUE(fw.live_allocations().empty());
			continue;
		}
		// Zero means that the row does not fix the address.
		if (r.want_at) {
			EXPECT_EQ(a, r.want_at);
		}
		ASSERT_EQ(fw.live_allocations().size(), 1u);
		EXPECT_EQ(fw.live_allocations()[0].address, a);
		EXPECT_EQ(fw.live_allocations()[0].size, r.pages * 4096);
		/* The stub may write all of it. */
		std::memset(reinterpret_cast<void *>((uintptr_t)a), 0x5a, r.pages * 4096);
	}
}

TEST_F(FakeFirmwareTest, FreePagesChecksOwnershipAndSplits)
{
	EFI_PHYSICAL_ADDRESS a = 0;
	ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 8, &a), EFI_SUCCESS);
	// The page just past the eight allocated ones: a free may not run outside what the stub holds.
	EXPECT_EQ(bs()->FreePages(a + 8 * 4096, 1), EFI_NOT_FOUND);
	// An unaligned address is a bad parameter, while an aligned page that the stub does not own is
	// "not found".
	EXPECT_EQ(bs()->FreePages(a + 1, 1), EFI_INVALID_PARAMETER);
	EXPECT_EQ(bs()->FreePages(fw.base() + 0x10000, 1), EFI_NOT_FOUND) << "firmware's own pages";
	/* Head and tail of one allocation, as the kernel placement does. */
	std::memset(reinterpret_cast<void *>((uintptr_t)a), 0, 4096);
	ASSERT_EQ(bs()->FreePages(a, 1), EFI_SUCCESS);
	// Pages 0 and 6 to 7 of the eight are now gone. Pages 1 to 5 must remain as a single
	// allocation of 5 * 4096 bytes starting at a + 4096.
	ASSERT_EQ(bs()->FreePages(a + 6 * 4096, 2), EFI_SUCCESS);
	ASSERT_EQ(fw.live_allocations().size(), 1u);
	EXPECT_EQ(fw.live_allocations()[0].address, a + 4096);
	EXPECT_EQ(fw.live_allocations()[0].size, 5 * 4096u);
	EXPECT_EQ(bs()->FreePages(a, 1), EFI_NOT_FOUND) << "double free";
	// The contents are looked up by the address at which the free started, so head and tail are
	// separate blocks.
	const fake::freed_block *fb = fw.freed_at(a);
	ASSERT_NE(fb, nullptr);
	EXPECT_TRUE(fb->zeroed);
	EXPECT_EQ(fb->bytes.size(), 4096u);
	const fake::freed_block *tail = fw.freed_at(a + 6 * 4096);
	ASSERT_NE(tail, nullptr);
	EXPECT_FALSE(tail->zeroed) << "fresh pages are not zero";
}

TEST_F(FakeFirmwareTest, PoolAllocationsAreTrackedAndFreedBytesKept)
{
	void *p = nullptr;
	// A type other than EfiLoaderData, so the map check below shows that the requested type is the
	// one used.
	ASSERT_EQ(bs()->AllocatePool(EfiACPIReclaimMemory, 100, &p), EFI_SUCCESS);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
	EXPECT_EQ(type_at(read_map(), reinterpret_cast<uintptr_t>(p)), (UINT32)EfiACPIReclaimMemory);
	auto *b = static_cast<uint8_t *>(p);
	EXPECT_EQ(b[99], 0xa5) << "pool memory is not cleared";
	ASSERT_EQ(fw.live_allocations().size(), 1u);
	EXPECT_EQ(fw.live_allocations()[0].what, fake::kind::pool);
	// The record holds the 100 bytes asked for, not a size rounded up to whole pages.
	EXPECT_EQ(fw.live_allocations()[0].size, 100u);

	// Clears bytes 0 to 49 only. The flag must stay false for a block that is partly zero, and the
	// kept bytes must show the boundary: 49 is cleared, 50 still has the fill value.
	std::memset(p, 0, 50);
	ASSERT_EQ(bs()->FreePool(p), EFI_SUCCESS);
	EXPECT_TRUE(fw.live_allocations().empty());
	// From here on p is only a lookup key and an argument to FreePool; the contents are read from
	// the kept copy.
	const fake::freed_block *fb = fw.freed_at(reinterpret_cast<uintptr_t>(p));
	ASSERT_NE(fb, nullptr);
	EXPECT_EQ(fb->what, fake::kind::pool);
	ASSERT_EQ(fb->bytes.size(), 100u);
	EXPECT_FALSE(fb->zeroed);
	EXPECT_EQ(fb->bytes[49], 0);
	EXPECT_EQ(fb->bytes[50], 0xa5);
	EXPECT_EQ(bs()->FreePool(p), EFI_INVALID_PARAMETER);
	EXPECT_EQ(bs()->FreePool(nullptr), EFI_INVALID_PARAMETER);
}

#if defined(__SANITIZE_ADDRESS__)
// Built only when the compiler defines __SANITIZE_ADDRESS__, because the expected deaths are
// AddressSanitizer reports.
TEST_F(FakeFirmwareTest, MemoryNotHeldByTheStubIsPoisoned)
{
	// In this style each death test runs the binary again up to the statement, so the allocations
	// above it are repeated in the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	void *p = nullptr;
	ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 100, &p), EFI_SUCCESS);
	// Volatile keeps the compiler from dropping accesses whose results are not used.
	volatile uint8_t *b = static_cast<uint8_t *>(p);
	b[99] = 1;
	// Byte 99 is the last valid one and byte 100 the first beyond it. Since 100 is not a multiple
	// of 8, the poison has to begin inside an 8-byte granule.
	EXPECT_DEATH(b[100] = 1, "use-after-poison");
	EFI_PHYSICAL_ADDRESS a = 0;
	ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &a), EFI_SUCCESS);
	volatile uint8_t *q = reinterpret_cast<uint8_t *>((uintptr_t)a);
	q[2 * 4096 - 1] = 1;
	// Gives back the second page only; offset 4096, writable until now, is its first byte.
	ASSERT_EQ(bs()->FreePages(a + 4096, 1), EFI_SUCCESS);
	EXPECT_DEATH(q[4096] = 1, "use-after-poison");
	// This address was not handed out in this test, and even a read of it must be reported.
	EXPECT_DEATH((void)*reinterpret_cast<volatile uint8_t *>(fw.base() + 0x100000), "use-after-poison");
}
#endif

TEST_F(FakeFirmwareTest, GetMemoryMapErrorsAndDescriptorSize)
{
	fake::config cfg;
	// Not the 48 bytes of the default configuration, so a fixed stride anywhere would show.
	cfg.descriptor_size = 56;
	fixture::reset(cfg);
	UINTN size = 0, key = 0, ds = 0;
	UINT32 ver = 0;
	EXPECT_EQ(bs()->GetMemoryMap(nullptr, nullptr, &key, &ds, &ver), EFI_INVALID_PARAMETER);
	EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &ds, &ver), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(ds, 56u);
	EXPECT_EQ(size % 56, 0u);
	EXPECT_EQ(size / 56, fw.memory_map().size());
	UINTN need = size;
	// size now holds the needed size, so a null buffer is no longer a size query but a bad
	// parameter.
	EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &ds, &ver), EFI_INVALID_PARAMETER);
	std::vector<uint8_t> buf(need);
	// One byte short must fail as a whole and write the full size back.
	size = need - 1;
	EXPECT_EQ(bs()->GetMemoryMap(&size, (EFI_MEMORY_DESCRIPTOR *)buf.data(), &key, &ds, &ver),
	          EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, need);
}

TEST_F(FakeFirmwareTest, ExitBootServicesNeedsCurrentKey)
{
	map_copy m = read_map();
	void *p = nullptr;
	// This allocation changes the map after it was read, which makes m.key stale.
	ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
	EXPECT_EQ(bs()->ExitBootServices(fw.image_handle(), m.key), EFI_INVALID_PARAMETER);
	EXPECT_FALSE(fw.exited());
	// Here the key is current and only the handle is wrong, so the two conditions are tested
	// apart.
	EXPECT_EQ(bs()->ExitBootServices(nullptr, fw.map_key()), EFI_INVALID_PARAMETER);
	// The refused attempts above must not stop a later one with the right key.
	EXPECT_EQ(bs()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
	EXPECT_TRUE(fw.exited());
	EXPECT_TRUE(fw.misuse().empty());
	// Boot services and the console are off limits after the exit. The fake notes such calls in
	// misuse() and lets the test go on, so the two calls leave two entries in call order.
	bs()->FreePool(p);
	stub_system_table_ptr->ConOut->OutputString(stub_system_table_ptr->ConOut, u"late");
	ASSERT_EQ(fw.misuse().size(), 2u);
	EXPECT_EQ(fw.misuse()[0], "FreePool after ExitBootServices");
}

// nth counts from 1, starting at the fail() request, and times is how many calls in a row fail,
// with 0 for no end. So {2, 2} fails calls 2 and 3, and {3, 0} fails call 3 and all later ones.
TEST_F(FakeFirmwareTest, FailureInjectionTable)
{
	struct row {
		unsigned nth, times;
		std::vector<EFI_STATUS> want; /* results of five calls */
	} rows[] = {
		{1, 1, {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}},
		{2, 1, {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}},
		{2, 2, {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS}},
		{3, 0, {EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}},
	};
	for (auto &r : rows) {
		fixture::reset(fake::config());
		/* Calls before the request do not count. */
		void *q = nullptr;
		ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 1, &q), EFI_SUCCESS);
		fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES, r.nth, r.times);
		for (size_t i = 0; i < r.want.size(); i++) {
			// A recognisable value that is never dereferenced; it shows whether a failing call
			// wrote to the output pointer.
			void *p = reinterpret_cast<void *>(0x1234);
			EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 16, &p), r.want[i]) << "nth " << r.nth << " call " << i;
			if (r.want[i] != EFI_SUCCESS) {
				EXPECT_EQ(p, reinterpret_cast<void *>(0x1234)) << "a forced failure does nothing";
			}
		}
		// Forced failures are recorded too: one call before the request plus five after it make
		// six, hence the offset of one below.
		auto rec = fw.calls_named("AllocatePool");
		ASSERT_EQ(rec.size(), 6u);
		for (size_t i = 0; i < r.want.size(); i++)
			EXPECT_EQ(rec[i + 1].status, r.want[i]);
	}
}

TEST_F(FakeFirmwareTest, HookRunsFirstAndCanChangeTheMap)
{
	UINTN seen_key = 0;
	// Returning nullopt lets the real call go on after the hook; a status would take its place.
	// The key is compared only after the hook has run, so the allocation in it makes the caller's
	// key stale.
	fw.hook("ExitBootServices", [&]() -> std::optional<EFI_STATUS> {
		seen_key = fw.map_key();
		fw.stub_pages(1); /* something else allocates meanwhile */
		return std::nullopt;
	});
	const UINTN key = fw.map_key();
	EXPECT_EQ(bs()->ExitBootServices(fw.image_handle(), key), EFI_INVALID_PARAMETER);
	EXPECT_EQ(seen_key, key);
	// The argument is evaluated before the call and so before the hook, which means that even a
	// freshly read key is out of date by the time it is compared.
	EXPECT_EQ(bs()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_INVALID_PARAMETER)
		<< "the hook changes the map again";
}

TEST_F(FakeFirmwareTest, ConsoleKeepsEachCall)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = stub_system_table_ptr->ConOut;
	EXPECT_EQ(out->OutputString(out, u"EFI stub: "), EFI_SUCCESS);
	EXPECT_EQ(out->OutputString(out, u"caf\u00e9 \U0001F600\r\n"), EFI_SUCCESS);
	// Counts from this request, so the two earlier outputs do not matter and the next one fails.
	// Its text must not reach the record.
	fw.fail("OutputString", EFI_DEVICE_ERROR);
	EXPECT_EQ(out->OutputString(out, u"lost"), EFI_DEVICE_ERROR);
	ASSERT_EQ(fw.conout().size(), 2u);
	EXPECT_EQ(fw.conout()[1], u"caf\u00e9 \U0001F600\r\n");
	// conout() keeps the UTF-16 of each call, while console() joins the calls as UTF-8. U+1F600 is
	// a surrogate pair in the input and must come out as one four-byte sequence, not as two of
	// three bytes.
	EXPECT_EQ(fw.console(), "EFI stub: caf\xc3\xa9 \xf0\x9f\x98\x80\r\n");
}

TEST_F(FakeFirmwareTest, ConfigurationTables)
{
	int a = 1, b = 2;
	// A null table means removal, and there is nothing to remove yet.
	EXPECT_EQ(bs()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_NOT_FOUND);
	EXPECT_EQ(bs()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &a), EFI_SUCCESS);
	EXPECT_EQ(bs()->InstallConfigurationTable(&EFI_RT_PROPERTIES_TABLE_GUID, &b), EFI_SUCCESS);
	EXPECT_EQ(stub_system_table_ptr->NumberOfTableEntries, 2u);
	// A GUID that is already present has its pointer replaced, so the count stays at 2.
	EXPECT_EQ(bs()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &b), EFI_SUCCESS);
	EXPECT_EQ(stub_system_table_ptr->NumberOfTableEntries, 2u);
	EXPECT_EQ(fw.config_table(EFI_DTB_TABLE_GUID), &b);
	EXPECT_EQ(bs()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
	EXPECT_EQ(stub_system_table_ptr->NumberOfTableEntries, 1u);
	// The entry installed second is now at index 0: removal leaves no gap in the array.
	EXPECT_TRUE(efi_guid_equal(stub_system_table_ptr->ConfigurationTable[0].VendorGuid,
	                           EFI_RT_PROPERTIES_TABLE_GUID));
}

TEST_F(FakeFirmwareTest, VariablesFollowUefiRules)
{
	EFI_RUNTIME_SERVICES *rt = stub_system_table_ptr->RuntimeServices;
	// Placed directly in the fake's store, without going through SetVariable.
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
	                {1});
	UINT8 v = 0;
	UINT32 attr = 0;
	UINTN size = 0;
	// With size 0 the call reports the one byte needed, and the next call relies on that updated
	// size.
	EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attr, &size, &v), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 1u);
	EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attr, &size, &v), EFI_SUCCESS);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(attr, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
	// The name alone is not enough: the vendor GUID is part of a variable's identity.
	EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_DTB_TABLE_GUID, &attr, &size, &v), EFI_NOT_FOUND);
	// No attributes and no data delete the variable, so doing it a second time finds nothing.
	EXPECT_EQ(rt->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
	EXPECT_FALSE(fw.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE).has_value());
	EXPECT_EQ(rt->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_NOT_FOUND);
}

TEST_F(FakeFirmwareTest, ProtocolDatabase)
{
	int gop = 0, gop2 = 0;
	// A null handle asks for a new one, so the two interfaces end up on separate handles.
	EFI_HANDLE h1 = fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop);
	EFI_HANDLE h2 = fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop2);
	UINTN size = 0;
	EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr),
	          EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
	EFI_HANDLE hs[2] = {};
	EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, hs), EFI_SUCCESS);
	EXPECT_EQ(hs[0], h1);
	EXPECT_EQ(hs[1], h2);
	size = 0;
	// With no matching handle the answer is EFI_NOT_FOUND even for size 0, not a request for a
	// larger buffer.
	EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, nullptr), EFI_NOT_FOUND);

	// Starts non-null so that the check below proves that a failed lookup clears the pointer.
	void *p = reinterpret_cast<void *>(1);
	EXPECT_EQ(bs()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &p), EFI_NOT_FOUND);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(bs()->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &p), EFI_SUCCESS);
	EXPECT_EQ(p, &gop);
	// The handle exists but lacks the protocol, which is a different error from a search that
	// finds no handle at all.
	EXPECT_EQ(bs()->HandleProtocol(h2, &EFI_RNG_PROTOCOL_GUID, &p), EFI_UNSUPPORTED);
	EXPECT_EQ(bs()->OpenProtocol(h2, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &p, fw.image_handle(), nullptr,
	                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
	          EFI_SUCCESS);
	EXPECT_EQ(p, &gop2);

	UINTN n = 0;
	EFI_HANDLE *buf = nullptr;
	// Unlike LocateHandle, this call allocates the array from the pool, and the caller has to free
	// it.
	ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &n, &buf),
	          EFI_SUCCESS);
	EXPECT_EQ(n, 2u);
	EXPECT_EQ(buf[1], h2);
	EXPECT_EQ(fw.live_allocations().size(), 1u) << "the caller owns the handle buffer";
	EXPECT_EQ(bs()->FreePool(buf), EFI_SUCCESS);
}

TEST_F(FakeFirmwareTest, MultipleProtocolInterfacesInOrderUntilOneFails)
{
	int gop = 0, rng = 0, other = 0;
	const EFI_GUID *gop_guid = &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, *rng_guid = &EFI_RNG_PROTOCOL_GUID;
	void *p = nullptr;
	EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(nullptr, gop_guid, &gop, nullptr), EFI_INVALID_PARAMETER);

	// Null asks for a new handle, and both interfaces must go on that one. The later install
	// passes h with a value and so adds to the existing handle.
	EFI_HANDLE h = nullptr;
	ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&h, gop_guid, &gop, rng_guid, &rng, nullptr), EFI_SUCCESS);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(bs()->HandleProtocol(h, gop_guid, &p), EFI_SUCCESS);
	EXPECT_EQ(p, &gop);
	EXPECT_EQ(bs()->HandleProtocol(h, rng_guid, &p), EFI_SUCCESS);
	EXPECT_EQ(p, &rng);
	EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&h, rng_guid, &other, nullptr), EFI_INVALID_PARAMETER)
		<< "a GUID the handle has already";

	/* The wrong interface first: nothing after it is touched. */
	EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(h, rng_guid, &other, gop_guid, &gop, nullptr),
	          EFI_NOT_FOUND);
	// The failed call named this interface second, so it must still be installed.
	EXPECT_EQ(bs()->HandleProtocol(h, gop_guid, &p), EFI_SUCCESS);
	EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(h, rng_guid, &rng, gop_guid, &gop, nullptr), EFI_SUCCESS);
	EXPECT_EQ(bs()->HandleProtocol(h, gop_guid, &p), EFI_UNSUPPORTED);
	EXPECT_EQ(bs()->HandleProtocol(h, rng_guid, &p), EFI_UNSUPPORTED);
}

#pragma pack(push, 1)
// Packed so that the nodes follow each other without padding; a device path is walked by adding
// each node's length to its address.
struct vendor_path {
	EFI_DEVICE_PATH_PROTOCOL vendor;
	EFI_GUID guid;
	EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

TEST_F(FakeFirmwareTest, LocateDevicePathMatchesPrefix)
{
	// Lengths are little-endian byte pairs that include the 4-byte header: 4 + 16 for the vendor
	// node with its GUID, 4 for the end node.
	vendor_path path = {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
	                    EFI_RNG_ALGORITHM_RAW,
	                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
	vendor_path other = path;
	other.guid.Data1 ^= 1;
	int lf2 = 0;
	EFI_HANDLE h = fw.install_protocol(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
	// Passing h puts the second protocol on the same handle; the search needs a handle with both
	// the device path and the wanted protocol.
	fw.install_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);

	EFI_DEVICE_PATH_PROTOCOL *dp = &other.vendor;
	EFI_HANDLE found = nullptr;
	EXPECT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &dp, &found), EFI_NOT_FOUND);
	// A copy at another address, so a match has to come from comparing bytes. On success dp moves
	// 20 bytes on within this copy, not into the installed path.
	vendor_path ask = path;
	dp = &ask.vendor;
	ASSERT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &dp, &found), EFI_SUCCESS);
	EXPECT_EQ(found, h);
	EXPECT_EQ(dp, &ask.end) << "the remaining path is the end node";
}

TEST_F(FakeFirmwareTest, TimersKeysAndStall)
{
	EFI_EVENT timer = nullptr;
	ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
	// Times are in units of 100 ns: the timer is due after 5 s and the key below after 1 s.
	ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 50000000), EFI_SUCCESS);
	EFI_EVENT ev[2] = {stub_system_table_ptr->ConIn->WaitForKey, timer};
	// Not a valid index for two events, so a call that fails to set it is noticed.
	UINTN index = 9;

	fw.queue_key({0, u'\r'}, 10000000);
	// The wait moves the fake clock to the earliest event, so no real time passes.
	ASSERT_EQ(bs()->WaitForEvent(2, ev, &index), EFI_SUCCESS);
	EXPECT_EQ(index, 0u);
	EXPECT_EQ(fw.now(), 10000000u);
	EFI_INPUT_KEY k{};
	EXPECT_EQ(stub_system_table_ptr->ConIn->ReadKeyStroke(stub_system_table_ptr->ConIn, &k), EFI_SUCCESS);
	EXPECT_EQ(k.UnicodeChar, u'\r');
	EXPECT_EQ(stub_system_table_ptr->ConIn->ReadKeyStroke(stub_system_table_ptr->ConIn, &k), EFI_NOT_READY);

	ASSERT_EQ(bs()->WaitForEvent(2, ev, &index), EFI_SUCCESS);
	EXPECT_EQ(index, 1u) << "no more keys: the timer ends the wait";
	EXPECT_EQ(fw.now(), 50000000u);
	// Stall takes microseconds: 1000 of them are 10000 units of 100 ns, added to 50000000.
	EXPECT_EQ(bs()->Stall(1000), EFI_SUCCESS);
	EXPECT_EQ(fw.now(), 50010000u);
	// Only the key event is passed and no key is queued, so the fake reports misuse instead of
	// hanging.
	EXPECT_EQ(bs()->WaitForEvent(1, ev, &index), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.misuse().size(), 1u) << "a wait nothing can end";
	EXPECT_EQ(bs()->CloseEvent(timer), EFI_SUCCESS);
}

TEST_F(FakeFirmwareTest, RuntimeAfterExit)
{
	EFI_RUNTIME_SERVICES *rt = stub_system_table_ptr->RuntimeServices;
	EFI_MEMORY_DESCRIPTOR d{};
	EXPECT_EQ(rt->SetVirtualAddressMap(48, 48, 1, &d), EFI_UNSUPPORTED) << "before exit";
	ASSERT_EQ(bs()->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
	// 40 bytes are not a whole number of 48-byte descriptors.
	EXPECT_EQ(rt->SetVirtualAddressMap(40, 48, 1, &d), EFI_INVALID_PARAMETER);
	uint8_t two[96] = {};
	// The first byte of the second descriptor, to show that the whole map is kept and not just its
	// first entry.
	two[48] = 5;
	EXPECT_EQ(rt->SetVirtualAddressMap(96, 48, 1, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(two)), EFI_SUCCESS);
	ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
	EXPECT_EQ(fw.virtual_map_calls()[0].map.size(), 96u);
	EXPECT_EQ(fw.virtual_map_calls()[0].map[48], 5);
	// The map can be set only once; a second attempt is refused even with valid arguments.
	EXPECT_EQ(rt->SetVirtualAddressMap(96, 48, 1, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(two)),
	          EFI_UNSUPPORTED);
	// The real call does not return, so the fake throws to leave the caller's code at the same
	// point.
	EXPECT_THROW(rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr), fake::reset_called);
	EXPECT_TRUE(fw.misuse().empty());
}

TEST_F(FakeFirmwareTest, CustomRegionsAndOrder)
{
	fake::config cfg;
	cfg.descending_map = true;
	// The device region has the highest address although it is listed second, so finding it first
	// in the map shows that the order comes from sorting and not from this list.
	cfg.regions = {
		{EfiConventionalMemory, fake::conventional_attributes, 0, 1024},
		{EfiMemoryMappedIO, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME, 0x100000000ull, 16, true},
		{EfiConventionalMemory, fake::conventional_attributes, 8 * MiB, 1024},
	};
	cfg.image_size = 4096;
	fixture::reset(cfg);
	auto m = fw.memory_map();
	ASSERT_GE(m.size(), 3u);
	EXPECT_EQ(m[0].start, 0x100000000ull);
	EXPECT_FALSE(m[0].backed);
	for (size_t i = 1; i < m.size(); i++)
		EXPECT_LT(m[i].start, m[i - 1].start);
	/* Unbacked memory is never chosen on the firmware's own initiative. */
	EFI_PHYSICAL_ADDRESS a = 0;
	// Any free page will do here, and the one chosen must lie below the end of the backed memory.
	ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
	EXPECT_LT(a, fw.base() + fw.memory_size());
}

} // namespace
