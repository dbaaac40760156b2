# Checks, from the kept relocations of the packed test image, which code
# reaches the global offset table and what runs before it is set.
.PHONY: got-check
got-check: $(CHK_IMAGE)
	python3 tests/gotcheck/got_check.py $(CHK_IMAGE).elf $(CROSS)

TEST_TARGETS += got-check
