# libfdt and XZ Embedded: fetched, never committed, built with our flags.
DEPS_STAMP := $(DEPS)/.fetched

# The fetched files take the stamp's time: were they older, every make run
# would take them for remade and rebuild what depends on them, and the test
# targets, run side by side, would race to rebuild the same objects. The
# fetch writes both under its lock; runs that waited for another's fetch
# find the stamp fresh and fetch nothing.
$(DEPS_STAMP): tools/fetch-deps.sh
	@sh tools/fetch-deps.sh --stamp $(DEPS)

.PHONY: deps
deps: $(DEPS_STAMP)

# Only the parts the image calls; gc-sections drops the rest anyway.
LIBFDT_SRCS := fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c fdt_strerror.c
XZ_SRCS     := xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c

DEP_T_OBJS := $(addprefix $(T_BUILD)/deps/libfdt/,$(LIBFDT_SRCS:.c=.o)) \
              $(addprefix $(T_BUILD)/deps/xz/,$(XZ_SRCS:.c=.o))
DEP_H_OBJS := $(addprefix $(BUILD)/host/deps/libfdt/,$(LIBFDT_SRCS:.c=.o)) \
              $(addprefix $(BUILD)/host/deps/xz/,$(XZ_SRCS:.c=.o))
DEP_F_OBJS := $(addprefix $(BUILD)/fuzz/deps/libfdt/,$(LIBFDT_SRCS:.c=.o)) \
              $(addprefix $(BUILD)/fuzz/deps/xz/,$(XZ_SRCS:.c=.o))

# The sources appear only once the stamp exists; they are fetched files, not
# intermediates that make may delete.
$(DEPS)/libfdt/%.c $(DEPS)/xz/%.c: $(DEPS_STAMP) ;
.PRECIOUS: $(DEPS)/libfdt/%.c $(DEPS)/xz/%.c

# libfdt bounds-checks offsets after adding hostile lengths to them: it needs
# signed arithmetic to wrap.
DEP_CFLAGS := -w -fwrapv

# The LZMA2 decoder carries the cost of compressed data. By `make bench
# BENCH_REAL=1`, bare decode against the former choice (LZMA2 at -O2
# -fsplit-paths -ftree-partial-pre, stream and branch filter at -Os), on a
# real ARM program (bash:armhf's bin/bash, 1.87:1), the skewed 8 MiB data
# (1.80:1) and stored data; bytes are the three objects' code:
#   LZMA2 -O3                       -2.74 % bash, -0.97 % skewed, +748 bytes
#   all three -O3                   -2.74 %, -0.97 %, stored +0.16 %, +1365
#   stream and filter -O2 or -O3    0.00 %, 0.00 %, stored +0.16 %, +370..617
#   LZMA2 -O2                       +15.5 %, +19.4 %
#   LZMA2 as before, -fpeel-loops   -1.36 % bash, +496 bytes
# So -O3 for LZMA2 alone; the others stay at -Os. The image overhead for a
# payload just past a page (the worst) is 60633 bytes, within 60 KiB (all
# three at -O3 add 617 more).
XZ_LZMA2_T_CFLAGS ?= -O3
XZ_STREAM_T_CFLAGS ?=
XZ_BCJ_T_CFLAGS ?=
$(T_BUILD)/deps/xz/xz_dec_lzma2.o: DEP_CFLAGS += $(XZ_LZMA2_T_CFLAGS)
$(T_BUILD)/deps/xz/xz_dec_stream.o: DEP_CFLAGS += $(XZ_STREAM_T_CFLAGS)
$(T_BUILD)/deps/xz/xz_dec_bcj.o: DEP_CFLAGS += $(XZ_BCJ_T_CFLAGS)
$(T_BUILD)/deps/xz/xz_dec_lzma2.o $(T_BUILD)/deps/xz/xz_dec_stream.o \
$(T_BUILD)/deps/xz/xz_dec_bcj.o: mk/10-deps.mk

# libfdt's tag reader (fdt.c) carries every tree walk: it checks each byte
# of a node name through fdt_offset_ptr, which re-reads the header. Inlined
# there, the header reads leave the loops. On QEMU virt's tree, by `make
# bench` against -Os: 180 K fewer instructions on the boot-loader path and
# 190 K fewer in the UEFI stub, for 4.9 KiB; -O2 alone saves an eighth of that,
# and the rest of libfdt gains little at -O2.
LIBFDT_TAGS_T_CFLAGS ?= -O2 -finline-limit=700
$(T_BUILD)/deps/libfdt/fdt.o: DEP_CFLAGS += $(LIBFDT_TAGS_T_CFLAGS)
$(T_BUILD)/deps/libfdt/fdt.o: mk/10-deps.mk

$(T_BUILD)/deps/%.o: $(DEPS)/%.c include/libfdt_env.h include/xz_config.h $(T_FLAGS_FILE) | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,CC,$@)$(CC_T) $(TARGET_CFLAGS) $(DEP_CFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/host/deps/%.o: $(DEPS)/%.c include/libfdt_env.h include/xz_config.h | $(DEPS_STAMP)
	@mkdir -p $(@D)
	$(call quiet,HOSTCC,$@)$(HOST_CC) $(HOST_CFLAGS) $(DEP_CFLAGS) -fno-sanitize=signed-integer-overflow -MMD -MP -c $< -o $@

# The XZ_EMBEDDED_SRC override, against fake trees: no fetch, no build.
.PHONY: deps-check
deps-check:
	@sh tests/image/fetch_deps.sh

TEST_TARGETS += deps-check
