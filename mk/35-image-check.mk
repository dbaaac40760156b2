# Packs a test kernel and reads the image back as both loaders see it.
IMGCHK := $(BUILD)/host/image_check
CHK_KERNEL := $(BUILD)/imagecheck/kernel.bin

$(IMGCHK): tests/image/image_check.cpp image/image_format.h
	@mkdir -p $(@D)
	$(HOST_CXX) $(HOST_CXXFLAGS) $< -o $@

$(CHK_KERNEL):
	@mkdir -p $(@D)
	head -c 200000 /dev/urandom > $@

.PHONY: image-check
image-check: $(IMGCHK) $(CHK_KERNEL) $(OBJLIST)
	@$(MAKE) --no-print-directory -s image KERNEL=$(CHK_KERNEL) OUT=$(BUILD)/imagecheck/image.img
	$(IMGCHK) $(BUILD)/imagecheck/image.img $(CHK_KERNEL)
	python3 tests/image/reloc_check.py $(BUILD)/imagecheck/image.img.elf
	@MAKE="$(MAKE)" sh tests/image/pack_errors.sh

TEST_TARGETS += image-check
