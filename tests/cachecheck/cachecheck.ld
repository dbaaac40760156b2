/* Test fixture for the cache, MMU and HYP routines: linked at 0 and run as
 * a raw image wherever the board loads it; all code is PC-relative. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(cc_entry)

SECTIONS
{
	.text 0 : {
		KEEP(*(.text.cc.entry))
		*(.text.cache.start) *(.text.cache.walker) *(.text.cache.table)
		*(.text.cache.dispatch) *(.text.cache.routines) *(.text.cache.startfns)
		*(.text.hyp)
		*(.text .text.*)
		*(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
		*(.rodata .rodata.*)
		*(.data .data.*)
		. = ALIGN(8);
		cc_image_end = .;
	}
	/* Only the base of data reached GOT-relative; no entries are used. */
	.got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
	.bss (NOLOAD) : {
		cc_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		cc_bss_end = .;
		. += 0x2000;
		cc_stack_top = .;
		. += 0x400;
		cc_exc_stack_top = .;
		. += 0x800;
		cc_hyp_stack_top = .;
	}
	.ARM.attributes 0 : { *(.ARM.attributes) }
	.comment 0 : { *(.comment) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note* .iplt .rel.iplt) }
}
ASSERT(cc_entry == 0, "the entry is the first byte")
