/*
 * Boots the stub from stub_firmware_start against a fake firmware and judges it by what it leaves
 * behind: status, console text, the log of service calls, live allocations, configuration tables
 * and the memory map. A boot that reaches the boot core ends in an exception, which run() turns
 * into an outcome; a boot that fails returns a status instead. The stub keeps state in globals, so
 * the fixture resets them for each test, and tests that loop over cases reset the firmware and the
 * globals they depend on before each round. Arranged faults and protocols must come after that
 * reset and before run(). A last test checks the ram disk limit as a plain function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <libfdt.h>

#include "stub/cpu_state.h"
#include "stub/entry.h"
#include "stub/files.h"
#include "stub/graphics.h"
#include "stub/heap_reserve.h"
#include "stub/log.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "stub/system_table.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

// Both strings are matched against fake::console_text, where a line ends in "\n"; the raw console
// output holds "\r\n".
const std::string booting = "EFI stub: Booting Kavro Kernel...\n";
const std::string entering = "EFI stub: Entering in SVC mode with MMU enabled\n";

// A successful boot does not return, so status then keeps its initial EFI_SUCCESS. Tests look at
// entered to tell whether the boot core was reached.
struct outcome {
	EFI_STATUS status = EFI_SUCCESS;
	std::optional<fake::entered_boot_core> entered;
};

/* A graphics output with one usable mode, enough for a framebuffer record. */
struct fake_gop {
	// mode points to info and proto points to mode, so a copy of this object would still refer to
	// the original's members.
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {0, 800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800};
	// One mode, number 0, with 800 * 600 * 4 = 1920000 bytes of framebuffer at 0x10000000.
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {1, 0, &info, sizeof(info), 0x10000000, 800 * 600 * 4};
	EFI_GRAPHICS_OUTPUT_PROTOCOL proto = {query, set, nullptr, &mode};
	static EFI_STATUS query(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32, UINTN *, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **)
	{
		// With both calls refused, a boot can learn the picture's layout only from the current
		// mode's info.
		return EFI_UNSUPPORTED;
	}
	static EFI_STATUS set(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32) { return EFI_UNSUPPORTED; }
};

class EntryTest : public fake::fixture {
public:
	using fake::fixture::fw;
	/* Flags and threshold live for the whole image: start each test afresh. */
	EntryTest()
	{
		// 7 is also the level EmptyLoadOptions expects to find after a boot without options.
		stub_log_threshold = 7;
		stub_skip_virtual_map = 0;
		stub_opt_pci_dma_off = 0;
		stub_opt_noinitrd = 0;
		stub_text_to_path_proto = nullptr;
		stub_heap_reserved = {};
		stub_cpu_record_ptr = nullptr;
		// The default registers describe a processor the stub accepts; tests that want a refusal
		// overwrite single fields.
		fake::cpu = fake::cpu_registers();
		place_image_in_free_memory();
	}
	~EntryTest() override
	{
		// Options such as "quiet" and "efi=novamap" change these two, and tests outside this
		// fixture do not reset them.
		stub_log_threshold = 7;
		stub_skip_virtual_map = 0;
	}

	/* The image's link-time bounds point into conventional memory of the
	 * fake, so the pages above the stack top can be had. */
	void place_image_in_free_memory()
	{
		// 4 MiB above the base of the fake's memory. It is computed from fw, so it has to be done
		// again after a reset.
		const uint32_t start = static_cast<uint32_t>(fw.base()) + 0x400000;
		// The last value is the stack top. The heap is the 0x10000 bytes above it, rounded up to
		// whole pages at both ends: offsets 0x9a00 to 0x19a00 become 0xa000 to 0x1a000, which is
		// 16 pages.
		fake::image_bounds = {start, start + 0x9000, start + 0x9a00};
	}

