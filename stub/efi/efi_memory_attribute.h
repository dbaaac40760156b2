/* EFI_MEMORY_ATTRIBUTE_PROTOCOL: page permissions of memory the caller owns. */
#ifndef KAVRO_STUB_EFI_MEMORY_ATTRIBUTE_H
#define KAVRO_STUB_EFI_MEMORY_ATTRIBUTE_H

#include <stddef.h>
#include "stub/efi/efi.h"

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL;

typedef EFI_STATUS (*EFI_GET_MEMORY_ATTRIBUTES)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                UINT64 *Attributes);
typedef EFI_STATUS (*EFI_SET_MEMORY_ATTRIBUTES)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                UINT64 Attributes);
typedef EFI_STATUS (*EFI_CLEAR_MEMORY_ATTRIBUTES)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                  EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                  UINT64 Attributes);

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
	EFI_GET_MEMORY_ATTRIBUTES GetMemoryAttributes;
	EFI_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
	EFI_CLEAR_MEMORY_ATTRIBUTES ClearMemoryAttributes;
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4 &&
              offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);

#endif
