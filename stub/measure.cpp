#include "stub/measure.h"

#include "lib/string.h"
#include "stub/log.h"
#include "stub/system_table.h"

namespace {

template <typename T>
T *locate(const EFI_GUID &guid)
{
	/* Presence is judged by the interface alone, not by the status. */
	VOID *iface = nullptr;
	stub_boot_services()->LocateProtocol(&guid, nullptr, &iface);
	return static_cast<T *>(iface);
}

EFI_STATUS warn(int32_t row, EFI_STATUS status)
{
	stub_log("\0014WARNING: Failed to measure data for event %d: 0x%lx\n", (int)row, (unsigned long)status);
	return status;
}

} // namespace

EFI_STATUS stub_record_measurement(uint32_t data, uint32_t size, int32_t row)
{
	if (row < 0 || row >= (int32_t)(sizeof(stub_measure_events) / sizeof(stub_measure_events[0])))
		return EFI_INVALID_PARAMETER;
	const stub_measure_event &ev = stub_measure_events[row];

	stub_measure_record rec;
	rec.Size = stub_measure_record_fixed + ev.desc_len;
	rec.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
	rec.Header.HeaderVersion = stub_tcg2_event_header_version;
	rec.Header.PCRIndex = ev.pcr;
	rec.Header.EventType = EV_EVENT_TAG;
	rec.Event.taggedEventID = ev.tag_id;
	rec.Event.taggedEventDataSize = ev.desc_len;
	memcpy(rec.Event.taggedEventData, ev.desc, ev.desc_len);

	EFI_TCG2_PROTOCOL *tcg2 = locate<EFI_TCG2_PROTOCOL>(EFI_TCG2_PROTOCOL_GUID);
	EFI_CC_MEASUREMENT_PROTOCOL *cc = nullptr;
	if (!tcg2) {
		cc = locate<EFI_CC_MEASUREMENT_PROTOCOL>(EFI_CC_MEASUREMENT_PROTOCOL_GUID);
		if (!cc)
			return EFI_UNSUPPORTED;
		/* An aligned cell for the firmware; the header field is not. */
		EFI_CC_MR_INDEX mr = 0;
		EFI_STATUS status = cc->MapPcrToMrIndex(cc, ev.pcr, &mr);
		if (status != EFI_SUCCESS)
			return warn(row, status);
		rec.Header.PCRIndex = mr;
	}

	VOID *block = nullptr;
	EFI_STATUS status = stub_boot_services()->AllocatePool(EfiLoaderData, rec.Size, &block);
	if (status != EFI_SUCCESS)
		return warn(row, status);
	memcpy(block, &rec, rec.Size);

	auto *event = static_cast<EFI_TCG2_EVENT *>(block);
	if (tcg2)
		status = tcg2->HashLogExtendEvent(tcg2, 0, data, size, event);
	else
		status = cc->HashLogExtendEvent(cc, 0, data, size, event);
	stub_boot_services()->FreePool(block);
	if (status != EFI_SUCCESS)
		return warn(row, status);
	return EFI_SUCCESS;
}
