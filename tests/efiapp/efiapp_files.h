/* What the test applications share: reading a file from a volume, serving
 * a RAM disk through LoadFile2, and the byte routines the compiler calls. */
#ifndef KAVRO_TESTS_EFIAPP_FILES_H
#define KAVRO_TESTS_EFIAPP_FILES_H

#include "stub/efi/efi.h"
#include "stub/efi/efi_file.h"

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
}

/* The whole file `name` under `root` in one new EfiLoaderData pool. */
EFI_STATUS efiapp_read_file(EFI_BOOT_SERVICES *bs, EFI_FILE_PROTOCOL *root, const CHAR16 *name, uint8_t **data,
                            UINTN *size);

/* Offers [data, data + size) as the initial RAM disk: LoadFile2 on a new
 * handle with the RAM-disk vendor media path. */
EFI_STATUS efiapp_offer_ramdisk(EFI_BOOT_SERVICES *bs, const uint8_t *data, UINTN size);

#endif
