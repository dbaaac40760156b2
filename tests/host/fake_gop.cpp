/*
 * Stands in for a graphics output device: callers reach it through the installed protocol, whose
 * functions cast back to the owning object and work on its mode list. Calls are recorded before
 * they are checked, so rejected ones show up too. The object must outlive the use of its protocol,
 * since the firmware holds pointers into it.
 */
#include "tests/host/fake_gop.h"

#include <cstring>

namespace fake {

namespace {

graphics_output *self(EFI_GRAPHICS_OUTPUT_PROTOCOL *p)
{
	return reinterpret_cast<graphics_output::binding *>(p)->owner;
}

EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *p, UINT32 number, UINTN *size,
                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
	graphics_output *g = self(p);
	g->queried.push_back(number);
	if (!size || !info || number >= g->modes.size())
		return EFI_INVALID_PARAMETER;
	if (g->query_fails.count(number))
		return EFI_DEVICE_ERROR;
	VOID *block = nullptr;
	// Goes through the boot services so that the block is tracked and forced AllocatePool failures
	// apply here too.
	EFI_STATUS s = g->fw.boot_services()->AllocatePool(
		EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &block);
	if (s != EFI_SUCCESS)
		return s;
	const auto filled = graphics_output::info_of(g->modes[number]);
	std::memcpy(block, &filled, sizeof filled);
	*info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(block);
	*size = sizeof filled;
	return EFI_SUCCESS;
}

EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *p, UINT32 number)
{
	graphics_output *g = self(p);
	g->set_calls.push_back(number);
	// A forced status wins over the range check and leaves the current mode as it was.
	if (g->set_mode_status != EFI_SUCCESS)
		return g->set_mode_status;
	if (number >= g->modes.size())
		return EFI_UNSUPPORTED;
	g->select(number);
	return EFI_SUCCESS;
}

/* Marks the handle as a console output device; its interface is unused. */
char console_out_marker;

} // namespace

// self() casts the protocol pointer straight to the binding, which needs proto to come first.
static_assert(offsetof(graphics_output::binding, proto) == 0);

graphics_output::graphics_output(firmware &f, std::vector<gop_mode> list, UINT32 current,
                                 bool console_out, UINT64 frame_buffer)
	: modes(std::move(list)), fw(f)
{
	iface.proto.QueryMode = query_mode;
	iface.proto.SetMode = set_mode;
	iface.proto.Mode = &mode;
	iface.owner = this;
	mode.MaxMode = static_cast<UINT32>(modes.size());
	mode.Info = &info;
	mode.SizeOfInfo = sizeof info;
	mode.FrameBufferBase = frame_buffer;
	// Must precede the install, so the protocol is complete once it can be found. at() throws for
	// a number outside the list.
	select(current);
	handle = fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &iface.proto);
	if (console_out)
		fw.install_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_out_marker);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION graphics_output::info_of(const gop_mode &m)
{
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i{};
	i.HorizontalResolution = m.width;
	i.VerticalResolution = m.height;
	i.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(m.format);
	i.PixelInformation = m.masks;
	i.PixelsPerScanLine = m.stride ? m.stride : m.width;
	return i;
}

void graphics_output::select(UINT32 number)
{
	mode.Mode = number;
	info = info_of(modes.at(number));
	// Four bytes per pixel, with the stride and not the width: 800 x 600 without padding gives
	// 1920000.
	mode.FrameBufferSize = info.PixelsPerScanLine * info.VerticalResolution * 4;
}

} // namespace fake