	outcome run(const std::u16string &options)
	{
		fw.set_load_options(options);
		outcome o;
		// The fake boot core throws when it is entered, since the real one would not come back.
		// The exception carries what it was handed.
		try {
			o.status = stub_firmware_start(fw.image_handle(), fw.system_table());
		} catch (const fake::entered_boot_core &e) {
			o.entered = e;
		}
		return o;
	}

	/* Names of the calls that give memory or tables back, from index on. */
	std::vector<std::string> releases_after(size_t from) const
	{
		std::vector<std::string> r;
		const auto &calls = fw.calls();
		for (size_t i = from; i < calls.size(); ++i) {
			// Arguments are logged in the service's own order: for FreePages the page count is
			// second, for InstallConfigurationTable the table, where null removes the entry.
			const auto &c = calls[i];
			if (c.name == "FreePages")
				r.push_back("FreePages " + std::to_string(c.args[1]));
			else if (c.name == "FreePool")
				r.push_back("FreePool");
			else if (c.name == "InstallConfigurationTable" && c.args[1] == 0)
				r.push_back("withdraw");
		}
		return r;
	}

	// One descriptor has to hold the whole range [start, end). Two adjoining descriptors of the
	// same type do not count, so a range that was split in the map fails.
	bool map_covers(UINT64 start, UINT64 end, UINT32 type) const
	{
		for (const auto &d : fw.memory_map())
			if (d.type == type && d.start <= start && end <= d.start + d.pages * 4096)
				return true;
		return false;
	}
};

TEST_F(EntryTest, WrongSignatureSaysNothing)
{
	// Flipping one bit is enough to make the signature wrong.
	fw.system_table()->Hdr.Signature ^= 1;
	stub_system_table_ptr = nullptr;
	const outcome o = run(u"quiet");
	EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
	// The pointer is stored even though the table is refused.
	EXPECT_EQ(stub_system_table_ptr, fw.system_table());
	EXPECT_TRUE(fw.conout().empty());
	EXPECT_TRUE(fw.calls().empty());
}

