/* The kernel's length from the image itself, reached PC-relative. */
#include "stub/memory.h"

extern "C" const uint8_t boot_size_word[];

uint32_t stub_kernel_length()
{
	/* The word follows the payload directly and has no alignment. */
	const uint8_t *p = boot_size_word;
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
