#include "stub/entry.h"
#include "stub/cmdline.h"
#include "stub/cpu_state.h"
#include "stub/options.h"
#include "stub/heap_reserve.h"
#include "stub/log.h"
#include "stub/memory.h"
#include "stub/system_table.h"

namespace {
/* A local copy, reached PC-relative. */
constexpr EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr CHAR16 no_lpae_text[] = u"EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n";
} // namespace

void stub_empty_routine() {}

EFI_STATUS stub_fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, char **cmdline)
{
	UINT32 size = 0;
	char *line = stub_options_to_cmdline(loaded_image, &size);
	if (line == nullptr) {
		stub_log("\0013ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
		return EFI_OUT_OF_RESOURCES;
	}
	/* The built-in default comes first so that the load options win. */
	static constexpr char default_line[] = "";
	EFI_STATUS status = EFI_SUCCESS;
	if (line[0] == '\0')
		status = stub_scan_options(default_line);
	if (status == EFI_SUCCESS && static_cast<int32_t>(size) > 0)
		status = stub_scan_options(line);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to parse options\n");
		stub_system_table_ptr->BootServices->FreePool(line);
		return status;
	}
	*cmdline = line;
	return EFI_SUCCESS;
}

extern "C" EFI_STATUS stub_firmware_start(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table)
{
	stub_system_table_ptr = system_table;
	if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
		return EFI_INVALID_PARAMETER;

	/* This file is ARM code, the stub's stages are Thumb-2 and return
	 * from the ARMv4 code they call by ARMv7's interworking ALU writes to
	 * PC. A processor without both predates ARMv7, so it also lacks the
	 * Large Physical Address Extension the processor check refuses it
	 * for: refuse it here, before any Thumb-2 code runs, with that check's
	 * words and status. */
	if (!stub_cpu_has_thumb2(stub_cpu_read_id_pfr0()) || !stub_cpu_alu_interworks(stub_cpu_read_id_isar1())) {
		system_table->ConOut->OutputString(system_table->ConOut, no_lpae_text);
		return EFI_UNSUPPORTED;
	}

	void *iface = nullptr;
	EFI_STATUS status = system_table->BootServices->HandleProtocol(image, &loaded_image_guid, &iface);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to get loaded image protocol\n");
		return status;
	}
	auto *loaded_image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);

	/* First allocation of all, so that no pool or table lands there. */
	status = stub_reserve_unpack_heap();
	if (status != EFI_SUCCESS)
		return status;

	char *cmdline = nullptr;
	status = stub_fetch_command_line(loaded_image, &cmdline);
	if (status != EFI_SUCCESS) {
		stub_release_unpack_heap();
		return status;
	}
	stub_log("\0016Booting Kavro Kernel...\n");
	stub_report_unpack_heap();

	uint32_t kernel_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
	status = stub_place_kernel(&kernel_addr, &image_size, &reserve_addr, &reserve_size, loaded_image, image);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to relocate kernel\n");
		stub_release_unpack_heap();
		return status;
	}

	status = stub_boot_sequence(image, loaded_image, kernel_addr, cmdline);
	stub_pages_release(image_size, kernel_addr);
	stub_pages_release(reserve_size, reserve_addr);
	stub_release_unpack_heap();
	return status;
}
