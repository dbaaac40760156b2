# Cache, MMU and HYP routines: the processor-type table decoded from a linked
# ELF (host test) and bare-metal checks under QEMU on several CPU models.
CC_CHECK_DIR  := $(BUILD)/cachecheck
CC_CHECK_MINE := cache_dispatch cache_v4 cache_v5tej cache_v6 cache_v7 cache_fa526 \
	cache_mpu94x cache_mpu74x mmu_flat_map hyp_service
CC_CHECK_TOBJS := $(addprefix $(T_BUILD)/boot/,$(addsuffix .o,$(CC_CHECK_MINE)))
CC_CHECK_HOBJS := $(addprefix $(CC_CHECK_DIR)/,start.o hyp.o main.o)
CC_CHECK_ELF  := $(CC_CHECK_DIR)/cachecheck.elf
CC_CHECK_BIN  := $(CC_CHECK_DIR)/cachecheck.bin
# The fixture runs wherever it is loaded: no jump or lookup tables of
# absolute addresses.
CC_CHECK_CXXFLAGS := $(TARGET_CXXFLAGS) -fno-jump-tables -fno-tree-switch-conversion

$(CC_CHECK_DIR)/%.o: tests/cachecheck/%.S $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

$(CC_CHECK_DIR)/%.o: tests/cachecheck/%.cpp $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,CXX,$@)$(CXX_T) $(CC_CHECK_CXXFLAGS) -MMD -MP -c $< -o $@

$(CC_CHECK_ELF): $(CC_CHECK_HOBJS) $(CC_CHECK_TOBJS) tests/cachecheck/cachecheck.ld
	$(call quiet,LD,$@)$(LD_T) -nostdlib -static --fix-v4bx --no-warn-rwx-segments --build-id=none \
		-T tests/cachecheck/cachecheck.ld --emit-relocs \
		-o $@ $(CC_CHECK_HOBJS) $(CC_CHECK_TOBJS)
	@sh tests/cachecheck/no_abs_relocs.sh $@

$(CC_CHECK_BIN): $(CC_CHECK_ELF)
	$(call quiet,OBJCOPY,$@)$(OBJCOPY_T) -O binary $< $@

.PHONY: cachecheck cache-table-test
cachecheck: $(CC_CHECK_BIN)
	@sh tests/cachecheck/run.sh $(CC_CHECK_BIN)

# The table test is part of unit_tests; here it must find the ELF.
$(BUILD)/host/tests/host/cache_cpu_table_test.o: HOST_CXXFLAGS += \
	-DKAVRO_CACHE_TABLE_ELF='"$(abspath $(CC_CHECK_ELF))"'
cache-table-test: $(CC_CHECK_ELF) $(BUILD)/host/unit_tests
	KAVRO_CACHE_TABLE_ELF=$(CC_CHECK_ELF) KAVRO_CACHE_TABLE_REQUIRED=1 \
		$(BUILD)/host/unit_tests --gtest_brief=1 --gtest_filter='CacheCpuTable*'

TEST_TARGETS += cachecheck cache-table-test

-include $(CC_CHECK_HOBJS:.o=.d)
