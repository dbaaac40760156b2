/* A fake EFI_GRAPHICS_OUTPUT_PROTOCOL with a list of modes.
 *
 *   fake::graphics_output gop(fw, {{800, 600, PixelBlueGreenRedReserved8BitPerColor},
 *                                  {1024, 768, PixelBitMask, {0xff0000, 0xff00, 0xff, 0}}},
 *                             0, true);          // current mode 0, console-out marker
 *   gop.query_fails = {1};                       // QueryMode(1) fails
 *
 * QueryMode hands out information blocks from the firmware's pool (the
 * caller frees them); QueryMode and SetMode calls are recorded. */
#ifndef KAVRO_TESTS_FAKE_GOP_H
#define KAVRO_TESTS_FAKE_GOP_H

#include <set>
#include <vector>

#include "stub/efi/efi_gop.h"
#include "tests/host/fake_firmware.h"

namespace fake {

struct gop_mode {
	UINT32 width, height;
	UINT32 format;
	EFI_PIXEL_BITMASK masks{};
	UINT32 stride = 0; /* pixels per scan line; 0: the width */
};

class graphics_output {
public:
	graphics_output(firmware &fw, std::vector<gop_mode> modes, UINT32 current, bool console_out,
	                UINT64 frame_buffer = 0x10000000);
	graphics_output(const graphics_output &) = delete;

	/* The interface handed out, with a way back to its fake. */
	struct binding {
		EFI_GRAPHICS_OUTPUT_PROTOCOL proto;
		graphics_output *owner;
	} iface{};
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{}; /* of the current mode */
	std::vector<gop_mode> modes;
	std::set<UINT32> query_fails;
	EFI_STATUS set_mode_status = EFI_SUCCESS;
	std::vector<UINT32> queried;
	std::vector<UINT32> set_calls;
	EFI_HANDLE handle = nullptr;
	firmware &fw;

	void select(UINT32 number);
	static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const gop_mode &m);
};

} // namespace fake

#endif
