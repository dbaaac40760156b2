// The video request reader on arbitrary texts, in an exactly sized heap
// copy: it stays inside the text and leaves a record that the graphics step
// can trust.
#include <cstdint>
#include <cstring>
#include <memory>

#include "stub/video_request.h"

namespace {

bool same(const stub_video_request_record &a, const stub_video_request_record &b)
{
	return a.req_kind == b.req_kind && a.req_mode == b.req_mode && a.req_height == b.req_height &&
	       a.req_format == b.req_format && a.req_depth == b.req_depth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const size_t n = strnlen(reinterpret_cast<const char *>(data), size);
	std::unique_ptr<char[]> text(new char[n + 1]);
	memcpy(text.get(), data, n);
	text[n] = 0;

	stub_video_request = {};
	stub_read_video_request(text.get());
	const stub_video_request_record once = stub_video_request;
	if (once.req_kind > vreq_list)
		__builtin_trap();
	if (once.req_kind == vreq_keep && !same(once, stub_video_request_record{}))
		__builtin_trap();
	if (once.req_kind == vreq_size &&
	    (once.req_format < stub_video_any_format || once.req_format > stub_video_bgr))
		__builtin_trap();
	/* The outcome depends on the text alone. */
	stub_read_video_request(text.get());
	if (!same(once, stub_video_request))
		__builtin_trap();
	return 0;
}
