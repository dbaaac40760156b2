# libFuzzer targets: every tests/fuzz/<name>_fuzz.cpp becomes $(BUILD)/fuzz/<name>,
# built with clang as 32-bit code under AddressSanitizer and UBSan.
#
# Adding a target takes two lines:
#   1. tests/fuzz/<name>_fuzz.cpp, defining LLVMFuzzerTestOneInput;
#   2. in any mk/ fragment (your own is fine, order does not matter), the
#      portable sources it exercises:
#        FUZZ_SRCS_<name> := stub/foo.cpp lib/string.cpp
# libfdt and XZ Embedded are linked as archives, so a target may call them
# (XZ also needs boot/heap.cpp and boot/crc32.cpp in its sources).
# Seeds are optional: tests/fuzz/seeds/<name>/ (used as they are; *.dts files
# are also compiled with dtc).
#
#   make fuzz-quick                          every target for FUZZ_QUICK_SECONDS each, in parallel
#   make fuzz FUZZ=<name> [FUZZ_SECONDS=n]   one target for longer
# New inputs collect in $(BUILD)/fuzz/corpus/<name>, crashes in
# $(BUILD)/fuzz/artifacts/<name>/ (replay: $(BUILD)/fuzz/<name> <file>).

FUZZ_QUICK_SECONDS ?= 10
FUZZ_SECONDS       ?= 300
FUZZ_SAN      := -fsanitize=address,undefined -fno-sanitize-recover=all
FUZZ_COMMON   := -m32 -malign-double -g -O1 -fno-omit-frame-pointer $(FUZZ_SAN) \
	-fsanitize=fuzzer-no-link $(INCLUDES) -DKAVRO_HOST
FUZZ_CXXFLAGS := $(FUZZ_COMMON) -std=c++20 -Wall -Wextra
# libfdt's tag walk adds hostile property lengths to int offsets and relies
# on the bounds check that follows; -fwrapv makes that wrap defined.
FUZZ_CFLAGS   := $(FUZZ_COMMON) -std=gnu11 -w -fwrapv -fno-sanitize=signed-integer-overflow
FUZZ_LDFLAGS  := -m32 $(FUZZ_SAN) -fsanitize=fuzzer

FUZZ_NAMES := $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
FUZZ_BINS  := $(addprefix $(BUILD)/fuzz/,$(FUZZ_NAMES))
FUZZ_LIBS  := $(BUILD)/fuzz/libfdt.a $(BUILD)/fuzz/libxz.a

fuzz_objs = $(patsubst %.cpp,$(BUILD)/fuzz/obj/%.o,$(FUZZ_SRCS_$(1)))

$(BUILD)/fuzz/obj/%.o: %.cpp | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,FUZZCXX,$@)$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/fuzz/deps/%.o: $(DEPS)/%.c include/libfdt_env.h include/xz_config.h | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,FUZZCC,$@)$(FUZZ_CC) $(FUZZ_CFLAGS) -c $< -o $@

$(BUILD)/fuzz/libfdt.a: $(filter $(BUILD)/fuzz/deps/libfdt/%,$(DEP_F_OBJS))
	@rm -f $@
	$(call quiet,AR,$@)ar rcs $@ $^

$(BUILD)/fuzz/libxz.a: $(filter $(BUILD)/fuzz/deps/xz/%,$(DEP_F_OBJS))
	@rm -f $@
	$(call quiet,AR,$@)ar rcs $@ $^

# FUZZ_SRCS_<name> may be set by fragments read after this one.
.SECONDEXPANSION:
$(FUZZ_BINS): $(BUILD)/fuzz/%: $(BUILD)/fuzz/obj/tests/fuzz/%_fuzz.o $$(call fuzz_objs,$$*) $(FUZZ_LIBS)
	$(call quiet,FUZZLD,$@)$(FUZZ_CXX) $(FUZZ_LDFLAGS) $(filter %.o,$^) $(FUZZ_LIBS) -o $@

# Seeds are read from tests/fuzz/seeds/<name> as they are; device trees in
# source form are compiled next to them, under $(BUILD)/fuzz/seeds/<name>.
$(BUILD)/fuzz/seeds/%/.made: $$(wildcard tests/fuzz/seeds/$$*/*.dts)
	@rm -rf $(@D) && mkdir -p $(@D)
	@for f in $(filter %.dts,$^); do \
		dtc -q -I dts -O dtb -o $(@D)/$$(basename $$f .dts).dtb $$f || exit 1; \
	done
	@touch $@

fuzz_seeds = $(BUILD)/fuzz/seeds/$(1)/.made

# One run: corpus, seeds, artifacts; a hang or a crash fails it.
fuzz_run = mkdir -p $(BUILD)/fuzz/corpus/$(1) $(BUILD)/fuzz/artifacts/$(1) && \
	timeout $$(($(2) + 120)) $(BUILD)/fuzz/$(1) -max_total_time=$(2) -timeout=10 -print_final_stats=1 \
	-artifact_prefix=$(BUILD)/fuzz/artifacts/$(1)/ $(BUILD)/fuzz/corpus/$(1) $(BUILD)/fuzz/seeds/$(1) \
	$$([ -d tests/fuzz/seeds/$(1) ] && echo tests/fuzz/seeds/$(1))

.PHONY: fuzz fuzz-quick fuzz-build
fuzz-build: $(FUZZ_BINS) $(foreach n,$(FUZZ_NAMES),$(call fuzz_seeds,$(n)))

fuzz-quick: fuzz-build
	@pass=0; fail=0; \
	for n in $(FUZZ_NAMES); do \
		( $(call fuzz_run,$$n,$(FUZZ_QUICK_SECONDS)) > $(BUILD)/fuzz/$$n.log 2>&1; \
		  echo $$? > $(BUILD)/fuzz/$$n.rc ) & \
	done; wait; \
	for n in $(FUZZ_NAMES); do \
		if [ "$$(cat $(BUILD)/fuzz/$$n.rc)" -eq 0 ]; then \
			pass=$$((pass + 1)); \
			echo "fuzz $$n: ok, $$(grep -h '^stat::number_of_executed_units' $(BUILD)/fuzz/$$n.log | sed 's/.*: *//') runs"; \
		else \
			fail=$$((fail + 1)); echo "fuzz $$n: FAILED"; tail -n 40 $(BUILD)/fuzz/$$n.log; \
		fi; \
	done; \
	echo "fuzz-quick: $$pass passed, $$fail failed"; [ $$fail -eq 0 ]

fuzz: $(if $(FUZZ),$(BUILD)/fuzz/$(FUZZ) $(call fuzz_seeds,$(FUZZ)))
	@[ -n "$(FUZZ)" ] || { echo "fuzz: name a target, FUZZ=<name> (one of: $(FUZZ_NAMES))"; exit 2; }
	$(call fuzz_run,$(FUZZ),$(FUZZ_SECONDS))

TEST_TARGETS += fuzz-quick

FUZZ_SRCS_dt_ram_start := boot/dt_ram_start.cpp boot/dt_check.cpp

-include $(shell find $(BUILD)/fuzz/obj -name '*.d' 2>/dev/null)
