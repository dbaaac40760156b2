#!/bin/sh
# Pack a kernel binary into a boot image.
#   pack.sh KERNEL OUT OBJLIST
# OBJLIST names the image's objects, one a line. Tools and flags come from the
# environment (CC_T, LD_T, OBJCOPY_T, FRAMING_T, TARGET_ASFLAGS, TARGET_LDFLAGS,
# LDSCRIPT). OUT, OUT.elf and OUT.map appear complete or not at all; a failed
# run leaves nothing new behind, and the kernel is only ever read, once.
set -eu
kernel=${1:-}
out=${2:-}
objlist=${3:-}

work=""
stage=""    # this run's own directory beside OUT, for the outputs until renamed
made=0      # output directories this run created: made_1 (topmost) .. made_$made
moved=""    # outputs already renamed into place (elf, map, bin)
done=""
sig=""      # a signal that arrived while it was held

# From the moment cleanup starts, HUP, INT, QUIT and TERM are ignored, so a
# second one cannot cut it short; the commands it runs inherit that. So is
# PIPE: the pack: line written to a reader that has gone away must not kill
# the run before its cleanup.
quiet() { trap '' HUP INT QUIT TERM PIPE; }
stop() { quiet; exit "$1"; }
cleanup() {
	quiet
	[ -z "$work" ] || rm -rf -- "$work"
	[ -z "$stage" ] || rm -rf -- "$stage"
	[ -z "$done" ] || return 0
	for f in $moved; do
		if [ "$f" = bin ]; then rm -f -- "$out"; else rm -f -- "$out.$f"; fi
	done
	while [ "$made" -gt 0 ]; do
		eval "rmdir -- \"\$made_$made\"" 2>/dev/null || :
		made=$((made - 1))
	done
}
# Around a step whose effect must be recorded before the run may stop (a
# directory made, the outputs renamed), signals are noted instead and acted
# on once the step is done; the step itself runs with them ignored.
hold() { trap 'sig=129' HUP; trap 'sig=130' INT; trap 'sig=131' QUIT; trap 'sig=143' TERM; }
release() {
	trap 'stop 129' HUP; trap 'stop 130' INT; trap 'stop 131' QUIT; trap 'stop 143' TERM
	[ -z "$sig" ] || stop "$sig"
}
trap cleanup EXIT
release

