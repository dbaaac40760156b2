// Memory, string and text-to-integer routines for the image and the
// libraries it links. They may run with the MMU off, where unaligned word
// accesses fault, so words are used only when both pointers are aligned.
#include "lib/string.h"

namespace {

using lib_word = uint32_t __attribute__((may_alias));
constexpr uintptr_t word_mask = sizeof(lib_word) - 1;

bool words_aligned(const void *a, const void *b)
{
	return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & word_mask) == 0;
}

int byte_order(unsigned char a, unsigned char b)
{
	return a < b ? -1 : (a > b ? 1 : 0);
}

// Digit value in bases up to 36, or 36 for anything else.
unsigned digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return static_cast<unsigned>(c - '0');
	if (c >= 'a' && c <= 'z')
		return static_cast<unsigned>(c - 'a') + 10;
	if (c >= 'A' && c <= 'Z')
		return static_cast<unsigned>(c - 'A') + 10;
	return 36;
}

bool hex_prefix(const char *s)
{
	return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16;
}

} // namespace

extern "C" {

void *lib_memcpy(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	auto *s = static_cast<const unsigned char *>(src);
	if (words_aligned(d, s)) {
		for (; n >= sizeof(lib_word); n -= sizeof(lib_word)) {
			*reinterpret_cast<lib_word *>(d) = *reinterpret_cast<const lib_word *>(s);
			d += sizeof(lib_word);
			s += sizeof(lib_word);
		}
	}
	while (n--)
		*d++ = *s++;
	return dst;
}

void *lib_memmove(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	auto *s = static_cast<const unsigned char *>(src);
	if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s))
		return lib_memcpy(dst, src, n);
	// Destination above the source: copy from the top down.
	d += n;
	s += n;
	if (words_aligned(d, s)) {
		for (; n >= sizeof(lib_word); n -= sizeof(lib_word)) {
			d -= sizeof(lib_word);
			s -= sizeof(lib_word);
			*reinterpret_cast<lib_word *>(d) = *reinterpret_cast<const lib_word *>(s);
		}
	}
	while (n--)
		*--d = *--s;
	return dst;
}

void *lib_memset(void *dst, int c, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	const auto byte = static_cast<unsigned char>(c);
	if (words_aligned(d, d)) {
		const lib_word fill = byte * 0x01010101u;
		for (; n >= sizeof(lib_word); n -= sizeof(lib_word)) {
			*reinterpret_cast<lib_word *>(d) = fill;
			d += sizeof(lib_word);
		}
	}
	while (n--)
		*d++ = byte;
	return dst;
}

int lib_memcmp(const void *a, const void *b, size_t n)
{
	auto *p = static_cast<const unsigned char *>(a);
	auto *q = static_cast<const unsigned char *>(b);
	for (; n; --n, ++p, ++q)
		if (*p != *q)
			return byte_order(*p, *q);
	return 0;
}

void *lib_memchr(const void *s, int c, size_t n)
{
	auto *p = static_cast<const unsigned char *>(s);
	const auto byte = static_cast<unsigned char>(c);
	for (; n; --n, ++p)
		if (*p == byte)
			return const_cast<unsigned char *>(p);
	return nullptr;
}

size_t lib_strlen(const char *s)
{
	const char *p = s;
	while (*p)
		++p;
	return static_cast<size_t>(p - s);
}

size_t lib_strnlen(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		++n;
	return n;
}

char *lib_strchr(const char *s, int c)
{
	const char ch = static_cast<char>(c);
	for (;; ++s) {
		if (*s == ch)
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}

char *lib_strrchr(const char *s, int c)
{
	const char ch = static_cast<char>(c);
	const char *found = nullptr;
	for (;; ++s) {
		if (*s == ch)
			found = s;
		if (!*s)
			return const_cast<char *>(found);
	}
}

int lib_strcmp(const char *a, const char *b)
{
	for (;; ++a, ++b) {
		const auto x = static_cast<unsigned char>(*a);
		const auto y = static_cast<unsigned char>(*b);
		if (x != y || !x)
			return byte_order(x, y);
	}
}

int lib_strncmp(const char *a, const char *b, size_t n)
{
	for (; n; --n, ++a, ++b) {
		const auto x = static_cast<unsigned char>(*a);
		const auto y = static_cast<unsigned char>(*b);
		if (x != y || !x)
			return byte_order(x, y);
	}
	return 0;
}

char *lib_strstr(const char *haystack, const char *needle)
{
	const size_t n = lib_strlen(needle);
	for (; *haystack; ++haystack)
		if (lib_strncmp(haystack, needle, n) == 0)
			return const_cast<char *>(haystack);
	return n == 0 ? const_cast<char *>(haystack) : nullptr;
}

uint64_t lib_parse_u64(const char *s, const char **end, unsigned base)
{
	const char *p = s;
	if (base == 0) {
		if (hex_prefix(p)) {
			base = 16;
			p += 2;
		} else {
			base = p[0] == '0' ? 8 : 10;
		}
	} else if (base == 16 && hex_prefix(p)) {
		p += 2;
	}
	uint64_t value = 0;
	const char *digits = p;
	if (base >= 2 && base <= 36) {
		for (unsigned d; (d = digit_value(*p)) < base; ++p)
			value = value * base + d;
	}
	if (end)
		*end = p == digits ? s : p;
	return value;
}

unsigned long lib_strtoul(const char *s, char **end, int base)
{
	const char *stop;
	const unsigned b = base < 0 ? 37u : static_cast<unsigned>(base);
	const auto value = static_cast<unsigned long>(lib_parse_u64(s, &stop, b));
	if (end)
		*end = const_cast<char *>(stop);
	return value;
}

long lib_strtol(const char *s, char **end, int base)
{
	const bool negative = *s == '-';
	char *stop;
	unsigned long value = lib_strtoul(s + negative, &stop, base);
	if (stop == s + negative)
		stop = const_cast<char *>(s);
	if (end)
		*end = stop;
	return static_cast<long>(negative ? 0ul - value : value);
}

#ifdef KAVRO_TARGET
#define LIB_STANDARD_NAME(name) \
	__typeof__(lib_##name) name __attribute__((alias("lib_" #name)));
LIB_STANDARD_NAME(memcpy)
LIB_STANDARD_NAME(memmove)
LIB_STANDARD_NAME(memset)
LIB_STANDARD_NAME(memcmp)
LIB_STANDARD_NAME(memchr)
LIB_STANDARD_NAME(strlen)
LIB_STANDARD_NAME(strnlen)
LIB_STANDARD_NAME(strchr)
LIB_STANDARD_NAME(strrchr)
LIB_STANDARD_NAME(strcmp)
LIB_STANDARD_NAME(strncmp)
LIB_STANDARD_NAME(strstr)
LIB_STANDARD_NAME(strtoul)
LIB_STANDARD_NAME(strtol)
#endif

} // extern "C"
