# The image as a UEFI application on real firmware: EDK2 (-kernel, removable
# media, UEFI Shell) and U-Boot's bootefi, each boot checked by the demo
# kernel's report and the stub's console lines.
#   make rig-uefi      every run, one verdict each
#   make demo-uefi     the same runs, printing each report
UEFI_RIG := python3 $(RIG_DIR)/uefi_run.py --build $(BUILD) --make "$(MAKE)"

.PHONY: rig-uefi demo-uefi
rig-uefi: $(DEMO_BUILD)/kernel.bin
	@$(UEFI_RIG) edk2 shell uboot

demo-uefi: $(DEMO_BUILD)/kernel.bin
	@$(UEFI_RIG) --verbose edk2 shell uboot

TEST_TARGETS += rig-uefi
DEMO_TARGETS += demo-uefi
