#include "stub/memory.h"

#include "lib/string.h"
#include "stub/log.h"
#include "stub/system_table.h"

namespace {

constexpr uint64_t four_gib = 0x100000000ull;

/* Descriptor fields read in place: entries are entry_size apart, so only
 * the first one is sure to be aligned. */
struct descriptor_view {
	UINT32 type;
	UINT64 start;
	UINT64 pages;
	UINT32 attribute_low;
};

descriptor_view read_descriptor(const UINT8 *at)
{
	EFI_MEMORY_DESCRIPTOR d;
	memcpy(&d, at, sizeof d);
	return {d.Type, d.PhysicalStart, d.NumberOfPages, static_cast<UINT32>(d.Attribute)};
}

/* The aligned start in one descriptor where `bytes` fit at or above
 * `minimum`, if there is one. */
bool fit_in(const descriptor_view &d, uint64_t bytes, uint64_t pages, uint64_t align, uint64_t minimum,
            uint64_t *start)
{
	if (d.type != EfiConventionalMemory)
		return false;
	if (d.attribute_low & static_cast<UINT32>(EFI_MEMORY_HOT_PLUGGABLE))
		return false;
	if (d.pages < pages)
		return false;
	uint64_t s = d.start > minimum ? d.start : minimum;
	s = ((s - 1) | (align - 1)) + 1;
	/* A descriptor near the top of the 64-bit space must not wrap. */
	if (d.pages > (~0ull >> EFI_PAGE_SHIFT) || s < d.start)
		return false;
	const uint64_t end = d.start + (d.pages << EFI_PAGE_SHIFT);
	if (end < d.start || s > end || bytes > end - s)
		return false;
	/* The caller holds 32-bit addresses only. */
	if (s + bytes > four_gib)
		return false;
	*start = s;
	return true;
}

} // namespace

EFI_STATUS stub_memmap_fetch(stub_memmap_record **record, bool as_table)
{
	EFI_BOOT_SERVICES *bs = stub_boot_services();
	const EFI_MEMORY_TYPE pool_type = as_table ? EfiACPIReclaimMemory : EfiLoaderData;

	UINTN probe_size = 0, probe_key = 0, probe_desc_size = 0;
	UINT32 probe_version = 0;
	if (bs->GetMemoryMap(&probe_size, nullptr, &probe_key, &probe_desc_size, &probe_version) !=
	    EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;

	/* Sized in 64 bits: a reported map near 4 GiB must not wrap into a block
	 * shorter than the room the record promises. */
	const uint64_t room64 = uint64_t(probe_size) + uint64_t(stub_memmap_slack) * probe_desc_size;
	if (room64 + sizeof(stub_memmap_record) > 0xffffffffull)
		return EFI_OUT_OF_RESOURCES;
	const UINT32 room = static_cast<UINT32>(room64);

	VOID *block = nullptr;
	EFI_STATUS status = bs->AllocatePool(pool_type, room + sizeof(stub_memmap_record), &block);
	if (status != EFI_SUCCESS)
		return status;
	auto *rec = static_cast<stub_memmap_record *>(block);

	/* Installed first, so the map read next already lists the table. */
	if (as_table) {
		status = bs->InstallConfigurationTable(&stub_memmap_table_guid, rec);
		if (status != EFI_SUCCESS) {
			bs->FreePool(rec);
			return status;
		}
	}

	rec->bytes_filled = room;
	rec->bytes_room = room;
	status = bs->GetMemoryMap(&rec->bytes_filled, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(rec->descriptors),
	                          &rec->snapshot_key, &rec->entry_size, &rec->entry_version);
	if (status != EFI_SUCCESS) {
		if (as_table)
			bs->InstallConfigurationTable(&stub_memmap_table_guid, nullptr);
		bs->FreePool(rec);
		return status;
	}
	*record = rec;
	return EFI_SUCCESS;
}

EFI_STATUS stub_pages_alloc_below(uint32_t size, uint32_t *address, uint32_t highest)
{
	/* In 32 bits: 0xffffffff + 1 wraps to 0 and comes back as 0xffffffff. */
	const uint32_t limit = ((highest + 1) & ~uint32_t(EFI_PAGE_SIZE - 1)) - 1;
	EFI_PHYSICAL_ADDRESS at = limit;
	EFI_STATUS status =
		stub_boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, stub_pages_for(size), &at);
	if (status != EFI_SUCCESS)
		return status;
	*address = static_cast<uint32_t>(at);
	return EFI_SUCCESS;
}

