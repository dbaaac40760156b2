/*
 * Runs the stub's device tree handoff on the fake firmware, from the choice of a source tree
 * through its copy and the final memory map to the exit from boot services. A successful handoff
 * ends in a fake::entered_boot_core exception, which HandoffTest::run turns into an outcome
 * carrying the tree's address; a failed one returns a status. Tests arrange files, tables and
 * failing calls, run once, then compare console text, the handed-over tree, the installed map
 * record, the recorded calls and the allocations left. The stub's switches are globals, which the
 * fixture's constructor sets to known values. Some tests call the exit and finalizing steps
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libfdt.h>

#include "stub/cpu_state.h"
#include "stub/files.h"
#include "stub/handoff.h"
#include "stub/log.h"
#include "stub/heap_reserve.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "stub/remap.h"
#include "stub/secure_boot.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_file_system.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/hand_tree.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
// Without the address sanitizer this only evaluates its arguments, so the short-file test still
// checks the result but cannot notice a read past the end.
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Only passed through: the boot core must be entered with this same value.
constexpr uint32_t kernel = 0x40208000;
// The last line of each failed handoff, after whatever more exact message the failing step
// printed.
const std::string fail_line = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
const std::string construct_line = "EFI stub: ERROR: Unable to construct new device tree.\n";

// Reads byte by byte, so it works at any alignment and does not depend on the stub's own
// big-endian reader.
uint32_t be32(const void *p)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// High word first. Property values in a tree are aligned to four bytes only, so a single
// eight-byte load could be misaligned.
uint64_t be64(const void *p)
{
	return (uint64_t(be32(p)) << 32) | be32(static_cast<const uint8_t *>(p) + 4);
}

/* A device tree built with libfdt for the firmware or a "dtb=" file. */
std::vector<uint8_t> make_tree(int reservations, const char *bootargs, bool stale_properties, size_t pad = 0,
                               const char *model = "test-board")
{
	// Working room, larger than the result. The tree is packed and cut to its exact size at the
	// end, so the stub gets a source without spare bytes.
	std::vector<uint8_t> t(0x10000 + pad);
	EXPECT_EQ(fdt_create_empty_tree(t.data(), static_cast<int>(t.size())), 0);
	// Entry i reserves 0x1000 bytes at 0x48000000 + i * 0x1000, so no entry has size zero.
	for (int i = 0; i < reservations; ++i)
		fdt_add_mem_rsv(t.data(), 0x48000000u + i * 0x1000u, 0x1000);
	// The tree the stub generates has 2 here, so a value of 1 shows that a source tree was copied.
	fdt_setprop_u32(t.data(), 0, "#address-cells", 1);
	fdt_setprop_string(t.data(), 0, "model", model);
	const int chosen = fdt_add_subnode(t.data(), 0, "chosen");
	if (bootargs)
		fdt_setprop_string(t.data(), chosen, "bootargs", bootargs);
	// These sizes differ from the final ones, for example four bytes for the system table instead
	// of eight, so the stub has to replace the properties rather than overwrite them in place.
	if (stale_properties) {
		fdt_setprop_u32(t.data(), chosen, "kavro,uefi-system-table", 7);
		fdt_setprop_u32(t.data(), chosen, "kavro,uefi-mmap-start", 7);
		fdt_setprop_u64(t.data(), chosen, "kavro,uefi-mmap-size", 7);
	}
	// Comes last because a property inserted in the root moves the chosen node and makes its
	// offset stale. A non-zero pad must be above 0x1000, or the blob size would wrap around;
	// 0x201000 gives a blob of exactly 2 MiB.
	if (pad) {
		std::vector<uint8_t> blob(pad - 0x1000, 0x42);
		fdt_setprop(t.data(), 0, "blob", blob.data(), static_cast<int>(blob.size()));
	}
	fdt_pack(t.data());
	t.resize(fdt_totalsize(t.data()));
	return t;
}

// The status counts only while entered is empty. After a successful handoff it keeps its initial
// EFI_SUCCESS, because the call never returned one.
struct outcome {
	EFI_STATUS status = EFI_SUCCESS;
	std::optional<fake::entered_boot_core> entered;
};

// The members are public because the arrange functions of the failure table receive the fixture
// from outside the class.
class HandoffTest : public fake::fixture {
public:
	using fake::fixture::fw;
	std::unique_ptr<fake::volume> volume_ = std::make_unique<fake::volume>(fw, 1);
	fake::volume &image_volume = *volume_;
	fake::volume *target = nullptr; /* the image's volume in table cases */
	stub_cpu_record cpu_record = {};
	// Command line handed to the stub as bytes, the source of bootargs. A "dtb=" file is found
	// through the UTF-16 load options instead, so several tests set those and leave this empty.
	const char *cmdline = "console=ttyAMA0 root=/dev/vda";

	HandoffTest()
	{
		stub_log_threshold = 7;
		stub_text_to_path_proto = nullptr;
		stub_skip_virtual_map = 0;
		stub_opt_pci_dma_off = 0;
		stub_heap_reserved = {};
		fake::cpu = fake::cpu_registers();
		stub_cpu_record_ptr = &cpu_record;
		// A file named by "dtb=" is looked up on the volume the image was loaded from.
		fw.loaded_image()->DeviceHandle = image_volume.handle;
	}
	~HandoffTest() override
	{
		stub_skip_virtual_map = 0;
		// The record is a member of this fixture, so the stub's pointer to it must not outlive the
		// fixture.
		stub_cpu_record_ptr = nullptr;
	}

