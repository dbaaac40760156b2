#!/bin/sh
# `make image` refuses what it cannot do with one clear line, leaves nothing
# new behind and never touches the kernel; the payload's framing does not
# follow the environment, and signals never leave part of a set behind.
#   IMGCHK=<image checker> reads the images packed under XZ_DEFAULTS/XZ_OPT.
#   OBJLIST=<object list> lets the signal storm and the two-stream image call
#   the packer directly.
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
	name=$1; kernel=$2; out=$3; chk=""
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

# A blank KERNEL packs the demo kernel, and the success line says so.
demo=${DEMO_KERNEL:-build/demo/kernel.bin}
said=$($make --no-print-directory -s image KERNEL= OUT="$tmp/demo.img" 2>&1)
if [ $? -eq 0 ] && [ "$said" = "pack: $tmp/demo.img ($(wc -c < "$tmp/demo.img" | tr -d ' ') bytes, kernel '$demo', $(wc -c < "$demo" | tr -d ' ') bytes)" ] &&
	{ [ -z "$imgchk" ] || "$imgchk" "$tmp/demo.img" "$demo" >/dev/null; }; then
	ok blank-kernel-is-demo
else
	bad "blank-kernel-is-demo: $said"
fi
rm -f "$tmp/demo.img" "$tmp/demo.img.elf" "$tmp/demo.img.map"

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
# A pipe (or device, or socket) in an output's place is never replaced.
mkfifo "$tmp/pipe.img" "$tmp/p2.img.map"
expect out-pipe "is not a regular file" "$tmp/k" "$tmp/pipe.img"
expect out-map-pipe "is not a regular file" "$tmp/k" "$tmp/p2.img"
if [ -p "$tmp/pipe.img" ] && [ -p "$tmp/p2.img.map" ]; then ok out-pipe-kept; else bad "out-pipe-kept (a pipe was replaced)"; fi
rm -f "$tmp/pipe.img" "$tmp/p2.img.map"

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
		"read-only:ro,size=64k:out.img:Read-only" "read-only-parent:ro,size=64k:sub/out.img:Read-only" \
		"no-inode-for-level:size=64k,nr_inodes=4:a/b/c/d/out.img:No space left"; do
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
# ...and a stream framed otherwise is refused: an xz that ignores the packer's
# options, or writes more or other than one stream of the kernel it was given.
real_xz=$(command -v xz)
mkdir "$tmp/fake"
# Rewrites the index and footer of the stream on stdin, with one field changed.
cat > "$tmp/fake/patch.py" <<'EOF'
import struct, sys, zlib
mode, d = sys.argv[1], sys.stdin.buffer.read()
ft = len(d) - 12
ix = ft - (struct.unpack_from('<I', d, ft + 4)[0] + 1) * 4
def vli(i):
    v = k = 0
    while True:
        b = d[i]; v |= (b & 0x7f) << 7 * k; i += 1; k += 1
        if b < 0x80: return v, i
def enc(v):
    o = bytearray()
    while v >= 0x80: o.append(v & 0x7f | 0x80); v >>= 7
    return o + bytes([v])
_, i = vli(ix + 1); unpadded, i = vli(i); size, i = vli(i)
unpadded -= 4 if mode == 'unpadded' else 0
size += 1 if mode == 'uncompressed' else 0
# span: the last of several streams claims one block from the first block
# header to its own index, of the whole kernel (argv[2] bytes).
if mode == 'span': unpadded, size = ix - 12, int(sys.argv[2])
index = bytearray(b'\0') + enc(1) + enc(unpadded) + enc(size)
index += bytes(-len(index) % 4)
index += struct.pack('<I', zlib.crc32(index) ^ (mode == 'index-crc'))
back = struct.pack('<I', len(index) // 4 - 1 + (mode == 'backward-size')) + b'\0\1'
sys.stdout.buffer.write(d[:ix] + index + struct.pack('<I', zlib.crc32(back)) + back + b'YZ')
EOF
cat > "$tmp/fake/xz" <<EOF
#!/bin/sh
for f; do :; done
x() { "$real_xz" --format=xz --check=crc32 --arm --lzma2=preset=9e,dict=128MiB -c "\$@"; }
case " \$* " in *" -dc "*) exec "$real_xz" "\$@" ;; esac
case \${PACK_TEST_MODE:-} in
halves) h=\$((\$(wc -c < "\$f") / 2)); head -c \$h "\$f" | x; tail -c +\$((h + 1)) "\$f" | x ;;
twice) x -- "\$f"; x -- "\$f" ;;
span) h=\$((\$(wc -c < "\$f") / 2))
	{ head -c \$h "\$f" | x; tail -c +\$((h + 1)) "\$f" | x; } | python3 "$tmp/fake/patch.py" span \$(wc -c < "\$f") ;;
