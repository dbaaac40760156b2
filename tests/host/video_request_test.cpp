/*
 * Feeds option texts to stub_read_video_request and compares the global stub_video_request with
 * the record each text should leave behind. A table gives the text, the group of fields it may
 * write and their values; expected() lays those fields over the starting record, and
 * expect_record() compares the outcome. The reader changes the global in place, so each test sets
 * it before its first call. The same table is run again on exactly sized copies to catch reads
 * past the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "stub/video_request.h"

namespace {

/* Which fields an accepted item writes. */
enum class writes { nothing, kind, kind_mode, all };

struct video_row {
	const char *text;
	writes what;
	stub_video_request_record want; /* the written fields */
};

// Stores the second argument through req_width, while expect_record reads it back through
// req_mode: the expected values rely on both names sharing storage.
constexpr stub_video_request_record rec(uint32_t kind, uint32_t mode_or_width = 0, uint32_t height = 0,
                                        int32_t format = 0, uint8_t depth = 0)
{
	stub_video_request_record r{};
	r.req_kind = kind;
	r.req_width = mode_or_width;
	r.req_height = height;
	r.req_format = format;
	r.req_depth = depth;
	return r;
}

// Items apply from left to right and rejected ones are skipped, so "auto,foo" still gives auto.
// Numbers wrap to their field: 4294967297 is 2^32 + 1 and becomes width 1, and depth 280 is 256 +
// 24 and becomes 24. A mode may be hexadecimal or octal (010 is 8), and an empty one counts as 0.
const video_row video_rows[] = {
	{"1024x768", writes::all, rec(vreq_size, 1024, 768, -1, 0)},
	{"1024x768-rgb", writes::all, rec(vreq_size, 1024, 768, 0, 0)},
	{"1024x768-bgr", writes::all, rec(vreq_size, 1024, 768, 1, 0)},
	{"1024x768-24", writes::all, rec(vreq_size, 1024, 768, -1, 24)},
	{"1024x768-280", writes::all, rec(vreq_size, 1024, 768, -1, 24)},
	{"4294967297x5", writes::all, rec(vreq_size, 1, 5, -1, 0)},
	{"1024x768-rgb-24", writes::nothing, {}},
	{"1024x768-rgbx", writes::nothing, {}},
	{"1024X768", writes::nothing, {}},
	{"1024x", writes::nothing, {}},
	{"1024x768-", writes::nothing, {}},
	{"1024x768-abc", writes::nothing, {}},
	{"1024x768x", writes::nothing, {}},
	{"mode=3", writes::kind_mode, rec(vreq_number, 3)},
	{"mode=0x10", writes::kind_mode, rec(vreq_number, 16)},
	{"mode=010", writes::kind_mode, rec(vreq_number, 8)},
	{"mode=", writes::kind_mode, rec(vreq_number, 0)},
	{"mode=,", writes::kind_mode, rec(vreq_number, 0)},
	{"mode=3x", writes::nothing, {}},
	{"mode=-1", writes::nothing, {}},
	{"mode", writes::nothing, {}},
	{"list,auto", writes::kind, rec(vreq_auto)},
	{"auto,list", writes::kind, rec(vreq_list)},
	{"auto,foo", writes::kind, rec(vreq_auto)},
	{"foo,auto", writes::kind, rec(vreq_auto)},
	{"listing", writes::nothing, {}},
	{"autox", writes::nothing, {}},
	{"aut", writes::nothing, {}},
	{",,auto,", writes::kind, rec(vreq_auto)},
	{"", writes::nothing, {}},
	{",", writes::nothing, {}},
	{"800x600,mode=2", writes::all, rec(vreq_number, 2, 600, -1, 0)},
	{"mode=2,800x600-bgr,bogus", writes::all, rec(vreq_size, 800, 600, 1, 0)},
};

stub_video_request_record expected(const stub_video_request_record &start, const video_row &row)
{
	stub_video_request_record r = start;
	switch (row.what) {
	case writes::all:
		r = row.want;
		break;
	case writes::kind_mode:
		// A mode item takes the place of the width but leaves height, format and depth as they
		// were. It falls through because it sets the kind as well.
		r.req_mode = row.want.req_mode;
		[[fallthrough]];
	case writes::kind:
		r.req_kind = row.want.req_kind;
		break;
	case writes::nothing:
		break;
	}
	return r;
}

void expect_record(const stub_video_request_record &got, const stub_video_request_record &want)
{
	EXPECT_EQ(got.req_kind, want.req_kind);
	EXPECT_EQ(got.req_mode, want.req_mode);
	EXPECT_EQ(got.req_height, want.req_height);
	EXPECT_EQ(got.req_format, want.req_format);
	EXPECT_EQ(got.req_depth, want.req_depth);
}

/* Each row from the zero record and from a record with every field set, so
 * that fields an item must not write are seen untouched. */
TEST(VideoRequest, TableOfTexts)
{
	// With the second record, "mode=" must give mode 0 yet keep 88, 5 and 99; the zero record
	// alone could not show a stray write of zero.
	const stub_video_request_record starts[] = {rec(vreq_keep), rec(vreq_list, 77, 88, 5, 99)};
	for (const stub_video_request_record &start : starts)
		for (const video_row &row : video_rows) {
			SCOPED_TRACE(row.text);
			SCOPED_TRACE(start.req_kind);
			stub_video_request = start;
			stub_read_video_request(row.text);
			expect_record(stub_video_request, expected(start, row));
		}
}

TEST(VideoRequest, LaterOptionsOnlyOverwriteWithAcceptedItems)
{
	stub_video_request = rec(vreq_keep);
	stub_read_video_request("640x480-32");
	// None of these items is valid. "1x" has a width but no height, so the 1 must not reach the
	// record.
	stub_read_video_request("bogus,1x,mode=q");
	expect_record(stub_video_request, rec(vreq_size, 640, 480, -1, 32));
	stub_read_video_request("list");
	expect_record(stub_video_request, rec(vreq_list, 640, 480, -1, 32));
}

/* The reader never looks past the text's NUL: each text sits at the very
 * end of an exactly sized heap block, so AddressSanitizer sees any overrun. */
TEST(VideoRequest, ReadsNothingPastTheText)
{
	for (const video_row &row : video_rows) {
		SCOPED_TRACE(row.text);
		// Counts the NUL, so the empty text still gets a block of one byte.
		const size_t n = strlen(row.text) + 1;
		std::unique_ptr<char[]> copy(new char[n]);
		memcpy(copy.get(), row.text, n);
		stub_video_request = rec(vreq_keep);
		stub_read_video_request(copy.get());
		expect_record(stub_video_request, expected(rec(vreq_keep), row));
	}
}

TEST(VideoRequest, BeginsWith)
{
	struct row {
		const char *text, *prefix;
		int want;
	};
	// An empty prefix matches, case matters, and a text shorter than the prefix does not match.
	const row rows[] = {
		{"rgb", "rgb", 1}, {"rgbx", "rgb", 1}, {"rg", "rgb", 0},
		{"", "rgb", 0},    {"abc", "", 1},     {"Rgb", "rgb", 0},
	};
	for (const row &r : rows)
		EXPECT_EQ(stub_begins_with(r.text, r.prefix), r.want) << r.text << " " << r.prefix;
}

} // namespace
