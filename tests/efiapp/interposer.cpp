/* Test application that starts kavro.efi with faults injected into the
 * firmware. Its load options are "FLAGS OPTIONS": FLAGS, a comma list,
 * choose the case; OPTIONS become the image's load options (UTF-16, one
 * NUL unit added). The image is read from the first FAT volume that holds
 * kavro.efi and started with that volume as its device. Around the start it
 * notes the configuration tables and the loader memory, and prints what the
 * start left behind; when the start returns, it powers off. */
#include "tests/efiapp/interposer.h"
#include "stub/efi/efi_file.h"
#include "stub/efi/efi_pci.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);

EFI_SYSTEM_TABLE *interposer_st;
interposer_record *interposer_rec;

namespace {

constexpr EFI_GUID record_guid = {0x16c7c1f0, 0xbc1c, 0x48b1, {0x85, 0xbd, 0x96, 0x98, 0x21, 0x25, 0x59, 0x53}};
constexpr EFI_GUID file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID pci_io_guid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr UINTN max_tables = 64;
constexpr UINTN max_option_units = 1024;

// The longest name, rng-unsupported, has 15 characters and just fits with the NUL that
// parse_options needs to find a name's end.
struct flag_name {
	char name[16];
	uint32_t flag;
};
// Flag 0 makes "plain" a known word that changes nothing, so it starts the image with no fault
// chosen.
constexpr flag_name flag_names[] = {
	{"exit-once", flag_exit_once},     {"exit-never", flag_exit_never},
	{"vmap-fail", flag_vmap_fail},     {"secure-boot", flag_secure_boot},
	{"rng-error", flag_rng_error},     {"rng-unsupported", flag_rng_unsupported},
	{"pool-fail", flag_pool_fail},     {"install-fail", flag_install_fail},
	{"disconnects", flag_disconnects}, {"ramdisk", flag_ramdisk},
	{"rerun", flag_rerun},             {"plain", 0},
};

EFI_GUID tables_before[max_tables];
UINTN tables_before_count;
// Static because the started image's LoadOptions points straight at it, in both starts of a rerun;
// the extra unit holds the NUL.
CHAR16 child_options[max_option_units + 1];

/* One console line built from pieces. */
struct line {
	CHAR16 buf[160];
	UINTN n = 0;

	line &text(const CHAR16 *s)
	{
		while (*s && n < 150)
			buf[n++] = *s++;
		return *this;
	}
	line &hex(uint32_t v, int digits = 8)
	{
		// The highest digit comes first: hex(0x2f, 4) shifts by 12, 8, 4 and 0 and gives 002f.
		// Bits above the asked width are not shown.
		for (int shift = 4 * (digits - 1); shift >= 0 && n < 150; shift -= 4)
			buf[n++] = u"0123456789abcdef"[(v >> shift) & 0xf];
		return *this;
	}
	/* Signed decimal, by subtraction: ARMv4 has no divide. */
	line &dec(int32_t v)
	{
		uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
		if (v < 0)
			buf[n++] = u'-';
		static constexpr uint32_t powers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
		                                      10000,      1000,      100,      10,      1};
		bool started = false;
		for (uint32_t power : powers) {
			CHAR16 digit = u'0';
			while (u >= power) {
				u -= power;
				++digit;
			}
			// Leading zeros are skipped, but the units digit is written in any case: 105 gives 1,
			// 0, 5, and 0 gives a single 0.
			started |= digit != u'0' || power == 1;
			if (started)
				buf[n++] = digit;
		}
		return *this;
	}
	line &guid(const EFI_GUID &g)
	{
		hex(g.Data1).text(u"-").hex(g.Data2, 4).text(u"-").hex(g.Data3, 4).text(u"-");
		for (int i = 0; i < 8; ++i) {
			// The dash after the second byte of Data4 completes the usual 8-4-4-4-12 grouping.
			if (i == 2)
				text(u"-");
			hex(g.Data4[i], 2);
		}
		return *this;
	}
	void emit()
	{
		buf[n++] = u'\r';
		buf[n++] = u'\n';
		buf[n] = 0;
		interposer_print(buf);
	}
};

// Returned by value, so the temporary is copied before it dies; callers chain onto the copy and
// end with emit in the same statement.
line start() { return line().text(u"interposer: "); }