// Before ARMv7 (no Thumb-2, and no LPAE either) the ARM-state entry refuses
// the processor with the processor check's words, calling nothing but the
// console. ARMv6T2 has Thumb-2, but its ARM-state "mov pc, lr" does not
// return to a Thumb-2 caller. The boot test below runs with an ARMv7's fields.
TEST_F(EntryTest, ProcessorWithoutThumb2IsRefusedAtTheEntry)
{
	struct id_case {
		uint32_t id_pfr0, id_isar1;
	};
	// The last case reports Thumb-2 in id_pfr0, so its refusal has to come from id_isar1.
	for (const id_case c : {id_case{0x0u, 0x0u} /* before the CPUID scheme */,
	                        id_case{0x00000011u, 0x12002111u} /* ARMv6, Thumb-1 */,
	                        id_case{0x00000031u, 0x12112111u} /* ARMv6T2: loads interwork, ALU writes not */}) {
		SCOPED_TRACE(c.id_pfr0);
		fake::cpu.id_pfr0 = c.id_pfr0;
		fake::cpu.id_isar1 = c.id_isar1;
		// The firmware is not reset between rounds, so its console and call log keep growing; each
		// round is measured from here.
		const size_t lines = fw.conout().size();
		const outcome o = run(u"quiet");
		EXPECT_EQ(o.status, EFI_UNSUPPORTED);
		ASSERT_EQ(fw.conout().size(), lines + 1);
		// The message appears in spite of "quiet", which does not hold back errors.
		EXPECT_EQ(fw.conout().back(), u"EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
		for (const auto &c : fw.calls())
			EXPECT_EQ(c.name, "OutputString");
	}
}

TEST_F(EntryTest, BootsThroughToTheBootCore)
{
	const outcome o = run(u"console=ttyAMA0");
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	EXPECT_TRUE(fw.misuse().empty());
	// A home of 0 means the image stayed where it was loaded.
	EXPECT_EQ(o.entered->home, 0u);
	// The kernel lies 0x8000 above a 2 MiB boundary, for example at 0x40208000.
	EXPECT_EQ(o.entered->kernel % 0x200000, 0x8000u);
	const std::string console = fake::console_text(fw);
	// rfind with position 0 finds the text only at the very start, so this is a prefix test.
	EXPECT_EQ(console.rfind(booting, 0), 0u) << console;
	EXPECT_GT(console.find(entering), 0u) << console;
	// npos is greater than 0 as well, so the line above passes for missing text and this one is
	// needed.
	EXPECT_NE(console.find(entering), std::string::npos) << console;
	EXPECT_NE(console.find("EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n"), std::string::npos);

	/* What stays for the kernel. */
	const auto *memreserve = static_cast<const stub_memreserve_block *>(fw.config_table(stub_memreserve_guid));
	// An assertion, because the next lines read through the pointer.
	ASSERT_NE(memreserve, nullptr);
	EXPECT_EQ(memreserve->first, 0u);
	EXPECT_EQ(memreserve->second, 0u);
	EXPECT_EQ(memreserve->third, 0u);
	EXPECT_NE(fw.config_table(stub_cpu_record_guid), nullptr);
	EXPECT_NE(fw.config_table(stub_memmap_table_guid), nullptr);
	/* The kernel reserve: 32 MiB from 0x5000 below the kernel. */
	EXPECT_TRUE(map_covers(o.entered->kernel - 0x5000, o.entered->kernel - 0x5000 + 0x2000000, EfiLoaderData));
}

/* A kernel that decompresses past 32 MiB: memory just large enough for its
 * grown reserve, so that with a 32 MiB reserve the tree, taken from the top,
 * would land in the kernel's tail. The kernel's map shows the whole range
 * held, nothing else the stub holds lies in what the decompression writes,
 * and a failed boot gives all of it back. */
TEST_F(EntryTest, LargeKernelIsCoveredByItsReserve)
{
	constexpr uint32_t length = 48u << 20;
	// A failed ASSERT leaves the test at once. The destructor still puts the length back, so later
	// tests do not boot the large kernel.
	struct restore {
		~restore() { fake::kernel_length = fake::default_kernel_length; }
	} restore_length;
	fake::kernel_length = length;
	fake::config cfg;
	cfg.memory_size = 56u << 20;
	for (const bool exit_fails : {false, true}) {
		SCOPED_TRACE(exit_fails ? "exit fails" : "boots");
		// The reset gives a new firmware, so the records of the last round's heap and processor
		// record are cleared and the image is placed anew.
		reset(cfg);
		stub_heap_reserved = {};
		stub_cpu_record_ptr = nullptr;
		place_image_in_free_memory();
		if (exit_fails)
			fw.fail("ExitBootServices", EFI_DEVICE_ERROR);
		// Calls made before the boot are left out of the releases counted below.
		const size_t first = fw.calls().size();
		const outcome o = run(u"console=ttyAMA0");
		if (exit_fails) {
			ASSERT_FALSE(o.entered);
			EXPECT_EQ(o.status, EFI_LOAD_ERROR);
			const auto released = releases_after(first);
			// The reserve starts 0x5000 below the kernel: 48 MiB is 12288 pages and 0x5000 is 5
			// more, so 12293 pages must come back in one call.
			const std::string reserve = "FreePages " + std::to_string((length + 0x5000) / 4096);
			EXPECT_NE(std::find(released.begin(), released.end(), reserve), released.end());
			// Only page allocations must all be gone; a failed boot may leave pools, such as the
			// command line.
			for (const auto &a : fw.live_allocations())
				EXPECT_NE(a.what, fake::kind::pages) << std::hex << a.address << " " << a.size;
			EXPECT_TRUE(fw.misuse().empty());
			continue;
		}
		ASSERT_TRUE(o.entered) << fake::console_text(fw);
		// The addition is done in 64 bits, so that the end of a kernel high in memory cannot wrap.
		const UINT64 lo = o.entered->kernel - 0x4000, hi = UINT64(o.entered->kernel) + length;
		EXPECT_TRUE(map_covers(lo - 0x1000, hi, EfiLoaderData));
		// Two half-open ranges overlap when each starts before the other ends.
		EXPECT_FALSE(o.entered->tree < hi && lo < UINT64(o.entered->tree) + o.entered->tree_size)
			<< std::hex << "tree at " << o.entered->tree;
		size_t reserves = 0;
		for (const auto &a : fw.live_allocations()) {
			// The allocation that holds the whole range is the reserve itself. It is counted and
			// not tested for overlap, which it would fail.
			if (a.address <= lo && hi <= a.address + a.size) {
				++reserves;
				continue;
			}
			EXPECT_FALSE(a.address < hi && lo < a.address + a.size)
				<< std::hex << a.address << "-" << a.address + a.size << " in the kernel's " << lo << "-" << hi;
		}
		// Exactly one: none would mean the range is not held in one piece, two that the same
		// memory was given out twice.
		EXPECT_EQ(reserves, 1u);
	}
}

/* The decompression heap above the image is the first thing allocated, and
 * the kernel's memory map shows it taken. */
TEST_F(EntryTest, HeapAboveTheImageIsReserved)
{
	// The start is rounded up, not down, because the page with the stack top also holds the end of
	// the image.
	const uint32_t heap_lo = (fake::image_bounds.stack_top + 0xfff) & ~0xfffu;
	const uint32_t heap_hi = (fake::image_bounds.stack_top + 0x10000 + 0xfff) & ~0xfffu;
	const outcome o = run(u"efi=debug");
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	char line[96];
	// The debug line gives the bounds before rounding, unlike the pages allocated.
	snprintf(line, sizeof(line), "EFI stub: DEBUG: decompression heap at 0x%x-0x%x\n", fake::image_bounds.stack_top,
	         fake::image_bounds.stack_top + 0x10000);
	EXPECT_NE(fake::console_text(fw).find(line), std::string::npos) << fake::console_text(fw);
	const auto allocs = fw.calls_named("AllocatePages");
	ASSERT_FALSE(allocs.empty());
	// AllocateAddress asks for one exact place, so the result must equal the address computed
	// above.
	EXPECT_EQ(allocs[0].args[0], AllocateAddress);
	EXPECT_EQ(allocs[0].result, heap_lo);
	EXPECT_EQ(allocs[0].args[2], (heap_hi - heap_lo) / 4096);
	// Stops at the first page allocation; a pool taken before it could have landed in the heap's
	// pages.
	for (const auto &c : fw.calls()) {
		if (c.name == "AllocatePages")
			break;
		EXPECT_NE(c.name, "AllocatePool");
	}
	EXPECT_TRUE(map_covers(heap_lo, heap_hi, EfiLoaderData));
	EXPECT_EQ(o.entered->home, 0u);
	// The kernel's reserve begins 0x5000 below the kernel and must not begin at the heap.
	EXPECT_NE(o.entered->kernel - 0x5000, heap_lo);
}

TEST_F(EntryTest, TakenHeapMovesTheImage)
{
	/* Put the stack top just below memory the firmware keeps. */
	const uint32_t top = static_cast<uint32_t>(fw.base()) + fw.memory_size() - 0x100000;
	// The heap would run from top - 0x10800 to top - 0x800, in pages up to top, where it cannot be
	// had.
	fake::image_bounds = {top - 0x20000, top - 0x11000, top - 0x10800};
	const outcome o = run(u"");
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	ASSERT_NE(o.entered->home, 0u);
	EXPECT_EQ(fake::console_text(fw).find("DEBUG"), std::string::npos);
	// The new home takes the image and the heap behind it: 0xf800 + 0x10000 bytes, rounded up to
	// 0x20000 when top is page-aligned.
	const uint32_t home_bytes = ((top - 0x10800 + 0x10000 + 0xfff) & ~0xfffu) - (top - 0x20000);
	// Loader code rather than loader data, as the moved image runs from here.
	EXPECT_TRUE(map_covers(o.entered->home, o.entered->home + home_bytes, EfiLoaderCode));
	EXPECT_EQ(o.entered->home % 4096, 0u);

	/* Neither place left, the boot stops before anything else. */
	reset(fake::config());
	fake::image_bounds = {top - 0x20000, top - 0x11000, top - 0x10800};
	// The 2 picks the second call. The first, at the stack top, fails by itself; the second is the
	// attempt to find a new home.
	fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 2);
	const outcome none = run(u"");
	EXPECT_FALSE(none.entered);
	EXPECT_EQ(none.status, EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(fake::console_text(fw), "EFI stub: ERROR: Unable to reserve memory for the decompression heap\n");
	EXPECT_TRUE(fw.live_allocations().empty());
}

/* Index of the first call of a service that ended with a status. */
size_t first_call(const std::vector<fake::call_record> &calls, const std::string &name, EFI_STATUS status)
{
	for (size_t i = 0; i < calls.size(); ++i)
		if (calls[i].name == name && calls[i].status == status)
			return i;
	// Marks the test as failed but lets it go on. The size returned as index makes releases_after
	// give an empty list.
	ADD_FAILURE() << "no " << name << " call with that status";
	return calls.size();
}

/* Failures of the entry and of the boot sequence: messages, status, and the
 * releases in their order from the point of failure on. */
TEST_F(EntryTest, FailureRows)
{
	// 16 pages are the heap as place_image_in_free_memory lays it out, and 8192 pages are the 32
	// MiB kernel reserve.
	const std::string heap_pages = "FreePages 16";
	const std::string reserve = "FreePages 8192";
	using calls_t = std::vector<fake::call_record>;
	struct failure_case {
		const char *what;
		std::u16string options;
		std::function<void(EntryTest &)> arrange;
		// Gives the index in the call log from which releases are counted, so that what a healthy
		// boot frees earlier does not show up.
		std::function<size_t(const calls_t &)> failed_at;
		EFI_STATUS status;
		std::string console_start; /* the console begins with this */
		std::string console_end;   /* and ends with this */
		std::vector<std::string> releases;
	};
	// Releases mostly mirror the order of taking: the heap, taken first, goes last, and the kernel
	// reserve goes just before it. The status need not be the injected one: a failed placement
	// gives EFI_NOT_FOUND and a failed exit EFI_LOAD_ERROR.
	const std::vector<failure_case> cases = {
		{"no loaded image", u"", [](EntryTest &t) { t.fw.fail("HandleProtocol", EFI_UNSUPPORTED); },
		 [](const calls_t &c) { return first_call(c, "HandleProtocol", EFI_UNSUPPORTED); }, EFI_UNSUPPORTED,
		 "EFI stub: ERROR: Failed to get loaded image protocol\n", "", {}},
		{"no command line", u"x", [](EntryTest &t) { t.fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES); },
		 [](const calls_t &c) { return first_call(c, "AllocatePool", EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n", "", {heap_pages}},
		{"option scan", u"quiet", [](EntryTest &t) { t.fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 2); },
		 [](const calls_t &c) { return first_call(c, "AllocatePool", EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: Failed to parse options\n", "", {"FreePool", heap_pages}},
		{"placement", u"", [](EntryTest &t) { t.fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 2, 0); },
		 [](const calls_t &c) { return first_call(c, "AllocatePages", EFI_OUT_OF_RESOURCES); }, EFI_NOT_FOUND, booting,
		 "EFI stub: ERROR: Failed to relocate kernel\n", {"FreePool", heap_pages}},
		{"no LPAE", u"", [](EntryTest &) { fake::cpu.id_mmfr0 = 0x3; },
		 [](const calls_t &c) {
			 // No service call fails in this row, so the count starts at the first table
			 // installed. A null table is a withdrawal and is passed over.
			 for (size_t i = 0; i < c.size(); ++i)
				 if (c[i].name == "InstallConfigurationTable" && c[i].args[1] != 0)
					 return i;
			 return c.size();
		 },
		 EFI_UNSUPPORTED, booting, "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n",
		 {"withdraw", "FreePool", reserve, heap_pages}},
		{"device-tree hand-over", u"", [](EntryTest &t) { t.fw.fail("ExitBootServices", EFI_DEVICE_ERROR); },
		 [](const calls_t &c) { return first_call(c, "ExitBootServices", EFI_DEVICE_ERROR); }, EFI_LOAD_ERROR, booting,
		 "EFI stub: ERROR: Exit boot services failed.\n"
		 "EFI stub: ERROR: Failed to update FDT and exit boot services\n",
		 {"FreePages 512", "FreePool", "withdraw", "FreePool", reserve, heap_pages}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		stub_log_threshold = 7;
		stub_heap_reserved = {};
		stub_cpu_record_ptr = nullptr;
		fake::cpu = fake::cpu_registers();
		place_image_in_free_memory();
		// One object serves every row and outlives the loop body, so the firmware's pointer to it
		// stays good until the next reset.
		static fake_gop gop;
		// With a graphics output present, a framebuffer record is made, and its withdrawal shows
		// in the rows that fail late.
		fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.proto);
		// Has to follow the resets above, which would undo the injected fault or the changed
		// register.
		c.arrange(*this);
		const outcome o = run(c.options);
		ASSERT_FALSE(o.entered);
		EXPECT_EQ(o.status, c.status);
		const std::string console = fake::console_text(fw);
		EXPECT_EQ(console.rfind(c.console_start, 0), 0u) << console;
		ASSERT_GE(console.size(), c.console_end.size());
		// Only start and end are compared; rows that fail late print other lines between them.
		EXPECT_EQ(console.substr(console.size() - c.console_end.size()), c.console_end) << console;
		EXPECT_EQ(releases_after(c.failed_at(fw.calls())), c.releases);
		EXPECT_TRUE(fw.misuse().empty());
		/* What a failure leaves: the records already installed, and the
		 * command line from its creation on (not after a failed scan). */
		const bool past_cpu_check = c.releases.size() == 6;
		// Only the last row has six releases. It alone gets beyond the processor check, and these
		// three records are expected from there on.
		EXPECT_EQ(fw.config_table(stub_cpu_record_guid) != nullptr, past_cpu_check);
		EXPECT_EQ(fw.config_table(stub_memreserve_guid) != nullptr, past_cpu_check);
		EXPECT_EQ(fw.config_table(stub_memmap_table_guid) != nullptr, past_cpu_check);
		const std::string line = fake::to_utf8(c.options);
		// The command line is recognised by content: a loader-data pool of the text's length plus
		// its NUL. With empty options that is a single zero byte.
		size_t line_pools = 0;
		for (const auto &a : fw.live_allocations())
			if (a.what == fake::kind::pool && a.type == EfiLoaderData && a.size == line.size() + 1 &&
			    std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(a.address)), line.c_str(),
			                line.size() + 1) == 0)
				++line_pools;
		const std::string what = c.what;
		// In the first two rows the line was never made; after a failed scan it was freed.
		const bool line_gone = what == "no loaded image" || what == "no command line" || what == "option scan";
		EXPECT_EQ(line_pools, line_gone ? 0u : 1u);
		/* The framebuffer record never outlives a failed boot. */
		EXPECT_EQ(fw.config_table(stub_fb_record_guid), nullptr);
	}
}

/* The framebuffer record: none without graphics output; created and
 * withdrawn again when no output is usable; kept for a usable one. */
TEST_F(EntryTest, FramebufferRecordFollowsTheOutputs)
{
	struct gop_case {
		const char *what;
		std::optional<EFI_GRAPHICS_PIXEL_FORMAT> format;
		bool installed_once;
		bool kept;
	};
	const std::vector<gop_case> cases = {
		{"no graphics output", {}, false, false},
		{"only a Blt output", PixelBltOnly, true, false},
		{"a usable output", PixelBlueGreenRedReserved8BitPerColor, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		stub_heap_reserved = {};
		stub_cpu_record_ptr = nullptr;
		place_image_in_free_memory();
		fake_gop gop;
		if (c.format) {
			// Changed before the protocol is installed; the mode refers to this same info, so the
			// boot sees the new format.
			gop.info.PixelFormat = *c.format;
			fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.proto);
		}
		const outcome o = run(u"");
		ASSERT_TRUE(o.entered) << fake::console_text(fw);
		size_t installs = 0;
		// The log holds only the GUID's address, so the GUID is compared by content. Withdrawals
		// pass a null table and are not counted.
		for (const auto &call : fw.calls())
			if (call.name == "InstallConfigurationTable" && call.args[1] != 0 &&
			    std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(call.args[0])),
			                &stub_fb_record_guid, sizeof(EFI_GUID)) == 0)
				++installs;
		EXPECT_EQ(installs, c.installed_once ? 1u : 0u);
		// For the Blt output this is false although one install was counted: the record was taken
		// back.
		EXPECT_EQ(fw.config_table(stub_fb_record_guid) != nullptr, c.kept);
	}
}

