/* Cache and MMU dispatch: look the running processor up by its MIDR and
 * run the matching row's operation word in place.
 *
 * No stack, no memory but the table. r4 (kernel address, bit 0 = caches
 * not yet on), r5, r7, r8 and sp survive every entry; r6, r10 and r11
 * survive the stop, r6 the sync. The walker uses r1, r2, r9 and r12 and
 * leaves r9 = MIDR for the routine it enters.
 *
 * A processor without CP15 faults on the MIDR read; there is no row for
 * such cores and nothing here can detect them. */
#include "boot/asm.h"
#include "boot/sysreg.h"
#include "boot/cache_cpu_table.h"

	.arch armv4

	.section .text.cache.start, "ax"
FUNC cache_start_all
	mov	r3, #CACHE_OP_START
	b	cache_pick_routine
ENDFUNC cache_start_all

	.section .text.cache.walker, "ax"
/* r3 = operation number. Never returns here: the operation word reached
 * returns to the dispatch entry's caller. */
FUNC cache_pick_routine
	ldr	r12, .Ltable_offset
.Ltable_base:
	add	r12, pc, r12
	sysreg_read(r9, MIDR)
1:	ldr	r1, [r12, #CACHE_ROW_ID_VALUE]
	ldr	r2, [r12, #CACHE_ROW_ID_MASK]
	eor	r1, r1, r9
	tst	r1, r2
	addne	r12, r12, #CACHE_ROW_SIZE
	bne	1b				@ the last row matches all
	add	pc, r12, r3
.Ltable_offset:
	.long	cache_cpu_table - (.Ltable_base + 8)
ENDFUNC cache_pick_routine

/* Each operation word is executed where it stands: a relative branch to
 * the family routine, or a plain return when there is nothing to do. */
	.macro row value, mask, start, stop, sync
	.long	\value, \mask
	.ifc \start,-
	mov	pc, lr
	.else
	b	\start
	.endif
	.ifc \stop,-
	mov	pc, lr
	.else
	b	\stop
	.endif
	.ifc \sync,-
	mov	pc, lr
	.else
	b	\sync
	.endif
	.endm

	.section .text.cache.table, "ax"
OBJECT cache_cpu_table
	/* ARM pre-ARM7 IDs, ARMv3 ARM7s: no cache handling */
	row	0x41000000, 0xff00f000, -, -, -
	row	0x41007000, 0xfff8fe00, -, -, -
	/* ARM720T */
	row	0x41807200, 0xffffff00, cache_v4_start, cache_v4_stop, -
	/* ARM740T: protection unit, unified cache */
	row	0x41007400, 0xff00ff00, cache_mpu74x_start, cache_mpu74x_stop, cache_mpu74x_sync
	/* ARM940T, ARM946E-S: protection unit, separate caches */
	row	0x41009400, 0xff00ff00, cache_mpu94x_start, cache_mpu94x_stop, cache_mpu94x_sync
	/* ARM926EJ-S */
	row	0x41069260, 0xff0ffff0, cache_v4_start, cache_v4_stop, cache_v5tej_sync
	/* other ARM7 IDs, any implementer */
	row	0x00007000, 0x0000f000, -, -, -
	/* StrongARM SA-110, SA-1100 */
	row	0x4401a100, 0xffffffe0, cache_v4_start, cache_v4_stop, cache_v4_sync
	/* StrongARM SA-1110 */
	row	0x6901b110, 0xfffffff0, cache_v4_start, cache_v4_stop, cache_v4_sync
	/* Marvell ARMv5TE cores */
	row	0x56056900, 0xffffff00, cache_v4_start, cache_v4_stop, cache_v4_sync
	row	0x56158000, 0xfffff000, cache_v4_start, cache_v4_stop, cache_v5tej_sync
	row	0x56050000, 0xff0f0000, cache_v4_start, cache_v4_stop, cache_v5tej_sync
	/* Faraday FA526 */
	row	0x66015261, 0xff01fff1, cache_fa526_start, cache_v4_stop, cache_fa526_sync
	/* ARMv4T, ARMv5TE, ARMv5TEJ of any implementer */
	row	0x00020000, 0x000f0000, cache_v4_start, cache_v4_stop, cache_v4_sync
	row	0x00050000, 0x000f0000, cache_v4_start, cache_v4_stop, cache_v4_sync
	row	0x00060000, 0x000f0000, cache_v4_start, cache_v4_stop, cache_v5tej_sync
	/* ARM11 cores reporting architecture code 7 */
	row	0x0007b000, 0x000ff000, cache_v6_start, cache_v4_stop, cache_v6_sync
	/* CPUID scheme: ARMv7, ARMv8 AArch32, CPUID-scheme ARMv6 */
	row	0x000f0000, 0x000f0000, cache_v7_start, cache_v7_stop, cache_v7_sync
	/* everything else */
	row	0x00000000, 0x00000000, -, -, -
ENDOBJECT cache_cpu_table
	.if (. - cache_cpu_table) != CACHE_ROW_COUNT * CACHE_ROW_SIZE
	.error "cache_cpu_table has the wrong size"
	.endif

	.section .text.cache.dispatch, "ax"
FUNC cache_stop_all
	mov	r3, #CACHE_OP_STOP
	b	cache_pick_routine
ENDFUNC cache_stop_all

/* r0 = start, r1 = end (exclusive); the routines take the end in r11. */
FUNC cache_sync_range
	mov	r11, r1
	mov	r3, #CACHE_OP_SYNC
	b	cache_pick_routine
ENDFUNC cache_sync_range