/* The case word and the image's options from this application's own. */
bool parse_options(const EFI_LOADED_IMAGE_PROTOCOL *self, interposer_case *c)
{
	// For example, "pool-fail=4096:2,rerun quiet" sets two flags, pool_size 4096 and pool_nth 2,
	// and leaves "quiet" in child_options. Options that are absent or begin with a space set no
	// flags and still succeed.
	const auto *units = static_cast<const CHAR16 *>(self->LoadOptions);
	const UINTN count = self->LoadOptions ? self->LoadOptionsSize / 2 : 0;
	UINTN i = 0;
	while (i < count && units[i] != u' ' && units[i] != 0) {
		char word[24];
		UINTN n = 0;
		for (; i < count && units[i] != u',' && units[i] != u' ' && units[i] != 0; ++i)
			if (n < sizeof word - 1)
				word[n++] = static_cast<char>(units[i]);
		word[n] = 0;
		if (i < count && units[i] == u',')
			++i;
		/* "pool-fail=SIZE:N" */
		UINTN name_len = 0;
		while (name_len < n && word[name_len] != '=')
			++name_len;
		bool known = false;
		for (const flag_name &f : flag_names) {
			UINTN k = 0;
			while (k < name_len && f.name[k] == word[k])
				++k;
			// Both strings must end together: "exit" stops at the dash of "exit-once" and is not
			// taken for it.
			if (k == name_len && f.name[k] == 0) {
				c->flags |= f.flag;
				known = true;
			}
		}
		// Digits go to pool_size until a colon turns them to pool_nth. Without '=' name_len equals
		// n, and the loop does not run.
		uint32_t *number = &c->pool_size;
		for (UINTN k = name_len + 1; k < n; ++k) {
			if (word[k] == ':')
				number = &c->pool_nth;
			else
				*number = *number * 10 + static_cast<uint32_t>(word[k] - '0');
		}
		if (!known)
			return false;
	}
	if (i < count && units[i] == u' ')
		++i;
	UINTN n = 0;
	while (i < count && units[i] != 0 && n < max_option_units)
		child_options[n++] = units[i++];
	child_options[n++] = 0;
	return true;
}

/* Started as QEMU's kernel, the firmware has not connected the disks yet. */
void connect_all()
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	UINTN count = 0;
	EFI_HANDLE *handles = nullptr;
	if (bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles) != EFI_SUCCESS)
		return;
	for (UINTN i = 0; i < count; ++i)
		bs->ConnectController(handles[i], nullptr, nullptr, TRUE);
	bs->FreePool(handles);
}

/* The first volume holding kavro.efi: the image, the volume's handle and root. */
EFI_STATUS find_image(uint8_t **image, UINTN *size, EFI_HANDLE *device, EFI_FILE_PROTOCOL **root_out)
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	UINTN count = 0;
	EFI_HANDLE *handles = nullptr;
	EFI_STATUS s = bs->LocateHandleBuffer(ByProtocol, &file_system_guid, nullptr, &count, &handles);
	if (s != EFI_SUCCESS)
		return s;
	// Stays the result when no volume can be opened; otherwise a failed search returns the status
	// of the last failed read.
	s = EFI_NOT_FOUND;
	for (UINTN i = 0; i < count && s != EFI_SUCCESS; ++i) {
		VOID *iface = nullptr;
		EFI_FILE_PROTOCOL *root = nullptr;
		if (bs->HandleProtocol(handles[i], &file_system_guid, &iface) != EFI_SUCCESS)
			continue;
		auto *volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface);
		if (volume->OpenVolume(volume, &root) != EFI_SUCCESS)
			continue;
		s = efiapp_read_file(bs, root, u"kavro.efi", image, size);
		// The root stays open on success because run may still read provider.img from it; run
		// closes it afterwards.
		if (s == EFI_SUCCESS) {
			*device = handles[i];
			*root_out = root;
		} else {
			root->Close(root);
		}
	}
	bs->FreePool(handles);
	return s;
}

void pci_census()
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	UINTN count = 0;
	EFI_HANDLE *handles = nullptr;
	if (bs->LocateHandleBuffer(ByProtocol, &pci_io_guid, nullptr, &count, &handles) != EFI_SUCCESS)
		return;
	for (UINTN i = 0; i < count; ++i) {
		VOID *iface = nullptr;
		if (bs->HandleProtocol(handles[i], &pci_io_guid, &iface) != EFI_SUCCESS)
			continue;
		auto *pci = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
		UINTN segment, bus, device, function;
		// The 16 bits at offset 0x0a of PCI configuration space hold the subclass in the low byte
		// and the base class in the high one, so an Ethernet controller prints 0200.
		UINT16 class_word = 0;
		if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS ||
		    pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0a, 1, &class_word) != EFI_SUCCESS)
			continue;
		start().text(u"pci ").hex(bus, 2).text(u":").hex(device, 2).text(u".").hex(function, 1)
			.text(u" class ").hex(class_word, 4).emit();
	}
	bs->FreePool(handles);
}

