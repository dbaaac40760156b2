/* Boot header and PE/COFF headers: the first 0x1000 bytes of the image.
 * A boot loader executes the first nine words; UEFI firmware reads the rest.
 * Values that depend on the layout come from the linker script. */
#include "image/image_format.h"

	.section .text.header, "ax"
	.arm
	.globl boot_entry_header
boot_entry_header:
	.long	BOOT_NOP_MZ, BOOT_NOP_MZ
	.rept	6
	.long	BOOT_NOP
	.endr
	.long	BOOT_ENTRY_BRANCH
	.long	BOOT_MAGIC
	.long	0			/* load_start: linked at 0, runs anywhere */
	.long	boot_image_end		/* load_end: the file's size */
	.long	BOOT_BYTE_ORDER
	.long	BOOT_EXT_MARKER
	.long	boot_ext_table
	.long	BOOT_PE_OFFSET		/* also the DOS header's e_lfanew */

	.globl boot_pe_headers
boot_pe_headers:
	.ascii	"PE\0\0"
	/* COFF file header */
	.short	PE_MACHINE_ARMTHUMB_MIXED
	.short	2			/* NumberOfSections */
	.long	0			/* TimeDateStamp */
	.long	0			/* PointerToSymbolTable */
	.long	0			/* NumberOfSymbols */
	.short	PE_OPT_HEADER_SIZE
	.short	PE_CHARACTERISTICS	/* relocations-stripped stays clear */
	/* PE32 optional header */
	.short	PE_OPT_MAGIC_PE32
	.byte	2, 0x14			/* linker version */
	.long	boot_text_size		/* SizeOfCode */
	.long	boot_data_vsize		/* SizeOfInitializedData */
	.long	0			/* SizeOfUninitializedData */
	.long	stub_firmware_start	/* AddressOfEntryPoint */
	.long	BOOT_HEADERS_SIZE	/* BaseOfCode */
	.long	boot_data_start		/* BaseOfData */
	.long	0			/* ImageBase */
	.long	PE_SECTION_ALIGNMENT
	.long	PE_FILE_ALIGNMENT
	.short	0, 0			/* OS version */
	.short	3, 0			/* image version */
	.short	0, 0			/* subsystem version */
	.long	0			/* Win32VersionValue */
	.long	boot_pe_image_size	/* SizeOfImage: stack top, 0x200-rounded */
	.long	BOOT_HEADERS_SIZE	/* SizeOfHeaders */
	.long	0			/* CheckSum */
	.short	PE_SUBSYSTEM_EFI_APP
	.short	0			/* DllCharacteristics */
	.long	0, 0, 0, 0, 0		/* stack/heap reserve and commit, LoaderFlags */
	.long	6			/* NumberOfRvaAndSizes */
	.rept	6
	.long	0, 0			/* no exports, imports, ..., base relocations */
	.endr
	/* Section table: every byte's RVA equals its file offset. */
	.ascii	".text\0\0\0"
	.long	boot_text_size		/* VirtualSize */
	.long	BOOT_HEADERS_SIZE	/* VirtualAddress */
	.long	boot_text_size		/* SizeOfRawData */
	.long	BOOT_HEADERS_SIZE	/* PointerToRawData */
	.long	0, 0
	.short	0, 0
	.long	PE_TEXT_FLAGS
	.ascii	".data\0\0\0"
	.long	boot_data_vsize
	.long	boot_data_start
	.long	boot_data_rawsize
	.long	boot_data_start
	.long	0, 0
	.short	0, 0
	.long	PE_DATA_FLAGS
	.long	BOOT_ARM_NOP, BOOT_ARM_NOP
	.globl boot_headers_end
boot_headers_end:
