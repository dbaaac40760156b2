/* EFI_LOAD_FILE2_PROTOCOL: a driver that hands out one file's bytes. */
#ifndef KAVRO_STUB_EFI_LOAD_FILE2_H
#define KAVRO_STUB_EFI_LOAD_FILE2_H

#include "stub/efi/efi.h"

struct EFI_LOAD_FILE2_PROTOCOL;

/* BootPolicy is always FALSE for LoadFile2. A null Buffer, or a BufferSize
 * too small, answers EFI_BUFFER_TOO_SMALL with the size needed. */
typedef EFI_STATUS (*EFI_LOAD_FILE2)(EFI_LOAD_FILE2_PROTOCOL *This,
                                     EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                     UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
	EFI_LOAD_FILE2 LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

#endif
