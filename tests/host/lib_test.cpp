// The freestanding routines against the host C library, and the
// text-to-integer and division rules where they differ from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/unpack.h"
#include "lib/string.h"

namespace {

int sign(int v)
{
	return (v > 0) - (v < 0);
}

std::vector<unsigned char> pattern(size_t n)
{
	std::vector<unsigned char> v(n);
	for (size_t i = 0; i < n; ++i)
		v[i] = static_cast<unsigned char>(i * 37 + 11);
	return v;
}

// Offsets pick aligned and unaligned pointers; lengths cross word sizes.
struct copy_case {
	size_t dst, src, len;
};
const copy_case copy_cases[] = {
	{0, 64, 0},  {0, 64, 1},   {0, 64, 3},   {0, 64, 4},    {0, 64, 17},  {4, 68, 33},
	{1, 64, 32}, {0, 65, 31},  {3, 70, 9},   {2, 66, 40},   {0, 64, 64},  {7, 100, 13},
	// Overlapping ranges, both directions, for memmove.
	{8, 0, 40},  {0, 8, 40},   {9, 4, 30},   {4, 9, 30},    {1, 0, 50},   {0, 1, 50},
	{12, 12, 20},
};

TEST(LibMemory, CopyAndMoveMatchHost)
{
	for (const auto &c : copy_cases) {
		SCOPED_TRACE(testing::Message() << "dst " << c.dst << " src " << c.src << " len " << c.len);
		const bool overlap = c.dst < c.src + c.len && c.src < c.dst + c.len;
		auto mine = pattern(160), host = pattern(160);
		EXPECT_EQ(lib_memmove(mine.data() + c.dst, mine.data() + c.src, c.len), mine.data() + c.dst);
		memmove(host.data() + c.dst, host.data() + c.src, c.len);
		EXPECT_EQ(mine, host);
		if (overlap)
			continue;
		mine = pattern(160);
		host = pattern(160);
		EXPECT_EQ(lib_memcpy(mine.data() + c.dst, mine.data() + c.src, c.len), mine.data() + c.dst);
		memcpy(host.data() + c.dst, host.data() + c.src, c.len);
		EXPECT_EQ(mine, host);
	}
}

// Every relative alignment and length through several blocks and their
// remainders. Each range ends where its heap block ends, so a load or store
// past it trips the address sanitizer; the destination's leading bytes and
// the source must stay as they were.
const size_t long_lengths[] = {127, 128, 129, 255, 256, 1000, 4099};

std::vector<size_t> sweep_lengths()
{
	std::vector<size_t> v;
	for (size_t n = 0; n <= 100; ++n)
		v.push_back(n);
	v.insert(v.end(), std::begin(long_lengths), std::end(long_lengths));
	return v;
}

TEST(LibMemory, CopyEveryAlignmentAndLength)
{
	for (size_t len : sweep_lengths())
		for (size_t sp = 0; sp < 8; ++sp)
			for (size_t dp = 0; dp < 8; ++dp) {
				std::unique_ptr<unsigned char[]> src(new unsigned char[sp + len]);
				std::unique_ptr<unsigned char[]> dst(new unsigned char[dp + len]);
				for (size_t i = 0; i < sp + len; ++i)
					src[i] = static_cast<unsigned char>(i * 131 + sp);
				memset(dst.get(), 0xee, dp + len);
				for (int move = 0; move < 2; ++move) {
					auto *d = dst.get() + dp;
					auto *s = src.get() + sp;
					EXPECT_EQ(move ? lib_memmove(d, s, len) : lib_memcpy(d, s, len), d);
					bool same = memcmp(d, s, len) == 0;
					for (size_t i = 0; i < dp; ++i)
						same = same && dst[i] == 0xee;
					for (size_t i = 0; i < sp + len; ++i)
						same = same && src[i] == static_cast<unsigned char>(i * 131 + sp);
					ASSERT_TRUE(same) << (move ? "memmove" : "memcpy") << " src phase " << sp
							  << " dst phase " << dp << " len " << len;
					memset(dst.get(), 0xee, dp + len);
				}
			}
}

// Overlapping moves both ways at every pair of offsets, in a block that ends
// where the farther range ends.
TEST(LibMemory, MoveEveryOverlap)
{
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 80; ++n)
		lengths.push_back(n);
	lengths.insert(lengths.end(), std::begin(long_lengths), std::end(long_lengths));
	for (size_t len : lengths)
		for (size_t src = 0; src < 24; ++src)
			for (size_t dst = 0; dst < 24; ++dst) {
				const size_t size = std::max(src, dst) + len;
				std::unique_ptr<unsigned char[]> mine(new unsigned char[size]);
				std::vector<unsigned char> host(size + 1);
				for (size_t i = 0; i < size; ++i)
					mine[i] = host[i] = static_cast<unsigned char>(i * 37 + 11);
				EXPECT_EQ(lib_memmove(mine.get() + dst, mine.get() + src, len), mine.get() + dst);
				memmove(host.data() + dst, host.data() + src, len);
				ASSERT_EQ(memcmp(mine.get(), host.data(), size), 0)
					<< "dst " << dst << " src " << src << " len " << len;
			}
}

