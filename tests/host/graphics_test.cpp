/*
 * Drives the stub's framebuffer setup on a fake firmware and checks the record it fills, the modes
 * it sets, the console text and the memory still held. Most tests take one route: start_over
 * clears the firmware, add attaches a graphics output, stub_video_request names the wanted mode,
 * and prepare makes the calls and hands back the record. The request and the log threshold are
 * globals of the stub, so the fixture clears or restores them around each test. A few tests call
 * the smaller helpers directly: record creation and discard, depth and mask arithmetic, and the
 * wait for a key or a timer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stub/graphics.h"
#include "stub/log.h"
#include "stub/video_request.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_gop.h"

namespace {

constexpr UINT32 RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr UINT32 BGR = PixelBlueGreenRedReserved8BitPerColor;
constexpr UINT32 MASK = PixelBitMask;
constexpr UINT32 BLT = PixelBltOnly;
// Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7 and nothing is reserved, so a mode
// with these masks counts 24 bits per pixel where RGB and BGR count 32.
constexpr EFI_PIXEL_BITMASK rgb888 = {0xff0000, 0xff00, 0xff, 0};

using fake::gop_mode;

/* The record as the kernel reads it, written out byte by byte. */
struct expected_fill {
	uint16_t width, height, depth;
	// The framebuffer address is split into base_lo and base_hi, and bytes is row times height:
	// for 800x600 at 32 bits, row is 3200 and bytes is 1920000.
	uint32_t base_lo, bytes;
	uint16_t row;
	uint8_t colours[8]; /* red, green, blue, reserved: width then shift */
	// The cases expect 1 here for an address below 4 GiB. For 0x120000000 they expect 3, with
	// base_hi 1 and base_lo 0x20000000.
	uint32_t flags, base_hi;
};

// Starts from 64 zero bytes, so a comparison with the result also demands zero in each byte that
// is not written here. The offsets are plain numbers rather than members of stub_fb_record, so a
// field that moves in the struct shows up as a mismatch.
std::vector<uint8_t> layout(const expected_fill &e)
{
	std::vector<uint8_t> b(64, 0);
	// Stores the low n bytes of v, lowest first, and drops the rest: a width of 800 (0x320)
	// becomes 0x20, 0x03.
	auto put = [&](size_t at, uint64_t v, int n) {
		for (int i = 0; i < n; i++)
			b[at + i] = static_cast<uint8_t>(v >> (8 * i));
	};
	// This byte and the one at 0x32 are the same for every mode, so neither has a member in
	// expected_fill.
	b[0x0f] = 0x70;
	put(0x12, e.width, 2);
	put(0x14, e.height, 2);
	put(0x16, e.depth, 2);
	put(0x18, e.base_lo, 4);
	put(0x1c, e.bytes, 4);
	put(0x24, e.row, 2);
	std::memcpy(&b[0x26], e.colours, 8);
	b[0x32] = 1;
	put(0x36, e.flags, 4);
	put(0x3a, e.base_hi, 4);
	return b;
}

// Copies sizeof *r bytes, so comparing with a 64-byte vector fails as well when the struct changes
// size.
std::vector<uint8_t> bytes_of(const stub_fb_record *r)
{
	const auto *p = reinterpret_cast<const uint8_t *>(r);
	return std::vector<uint8_t>(p, p + sizeof *r);
}

class GraphicsTest : public fake::fixture {
protected:
	// Held by pointer so that an output keeps its address when the vector grows. A reference
	// returned by add stays good until start_over clears the list.
	std::vector<std::unique_ptr<fake::graphics_output>> outputs;
	// Read while the fixture is being constructed, before a test body can change the threshold.
	int32_t saved_threshold = stub_log_threshold;

	void SetUp() override { stub_video_request = {}; }
	// Runs even when a fatal assertion has left the test body early, so a changed threshold or
	// request does not reach the next test.
	void TearDown() override
	{
		stub_video_request = {};
		stub_log_threshold = saved_threshold;
	}

