/* Firmware memory services and the kernel placement. */
#include <cstring>

#include "stub/log.h"
#include "stub/memory.h"
#include "stub/system_table.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

constexpr UINT64 KiB = 1024, MiB = 1024 * 1024;
constexpr UINT64 conv = fake::conventional_attributes;

/* The snapshot's pool and the fake's image come from the top area, which is
 * too small to take the allocations under test. */
fake::region top_area(UINT32 memory_size)
{
	return {EfiConventionalMemory, conv, memory_size - 8 * 4096ull, 8};
}

fake::config layout(std::vector<fake::region> regions, UINT32 memory_size = 16 * MiB)
{
	fake::config cfg;
	cfg.memory_size = memory_size;
	cfg.image_size = 4096;
	regions.push_back(top_area(memory_size));
	cfg.regions = regions;
	return cfg;
}

/* RAII for the size word the fake image reports. */
struct kernel_length_is {
	explicit kernel_length_is(uint32_t n) { fake::kernel_length = n; }
	~kernel_length_is() { fake::kernel_length = fake::default_kernel_length; }
};

class MemoryTest : public fake::fixture {
protected:
	uint32_t at(UINT64 offset) const { return static_cast<uint32_t>(fw.base() + offset); }

	std::vector<fake::allocation> pages_held() const
	{
		std::vector<fake::allocation> r;
		for (auto &a : fw.live_allocations())
			if (a.what == fake::kind::pages)
				r.push_back(a);
		return r;
	}
};

/* ---- snapshot ---------------------------------------------------------- */

TEST_F(MemoryTest, SnapshotRecordForEachDescriptorSizeAndUse)
{
	for (UINT32 desc_size : {40u, 48u, 64u}) {
		for (bool as_table : {false, true}) {
			SCOPED_TRACE(testing::Message() << "descriptor size " << desc_size << " as_table " << as_table);
			fake::config cfg;
			cfg.descriptor_size = desc_size;
			reset(cfg);

			stub_memmap_record *rec = nullptr;
			ASSERT_EQ(stub_memmap_fetch(&rec, as_table), EFI_SUCCESS);
			ASSERT_NE(rec, nullptr);

			auto maps = fw.calls_named("GetMemoryMap");
			ASSERT_EQ(maps.size(), 2u);
			EXPECT_EQ(maps[0].args[0], 0u) << "the probe offers no room";
			EXPECT_EQ(maps[0].args[1], 0u);
			const UINT64 probed = maps[0].result;
			EXPECT_EQ(rec->bytes_room, probed + 32 * desc_size);
			EXPECT_EQ(maps[1].args[0], rec->bytes_room) << "the fill offers all the room";
			EXPECT_EQ(maps[1].args[1], reinterpret_cast<uintptr_t>(rec) + 24);

			/* The header takes its values from the fill. */
			EXPECT_EQ(rec->bytes_filled, maps[1].result);
			EXPECT_EQ(rec->entry_size, desc_size);
			EXPECT_EQ(rec->entry_version, 1u);
			EXPECT_EQ(rec->snapshot_key, fw.map_key());
			const uint8_t *raw = reinterpret_cast<const uint8_t *>(rec);
			for (int i = 20; i < 24; i++)
				EXPECT_EQ(raw[i], 0xa5) << "reserved bytes keep what the pool held";

			ASSERT_EQ(fw.live_allocations().size(), 1u);
			const fake::allocation &block = fw.live_allocations()[0];
			EXPECT_EQ(block.address, reinterpret_cast<uintptr_t>(rec));
			EXPECT_EQ(block.size, rec->bytes_room + 24u);
			EXPECT_EQ(block.type, as_table ? (UINT32)EfiACPIReclaimMemory : (UINT32)EfiLoaderData);
			EXPECT_EQ(fw.config_table(stub_memmap_table_guid), as_table ? rec : nullptr);

			/* The descriptors are the map, including the record's own block. */
			auto map = fw.memory_map();
			ASSERT_EQ(rec->bytes_filled, map.size() * desc_size);
			bool self_listed = false;
			for (size_t i = 0; i < map.size(); i++) {
				EFI_MEMORY_DESCRIPTOR d;
				std::memcpy(&d, rec->descriptors + i * desc_size, sizeof d);
				EXPECT_EQ(d.PhysicalStart, map[i].start);
				EXPECT_EQ(d.NumberOfPages, map[i].pages);
				EXPECT_EQ(d.Type, map[i].type);
				if (block.address >= d.PhysicalStart && block.address < d.PhysicalStart + d.NumberOfPages * 4096)
					self_listed = d.Type == block.type;
			}
			EXPECT_TRUE(self_listed);

			if (as_table) {
				/* Installed before the map was read, so the key still holds. */
				auto calls = fw.calls();
				size_t install = 0, fill = 0;
				for (size_t i = 0; i < calls.size(); i++) {
					if (calls[i].name == "InstallConfigurationTable")
						install = i;
					if (calls[i].name == "GetMemoryMap")
						fill = i;
				}
				EXPECT_LT(install, fill);
				EXPECT_EQ(stub_boot_services()->ExitBootServices(fw.image_handle(), rec->snapshot_key),
				          EFI_SUCCESS);
			} else {
				EXPECT_EQ(stub_boot_services()->FreePool(rec), EFI_SUCCESS);
			}
		}
	}
}