TEST(LibMemory, SetMatchesHost)
{
	const int values[] = {0, 0x5a, 0xff, 0x1a5, -1};
	for (const auto &c : copy_cases) {
		for (int v : values) {
			auto mine = pattern(160), host = pattern(160);
			EXPECT_EQ(lib_memset(mine.data() + c.dst, v, c.len), mine.data() + c.dst);
			memset(host.data() + c.dst, v, c.len);
			EXPECT_EQ(mine, host) << "dst " << c.dst << " len " << c.len << " value " << v;
		}
	}
}

struct pair_case {
	const char *a, *b;
};
const pair_case pairs[] = {
	{"", ""},           {"a", ""},          {"", "a"},        {"abc", "abc"},   {"abc", "abd"},
	{"abd", "abc"},     {"ab", "abc"},      {"abc", "ab"},    {"\x80", "\x7f"}, {"a\xff", "a\x01"},
	{"memory", "memory"}, {"memorx", "memory"}, {"Memory", "memory"},
};

TEST(LibString, ComparisonsMatchHostSign)
{
	for (const auto &p : pairs) {
		SCOPED_TRACE(testing::Message() << '"' << p.a << "\" vs \"" << p.b << '"');
		EXPECT_EQ(lib_strcmp(p.a, p.b), sign(strcmp(p.a, p.b)));
		for (size_t n = 0; n <= 4; ++n)
			EXPECT_EQ(lib_strncmp(p.a, p.b, n), sign(strncmp(p.a, p.b, n))) << "n " << n;
		const size_t n = std::min(strlen(p.a), strlen(p.b)) + 1;
		EXPECT_EQ(lib_memcmp(p.a, p.b, n), sign(memcmp(p.a, p.b, n)));
	}
}

TEST(LibString, SearchesMatchHost)
{
	const char *texts[] = {"", "a", "hello world", "abcabc", "dtb=x dtb=y", "\xff\x80z"};
	const int chars[] = {'a', 'o', 'z', 'c', '=', 0, 0xff, 0x180, -128};
	for (const char *t : texts) {
		SCOPED_TRACE(testing::Message() << '"' << t << '"');
		const size_t len = strlen(t);
		EXPECT_EQ(lib_strlen(t), len);
		for (size_t max : {size_t{0}, size_t{1}, size_t{5}, len, len + 3})
			EXPECT_EQ(lib_strnlen(t, max), strnlen(t, max)) << "max " << max;
		for (int c : chars) {
			EXPECT_EQ(lib_strchr(t, c), strchr(t, c)) << "char " << c;
			EXPECT_EQ(lib_strrchr(t, c), strrchr(t, c)) << "char " << c;
			for (size_t n : {size_t{0}, len / 2, len + 1})
				EXPECT_EQ(lib_memchr(t, c, n), memchr(t, c, n)) << "char " << c << " n " << n;
		}
		for (const char *needle : {"", "a", "abc", "world", "dtb=", "cab", "zz", "\x80"})
			EXPECT_EQ(lib_strstr(t, needle), strstr(t, needle)) << "needle \"" << needle << '"';
	}
}

