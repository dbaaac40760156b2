# make image KERNEL=<file> OUT=<file>: link the boot core and stub around a
# compressed kernel. Without KERNEL, the bundled demo kernel is packed.
DEMO_KERNEL ?= $(BUILD)/demo/kernel.bin
KERNEL ?=
OUT    ?= $(BUILD)/kavroboot.img
LDSCRIPT := image/kavroboot.ld
OBJLIST  := $(BUILD)/target/objects.list
# Checks the payload's framing for the packer; a plain host build, so that
# packing needs no test build.
FRAMING_T := $(BUILD)/tools/xz-framing

$(OBJLIST): $(T_OBJS) $(LDSCRIPT)
	@printf '%s\n' $(T_OBJS) > $@

$(FRAMING_T): tools/xz_framing.cpp tools/xz_framing.h
	@mkdir -p $(@D)
	$(HOST_CXX) -O2 -std=c++17 -Wall -Wextra -I. $< -o $@

export CC_T LD_T OBJCOPY_T FRAMING_T TARGET_ASFLAGS TARGET_LDFLAGS LDSCRIPT

.PHONY: image
ifeq ($(strip $(KERNEL)),)
image: $(OBJLIST) $(FRAMING_T) $(DEMO_KERNEL)
	@sh tools/pack.sh "$(DEMO_KERNEL)" "$(OUT)" "$(OBJLIST)"
else
image: $(OBJLIST) $(FRAMING_T)
	@sh tools/pack.sh "$(KERNEL)" "$(OUT)" "$(OBJLIST)"
endif
