/* The file format both loaders see: boot header, PE/COFF headers, the
 * extension table and the payload framing. Constants are shared with the
 * assembly that emits them; the structures describe the same bytes for the
 * tools and tests that read an image back. */
#ifndef KAVRO_IMAGE_FORMAT_H
#define KAVRO_IMAGE_FORMAT_H

#define BOOT_NOP_MZ          0xe2255a4d /* eor r5, r5, #0x4d000: "MZ" */
#define BOOT_NOP             0xe1a00000 /* mov r0, r0 */
#define BOOT_ENTRY_BRANCH    0xea0003f6 /* b 0x1000 from offset 0x20 */
#define BOOT_MAGIC           0x016f2818
#define BOOT_BYTE_ORDER      0x04030201
#define BOOT_EXT_MARKER      0x45454545
#define BOOT_PE_OFFSET       0x40
#define BOOT_ARM_NOP         0xe320f000

#define BOOT_HEADERS_SIZE    0x1000
#define BOOT_KERNEL_OFFSET   0x8000
#define BOOT_HEAP_SIZE       0x10000
#define BOOT_STACK_SIZE      0x1000
#define BOOT_TABLE_SIZE      0x4000

#define BOOT_EXT_TAG_SIZE    0x57515a54 /* "TZQW" */
#define BOOT_EXT_EXTRA_SIZE  0x5b9d8

#define PE_MACHINE_ARMTHUMB_MIXED 0x1c2
#define PE_CHARACTERISTICS   0x0306
#define PE_OPT_MAGIC_PE32    0x10b
#define PE_OPT_HEADER_SIZE   0x90
#define PE_SUBSYSTEM_EFI_APP 10
#define PE_FILE_ALIGNMENT    0x200
#define PE_SECTION_ALIGNMENT 0x1000
#define PE_TEXT_FLAGS        0x60000020
#define PE_DATA_FLAGS        0xc0000040
#define PE_RELOCS_STRIPPED   0x0001

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

namespace kavro::image {

struct boot_entry_header {
	uint32_t nop_pair[2];
	uint32_t nops[6];
	uint32_t entry_branch;
	uint32_t magic;
	uint32_t load_start;
	uint32_t load_end;
	uint32_t byte_order;
	uint32_t ext_marker;
	uint32_t ext_offset;
	uint32_t pe_offset;
};
static_assert(sizeof(boot_entry_header) == 0x40);
static_assert(offsetof(boot_entry_header, entry_branch) == 0x20);
static_assert(offsetof(boot_entry_header, magic) == 0x24);
static_assert(offsetof(boot_entry_header, load_end) == 0x2c);
static_assert(offsetof(boot_entry_header, byte_order) == 0x30);
static_assert(offsetof(boot_entry_header, ext_marker) == 0x34);
static_assert(offsetof(boot_entry_header, ext_offset) == 0x38);
static_assert(offsetof(boot_entry_header, pe_offset) == 0x3c);

struct coff_file_header {
	uint16_t Machine;
	uint16_t NumberOfSections;
	uint32_t TimeDateStamp;
	uint32_t PointerToSymbolTable;
	uint32_t NumberOfSymbols;
	uint16_t SizeOfOptionalHeader;
	uint16_t Characteristics;
};
static_assert(sizeof(coff_file_header) == 20);

struct pe_data_directory {
	uint32_t VirtualAddress;
	uint32_t Size;
};

struct pe32_optional_header {
	uint16_t Magic;
	uint8_t MajorLinkerVersion;
	uint8_t MinorLinkerVersion;
	uint32_t SizeOfCode;
	uint32_t SizeOfInitializedData;
	uint32_t SizeOfUninitializedData;
	uint32_t AddressOfEntryPoint;
	uint32_t BaseOfCode;
	uint32_t BaseOfData;
	uint32_t ImageBase;
	uint32_t SectionAlignment;
	uint32_t FileAlignment;
	uint16_t MajorOperatingSystemVersion;
	uint16_t MinorOperatingSystemVersion;
	uint16_t MajorImageVersion;
	uint16_t MinorImageVersion;
	uint16_t MajorSubsystemVersion;
	uint16_t MinorSubsystemVersion;
	uint32_t Win32VersionValue;
	uint32_t SizeOfImage;
	uint32_t SizeOfHeaders;
	uint32_t CheckSum;
	uint16_t Subsystem;
	uint16_t DllCharacteristics;
	uint32_t SizeOfStackReserve;
	uint32_t SizeOfStackCommit;
	uint32_t SizeOfHeapReserve;
	uint32_t SizeOfHeapCommit;
	uint32_t LoaderFlags;
	uint32_t NumberOfRvaAndSizes;
	pe_data_directory DataDirectory[6];
};
static_assert(sizeof(pe32_optional_header) == PE_OPT_HEADER_SIZE);
static_assert(offsetof(pe32_optional_header, AddressOfEntryPoint) == 0x10);
static_assert(offsetof(pe32_optional_header, SizeOfImage) == 0x38);
static_assert(offsetof(pe32_optional_header, Subsystem) == 0x44);
static_assert(offsetof(pe32_optional_header, NumberOfRvaAndSizes) == 0x5c);

struct pe_section_header {
	char Name[8];
	uint32_t VirtualSize;
	uint32_t VirtualAddress;
	uint32_t SizeOfRawData;
	uint32_t PointerToRawData;
	uint32_t PointerToRelocations;
	uint32_t PointerToLinenumbers;
	uint16_t NumberOfRelocations;
	uint16_t NumberOfLinenumbers;
	uint32_t Characteristics;
};
static_assert(sizeof(pe_section_header) == 40);

/* Everything from the "PE" signature to the end of the section table. */
struct boot_pe_headers {
	char signature[4];
	coff_file_header coff;
	pe32_optional_header opt;
	pe_section_header sections[2];
};
static_assert(sizeof(boot_pe_headers) == 0x138 - 0x40);
static_assert(BOOT_PE_OFFSET + offsetof(boot_pe_headers, coff) == 0x44);
static_assert(BOOT_PE_OFFSET + offsetof(boot_pe_headers, opt) == 0x58);
static_assert(BOOT_PE_OFFSET + offsetof(boot_pe_headers, sections) == 0xe8);

/* The one block of the extension table, then its terminating zero word. */
struct boot_size_block {
	uint32_t words;
	uint32_t tag;
	uint32_t size_word_offset;
	uint32_t extra_size;
	uint32_t kernel_offset;
	uint32_t heap_size;
};
static_assert(sizeof(boot_size_block) == 6 * 4);

} // namespace kavro::image
#endif
#endif
