/* A copy of the firmware's measurement log for the kernel. */
#ifndef KAVRO_STUB_TPM_LOG_H
#define KAVRO_STUB_TPM_LOG_H

#include <stddef.h>
#include "stub/efi/efi.h"

/* The table header; log_data follows, then three zero bytes. */
struct [[gnu::packed]] stub_event_log_record {
	uint32_t log_length;
	uint32_t final_events_length;
	uint8_t log_format;
	uint8_t log_data[];
};
static_assert(offsetof(stub_event_log_record, final_events_length) == 4);
static_assert(offsetof(stub_event_log_record, log_format) == 8);
static_assert(offsetof(stub_event_log_record, log_data) == 9);
/* The allocation is 12 + log_length bytes. */
inline constexpr uint32_t stub_event_log_record_extra = 12;

/* b7799cb0-eca2-4943-9667-1fae07b747fa */
inline constexpr EFI_GUID stub_event_log_guid = {
	0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

/* Published log layouts, as offsets: fields lie at any alignment. */
inline constexpr uint32_t tcg_pcr_event_pcr = 0;        /* TCG_PCR_EVENT */
inline constexpr uint32_t tcg_pcr_event_type = 4;
inline constexpr uint32_t tcg_pcr_event_digest = 8;     /* 20 bytes */
inline constexpr uint32_t tcg_pcr_event_size = 28;
inline constexpr uint32_t tcg_pcr_event_data = 32;
inline constexpr uint32_t tcg_spec_id_signature = 32;   /* from the first event's start */
inline constexpr uint32_t tcg_spec_id_algorithms = 56;
inline constexpr uint32_t tcg_spec_id_sizes = 60;       /* {u16 algorithmId, u16 digestSize}[] */
inline constexpr uint32_t tcg_pcr_event2_count = 8;     /* TCG_PCR_EVENT2 */
inline constexpr uint32_t tcg_pcr_event2_digests = 12;
inline constexpr uint32_t tcg_final_events_count = 8;   /* u64 NumberOfEvents */
inline constexpr uint32_t tcg_final_events_first = 16;

/* Readable memory as [start, end): end may be 2^32. */
struct stub_span {
	uint32_t start;
	uint64_t end;
};

/* The Spec ID event at the start of a crypto-agile log: its digest-size
 * table, inside the event; count 0 when the event is not one. */
struct stub_spec_id {
	uint32_t sizes;
	uint32_t count;
};

/* Checks the first event of the log in `log` (PCR 0, EV_NO_ACTION, zero
 * digest, "Spec ID Event03", at least one algorithm) and that the event's
 * data, digest table included, lies in the span. */
stub_spec_id stub_spec_id_of(stub_span log);

/* Byte length of the TCG_PCR_EVENT2 at `event`, judged against the Spec ID
 * table; 0 when it cannot be sized or does not end inside `within`. */
uint32_t stub_event2_length(uint32_t event, const stub_spec_id &spec, stub_span within);

/* log_length for a log of the given format from its start (log.start) to
 * its last entry; entries not wholly inside `log` are left out. */
uint32_t stub_event_log_length(uint32_t format, stub_span log, uint32_t last_entry);

/* Bytes of the leading final-events entries that can be sized; the
 * table's entries are judged against the main log's Spec ID event. */
uint32_t stub_final_events_length(stub_span table, stub_span log);

/* Builds and installs the copy; reports only an allocation failure. The
 * firmware tells where the log starts and where its last entry is, not
 * where it ends: reads stay inside the memory-map region holding the log
 * (and the one holding the final-events table), up to 4 GiB when the map
 * cannot be read. */
void stub_install_event_log_copy(uint32_t format, EFI_PHYSICAL_ADDRESS log_start,
                                 EFI_PHYSICAL_ADDRESS last_entry, const void *final_events);

/* Finds the log through EFI_TCG2_PROTOCOL, else EFI_CC_MEASUREMENT_PROTOCOL. */
void stub_capture_event_log();

#endif
