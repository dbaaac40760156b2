/* UEFI definitions used by the stub, for 32-bit ARM (AAPCS, 32-bit UINTN and
 * pointers, 64-bit fields 8-byte aligned). The host build is -m32
 * -malign-double, so the layout asserts below hold for both.
 *
 * Names are spelled as the UEFI standard spells them. Pointer parameters
 * that the firmware only reads (GUIDs, strings) are const here so that
 * constexpr GUIDs and string literals can be passed directly. */
#ifndef KAVRO_STUB_EFI_H
#define KAVRO_STUB_EFI_H

#include <stddef.h>
#include <stdint.h>

/* ---- base types ------------------------------------------------------- */

typedef uint8_t  UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t   INT8;
typedef int16_t  INT16;
typedef int32_t  INT32;
typedef int64_t  INT64;
/* UINTN has the native width, so sizes, status codes and table slots are 4 bytes each here. Fields
   declared UINT64 stay 8 bytes whatever the pointer size. */
typedef uint32_t UINTN;
typedef int32_t  INTN;
/* One byte wide, so a structure that ends in a BOOLEAN gets tail padding: EFI_TIME_CAPABILITIES
   holds 9 bytes of fields but occupies 12. */
typedef uint8_t  BOOLEAN;
typedef char     CHAR8;
/* char16_t lets u"" literals be passed directly as firmware strings. It is a distinct type from
   UINT16, although both are 16 bits wide. */
typedef char16_t CHAR16;
typedef void     VOID;

typedef UINTN  EFI_STATUS;
/* Handles and events are both plain void pointers, so the compiler does not notice when one is
   passed in place of the other. */
typedef VOID  *EFI_HANDLE;
typedef VOID  *EFI_EVENT;
typedef UINTN  EFI_TPL;
typedef UINT64 EFI_LBA;
/* Physical addresses are 64 bits wide although pointers are 32. Converting one to a pointer drops
   the upper half, so the address must lie below 4 GiB. */
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

static_assert(sizeof(UINTN) == 4 && sizeof(VOID *) == 4, "32-bit UEFI only");
/* With 4-byte alignment, PhysicalStart in the memory descriptor would move from 8 to 4 and the
   descriptor would shrink from 40 to 36 bytes, so every walk over a firmware map would read wrong
   fields. */
static_assert(alignof(UINT64) == 8, "64-bit fields must be 8-byte aligned (host: -malign-double)");
static_assert(sizeof(CHAR16) == 2);

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

/* ---- status codes ----------------------------------------------------- */

