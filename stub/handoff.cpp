#include "stub/handoff.h"
#include "boot/dt_check.h"
#include "stub/cpu_state.h"
#include "stub/files.h"
#include "stub/heap_reserve.h"
#include "stub/log.h"
#include "stub/options.h"
#include "stub/pci.h"
#include "stub/remap.h"
#include "stub/secure_boot.h"
#include "stub/text.h"
#include "lib/string.h"
#include <libfdt.h>

namespace {

/* Local copies, reached PC-relative. */
constexpr EFI_GUID dtb_table_guid = EFI_DTB_TABLE_GUID;
constexpr EFI_GUID memmap_table_guid = stub_memmap_table_guid;

constexpr uint32_t tree_below = 0xffffffff;
constexpr int no_chosen = -1;

/* The properties that the exit callback rewrites in place: they are
 * written beforehand with their final sizes, so the tree never moves. */
constexpr uint32_t mmap_start_bytes = 8;
constexpr uint32_t mmap_word_bytes = 4;
/* The memory map's descriptors follow the record's 24-byte header. */
static_assert(offsetof(stub_memmap_record, descriptors) == 24);

void put_be32(uint8_t *to, uint32_t value)
{
	to[0] = static_cast<uint8_t>(value >> 24);
	to[1] = static_cast<uint8_t>(value >> 16);
	to[2] = static_cast<uint8_t>(value >> 8);
	to[3] = static_cast<uint8_t>(value);
}

/* A 32-bit address as a big-endian u64 with a zero high half. */
void put_be64_address(uint8_t *to, uint32_t address)
{
	put_be32(to, 0);
	put_be32(to + 4, address);
}

uint32_t address_of(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void *pointer_to(uint32_t address)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

/* Empties the memory-reservation block: the kernel learns about reserved
 * memory from the firmware's memory map. What remains is the entry that
 * ended libfdt's count, of size 0 but perhaps with an address; a reader
 * that ends the block only at an entry zero in both would read on into
 * the structure block, so it is made all zero. */
void drop_reservations(void *tree)
{
	for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i)
		fdt_del_mem_rsv(tree, i);
	memset(static_cast<uint8_t *>(tree) + fdt_off_mem_rsvmap(tree), 0, sizeof(fdt_reserve_entry));
}

/* Copies the source into the new buffer, or starts an empty tree there. */
bool fill_tree(void *tree, const void *source, uint32_t source_size)
{
	if (source == nullptr) {
		if (fdt_create_empty_tree(tree, stub_tree_capacity) != 0)
			return false;
		uint8_t two[4];
		put_be32(two, 2);
		const int root = fdt_path_offset(tree, "/");
		fdt_setprop(tree, root, "#address-cells", two, sizeof(two));
		fdt_setprop(tree, root, "#size-cells", two, sizeof(two));
		return true;
	}
	/* A file shorter than a header has nothing to check; its pages end
	 * after it. */
	if ((source_size != 0 && source_size < sizeof(fdt_header)) || fdt_check_header(source) != 0) {
		stub_log("\0013ERROR: Device Tree header not valid!\n");
		return false;
	}
	if (source_size != 0 && source_size < stub_big_endian_word(static_cast<const uint8_t *>(source) + 4)) {
		stub_log("\0013ERROR: Truncated device tree! foo!\n");
		return false;
	}
	/* The header only says where the blocks are; the copy and the edits
	 * below trust them, so they must be sound. */
	if (!dt_tree_editable(source))
		return false;
	return fdt_open_into(source, tree, stub_tree_capacity) == 0;
}

/* /chosen's offset, or negative. The offset stays valid for the rest of the
 * hand-over: what follows only adds to /chosen itself, moves whole blocks
 * (offsets count from the structure block's start) or writes in place. */
int write_chosen(void *tree, const char *cmdline)
{
	int chosen = fdt_subnode_offset(tree, 0, "chosen");
	if (chosen < 0)
		chosen = fdt_add_subnode(tree, 0, "chosen");
	if (chosen < 0)
		return chosen;
	if (cmdline != nullptr) {
		const size_t length = strlen(cmdline);
		if (length != 0 && fdt_setprop(tree, chosen, "bootargs", cmdline, static_cast<int>(length + 1)) != 0)
			return no_chosen;
	}

	uint8_t system_table[8];
	put_be64_address(system_table, address_of(stub_system_table_ptr));
	uint8_t unknown[mmap_start_bytes];
	memset(unknown, 0xff, sizeof(unknown));
	if (fdt_setprop(tree, chosen, "kavro,uefi-system-table", system_table, sizeof(system_table)) == 0 &&
	    fdt_setprop(tree, chosen, "kavro,uefi-mmap-start", unknown, mmap_start_bytes) == 0 &&
	    fdt_setprop(tree, chosen, "kavro,uefi-mmap-size", unknown, mmap_word_bytes) == 0 &&
	    fdt_setprop(tree, chosen, "kavro,uefi-mmap-desc-size", unknown, mmap_word_bytes) == 0 &&
	    fdt_setprop(tree, chosen, "kavro,uefi-mmap-desc-ver", unknown, mmap_word_bytes) == 0)
		return chosen;
	return no_chosen;
}

/* After a failed SetVirtualAddressMap the kernel must not trust any
 * VirtualStart of a runtime region. */
void poison_runtime_entries(stub_memmap_record *record)
{
	/* A zero stride would never leave the loop. */
	if (record->entry_size == 0)
		return;
	for (uint32_t offset = 0; offset < record->bytes_filled; offset += record->entry_size) {
		auto *d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors + offset);
		if (d->Attribute & EFI_MEMORY_RUNTIME)
			d->VirtualStart = ~static_cast<UINT64>(0);
	}
}

} // namespace

