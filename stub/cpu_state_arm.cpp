/* Register reads for the processor-state record. HSCTLR is read only in
 * HYP mode, where it exists. */
#include "stub/cpu_state.h"
#include "boot/sysreg.h"

extern "C" uint32_t stub_cpu_read_cpsr()
{
	uint32_t cpsr;
	__asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
	return cpsr;
}

extern "C" uint32_t stub_cpu_read_sctlr()
{
	return SYSREG_READ(SCTLR);
}

extern "C" uint32_t stub_cpu_read_hsctlr()
{
	return SYSREG_READ(HSCTLR);
}

namespace {
/* MIDR architecture field 0xf: the feature registers exist. */
bool has_cpuid_scheme()
{
	constexpr uint32_t cpuid_scheme = 0xf;
	return ((SYSREG_READ(MIDR) >> 16) & 0xf) == cpuid_scheme;
}
} // namespace

/* These two read 0 before the CPUID scheme, which has no register to read. */
extern "C" uint32_t stub_cpu_read_id_pfr0()
{
	return has_cpuid_scheme() ? SYSREG_READ(ID_PFR0) : 0;
}

extern "C" uint32_t stub_cpu_read_id_isar1()
{
	return has_cpuid_scheme() ? SYSREG_READ(ID_ISAR1) : 0;
}

extern "C" uint32_t stub_cpu_read_id_mmfr0()
{
	return SYSREG_READ(ID_MMFR0);
}
