/*
 * Turns the firmware's UTF-16 load options into a UTF-8 command line and takes such text apart.
 * Conversion makes two passes: one counts the output bytes, the next formats into a pool block of
 * that size plus a NUL. The splitter writes NULs into its input, so it needs a writable line, and
 * its return value is where the next call starts. Blank tests share one class table.
 */
#include "stub/cmdline.h"
#include "stub/format.h"
#include "stub/log.h"
#include "stub/measure.h"
#include "stub/system_table.h"
#include "stub/text.h"
#include "lib/string.h"

const stub_char_class_table stub_char_class = stub_make_char_class_table();

namespace {

constexpr char quote = '"';

constexpr bool is_high_surrogate(uint32_t u) { return (u & 0xfc00) == 0xd800; }
constexpr bool is_low_surrogate(uint32_t u) { return (u & 0xfc00) == 0xdc00; }

/* UTF-8 bytes of the load options up to the first LF or NUL unit, counted
 * with the encoding the formatter's %ls uses. A count that would reach
 * 1024 falls back to the last blank outside quotes. */
uint32_t count_cmdline_bytes(const CHAR16 *units, uint32_t n)
{
	uint32_t length = 0;
	// Length before the latest blank outside quotes. It stays 0 without one, so an overlong single
	// word gives an empty line.
	uint32_t safe = 0;
	bool in_quote = false;
	for (uint32_t i = 0; i < n; ++i) {
		const uint32_t u = units[i];
		if (u <= 0x7f) {
			if (u == '\n' || u == 0)
				break;
			if (u == static_cast<uint32_t>(quote))
				in_quote = !in_quote;
			else if (!in_quote && stub_is_blank(static_cast<unsigned char>(u)))
				safe = length;
			length += 1;
		} else {
			length += u < 0x800 ? 2 : 3;
			// A surrogate pair takes 4 bytes: 3 were added above, 1 more follows here, and the
			// second unit is skipped.
			if (is_high_surrogate(u)) {
				if (i + 1 == n) {
					/* Its partner would lie past the buffer. */
					length -= 3;
					break;
				}
				if (is_low_surrogate(units[i + 1])) {
					length += 1;
					++i;
				}
			}
		}
		if (length > stub_cmdline_max) {
			stub_log("\0013ERROR: Command line is too long: truncated to %d bytes\n",
			         static_cast<int>(safe));
			return safe;
		}
	}
	return length;
}

} // namespace

char *stub_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, UINT32 *size_out)
{
	const CHAR16 *options = static_cast<const CHAR16 *>(loaded_image->LoadOptions);
	const UINT32 options_size = loaded_image->LoadOptionsSize;
	/* Nothing to hash behind a null pointer, whatever the size says. */
	if (options_size != 0 && options)
		stub_record_measurement(loaded_image->LoadOptions, options_size, stub_measure_row_load_options);

	// Halving drops an odd last byte. Null options give length 0, so one byte is allocated.
	const uint32_t length = options ? count_cmdline_bytes(options, options_size / 2) : 0;
	void *buffer = nullptr;
	if (stub_system_table_ptr->BootServices->AllocatePool(EfiLoaderData, length + 1, &buffer) !=
	    EFI_SUCCESS)
		return nullptr;
	char *line = static_cast<char *>(buffer);
	stub_format(line, length + 1, "%.*ls", static_cast<int>(length), options);
	*size_out = length + 1;
	return line;
}

char *stub_after_blanks(char *text)
{
	while (stub_is_blank(static_cast<unsigned char>(*text)))
		++text;
	return text;
}

