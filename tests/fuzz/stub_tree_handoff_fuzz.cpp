/* The whole device-tree hand-over against the fake firmware: a source tree
 * from a "dtb=" file (everything past its bytes poisoned) or from the
 * firmware's table, any command line, memory maps of every descriptor size
 * with runtime regions anywhere, a stale map key at the exit, a failing
 * SetVirtualAddressMap.
 *
 * Input: flags, descriptor size, regions (count, then two bytes each), the
 * command line (length, bytes), then the source tree's bytes. An input that
 * starts with the tree magic is a "dtb=" file alone, with the defaults for
 * the rest (so device-tree seeds serve as they are).
 *
 * A sound source tree must be handed over: one the format allows and
 * libfdt's full check accepts, whose root comes first and whose copy
 * leaves room in the new tree's 2 MiB for what the stub adds; the tree
 * handed over then passes the same full check
 * and holds the source's nodes and properties (less the reservations, plus
 * /chosen with the stub's properties). On every boot: the tree handed over
 * walks cleanly, ends its reservation block with the all-zero entry, holds
 * no reservation, /chosen carries the command line and the map's
 * values, every runtime descriptor has the virtual address of the placement
 * rule (all ones after a failed SetVirtualAddressMap), and the stub holds
 * exactly what the kernel receives. The firmware's tree stays as it was,
 * in a buffer of exactly its size. On a failure: nothing is held but the
 * memory-map record of an attempted exit. */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libfdt.h>
#include <sanitizer/asan_interface.h>

#include "boot/dt_check.h"
#include "stub/cpu_state.h"
#include "stub/files.h"
#include "stub/handoff.h"
#include "stub/heap_reserve.h"
#include "stub/log.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "stub/remap.h"
#include "stub/system_table.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_file_system.h"
#include "tests/host/fake_firmware.h"

