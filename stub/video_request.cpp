/*
 * Turns the option text into one shared request record. The scan picks a reader by how an item
 * begins, and the reader parses it and checks that it stops at a comma or the terminator. Parsing
 * goes into locals first, so a rejected item leaves an earlier item's request standing.
 */
#include "stub/video_request.h"
#include "stub/text.h"
#include "lib/string.h"

stub_video_request_record stub_video_request;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_item(char c) { return c == 0 || c == ','; }

/* Each reader returns the end of the item it accepted, or null; it writes
 * the record only when it accepts. */

const char *read_mode_number(const char *item)
{
	const char *end;
	const uint64_t mode = stub_parse_u64(item + 5, &end, 0);
	if (!ends_item(*end))
		return nullptr;
	stub_video_request.req_kind = vreq_number;
	stub_video_request.req_mode = static_cast<uint32_t>(mode);
	return end;
}

const char *read_size(const char *item)
{
	const char *end;
	const uint64_t width = stub_parse_u64(item, &end, 10);
	// The 'x' test comes first, so end[1] is read only when end[0] is not the terminator; "800x"
	// fails on the digit test.
	if (end[0] != 'x' || !is_digit(end[1]))
		return nullptr;
	const uint64_t height = stub_parse_u64(end + 1, &end, 10);
	int32_t format = stub_video_any_format;
	uint64_t depth = 0;
	// "1024x768-32" gives depth 32 with any format; "1024x768-rgb" sets the format and leaves
	// depth 0.
	if (*end == '-') {
		const char *kind = end + 1;
		if (stub_begins_with(kind, "rgb")) {
			format = stub_video_rgb;
			end = kind + 3;
		} else if (stub_begins_with(kind, "bgr")) {
			format = stub_video_bgr;
			end = kind + 3;
		} else if (is_digit(*kind)) {
			depth = stub_parse_u64(kind, &end, 10);
		} else {
			return nullptr;
		}
	}
	if (!ends_item(*end))
		return nullptr;
	stub_video_request.req_kind = vreq_size;
	stub_video_request.req_width = static_cast<uint32_t>(width);
	stub_video_request.req_height = static_cast<uint32_t>(height);
	stub_video_request.req_format = format;
	stub_video_request.req_depth = static_cast<uint8_t>(depth);
	return end;
}

const char *read_word(const char *item, const char *word, stub_video_request_kind kind)
{
	const size_t n = strlen(word);
	// The prefix match must come first: it proves item[n] lies within the string. "automatic"
	// fails because item[4] is 'm'.
	if (!stub_begins_with(item, word) || !ends_item(item[n]))
		return nullptr;
	// Other fields keep what an earlier item wrote: "800x600,auto" still holds 800 and 600, so
	// req_kind must be consulted first.
	stub_video_request.req_kind = kind;
	return item + n;
}

} // namespace

int stub_begins_with(const char *text, const char *prefix)
{
	return stub_compare_bounded(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

void stub_read_video_request(const char *text)
{
	const char *p = text;
	while (*p) {
		const char *end;
		if (stub_begins_with(p, "mode="))
			end = read_mode_number(p);
		else if (is_digit(*p))
			end = read_size(p);
		else if (!(end = read_word(p, "auto", vreq_auto)))
			end = read_word(p, "list", vreq_list);
		if (!end) {
			/* Rejected: skip to the next item. */
			end = strchr(p, ',');
			if (!end)
				return;
		}
		// Steps over a comma but stays on the terminator, so the loop ends there.
		p = *end ? end + 1 : end;
	}
}
