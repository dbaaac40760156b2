# The stub's failure paths on real firmware: a test application that
# interposes on EDK2's services and starts the image (tests/efiapp
# interposer*), driven by tests/rig/faults_run.py.
INTERPOSER_OBJS := $(EFIAPP_BUILD)/pe_header.o $(EFIAPP_BUILD)/interposer.o $(EFIAPP_BUILD)/interposer_wrap.o \
                   $(EFIAPP_BUILD)/efiapp_files.o

$(EFIAPP_BUILD)/interposer.elf: $(INTERPOSER_OBJS) tests/efiapp/app.ld
	$(call quiet,LD,$@)$(LD_T) -nostdlib -static --fix-v4bx --gc-sections --no-warn-rwx-segments --build-id=none \
		-T tests/efiapp/app.ld -o $@ $(INTERPOSER_OBJS)

$(EFIAPP_BUILD)/interposer.efi: $(EFIAPP_BUILD)/interposer.elf
	$(call quiet,OBJCOPY,$@)$(OBJCOPY_T) -O binary -j .head -j .text $< $@

efiapp: $(EFIAPP_BUILD)/interposer.efi

-include $(INTERPOSER_OBJS:.o=.d)

FAULTS_RIG := python3 $(RIG_DIR)/faults_run.py --build $(BUILD) --make "$(MAKE)"

.PHONY: rig-faults
rig-faults: $(DEMO_BUILD)/kernel.bin $(EFIAPP_BUILD)/interposer.efi
	@$(FAULTS_RIG)

TEST_TARGETS += rig-faults