namespace {

constexpr uint32_t kernel = 0x40208000;
constexpr uint32_t memory_size = 16u << 20;
constexpr uint64_t page = 4096;
constexpr uint64_t all_ones = ~0ull;
/* Firmware trees larger than this are not worth the copy. */
constexpr uint32_t table_limit = 3u << 20;
const std::string fail_line = "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";

enum flag : uint8_t {
	source_mask = 3,     /* 0 file, 1 table, 2 none, 3 file and table */
	novamap = 1 << 2,
	stale_once = 1 << 3,
	stale_twice = 1 << 4,
	vmap_fails = 1 << 5,
	descending = 1 << 6,
};

const UINT32 region_types[] = {EfiRuntimeServicesCode, EfiRuntimeServicesData, EfiBootServicesData,
                               EfiACPIReclaimMemory,   EfiReservedMemoryType,  EfiMemoryMappedIO,
                               EfiACPIMemoryNVS,       EfiPalCode};

[[noreturn]] void finding(const char *what)
{
	std::fprintf(stderr, "stub_tree_handoff: %s\n", what);
	__builtin_trap();
}

void expect(bool ok, const char *what)
{
	if (!ok)
		finding(what);
}

uint32_t be32(const void *p)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint64_t be64(const void *p)
{
	return (uint64_t(be32(p)) << 32) | be32(static_cast<const uint8_t *>(p) + 4);
}

uint32_t address(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct reader {
	const uint8_t *p;
	size_t left;
	uint8_t byte()
	{
		if (left == 0)
			return 0;
		--left;
		return *p++;
	}
};

/* Regions from the input, laid out from the bottom of the fake's memory;
 * absolute ones (device memory) sit above 4 GiB, where no host memory is. */
std::vector<fake::region> regions_from(reader &in)
{
	std::vector<fake::region> out = {{EfiBootServicesData, fake::conventional_attributes, 0, 16}};
	uint64_t at = 16 * page;
	uint64_t device_at = 0x100000000ull;
	const unsigned count = in.byte() % 7;
	for (unsigned i = 0; i < count; ++i) {
		const uint8_t kind = in.byte();
		const uint8_t size = in.byte();
		const UINT32 type = region_types[kind & 7];
		const UINT64 attribute = fake::conventional_attributes | ((kind & 8) ? EFI_MEMORY_RUNTIME : 0);
		if (kind & 0x20) {
			/* Device memory: any page, 2 MiB-aligned and large when asked. */
			const uint64_t pages = (kind & 0x10) ? 512 + size : 1 + size % 32;
			if (kind & 0x10)
				device_at = (device_at + 0x1fffff) & ~0x1fffffull;
			out.push_back({type, attribute, device_at + (size % 16) * page * !(kind & 0x10), pages, true});
			device_at += 0x400000;
			continue;
		}
		uint64_t pages = 1 + size % 32;
		if (kind & 0x10) {
			at = (at + 0x1fffff) & ~0x1fffffull;
			pages = 512 + size % 64;
		}
		if (at + pages * page > 6u << 20)
			break;
		out.push_back({type, attribute, at, pages});
		at += pages * page;
	}
	const uint64_t top = memory_size - 0x100000;
	out.push_back({EfiConventionalMemory, fake::conventional_attributes, at, (top - at) / page});
	out.push_back({EfiBootServicesCode, fake::conventional_attributes, top, 256});
	return out;
}

/* libfdt's full check (fdt_check_full, which the fetched libfdt does not
 * ship), stated through its public readers, with what the format adds
 * about layout: the header sound and inside bufsize; the reservation block
 * after the header and 8-aligned, structure block 4-aligned, the strings
 * block inside the tree ending with a NUL; libfdt's reservation count no
 * error; from the first tag, the root's FDT_BEGIN_NODE, to FDT_END every
 * tag inside the structure block, one root with an empty name, nodes
 * closed in order, a node's properties before its subnodes (the format's
 * order, the only one libfdt's property walk sees whole), every property
 * inside a node with a length that is no
 * negative number and a name that libfdt finds inside the strings block
 * (libfdt itself bounds a name by that block only from version 17 on). */
bool full_check(const void *tree, size_t bufsize)
{
	if (reinterpret_cast<uintptr_t>(tree) % 8 != 0 || bufsize < sizeof(fdt_header) || fdt_check_header(tree) != 0 ||
	    fdt_totalsize(tree) > bufsize || fdt_off_mem_rsvmap(tree) % 8 != 0 ||
	    fdt_off_mem_rsvmap(tree) < fdt_header_size(tree) || fdt_off_dt_struct(tree) % 4 != 0 ||
	    fdt_num_mem_rsv(tree) < 0)
		return false;
	const uint32_t total = fdt_totalsize(tree);
	const uint32_t strings_at = fdt_off_dt_strings(tree);
	const uint32_t strings = fdt_version(tree) >= 3 ? fdt_size_dt_strings(tree) : total - strings_at;
	if (strings_at > total || strings > total - strings_at ||
	    (strings != 0 && static_cast<const uint8_t *>(tree)[strings_at + strings - 1] != 0))
		return false;
	const auto *block = static_cast<const uint8_t *>(tree) + fdt_off_dt_struct(tree);
	const uint32_t extent = fdt_version(tree) >= 17 ? fdt_size_dt_struct(tree) : total - fdt_off_dt_struct(tree);
	if (fdt_off_dt_struct(tree) >= total || extent > total - fdt_off_dt_struct(tree) || extent < 4 ||
	    be32(block) != FDT_BEGIN_NODE)
		return false;
	int depth = 0;
	bool root_done = false;
	bool after_subnode = false;
	for (int offset = 0;;) {
		int next;
		const uint32_t tag = fdt_next_tag(tree, offset, &next);
		if (next <= offset || static_cast<uint32_t>(next) > extent)
			return false;
		if (root_done && tag != FDT_END && tag != FDT_NOP)
			return false;
		switch (tag) {
		case FDT_BEGIN_NODE:
			after_subnode = false;
			if (depth++ == 0) {
				int len = -1;
				const char *name = fdt_get_name(tree, offset, &len);
				if (name == nullptr || len != 0)
					return false;
			}
			break;
		case FDT_END_NODE:
			if (depth == 0)
				return false;
			root_done = --depth == 0;
			after_subnode = true;
			break;
		case FDT_PROP: {
			if (depth == 0 || after_subnode || be32(block + offset + 4) >= 0x80000000u ||
			    be32(block + offset + 8) >= strings)
				return false;
			const char *name = nullptr;
			int len;
			if (fdt_getprop_by_offset(tree, offset, &name, &len) == nullptr || name == nullptr)
				return false;
			break;
		}
		case FDT_NOP:
			break;
		case FDT_END:
			return depth == 0 && root_done;
		default:
			return false;
		}
		offset = next;
	}
}

/* Every node and property, by path: what the kernel's tree must keep. */
using contents = std::multimap<std::string, std::vector<uint8_t>>;

contents contents_of(const void *tree)
{
	contents out;
	std::vector<std::string> paths;
	int depth = 0;
	/* Leaving the root, libfdt gives an offset at depth -1. */
	for (int node = 0; node >= 0 && depth >= 0; node = fdt_next_node(tree, node, &depth)) {
		int len;
		const char *name = fdt_get_name(tree, node, &len);
		paths.resize(static_cast<size_t>(depth));
		const std::string path = depth == 0 ? std::string("/")
		                                    : (depth == 1 ? "" : paths[static_cast<size_t>(depth) - 1]) + "/" +
		                                          std::string(name, static_cast<size_t>(len));
		paths.push_back(path);
		out.emplace(path, std::vector<uint8_t>());
		int prop;
		fdt_for_each_property_offset(prop, tree, node)
		{
			const char *pname = nullptr;
			const auto *v = static_cast<const uint8_t *>(fdt_getprop_by_offset(tree, prop, &pname, &len));
			std::vector<uint8_t> value(v, v + len);
			out.emplace(path + ":" + pname, std::move(value));
		}
	}
	return out;
}

/* The path of the node the stub writes to: the root's first child that
 * libfdt takes for "chosen" (a "chosen@0" too), or the "/chosen" it adds. */
std::string chosen_path(const void *source)
{
	const int node = fdt_subnode_offset(source, 0, "chosen");
	if (node < 0)
		return "/chosen";
	int len;
	const char *name = fdt_get_name(source, node, &len);
	return "/" + std::string(name, static_cast<size_t>(len));
}

/* What the stub writes in /chosen, left out of the comparison (each is
 * checked on its own). */
void drop_stub_properties(contents &c, const std::string &chosen, bool with_bootargs)
{
	for (const char *name : {"kavro,uefi-system-table", "kavro,uefi-mmap-start", "kavro,uefi-mmap-size",
	                         "kavro,uefi-mmap-desc-size", "kavro,uefi-mmap-desc-ver", "bootargs"}) {
		if (!with_bootargs && std::strcmp(name, "bootargs") == 0)
			continue;
		c.erase(chosen + ":" + name);
	}
}

/* Room for libfdt's copy of a source, to tell whether it fits. */
alignas(8) uint8_t fit_room[stub_tree_capacity];

/* What the stub adds to the copy at most: /chosen, "bootargs" of up to 96
 * bytes and its five properties, with their names. A copy with less free
 * space after its blocks may rightly be refused. */
constexpr uint32_t edit_room = 1024;

/* libfdt copies the source into the new tree's 2 MiB and leaves room for
 * the stub's additions after the blocks (gaps between them it keeps). */
bool fits(const void *source)
{
	if (fdt_open_into(source, fit_room, sizeof(fit_room)) != 0)
		return false;
	return sizeof(fit_room) - (fdt_off_dt_strings(fit_room) + fdt_size_dt_strings(fit_room)) >= edit_room;
}

/* Everything a libfdt reader of the kernel's side would visit. */
bool walks_cleanly(const void *tree, uint32_t size)
{
	if (!dt_tree_editable(tree) || fdt_totalsize(tree) != size || fdt_num_mem_rsv(tree) != 0)
		return false;
	/* Readers that end the block at size 0 and those that want both zero
	 * agree: the first entry is the all-zero one. */
	const auto *end = static_cast<const uint8_t *>(tree) + fdt_off_mem_rsvmap(tree);
	for (int i = 0; i < 16; ++i)
		if (end[i] != 0)
			return false;
	int node = 0;
	for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		int len;
		if (fdt_get_name(tree, node, &len) == nullptr)
			return false;
		int prop;
		fdt_for_each_property_offset(prop, tree, node)
		{
			const char *name = nullptr;
			if (fdt_getprop_by_offset(tree, prop, &name, &len) == nullptr || name == nullptr)
				return false;
		}
		if (prop != -FDT_ERR_NOTFOUND)
			return false;
	}
	return node == -FDT_ERR_NOTFOUND;
}

const void *chosen_prop(const void *tree, const char *name, int *len)
{
	const int chosen = fdt_path_offset(tree, "/chosen");
	expect(chosen >= 0, "no /chosen in the tree handed over");
	return fdt_getprop(tree, chosen, name, len);
}

void expect_prop(const void *tree, const char *name, int want_len, uint64_t want)
{
	int len = 0;
	const void *p = chosen_prop(tree, name, &len);
	expect(p != nullptr && len == want_len, name);
	expect((want_len == 8 ? be64(p) : be32(p)) == want, name);
}

/* The placement rule, run independently over the map handed over. */
void expect_remap(const stub_memmap_record *rec, uint8_t flags, const fake::firmware &fw)
{
	uint64_t base = stub_remap_origin;
	std::vector<uint8_t> runtime;
	for (uint32_t off = 0; off < rec->bytes_filled; off += rec->entry_size) {
		EFI_MEMORY_DESCRIPTOR d;
		std::memcpy(&d, rec->descriptors + off, sizeof(d));
		if (!(d.Attribute & EFI_MEMORY_RUNTIME)) {
			expect(d.VirtualStart == 0, "a descriptor without the runtime bit was changed");
			continue;
		}
		uint64_t want = d.PhysicalStart;
		if (!(flags & novamap)) {
			const uint64_t extent = d.NumberOfPages * page + d.PhysicalStart % 0x10000;
			const uint64_t align = extent >= 0x200000 && d.PhysicalStart % 0x200000 == 0 ? 0x200000 : 0x10000;
			base = (base + align - 1) / align * align;
			want = base + d.PhysicalStart % 0x10000;
			base += extent;
			runtime.insert(runtime.end(), rec->descriptors + off, rec->descriptors + off + rec->entry_size);
		}
		if ((flags & vmap_fails) && !(flags & novamap))
			want = all_ones;
		expect(d.VirtualStart == want, "a runtime descriptor's VirtualStart breaks the rule");
	}
	if (flags & novamap) {
		expect(fw.count("SetVirtualAddressMap") == 0, "SetVirtualAddressMap called with novamap");
		return;
	}
	expect(fw.count("SetVirtualAddressMap") == 1, "SetVirtualAddressMap not called once");
	if (flags & vmap_fails)
		return;
	expect(fw.virtual_map_calls().size() == 1, "the virtual map was not taken");
	expect(fw.virtual_map_calls()[0].map == runtime, "the virtual map differs from the map's runtime entries");
}

/* The source's own bootargs, which an empty command line leaves alone. */
std::optional<std::vector<uint8_t>> source_bootargs(const void *source)
{
	if (source == nullptr || !dt_tree_editable(source))
		return std::nullopt;
	const int chosen = fdt_path_offset(source, "/chosen");
	int len = 0;
	const void *p = chosen < 0 ? nullptr : fdt_getprop(source, chosen, "bootargs", &len);
	if (p == nullptr)
		return std::nullopt;
	const auto *b = static_cast<const uint8_t *>(p);
	return std::vector<uint8_t>(b, b + len);
}

struct held_counts {
	unsigned tree = 0, file = 0, record = 0, remap = 0, other = 0;
};

held_counts held(const fake::firmware &fw, uint32_t tree, uint32_t file)
{
	held_counts h;
	for (const auto &a : fw.live_allocations()) {
		if (a.what == fake::kind::pages && a.address == tree && a.size == stub_tree_capacity &&
		    a.type == EfiLoaderData)
			++h.tree;
		else if (a.what == fake::kind::pages && file != 0 && a.address == file && a.type == EfiLoaderData)
			++h.file;
		else if (a.what == fake::kind::pool && a.type == EfiACPIReclaimMemory &&
		         fw.config_table(stub_memmap_table_guid) == reinterpret_cast<void *>(a.address))
			++h.record;
		else if (a.what == fake::kind::pool && a.type == EfiLoaderData)
			++h.remap;
		else
			++h.other;
	}
	return h;
}

void reset_stub_state(stub_cpu_record *cpu_record)
{
	stub_log_threshold = 7;
	stub_skip_virtual_map = 0;
	stub_opt_pci_dma_off = 0;
	stub_heap_reserved = {};
	fake::cpu = fake::cpu_registers();
	stub_cpu_record_ptr = cpu_record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	reader in{data, size};
	const bool tree_alone = size >= 4 && be32(data) == FDT_MAGIC;
	const uint8_t flags = tree_alone ? 0 : in.byte();
	fake::config cfg;
	cfg.memory_size = memory_size;
	cfg.descriptor_size = 40 + 8 * (tree_alone ? 0 : in.byte() % 4);
	cfg.descending_map = flags & descending;
	reader none{nullptr, 0};
	cfg.regions = regions_from(tree_alone ? none : in);
	std::string cmdline;
	for (unsigned n = tree_alone ? 0 : in.byte() % 96; n != 0; --n) {
		const char c = static_cast<char>(in.byte());
		if (c == '\0')
			break;
		cmdline.push_back(c);
	}
	const std::vector<uint8_t> bytes(in.p, in.p + in.left);

	/* One firmware per run, gone at its end: a run that keeps no memory
	 * spares libFuzzer its leak search. */
	fake::firmware fw(cfg);
	stub_system_table_ptr = fw.system_table();
	stub_cpu_record cpu_record = {};
	reset_stub_state(&cpu_record);
	stub_skip_virtual_map = (flags & novamap) ? 1 : 0;
	const auto disk = fake::image_on_new_volume(fw);

	const unsigned source = flags & source_mask;
	const bool from_file = (source == 0 || source == 3) && !bytes.empty();
	const void *table = nullptr;
	std::vector<uint8_t> table_before;
	if (source == 1 || source == 3) {
		uint32_t claimed = bytes.size() >= 8 ? be32(bytes.data() + 4) : 0;
		if (claimed > table_limit)
			return 0;
		/* The firmware's tree is totalsize bytes, whatever the input holds
		 * (a header at least, which the stub reads to learn the size): a
		 * read past them is a finding. */
		const size_t room = std::max<size_t>(claimed, sizeof(fdt_header));
		void *copy = fw.firmware_alloc(static_cast<UINT32>(room));
		std::memset(copy, 0, room);
		if (!bytes.empty())
			std::memcpy(copy, bytes.data(), std::min(room, bytes.size()));
		fw.add_config_table(EFI_DTB_TABLE_GUID, copy);
		table = copy;
		table_before.assign(static_cast<const uint8_t *>(copy), static_cast<const uint8_t *>(copy) + room);
	}
	if (from_file) {
		disk->files[u"t.dtb"] = bytes;
		fw.set_load_options(u"dtb=t.dtb");
	}

	/* The file lands in a page allocation of its own; the bytes after it
	 * are not the file's, so reading them is a finding. */
	uint32_t file_addr = 0;
	fw.hook("AllocatePages", [&]() -> std::optional<EFI_STATUS> {
		const auto pages = fw.calls_named("AllocatePages");
		if (from_file && file_addr == 0 && pages.size() == 2 && pages[0].status == EFI_SUCCESS) {
			file_addr = static_cast<uint32_t>(pages[0].result);
			const size_t tail = (bytes.size() + page - 1) / page * page - bytes.size();
			ASAN_POISON_MEMORY_REGION(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(file_addr)) + bytes.size(), tail);
		}
		return std::nullopt;
	});
	unsigned exits = 0;
	fw.hook("ExitBootServices", [&]() -> std::optional<EFI_STATUS> {
		++exits;
		if (((flags & stale_once) && exits == 1) || ((flags & stale_twice) && exits <= 2)) {
			fw.firmware_alloc(16); /* an event ran: the key is stale */
			return EFI_INVALID_PARAMETER;
		}
		return std::nullopt;
	});
	if (flags & vmap_fails)
		fw.fail("SetVirtualAddressMap", EFI_UNSUPPORTED);

