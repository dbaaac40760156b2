/* EFI_RNG_PROTOCOL. */
#ifndef KAVRO_STUB_EFI_RNG_H
#define KAVRO_STUB_EFI_RNG_H

#include <stddef.h>
#include "stub/efi/efi.h"

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL;

typedef EFI_STATUS (*EFI_RNG_GET_INFO)(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                                       EFI_RNG_ALGORITHM *RNGAlgorithmList);
/* A null algorithm asks for the firmware's default one. */
typedef EFI_STATUS (*EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *RNGAlgorithm,
                                      UINTN RNGValueLength, UINT8 *RNGValue);

struct EFI_RNG_PROTOCOL {
	EFI_RNG_GET_INFO GetInfo;
	EFI_RNG_GET_RNG GetRNG;
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8 && offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

#endif
