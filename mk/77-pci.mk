# PCI bus mastering at the exit from boot services, on real firmware: EDK2
# on QEMU with bridges, read back by the demo kernel (tests/rig/pci_run.py).
PCI_RIG := python3 $(RIG_DIR)/pci_run.py --build $(BUILD) --make "$(MAKE)"

.PHONY: rig-pci demo-pci
rig-pci: $(DEMO_BUILD)/kernel.bin
	@$(PCI_RIG)

demo-pci: $(DEMO_BUILD)/kernel.bin
	@$(PCI_RIG) --verbose

TEST_TARGETS += rig-pci
DEMO_TARGETS += demo-pci
