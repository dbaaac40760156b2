/* The last stage of the stub: the device tree for the kernel, the exit from
 * boot services with the final memory map, the runtime virtual map and the
 * hand-over to the boot core. */
#ifndef KAVRO_STUB_HANDOFF_H
#define KAVRO_STUB_HANDOFF_H

#include <stddef.h>
#include "stub/efi/efi.h"
#include "stub/memory.h"
#include "stub/system_table.h"

inline constexpr uint32_t stub_tree_capacity = 0x200000;

/* What the exit callback needs; lives in the frame of stub_tree_handoff. */
struct stub_leave_context {
	stub_memmap_record *snapshot;    /* the record in use, set by the callback */
	EFI_MEMORY_DESCRIPTOR *remap_table; /* only without "novamap" */
	uint32_t remap_count;            /* descriptors in remap_table */
	uint32_t tree_addr;              /* the new tree */
	uint32_t remap_room;             /* bytes of remap_table */
	int32_t chosen;                  /* node offset of /chosen in the new tree */
};
static_assert(offsetof(stub_leave_context, snapshot) == 0);
static_assert(offsetof(stub_leave_context, remap_table) == 4);
static_assert(offsetof(stub_leave_context, remap_count) == 8);
static_assert(offsetof(stub_leave_context, tree_addr) == 12);
static_assert(offsetof(stub_leave_context, remap_room) == 16);
static_assert(offsetof(stub_leave_context, chosen) == 20);

using stub_exit_callback = EFI_STATUS (*)(stub_memmap_record *record, stub_leave_context *context);

/* Never returns on success. */
EFI_STATUS stub_tree_handoff(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                             uint32_t kernel_addr, const char *cmdline);

/* The firmware's tree, when its header checks; size_out only then. */
void *stub_dtb_from_config_table(uint32_t *size_out);

uint32_t stub_big_endian_word(const void *address);

/* Fills the remap table and the memory-map properties from the final map;
 * no firmware call, no allocation. */
EFI_STATUS stub_finalize_with_memmap(stub_memmap_record *record, stub_leave_context *context);

/* EFI_SUCCESS only when ExitBootServices succeeded. */
EFI_STATUS stub_leave_boot_services(EFI_HANDLE image, stub_leave_context *context,
                                    stub_exit_callback callback);

/* The boot core's return entry. */
extern "C" [[noreturn]] void boot_resume_from_stub(uint32_t kernel, uint32_t tree, uint32_t tree_size);

#endif
