# `make bench`: the boot path's figures in guest instructions, each beside
# its target: boot-core overhead above a bare decode (fixed, per image byte,
# per kernel byte), decode cost per byte, image overhead in bytes, and the
# UEFI stub's own work against a minimal application (on EDK2). Ends with the
# lines the README's figures come from.
# BENCH_PROFILE=1 also splits the stored-data decode by function.
# A measurement, not a timed test: not part of `make test`.
BENCH_SIZES ?= 1 8 32
.PHONY: bench
bench: $(OBJLIST)
	python3 tests/bench/bench.py $(BUILD) $(BENCH_SIZES)