// value and the number of characters taken; libc is consulted as well
// wherever its rules and ours agree (no blank, no sign, no overflow).
struct parse_case {
	const char *text;
	unsigned base;
	uint64_t value;
	size_t taken;
	bool libc_agrees;
};
const parse_case parse_cases[] = {
	{"0", 10, 0, 1, true},
	{"12345", 10, 12345, 5, true},
	{"12a", 10, 12, 2, true},
	{"777", 8, 0777, 3, true},
	{"789", 8, 7, 1, true},
	{"ff", 16, 0xff, 2, true},
	{"0x1F", 16, 0x1f, 4, true},
	{"0X1f", 0, 0x1f, 4, true},
	{"0x", 0, 0, 1, true},           // no hex digit: the '0' in octal
	{"0xg", 16, 0, 1, true},
	{"017", 0, 017, 3, true},
	{"08", 0, 0, 1, true},
	{"42", 0, 42, 2, true},
	{"101", 2, 5, 3, true},
	{"zz", 36, 35 * 36 + 35, 2, true},
	{"18446744073709551615", 10, UINT64_MAX, 20, true},
	{"18446744073709551616", 10, 0, 20, false}, // wraps modulo 2^64
	{"0x10000000000000001", 0, 1, 19, false},
	{"", 10, 0, 0, true},
	{"x", 0, 0, 0, true},
	{" 5", 10, 0, 0, false},  // no leading blanks
	{"\t5", 0, 0, 0, false},
	{"+5", 10, 0, 0, false},  // no sign
	{"-5", 10, 0, 0, false},
	{"5", 1, 0, 0, false},    // bad bases convert nothing
	{"5", 37, 0, 0, false},
};

TEST(LibParse, U64FollowsTheRules)
{
	for (const auto &c : parse_cases) {
		SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
		const char *end = nullptr;
		EXPECT_EQ(lib_parse_u64(c.text, &end, c.base), c.value);
		EXPECT_EQ(end, c.text + c.taken);
		EXPECT_EQ(lib_parse_u64(c.text, nullptr, c.base), c.value);
		if (c.libc_agrees) {
			char *host_end;
			const auto host = strtoull(c.text, &host_end, static_cast<int>(c.base));
			EXPECT_EQ(host, c.value);
			EXPECT_EQ(host_end, c.text + c.taken);
		}
	}
}

TEST(LibParse, StrtoulIsTheLow32Bits)
{
	for (const auto &c : parse_cases) {
		char *end = nullptr;
		EXPECT_EQ(lib_strtoul(c.text, &end, static_cast<int>(c.base)), static_cast<unsigned long>(c.value))
			<< c.text;
		EXPECT_EQ(end, c.text + c.taken) << c.text;
	}
	char *end;
	EXPECT_EQ(lib_strtoul("4294967297", &end, 10), 1ul); // wraps, no ERANGE
	EXPECT_EQ(lib_strtoul("5", &end, -1), 0ul);
}

