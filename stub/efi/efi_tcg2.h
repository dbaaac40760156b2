/* EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL, with the event-log
 * structures they publish. Both protocols share one member layout up to
 * HashLogExtendEvent. */
#ifndef KAVRO_STUB_EFI_TCG2_H
#define KAVRO_STUB_EFI_TCG2_H

#include <stddef.h>
#include "stub/efi/efi.h"

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;
typedef EFI_TCG2_EVENT_LOG_FORMAT EFI_CC_EVENT_LOG_FORMAT;
inline constexpr EFI_CC_EVENT_LOG_FORMAT EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

typedef UINT32 TCG_PCRINDEX;
typedef UINT32 TCG_EVENTTYPE;
typedef UINT32 EFI_CC_MR_INDEX;

inline constexpr TCG_EVENTTYPE EV_NO_ACTION = 0x00000003;
inline constexpr TCG_EVENTTYPE EV_EVENT_TAG = 0x00000006;

/* Header of EFI_TCG2_EVENT and EFI_CC_EVENT: packed, 14 bytes. */
struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
	UINT32 HeaderSize;
	UINT16 HeaderVersion;
	TCG_PCRINDEX PCRIndex; /* MrIndex in EFI_CC_EVENT */
	TCG_EVENTTYPE EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct [[gnu::packed]] EFI_TCG2_EVENT {
	UINT32 Size;
	EFI_TCG2_EVENT_HEADER Header;
	UINT8 Event[1];
};
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4 && offsetof(EFI_TCG2_EVENT, Event) == 18);
typedef EFI_TCG2_EVENT EFI_CC_EVENT;

struct EFI_TCG2_PROTOCOL;
struct EFI_CC_MEASUREMENT_PROTOCOL;

typedef EFI_STATUS (*EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL *This,
                                             EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                             EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                             EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                             BOOLEAN *EventLogTruncated);
typedef EFI_STATUS (*EFI_TCG2_HASH_LOG_EXTEND_EVENT)(EFI_TCG2_PROTOCOL *This, UINT64 Flags,
                                                     EFI_PHYSICAL_ADDRESS DataToHash,
                                                     UINT64 DataToHashLen,
                                                     EFI_TCG2_EVENT *EfiTcgEvent);

/* Capability and PCR-bank members are never called. */
struct EFI_TCG2_PROTOCOL {
	VOID *GetCapability;
	EFI_TCG2_GET_EVENT_LOG GetEventLog;
	EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
	VOID *SubmitCommand;
	VOID *GetActivePcrBanks;
	VOID *SetActivePcrBanks;
	VOID *GetResultOfSetActivePcrBanks;
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4 &&
              offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

typedef EFI_STATUS (*EFI_CC_GET_EVENT_LOG)(EFI_CC_MEASUREMENT_PROTOCOL *This,
                                           EFI_CC_EVENT_LOG_FORMAT EventLogFormat,
                                           EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                           EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                           BOOLEAN *EventLogTruncated);
typedef EFI_STATUS (*EFI_CC_HASH_LOG_EXTEND_EVENT)(EFI_CC_MEASUREMENT_PROTOCOL *This, UINT64 Flags,
                                                   EFI_PHYSICAL_ADDRESS DataToHash,
                                                   UINT64 DataToHashLen, EFI_CC_EVENT *CcEvent);
typedef EFI_STATUS (*EFI_CC_MAP_PCR_TO_MR_INDEX)(EFI_CC_MEASUREMENT_PROTOCOL *This,
                                                 TCG_PCRINDEX PcrIndex, EFI_CC_MR_INDEX *MrIndex);

struct EFI_CC_MEASUREMENT_PROTOCOL {
	VOID *GetCapability;
	EFI_CC_GET_EVENT_LOG GetEventLog;
	EFI_CC_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
	EFI_CC_MAP_PCR_TO_MR_INDEX MapPcrToMrIndex;
};
static_assert(sizeof(EFI_CC_MEASUREMENT_PROTOCOL) == 16);
static_assert(offsetof(EFI_CC_MEASUREMENT_PROTOCOL, GetEventLog) == 4 &&
              offsetof(EFI_CC_MEASUREMENT_PROTOCOL, HashLogExtendEvent) == 8 &&
              offsetof(EFI_CC_MEASUREMENT_PROTOCOL, MapPcrToMrIndex) == 12);

/* 607f766c-7455-42be-930b-e4d76db2720f */
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
	0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
/* 96751a3d-72f4-41a6-a794-ed5d0e67ae6b */
constexpr EFI_GUID EFI_CC_MEASUREMENT_PROTOCOL_GUID = {
	0x96751a3d, 0x72f4, 0x41a6, {0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b}};

#endif
