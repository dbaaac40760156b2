/* The graphics mode asked for by "video=efifb:<list>", read during the
 * option scan and used once by the graphics step. */
#ifndef KAVRO_STUB_VIDEO_REQUEST_H
#define KAVRO_STUB_VIDEO_REQUEST_H

#include <stddef.h>
#include <stdint.h>

enum stub_video_request_kind : uint32_t {
	vreq_keep = 0,   /* no request: keep the firmware's mode */
	vreq_number = 1, /* "mode=N" */
	vreq_size = 2,   /* "WxH", "WxH-rgb", "WxH-bgr", "WxH-D" */
	vreq_auto = 3,   /* "auto" */
	vreq_list = 4,   /* "list" */
};

/* Pixel formats a size request may name; -1 takes any. */
inline constexpr int32_t stub_video_any_format = -1;
inline constexpr int32_t stub_video_rgb = 0; /* PixelRedGreenBlueReserved8BitPerColor */
inline constexpr int32_t stub_video_bgr = 1; /* PixelBlueGreenRedReserved8BitPerColor */

struct stub_video_request_record {
	uint32_t req_kind;
	union {
		uint32_t req_mode;  /* vreq_number */
		uint32_t req_width; /* vreq_size */
	};
	uint32_t req_height;
	int32_t req_format;
	uint8_t req_depth; /* bits per pixel, 0 for any */
};
static_assert(offsetof(stub_video_request_record, req_kind) == 0);
static_assert(offsetof(stub_video_request_record, req_mode) == 4);
static_assert(offsetof(stub_video_request_record, req_width) == 4);
static_assert(offsetof(stub_video_request_record, req_height) == 8);
static_assert(offsetof(stub_video_request_record, req_format) == 12);
static_assert(offsetof(stub_video_request_record, req_depth) == 16);
static_assert(sizeof(stub_video_request_record) == 20);

/* All zero (vreq_keep) when the image is loaded; never reset. */
extern stub_video_request_record stub_video_request;

/* Reads a comma-separated request list; the last accepted item decides.
 * Malformed items are skipped without a message. */
void stub_read_video_request(const char *text);

/* 1 when text begins with all of prefix, else 0. */
int stub_begins_with(const char *text, const char *prefix);

#endif