padding) x -- "\$f"; printf '\\0\\0\\0\\0' ;;
longer) { cat -- "\$f"; printf x; } | x ;;
killed) kill -KILL \$\$ ;;
patch-*) x -- "\$f" | python3 "$tmp/fake/patch.py" "\${PACK_TEST_MODE#patch-}" ;;
*) exec "$real_xz" --format=xz \$PACK_TEST_XZ -c -- "\$f" ;;
esac
EOF
chmod +x "$tmp/fake/xz"
for c in "sizes:--check=crc32 --arm --lzma2=preset=9e,dict=128MiB -T2" \
	"crc64:--check=crc64 --arm --lzma2=preset=9e,dict=128MiB" \
	"one-filter:--check=crc32 --lzma2=preset=9e,dict=128MiB" \
	"small-dictionary:--check=crc32 --arm --lzma2=preset=6" \
	"two-blocks:--check=crc32 --arm --lzma2=preset=9e,dict=128MiB --block-size=16KiB"; do
	PATH="$tmp/fake:$PATH" PACK_TEST_XZ=${c#*:} expect "framing-${c%%:*}" "framing" "$tmp/k" "$tmp/out.img"
done
# MODE:what the pack: line says.
for c in "halves:framing.*more than one stream" "twice:framing.*more than one stream" \
	"padding:framing.*stream padding" "longer:framing.*uncompressed size differs from the size word" \
	"patch-uncompressed:framing.*uncompressed size differs from the size word" \
	"patch-unpadded:framing.*block does not end where the index begins" \
	"patch-index-crc:framing.*index CRC32" "patch-backward-size:framing.*no index where" \
	"span:stream does not decode to the kernel" "killed:xz was killed by signal KILL"; do
	PATH="$tmp/fake:$PATH" PACK_TEST_MODE=${c%%:*} expect "stream-${c%%:*}" "${c#*:}" "$tmp/k" "$tmp/out.img"
done

# The image checker sees the two streams too, in an image packed without the
# packer's framing check.
printf '#!/bin/sh\n' > "$tmp/fake/accept"
chmod +x "$tmp/fake/accept"
if [ -z "${OBJLIST:-}" ]; then
	skip=$((skip + 1)); echo "SKIP pack image-check-two-streams (no OBJLIST)"
elif PATH="$tmp/fake:$PATH" PACK_TEST_MODE=twice FRAMING_T="$tmp/fake/accept" \
	sh tools/pack.sh "$tmp/k" "$tmp/two.img" "$OBJLIST" >/dev/null 2>&1; then
	if chk=$("$imgchk" "$tmp/two.img" "$tmp/k"); then
		bad "image-check-two-streams (accepted: $chk)"
	elif printf '%s\n' "$chk" | grep -q "FAIL payload framing: another XZ stream"; then
		ok image-check-two-streams
	else
		bad "image-check-two-streams (refused for another reason: $chk)"
	fi
else
	bad "image-check-two-streams (could not pack the image)"
fi
rm -f "$tmp/two.img" "$tmp/two.img.elf" "$tmp/two.img.map"

# Names that read as options: a relative OUT under a new directory "-...".
dash="-pack-test-$$"
trap 'rm -rf "$tmp" "$snap" "./$dash"' EXIT
expect_ok leading-dash "$tmp/k" "$dash/-o.img"
rm -rf "./$dash"
TMPDIR="$tmp/none" $make --no-print-directory -s image KERNEL="$tmp/k" OUT="$dash/-o.img" >/dev/null 2>&1
if [ -e "./$dash" ]; then bad "leading-dash-failed (left $dash behind)"; else ok leading-dash-failed; fi
# A TMPDIR relative to the checkout, its name a leading '-'.
mkdir "./$dash"
expect_ok tmpdir-leading-dash "$tmp/k" "$tmp/t.img" "TMPDIR=$dash"
[ -z "$(ls -A "./$dash")" ] || bad "tmpdir-leading-dash-left (left $(ls -A "./$dash") in TMPDIR)"
rm -rf "./$dash" "$tmp/t.img" "$tmp/t.img.elf" "$tmp/t.img.map"

# A reader that has gone away (`make image 2>&1 | head -n 1`): writing the
# pack: line must not kill the packer before its cleanup, and a complete set
# is a success even when its line finds no reader.
closed_pipe='import os, signal, subprocess, sys
r, w = os.pipe(); os.close(r)
fd = {"stdout": {"stdout": w}, "stderr": {"stdout": subprocess.DEVNULL, "stderr": w}}[sys.argv[1]]
p = subprocess.run(sys.argv[2:], preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL), **fd)
sys.exit(p.returncode & 255)'
mkdir "$tmp/pipe"
TMPDIR="$tmp/none" python3 -c "$closed_pipe" stderr $make --no-print-directory -s image KERNEL="$tmp/k" \
	OUT="$tmp/pipe/new/img" 2>/dev/null
