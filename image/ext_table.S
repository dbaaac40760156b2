/* Extension table for boot loaders, found through the header's ext_offset.
 * Nothing in the image reads it. */
#include "image/image_format.h"

	.section .rodata.boot_ext_table, "a"
	.balign 4
	.globl boot_ext_table
	.hidden boot_ext_table
boot_ext_table:
	.long	6			/* words, this one and the tag included */
	.long	BOOT_EXT_TAG_SIZE
	.long	boot_size_word
	.long	BOOT_EXT_EXTRA_SIZE
	.long	BOOT_KERNEL_OFFSET
	.long	BOOT_HEAP_SIZE
	.long	0			/* end of table */
	.size	boot_ext_table, . - boot_ext_table

