#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/log.h"
#include "tests/host/fake_firmware.h"

namespace {

class Log : public fake::fixture {
protected:
	/* Every OutputString call of the test so far, as UTF-16 texts. */
	std::vector<std::u16string> calls() const { return fw.conout(); }

	std::u16string all_units() const
	{
		std::u16string s;
		for (const std::u16string &c : fw.conout())
			s += c;
		return s;
	}
};

std::u16string units(std::initializer_list<char16_t> u) { return std::u16string(u); }

TEST_F(Log, LevelsAgainstThreshold)
{
	for (int32_t threshold : {0, 4, 7, 10}) {
		for (int level = 0; level <= 7; ++level) {
			SCOPED_TRACE(testing::Message() << "threshold " << threshold << " level " << level);
			fw.clear_console();
			stub_log_threshold = threshold;
			const char format[] = {'\001', static_cast<char>('0' + level), 'v', '=', '%', 'd', '\n', 0};
			const int32_t result = stub_log(format, 42);
			if (level < threshold) {
				EXPECT_EQ(result, 5);
				EXPECT_EQ(calls(), (std::vector<std::u16string>{u"EFI stub: ", u"v=42\r\n"}));
			} else {
				EXPECT_EQ(result, 0);
				EXPECT_TRUE(calls().empty());
			}
		}
	}
}

/* Texts without a level are shown whatever the threshold, without prefix. */
TEST_F(Log, MessagesWithoutLevel)
{
	struct row {
		std::string format;
		std::u16string shown;
		int32_t result;
	};
	const row rows[] = {
		{"\001cplain %s", u"plain x", 7},
		{"\0018eight", u"\u0001" u"8eight", 7},
		{"\0019", u"\u0001" u"9", 2},
		{"\001Z", u"\u0001Z", 2},
		{std::string("\001", 1), u"\u0001", 1},
		{"no header", u"no header", 9},
		{"c", u"c", 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.format);
		for (int32_t threshold : {0, 7}) {
			fw.clear_console();
			stub_log_threshold = threshold;
			EXPECT_EQ(stub_log(r.format.c_str(), "x"), r.result);
			EXPECT_EQ(all_units(), r.shown);
		}
	}
}

TEST_F(Log, TruncationAt255Bytes)
{
	struct row {
		const char *header;
		size_t length;
		int32_t result;
	};
	const row rows[] = {
		{"", 255, 255}, {"", 256, -1}, {"", 300, -1}, {"\0013", 255, 255}, {"\0013", 256, -1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.length << " with header " << (*r.header != 0));
		fw.clear_console();
		const std::string body(r.length, 'a');
		const std::string format = std::string(r.header) + "%s";
		EXPECT_EQ(stub_log(format.c_str(), body.c_str()), r.result);
		std::u16string want = *r.header ? u"EFI stub: " : u"";
		want += std::u16string(std::min<size_t>(r.length, 255), u'a');
		if (r.result < 0)
			want += u"[Message truncated]\r\n";
		EXPECT_EQ(all_units(), want);
	}
}

TEST_F(Log, EmptyMessages)
{
	EXPECT_EQ(stub_log("\0016"), 0);
	EXPECT_EQ(calls(), (std::vector<std::u16string>{u"EFI stub: "}));
	fw.clear_console();
	EXPECT_EQ(stub_log(""), 0);
	EXPECT_EQ(stub_log("%s", ""), 0);
	stub_conout_write8("");
	EXPECT_TRUE(calls().empty());
}

/* A zero byte from %c ends what is printed; the result counts all of it. */
TEST_F(Log, ZeroByteInsideMessage)
{
	EXPECT_EQ(stub_log("ab%ccd\n", 0), 6);
	EXPECT_EQ(all_units(), u"ab");
}

TEST_F(Log, Utf8ToUtf16)
{
	struct row {
		const char *name;
		std::string bytes;
		std::u16string want;
	};
	const row rows[] = {
		{"LF", "\n", units({0x0d, 0x0a})},
		{"CR LF", "\r\n", units({0x0d, 0x0d, 0x0a})},
		{"two LF", "a\n\nb", units({'a', 0x0d, 0x0a, 0x0d, 0x0a, 'b'})},
		{"2-byte", "\xc3\xa9", units({0x00e9})},
		{"3-byte", "\xe2\x82\xac", units({0x20ac})},
		{"4-byte", "\xf0\x9f\x98\x80", units({0xd83d, 0xde00})},
		{"largest", "\xf4\x8f\xbf\xbf", units({0xdbff, 0xdfff})},
		{"smallest 2", "\xc2\x80", units({0x0080})},
		{"smallest 3", "\xe0\xa0\x80", units({0x0800})},
		{"smallest 4", "\xf0\x90\x80\x80", units({0xd800, 0xdc00})},
		{"below surrogates", "\xed\x9f\xbf", units({0xd7ff})},
		{"above surrogates", "\xee\x80\x80", units({0xe000})},
		{"overlong 2", "\xc0\x80", units({0x00c0, 0x0080})},
		{"overlong 2 C1", "\xc1\xbf", units({0x00c1, 0x00bf})},
		{"overlong 3", "\xe0\x80\x80", units({0x00e0, 0x0080, 0x0080})},
		{"overlong 4", "\xf0\x80\x80\x80", units({0x00f0, 0x0080, 0x0080, 0x0080})},
		{"surrogate", "\xed\xa0\x80", units({0x00ed, 0x00a0, 0x0080})},
		{"0x110000", "\xf4\x90\x80\x80", units({0x00f4, 0x0090, 0x0080, 0x0080})},
		{"lone lead at end", "a\xc3", units({'a', 0x00c3})},
		{"cut sequence", "\xe2\x82" "A", units({0x00e2, 0x0082, 'A'})},
		{"cut before a valid one", "\xe2\xc3\xa9", units({0x00e2, 0x00e9})},
		{"lone continuation", "\x80", units({0x0080})},
		{"5-byte lead", "\xf8\x88\x80\x80\x80", units({0x00f8, 0x0088, 0x0080, 0x0080, 0x0080})},
		{"0xff", "\xff", units({0x00ff})},
		{"control", "\x01\x7f", units({0x0001, 0x007f})},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fw.clear_console();
		stub_conout_write8(r.bytes.c_str());
		EXPECT_EQ(all_units(), r.want);
		EXPECT_EQ(calls().size(), 1u);
	}
}

TEST_F(Log, ChunksOfAtMost127Units)
{
	const std::string euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
	struct row {
		std::string text;
		std::vector<size_t> lengths;
	};
	const row rows[] = {
		{std::string(125, 'a'), {125}},
		{std::string(126, 'a'), {126}},
		{std::string(127, 'a'), {126, 1}},
		{std::string(253, 'a'), {126, 126, 1}},
		{std::string(252, 'a'), {126, 126}},
		{std::string(125, 'a') + "\nbc", {127, 2}},
		{std::string(124, 'a') + "\nbc", {126, 2}},
		{std::string(125, 'a') + smile + "b", {127, 1}},
		{std::string(125, 'a') + euro + "b", {126, 1}},
		{"x", {1}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.text.size() << " bytes");
		fw.clear_console();
		stub_conout_write8(r.text.c_str());
		std::vector<size_t> got;
		for (const std::u16string &c : calls())
			got.push_back(c.size());
		EXPECT_EQ(got, r.lengths);
	}
	/* The units survive the chunking in order. */
	fw.clear_console();
	std::string text;
	std::u16string want;
	for (int i = 0; i < 300; ++i) {
		text += i % 7 == 0 ? "\n" : i % 5 == 0 ? smile : std::string(1, static_cast<char>('a' + i % 26));
		want += i % 7 == 0 ? u"\r\n" : i % 5 == 0 ? u"\U0001F600" : std::u16string(1, u'a' + i % 26);
	}
	stub_conout_write8(text.c_str());
	EXPECT_EQ(all_units(), want);
}

TEST_F(Log, ConsoleStatusIsPassedOnAndIgnoredByTheLog)
{
	fw.fail("OutputString", EFI_DEVICE_ERROR);
	EXPECT_EQ(stub_conout_write16(u"x"), EFI_DEVICE_ERROR);
	EXPECT_EQ(stub_conout_write16(u"y"), EFI_SUCCESS);
	fw.fail("OutputString", EFI_DEVICE_ERROR, 1, 0);
	EXPECT_EQ(stub_log("\0013ERROR: %s\n", "gone"), 12);
	EXPECT_EQ(fw.count("OutputString"), 4u);
}

} // namespace
