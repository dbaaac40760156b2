# `make bench`: the boot path's figures in guest instructions, each beside
# its floor and the ratio: image entry to kernel entry against a bare XZ
# decode of the same payload, the UEFI stub's own work against a minimal
# application that takes the memory map, leaves boot services and sets the
# virtual map; then the parts of the overheads (fixed, per image byte, per
# kernel byte), the image overhead in bytes within its 60 KiB budget, and
# the lines the README's figures come from.
#   BENCH_SIZES=<MiB...>  synthetic kernels (random and skewed bytes)
#   BENCH_KERNEL=<file>   also packs that file as the kernel
#   BENCH_REAL=1          also a real ARM program: BENCH_REAL_FILE of the
#                         Debian armhf package BENCH_REAL_PKG (bash's
#                         bin/bash), fetched by apt once and cached
#   BENCH_PROFILE=1       also splits the stored-data decode by function
# With BENCH_KERNEL or BENCH_REAL and `BENCH_SIZES=`, only that kernel runs.
# A measurement, not a timed test: not part of `make test`.
BENCH_SIZES ?= 1 8 32
export BENCH_KERNEL BENCH_REAL BENCH_REAL_PKG BENCH_REAL_FILE BENCH_PROFILE
.PHONY: bench
bench: $(OBJLIST)
	BENCH_OBJLIST=$(OBJLIST) python3 tests/bench/bench.py $(BUILD) $(BENCH_SIZES)

# The bench's own arithmetic and its apt sources, checked without QEMU.
.PHONY: bench-model
bench-model:
	@python3 tests/bench/test_bench.py

TEST_TARGETS += bench-model
