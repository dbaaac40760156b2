#include "stub/heap_reserve.h"
#include "stub/handoff.h"
#include "stub/log.h"
#include "stub/memory.h"
#include "stub/system_table.h"

stub_heap_reservation stub_heap_reserved;

namespace {

constexpr uint32_t page_up(uint32_t address)
{
	return (address + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
}

} // namespace

EFI_STATUS stub_reserve_unpack_heap()
{
	const stub_image_bounds image = stub_image_layout();
	/* The image's own pages end at the stack top rounded up to a page, as
	 * SizeOfImage ends at most there. */
	const uint32_t heap_lo = page_up(image.stack_top);
	const uint32_t heap_hi = page_up(image.stack_top + stub_unpack_heap_size);
	EFI_PHYSICAL_ADDRESS address = heap_lo;
	EFI_STATUS status = stub_system_table_ptr->BootServices->AllocatePages(
		AllocateAddress, EfiLoaderData, (heap_hi - heap_lo) / EFI_PAGE_SIZE, &address);
	if (status == EFI_SUCCESS) {
		stub_heap_reserved = {heap_lo, heap_hi - heap_lo, 0};
		return EFI_SUCCESS;
	}

	/* The new home runs code after ExitBootServices under the firmware's
	 * mapping, which may keep loader data non-executable. */
	const uint32_t home_bytes = heap_hi - image.start;
	address = 0xffffffff;
	status = stub_system_table_ptr->BootServices->AllocatePages(AllocateMaxAddress, EfiLoaderCode,
	                                                            stub_pages_for(home_bytes), &address);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Unable to reserve memory for the decompression heap\n");
		return status;
	}
	const uint32_t home = static_cast<uint32_t>(address);
	stub_heap_reserved = {home, home_bytes, home};
	return EFI_SUCCESS;
}

void stub_report_unpack_heap()
{
	const stub_image_bounds image = stub_image_layout();
	const uint32_t home = stub_heap_reserved.home;
	const uint32_t heap = (home != 0 ? home - image.start : 0) + image.stack_top;
	if (home != 0)
		stub_log("\0017DEBUG: memory above the image is taken; the image moves to 0x%lx\n",
		         static_cast<unsigned long>(home));
	stub_log("\0017DEBUG: decompression heap at 0x%lx-0x%lx\n", static_cast<unsigned long>(heap),
	         static_cast<unsigned long>(heap + stub_unpack_heap_size));
}

void stub_release_unpack_heap()
{
	stub_pages_release(stub_heap_reserved.pages_bytes, stub_heap_reserved.pages_addr);
	stub_heap_reserved = {};
}

void stub_enter_boot_core(uint32_t kernel, uint32_t tree, uint32_t tree_size)
{
	if (stub_heap_reserved.home != 0)
		stub_resume_in_copy(stub_heap_reserved.home, kernel, tree, tree_size);
	boot_resume_from_stub(kernel, tree, tree_size);
}
