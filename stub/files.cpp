#include "stub/files.h"
#include "stub/log.h"
#include "stub/system_table.h"
#include "stub/memory.h"
#include "stub/options.h"
#include "lib/string.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *stub_text_to_path_proto;

namespace {

/* Local copies: the header's inline GUIDs would be reached through the
 * global offset table, which is not valid while the stub runs. */
constexpr EFI_GUID file_info_id = EFI_FILE_INFO_ID;
constexpr EFI_GUID file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID text_to_path_guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

constexpr CHAR16 unit_nul = 0x0000;
constexpr CHAR16 unit_blank = 0x0020;
constexpr CHAR16 unit_lf = 0x000a;
constexpr CHAR16 unit_slash = 0x002f;
constexpr CHAR16 unit_backslash = 0x005c;
constexpr uint32_t max_name_units = stub_file_name_units - 1;
constexpr uint32_t page_mask = EFI_PAGE_SIZE - 1;
/* Past this a page-rounded total no longer fits 32 bits. */
constexpr uint32_t max_total = 0xffffffffu & ~page_mask;

constexpr uint32_t page_rounded(uint32_t bytes)
{
	return (bytes + page_mask) & ~page_mask;
}

/* The part of the load options not searched yet. */
struct window {
	const CHAR16 *units;
	uint32_t count;
};

/* Finds the word with at least one unit after it, takes the name that
 * follows into name[] and moves the window past it. */
bool next_name(window &w, const CHAR16 *word, uint32_t word_units, CHAR16 *name)
{
	uint32_t p = 0;
	for (;; ++p) {
		if (word_units >= w.count || p >= w.count - word_units)
			return false;
		if (memcmp(w.units + p, word, word_units * sizeof(CHAR16)) == 0)
			break;
	}
	uint32_t i = p + word_units;
	while (i < w.count && (w.units[i] == unit_backslash || w.units[i] == unit_slash))
		++i;
	uint32_t n = 0;
	while (i < w.count && n < max_name_units) {
		const CHAR16 u = w.units[i++];
		if (u == unit_nul || u == unit_blank || u == unit_lf)
			break;
		name[n++] = u;
	}
	name[n] = unit_nul;
	w.units += i;
	w.count -= i;
	return true;
}

uint8_t node_type(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	return reinterpret_cast<const uint8_t *>(node)[0];
}

uint8_t node_subtype(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	return reinterpret_cast<const uint8_t *>(node)[1];
}

uint32_t node_length(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(node);
	return b[2] | (b[3] << 8);
}

/* Opens the volume that the name's device path leads to and leaves the
 * node's PathName in name[]. EFI_NOT_FOUND and EFI_UNSUPPORTED ask for the
 * image's own volume instead. */
EFI_STATUS open_named_volume(CHAR16 *name, EFI_FILE_PROTOCOL **root)
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	if (stub_text_to_path_proto == nullptr) {
		void *iface = nullptr;
		if (bs->LocateProtocol(&text_to_path_guid, nullptr, &iface) != EFI_SUCCESS)
			return EFI_UNSUPPORTED;
		stub_text_to_path_proto = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(iface);
	}

	EFI_DEVICE_PATH_PROTOCOL *const converted = stub_text_to_path_proto->ConvertTextToDevicePath(name);
	EFI_DEVICE_PATH_PROTOCOL *rest = converted;
	EFI_HANDLE device = nullptr;
	void *fs = nullptr;
	EFI_STATUS status;
	if (bs->LocateDevicePath(&file_system_guid, &rest, &device) != EFI_SUCCESS ||
	    bs->HandleProtocol(device, &file_system_guid, &fs) != EFI_SUCCESS) {
		status = EFI_NOT_FOUND;
	} else if (node_type(rest) != MEDIA_DEVICE_PATH || node_subtype(rest) != MEDIA_FILEPATH_DP) {
		stub_log("\0014WARNING: Unexpected device path node type: (%x, %x)\n", node_type(rest),
		         node_subtype(rest));
		status = EFI_LOAD_ERROR;
	} else {
		/* PathName is firmware data: a node shorter than its header or a
		 * name without NUL must still leave a terminated name. */
		const uint32_t length = node_length(rest);
		uint32_t bytes = length > 4 ? length - 4 : 0;
		if (bytes > stub_file_name_units * sizeof(CHAR16))
			bytes = stub_file_name_units * sizeof(CHAR16);
		memcpy(name, reinterpret_cast<const uint8_t *>(rest) + 4, bytes);
		uint32_t end = bytes / sizeof(CHAR16);
		name[end < max_name_units ? end : max_name_units] = unit_nul;
		auto *volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(fs);
		status = volume->OpenVolume(volume, root);
		if (status != EFI_SUCCESS)
			stub_log("\0013ERROR: Failed to open volume\n");
	}
	if (converted != nullptr)
		bs->FreePool(converted);
	return status;
}

EFI_STATUS open_image_volume(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, EFI_FILE_PROTOCOL **root)
{
	void *fs = nullptr;
	EFI_STATUS status =
		stub_system_table_ptr->BootServices->HandleProtocol(loaded_image->DeviceHandle, &file_system_guid, &fs);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to handle fs_proto\n");
		return status;
	}
	auto *volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(fs);
	status = volume->OpenVolume(volume, root);
	if (status != EFI_SUCCESS)
		stub_log("\0013ERROR: Failed to open volume\n");
	return status;
}

