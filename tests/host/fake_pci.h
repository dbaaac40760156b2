/* A fake PCI function: EFI_PCI_IO_PROTOCOL on a handle of its own, with a
 * class word and a command register in configuration space.
 *
 *   fake::pci_function nic(fw, 1, 0x0200, 0x0007);   // bus 1, network, BME on
 *   nic.write_status = EFI_DEVICE_ERROR;             // Pci.Write fails
 *
 * Each access is recorded (reads with their offset, writes with the value). */
#ifndef KAVRO_TESTS_FAKE_PCI_H
#define KAVRO_TESTS_FAKE_PCI_H

#include <vector>

#include "stub/efi/efi_pci.h"
#include "tests/host/fake_firmware.h"

namespace fake {

struct pci_access {
	bool write;
	EFI_PCI_IO_PROTOCOL_WIDTH width;
	UINT32 offset;
	UINTN count;
	UINT16 value; /* written value */
};

class pci_function {
public:
	pci_function(firmware &fw, UINTN bus, UINT16 class_word, UINT16 command);
	pci_function(const pci_function &) = delete;

	/* The interface handed out, with a way back to its fake. */
	struct binding {
		EFI_PCI_IO_PROTOCOL proto;
		pci_function *owner;
	} iface{};
	UINTN bus;
	UINT16 class_word;
	UINT16 command;
	EFI_STATUS location_status = EFI_SUCCESS;
	EFI_STATUS class_read_status = EFI_SUCCESS;
	EFI_STATUS command_read_status = EFI_SUCCESS;
	EFI_STATUS write_status = EFI_SUCCESS;
	std::vector<pci_access> accesses;
	EFI_HANDLE handle = nullptr;
};

} // namespace fake

#endif
