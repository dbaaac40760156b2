#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stub/cmdline.h"
#include "stub/log.h"
#include "stub/options.h"
#include "stub/video_request.h"
#include "tests/host/fake_firmware.h"

namespace {

/* The option flags and what else the scan writes, as one comparable value. */
struct option_state {
	int32_t threshold = 7;
	uint8_t nokaslr = 1, noinitrd = 0, nochunk = 0, skip_vmap = 0, pci_dma_off = 0, cleared = 0;
	uint32_t video_kind = vreq_keep;

	static option_state current()
	{
		option_state s;
		s.threshold = stub_log_threshold;
		s.nokaslr = stub_opt_nokaslr;
		s.noinitrd = stub_opt_noinitrd;
		s.nochunk = stub_opt_nochunk;
		s.skip_vmap = stub_skip_virtual_map;
		s.pci_dma_off = stub_opt_pci_dma_off;
		s.cleared = stub_opt_efi_cleared_flag;
		s.video_kind = stub_video_request.req_kind;
		return s;
	}
	void install() const
	{
		stub_log_threshold = threshold;
		stub_opt_nokaslr = nokaslr;
		stub_opt_noinitrd = noinitrd;
		stub_opt_nochunk = nochunk;
		stub_skip_virtual_map = skip_vmap;
		stub_opt_pci_dma_off = pci_dma_off;
		stub_opt_efi_cleared_flag = cleared;
		stub_video_request = {};
		stub_video_request.req_kind = video_kind;
	}
	bool operator==(const option_state &) const = default;
};

std::ostream &operator<<(std::ostream &os, const option_state &s)
{
	return os << "{threshold " << s.threshold << ", nokaslr " << +s.nokaslr << ", noinitrd "
	          << +s.noinitrd << ", nochunk " << +s.nochunk << ", skip_vmap " << +s.skip_vmap
	          << ", pci_dma_off " << +s.pci_dma_off << ", cleared " << +s.cleared << ", video "
	          << s.video_kind << "}";
}

class Cmdline : public fake::fixture {
protected:
	Cmdline() { option_state().install(); }
	~Cmdline() override { option_state().install(); }