void stub_pages_release(uint32_t size, uint32_t address)
{
	if (size == 0)
		return;
	stub_boot_services()->FreePages(address, stub_pages_for(size));
}

EFI_STATUS stub_alloc_lowest(uint32_t size, uint32_t align, uint32_t *address, uint32_t minimum)
{
	stub_memmap_record *map = nullptr;
	EFI_STATUS status = stub_memmap_fetch(&map, false);
	if (status != EFI_SUCCESS)
		return status;

	const uint64_t pages = stub_pages_for(size);
	const uint64_t bytes = pages << EFI_PAGE_SHIFT;
	const uint64_t step = align < EFI_PAGE_SIZE ? EFI_PAGE_SIZE : align;

	status = EFI_NOT_FOUND;
	const UINTN count = map->entry_size ? map->bytes_filled / map->entry_size : 0;
	for (UINTN i = 0; i < count; i++) {
		uint64_t start;
		if (!fit_in(read_descriptor(map->descriptors + i * map->entry_size), bytes, pages, step, minimum,
		            &start))
			continue;
		EFI_PHYSICAL_ADDRESS at = start;
		if (stub_boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, static_cast<UINTN>(pages),
		                                        &at) == EFI_SUCCESS) {
			*address = static_cast<uint32_t>(start);
			status = EFI_SUCCESS;
			break;
		}
	}
	stub_boot_services()->FreePool(map);
	return status;
}

EFI_STATUS stub_place_kernel(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                             uint32_t *reserve_size_out, EFI_LOADED_IMAGE_PROTOCOL *, EFI_HANDLE)
{
	/* Everything allocated after the reserve stays clear of the kernel only
	 * when the reserve holds the whole decompressed kernel. */
	const uint32_t reserve_size = stub_kernel_reserve_for(stub_kernel_length());
	const uint32_t alloc_size = reserve_size + (stub_kernel_alloc_size - stub_kernel_reserve_size);
	uint32_t a = 0;
	EFI_STATUS status =
		reserve_size != 0 ? stub_alloc_lowest(alloc_size, EFI_PAGE_SIZE, &a, 0) : EFI_OUT_OF_RESOURCES;
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Unable to allocate memory for uncompressed kernel.\n");
		return status;
	}

	/* Up to 12 KiB below a may serve as base: the reserve still starts
	 * inside the allocation. */
	uint32_t base;
	if (a % stub_kernel_align <= stub_kernel_reserve_offset) {
		base = a & ~(stub_kernel_align - 1);
	} else {
		base = (a | (stub_kernel_align - 1)) + 1;
		stub_log("\0016Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", (unsigned long)a,
		         (unsigned long)base);
	}

	const uint32_t reserve = base + stub_kernel_reserve_offset;
	*reserve_addr = reserve;
	*reserve_size_out = reserve_size;

	EFI_BOOT_SERVICES *bs = stub_boot_services();
	if (reserve > a)
		bs->FreePages(a, (reserve - a) / EFI_PAGE_SIZE);
	const uint32_t tail = reserve + reserve_size;
	bs->FreePages(tail, (a + alloc_size - tail) / EFI_PAGE_SIZE);

	*image_addr = base + stub_kernel_image_offset;
	*image_size = 0;
	stub_log("\0017DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", (unsigned long)*image_addr,
	         (unsigned long)reserve);
	return EFI_SUCCESS;
}

EFI_STATUS stub_move_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size, uint32_t preferred,
                           uint32_t align, uint32_t minimum)
{
	if (!image_addr || image_size == 0 || image_size > alloc_size)
		return EFI_INVALID_PARAMETER;

	uint32_t target = preferred;
	EFI_PHYSICAL_ADDRESS at = preferred;
	if (stub_boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, stub_pages_for(alloc_size), &at) !=
	    EFI_SUCCESS) {
		EFI_STATUS status = stub_alloc_lowest(alloc_size, align, &target, minimum);
		if (status != EFI_SUCCESS) {
			stub_log("\0013ERROR: Failed to allocate usable memory for kernel.\n");
			return status;
		}
	}
	memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(target)),
	       reinterpret_cast<const void *>(static_cast<uintptr_t>(*image_addr)), image_size);
	*image_addr = target;
	return EFI_SUCCESS;
}
