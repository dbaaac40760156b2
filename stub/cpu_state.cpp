/*
 * Records the processor mode and control register at entry and at exit in one pool block that is
 * published as a configuration table. The entry check must have succeeded before the exit state is
 * stored, because that step writes through the shared pointer without a test.
 */
#include "stub/cpu_state.h"
#include "stub/log.h"
#include "stub/system_table.h"

stub_cpu_record *stub_cpu_record_ptr;

uint32_t stub_cpu_control_register(uint32_t cpsr)
{
	return stub_cpu_in_hyp(cpsr) ? stub_cpu_read_hsctlr() : stub_cpu_read_sctlr();
}

EFI_STATUS stub_cpu_entry_check()
{
	EFI_BOOT_SERVICES *bs = stub_system_table_ptr->BootServices;
	const uint32_t cpsr = stub_cpu_read_cpsr();
	const uint32_t control = stub_cpu_control_register(cpsr);
	stub_log("\0016Entering in %s mode with MMU %sabled\n", stub_cpu_in_hyp(cpsr) ? "HYP" : "SVC",
	         (control & 1) ? "en" : "dis");

	void *block = nullptr;
	EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(stub_cpu_record), &block);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: allocate_pool() failed\n");
		return status;
	}
	stub_cpu_record_ptr = static_cast<stub_cpu_record *>(block);
	stub_cpu_record_ptr->entry_cpsr = cpsr;
	stub_cpu_record_ptr->entry_sctlr = control;

	// The firmware keeps the pointer, not a copy, so the exit fields written later show up in the
	// published record.
	status = bs->InstallConfigurationTable(&stub_cpu_record_guid, block);
	if (status != EFI_SUCCESS) {
		stub_log("\0013ERROR: install_configuration_table() failed\n");
		bs->FreePool(block);
		stub_cpu_record_ptr = nullptr;
		return status;
	}

	if (!stub_cpu_has_lpae(stub_cpu_read_id_mmfr0())) {
		stub_log("\0013ERROR: This LPAE kernel is not supported by your CPU\n");
		// Installing a null table removes the entry. This precedes FreePool so that no entry
		// points at freed memory.
		bs->InstallConfigurationTable(&stub_cpu_record_guid, nullptr);
		bs->FreePool(block);
		stub_cpu_record_ptr = nullptr;
		return EFI_UNSUPPORTED;
	}
	return EFI_SUCCESS;
}

void stub_cpu_record_exit()
{
	const uint32_t cpsr = stub_cpu_read_cpsr();
	stub_cpu_record_ptr->exit_cpsr = cpsr;
	stub_cpu_record_ptr->exit_sctlr = stub_cpu_control_register(cpsr);
}