rc=$?
if [ $rc -ne 0 ] && [ -z "$(ls -A "$tmp/pipe")" ]; then ok failed-no-reader
else bad "failed-no-reader (rc $rc, left: $(find "$tmp/pipe" -mindepth 1 | tr '\n' ' '))"; fi
python3 -c "$closed_pipe" stdout $make --no-print-directory -s image KERNEL="$tmp/k" OUT="$tmp/pipe/img" 2>/dev/null
rc=$?
if [ $rc -eq 0 ] && "$imgchk" "$tmp/pipe/img" "$tmp/k" >/dev/null && [ -f "$tmp/pipe/img.elf" ] && [ -f "$tmp/pipe/img.map" ]; then
	ok packed-no-reader
else
	bad "packed-no-reader (rc $rc, left: $(ls -A "$tmp/pipe" | tr '\n' ' '))"
fi
rm -rf "$tmp/pipe"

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
# Output names that cannot be written: too long for the file system, or below
# a regular file. No directory level made on the way may stay.
long=$(printf '%0256d' 0 | tr 0 n)
deep=""
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do deep="$deep/$(printf '%0250d' 0 | tr 0 d)"; done
expect name-too-long "output names too long.*at most 255" "$tmp/k" "$tmp/new/$long/img"
expect path-too-long "output names too long.*at most 4095" "$tmp/k" "$tmp/new$deep/img"
expect below-file "'$tmp/k' is not a directory" "$tmp/k" "$tmp/k/img"
expect below-file-deeper "'$tmp/k' is not a directory" "$tmp/k" "$tmp/k/sub/img"

# A work directory whose name holds characters that assembler strings and the
# linker's map option treat specially; the run leaves it empty.
for c in 'quote:"' 'backslash:\' 'percent:%'; do
	t="$tmp/t${c#*:}x"
	mkdir "$t"
	expect_ok "tmpdir-${c%%:*}" "$tmp/k" "$tmp/t.img" "TMPDIR=$t"
	[ -z "$(ls -A "$t")" ] || bad "tmpdir-${c%%:*}-left (left $(ls -A "$t") in TMPDIR)"
	rm -rf "$t" "$tmp/t.img" "$tmp/t.img.elf" "$tmp/t.img.map"
done

# A kernel rewritten every few ms while packs run, each rewrite a rename so
# that every open sees one version whole: every pack that succeeds must hold
# one version with that version's length in the size word.
head -c 65536 /dev/urandom > "$tmp/va"
head -c 81920 /dev/urandom > "$tmp/vb"
cp "$tmp/va" "$tmp/kw"
: > "$tmp/writing"
(
	while [ -e "$tmp/writing" ]; do
		for v in vb va; do cp "$tmp/$v" "$tmp/kw.new"; mv -f "$tmp/kw.new" "$tmp/kw"; done
	done
) &
writer=$!
good=0; wrong=""
for round in 1 2 3; do
	pids=""
	for i in 1 2 3 4 5 6; do
		$make --no-print-directory -s image KERNEL="$tmp/kw" OUT="$tmp/w$i.img" >/dev/null 2>&1 &
		pids="$pids $!"
	done
	for p in $pids; do wait "$p" || :; done
	for i in 1 2 3 4 5 6; do
		[ -f "$tmp/w$i.img" ] || continue
		if "$imgchk" "$tmp/w$i.img" "$tmp/va" >/dev/null || "$imgchk" "$tmp/w$i.img" "$tmp/vb" >/dev/null; then
			good=$((good + 1))
		else
			wrong="$wrong w$i.img/$round"
		fi
		rm -f "$tmp/w$i.img" "$tmp/w$i.img.elf" "$tmp/w$i.img.map"
	done
