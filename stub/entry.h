/* The PE entry point and the stub's fixed boot sequence. */
#ifndef KAVRO_STUB_ENTRY_H
#define KAVRO_STUB_ENTRY_H

#include <stddef.h>
#include "stub/efi/efi.h"

/* 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2 */
constexpr EFI_GUID stub_memreserve_guid = {
	0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

inline constexpr uint32_t stub_rt_supported_all = 0x3fff;

/* Zeroed for the kernel, which gives the fields their meaning. */
struct stub_memreserve_block {
	uint32_t first;
	uint32_t second;
	uint64_t third;
};
static_assert(sizeof(stub_memreserve_block) == 16);
static_assert(offsetof(stub_memreserve_block, second) == 4);
static_assert(offsetof(stub_memreserve_block, third) == 8);

/* The PE entry point (AAPCS: r0 image handle, r1 system table); returns
 * only when the boot failed. */
extern "C" EFI_STATUS stub_firmware_start(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);

EFI_STATUS stub_fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, char **cmdline);

/* Records, graphics, event log, RAM disk, seed, runtime properties and
 * memreserve, then the tree hand-over; returns only on failure. */
EFI_STATUS stub_boot_sequence(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                              uint32_t kernel_addr, char *cmdline);

/* The RAM disk must lie within 512 MiB of the 4 MiB boundary below the
 * kernel; near the top of the address space the limit stops at 4 GiB. */
constexpr uint32_t stub_initrd_hard_limit(uint32_t kernel_addr)
{
	const uint64_t limit = static_cast<uint64_t>(kernel_addr & ~0x3fffffu) + 0x20000000u;
	return limit > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(limit);
}

void stub_empty_routine();

#endif
