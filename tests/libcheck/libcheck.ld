/* Loaded by QEMU's -kernel on the virt board. */
OUTPUT_ARCH(arm)
ENTRY(libcheck_start)
SECTIONS
{
	. = 0x40010000;
	.text : { *(.text.start) *(.text .text.*) *(.glue_7 .glue_7t .v4_bx .iplt .vfp11_veneer) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) *(.data .data.*) }
	.bss (NOLOAD) : { . = ALIGN(8); __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(8); __bss_end = .; }
	. = ALIGN(8);
	. += 0x4000;
	libcheck_stack_top = .;
	/* In the 128 MiB of RAM, far above the program: the translation table
	 * and two 1 MiB sections it leaves unmapped. */
	libcheck_table = 0x47000000;
	libcheck_hole_low = 0x47c00000;
	libcheck_hole_high = 0x47e00000;
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .rel.* .ARM.attributes) }
}
