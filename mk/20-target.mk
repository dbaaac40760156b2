# Target objects of the image (everything but the payload).
T_CXX_SRCS := $(wildcard lib/*.cpp boot/*.cpp stub/*.cpp)
T_ASM_SRCS := $(filter-out image/payload.S,$(wildcard lib/*.S boot/*.S stub/*.S image/*.S))
T_OBJS := $(addprefix $(T_BUILD)/,$(T_CXX_SRCS:.cpp=.o) $(T_ASM_SRCS:.S=.o)) $(DEP_T_OBJS)

$(T_BUILD)/%.o: %.cpp $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,CXX,$@)$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

# The stub runs only under UEFI firmware, whose 32-bit ARM processors are
# ARMv7 or later: its C++ is Thumb-2, a third smaller than ARM code. The PE
# entry (the header names its offset) and the register-level readers stay in
# ARM state, so the processor state they record is the one they read.
STUB_THUMB_FLAGS := -march=armv7-a -mthumb -mno-unaligned-access
STUB_THUMB_OBJS := $(patsubst %.cpp,$(T_BUILD)/%.o,$(filter-out stub/entry.cpp stub/%_arm.cpp,$(wildcard stub/*.cpp)))
$(STUB_THUMB_OBJS): TARGET_CXXFLAGS := $(filter-out $(ARCH_FLAGS),$(TARGET_CXXFLAGS)) $(STUB_THUMB_FLAGS)
$(STUB_THUMB_OBJS): mk/20-target.mk

$(T_BUILD)/%.o: %.S $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,AS,$@)$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

$(T_BUILD)/libkavro.a: $(T_OBJS)
	@rm -f $@
	$(call quiet,AR,$@)$(CROSS)ar rcs $@ $^

# What the flags file records: the tools and every flag set and per-file
# flag the rules above and in mk/10-deps.mk use. Through the environment,
# so no flag is ever read by the shell. Expanded here, once: the flags file
# is a prerequisite of objects with flags of their own (the stub's Thumb
# code, the per-file -O), whose target-specific values would otherwise reach
# its recipe whenever one of them is the first to be built, rewriting the
# file and rebuilding every object.
T_FLAGS := CROSS=$(CROSS) CC_T=$(CC_T) CXX_T=$(CXX_T) \
	TARGET_CXXFLAGS=$(TARGET_CXXFLAGS) TARGET_CFLAGS=$(TARGET_CFLAGS) TARGET_ASFLAGS=$(TARGET_ASFLAGS) \
	DEP_CFLAGS=$(DEP_CFLAGS) XZ_LZMA2_T_CFLAGS=$(XZ_LZMA2_T_CFLAGS) \
	XZ_STREAM_T_CFLAGS=$(XZ_STREAM_T_CFLAGS) XZ_BCJ_T_CFLAGS=$(XZ_BCJ_T_CFLAGS) \
	LIBFDT_TAGS_T_CFLAGS=$(LIBFDT_TAGS_T_CFLAGS) STUB_THUMB_FLAGS=$(STUB_THUMB_FLAGS)
$(T_FLAGS_FILE): export KAVRO_T_FLAGS := $(T_FLAGS)
$(T_FLAGS_FILE): FORCE
	@mkdir -p $(@D)
	@printf '%s\n' "$$KAVRO_T_FLAGS" | cmp -s - $@ || { \
		printf '%s\n' "$$KAVRO_T_FLAGS" > $@.$$$$ && mv -f $@.$$$$ $@; }

.PHONY: target FORCE
target: $(T_BUILD)/libkavro.a

-include $(T_OBJS:.o=.d)
