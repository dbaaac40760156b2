#include "stub/tpm_log.h"
#include "stub/efi/efi_tcg2.h"
#include "stub/log.h"
#include "stub/system_table.h"
#include "lib/string.h"

namespace {

constexpr uint64_t address_space_end = 1ull << 32;

/* Logs pack fields at any byte offset. */
const uint8_t *at(uint64_t address)
{
	return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
}

uint16_t read16(uint64_t address)
{
	const uint8_t *p = at(address);
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t read32(uint64_t address)
{
	const uint8_t *p = at(address);
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
	       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t read64(uint64_t address)
{
	return read32(address) | (static_cast<uint64_t>(read32(address + 4)) << 32);
}

/* [address, address + bytes) inside the span; 64-bit sums cannot wrap. */
bool inside(stub_span span, uint64_t address, uint64_t bytes)
{
	return address >= span.start && address + bytes <= span.end;
}

constexpr char spec_id_signature[16] = "Spec ID Event03";
constexpr uint32_t tcg_digest_bytes = 20;
constexpr uint32_t spec_id_fixed_bytes = tcg_spec_id_sizes - tcg_pcr_event_data;

struct region_limits {
	uint64_t log_end;
	uint64_t table_end;
};

/* One memory-map read for both lookups; the slack covers descriptors that
 * the buffer's own allocation may add. */
region_limits region_ends(uint32_t log_start, uint32_t table)
{
	region_limits limits = {address_space_end, address_space_end};
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	UINTN size = 0, key = 0, desc_size = 0;
	UINT32 version = 0;
	if (bs->GetMemoryMap(&size, nullptr, &key, &desc_size, &version) != EFI_BUFFER_TOO_SMALL ||
	    desc_size < sizeof(EFI_MEMORY_DESCRIPTOR))
		return limits;
	size += 4 * desc_size;
	VOID *map = nullptr;
	if (bs->AllocatePool(EfiLoaderData, size, &map) != EFI_SUCCESS)
		return limits;
	if (bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR *>(map), &key, &desc_size,
	                     &version) == EFI_SUCCESS) {
		const uintptr_t first = reinterpret_cast<uintptr_t>(map);
		for (UINTN off = 0; off + sizeof(EFI_MEMORY_DESCRIPTOR) <= size; off += desc_size) {
			const auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(first + off);
			const uint64_t start = d->PhysicalStart;
			if (d->NumberOfPages > (address_space_end >> EFI_PAGE_SHIFT))
				continue;
			uint64_t end = start + (d->NumberOfPages << EFI_PAGE_SHIFT);
			if (end > address_space_end)
				end = address_space_end;
			if (log_start >= start && log_start < end)
				limits.log_end = end;
			if (table != 0 && table >= start && table < end)
				limits.table_end = end;
		}
	}
	bs->FreePool(map);
	return limits;
}

} // namespace

stub_spec_id stub_spec_id_of(stub_span log)
{
	const uint64_t first = log.start;
	if (!inside(log, first, tcg_pcr_event_data))
		return {};
	if (read32(first + tcg_pcr_event_pcr) != 0 || read32(first + tcg_pcr_event_type) != EV_NO_ACTION)
		return {};
	for (uint32_t i = 0; i < tcg_digest_bytes; i++)
		if (at(first + tcg_pcr_event_digest)[i] != 0)
			return {};
	/* The digest table must lie within the event's own data. */
	const uint32_t data_bytes = read32(first + tcg_pcr_event_size);
	if (data_bytes < spec_id_fixed_bytes || !inside(log, first + tcg_pcr_event_data, data_bytes))
		return {};
	if (memcmp(at(first + tcg_spec_id_signature), spec_id_signature, sizeof(spec_id_signature)) != 0)
		return {};
	const uint32_t count = read32(first + tcg_spec_id_algorithms);
	if (count == 0 || count > (data_bytes - spec_id_fixed_bytes) / 4)
		return {};
	return {static_cast<uint32_t>(first + tcg_spec_id_sizes), count};
}

uint32_t stub_event2_length(uint32_t event, const stub_spec_id &spec, stub_span within)
{
	if (spec.count == 0 || !inside(within, event, tcg_pcr_event2_digests))
		return 0;
	if (read32(event + tcg_pcr_event2_count) != spec.count)
		return 0;
	uint64_t cursor = event + tcg_pcr_event2_digests;
	for (uint32_t k = 0; k < spec.count; k++) {
		if (!inside(within, cursor, 2))
			return 0;
		const uint16_t algorithm = read16(cursor);
		cursor += 2;
		uint32_t j = 0;
		while (j < spec.count && read16(spec.sizes + 4 * j) != algorithm)
			j++;
		if (j == spec.count)
			return 0;
		cursor += read16(spec.sizes + 4 * j + 2);
	}
	if (!inside(within, cursor, 4))
		return 0;
	const uint32_t data_bytes = read32(cursor);
	if (read32(event + tcg_pcr_event_type) == 0 && data_bytes == 0)
		return 0;
	const uint64_t end = cursor + 4 + data_bytes;
	if (end > within.end || end - event > 0xffffffffu)
		return 0;
	return static_cast<uint32_t>(end - event);
}

uint32_t stub_event_log_length(uint32_t format, stub_span log, uint32_t last_entry)
{
	/* An entry outside the readable region makes nothing of the log
	 * trustworthy to copy. */
	if (last_entry == 0 || !inside(log, last_entry, 1))
		return 0;
	const uint32_t before = last_entry - log.start;
	if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
		if (!inside(log, last_entry, tcg_pcr_event_data))
			return before;
		const uint64_t end = static_cast<uint64_t>(last_entry) + tcg_pcr_event_data +
		                     read32(last_entry + tcg_pcr_event_size);
		if (end > log.end || end - log.start > 0xffffffffu)
			return before;
		return static_cast<uint32_t>(end - log.start);
	}
	const uint64_t total =
		static_cast<uint64_t>(before) + stub_event2_length(last_entry, stub_spec_id_of(log), log);
	return total > 0xffffffffu ? before : static_cast<uint32_t>(total);
}

