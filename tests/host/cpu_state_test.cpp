#include <gtest/gtest.h>

#include <cstring>

#include "stub/cpu_state.h"
#include "stub/log.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

class CpuStateTest : public fake::fixture {
protected:
	CpuStateTest()
	{
		stub_log_threshold = 7;
		fake::cpu = fake::cpu_registers();
		stub_cpu_record_ptr = nullptr;
	}

	const stub_cpu_record *installed() const
	{
		return static_cast<const stub_cpu_record *>(fw.config_table(stub_cpu_record_guid));
	}
};

TEST_F(CpuStateTest, LpaeField)
{
	struct lpae_case {
		uint32_t mmfr0;
		bool present;
	};
	const lpae_case cases[] = {
		{0x0, false}, {0x3, false}, {0x4, false}, {0x5, true}, {0x6, true}, {0x7, true},
		{0x8, false}, {0xf, false}, {0x10201105, true}, {0xfffffff4, false}, {0x00000015, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(stub_cpu_has_lpae(c.mmfr0), c.present) << std::hex << c.mmfr0;
}

TEST_F(CpuStateTest, EntryStateReportedAndRecorded)
{
	struct entry_case {
		const char *what;
		uint32_t cpsr, sctlr, hsctlr;
		std::string message;
		uint32_t recorded_control;
		bool hyp;
	};
	const std::vector<entry_case> cases = {
		{"HYP, HYP MMU off", 0x600001da, 0x00c5187d, 0x30c50830, "Entering in HYP mode with MMU disabled\n",
		 0x30c50830, true},
		{"HYP, HYP MMU on", 0x000001da, 0x0, 0x30c5187d, "Entering in HYP mode with MMU enabled\n", 0x30c5187d, true},
		{"SVC, MMU on", 0x600001d3, 0x00c5187d, 0x0, "Entering in SVC mode with MMU enabled\n", 0x00c5187d, false},
		{"SVC, MMU off", 0x000001d3, 0x00c50078, 0x1, "Entering in SVC mode with MMU disabled\n", 0x00c50078, false},
		{"System mode counts as SVC", 0x0000001f, 0x00c5187d, 0x0, "Entering in SVC mode with MMU enabled\n",
		 0x00c5187d, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		fake::cpu = fake::cpu_registers();
		fake::cpu.cpsr = c.cpsr;
		fake::cpu.sctlr = c.sctlr;
		fake::cpu.hsctlr = c.hsctlr;
		ASSERT_EQ(stub_cpu_entry_check(), EFI_SUCCESS);
		EXPECT_EQ(fake::console_text(fw), "EFI stub: " + c.message);
		const stub_cpu_record *r = installed();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r, stub_cpu_record_ptr);
		EXPECT_EQ(r->entry_cpsr, c.cpsr);
		EXPECT_EQ(r->entry_sctlr, c.recorded_control);
		/* HSCTLR exists only in HYP mode: never read elsewhere. */
		EXPECT_EQ(fake::cpu.hsctlr_reads != 0, c.hyp);
		EXPECT_EQ(fake::cpu.sctlr_reads != 0, !c.hyp);
		const auto pools = fw.calls_named("AllocatePool");
		ASSERT_EQ(pools.size(), 1u);
		EXPECT_EQ(pools[0].args[0], EfiLoaderData);
		EXPECT_EQ(pools[0].args[1], 16u);
	}
}

TEST_F(CpuStateTest, QuietHidesTheMessageNotTheRecord)
{
	const int32_t saved = stub_log_threshold;
	stub_log_threshold = 4;
	EXPECT_EQ(stub_cpu_entry_check(), EFI_SUCCESS);
	stub_log_threshold = saved;
	EXPECT_EQ(fake::console_text(fw), "");
	EXPECT_NE(installed(), nullptr);
}

TEST_F(CpuStateTest, Failures)
{
	struct failure_case {
		const char *what;
		const char *service;
		uint32_t mmfr0;
		EFI_STATUS status;
		std::string error;
	};
	const std::vector<failure_case> cases = {
		{"pool", "AllocatePool", 0x5, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: allocate_pool() failed\n"},
		{"install", "InstallConfigurationTable", 0x5, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: install_configuration_table() failed\n"},
		{"VMSA 4", nullptr, 0x4, EFI_UNSUPPORTED, "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n"},
		{"VMSA 15", nullptr, 0xf, EFI_UNSUPPORTED, "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		fake::cpu = fake::cpu_registers();
		fake::cpu.id_mmfr0 = c.mmfr0;
		if (c.service)
			fw.fail(c.service, c.status);
		EXPECT_EQ(stub_cpu_entry_check(), c.status);
		EXPECT_EQ(fake::console_text(fw), "EFI stub: Entering in SVC mode with MMU enabled\n" + c.error);
		EXPECT_EQ(installed(), nullptr);
		EXPECT_TRUE(fw.live_allocations().empty());
	}
}

TEST_F(CpuStateTest, ExitStateCompletesTheRecord)
{
	ASSERT_EQ(stub_cpu_entry_check(), EFI_SUCCESS);
	const stub_cpu_record entry = *installed();
	struct exit_case {
		uint32_t cpsr;
		uint32_t expected_control;
	};
	for (const auto &c : {exit_case{0x600001d3, fake::cpu.sctlr}, exit_case{0x600001da, fake::cpu.hsctlr}}) {
		fake::cpu.cpsr = c.cpsr;
		stub_cpu_record_exit();
		const stub_cpu_record *r = installed();
		EXPECT_EQ(r->entry_cpsr, entry.entry_cpsr);
		EXPECT_EQ(r->entry_sctlr, entry.entry_sctlr);
		EXPECT_EQ(r->exit_cpsr, c.cpsr);
		EXPECT_EQ(r->exit_sctlr, c.expected_control);
	}
}

} // namespace
