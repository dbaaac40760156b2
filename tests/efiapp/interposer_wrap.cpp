/* Wrappers that stand in for firmware services while the image runs: each
 * records what the image asked and fails on cue, the rest is passed on to
 * the firmware. The tables' CRC32 is brought up to date after each change. */
#include "tests/efiapp/interposer.h"
#include "stub/efi/efi_pci.h"
#include "stub/efi/efi_rng.h"
#include "stub/entry.h"

namespace {

interposer_case active;
uintptr_t image_base, image_size;
EFI_BOOT_SERVICES saved_bs;
EFI_RUNTIME_SERVICES saved_rt;
EFI_RNG_PROTOCOL *rng;
EFI_RNG_GET_RNG saved_get_rng;
uint32_t sized_calls;

constexpr EFI_GUID memreserve_guid = stub_memreserve_guid;
constexpr EFI_GUID global_variable = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID pci_io_guid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;

bool from_image(void *return_address)
{
	const uintptr_t at = reinterpret_cast<uintptr_t>(return_address) & ~uintptr_t(1);
	return at - image_base < image_size;
}

bool same_name(const CHAR16 *a, const CHAR16 *b)
{
	while (*a && *a == *b)
		++a, ++b;
	return *a == *b;
}

void fix_crc(EFI_TABLE_HEADER *h)
{
	h->CRC32 = 0;
	UINT32 crc = 0;
	saved_bs.CalculateCrc32(h, h->HeaderSize, &crc);
	h->CRC32 = crc;
}

EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN key)
{
	interposer_record *r = interposer_rec;
	if (r->exit_calls < 2)
		r->exit_keys[r->exit_calls] = key;
	++r->exit_calls;
	if (active.flags & flag_exit_never)
		return EFI_INVALID_PARAMETER;
	if ((active.flags & flag_exit_once) && r->exit_calls == 1) {
		/* What an event would do between the image's last map and its
		 * exit: the map changes, the key goes stale. */
		EFI_PHYSICAL_ADDRESS page = 0;
		if (saved_bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page) == EFI_SUCCESS)
			r->stale_page = static_cast<uint32_t>(page);
		return EFI_INVALID_PARAMETER;
	}
	return saved_bs.ExitBootServices(image, key);
}

/* Runs after the exit from boot services: records only. */
EFI_STATUS set_virtual_address_map(UINTN size, UINTN desc_size, UINT32, EFI_MEMORY_DESCRIPTOR *)
{
	interposer_record *r = interposer_rec;
	++r->vmap_calls;
	r->vmap_size = size;
	r->vmap_desc_size = desc_size;
	return EFI_UNSUPPORTED;
}

EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data)
{
	const bool secure_boot = same_name(name, u"SecureBoot");
	if (!efi_guid_equal(*guid, global_variable) || (!secure_boot && !same_name(name, u"SetupMode")))
		return saved_rt.GetVariable(name, guid, attributes, size, data);
	if (from_image(__builtin_return_address(0)))
		++interposer_rec->variable_answers;
	if (*size < 1) {
		*size = 1;
		return EFI_BUFFER_TOO_SMALL;
	}
	*static_cast<UINT8 *>(data) = secure_boot ? 1 : 0;
	*size = 1;
	if (attributes)
		*attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
	return EFI_SUCCESS;
}

EFI_STATUS get_rng(EFI_RNG_PROTOCOL *self, const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value)
{
	interposer_record *r = interposer_rec;
	if (algorithm)
		++r->rng_raw_calls;
	else
		++r->rng_default_calls;
	if (active.flags & flag_rng_error)
		return EFI_DEVICE_ERROR;
	if (algorithm)
		return EFI_UNSUPPORTED;
	return saved_get_rng(self, algorithm, length, value);
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **block)
{
	interposer_record *r = interposer_rec;
	if (from_image(__builtin_return_address(0))) {
		++r->pool_calls;
		if ((active.flags & flag_pool_fail) && size == active.pool_size && ++sized_calls == active.pool_nth) {
			r->pool_failed_call = r->pool_calls;
			r->pool_failed_size = size;
			return EFI_OUT_OF_RESOURCES;
		}
	}
	return saved_bs.AllocatePool(type, size, block);
}

