/* The decompression heap: a bump allocator over [heap_start, heap_end)
 * that is reclaimed as a whole once every block has been released.
 *
 * C-compatible (XZ Embedded allocates through it). The words live in the
 * zero-initialised data and are reached through the global offset table,
 * like everything the decompression driver touches.
 */
#ifndef KAVRO_BOOT_HEAP_H
#define KAVRO_BOOT_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEAP_GOT __attribute__((visibility("default")))

HEAP_GOT extern uint32_t heap_start;      /* first byte */
HEAP_GOT extern uint32_t heap_end;        /* exclusive; 0: no limit */
HEAP_GOT extern uint32_t heap_next;       /* 0 until the first allocation */
HEAP_GOT extern int32_t heap_live_count;  /* blocks not yet released */

/* An 8-byte aligned block that ends below heap_end (and below 4 GiB), or
 * null; a negative size is refused. */
void *heap_alloc(int32_t size);
/* Counts a release; the pointer is not looked at. */
void heap_free(void *p);

#ifdef __cplusplus
}
#endif

#endif