TEST_F(MemoryTest, SnapshotFailuresReleaseEverything)
{
	struct row {
		const char *what;
		bool as_table;
		const char *service;
		unsigned nth;
		EFI_STATUS injected;
		EFI_STATUS want;
		bool table_withdrawn; /* InstallConfigurationTable(guid, NULL) before FreePool */
	} rows[] = {
		{"probe succeeds on an empty buffer", false, "GetMemoryMap", 1, EFI_SUCCESS, EFI_LOAD_ERROR, false},
		{"probe fails", true, "GetMemoryMap", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, false},
		{"no pool", false, "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, false},
		{"no pool for the table", true, "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, false},
		{"install fails", true, "InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
		 false},
		{"fill too small", false, "GetMemoryMap", 2, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, false},
		{"fill fails as table", true, "GetMemoryMap", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, true},
		{"fill too small as table", true, "GetMemoryMap", 2, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		reset(fake::config());
		fw.fail(r.service, r.injected, r.nth);
		auto *sentinel = reinterpret_cast<stub_memmap_record *>(0x5a5a5a58);
		stub_memmap_record *rec = sentinel;
		EXPECT_EQ(stub_memmap_fetch(&rec, r.as_table), r.want);
		EXPECT_EQ(rec, sentinel) << "out-pointer written only on success";
		EXPECT_TRUE(fw.live_allocations().empty());
		EXPECT_EQ(fw.config_table(stub_memmap_table_guid), nullptr);
		EXPECT_EQ(fw.count("GetMemoryMap"), r.nth == 1 ? 1u : 2u);

		/* The withdrawal comes first, then the pool goes. */
		const auto &calls = fw.calls();
		int withdraw = -1, free_pool = -1;
		for (size_t i = 0; i < calls.size(); i++) {
			if (calls[i].name == "InstallConfigurationTable" && calls[i].args[1] == 0)
				withdraw = static_cast<int>(i);
			if (calls[i].name == "FreePool")
				free_pool = static_cast<int>(i);
		}
		EXPECT_EQ(withdraw >= 0, r.table_withdrawn);
		if (r.table_withdrawn) {
			EXPECT_LT(withdraw, free_pool);
		}
		EXPECT_EQ(free_pool >= 0, fw.count("AllocatePool") > 0 && fw.calls_named("AllocatePool")[0].status == 0);
		EXPECT_EQ(fw.console(), "") << "no message";
	}
}

/* Firmware that reports implausible map sizes: the stub's own arithmetic
 * must not wrap into a short block or divide by zero. */
EFI_STATUS huge_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *desc_size, UINT32 *)
{
	*size = 0xfffffc00; /* + 32 descriptors passes 4 GiB */
	*desc_size = 48;
	return EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS sizeless_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size, UINT32 *ver)
{
	*desc_size = 0;
	*ver = 1;
	if (*size < 96) {
		*size = 96;
		return EFI_BUFFER_TOO_SMALL;
	}
	std::memset(map, 0, 96);
	*size = 96;
	*key = 1;
	return EFI_SUCCESS;
}

TEST_F(MemoryTest, ImplausibleFirmwareMapSizes)
{
	fw.boot_services()->GetMemoryMap = huge_map;
	stub_memmap_record *rec = nullptr;
	EXPECT_EQ(stub_memmap_fetch(&rec, true), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(rec, nullptr);
	EXPECT_EQ(fw.count("AllocatePool"), 0u) << "no block shorter than the room promised";

	reset(fake::config());
	fw.boot_services()->GetMemoryMap = sizeless_map;
	uint32_t addr = 5;
	EXPECT_EQ(stub_alloc_lowest(4096, 4096, &addr, 0), EFI_NOT_FOUND);
	EXPECT_EQ(addr, 5u);
	EXPECT_TRUE(fw.live_allocations().empty());
}

/* ---- pages below a limit, release ------------------------------------- */

TEST_F(MemoryTest, PagesBelowLimit)
{
	const uint32_t P = at(8 * MiB);
	struct row {
		uint32_t size, highest;
		UINT64 want_limit, want_pages;
	} rows[] = {
		{1, P - 1, P - 1ull, 1},
		{4096, P + 0x800, P - 1ull, 1},
		{4097, P, P - 1ull, 2},
		{0x200000, 0xffffffff, 0xffffffffull, 512},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << "size " << r.size << " highest " << std::hex << r.highest);
		reset(fake::config());
		uint32_t addr = 0;
		ASSERT_EQ(stub_pages_alloc_below(r.size, &addr, r.highest), EFI_SUCCESS);
		auto c = fw.calls_named("AllocatePages");
		ASSERT_EQ(c.size(), 1u);
		EXPECT_EQ(c[0].args[0], (UINT64)AllocateMaxAddress);
		EXPECT_EQ(c[0].args[1], (UINT64)EfiLoaderData);
		EXPECT_EQ(c[0].args[2], r.want_pages);
		EXPECT_EQ(c[0].args[3], r.want_limit);
		EXPECT_EQ(addr, c[0].result);
		EXPECT_LE(addr + r.want_pages * 4096 - 1, r.want_limit);
		auto held = pages_held();
		ASSERT_EQ(held.size(), 1u);
		EXPECT_EQ(held[0].address, addr);
		EXPECT_EQ(held[0].size, r.want_pages * 4096);
	}
}

TEST_F(MemoryTest, PagesBelowLimitFailureLeavesAddress)
{
	for (EFI_STATUS s : {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER}) {
		reset(fake::config());
		fw.fail("AllocatePages", s);
		uint32_t addr = 0x12345000;
		EXPECT_EQ(stub_pages_alloc_below(4096, &addr, 0xffffffff), s);
		EXPECT_EQ(addr, 0x12345000u);
	}
	/* A limit the firmware cannot meet: its own status comes back. */
	reset(fake::config());
	uint32_t addr = 7;
	EXPECT_EQ(stub_pages_alloc_below(4096, &addr, at(0x30000) - 1), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(addr, 7u);
	EXPECT_TRUE(fw.live_allocations().empty());
	EXPECT_EQ(fw.console(), "");
}

TEST_F(MemoryTest, ReleaseCoversTheSize)
{
	struct row {
		uint32_t size;
		size_t want_calls;
		UINT64 want_pages;
	} rows[] = {
		{0, 0, 0}, {1, 1, 1}, {4096, 1, 1}, {4097, 1, 2}, {0x2000000, 1, 0x2000},
		/* Rounding up must not wrap to nothing. */
		{0xffffffff, 1, 0x100000},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.size);
		reset(fake::config());
		stub_pages_release(r.size, 0x40000000);
		auto c = fw.calls_named("FreePages");
		ASSERT_EQ(c.size(), r.want_calls);
		if (r.want_calls) {
			EXPECT_EQ(c[0].args[0], 0x40000000u);
			EXPECT_EQ(c[0].args[1], r.want_pages);
		}
	}
	/* A real release returns the pages; a failing one is silent. */
	reset(fake::config());
	uint32_t addr = 0;
	ASSERT_EQ(stub_pages_alloc_below(3 * 4096, &addr, 0xffffffff), EFI_SUCCESS);
	stub_pages_release(3 * 4096 - 100, addr);
	EXPECT_TRUE(fw.live_allocations().empty());
	fw.fail("FreePages", EFI_DEVICE_ERROR);
	stub_pages_release(1, addr);
	EXPECT_EQ(fw.console(), "");
}

/* ---- first fit --------------------------------------------------------- */

TEST_F(MemoryTest, FirstFitFollowsTheMap)
{
	const UINT64 hot = conv | EFI_MEMORY_HOT_PLUGGABLE;
	struct row {
		const char *what;
		std::vector<fake::region> regions;
		bool descending;
		uint32_t size, align;
		UINT64 minimum; /* offset from base, or absolute when >= 4 GiB trick not needed */
		EFI_STATUS want;
		UINT64 want_offset;
	} rows[] = {
		{"lowest of two", {{EfiConventionalMemory, conv, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}},
		 false, 16 * 4096, 4096, 0, EFI_SUCCESS, 1 * MiB},
		{"map order, not address order",
		 {{EfiConventionalMemory, conv, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}},
		 true, 16 * 4096, 4096, 0, EFI_SUCCESS, 4 * MiB},
		{"other types skipped",
		 {{EfiBootServicesData, conv, 1 * MiB, 64}, {EfiLoaderData, conv, 2 * MiB, 64},
		  {EfiConventionalMemory, conv, 4 * MiB, 64}},
		 false, 16 * 4096, 4096, 0, EFI_SUCCESS, 4 * MiB},
		{"hot-pluggable skipped", {{EfiConventionalMemory, hot, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}},
		 false, 16 * 4096, 4096, 0, EFI_SUCCESS, 4 * MiB},
		{"only hot-pluggable fits", {{EfiConventionalMemory, hot, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 8}},
		 false, 16 * 4096, 4096, 0, EFI_NOT_FOUND, 0},
		{"too few pages skipped", {{EfiConventionalMemory, conv, 1 * MiB, 15}, {EfiConventionalMemory, conv, 4 * MiB, 16}},
		 false, 16 * 4096, 4096, 0, EFI_SUCCESS, 4 * MiB},
		{"exact size, unaligned start skipped",
		 {{EfiConventionalMemory, conv, 1 * MiB + 0x1000, 16}, {EfiConventionalMemory, conv, 4 * MiB, 16}},
		 false, 16 * 4096, 0x10000, 0, EFI_SUCCESS, 4 * MiB},
		{"exact size, aligned start taken", {{EfiConventionalMemory, conv, 1 * MiB, 16}}, false, 16 * 4096, 0x10000, 0,
		 EFI_SUCCESS, 1 * MiB},
		{"start rounded up to align", {{EfiConventionalMemory, conv, 1 * MiB + 0x3000, 64}}, false, 4096, 0x8000, 0,
		 EFI_SUCCESS, 1 * MiB + 0x8000},
		{"align below a page is a page", {{EfiConventionalMemory, conv, 1 * MiB + 0x3000, 64}}, false, 4096, 16, 0,
		 EFI_SUCCESS, 1 * MiB + 0x3000},
		{"size rounded up to pages", {{EfiConventionalMemory, conv, 1 * MiB, 2}, {EfiConventionalMemory, conv, 2 * MiB, 3}},
		 false, 2 * 4096 + 1, 4096, 0, EFI_SUCCESS, 2 * MiB},
		{"minimum inside a descriptor", {{EfiConventionalMemory, conv, 1 * MiB, 256}}, false, 4096, 0x4000,
		 1 * MiB + 0x5000, EFI_SUCCESS, 1 * MiB + 0x8000},
		{"minimum past a descriptor", {{EfiConventionalMemory, conv, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}},
		 false, 4096, 4096, 2 * MiB, EFI_SUCCESS, 4 * MiB},
		{"minimum leaves too little", {{EfiConventionalMemory, conv, 1 * MiB, 16}}, false, 8 * 4096, 4096,
		 1 * MiB + 9 * 4096, EFI_NOT_FOUND, 0},
		{"nothing conventional", {{EfiReservedMemoryType, 0, 1 * MiB, 64}}, false, 16 * 4096, 4096, 0, EFI_NOT_FOUND,
		 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		fake::config cfg = layout(r.regions);
		cfg.descending_map = r.descending;
		reset(cfg);
		const uint32_t minimum = r.minimum ? at(r.minimum) : 0;
		uint32_t addr = 0xdead0000;
		EXPECT_EQ(stub_alloc_lowest(r.size, r.align, &addr, minimum), r.want);
		auto held = pages_held();
		EXPECT_EQ(fw.live_allocations().size(), held.size()) << "the snapshot is freed";
		if (r.want != EFI_SUCCESS) {
			EXPECT_EQ(addr, 0xdead0000u);
			EXPECT_TRUE(held.empty());
			continue;
		}
		EXPECT_EQ(addr, at(r.want_offset));
		ASSERT_EQ(held.size(), 1u);
		EXPECT_EQ(held[0].address, addr);
		EXPECT_EQ(held[0].size, stub_pages_for(r.size) * 4096ull);
		EXPECT_EQ(held[0].type, (UINT32)EfiLoaderData);
		auto c = fw.calls_named("AllocatePages");
		ASSERT_EQ(c.size(), 1u);
		EXPECT_EQ(c[0].args[0], (UINT64)AllocateAddress);
	}
}

TEST_F(MemoryTest, FirstFitNeverReturnsAnAddressAbove4GiB)
{
	/* Memory above 4 GiB listed first, one descriptor across the boundary,
	 * then low memory: only the low one can be named in 32 bits. */
	std::vector<fake::region> regions = {
		{EfiConventionalMemory, conv, 0x100000000ull, 0x10000, true},
		{EfiConventionalMemory, conv, 0xfffff000ull, 0x100, true},
		{EfiConventionalMemory, conv, 2 * MiB, 64},
	};
	fake::config cfg = layout(regions);
	cfg.descending_map = true;
	reset(cfg);
	uint32_t addr = 0;
	ASSERT_EQ(stub_alloc_lowest(16 * 4096, 4096, &addr, 0), EFI_SUCCESS);
	EXPECT_EQ(addr, at(2 * MiB));
	for (auto &c : fw.calls_named("AllocatePages"))
		EXPECT_LT(c.args[3] + 16 * 4096, 0x100000001ull);

	/* With nothing below 4 GiB the search fails instead. */
	regions.pop_back();
	reset(layout(regions));
	addr = 0;
	EXPECT_EQ(stub_alloc_lowest(16 * 4096, 4096, &addr, 0), EFI_NOT_FOUND);
	EXPECT_EQ(addr, 0u);
	EXPECT_EQ(fw.count("AllocatePages"), 0u);
}

TEST_F(MemoryTest, FirstFitWhenEveryAttemptIsRefused)
{
	reset(layout({{EfiConventionalMemory, conv, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}}));
	fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 1, 0);
	uint32_t addr = 3;
	EXPECT_EQ(stub_alloc_lowest(16 * 4096, 4096, &addr, 0), EFI_NOT_FOUND);
	EXPECT_EQ(addr, 3u);
	EXPECT_EQ(fw.count("AllocatePages"), 2u) << "each fitting descriptor tried once";
	EXPECT_TRUE(fw.live_allocations().empty());

	/* The first refused, the next taken. */
	reset(layout({{EfiConventionalMemory, conv, 1 * MiB, 64}, {EfiConventionalMemory, conv, 4 * MiB, 64}}));
	fw.fail("AllocatePages", EFI_NOT_FOUND, 1);
	ASSERT_EQ(stub_alloc_lowest(4096, 4096, &addr, 0), EFI_SUCCESS);
	EXPECT_EQ(addr, at(4 * MiB));

	/* A failed snapshot is passed on. */
	reset(fake::config());
	fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(stub_alloc_lowest(4096, 4096, &addr, 0), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fw.count("AllocatePages"), 0u);
}

/* ---- kernel placement -------------------------------------------------- */

struct placement_row {
	UINT64 r;            /* a mod 2 MiB */
	INT64 base_delta;    /* kernel_base - a */
	bool level6;
	INT64 reserve_delta; /* reserve address - a */
	UINT64 head;         /* bytes released at a */
	INT64 image_delta;   /* image address - a */
};

constexpr placement_row placement_rows[] = {
	{0, 0, false, 0x3000, 0x3000, 0x8000},
	{0x2000, -0x2000, false, 0x1000, 0x1000, 0x6000},
	{0x3000, -0x3000, false, 0, 0, 0x5000},
	{0x4000, -0x4000 + 2 * (INT64)MiB, true, -0x1000 + 2 * (INT64)MiB, 2 * MiB - 0x1000, 0x4000 + 2 * (INT64)MiB},
	{1 * MiB, 1 * (INT64)MiB, true, 1 * (INT64)MiB + 0x3000, 1 * MiB + 0x3000, 1 * (INT64)MiB + 0x8000},
};

std::string hex(UINT64 v)
{
	char b[32];
	snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
	return b;
}

TEST_F(MemoryTest, KernelPlacementExamples)
{
	for (const placement_row &row : placement_rows) {
		SCOPED_TRACE(testing::Message() << "a mod 2 MiB = " << std::hex << row.r);
		/* The first fit starts r above a 2 MiB boundary. */
		reset(layout({{EfiConventionalMemory, conv, 4 * MiB + row.r, 36 * MiB / 4096}}, 64 * MiB));
		stub_log_threshold = 10;
		const UINT64 a = at(4 * MiB + row.r);

		uint32_t image = 1, image_size = 1, reserve = 1, reserve_size = 1;
		ASSERT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size, fw.loaded_image(),
		                            fw.image_handle()),
		          EFI_SUCCESS);
		EXPECT_EQ(image, a + row.image_delta);
		EXPECT_EQ(image_size, 0u);
		EXPECT_EQ(reserve, a + row.reserve_delta);
		EXPECT_EQ(reserve_size, 0x2000000u);

		auto alloc = fw.calls_named("AllocatePages");
		ASSERT_EQ(alloc.size(), 1u);
		EXPECT_EQ(alloc[0].args[2], 0x2200u) << "34 MiB";
		EXPECT_EQ(alloc[0].result, a);

		/* Head (if any) at a, then a tail of 2 MiB minus the head. */
		auto frees = fw.calls_named("FreePages");
		ASSERT_EQ(frees.size(), row.head ? 2u : 1u);
		if (row.head) {
			EXPECT_EQ(frees[0].args[0], a);
			EXPECT_EQ(frees[0].args[1], row.head / 4096);
		}
		EXPECT_EQ(frees.back().args[0], reserve + 32 * MiB);
		EXPECT_EQ(frees.back().args[1], (2 * MiB - row.head) / 4096);

		/* Exactly the 32 MiB reserve stays, covering the table below the kernel. */
		auto held = pages_held();
		ASSERT_EQ(held.size(), 1u);
		EXPECT_EQ(held[0].address, reserve);
		EXPECT_EQ(held[0].size, 32 * MiB);
		EXPECT_LE(reserve, image - 16 * KiB);
		EXPECT_EQ((image - 0x8000) % (2 * MiB), 0u);

		std::string want;
		if (row.level6)
			want += "EFI stub: Free memory starts at " + hex(a) + ", setting kernel_base to " +
			        hex(a + row.base_delta) + "\r\n";
		want += "EFI stub: DEBUG: image addr == " + hex(image) + ", reserve_addr == " + hex(reserve) + "\r\n";
		EXPECT_EQ(fw.console(), want);
	}
}

