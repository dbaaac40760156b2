/* Layout of the image, linked at 0 and run wherever it was loaded.
 * Every byte's file offset equals its PE relative virtual address. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry_header)

SECTIONS
{
	.head 0 : {
		KEEP(*(.text.header))
		. = 0x1000;
	}

	.text 0x1000 : {
		/* Cold entry, overlap test, then the shared tail: the kernel may
		 * overwrite everything below boot_settle_and_unpack. */
		KEEP(*(.text.boot.entry))
		/* One contiguous stretch, cleaned as a unit by the return entry:
		 * walker, table, dispatch, stop and sync routines, hand-off. */
		boot_clean_start = .;
		KEEP(*(.text.cache.start))
		KEEP(*(.text.cache.walker))
		KEEP(*(.text.cache.table))
		KEEP(*(.text.cache.dispatch))
		KEEP(*(.text.cache.routines))
		KEEP(*(.text.boot.handoff))
		boot_clean_end = .;
		KEEP(*(.text.cache.startfns))
		KEEP(*(.text.hyp))
		boot_hyp_end = .;
		*(.text .text.*)
		*(.glue_7 .glue_7t .v4_bx .vfp11_veneer .iplt)
		. = ALIGN(4);
		KEEP(*(.rodata.boot_ext_table))
		*(.rodata .rodata.*)
		/* The payload last, so it survives whatever the kernel overwrites
		 * below the code; its length word ends the decoder input. */
		KEEP(*(.payload))
		. = ALIGN(0x1000);
	}
	boot_text_size = SIZEOF(.text);

	.data ALIGN(0x1000) : {
		boot_data_start = .;
		boot_got = .;
		*(.got.plt) *(.igot.plt) *(.got) *(.igot)
		boot_got_end = .;
		*(.data .data.*)
		/* The stub runs before the zero-initialised data is cleared, so its
		 * zero-initialised variables are stored in the file instead. */
		*/target/*/stub/*.o(.bss .bss.* COMMON)
		. = ALIGN(0x200);
		boot_image_end = .;
	}
	boot_data_rawsize = boot_image_end - boot_data_start;

	.bss boot_image_end (NOLOAD) : {
		boot_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		boot_bss_end = .;
	}
	boot_stack_top = boot_bss_end + 0x1000;
	boot_heap_end = boot_stack_top + 0x10000;
	boot_data_vsize = ALIGN(boot_stack_top - boot_data_start, 0x200);
	boot_pe_image_size = boot_data_start + boot_data_vsize;

	.rel.dyn : { *(.rel.dyn) *(.rel.iplt) *(.rel.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "the image must need no relocations at load time")

	.ARM.attributes 0 : { *(.ARM.attributes) }
	.comment 0 : { *(.comment) }
	.debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_loc 0 : { *(.debug_loc) }
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .note* .interp .dynamic .dynsym .dynstr .hash .gnu.hash) }
}

ASSERT(boot_cold_entry == 0x1000, "the header's branch reaches offset 0x1000")
ASSERT(boot_ext_table > 0x1000, "extension table inside .text")
ASSERT(boot_heap_end > boot_stack_top, "heap above the stack")
