/*
 * Provides a file through the load-file protocol, on a handle that also carries a device path.
 * Each call is recorded first, then answered as a size probe or as a load, and either answer can
 * be overridden. The object must stay alive while installed, as the firmware holds pointers to its
 * interface and path bytes.
 */
#include "tests/host/fake_load_file2.h"

#include <algorithm>
#include <cstring>

#include "stub/initrd.h"

namespace fake {

namespace {

std::vector<uint8_t> rest_of_path(const EFI_DEVICE_PATH_PROTOCOL *node)
{
	std::vector<uint8_t> r;
	const auto *p = reinterpret_cast<const uint8_t *>(node);
	for (;;) {
		// The node length is little-endian in bytes 2 and 3. A length below 4 could not cover the
		// header, so the walk ends there.
		const size_t len = p[2] | (p[3] << 8);
		r.insert(r.end(), p, p + len);
		if (p[0] == END_DEVICE_PATH_TYPE || len < 4)
			return r;
		p += len;
	}
}

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL *p, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot_policy,
                     UINTN *size, VOID *buffer)
{
	load_file2 *l = reinterpret_cast<load_file2::binding *>(p)->owner;
	l->calls.push_back({size ? *size : 0, reinterpret_cast<uintptr_t>(buffer), boot_policy,
	                    path ? rest_of_path(path) : std::vector<uint8_t>{}});
	const UINTN total = static_cast<UINTN>(l->contents.size());
	// A buffer that is too small counts as a probe, so probe_status applies to it as well.
	if (!buffer || !size || *size < total) {
		if (l->probe_status)
			return *l->probe_status;
		if (size)
			*size = total;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (l->load_status != EFI_SUCCESS)
		return l->load_status;
	// Copies everything even when delivered makes the reported size differ.
	std::memcpy(buffer, l->contents.data(), total);
	*size = l->delivered.value_or(total);
	return EFI_SUCCESS;
}

} // namespace

std::vector<uint8_t> initrd_media_path_bytes()
{
	const auto *p = reinterpret_cast<const uint8_t *>(&stub_initrd_media_path);
	return std::vector<uint8_t>(p, p + sizeof stub_initrd_media_path);
}

static_assert(offsetof(load_file2::binding, proto) == 0);

load_file2::load_file2(firmware &fw, std::vector<uint8_t> bytes, std::vector<uint8_t> device_path)
	: contents(std::move(bytes)), path(std::move(device_path))
{
	iface.proto.LoadFile = load_file;
	iface.owner = this;
	handle = fw.install_protocol(nullptr, EFI_LOAD_FILE2_PROTOCOL_GUID, &iface.proto);
	fw.install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
}

} // namespace fake
