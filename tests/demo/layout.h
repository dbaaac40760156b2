/* Byte layouts the demo kernel shares between its assembly entry, its C++
 * code and the build step that pads it and patches its header. */
#ifndef KAVRO_TESTS_DEMO_LAYOUT_H
#define KAVRO_TESTS_DEMO_LAYOUT_H

/* "KDMO" at header offset 4. */
#define DEMO_MAGIC 0x4f4d444b

/* Header fields, offsets from the first byte. */
#define DEMO_HDR_MAGIC      4
#define DEMO_HDR_IMAGE_SIZE 8
#define DEMO_HDR_HASH       12
#define DEMO_HDR_SKIP_START 16
#define DEMO_HDR_SKIP_END   20
#define DEMO_HDR_PAD_SEED   24
#define DEMO_HDR_SIZE       32

/* demo_entry_regs, written by the entry code before anything else runs. */
#define DEMO_REGS_R0   0
#define DEMO_REGS_R1   4
#define DEMO_REGS_R2   8
#define DEMO_REGS_CPSR 12
#define DEMO_REGS_RUN  16
#define DEMO_REGS_SIZE 20

#define DEMO_STACK_SIZE 0x4000

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct demo_header {
	uint32_t branch;
	uint32_t magic;
	uint32_t image_size;	/* bytes delivered, padding included */
	uint32_t hash;		/* CRC32 of the image without this field and the skip range */
	uint32_t skip_start;	/* [skip_start, skip_end): state and stack, not hashed */
	uint32_t skip_end;
	uint32_t pad_seed;
	uint32_t reserved;
};
static_assert(offsetof(demo_header, magic) == DEMO_HDR_MAGIC);
static_assert(offsetof(demo_header, image_size) == DEMO_HDR_IMAGE_SIZE);
static_assert(offsetof(demo_header, hash) == DEMO_HDR_HASH);
static_assert(offsetof(demo_header, skip_start) == DEMO_HDR_SKIP_START);
static_assert(offsetof(demo_header, skip_end) == DEMO_HDR_SKIP_END);
static_assert(offsetof(demo_header, pad_seed) == DEMO_HDR_PAD_SEED);
static_assert(sizeof(demo_header) == DEMO_HDR_SIZE);

struct demo_entry_regs {
	uint32_t r0, r1, r2;
	uint32_t cpsr;
	uint32_t run_addr;
};
static_assert(offsetof(demo_entry_regs, r0) == DEMO_REGS_R0);
static_assert(offsetof(demo_entry_regs, r1) == DEMO_REGS_R1);
static_assert(offsetof(demo_entry_regs, r2) == DEMO_REGS_R2);
static_assert(offsetof(demo_entry_regs, cpsr) == DEMO_REGS_CPSR);
static_assert(offsetof(demo_entry_regs, run_addr) == DEMO_REGS_RUN);
static_assert(sizeof(demo_entry_regs) == DEMO_REGS_SIZE);
#endif

#endif