TEST_F(MemoryTest, KernelPlacementMessagesAtDefaultThreshold)
{
	reset(layout({{EfiConventionalMemory, conv, 4 * MiB + 0x4000, 36 * MiB / 4096}}, 64 * MiB));
	uint32_t image, image_size, reserve, reserve_size;
	ASSERT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size, nullptr, nullptr), EFI_SUCCESS);
	EXPECT_EQ(fw.console(), "EFI stub: Free memory starts at " + hex(at(4 * MiB + 0x4000)) +
	                            ", setting kernel_base to " + hex(at(6 * MiB)) + "\r\n")
		<< "the DEBUG line stays hidden";
}

TEST_F(MemoryTest, KernelPlacementFailures)
{
	const UINT64 hot = conv | EFI_MEMORY_HOT_PLUGGABLE;
	struct row {
		const char *what;
		std::vector<fake::region> regions;
		const char *inject;
		EFI_STATUS injected, want;
		uint32_t kernel = fake::default_kernel_length;
	} rows[] = {
		{"no 34 MiB anywhere", {{EfiConventionalMemory, conv, 4 * MiB, 33 * MiB / 4096}}, nullptr, 0, EFI_NOT_FOUND},
		{"only hot-pluggable memory is large enough",
		 {{EfiConventionalMemory, hot, 4 * MiB, 36 * MiB / 4096}}, nullptr, 0, EFI_NOT_FOUND},
		{"no snapshot", {{EfiConventionalMemory, conv, 4 * MiB, 36 * MiB / 4096}}, "AllocatePool",
		 EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
		{"a 48 MiB kernel where 34 MiB are free", {{EfiConventionalMemory, conv, 4 * MiB, 36 * MiB / 4096}},
		 nullptr, 0, EFI_NOT_FOUND, 48 * MiB},
		{"a kernel beyond what 32 bits address", {{EfiConventionalMemory, conv, 4 * MiB, 36 * MiB / 4096}},
		 nullptr, 0, EFI_OUT_OF_RESOURCES, 0xfffff000},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		kernel_length_is len(r.kernel);
		reset(layout(r.regions, 64 * MiB));
		if (r.inject)
			fw.fail(r.inject, r.injected);
		uint32_t image = 1, image_size = 2, reserve = 3, reserve_size = 4;
		EXPECT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size, nullptr, nullptr), r.want);
		EXPECT_EQ(image, 1u);
		EXPECT_EQ(image_size, 2u);
		EXPECT_EQ(reserve, 3u);
		EXPECT_EQ(reserve_size, 4u);
		EXPECT_TRUE(fw.live_allocations().empty());
		EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
	}
}

