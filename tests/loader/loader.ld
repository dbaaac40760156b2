/* The loader runs wherever QEMU put it and moves itself; linked at 0. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(loader_start)

SECTIONS
{
	.text 0 : { KEEP(*(.text.loader)) *(.glue_7 .glue_7t .v4_bx .vfp11_veneer .iplt) }
	.got : { *(.got .got.plt .igot.plt) }
	ASSERT(SIZEOF(.got) == 0, "the loader must not use a global offset table")
	.rel.dyn : { *(.rel.dyn .rel.iplt .rel.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the loader must need no relocations")
	.ARM.attributes 0 : { *(.ARM.attributes) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line .debug_line.*) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_aranges 0 : { *(.debug_aranges) }
	/DISCARD/ : { *(.text .data .bss .ARM.exidx* .note*) }
}
