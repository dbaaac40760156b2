/* The few routines the compiler may call on its own, and string helpers;
 * the demo links nothing else. */
#include "tests/demo/demo.h"

extern "C" void *memcpy(void *d, const void *s, size_t n)
{
	uint8_t *dp = (uint8_t *)d;
	const uint8_t *sp = (const uint8_t *)s;
	while (n--)
		*dp++ = *sp++;
	return d;
}

extern "C" void *memset(void *d, int c, size_t n)
{
	uint8_t *dp = (uint8_t *)d;
	while (n--)
		*dp++ = (uint8_t)c;
	return d;
}

size_t demo_strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		++n;
	return n;
}

bool demo_streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		++a, ++b;
	return *a == *b;
}
