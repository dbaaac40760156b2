/* PE/COFF headers of the test application: one read-write-execute section
 * from 0x1000 to the end, file offsets equal to relative addresses, no
 * relocations (the code reaches everything PC-relative). */
	.section .text.pe_header, "ax"
	.globl pe_header
pe_header:
	.ascii "MZ"
	.fill 0x3a, 1, 0
	.long pe_signature - pe_header          /* e_lfanew */
pe_signature:
	.ascii "PE\0\0"
	.short 0x01c2                           /* Machine: ARM Thumb-2 mixed */
	.short 1                                /* NumberOfSections */
	.long 0, 0, 0                           /* TimeDateStamp, symbols */
	.short optional_end - optional_header   /* SizeOfOptionalHeader */
	.short 0x0306                           /* executable, 32-bit, stripped; relocatable */
optional_header:
	.short 0x010b                           /* PE32 */
	.byte 0, 0
	.long app_end - 0x1000                  /* SizeOfCode */
	.long 0, 0                              /* SizeOfInitializedData, SizeOfUninitializedData */
	.long efi_main                          /* AddressOfEntryPoint */
	.long 0x1000                            /* BaseOfCode */
	.long 0x1000                            /* BaseOfData */
	.long 0                                 /* ImageBase */
	.long 0x1000                            /* SectionAlignment */
	.long 0x200                             /* FileAlignment */
	.short 0, 0, 0, 0, 0, 0                 /* OS, image and subsystem versions */
	.long 0                                 /* Win32VersionValue */
	.long app_end                           /* SizeOfImage */
	.long 0x1000                            /* SizeOfHeaders */
	.long 0                                 /* CheckSum */
	.short 10                               /* EFI application */
	.short 0                                /* DllCharacteristics */
	.long 0, 0, 0, 0                        /* stack and heap reserve and commit */
	.long 0                                 /* LoaderFlags */
	.long 6                                 /* NumberOfRvaAndSizes */
	.fill 12, 4, 0                          /* data directories: none */
optional_end:
	.ascii ".text\0\0\0"
	.long app_end - 0x1000                  /* VirtualSize */
	.long 0x1000                            /* VirtualAddress */
	.long app_end - 0x1000                  /* SizeOfRawData */
	.long 0x1000                            /* PointerToRawData */
	.long 0, 0                              /* relocations, line numbers */
	.short 0, 0
	.long 0xe0000020                        /* code, read, write, execute */