uint32_t stub_big_endian_word(const void *address)
{
	return dt_be32(address);
}

void *stub_dtb_from_config_table(uint32_t *size_out)
{
	void *table = stub_find_config_table(dtb_table_guid);
	if (table == nullptr)
		return nullptr;
	if (fdt_check_header(table) != 0) {
		stub_log("\0013ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
		return nullptr;
	}
	*size_out = stub_big_endian_word(static_cast<const uint8_t *>(table) + 4);
	return table;
}

EFI_STATUS stub_finalize_with_memmap(stub_memmap_record *record, stub_leave_context *context)
{
	context->snapshot = record;
	EFI_STATUS status = stub_fill_remap_table(record->descriptors, record->bytes_filled, record->entry_size,
	                                          context->remap_table, context->remap_room,
	                                          &context->remap_count);
	if (status != EFI_SUCCESS)
		return status;

	void *tree = pointer_to(context->tree_addr);
	const int chosen = context->chosen;
	uint8_t start[mmap_start_bytes];
	put_be64_address(start, address_of(record->descriptors));
	uint8_t filled[4], entry_size[4], entry_version[4];
	put_be32(filled, record->bytes_filled);
	put_be32(entry_size, record->entry_size);
	put_be32(entry_version, record->entry_version);
	if (fdt_setprop_inplace(tree, chosen, "kavro,uefi-mmap-start", start, sizeof(start)) != 0 ||
	    fdt_setprop_inplace(tree, chosen, "kavro,uefi-mmap-size", filled, sizeof(filled)) != 0 ||
	    fdt_setprop_inplace(tree, chosen, "kavro,uefi-mmap-desc-size", entry_size, sizeof(entry_size)) != 0 ||
	    fdt_setprop_inplace(tree, chosen, "kavro,uefi-mmap-desc-ver", entry_version, sizeof(entry_version)) != 0)
		return EFI_LOAD_ERROR;
	return EFI_SUCCESS;
}

EFI_STATUS stub_leave_boot_services(EFI_HANDLE image, stub_leave_context *context,
                                    stub_exit_callback callback)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	if (stub_opt_pci_dma_off)
		stub_pci_stop_dma();

	stub_memmap_record *record = nullptr;
	EFI_STATUS status = stub_memmap_fetch(&record, 1);
	if (status != EFI_SUCCESS)
		return status;
	status = callback(record, context);
	if (status != EFI_SUCCESS) {
		bs->InstallConfigurationTable(&memmap_table_guid, nullptr);
		bs->FreePool(record);
		return status;
	}

	status = bs->ExitBootServices(image, record->snapshot_key);
	if (status != EFI_INVALID_PARAMETER)
		return status;

	/* The map changed under us (an event ran): read it again into the same
	 * record, which stays installed; there is no room for a new pool now. */
	record->bytes_filled = record->bytes_room;
	status = bs->GetMemoryMap(&record->bytes_filled, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors),
	                          &record->snapshot_key, &record->entry_size, &record->entry_version);
	if (status != EFI_SUCCESS)
		return status;
	status = callback(record, context);
	if (status != EFI_SUCCESS)
		return status;
	return bs->ExitBootServices(image, record->snapshot_key);
}

