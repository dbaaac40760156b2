# Packs a test kernel and reads the image back as both loaders see it.
IMGCHK := $(BUILD)/host/image_check
CHK_KERNEL := $(BUILD)/imagecheck/kernel.bin

$(IMGCHK): tests/image/image_check.cpp image/image_format.h tools/xz_framing.h
	@mkdir -p $(@D)
	$(call quiet,HOSTCXX,$@)$(HOST_CXX) $(HOST_CXXFLAGS) $< -o $@

$(CHK_KERNEL):
	@mkdir -p $(@D)
	@head -c 200000 /dev/urandom > $@

# One packed test image, read back here and by the GOT check.
CHK_IMAGE := $(BUILD)/imagecheck/image.img

$(CHK_IMAGE): $(CHK_KERNEL) $(OBJLIST) $(FRAMING_T) tools/pack.sh
	@sh tools/pack.sh $(CHK_KERNEL) $@ $(OBJLIST) >/dev/null

.PHONY: image-check
image-check: $(IMGCHK) $(CHK_IMAGE)
	$(IMGCHK) $(CHK_IMAGE) $(CHK_KERNEL)
	python3 tests/image/reloc_check.py $(CHK_IMAGE).elf
	python3 tests/image/interwork_check.py $(CHK_IMAGE).elf $(CROSS)
	@sh tests/image/interwork_fixtures.sh $(BUILD)/imagecheck/interwork $(CROSS)
	@MAKE="$(MAKE)" IMGCHK=$(IMGCHK) OBJLIST=$(OBJLIST) DEMO_KERNEL=$(DEMO_KERNEL) sh tests/image/pack_errors.sh

TEST_TARGETS += image-check
