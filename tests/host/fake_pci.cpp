#include "tests/host/fake_pci.h"

#include <cstring>

namespace fake {

namespace {

pci_function *self(EFI_PCI_IO_PROTOCOL *p)
{
	return reinterpret_cast<pci_function::binding *>(p)->owner;
}

EFI_STATUS config_read(EFI_PCI_IO_PROTOCOL *p, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                       UINTN count, VOID *buffer)
{
	pci_function *f = self(p);
	f->accesses.push_back({false, width, offset, count, 0});
	if (width != EfiPciIoWidthUint16 || count != 1)
		return EFI_INVALID_PARAMETER;
	UINT16 value;
	EFI_STATUS status;
	if (offset == 0x0a) {
		value = f->class_word;
		status = f->class_read_status;
	} else if (offset == 0x04) {
		value = f->command;
		status = f->command_read_status;
	} else {
		return EFI_UNSUPPORTED;
	}
	if (status == EFI_SUCCESS)
		std::memcpy(buffer, &value, sizeof value);
	return status;
}

EFI_STATUS config_write(EFI_PCI_IO_PROTOCOL *p, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                        UINTN count, VOID *buffer)
{
	pci_function *f = self(p);
	UINT16 value;
	std::memcpy(&value, buffer, sizeof value);
	f->accesses.push_back({true, width, offset, count, value});
	if (f->write_status != EFI_SUCCESS)
		return f->write_status;
	if (width != EfiPciIoWidthUint16 || count != 1 || offset != 0x04)
		return EFI_UNSUPPORTED;
	f->command = value;
	return EFI_SUCCESS;
}

EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL *p, UINTN *segment, UINTN *bus, UINTN *device,
                        UINTN *function)
{
	pci_function *f = self(p);
	if (f->location_status != EFI_SUCCESS)
		return f->location_status;
	*segment = 0;
	*bus = f->bus;
	*device = 3;
	*function = 0;
	return EFI_SUCCESS;
}

} // namespace

static_assert(offsetof(pci_function::binding, proto) == 0);

pci_function::pci_function(firmware &fw, UINTN bus_number, UINT16 class_value, UINT16 command_value)
	: bus(bus_number), class_word(class_value), command(command_value)
{
	iface.proto.Pci.Read = config_read;
	iface.proto.Pci.Write = config_write;
	iface.proto.GetLocation = get_location;
	iface.owner = this;
	handle = fw.install_protocol(nullptr, EFI_PCI_IO_PROTOCOL_GUID, &iface.proto);
}

} // namespace fake
