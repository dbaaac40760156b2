/* Measurement of boot inputs into PCR 9 (or the measurement register a
 * confidential-computing firmware maps it to), each with a tagged event in
 * the firmware's log. */
#ifndef KAVRO_STUB_MEASURE_H
#define KAVRO_STUB_MEASURE_H

#include <stddef.h>
#include <stdint.h>

#include "stub/efi/efi.h"
#include "stub/efi/efi_tcg2.h"

/* What one measurement extends and how its event describes it. */
struct stub_measure_event {
	uint32_t pcr;
	uint32_t tag_id;
	uint32_t desc_len; /* bytes of desc in the event, NUL included */
	char desc[52];
};
static_assert(sizeof(stub_measure_event) == 64);
static_assert(offsetof(stub_measure_event, pcr) == 0 && offsetof(stub_measure_event, tag_id) == 4 &&
              offsetof(stub_measure_event, desc_len) == 8 && offsetof(stub_measure_event, desc) == 12);

constexpr int32_t stub_measure_row_initrd = 0;
constexpr int32_t stub_measure_row_load_options = 1;

constexpr stub_measure_event stub_measure_events[] = {
	{9, 0x8F3B22EC, 13, "Kavro initrd"},
	{9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};
static_assert(sizeof(stub_measure_events) / sizeof(stub_measure_events[0]) == 2);

/* The tagged event that follows the event header. */
struct [[gnu::packed]] TCG_PCClientTaggedEvent {
	UINT32 taggedEventID;
	UINT32 taggedEventDataSize;
	UINT8 taggedEventData[52]; /* only taggedEventDataSize bytes are sent */
};
static_assert(offsetof(TCG_PCClientTaggedEvent, taggedEventDataSize) == 4 &&
              offsetof(TCG_PCClientTaggedEvent, taggedEventData) == 8);

/* EFI_TCG2_EVENT (or EFI_CC_EVENT) carrying one tagged event; the firmware
 * gets the first Size bytes only. */
struct [[gnu::packed]] stub_measure_record {
	UINT32 Size;
	EFI_TCG2_EVENT_HEADER Header;
	TCG_PCClientTaggedEvent Event;
};
static_assert(offsetof(stub_measure_record, Size) == 0 && offsetof(stub_measure_record, Header) == 4 &&
              offsetof(stub_measure_record, Header.HeaderSize) == 4 &&
              offsetof(stub_measure_record, Header.HeaderVersion) == 8 &&
              offsetof(stub_measure_record, Header.PCRIndex) == 10 &&
              offsetof(stub_measure_record, Header.EventType) == 14 &&
              offsetof(stub_measure_record, Event.taggedEventID) == 18 &&
              offsetof(stub_measure_record, Event.taggedEventDataSize) == 22 &&
              offsetof(stub_measure_record, Event.taggedEventData) == 26);

constexpr UINT32 stub_measure_record_fixed = offsetof(stub_measure_record, Event.taggedEventData);
constexpr UINT16 stub_tcg2_event_header_version = 1;

/* Has the firmware hash size bytes at data into the row's register and log
 * the row's event. EFI_UNSUPPORTED when there is no measurement protocol
 * (silently); any other failure is logged as a warning and returned. */
EFI_STATUS stub_record_measurement(uint32_t data, uint32_t size, int32_t row);

inline EFI_STATUS stub_record_measurement(const void *data, uint32_t size, int32_t row)
{
	return stub_record_measurement(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), size, row);
}

#endif
