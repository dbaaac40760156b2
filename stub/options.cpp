#include "stub/options.h"
#include "stub/cmdline.h"
#include "stub/log.h"
#include "stub/system_table.h"
#include "stub/video_request.h"
#include "lib/string.h"

uint8_t stub_opt_nokaslr = 1;
uint8_t stub_opt_noinitrd;
uint8_t stub_opt_nochunk;
uint8_t stub_skip_virtual_map;
uint8_t stub_opt_pci_dma_off;
uint8_t stub_opt_efi_cleared_flag;

namespace {

constexpr int32_t threshold_quiet = 4;
constexpr int32_t threshold_debug = 10;
constexpr char video_prefix[] = "efifb:";

bool is(const char *name, const char *word) { return strcmp(name, word) == 0; }

void read_efi_words(const char *list)
{
	stub_opt_nochunk = stub_list_has_word(list, "nochunk") ? 1 : 0;
	if (stub_list_has_word(list, "novamap"))
		stub_skip_virtual_map = 1;
	stub_opt_efi_cleared_flag = 0;
	if (stub_list_has_word(list, "disable_early_pci_dma"))
		stub_opt_pci_dma_off = 1;
	if (stub_list_has_word(list, "no_disable_early_pci_dma"))
		stub_opt_pci_dma_off = 0;
	if (stub_list_has_word(list, "debug"))
		stub_log_threshold = threshold_debug;
}

void read_item(const char *name, const char *value)
{
	if (is(name, "nokaslr"))
		stub_opt_nokaslr = 1;
	else if (is(name, "quiet"))
		stub_log_threshold = threshold_quiet;
	else if (is(name, "noinitrd"))
		stub_opt_noinitrd = 1;
	else if (is(name, "efi") && value)
		read_efi_words(value);
	else if (is(name, "video") && value && stub_begins_with(value, video_prefix))
		stub_read_video_request(value + sizeof(video_prefix) - 1);
}

} // namespace

EFI_STATUS stub_scan_options(const char *line)
{
	if (!line)
		return EFI_SUCCESS;
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	const size_t n = strnlen(line, stub_cmdline_max);
	void *buffer;
	const EFI_STATUS status = bs->AllocatePool(EfiLoaderData, n + 1, &buffer);
	if (status != EFI_SUCCESS)
		return status;
	/* Splitting writes NULs; the line itself goes to the kernel unchanged. */
	char *copy = static_cast<char *>(buffer);
	memcpy(copy, line, n);
	copy[n] = 0;
	for (char *p = stub_after_blanks(copy); *p;) {
		char *name;
		char *value;
		p = stub_split_param(p, &name, &value);
		if (!value && is(name, "--"))
			break;
		read_item(name, value);
	}
	bs->FreePool(copy);
	return EFI_SUCCESS;
}

void stub_options_hook(void **, UINT32 *) {}

int stub_efi_cleared_flag_is_clear()
{
	return stub_opt_efi_cleared_flag == 0 ? 1 : 0;
}
