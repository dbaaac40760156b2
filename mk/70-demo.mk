# Demo kernel, test loader and the QEMU/U-Boot test rig.
#   make demo-kernel [DEMO_PAD=8M]   build/demo/kernel.bin, or kernel-8M.bin padded to 8 MiB
#   make rig-direct rig-cpus rig-uboot rig-loader rig-bad
#   make demo-peers                  direct and U-Boot boots, each report with a verdict
DEMO_DIR    := tests/demo
LOADER_DIR  := tests/loader
RIG_DIR     := tests/rig
DEMO_BUILD  := $(BUILD)/demo
DEMO_PAD    ?=

# Both run on every core, whatever ARCH the image is built for.
DEMO_ARCH     := -march=armv4 -marm
DEMO_CXXFLAGS := $(filter-out $(ARCH_FLAGS),$(TARGET_CXXFLAGS)) $(DEMO_ARCH)
DEMO_ASFLAGS  := $(filter-out $(ARCH_FLAGS),$(TARGET_ASFLAGS)) $(DEMO_ARCH)
DEMO_LDFLAGS  := -nostdlib -static --fix-v4bx --gc-sections --orphan-handling=error \
	--no-warn-rwx-segments --build-id=none

DEMO_OBJS := $(patsubst %.cpp,$(DEMO_BUILD)/obj/%.o,$(notdir $(wildcard $(DEMO_DIR)/*.cpp))) \
	$(patsubst %.S,$(DEMO_BUILD)/obj/%.o,$(notdir $(wildcard $(DEMO_DIR)/*.S)))

$(DEMO_BUILD)/obj/%.o: $(DEMO_DIR)/%.cpp
	@mkdir -p $(@D)
	$(call quiet,CXX,$@)$(CXX_T) $(DEMO_CXXFLAGS) -MMD -MP -c $< -o $@

$(DEMO_BUILD)/obj/%.o: $(DEMO_DIR)/%.S
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(DEMO_ASFLAGS) -MMD -MP -c $< -o $@

$(DEMO_BUILD)/kernel.elf: $(DEMO_OBJS) $(DEMO_DIR)/demo.ld
	$(call quiet,LD,$@)$(LD_T) $(DEMO_LDFLAGS) -T $(DEMO_DIR)/demo.ld -o $@ $(DEMO_OBJS)

$(DEMO_BUILD)/kernel.raw: $(DEMO_BUILD)/kernel.elf
	$(call quiet,OBJCOPY,$@)$(OBJCOPY_T) -O binary $< $@

$(DEMO_BUILD)/kernel.bin: $(DEMO_BUILD)/kernel.raw $(DEMO_DIR)/finish.py
	$(call quiet,GEN,$@)python3 $(DEMO_DIR)/finish.py $< $@

$(DEMO_BUILD)/kernel-%.bin: $(DEMO_BUILD)/kernel.raw $(DEMO_DIR)/finish.py
	$(call quiet,GEN,$@)python3 $(DEMO_DIR)/finish.py --size $* $< $@

.PHONY: demo-kernel
demo-kernel: $(DEMO_BUILD)/kernel.bin $(if $(strip $(DEMO_PAD)),$(DEMO_BUILD)/kernel-$(strip $(DEMO_PAD)).bin)

# The test loader: position-independent, run as QEMU's -kernel on virt.
LOADER_OBJS := $(DEMO_BUILD)/obj/loader.o

$(DEMO_BUILD)/obj/loader.o: $(LOADER_DIR)/loader.S
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(filter-out $(ARCH_FLAGS),$(TARGET_ASFLAGS)) -march=armv7-a -marm -MMD -MP -c $< -o $@

$(DEMO_BUILD)/loader.elf: $(LOADER_OBJS) $(LOADER_DIR)/loader.ld
	$(call quiet,LD,$@)$(LD_T) $(DEMO_LDFLAGS) -T $(LOADER_DIR)/loader.ld -o $@ $(LOADER_OBJS)

$(DEMO_BUILD)/loader.bin: $(DEMO_BUILD)/loader.elf
	$(call quiet,OBJCOPY,$@)$(OBJCOPY_T) -O binary $< $@

.PHONY: demo-loader
demo-loader: $(DEMO_BUILD)/loader.bin

-include $(DEMO_OBJS:.o=.d) $(LOADER_OBJS:.o=.d)

# Rig runs. Each packs what it needs through `make image`, then boots it.
RIG := python3 $(RIG_DIR)/run.py --build $(BUILD) --make "$(MAKE)"
RIG_DEPS := $(DEMO_BUILD)/kernel.bin $(DEMO_BUILD)/loader.bin

.PHONY: rig-direct rig-cpus rig-uboot rig-loader rig-bad demo-peers
rig-direct rig-cpus rig-uboot rig-loader rig-bad: $(RIG_DEPS)
	@$(RIG) $(@:rig-%=%)

demo-peers: $(RIG_DEPS)
	@$(RIG) --verbose direct uboot

# The rig's own expectations, checked without QEMU.
.PHONY: rig-model
rig-model:
	@python3 $(RIG_DIR)/test_model.py

TEST_TARGETS += rig-model rig-direct rig-cpus rig-uboot rig-loader rig-bad
DEMO_TARGETS += demo-peers
