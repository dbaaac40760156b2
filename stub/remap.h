/* Virtual addresses for the firmware's runtime regions, handed to
 * SetVirtualAddressMap after ExitBootServices. */
#ifndef KAVRO_STUB_REMAP_H
#define KAVRO_STUB_REMAP_H

#include "stub/efi/efi.h"

/* First virtual address handed out; every fill starts again here. */
inline constexpr uint64_t stub_remap_origin = 0x20000000;
inline constexpr uint64_t stub_remap_large_align = 0x200000;
inline constexpr uint64_t stub_remap_small_align = 0x10000;

/* Sizes the table from a probe of the memory map: its room is the whole
 * map as probed. The descriptor size and version are the probe's. */
EFI_STATUS stub_alloc_remap_table(EFI_MEMORY_DESCRIPTOR **table, UINTN *table_bytes,
                                  UINTN *desc_size, UINT32 *desc_version);

/* Gives every runtime descriptor of the map its VirtualStart and copies it
 * into the table. Calls no firmware service and allocates nothing, so it
 * may run between the last GetMemoryMap and ExitBootServices. Returns
 * EFI_BUFFER_TOO_SMALL, with the table holding what fitted, when the
 * runtime descriptors need more than table_room bytes. */
EFI_STATUS stub_fill_remap_table(uint8_t *descriptors, uint32_t bytes_filled, uint32_t desc_size,
                                 EFI_MEMORY_DESCRIPTOR *table, uint32_t table_room,
                                 uint32_t *count);

#endif