/* Pages of EfiLoaderData in the memory map, read into map[room]. */
int32_t loader_pages(EFI_MEMORY_DESCRIPTOR *map, UINTN room)
{
	// The caller supplies the buffer, so taking the map allocates no pool that would change the
	// count. Failure gives -1, which start_image reports as unknown.
	UINTN size = room, key = 0, desc_size = 0;
	UINT32 version = 0;
	if (interposer_st->BootServices->GetMemoryMap(&size, map, &key, &desc_size, &version) != EFI_SUCCESS)
		return -1;
	int32_t pages = 0;
	// Steps by the firmware's desc_size, which may exceed sizeof(EFI_MEMORY_DESCRIPTOR); indexing
	// map as an array would then read misplaced descriptors.
	for (UINTN off = 0; off + desc_size <= size; off += desc_size) {
		const auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<const uint8_t *>(map) + off);
		if (d->Type == EfiLoaderData)
			pages += static_cast<int32_t>(d->NumberOfPages);
	}
	return pages;
}

void note_tables()
{
	const EFI_SYSTEM_TABLE *st = interposer_st;
	// Taken anew for each start, so in a rerun the tables left by the first start count as already
	// there when the second is reported.
	tables_before_count = 0;
	for (UINTN i = 0; i < st->NumberOfTableEntries && i < max_tables; ++i)
		tables_before[tables_before_count++] = st->ConfigurationTable[i].VendorGuid;
}

bool listed(const EFI_GUID &g, const EFI_GUID *list, UINTN count)
{
	for (UINTN i = 0; i < count; ++i)
		if (efi_guid_equal(g, list[i]))
			return true;
	return false;
}

void report_tables()
{
	// The two lists are compared by GUID in both directions, so a table whose pointer alone
	// changed is not reported. Entries past the first 64 are in neither list.
	const EFI_SYSTEM_TABLE *st = interposer_st;
	EFI_GUID now[max_tables];
	UINTN count = 0;
	for (UINTN i = 0; i < st->NumberOfTableEntries && i < max_tables; ++i)
		now[count++] = st->ConfigurationTable[i].VendorGuid;
	for (UINTN i = 0; i < count; ++i)
		if (!listed(now[i], tables_before, tables_before_count))
			start().text(u"table added ").guid(now[i]).emit();
	for (UINTN i = 0; i < tables_before_count; ++i)
		if (!listed(tables_before[i], now, count))
			start().text(u"table removed ").guid(tables_before[i]).emit();
}

EFI_STATUS start_image(EFI_HANDLE self_handle, const interposer_case &c, const uint8_t *image, UINTN size,
                       EFI_HANDLE device, EFI_MEMORY_DESCRIPTOR *map, UINTN map_room)
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	note_tables();
	// Taken before LoadImage, so the difference printed at the end also covers EfiLoaderData that
	// loading the image leaves allocated. 5000 pages before and 5003 after print 3.
	const int32_t pages_before = loader_pages(map, map_room);

	EFI_HANDLE child = nullptr;
	EFI_STATUS s = bs->LoadImage(FALSE, self_handle, nullptr, const_cast<uint8_t *>(image), size, &child);
	if (s != EFI_SUCCESS) {
		start().text(u"LoadImage ").hex(s).emit();
		return s;
	}
	VOID *iface = nullptr;
	if ((s = bs->HandleProtocol(child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface)) != EFI_SUCCESS)
		return s;
	auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
	UINTN units = 0;
	while (child_options[units])
		++units;
	loaded->LoadOptions = child_options;
	// The size is in bytes and counts the NUL: "quiet" gives (5 + 1) * 2 = 12.
	loaded->LoadOptionsSize = (units + 1) * sizeof(CHAR16);
	loaded->DeviceHandle = device;

	/* Wrapped only now: the firmware's own checks of the image at load
	 * time must see the real services. */
	s = interposer_wrap(c, reinterpret_cast<uintptr_t>(loaded->ImageBase), static_cast<uintptr_t>(loaded->ImageSize));
	if (s != EFI_SUCCESS) {
		interposer_unwrap();
		start().text(u"cannot wrap ").hex(s).emit();
		return s;
	}
	start().text(u"starting kavro.efi").emit();
	// Comes back only if the image fails or exits; once a kernel has taken over the machine, the
	// lines below do not run.
	s = bs->StartImage(child, nullptr, nullptr);
	interposer_unwrap();
	start().text(u"StartImage returned ").hex(s).emit();
	start().text(u"exit calls ").dec(static_cast<int32_t>(interposer_rec->exit_calls)).emit();
	report_tables();
	const int32_t pages_after = loader_pages(map, map_room);
	if (pages_before < 0 || pages_after < 0)
		start().text(u"loader pages unknown").emit();
	else
		start().text(u"loader pages ").dec(pages_after - pages_before).emit();
	return s;
}

