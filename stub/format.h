/* Bounded formatted output into a caller's buffer: printf-style
 * conversions c d i o p s u x X with flags, width, precision and the
 * lengths hh h l ll; %ls and %lc take UTF-16 text and write UTF-8 without
 * ever cutting a character. 64-bit decimal numbers are converted with
 * 32-bit multiplications only: the target has no divide instruction and
 * ships no 64-bit division routine. */
#ifndef KAVRO_STUB_FORMAT_H
#define KAVRO_STUB_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

/* Flag bits of one conversion. */
inline constexpr uint8_t stub_fmt_pad_zero = 0x01; /* '0' */
inline constexpr uint8_t stub_fmt_signed = 0x02;   /* d, i */
inline constexpr uint8_t stub_fmt_plus = 0x04;     /* '+' */
inline constexpr uint8_t stub_fmt_space = 0x08;    /* ' ' */
inline constexpr uint8_t stub_fmt_left = 0x10;     /* '-' */
inline constexpr uint8_t stub_fmt_lower = 0x20;    /* x, p */
inline constexpr uint8_t stub_fmt_alt = 0x40;      /* '#' */
inline constexpr uint8_t stub_fmt_utf16 = 0x80;    /* %ls, %lc */

/* Writes byte i of the output to buf[i] only while i < size, terminates the
 * buffer (size 0: buf is never touched) and returns the whole length of the
 * output, also when it did not fit: the buffer holds all of it exactly when
 * the result is below size. An unrecognised conversion letter ends the
 * output. */
uint32_t stub_vformat(char *buf, uint32_t size, const char *format, va_list args);
uint32_t stub_format(char *buf, uint32_t size, const char *format, ...);

/* A width or precision at *cursor: decimal digits (accumulated up to
 * INT32_MAX, where it stays) or '*' (the next argument, an int); anything
 * else gives 0 and leaves the cursor alone. */
int32_t stub_fmt_field_number(const char **cursor, va_list *args);

/* Writes value % 10000 as four digits into the four bytes before end and
 * returns value / 10000; exact for value < 1128862040, which covers every
 * group sum of the decimal conversion. */
uint32_t stub_fmt_divmod_10000(char *end, uint32_t value);

/* Writes value (0..9999) as four digits, leading zeros included, into the
 * four bytes before end. */
void stub_fmt_four_digits(char *end, uint32_t value);

#endif
