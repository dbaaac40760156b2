# `make test` runs every registered test target; fragments add to TEST_TARGETS.
.PHONY: test
test: setup-check
	@$(MAKE) -k --no-print-directory $(TEST_TARGETS)

.PHONY: setup-check
setup-check:
	@sh tools/setup.sh
