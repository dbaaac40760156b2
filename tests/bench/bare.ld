/* The bare decode runs where QEMU's virt board puts -kernel images, its
 * payload at the same address phase as in the boot image, so that both
 * decodes copy with the same alignments. */
OUTPUT_ARCH(arm)
ENTRY(bare_start)
SECTIONS
{
	. = 0x40010000;
	.text : { *(.text.start) *(.text .text.*) *(.glue_7 .glue_7t .v4_bx .iplt) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) *(.data .data.*) }
	.payload : { . = ALIGN(256) + bench_payload_phase; bench_payload = .; KEEP(*(.payload)) bench_payload_end = .; }
	.bss (NOLOAD) : { . = ALIGN(8); __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(8); __bss_end = .; }
	. = ALIGN(8);
	. += 0x1000;
	bare_stack_top = .;
	bare_heap = .;
	/DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .rel.*) }
}
