#include "stub/random_seed.h"
#include "stub/efi/efi_rng.h"
#include "stub/log.h"
#include "stub/system_table.h"
#include "lib/string.h"

namespace {

constexpr const CHAR16 *seed_variable = u"RandomSeed";

/* Volatile stores: the clearing must happen although the memory is
 * released right after. */
void wipe(void *memory, size_t bytes)
{
	volatile uint8_t *p = static_cast<volatile uint8_t *>(memory);
	for (size_t i = 0; i < bytes; i++)
		p[i] = 0;
}

/* Sizes that overflow ask for an allocation the firmware refuses. */
uint32_t saturating_add(uint32_t a, uint32_t b)
{
	return a > 0xffffffffu - b ? 0xffffffffu : a + b;
}

EFI_RNG_PROTOCOL *locate_rng(EFI_STATUS *status)
{
	EFI_GUID guid = EFI_RNG_PROTOCOL_GUID;
	VOID *iface = nullptr;
	*status = stub_system_table_ptr->BootServices->LocateProtocol(&guid, nullptr, &iface);
	if (*status == EFI_SUCCESS && iface == nullptr)
		*status = EFI_NOT_FOUND;
	return *status == EFI_SUCCESS ? static_cast<EFI_RNG_PROTOCOL *>(iface) : nullptr;
}

enum class seed_failure { allocation, no_bytes };

void warn_no_seed(seed_failure why, bool earlier_exists)
{
	if (why == seed_failure::allocation)
		stub_log("\0014WARNING: Failed to allocate memory for RNG seed.\n");
	else
		stub_log("\0014WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
	if (earlier_exists)
		stub_log("\0014WARNING: Retaining bootloader-supplied seed only");
}

} // namespace

EFI_STATUS stub_rng_fill(uint32_t size, uint8_t *buffer)
{
	EFI_STATUS status;
	EFI_RNG_PROTOCOL *rng = locate_rng(&status);
	if (rng == nullptr)
		return status;
	return rng->GetRNG(rng, nullptr, size, buffer);
}

EFI_STATUS stub_install_random_seed()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_RUNTIME_SERVICES *rt = stub_system_table_ptr->RuntimeServices;
	EFI_GUID guid = stub_seed_guid;

	EFI_STATUS located;
	EFI_RNG_PROTOCOL *rng = locate_rng(&located);
	UINTN variable_bytes = 0;
	rt->GetVariable(seed_variable, &guid, nullptr, &variable_bytes, nullptr);
	if (rng == nullptr && variable_bytes == 0)
		return located;

	uint32_t room = saturating_add(variable_bytes, rng != nullptr ? stub_seed_rng_bytes : 0);
	auto *earlier = static_cast<stub_seed_record *>(stub_find_config_table(guid));
	const uint32_t earlier_bytes =
		earlier != nullptr && earlier->seed_length <= stub_seed_earlier_max ? earlier->seed_length : 0;
	room = saturating_add(room, earlier_bytes);
	const uint32_t record_bytes = saturating_add(room, offsetof(stub_seed_record, seed_bytes));

	VOID *block = nullptr;
	EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, record_bytes, &block);
	if (status != EFI_SUCCESS) {
		warn_no_seed(seed_failure::allocation, earlier != nullptr);
		return status;
	}
	auto *record = static_cast<stub_seed_record *>(block);

	uint32_t gathered = 0;
	if (rng != nullptr) {
		EFI_GUID raw = EFI_RNG_ALGORITHM_RAW;
		status = rng->GetRNG(rng, &raw, stub_seed_rng_bytes, record->seed_bytes);
		if (status == EFI_UNSUPPORTED)
			status = rng->GetRNG(rng, nullptr, stub_seed_rng_bytes, record->seed_bytes);
		if (status == EFI_SUCCESS)
			gathered = stub_seed_rng_bytes;
	}
	if (variable_bytes != 0) {
		uint8_t *slot = record->seed_bytes + gathered;
		UINTN read = variable_bytes;
		status = rt->GetVariable(seed_variable, &guid, nullptr, &read, slot);
		/* A seed that cannot be deleted would be used again next boot. */
		if (status == EFI_SUCCESS)
			status = rt->SetVariable(seed_variable, &guid, 0, 0, nullptr);
		/* Never more than the room given, or the earlier table's bytes
		 * would land beyond the allocation. */
		if (status == EFI_SUCCESS)
			gathered += read < variable_bytes ? read : variable_bytes;
		else
			wipe(slot, variable_bytes);
	}
	if (gathered == 0) {
		wipe(block, record_bytes);
		bs->FreePool(block);
		warn_no_seed(seed_failure::no_bytes, earlier != nullptr);
		return status;
	}

	if (earlier_bytes != 0) {
		memcpy(record->seed_bytes + gathered, earlier->seed_bytes, earlier_bytes);
		gathered += earlier_bytes;
	}
	record->seed_length = gathered;
	status = bs->InstallConfigurationTable(&guid, block);
	if (status != EFI_SUCCESS) {
		wipe(block, record_bytes);
		bs->FreePool(block);
		warn_no_seed(seed_failure::no_bytes, earlier != nullptr);
		return status;
	}
	if (earlier_bytes != 0) {
		wipe(earlier->seed_bytes, earlier_bytes);
		bs->FreePool(earlier);
	}
	return EFI_SUCCESS;
}
