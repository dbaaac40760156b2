/*
 * Defines the functions the stub calls beyond its own code. The register and layout readers answer
 * from globals that a test sets beforehand, while both entries into the boot core throw, which
 * unwinds to the test with the arguments in hand.
 */
#include "tests/host/fake_boot_core.h"
#include "stub/cpu_state.h"
#include "stub/handoff.h"
#include "stub/memory.h"

namespace fake {
stub_image_bounds image_bounds;
uint32_t kernel_length = default_kernel_length;
cpu_registers cpu;

std::string console_text(const firmware &fw)
{
	std::string s = fw.console();
	std::string out;
	// Drops a CR only when an LF follows at once; a lone CR, or one at the very end, stays.
	for (size_t i = 0; i < s.size(); ++i)
		if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
			out.push_back(s[i]);
	return out;
}
} // namespace fake

extern "C" void boot_resume_from_stub(uint32_t kernel, uint32_t tree, uint32_t tree_size)
{
	throw fake::entered_boot_core{kernel, tree, tree_size, 0};
}

extern "C" void stub_resume_in_copy(uint32_t home, uint32_t kernel, uint32_t tree, uint32_t tree_size)
{
	throw fake::entered_boot_core{kernel, tree, tree_size, home};
}

stub_image_bounds stub_image_layout()
{
	return fake::image_bounds;
}

uint32_t stub_kernel_length()
{
	return fake::kernel_length;
}

extern "C" uint32_t stub_cpu_read_cpsr()
{
	return fake::cpu.cpsr;
}

extern "C" uint32_t stub_cpu_read_sctlr()
{
	// Counted so that a test can tell whether the stub read this register at all.
	++fake::cpu.sctlr_reads;
	return fake::cpu.sctlr;
}

extern "C" uint32_t stub_cpu_read_hsctlr()
{
	++fake::cpu.hsctlr_reads;
	return fake::cpu.hsctlr;
}

extern "C" uint32_t stub_cpu_read_id_pfr0()
{
	return fake::cpu.id_pfr0;
}

extern "C" uint32_t stub_cpu_read_id_isar1()
{
	return fake::cpu.id_isar1;
}

extern "C" uint32_t stub_cpu_read_id_mmfr0()
{
	return fake::cpu.id_mmfr0;
}
