/* The stub's own options, read from the command line into flags that later
 * steps consult. A later item overrides what an earlier one set; the flags
 * are never reset. */
#ifndef KAVRO_STUB_OPTIONS_H
#define KAVRO_STUB_OPTIONS_H

#include <stdint.h>
#include "stub/efi/efi.h"

extern uint8_t stub_opt_nokaslr;          /* 1; "nokaslr": the placement is never randomised */
extern uint8_t stub_opt_noinitrd;         /* "noinitrd": load no initial RAM disk */
extern uint8_t stub_opt_nochunk;          /* "efi=nochunk" */
extern uint8_t stub_skip_virtual_map;     /* "efi=novamap", or no SetVirtualAddressMap */
extern uint8_t stub_opt_pci_dma_off;      /* "efi=disable_early_pci_dma" */
extern uint8_t stub_opt_efi_cleared_flag; /* cleared by every "efi" value */

/* Reads the options of a NUL-terminated line (null does nothing) from a
 * private copy of its first 1023 bytes. Items: "nokaslr", "quiet",
 * "noinitrd", "efi=<comma list>", "video=efifb:<request>"; an item "--"
 * without a value ends the scan. Fails only when the copy cannot be
 * allocated, changing nothing then. */
EFI_STATUS stub_scan_options(const char *line);

/* A place to adjust the load options before they are searched for file
 * names; leaves both unchanged. */
void stub_options_hook(void **options, UINT32 *options_size);

/* 1 while stub_opt_efi_cleared_flag is 0, else 0. */
int stub_efi_cleared_flag_is_clear();

#endif
