#include "stub/pci.h"
#include "stub/efi/efi_pci.h"
#include "stub/log.h"
#include "stub/system_table.h"

namespace {

/* The firmware gets a copy in local storage, never the read-only original. */
EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_BOOT_SERVICES *bs, EFI_HANDLE handle)
{
	EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;
	VOID *iface = nullptr;
	if (bs->HandleProtocol(handle, &guid, &iface) != EFI_SUCCESS)
		return nullptr;
	return static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
}

bool config_read16(EFI_PCI_IO_PROTOCOL *pci, UINT32 offset, UINT16 *value)
{
	return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

/* Pass 1: drivers off everything behind bus 0 but VGA controllers. */
void disconnect_beyond_root(EFI_BOOT_SERVICES *bs, EFI_HANDLE handle)
{
	EFI_PCI_IO_PROTOCOL *pci = pci_io_of(bs, handle);
	if (pci == nullptr)
		return;
	UINTN segment, bus, device, function;
	if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
		return;
	UINT16 class_word;
	if (!config_read16(pci, stub_pci_class_offset, &class_word) || class_word == stub_pci_class_vga)
		return;
	bs->DisconnectController(handle, nullptr, nullptr);
}

/* Pass 2: bus mastering off on every bridge, wherever it sits. */
void stop_bridge_mastering(EFI_BOOT_SERVICES *bs, EFI_HANDLE handle)
{
	EFI_PCI_IO_PROTOCOL *pci = pci_io_of(bs, handle);
	if (pci == nullptr)
		return;
	UINT16 class_word, command;
	if (!config_read16(pci, stub_pci_class_offset, &class_word) || class_word != stub_pci_class_bridge)
		return;
	if (!config_read16(pci, stub_pci_command_offset, &command) ||
	    (command & stub_pci_command_bus_master) == 0)
		return;
	command = static_cast<UINT16>(command & ~stub_pci_command_bus_master);
	if (pci->Pci.Write(pci, EfiPciIoWidthUint16, stub_pci_command_offset, 1, &command) != EFI_SUCCESS)
		stub_log("\0013ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void stub_pci_stop_dma()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;

	UINTN size = 0;
	EFI_STATUS status = bs->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr);
	if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
		return;
	if (status != EFI_BUFFER_TOO_SMALL) {
		stub_log("\0013ERROR: Failed to locate PCI I/O handles'\n");
		return;
	}

	VOID *buffer = nullptr;
	if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to allocate memory for 'pci_handle'\n");
		return;
	}
	EFI_HANDLE *handles = static_cast<EFI_HANDLE *>(buffer);
	if (bs->LocateHandle(ByProtocol, &guid, nullptr, &size, handles) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to locate PCI I/O handles'\n");
		bs->FreePool(buffer);
		return;
	}

	const UINTN count = size / sizeof(EFI_HANDLE);
	for (UINTN i = 0; i < count; i++)
		disconnect_beyond_root(bs, handles[i]);
	for (UINTN i = 0; i < count; i++)
		stop_bridge_mastering(bs, handles[i]);
	bs->FreePool(buffer);
}