/* No load options at all: the defaults hold, and the tree gets no bootargs. */
TEST_F(EntryTest, EmptyLoadOptions)
{
	// run() would set the options from a string, so this test empties them directly and repeats
	// its try block.
	fw.set_load_options_raw({});
	outcome o;
	try {
		o.status = stub_firmware_start(fw.image_handle(), fw.system_table());
	} catch (const fake::entered_boot_core &e) {
		o.entered = e;
	}
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	// The tree is handed over as a 32-bit address, which in the fake can be read as an ordinary
	// pointer.
	const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
	const int chosen = fdt_path_offset(tree, "/chosen");
	ASSERT_GE(chosen, 0);
	EXPECT_EQ(fdt_getprop(tree, chosen, "bootargs", nullptr), nullptr);
	EXPECT_EQ(stub_log_threshold, 7);
	EXPECT_EQ(fw.count("SetVirtualAddressMap"), 1u);
}

TEST_F(EntryTest, QuietKeepsOnlyErrors)
{
	// The failed exit makes the stub print errors at all; the whole console must then equal those
	// two lines.
	fw.fail("ExitBootServices", EFI_DEVICE_ERROR);
	const outcome o = run(u"quiet");
	EXPECT_EQ(o.status, EFI_LOAD_ERROR);
	EXPECT_EQ(fake::console_text(fw),
	          "EFI stub: ERROR: Exit boot services failed.\n"
	          "EFI stub: ERROR: Failed to update FDT and exit boot services\n");
}

