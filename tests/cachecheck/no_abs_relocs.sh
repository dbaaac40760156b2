#!/bin/sh
# Fails when anything outside the debug sections of a position-independent
# ELF (linked with --emit-relocs) needs an absolute address.
set -eu
elf=$1
bad=$(arm-none-eabi-readelf -rW "$elf" | awk '
	/^Relocation section/ { sec = $3 }
	/R_ARM_(ABS32|GOT_BREL|GOT32)/ && sec !~ /debug/ { print sec ": " $0 }')
if [ -n "$bad" ]; then
	echo "$elf: absolute relocations:" >&2
	echo "$bad" >&2
	exit 1
fi
