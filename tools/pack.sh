#!/bin/sh
# Pack a kernel binary into a boot image.
#   pack.sh KERNEL OUT OBJLIST
# OBJLIST names the image's objects, one a line. Tools and flags come from the
# environment (CC_T, LD_T, OBJCOPY_T, FRAMING_T, TARGET_ASFLAGS, TARGET_LDFLAGS,
# LDSCRIPT). OUT, OUT.elf and OUT.map appear complete or not at all; a failed
# run leaves nothing new behind, and the kernel is only ever read.
set -eu
kernel=${1:-}
out=${2:-}
objlist=${3:-}

work=""
stage=""    # this run's own directory beside OUT, for the outputs until renamed
newdir=""   # the topmost output directory this run created
moved=""    # final names already renamed into place
done=""

cleanup() {
	[ -z "$work" ] || rm -rf -- "$work"
	[ -z "$stage" ] || rm -rf -- "$stage"
	[ -z "$done" ] || return 0
	for f in $moved; do rm -f -- "$out.$f"; done
	if [ -n "$newdir" ]; then
		d=$outdir
		while rmdir -- "$d" 2>/dev/null && [ "$d" != "$newdir" ]; do
			d=$(dirname -- "$d")
		done
	fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

die() { echo "pack: $*" >&2; exit 1; }
# The reason in a tool's last message line, without its "tool: file:" prefix.
why() { printf '%s\n' "${1:-unknown error}" | sed -n '${s/.*: //;p;}'; }

[ -n "$kernel" ] || die "no kernel given (KERNEL=<file>)"
[ -n "$out" ] || die "no output given (OUT=<file>)"
[ -e "$kernel" ] || die "kernel '$kernel' does not exist"
[ -f "$kernel" ] || die "kernel '$kernel' is not a regular file"
[ -r "$kernel" ] || die "kernel '$kernel' is not readable"
size=$(wc -c < "$kernel" | tr -d ' ')
[ "$size" -gt 0 ] || die "kernel '$kernel' is empty"
# The decoded length travels in one 32-bit word.
[ "$size" -le 4294967295 ] || die "kernel '$kernel' is $size bytes; the size word holds at most 4294967295"

case $out in
*/) die "output '$out' names a directory; OUT must be a file name" ;;
esac
# The names this run writes, and the .tmp names beside them: none may be the
# kernel (by any path or link) or a directory that the copy would land inside.
for f in "$out" "$out.elf" "$out.map" "$out.tmp" "$out.elf.tmp" "$out.map.tmp"; do
	# shellcheck disable=SC3013 # same device and inode; dash, bash and busybox sh have it
	[ ! "$kernel" -ef "$f" ] || die "output '$f' is the kernel '$kernel' itself; choose another OUT"
	[ ! -d "$f" ] || die "output '$f' is a directory; OUT must be a file name"
done

for t in xz "$CC_T" "$LD_T" "$OBJCOPY_T"; do
	command -v "$t" >/dev/null 2>&1 || die "'$t' not found (run: make setup)"
done
[ -x "${FRAMING_T:-}" ] || die "payload framing check '${FRAMING_T:-}' missing (build it with make)"
[ -f "$objlist" ] || die "object list '$objlist' missing (build the image objects first)"

outdir=$(dirname -- "$out")
d=$outdir
while [ ! -e "$d" ] && [ ! -L "$d" ]; do
	newdir=$d
	d=$(dirname -- "$d")
done
e=$(mkdir -p -- "$outdir" 2>&1) || { newdir=""; die "cannot create '$outdir': $(why "$e")"; }
# Fail here, before a long compression, where OUT cannot be written at all.
# The outputs wait in a directory no other run writes, so that two runs
# packing to one OUT at once never rename each other's files into place.
stage=$(mktemp -d -- "$outdir/.kavro-pack.XXXXXX" 2>&1) || { e=$stage; stage=""; die "cannot write '$out': $(why "$e")"; }

tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/kavro-pack.XXXXXX" 2>&1) || { e=$work; work=""; die "cannot make a work directory in '$tmp': $(why "$e")"; }

# The stream's framing must not follow the environment: xz reads options from
# XZ_DEFAULTS and XZ_OPT before its command line, and options not named here
# (threads, block splitting, memory limits, more filters) would change it.
unset XZ_DEFAULTS XZ_OPT
e=$(xz --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=128MiB --threads=1 -c -- "$kernel" \
	2>&1 >"$work/payload.xz") || die "xz failed on '$kernel': $(why "$e")"
e=$("$FRAMING_T" "$work/payload.xz" 2>&1) || die "xz's stream does not have the framing the boot core decodes: $e"
# Little-endian decoded length, written byte by byte.
{ printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
	$(((size >> 16) & 255)) $(((size >> 24) & 255)))" > "$work/payload.size"; } 2>/dev/null \
	|| die "cannot write the size word in '$work'"
[ "$(wc -c < "$work/payload.size" | tr -d ' ')" -eq 4 ] || die "size word is not 4 bytes"

# shellcheck disable=SC2086
"$CC_T" $TARGET_ASFLAGS -DPAYLOAD_XZ="\"$work/payload.xz\"" -DPAYLOAD_SIZE="\"$work/payload.size\"" \
	-c image/payload.S -o "$work/payload.o" || die "assembling the payload failed"
# shellcheck disable=SC2086
"$LD_T" $TARGET_LDFLAGS -T "$LDSCRIPT" -Map "$work/image.map" -o "$work/image.elf" \
	$(cat "$objlist") "$work/payload.o" || die "link failed"
"$OBJCOPY_T" -O binary "$work/image.elf" "$work/image.bin" || die "objcopy failed"

# Everything is written into the directory of its final name first, so that
# only renames inside one file system remain once the data is safely out.
for pair in "image.elf:$out.elf" "image.map:$out.map" "image.bin:$out"; do
	src=${pair%%:*}
	e=$(cp -- "$work/$src" "$stage/$src" 2>&1) || die "cannot write '${pair#*:}': $(why "$e")"
done
for f in elf map; do
	e=$(mv -f -- "$stage/image.$f" "$out.$f" 2>&1) || die "cannot write '$out.$f': $(why "$e")"
	moved="$moved $f"
done
e=$(mv -f -- "$stage/image.bin" "$out" 2>&1) || die "cannot write '$out': $(why "$e")"
done=1
echo "pack: $out ($(wc -c < "$out" | tr -d ' ') bytes, kernel $size bytes)"
