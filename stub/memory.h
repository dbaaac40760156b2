/* The stub's layer over the firmware's memory services, and the placement of
 * the kernel. The stub is a 32-bit program: every address kept or returned
 * here is a u32; 64-bit firmware fields get a zero high half. */
#ifndef KAVRO_STUB_MEMORY_H
#define KAVRO_STUB_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "stub/efi/efi.h"

/* A memory-map snapshot in one pool block. Installed as a configuration
 * table for the kernel, so the layout is fixed. */
struct stub_memmap_record {
	UINTN bytes_filled;   /* in: room for the fill; out: bytes of descriptors */
	UINTN entry_size;     /* DescriptorSize of the fill */
	UINT32 entry_version; /* DescriptorVersion of the fill */
	UINTN snapshot_key;   /* MapKey of the fill, for ExitBootServices */
	UINT32 bytes_room;    /* probed size + 32 descriptors of slack */
	UINT32 reserved;      /* never written */
	UINT8 descriptors[];  /* bytes_room bytes, entry_size apart */
};
static_assert(offsetof(stub_memmap_record, bytes_filled) == 0 &&
              offsetof(stub_memmap_record, entry_size) == 4 &&
              offsetof(stub_memmap_record, entry_version) == 8 &&
              offsetof(stub_memmap_record, snapshot_key) == 12 &&
              offsetof(stub_memmap_record, bytes_room) == 16 &&
              offsetof(stub_memmap_record, reserved) == 20 &&
              offsetof(stub_memmap_record, descriptors) == 24 && sizeof(stub_memmap_record) == 24);

/* 800f683f-d08b-423a-a293-965c3c6fe2b4 */
constexpr EFI_GUID stub_memmap_table_guid = {
	0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

/* Descriptors of slack the record keeps for a refill after the probe. */
constexpr UINT32 stub_memmap_slack = 32;

/* Pages covering a byte count; sizes near 4 GiB do not wrap to 0 pages. */
constexpr uint32_t stub_pages_for(uint32_t size)
{
	return size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0);
}

/* Kernel region: a reserve kept from base + 0x3000, the kernel at base +
 * 0x8000 (the boot core's 16 KiB table lies below it). The reserve is 32 MiB,
 * or more when the decompressed kernel would run past that; 2 MiB more than
 * the reserve is taken, for the alignment of the base. */
constexpr uint32_t stub_kernel_align = 0x200000;
constexpr uint32_t stub_kernel_alloc_size = 0x2200000;
constexpr uint32_t stub_kernel_reserve_offset = 0x3000;
constexpr uint32_t stub_kernel_reserve_size = 0x2000000;
constexpr uint32_t stub_kernel_image_offset = 0x8000;

/* Bytes the kernel reserve needs for a kernel of `length` decompressed
 * bytes: at least 32 MiB, and to the end of the page holding the kernel's
 * last byte; 0 when the region could not be addressed in 32 bits. */
constexpr uint32_t stub_kernel_reserve_for(uint32_t length)
{
	const uint64_t span = uint64_t(stub_kernel_image_offset - stub_kernel_reserve_offset) +
	                      uint64_t(stub_pages_for(length)) * EFI_PAGE_SIZE;
	const uint64_t reserve = span > stub_kernel_reserve_size ? span : stub_kernel_reserve_size;
	if (reserve + (stub_kernel_alloc_size - stub_kernel_reserve_size) > 0xffffffffull)
		return 0;
	return static_cast<uint32_t>(reserve);
}

/* The kernel's decompressed length: the size word after the payload. */
uint32_t stub_kernel_length();

/* Snapshot of the memory map into a new pool record (EfiLoaderData; with
 * as_table EfiACPIReclaimMemory, installed as the stub_memmap_table_guid
 * table before the map is read). *record is written only on success; the
 * caller frees it with FreePool. */
EFI_STATUS stub_memmap_fetch(stub_memmap_record **record, bool as_table);

/* EfiLoaderData pages for size bytes, all below highest + 1 (rounded down to
 * a page). *address is written only on success. */
EFI_STATUS stub_pages_alloc_below(uint32_t size, uint32_t *address, uint32_t highest);

/* FreePages of the pages covering size bytes at address; nothing for 0. */
void stub_pages_release(uint32_t size, uint32_t address);

/* EfiLoaderData pages for size bytes at the first place, in memory-map
 * order, at or above minimum and aligned to align (a power of two, at least
 * a page). Only places below 4 GiB are taken. */
EFI_STATUS stub_alloc_lowest(uint32_t size, uint32_t align, uint32_t *address, uint32_t minimum);

/* Reserves the kernel's region, enough for everything the decompression
 * writes, and returns its image address. The image size is always 0: the
 * running image is not copied. */
EFI_STATUS stub_place_kernel(uint32_t *image_addr, uint32_t *image_size, uint32_t *reserve_addr,
                             uint32_t *reserve_size, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                             EFI_HANDLE image_handle);

/* Copies image_size bytes from *image_addr to new pages (preferred address,
 * else the first fit) and stores the new address. The old copy stays. */
EFI_STATUS stub_move_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size,
                           uint32_t preferred, uint32_t align, uint32_t minimum);

#endif
