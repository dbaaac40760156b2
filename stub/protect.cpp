#include "stub/protect.h"
#include "stub/efi/efi_memory_attribute.h"
#include "stub/log.h"
#include "stub/system_table.h"

void stub_protect_image(uint32_t image_base, uint32_t image_size, uint32_t code_size)
{
	EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
	VOID *iface = nullptr;
	if (stub_system_table_ptr->BootServices->LocateProtocol(&guid, nullptr, &iface) != EFI_SUCCESS ||
	    iface == nullptr)
		return;
	auto *memattr = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(iface);

	const EFI_PHYSICAL_ADDRESS base = image_base;
	UINT64 attributes = 0;
	EFI_STATUS status = memattr->GetMemoryAttributes(memattr, base, image_size, &attributes);
	if (status != EFI_SUCCESS) {
		stub_log("\0014WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
		         static_cast<unsigned long>(status));
		return;
	}
	if (memattr->SetMemoryAttributes(memattr, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
		stub_log("\0014WARNING: Failed to remap code region read-only\n");
		return;
	}
	/* The mask covers the whole image: if it is not executable yet, only
	 * the code needs execute permission; if it is, only the rest loses it. */
	if (attributes & EFI_MEMORY_XP) {
		if (memattr->ClearMemoryAttributes(memattr, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
			stub_log("\0014WARNING: Failed to remap code region executable\n");
	} else {
		if (memattr->SetMemoryAttributes(memattr, base + code_size, image_size - code_size,
		                                 EFI_MEMORY_XP) != EFI_SUCCESS)
			stub_log("\0014WARNING: Failed to remap data region non-executable\n");
	}
}
