// Memory, string and text-to-integer routines for the image and the
// libraries it links. They may run with the MMU off, where unaligned word
// accesses fault, and under firmware with it on, where an unaligned ldm/stm
// faults: every word access is to an aligned address.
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

// Copies move words at every relative alignment: with the destination
// aligned, a source at the same phase moves in blocks of eight words, one at
// another phase in blocks of four words shifted together from the aligned
// words around it. Only aligned words are ever loaded or stored, and only
// inside the ranges given. The target moves the blocks with ldm/stm; the
// host build does the same moves with plain word loops.
constexpr size_t word_bytes = sizeof(lib_word);
constexpr size_t short_move = 12;

void words8_up(lib_word *&d, const lib_word *&s, size_t blocks)
{
#ifdef KAVRO_TARGET
	asm volatile("1:	ldmia	%[s]!, {r3-r10}\n"
		     "	stmia	%[d]!, {r3-r10}\n"
		     "	subs	%[n], %[n], #1\n"
		     "	bne	1b"
		     : [d] "+r"(d), [s] "+r"(s), [n] "+r"(blocks)
		     :
		     : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "cc", "memory");
#else
	for (; blocks; --blocks)
		for (int i = 0; i < 8; ++i)
			*d++ = *s++;
#endif
}

void words8_down(lib_word *&d, const lib_word *&s, size_t blocks)
{
#ifdef KAVRO_TARGET
	asm volatile("1:	ldmdb	%[s]!, {r3-r10}\n"
		     "	stmdb	%[d]!, {r3-r10}\n"
		     "	subs	%[n], %[n], #1\n"
		     "	bne	1b"
		     : [d] "+r"(d), [s] "+r"(s), [n] "+r"(blocks)
		     :
		     : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "cc", "memory");
#else
	for (; blocks; --blocks)
		for (int i = 0; i < 8; ++i)
			*--d = *--s;
#endif
}

// Upward, the source `r` bits past a word boundary: each stored word is
// `low` (the bytes read before, in its low bits) joined with the low bytes
// of the next source word, whose remaining bytes become the next `low`.
void merge4_up(lib_word *&d, const lib_word *&s, size_t blocks, lib_word &low, unsigned r)
{
	const unsigned l = 32 - r;
#ifdef KAVRO_TARGET
	lib_word t;
	asm volatile("1:	ldmia	%[s]!, {r3-r6}\n"
		     "	mov	%[t], r3, lsr %[r]\n"
		     "	orr	r3, %[low], r3, lsl %[l]\n"
		     "	mov	%[low], r4, lsr %[r]\n"
		     "	orr	r4, %[t], r4, lsl %[l]\n"
		     "	mov	%[t], r5, lsr %[r]\n"
		     "	orr	r5, %[low], r5, lsl %[l]\n"
		     "	mov	%[low], r6, lsr %[r]\n"
		     "	orr	r6, %[t], r6, lsl %[l]\n"
		     "	stmia	%[d]!, {r3-r6}\n"
		     "	subs	%[n], %[n], #1\n"
		     "	bne	1b"
		     : [d] "+r"(d), [s] "+r"(s), [n] "+r"(blocks), [low] "+r"(low), [t] "=&r"(t)
		     : [r] "r"(r), [l] "r"(l)
		     : "r3", "r4", "r5", "r6", "cc", "memory");
#else
	for (; blocks; --blocks)
		for (int i = 0; i < 4; ++i) {
			const lib_word next = *s++;
			*d++ = low | next << l;
			low = next >> r;
		}
#endif
}

// Downward, the mirror: `high` holds the bytes above, in its high bits.
void merge4_down(lib_word *&d, const lib_word *&s, size_t blocks, lib_word &high, unsigned r)
{
	const unsigned l = 32 - r;
#ifdef KAVRO_TARGET
	lib_word t;
	asm volatile("1:	ldmdb	%[s]!, {r3-r6}\n"
		     "	mov	%[t], r6, lsl %[l]\n"
		     "	orr	r6, %[high], r6, lsr %[r]\n"
		     "	mov	%[high], r5, lsl %[l]\n"
		     "	orr	r5, %[t], r5, lsr %[r]\n"
		     "	mov	%[t], r4, lsl %[l]\n"
		     "	orr	r4, %[high], r4, lsr %[r]\n"
		     "	mov	%[high], r3, lsl %[l]\n"
		     "	orr	r3, %[t], r3, lsr %[r]\n"
		     "	stmdb	%[d]!, {r3-r6}\n"
		     "	subs	%[n], %[n], #1\n"
		     "	bne	1b"
		     : [d] "+r"(d), [s] "+r"(s), [n] "+r"(blocks), [high] "+r"(high), [t] "=&r"(t)
		     : [r] "r"(r), [l] "r"(l)
		     : "r3", "r4", "r5", "r6", "cc", "memory");
#else
	for (; blocks; --blocks)
		for (int i = 0; i < 4; ++i) {
			const lib_word next = *--s;
			*--d = high | next >> r;
			high = next << l;
		}
#endif
}

