/* Fake volumes (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL with EFI_FILE_PROTOCOL) and
 * a fake EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL for host tests.
 *
 *   fake::volume v(fw);                     // a handle with a file system
 *   v.files[u"boot\\a.img"] = bytes;        // names as the stub opens them
 *   fw.loaded_image()->DeviceHandle = v.handle;  // the image's own volume
 *
 *   fake::text_to_path ttp(fw);             // installs the protocol
 *   ttp.paths[u"vol(1)/x.dtb"] = v.path_to(u"\\x.dtb");
 *
 * Texts the converter does not know become one file-path node (a plain name
 * matches no device). Converted paths come from the firmware's pool; the
 * caller frees them. Each volume counts its open handles and records the
 * names opened. read_limit caps the bytes one Read delivers (0: no cap),
 * zero_read_after makes Read deliver 0 bytes from that call on, sizes
 * replaces a file's FileSize in GetInfo, get_info_status fails GetInfo. */
#ifndef KAVRO_TESTS_FAKE_FILE_SYSTEM_H
#define KAVRO_TESTS_FAKE_FILE_SYSTEM_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/efi/efi_file.h"
#include "tests/host/fake_firmware.h"

namespace fake {

/* A device path made of nodes, ending with the end node. */
using device_path = std::vector<uint8_t>;
device_path hardware_node(uint32_t tag);
device_path file_path_node(const std::u16string &path, bool with_nul = true);
device_path end_node();
device_path join(std::initializer_list<device_path> parts);

class volume {
public:
	explicit volume(firmware &fw, uint32_t tag = 1);
	volume(const volume &) = delete;
	~volume();

	/* This volume's device followed by a file-path node. */
	device_path path_to(const std::u16string &file) const;

	std::map<std::u16string, std::vector<uint8_t>> files;
	std::vector<std::u16string> opened; /* every name Open was asked for */
	int open_handles = 0;               /* root directories and files not closed */
	UINT32 read_limit = 0;
	std::optional<unsigned> zero_read_after;
	std::map<std::u16string, UINT64> sizes;
	std::vector<std::u16string> directories; /* names GetInfo reports as directories */
	EFI_STATUS get_info_status = EFI_SUCCESS;
	unsigned reads = 0;
	EFI_STATUS open_volume_status = EFI_SUCCESS;
	EFI_HANDLE handle = nullptr;

	struct file_handle;

private:
	struct sfs_iface {
		EFI_SIMPLE_FILE_SYSTEM_PROTOCOL proto;
		volume *self;
	} sfs_{};
	device_path device_;
	std::vector<std::unique_ptr<file_handle>> handles_;
	friend struct file_ops;
};

class text_to_path {
public:
	explicit text_to_path(firmware &fw);
	std::map<std::u16string, device_path> paths;
	std::vector<std::u16string> asked;
	EFI_HANDLE handle = nullptr;

private:
	EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL proto_{};
};

/* A new volume as the loaded image's device, with the stub's cached
 * text-to-path protocol dropped (it belonged to the firmware before a
 * reset): how each file-loading case starts. */
std::unique_ptr<volume> image_on_new_volume(firmware &fw, uint32_t tag = 1);

} // namespace fake

#endif
