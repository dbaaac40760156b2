# The device-tree hand-over fuzz target runs the stub against the fake
# firmware of the host tests, which reports its own misuse through
# GoogleTest: that is linked in, built like the target.
stub_handoff_srcs := stub/handoff.cpp stub/files.cpp stub/memory.cpp stub/remap.cpp stub/secure_boot.cpp \
	stub/options.cpp stub/pci.cpp stub/cpu_state.cpp stub/heap_reserve.cpp stub/log.cpp stub/format.cpp \
	stub/text.cpp stub/system_table.cpp boot/dt_check.cpp stub/cmdline.cpp stub/measure.cpp stub/video_request.cpp lib/string.cpp \
	tests/host/fake_firmware.cpp tests/host/fake_file_system.cpp tests/host/fake_boot_core.cpp
FUZZ_SRCS_stub_tree_handoff := $(stub_handoff_srcs)

$(BUILD)/fuzz/gtest/gtest-all.o: $(GTEST_DIR)/src/gtest-all.cc
	@mkdir -p $(@D)
	$(call quiet,FUZZCXX,$@)$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -I$(GTEST_DIR) -I$(GTEST_DIR)/include -c $< -o $@

$(BUILD)/fuzz/stub_tree_handoff: $(BUILD)/fuzz/gtest/gtest-all.o