unsigned word_phase(const void *p)
{
	return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & word_mask);
}

void move_up(unsigned char *d, const unsigned char *s, size_t n)
{
	if (n >= short_move) {
		for (; word_phase(d); --n)
			*d++ = *s++;
		auto *dw = reinterpret_cast<lib_word *>(d);
		const unsigned k = word_phase(s);
		if (k == 0) {
			auto *sw = reinterpret_cast<const lib_word *>(s);
			if (n >= 8 * word_bytes)
				words8_up(dw, sw, n / (8 * word_bytes));
			n %= 8 * word_bytes;
			for (; n >= word_bytes; n -= word_bytes)
				*dw++ = *sw++;
			s = reinterpret_cast<const unsigned char *>(sw);
		} else {
			// The bytes up to the source's next word boundary, read
			// bytewise; then whole words, while they lie inside.
			lib_word low = 0;
			for (unsigned i = 0; i < word_bytes - k; ++i)
				low |= lib_word{s[i]} << (8 * i);
			auto *sw = reinterpret_cast<const lib_word *>(s + (word_bytes - k));
			size_t unread = n - (word_bytes - k);
			const unsigned r = 8 * k;
			if (unread >= 4 * word_bytes)
				merge4_up(dw, sw, unread / (4 * word_bytes), low, r);
			unread %= 4 * word_bytes;
			for (; unread >= word_bytes; unread -= word_bytes) {
				const lib_word next = *sw++;
				*dw++ = low | next << (32 - r);
				low = next >> r;
			}
			// What `low` still holds is copied again by the tail.
			s = reinterpret_cast<const unsigned char *>(sw) - (word_bytes - k);
			n = unread + (word_bytes - k);
		}
		d = reinterpret_cast<unsigned char *>(dw);
	}
	while (n--)
		*d++ = *s++;
}

// From the ends down; d and s point just past the ranges.
void move_down(unsigned char *d, const unsigned char *s, size_t n)
{
	if (n >= short_move) {
		for (; word_phase(d); --n)
			*--d = *--s;
		auto *dw = reinterpret_cast<lib_word *>(d);
		const unsigned k = word_phase(s);
		if (k == 0) {
			auto *sw = reinterpret_cast<const lib_word *>(s);
			if (n >= 8 * word_bytes)
				words8_down(dw, sw, n / (8 * word_bytes));
			n %= 8 * word_bytes;
			for (; n >= word_bytes; n -= word_bytes)
				*--dw = *--sw;
			s = reinterpret_cast<const unsigned char *>(sw);
		} else {
			lib_word high = 0;
			for (unsigned i = 1; i <= k; ++i)
				high |= lib_word{s[-static_cast<ptrdiff_t>(i)]} << (8 * (word_bytes - i));
			auto *sw = reinterpret_cast<const lib_word *>(s - k);
			size_t unread = n - k;
			const unsigned r = 8 * k;
			if (unread >= 4 * word_bytes)
				merge4_down(dw, sw, unread / (4 * word_bytes), high, r);
			unread %= 4 * word_bytes;
			for (; unread >= word_bytes; unread -= word_bytes) {
				const lib_word next = *--sw;
				*--dw = high | next >> r;
				high = next << (32 - r);
			}
			s = reinterpret_cast<const unsigned char *>(sw) + k;
			n = unread + k;
		}
		d = reinterpret_cast<unsigned char *>(dw);
	}
	while (n--)
		*--d = *--s;
}

} // namespace

extern "C" {

void *lib_memcpy(void *dst, const void *src, size_t n)
{
	move_up(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), n);
	return dst;
}

void *lib_memmove(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	auto *s = static_cast<const unsigned char *>(src);
	// Either direction reads each source byte before any store reaches it.
	if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s))
		move_up(d, s, n);
	else
		move_down(d + n, s + n, n);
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