	// The current mode is an index into modes. The default framebuffer address lies below 4 GiB,
	// which keeps the upper half of the address in the record at zero.
	fake::graphics_output &add(std::vector<gop_mode> modes, UINT32 current, bool console_out,
	                           UINT64 frame_buffer = 0x10000000)
	{
		outputs.push_back(
			std::make_unique<fake::graphics_output>(fw, std::move(modes), current, console_out, frame_buffer));
		return *outputs.back();
	}

	// Gives each row of a table the state of a fresh test, since SetUp runs once per test and not
	// per row. The log threshold is not touched here.
	void start_over()
	{
		// The outputs were built on fw, so they are destroyed before it is reset.
		outputs.clear();
		reset(fake::config());
		stub_video_request = {};
	}

	/* As the boot sequence does it: size probe, record, preparation. */
	EFI_STATUS prepare(stub_fb_record **record)
	{
		EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
		// With no buffer and a size of zero, LocateHandle answers EFI_BUFFER_TOO_SMALL and stores
		// the bytes the handle list needs. A test must have added an output first, because with no
		// handle to report the probe gives another status.
		UINTN size = 0;
		EXPECT_EQ(fw.boot_services()->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr),
		          EFI_BUFFER_TOO_SMALL);
		*record = stub_fb_record_create();
		EXPECT_NE(*record, nullptr);
		return stub_prepare_framebuffer(*record, &guid, size);
	}

	/* Only the record is left: handle list and every mode block freed. */
	void expect_only_record(const stub_fb_record *record)
	{
		// A fatal failure here leaves only this helper, which is enough to keep the indexing below
		// within the list.
		ASSERT_EQ(fw.live_allocations().size(), 1u);
		EXPECT_EQ(fw.live_allocations()[0].address, reinterpret_cast<uintptr_t>(record));
		EXPECT_EQ(fw.live_allocations()[0].type, EfiACPIReclaimMemory);
		EXPECT_EQ(fw.live_allocations()[0].size, 64u);
		// The kernel finds the record through this table, so it has to stay installed as well as
		// allocated.
		EXPECT_EQ(fw.config_table(stub_fb_record_guid), record);
	}

	// The defaults mean no preference: format -1 accepts any usable pixel format and depth 0 any
	// depth. The number field of the request is left alone.
	void request_size(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0)
	{
		stub_video_request.req_kind = vreq_size;
		stub_video_request.req_width = w;
		stub_video_request.req_height = h;
		stub_video_request.req_format = format;
		stub_video_request.req_depth = depth;
	}
};

