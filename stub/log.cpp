#include "stub/log.h"
#include "stub/format.h"
#include "stub/system_table.h"

int32_t stub_log_threshold = 7;

namespace {

constexpr uint32_t message_size = 256;
/* Units in one OutputString call: at most 125 plus a CR LF pair or a
 * surrogate pair, and the zero unit. */
constexpr uint32_t chunk_flush_above = 125;
constexpr uint32_t chunk_units = 130;

constexpr char header_mark = 0x01;

bool is_level_digit(char c) { return c >= '0' && c <= '7'; }

constexpr bool is_continuation(uint8_t b) { return (b & 0xc0) == 0x80; }

/* The leading one bits of a lead byte. */
unsigned leading_ones(uint8_t b)
{
	unsigned k = 0;
	while (k < 8 && (b & (0x80u >> k)))
		++k;
	return k;
}

/* Decodes a 2- to 4-byte sequence in its shortest form, outside the
 * surrogates and below 0x110000; 0 when it is not one. The terminating
 * zero byte is not a continuation byte, so nothing past it is read. */
uint32_t decode_utf8(const uint8_t *p, unsigned k, uint32_t *code)
{
	static constexpr uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (k < 2 || k > 4)
		return 0;
	uint32_t c = p[0] & (0x7fu >> k);
	for (unsigned i = 1; i < k; ++i) {
		if (!is_continuation(p[i]))
			return 0;
		c = (c << 6) | (p[i] & 0x3f);
	}
	if (c < shortest[k] || c >= 0x110000 || (c >= 0xd800 && c <= 0xdfff))
		return 0;
	*code = c;
	return k;
}

} // namespace

EFI_STATUS stub_conout_write16(const CHAR16 *text)
{
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = stub_system_table_ptr->ConOut;
	return out->OutputString(out, text);
}

void stub_conout_write8(const char *text)
{
	CHAR16 chunk[chunk_units];
	uint32_t n = 0;
	const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
	while (*p) {
		uint32_t code;
		const uint32_t k = decode_utf8(p, leading_ones(*p), &code);
		if (*p == '\n') {
			chunk[n++] = u'\r';
			chunk[n++] = u'\n';
			++p;
		} else if (k == 0) {
			chunk[n++] = *p++;
		} else if (code < 0x10000) {
			chunk[n++] = static_cast<CHAR16>(code);
			p += k;
		} else {
			chunk[n++] = static_cast<CHAR16>(0xd800 + ((code - 0x10000) >> 10));
			chunk[n++] = static_cast<CHAR16>(0xdc00 + (code & 0x3ff));
			p += k;
		}
		if (n > chunk_flush_above || *p == 0) {
			chunk[n] = 0;
			stub_conout_write16(chunk);
			n = 0;
		}
	}
}

int32_t stub_log(const char *format, ...)
{
	const bool header = format[0] == header_mark;
	const int32_t level = header && is_level_digit(format[1]) ? format[1] - '0' : -1;
	if (stub_log_threshold <= level)
		return 0;
	if (level != -1)
		stub_conout_write8("EFI stub: ");
	if (header && (is_level_digit(format[1]) || format[1] == 'c'))
		format += 2;

	char message[message_size];
	va_list args;
	va_start(args, format);
	const uint32_t count = stub_vformat(message, message_size, format, args);
	va_end(args);
	stub_conout_write8(message);
	if (count > message_size - 1) {
		stub_conout_write8("[Message truncated]\n");
		return -1;
	}
	return static_cast<int32_t>(count);
}
