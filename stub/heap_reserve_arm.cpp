/* Image bounds from the linker script and the hand-over through a copy of
 * the image. UEFI runs only on processors of the CPUID scheme (ARMv7 and
 * later), so the cache maintenance here is by address to the point of
 * coherency with the CTR's smallest line. */
#include "stub/heap_reserve.h"
#include "stub/handoff.h"
#include "boot/sysreg.h"
#include "lib/string.h"

extern "C" char boot_entry_header[];
extern "C" char boot_image_end[];
extern "C" char boot_stack_top[];

namespace {

uint32_t address_of(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void sync_for_execution(uint32_t start, uint32_t end)
{
	const uint32_t line = 4u << ((SYSREG_READ(CTR) >> 16) & 0xf);
	for (uint32_t a = start & ~(line - 1); a < end; a += line)
		SYSREG_WRITE(DCCIMVAC, a);
	// UEFI runs on ARMv7 or later, possibly in HYP mode: barrier instructions.
	ARMV7_DSB();
	SYSREG_WRITE(ICIALLU, 0);
	SYSREG_WRITE(BPIALL, 0);
	ARMV7_DSB();
	ARMV7_ISB();
}

} // namespace

stub_image_bounds stub_image_layout()
{
	return {address_of(boot_entry_header), address_of(boot_image_end), address_of(boot_stack_top)};
}

extern "C" void stub_resume_in_copy(uint32_t home, uint32_t kernel, uint32_t tree, uint32_t tree_size)
{
	const stub_image_bounds image = stub_image_layout();
	const uint32_t bytes = image.file_end - image.start;
	memcpy(reinterpret_cast<void *>(home), reinterpret_cast<const void *>(image.start), bytes);
	sync_for_execution(home, home + bytes);
	using resume_fn = void (*)(uint32_t, uint32_t, uint32_t);
	const uint32_t entry = home + (address_of(reinterpret_cast<const void *>(&boot_resume_from_stub)) - image.start);
	reinterpret_cast<resume_fn>(entry)(kernel, tree, tree_size);
	__builtin_unreachable();
}
