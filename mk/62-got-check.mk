# Links an image around a small kernel and checks, from its kept relocations,
# which code reaches the global offset table and what runs before it is set.
GOTCHK_DIR    := $(BUILD)/gotcheck
GOTCHK_KERNEL := $(GOTCHK_DIR)/kernel.bin

$(GOTCHK_KERNEL):
	@mkdir -p $(@D)
	head -c 65536 /dev/urandom > $@

.PHONY: got-check
got-check: $(GOTCHK_KERNEL) $(OBJLIST)
	@$(MAKE) --no-print-directory -s image KERNEL=$(GOTCHK_KERNEL) OUT=$(GOTCHK_DIR)/image.img
	python3 tests/gotcheck/got_check.py $(GOTCHK_DIR)/image.img.elf $(CROSS)

TEST_TARGETS += got-check
