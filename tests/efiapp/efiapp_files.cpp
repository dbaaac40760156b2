/*
 * Reads whole files into pool memory and serves one block of memory through a LoadFile2 callback.
 * efiapp_offer_ramdisk keeps the caller's pointer and size in file-level variables, and load_file
 * copies from them whenever it is called, so the block must stay allocated and unchanged while the
 * protocol is installed. A second offer replaces what the first one serves.
 */
#include "tests/efiapp/efiapp_files.h"
#include "stub/efi/efi_load_file2.h"
#include "stub/initrd.h"

namespace {

constexpr stub_initrd_media_path_t media_path = stub_initrd_media_path;

const uint8_t *ramdisk;
UINTN ramdisk_size;
EFI_LOAD_FILE2_PROTOCOL provider;

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN boot_policy, UINTN *size,
                     VOID *buffer)
{
	if (boot_policy || size == nullptr)
		return EFI_UNSUPPORTED;
	// Clients can ask twice: a null or short buffer gets the needed size and EFI_BUFFER_TOO_SMALL,
	// and a call with that much room gets the bytes.
	if (buffer == nullptr || *size < ramdisk_size) {
		*size = ramdisk_size;
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(buffer, ramdisk, ramdisk_size);
	*size = ramdisk_size;
	return EFI_SUCCESS;
}

} // namespace

EFI_STATUS efiapp_read_file(EFI_BOOT_SERVICES *bs, EFI_FILE_PROTOCOL *root, const CHAR16 *name, uint8_t **data,
                            UINTN *size)
{
	EFI_FILE_PROTOCOL *file = nullptr;
	EFI_STATUS s = root->Open(root, &file, const_cast<CHAR16 *>(name), EFI_FILE_MODE_READ, 0);
	if (s != EFI_SUCCESS)
		return s;
	UINT64 info[0x80];
	UINTN info_size = sizeof info;
	s = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
	if (s == EFI_SUCCESS) {
		*size = static_cast<UINTN>(reinterpret_cast<EFI_FILE_INFO *>(info)->FileSize);
		VOID *block = nullptr;
		s = bs->AllocatePool(EfiLoaderData, *size ? *size : 1, &block);
		*data = static_cast<uint8_t *>(block);
	}
	for (UINTN done = 0; s == EFI_SUCCESS && done < *size;) {
		UINTN chunk = *size - done;
		s = file->Read(file, &chunk, *data + done);
		// Read may deliver less than asked, so the loop continues from done. A zero-length read
		// before the end becomes an error, as the loop would otherwise never finish.
		if (s == EFI_SUCCESS && chunk == 0)
			s = EFI_END_OF_FILE;
		done += chunk;
	}
	file->Close(file);
	return s;
}

EFI_STATUS efiapp_offer_ramdisk(EFI_BOOT_SERVICES *bs, const uint8_t *data, UINTN size)
{
	ramdisk = data;
	ramdisk_size = size;
	provider.LoadFile = load_file;
	EFI_HANDLE handle = nullptr;
	return bs->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
	                                             const_cast<stub_initrd_media_path_t *>(&media_path),
	                                             &EFI_LOAD_FILE2_PROTOCOL_GUID, &provider, nullptr);
}

void *memcpy(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<uint8_t *>(dst);
	const auto *s = static_cast<const uint8_t *>(src);
	while (n--)
		*d++ = *s++;
	return dst;
}

void *memset(void *dst, int c, size_t n)
{
	auto *d = static_cast<uint8_t *>(dst);
	while (n--)
		*d++ = static_cast<uint8_t>(c);
	return dst;
}
