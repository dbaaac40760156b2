/* Stopping PCI DMA before the kernel takes over. */
#ifndef KAVRO_STUB_PCI_H
#define KAVRO_STUB_PCI_H

#include "stub/efi/efi.h"

/* Class word at config offset 0x0a: sub-class low, base class high. */
inline constexpr UINT16 stub_pci_class_vga = 0x0300;
inline constexpr UINT16 stub_pci_class_bridge = 0x0604;
inline constexpr UINT32 stub_pci_class_offset = 0x0a;
inline constexpr UINT32 stub_pci_command_offset = 0x04;
inline constexpr UINT16 stub_pci_command_bus_master = 0x0004;

/* Disconnects the drivers of every device beyond bus 0 except VGA
 * controllers, then clears bus mastering on every PCI-to-PCI bridge.
 * Failures are logged at most; the exit from boot services goes on. */
void stub_pci_stop_dma();

#endif
