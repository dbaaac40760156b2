/*
 * Serves in-memory files through UEFI file protocols and turns text into device paths. A volume
 * puts its file system and its device path on one firmware handle; opening that file system yields
 * a root handle, and opening names on the root yields file handles which read from the volume's
 * map. Handles belong to the volume until it is destroyed, and the callbacks get back to their
 * objects by casting the protocol pointer, or through two globals where the protocol passes no
 * pointer to itself.
 */
#include "tests/host/fake_file_system.h"

#include "stub/files.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {

firmware *current_fw;
text_to_path *current_ttp;

// The length counts the 4-byte header and is stored low byte first: a 20-byte body gives 24,
// stored as 0x18, 0x00.
device_path node(uint8_t type, uint8_t subtype, const std::vector<uint8_t> &body)
{
	const size_t length = 4 + body.size();
	device_path n = {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
	n.insert(n.end(), body.begin(), body.end());
	return n;
}

// Copies up to the terminating zero, so the text must not be null.
std::u16string name_of(const CHAR16 *text)
{
	std::u16string s;
	while (*text)
		s.push_back(*text++);
	return s;
}

} // namespace

device_path hardware_node(uint32_t tag)
{
	// The tag fills the first 4 of 20 body bytes and the rest stay zero, so two nodes compare
	// equal exactly when their tags do.
	std::vector<uint8_t> body(20, 0);
	std::memcpy(body.data(), &tag, sizeof(tag)); /* a vendor node, told apart by its tag */
	return node(HARDWARE_DEVICE_PATH, 4, body);
}

device_path file_path_node(const std::u16string &path, bool with_nul)
{
	std::vector<uint8_t> body;
	for (char16_t c : path) {
		body.push_back(static_cast<uint8_t>(c));
		body.push_back(static_cast<uint8_t>(c >> 8));
	}
	if (with_nul) {
		body.push_back(0);
		body.push_back(0);
	}
	return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, body);
}