// No request is set, so the record must come from the output's current mode alone, without a
// query, a mode change or any text.
TEST_F(GraphicsTest, RecordBytesFollowTheCurrentMode)
{
	struct fill_case {
		const char *what;
		gop_mode mode;
		UINT64 frame_buffer;
		expected_fill expected;
	};
	// Row length follows the scan line, not the width: 1000 pixels of 24 bits give 3000 bytes
	// although the mode is 800 wide. With bit masks the depth is the sum of the colour widths, so
	// the masks with a gap still give 8 + 8 + 8 = 24 and a red shift of 24. For a width of 70000
	// the record keeps 4464, and the row of 280000 bytes is kept as 17856; the total size is taken
	// from that shortened row, 178560 for ten lines.
	const std::vector<fill_case> cases = {
		{"rgb", {800, 600, RGB}, 0x10000000,
		 {800, 600, 32, 0x10000000, 3200 * 600, 3200, {8, 0, 8, 8, 8, 16, 8, 24}, 1, 0}},
		{"bgr", {1024, 768, BGR}, 0x20000000,
		 {1024, 768, 32, 0x20000000, 4096 * 768, 4096, {8, 16, 8, 8, 8, 0, 8, 24}, 1, 0}},
		{"bit mask 8:8:8, wide scan lines", {800, 600, MASK, rgb888, 1000}, 0x10000000,
		 {800, 600, 24, 0x10000000, 3000 * 600, 3000, {8, 16, 8, 8, 8, 0, 0, 0}, 1, 0}},
		{"bit mask with a gap below red", {800, 600, MASK, {0xff000000, 0xff00, 0xff, 0}}, 0x10000000,
		 {800, 600, 24, 0x10000000, 2400 * 600, 2400, {8, 24, 8, 8, 8, 0, 0, 0}, 1, 0}},
		{"bit mask 5:6:5", {640, 480, MASK, {0xf800, 0x07e0, 0x001f, 0}}, 0x10000000,
		 {640, 480, 16, 0x10000000, 1280 * 480, 1280, {5, 11, 6, 5, 5, 0, 0, 0}, 1, 0}},
		{"any other usable format is laid out as bgr", {640, 480, 0xffffffffu}, 0x10000000,
		 {640, 480, 32, 0x10000000, 2560 * 480, 2560, {8, 16, 8, 8, 8, 0, 8, 24}, 1, 0}},
		{"framebuffer above 4 GiB", {800, 600, BGR}, 0x120000000ull,
		 {800, 600, 32, 0x20000000, 3200 * 600, 3200, {8, 16, 8, 8, 8, 0, 8, 24}, 3, 1}},
		{"sizes kept to 16 bits", {70000, 10, RGB}, 0x10000000,
		 {70000 & 0xffff, 10, 32, 0x10000000, (280000 & 0xffff) * 10, 280000 & 0xffff,
		  {8, 0, 8, 8, 8, 16, 8, 24}, 1, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		auto &gop = add({c.mode}, 0, true, c.frame_buffer);
		stub_fb_record *record;
		ASSERT_EQ(prepare(&record), EFI_SUCCESS);
		EXPECT_EQ(bytes_of(record), layout(c.expected));
		EXPECT_TRUE(gop.set_calls.empty());
		EXPECT_TRUE(gop.queried.empty());
		EXPECT_EQ(fw.console(), "");
		expect_only_record(record);
	}
}

// A console-out output is preferred, but only if its current mode has a usable format; otherwise
// the first usable output in handle order is taken.
TEST_F(GraphicsTest, OutputChoice)
{
	struct output {
		UINT32 format;
		bool console_out;
	};
	struct pick_case {
		const char *what;
		std::vector<output> list;
		unsigned failing_lookup; /* nth HandleProtocol call fails; 0: none */
		// Index into list. Without a value the preparation must report EFI_NOT_FOUND.
		std::optional<size_t> chosen;
	};
	const std::vector<pick_case> cases = {
		{"console-out output wins", {{RGB, false}, {BGR, true}}, 0, 1},
		{"console-out output with a Blt-only mode is passed over", {{RGB, false}, {BLT, true}}, 0, 0},
		{"first usable output as fallback", {{BLT, false}, {RGB, false}, {BGR, false}}, 0, 1},
		{"unusable format above Blt-only", {{4, true}, {MASK, false}}, 0, 1},
		{"output whose lookup fails is skipped", {{RGB, true}, {BGR, false}}, 1, 1},
		{"only Blt-only outputs", {{BLT, true}, {BLT, false}}, 0, std::nullopt},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		/* Widths tell the outputs apart. */
		for (size_t i = 0; i < c.list.size(); i++)
			add({{static_cast<UINT32>(640 + i), 480, c.list[i].format, rgb888}}, 0, c.list[i].console_out);
		// The count picks the output: failing the first lookup hides the console-out output of
		// that row, and the second one is chosen.
		if (c.failing_lookup)
			fw.fail("HandleProtocol", EFI_DEVICE_ERROR, c.failing_lookup);
		stub_fb_record *record;
		const EFI_STATUS status = prepare(&record);
		EXPECT_EQ(fw.console(), "");
		if (!c.chosen) {
			EXPECT_EQ(status, EFI_NOT_FOUND);
			// A failed preparation leaves the record as it was created, all zero, and does not
			// discard it.
			EXPECT_EQ(bytes_of(record), std::vector<uint8_t>(64, 0));
		} else {
			EXPECT_EQ(status, EFI_SUCCESS);
			// Output i is 640 + i wide, so 641 names the second one.
			EXPECT_EQ(record->frame_width, 640 + *c.chosen);
		}
		expect_only_record(record);
	}
}

/* Modes of one output; the current one is 6. */
const std::vector<gop_mode> request_modes = {
	{800, 600, BGR},          /* 0 */
	{640, 480, RGB},          /* 1 */
	{1024, 768, BGR},         /* 2 */
	{1024, 768, RGB},         /* 3 */
	{1280, 720, BLT},         /* 4 */
	{1024, 768, MASK, rgb888}, /* 5: 24 bits */
	{800, 600, RGB},          /* 6 */
};
// Mode 0 has the same size as this one, which lets a request for 800x600 show that the current
// mode is tried before the ascending search.
constexpr UINT32 request_current = 6;

// An unmet request is not an error of the preparation: it prints at most one line, keeps the
// current mode and still returns EFI_SUCCESS with a filled record.
TEST_F(GraphicsTest, VideoRequests)
{
	const std::string invalid = "EFI stub: ERROR: Requested mode is invalid\r\n";
	const std::string no_info = "EFI stub: ERROR: Couldn't get mode information\r\n";
	const std::string bad_format = "EFI stub: ERROR: Invalid PixelFormat\r\n";
	const std::string not_found = "EFI stub: ERROR: Couldn't find requested mode\r\n";
	struct request_case {
		const char *what;
		stub_video_request_record request;
		// Mode numbers whose query the fake refuses. Asking for such a mode by number is an error,
		// while a search by size passes over it silently.
		std::set<UINT32> query_fails;
		std::vector<UINT32> set_calls;
		std::string console;
	};
	const auto size = [](uint32_t w, uint32_t h, int32_t f = -1, uint8_t d = 0) {
		stub_video_request_record r{};
		r.req_kind = vreq_size;
		r.req_width = w;
		r.req_height = h;
		r.req_format = f;
		r.req_depth = d;
		return r;
	};
	const auto number = [](uint32_t n) {
		stub_video_request_record r{};
		r.req_kind = vreq_number;
		r.req_mode = n;
		return r;
	};
	stub_video_request_record unknown{};
	unknown.req_kind = 9;
	// There are seven modes, so 6 is the last valid number and 7 the first refused. A size of
	// 1024x768 fits modes 2, 3 and 5: the search takes 2, or 3 if the query of 2 fails, or 5 when
	// 24 bits are asked for, since 2 and 3 count 32.
	const std::vector<request_case> cases = {
		{"keep", {}, {}, {}, ""},
		{"unknown kind keeps", unknown, {}, {}, ""},
		{"number of the current mode", number(6), {}, {}, ""},
		{"number", number(2), {}, {2}, ""},
		{"number equal to MaxMode", number(7), {}, {}, invalid},
		{"number of a Blt-only mode", number(4), {}, {}, bad_format},
		{"number whose query fails", number(3), {3}, {}, no_info},
		{"size of the current mode, a lower one matching too", size(800, 600), {}, {}, ""},
		{"size and bgr", size(800, 600, 1), {}, {0}, ""},
		{"size, first match ascending", size(1024, 768), {}, {2}, ""},
		{"size and rgb", size(1024, 768, 0), {}, {3}, ""},
		{"size and 24 bits", size(1024, 768, -1, 24), {}, {5}, ""},
		{"size and 32 bits", size(1024, 768, -1, 32), {}, {2}, ""},
		{"24 bits where rgb and bgr count 32", size(800, 600, -1, 24), {}, {}, not_found},
		{"size of a Blt-only mode", size(1280, 720), {}, {}, not_found},
		{"size skips a failing query", size(1024, 768), {2}, {3}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		auto &gop = add(request_modes, request_current, true);
		gop.query_fails = c.query_fails;
		stub_video_request = c.request;
		stub_fb_record *record;
		ASSERT_EQ(prepare(&record), EFI_SUCCESS);
		EXPECT_EQ(gop.set_calls, c.set_calls);
		EXPECT_EQ(fw.console(), c.console);
		// The mode in force afterwards is the last one set, or the starting mode when none was
		// set.
		const UINT32 now = c.set_calls.empty() ? request_current : c.set_calls.back();
		EXPECT_EQ(record->frame_width, request_modes[now].width);
		EXPECT_EQ(record->frame_height, request_modes[now].height);
		expect_only_record(record);
	}
}

// The output already describes its current mode, so a request by number or by size that this mode
// meets needs neither a query nor a mode change.
TEST_F(GraphicsTest, RequestsOfTheCurrentModeAskNothing)
{
	auto &gop = add(request_modes, request_current, true);
	stub_video_request.req_kind = vreq_number;
	stub_video_request.req_mode = request_current;
	stub_fb_record *record;
	ASSERT_EQ(prepare(&record), EFI_SUCCESS);
	EXPECT_TRUE(gop.queried.empty());
	request_size(800, 600);
	// Called directly because prepare would create a second record. The size is that of a handle
	// list with one entry.
	ASSERT_EQ(stub_prepare_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
	                                   static_cast<UINTN>(sizeof(EFI_HANDLE))),
	          EFI_SUCCESS);
	EXPECT_TRUE(gop.queried.empty());
	EXPECT_TRUE(gop.set_calls.empty());
}

// Modes are ranked by area, then by depth. A full tie goes to the current mode, or else to the
// lower number.
TEST_F(GraphicsTest, LargestMode)
{
	const EFI_PIXEL_BITMASK m24 = rgb888;
	struct auto_case {
		const char *what;
		std::vector<gop_mode> modes;
		UINT32 current;
		std::set<UINT32> query_fails;
		std::optional<UINT32> chosen; /* none: no SetMode */
	};
	// In the first row modes 1 and 2 both cover 786432 pixels against 480000 for the current one,
	// and mode 2 wins with 32 bits over 24.
	const std::vector<auto_case> cases = {
		{"equal area: the deeper mode, whatever its number",
		 {{800, 600, RGB}, {1024, 768, MASK, m24}, {1024, 768, RGB}}, 0, {}, 2},
		{"equal area and depth: the lower number", {{800, 600, RGB}, {1024, 768, RGB}, {1024, 768, BGR}}, 0,
		 {}, 1},
		{"a tie with the current mode keeps it", {{1024, 768, BGR}, {1024, 768, RGB}, {640, 480, RGB}}, 0, {},
		 std::nullopt},
		{"a smaller mode never wins", {{1024, 768, MASK, m24}, {640, 480, RGB}}, 0, {}, std::nullopt},
		{"deeper mode of equal area displaces the current one",
		 {{1024, 768, MASK, m24}, {640, 480, RGB}, {1024, 768, RGB}}, 0, {}, 2},
		{"Blt-only modes take no part", {{1920, 1080, BLT}, {800, 600, RGB}}, 1, {}, std::nullopt},
		{"failing queries take no part", {{800, 600, RGB}, {1920, 1080, RGB}, {1024, 768, RGB}}, 0, {1}, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		auto &gop = add(c.modes, c.current, true);
		gop.query_fails = c.query_fails;
		stub_video_request.req_kind = vreq_auto;
		stub_fb_record *record;
		ASSERT_EQ(prepare(&record), EFI_SUCCESS);
		EXPECT_EQ(gop.set_calls, c.chosen ? std::vector<UINT32>{*c.chosen} : std::vector<UINT32>{});
		std::vector<UINT32> all_but_current;
		for (UINT32 i = 0; i < c.modes.size(); i++)
			if (i != c.current)
				all_but_current.push_back(i);
		// Every other mode is asked exactly once in ascending order, including one whose query
		// fails. The current mode is not asked.
		EXPECT_EQ(gop.queried, all_but_current);
		EXPECT_EQ(fw.console(), "");
		const gop_mode &m = c.modes[c.chosen.value_or(c.current)];
		EXPECT_EQ(record->frame_width, m.width);
		expect_only_record(record);
	}
}

// A refused mode change is reported but not fatal, and the record must describe the mode still in
// force, not the one asked for.
TEST_F(GraphicsTest, FailedSetModeDescribesTheFirmwaresMode)
{
	auto &gop = add(request_modes, request_current, true);
	gop.set_mode_status = EFI_DEVICE_ERROR;
	stub_video_request.req_kind = vreq_number;
	stub_video_request.req_mode = 2;
	stub_fb_record *record;
	ASSERT_EQ(prepare(&record), EFI_SUCCESS);
	EXPECT_EQ(gop.set_calls, std::vector<UINT32>{2});
	EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to set requested mode\r\n");
	// Mode 2 is 1024 wide and bgr, so this width and the blue shift below both tell the two modes
	// apart.
	EXPECT_EQ(record->frame_width, 800);
	EXPECT_EQ(record->blue_shift, 16); /* mode 6 is rgb */
}

// Gives each kind of line in the listing one mode. A failing query drops the line of mode 4, and
// the bit mask mode without masks has nothing after its dash.
const std::vector<gop_mode> listed_modes = {
	{800, 600, BGR},
	{640, 480, BLT},
	{1024, 768, MASK, rgb888},
	{320, 200, 9},
	{640, 480, RGB}, /* its query fails */
	{640, 480, MASK},
};

// The range counts every mode, so it ends at 5 although mode 4 has no line. A star marks the
// current mode and a dash an unusable one.
const std::string listing = "Available graphics modes are 0-5\r\n"
                            "  * = current mode\r\n"
                            "  - = unusable mode\r\n"
                            "Mode   0 * : Resolution 800x600-bgr\r\n"
                            "Mode   1  -: Resolution 640x480-blt\r\n"
                            "Mode   2   : Resolution 1024x768-24\r\n"
                            "Mode   3  -: Resolution 320x200-xxx\r\n"
                            "Mode   5   : Resolution 640x480-\r\n"
                            "\r\n"
                            "Press any key to continue (or wait 10 seconds)\r\n";

TEST_F(GraphicsTest, ModeListing)
{
	const std::string key_error = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
	struct list_case {
		const char *what;
		std::optional<UINT64> key_at; /* 100 ns units */
		bool con_in;
		int32_t threshold;
		// Time the firmware clock must advance, in units of 100 ns: 100000000 is the full ten
		// seconds, 20000000 a key after two.
		UINT64 elapsed;
		std::string after;
		size_t stalls;
	};
	// Without ConIn no key can be waited for, so an error line is printed and a single Stall takes
	// the place of the timer. The listing and that error appear even at threshold 4.
	const std::vector<list_case> cases = {
		{"no key: the whole timeout", std::nullopt, true, 7, 100000000, "", 0},
		{"a key ends the wait", 20000000, true, 7, 20000000, "", 0},
		{"no ConIn: error and a fixed stall", std::nullopt, false, 7, 100000000, key_error, 1},
		{"quiet keeps the listing and the error", std::nullopt, false, 4, 100000000, key_error, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		stub_log_threshold = c.threshold;
		auto &gop = add(listed_modes, 0, true);
		gop.query_fails = {4};
		if (c.key_at)
			fw.queue_key({0, u'x'}, *c.key_at);
		if (!c.con_in)
			fw.system_table()->ConIn = nullptr;
		stub_video_request.req_kind = vreq_list;
		const UINT64 start = fw.now();
		stub_fb_record *record;
		ASSERT_EQ(prepare(&record), EFI_SUCCESS);
		EXPECT_EQ(fw.console(), listing + c.after);
		EXPECT_EQ(fw.now() - start, c.elapsed);
		const auto stalls = fw.calls_named("Stall");
		ASSERT_EQ(stalls.size(), c.stalls);
		if (c.stalls) {
			// Stall counts microseconds, so 10000000 here and 100000000 units on the clock are the
			// same ten seconds.
			EXPECT_EQ(stalls[0].args[0], 10000000u);
		}
		EXPECT_TRUE(gop.set_calls.empty());
		EXPECT_EQ(record->frame_width, 800);
		expect_only_record(record);
	}
}

// The listing belongs to a chosen output. With none there must be no text, no wait and no timer
// event.
TEST_F(GraphicsTest, NoListingWithoutAUsableOutput)
{
	add({{800, 600, BLT}}, 0, true);
	stub_video_request.req_kind = vreq_list;
	stub_fb_record *record;
	EXPECT_EQ(prepare(&record), EFI_NOT_FOUND);
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.now(), 0u);
	EXPECT_EQ(fw.count("CreateEvent"), 0u);
}

TEST_F(GraphicsTest, RecordLifecycle)
{
	stub_fb_record *record = stub_fb_record_create();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(fw.config_table(stub_fb_record_guid), record);
	EXPECT_EQ(bytes_of(record), std::vector<uint8_t>(64, 0));
	stub_fb_record_discard(record);
	EXPECT_EQ(fw.config_table(stub_fb_record_guid), nullptr);
	EXPECT_TRUE(fw.live_allocations().empty());
	stub_fb_record_discard(nullptr);
	// One call installed the table and one removed it. Discarding a null record adds no call.
	EXPECT_EQ(fw.count("InstallConfigurationTable"), 2u);

	for (const char *failing : {"AllocatePool", "InstallConfigurationTable"}) {
		SCOPED_TRACE(failing);
		start_over();
		fw.fail(failing, EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(stub_fb_record_create_fwd(), nullptr);
		EXPECT_EQ(fw.config_table(stub_fb_record_guid), nullptr);
		// When the installation fails, the block allocated just before it has to be freed again.
		EXPECT_TRUE(fw.live_allocations().empty());
		EXPECT_EQ(fw.console(), "");
	}
}

/* Writes over the stack below the caller, where a callee's locals lived. */
[[gnu::noinline]] void reuse_stack()
{
	// Volatile keeps the compiler from dropping writes that nobody reads. Together with noinline,
	// this gives the function a real frame over the one the earlier callee used.
	volatile uint8_t scratch[4096];
	for (size_t i = 0; i < sizeof scratch; i++)
		scratch[i] = 0xa5;
}

/* The firmware gets the address of the record's GUID in the image's data:
 * it still names the GUID once the calls have returned. */
TEST_F(GraphicsTest, RecordGuidComesFromTheImage)
{
	stub_fb_record_discard(stub_fb_record_create_fwd());
	// Must come before the recorded addresses are read: a GUID that had lived on the stack would
	// now compare as 0xa5 bytes.
	reuse_stack();
	const auto installs = fw.calls_named("InstallConfigurationTable");
	ASSERT_EQ(installs.size(), 2u);
	for (const auto &call : installs) {
		const void *guid = reinterpret_cast<const void *>(static_cast<uintptr_t>(call.args[0]));
		EXPECT_EQ(std::memcmp(guid, &stub_fb_record_guid, sizeof(EFI_GUID)), 0);
	}
	// Installation and removal pass one and the same address, not two equal copies.
	EXPECT_EQ(installs[0].args[0], installs[1].args[0]);
}

TEST_F(GraphicsTest, HandleListFailures)
{
	for (const char *failing : {"AllocatePool", "LocateHandle"}) {
		SCOPED_TRACE(failing);
		start_over();
		add({{800, 600, RGB}}, 0, true);
		// Created before the failure is armed, because creation allocates from the pool as well.
		stub_fb_record *record = stub_fb_record_create();
		fw.fail(failing, EFI_DEVICE_ERROR);
		// The firmware's status is passed on unchanged, and a list buffer already taken is freed
		// before the return.
		EXPECT_EQ(stub_prepare_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 4), EFI_DEVICE_ERROR);
		expect_only_record(record);
	}
}

TEST_F(GraphicsTest, PixelDepthAndMasks)
{
	struct depth_case {
		UINT32 format;
		EFI_PIXEL_BITMASK masks;
		uint32_t depth;
	};
	// The depth is the span from the lowest to the highest bit of all masks together, not a count
	// of bits: the masks with a gap reach from bit 0 to 31 and give 32, and a lone 0x10 gives 1.
	// Formats other than bit mask give 32 whatever the masks hold.
	const std::vector<depth_case> depths = {
		{RGB, {1, 0, 0, 0}, 32},
		{BGR, {}, 32},
		{BLT, {}, 32},
		{MASK, {}, 0},
		{MASK, rgb888, 24},
		{MASK, {0xff000000, 0xff00, 0xff, 0}, 32},
		{MASK, {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}, 32},
		{MASK, {0, 0x10, 0, 0}, 1},
	};
	for (const auto &c : depths)
		EXPECT_EQ(stub_pixel_depth(c.format, c.masks.RedMask, c.masks.GreenMask, c.masks.BlueMask,
		                           c.masks.ReservedMask),
		          c.depth)
			<< std::hex << c.masks.RedMask;

	struct mask_case {
		UINT32 mask;
		uint8_t shift, width;
	};
	// The shift is the lowest set bit and the width runs to the highest one, holes included:
	// 0x0f0f0 spans bits 4 to 15 and gives 12. An empty mask gives zero for both.
	const std::vector<mask_case> masks = {
		{0, 0, 0}, {1, 0, 1}, {0xff0000, 16, 8}, {0x80000000, 31, 1}, {0xffffffff, 0, 32}, {0x0f0f0, 4, 12},
	};
	for (const auto &c : masks) {
		// No row expects 0xee, so a result that was never written is noticed.
		uint8_t shift = 0xee, width = 0xee;
		stub_mask_shift_width(c.mask, &shift, &width);
		EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
		EXPECT_EQ(width, c.width) << std::hex << c.mask;
	}
}

TEST_F(GraphicsTest, KeyOrTimeout)
{
	struct key_case {
		const char *what;
		std::optional<UINT64> key_at;
		std::string failing;
		// Also the status injected into the failing call, so these rows check that it comes back
		// unchanged.
		EFI_STATUS expected;
		// An event that was created must be closed on every way out, and one that was never
		// created must not be closed.
		size_t closes;
	};
	// The timeout of 500000 microseconds is 5000000 units of 100 ns. A key queued for that same
	// moment must win over the timer.
	const std::vector<key_case> cases = {
		{"timer fires", std::nullopt, "", EFI_TIMEOUT, 1},
		{"key before the timer", 1234, "", EFI_SUCCESS, 1},
		{"key and timer together: the key is first", 5000000, "", EFI_SUCCESS, 1},
		{"no timer event", 1, "CreateEvent", EFI_OUT_OF_RESOURCES, 0},
		{"timer refused", 1, "SetTimer", EFI_INVALID_PARAMETER, 1},
		{"wait refused", 1, "WaitForEvent", EFI_INVALID_PARAMETER, 1},
		{"key unreadable", 1, "ReadKeyStroke", EFI_DEVICE_ERROR, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		start_over();
		if (c.key_at)
			fw.queue_key({0, u'k'}, *c.key_at);
		if (!c.failing.empty())
			fw.fail(c.failing, c.expected);
		EFI_INPUT_KEY key = {};
		EXPECT_EQ(stub_key_or_timeout(500000, &key), c.expected);
		if (c.expected == EFI_SUCCESS) {
			EXPECT_EQ(key.UnicodeChar, u'k');
			// The wait ends at the moment of the key, not at the end of the timeout.
			EXPECT_EQ(fw.now(), *c.key_at);
		}
		if (c.expected == EFI_TIMEOUT) {
			EXPECT_EQ(fw.now(), 5000000u);
		}
		const auto created = fw.calls_named("CreateEvent");
		ASSERT_EQ(created.size(), 1u);
		// A plain timer event to be waited on: no notification function, context or priority
		// level.
		EXPECT_EQ(created[0].args, (std::vector<UINT64>{EVT_TIMER, 0, 0, 0}));
		if (c.failing != "CreateEvent") {
			const auto timers = fw.calls_named("SetTimer");
			ASSERT_EQ(timers.size(), 1u);
			EXPECT_EQ(timers[0].args[1], TimerRelative);
			EXPECT_EQ(timers[0].args[2], 5000000u);
		}
		EXPECT_EQ(fw.count("CloseEvent"), c.closes);
	}

	start_over();
	// The missing console must be noticed before a timer event is created, so that nothing needs
	// closing.
	fw.system_table()->ConIn = nullptr;
	EFI_INPUT_KEY key;
	EXPECT_EQ(stub_key_or_timeout(500000, &key), EFI_UNSUPPORTED);
	EXPECT_EQ(fw.count("CreateEvent"), 0u);
}

} // namespace
