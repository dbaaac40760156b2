/* What the fault-injecting test application saw of the image's firmware
 * calls, left as a configuration table for the demo kernel to report.
 * Little-endian words only, so both sides read it without the UEFI
 * headers. */
#ifndef KAVRO_TESTS_EFIAPP_INTERPOSER_RECORD_H
#define KAVRO_TESTS_EFIAPP_INTERPOSER_RECORD_H

#include <stddef.h>
#include <stdint.h>

/* 16c7c1f0-bc1c-48b1-85bd-969821255953, in EFI_GUID byte order. */
#define INTERPOSER_RECORD_GUID_BYTES                                                              \
	{0xf0, 0xc1, 0xc7, 0x16, 0x1c, 0xbc, 0xb1, 0x48, 0x85, 0xbd, 0x96, 0x98, 0x21, 0x25, 0x59, 0x53}

constexpr uint32_t interposer_record_magic = 0x53544c46; /* "FLTS" */
constexpr uint32_t interposer_max_disconnects = 32;

/* One DisconnectController call made by the image. */
struct interposer_disconnect {
	uint32_t bus;
	uint16_t device;
	uint16_t function;
	uint32_t class_word;	/* config offset 0x0a: sub-class low, base class high */
	uint32_t status;	/* what the firmware answered */
	uint32_t narrowed;	/* 1: a driver image named, 2: a child handle named */
};
static_assert(sizeof(interposer_disconnect) == 20);

struct interposer_record {
	uint32_t magic;
	uint32_t exit_calls;		/* ExitBootServices */
	uint32_t exit_keys[2];		/* the map keys of the first two calls */
	uint32_t stale_page;		/* page taken while refusing the first exit */
	uint32_t vmap_calls;		/* SetVirtualAddressMap */
	uint32_t vmap_size;
	uint32_t vmap_desc_size;
	uint32_t rng_raw_calls;		/* GetRNG with the raw algorithm */
	uint32_t rng_default_calls;	/* GetRNG with the default (null) algorithm */
	uint32_t pool_calls;		/* AllocatePool calls from the image */
	uint32_t pool_failed_call;	/* which of them was refused (1-based), 0 none */
	uint32_t pool_failed_size;
	uint32_t install_refused;	/* InstallConfigurationTable calls refused */
	uint32_t refused_table;		/* the block whose install was refused */
	uint32_t refused_table_freed;	/* FreePool calls on that block */
	uint32_t variable_answers;	/* GetVariable calls answered by us */
	uint32_t disconnect_count;	/* DisconnectController calls from the image */
	interposer_disconnect disconnects[interposer_max_disconnects];
};
static_assert(offsetof(interposer_record, stale_page) == 16);
static_assert(offsetof(interposer_record, pool_calls) == 40);
static_assert(offsetof(interposer_record, disconnect_count) == 68);
static_assert(offsetof(interposer_record, disconnects) == 72);
static_assert(sizeof(interposer_record) == 72 + 20 * interposer_max_disconnects);

#endif
