#include "stub/format.h"
#include "stub/efi/efi.h"
#include "lib/string.h"

namespace {

constexpr char digit_chars[] = "0123456789ABCDEF";
constexpr char null_text[] = "(null)";
constexpr int32_t null_text_length = sizeof(null_text) - 1;
/* 22 octal digits hold any 64-bit value; decimal uses the last 20. */
constexpr uint32_t digit_area_size = 22;
constexpr uint32_t decimal_digits = 20;
constexpr uint32_t unlimited = 0xffffffffu;

enum class length_mod : uint8_t { none, hh, h, l, ll };

/* The output position runs on past the buffer's end so that the caller
 * learns the whole length; it saturates rather than wrapping, so that a
 * result below size always means a complete output. */
struct sink {
	char *buf;
	uint32_t size;
	uint32_t count;
};

void advance(sink &out, uint32_t n)
{
	out.count = n > unlimited - out.count ? unlimited : out.count + n;
}

void put(sink &out, char c)
{
	if (out.count < out.size)
		out.buf[out.count] = c;
	advance(out, 1);
}

/* Huge fields past the buffer's end only advance the count. */
void put_repeated(sink &out, char c, int64_t n)
{
	if (n <= 0)
		return;
	uint64_t left = static_cast<uint64_t>(n);
	while (left != 0 && out.count < out.size) {
		out.buf[out.count] = c;
		++out.count;
		--left;
	}
	advance(out, left > unlimited ? unlimited : static_cast<uint32_t>(left));
}

void put_bytes(sink &out, const char *text, uint32_t n)
{
	for (uint32_t i = 0; i < n; ++i)
		put(out, text[i]);
}

/* ---- UTF-16 to UTF-8 -------------------------------------------------- */

constexpr bool is_high_surrogate(uint32_t u) { return (u & 0xfc00) == 0xd800; }
constexpr bool is_low_surrogate(uint32_t u) { return (u & 0xfc00) == 0xdc00; }
constexpr uint32_t replacement_char = 0xfffd;

struct utf16_char {
	uint32_t code;
	uint32_t units; /* consumed from the text */
	uint32_t bytes; /* of its UTF-8 form */
};

/* s[0] is not the zero unit; a high surrogate looks at s[1] once. */
utf16_char decode_utf16(const CHAR16 *s)
{
	const uint32_t u = s[0];
	if (u < 0x80)
		return {u, 1, 1};
	if (u < 0x800)
		return {u, 1, 2};
	if (is_high_surrogate(u)) {
		const uint32_t next = s[1];
		if (is_low_surrogate(next))
			return {0x10000 + ((u - 0xd800) << 10) + (next - 0xdc00), 2, 4};
		return {replacement_char, 1, 3};
	}
	if (is_low_surrogate(u))
		return {replacement_char, 1, 3};
	return {u, 1, 3};
}

/* Bytes of the longest run of whole characters that fits under limit. No
 * unit is read once the limit is used up, so a text bounded by a precision
 * needs no terminating zero unit. */
uint32_t measure_utf16(const CHAR16 *s, uint32_t limit)
{
	uint32_t length = 0;
	for (;;) {
		const uint32_t room = limit - length;
		if (room == 0 || *s == 0)
			break;
		if (is_high_surrogate(*s) && room < 4)
			break;
		const utf16_char c = decode_utf16(s);
		if (c.bytes > room)
			break;
		length += c.bytes;
		s += c.units;
	}
	return length;
}

void encode_utf8(uint32_t code, uint32_t bytes, char *out)
{
	static constexpr uint8_t lead_marks[5] = {0, 0, 0xc0, 0xe0, 0xf0};
	for (uint32_t i = bytes - 1; i > 0; --i) {
		out[i] = static_cast<char>(0x80 | (code & 0x3f));
		code >>= 6;
	}
	out[0] = static_cast<char>(lead_marks[bytes] | code);
}

/* A multi-byte character is written whole, with room for one more byte,
 * or not at all; its first position is zeroed either way, so that the
 * text in the buffer ends there when it does not fit. */
void put_utf16(sink &out, const CHAR16 *s, uint32_t length)
{
	uint32_t done = 0;
	while (done < length) {
		const utf16_char c = decode_utf16(s);
		s += c.units;
		done += c.bytes;
		if (c.bytes == 1) {
			put(out, static_cast<char>(c.code));
			continue;
		}
		const uint32_t at = out.count;
		if (at < out.size) {
			out.buf[at] = 0;
			if (out.size - at > c.bytes)
				encode_utf8(c.code, c.bytes, out.buf + at);
		}
		advance(out, c.bytes);
	}
}

/* ---- conversions ------------------------------------------------------ */

struct conversion {
	uint8_t flags;
	int32_t width;
	int32_t precision; /* negative: none */
	length_mod length;
	char letter;
};

bool has(const conversion &cv, uint8_t flag) { return (cv.flags & flag) != 0; }

/* Fills the 20 bytes before end with the decimal digits of value. The
 * 16-bit pieces are weighted by the base-10000 digits of 2^16, 2^32 and
 * 2^48, so that every partial sum stays below 2^31. */
void decimal_digits_of(uint64_t value, char *end)
{
	const uint32_t d0 = static_cast<uint32_t>(value) & 0xffff;
	const uint32_t d1 = static_cast<uint32_t>(value) >> 16;
	const uint32_t d2 = static_cast<uint32_t>(value >> 32) & 0xffff;
	const uint32_t d3 = static_cast<uint32_t>(value >> 48);
	uint32_t carry = stub_fmt_divmod_10000(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
	carry = stub_fmt_divmod_10000(end - 4, carry + 6 * d1 + 9496 * d2 + 7671 * d3);
	carry = stub_fmt_divmod_10000(end - 8, carry + 42 * d2 + 4749 * d3);
	carry = stub_fmt_divmod_10000(end - 12, carry + 281 * d3);
	stub_fmt_four_digits(end - 16, carry);
}

/* Digits of value, most significant first, ending at end; 0 has none. */
char *digits_of(uint64_t value, unsigned base, bool lower, char *end)
{
	char *p = end;
	if (value == 0)
		return p;
	if (base == 10) {
		decimal_digits_of(value, end);
		p = end - decimal_digits;
		while (*p == '0')
			++p;
		return p;
	}
	const unsigned shift = base == 16 ? 4 : 3;
	const char case_bit = lower ? 0x20 : 0;
	while (value != 0) {
		*--p = static_cast<char>(digit_chars[value & (base - 1)] | case_bit);
		value >>= shift;
	}
	return p;
}

void put_number(sink &out, conversion cv, uint64_t magnitude, char sign, unsigned base)
{
	char area[digit_area_size];
	char *const end = area + digit_area_size;
	const char *first = digits_of(magnitude, base, has(cv, stub_fmt_lower), end);
	const int64_t k = end - first;

	int64_t w = cv.width - (sign ? 1 : 0);
	int64_t n = cv.precision >= 0 ? cv.precision : (cv.letter == 'p' ? 8 : 1);
	if (n < k)
		n = k;
	const bool alt = has(cv, stub_fmt_alt);
	if (alt && base == 8 && n == k)
		++n;
	const bool prefix = alt && base == 16 && n > 0;
	if (prefix)
		w -= 2;
	if (has(cv, stub_fmt_pad_zero) && n < w)
		n = w;
	const int64_t fill = w - n;

	if (!has(cv, stub_fmt_left))
		put_repeated(out, ' ', fill);
	if (sign)
		put(out, sign);
	if (prefix) {
		put(out, '0');
		put(out, has(cv, stub_fmt_lower) ? 'x' : 'X');
	}
	put_repeated(out, '0', n - k);
	put_bytes(out, first, static_cast<uint32_t>(k));
	if (has(cv, stub_fmt_left))
		put_repeated(out, ' ', fill);
}

/* Text fields: spaces fill the width, never zeros. */
void put_field_start(sink &out, const conversion &cv, uint32_t length)
{
	if (!has(cv, stub_fmt_left))
		put_repeated(out, ' ', static_cast<int64_t>(cv.width) - length);
}

void put_field_end(sink &out, const conversion &cv, uint32_t length)
{
	if (has(cv, stub_fmt_left))
		put_repeated(out, ' ', static_cast<int64_t>(cv.width) - length);
}

void put_text8(sink &out, const conversion &cv, const char *text, uint32_t length)
{
	put_field_start(out, cv, length);
	put_bytes(out, text, length);
	put_field_end(out, cv, length);
}

void put_text16(sink &out, const conversion &cv, const CHAR16 *text, uint32_t limit)
{
	const uint32_t length = measure_utf16(text, limit);
	put_field_start(out, cv, length);
	put_utf16(out, text, length);
	put_field_end(out, cv, length);
}

uint64_t unsigned_argument(length_mod length, va_list *args)
{
	switch (length) {
	case length_mod::ll:
		return va_arg(*args, unsigned long long);
	case length_mod::hh:
		return static_cast<uint8_t>(va_arg(*args, unsigned int));
	case length_mod::h:
		return static_cast<uint16_t>(va_arg(*args, unsigned int));
	default:
		return va_arg(*args, unsigned int);
	}
}

int64_t signed_argument(length_mod length, va_list *args)
{
	switch (length) {
	case length_mod::ll:
		return va_arg(*args, long long);
	case length_mod::hh:
		return static_cast<int8_t>(va_arg(*args, int));
	case length_mod::h:
		return static_cast<int16_t>(va_arg(*args, int));
	default:
		return va_arg(*args, int);
	}
}

/* Reads flags, width, precision and length after a '%'. */
conversion read_conversion(const char **cursor, va_list *args)
{
	conversion cv{0, 0, -1, length_mod::none, 0};
	const char *f = *cursor;
	for (;; ++f) {
		if (*f == '-')
			cv.flags |= stub_fmt_left;
		else if (*f == '+')
			cv.flags |= stub_fmt_plus;
		else if (*f == ' ')
			cv.flags |= stub_fmt_space;
		else if (*f == '#')
			cv.flags |= stub_fmt_alt;
		else if (*f == '0')
			cv.flags |= stub_fmt_pad_zero;
		else
			break;
	}
	cv.width = stub_fmt_field_number(&f, args);
	if (cv.width < 0) {
		cv.flags |= stub_fmt_left;
		cv.width = cv.width == INT32_MIN ? INT32_MAX : -cv.width;
	}
	if (has(cv, stub_fmt_left))
		cv.flags &= ~stub_fmt_pad_zero;
	if (*f == '.') {
		++f;
		cv.precision = stub_fmt_field_number(&f, args);
		if (cv.precision >= 0)
			cv.flags &= ~stub_fmt_pad_zero;
	}
	if (*f == 'h' || *f == 'l') {
		const bool twice = f[1] == f[0];
		if (*f == 'h')
			cv.length = twice ? length_mod::hh : length_mod::h;
		else
			cv.length = twice ? length_mod::ll : length_mod::l;
		f += twice ? 2 : 1;
	}
	cv.letter = *f;
	*cursor = f;
	return cv;
}

/* Writes one conversion; false for an unrecognised letter. */
bool convert(sink &out, conversion cv, va_list *args)
{
	switch (cv.letter) {
	case 'd':
	case 'i': {
		cv.flags = static_cast<uint8_t>((cv.flags | stub_fmt_signed) & ~stub_fmt_alt);
		const int64_t value = signed_argument(cv.length, args);
		char sign = 0;
		if (value < 0)
			sign = '-';
		else if (has(cv, stub_fmt_plus))
			sign = '+';
		else if (has(cv, stub_fmt_space))
			sign = ' ';
		const uint64_t magnitude =
			value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
		put_number(out, cv, magnitude, sign, 10);
		return true;
	}
	case 'u':
		cv.flags &= ~stub_fmt_alt;
		put_number(out, cv, unsigned_argument(cv.length, args), 0, 10);
		return true;
	case 'o':
		put_number(out, cv, unsigned_argument(cv.length, args), 0, 8);
		return true;
	case 'x':
		cv.flags |= stub_fmt_lower;
		put_number(out, cv, unsigned_argument(cv.length, args), 0, 16);
		return true;
	case 'X':
		put_number(out, cv, unsigned_argument(cv.length, args), 0, 16);
		return true;
	case 'p': {
		cv.flags |= stub_fmt_lower;
		const uint32_t address = reinterpret_cast<uintptr_t>(va_arg(*args, const void *));
		put_number(out, cv, address, 0, 16);
		return true;
	}
	case 'c': {
		cv.flags &= stub_fmt_left;
		const unsigned int slot = va_arg(*args, unsigned int);
		if (cv.length == length_mod::l) {
			cv.flags |= stub_fmt_utf16;
			const CHAR16 text[2] = {static_cast<CHAR16>(slot & 0xffff), 0};
			put_text16(out, cv, text, unlimited);
		} else {
			const char byte = static_cast<char>(slot & 0xff);
			put_text8(out, cv, &byte, 1);
		}
		return true;
	}
	case 's': {
		cv.flags &= stub_fmt_left;
		const bool wide = cv.length == length_mod::l;
		const void *text = va_arg(*args, const void *);
		if (!text) {
			const bool shown = cv.precision < 0 || cv.precision >= null_text_length;
			put_text8(out, cv, null_text, shown ? null_text_length : 0);
		} else if (wide) {
			cv.flags |= stub_fmt_utf16;
			put_text16(out, cv, static_cast<const CHAR16 *>(text),
			           cv.precision < 0 ? unlimited : static_cast<uint32_t>(cv.precision));
		} else {
			const size_t max = cv.precision < 0 ? static_cast<size_t>(-1)
			                                    : static_cast<size_t>(cv.precision);
			const char *bytes = static_cast<const char *>(text);
			put_text8(out, cv, bytes, static_cast<uint32_t>(strnlen(bytes, max)));
		}
		return true;
	}
	default:
		return false;
	}
}

} // namespace

int32_t stub_fmt_field_number(const char **cursor, va_list *args)
{
	const char *f = *cursor;
	if (*f == '*') {
		*cursor = f + 1;
		return va_arg(*args, int);
	}
	if (*f < '0' || *f > '9')
		return 0;
	uint32_t value = 0;
	for (; *f >= '0' && *f <= '9'; ++f) {
		const uint32_t digit = static_cast<uint32_t>(*f - '0');
		value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
	}
	*cursor = f;
	return static_cast<int32_t>(value);
}

uint32_t stub_fmt_divmod_10000(char *end, uint32_t value)
{
	/* 879609303 / 2^43 is 1/10000 rounded up. */
	const uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(value) * 879609303u) >> 43);
	stub_fmt_four_digits(end, value - quotient * 10000);
	return quotient;
}

void stub_fmt_four_digits(char *end, uint32_t value)
{
	/* 3277 / 2^15 is 1/10 rounded up, exact below 16379. */
	for (int i = 1; i < 4; ++i) {
		const uint32_t quotient = (value * 3277) >> 15;
		end[-i] = static_cast<char>('0' + (value - quotient * 10));
		value = quotient;
	}
	end[-4] = static_cast<char>('0' + value);
}

uint32_t stub_vformat(char *buf, uint32_t size, const char *format, va_list args)
{
	va_list ap;
	va_copy(ap, args);
	sink out{buf, size, 0};
	const char *f = format;
	while (*f) {
		if (*f != '%') {
			put(out, *f++);
			continue;
		}
		++f;
		if (*f == '%') {
			put(out, '%');
			++f;
			continue;
		}
		const conversion cv = read_conversion(&f, &ap);
		if (!convert(out, cv, &ap))
			break;
		++f;
	}
	va_end(ap);
	if (size != 0)
		buf[out.count < size - 1 ? out.count : size - 1] = 0;
	return out.count;
}

uint32_t stub_format(char *buf, uint32_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const uint32_t count = stub_vformat(buf, size, format, args);
	va_end(args);
	return count;
}
