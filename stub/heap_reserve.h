/* The boot core decompresses with a 64 KiB heap directly above the image's
 * stack top, mostly beyond SizeOfImage. On the firmware path that memory
 * must be ours: it is allocated before anything else, or, when the
 * firmware has already handed it out, the image, its stack and heap get a
 * home of their own, into which the image is copied at the hand-over. */
#ifndef KAVRO_STUB_HEAP_RESERVE_H
#define KAVRO_STUB_HEAP_RESERVE_H

#include "stub/efi/efi.h"

inline constexpr uint32_t stub_unpack_heap_size = 0x10000;

/* Run addresses of the image's start, of the end of its file contents and
 * of its stack top (target: link-time symbols, reached PC-relative). */
struct stub_image_bounds {
	uint32_t start;
	uint32_t file_end;
	uint32_t stack_top;
};
stub_image_bounds stub_image_layout();

/* Where the reserved memory lies: either the heap pages above the image
 * (home 0) or the whole new home of the image. */
struct stub_heap_reservation {
	uint32_t pages_addr;
	uint32_t pages_bytes;
	uint32_t home; /* base of the image's new home, 0 when it stays */
};
extern stub_heap_reservation stub_heap_reserved;

EFI_STATUS stub_reserve_unpack_heap();

/* Logs (at debug level) where the heap lies; run once the options are read. */
void stub_report_unpack_heap();

/* Gives the reservation back on a failed boot. */
void stub_release_unpack_heap();

/* Enters the boot core's return entry, in the image's new home if it has one. */
[[noreturn]] void stub_enter_boot_core(uint32_t kernel, uint32_t tree, uint32_t tree_size);

/* Target-only: copies the image to home, makes the copy visible to
 * instruction fetches and enters the copy's return entry. */
extern "C" [[noreturn]] void stub_resume_in_copy(uint32_t home, uint32_t kernel, uint32_t tree,
                                                 uint32_t tree_size);

#endif
