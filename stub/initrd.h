/* The initial RAM disk: from a LoadFile2 provider on a vendor media device
 * path, else from the "initrd=" files, described by a small table. */
#ifndef KAVRO_STUB_INITRD_H
#define KAVRO_STUB_INITRD_H

#include <stddef.h>
#include "stub/efi/efi.h"

/* 5568e427-68fc-4f3d-ac74-ca555231cc68: names both the device path and the
 * table. */
inline constexpr EFI_GUID KAVRO_EFI_INITRD_MEDIA_GUID = {
	0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

/* Vendor media node, then the end node. */
struct [[gnu::packed]] stub_initrd_media_path_t {
	EFI_DEVICE_PATH_PROTOCOL vendor;
	EFI_GUID guid;
	EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(stub_initrd_media_path_t) == 24);
static_assert(offsetof(stub_initrd_media_path_t, guid) == 4);
static_assert(offsetof(stub_initrd_media_path_t, end) == 20);

inline constexpr stub_initrd_media_path_t stub_initrd_media_path = {
	{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
	KAVRO_EFI_INITRD_MEDIA_GUID,
	{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

struct stub_initrd_table {
	uint32_t loaded_base;
	uint32_t loaded_bytes;
};
static_assert(sizeof(stub_initrd_table) == 8);
static_assert(offsetof(stub_initrd_table, loaded_bytes) == 4);

/* EFI_SUCCESS when a RAM disk was installed, when "noinitrd" is set and
 * when there is none to load; otherwise the failure status, logged. The
 * provider's pages lie at or below hard_limit; soft_limit and hard_limit
 * go to the file loader. A null loaded_image skips the files; table_out,
 * when not null, receives the installed table. */
EFI_STATUS stub_fetch_initrd(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, stub_initrd_table **table_out);

#endif