	// Both ways out are folded into one value: a return means the handoff failed, an exception
	// means the boot core was entered.
	outcome run()
	{
		outcome o;
		try {
			o.status = stub_tree_handoff(fw.image_handle(), fw.loaded_image(), kernel, cmdline);
		} catch (const fake::entered_boot_core &e) {
			o.entered = e;
		}
		return o;
	}

	void *firmware_tree(const std::vector<uint8_t> &t)
	{
		// Memory taken as the firmware's own does not appear in held(), so tests that expect
		// nothing left can still supply a tree.
		void *copy = fw.firmware_alloc(static_cast<UINT32>(t.size()));
		std::memcpy(copy, t.data(), t.size());
		fw.add_config_table(EFI_DTB_TABLE_GUID, copy);
		return copy;
	}

	// Null until the stub installs the record, and null again once it has withdrawn it.
	const stub_memmap_record *memmap_table() const
	{
		return static_cast<const stub_memmap_record *>(fw.config_table(stub_memmap_table_guid));
	}

	/* A memory-map record's descriptors, in order. */
	static std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(const stub_memmap_record *rec)
	{
		std::vector<EFI_MEMORY_DESCRIPTOR> out;
		// Steps by the entry size the firmware reported, which may be larger than
		// EFI_MEMORY_DESCRIPTOR.
		for (uint32_t off = 0; off < rec->bytes_filled; off += rec->entry_size) {
			EFI_MEMORY_DESCRIPTOR d;
			std::memcpy(&d, rec->descriptors + off, sizeof(d));
			out.push_back(d);
		}
		return out;
	}

	/* Everything the stub still holds, by kind and type. */
	std::vector<std::pair<fake::kind, UINT32>> held() const
	{
		std::vector<std::pair<fake::kind, UINT32>> v;
		for (const auto &a : fw.live_allocations())
			v.emplace_back(a.what, a.type);
		return v;
	}
};

// A missing property sets len to a negative libfdt error. A missing chosen node leaves len
// untouched, so callers that test it should start from zero.
const void *chosen_prop(const void *tree, const char *name, int *len)
{
	const int chosen = fdt_path_offset(tree, "/chosen");
	return chosen < 0 ? nullptr : fdt_getprop(tree, chosen, name, len);
}

/* The tree the boot core receives, checked against the installed map. */
void expect_tree_matches_map(const void *tree, const stub_memmap_record *rec)
{
	int len = 0;
	const void *p = chosen_prop(tree, "kavro,uefi-mmap-start", &len);
	// The length is asserted before each read, because a missing property gives a null pointer.
	ASSERT_EQ(len, 8);
	// The descriptors begin 24 bytes into the record, and the tree points at them rather than at
	// the record's start.
	EXPECT_EQ(be64(p), reinterpret_cast<uintptr_t>(rec) + 24);
	p = chosen_prop(tree, "kavro,uefi-mmap-size", &len);
	ASSERT_EQ(len, 4);
	// The bytes in use, not the larger room the record was allocated with.
	EXPECT_EQ(be32(p), rec->bytes_filled);
	p = chosen_prop(tree, "kavro,uefi-mmap-desc-size", &len);
	ASSERT_EQ(len, 4);
	EXPECT_EQ(be32(p), rec->entry_size);
	p = chosen_prop(tree, "kavro,uefi-mmap-desc-ver", &len);
	ASSERT_EQ(len, 4);
	EXPECT_EQ(be32(p), rec->entry_version);
}