TEST_F(MemoryTest, KernelPlacementIgnoresFailedReleases)
{
	reset(layout({{EfiConventionalMemory, conv, 4 * MiB, 36 * MiB / 4096}}, 64 * MiB));
	fw.fail("FreePages", EFI_DEVICE_ERROR, 1, 0);
	uint32_t image = 0, image_size = 9, reserve = 0, reserve_size = 0;
	ASSERT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size, nullptr, nullptr), EFI_SUCCESS);
	EXPECT_EQ(image, at(4 * MiB + 0x8000));
	EXPECT_EQ(reserve, at(4 * MiB + 0x3000));
	EXPECT_EQ(image_size, 0u);
	EXPECT_EQ(reserve_size, 32 * MiB);
	EXPECT_EQ(fw.count("FreePages"), 2u);
}

/* The reserve grows past 32 MiB exactly as far as the decompressed kernel
 * reaches, in whole pages; a region that 32 bits cannot address is none. */
TEST_F(MemoryTest, KernelReserveSizeFollowsTheKernel)
{
	const struct {
		uint32_t length, reserve;
	} rows[] = {
		{0, 32 * MiB},
		{4 * MiB, 32 * MiB},
		{32 * MiB - 0x5000, 32 * MiB},
		{32 * MiB - 0x5000 + 1, 32 * MiB + 0x1000},
		{48 * MiB, 48 * MiB + 0x5000},
		{48 * MiB + 1, 48 * MiB + 0x6000},
		{0xffdfa000, 0xffdff000}, /* the largest whose allocation still fits in 32 bits */
		{0xffdfa001, 0},
		{0xffffffff, 0},
	};
	for (auto &r : rows)
		EXPECT_EQ(stub_kernel_reserve_for(r.length), r.reserve) << std::hex << r.length;
}

