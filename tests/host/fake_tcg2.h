/* A fake EFI_TCG2_PROTOCOL, or with `confidential` an
 * EFI_CC_MEASUREMENT_PROTOCOL: event logs to hand out per format, and a
 * record of every measurement asked for.
 *
 *   fake::tcg2 tpm(fw);
 *   tpm.logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, start, last};
 *   ... tpm.measured[0].event holds the event record's bytes
 */
#ifndef KAVRO_TESTS_FAKE_TCG2_H
#define KAVRO_TESTS_FAKE_TCG2_H

#include <map>
#include <vector>

#include "stub/efi/efi_tcg2.h"
#include "tests/host/fake_firmware.h"

namespace fake {

class tcg2 {
public:
	explicit tcg2(firmware &fw, bool confidential = false);
	tcg2(const tcg2 &) = delete;

	struct log_answer {
		EFI_STATUS status = EFI_UNSUPPORTED;
		UINT64 start = 0, last = 0;
		BOOLEAN truncated = FALSE;
	};
	std::map<UINT32, log_answer> logs; /* by format; absent: EFI_INVALID_PARAMETER */
	std::vector<UINT32> asked;         /* formats GetEventLog was called with */

	struct measurement {
		UINT64 flags, data, length;
		std::vector<uint8_t> event; /* Size bytes of the event record */
		std::vector<uint8_t> hashed;
	};
	std::vector<measurement> measured;
	EFI_STATUS hash_status = EFI_SUCCESS;
	/* Confidential computing: MapPcrToMrIndex. */
	EFI_STATUS map_status = EFI_SUCCESS;
	UINT32 mr_index = 2;
	std::vector<UINT32> mapped;

	struct tcg_binding {
		EFI_TCG2_PROTOCOL proto;
		tcg2 *owner;
	} tcg_iface{};
	struct cc_binding {
		EFI_CC_MEASUREMENT_PROTOCOL proto;
		tcg2 *owner;
	} cc_iface{};
	EFI_HANDLE handle = nullptr;

	EFI_STATUS get_event_log(UINT32 format, EFI_PHYSICAL_ADDRESS *start, EFI_PHYSICAL_ADDRESS *last,
	                         BOOLEAN *truncated);
	EFI_STATUS hash_log_extend(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length, const void *event);
};

} // namespace fake

#endif
