#include "tests/host/fake_tcg2.h"

#include <cstring>

namespace fake {

namespace {

const uint8_t *bytes_at(UINT64 address)
{
	return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
}

EFI_STATUS tcg_get_event_log(EFI_TCG2_PROTOCOL *p, EFI_TCG2_EVENT_LOG_FORMAT format,
                             EFI_PHYSICAL_ADDRESS *start, EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated)
{
	return reinterpret_cast<tcg2::tcg_binding *>(p)->owner->get_event_log(format, start, last, truncated);
}

EFI_STATUS tcg_hash(EFI_TCG2_PROTOCOL *p, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                    EFI_TCG2_EVENT *event)
{
	return reinterpret_cast<tcg2::tcg_binding *>(p)->owner->hash_log_extend(flags, data, length, event);
}

EFI_STATUS cc_get_event_log(EFI_CC_MEASUREMENT_PROTOCOL *p, EFI_CC_EVENT_LOG_FORMAT format,
                            EFI_PHYSICAL_ADDRESS *start, EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated)
{
	return reinterpret_cast<tcg2::cc_binding *>(p)->owner->get_event_log(format, start, last, truncated);
}

EFI_STATUS cc_hash(EFI_CC_MEASUREMENT_PROTOCOL *p, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                   EFI_CC_EVENT *event)
{
	return reinterpret_cast<tcg2::cc_binding *>(p)->owner->hash_log_extend(flags, data, length, event);
}

EFI_STATUS cc_map(EFI_CC_MEASUREMENT_PROTOCOL *p, TCG_PCRINDEX pcr, EFI_CC_MR_INDEX *mr)
{
	tcg2 *t = reinterpret_cast<tcg2::cc_binding *>(p)->owner;
	t->mapped.push_back(pcr);
	if (t->map_status == EFI_SUCCESS)
		*mr = t->mr_index;
	return t->map_status;
}

} // namespace

static_assert(offsetof(tcg2::tcg_binding, proto) == 0 && offsetof(tcg2::cc_binding, proto) == 0);

tcg2::tcg2(firmware &fw, bool confidential)
{
	if (confidential) {
		cc_iface.proto.GetEventLog = cc_get_event_log;
		cc_iface.proto.HashLogExtendEvent = cc_hash;
		cc_iface.proto.MapPcrToMrIndex = cc_map;
		cc_iface.owner = this;
		handle = fw.install_protocol(nullptr, EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc_iface.proto);
	} else {
		tcg_iface.proto.GetEventLog = tcg_get_event_log;
		tcg_iface.proto.HashLogExtendEvent = tcg_hash;
		tcg_iface.owner = this;
		handle = fw.install_protocol(nullptr, EFI_TCG2_PROTOCOL_GUID, &tcg_iface.proto);
	}
}

EFI_STATUS tcg2::get_event_log(UINT32 format, EFI_PHYSICAL_ADDRESS *start, EFI_PHYSICAL_ADDRESS *last,
                               BOOLEAN *truncated)
{
	asked.push_back(format);
	auto it = logs.find(format);
	if (it == logs.end())
		return EFI_INVALID_PARAMETER;
	if (it->second.status == EFI_SUCCESS) {
		*start = it->second.start;
		*last = it->second.last;
		*truncated = it->second.truncated;
	}
	return it->second.status;
}

EFI_STATUS tcg2::hash_log_extend(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length, const void *event)
{
	UINT32 size;
	std::memcpy(&size, event, sizeof size);
	const auto *e = static_cast<const uint8_t *>(event);
	measured.push_back({flags, data, length, std::vector<uint8_t>(e, e + size),
	                    std::vector<uint8_t>(bytes_at(data), bytes_at(data) + length)});
	return hash_status;
}

} // namespace fake
