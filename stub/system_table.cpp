#include "stub/system_table.h"

/* Zero-initialised, yet stored in the file: the stub runs before the boot
 * core clears its zero-initialised data. */
EFI_SYSTEM_TABLE *stub_system_table_ptr;

VOID *stub_find_config_table(EFI_GUID guid)
{
	const UINTN count = stub_system_table_ptr->NumberOfTableEntries;
	const EFI_CONFIGURATION_TABLE *tables = stub_system_table_ptr->ConfigurationTable;

	for (UINTN i = 0; i < count; i++)
		if (efi_guid_equal(tables[i].VendorGuid, guid))
			return tables[i].VendorTable;
	return nullptr;
}
