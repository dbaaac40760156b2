/* libfdt's configuration point: fixed-width types, big-endian cell access
 * and the string routines, which come from lib/ in the image. */
#ifndef LIBFDT_ENV_H
#define LIBFDT_ENV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <limits.h>
#include "lib/string.h"

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

/* Byte-wise, so unaligned cells never fault with the MMU off. */
static inline uint16_t fdt16_to_cpu(fdt16_t x)
{
	const uint8_t *b = (const uint8_t *)&x;
	return (uint16_t)((b[0] << 8) | b[1]);
}
static inline uint32_t fdt32_to_cpu(fdt32_t x)
{
	const uint8_t *b = (const uint8_t *)&x;
	return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}
static inline uint64_t fdt64_to_cpu(fdt64_t x)
{
	const uint8_t *b = (const uint8_t *)&x;
	return ((uint64_t)fdt32_to_cpu(*(const fdt32_t *)b) << 32) |
	       fdt32_to_cpu(*(const fdt32_t *)(b + 4));
}
#define cpu_to_fdt16(x) ((fdt16_t)fdt16_to_cpu(x))
#define cpu_to_fdt32(x) ((fdt32_t)fdt32_to_cpu(x))
#define cpu_to_fdt64(x) ((fdt64_t)fdt64_to_cpu(x))

#endif
