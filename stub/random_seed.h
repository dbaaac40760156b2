/* Seed material for the kernel's random-number generator. */
#ifndef KAVRO_STUB_RANDOM_SEED_H
#define KAVRO_STUB_RANDOM_SEED_H

#include <stddef.h>
#include "stub/efi/efi.h"

/* The table: seed_length, then that many bytes. */
struct [[gnu::packed]] stub_seed_record {
	uint32_t seed_length;
	uint8_t seed_bytes[];
};
static_assert(offsetof(stub_seed_record, seed_bytes) == 4);

/* 1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b: the table and the vendor of the
 * "RandomSeed" variable. */
inline constexpr EFI_GUID stub_seed_guid = {
	0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

inline constexpr uint32_t stub_seed_rng_bytes = 32;
/* An earlier stage's table is merged only up to this many seed bytes. */
inline constexpr uint32_t stub_seed_earlier_max = 512;

/* RNG bytes, then the "RandomSeed" variable (deleted once read), then an
 * earlier table's bytes, one after the other. EFI_SUCCESS when the record
 * was installed; otherwise the status that ended the step. Seed memory is
 * cleared before it is released. */
EFI_STATUS stub_install_random_seed();

/* size bytes from the firmware's RNG with its default algorithm. */
EFI_STATUS stub_rng_fill(uint32_t size, uint8_t *buffer);

#endif