// With no "dtb=" option and no firmware table the stub builds a tree of its own. This test follows
// the whole successful handoff, and later ones check only where they differ.
TEST_F(HandoffTest, EmptyTreeWhenThereIsNone)
{
	const outcome o = run();
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	EXPECT_EQ(fake::console_text(fw), "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n");
	EXPECT_TRUE(fw.exited());
	EXPECT_TRUE(fw.misuse().empty());
	EXPECT_EQ(o.entered->kernel, kernel);
	// Zero because the constructor cleared stub_heap_reserved, so the image was not moved.
	EXPECT_EQ(o.entered->home, 0u);

	const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
	ASSERT_EQ(fdt_check_header(tree), 0);
	EXPECT_EQ(o.entered->tree_size, fdt_totalsize(tree));
	// The size passed on is that of the finished tree, not of the pages allocated for it.
	EXPECT_LT(o.entered->tree_size, stub_tree_capacity);
	int len = 0;
	EXPECT_EQ(be32(fdt_getprop(tree, 0, "#address-cells", &len)), 2u);
	EXPECT_EQ(be32(fdt_getprop(tree, 0, "#size-cells", &len)), 2u);
	EXPECT_STREQ(static_cast<const char *>(chosen_prop(tree, "bootargs", &len)), cmdline);
	// The property includes the terminating zero.
	EXPECT_EQ(len, static_cast<int>(strlen(cmdline) + 1));
	const void *st = chosen_prop(tree, "kavro,uefi-system-table", &len);
	ASSERT_EQ(len, 8);
	EXPECT_EQ(be64(st), reinterpret_cast<uintptr_t>(fw.system_table()));
	EXPECT_EQ(fdt_num_mem_rsv(tree), 0);

	/* 2 MiB of loader pages below 4 GiB hold the tree. */
	const auto tree_alloc = fw.calls_named("AllocatePages").back();
	EXPECT_EQ(tree_alloc.result, o.entered->tree);
	EXPECT_EQ(tree_alloc.args[0], AllocateMaxAddress);
	EXPECT_EQ(tree_alloc.args[2], 512u);
	EXPECT_EQ(tree_alloc.args[3], 0xffffffffu);

	const stub_memmap_record *rec = memmap_table();
	ASSERT_NE(rec, nullptr);
	expect_tree_matches_map(tree, rec);

	/* Runtime regions carry the virtual addresses SetVirtualAddressMap got. */
	ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
	const auto &vmap = fw.virtual_map_calls()[0];
	EXPECT_EQ(vmap.descriptor_size, rec->entry_size);
	// Also the slot in the virtual map: runtime descriptors are packed there from the start, so
	// the index moves on only when one is found.
	size_t runtime = 0;
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors(rec)) {
		if (!(d.Attribute & EFI_MEMORY_RUNTIME))
			continue;
		// Keeps the copy below within the map. The added one makes the strict comparison mean "at
		// most the size".
		ASSERT_LT((runtime + 1) * rec->entry_size, vmap.map.size() + 1);
		EFI_MEMORY_DESCRIPTOR v;
		std::memcpy(&v, vmap.map.data() + runtime * rec->entry_size, sizeof(v));
		EXPECT_EQ(v.PhysicalStart, d.PhysicalStart);
		EXPECT_EQ(v.VirtualStart, d.VirtualStart);
		EXPECT_GE(d.VirtualStart, stub_remap_origin);
		++runtime;
	}
	EXPECT_EQ(runtime, 2u);
	EXPECT_EQ(vmap.map.size(), runtime * rec->entry_size);

	/* The exit state was taken after the virtual map. */
	EXPECT_EQ(cpu_record.exit_cpsr, fake::cpu.cpsr);
	// These registers are compared with the fake's state at the end, so a snapshot taken before
	// the virtual map call would differ if that call changed them.
	EXPECT_EQ(cpu_record.exit_sctlr, fake::cpu.sctlr);

	/* For the kernel: the tree, the map record (as a table), the remap table. */
	auto h = held();
	// Sorted because the order of allocation is not part of the check. The expected list is
	// written in the same order.
	std::sort(h.begin(), h.end());
	EXPECT_EQ(h, (std::vector<std::pair<fake::kind, UINT32>>{
			     {fake::kind::pages, EfiLoaderData},
			     {fake::kind::pool, EfiLoaderData},
			     {fake::kind::pool, EfiACPIReclaimMemory}}));
}

TEST_F(HandoffTest, FirmwareTreeIsCopiedAndCleaned)
{
	// Three reservations and three outdated properties go in. None of the reservations may
	// survive, and the properties must come out with new values.
	firmware_tree(make_tree(3, "from-firmware", true));
	cmdline = "";
	const outcome o = run();
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	EXPECT_EQ(fake::console_text(fw), "EFI stub: Using DTB from configuration table\nEFI stub: Exiting boot services...\n");
	const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
	int len = 0;
	EXPECT_STREQ(static_cast<const char *>(fdt_getprop(tree, 0, "model", &len)), "test-board");
	EXPECT_EQ(be32(fdt_getprop(tree, 0, "#address-cells", &len)), 1u);
	/* An empty command line leaves the tree's own bootargs. */
	EXPECT_STREQ(static_cast<const char *>(chosen_prop(tree, "bootargs", &len)), "from-firmware");
	EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
	const void *st = chosen_prop(tree, "kavro,uefi-system-table", &len);
	// The old value was four bytes holding 7, so a length of eight shows that the property was
	// replaced.
	ASSERT_EQ(len, 8);
	EXPECT_EQ(be64(st), reinterpret_cast<uintptr_t>(fw.system_table()));
	expect_tree_matches_map(tree, memmap_table());
}

TEST_F(HandoffTest, TreeSources)
{
	struct source_case {
		const char *what;
		const char *cmdline;
		std::u16string options;
		std::vector<uint8_t> sb; /* SecureBoot value; empty: no variable */
		// When false, a firmware tree is still installed but its header is damaged.
		bool firmware_tree_valid;
		std::string console;
		const char *model; /* model of the tree handed over; null: generated */
	};
	const std::string exiting = "EFI stub: Exiting boot services...\n";
	// A one-byte SecureBoot value of 0 allows the "dtb=" file, and the file then wins over a valid
	// firmware tree. A value of 1 rules the file out, and so does a two-byte value, whose meaning
	// cannot be determined. A firmware tree with a bad header is only reported, and an empty tree
	// takes its place.
	const std::vector<source_case> cases = {
		{"Secure Boot off, dtb= file", "dtb=board.dtb", u"dtb=board.dtb", {0}, true,
		 "EFI stub: Using DTB from command line\n" + exiting, "file-board"},
		{"Secure Boot on: dtb= ignored", "x dtb=board.dtb", u"x dtb=board.dtb", {1}, true,
		 "EFI stub: UEFI Secure Boot is enabled.\nEFI stub: ERROR: Ignoring DTB from command line.\n"
		 "EFI stub: Using DTB from configuration table\n" + exiting,
		 "test-board"},
		{"Secure Boot unknown: dtb= ignored", "dtb=board.dtb", u"dtb=board.dtb", {1, 1}, false,
		 "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n"
		 "EFI stub: ERROR: Ignoring DTB from command line.\n"
		 "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
		 "EFI stub: Generating empty DTB\n" + exiting,
		 nullptr},
		{"Secure Boot off, no dtb=", "quiet", u"quiet", {}, true,
		 "EFI stub: Using DTB from configuration table\n" + exiting, "test-board"},
		{"bad firmware header", "", u"", {}, false,
		 "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
		 "EFI stub: Generating empty DTB\n" + exiting,
		 nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		fake::volume &vol = *disk;
		// The model differs from that of the firmware tree, which tells the two sources apart
		// after the handoff.
		vol.files[u"board.dtb"] = make_tree(1, nullptr, false, 0, "file-board");
		if (!c.sb.empty())
			fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, c.sb);
		std::vector<uint8_t> fwtree = make_tree(0, nullptr, false);
		// Inverting the first byte spoils the magic number, so the header check fails.
		if (!c.firmware_tree_valid)
			fwtree[0] ^= 0xff;
		firmware_tree(fwtree);
		fw.set_load_options(c.options);
		cmdline = c.cmdline;
		const outcome o = run();
		ASSERT_TRUE(o.entered) << fake::console_text(fw);
		EXPECT_EQ(fake::console_text(fw), c.console);
		const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
		int len = 0;
		const char *model = static_cast<const char *>(fdt_getprop(tree, 0, "model", &len));
		if (c.model)
			EXPECT_STREQ(model, c.model);
		else
			EXPECT_EQ(model, nullptr);
		// An ignored file must not even be opened. The one row that reads it is found by the words
		// "dtb= file" in its name, so renaming rows can change this check.
		EXPECT_EQ(vol.opened.empty(), std::string(c.what).find("dtb= file") == std::string::npos);
	}
}

