/* The ARM routine out of branch range: the linker must write a long veneer. */
SECTIONS {
	.text 0x8000 : { *thumb_caller.o(.text) }
	.far 0x4000000 : { *arm_routine.o(.text) }
}
