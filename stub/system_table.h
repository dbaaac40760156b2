/* The firmware's system table, saved by the entry routine, and the lookup of
 * configuration tables in it. */
#ifndef KAVRO_STUB_SYSTEM_TABLE_H
#define KAVRO_STUB_SYSTEM_TABLE_H

#include "stub/efi/efi.h"

/* Set once by the PE entry; every firmware call goes through it. */
extern EFI_SYSTEM_TABLE *stub_system_table_ptr;

inline EFI_BOOT_SERVICES *stub_boot_services()
{
	return stub_system_table_ptr->BootServices;
}

inline EFI_RUNTIME_SERVICES *stub_runtime_services()
{
	return stub_system_table_ptr->RuntimeServices;
}

/* VendorTable of the first configuration table whose GUID matches, or null. */
VOID *stub_find_config_table(EFI_GUID guid);

#endif
