/*
 * Checks how runtime memory regions get virtual addresses and how their descriptors are gathered
 * into a table for the firmware. Small maps are built in the firmware's layout and passed to
 * stub_fill_remap_table, after which both the map and the table are inspected. Addresses are
 * written into the map itself, and runtime descriptors are then copied to the table as far as its
 * room allows. The last test covers stub_alloc_remap_table, which obtains that room from a memory
 * map probe.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stub/options.h"
#include "stub/remap.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

constexpr UINT64 origin = stub_remap_origin;
constexpr UINT64 keep = 0x1234000; /* a VirtualStart the firmware left */

// One descriptor to build, with the address expected for it after the fill. Pages are 4 KiB.
struct region {
	UINT64 phys;
	UINT64 pages;
	bool runtime;
	UINT64 expected_virtual; /* keep: untouched */
};

/* A map laid out as the firmware lays it: descriptors of desc_size bytes. */
struct map {
	std::vector<uint8_t> bytes;
	uint32_t desc_size;

	// Every byte starts as 0xee, so whatever lies between the descriptor structure and the next
	// stride stays recognisable. Comparing whole strides then shows whether the fill copied
	// desc_size bytes or just the structure.
	map(const std::vector<region> &regions, uint32_t size = 48) : bytes(regions.size() * size, 0xee), desc_size(size)
	{
		for (size_t i = 0; i < regions.size(); ++i) {
			EFI_MEMORY_DESCRIPTOR d = {};
			d.Type = regions[i].runtime ? EfiRuntimeServicesData : EfiConventionalMemory;
			d.PhysicalStart = regions[i].phys;
			d.VirtualStart = keep;
			d.NumberOfPages = regions[i].pages;
			d.Attribute = EFI_MEMORY_WB | (regions[i].runtime ? EFI_MEMORY_RUNTIME : 0);
			// Entries lie desc_size bytes apart, which may differ from sizeof(d), so they are
			// copied by offset and never indexed as an array.
			std::memcpy(bytes.data() + i * size, &d, sizeof(d));
		}
	}
	EFI_MEMORY_DESCRIPTOR at(size_t i) const
	{
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, bytes.data() + i * desc_size, sizeof(d));
		return d;
	}
	uint32_t filled() const { return static_cast<uint32_t>(bytes.size()); }
};

class RemapTest : public fake::fixture {
protected:
	// The switch is a global of the stub. Clearing it on both sides keeps a test that sets it from
	// changing the tests that run after it.
	RemapTest() { stub_skip_virtual_map = 0; }
	~RemapTest() override { stub_skip_virtual_map = 0; }
};

struct placement_case {
	const char *what;
	std::vector<region> regions;
};