EFI_STATUS grow_allocation(uint32_t &base, uint32_t total, uint32_t new_total, uint32_t soft_limit,
                           uint32_t hard_limit)
{
	uint32_t address = 0;
	EFI_STATUS status;
	if (soft_limit < hard_limit) {
		status = stub_pages_alloc_below(new_total, &address, soft_limit);
		if (status == EFI_OUT_OF_RESOURCES)
			status = stub_pages_alloc_below(new_total, &address, hard_limit);
	} else {
		status = stub_pages_alloc_below(new_total, &address, hard_limit);
	}
	if (status != EFI_SUCCESS)
		return status;
	if (base != 0) {
		memcpy(reinterpret_cast<void *>(address), reinterpret_cast<const void *>(base), total);
		stub_pages_release(total, base);
	}
	base = address;
	return EFI_SUCCESS;
}

/* The whole file is asked for at once; a short read asks for the rest. A
 * read that delivers nothing, or more than asked, ends the loop as a failure. */
EFI_STATUS read_all(EFI_FILE_PROTOCOL *file, uint8_t *to, uint32_t size)
{
	while (size != 0) {
		UINTN got = size;
		EFI_STATUS status = file->Read(file, &got, to);
		if (status != EFI_SUCCESS)
			return status;
		if (got == 0 || got > size)
			return EFI_LOAD_ERROR;
		to += got;
		size -= got;
	}
	return EFI_SUCCESS;
}

/* Appends one opened file to the allocation; the file and the root are
 * closed by the caller. */
EFI_STATUS append_file(EFI_FILE_PROTOCOL *file, stub_file_info_buffer &info, uint32_t &base,
                       uint32_t &total, uint32_t soft_limit, uint32_t hard_limit)
{
	UINTN info_size = sizeof(info);
	EFI_STATUS status = file->GetInfo(file, &file_info_id, &info_size, &info);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to get file info\n");
		stub_pages_release(total, base);
		return status;
	}

	/* A directory read as a file gives back directory entries, and some
	 * firmware faults on it: a name must name a file. */
	if (info.info.Attribute & EFI_FILE_DIRECTORY) {
		stub_log("\0013ERROR: Failed to open file: %ls\n", info.name);
		stub_pages_release(total, base);
		return EFI_NOT_FOUND;
	}

	/* Sizes are 32-bit: a file of 4 GiB or more, or one that would carry
	 * the total past the last page below 4 GiB, cannot be held. */
	const UINT64 file_size = info.info.FileSize;
	if ((file_size >> 32) != 0 || static_cast<uint32_t>(file_size) > max_total - total) {
		stub_log("\0013ERROR: Failed to allocate memory for files\n");
		stub_pages_release(total, base);
		return EFI_OUT_OF_RESOURCES;
	}
	const uint32_t size = static_cast<uint32_t>(file_size);
	const uint32_t new_total = total + size;

	if (page_rounded(new_total) > page_rounded(total)) {
		status = grow_allocation(base, total, new_total, soft_limit, hard_limit);
		if (status != EFI_SUCCESS) {
			stub_log("\0013ERROR: Failed to allocate memory for files\n");
			stub_pages_release(total, base);
			return status;
		}
	}

	status = read_all(file, reinterpret_cast<uint8_t *>(base) + total, size);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: Failed to read file\n");
		stub_pages_release(new_total, base);
		return status;
	}
	total = new_total;
	return EFI_SUCCESS;
}

} // namespace

EFI_STATUS stub_load_option_files(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const CHAR16 *word,
                                  int32_t word_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t *base_out, uint32_t *size_out)
{
	if (base_out == nullptr || size_out == nullptr)
		return EFI_INVALID_PARAMETER;

	void *options = loaded_image->LoadOptions;
	UINT32 options_size = loaded_image->LoadOptionsSize;
	stub_options_hook(&options, &options_size);
	window w = {static_cast<const CHAR16 *>(options), options_size / 2};
	const uint32_t word_units = word_bytes > 0 ? static_cast<uint32_t>(word_bytes) / 2 : 0;
	uint32_t base = 0;
	uint32_t total = 0;

	stub_file_info_buffer info;
	while (word_units != 0 && next_name(w, word, word_units, info.name)) {
		EFI_FILE_PROTOCOL *root = nullptr;
		EFI_STATUS status = open_named_volume(info.name, &root);
		if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED)
			status = open_image_volume(loaded_image, &root);
		if (status != EFI_SUCCESS) {
			stub_pages_release(total, base);
			return status;
		}

		for (CHAR16 *c = info.name; *c != unit_nul; ++c)
			if (*c == unit_slash)
				*c = unit_backslash;

		EFI_FILE_PROTOCOL *file = nullptr;
		status = root->Open(root, &file, info.name, EFI_FILE_MODE_READ, 0);
		if (status != EFI_SUCCESS) {
			stub_log("\0013ERROR: Failed to open file: %ls\n", info.name);
			root->Close(root);
			stub_pages_release(total, base);
			return status;
		}
		status = append_file(file, info, base, total, soft_limit, hard_limit);
		file->Close(file);
		root->Close(root);
		if (status != EFI_SUCCESS)
			return status;
	}

	*base_out = base;
	*size_out = total;
	return total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
