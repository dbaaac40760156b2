# make image KERNEL=<file> OUT=<file>: link the boot core and stub around a
# compressed kernel. Without KERNEL, the bundled demo kernel is packed.
DEMO_KERNEL ?= $(BUILD)/demo/kernel.bin
KERNEL ?=
OUT    ?= $(BUILD)/kavroboot.img

# A KERNEL or OUT given on the command line or in the environment is a file
# name taken as written: make never expands it (a `$(shell ...)` in it must
# not run, `$$` stays two dollars), and it reaches the packer through the
# environment, never through the shell's parser. Made simple variables here,
# they are also never expanded when make passes them on. The default OUT is
# a make expression and expands as usual.
ifneq ($(filter command line environment environment override,$(origin KERNEL)),)
override KERNEL := $(value KERNEL)
endif
ifneq ($(filter command line environment environment override,$(origin OUT)),)
override OUT := $(value OUT)
endif

LDSCRIPT := image/kavroboot.ld
OBJLIST  := $(T_BUILD)/objects.list
# Checks the payload's framing for the packer; a plain host build, so that
# packing needs no test build.
FRAMING_T := $(BUILD)/tools/xz-framing

$(OBJLIST): $(T_OBJS) $(LDSCRIPT)
	@printf '%s\n' $(T_OBJS) > $@

$(FRAMING_T): tools/xz_framing.cpp tools/xz_framing.h
	@mkdir -p $(@D)
	$(call quiet,HOSTCXX,$@)$(HOST_CXX) -O2 -std=c++17 -Wall -Wextra -I. $< -o $@

export CC_T LD_T OBJCOPY_T FRAMING_T TARGET_ASFLAGS TARGET_LDFLAGS LDSCRIPT

ifeq ($(strip $(KERNEL)),)
PACK_KERNEL := $(DEMO_KERNEL)
PACK_INPUTS := $(OBJLIST) $(FRAMING_T) $(DEMO_KERNEL)
else
PACK_KERNEL := $(KERNEL)
PACK_INPUTS := $(OBJLIST) $(FRAMING_T)
endif

# Runs of `make image` in one tree at once build what they share one at a
# time, under a lock; the first builds, the others find it all made and only
# pack, each to its own OUT.
BUILD_LOCK := $(BUILD)/.build.lock

.PHONY: image image-inputs
image: export KAVRO_PACK_KERNEL := $(PACK_KERNEL)
image: export KAVRO_PACK_OUT := $(OUT)
image:
	@mkdir -p $(BUILD) && flock $(BUILD_LOCK) $(MAKE) --no-print-directory image-inputs
	@exec sh tools/pack.sh "$$KAVRO_PACK_KERNEL" "$$KAVRO_PACK_OUT" "$(OBJLIST)"

image-inputs: $(PACK_INPUTS)