TEST_F(EntryTest, RuntimePropertiesDecideTheVirtualMap)
{
	struct rt_case {
		const char *what;
		std::optional<UINT32> supported;
		std::u16string options;
		bool virtual_map;
	};
	// Bit 0x80 stands for SetVirtualAddressMap. 0x3f7f is the full mask 0x3fff without it, and
	// 0xffffc000 has bits only above the mask.
	const std::vector<rt_case> cases = {
		{"no table", {}, u"", true},
		{"table with SetVirtualAddressMap", 0x80, u"", true},
		{"table without it", 0x3f7f, u"", false},
		{"only bits above the mask", 0xffffc000, u"", false},
		{"novamap wins over the table", 0x3fff, u"efi=novamap", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		// A row may leave this set, and the next row would then skip the map whatever its table
		// says.
		stub_skip_virtual_map = 0;
		stub_heap_reserved = {};
		place_image_in_free_memory();
		EFI_RT_PROPERTIES_TABLE *table = nullptr;
		if (c.supported) {
			table = static_cast<EFI_RT_PROPERTIES_TABLE *>(fw.firmware_alloc(sizeof(*table)));
			*table = {1, sizeof(*table), *c.supported};
			fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, table);
		}
		const outcome o = run(c.options);
		ASSERT_TRUE(o.entered) << fake::console_text(fw);
		EXPECT_EQ(fw.count("SetVirtualAddressMap"), c.virtual_map ? 1u : 0u);
	}
}

