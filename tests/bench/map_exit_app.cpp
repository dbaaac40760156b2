// The least a UEFI application does before it owns the machine: take the
// memory map and leave boot services. The reference for the stub's own
// work: reports the counter at entry and after leaving, then powers off.
#include "stub/efi/efi.h"

extern "C" {
EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);
uint64_t bench_counter();
void bench_report(const char *tag, uint32_t ticks);
[[noreturn]] void bench_power_off();
}

namespace {
// Room for any map the firmware gives here, without a pool allocation.
alignas(8) uint8_t map_space[32 * 1024];
} // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st)
{
	const auto entry = static_cast<uint32_t>(bench_counter());
	EFI_BOOT_SERVICES *bs = st->BootServices;
	for (int tries = 0; tries < 4; ++tries) {
		UINTN size = sizeof map_space, key = 0, descriptor_size = 0;
		UINT32 version = 0;
		if (bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map_space), &key,
				     &descriptor_size, &version) != EFI_SUCCESS)
			break;
		if (bs->ExitBootServices(image, key) == EFI_SUCCESS) {
			const auto left = static_cast<uint32_t>(bench_counter());
			bench_report("app_entry_ticks=0x", entry);
			bench_report("app_exit_ticks=0x", left);
			break;
		}
	}
	bench_power_off();
}
