// Load options to command line, then the option scan, on arbitrary load
// options (any byte count, odd ones included) in an exactly sized heap
// block, with a minimal firmware whose pool blocks are exactly sized too.
// The line must stay within 1023 bytes and within its block, be valid UTF-8,
// and come through the scan unchanged; the scan must leave every flag with
// a value that it can give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "stub/cmdline.h"
#include "stub/log.h"
#include "stub/options.h"
#include "stub/system_table.h"
#include "stub/video_request.h"
#include "tests/fuzz/utf8.h"

namespace {

size_t live_pools;

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID **buffer)
{
	*buffer = malloc(size ? size : 1);
	++live_pools;
	return EFI_SUCCESS;
}

EFI_STATUS free_pool(VOID *buffer)
{
	free(buffer);
	--live_pools;
	return EFI_SUCCESS;
}

EFI_STATUS locate_protocol(const EFI_GUID *, VOID *, VOID **interface)
{
	*interface = nullptr;
	return EFI_NOT_FOUND;
}

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
	size_t n = 0;
	while (text[n])
		++n;
	if (n > 127)
		__builtin_trap();
	return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot_services;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conout;
EFI_SYSTEM_TABLE system_table;

void reset_flags()
{
	stub_log_threshold = 7;
	stub_opt_nokaslr = 1;
	stub_opt_noinitrd = 0;
	stub_opt_nochunk = 0;
	stub_skip_virtual_map = 0;
	stub_opt_pci_dma_off = 0;
	stub_opt_efi_cleared_flag = 0;
	stub_video_request = {};
}

bool flag(uint8_t v) { return v <= 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	boot_services.AllocatePool = allocate_pool;
	boot_services.FreePool = free_pool;
	boot_services.LocateProtocol = locate_protocol;
	conout.OutputString = output_string;
	system_table.BootServices = &boot_services;
	system_table.ConOut = &conout;
	stub_system_table_ptr = &system_table;
	reset_flags();

	std::unique_ptr<uint8_t[]> options(size ? new uint8_t[size] : nullptr);
	if (size)
		memcpy(options.get(), data, size);
	EFI_LOADED_IMAGE_PROTOCOL image{};
	image.LoadOptions = options.get();
	image.LoadOptionsSize = static_cast<UINT32>(size);

	UINT32 line_size = 0;
	char *line = stub_options_to_cmdline(&image, &line_size);
	if (!line || line_size == 0 || line_size > stub_cmdline_max + 1)
		__builtin_trap();
	const size_t length = strlen(line); /* inside the block, or ASan reports it */
	/* Shorter only by a lone high surrogate left out at the end. */
	if (length != line_size - 1 && length + 3 != line_size - 1)
		__builtin_trap();
	if (!fuzz_valid_utf8(line, length))
		__builtin_trap();

	const std::string before(line);
	if (stub_scan_options(line) != EFI_SUCCESS || before != line)
		__builtin_trap();
	if (stub_log_threshold != 4 && stub_log_threshold != 7 && stub_log_threshold != 10)
		__builtin_trap();
	if (stub_opt_nokaslr != 1 || !flag(stub_opt_noinitrd) || !flag(stub_opt_nochunk) ||
	    !flag(stub_skip_virtual_map) || !flag(stub_opt_pci_dma_off) || stub_opt_efi_cleared_flag != 0 ||
	    stub_video_request.req_kind > vreq_list)
		__builtin_trap();
	free_pool(line);
	if (live_pools != 0)
		__builtin_trap();
	return 0;
}