EFI_STATUS run(EFI_HANDLE self_handle)
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	VOID *iface = nullptr;
	EFI_STATUS s = bs->HandleProtocol(self_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface);
	if (s != EFI_SUCCESS)
		return s;
	interposer_case c = {};
	if (!parse_options(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface), &c)) {
		start().text(u"unknown case").emit();
		return EFI_INVALID_PARAMETER;
	}

	uint8_t *image = nullptr;
	UINTN image_size = 0;
	EFI_HANDLE device = nullptr;
	EFI_FILE_PROTOCOL *root = nullptr;
	connect_all();
	if ((s = find_image(&image, &image_size, &device, &root)) != EFI_SUCCESS) {
		start().text(u"no volume holds kavro.efi ").hex(s).emit();
		return s;
	}
	if (c.flags & flag_ramdisk) {
		uint8_t *disk = nullptr;
		UINTN disk_size = 0;
		if ((s = efiapp_read_file(bs, root, u"provider.img", &disk, &disk_size)) != EFI_SUCCESS) {
			start().text(u"provider.img ").hex(s).emit();
			return s;
		}
		if ((s = efiapp_offer_ramdisk(bs, disk, disk_size)) != EFI_SUCCESS)
			return s;
	}
	root->Close(root);

	VOID *block = nullptr;
	// ACPI reclaim memory is not free for general use when boot services end, so the record can
	// still be read through its configuration table. It also stays out of the EfiLoaderData count.
	if ((s = bs->AllocatePool(EfiACPIReclaimMemory, sizeof(interposer_record), &block)) != EFI_SUCCESS)
		return s;
	interposer_rec = static_cast<interposer_record *>(block);
	memset(interposer_rec, 0, sizeof(interposer_record));
	interposer_rec->magic = interposer_record_magic;
	if ((s = bs->InstallConfigurationTable(&record_guid, interposer_rec)) != EFI_SUCCESS)
		return s;
	if (c.flags & flag_disconnects)
		pci_census();

	/* Room for the map as it is now and as it grows while the image runs. */
	UINTN map_room = 0, key = 0, desc_size = 0;
	UINT32 version = 0;
	// The zero size makes this call fail with EFI_BUFFER_TOO_SMALL, which is expected: it fills in
	// the needed size and desc_size. With 48-byte descriptors the extra room is 64 * 48 = 3072
	// bytes.
	bs->GetMemoryMap(&map_room, nullptr, &key, &desc_size, &version);
	map_room += 64 * desc_size;
	// Allocated before the first loader_pages call, so this buffer is in both counts and cancels
	// out.
	if ((s = bs->AllocatePool(EfiLoaderData, map_room, &block)) != EFI_SUCCESS)
		return s;
	auto *map = static_cast<EFI_MEMORY_DESCRIPTOR *>(block);

	if (c.flags & flag_rerun) {
		/* The first start measures and then cannot leave boot services. */
		interposer_case first = c;
		// Only the copy changes, so the second start gets just the faults asked for. The first
		// start's status is dropped, as the second has to run whatever it was.
		first.flags |= flag_exit_never;
		start_image(self_handle, first, image, image_size, device, map, map_room);
		start().text(u"second start").emit();
	}
	return start_image(self_handle, c, image, image_size, device, map, map_room);
}

} // namespace

void interposer_print(const CHAR16 *text)
{
	interposer_st->ConOut->OutputString(interposer_st->ConOut, text);
}

EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *st)
{
	interposer_st = st;
	// Early errors in run also lead to the shutdown below, so a case that cannot start its image
	// still ends the machine instead of returning to the firmware.
	const EFI_STATUS s = run(image);
	st->RuntimeServices->ResetSystem(EfiResetShutdown, s, 0, nullptr);
	return s;
}
