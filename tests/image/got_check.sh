#!/bin/sh
# Only the decompression driver, its heap, the CRC table and the XZ decoder
# may reach data through the global offset table: everything else runs
# before the boot path adjusts it (the boot entry, the RAM-start lookup and
# the whole UEFI stub). A weak or default-visibility symbol silently takes a
# GOT entry under -fpic, so check the objects themselves.
#   got_check.sh OBJLIST
set -u
bad=0
for o in $(cat "$1"); do
	case "$o" in
	*/boot/unpack*.o|*/boot/heap.o|*/boot/crc32.o|*/deps/xz/*.o) continue ;;
	esac
	hits=$(arm-none-eabi-objdump -r "$o" | grep -E 'R_ARM_(GOT_BREL|GOT32|GOT_PREL|GOT_ABS|TLS)' | awk '{print $3}' | sort -u | tr '\n' ' ')
	if [ -n "$hits" ]; then
		echo "FAIL $o reaches through the GOT: $hits"
		bad=1
	fi
done
[ $bad -eq 0 ] && echo "GOT used by the decompression driver only"
exit $bad
