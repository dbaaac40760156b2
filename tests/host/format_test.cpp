#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stub/format.h"

namespace {

using format_call = std::function<uint32_t(char *, uint32_t)>;

struct format_row {
	const char *format;
	std::string text; /* may hold zero bytes */
	bool cut_anywhere; /* no multi-byte character produced from UTF-16 */
	format_call call;
};

#define ROW(text, fmt, ...) \
	format_row{fmt, std::string(text, sizeof(text) - 1), true, \
	           [](char *b, uint32_t n) { return stub_format(b, n, fmt, ##__VA_ARGS__); }}
#define ROW16(text, fmt, ...) \
	format_row{fmt, std::string(text, sizeof(text) - 1), false, \
	           [](char *b, uint32_t n) { return stub_format(b, n, fmt, ##__VA_ARGS__); }}

const char16_t mixed[] = {0x0041, 0x00e9, 0x20ac, 0xd83d, 0xde00, 0};
const char16_t high_then_a[] = {0xd800, 0x0041, 0};
const char16_t low_then_a[] = {0xdc00, 0x0041, 0};
const char16_t high_high_low[] = {0xd800, 0xd800, 0xdc00, 0};
const char16_t euro_euro_a[] = {0x20ac, 0x20ac, 0x0041, 0};
const char *const null_text = nullptr;
const char16_t *const null_text16 = nullptr;

const std::vector<format_row> &rows()
{
	static const std::vector<format_row> table = {
		ROW("-2147483648", "%d", INT32_MIN),
		ROW("2147483647", "%i", INT32_MAX),
		ROW("-9223372036854775808", "%lld", INT64_MIN),
		ROW("18446744073709551615", "%llu", UINT64_MAX),
		ROW("1777777777777777777777", "%llo", UINT64_MAX),
		ROW("10000000000000000", "%llu", 10000000000000000ull),
		ROW("-128", "%hhd", 0x1ff80),
		ROW("128", "%hhu", 0x1ff80),
		ROW("-128", "%hd", 0x1ff80),
		ROW("65408", "%hu", 0x1ff80),
		ROW("2af", "%x", 0x2af),
		ROW("2AF", "%X", 0x2af),
		ROW("0x2af", "%#x", 0x2af),
		ROW("0X2AF", "%#X", 0x2af),
		ROW("01257", "%#o", 0x2af),
		ROW("0x0", "%#x", 0),
		ROW("", "%#.0x", 0),
		ROW("", "%.0x", 0),
		ROW("0x000", "%#05x", 0),
		ROW("0", "%#o", 0),
		ROW("0", "%#.0o", 0),
		ROW("010", "%#o", 8),
		ROW("010", "%#.3o", 8),
		ROW("0010", "%#.4o", 8),
		ROW("", "%.0d", 0),
		ROW("0", "%d", 0),
		ROW("000", "%.3d", 0),
		ROW("     ", "%5.d", 0),
		ROW("+5", "%+d", 5),
		ROW(" 5", "% d", 5),
		ROW("+5", "%+ d", 5),
		ROW("5", "%+u", 5),
		ROW("5", "% x", 5),
		ROW("     005", "%08.3d", 5),
		ROW("+0000005", "%+08d", 5),
		ROW(" 0000005", "% 08d", 5),
		ROW("5       ", "%-08d", 5),
		ROW(" -007", "%05.3d", -7),
		ROW("    1", "%*d", 5, 1),
		ROW("2    ", "%-*d", 5, 2),
		ROW("3    ", "%*d", -5, 3),
		ROW("000007", "%0*.*d", 6, -1, 7),
		ROW("00001234", "%p", reinterpret_cast<void *>(0x1234)),
		ROW("0x00001234", "%#p", reinterpret_cast<void *>(0x1234)),
		ROW("1234", "%.2p", reinterpret_cast<void *>(0x1234)),
		ROW("0000001234", "%010p", reinterpret_cast<void *>(0x1234)),
		ROW("00000000", "%p", nullptr),
		ROW("", "%.0hhu", 0),
		ROW("24", "%.0hhu", 24),
		ROW("", "%.0hhu", 256),
		ROW("(null)", "%s", null_text),
		ROW("", "%.5s", null_text),
		ROW("(null)", "%.6s", null_text),
		ROW("(null)", "%ls", null_text16),
		ROW("", "%.5ls", null_text16),
		ROW("  abc", "%05s", "abc"),
		ROW("abc", "%.3s", "abcdef"),
		ROW("A", "%c", 0x141),
		ROW("a\0b", "a%cb", 0),
		ROW("ab", "a%lcb", 0),
		ROW16("\xe2\x82\xac", "%lc", 0x20ac),
		ROW16("\xe2\x82\xac", "%.1lc", 0x20ac),
		ROW16("\xef\xbf\xbd", "%lc", 0xd800),
		ROW16("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "%ls", mixed),
		ROW16("A", "%.2ls", mixed),
		ROW16("A\xc3\xa9", "%.5ls", mixed),
		ROW16("A\xc3\xa9\xe2\x82\xac", "%.9ls", mixed),
		ROW16("", "%.3ls", high_then_a),
		ROW16("\xef\xbf\xbd" "A", "%.4ls", high_then_a),
		ROW16("\xef\xbf\xbd", "%.3ls", low_then_a),
		ROW16("\xef\xbf\xbd\xf0\x90\x80\x80", "%ls", high_high_low),
		ROW16("  \xe2\x82\xac\xe2\x82\xac" "A", "%9ls", euro_euro_a),
		ROW16("\xe2\x82\xac  ", "%-5.3ls", euro_euro_a),
		ROW("%", "%%%5%x"),
		ROW("a", "a%f b", 1),
		ROW("", "%zd", 1),
		ROW("", "%Lu", 1),
		ROW("", "%j", 1),
		ROW("", "%.-3d", 1),
		ROW("x", "x%"),
		ROW("Mode   3 * : Resolution 1024x768-rgb", "Mode %3u %c%c: Resolution %ux%u-%s%.0hhu", 3, '*',
		    ' ', 1024, 768, "rgb", 0),
		ROW("1 2 3", "%llu %u %lld", 1ull, 2, 3ll),
	};
	return table;
}

constexpr char untouched = '~';

TEST(Format, TableOfConversions)
{
	for (const format_row &row : rows()) {
		SCOPED_TRACE(row.format);
		const uint32_t len = static_cast<uint32_t>(row.text.size());
		std::vector<char> buf(len + 8, untouched);
		ASSERT_EQ(row.call(buf.data(), static_cast<uint32_t>(buf.size())), len);
		EXPECT_EQ(std::string(buf.data(), len), row.text);
		EXPECT_EQ(buf[len], '\0');
		for (size_t i = len + 1; i < buf.size(); ++i)
			EXPECT_EQ(buf[i], untouched) << "byte " << i;
	}
}

/* Every size from 0 up: the same count, nothing at or beyond size, and the
 * first size - 1 bytes of the whole text terminated. */
TEST(Format, EightBitOutputIsCutAnywhere)
{
	for (const format_row &row : rows()) {
		if (!row.cut_anywhere)
			continue;
		SCOPED_TRACE(row.format);
		const uint32_t len = static_cast<uint32_t>(row.text.size());
		for (uint32_t size = 0; size <= len + 1; ++size) {
			SCOPED_TRACE(size);
			std::vector<char> buf(size + 4, untouched);
			ASSERT_EQ(row.call(buf.data(), size), len);
			if (size == 0) {
				EXPECT_EQ(buf[0], untouched);
				continue;
			}
			const uint32_t end = std::min(len, size - 1);
			EXPECT_EQ(std::string(buf.data(), end), row.text.substr(0, end));
			EXPECT_EQ(buf[end], '\0');
			for (size_t i = size; i < buf.size(); ++i)
				EXPECT_EQ(buf[i], untouched);
		}
	}
}

/* ab%ls with U+20AC U+20AC A: a multi-byte character is written only with
 * one byte of room after it; its first position is zeroed in any case. */
TEST(Format, Utf16CharactersAreNeverCut)
{
	struct edge {
		uint32_t size;
		std::string bytes; /* the whole buffer; '~' is untouched */
	};
	const std::string euro = "\xe2\x82\xac";
	const edge edges[] = {
		{0, std::string("~")},
		{1, std::string("\0", 1)},
		{2, std::string("a\0", 2)},
		{3, std::string("ab\0", 3)},
		{4, std::string("ab\0\0", 4)},
		{5, std::string("ab\0~\0", 5)},
		{6, "ab" + euro + std::string("\0", 1)},
		{7, "ab" + euro + std::string("\0\0", 2)},
		{8, "ab" + euro + std::string("\0~\0", 3)},
		{9, "ab" + euro + euro + std::string("\0", 1)},
		{10, "ab" + euro + euro + "A" + std::string("\0", 1)},
	};
	for (const edge &e : edges) {
		SCOPED_TRACE(e.size);
		std::vector<char> buf(e.bytes.size() + 4, untouched);
		EXPECT_EQ(stub_format(buf.data(), e.size, "ab%ls", euro_euro_a), 9u);
		EXPECT_EQ(std::string(buf.data(), e.bytes.size()), e.bytes);
		for (size_t i = e.bytes.size(); i < buf.size(); ++i)
			EXPECT_EQ(buf[i], untouched);
	}
	/* 8-bit text is cut inside a character. */
	for (uint32_t size : {3u, 4u}) {
		char buf[8];
		EXPECT_EQ(stub_format(buf, size, "a%sb", "\xe2\x82\xac"), 5u);
		EXPECT_EQ(std::string(buf), std::string("a\xe2\x82\xac", size - 1));
	}
}

/* Conversions whose rules agree with the host C library, across flags,
 * widths, precisions and lengths. */
TEST(Format, AgreesWithHostLibraryOnCommonConversions)
{
	const char *const flag_sets[] = {"", "-", "+", " ", "0", "+0", "- ", "-0+"};
	const char *const widths[] = {"", "1", "7", "23"};
	const char *const precisions[] = {"", ".", ".0", ".1", ".5", ".21"};
	const char *const letters[] = {"d", "i", "u", "x", "X", "o", "lld", "llu", "llx", "llo"};
	const int64_t values[] = {0, 1, -1, 9, 10, 4095, -65536, INT32_MAX, INT32_MIN,
	                          INT64_MAX, INT64_MIN, 1234567890123456789ll};
	int compared = 0;
	for (const char *flags : flag_sets)
		for (const char *width : widths)
			for (const char *precision : precisions)
				for (const char *letter : letters)
					for (int64_t v : values) {
						const std::string fmt =
							std::string("%") + flags + width + precision + letter;
						char want[96], got[96];
						const bool wide = letter[0] == 'l';
						if (wide) {
							snprintf(want, sizeof want, fmt.c_str(), static_cast<long long>(v));
							EXPECT_EQ(stub_format(got, sizeof got, fmt.c_str(),
							                      static_cast<long long>(v)),
							          strlen(want));
						} else {
							snprintf(want, sizeof want, fmt.c_str(), static_cast<int>(v));
							EXPECT_EQ(stub_format(got, sizeof got, fmt.c_str(), static_cast<int>(v)),
							          strlen(want));
						}
						ASSERT_STREQ(got, want) << fmt << " " << v;
						++compared;
					}
	EXPECT_EQ(compared, 8 * 4 * 6 * 10 * 12);
}

TEST(Format, DecimalConversionOf64BitValues)
{
	std::vector<uint64_t> values = {1, 9, 10, 9999, 10000, 65535, 65536, 4294967295ull,
	                                4294967296ull, 0xffff0000ffff0000ull, 0x0000ffff0000ffffull,
	                                0xffffffffffff0000ull, 99999999999999999ull,
	                                100000000000000000ull, 10000000000000000000ull, UINT64_MAX};
	for (uint64_t p = 10; p < UINT64_MAX / 10; p *= 10) {
		values.push_back(p - 1);
		values.push_back(p);
	}
	std::mt19937_64 rng(12345);
	for (int i = 0; i < 20000; ++i)
		values.push_back(rng() >> (rng() % 64));
	for (uint64_t v : values) {
		char want[32], got[32];
		snprintf(want, sizeof want, "%" PRIu64 " %" PRId64, v, static_cast<int64_t>(v));
		stub_format(got, sizeof got, "%llu %lld", v, static_cast<long long>(v));
		ASSERT_STREQ(got, want);
	}
}

TEST(Format, FourDigitGroups)
{
	for (uint32_t v = 0; v < 10000; ++v) {
		char got[5] = {};
		char want[5];
		stub_fmt_four_digits(got + 4, v);
		snprintf(want, sizeof want, "%04u", v);
		ASSERT_STREQ(got, want);
	}
	/* The largest group sum of a 64-bit value is below 1125520955. */
	std::vector<uint32_t> values = {0, 9999, 10000, 10001, 99999999, 1125520955, 1128862039};
	for (uint32_t q = 1; q < 1128862; q += 997) {
		values.push_back(q * 1000 - 1);
		values.push_back(q * 1000);
	}
	for (uint32_t v : values) {
		char got[5] = {};
		char want[5];
		ASSERT_EQ(stub_fmt_divmod_10000(got + 4, v), v / 10000) << v;
		snprintf(want, sizeof want, "%04u", v % 10000);
		ASSERT_STREQ(got, want) << v;
	}
}

TEST(Format, FieldNumbers)
{
	struct field_row {
		const char *text;
		int32_t value;
		int32_t consumed;
	};
	const field_row field_rows[] = {
		{"12d", 12, 2},    {"0", 0, 1},      {"d", 0, 0},       {"*d", -9, 1},
		{"2147483647x", INT32_MAX, 10}, {"99999999999x", INT32_MAX, 11},
	};
	for (const field_row &r : field_rows) {
		SCOPED_TRACE(r.text);
		auto read = [](const char **cursor, ...) {
			va_list args;
			va_start(args, cursor);
			const int32_t v = stub_fmt_field_number(cursor, &args);
			va_end(args);
			return v;
		};
		const char *cursor = r.text;
		EXPECT_EQ(read(&cursor, -9), r.value);
		EXPECT_EQ(cursor - r.text, r.consumed);
	}
	/* A width past INT32_MAX stays a right-aligned field: the count runs on
	 * and saturates instead of wrapping into a small number. */
	char buf[4];
	EXPECT_EQ(stub_format(buf, sizeof buf, "%99999999999d", 1), 2147483647u);
	EXPECT_STREQ(buf, "   ");
	EXPECT_EQ(stub_format(buf, sizeof buf, "%*d%*d%*d", INT32_MAX, 1, INT32_MAX, 2, INT32_MAX, 3),
	          UINT32_MAX);
	EXPECT_STREQ(buf, "   ");
}

} // namespace
