# Records the UEFI stub hands to the kernel: fuzzing of the event-log
# sizing, and the runs on real firmware (EDK2 on QEMU).
FUZZ_SRCS_tpm_log := stub/tpm_log.cpp stub/log.cpp stub/format.cpp stub/system_table.cpp lib/string.cpp

# The LoadFile2 test application (tests/efiapp), a PE32 image of its own.
EFIAPP_BUILD := $(BUILD)/efiapp
EFIAPP_OBJS  := $(EFIAPP_BUILD)/pe_header.o $(EFIAPP_BUILD)/initrd_provider.o \
                $(EFIAPP_BUILD)/efiapp_files.o

$(EFIAPP_BUILD)/%.o: tests/efiapp/%.cpp
	@mkdir -p $(@D)
	$(call quiet,CXX,$@)$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

$(EFIAPP_BUILD)/%.o: tests/efiapp/%.S
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

$(EFIAPP_BUILD)/initrd_provider.elf: $(EFIAPP_OBJS) tests/efiapp/app.ld
	$(call quiet,LD,$@)$(LD_T) -nostdlib -static --fix-v4bx --gc-sections --no-warn-rwx-segments --build-id=none \
		-T tests/efiapp/app.ld -o $@ $(EFIAPP_OBJS)

$(EFIAPP_BUILD)/initrd_provider.efi: $(EFIAPP_BUILD)/initrd_provider.elf
	$(call quiet,OBJCOPY,$@)$(OBJCOPY_T) -O binary -j .head -j .text $< $@

.PHONY: efiapp
efiapp: $(EFIAPP_BUILD)/initrd_provider.efi

-include $(EFIAPP_OBJS:.o=.d)

# Real-firmware runs: EDK2 on QEMU with ramfb, virtio-rng, swtpm and FAT
# disks (tests/rig/records_run.py).
RECORDS_RIG := python3 tests/rig/records_run.py --build $(BUILD) --make "$(MAKE)"

.PHONY: rig-records demo-records
rig-records: $(DEMO_BUILD)/kernel.bin $(EFIAPP_BUILD)/initrd_provider.efi
	@$(RECORDS_RIG)

demo-records: $(DEMO_BUILD)/kernel.bin $(EFIAPP_BUILD)/initrd_provider.efi
	@$(RECORDS_RIG) --demo

TEST_TARGETS += rig-records
DEMO_TARGETS += demo-records
