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
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .rel.* .ARM.attributes) }
}