device_path end_node()
{
	return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

device_path join(std::initializer_list<device_path> parts)
{
	device_path all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

struct volume::file_handle {
	// Must stay the first member: file_ops::self casts the protocol pointer straight to the
	// handle.
	EFI_FILE_PROTOCOL proto;
	volume *owner;
	bool is_root;
	std::u16string name;
	size_t position = 0;
	bool open = true;
};

struct file_ops {
	static volume::file_handle *self(EFI_FILE_PROTOCOL *p)
	{
		return reinterpret_cast<volume::file_handle *>(p);
	}

	static EFI_FILE_PROTOCOL *make(volume *v, bool root, const std::u16string &name)
	{
		auto h = std::make_unique<volume::file_handle>();
		h->proto.Revision = 0x00010000;
		h->proto.Open = open;
		h->proto.Close = close;
		h->proto.Read = read;
		h->proto.GetInfo = get_info;
		h->owner = v;
		h->is_root = root;
		h->name = name;
		++v->open_handles;
		// The handle is held by unique_ptr, so the protocol pointer given out stays valid while
		// the vector grows.
		v->handles_.push_back(std::move(h));
		return &v->handles_.back()->proto;
	}

	static EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *p, EFI_FILE_PROTOCOL **root)
	{
		volume *v = reinterpret_cast<volume::sfs_iface *>(p)->self;
		if (v->open_volume_status != EFI_SUCCESS)
			return v->open_volume_status;
		*root = make(v, true, u"");
		return EFI_SUCCESS;
	}

	static EFI_STATUS open(EFI_FILE_PROTOCOL *p, EFI_FILE_PROTOCOL **out, CHAR16 *name, UINT64 mode,
	                       UINT64 attributes)
	{
		volume::file_handle *h = self(p);
		const std::u16string n = name_of(name);
		// Recorded before the checks, so refused and missing names show up too.
		h->owner->opened.push_back(n);
		// Only an open root opens files, for reading and with no attributes. The name is then
		// looked up exactly as given, without normalising separators or case.
		if (!h->is_root || !h->open || mode != EFI_FILE_MODE_READ || attributes != 0)
			return EFI_INVALID_PARAMETER;
		if (h->owner->files.count(n) == 0)
			return EFI_NOT_FOUND;
		*out = make(h->owner, false, n);
		return EFI_SUCCESS;
	}

	static EFI_STATUS close(EFI_FILE_PROTOCOL *p)
	{
		// A closed handle stays allocated, so a second close is reported as a test failure and
		// does not lower the count again.
		volume::file_handle *h = self(p);
		EXPECT_TRUE(h->open) << "handle closed twice";
		if (h->open)
			--h->owner->open_handles;
		h->open = false;
		return EFI_SUCCESS;
	}

	static EFI_STATUS read(EFI_FILE_PROTOCOL *p, UINTN *size, void *buffer)
	{
		volume::file_handle *h = self(p);
		volume *v = h->owner;
		const auto &bytes = v->files.at(h->name);
		// Counts from 0 over all files of the volume: with zero_read_after at 1 the first Read
		// delivers data and the second delivers none.
		unsigned call = v->reads++;
		// At the end of the file this is 0, and Read still succeeds with a size of 0.
		size_t n = std::min<size_t>(*size, bytes.size() - h->position);
		if (v->read_limit != 0)
			n = std::min<size_t>(n, v->read_limit);
		if (v->zero_read_after && call >= *v->zero_read_after)
			n = 0;
		std::memcpy(buffer, bytes.data() + h->position, n);
		h->position += n;
		*size = static_cast<UINTN>(n);
		return EFI_SUCCESS;
	}

	static EFI_STATUS get_info(EFI_FILE_PROTOCOL *p, const EFI_GUID *type, UINTN *size, void *buffer)
	{
		volume::file_handle *h = self(p);
		if (!efi_guid_equal(*type, EFI_FILE_INFO_ID))
			return EFI_UNSUPPORTED;
		if (h->owner->get_info_status != EFI_SUCCESS)
			return h->owner->get_info_status;
		// The name with its terminator follows the structure, two bytes a character. A buffer that
		// is too small gets the needed size back, so the caller can allocate and ask again.
		const size_t needed = sizeof(EFI_FILE_INFO) + (h->name.size() + 1) * 2;
		if (*size < needed) {
			*size = static_cast<UINTN>(needed);
			return EFI_BUFFER_TOO_SMALL;
		}
		auto *info = static_cast<EFI_FILE_INFO *>(buffer);
		std::memset(info, 0, sizeof(*info));
		info->Size = needed;
		auto sized = h->owner->sizes.find(h->name);
		// An entry in sizes lets the reported size disagree with the bytes Read can deliver.
		info->FileSize = sized != h->owner->sizes.end() ? sized->second : h->owner->files.at(h->name).size();
		info->PhysicalSize = info->FileSize;
		const auto &dirs = h->owner->directories;
		if (std::find(dirs.begin(), dirs.end(), h->name) != dirs.end())
			info->Attribute = EFI_FILE_DIRECTORY;
		auto *name = reinterpret_cast<CHAR16 *>(static_cast<uint8_t *>(buffer) + sizeof(EFI_FILE_INFO));
		std::memcpy(name, h->name.c_str(), (h->name.size() + 1) * 2);
		return EFI_SUCCESS;
	}
};

volume::volume(firmware &fw, uint32_t tag) : device_(join({hardware_node(tag), end_node()}))
{
	sfs_.proto.Revision = 0x00010000;
	sfs_.proto.OpenVolume = file_ops::open_volume;
	sfs_.self = this;
	// The firmware keeps pointers into this object, so the volume must outlive their use. Sharing
	// one handle lets LocateDevicePath lead from a path to the file system.
	handle = fw.install_protocol(nullptr, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &sfs_.proto);
	fw.install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device_.data());
}

volume::~volume() = default;

device_path volume::path_to(const std::u16string &file) const
{
	// Cuts off the 4-byte end node, so that the file node continues the device's path.
	device_path device(device_.begin(), device_.end() - 4);
	return join({device, file_path_node(file), end_node()});
}

namespace {

EFI_DEVICE_PATH_PROTOCOL *convert_path(const CHAR16 *text)
{
	const std::u16string t = name_of(text);
	current_ttp->asked.push_back(t);
	auto it = current_ttp->paths.find(t);
	const device_path p = it != current_ttp->paths.end() ? it->second : join({file_path_node(t), end_node()});
	void *block = nullptr;
	// Goes through the boot service itself, so the block is logged and counted as the stub's to
	// free, and a forced AllocatePool failure makes the conversion return null.
	if (current_fw->boot_services()->AllocatePool(EfiBootServicesData, static_cast<UINTN>(p.size()), &block) !=
	    EFI_SUCCESS)
		return nullptr;
	std::memcpy(block, p.data(), p.size());
	return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(block);
}

} // namespace

text_to_path::text_to_path(firmware &fw)
{
	// The conversion call has no self argument, so the converter constructed last answers.
	current_fw = &fw;
	current_ttp = this;
	proto_.ConvertTextToDevicePath = convert_path;
	handle = fw.install_protocol(nullptr, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &proto_);
}

std::unique_ptr<volume> image_on_new_volume(firmware &fw, uint32_t tag)
{
	stub_text_to_path_proto = nullptr;
	auto vol = std::make_unique<volume>(fw, tag);
	fw.loaded_image()->DeviceHandle = vol->handle;
	return vol;
}

} // namespace fake
