/* EFI_PCI_IO_PROTOCOL: the members the stub calls, in the order the
 * firmware lays them out. */
#ifndef KAVRO_STUB_EFI_PCI_H
#define KAVRO_STUB_EFI_PCI_H

#include <stddef.h>
#include "stub/efi/efi.h"

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
	EfiPciIoWidthUint8 = 0,
	EfiPciIoWidthUint16 = 1,
	EfiPciIoWidthUint32 = 2,
	EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This,
                                                      EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                      UINT8 BarIndex, UINT64 Offset, UINT64 Mask,
                                                      UINT64 Value, UINT64 Delay, UINT64 *Result);
typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This,
                                                 EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                                 UINT64 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This,
                                                 EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                 UINTN Count, VOID *Buffer);
typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This,
                                                       UINTN *SegmentNumber, UINTN *BusNumber,
                                                       UINTN *DeviceNumber, UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
	EFI_PCI_IO_PROTOCOL_IO_MEM Read;
	EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
	EFI_PCI_IO_PROTOCOL_CONFIG Read;
	EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

/* Members the stub never calls are kept as plain pointers. */
struct EFI_PCI_IO_PROTOCOL {
	EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
	EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
	EFI_PCI_IO_PROTOCOL_ACCESS Mem;
	EFI_PCI_IO_PROTOCOL_ACCESS Io;
	EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
	VOID *CopyMem;
	VOID *Map;
	VOID *Unmap;
	VOID *AllocateBuffer;
	VOID *FreeBuffer;
	VOID *Flush;
	EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
	VOID *Attributes;
	VOID *GetBarAttributes;
	VOID *SetBarAttributes;
	UINT64 RomSize;
	VOID *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Io) == 16);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, Write) == 4);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 32);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 80);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);

#endif
