/* Linked at 0; the headers fill the first page, everything else follows
 * in one section whose zero-initialised part is stored in the file. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(efi_main)

SECTIONS
{
	.head 0 : {
		KEEP(*(.text.pe_header))
		. = 0x1000;
	}
	.text 0x1000 : {
		*(.text .text.*)
		*(.glue_7 .glue_7t .v4_bx .vfp11_veneer .iplt)
		*(.rodata .rodata.*)
		*(.data .data.*)
		*(.bss .bss.* COMMON)
		. = ALIGN(0x1000);
	}
	app_end = .;
	.got : { *(.got .got.plt .igot.plt) }
	ASSERT(SIZEOF(.got) == 0, "the test application must not use a global offset table")
	.rel.dyn : { *(.rel.dyn .rel.iplt .rel.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the test application must need no relocations")
	.ARM.attributes 0 : { *(.ARM.attributes) }
	.comment 0 : { *(.comment) }
	/DISCARD/ : { *(.debug*) *(.ARM.exidx*) }
}