TEST(LibParse, StrtolTakesOneMinus)
{
	struct signed_case {
		const char *text;
		int base;
		long value;
		size_t taken;
	};
	const signed_case cases[] = {
		{"-5", 10, -5, 2},
		{"-0x10", 0, -16, 5},
		{"-010", 0, -8, 4},
		{"123", 0, 123, 3},
		{"-2147483648", 10, LONG_MIN, 11},
		{"2147483648", 10, LONG_MIN, 10}, // wraps, no saturation
		{"-", 10, 0, 0},
		{"--5", 10, 0, 0},
		{"-+5", 10, 0, 0},
		{"- 5", 10, 0, 0},
		{"+5", 10, 0, 0},
		{" -5", 10, 0, 0},
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(lib_strtol(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(end, c.text + c.taken) << c.text;
		EXPECT_EQ(lib_strtol(c.text, nullptr, c.base), c.value) << c.text;
	}
}

// Division by zero reaches unpack_halt with its message; the hook leaves
// through longjmp, as the target would never come back.
jmp_buf halt_jump;
std::string halt_message;

void record_halt(const char *message)
{
	halt_message = message;
	longjmp(halt_jump, 1);
}

class LibDivide : public testing::Test {
protected:
	void SetUp() override { unpack_host_halt_hook = record_halt; }
	void TearDown() override { unpack_host_halt_hook = nullptr; }
};

uint32_t next_random(uint32_t &state)
{
	state = state * 1664525u + 1013904223u;
	return state;
}

TEST_F(LibDivide, UnsignedMatchesHost)
{
	std::vector<std::pair<uint32_t, uint32_t>> cases = {
		{0, 1}, {1, 1}, {7, 2}, {0xffffffff, 1}, {0xffffffff, 0xffffffff}, {0xfffffffe, 0xffffffff},
		{0x80000000, 0x80000001}, {0xffffffff, 0x80000000}, {0xf0000000, 0xe0000001}, {12345, 100000},
		{0xffffffff, 3}, {1000000, 10},
	};
	uint32_t state = 1;
	for (int i = 0; i < 2000; ++i) {
		const uint32_t n = next_random(state);
		const uint32_t d = next_random(state) >> (next_random(state) % 32);
		cases.emplace_back(n, d ? d : 1);
	}
	for (auto [n, d] : cases) {
		const lib_udiv32 r = lib_udivmod32(n, d);
		ASSERT_EQ(r.quot, n / d) << n << " / " << d;
		ASSERT_EQ(r.rem, n % d) << n << " % " << d;
	}
}

TEST_F(LibDivide, SignedMatchesHost)
{
	std::vector<std::pair<int32_t, int32_t>> cases = {
		{7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {0, -5}, {INT32_MIN, 1}, {INT32_MIN, 2}, {INT32_MIN, INT32_MIN},
		{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {-1, INT32_MIN}, {INT32_MAX, -1},
	};
	uint32_t state = 7;
	for (int i = 0; i < 2000; ++i) {
		const auto n = static_cast<int32_t>(next_random(state));
		const auto d = static_cast<int32_t>(next_random(state)) >> (next_random(state) % 32);
		if (n != INT32_MIN || d != -1)
			cases.emplace_back(n, d ? d : 3);
	}
	for (auto [n, d] : cases) {
		const lib_sdiv32 r = lib_sdivmod32(n, d);
		ASSERT_EQ(r.quot, n / d) << n << " / " << d;
		ASSERT_EQ(r.rem, n % d) << n << " % " << d;
	}
}

TEST_F(LibDivide, MostNegativeByMinusOneWraps)
{
	// The host traps here; the image answers as ARMv7's SDIV does.
	const lib_sdiv32 r = lib_sdivmod32(INT32_MIN, -1);
	EXPECT_EQ(r.quot, INT32_MIN);
	EXPECT_EQ(r.rem, 0);
}

TEST_F(LibDivide, ZeroDivisorHalts)
{
	const std::pair<int32_t, bool> cases[] = {{0, false}, {1, false}, {-1, true}, {INT32_MIN, true}};
	for (auto [n, is_signed] : cases) {
		halt_message.clear();
		volatile bool returned = false;
		if (setjmp(halt_jump) == 0) {
			if (is_signed)
				lib_sdivmod32(n, 0);
			else
				lib_udivmod32(static_cast<uint32_t>(n), 0);
			returned = true;
		}
		EXPECT_FALSE(returned) << n;
		EXPECT_EQ(halt_message, "Attempting division by 0!") << n;
	}
}

} // namespace
