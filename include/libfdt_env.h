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

/* libfdt loads the word itself and passes its value: only the byte order
 * is turned here. The shift-and-mask form compiles to a few ALU steps on
 * every ARM architecture (a byte-swap builtin is a library call before
 * ARMv6). The image and the host are little-endian. */
static inline uint16_t fdt16_to_cpu(fdt16_t x)
{
	return (uint16_t)((x >> 8) | (x << 8));
}
static inline uint32_t fdt32_to_cpu(fdt32_t x)
{
	const uint32_t t = (x ^ ((x >> 16) | (x << 16))) & 0xff00ffffu;
	return ((x >> 8) | (x << 24)) ^ (t >> 8);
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
