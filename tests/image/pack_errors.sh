#!/bin/sh
# `make image` refuses what it cannot do with one clear line, leaves nothing
# new behind and never touches the kernel; the payload's framing does not
# follow the environment.
#   IMGCHK=<image checker> reads the images packed under XZ_DEFAULTS/XZ_OPT.
set -u
make=${MAKE:-make}
imgchk=${IMGCHK:-}
tmp=$(mktemp -d); snap=$(mktemp -d)
trap 'rm -rf "$tmp" "$snap"' EXIT
chmod 755 "$tmp"  # also reached by an unprivileged user below
pass=0; fail=0; skip=0
wrap=""  # command that the make run is wrapped in

ok() { pass=$((pass + 1)); echo "PASS pack $1"; }
bad() { fail=$((fail + 1)); echo "FAIL pack $1"; }

# expect NAME MESSAGE KERNEL OUT [make arguments...]: make image fails with
# exactly one `pack:` line (besides make's own) that contains MESSAGE, leaves
# no new file anywhere under the test directory and leaves the kernel as it was.
expect() {
	name=$1; msg=$2; kernel=$3; out=$4; shift 4
	find "$tmp" | sort > "$snap/before"
	: > "$snap/left"
	[ ! -f "$kernel" ] || cp "$kernel" "$snap/kernel"
	err=$($wrap $make --no-print-directory -s image KERNEL="$kernel" OUT="$out" "$@" 2>&1 >/dev/null)
	rc=$?
	find "$tmp" | sort > "$snap/after"
	new=$(comm -13 "$snap/before" "$snap/after"; cat "$snap/left")
	lines=$(printf '%s\n' "$err" | grep -v '^make\(\[[0-9]*\]\)\{0,1\}: \*\*\*')
	why=""
	[ $rc -ne 0 ] || why="; status 0"
	[ "$(printf '%s\n' "$lines" | wc -l)" -eq 1 ] && printf '%s\n' "$lines" | grep -q "^pack: .*$msg" \
		|| why="$why; wanted one 'pack: ...$msg' line"
	[ -z "$new" ] || why="$why; left behind: $(echo $new)"
	[ ! -f "$kernel" ] || cmp -s "$kernel" "$snap/kernel" || why="$why; kernel changed"
	if [ -z "$why" ]; then ok "$name"; else bad "$name (rc $rc${why}): $err"; fi
}

# expect_ok NAME KERNEL OUT [VAR=value]: make image succeeds, with VAR in the
# environment, and the image reads back right.
expect_ok() {
	name=$1; kernel=$2; out=$3
	err=$(env ${4:+"$4"} $make --no-print-directory -s image KERNEL="$kernel" OUT="$out" 2>&1 >/dev/null)
	rc=$?
	if [ $rc -eq 0 ] && [ -n "$imgchk" ] && chk=$("$imgchk" "$out" "$kernel"); then
		ok "$name"
	else
		bad "$name (rc $rc): $err ${chk:-}"
	fi
}

# in_tmpfs OPTIONS DIR COMMAND...: runs COMMAND with a fresh tmpfs on DIR in a
# mount namespace of its own, and notes what it left there.
in_tmpfs() {
	unshare -m sh -c 'mount -t tmpfs -o "$1" kavro-test "$2" || exit 99
		d=$2; l=$3; shift 3; "$@"; rc=$?; find "$d" -mindepth 1 >> "$l"; exit $rc' \
		sh "$@"
}

head -c 65536 /dev/urandom > "$tmp/k"
expect_ok good "$tmp/k" "$tmp/good.img"

# Bad kernels.
: > "$tmp/empty"
mkdir "$tmp/dir"
expect missing-kernel "does not exist" "$tmp/nope" "$tmp/out.img"
expect empty-kernel "is empty" "$tmp/empty" "$tmp/out.img"
expect directory "not a regular file" "$tmp/dir" "$tmp/out.img"

