/* The parameter block the rig places at LOADER_PARAMS with QEMU's generic
 * loader: little-endian u32 words (tests/rig/loader.py writes the same). */
#ifndef KAVRO_TESTS_LOADER_PARAMS_H
#define KAVRO_TESTS_LOADER_PARAMS_H

#define LOADER_PARAMS       0x5ff00000	/* top of a 512 MiB virt RAM */
#define LOADER_MAGIC        0x50444c4b	/* "KLDP" */

#define LP_MAGIC       0
#define LP_IMAGE_SRC   4
#define LP_IMAGE_SIZE  8
#define LP_IMAGE_DST   12
#define LP_R0          16
#define LP_R1          20
#define LP_R2          24
#define LP_CPSR        28	/* status word the image is entered with */
#define LP_FLAGS       32
#define LP_HIGH        36	/* where the loader moves itself first */
#define LP_ENTRY       40	/* entry point, as an offset into the image */
#define LP_SIZE        44

#define LP_FLAG_QEMU_R2 1	/* r2 = the device tree QEMU handed the loader */

#endif
