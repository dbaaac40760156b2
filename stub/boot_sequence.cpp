#include "stub/entry.h"
#include "stub/cpu_state.h"
#include "stub/graphics.h"
#include "stub/handoff.h"
#include "stub/initrd.h"
#include "stub/log.h"
#include "stub/options.h"
#include "stub/system_table.h"
#include "stub/random_seed.h"
#include "stub/tpm_log.h"

namespace {

/* Local copies, reached PC-relative. */
constexpr EFI_GUID gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID rt_properties_guid = EFI_RT_PROPERTIES_TABLE_GUID;

/* The framebuffer record only when a graphics output takes it. */
stub_fb_record *prepare_graphics()
{
	UINTN size = 0;
	if (stub_system_table_ptr->BootServices->LocateHandle(ByProtocol, &gop_guid, nullptr, &size, nullptr) !=
	    EFI_BUFFER_TOO_SMALL)
		return nullptr;
	stub_fb_record *record = stub_fb_record_create_fwd();
	if (record != nullptr && stub_prepare_framebuffer(record, &gop_guid, size) != EFI_SUCCESS) {
		stub_fb_record_discard(record);
		record = nullptr;
	}
	return record;
}

/* A firmware that cannot change its runtime mapping says so here. */
void apply_runtime_properties()
{
	const auto *table =
		static_cast<const EFI_RT_PROPERTIES_TABLE *>(stub_find_config_table(rt_properties_guid));
	const uint32_t supported =
		table != nullptr ? (table->RuntimeServicesSupported & stub_rt_supported_all) : stub_rt_supported_all;
	if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0)
		stub_skip_virtual_map = 1;
}

void install_memreserve()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	void *block = nullptr;
	if (bs->AllocatePool(EfiLoaderData, sizeof(stub_memreserve_block), &block) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to allocate memreserve entry!\n");
		return;
	}
	*static_cast<stub_memreserve_block *>(block) = {};
	if (bs->InstallConfigurationTable(&stub_memreserve_guid, block) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to install memreserve config table!\n");
		bs->FreePool(block);
	}
}

} // namespace

EFI_STATUS stub_boot_sequence(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                              uint32_t kernel_addr, char *cmdline)
{
	EFI_STATUS status = stub_cpu_entry_check();
	if (status != EFI_SUCCESS)
		return status;
	stub_fb_record *record = prepare_graphics();
	stub_capture_event_log();
	stub_fetch_initrd(loaded_image, 0xffffffff, stub_initrd_hard_limit(kernel_addr), nullptr);
	stub_install_random_seed();
	apply_runtime_properties();
	install_memreserve();
	status = stub_tree_handoff(image, loaded_image, kernel_addr, cmdline);
	stub_fb_record_discard(record);
	return status;
}
