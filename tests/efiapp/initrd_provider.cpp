/* Test application: serves provider.img from its own volume as the initial
 * RAM disk through EFI_LOAD_FILE2_PROTOCOL on the RAM-disk vendor media
 * path, then loads kavro.efi from the same volume and starts it with this
 * application's own load options and device. Powers off if the image ever
 * returns. */
#include "stub/efi/efi.h"
#include "stub/efi/efi_file.h"
#include "stub/efi/efi_load_file2.h"
#include "stub/initrd.h"

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);
}

namespace {

constexpr stub_initrd_media_path_t media_path = stub_initrd_media_path;

EFI_SYSTEM_TABLE *system;
const uint8_t *ramdisk;
UINTN ramdisk_size;
EFI_LOAD_FILE2_PROTOCOL provider;

void print(const CHAR16 *text)
{
	system->ConOut->OutputString(system->ConOut, text);
}

void print_status(const CHAR16 *what, EFI_STATUS s)
{
	CHAR16 line[48];
	UINTN n = 0;
	for (const CHAR16 *p = what; *p && n < 30; ++p)
		line[n++] = *p;
	line[n++] = u' ';
	for (int shift = 28; shift >= 0; shift -= 4)
		line[n++] = u"0123456789abcdef"[(s >> shift) & 0xf];
	line[n++] = u'\r';
	line[n++] = u'\n';
	line[n] = 0;
	print(line);
}

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN boot_policy,
                     UINTN *size, VOID *buffer)
{
	if (boot_policy || size == nullptr)
		return EFI_UNSUPPORTED;
	if (buffer == nullptr || *size < ramdisk_size) {
		*size = ramdisk_size;
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(buffer, ramdisk, ramdisk_size);
	*size = ramdisk_size;
	return EFI_SUCCESS;
}

EFI_STATUS read_file(EFI_FILE_PROTOCOL *root, const CHAR16 *name, uint8_t **data, UINTN *size)
{
	EFI_BOOT_SERVICES *bs = system->BootServices;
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
		if (s == EFI_SUCCESS && chunk == 0)
			s = EFI_END_OF_FILE;
		done += chunk;
	}
	file->Close(file);
	return s;
}

EFI_STATUS run(EFI_HANDLE image)
{
	EFI_BOOT_SERVICES *bs = system->BootServices;
	VOID *iface = nullptr;
	EFI_STATUS s = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface);
	if (s != EFI_SUCCESS)
		return s;
	auto *self = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
	s = bs->HandleProtocol(self->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &iface);
	if (s != EFI_SUCCESS)
		return s;
	auto *volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface);
	EFI_FILE_PROTOCOL *root = nullptr;
	if ((s = volume->OpenVolume(volume, &root)) != EFI_SUCCESS)
		return s;
	uint8_t *kernel = nullptr, *disk = nullptr;
	UINTN kernel_size = 0;
	if ((s = read_file(root, u"provider.img", &disk, &ramdisk_size)) != EFI_SUCCESS) {
		print_status(u"provider: provider.img", s);
		return s;
	}
	ramdisk = disk;
	if ((s = read_file(root, u"kavro.efi", &kernel, &kernel_size)) != EFI_SUCCESS) {
		print_status(u"provider: kavro.efi", s);
		return s;
	}
	root->Close(root);

	provider.LoadFile = load_file;
	EFI_HANDLE handle = nullptr;
	s = bs->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
	                                          const_cast<stub_initrd_media_path_t *>(&media_path),
	                                          &EFI_LOAD_FILE2_PROTOCOL_GUID, &provider, nullptr);
	if (s != EFI_SUCCESS)
		return s;
	print(u"provider: RAM disk offered through LoadFile2\r\n");

	EFI_HANDLE child = nullptr;
	if ((s = bs->LoadImage(FALSE, image, nullptr, kernel, kernel_size, &child)) != EFI_SUCCESS) {
		print_status(u"provider: LoadImage", s);
		return s;
	}
	if ((s = bs->HandleProtocol(child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface)) != EFI_SUCCESS)
		return s;
	auto *started = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
	started->LoadOptions = self->LoadOptions;
	started->LoadOptionsSize = self->LoadOptionsSize;
	/* "initrd=" files would be found here if the stub looked for them. */
	started->DeviceHandle = self->DeviceHandle;
	print(u"provider: starting kavro.efi\r\n");
	s = bs->StartImage(child, nullptr, nullptr);
	print_status(u"provider: StartImage returned", s);
	return s;
}

} // namespace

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

EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st)
{
	system = st;
	const EFI_STATUS s = run(image);
	system->RuntimeServices->ResetSystem(EfiResetShutdown, s, 0, nullptr);
	return s;
}
