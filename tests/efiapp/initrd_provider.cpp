/* Test application: serves provider.img from its own volume as the initial
 * RAM disk through EFI_LOAD_FILE2_PROTOCOL on the RAM-disk vendor media
 * path, then loads kavro.efi from the same volume and starts it with this
 * application's own load options and device. Powers off if the image ever
 * returns. */
#include "tests/efiapp/efiapp_files.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);

namespace {

EFI_SYSTEM_TABLE *system;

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
	UINTN kernel_size = 0, disk_size = 0;
	if ((s = efiapp_read_file(bs, root, u"provider.img", &disk, &disk_size)) != EFI_SUCCESS) {
		print_status(u"provider: provider.img", s);
		return s;
	}
	if ((s = efiapp_read_file(bs, root, u"kavro.efi", &kernel, &kernel_size)) != EFI_SUCCESS) {
		print_status(u"provider: kavro.efi", s);
		return s;
	}
	root->Close(root);

	if ((s = efiapp_offer_ramdisk(bs, disk, disk_size)) != EFI_SUCCESS)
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

EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st)
{
	system = st;
	const EFI_STATUS s = run(image);
	system->RuntimeServices->ResetSystem(EfiResetShutdown, s, 0, nullptr);
	return s;
}
