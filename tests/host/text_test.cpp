/*
 * Tables of inputs and results for the stub's small text helpers: number parsing, bounded
 * comparison and substring search. The parsers are checked for their value and for how many
 * characters they consume, since a caller continues from the end pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "stub/text.h"

namespace {

TEST(Text, ParseU64)
{
	struct row {
		const char *text;
		unsigned base;
		uint64_t value;
		// Characters used, measured from the start of text; 0 means that no number was found and
		// the end pointer stays at the start.
		int consumed;
	};
	const row rows[] = {
		{"123", 10, 123, 3},
		{"123abc", 10, 123, 3},
		{"0x1F", 0, 0x1f, 4},
		{"0X1f", 0, 0x1f, 4},
		{"0x", 0, 0, 1},          /* no hex digit: the 0 alone, octal */
		{"0xg", 0, 0, 1},
		{"017", 0, 15, 3},
		{"019", 0, 1, 2},         /* octal stops at 9 */
		{"0", 0, 0, 1},
		{"89", 0, 89, 2},
		{"0x10", 16, 16, 4},      /* the prefix is skipped in base 16 too */
		{"ff", 16, 255, 2},
		{"777", 8, 511, 3},
		{"778", 8, 63, 2},
		{"18446744073709551615", 10, UINT64_MAX, 20},
		{"18446744073709551616", 10, 0, 20}, /* overflow wraps */
		{"0xffffffffffffffff", 0, UINT64_MAX, 18},
		{"", 0, 0, 0},
		{" 1", 10, 0, 0},         /* no leading blanks */
		{"+1", 10, 0, 0},         /* no sign */
		{"-1", 10, 0, 0},
		{"x1", 0, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		const char *end = nullptr;
		EXPECT_EQ(stub_parse_u64(r.text, &end, r.base), r.value);
		EXPECT_EQ(end - r.text, r.consumed);
		// The end pointer is optional, and leaving it out must not change the value.
		EXPECT_EQ(stub_parse_u64(r.text, nullptr, r.base), r.value);
	}
}

TEST(Text, ParseLong)
{
	struct row {
		const char *text;
		long value;
		int consumed;
	};
	// The sign counts as consumed only when a digit follows, so "-" uses nothing while "-0x10"
	// uses five characters. 4294967295 wraps to -1.
	const row rows[] = {
		{"42", 42, 2},   {"-42", -42, 3},          {"-0x10", -16, 5}, {"-", 0, 0},
		{"--1", 0, 0},   {"-2147483648", INT32_MIN, 11}, {"4294967295", -1, 10},
		{"+3", 0, 0},    {"7-", 7, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		const char *end = nullptr;
		EXPECT_EQ(stub_parse_long(r.text, &end, 0), r.value);
		EXPECT_EQ(end - r.text, r.consumed);
	}
}

TEST(Text, CompareBoundedGivesMinusOneZeroOrOne)
{
	struct row {
		const char *a, *b;
		size_t n;
		int want;
	};
	// Bytes compare as unsigned, so 0xff sorts after "a". A shared null byte ends the comparison,
	// which is why "a\0x" equals "a\0y" even with a bound of 3.
	const row rows[] = {
		{"abc", "abc", 3, 0},  {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
		{"abc", "abd", 2, 0},  {"ab", "abc", 3, -1},  {"abc", "ab", 3, 1},
		{"a", "z", 0, 0},      {"\xff", "a", 1, 1},   {"a\0x", "a\0y", 3, 0},
		{"debugger", "debug", 5, 0},
	};
	for (const row &r : rows)
		EXPECT_EQ(stub_compare_bounded(r.a, r.b, r.n), r.want) << r.a << " " << r.b << " " << r.n;
}

TEST(Text, FindText)
{
	struct row {
		const char *text, *needle;
		int at; /* -1: not found */
	};
	// An empty needle matches at offset 0.
	const row rows[] = {
		{"novamap,debug", "debug", 8}, {"abc", "", 0},   {"abc", "abcd", -1},
		{"aab", "ab", 1},              {"", "a", -1},    {"abcabc", "cab", 2},
	};
	for (const row &r : rows) {
		const char *got = stub_find_text(r.text, r.needle);
		EXPECT_EQ(got ? got - r.text : -1, r.at) << r.text << " " << r.needle;
	}
}

} // namespace