	std::optional<fake::entered_boot_core> entered;
	EFI_STATUS status = EFI_SUCCESS;
	try {
		status = stub_tree_handoff(fw.image_handle(), fw.loaded_image(), kernel, cmdline.c_str());
	} catch (const fake::entered_boot_core &e) {
		entered = e;
	}
	const void *used = from_file ? reinterpret_cast<const void *>(static_cast<uintptr_t>(file_addr))
	                             : (table != nullptr && fdt_check_header(table) == 0 ? table : nullptr);
	if (table != nullptr)
		expect(std::memcmp(table, table_before.data(), table_before.size()) == 0, "the firmware's tree was changed");
	/* The source is sound when the whole tree is there, libfdt's checks and
	 * the format's pass, and libfdt's copy fits the new tree with room for
	 * the stub's additions. Judged on a
	 * copy: a refused file's pages are gone. */
	const std::vector<uint8_t> &source_bytes = from_file ? bytes : table_before;
	std::vector<uint64_t> source_copy((source_bytes.size() + 7) / 8);
	if (!source_bytes.empty())
		std::memcpy(source_copy.data(), source_bytes.data(), source_bytes.size());
	const void *judged = used != nullptr ? static_cast<const void *>(source_copy.data()) : nullptr;
	const bool sound = judged != nullptr && full_check(judged, source_bytes.size()) && fits(judged);

