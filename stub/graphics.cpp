#include "stub/graphics.h"
#include "stub/log.h"
#include "stub/system_table.h"
#include "stub/video_request.h"
#include "lib/string.h"

namespace {

/* The record's GUID lives in the image's data, reached PC-relative; the
 * firmware is handed its address, never a stack copy. */
constexpr EFI_GUID fb_record_guid = stub_fb_record_guid;

constexpr uint32_t bit_low(UINT32 m)
{
	uint32_t n = 0;
	while (!(m & 1)) {
		m >>= 1;
		n++;
	}
	return n;
}

constexpr uint32_t bit_high(UINT32 m)
{
	uint32_t n = 31;
	while (!(m & 0x80000000u)) {
		m <<= 1;
		n--;
	}
	return n;
}

/* Span from the lowest to the highest set bit of a non-zero mask. */
constexpr uint32_t bit_span(UINT32 m)
{
	return bit_high(m) + 1 - bit_low(m);
}

/* Formats above PixelBitMask, read as signed, have no framebuffer. */
bool format_usable(UINT32 pixel_format)
{
	return static_cast<INT32>(pixel_format) <= static_cast<INT32>(PixelBitMask);
}

/* What a mode decision needs of one mode, copied out of the firmware's
 * information block. */
struct mode_facts {
	UINT32 width;
	UINT32 height;
	UINT32 format;
	uint32_t depth;
};

mode_facts facts_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info)
{
	const EFI_PIXEL_BITMASK &m = info->PixelInformation;
	return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
	        stub_pixel_depth(info->PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask)};
}

/* QueryMode; the block is freed as soon as the facts are copied. */
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 number, mode_facts *facts)
{
	UINTN size = 0;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
	EFI_STATUS status = gop->QueryMode(gop, number, &size, &info);
	if (status != EFI_SUCCESS)
		return status;
	*facts = facts_of(info);
	stub_system_table_ptr->BootServices->FreePool(info);
	return EFI_SUCCESS;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *pick_output(const EFI_HANDLE *handles, UINTN count,
                                          const EFI_GUID *protocol)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_GUID console_out = EFI_CONSOLE_OUT_DEVICE_GUID;
	EFI_GRAPHICS_OUTPUT_PROTOCOL *fallback = nullptr;
	for (UINTN i = 0; i < count; i++) {
		VOID *iface = nullptr;
		if (bs->HandleProtocol(handles[i], protocol, &iface) != EFI_SUCCESS || iface == nullptr)
			continue;
		auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(iface);
		if (!format_usable(gop->Mode->Info->PixelFormat))
			continue;
		VOID *marker = nullptr;
		if (bs->HandleProtocol(handles[i], &console_out, &marker) == EFI_SUCCESS)
			return gop;
		if (fallback == nullptr)
			fallback = gop;
	}
	return fallback;
}

UINT32 mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current)
{
	const UINT32 wanted = stub_video_request.req_mode;
	if (wanted == current)
		return current;
	if (wanted >= gop->Mode->MaxMode) {
		stub_log("\0013ERROR: Requested mode is invalid\n");
		return current;
	}
	mode_facts facts;
	if (query_mode(gop, wanted, &facts) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Couldn't get mode information\n");
		return current;
	}
	if (!format_usable(facts.format)) {
		stub_log("\0013ERROR: Invalid PixelFormat\n");
		return current;
	}
	return wanted;
}

bool size_matches(const mode_facts &m)
{
	const auto &req = stub_video_request;
	return m.width == req.req_width && m.height == req.req_height &&
	       (req.req_format < 0 || static_cast<INT32>(m.format) == req.req_format) &&
	       (req.req_depth == 0 || m.depth == req.req_depth);
}

UINT32 mode_by_size(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current)
{
	/* The current mode first, so a match never costs a SetMode. */
	if (size_matches(facts_of(gop->Mode->Info)))
		return current;
	const UINT32 max = gop->Mode->MaxMode;
	for (UINT32 i = 0; i < max; i++) {
		mode_facts facts;
		if (i == current || query_mode(gop, i, &facts) != EFI_SUCCESS || !format_usable(facts.format))
			continue;
		if (size_matches(facts))
			return i;
	}
	stub_log("\0013ERROR: Couldn't find requested mode\n");
	return current;
}