/* Each failure: its messages in order, EFI_LOAD_ERROR (or the probe's
 * status), and only what the stub does not own any more is gone. */
TEST_F(HandoffTest, FailureRows)
{
	struct failure_case {
		const char *what;
		// Called after the firmware reset and with a new volume in place, so failures, files and
		// options set here hold for one row only.
		std::function<void(HandoffTest &)> arrange;
		std::string console;
		EFI_STATUS status;
		bool memmap_left; /* the map record stays after an exit attempt */
	};
	// The rows follow the order of the handoff. The "Exiting boot services" line is printed before
	// the new tree's pages are taken, so it also appears in rows that never try to exit. A failed
	// pool allocation for the remap table is the one row whose own status comes through; the
	// others end in EFI_LOAD_ERROR.
	const std::vector<failure_case> cases = {
		{"remap probe", [](HandoffTest &t) { t.fw.fail("GetMemoryMap", EFI_DEVICE_ERROR); },
		 "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n" + fail_line, EFI_LOAD_ERROR, false},
		{"remap pool", [](HandoffTest &t) { t.fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES); },
		 "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n" + fail_line, EFI_OUT_OF_RESOURCES, false},
		{"dtb= file missing",
		 [](HandoffTest &t) {
			 t.fw.set_load_options(u"dtb=none.dtb");
			 t.cmdline = "dtb=none.dtb";
		 },
		 "EFI stub: ERROR: Failed to open file: none.dtb\nEFI stub: ERROR: Failed to load device tree!\n" + fail_line,
		 EFI_LOAD_ERROR, false},
		{"no room for the new tree",
		 [](HandoffTest &t) { t.fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES); },
		 "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Unable to allocate memory for new device tree.\n" + fail_line,
		 EFI_LOAD_ERROR, false},
		{"truncated dtb= file",
		 [](HandoffTest &t) {
			 auto tree = make_tree(0, nullptr, false);
			 // The header still states the full size, so the file is eight bytes shorter than the
			 // tree claims to be.
			 tree.resize(tree.size() - 8);
			 t.target->files[u"cut.dtb"] = tree;
			 t.fw.set_load_options(u"dtb=cut.dtb");
		 },
		 "EFI stub: Using DTB from command line\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Truncated device tree! foo!\n" + construct_line + fail_line,
		 EFI_LOAD_ERROR, false},
		{"dtb= file with a bad header",
		 [](HandoffTest &t) {
			 // Longer than the 40-byte header, so it is refused for its content and not for its
			 // length.
			 t.target->files[u"bad.dtb"] = std::vector<uint8_t>(64, 0x11);
			 t.fw.set_load_options(u"dtb=bad.dtb");
		 },
		 "EFI stub: Using DTB from command line\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Device Tree header not valid!\n" + construct_line + fail_line,
		 EFI_LOAD_ERROR, false},
		{"tree larger than 2 MiB",
		 [](HandoffTest &t) { t.firmware_tree(make_tree(0, nullptr, false, 0x201000)); },
		 "EFI stub: Using DTB from configuration table\nEFI stub: Exiting boot services...\n" + construct_line +
			 fail_line,
		 EFI_LOAD_ERROR, false},
		{"exit refused twice",
		 [](HandoffTest &t) { t.fw.fail("ExitBootServices", EFI_INVALID_PARAMETER, 1, 2); },
		 "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Exit boot services failed.\n" + fail_line,
		 EFI_LOAD_ERROR, true},
		{"exit fails otherwise",
		 [](HandoffTest &t) { t.fw.fail("ExitBootServices", EFI_DEVICE_ERROR); },
		 "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Exit boot services failed.\n" + fail_line,
		 EFI_LOAD_ERROR, true},
		{"final map fetch fails",
		 [](HandoffTest &t) { t.fw.fail("InstallConfigurationTable", EFI_OUT_OF_RESOURCES); },
		 "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n"
		 "EFI stub: ERROR: Exit boot services failed.\n" + fail_line,
		 EFI_LOAD_ERROR, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		fake::volume &vol = *disk;
		// Points at a volume that lives for this iteration only; arrange is its user.
		target = &vol;
		cmdline = "";
		c.arrange(*this);
		const outcome o = run();
		ASSERT_FALSE(o.entered);
		EXPECT_EQ(o.status, c.status);
		EXPECT_EQ(fake::console_text(fw), c.console);
		EXPECT_TRUE(fw.misuse().empty());
		EXPECT_EQ(fw.exited(), false);
		if (c.memmap_left) {
			/* One retry at most, and only for a stale key. */
			EXPECT_EQ(fw.count("ExitBootServices"), std::string(c.what) == "exit refused twice" ? 2u : 1u);
			EXPECT_NE(memmap_table(), nullptr);
			// Once an exit has been tried the map record stays installed and allocated, while the
			// tree pages, the file pages and the remap table are released.
			EXPECT_EQ(held(), (std::vector<std::pair<fake::kind, UINT32>>{{fake::kind::pool, EfiACPIReclaimMemory}}));
		} else {
			// A failure before the first exit attempt must leave neither the table entry nor any
			// memory.
			EXPECT_EQ(memmap_table(), nullptr);
			EXPECT_TRUE(held().empty());
		}
		EXPECT_EQ(vol.open_handles, 0);
	}
}

