/* The processor state in which the firmware started the stub and in which
 * the stub left it, kept for the kernel as a configuration table. */
#ifndef KAVRO_STUB_CPU_STATE_H
#define KAVRO_STUB_CPU_STATE_H

#include <stddef.h>
#include "stub/efi/efi.h"

struct stub_cpu_record {
	uint32_t entry_cpsr;
	uint32_t entry_sctlr; /* HSCTLR when entered in HYP mode */
	uint32_t exit_cpsr;
	uint32_t exit_sctlr;
};
static_assert(sizeof(stub_cpu_record) == 16);
static_assert(offsetof(stub_cpu_record, entry_cpsr) == 0);
static_assert(offsetof(stub_cpu_record, entry_sctlr) == 4);
static_assert(offsetof(stub_cpu_record, exit_cpsr) == 8);
static_assert(offsetof(stub_cpu_record, exit_sctlr) == 12);

/* ef79e4aa-3c3d-4989-b902-07a943e550d2 */
constexpr EFI_GUID stub_cpu_record_guid = {
	0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

inline constexpr uint32_t stub_psr_mode_mask = 0x1f;
inline constexpr uint32_t stub_psr_mode_hyp = 0x1a;

/* The record installed by stub_cpu_entry_check; null before. */
extern stub_cpu_record *stub_cpu_record_ptr;

/* Register reads, target-only (cpu_state_arm.cpp); host tests provide their own. */
extern "C" uint32_t stub_cpu_read_cpsr();
extern "C" uint32_t stub_cpu_read_sctlr();
extern "C" uint32_t stub_cpu_read_hsctlr();
extern "C" uint32_t stub_cpu_read_id_mmfr0();
extern "C" uint32_t stub_cpu_read_id_pfr0();
extern "C" uint32_t stub_cpu_read_id_isar1();

/* ID_PFR0 bits 7:4, the Thumb field: 3 is Thumb-2, as every ARMv7 has. */
constexpr bool stub_cpu_has_thumb2(uint32_t id_pfr0)
{
	return ((id_pfr0 >> 4) & 0xf) >= 3;
}

/* ID_ISAR1 bits 27:24, the interworking field: 3 is ARMv7's, where an
 * ARM-state ALU write to PC (the "mov pc, lr" return of ARMv4 code) changes
 * state by bit 0. ARMv6T2 has Thumb-2 but stops at 2. */
constexpr bool stub_cpu_alu_interworks(uint32_t id_isar1)
{
	return ((id_isar1 >> 24) & 0xf) >= 3;
}

/* ID_MMFR0 bits 3:0 as a signed field: 5 to 7 mean long descriptors. */
constexpr bool stub_cpu_has_lpae(uint32_t id_mmfr0)
{
	const int32_t vmsa = static_cast<int32_t>(id_mmfr0 << 28) >> 28;
	return vmsa >= 5;
}

constexpr bool stub_cpu_in_hyp(uint32_t cpsr)
{
	return (cpsr & stub_psr_mode_mask) == stub_psr_mode_hyp;
}

/* The control register of the mode given by cpsr: HSCTLR in HYP, else SCTLR. */
uint32_t stub_cpu_control_register(uint32_t cpsr);

/* Reports the entry state, installs the record and refuses processors
 * without the Large Physical Address Extension. */
EFI_STATUS stub_cpu_entry_check();

/* Stores the exit state; runs after ExitBootServices, calls no firmware. */
void stub_cpu_record_exit();

#endif