done
rm -f "$tmp/writing"
wait "$writer"
rm -f "$tmp/kw" "$tmp/kw.new"
if [ -z "$wrong" ] && [ $good -gt 0 ]; then
	ok "kernel-rewritten ($good packs, each one whole version)"
else
	bad "kernel-rewritten ($good good; size word or bytes of no one version in:$wrong)"
fi

# A kernel written in place, chunk by chunk, while packs run: a pack may fail,
# saying so, but never packs a kernel cut short or made of two versions.
cat > "$tmp/inplace.py" <<'EOF'
import os, sys, time
k, stop, vs = sys.argv[1], sys.argv[2], [open(v, 'rb').read() for v in sys.argv[3:]]
with open(k, 'r+b', buffering=0) as f:
    while os.path.exists(stop):
        for v in vs:
            for i in range(0, len(v), 16384):
                f.seek(i); f.write(v[i:i + 16384]); time.sleep(0.0002)
EOF
head -c 1048576 /dev/urandom > "$tmp/va"
head -c 1048576 /dev/urandom > "$tmp/vb"
cp "$tmp/va" "$tmp/kw"
: > "$tmp/writing"
python3 "$tmp/inplace.py" "$tmp/kw" "$tmp/writing" "$tmp/vb" "$tmp/va" &
writer=$!
for i in 1 2 3 4; do
	$make --no-print-directory -s image KERNEL="$tmp/kw" OUT="$tmp/w$i.img" >/dev/null 2>"$tmp/w$i.err"
done
rm -f "$tmp/writing"
wait "$writer"
good=0; refused=0; wrong=""
for i in 1 2 3 4; do
	if [ -f "$tmp/w$i.img" ]; then
		if "$imgchk" "$tmp/w$i.img" "$tmp/va" >/dev/null || "$imgchk" "$tmp/w$i.img" "$tmp/vb" >/dev/null; then
			good=$((good + 1))
		else
			wrong="$wrong w$i.img"
		fi
	elif grep -q "^pack: kernel '.*' changed while it was read" "$tmp/w$i.err"; then
		refused=$((refused + 1))
	else
		wrong="$wrong w$i: $(cat "$tmp/w$i.err")"
	fi
	rm -f "$tmp/w$i.img" "$tmp/w$i.img.elf" "$tmp/w$i.img.map" "$tmp/w$i.err"
done
rm -f "$tmp/kw" "$tmp/inplace.py"
if [ -z "$wrong" ]; then
	ok "kernel-written-in-place ($good whole, $refused refused)"
else
	bad "kernel-written-in-place ($good whole, $refused refused; packed a torn kernel or failed otherwise:$wrong)"
fi

