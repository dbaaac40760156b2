/* Configuration-table lookup through the saved system table. */
#include "stub/system_table.h"
#include "tests/host/fake_firmware.h"

namespace {

class SystemTableTest : public fake::fixture {};

TEST_F(SystemTableTest, FindConfigTable)
{
	// The two near misses differ from the wanted GUID by one bit, in the last byte and in the
	// first field, so a comparison that skips either end picks the wrong table.
	EFI_GUID last_byte = EFI_DTB_TABLE_GUID;
	last_byte.Data4[7] ^= 0x80;
	EFI_GUID first_byte = EFI_DTB_TABLE_GUID;
	first_byte.Data1 ^= 1;
	// Only the addresses matter: they serve as distinct table pointers.
	int a = 0, b = 0, c = 0;
	struct row {
		const char *what;
		std::vector<std::pair<EFI_GUID, void *>> tables;
		void *want;
	} rows[] = {
		{"no tables", {}, nullptr},
		{"only other GUIDs", {{last_byte, &a}, {first_byte, &b}}, nullptr},
		{"found after near misses", {{last_byte, &a}, {first_byte, &b}, {EFI_DTB_TABLE_GUID, &c}}, &c},
		{"first match wins", {{EFI_DTB_TABLE_GUID, &a}, {last_byte, &b}, {EFI_DTB_TABLE_GUID, &c}}, &a},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		reset(fake::config());
		/* Duplicates are possible in a firmware's list: write it raw. */
		std::vector<EFI_CONFIGURATION_TABLE> list;
		for (auto &t : r.tables)
			list.push_back({t.first, t.second});
		// The system table points straight into list, so the vector must stay alive and unchanged
		// until the lookup is done.
		stub_system_table_ptr->NumberOfTableEntries = list.size();
		stub_system_table_ptr->ConfigurationTable = list.empty() ? nullptr : list.data();
		EXPECT_EQ(stub_find_config_table(EFI_DTB_TABLE_GUID), r.want);
	}
	/* A count of 0 never reads the array. */
	stub_system_table_ptr->NumberOfTableEntries = 0;
	// Address 8 is no valid array, so touching any entry would most likely crash the test.
	stub_system_table_ptr->ConfigurationTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(8);
	EXPECT_EQ(stub_find_config_table(EFI_DTB_TABLE_GUID), nullptr);
}

TEST_F(SystemTableTest, FindsWhatTheFirmwareInstalls)
{
	int tree = 0;
	ASSERT_EQ(stub_boot_services()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &tree), EFI_SUCCESS);
	EXPECT_EQ(stub_find_config_table(EFI_DTB_TABLE_GUID), &tree);
	// Installing a null pointer removes the entry for that GUID, so the next lookup finds nothing.
	ASSERT_EQ(stub_boot_services()->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
	EXPECT_EQ(stub_find_config_table(EFI_DTB_TABLE_GUID), nullptr);
}

} // namespace
