// The least a UEFI application does before it owns the machine and keeps
// the runtime services: take the memory map, leave boot services and give
// the runtime regions their virtual addresses. The floor for the stub's own
// work. The virtual map is the stub's own (linked from its remap code), so
// the firmware's SetVirtualAddressMap does the same work here as under the
// stub. Reports the counter at entry, after leaving boot services and after
// SetVirtualAddressMap, then powers off.
#include "stub/efi/efi.h"
#include "stub/remap.h"

extern "C" {
EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);
uint64_t bench_counter();
void bench_report(const char *tag, uint32_t ticks);
[[noreturn]] void bench_power_off();
}

// What the remap code reads: a virtual map is wanted.
EFI_SYSTEM_TABLE *stub_system_table_ptr;
uint8_t stub_skip_virtual_map;

namespace {
// Room for any map the firmware gives here, and for its runtime part,
// without a pool allocation.
alignas(8) uint8_t map_space[32 * 1024];
alignas(8) uint8_t remap_space[32 * 1024];
} // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st)
{
	const auto entry = static_cast<uint32_t>(bench_counter());
	stub_system_table_ptr = st;
	EFI_BOOT_SERVICES *bs = st->BootServices;
	for (int tries = 0; tries < 4; ++tries) {
		UINTN size = sizeof map_space, key = 0, descriptor_size = 0;
		UINT32 version = 0;
		if (bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map_space), &key,
				     &descriptor_size, &version) != EFI_SUCCESS)
			break;
		uint32_t count = 0;
		auto *table = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(remap_space);
		if (stub_fill_remap_table(map_space, size, descriptor_size, table, sizeof remap_space, &count) !=
		    EFI_SUCCESS)
			break;
		if (bs->ExitBootServices(image, key) == EFI_SUCCESS) {
			const auto left = static_cast<uint32_t>(bench_counter());
			const EFI_STATUS mapped = st->RuntimeServices->SetVirtualAddressMap(
				count * descriptor_size, descriptor_size, version, table);
			const auto virt = static_cast<uint32_t>(bench_counter());
			if (mapped == EFI_SUCCESS && count != 0) {
				bench_report("app_entry_ticks=0x", entry);
				bench_report("app_exit_ticks=0x", left);
				bench_report("app_vmap_ticks=0x", virt);
			}
			break;
		}
	}
	bench_power_off();
}
