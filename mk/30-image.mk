# make image KERNEL=<file> OUT=<file>: link the boot core and stub around a
# compressed kernel. Without KERNEL, the bundled demo kernel is packed.
DEMO_KERNEL ?= $(BUILD)/demo/kernel.bin
KERNEL ?=
OUT    ?= $(BUILD)/kavroboot.img
LDSCRIPT := image/kavroboot.ld
OBJLIST  := $(BUILD)/target/objects.list

$(OBJLIST): $(T_OBJS) $(LDSCRIPT)
	@printf '%s\n' $(T_OBJS) > $@

export CC_T LD_T OBJCOPY_T TARGET_ASFLAGS TARGET_LDFLAGS LDSCRIPT

.PHONY: image
ifeq ($(strip $(KERNEL)),)
image: $(OBJLIST) $(DEMO_KERNEL)
	@sh tools/pack.sh "$(DEMO_KERNEL)" "$(OUT)" "$(OBJLIST)"
else
image: $(OBJLIST)
	@sh tools/pack.sh "$(KERNEL)" "$(OUT)" "$(OBJLIST)"
endif
