/* A fake EFI_LOAD_FILE2_PROTOCOL provider on its own handle, found through
 * a device path (by default the RAM-disk vendor media path).
 *
 *   fake::load_file2 ramdisk(fw, bytes);
 *   ramdisk.probe_status = EFI_SUCCESS;   // a provider that answers the probe wrongly
 *
 * The probe (null buffer) answers EFI_BUFFER_TOO_SMALL with the size; a
 * load copies the bytes. Every call is recorded. */
#ifndef KAVRO_TESTS_FAKE_LOAD_FILE2_H
#define KAVRO_TESTS_FAKE_LOAD_FILE2_H

#include <optional>
#include <vector>

#include "stub/efi/efi_load_file2.h"
#include "tests/host/fake_firmware.h"

namespace fake {

std::vector<uint8_t> initrd_media_path_bytes();

class load_file2 {
public:
	load_file2(firmware &fw, std::vector<uint8_t> contents,
	           std::vector<uint8_t> path = initrd_media_path_bytes());
	load_file2(const load_file2 &) = delete;

	struct binding {
		EFI_LOAD_FILE2_PROTOCOL proto;
		load_file2 *owner;
	} iface{};
	struct call {
		UINTN size_in;
		UINT64 buffer;
		BOOLEAN boot_policy;
		std::vector<uint8_t> remaining_path; /* from the node passed to the end node */
	};
	std::vector<uint8_t> contents;
	std::vector<uint8_t> path;
	std::optional<EFI_STATUS> probe_status; /* instead of the usual answer */
	EFI_STATUS load_status = EFI_SUCCESS;
	std::optional<UINTN> delivered; /* bytes reported by a load, instead of all */
	std::vector<call> calls;
	EFI_HANDLE handle = nullptr;
};

} // namespace fake

#endif
