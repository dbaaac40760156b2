/* The framebuffer record for the kernel, the choice of graphics output and
 * mode, and the bounded key wait of the mode listing. */
#ifndef KAVRO_STUB_GRAPHICS_H
#define KAVRO_STUB_GRAPHICS_H

#include <stddef.h>
#include "stub/efi/efi.h"
#include "stub/efi/efi_gop.h"

/* Read by the kernel: little-endian, no padding, two unaligned words. */
struct [[gnu::packed]] stub_fb_record {
	uint8_t zero_00[15];
	uint8_t display_kind;
	uint8_t zero_10[2];
	uint16_t frame_width;
	uint16_t frame_height;
	uint16_t frame_depth;
	uint32_t frame_base_lo;
	uint32_t frame_bytes;
	uint8_t zero_20[4];
	uint16_t row_bytes;
	uint8_t red_width;
	uint8_t red_shift;
	uint8_t green_width;
	uint8_t green_shift;
	uint8_t blue_width;
	uint8_t blue_shift;
	uint8_t reserved_width;
	uint8_t reserved_shift;
	uint8_t zero_2e[4];
	uint8_t marker_one;
	uint8_t zero_33[3];
	uint32_t frame_flags;
	uint32_t frame_base_hi;
	uint8_t zero_3e[2];
};
static_assert(sizeof(stub_fb_record) == 64);
static_assert(offsetof(stub_fb_record, display_kind) == 0x0f);
static_assert(offsetof(stub_fb_record, frame_width) == 0x12);
static_assert(offsetof(stub_fb_record, frame_height) == 0x14);
static_assert(offsetof(stub_fb_record, frame_depth) == 0x16);
static_assert(offsetof(stub_fb_record, frame_base_lo) == 0x18);
static_assert(offsetof(stub_fb_record, frame_bytes) == 0x1c);
static_assert(offsetof(stub_fb_record, row_bytes) == 0x24);
static_assert(offsetof(stub_fb_record, red_width) == 0x26);
static_assert(offsetof(stub_fb_record, red_shift) == 0x27);
static_assert(offsetof(stub_fb_record, green_width) == 0x28);
static_assert(offsetof(stub_fb_record, green_shift) == 0x29);
static_assert(offsetof(stub_fb_record, blue_width) == 0x2a);
static_assert(offsetof(stub_fb_record, blue_shift) == 0x2b);
static_assert(offsetof(stub_fb_record, reserved_width) == 0x2c);
static_assert(offsetof(stub_fb_record, reserved_shift) == 0x2d);
static_assert(offsetof(stub_fb_record, marker_one) == 0x32);
static_assert(offsetof(stub_fb_record, frame_flags) == 0x36);
static_assert(offsetof(stub_fb_record, frame_base_hi) == 0x3a);

inline constexpr uint8_t stub_fb_display_kind = 0x70;
inline constexpr uint32_t stub_fb_flag_always = 0x1;
inline constexpr uint32_t stub_fb_flag_base_above_4g = 0x2;

/* e03fc20a-85dc-406e-b90e-4ab502371d95 */
inline constexpr EFI_GUID stub_fb_record_guid = {
	0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
inline constexpr EFI_GUID stub_graphics_output_protocol_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

/* How long the mode listing waits for a key. */
inline constexpr uint32_t stub_mode_list_wait_us = 10000000;

/* A zeroed record, already installed as a configuration table; null when it
 * cannot be allocated or installed (nothing left behind). */
stub_fb_record *stub_fb_record_create();
stub_fb_record *stub_fb_record_create_fwd();

/* Withdraws the table and frees the record; null does nothing. */
void stub_fb_record_discard(stub_fb_record *record);

/* Picks a graphics output, applies the video request (at most one SetMode)
 * and fills the record. EFI_SUCCESS once an output was found; otherwise
 * the failing status or EFI_NOT_FOUND, and the caller discards the record.
 * handle_bytes: what the caller's size probe of the handle list reported. */
EFI_STATUS stub_prepare_framebuffer(stub_fb_record *record, const EFI_GUID *protocol,
                                    UINTN handle_bytes);

/* Bits per pixel that requests are matched against and the listing shows:
 * 32, or for PixelBitMask the span of all four masks together. */
uint32_t stub_pixel_depth(UINT32 pixel_format, UINT32 red, UINT32 green, UINT32 blue,
                          UINT32 reserved);

/* Lowest set bit and the span up to the highest one; 0/0 for a zero mask. */
void stub_mask_shift_width(UINT32 mask, uint8_t *shift, uint8_t *width);

/* A keystroke (its status) or EFI_TIMEOUT after the time; EFI_UNSUPPORTED
 * without ConIn; a failing event service's status otherwise. */
EFI_STATUS stub_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY *key);

#endif
