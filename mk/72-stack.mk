# The stack pointer at each call from the boot path into compiled code,
# read through QEMU's gdbstub (image at 0 and 4 modulo 8, both entries).
.PHONY: rig-stack
rig-stack: $(RIG_DEPS)
	@$(RIG) stack

TEST_TARGETS += rig-stack