TEST_F(RemapTest, PlacementRule)
{
	// In the first row, 0x40053000 keeps its offset 0x3000 within 64 KiB and ends at 0x6000. The
	// next region is 4 MiB long on a 2 MiB boundary, so it moves up to 0x200000 and ends at
	// 0x600000, where the last page goes. Both conditions, the size and the alignment, are needed
	// for 2 MiB placement; otherwise the next 64 KiB block is used.
	const std::vector<placement_case> cases = {
		{"3 pages 0x3000 into a 64 KiB block, then 1024 pages on 2 MiB, then one more page",
		 {{0x40053000, 3, true, origin + 0x3000},
		  {0x40200000, 1024, true, origin + 0x200000},
		  {0x48000000, 1, true, origin + 0x600000}}},
		{"exactly 2 MiB on a 2 MiB boundary: 2 MiB",
		 {{0x40001000, 1, true, origin + 0x1000}, {0x40200000, 512, true, origin + 0x200000}}},
		{"on 2 MiB but smaller than 2 MiB: 64 KiB only",
		 {{0x40001000, 1, true, origin + 0x1000}, {0x40400000, 511, true, origin + 0x10000}}},
		{"2 MiB or more off a 2 MiB boundary: 64 KiB only",
		 {{0x40001000, 1, true, origin + 0x1000}, {0x40410000, 512, true, origin + 0x10000}}},
		{"offset within 64 KiB kept after a large region",
		 {{0x40000000, 512, true, origin}, {0x4020f000, 2, true, origin + 0x20f000}}},
		{"descriptors without the runtime bit are left alone",
		 {{0x40000000, 16, false, keep}, {0x40013000, 1, true, origin + 0x3000}, {0x50000000, 4, false, keep}}},
		{"no runtime region", {{0x40000000, 16, false, keep}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		map m(c.regions);
		std::vector<uint8_t> table(m.bytes.size(), 0);
		// Starts at a wrong value, so a count that is never written shows up even when the right
		// answer is 0.
		uint32_t count = 99;
		ASSERT_EQ(stub_fill_remap_table(m.bytes.data(), m.filled(), m.desc_size,
		                                reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(table.data()),
		                                static_cast<uint32_t>(table.size()), &count),
		          EFI_SUCCESS);
		// Index into the table, which advances only on runtime regions and so falls behind the map
		// index when others are skipped.
		size_t runtime = 0;
		for (size_t i = 0; i < c.regions.size(); ++i) {
			EXPECT_EQ(m.at(i).VirtualStart, c.regions[i].expected_virtual) << "descriptor " << i;
			if (!c.regions[i].runtime)
				continue;
			/* The table holds the same descriptor, whole, in map order. */
			EXPECT_EQ(std::memcmp(table.data() + runtime * m.desc_size, m.bytes.data() + i * m.desc_size,
			                      m.desc_size),
			          0);
			++runtime;
		}
		EXPECT_EQ(count, runtime);

		/* A second run, as after a retried exit, gives the same addresses. */
		map again(c.regions);
		uint32_t count2 = 0;
		stub_fill_remap_table(again.bytes.data(), again.filled(), again.desc_size,
		                      reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(table.data()),
		                      static_cast<uint32_t>(table.size()), &count2);
		// The filler and the skipped descriptors are part of this comparison, so it also covers
		// bytes that the fill should not touch.
		EXPECT_EQ(again.bytes, m.bytes);
		EXPECT_EQ(count2, count);
	}
}

TEST_F(RemapTest, VirtualMapSwitchedOff)
{
	stub_skip_virtual_map = 1;
	// With the switch on, runtime regions are mapped to their own physical addresses. VirtualStart
	// begins as keep, so the stub must actually write these values.
	map m({{0x40013000, 3, true, 0x40013000}, {0x40200000, 1024, true, 0x40200000}, {0x1000, 1, false, keep}});
	std::vector<uint8_t> table(m.bytes.size(), 0x5a);
	uint32_t count = 99;
	// A room of 0 is no error here, because no descriptor is meant for the table.
	EXPECT_EQ(stub_fill_remap_table(m.bytes.data(), m.filled(), m.desc_size,
	                                reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(table.data()), 0, &count),
	          EFI_SUCCESS);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(m.at(0).VirtualStart, 0x40013000u);
	EXPECT_EQ(m.at(1).VirtualStart, 0x40200000u);
	EXPECT_EQ(m.at(2).VirtualStart, keep);
	EXPECT_EQ(table, std::vector<uint8_t>(m.bytes.size(), 0x5a));
}

/* The table's room is the probed map; the fill never writes past it. */
TEST_F(RemapTest, NeverWritesPastTheRoom)
{
	struct room_case {
		uint32_t desc_size;
		uint32_t room;
		EFI_STATUS status;
		uint32_t count;
	};
	// Only whole descriptors count: 143 bytes hold two of 48, since the third would need 144, and
	// 40 bytes hold none.
	const std::vector<room_case> cases = {
		{48, 3 * 48, EFI_SUCCESS, 3}, {48, 3 * 48 - 1, EFI_BUFFER_TOO_SMALL, 2},
		{48, 40, EFI_BUFFER_TOO_SMALL, 0}, {40, 2 * 40, EFI_BUFFER_TOO_SMALL, 2}, {64, 0, EFI_BUFFER_TOO_SMALL, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.desc_size << " " << c.room);
		map m({{0x40000000, 1, true, 0}, {0x40100000, 1, true, 0}, {0x40200000, 1, true, 0}}, c.desc_size);
		// The 64 bytes behind the stated room act as a guard, and any write past it changes them.
		std::vector<uint8_t> table(c.room + 64, 0x77);
		uint32_t count = 99;
		EXPECT_EQ(stub_fill_remap_table(m.bytes.data(), m.filled(), c.desc_size,
		                                reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(table.data()), c.room, &count),
		          c.status);
		EXPECT_EQ(count, c.count);
		EXPECT_EQ(std::vector<uint8_t>(table.begin() + c.room, table.end()), std::vector<uint8_t>(64, 0x77));
		/* The map itself still gets its addresses. */
		EXPECT_EQ(m.at(2).VirtualStart, origin + 0x20000);
	}
}

TEST_F(RemapTest, ZeroDescriptorSizeEndsTheWalk)
{
	map m({{0x40000000, 1, true, 0}});
	uint32_t count = 99;
	EFI_MEMORY_DESCRIPTOR table[1];
	// A stride of 0 would never move the walk forward, so it has to stop at once with an empty
	// table.
	EXPECT_EQ(stub_fill_remap_table(m.bytes.data(), m.filled(), 0, table, sizeof(table), &count), EFI_SUCCESS);
	EXPECT_EQ(count, 0u);
}

TEST_F(RemapTest, TableSizedByTheProbe)
{
	// Taken before the call, because the table's own allocation can change the memory map.
	const size_t probed = fw.memory_map().size() * 48;
	EFI_MEMORY_DESCRIPTOR *table = nullptr;
	UINTN room = 0, desc_size = 0;
	UINT32 version = 0;
	ASSERT_EQ(stub_alloc_remap_table(&table, &room, &desc_size, &version), EFI_SUCCESS);
	// The probe offers too little room on purpose. EFI_BUFFER_TOO_SMALL is its good outcome and
	// delivers the needed size.
	const auto probe = fw.calls_named("GetMemoryMap").at(0);
	EXPECT_EQ(probe.status, EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(desc_size, 48u);
	EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
	EXPECT_EQ(room, probed);
	ASSERT_EQ(fw.live_allocations().size(), 1u);
	EXPECT_EQ(fw.live_allocations()[0].size, room);
	EXPECT_EQ(fw.live_allocations()[0].type, EfiLoaderData);
	EXPECT_EQ(fw.live_allocations()[0].address, reinterpret_cast<uintptr_t>(table));

	struct failure_case {
		const char *service;
		EFI_STATUS injected;
		EFI_STATUS expected;
	};
	// Success from the probe is as unusable as a device error, because no required size comes with
	// it; both become EFI_LOAD_ERROR.
	for (const auto &c : std::vector<failure_case>{{"GetMemoryMap", EFI_SUCCESS, EFI_LOAD_ERROR},
	                                               {"GetMemoryMap", EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
	                                               {"AllocatePool", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}}) {
		SCOPED_TRACE(c.service);
		fw.fail(c.service, c.injected);
		EFI_MEMORY_DESCRIPTOR *none = nullptr;
		EXPECT_EQ(stub_alloc_remap_table(&none, &room, &desc_size, &version), c.expected);
		EXPECT_EQ(none, nullptr);
		// The one block left is the table from the successful call above, so the failed attempts
		// leave nothing allocated.
		EXPECT_EQ(fw.live_allocations().size(), 1u);
	}
}

} // namespace