TEST_F(MemoryTest, KernelReserveCoversEverythingTheDecompressionWrites)
{
	const uint32_t lengths[] = {4 * MiB, 32 * MiB - 0x5000, 32 * MiB - 0x5000 + 1, 48 * MiB, 48 * MiB + 0x123};
	const UINT64 offsets[] = {0, 0x4000}; /* a mod 2 MiB: base rounded down, and up */
	for (uint32_t length : lengths)
		for (UINT64 r : offsets) {
			SCOPED_TRACE(testing::Message() << "kernel 0x" << std::hex << length << ", a mod 2 MiB 0x" << r);
			kernel_length_is len(length);
			reset(layout({{EfiConventionalMemory, conv, 4 * MiB + r, 60 * MiB / 4096}}, 128 * MiB));
			const UINT64 a = at(4 * MiB + r);
			const UINT64 want = stub_kernel_reserve_for(length);

			uint32_t image = 0, image_size = 1, reserve = 0, reserve_size = 0;
			ASSERT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size, nullptr, nullptr),
			          EFI_SUCCESS);
			EXPECT_EQ(reserve_size, want);
			auto alloc = fw.calls_named("AllocatePages");
			ASSERT_EQ(alloc.size(), 1u);
			EXPECT_EQ(alloc[0].args[2], (want + 2 * MiB) / 4096);
			EXPECT_EQ(alloc[0].result, a);

			/* One block stays: from below the first-level table to past the
			 * kernel's last byte, and the rest of the allocation went back. */
			auto held = pages_held();
			ASSERT_EQ(held.size(), 1u);
			EXPECT_EQ(held[0].address, reserve);
			EXPECT_EQ(held[0].size, want);
			EXPECT_LE(held[0].address, image - 16 * KiB);
			EXPECT_GE(held[0].address + held[0].size, UINT64(image) + length);
			auto frees = fw.calls_named("FreePages");
			ASSERT_FALSE(frees.empty());
			EXPECT_EQ(frees.back().args[0], reserve + want);
			EXPECT_EQ(a + want + 2 * MiB, frees.back().args[0] + frees.back().args[1] * 4096);
		}
}

