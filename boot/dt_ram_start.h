/* RAM-start lookup in the boot loader's device tree.
 *
 * Runs at the boot entry, before the global offset table is adjusted and
 * before the zero-initialised data is cleared: this and everything it
 * calls use only the stack and PC-relative addresses. AAPCS.
 */
#ifndef KAVRO_BOOT_DT_RAM_START_H
#define KAVRO_BOOT_DT_RAM_START_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The start of RAM per the tree's memory nodes (rounded up to 2 MiB), or
 * def when tree is null, not a device tree, or describes no usable RAM. */
uint32_t dt_ram_start(uint32_t def, const void *tree);

/* count 2: (cells[0] << 32) | cells[1]; any other count: cells[0]. */
uint64_t dt_read_cells(const void *cells, uint32_t count);

/* The root's property as one big-endian cell; 1 when the root, the
 * property or its first 4 bytes are missing. */
uint32_t dt_root_cells(const void *tree, const char *name);

#ifdef __cplusplus
}
#endif

#endif