/* A libfdt-made tree whose "model" names a string past the strings block. */
std::vector<uint8_t> misnamed_property()
{
	std::vector<uint8_t> t = make_tree(0, "args", false);
	// libfdt inserts a new property at the front of its node, so "model", added to the root last,
	// is the first one found.
	const int root_model = fdt_first_property_offset(t.data(), 0);
	// A property starts with its tag, its length and its name offset, four bytes each, so the name
	// offset lies at +8. The new value points 64 bytes beyond the strings.
	fake::put_be32(t, fdt_off_dt_struct(t.data()) + root_model + 8, fdt_size_dt_strings(t.data()) + 64);
	return t;
}

/* Trees whose header checks but whose blocks libfdt cannot safely copy or
 * edit: refused before any editing call, from a file and from the firmware
 * alike, through the construction failure. Well-laid trees still boot. */
TEST_F(HandoffTest, UnsoundSourceTreesAreRefused)
{
	struct tree_case {
		const char *what;
		std::vector<uint8_t> tree;
		bool boots;
	};
	// The header is 0x28 bytes long. A reservation block must start on a multiple of 8 and a
	// structure block on a multiple of 4, which rules out 0x29, 0x2c, 0x39 and 0x3a. From 0x28 to
	// 0x38 there is room for exactly one 16-byte entry, the zero entry that ends the block.
	const std::vector<tree_case> cases = {
		{"reservation block without its zero entry", fake::hand_tree(17, 0x28, 0xf0, false), false},
		{"reservation block at 0x29", fake::hand_tree(17, 0x29, 0x3c), false},
		{"reservation block at 0x2c", fake::hand_tree(17, 0x2c, 0x3c), false},
		{"version 16, structure block at an odd offset", fake::hand_tree(16, 0x28, 0x39), false},
		{"version 17, structure block at 0x3a", fake::hand_tree(17, 0x28, 0x3a), false},
		{"a property named outside the strings block", misnamed_property(), false},
		{"libfdt's reservation count ends on an entry of size 0 with an address",
		 [] {
			 // Room for two entries: the one changed here, and the zero entry at 0x38.
			 auto t = fake::hand_tree(17, 0x28, 0x48);
			 // Sets the high word of the first entry's address and leaves its size zero, so the
			 // entry ends libfdt's count but not the block.
			 fake::put_be32(t, 0x28, 0x4800);
			 return t;
		 }(),
		 true},
		{"version 17, laid out soundly", fake::hand_tree(17, 0x28, 0x38), true},
		{"version 16, laid out soundly", fake::hand_tree(16, 0x28, 0x38), true},
	};
	for (const bool from_file : {true, false}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.what) + (from_file ? ", dtb= file" : ", firmware table"));
			// Each tree passes the header check, so a refusal must come from the checks of the
			// blocks behind it.
			ASSERT_EQ(fdt_check_header(c.tree.data()), 0);
			reset(fake::config());
			const auto disk = fake::image_on_new_volume(fw);
			if (from_file) {
				disk->files[u"t.dtb"] = c.tree;
				fw.set_load_options(u"dtb=t.dtb");
			} else {
				firmware_tree(c.tree);
			}
			cmdline = "";
			const outcome o = run();
			const std::string using_line = from_file ? "EFI stub: Using DTB from command line\n"
			                                         : "EFI stub: Using DTB from configuration table\n";
			// Both outcomes begin with these lines, because the tree is examined only after they
			// are printed.
			const std::string start = using_line + "EFI stub: Exiting boot services...\n";
			if (c.boots) {
				ASSERT_TRUE(o.entered) << fake::console_text(fw);
				EXPECT_EQ(fake::console_text(fw), start);
				const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
				expect_tree_matches_map(tree, memmap_table());
				continue;
			}
			ASSERT_FALSE(o.entered);
			EXPECT_EQ(o.status, EFI_LOAD_ERROR);
			// No message names the exact defect; only the general construction failure is printed.
			EXPECT_EQ(fake::console_text(fw), start + construct_line + fail_line);
			EXPECT_FALSE(fw.exited());
			EXPECT_TRUE(held().empty());
		}
	}
}

/* The format ends the reservation block only at an entry zero in both
 * address and size; libfdt counts up to the first entry of size 0. A tree
 * with {0x48000000, 0} before ordinary entries is sound: it is handed over
 * with its nodes, without reservations, and with a block that ends with
 * the zero entry for readers of either kind. */
