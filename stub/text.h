/* The stub's names for the shared text routines: substring search, bounded
 * compare and text to integer (no blanks, no '+'; base 0 takes the 0x and 0
 * prefixes; overflow wraps). */
#ifndef KAVRO_STUB_TEXT_H
#define KAVRO_STUB_TEXT_H

#include <stddef.h>
#include <stdint.h>

/* First occurrence of needle in text, or null; an empty needle gives text. */
const char *stub_find_text(const char *text, const char *needle);

/* Compares at most n bytes, stopping after a NUL: -1, 0 or 1. */
int stub_compare_bounded(const char *a, const char *b, size_t n);

/* Reads an unsigned number in base 0, 8, 10 or 16 (also 2..36). With no
 * digit the result is 0 and *end is text; end may be null. */
uint64_t stub_parse_u64(const char *text, const char **end, unsigned base);

/* stub_parse_u64 after an optional '-', which negates the result. */
long stub_parse_long(const char *text, const char **end, unsigned base);

#endif