TEST_F(EntryTest, MemreserveFailuresOnlyReport)
{
	struct memreserve_case {
		const char *service;
		std::string message;
	};
	const std::vector<memreserve_case> cases = {
		{"AllocatePool", "EFI stub: ERROR: Failed to allocate memreserve entry!\n"},
		{"InstallConfigurationTable", "EFI stub: ERROR: Failed to install memreserve config table!\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.service);
		reset(fake::config());
		stub_heap_reserved = {};
		stub_cpu_record_ptr = nullptr;
		place_image_in_free_memory();
		/* Only the memreserve step's call fails: the 16-byte pool taken once
		 * the processor record is installed, or the install of its GUID. */
		const bool pool = c.service == std::string("AllocatePool");
		// The hook runs for each call of the service, after the call was logged. A status makes
		// the call fail with it; nullopt lets it through.
		fw.hook(c.service, [&, pool]() -> std::optional<EFI_STATUS> {
			const auto &last = fw.calls().back();
			// The processor record's table tells the memreserve pool from earlier pools of the
			// same size.
			const bool ours = pool ? last.args[1] == 16 && fw.config_table(stub_cpu_record_guid) != nullptr
			                       : std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(last.args[0])),
			                                     &stub_memreserve_guid, sizeof(EFI_GUID)) == 0;
			if (ours)
				return EFI_OUT_OF_RESOURCES;
			return std::nullopt;
		});
		const outcome o = run(u"");
		// Either failure costs only the record; the kernel is still started.
		ASSERT_TRUE(o.entered) << fake::console_text(fw);
		EXPECT_NE(fake::console_text(fw).find(c.message), std::string::npos) << fake::console_text(fw);
		EXPECT_EQ(fw.config_table(stub_memreserve_guid), nullptr);
		// After a failed install the 16-byte block must have been freed. The processor record is
		// exempt, in case its size is the same.
		for (const auto &a : fw.live_allocations())
			EXPECT_FALSE(a.what == fake::kind::pool && a.size == 16 && a.type == EfiLoaderData &&
			             reinterpret_cast<void *>(static_cast<uintptr_t>(a.address)) != stub_cpu_record_ptr);
	}
}

TEST(EntryLimits, RamDiskHardLimit)
{
	struct limit_case {
		uint32_t kernel;
		uint32_t limit;
	};
	// The limit is the kernel's address rounded down to 4 MiB plus 512 MiB: 0x403f8000 gives
	// 0x40000000 + 0x20000000 = 0x60000000, and 0x40408000 gives 0x60400000. From 0xe0000000 up
	// the sum no longer fits 32 bits, and the limit is 0xffffffff.
	const limit_case cases[] = {
		{0x40008000, 0x60000000}, {0x40208000, 0x60000000}, {0x403f8000, 0x60000000}, {0x40408000, 0x60400000},
		{0xdfc08000, 0xffc00000}, {0xe0008000, 0xffffffff}, {0xfe008000, 0xffffffff},
	};
	for (const auto &c : cases)
		EXPECT_EQ(stub_initrd_hard_limit(c.kernel), c.limit) << std::hex << c.kernel;
}

} // namespace