TEST_F(HandoffTest, ReservationOfSizeZeroWithAnAddress)
{
	struct rsv_case {
		const char *what;
		int zero_size_at; /* of the three entries of make_tree(3, ...) */
	};
	const rsv_case cases[] = {{"first", 0}, {"second", 1}, {"last", 2}};
	for (const bool from_file : {true, false}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.what) + (from_file ? ", dtb= file" : ", firmware table"));
			std::vector<uint8_t> source = make_tree(3, "args", false);
			// Entries take 16 bytes, an address and then a size of eight bytes each. For the
			// second row this is 16 bytes into the block, and only the size at +8 is cleared, so
			// the address 0x48001000 stays.
			const uint32_t entry = fdt_off_mem_rsvmap(source.data()) + 16 * c.zero_size_at;
			fake::put_be32(source, entry + 8, 0);
			fake::put_be32(source, entry + 12, 0);
			// Confirms that libfdt stops counting at the changed entry, although ordinary entries
			// may follow it.
			ASSERT_EQ(fdt_num_mem_rsv(source.data()), c.zero_size_at);
			reset(fake::config());
			const auto disk = fake::image_on_new_volume(fw);
			if (from_file) {
				disk->files[u"t.dtb"] = source;
				fw.set_load_options(u"dtb=t.dtb");
			} else {
				firmware_tree(source);
			}
			cmdline = "";
			const outcome o = run();
			ASSERT_TRUE(o.entered) << fake::console_text(fw);
			const auto *tree = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(o.entered->tree));
			EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
			// With no reservation left, the zero entry has to be the first 16 bytes of the block.
			const uint8_t *end = tree + fdt_off_mem_rsvmap(tree);
			EXPECT_EQ(std::vector<uint8_t>(end, end + 16), std::vector<uint8_t>(16, 0));
			int len = 0;
			EXPECT_STREQ(static_cast<const char *>(fdt_getprop(tree, 0, "model", &len)), "test-board");
			EXPECT_STREQ(static_cast<const char *>(chosen_prop(tree, "bootargs", &len)), "args");
			expect_tree_matches_map(tree, memmap_table());
		}
	}
}

/* A "dtb=" file shorter than a header is refused without a read past its
 * end: the rest of its page is poisoned once the file is in. */
TEST_F(HandoffTest, ShortFileIsNotReadPastItsEnd)
{
	const std::vector<uint8_t> whole = make_tree(0, nullptr, false);
	// The last length is one byte short of a full header, and the first leaves just the magic
	// number.
	for (const size_t keep : {size_t{4}, size_t{24}, size_t{39}}) {
		SCOPED_TRACE(keep);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		disk->files[u"short.dtb"] = std::vector<uint8_t>(whole.begin(), whole.begin() + keep);
		fw.set_load_options(u"dtb=short.dtb");
		cmdline = "";
		/* The file's page is the first taken, the new tree's the second. */
		fw.hook("AllocatePages", [&]() -> std::optional<EFI_STATUS> {
			const auto pages = fw.calls_named("AllocatePages");
			// The call in progress is already in the list, so two entries mean that the file has
			// been read and the new tree's pages are being requested. Poisoning earlier would trap
			// the read of the file itself.
			if (pages.size() == 2)
				ASAN_POISON_MEMORY_REGION(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(pages[0].result)) + keep,
				                          4096 - keep);
			// No value lets the fake carry out the allocation as usual; a status would replace its
			// result.
			return std::nullopt;
		});
		const outcome o = run();
		ASSERT_FALSE(o.entered);
		EXPECT_EQ(o.status, EFI_LOAD_ERROR);
		EXPECT_EQ(fake::console_text(fw), "EFI stub: Using DTB from command line\nEFI stub: Exiting boot services...\n"
		                                  "EFI stub: ERROR: Device Tree header not valid!\n" + construct_line + fail_line);
		EXPECT_TRUE(held().empty());
	}
}

TEST_F(HandoffTest, ReleasesInOrder)
{
	/* Tree pages, then the "dtb=" pages, then the remap table. */
	image_volume.files[u"b.dtb"] = make_tree(0, nullptr, false);
	fw.set_load_options(u"dtb=b.dtb");
	// A refused exit comes after all three resources have been taken, so one run shows every
	// release.
	fw.fail("ExitBootServices", EFI_DEVICE_ERROR);
	const outcome o = run();
	ASSERT_EQ(o.status, EFI_LOAD_ERROR);
	std::vector<std::string> releases;
	for (const auto &c : fw.calls())
		if (c.name == "FreePages" || c.name == "FreePool")
			releases.push_back(c.name);
	// There is a single FreePool because the map record is kept after an exit attempt.
	EXPECT_EQ(releases, (std::vector<std::string>{"FreePages", "FreePages", "FreePool"}));
	const auto pages = fw.calls_named("FreePages");
	// 512 pages belong to the new tree and one page to the small file, which shows which release
	// came first.
	EXPECT_EQ(pages[0].args[1], 512u);
	EXPECT_EQ(pages[1].args[1], 1u);
}

TEST_F(HandoffTest, VirtualMapSwitchedOff)
{
	stub_skip_virtual_map = 1;
	const outcome o = run();
	ASSERT_TRUE(o.entered);
	EXPECT_TRUE(fw.virtual_map_calls().empty());
	EXPECT_EQ(fw.count("SetVirtualAddressMap"), 0u);
	const stub_memmap_record *rec = memmap_table();
	size_t runtime = 0;
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors(rec)) {
		if (d.Attribute & EFI_MEMORY_RUNTIME) {
			// Runtime regions stay mapped at their physical addresses, so the kernel can still use
			// the entries.
			EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
			++runtime;
		}
	}
	EXPECT_EQ(runtime, 2u);
	/* No remap table was taken. */
	for (const auto &a : fw.live_allocations())
		EXPECT_FALSE(a.what == fake::kind::pool && a.type == EfiLoaderData);
}