/* ---- image move -------------------------------------------------------- */

TEST_F(MemoryTest, MoveImageRefusesBadArguments)
{
	struct row {
		bool cell;
		uint32_t size, alloc;
	} rows[] = {{false, 16, 4096}, {true, 0, 4096}, {true, 4097, 4096}};
	for (auto &r : rows) {
		reset(fake::config());
		uint32_t cell = at(1 * MiB);
		EXPECT_EQ(stub_move_image(r.cell ? &cell : nullptr, r.size, r.alloc, at(2 * MiB), 4096, 0),
		          EFI_INVALID_PARAMETER);
		EXPECT_EQ(cell, at(1 * MiB));
		EXPECT_TRUE(fw.calls().empty()) << "nothing touched";
	}
}

TEST_F(MemoryTest, MoveImage)
{
	struct row {
		const char *what;
		bool preferred_taken;
		bool search_fails;
		EFI_STATUS want;
		UINT64 want_offset;
	} rows[] = {
		{"to the preferred address", false, false, EFI_SUCCESS, 6 * MiB},
		{"preferred taken: first fit above minimum", true, false, EFI_SUCCESS, 3 * MiB},
		{"nowhere to go", true, true, EFI_NOT_FOUND, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		reset(layout({{EfiConventionalMemory, conv, 0x10000, (12 * MiB - 0x10000) / 4096}}));
		/* The old image, somewhere the stub owns. */
		uint32_t old = 0;
		ASSERT_EQ(stub_pages_alloc_below(0x3000, &old, 0xffffffff), EFI_SUCCESS);
		std::vector<uint8_t> content(0x2345);
		for (size_t i = 0; i < content.size(); i++)
			content[i] = static_cast<uint8_t>(i * 7 + 1);
		std::memcpy(reinterpret_cast<void *>((uintptr_t)old), content.data(), content.size());
		if (r.preferred_taken)
			fw.fail("AllocatePages", EFI_NOT_FOUND, 1, r.search_fails ? 0 : 1);
		fw.clear_console();

		uint32_t cell = old;
		EFI_STATUS s = stub_move_image(&cell, content.size(), 0x10000, at(6 * MiB), 1 * MiB, at(2 * MiB + 1));
		EXPECT_EQ(s, r.want);
		if (s != EFI_SUCCESS) {
			EXPECT_EQ(cell, old);
			EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
			continue;
		}
		EXPECT_EQ(cell, at(r.want_offset));
		EXPECT_EQ(std::memcmp(reinterpret_cast<void *>((uintptr_t)cell), content.data(), content.size()), 0);
		EXPECT_EQ(std::memcmp(reinterpret_cast<void *>((uintptr_t)old), content.data(), content.size()), 0)
			<< "the old copy stays";
		bool held_new = false, held_old = false;
		for (auto &a : pages_held()) {
			held_new |= a.address == cell && a.size == 0x10000;
			held_old |= a.address == old;
		}
		EXPECT_TRUE(held_new);
		EXPECT_TRUE(held_old);
		EXPECT_EQ(fw.console(), "");
	}
}

} // namespace
