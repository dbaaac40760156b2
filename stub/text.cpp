#include "stub/text.h"
#include "lib/string.h"

const char *stub_find_text(const char *text, const char *needle)
{
	return strstr(text, needle);
}

int stub_compare_bounded(const char *a, const char *b, size_t n)
{
	const int r = strncmp(a, b, n);
	return (r > 0) - (r < 0);
}

uint64_t stub_parse_u64(const char *text, const char **end, unsigned base)
{
	return lib_parse_u64(text, end, base);
}

long stub_parse_long(const char *text, const char **end, unsigned base)
{
	const bool negative = *text == '-';
	const char *digits = text + (negative ? 1 : 0);
	const char *stop;
	const uint32_t magnitude = static_cast<uint32_t>(lib_parse_u64(digits, &stop, base));
	if (end)
		*end = stop == digits ? text : stop;
	return static_cast<long>(negative ? 0u - magnitude : magnitude);
}
