/* A fake EFI_MEMORY_ATTRIBUTE_PROTOCOL that records every call.
 *
 *   fake::memory_attribute ma(fw);          // installs the protocol
 *   ma.attributes = EFI_MEMORY_XP;          // what Get reports
 *   ma.status["Set"] = {EFI_SUCCESS, EFI_DEVICE_ERROR};  // per call, in order
 */
#ifndef KAVRO_TESTS_FAKE_MEMORY_ATTRIBUTE_H
#define KAVRO_TESTS_FAKE_MEMORY_ATTRIBUTE_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "stub/efi/efi_memory_attribute.h"
#include "tests/host/fake_firmware.h"

namespace fake {

struct attribute_call {
	std::string name; /* "Get", "Set" or "Clear" */
	UINT64 base, length, attributes;
	bool operator==(const attribute_call &) const = default;
};

class memory_attribute {
public:
	explicit memory_attribute(firmware &fw);
	memory_attribute(const memory_attribute &) = delete;

	/* The interface handed out, with a way back to its fake. */
	struct binding {
		EFI_MEMORY_ATTRIBUTE_PROTOCOL proto;
		memory_attribute *owner;
	} iface{};
	UINT64 attributes = 0;
	std::map<std::string, std::deque<EFI_STATUS>> status; /* empty queue: success */
	std::vector<attribute_call> calls;
	EFI_HANDLE handle = nullptr;

	EFI_STATUS next_status(const std::string &name);
};

} // namespace fake

#endif
