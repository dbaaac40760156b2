#include "stub/secure_boot.h"
#include "stub/log.h"
#include "stub/system_table.h"

namespace {

/* A local copy, reached PC-relative. */
constexpr EFI_GUID global_variable = EFI_GLOBAL_VARIABLE;

/* Every variable is read into one byte: a longer one fails with
 * EFI_BUFFER_TOO_SMALL and counts as unreadable. */
EFI_STATUS read_byte_variable(const CHAR16 *name, const EFI_GUID &guid, UINT32 *attributes, uint8_t *value)
{
	UINTN size = 1;
	return stub_system_table_ptr->RuntimeServices->GetVariable(name, &guid, attributes, &size, value);
}

} // namespace

stub_secure_boot_state stub_read_secure_boot_state()
{
	uint8_t secure_boot;
	EFI_STATUS status = read_byte_variable(u"SecureBoot", global_variable, nullptr, &secure_boot);
	if (status == EFI_NOT_FOUND)
		return stub_sb_disabled;
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Could not determine UEFI Secure Boot status.\n");
		return stub_sb_unknown;
	}

	uint8_t setup_mode = 0;
	read_byte_variable(u"SetupMode", global_variable, nullptr, &setup_mode);
	if (secure_boot == 0)
		return stub_sb_disabled;
	if (setup_mode == 1)
		return stub_sb_disabled;

	/* Only a volatile variable comes from the shim of this boot; a
	 * non-volatile one could have been planted by anyone. */
	uint8_t moksb = 0;
	UINT32 attributes = 0;
	if (read_byte_variable(u"MokSBStateRT", stub_moksb_vendor_guid, &attributes, &moksb) ==
	        EFI_SUCCESS &&
	    (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && moksb == 1)
		return stub_sb_disabled;

	stub_log("\0016UEFI Secure Boot is enabled.\n");
	return stub_sb_enabled;
}
