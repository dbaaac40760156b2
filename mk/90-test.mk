# `make test` runs every registered test target; fragments add to TEST_TARGETS.
.PHONY: test
test: setup-check
	@$(MAKE) --no-print-directory -j$(shell nproc) test-prep
	@BUILD=$(BUILD) MAKE="$(MAKE)" sh tools/run-tests.sh $(TEST_TARGETS)

# What several test targets share, built once and in parallel before they
# run side by side.
.PHONY: test-prep
test-prep: $(BUILD)/host/unit_tests $(OBJLIST) $(FUZZ_BINS) $(DEMO_KERNEL) $(RIG_DEPS) \
	$(CC_CHECK_BIN) $(CC_CHECK_ELF) $(IMGCHK) $(CHK_IMAGE)

.PHONY: setup-check
setup-check:
	@sh tools/setup.sh