	/* Load options in an exactly sized heap block, so that AddressSanitizer
	 * reports any read past them. */
	void set_options(const std::vector<uint8_t> &bytes)
	{
		options_.reset(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
		if (!bytes.empty())
			memcpy(options_.get(), bytes.data(), bytes.size());
		fw.loaded_image()->LoadOptions = options_.get();
		fw.loaded_image()->LoadOptionsSize = static_cast<UINT32>(bytes.size());
	}
	void set_units(const std::u16string &units)
	{
		std::vector<uint8_t> bytes;
		for (char16_t u : units) {
			bytes.push_back(static_cast<uint8_t>(u));
			bytes.push_back(static_cast<uint8_t>(u >> 8));
		}
		set_options(bytes);
	}

	std::unique_ptr<uint8_t[]> options_;
};

std::u16string ascii16(const std::string &s)
{
	return std::u16string(s.begin(), s.end());
}

/* ---- load options to command line ------------------------------------- */

struct conversion_row {
	const char *name;
	std::u16string units;
	std::string line;   /* up to the NUL */
	UINT32 size_word;
	std::string message; /* console output */
};

std::vector<conversion_row> conversion_rows()
{
	const std::string too_long = "EFI stub: ERROR: Command line is too long: truncated to ";
	const std::string a1023(1023, 'a');
	std::vector<conversion_row> rows = {
		{"LF ends the line", u"a b\nc", "a b", 4, ""},
		{"NUL unit ends the line", std::u16string(u"a b\0c", 5), "a b", 4, ""},
		{"quotes stay", u"x=\"a b\" y", "x=\"a b\" y", 10, ""},
		{"U+00E9", u"\u00e9", "\xc3\xa9", 3, ""},
		{"U+20AC", u"\u20ac", "\xe2\x82\xac", 4, ""},
		{"pair", u"\U0001F600", "\xf0\x9f\x98\x80", 5, ""},
		{"lone low", u"a" + std::u16string(1, 0xdc00) + u"b", "a\xef\xbf\xbd" "b", 6, ""},
		{"lone high", u"a" + std::u16string(1, 0xd800) + u"b", "a\xef\xbf\xbd" "b", 6, ""},
		{"high then high", std::u16string{0xd800, 0xd800, 0xdc00},
		 "\xef\xbf\xbd\xf0\x90\x80\x80", 8, ""},
		{"high as last unit", u"ab" + std::u16string(1, 0xd800), "ab", 3, ""},
		/* Counted 4, but the formatter leaves out the last lone high
		 * surrogate for want of 4 bytes of room. */
		{"lone high before LF", u"a" + std::u16string(1, 0xd800) + u"\n", "a", 5, ""},
		{"1023 bytes", ascii16(a1023), a1023, 1024, ""},
		{"1023 bytes then LF", ascii16(a1023 + "\nzzz"), a1023, 1024, ""},
		{"1024 bytes", ascii16("ab cd " + std::string(1018, 'e')), "ab cd", 6, too_long + "5 bytes\r\n"},
		{"1100 letters", ascii16(std::string(1100, 'x')), "", 1, too_long + "0 bytes\r\n"},
		{"blank in quotes", ascii16("aa bb \"c " + std::string(1100, 'd') + "\""), "aa bb", 6,
		 too_long + "5 bytes\r\n"},
		{"tab", ascii16("aa\tbb" + std::string(1100, 'c')), "aa", 3, too_long + "2 bytes\r\n"},
		{"CR", ascii16("aa\rbb" + std::string(1100, 'c')), "aa", 3, too_long + "2 bytes\r\n"},
		{"U+00A0 is no cut point", u"a b\u00a0" + ascii16(std::string(1100, 'c')), "a", 2,
		 too_long + "1 bytes\r\n"},
		{"multi-byte reaching 1024", ascii16(std::string(1019, 'a') + " ") + u"\u20ac\u20ac",
		 std::string(1019, 'a'), 1020,
		 too_long + "1019 bytes\r\n"},
		{"multi-byte at 1023", ascii16(std::string(1020, 'a')) + u"\u20ac", std::string(1020, 'a') + "\xe2\x82\xac",
		 1024, ""},
	};
	return rows;
}

TEST_F(Cmdline, LoadOptionsToCommandLine)
{
	for (const conversion_row &row : conversion_rows()) {
		SCOPED_TRACE(row.name);
		fw.clear_console();
		set_units(row.units);
		UINT32 size = 0xdeadbeef;
		char *line = stub_options_to_cmdline(fw.loaded_image(), &size);
		ASSERT_NE(line, nullptr);
		EXPECT_EQ(size, row.size_word);
		EXPECT_EQ(std::string(line), row.line);
		EXPECT_LE(strlen(line), 1023u);
		EXPECT_EQ(fw.console(), row.message);
		ASSERT_EQ(fw.live_allocations().size(), 1u);
		EXPECT_EQ(fw.live_allocations()[0].what, fake::kind::pool);
		EXPECT_EQ(fw.live_allocations()[0].size, row.size_word);
		EXPECT_EQ(fw.live_allocations()[0].type, static_cast<UINT32>(EfiLoaderData));
		fw.boot_services()->FreePool(line);
	}
}

TEST_F(Cmdline, EmptyOddAndMissingLoadOptions)
{
	enum class pointer { given, null, dangling };
	struct row {
		const char *name;
		std::vector<uint8_t> bytes;
		pointer options;
		std::string line;
		bool measured;
	};
	const row rows[] = {
		{"size 0", {}, pointer::null, "", false},
		{"size 0 with a pointer", {}, pointer::dangling, "", false},
		{"null pointer with a size", {'a', 0, 'b', 0}, pointer::null, "", false},
		{"odd size", {'a', 0, 'b', 0, 'c'}, pointer::given, "ab", true},
		{"one byte", {'a'}, pointer::given, "", true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		reset(fake::config());
		set_options(r.bytes);
		if (r.options == pointer::null)
			fw.loaded_image()->LoadOptions = nullptr;
		/* Freed memory: AddressSanitizer reports any read of it. */
		std::unique_ptr<uint8_t[]> freed(new uint8_t[4]);
		if (r.options == pointer::dangling)
			fw.loaded_image()->LoadOptions = freed.get();
		freed.reset();
		UINT32 size = 0;
		char *line = stub_options_to_cmdline(fw.loaded_image(), &size);
		ASSERT_NE(line, nullptr);
		EXPECT_EQ(std::string(line), r.line);
		EXPECT_EQ(size, r.line.size() + 1);
		EXPECT_EQ(fw.count("LocateProtocol") != 0, r.measured);
		fw.boot_services()->FreePool(line);
	}
}

TEST_F(Cmdline, PoolFailureGivesNullAndLeavesTheSize)
{
	set_units(u"quiet");
	fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
	UINT32 size = 77;
	EXPECT_EQ(stub_options_to_cmdline(fw.loaded_image(), &size), nullptr);
	EXPECT_EQ(size, 77u);
	EXPECT_TRUE(fw.live_allocations().empty());
	EXPECT_EQ(fw.console(), "");
}

/* ---- option scan ------------------------------------------------------- */

struct scan_row {
	std::string line;
	option_state start;
	option_state want;
};

option_state with(std::function<void(option_state &)> change, option_state s = {})
{
	change(s);
	return s;
}

TEST_F(Cmdline, ScanOptions)
{
	const option_state initial;
	auto set_all = [](option_state &s) {
		s.nochunk = 1;
		s.skip_vmap = 1;
		s.pci_dma_off = 1;
		s.cleared = 1;
	};
	const option_state all_set = with(set_all);
	const std::string a1020(1020, 'a');
	const scan_row rows[] = {
		{"quiet efi=debug", initial, with([](auto &s) { s.threshold = 10; })},
		{"efi=debug quiet", initial, with([](auto &s) { s.threshold = 4; })},
		{"efi=nochunk efi=novamap", initial, with([](auto &s) { s.skip_vmap = 1; })},
		{"efi=novamap efi=nochunk", initial, with([](auto &s) { s.skip_vmap = 1; s.nochunk = 1; })},
		{"efi=", initial, initial},
		{"efi=", all_set, with([](auto &s) { s.skip_vmap = 1; s.pci_dma_off = 1; })},
		{"efi=nochunk", all_set, with([](auto &s) { s.skip_vmap = 1; s.pci_dma_off = 1; s.nochunk = 1; })},
		{"efi=disable_early_pci_dma,no_disable_early_pci_dma", initial, initial},
		{"efi=no_disable_early_pci_dma,disable_early_pci_dma", initial, initial},
		{"efi=no_disable_early_pci_dma efi=disable_early_pci_dma", initial,
		 with([](auto &s) { s.pci_dma_off = 1; })},
		{"efi=disable_early_pci_dma", initial, with([](auto &s) { s.pci_dma_off = 1; })},
		{"efi=debug,novamap", initial, with([](auto &s) { s.threshold = 10; s.skip_vmap = 1; })},
		{"efi=debugger,nochunky", initial, initial},
		{"efi", all_set, all_set},
		{"video", initial, initial},
		{"video=efifb", initial, initial},
		{"video=efifb:", initial, initial},
		{"video=efifb:list", initial, with([](auto &s) { s.video_kind = vreq_list; })},
		{"video=\"efifb:mode=1\"", initial, with([](auto &s) { s.video_kind = vreq_number; })},
		{"video=vesafb:list", initial, initial},
		{"VIDEO=efifb:list", initial, initial},
		{"NOKASLR noinitrd", with([](auto &s) { s.nokaslr = 0; }),
		 with([](auto &s) { s.nokaslr = 0; s.noinitrd = 1; })},
		{"nokaslr", with([](auto &s) { s.nokaslr = 0; }), initial},
		{"nokaslr=0 quiet=0 noinitrd=no", with([](auto &s) { s.nokaslr = 0; }),
		 with([](auto &s) { s.threshold = 4; s.noinitrd = 1; })},
		{"-- quiet", initial, initial},
		{"noinitrd -- quiet", initial, with([](auto &s) { s.noinitrd = 1; })},
		{"--=x quiet", initial, with([](auto &s) { s.threshold = 4; })},
		{"\"quiet\"", initial, with([](auto &s) { s.threshold = 4; })},
		{"  \t quiet  \n noinitrd \t ", initial, with([](auto &s) { s.threshold = 4; s.noinitrd = 1; })},
		{"dtb=x.dtb initrd=a,b root=/dev/sda", initial, initial},
		{"", initial, initial},
		{"   ", initial, initial},
		{a1020 + " quiet", initial, initial}, /* only 1023 bytes are read */
		{a1020.substr(3) + " quiet", initial, with([](auto &s) { s.threshold = 4; })},
		{"q\xa0quiet", initial, with([](auto &s) { s.threshold = 4; })},
		/* U+00A0 as UTF-8: its second byte splits the item. */
		{"q\xc2\xa0quiet", initial, with([](auto &s) { s.threshold = 4; })},
	};
	for (const scan_row &row : rows) {
		SCOPED_TRACE(row.line.substr(0, 60));
		row.start.install();
		const std::string before = row.line;
		std::unique_ptr<char[]> line(new char[row.line.size() + 1]);
		memcpy(line.get(), row.line.c_str(), row.line.size() + 1);
		EXPECT_EQ(stub_scan_options(line.get()), EFI_SUCCESS);
		EXPECT_EQ(option_state::current(), row.want);
		EXPECT_EQ(std::string(line.get()), before);
		EXPECT_TRUE(fw.live_allocations().empty());
	}
	EXPECT_EQ(fw.console(), "");
}

TEST_F(Cmdline, ScanAccumulatesAcrossCalls)
{
	EXPECT_EQ(stub_scan_options(nullptr), EFI_SUCCESS);
	EXPECT_EQ(fw.count("AllocatePool"), 0u);
	EXPECT_EQ(stub_scan_options("efi=debug"), EFI_SUCCESS);
	EXPECT_EQ(stub_scan_options("noinitrd"), EFI_SUCCESS);
	EXPECT_EQ(option_state::current(), with([](auto &s) { s.threshold = 10; s.noinitrd = 1; }));
}

TEST_F(Cmdline, ScanPoolFailureChangesNothing)
{
	fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(stub_scan_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
	EXPECT_EQ(option_state::current(), option_state());
	EXPECT_TRUE(fw.live_allocations().empty());
}

TEST_F(Cmdline, ScanCopiesOnlyTheFirst1023Bytes)
{
	const std::string line(5000, 'z');
	EXPECT_EQ(stub_scan_options(line.c_str()), EFI_SUCCESS);
	const auto pools = fw.calls_named("AllocatePool");
	ASSERT_EQ(pools.size(), 1u);
	EXPECT_EQ(pools[0].args.at(1), 1024u);
}

/* ---- item syntax ------------------------------------------------------- */

TEST(CmdlineSyntax, SplitParam)
{
	struct row {
		std::string text;
		std::string name;
		const char *value; /* null: none */
		std::string rest;
	};
	const row rows[] = {
		{"nokaslr", "nokaslr", nullptr, ""},
		{"efi=novamap,debug quiet", "efi", "novamap,debug", "quiet"},
		{"a=b=c", "a", "b=c", ""},
		{"video=\"efifb:mode=1\"", "video", "efifb:mode=1", ""},
		{"\"dtb=a b\" x", "dtb", "a b", "x"},
		{"\"a b", "a b", nullptr, ""},
		{"=abc", "=abc", nullptr, ""},
		{"=a=b", "=a", "b", ""},
		{"a\"b c\"d", "a\"b c\"d", nullptr, ""},
		{"efi=", "efi", "", ""},
		{"a   \t b", "a", nullptr, "b"},
		{"a\xa0" "b", "a", nullptr, "b"},
		{"x=\"\"", "x", "", ""},
		{"x=\"a b", "x", "a b", ""},
		{"\"\"", "", nullptr, ""},
		{"\"", "", nullptr, ""},
		{"\"x=\"y\"\" z", "x", "y\"", "z"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		std::vector<char> text(r.text.begin(), r.text.end());
		text.push_back(0);
		char *name = nullptr, *value = reinterpret_cast<char *>(1);
		char *next = stub_split_param(text.data(), &name, &value);
		EXPECT_EQ(std::string(name), r.name);
		if (r.value) {
			ASSERT_NE(value, nullptr);
			EXPECT_EQ(std::string(value), r.value);
		} else {
			EXPECT_EQ(value, nullptr);
		}
		ASSERT_GE(next, text.data());
		ASSERT_LT(next, text.data() + text.size());
		EXPECT_EQ(std::string(next), r.rest);
	}
}

TEST(CmdlineSyntax, AfterBlanks)
{
	char text[] = " \t\n\v\f\r\xa0x ";
	EXPECT_EQ(stub_after_blanks(text), text + 7);
	char empty[] = "";
	EXPECT_EQ(stub_after_blanks(empty), empty);
}

TEST(CmdlineSyntax, ListHasWord)
{
	struct row {
		const char *list, *word;
		int want;
	};
	const row rows[] = {
		{"novamap,debug", "debug", 1}, {"novamap, debug", "debug", 0}, {"debugger", "debug", 0},
		{"debug", "debug", 1},         {"", "debug", 0},                {",debug,", "debug", 1},
		{"a,,b", "debug", 0},          {"DEBUG", "debug", 0},           {"xdebug", "debug", 0},
		{"debu", "debug", 0},          {"debug,novamap", "debug", 1},   {"a,b,c", "b", 1},
	};
	for (const row &r : rows)
		EXPECT_EQ(stub_list_has_word(r.list, r.word), r.want) << r.list << " / " << r.word;
}

/* Bits by member ranges, written independently of the production table. */
TEST(CmdlineSyntax, CharacterClasses)
{
	struct range {
		unsigned lo, hi;
	};
	struct klass {
		uint8_t bit;
		std::vector<range> members;
	};
	const klass classes[] = {
		{0x01, {{'A', 'Z'}, {0xc0, 0xd6}, {0xd8, 0xde}}},
		{0x02, {{'a', 'z'}, {0xdf, 0xf6}, {0xf8, 0xff}}},
		{0x04, {{'0', '9'}}},
		{0x08, {{0x00, 0x1f}, {0x7f, 0x7f}}},
		{0x10, {{0x21, 0x2f}, {0x3a, 0x40}, {0x5b, 0x60}, {0x7b, 0x7e}, {0xa1, 0xbf}, {0xd7, 0xd7}, {0xf7, 0xf7}}},
		{0x20, {{0x09, 0x0d}, {0x20, 0x20}, {0xa0, 0xa0}}},
		{0x40, {{'A', 'F'}, {'a', 'f'}}},
		{0x80, {{0x20, 0x20}, {0xa0, 0xa0}}},
	};
	for (unsigned c = 0; c < 256; ++c) {
		uint8_t want = 0;
		for (const klass &k : classes)
			for (const range &r : k.members)
				if (c >= r.lo && c <= r.hi)
					want |= k.bit;
		EXPECT_EQ(stub_char_class[static_cast<unsigned char>(c)], want) << "byte " << c;
		if (c >= 0x80 && c <= 0x9f) {
			EXPECT_EQ(want, 0);
		}
	}
}

/* ---- number readers ---------------------------------------------------- */

TEST(CmdlineNumbers, ReadIntItem)
{
	struct row {
		const char *text;
		int result;
		int value;
		const char *rest;
	};
	const row rows[] = {
		{"12", 1, 12, ""},        {"12,3", 2, 12, "3"},   {"12-3", 3, 12, "-3"},
		{"-12x", 1, -12, "x"},    {"0x1f,", 2, 31, ""},   {"010", 1, 8, ""},
		{"", 0, 77, ""},          {"x", 0, 0, "x"},       {"-", 0, 0, ""},
		{"4294967295", 1, -1, ""}, {"-2147483648", 1, INT32_MIN, ""},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		const char *cursor = r.text;
		int value = 77;
		EXPECT_EQ(stub_read_int_item(&cursor, &value), r.result);
		EXPECT_EQ(value, r.value);
		EXPECT_STREQ(cursor, r.rest);
		cursor = r.text;
		EXPECT_EQ(stub_read_int_item(&cursor, nullptr), r.result);
	}
	const char *null_text = nullptr;
	EXPECT_EQ(stub_read_int_item(&null_text, nullptr), 0);
}

TEST(CmdlineNumbers, ReadIntList)
{
	struct row {
		const char *text;
		int slots;
		std::vector<int> values; /* values[0] is the count */
		const char *rest;
	};
	const row rows[] = {
		{"1,3-5,9", 8, {5, 1, 3, 4, 5, 9}, ""},
		{"1,3-5,9", 0, {5}, ""},
		{"5-3", 8, {0, 5}, "3"}, /* the item is read, not counted */
		{"1-5", 3, {4, 1, 2}, "5"},
		{"1-5", 8, {5, 1, 2, 3, 4, 5}, ""},
		{"-3--1,7", 8, {4, -3, -2, -1, 7}, ""},
		{"1,2,3,4", 3, {2, 1, 2}, "3,4"},
		{"1,x", 8, {1, 1, 0}, "x"},
		{"", 8, {0}, ""},
		{"7", 1, {0}, "7"},
		{"0-2147483647", 0, {INT32_MAX}, ""},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.text << " slots " << r.slots);
		std::vector<int> values(std::max(r.slots, 1) + 1, -99);
		const char *rest = stub_read_int_list(r.text, r.slots, values.data());
		EXPECT_STREQ(rest, r.rest);
		for (size_t i = 0; i < r.values.size(); ++i)
			EXPECT_EQ(values[i], r.values[i]) << "index " << i;
		for (size_t i = r.values.size(); i < values.size(); ++i)
			EXPECT_EQ(values[i], -99) << "index " << i << " written";
	}
}

TEST(CmdlineNumbers, ReadSize)
{
	struct row {
		const char *text;
		uint64_t value;
		const char *rest;
	};
	const row rows[] = {
		{"4k", 4096, ""},           {"4K", 4096, ""},        {"0x10M", 16ull << 20, ""},
		{"12", 12, ""},             {"12x", 12, "x"},        {"1g", 1ull << 30, ""},
		{"2T", 2ull << 40, ""},     {"3p", 3ull << 50, ""},  {"1E", 1ull << 60, ""},
		{"16E", 0, ""},             {"010k", 8192, ""},      {"5kk", 5120, "k"},
		{"K", 0, ""},               {"", 0, ""},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		const char *end = nullptr;
		EXPECT_EQ(stub_read_size(r.text, &end), r.value);
		EXPECT_STREQ(end, r.rest);
		EXPECT_EQ(stub_read_size(r.text, nullptr), r.value);
	}
}

TEST(CmdlineFlags, ClearedFlagQuery)
{
	const uint8_t saved = stub_opt_efi_cleared_flag;
	stub_opt_efi_cleared_flag = 0;
	EXPECT_EQ(stub_efi_cleared_flag_is_clear(), 1);
	stub_opt_efi_cleared_flag = 1;
	EXPECT_EQ(stub_efi_cleared_flag_is_clear(), 0);
	stub_opt_efi_cleared_flag = saved;
}

TEST(CmdlineFlags, OptionsHookChangesNothing)
{
	int dummy;
	void *options = &dummy;
	UINT32 size = 12;
	stub_options_hook(&options, &size);
	EXPECT_EQ(options, &dummy);
	EXPECT_EQ(size, 12u);
}

} // namespace
