# `make test` runs every registered test target; fragments add to TEST_TARGETS.
.PHONY: test
test: setup-check
	@BUILD=$(BUILD) MAKE="$(MAKE)" sh tools/run-tests.sh $(TEST_TARGETS)

.PHONY: setup-check
setup-check:
	@sh tools/setup.sh
