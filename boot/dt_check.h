/* Soundness checks for device trees that come from outside, made before
 * libfdt walks or edits them.
 *
 * Used at the boot entry, before the global offset table is adjusted and
 * before the zero-initialised data is cleared: only the stack and
 * PC-relative addresses. AAPCS.
 */
#ifndef KAVRO_BOOT_DT_CHECK_H
#define KAVRO_BOOT_DT_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The tree lies on an 8-byte boundary, libfdt finds its header sound, the
 * structure block is word-aligned and inside the tree, and its tags, from
 * the first to an FDT_END, each move forward and stay inside the block:
 * then every libfdt walk stays inside and ends. The first tag opens the
 * root node: libfdt finds "/" at offset 0 whatever tag lies there. No
 * property follows a subnode of its node: libfdt would not see it. */
bool dt_tree_walkable(const void *tree);

/* Walkable, and also what copying, editing and a later reader rely on:
 * the reservation block 8-byte aligned, after the header and with an entry
 * of size 0 inside the tree (where libfdt's count ends); the strings block inside the tree and ending
 * with a NUL; one root node, first, nodes that close in order, properties
 * inside nodes and named inside the strings block. */
bool dt_tree_editable(const void *tree);

#ifdef __cplusplus
}

#include <stdint.h>

/* A big-endian 32-bit value (a header field, a cell) at any alignment. */
inline uint32_t dt_be32(const void *p)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
#endif

#endif
