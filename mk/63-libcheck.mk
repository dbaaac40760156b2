# The image's copy and checksum objects on the target (QEMU virt) with
# unaligned accesses faulting, against byte loops: what the host tests
# cannot see, the ldm/stm blocks and the ARM code itself.
LIB_CHECK_DIR  := $(BUILD)/libcheck
LIB_CHECK_OBJS := $(LIB_CHECK_DIR)/start.o $(LIB_CHECK_DIR)/main.o \
	$(T_BUILD)/lib/string.o $(T_BUILD)/boot/crc32.o
LIB_CHECK_ELF  := $(LIB_CHECK_DIR)/libcheck.elf

$(LIB_CHECK_DIR)/%.o: tests/libcheck/%.S $(T_FLAGS_FILE)
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -c $< -o $@

$(LIB_CHECK_DIR)/%.o: tests/libcheck/%.cpp $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,CXX,$@)$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

$(LIB_CHECK_ELF): $(LIB_CHECK_OBJS) tests/libcheck/libcheck.ld
	$(call quiet,LD,$@)$(LD_T) -nostdlib -static --fix-v4bx --no-warn-rwx-segments --build-id=none \
		-T tests/libcheck/libcheck.ld -o $@ $(LIB_CHECK_OBJS)

.PHONY: lib-check
lib-check: $(LIB_CHECK_ELF)
	@timeout -k 2 60 qemu-system-arm -M virt -cpu cortex-a15 -m 128 -display none -nic none \
		-serial null -monitor none -semihosting-config enable=on,target=native \
		-kernel $(LIB_CHECK_ELF) 2>&1

TEST_TARGETS += lib-check

-include $(LIB_CHECK_DIR)/main.d