UINT32 mode_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current)
{
	mode_facts best_facts = facts_of(gop->Mode->Info);
	UINT32 best = current;
	uint32_t best_area = best_facts.width * best_facts.height;
	const UINT32 max = gop->Mode->MaxMode;
	for (UINT32 i = 0; i < max; i++) {
		mode_facts facts;
		if (i == current || query_mode(gop, i, &facts) != EFI_SUCCESS || !format_usable(facts.format))
			continue;
		const uint32_t area = facts.width * facts.height;
		if (area > best_area || (area == best_area && facts.depth > best_facts.depth)) {
			best = i;
			best_area = area;
			best_facts = facts;
		}
	}
	return best;
}

struct format_name {
	const char *name;
	bool shows_depth;
};

format_name name_of(UINT32 pixel_format)
{
	switch (pixel_format) {
	case PixelRedGreenBlueReserved8BitPerColor: return {"rgb", false};
	case PixelBlueGreenRedReserved8BitPerColor: return {"bgr", false};
	case PixelBitMask: return {"", true};
	case PixelBltOnly: return {"blt", false};
	default: return {"xxx", false};
	}
}

UINT32 mode_print_all(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 current)
{
	const UINT32 max = gop->Mode->MaxMode;
	stub_log("Available graphics modes are 0-%u\n", static_cast<unsigned>(max - 1));
	stub_conout_write8("  * = current mode\n  - = unusable mode\n");
	for (UINT32 i = 0; i < max; i++) {
		mode_facts facts;
		if (query_mode(gop, i, &facts) != EFI_SUCCESS)
			continue;
		const format_name fmt = name_of(facts.format);
		stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", static_cast<unsigned>(i),
		         i == current ? '*' : ' ', format_usable(facts.format) ? ' ' : '-',
		         static_cast<unsigned>(facts.width), static_cast<unsigned>(facts.height), fmt.name,
		         static_cast<int>(fmt.shows_depth ? facts.depth : 0));
	}
	stub_conout_write8("\nPress any key to continue (or wait 10 seconds)\n");

	EFI_INPUT_KEY key;
	const EFI_STATUS status = stub_key_or_timeout(stub_mode_list_wait_us, &key);
	if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
		stub_log("\0013ERROR: Unable to read key, continuing in 10 seconds\n");
		stub_system_table_ptr->BootServices->Stall(stub_mode_list_wait_us);
	}
	return current;
}

UINT32 choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
	const UINT32 current = gop->Mode->Mode;
	switch (stub_video_request.req_kind) {
	case vreq_number: return mode_by_number(gop, current);
	case vreq_size: return mode_by_size(gop, current);
	case vreq_auto: return mode_largest(gop, current);
	case vreq_list: return mode_print_all(gop, current);
	default: return current;
	}
}

void colour_fields(stub_fb_record *r, uint8_t rw, uint8_t rs, uint8_t gw, uint8_t gs, uint8_t bw,
                   uint8_t bs, uint8_t xw, uint8_t xs)
{
	r->red_width = rw;
	r->red_shift = rs;
	r->green_width = gw;
	r->green_shift = gs;
	r->blue_width = bw;
	r->blue_shift = bs;
	r->reserved_width = xw;
	r->reserved_shift = xs;
}