# Signals. Each run packs to DIR/new/img with TMPDIR=DIR/t; afterwards DIR/new
# must be gone or hold exactly a good OUT, OUT.elf and OUT.map, and DIR/t
# must be empty.
# settled DIR: prints none or complete, or what is wrong.
settled() {
	if [ ! -e "$1/new" ]; then
		s=none
	elif [ "$(ls -A "$1/new" | tr '\n' ' ')" = "img img.elf img.map " ] &&
		"$imgchk" "$1/new/img" "$tmp/k" >/dev/null; then
		s=complete
	else
		s="left $(ls -A "$1/new" | tr '\n' ' ')"
	fi
	[ -z "$(ls -A "$1/t")" ] || s="$s, TMPDIR holds $(ls -A "$1/t" | tr '\n' ' ')"
	echo "$s"
}
# verdict NAME RUNS: one line for the runs in $tmp/sig-*.
verdict() {
	none=0; complete=0; broken=""
	for d in "$tmp"/sig-*; do
		s=$(settled "$d")
		# What the run's caller saw when make returned, where it was noted.
		[ ! -f "$d/at-exit" ] || case $(cat "$d/at-exit") in
			none | complete) ;;
			*) s="when make returned: $(cat "$d/at-exit")" ;;
		esac
		case $s in
		none) none=$((none + 1)) ;;
		complete) complete=$((complete + 1)) ;;
		*) broken="$broken; ${d##*/}: $s" ;;
		esac
	done
	rm -rf "$tmp"/sig-*
	if [ -z "$broken" ]; then ok "$1 ($none left nothing, $complete complete)"; else bad "$1$broken"; fi
}
# alive PID: the packer PID has not exited (a zombie has, and a reaped one
# is gone or another process).
alive() {
	{ read -r st < "/proc/$1/stat"; } 2>/dev/null || return 1
	case $st in "$1 (sh) "[!Z]*) ;; *) return 1 ;; esac
}
# A storm of SIGTERM to the packer, every 2 ms from a delay on, until it exits.
if [ -n "${OBJLIST:-}" ] && [ -r /proc/self/stat ]; then
	for batch in 0 1; do
		pids=""
		for i in 0 1 2 3 4 5 6 7; do
			d="$tmp/sig-$batch$i"; mkdir -p "$d/t"
			(
				TMPDIR="$d/t" sh tools/pack.sh "$tmp/k" "$d/new/img" "$OBJLIST" >/dev/null 2>&1 &
				p=$!
				sleep "$(printf '0.%03d' $(((batch * 8 + i) * 16)))"
				while alive $p; do kill -TERM $p 2>/dev/null; sleep 0.002; done
				wait $p
			) 2>/dev/null &
			pids="$pids $!"
		done
		for p in $pids; do wait "$p" || :; done
	done
	verdict "signal-storm"
else
	skip=$((skip + 1)); echo "SKIP pack signal-storm (no OBJLIST or no /proc)"
fi
# One SIGTERM, SIGINT or SIGQUIT to the whole process group of `make image`,
# as a job control kill, Ctrl-C or Ctrl-\ sends it: at times spread over the pack, and right
# after the first of the final renames (sent by an mv that does that rename).
# Each run is a session of its own, with SIGINT and SIGQUIT at their default
# (a background job would have them ignored).
own_group='import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
signal.signal(signal.SIGQUIT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])'
mkdir "$tmp/sigmv"
cat > "$tmp/sigmv/mv" <<EOF
#!/bin/sh
"$real_mv" "\$@"
rc=\$?
[ -e "\$PACK_SIGNALLED" ] || { : > "\$PACK_SIGNALLED"; kill -s "\$PACK_SIG" 0; sleep 0.3; }
exit \$rc
EOF
chmod +x "$tmp/sigmv/mv"
for s in TERM INT QUIT; do
	pids=""
	for i in 0 1 2 3 4 5 6 7 rename; do
		d="$tmp/sig-$i"; mkdir -p "$d/t"
		(
			if [ $i = rename ]; then
				PATH="$tmp/sigmv:$PATH" PACK_SIG=$s PACK_SIGNALLED="$d/signalled" TMPDIR="$d/t" \
					python3 -c "$own_group" $make --no-print-directory -s image KERNEL="$tmp/k" \
					OUT="$d/new/img" >/dev/null 2>&1
				settled "$d" > "$d/at-exit"
				rm -f "$d/signalled"
				exit
			fi
			TMPDIR="$d/t" python3 -c "$own_group" $make --no-print-directory -s image KERNEL="$tmp/k" \
				OUT="$d/new/img" >/dev/null 2>&1 &
			p=$!
			n=0
			until kill -s 0 -- -$p 2>/dev/null || [ $n -gt 500 ]; do sleep 0.001; n=$((n + 1)); done
			sleep "$(printf '0.%03d' $((i * 40)))"
			kill -s $s -- -$p 2>/dev/null
			wait $p
			settled "$d" > "$d/at-exit"
		) 2>/dev/null &
		pids="$pids $!"
	done
	for p in $pids; do wait "$p" || :; done
	verdict "group-SIG$s"
done

echo "$pass passed, $fail failed, $skip skipped"
[ $fail -eq 0 ]