EFI_STATUS free_pool(VOID *block)
{
	interposer_record *r = interposer_rec;
	if (r->refused_table != 0 && reinterpret_cast<uintptr_t>(block) == r->refused_table)
		++r->refused_table_freed;
	return saved_bs.FreePool(block);
}

EFI_STATUS install_configuration_table(const EFI_GUID *guid, VOID *table)
{
	interposer_record *r = interposer_rec;
	if (table != nullptr && efi_guid_equal(*guid, memreserve_guid)) {
		++r->install_refused;
		r->refused_table = reinterpret_cast<uintptr_t>(table);
		return EFI_OUT_OF_RESOURCES;
	}
	return saved_bs.InstallConfigurationTable(guid, table);
}

EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)
{
	const EFI_STATUS status = saved_bs.DisconnectController(controller, driver, child);
	interposer_record *r = interposer_rec;
	if (!from_image(__builtin_return_address(0)))
		return status;
	const uint32_t n = r->disconnect_count++;
	if (n >= interposer_max_disconnects)
		return status;
	interposer_disconnect &d = r->disconnects[n];
	d = {0xffffffff, 0xffff, 0xffff, 0xffffffff, status, (driver ? 1u : 0u) | (child ? 2u : 0u)};
	VOID *iface = nullptr;
	if (saved_bs.HandleProtocol(controller, &pci_io_guid, &iface) == EFI_SUCCESS) {
		auto *pci = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
		UINTN segment, bus, device, function;
		if (pci->GetLocation(pci, &segment, &bus, &device, &function) == EFI_SUCCESS) {
			d.bus = bus;
			d.device = static_cast<uint16_t>(device);
			d.function = static_cast<uint16_t>(function);
		}
		UINT16 class_word = 0;
		if (pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0a, 1, &class_word) == EFI_SUCCESS)
			d.class_word = class_word;
	}
	return status;
}

} // namespace

EFI_STATUS interposer_wrap(const interposer_case &c, uintptr_t base, uintptr_t size)
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	EFI_RUNTIME_SERVICES *rt = interposer_st->RuntimeServices;
	active = c;
	sized_calls = 0;
	image_base = base;
	image_size = size;
	saved_bs = *bs;
	saved_rt = *rt;

	if (c.flags & (flag_rng_error | flag_rng_unsupported)) {
		VOID *iface = nullptr;
		if (bs->LocateProtocol(&rng_guid, nullptr, &iface) != EFI_SUCCESS || iface == nullptr)
			return EFI_NOT_FOUND;
		rng = static_cast<EFI_RNG_PROTOCOL *>(iface);
		saved_get_rng = rng->GetRNG;
		rng->GetRNG = get_rng;
	}
	if (c.flags & (flag_exit_once | flag_exit_never))
		bs->ExitBootServices = exit_boot_services;
	bs->AllocatePool = allocate_pool;
	bs->FreePool = free_pool;
	if (c.flags & flag_install_fail)
		bs->InstallConfigurationTable = install_configuration_table;
	if (c.flags & flag_disconnects)
		bs->DisconnectController = disconnect_controller;
	fix_crc(&bs->Hdr);
	if (c.flags & flag_vmap_fail)
		rt->SetVirtualAddressMap = set_virtual_address_map;
	if (c.flags & flag_secure_boot)
		rt->GetVariable = get_variable;
	fix_crc(&rt->Hdr);
	return EFI_SUCCESS;
}

void interposer_unwrap()
{
	EFI_BOOT_SERVICES *bs = interposer_st->BootServices;
	EFI_RUNTIME_SERVICES *rt = interposer_st->RuntimeServices;
	bs->ExitBootServices = saved_bs.ExitBootServices;
	bs->AllocatePool = saved_bs.AllocatePool;
	bs->FreePool = saved_bs.FreePool;
	bs->InstallConfigurationTable = saved_bs.InstallConfigurationTable;
	bs->DisconnectController = saved_bs.DisconnectController;
	fix_crc(&bs->Hdr);
	rt->SetVirtualAddressMap = saved_rt.SetVirtualAddressMap;
	rt->GetVariable = saved_rt.GetVariable;
	fix_crc(&rt->Hdr);
	if (rng != nullptr) {
		rng->GetRNG = saved_get_rng;
		rng = nullptr;
	}
}
