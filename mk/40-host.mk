# Host unit tests: the portable code built as 32-bit x86 with sanitizers.
GTEST_DIR := /usr/src/googletest/googletest
H_SRCS  := $(filter-out %_arm.cpp,$(wildcard lib/*.cpp boot/*.cpp stub/*.cpp))
H_TESTS := $(wildcard tests/host/*.cpp)
H_OBJS  := $(addprefix $(BUILD)/host/,$(H_SRCS:.cpp=.o)) $(DEP_H_OBJS)
H_TOBJS := $(addprefix $(BUILD)/host/,$(H_TESTS:.cpp=.o))
GTEST_OBJS := $(BUILD)/host/gtest/gtest-all.o $(BUILD)/host/gtest/gtest_main.o

$(BUILD)/host/gtest/%.o: $(GTEST_DIR)/src/%.cc
	@mkdir -p $(@D)
	$(call quiet,HOSTCXX,$@)$(HOST_CXX) $(HOST_ARCH) -O1 -g -std=c++20 -I$(GTEST_DIR) -I$(GTEST_DIR)/include -c $< -o $@

$(BUILD)/host/%.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,HOSTCXX,$@)$(HOST_CXX) $(HOST_CXXFLAGS) -I$(GTEST_DIR)/include -MMD -MP -c $< -o $@

$(BUILD)/host/unit_tests: $(H_OBJS) $(H_TOBJS) $(GTEST_OBJS)
	$(call quiet,HOSTLD,$@)$(HOST_CXX) $(HOST_CXXFLAGS) $^ -o $@ -lpthread

.PHONY: host-test
host-test: $(BUILD)/host/unit_tests
	$(BUILD)/host/unit_tests --gtest_brief=1

TEST_TARGETS += host-test

-include $(H_OBJS:.o=.d) $(H_TOBJS:.o=.d)
