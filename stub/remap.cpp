#include "stub/remap.h"
#include "stub/options.h"
#include "stub/system_table.h"
#include "lib/string.h"

namespace {

constexpr uint64_t round_up(uint64_t value, uint64_t align)
{
	return (value + align - 1) & ~(align - 1);
}

/* A region of 2 MiB or more that starts on a 2 MiB boundary keeps that
 * alignment in the virtual space, so the kernel can map it with sections. */
constexpr uint64_t region_alignment(uint64_t phys, uint64_t extent)
{
	if (extent >= stub_remap_large_align && (phys & (stub_remap_large_align - 1)) == 0)
		return stub_remap_large_align;
	return stub_remap_small_align;
}

} // namespace

EFI_STATUS stub_alloc_remap_table(EFI_MEMORY_DESCRIPTOR **table, UINTN *table_bytes,
                                  UINTN *desc_size, UINT32 *desc_version)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	UINTN map_size = 0;
	UINTN map_key = 0;
	if (bs->GetMemoryMap(&map_size, nullptr, &map_key, desc_size, desc_version) !=
	    EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	void *block = nullptr;
	EFI_STATUS status = bs->AllocatePool(EfiLoaderData, map_size, &block);
	if (status != EFI_SUCCESS)
		return status;
	*table = static_cast<EFI_MEMORY_DESCRIPTOR *>(block);
	*table_bytes = map_size;
	return EFI_SUCCESS;
}

EFI_STATUS stub_fill_remap_table(uint8_t *descriptors, uint32_t bytes_filled, uint32_t desc_size,
                                 EFI_MEMORY_DESCRIPTOR *table, uint32_t table_room,
                                 uint32_t *count)
{
	EFI_STATUS status = EFI_SUCCESS;
	uint8_t *out = reinterpret_cast<uint8_t *>(table);
	uint32_t used = 0;
	uint64_t base = stub_remap_origin;
	*count = 0;
	/* A zero stride would never leave the loop. */
	if (desc_size == 0)
		return EFI_SUCCESS;
	for (uint32_t offset = 0; offset < bytes_filled; offset += desc_size) {
		auto *d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(descriptors + offset);
		if ((d->Attribute & EFI_MEMORY_RUNTIME) == 0)
			continue;
		d->VirtualStart = d->PhysicalStart;
		if (stub_skip_virtual_map)
			continue;
		const uint64_t in_block = d->PhysicalStart & (stub_remap_small_align - 1);
		const uint64_t extent = d->NumberOfPages * EFI_PAGE_SIZE + in_block;
		base = round_up(base, region_alignment(d->PhysicalStart, extent));
		d->VirtualStart = base + in_block;
		base += extent;
		if (table_room < desc_size || used > table_room - desc_size) {
			status = EFI_BUFFER_TOO_SMALL;
			continue;
		}
		memcpy(out + used, d, desc_size);
		used += desc_size;
		*count += 1;
	}
	return status;
}