	if (!entered) {
		expect(status == EFI_LOAD_ERROR, "a failure other than EFI_LOAD_ERROR");
		expect(!fw.exited(), "failed after leaving boot services");
		expect(fw.console().size() >= fail_line.size() &&
		           fw.console().compare(fw.console().size() - fail_line.size(), fail_line.size(), fail_line) == 0,
		       "a failure without its last message");
		const held_counts h = held(fw, 0, 0);
		const unsigned record = fw.count("ExitBootServices") != 0 ? 1 : 0;
		expect(h.record == record && h.tree + h.file + h.remap + h.other == 0, "a failure left memory allocated");
		expect(!(flags & stale_twice) || fw.count("ExitBootServices") == 0 || fw.count("ExitBootServices") == 2,
		       "two stale keys but not two exits");
		/* Only an unsound source tree or a second stale key may fail the
		 * hand-over. */
		expect((flags & stale_twice) || used != nullptr || from_file, "no source tree, yet the hand-over failed");
		expect((flags & stale_twice) || !sound, "a sound source tree was refused");
	} else {
		expect(!(flags & stale_twice), "booted after two stale keys");
		expect(fw.exited() && fw.misuse().empty(), "boot services misused");
		const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(entered->tree));
		expect(entered->kernel == kernel, "the kernel address changed");
		expect(walks_cleanly(tree, entered->tree_size), "the tree handed over does not walk cleanly");
		/* The stub may accept more than the full check does (a root with a
		 * name, say); what a sound source gives must pass it too. */
		expect(!sound || full_check(tree, entered->tree_size), "the tree handed over fails the full check");
		if (sound) {
			contents want = contents_of(judged);
			contents got = contents_of(tree);
			const std::string chosen = chosen_path(judged);
			drop_stub_properties(want, chosen, !cmdline.empty());
			drop_stub_properties(got, chosen, !cmdline.empty());
			if (want.find(chosen) == want.end())
				want.emplace(chosen, std::vector<uint8_t>());
			expect(got == want, "the tree handed over lost or gained nodes or properties");
		}