// Boot services are already gone when the mapping fails, so the stub cannot go back. It enters the
// boot core without a message and marks the runtime entries instead.
TEST_F(HandoffTest, FailedVirtualMapPoisonsRuntimeEntries)
{
	fw.fail("SetVirtualAddressMap", EFI_UNSUPPORTED);
	const outcome o = run();
	ASSERT_TRUE(o.entered);
	EXPECT_EQ(fake::console_text(fw), "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n");
	const stub_memmap_record *rec = memmap_table();
	size_t runtime = 0;
	for (const EFI_MEMORY_DESCRIPTOR &d : descriptors(rec)) {
		if (d.Attribute & EFI_MEMORY_RUNTIME) {
			// All ones marks an entry without a usable virtual address; the other entries must not
			// carry the mark.
			EXPECT_EQ(d.VirtualStart, ~0ull);
			++runtime;
		} else {
			EXPECT_NE(d.VirtualStart, ~0ull);
		}
	}
	EXPECT_EQ(runtime, 2u);
}

/* A stale key once: the map is read again into the same record, the
 * callback runs again, and nothing is allocated in between. */
TEST_F(HandoffTest, OneRetryWithTheSameRecord)
{
	unsigned exits = 0;
	fw.hook("ExitBootServices", [&]() -> std::optional<EFI_STATUS> {
		if (exits++ == 0) {
			// Any allocation changes the memory map, so the key taken with the previous map no
			// longer fits.
			fw.stub_pages(1); /* an event allocated: the key is stale */
			return EFI_INVALID_PARAMETER;
		}
		return std::nullopt;
	});
	const outcome o = run();
	ASSERT_TRUE(o.entered) << fake::console_text(fw);
	EXPECT_EQ(exits, 2u);
	const stub_memmap_record *rec = memmap_table();
	const auto maps = fw.calls_named("GetMemoryMap");
	/* probe for the remap table, probe and fill of the record, the re-read */
	ASSERT_EQ(maps.size(), 4u);
	// The second read goes to the same address, right behind the record's 24-byte head, so no new
	// record was allocated.
	EXPECT_EQ(maps[3].args[1], reinterpret_cast<uintptr_t>(rec) + 24);
	// The whole room is offered again, not just the bytes the first map filled, which lets a
	// slightly larger map fit.
	EXPECT_EQ(maps[3].args[0], rec->bytes_room);
	EXPECT_EQ(rec->snapshot_key, fw.map_key());
	/* The properties carry the second map. */
	const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(o.entered->tree));
	expect_tree_matches_map(tree, rec);
	EXPECT_EQ(rec->bytes_filled, fw.memory_map().size() * rec->entry_size);
	/* The remap table holds the second map's runtime descriptors only, from
	 * its first slot, with the addresses the record carries. */
	ASSERT_EQ(fw.virtual_map_calls().size(), 1u);
	const auto &vmap = fw.virtual_map_calls()[0];
	size_t runtime = 0;
	for (uint32_t off = 0; off < rec->bytes_filled; off += rec->entry_size) {
		EFI_MEMORY_DESCRIPTOR d, v;
		std::memcpy(&d, rec->descriptors + off, sizeof(d));
		// Other entries do not advance the slot, so a leftover from the first map would show up as
		// a mismatch or as a wrong total size.
		if (!(d.Attribute & EFI_MEMORY_RUNTIME))
			continue;
		ASSERT_LE((runtime + 1) * rec->entry_size, vmap.map.size());
		std::memcpy(&v, vmap.map.data() + runtime * rec->entry_size, sizeof(v));
		EXPECT_EQ(v.PhysicalStart, d.PhysicalStart);
		EXPECT_EQ(v.VirtualStart, d.VirtualStart);
		++runtime;
	}
	EXPECT_GT(runtime, 0u);
	EXPECT_EQ(vmap.map.size(), runtime * rec->entry_size);

	/* Between the last map read and the exit: no allocation, no output. */
	const auto &calls = fw.calls();
	// Both indices end at the last call of their name, which is the successful second round.
	size_t last_map = 0, last_exit = 0;
	for (size_t i = 0; i < calls.size(); ++i) {
		if (calls[i].name == "GetMemoryMap")
			last_map = i;
		if (calls[i].name == "ExitBootServices")
			last_exit = i;
	}
	ASSERT_LT(last_map, last_exit);
	// Reaching the loop body at all is the failure: a call here could change the map and make its
	// key stale again.
	for (size_t i = last_map + 1; i < last_exit; ++i)
		ADD_FAILURE() << "call between the last map and the exit: " << calls[i].name;
	// After the exit the boot services must not be used, and setting the virtual map is the one
	// runtime call expected.
	for (size_t i = last_exit + 1; i < calls.size(); ++i)
		EXPECT_EQ(calls[i].name, "SetVirtualAddressMap");
}

