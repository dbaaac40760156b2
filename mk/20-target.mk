# Target objects of the image (everything but the payload).
T_CXX_SRCS := $(wildcard lib/*.cpp boot/*.cpp stub/*.cpp)
T_ASM_SRCS := $(filter-out image/payload.S,$(wildcard lib/*.S boot/*.S stub/*.S image/*.S))
T_OBJS := $(addprefix $(BUILD)/target/,$(T_CXX_SRCS:.cpp=.o) $(T_ASM_SRCS:.S=.o)) $(DEP_T_OBJS)

$(BUILD)/target/%.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/target/%.o: %.S | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(CC_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/target/libkavro.a: $(T_OBJS)
	@rm -f $@
	$(CROSS)ar rcs $@ $^

.PHONY: target
target: $(BUILD)/target/libkavro.a

-include $(T_OBJS:.o=.d)
