/* Layout of cache_cpu_table and the rows it is meant to hold.
 *
 * The offsets are shared with the assembly that walks the table. The C++
 * part describes each row by the routines its operation words must reach,
 * written out independently of the assembly so that tests can compare the
 * two. */
#ifndef KAVRO_BOOT_CACHE_CPU_TABLE_H
#define KAVRO_BOOT_CACHE_CPU_TABLE_H

#define CACHE_ROW_ID_VALUE	0
#define CACHE_ROW_ID_MASK	4
/* The operation words' offsets double as the operation numbers. */
#define CACHE_OP_START		8
#define CACHE_OP_STOP		12
#define CACHE_OP_SYNC		16
#define CACHE_ROW_SIZE		20
#define CACHE_ROW_COUNT		19

/* The plain return of an operation with nothing to do; ARMv4 has no bx. */
#define CACHE_OP_RETURN_WORD	0xe1a0f00e	/* mov pc, lr */

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

struct cache_cpu_row {
	uint32_t id_value;
	uint32_t id_mask;
	uint32_t start_op;
	uint32_t stop_op;
	uint32_t sync_op;
};
static_assert(offsetof(cache_cpu_row, id_value) == CACHE_ROW_ID_VALUE);
static_assert(offsetof(cache_cpu_row, id_mask) == CACHE_ROW_ID_MASK);
static_assert(offsetof(cache_cpu_row, start_op) == CACHE_OP_START);
static_assert(offsetof(cache_cpu_row, stop_op) == CACHE_OP_STOP);
static_assert(offsetof(cache_cpu_row, sync_op) == CACHE_OP_SYNC);
static_assert(sizeof(cache_cpu_row) == CACHE_ROW_SIZE);

enum class cache_routine : uint8_t {
	none,
	v4_start, v6_start, fa526_start, v7_start, mpu94x_start, mpu74x_start,
	v4_stop, v7_stop, mpu94x_stop, mpu74x_stop,
	v4_sync, v5tej_sync, v6_sync, v7_sync, fa526_sync, mpu94x_sync, mpu74x_sync,
};

/* The symbol an operation word branches to; null for the plain return. */
constexpr const char *cache_routine_symbol(cache_routine r)
{
	switch (r) {
	case cache_routine::none: return nullptr;
	case cache_routine::v4_start: return "cache_v4_start";
	case cache_routine::v6_start: return "cache_v6_start";
	case cache_routine::fa526_start: return "cache_fa526_start";
	case cache_routine::v7_start: return "cache_v7_start";
	case cache_routine::mpu94x_start: return "cache_mpu94x_start";
	case cache_routine::mpu74x_start: return "cache_mpu74x_start";
	case cache_routine::v4_stop: return "cache_v4_stop";
	case cache_routine::v7_stop: return "cache_v7_stop";
	case cache_routine::mpu94x_stop: return "cache_mpu94x_stop";
	case cache_routine::mpu74x_stop: return "cache_mpu74x_stop";
	case cache_routine::v4_sync: return "cache_v4_sync";
	case cache_routine::v5tej_sync: return "cache_v5tej_sync";
	case cache_routine::v6_sync: return "cache_v6_sync";
	case cache_routine::v7_sync: return "cache_v7_sync";
	case cache_routine::fa526_sync: return "cache_fa526_sync";
	case cache_routine::mpu94x_sync: return "cache_mpu94x_sync";
	case cache_routine::mpu74x_sync: return "cache_mpu74x_sync";
	}
	return nullptr;
}

struct cache_row_expect {
	uint32_t id_value;
	uint32_t id_mask;
	cache_routine start;
	cache_routine stop;
	cache_routine sync;
};

/* The rows cache_cpu_table must hold, first match wins. Internal linkage:
 * target code reaches it PC-relative, never through the GOT. */
constexpr cache_row_expect cache_expected_table[CACHE_ROW_COUNT] = {
	{0x41000000, 0xff00f000,
	 cache_routine::none, cache_routine::none, cache_routine::none},
	{0x41007000, 0xfff8fe00,
	 cache_routine::none, cache_routine::none, cache_routine::none},
	{0x41807200, 0xffffff00,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::none},
	{0x41007400, 0xff00ff00,
	 cache_routine::mpu74x_start, cache_routine::mpu74x_stop, cache_routine::mpu74x_sync},
	{0x41009400, 0xff00ff00,
	 cache_routine::mpu94x_start, cache_routine::mpu94x_stop, cache_routine::mpu94x_sync},
	{0x41069260, 0xff0ffff0,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v5tej_sync},
	{0x00007000, 0x0000f000,
	 cache_routine::none, cache_routine::none, cache_routine::none},
	{0x4401a100, 0xffffffe0,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v4_sync},
	{0x6901b110, 0xfffffff0,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v4_sync},
	{0x56056900, 0xffffff00,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v4_sync},
	{0x56158000, 0xfffff000,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v5tej_sync},
	{0x56050000, 0xff0f0000,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v5tej_sync},
	{0x66015261, 0xff01fff1,
	 cache_routine::fa526_start, cache_routine::v4_stop, cache_routine::fa526_sync},
	{0x00020000, 0x000f0000,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v4_sync},
	{0x00050000, 0x000f0000,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v4_sync},
	{0x00060000, 0x000f0000,
	 cache_routine::v4_start, cache_routine::v4_stop, cache_routine::v5tej_sync},
	{0x0007b000, 0x000ff000,
	 cache_routine::v6_start, cache_routine::v4_stop, cache_routine::v6_sync},
	{0x000f0000, 0x000f0000,
	 cache_routine::v7_start, cache_routine::v7_stop, cache_routine::v7_sync},
	{0x00000000, 0x00000000,
	 cache_routine::none, cache_routine::none, cache_routine::none},
};

constexpr bool cache_row_matches(uint32_t id_value, uint32_t id_mask, uint32_t midr)
{
	return ((id_value ^ midr) & id_mask) == 0;
}

/* Index of the first expected row that a MIDR matches. */
constexpr int cache_expected_row(uint32_t midr)
{
	for (int i = 0; i < CACHE_ROW_COUNT; i++)
		if (cache_row_matches(cache_expected_table[i].id_value,
				      cache_expected_table[i].id_mask, midr))
			return i;
	return -1;
}

static_assert(cache_expected_table[CACHE_ROW_COUNT - 1].id_mask == 0,
	      "the last row must match every processor");

#endif /* !__ASSEMBLER__ */
#endif