EFI_STATUS stub_tree_handoff(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                             uint32_t kernel_addr, const char *cmdline)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	stub_leave_context context = {};
	UINTN desc_size = 0;
	UINT32 desc_version = 0;

	if (!stub_skip_virtual_map) {
		UINTN room = 0;
		EFI_STATUS status = stub_alloc_remap_table(&context.remap_table, &room, &desc_size, &desc_version);
		if (status != EFI_SUCCESS) {
			stub_log("\0013ERROR: Unable to retrieve UEFI memory map.\n");
			stub_log("\0013ERROR: Failed to update FDT and exit boot services\n");
			return status;
		}
		context.remap_room = room;
	}

	uint32_t source_addr = 0;
	uint32_t source_size = 0;
	bool source_from_files = false;
	uint32_t tree_addr = 0;
	void *source = nullptr;
	EFI_STATUS status;

	if (stub_read_secure_boot_state() == stub_sb_disabled) {
		static constexpr CHAR16 dtb_word[] = {'d', 't', 'b', '='};
		status = stub_load_option_files(loaded_image, dtb_word, sizeof(dtb_word), 0xffffffff, 0xffffffff,
		                                &source_addr, &source_size);
		if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
			stub_log("\0013ERROR: Failed to load device tree!\n");
			goto fail;
		}
		source_from_files = source_addr != 0;
	} else if (cmdline != nullptr && stub_find_text(cmdline, "dtb=") != nullptr) {
		stub_log("\0013ERROR: Ignoring DTB from command line.\n");
	}

	if (source_from_files) {
		source = pointer_to(source_addr);
		stub_log("\0016Using DTB from command line\n");
	} else {
		source = stub_dtb_from_config_table(&source_size);
		if (source != nullptr)
			stub_log("\0016Using DTB from configuration table\n");
	}
	if (source == nullptr)
		stub_log("\0016Generating empty DTB\n");
	stub_log("\0016Exiting boot services...\n");

	if (stub_pages_alloc_below(stub_tree_capacity, &tree_addr, tree_below) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Unable to allocate memory for new device tree.\n");
		goto fail;
	}
	{
		void *tree = pointer_to(tree_addr);
		if (!fill_tree(tree, source, source_size))
			goto construction_failed;
		drop_reservations(tree);
		context.chosen = write_chosen(tree, cmdline);
		if (context.chosen < 0)
			goto construction_failed;
		fdt_pack(tree);
	}

	context.tree_addr = tree_addr;
	if (stub_leave_boot_services(image, &context, stub_finalize_with_memmap) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Exit boot services failed.\n");
		stub_pages_release(stub_tree_capacity, tree_addr);
		goto fail;
	}

	/* Boot services are gone: nothing may be printed or allocated now. */
	if (!stub_skip_virtual_map) {
		EFI_STATUS vstatus = stub_system_table_ptr->RuntimeServices->SetVirtualAddressMap(
			context.remap_count * desc_size, desc_size, desc_version, context.remap_table);
		if (vstatus != EFI_SUCCESS)
			poison_runtime_entries(context.snapshot);
	}
	stub_cpu_record_exit();
	stub_enter_boot_core(kernel_addr, tree_addr, stub_big_endian_word(static_cast<const uint8_t *>(pointer_to(tree_addr)) + 4));

construction_failed:
	stub_log("\0013ERROR: Unable to construct new device tree.\n");
	stub_pages_release(stub_tree_capacity, tree_addr);
fail:
	if (source_from_files)
		stub_pages_release(source_size, source_addr);
	if (!stub_skip_virtual_map)
		bs->FreePool(context.remap_table);
	stub_log("\0013ERROR: Failed to update FDT and exit boot services\n");
	return EFI_LOAD_ERROR;
}