die() { quiet; echo "pack: $*" >&2; exit 1; }
# The reason in a tool's last message line, without its "tool: file:" prefix.
why() { printf '%s\n' "${1:-unknown error}" | sed -n '${s/.*: //;p;}'; }
len() { printf %s "$1" | wc -c | tr -d ' '; }
# parent NAME: the directory NAME is in, as a path prefix of NAME.
parent() {
	case $1 in
	*/*) p=${1%/*}; [ -n "$p" ] || p=/ ;;
	*) p=. ;;
	esac
}
# measure FILE: its length in $size, refused when no size word can hold it.
measure() {
	size=$(wc -c < "$1" | tr -d ' ')
	[ "$size" -gt 0 ] || die "kernel '$kernel' is empty"
	# The decoded length travels in one 32-bit word.
	[ "$size" -le 4294967295 ] || die "kernel '$kernel' is $size bytes; the size word holds at most 4294967295"
}

[ -n "$kernel" ] || die "no kernel given (KERNEL=<file>)"
[ -n "$out" ] || die "no output given (OUT=<file>)"
[ -e "$kernel" ] || die "kernel '$kernel' does not exist"
[ -f "$kernel" ] || die "kernel '$kernel' is not a regular file"
[ -r "$kernel" ] || die "kernel '$kernel' is not readable"
# A first look, before any copy; the size word is measured on the copy.
measure "$kernel"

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
# A device, pipe or socket in OUT's place would be replaced by a regular file:
# OUT=/dev/null would take the system's /dev/null away.
for f in "$out" "$out.elf" "$out.map"; do
	[ ! -e "$f" ] || [ -L "$f" ] || [ -f "$f" ] ||
		die "output '$f' exists and is not a regular file (a device, pipe or socket); OUT must be a file name"
done

for t in xz "$CC_T" "$LD_T" "$OBJCOPY_T"; do
	command -v "$t" >/dev/null 2>&1 || die "'$t' not found (run: make setup)"
done
[ -x "${FRAMING_T:-}" ] || die "payload framing check '${FRAMING_T:-}' missing (build it with make)"
[ -f "$objlist" ] || die "object list '$objlist' missing (build the image objects first)"

parent "$out"; outdir=$p
top=$outdir  # the topmost missing directory level, if any
d=$outdir
while [ ! -e "$d" ] && [ ! -L "$d" ]; do
	top=$d; parent "$d"; d=$p
done
[ -d "$d" ] || die "cannot create '$out': '$d' is not a directory"
# Every name must fit before anything is made: each part of OUT.elf within
# NAME_MAX, and the longest name written, OUT.elf or the staged image.elf,
# within PATH_MAX.
name_max=$(getconf NAME_MAX "$d" 2>/dev/null) || name_max=255
path_max=$(getconf PATH_MAX "$d" 2>/dev/null) || path_max=4096
rest=$out.elf
while [ -n "$rest" ]; do
	c=${rest%%/*}
	[ "$(len "$c")" -le "$name_max" ] || die "output names too long: a part of '$out.elf' is $(len "$c") bytes; a file name holds at most $name_max"
	case $rest in */*) rest=${rest#*/} ;; *) rest="" ;; esac
done
longest=$(len "$out.elf")
staged=$(($(len "$outdir") + $(len "/.kavro-pack.XXXXXX/image.elf")))
[ "$staged" -le "$longest" ] || longest=$staged
[ "$longest" -lt "$path_max" ] || die "output names too long: this run writes names of $longest bytes; a path holds at most $((path_max - 1))"

# The missing levels are made one by one from the top, by their full names,
# and each is recorded before it is made, so that a failure removes exactly
# those this run made.
if [ "$top" != "$d" ]; then
	d=$top
	while :; do
		if [ ! -d "$d" ]; then
			hold
			made=$((made + 1)); eval "made_$made=\$d"
			e=$(quiet; mkdir -- "$d" 2>&1) || {
				made=$((made - 1))
				[ -d "$d" ] || { release; die "cannot create '$d': $(why "$e")"; }
			}
			release
		fi
		[ "$d" != "$outdir" ] || break
		rest=${outdir#"$d"/}
		d=$d/${rest%%/*}
	done
fi

# Fail here, before a long compression, where OUT cannot be written at all.
# The outputs wait in a directory no other run writes, so that two runs
# packing to one OUT at once never rename each other's files into place.
hold
stage=$(quiet; mktemp -d -- "$outdir/.kavro-pack.XXXXXX" 2>&1) || { e=$stage; stage=""; release; die "cannot write '$out': $(why "$e")"; }
release

tmp=${TMPDIR:-/tmp}
# The compiler takes its own temporary files from TMPDIR and hands their
# names to the assembler as arguments: a relative TMPDIR with a leading '-'
# would read as an option there. Those files go in the work directory, by
# an absolute name, and leave with it.
case $tmp in /*) ;; *) tmp=$PWD/$tmp ;; esac
hold
work=$(quiet; mktemp -d -- "$tmp/kavro-pack.XXXXXX" 2>&1) || { e=$work; work=""; release; die "cannot make a work directory in '${TMPDIR:-/tmp}': $(why "$e")"; }
release
export TMPDIR="$work"

# The kernel is read once, into a copy that is measured and compressed, so a
# kernel rewritten meanwhile cannot give a size word for other bytes. A
# kernel still being written in place would be copied cut short or half old,
# half new: the copy counts once the kernel reads back the same; one replaced
# by a rename in between is simply copied again.
n=0
while :; do
	e=$(cp -- "$kernel" "$work/kernel" 2>&1) || die "cannot copy the kernel into '$work': $(why "$e")"
	{ cmp -s -- "$kernel" "$work/kernel"; } 2>/dev/null && break
	n=$((n + 1))
	[ "$n" -lt 5 ] || die "kernel '$kernel' changed while it was read, $n times; pack it once it is written"
done
measure "$work/kernel"

# The stream's framing must not follow the environment: xz reads options from
# XZ_DEFAULTS and XZ_OPT before its command line, and options not named here
# (threads, block splitting, memory limits, more filters) would change it.
unset XZ_DEFAULTS XZ_OPT
# Not in a command substitution, whose shell would report a killed xz itself.
rc=0
{ xz --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=128MiB --threads=1 -c -- "$work/kernel" \
	>"$work/payload.xz" 2>"$work/xz.err" || rc=$?; } 2>/dev/null
[ "$rc" -eq 0 ] || {
	e=$(cat "$work/xz.err")
	if [ "$rc" -gt 128 ] && s=$(kill -l "$rc" 2>/dev/null); then
		[ "$s" != KILL ] || s="KILL (out of memory?)"
		die "xz was killed by signal $s while compressing '$kernel'"
	fi
	die "xz failed on '$kernel': $(why "$e")"
}
# Little-endian decoded length, written byte by byte.
{ printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
	$(((size >> 16) & 255)) $(((size >> 24) & 255)))" > "$work/payload.size"; } 2>/dev/null \
	|| die "cannot write the size word in '$work'"
[ "$(wc -c < "$work/payload.size" | tr -d ' ')" -eq 4 ] || die "size word is not 4 bytes"
# One stream, decoding to the size word's length, or no image.
e=$("$FRAMING_T" "$work/payload.xz" "$work/payload.size" 2>&1) ||
	die "xz's stream does not have the framing the boot core decodes: $e"
# The framing cannot see inside the block: a second stream behind the first,
# with an index rewritten to span both, frames as one. The boot core decodes
# the first stream only, so that stream alone must give back the kernel.
{ xz -dc --format=xz --single-stream -- "$work/payload.xz" 2>/dev/null | cmp -s -- - "$work/kernel"; } 2>/dev/null ||
	die "xz's stream does not decode to the kernel '$kernel' (its first stream is what the boot core decodes)"

# Names with '"', '\' or '%' would break the .incbin string and the linker's
# -Map argument: the payload is named relative to an include directory, and
# the map is taken from the linker's output.
wname=${work##*/}
# shellcheck disable=SC2086
"$CC_T" $TARGET_ASFLAGS -DPAYLOAD_XZ="\"$wname/payload.xz\"" -DPAYLOAD_SIZE="\"$wname/payload.size\"" \
	-Xassembler -I -Xassembler "${work%/*}" -c image/payload.S -o "$work/payload.o" \
	|| die "assembling the payload failed"
# shellcheck disable=SC2086
"$LD_T" $TARGET_LDFLAGS -T "$LDSCRIPT" -M -o "$work/image.elf" \
	$(cat "$objlist") "$work/payload.o" > "$work/image.map" || die "link failed"
"$OBJCOPY_T" -O binary "$work/image.elf" "$work/image.bin" || die "objcopy failed"

# Everything is written into the directory of its final name first, so that
# only renames inside one file system remain once the data is safely out.
for pair in "image.elf:$out.elf" "image.map:$out.map" "image.bin:$out"; do
	src=${pair%%:*}
	e=$(cp -- "$work/$src" "$stage/$src" 2>&1) || die "cannot write '${pair#*:}': $(why "$e")"
done
# The renames run with signals held; which of them happened is read from the
# staging directory afterwards, so a failure takes back exactly those.
hold
e=$(quiet; mv -f -- "$stage/image.elf" "$out.elf" 2>&1 && mv -f -- "$stage/image.map" "$out.map" 2>&1 &&
	mv -f -- "$stage/image.bin" "$out" 2>&1) || :
for f in elf map bin; do
	[ -e "$stage/image.$f" ] || moved="$moved $f"
done
if [ "$moved" != " elf map bin" ]; then
	case $moved in
	"") f=$out.elf ;;
	" elf") f=$out.map ;;
	*) f=$out ;;
	esac
	die "cannot write '$f': $(why "$e")"
fi
done=1
quiet
[ -z "$sig" ] || exit "$sig"
# The outputs are complete: a line that finds no reader does not undo that.
echo "pack: $out ($(wc -c < "$out" | tr -d ' ') bytes, kernel '$kernel', $size bytes)" 2>/dev/null || :
