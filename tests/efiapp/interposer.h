/* The fault-injecting test application: its case flags, the console, and
 * the wrappers it puts into the firmware's service tables around one start
 * of the image. */
#ifndef KAVRO_TESTS_EFIAPP_INTERPOSER_H
#define KAVRO_TESTS_EFIAPP_INTERPOSER_H

#include "tests/efiapp/efiapp_files.h"
#include "tests/efiapp/interposer_record.h"

/* Case flags, the first word of the load options ("exit-once,ramdisk"). */
enum interposer_flag : uint32_t {
	flag_exit_once = 1u << 0,	/* ExitBootServices refused once, the map changed meanwhile */
	flag_exit_never = 1u << 1,	/* ExitBootServices refused every time */
	flag_vmap_fail = 1u << 2,	/* SetVirtualAddressMap fails */
	flag_secure_boot = 1u << 3,	/* SecureBoot reads 1, SetupMode 0 */
	flag_rng_error = 1u << 4,	/* GetRNG fails with EFI_DEVICE_ERROR */
	flag_rng_unsupported = 1u << 5,	/* GetRNG refuses the raw algorithm */
	flag_pool_fail = 1u << 6,	/* the image's Nth AllocatePool of a given size fails */
	flag_install_fail = 1u << 7,	/* the memreserve table cannot be installed */
	flag_disconnects = 1u << 8,	/* DisconnectController calls recorded */
	flag_ramdisk = 1u << 9,		/* provider.img offered through LoadFile2 */
	flag_rerun = 1u << 10,		/* a failing start (exit refused), then a second one */
};

struct interposer_case {
	uint32_t flags;
	uint32_t pool_size;	/* with flag_pool_fail: "pool-fail=SIZE:N" */
	uint32_t pool_nth;
};

extern EFI_SYSTEM_TABLE *interposer_st;
extern interposer_record *interposer_rec;

void interposer_print(const CHAR16 *text);

/* Wrappers for calls made while the image at [base, base + size) runs;
 * a call counts as the image's when it returns there. */
EFI_STATUS interposer_wrap(const interposer_case &c, uintptr_t base, uintptr_t size);
void interposer_unwrap();

#endif