void fill_record(stub_fb_record *r, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode)
{
	const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = mode->Info;
	r->display_kind = stub_fb_display_kind;
	r->frame_width = static_cast<uint16_t>(info->HorizontalResolution);
	r->frame_height = static_cast<uint16_t>(info->VerticalResolution);

	switch (info->PixelFormat) {
	case PixelRedGreenBlueReserved8BitPerColor:
		colour_fields(r, 8, 0, 8, 8, 8, 16, 8, 24);
		r->frame_depth = 32;
		break;
	case PixelBitMask: {
		const EFI_PIXEL_BITMASK &m = info->PixelInformation;
		uint8_t shift[4], width[4];
		stub_mask_shift_width(m.RedMask, &shift[0], &width[0]);
		stub_mask_shift_width(m.GreenMask, &shift[1], &width[1]);
		stub_mask_shift_width(m.BlueMask, &shift[2], &width[2]);
		stub_mask_shift_width(m.ReservedMask, &shift[3], &width[3]);
		colour_fields(r, width[0], shift[0], width[1], shift[1], width[2], shift[2], width[3],
		              shift[3]);
		r->frame_depth = static_cast<uint16_t>(width[0] + width[1] + width[2] + width[3]);
		break;
	}
	default:
		colour_fields(r, 8, 16, 8, 8, 8, 0, 8, 24);
		r->frame_depth = 32;
		break;
	}

	r->row_bytes = static_cast<uint16_t>((info->PixelsPerScanLine * r->frame_depth) / 8);
	r->frame_bytes = static_cast<uint32_t>(r->row_bytes) * r->frame_height;
	const UINT64 base = mode->FrameBufferBase;
	r->frame_base_lo = static_cast<uint32_t>(base);
	r->frame_base_hi = static_cast<uint32_t>(base >> 32);
	r->marker_one = 1;
	r->zero_33[0] = 0;
	r->frame_flags |= stub_fb_flag_always | (r->frame_base_hi != 0 ? stub_fb_flag_base_above_4g : 0);
}

} // namespace

stub_fb_record *stub_fb_record_create()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	VOID *block = nullptr;
	if (bs->AllocatePool(EfiACPIReclaimMemory, sizeof(stub_fb_record), &block) != EFI_SUCCESS)
		return nullptr;
	memset(block, 0, sizeof(stub_fb_record));
	if (bs->InstallConfigurationTable(&fb_record_guid, block) != EFI_SUCCESS) {
		bs->FreePool(block);
		return nullptr;
	}
	return static_cast<stub_fb_record *>(block);
}

stub_fb_record *stub_fb_record_create_fwd()
{
	return stub_fb_record_create();
}

void stub_fb_record_discard(stub_fb_record *record)
{
	if (record == nullptr)
		return;
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	bs->InstallConfigurationTable(&fb_record_guid, nullptr);
	bs->FreePool(record);
}

EFI_STATUS stub_prepare_framebuffer(stub_fb_record *record, const EFI_GUID *protocol,
                                    UINTN handle_bytes)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	VOID *list = nullptr;
	EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_bytes, &list);
	if (status != EFI_SUCCESS)
		return status;
	auto *handles = static_cast<EFI_HANDLE *>(list);
	status = bs->LocateHandle(ByProtocol, protocol, nullptr, &handle_bytes, handles);
	if (status != EFI_SUCCESS) {
		bs->FreePool(list);
		return status;
	}

	EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = pick_output(handles, handle_bytes / sizeof(EFI_HANDLE), protocol);
	if (gop == nullptr) {
		bs->FreePool(list);
		return EFI_NOT_FOUND;
	}

	const UINT32 chosen = choose_mode(gop);
	if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS)
		stub_log("\0013ERROR: Failed to set requested mode\n");

	fill_record(record, gop->Mode);
	bs->FreePool(list);
	return EFI_SUCCESS;
}

uint32_t stub_pixel_depth(UINT32 pixel_format, UINT32 red, UINT32 green, UINT32 blue,
                          UINT32 reserved)
{
	if (pixel_format != PixelBitMask)
		return 32;
	const UINT32 all = red | green | blue | reserved;
	return all == 0 ? 0 : bit_span(all);
}

void stub_mask_shift_width(UINT32 mask, uint8_t *shift, uint8_t *width)
{
	if (mask == 0) {
		*shift = 0;
		*width = 0;
		return;
	}
	*shift = static_cast<uint8_t>(bit_low(mask));
	*width = static_cast<uint8_t>(bit_span(mask));
}

EFI_STATUS stub_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY *key)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = stub_system_table_ptr->ConIn;
	if (con_in == nullptr)
		return EFI_UNSUPPORTED;
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_EVENT timer = nullptr;
	EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (status != EFI_SUCCESS)
		return status;
	/* Timer periods count 100 ns units. */
	status = bs->SetTimer(timer, TimerRelative, static_cast<UINT64>(microseconds) * 10);
	if (status == EFI_SUCCESS) {
		EFI_EVENT events[2] = {con_in->WaitForKey, timer};
		UINTN index = 0;
		status = bs->WaitForEvent(2, events, &index);
		if (status == EFI_SUCCESS)
			status = index == 1 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
	}
	bs->CloseEvent(timer);
	return status;
}
