/* A fake EFI_RNG_PROTOCOL that hands out a counting byte pattern.
 *
 *   fake::rng r(fw);
 *   r.status = {EFI_UNSUPPORTED};   // per call, in order; empty: success
 *
 * A failing call still scribbles into the buffer, as a device that gave up
 * half way might, so tests can see that such bytes are cleared. */
#ifndef KAVRO_TESTS_FAKE_RNG_H
#define KAVRO_TESTS_FAKE_RNG_H

#include <deque>
#include <optional>
#include <vector>

#include "stub/efi/efi_rng.h"
#include "tests/host/fake_firmware.h"

namespace fake {

class rng {
public:
	explicit rng(firmware &fw);
	rng(const rng &) = delete;

	struct binding {
		EFI_RNG_PROTOCOL proto;
		rng *owner;
	} iface{};
	struct request {
		std::optional<EFI_GUID> algorithm; /* none: the default */
		UINTN length;
	};
	std::deque<EFI_STATUS> status;
	std::vector<request> requests;
	std::vector<uint8_t> given; /* bytes of the successful calls */
	uint8_t next = 0x40;
	EFI_HANDLE handle = nullptr;
};

} // namespace fake

#endif