TEST_F(HandoffTest, MapThatOutgrewTheRecord)
{
	unsigned exits = 0;
	fw.hook("ExitBootServices", [&]() -> std::optional<EFI_STATUS> {
		if (exits++ == 0) {
			/* Scattered single pages: far more descriptors than the slack. */
			for (int i = 0; i < 80; ++i) {
				UINT64 a = fw.stub_pages(2);
				// Freeing the second page of each pair leaves single pages with holes between
				// them, so neighbours cannot merge into one descriptor.
				fw.boot_services()->FreePages(a + 4096, 1);
			}
			return EFI_INVALID_PARAMETER;
		}
		return std::nullopt;
	});
	const outcome o = run();
	ASSERT_FALSE(o.entered);
	EXPECT_EQ(o.status, EFI_LOAD_ERROR);
	// The second read does not fit, and the stub neither enlarges the record nor tries to exit
	// again.
	EXPECT_EQ(exits, 1u);
	EXPECT_EQ(fw.calls_named("GetMemoryMap").back().status, EFI_BUFFER_TOO_SMALL);
	// The record stays because an exit had already been tried.
	EXPECT_NE(memmap_table(), nullptr);
}

TEST_F(HandoffTest, CallbackFailureWithdrawsTheRecord)
{
	stub_leave_context context = {};
	const EFI_STATUS status = stub_leave_boot_services(
		fw.image_handle(), &context, [](stub_memmap_record *, stub_leave_context *ctx) -> EFI_STATUS {
			// An arbitrary mark, which shows that the callback received the caller's context and
			// not a copy.
			ctx->remap_count = 77;
			return EFI_LOAD_ERROR;
		});
	EXPECT_EQ(status, EFI_LOAD_ERROR);
	EXPECT_EQ(context.remap_count, 77u);
	// The callback runs before the first exit attempt, so its failure can still be undone
	// completely: the table entry is removed, the record freed and boot services kept.
	EXPECT_EQ(memmap_table(), nullptr);
	EXPECT_TRUE(fw.live_allocations().empty());
	EXPECT_FALSE(fw.exited());
	EXPECT_EQ(fw.count("ExitBootServices"), 0u);
}

TEST_F(HandoffTest, FinalizeNeedsTheChosenPlaceholders)
{
	/* A tree without the placeholders cannot take the map in place. */
	std::vector<uint8_t> tree = make_tree(0, nullptr, false);
	// Spare room is provided so that a lack of space cannot be what makes the step fail.
	std::vector<uint8_t> room(tree.size() + 256);
	fdt_open_into(tree.data(), room.data(), static_cast<int>(room.size()));
	stub_memmap_record *rec = nullptr;
	ASSERT_EQ(stub_memmap_fetch(&rec, 0), EFI_SUCCESS);
	stub_leave_context context = {};
	// The context holds a 32-bit address, so the buffer has to lie below 4 GiB.
	context.tree_addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(room.data()));
	// The context has no remap table, so the mapping is switched off and only the tree update is
	// exercised.
	stub_skip_virtual_map = 1;
	EXPECT_EQ(stub_finalize_with_memmap(rec, &context), EFI_LOAD_ERROR);
	// The record is noted in the context even though the step fails afterwards.
	EXPECT_EQ(context.snapshot, rec);
	// The test fetched this record itself, outside the stub's exit sequence, so it has to free it
	// too.
	fw.boot_services()->FreePool(rec);
}

/* The PCI bus-master stop runs first in the exit, and only when asked. */
TEST_F(HandoffTest, PciStopOnlyWhenAsked)
{
	for (const uint8_t flag : {0, 1}) {
		SCOPED_TRACE(int(flag));
		reset(fake::config());
		stub_opt_pci_dma_off = flag;
		const outcome o = run();
		// Cleared before the assertion, which could otherwise leave the test with the switch still
		// on.
		stub_opt_pci_dma_off = 0;
		ASSERT_TRUE(o.entered);
		/* Between the new tree's pages and the final map: the stop's probe. */
		const auto &calls = fw.calls();
		size_t tree = 0, last_map = 0;
		for (size_t i = 0; i < calls.size(); ++i) {
			// The size of 512 pages identifies the allocation for the new tree.
			if (calls[i].name == "AllocatePages" && calls[i].args[2] == 512)
				tree = i;
			if (calls[i].name == "GetMemoryMap")
				last_map = i;
		}
		ASSERT_LT(tree, last_map);
		size_t probes = 0;
		for (size_t i = tree; i < last_map; ++i)
			probes += calls[i].name == "LocateHandle";
		// The flag is also the expected count: no handle search when off, exactly one when on.
		EXPECT_EQ(probes, flag);
	}
}

TEST_F(HandoffTest, MovedImageIsEnteredInItsCopy)
{
	// With the image moved, the boot core has to be told the address of the copy, while the kernel
	// address stays as it was.
	stub_heap_reserved = {0x41000000, 0x30000, 0x41000000};
	const outcome o = run();
	ASSERT_TRUE(o.entered);
	EXPECT_EQ(o.entered->home, 0x41000000u);
	EXPECT_EQ(o.entered->kernel, kernel);
}

TEST(HandoffWords, BigEndianWord)
{
	const uint8_t bytes[] = {0xd0, 0x0d, 0xfe, 0xed, 0x00, 0x00, 0x01, 0x02, 0x7f};
	EXPECT_EQ(stub_big_endian_word(bytes), 0xd00dfeedu);
	EXPECT_EQ(stub_big_endian_word(bytes + 4), 0x102u);
	// Starts at an odd offset and ends at the array's last byte, so the read must cope with any
	// alignment and take no more than four bytes: 00 01 02 7f gives 0x1027f.
	EXPECT_EQ(stub_big_endian_word(bytes + 5), 0x1027fu);
}

} // namespace