constexpr EFI_STATUS EFI_ERROR_BIT = 0x80000000u;
/* Errors carry the top bit of the 32-bit status: EFIERR(14) is 0x8000000e. */
constexpr EFI_STATUS EFIERR(UINTN code) { return EFI_ERROR_BIT | code; }
/* Warnings have the top bit clear and therefore do not count as errors here. Code that needs full
   success has to compare with EFI_SUCCESS instead. */
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS              = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR           = EFIERR(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER    = EFIERR(2);
constexpr EFI_STATUS EFI_UNSUPPORTED          = EFIERR(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE      = EFIERR(4);
/* The usual answer to a first call with a short buffer: services such as GetMemoryMap, GetVariable
   and LocateHandle then write the needed size back through their size argument. */
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL     = EFIERR(5);
constexpr EFI_STATUS EFI_NOT_READY            = EFIERR(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR         = EFIERR(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED      = EFIERR(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES     = EFIERR(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED     = EFIERR(10);
constexpr EFI_STATUS EFI_VOLUME_FULL          = EFIERR(11);
constexpr EFI_STATUS EFI_NO_MEDIA             = EFIERR(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED        = EFIERR(13);
constexpr EFI_STATUS EFI_NOT_FOUND            = EFIERR(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED        = EFIERR(15);
constexpr EFI_STATUS EFI_NO_RESPONSE          = EFIERR(16);
constexpr EFI_STATUS EFI_NO_MAPPING           = EFIERR(17);
constexpr EFI_STATUS EFI_TIMEOUT              = EFIERR(18);
constexpr EFI_STATUS EFI_NOT_STARTED          = EFIERR(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED      = EFIERR(20);
constexpr EFI_STATUS EFI_ABORTED              = EFIERR(21);
constexpr EFI_STATUS EFI_ICMP_ERROR           = EFIERR(22);
constexpr EFI_STATUS EFI_TFTP_ERROR           = EFIERR(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR       = EFIERR(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EFIERR(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION   = EFIERR(26);
constexpr EFI_STATUS EFI_CRC_ERROR            = EFIERR(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA         = EFIERR(28);
/* The codes jump from 28 to 31 here, so these numbers cannot be replaced by a running count. */
constexpr EFI_STATUS EFI_END_OF_FILE          = EFIERR(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE     = EFIERR(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA     = EFIERR(33);

/* Warnings reuse the small numbers of the errors without the top bit: 4 is
   EFI_WARN_BUFFER_TOO_SMALL, while EFIERR(4) is EFI_BAD_BUFFER_SIZE. Compare the whole status, not
   just its low bits. */
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH    = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE   = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE    = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

/* ---- GUID ------------------------------------------------------------- */

struct EFI_GUID {
	/* The first three fields are integers and the last is a byte array. On a little-endian machine
	   a GUID printed as 5b1b31a1-... therefore begins with the bytes a1 31 1b 5b in memory. */
	UINT32 Data1;
	UINT16 Data2;
	UINT16 Data3;
	UINT8  Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(offsetof(EFI_GUID, Data2) == 4 && offsetof(EFI_GUID, Data3) == 6 &&
              offsetof(EFI_GUID, Data4) == 8);

/* Byte-wise: GUIDs handed over by firmware need not be 4-byte aligned. */
inline bool efi_guid_equal(const EFI_GUID &a, const EFI_GUID &b)
{
	/* The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding, so comparing raw bytes gives
	   the same answer as comparing fields. */
	const UINT8 *x = reinterpret_cast<const UINT8 *>(&a);
	const UINT8 *y = reinterpret_cast<const UINT8 *>(&b);
	for (UINTN i = 0; i < sizeof(EFI_GUID); i++)
		if (x[i] != y[i])
			return false;
	return true;
}

/* ---- table header ----------------------------------------------------- */

struct EFI_TABLE_HEADER {
	/* This header opens the system, boot services and runtime services tables alike. Its 24 bytes
	   are why the first member after it sits at offset 24 in each. */
	UINT64 Signature;
	UINT32 Revision;
	UINT32 HeaderSize;
	/* Computed over HeaderSize bytes of the whole table with this field taken as zero. Replacing a
	   service pointer in a table makes the stored value stale. */
	UINT32 CRC32;
	UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 &&
              offsetof(EFI_TABLE_HEADER, HeaderSize) == 12 &&
              offsetof(EFI_TABLE_HEADER, CRC32) == 16 &&
              offsetof(EFI_TABLE_HEADER, Reserved) == 20);

/* The constants are written for little-endian loads: the lowest byte, 0x49, is the first letter in
   memory. */
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE   = 0x5453595320494249ull; /* "IBI SYST" */
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE  = 0x56524553544f4f42ull; /* "BOOTSERV" */
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull; /* "RUNTSERV" */
/* The major version is in the upper half and the minor in the lower, so 2.70 is 0x00020046 and
   revisions can be ordered by plain integer comparison. */
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2u << 16) | 70u;

/* ---- memory ----------------------------------------------------------- */

enum EFI_MEMORY_TYPE : UINT32 {
	/* The fixed underlying type keeps the enumeration at 4 bytes and lets it hold type numbers
	   outside this list, which firmware and loaders may define for themselves. */
	EfiReservedMemoryType = 0,
	EfiLoaderCode = 1,
	/* The stub allocates its command line and processor record with this type. Such memory stays
	   intact across ExitBootServices, until the kernel decides to reuse it. */
	EfiLoaderData = 2,
	/* Boot services code and data become ordinary free memory once ExitBootServices has succeeded,
	   so nothing needed later may stay there unless the kernel reserves it. */
	EfiBootServicesCode = 3,
	EfiBootServicesData = 4,
	/* Runtime code and data belong to the firmware even after boot. The kernel must keep them out
	   of its allocator and map them before calling runtime services. */
	EfiRuntimeServicesCode = 5,
	EfiRuntimeServicesData = 6,
	EfiConventionalMemory = 7,
	EfiUnusableMemory = 8,
	/* Free for general use once the operating system has finished with the ACPI tables inside, in
	   contrast to the NVS type below, which has to be preserved. */
	EfiACPIReclaimMemory = 9,
	EfiACPIMemoryNVS = 10,
	EfiMemoryMappedIO = 11,
	EfiMemoryMappedIOPortSpace = 12,
	EfiPalCode = 13,
	EfiPersistentMemory = 14,
	EfiUnacceptedMemoryType = 15,
	/* One past the last listed type: a bound for checks and arrays, not a kind of memory. */
	EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
	/* The allocation type decides how AllocatePages reads its address argument: ignored for any
	   pages, an upper limit for a maximum address, and the exact place for a fixed address. */
	AllocateAnyPages = 0,
	AllocateMaxAddress = 1,
	AllocateAddress = 2,
	MaxAllocateType = 3,
};

/* In a memory map the cacheability bits tell what a region supports, not how it is mapped now, so
   several can be set together: 0xf stands for UC, WC, WT and WB. */
constexpr UINT64 EFI_MEMORY_UC            = 0x0000000000000001ull;
constexpr UINT64 EFI_MEMORY_WC            = 0x0000000000000002ull;
constexpr UINT64 EFI_MEMORY_WT            = 0x0000000000000004ull;
constexpr UINT64 EFI_MEMORY_WB            = 0x0000000000000008ull;
constexpr UINT64 EFI_MEMORY_UCE           = 0x0000000000000010ull;
constexpr UINT64 EFI_MEMORY_WP            = 0x0000000000001000ull;
constexpr UINT64 EFI_MEMORY_RP            = 0x0000000000002000ull;
/* Protections are separate bits that combine: XP alone is 0x4000, RO alone 0x20000, and read-only
   data that must not run has both, 0x24000. */
constexpr UINT64 EFI_MEMORY_XP            = 0x0000000000004000ull;
constexpr UINT64 EFI_MEMORY_NV            = 0x0000000000008000ull;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x0000000000010000ull;
constexpr UINT64 EFI_MEMORY_RO            = 0x0000000000020000ull;
constexpr UINT64 EFI_MEMORY_SP            = 0x0000000000040000ull;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO    = 0x0000000000080000ull;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x0000000000100000ull;
constexpr UINT64 EFI_MEMORY_ISA_VALID     = 0x4000000000000000ull;
/* This is bit 63, so attributes have to stay in a UINT64; a copy in a UINTN would lose the flag.
   Regions that carry it need a virtual mapping for runtime calls. */
constexpr UINT64 EFI_MEMORY_RUNTIME       = 0x8000000000000000ull;

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
constexpr UINTN  EFI_PAGE_SIZE = 4096;
/* Must agree with EFI_PAGE_SIZE, since 1 << 12 is 4096. A byte count of 4097 needs two pages, so
   sizes are rounded up before shifting. */
constexpr UINTN  EFI_PAGE_SHIFT = 12;

/* One region of the memory map. Step through a map by the DescriptorSize that GetMemoryMap
   returns, not by sizeof: firmware may use larger entries with these fields at the front, and a
   40-byte step would then drift off the entries. */
struct EFI_MEMORY_DESCRIPTOR {
	UINT32 Type;
	/* Four bytes of padding after Type bring this field to offset 8. */
	EFI_PHYSICAL_ADDRESS PhysicalStart;
	/* Filled in by the operating system before it passes the map to SetVirtualAddressMap. */
	EFI_VIRTUAL_ADDRESS VirtualStart;
	/* Counts 4096-byte units whatever page size the kernel uses. Convert in 64 bits: 0x100000
	   pages are 4 GiB, which becomes 0 in a UINTN. */
	UINT64 NumberOfPages;
	UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Type) == 0 &&
              offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8 &&
              offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16 &&
              offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24 &&
              offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

/* ---- events, timers, protocols ---------------------------------------- */

constexpr UINT32 EVT_TIMER                         = 0x80000000u;
constexpr UINT32 EVT_RUNTIME                       = 0x40000000u;
constexpr UINT32 EVT_NOTIFY_WAIT                   = 0x00000100u;
constexpr UINT32 EVT_NOTIFY_SIGNAL                 = 0x00000200u;
/* Contains EVT_NOTIFY_SIGNAL (0x200) plus a low bit, so the value already asks for a notification
   function and is passed whole as the event type. */
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES     = 0x00000201u;
/* Already includes EVT_RUNTIME and EVT_NOTIFY_SIGNAL. The notification runs while the address map
   is being switched, which is when ConvertPointer may be used. */
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;

/* A higher level interrupts a lower one. Ordinary application code runs at 4, and WaitForEvent is
   refused at other levels. */
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK    = 8;
constexpr EFI_TPL TPL_NOTIFY      = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL  = 31;

/* No calling-convention attribute is needed on these function types: on 32-bit ARM the firmware
   follows AAPCS, as the compiler does for ordinary functions. */
typedef VOID (*EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

enum EFI_TIMER_DELAY : UINT32 {
	TimerCancel = 0,
	TimerPeriodic = 1,
	TimerRelative = 2,
};

enum EFI_INTERFACE_TYPE : UINT32 {
	/* The sole value, yet InstallProtocolInterface still takes it as an argument. */
	EFI_NATIVE_INTERFACE = 0,
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
	/* The search type selects which arguments count: AllHandles uses neither protocol nor key,
	   ByProtocol uses the GUID, and ByRegisterNotify uses the registration value as its key. */
	AllHandles = 0,
	ByRegisterNotify = 1,
	ByProtocol = 2,
};

constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  = 0x00000001u;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL        = 0x00000002u;
/* Asks whether the handle supports the protocol, without handing back an interface pointer. */
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL       = 0x00000004u;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008u;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER           = 0x00000010u;
/* An exclusive open makes the firmware try to disconnect drivers that hold the protocol, so a
   device already in use can lose its driver. */
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE           = 0x00000020u;

/* Describes one opener of a protocol. Repeated opens with the same agent, controller and
   attributes share an entry and raise OpenCount. */
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
	EFI_HANDLE AgentHandle;
	EFI_HANDLE ControllerHandle;
	UINT32 Attributes;
	UINT32 OpenCount;
};
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 16);

/* ---- variables, time, reset ------------------------------------------- */

constexpr UINT32 EFI_VARIABLE_NON_VOLATILE       = 0x00000001u;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002u;
/* Runtime access also requires boot service access, so a variable visible to the running system
   carries both bits, 0x6, plus the non-volatile bit if it must survive a reset. */
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS     = 0x00000004u;
constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008u;
/* The listed bits jump from 0x08 to 0x20; a mask built by shifting a running index would miss this
   one. */
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020u;
constexpr UINT32 EFI_VARIABLE_APPEND_WRITE       = 0x00000040u;

struct EFI_TIME {
	UINT16 Year;
	UINT8 Month;
	UINT8 Day;
	UINT8 Hour;
	UINT8 Minute;
	UINT8 Second;
	/* Completes the first 8 bytes, 2 for the year and 6 single bytes, so that Nanosecond lands on
	   its 4-byte boundary. */
	UINT8 Pad1;
	UINT32 Nanosecond;
	/* Minutes relative to UTC, from -1440 to 1440, with 2047 for an unspecified zone. Test for
	   2047 before doing arithmetic with it. */
	INT16 TimeZone;
	/* A set of flags, not an hour offset to add to the time. */
	UINT8 Daylight;
	UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12 &&
              offsetof(EFI_TIME, Daylight) == 14);

struct EFI_TIME_CAPABILITIES {
	/* Resolution counts ticks per second, while Accuracy is an error rate in parts per million, so
	   the two cannot be compared. */
	UINT32 Resolution;
	UINT32 Accuracy;
	BOOLEAN SetsToZero;
};
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);

enum EFI_RESET_TYPE : UINT32 {
	EfiResetCold = 0,
	EfiResetWarm = 1,
	EfiResetShutdown = 2,
	EfiResetPlatformSpecific = 3,
};

/* Left incomplete on purpose of use: the function types below need just pointers to it, and code
   that includes this header alone can neither size nor read a capsule. */
struct EFI_CAPSULE_HEADER;

/* ---- device path ------------------------------------------------------ */

struct EFI_DEVICE_PATH_PROTOCOL {
	/* Header of one variable-length node; the node's own data follows directly. A path is a run of
	   such nodes closed by an end node of type 0x7f and subtype 0xff. */
	UINT8 Type;
	UINT8 SubType;
	/* Two bytes, low one first, because nodes may start at odd addresses. The value includes this
	   4-byte header: {0x04, 0x00} is a bare header, and a value below 4 would keep a walk from
	   moving on properly. */
	UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
static_assert(offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1 &&
              offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2);

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 ACPI_DEVICE_PATH     = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MEDIA_DEVICE_PATH    = 0x04;
constexpr UINT8 BBS_DEVICE_PATH      = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;
/* Closes one instance of a multi-instance path; more nodes follow. A walk that stops at type 0x7f
   without looking at the subtype would miss the later instances. */
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
/* Subtypes have meaning within their type: 0x03 here is a media subtype, although the same number
   as a type is MESSAGING_DEVICE_PATH. */
constexpr UINT8 MEDIA_VENDOR_DP      = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP    = 0x04;

/* ---- simple text input / output --------------------------------------- */

struct EFI_INPUT_KEY {
	/* Keys without a character, such as the arrows, set ScanCode and leave UnicodeChar 0, so a
	   reader has to look at both. */
	UINT16 ScanCode;
	CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4 && offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);

/* Declared ahead because the function types take a pointer to the structure that in turn holds
   them. */
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef EFI_STATUS (*EFI_INPUT_RESET)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                      BOOLEAN ExtendedVerification);
typedef EFI_STATUS (*EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
	EFI_INPUT_RESET Reset;
	/* Does not wait: it returns EFI_NOT_READY when no key is pending. To block, wait on WaitForKey
	   first. */
	EFI_INPUT_READ_KEY ReadKeyStroke;
	EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4 &&
              offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

/* Current console state, kept up to date by the firmware. Code reads it and makes changes through
   the protocol's functions. */
struct SIMPLE_TEXT_OUTPUT_MODE {
	INT32 MaxMode;
	INT32 Mode;
	INT32 Attribute;
	INT32 CursorColumn;
	INT32 CursorRow;
	/* Three bytes of tail padding follow, which gives 24 bytes instead of 21. */
	BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS (*EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                     BOOLEAN ExtendedVerification);
/* Takes a NUL-terminated UTF-16 string. A line feed moves down without returning to the first
   column, so a new line needs a carriage return as well. */
typedef EFI_STATUS (*EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
typedef EFI_STATUS (*EFI_TEXT_TEST_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           const CHAR16 *String);
/* Valid numbers run from 0 to MaxMode - 1, but a number within that range can still be reported as
   unsupported. */
typedef EFI_STATUS (*EFI_TEXT_QUERY_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                          UINTN *Columns, UINTN *Rows);
typedef EFI_STATUS (*EFI_TEXT_SET_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
typedef EFI_STATUS (*EFI_TEXT_SET_ATTRIBUTE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             UINTN Attribute);
typedef EFI_STATUS (*EFI_TEXT_CLEAR_SCREEN)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS (*EFI_TEXT_SET_CURSOR_POSITION)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                   UINTN Column, UINTN Row);
typedef EFI_STATUS (*EFI_TEXT_ENABLE_CURSOR)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             BOOLEAN Visible);

/* As with the other protocols, each call passes the interface itself as its first argument, since
   the functions have no other link to the device. */
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
	EFI_TEXT_RESET Reset;
	EFI_TEXT_STRING OutputString;
	EFI_TEXT_TEST_STRING TestString;
	EFI_TEXT_QUERY_MODE QueryMode;
	EFI_TEXT_SET_MODE SetMode;
	EFI_TEXT_SET_ATTRIBUTE SetAttribute;
	EFI_TEXT_CLEAR_SCREEN ClearScreen;
	EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
	EFI_TEXT_ENABLE_CURSOR EnableCursor;
	SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 16 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 24 &&
              offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 36);

/* ---- runtime services ------------------------------------------------- */

typedef EFI_STATUS (*EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS (*EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS (*EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS (*EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
/* Accepted once, after ExitBootServices. From then on the firmware works with virtual addresses,
   so calls must go through the new mapping. DescriptorSize is the stride of the map, as in
   GetMemoryMap. */
typedef EFI_STATUS (*EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                  UINT32 DescriptorVersion,
                                                  EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS (*EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);
/* DataSize goes in as the buffer's capacity in bytes and comes out as the value's size, so it has
   to be set again before each call. */
typedef EFI_STATUS (*EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data);
/* Each call takes the previous name and GUID and replaces them with the next pair; an empty name
   starts the enumeration. The size is in bytes, not characters. */
typedef EFI_STATUS (*EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                 EFI_GUID *VendorGuid);
/* Without the append flag, a DataSize of 0 deletes the variable rather than storing an empty
   value. */
typedef EFI_STATUS (*EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const VOID *Data);
typedef EFI_STATUS (*EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
/* Returns nothing because a successful reset does not come back to the caller. */
typedef VOID (*EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                 const VOID *ResetData);
typedef EFI_STATUS (*EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                         UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS (*EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                     UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                                     EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS (*EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                              UINT64 *RemainingVariableStorageSize,
                                              UINT64 *MaximumVariableSize);

/* Member order is the binary interface: 24 bytes of header and 14 pointers of 4 bytes make 80. The
   table remains in use after ExitBootServices. */
struct EFI_RUNTIME_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_GET_TIME GetTime;
	EFI_SET_TIME SetTime;
	EFI_GET_WAKEUP_TIME GetWakeupTime;
	EFI_SET_WAKEUP_TIME SetWakeupTime;
	EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
	EFI_CONVERT_POINTER ConvertPointer;
	EFI_GET_VARIABLE GetVariable;
	EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
	EFI_SET_VARIABLE SetVariable;
	EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
	EFI_RESET_SYSTEM ResetSystem;
	EFI_UPDATE_CAPSULE UpdateCapsule;
	EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
	EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24 &&
              offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40 &&
              offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48 &&
              offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56 &&
              offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64 &&
              offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 76);

/* ---- boot services ---------------------------------------------------- */

typedef EFI_TPL (*EFI_RAISE_TPL)(EFI_TPL NewTpl);
/* Expects the value that RaiseTPL returned, so the two calls nest in pairs. */
typedef VOID (*EFI_RESTORE_TPL)(EFI_TPL OldTpl);
/* Memory is both input and output and points to 8 bytes even on this 32-bit target. Passing the
   address of a pointer variable would let the firmware write past its 4 bytes. */
typedef EFI_STATUS (*EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                         UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS (*EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
/* MapKey identifies the state of the map at this moment. An allocation made afterwards can change
   the map and make the key stale. */
typedef EFI_STATUS (*EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                         UINTN *MapKey, UINTN *DescriptorSize,
                                         UINT32 *DescriptorVersion);
typedef EFI_STATUS (*EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS (*EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS (*EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, EFI_EVENT *Event);
/* TriggerTime is in units of 100 ns, so one second is 10000000. Under AAPCS this 64-bit argument
   travels in r2 and r3, which a 32-bit declaration would break. */
typedef EFI_STATUS (*EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS (*EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS (*EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS (*EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS (*EFI_CHECK_EVENT)(EFI_EVENT Event);
/* Handle is read as well as written: a pointer to a null handle makes the firmware create a new
   one, otherwise the protocol is added to the given handle. */
typedef EFI_STATUS (*EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                     EFI_INTERFACE_TYPE InterfaceType,
                                                     VOID *Interface);
typedef EFI_STATUS (*EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                       VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS (*EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                       VOID *Interface);
typedef EFI_STATUS (*EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface);
typedef EFI_STATUS (*EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                   VOID **Registration);
/* BufferSize is in bytes, not handles: three handles need 12. */
typedef EFI_STATUS (*EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
/* Advances *DevicePath to the part that was not matched, so pass a copy if the start of the path
   is still needed. */
typedef EFI_STATUS (*EFI_LOCATE_DEVICE_PATH)(const EFI_GUID *Protocol,
                                             EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                             EFI_HANDLE *Device);
/* Stores the pointer under its GUID, replacing an earlier entry with the same GUID; a null table
   removes it. The memory must therefore live as long as readers of the table need it. */
typedef EFI_STATUS (*EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS (*EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                     EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                     UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS (*EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                      CHAR16 **ExitData);
typedef EFI_STATUS (*EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                               CHAR16 *ExitData);
typedef EFI_STATUS (*EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
/* Fails with EFI_INVALID_PARAMETER when MapKey is stale; the caller then fetches the map again and
   retries. After success, boot services must no longer be called. */
typedef EFI_STATUS (*EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS (*EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS (*EFI_STALL)(UINTN Microseconds);
/* Timeout is in seconds and 0 turns the timer off. The 64-bit code argument must start in an even
   register, so AAPCS leaves r1 unused after Timeout. */
typedef EFI_STATUS (*EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                             CHAR16 *WatchdogData);
typedef EFI_STATUS (*EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE *DriverImageHandle,
                                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                             BOOLEAN Recursive);
typedef EFI_STATUS (*EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle);
typedef EFI_STATUS (*EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS (*EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
/* The firmware allocates the entry array and the caller releases it with FreePool. */
typedef EFI_STATUS (*EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                    UINTN *EntryCount);
typedef EFI_STATUS (*EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                               UINTN *ProtocolBufferCount);
/* Unlike LocateHandle, this allocates the array itself and reports a number of handles, not bytes.
   The caller frees the array. */
typedef EFI_STATUS (*EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                               const EFI_GUID *Protocol, VOID *SearchKey,
                                               UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS (*EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface);
/* The variable arguments are pairs of GUID pointer and interface, closed by a null pointer. The
   compiler cannot check them, and a missing terminator makes the firmware read on. */
typedef EFI_STATUS (*EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
/* Takes the handle by value, where the matching install function takes a pointer to it; the
   variable arguments hide mistakes after that point. */
typedef EFI_STATUS (*EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS (*EFI_CALCULATE_CRC32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID (*EFI_COPY_MEM)(VOID *Destination, const VOID *Source, UINTN Length);
/* Size comes before Value, the reverse of memset, and swapping the two still compiles. */
typedef VOID (*EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS (*EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                          EFI_EVENT_NOTIFY NotifyFunction,
                                          const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                          EFI_EVENT *Event);

/* Calls go through fixed slots, so members may not be reordered or dropped even when unused: 24
   bytes of header and 44 slots of 4 bytes give 200. */
struct EFI_BOOT_SERVICES {
	EFI_TABLE_HEADER Hdr;
	EFI_RAISE_TPL RaiseTPL;
	EFI_RESTORE_TPL RestoreTPL;
	EFI_ALLOCATE_PAGES AllocatePages;
	EFI_FREE_PAGES FreePages;
	EFI_GET_MEMORY_MAP GetMemoryMap;
	EFI_ALLOCATE_POOL AllocatePool;
	EFI_FREE_POOL FreePool;
	EFI_CREATE_EVENT CreateEvent;
	EFI_SET_TIMER SetTimer;
	EFI_WAIT_FOR_EVENT WaitForEvent;
	EFI_SIGNAL_EVENT SignalEvent;
	EFI_CLOSE_EVENT CloseEvent;
	EFI_CHECK_EVENT CheckEvent;
	EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
	EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
	EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
	EFI_HANDLE_PROTOCOL HandleProtocol;
	/* Holds the slot at offset 92. Without it RegisterProtocolNotify would slide from 96 to 92,
	   and each later call would reach the wrong service. */
	VOID *Reserved;
	EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
	EFI_LOCATE_HANDLE LocateHandle;
	EFI_LOCATE_DEVICE_PATH LocateDevicePath;
	EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
	EFI_IMAGE_LOAD LoadImage;
	EFI_IMAGE_START StartImage;
	EFI_EXIT Exit;
	EFI_IMAGE_UNLOAD UnloadImage;
	EFI_EXIT_BOOT_SERVICES ExitBootServices;
	EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
	EFI_STALL Stall;
	EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
	EFI_CONNECT_CONTROLLER ConnectController;
	EFI_DISCONNECT_CONTROLLER DisconnectController;
	EFI_OPEN_PROTOCOL OpenProtocol;
	EFI_CLOSE_PROTOCOL CloseProtocol;
	EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
	EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
	EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
	EFI_LOCATE_PROTOCOL LocateProtocol;
	EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
	EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
	EFI_CALCULATE_CRC32 CalculateCrc32;
	EFI_COPY_MEM CopyMem;
	EFI_SET_MEM SetMem;
	EFI_CREATE_EVENT_EX CreateEventEx;
};
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24 &&
              offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32 &&
              offsetof(EFI_BOOT_SERVICES, FreePages) == 36 &&
              offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40 &&
              offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44 &&
              offsetof(EFI_BOOT_SERVICES, FreePool) == 48 &&
              offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52 &&
              offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 60 &&
              offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88 &&
              offsetof(EFI_BOOT_SERVICES, Reserved) == 92 &&
              offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100 &&
              offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108 &&
              offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128 &&
              offsetof(EFI_BOOT_SERVICES, Stall) == 136 &&
              offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148 &&
              offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152 &&
              offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 168 &&
              offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172 &&
              offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 184 &&
              offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);

/* ---- configuration table, system table -------------------------------- */

struct EFI_CONFIGURATION_TABLE {
	/* Entries are 20 bytes apart, a 16-byte GUID and a 4-byte pointer. Lookup is a linear
	   comparison of GUIDs over NumberOfTableEntries entries. */
	EFI_GUID VendorGuid;
	VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

/* Root from which the stub reaches the other firmware tables. After ExitBootServices the console
   members and BootServices may no longer be used, while RuntimeServices stays valid. */
struct EFI_SYSTEM_TABLE {
	EFI_TABLE_HEADER Hdr;
	CHAR16 *FirmwareVendor;
	UINT32 FirmwareRevision;
	EFI_HANDLE ConsoleInHandle;
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
	EFI_HANDLE ConsoleOutHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
	EFI_HANDLE StandardErrorHandle;
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
	EFI_RUNTIME_SERVICES *RuntimeServices;
	EFI_BOOT_SERVICES *BootServices;
	UINTN NumberOfTableEntries;
	/* Installing or removing a table can change both the count and this pointer, so read them
	   again afterwards instead of keeping copies. */
	EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24 &&
              offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 28 &&
              offsetof(EFI_SYSTEM_TABLE, ConIn) == 36 &&
              offsetof(EFI_SYSTEM_TABLE, ConOut) == 44 &&
              offsetof(EFI_SYSTEM_TABLE, StdErr) == 52 &&
              offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56 &&
              offsetof(EFI_SYSTEM_TABLE, BootServices) == 60 &&
              offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64 &&
              offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);

/* ---- loaded image ----------------------------------------------------- */

struct EFI_LOADED_IMAGE_PROTOCOL {
	UINT32 Revision;
	EFI_HANDLE ParentHandle;
	EFI_SYSTEM_TABLE *SystemTable;
	EFI_HANDLE DeviceHandle;
	EFI_DEVICE_PATH_PROTOCOL *FilePath;
	VOID *Reserved;
	/* A byte count; stub_options_to_cmdline halves it to get UTF-16 units. */
	UINT32 LoadOptionsSize;
	/* Untyped because the contents are up to whoever started the image, with no promise of a
	   terminating NUL. The size above is what bounds a read. */
	VOID *LoadOptions;
	VOID *ImageBase;
	/* ImageBase ends at offset 36, so 4 bytes of padding precede this 64-bit field at 40. */
	UINT64 ImageSize;
	EFI_MEMORY_TYPE ImageCodeType;
	EFI_MEMORY_TYPE ImageDataType;
	/* Ends at offset 60; the 8-byte alignment of ImageSize rounds the structure up to 64. */
	EFI_IMAGE_UNLOAD Unload;
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 8 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 16 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 48 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

/* ---- runtime properties table ----------------------------------------- */

struct EFI_RT_PROPERTIES_TABLE {
	UINT16 Version;
	UINT16 Length;
	/* A mask of the runtime services that still work after ExitBootServices. Firmware that does
	   not publish this table is taken to support them all. */
	UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

/* Bit 7 of that mask: when mask & 0x80 is 0, SetVirtualAddressMap must not be relied on. */
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;

/* ---- GUIDs ------------------------------------------------------------ */

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
	0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
	0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
	0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
	0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
/* Differs from the text input GUID in the last digit of Data1 alone, c2 against c1, so a
   comparison has to cover that field in full. */
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
	0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
	0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
	0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
	0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
/* Names a kind of file information passed to a file's query function, not a protocol to locate on
   a handle. It is one digit away from the device path GUID. */
constexpr EFI_GUID EFI_FILE_INFO_ID = {
	0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
	0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
	0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
	0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
/* Selects an algorithm within the random number protocol, so it is an argument to that protocol
   rather than something to look up. */
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
	0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
	0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
/* The namespace of the standard's own variables: it goes with a name as the VendorGuid of
   GetVariable and SetVariable. */
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
	0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
/* This GUID and those after it identify configuration tables. They are matched against VendorGuid
   in the system table's array, not passed to LocateProtocol. */
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
	0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
	0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
	0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr EFI_GUID EFI_CC_FINAL_EVENTS_TABLE_GUID = {
	0xdd4a4648, 0x2de7, 0x4665, {0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46}};

#endif