		int len = 0;
		const void *args = chosen_prop(tree, "bootargs", &len);
		if (!cmdline.empty()) {
			expect(args != nullptr && len == static_cast<int>(cmdline.size() + 1) &&
			           std::memcmp(args, cmdline.c_str(), cmdline.size() + 1) == 0,
			       "bootargs is not the command line");
		} else {
			const auto before = source_bootargs(used);
			expect(before ? args != nullptr && std::vector<uint8_t>(static_cast<const uint8_t *>(args),
			                                                        static_cast<const uint8_t *>(args) + len) == *before
			              : args == nullptr,
			       "bootargs is not the source's own");
		}
		const auto *rec = static_cast<const stub_memmap_record *>(fw.config_table(stub_memmap_table_guid));
		expect(rec != nullptr, "no memory-map record");
		expect_prop(tree, "kavro,uefi-system-table", 8, address(fw.system_table()));
		expect_prop(tree, "kavro,uefi-mmap-start", 8, address(rec) + 24);
		expect_prop(tree, "kavro,uefi-mmap-size", 4, rec->bytes_filled);
		expect_prop(tree, "kavro,uefi-mmap-desc-size", 4, rec->entry_size);
		expect_prop(tree, "kavro,uefi-mmap-desc-ver", 4, rec->entry_version);
		expect(rec->snapshot_key == fw.map_key(), "the map handed over is not the final one");
		expect_remap(rec, flags, fw);

		const held_counts h = held(fw, entered->tree, from_file ? file_addr : 0);
		expect(h.tree == 1 && h.record == 1 && h.remap == ((flags & novamap) ? 0u : 1u) &&
		           h.file == (from_file ? 1u : 0u) && h.other == 0,
		       "the stub holds other than what the kernel receives");
	}
	if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
		finding("the fake firmware saw a misuse");
	return 0;
}