# An output that is the kernel, by whatever name; or a directory.
ln "$tmp/k" "$tmp/k.hard"
ln -s k "$tmp/k.sym"
cp "$tmp/k" "$tmp/k2.elf"
cp "$tmp/k" "$tmp/k3.tmp"
mkdir "$tmp/o.img.elf"
for c in "same:$tmp/k:$tmp/k" "other-path:$tmp/k:$tmp/../$(basename "$tmp")/./k" \
	"hard-link:$tmp/k:$tmp/k.hard" "symlink:$tmp/k:$tmp/k.sym" "elf-is-kernel:$tmp/k2.elf:$tmp/k2" \
	"tmp-is-kernel:$tmp/k3.tmp:$tmp/k3"; do
	name=${c%%:*}; rest=${c#*:}
	expect "out-is-kernel-$name" "is the kernel" "${rest%%:*}" "${rest#*:}"
done
expect out-directory "is a directory" "$tmp/k" "$tmp/dir"
expect out-elf-directory "is a directory" "$tmp/k" "$tmp/o.img"
expect out-trailing-slash "names a directory" "$tmp/k" "$tmp/new/"

# Failures while writing.
expect no-work-directory "cannot make a work directory" "$tmp/k" "$tmp/out.img" TMPDIR="$tmp/none"
mkdir "$tmp/locked"; chmod 555 "$tmp/locked"
if [ "$(id -u)" -ne 0 ]; then
	expect unwritable-directory "Permission denied" "$tmp/k" "$tmp/locked/out.img"
	expect unwritable-parent "Permission denied" "$tmp/k" "$tmp/locked/sub/out.img"
elif command -v setpriv >/dev/null &&
	setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'test -r Makefile && test -r "$1"' sh "$tmp/k"; then
	wrap="setpriv --reuid=65534 --regid=65534 --clear-groups"
	expect unwritable-directory "Permission denied" "$tmp/k" "$tmp/locked/out.img"
	expect unwritable-parent "Permission denied" "$tmp/k" "$tmp/locked/sub/out.img"
	wrap=""
else
	skip=$((skip + 1)); echo "SKIP pack unwritable-directory (no unprivileged user can read the tree)"
fi
mkdir "$tmp/mnt"
if command -v unshare >/dev/null && in_tmpfs size=4k "$tmp/mnt" "$snap/left" true 2>/dev/null; then
	elf=$(wc -c < "$tmp/good.img.elf")
	room=$(( (elf + 4095) / 4096 * 4096 + 4096 ))
	for c in "full-disk:size=4k:out.img:No space left" "full-after-elf:size=$room:out.img:No space left" \
		"read-only:ro,size=64k:out.img:Read-only" "read-only-parent:ro,size=64k:sub/out.img:Read-only"; do
		name=${c%%:*}; c=${c#*:}; opts=${c%%:*}; c=${c#*:}; rel=${c%%:*}; msg=${c#*:}
		wrap="in_tmpfs $opts $tmp/mnt $snap/left"
		expect "$name" "$msg" "$tmp/k" "$tmp/mnt/$rel"
	done
	wrap=""
else
	skip=$((skip + 1)); echo "SKIP pack full-disk, read-only (cannot mount a tmpfs here)"
fi
rm -f "$tmp/good.img" "$tmp/good.img.elf" "$tmp/good.img.map"

# A missing tool: xz hidden from PATH.
mkdir "$tmp/bin"
for t in sh cat wc tr printf dirname mkdir rmdir mktemp rm cp mv sed grep head find sort comm cmp \
	arm-none-eabi-gcc arm-none-eabi-ld arm-none-eabi-objcopy make flock; do
	p=$(command -v $t) && ln -s "$p" "$tmp/bin/$t"
done
PATH="$tmp/bin" expect missing-xz "'xz' not found" "$tmp/k" "$tmp/out.img"
rm -rf "$tmp/bin"

# The environment's xz settings cannot change the framing...
for c in XZ_DEFAULTS=-T0 XZ_OPT=-T0 XZ_OPT=--x86 XZ_OPT=--block-size=16KiB \
	XZ_DEFAULTS=--memlimit-compress=200MiB; do
	expect_ok "env-$c" "$tmp/k" "$tmp/env.img" "$c"
	rm -f "$tmp/env.img" "$tmp/env.img.elf" "$tmp/env.img.map"
done
# ...and a stream framed otherwise is refused: an xz that ignores the packer's options.
real_xz=$(command -v xz)
mkdir "$tmp/fake"
cat > "$tmp/fake/xz" <<EOF
#!/bin/sh
for f; do :; done
exec "$real_xz" --format=xz \$PACK_TEST_XZ -c -- "\$f"
EOF
chmod +x "$tmp/fake/xz"
for c in "sizes:--check=crc32 --arm --lzma2=preset=9e,dict=128MiB -T2" \
	"crc64:--check=crc64 --arm --lzma2=preset=9e,dict=128MiB" \
	"one-filter:--check=crc32 --lzma2=preset=9e,dict=128MiB" \
	"small-dictionary:--check=crc32 --arm --lzma2=preset=6" \
	"two-blocks:--check=crc32 --arm --lzma2=preset=9e,dict=128MiB --block-size=16KiB"; do
	PATH="$tmp/fake:$PATH" PACK_TEST_XZ=${c#*:} expect "framing-${c%%:*}" "framing" "$tmp/k" "$tmp/out.img"
done

# Names that read as options: a relative OUT under a new directory "-...".
dash="-pack-test-$$"
trap 'rm -rf "$tmp" "$snap" "./$dash"' EXIT
expect_ok leading-dash "$tmp/k" "$dash/-o.img"
rm -rf "./$dash"
TMPDIR="$tmp/none" $make --no-print-directory -s image KERNEL="$tmp/k" OUT="$dash/-o.img" >/dev/null 2>&1
if [ -e "./$dash" ]; then bad "leading-dash-failed (left $dash behind)"; else ok leading-dash-failed; fi

# Two packs to one OUT at once. Each run's first rename waits for its cue:
# B has written its outputs and waits, then A writes its own and waits; B
# goes on, then A. Each run that succeeds must leave its own kernel in OUT.
real_mv=$(command -v mv)
mkdir "$tmp/hold" "$tmp/ha" "$tmp/hb"
cat > "$tmp/hold/mv" <<EOF
#!/bin/sh
if [ ! -e "\$PACK_HOLD/reached" ]; then
	: > "\$PACK_HOLD/reached"
	i=0
	while [ ! -e "\$PACK_HOLD/go" ] && [ \$i -lt 400 ]; do sleep 0.05; i=\$((i + 1)); done
fi
exec "$real_mv" "\$@"
EOF
chmod +x "$tmp/hold/mv"
head -c 65536 /dev/urandom > "$tmp/kb"
# held KERNEL DIR: a pack to race.img in the background, held by DIR.
held() {
	PATH="$tmp/hold:$PATH" PACK_HOLD=$2 $make --no-print-directory -s image KERNEL="$1" OUT="$tmp/race.img" \
		>/dev/null 2>"$2/err" &
	pid=$!
	i=0
	while [ ! -e "$2/reached" ] && kill -0 $pid 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
}
# finish DIR PID KERNEL NAME: DIR's run goes on; it must succeed with KERNEL in OUT.
finish() {
	: > "$1/go"; chk=""
	wait "$2"
	rc=$?
	if [ $rc -eq 0 ] && chk=$("$imgchk" "$tmp/race.img" "$3"); then
		ok "$4"
	else
		bad "$4 (rc $rc): $(cat "$1/err") ${chk:-}"
	fi
}
held "$tmp/kb" "$tmp/hb"; pid_b=$pid
held "$tmp/k" "$tmp/ha"; pid_a=$pid
finish "$tmp/hb" $pid_b "$tmp/kb" concurrent-first
finish "$tmp/ha" $pid_a "$tmp/k" concurrent-second
echo "$pass passed, $fail failed, $skip skipped"
[ $fail -eq 0 ]
