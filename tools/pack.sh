#!/bin/sh
# Pack a kernel binary into a boot image.
#   pack.sh KERNEL OUT OBJLIST
# OBJLIST names the image's objects, one a line. Tools and flags come from the
# environment (CC_T, LD_T, OBJCOPY_T, TARGET_ASFLAGS, TARGET_LDFLAGS, LDSCRIPT).
# Nothing is left half-written: OUT appears only when the image is complete.
set -eu
kernel=${1:-}
out=${2:-}
objlist=${3:-}

die() { echo "pack: $*" >&2; exit 1; }

[ -n "$kernel" ] || die "no kernel given (KERNEL=<file>)"
[ -n "$out" ] || die "no output given (OUT=<file>)"
[ -e "$kernel" ] || die "kernel '$kernel' does not exist"
[ -f "$kernel" ] || die "kernel '$kernel' is not a regular file"
[ -r "$kernel" ] || die "kernel '$kernel' is not readable"
size=$(wc -c < "$kernel" | tr -d ' ')
[ "$size" -gt 0 ] || die "kernel '$kernel' is empty"
# The decoded length travels in one 32-bit word.
[ "$size" -le 4294967295 ] || die "kernel '$kernel' is $size bytes; the size word holds at most 4294967295"
for t in xz "$CC_T" "$LD_T" "$OBJCOPY_T"; do
	command -v "$t" >/dev/null 2>&1 || die "'$t' not found (run: make setup)"
done
[ -f "$objlist" ] || die "object list '$objlist' missing (build the image objects first)"

outdir=$(dirname "$out")
mkdir -p "$outdir" || die "cannot create '$outdir'"
work=$(mktemp -d "${TMPDIR:-/tmp}/kavro-pack.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

xz --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=128MiB -c -- "$kernel" > "$work/payload.xz" \
	|| die "xz failed on '$kernel'"
# Little-endian decoded length, written byte by byte.
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
	$(((size >> 16) & 255)) $(((size >> 24) & 255)))" > "$work/payload.size"
[ "$(wc -c < "$work/payload.size" | tr -d ' ')" -eq 4 ] || die "size word is not 4 bytes"

# shellcheck disable=SC2086
"$CC_T" $TARGET_ASFLAGS -DPAYLOAD_XZ="\"$work/payload.xz\"" -DPAYLOAD_SIZE="\"$work/payload.size\"" \
	-c image/payload.S -o "$work/payload.o" || die "assembling the payload failed"
# shellcheck disable=SC2086
"$LD_T" $TARGET_LDFLAGS -T "$LDSCRIPT" -Map "$work/image.map" -o "$work/image.elf" \
	$(cat "$objlist") "$work/payload.o" || die "link failed"
"$OBJCOPY_T" -O binary "$work/image.elf" "$work/image.bin" || die "objcopy failed"

cp "$work/image.elf" "$out.elf.tmp" && mv -f "$out.elf.tmp" "$out.elf"
cp "$work/image.map" "$out.map"
mv -f "$work/image.bin" "$out.tmp" && mv -f "$out.tmp" "$out" || die "cannot write '$out'"
echo "pack: $out ($(wc -c < "$out" | tr -d ' ') bytes, kernel $size bytes)"
