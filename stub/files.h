/* Files named in the load options after a fixed word ("dtb=", "initrd="),
 * read back to back into one page allocation below a limit. */
#ifndef KAVRO_STUB_FILES_H
#define KAVRO_STUB_FILES_H

#include <stddef.h>
#include "stub/efi/efi.h"
#include "stub/efi/efi_file.h"

/* The name to open, at most 255 units and a NUL, lives in the name area of
 * the file-information buffer, which GetInfo later fills with FileName. */
inline constexpr uint32_t stub_file_name_units = 256;
struct stub_file_info_buffer {
	EFI_FILE_INFO info;
	CHAR16 name[stub_file_name_units];
};
static_assert(offsetof(stub_file_info_buffer, name) == 0x50);
static_assert(sizeof(stub_file_info_buffer) == 0x250);

/* EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL once located; null before. */
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *stub_text_to_path_proto;

/* EFI_SUCCESS with at least one byte read; EFI_NOT_READY (outs 0) when no
 * file is named or all named files are empty; EFI_INVALID_PARAMETER for a
 * null out; any other status after releasing what was loaded. */
EFI_STATUS stub_load_option_files(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const CHAR16 *word,
                                  int32_t word_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t *base_out, uint32_t *size_out);

#endif
