#include "stub/initrd.h"
#include "stub/efi/efi_load_file2.h"
#include "stub/files.h"
#include "stub/log.h"
#include "stub/measure.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "stub/system_table.h"

namespace {

constexpr CHAR16 initrd_word[] = u"initrd=";
constexpr int32_t initrd_word_bytes = sizeof(initrd_word) - sizeof(CHAR16);
static_assert(initrd_word_bytes == 14);
/* A copy of our own: the header's inline object would be reached through
 * the global offset table. */
constexpr stub_initrd_media_path_t media_path = stub_initrd_media_path;

/* Where the RAM disk lies and how many bytes of pages hold it. */
struct ramdisk {
	uint32_t base;
	uint32_t bytes;
	uint32_t held;
};

/* EFI_NOT_FOUND: no provider (or no room below the limit), try the files. */
EFI_STATUS load_from_provider(uint32_t hard_limit, ramdisk *disk)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_GUID guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
	/* LocateDevicePath only moves the pointer along the read-only path. */
	auto *path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(&media_path.vendor);
	EFI_HANDLE handle = nullptr;
	EFI_STATUS status = bs->LocateDevicePath(&guid, &path, &handle);
	if (status != EFI_SUCCESS)
		return status;
	VOID *iface = nullptr;
	status = bs->HandleProtocol(handle, &guid, &iface);
	if (status != EFI_SUCCESS)
		return status;
	auto *provider = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(iface);

	UINTN probed = 0;
	if (provider->LoadFile(provider, path, FALSE, &probed, nullptr) != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	uint32_t base = 0;
	status = stub_pages_alloc_below(probed, &base, hard_limit);
	if (status != EFI_SUCCESS)
		return status;
	UINTN delivered = probed;
	if (provider->LoadFile(provider, path, FALSE, &delivered,
	                       reinterpret_cast<VOID *>(static_cast<uintptr_t>(base))) != EFI_SUCCESS) {
		stub_pages_release(probed, base);
		return EFI_LOAD_ERROR;
	}
	stub_log("\0016Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path\n");
	*disk = {base, delivered, probed};
	if (delivered != 0 && stub_record_measurement(base, delivered, 0) == EFI_SUCCESS)
		stub_log("\0016Measured initrd data into PCR 9\n");
	return EFI_SUCCESS;
}

EFI_STATUS install_table(const ramdisk &disk, stub_initrd_table **table_out)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	VOID *block = nullptr;
	EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(stub_initrd_table), &block);
	if (status != EFI_SUCCESS) {
		stub_pages_release(disk.held, disk.base);
		return status;
	}
	auto *table = static_cast<stub_initrd_table *>(block);
	table->loaded_base = disk.base;
	table->loaded_bytes = disk.bytes;
	EFI_GUID guid = KAVRO_EFI_INITRD_MEDIA_GUID;
	status = bs->InstallConfigurationTable(&guid, table);
	if (status != EFI_SUCCESS) {
		bs->FreePool(block);
		stub_pages_release(disk.held, disk.base);
		return status;
	}
	if (table_out != nullptr)
		*table_out = table;
	return EFI_SUCCESS;
}

EFI_STATUS fetch(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
                 stub_initrd_table **table_out)
{
	ramdisk disk = {};
	EFI_STATUS status = load_from_provider(hard_limit, &disk);
	if (status == EFI_NOT_FOUND) {
		if (loaded_image == nullptr)
			return EFI_SUCCESS;
		status = stub_load_option_files(loaded_image, initrd_word, initrd_word_bytes, soft_limit,
		                                hard_limit, &disk.base, &disk.bytes);
		if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED)
			return EFI_SUCCESS;
		if (status != EFI_SUCCESS)
			return status;
		disk.held = disk.bytes;
		stub_log("\0016Loaded initrd from command line option\n");
	} else if (status != EFI_SUCCESS) {
		return status;
	}
	return install_table(disk, table_out);
}

} // namespace

EFI_STATUS stub_fetch_initrd(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, stub_initrd_table **table_out)
{
	if (stub_opt_noinitrd)
		return EFI_SUCCESS;
	const EFI_STATUS status = fetch(loaded_image, soft_limit, hard_limit, table_out);
	if (status != EFI_SUCCESS)
		stub_log("\0013ERROR: Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(status));
	return status;
}