// For a="b c" d the scan stops at i = 7 with eq = 1: the name is a, the value is b c, and the
// returned pointer is at d.
char *stub_split_param(char *text, char **name, char **value)
{
	const bool quoted = *text == quote;
	char *const start = quoted ? text + 1 : text;
	bool in_quote = quoted;
	uint32_t i = 0;
	uint32_t eq = 0; /* 0: none; an '=' in front is part of the name */
	for (;; ++i) {
		const char c = start[i];
		if (c == 0 || (!in_quote && stub_is_blank(static_cast<unsigned char>(c))))
			break;
		if (eq == 0 && c == '=')
			eq = i;
		if (c == quote)
			in_quote = !in_quote;
	}
	*name = start;
	if (eq == 0) {
		*value = nullptr;
	} else {
		start[eq] = 0;
		char *v = start + eq + 1;
		if (*v == quote) {
			++v;
			if (start[i - 1] == quote)
				start[i - 1] = 0;
		}
		*value = v;
	}
	// The i > 0 test keeps an item made of one lone quote from having its opening quote taken for
	// a closing one.
	if (quoted && i > 0 && start[i - 1] == quote)
		start[i - 1] = 0;
	char *next = start + i;
	if (*next) {
		*next = 0;
		++next;
	}
	return stub_after_blanks(next);
}

int stub_list_has_word(const char *list, const char *word)
{
	const size_t n = strlen(word);
	for (const char *item = list;;) {
		// The byte after the match must end the item: foo does not match foobar, where item[3] is
		// b.
		if (stub_compare_bounded(item, word, n) == 0 && (item[n] == ',' || item[n] == 0))
			return 1;
		item = strchr(item, ',');
		if (!item)
			return 0;
		++item;
	}
}

int stub_read_int_item(const char **cursor, int *value)
{
	const char *p = *cursor;
	if (!p || !*p)
		return 0;
	const bool negative = *p == '-';
	if (negative)
		++p;
	const char *end;
	const uint32_t magnitude = static_cast<uint32_t>(stub_parse_u64(p, &end, 0));
	const bool found = end != p;
	// Negating as unsigned avoids signed overflow for the lowest int.
	if (value)
		*value = found ? static_cast<int>(negative ? 0u - magnitude : magnitude) : 0;
	*cursor = end;
	if (!found)
		return 0;
	if (*end == ',') {
		*cursor = end + 1;
		return 2;
	}
	return *end == '-' ? 3 : 1;
}

// With 10 slots, "1,3-5,9" stores 1, then 3 and 4 for the range (span 2), then reads 5 and 9 as
// ordinary items. i ends at 6, so values[0] becomes 5.
const char *stub_read_int_list(const char *text, int slots, int *values)
{
	/* 64 bits, so that long ranges can neither overflow nor wrap the count. */
	int64_t i = 1;
	const char *p = text;
	while (slots == 0 || i < slots) {
		int *slot = slots == 0 ? &values[0] : &values[i];
		const int result = stub_read_int_item(&p, slot);
		if (result == 0)
			break;
		if (result == 3) {
			/* A range a-b: a to b - 1 from here on, b as the next item. */
			const int a = *slot;
			++p;
			const int b = static_cast<int>(stub_parse_long(p, nullptr, 0));
			if (b < a)
				break;
			const int64_t span = static_cast<int64_t>(b) - a;
			for (int64_t j = 0; slots != 0 && j < span && i + j < slots; ++j)
				values[i + j] = static_cast<int>(a + j);
			i += span;
			continue;
		}
		++i;
		if (result == 1)
			break;
	}
	const int64_t count = i - 1;
	values[0] = count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
	return p;
}

uint64_t stub_read_size(const char *text, const char **end)
{
	const char *p;
	uint64_t value = stub_parse_u64(text, &p, 0);
	static constexpr char suffixes[] = "KMGTPE";
	for (unsigned k = 0; suffixes[k]; ++k)
		if ((*p | 0x20) == (suffixes[k] | 0x20)) {
			// For 16M, k is 1 and the shift 20, giving 16777216. Bits shifted past 64 are lost.
			value <<= 10 * (k + 1);
			++p;
			break;
		}
	if (end)
		*end = p;
	return value;
}
