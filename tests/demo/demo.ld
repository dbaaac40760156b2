/* The demo kernel: one flat block linked at 0 and run wherever it was put.
 * Its zero-initialised state and stack are stored in the file, so that the
 * kernel touches nothing beyond its own bytes (the boot data may lie right
 * above it). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(demo_image_start)

SECTIONS
{
	.image 0 : {
		KEEP(*(.text.demo.head))
		*(.text .text.*)
		*(.glue_7 .glue_7t .v4_bx .vfp11_veneer .iplt)
		*(.rodata .rodata.*)
		*(.data .data.*)
		. = ALIGN(8);
		demo_skip_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		demo_skip_end = .;
	}
	.got : { *(.got .got.plt .igot.plt) }
	ASSERT(SIZEOF(.got) == 0, "the demo kernel must not use a global offset table")
	.rel.dyn : { *(.rel.dyn .rel.iplt .rel.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the demo kernel must need no relocations")

	.ARM.attributes 0 : { *(.ARM.attributes) }
	.comment 0 : { *(.comment) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line .debug_line.*) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_aranges 0 : { *(.debug_aranges) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note*) }
}
