/* Whether UEFI Secure Boot is in force, from the firmware's variables. */
#ifndef KAVRO_STUB_SECURE_BOOT_H
#define KAVRO_STUB_SECURE_BOOT_H

#include "stub/efi/efi.h"

enum stub_secure_boot_state : uint32_t {
	stub_sb_unknown = 1,
	stub_sb_disabled = 2,
	stub_sb_enabled = 3,
};
static_assert(sizeof(stub_secure_boot_state) == 4);

/* 605dab50-e046-4300-abb6-3dd810dd8b23: the shim's vendor GUID. */
constexpr EFI_GUID stub_moksb_vendor_guid = {
	0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

/* Reads "SecureBoot", "SetupMode" and "MokSBStateRT"; writes nothing. */
stub_secure_boot_state stub_read_secure_boot_state();

#endif
