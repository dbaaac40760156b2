/* The kernel command line made from the UTF-16 load options, and the
 * syntax routines of the option scan: character classes, item split,
 * comma-list words and number readers. */
#ifndef KAVRO_STUB_CMDLINE_H
#define KAVRO_STUB_CMDLINE_H

#include <stdint.h>
#include "stub/efi/efi.h"

/* The longest command line, without its NUL. */
inline constexpr uint32_t stub_cmdline_max = 1023;

/* Makes the UTF-8 command line from LoadOptions/LoadOptionsSize in an
 * EfiLoaderData pool block that the caller owns, and writes its size (length
 * + 1) to *size_out. The line ends at the first LF or NUL unit; one that
 * would reach 1024 bytes is cut before the last blank outside double quotes,
 * with a message. Null (size_out untouched) when the pool allocation fails. */
char *stub_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, UINT32 *size_out);

/* ---- character classes of ISO 8859-1 ----------------------------------- */

inline constexpr uint8_t stub_cc_upper = 0x01;
inline constexpr uint8_t stub_cc_lower = 0x02;
inline constexpr uint8_t stub_cc_digit = 0x04;
inline constexpr uint8_t stub_cc_control = 0x08;
inline constexpr uint8_t stub_cc_punct = 0x10;
inline constexpr uint8_t stub_cc_blank = 0x20;
inline constexpr uint8_t stub_cc_hex_letter = 0x40;
inline constexpr uint8_t stub_cc_hard_space = 0x80;

constexpr uint8_t stub_classify_char(unsigned c)
{
	auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
	uint8_t bits = 0;
	if (in('A', 'Z') || in(0xc0, 0xd6) || in(0xd8, 0xde))
		bits |= stub_cc_upper;
	if (in('a', 'z') || in(0xdf, 0xf6) || in(0xf8, 0xff))
		bits |= stub_cc_lower;
	if (in('0', '9'))
		bits |= stub_cc_digit;
	if (in(0x00, 0x1f) || c == 0x7f)
		bits |= stub_cc_control;
	if (in(0x21, 0x2f) || in(0x3a, 0x40) || in(0x5b, 0x60) || in(0x7b, 0x7e) || in(0xa1, 0xbf) ||
	    c == 0xd7 || c == 0xf7)
		bits |= stub_cc_punct;
	if (in(0x09, 0x0d) || c == 0x20 || c == 0xa0)
		bits |= stub_cc_blank;
	if (in('A', 'F') || in('a', 'f'))
		bits |= stub_cc_hex_letter;
	if (c == 0x20 || c == 0xa0)
		bits |= stub_cc_hard_space;
	return bits;
}

/* 256 class bytes, one per byte value; 0x80-0x9f have none. */
struct stub_char_class_table {
	uint8_t bits[256];
	constexpr uint8_t operator[](unsigned char c) const { return bits[c]; }
};

constexpr stub_char_class_table stub_make_char_class_table()
{
	stub_char_class_table t{};
	for (unsigned c = 0; c < 256; ++c)
		t.bits[c] = stub_classify_char(c);
	return t;
}

extern const stub_char_class_table stub_char_class;

inline bool stub_is_blank(unsigned char c)
{
	return (stub_char_class[c] & stub_cc_blank) != 0;
}

/* ---- items -------------------------------------------------------------- */

/* The first byte at or after text that is not a blank (the NUL is none). */
char *stub_after_blanks(char *text);

/* Splits the item at text (not a blank, not the NUL) in place: *name gets
 * the text before the first '=' that is not its first byte, *value the text
 * after it or null. Blanks inside double quotes do not end the item; a quote
 * that opens the item or its value, and the matching last byte, are
 * dropped. Returns the start of the next item, or the terminating NUL. */
char *stub_split_param(char *text, char **name, char **value);

/* 1 when word is a whole item of the comma-separated list, else 0. */
int stub_list_has_word(const char *list, const char *word);

/* ---- numbers (offered to callers; no boot step uses them) --------------- */

/* Reads an optional '-' and a number in base 0 at *cursor into *value (when
 * value is not null; 0 without digits) and moves the cursor past the digits.
 * 0: null, NUL or no digit; 2: a ',' follows (passed); 3: a '-' follows
 * (the cursor stays on it); 1 otherwise. */
int stub_read_int_item(const char **cursor, int *value);

/* Reads a list such as "1,3-5,9": values[0] = the count, the numbers in
 * values[1..slots-1]; slots 0 counts only. Ranges count in full even where
 * they do not fit. Returns where reading stopped. */
const char *stub_read_int_list(const char *text, int slots, int *values);

/* A base-0 number with an optional binary suffix K, M, G, T, P or E (either
 * case); *end (when not null) gets the position after both. */
uint64_t stub_read_size(const char *text, const char **end);

#endif
