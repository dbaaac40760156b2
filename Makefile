# kavroboot: self-decompressing boot image for 32-bit ARM kernels.
#   make demo                          pack the demo kernel and boot it on the peers
#   make test                          every test
#   make image KERNEL=<file> OUT=<file>
.DEFAULT_GOAL := image
.DELETE_ON_ERROR:
.SUFFIXES:

include $(sort $(wildcard mk/*.mk))

.PHONY: setup clean
setup:
	@sh tools/setup.sh

clean:
	rm -rf $(BUILD)