uint32_t stub_final_events_length(stub_span table, stub_span log)
{
	if (!inside(table, table.start, tcg_final_events_first))
		return 0;
	const uint64_t events = read64(table.start + tcg_final_events_count);
	const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(events));
	if (events == 0 || count <= 0)
		return 0;
	const stub_spec_id spec = stub_spec_id_of(log);
	uint64_t sum = 0;
	for (int32_t k = 0; k < count; k++) {
		const uint32_t length =
			stub_event2_length(static_cast<uint32_t>(table.start + tcg_final_events_first + sum), spec, table);
		/* The position only moves by sizes found: nothing after a 0 counts. */
		if (length == 0)
			break;
		sum += length;
	}
	return static_cast<uint32_t>(sum);
}

void stub_install_event_log_copy(uint32_t format, EFI_PHYSICAL_ADDRESS log_start,
                                 EFI_PHYSICAL_ADDRESS last_entry, const void *final_events)
{
	const uint32_t start = static_cast<uint32_t>(log_start);
	const uint32_t table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(final_events));
	const region_limits limits = region_ends(start, table);
	const stub_span log = {start, limits.log_end};
	const uint32_t log_length = stub_event_log_length(format, log, static_cast<uint32_t>(last_entry));

	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	VOID *block = nullptr;
	const uint64_t record_bytes = static_cast<uint64_t>(log_length) + stub_event_log_record_extra;
	if (record_bytes > 0xffffffffu ||
	    bs->AllocatePool(EfiACPIReclaimMemory, static_cast<UINTN>(record_bytes), &block) != EFI_SUCCESS) {
		stub_log("\0013ERROR: Unable to allocate memory for event log\n");
		return;
	}
	const uint32_t final_length =
		final_events != nullptr ? stub_final_events_length({table, limits.table_end}, log) : 0;

	memset(block, 0, static_cast<size_t>(record_bytes));
	auto *record = static_cast<stub_event_log_record *>(block);
	record->log_length = log_length;
	record->final_events_length = final_length;
	record->log_format = static_cast<uint8_t>(format);
	memcpy(record->log_data, at(start), log_length);

	EFI_GUID guid = stub_event_log_guid;
	if (bs->InstallConfigurationTable(&guid, block) != EFI_SUCCESS)
		bs->FreePool(block);
}

void stub_capture_event_log()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	EFI_PHYSICAL_ADDRESS log_start = 0, last_entry = 0;
	BOOLEAN truncated = FALSE;
	uint32_t format;
	const void *final_events = nullptr;

	EFI_GUID tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	VOID *iface = nullptr;
	if (bs->LocateProtocol(&tcg2_guid, nullptr, &iface) == EFI_SUCCESS && iface != nullptr) {
		auto *tcg2 = static_cast<EFI_TCG2_PROTOCOL *>(iface);
		if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &log_start, &last_entry,
		                      &truncated) == EFI_SUCCESS &&
		    log_start != 0) {
			format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
			const EFI_GUID table_guid = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
			final_events = stub_find_config_table(table_guid);
		} else {
			if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &log_start, &last_entry,
			                      &truncated) != EFI_SUCCESS)
				return;
			format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
		}
	} else {
		EFI_GUID cc_guid = EFI_CC_MEASUREMENT_PROTOCOL_GUID;
		iface = nullptr;
		if (bs->LocateProtocol(&cc_guid, nullptr, &iface) != EFI_SUCCESS || iface == nullptr)
			return;
		auto *cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL *>(iface);
		if (cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &log_start, &last_entry, &truncated) !=
		    EFI_SUCCESS)
			return;
		format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
		const EFI_GUID table_guid = EFI_CC_FINAL_EVENTS_TABLE_GUID;
		final_events = stub_find_config_table(table_guid);
	}
	if (log_start == 0)
		return;
	stub_install_event_log_copy(format, log_start, last_entry, final_events);
}
