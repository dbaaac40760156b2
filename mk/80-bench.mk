# `make bench`: boot-core overhead above a bare decode, in guest instructions.
# A measurement, not a timed test: not part of `make test`.
BENCH_SIZES ?= 1 8 32
.PHONY: bench
bench: $(OBJLIST)
	python3 tests/bench/bench.py $(BUILD) $(BENCH_SIZES)
