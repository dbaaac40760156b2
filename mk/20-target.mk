# Target objects of the image (everything but the payload).
T_CXX_SRCS := $(wildcard lib/*.cpp boot/*.cpp stub/*.cpp)
T_ASM_SRCS := $(filter-out image/payload.S,$(wildcard lib/*.S boot/*.S stub/*.S image/*.S))
T_OBJS := $(addprefix $(BUILD)/target/,$(T_CXX_SRCS:.cpp=.o) $(T_ASM_SRCS:.S=.o)) $(DEP_T_OBJS)

$(BUILD)/target/%.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

# The stub runs only under UEFI firmware, whose 32-bit ARM processors are
# ARMv7 or later: its C++ is Thumb-2, a third smaller than ARM code. The PE
# entry (the header names its offset) and the register-level readers stay in
# ARM state, so the processor state they record is the one they read.
STUB_THUMB_FLAGS := -march=armv7-a -mthumb -mno-unaligned-access
STUB_THUMB_OBJS := $(patsubst %.cpp,$(BUILD)/target/%.o,$(filter-out stub/entry.cpp stub/%_arm.cpp,$(wildcard stub/*.cpp)))
$(STUB_THUMB_OBJS): TARGET_CXXFLAGS := $(filter-out $(ARCH_FLAGS),$(TARGET_CXXFLAGS)) $(STUB_THUMB_FLAGS)
$(STUB_THUMB_OBJS): mk/20-target.mk

$(BUILD)/target/%.o: %.S | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/target/libkavro.a: $(T_OBJS)
	@rm -f $@
	$(CROSS)ar rcs $@ $^

.PHONY: target
target: $(BUILD)/target/libkavro.a

-include $(T_OBJS:.o=.d)
