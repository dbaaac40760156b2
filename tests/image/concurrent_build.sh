#!/bin/sh
# Ten `make image` at once in a fresh copy of the checkout (nothing fetched
# or built yet, the dependency cache filled): every one succeeds, and all
# pack the same image, which reads back right. Also ten `make deps` at once
# in another fresh copy: the fetch alone, outside the image's build lock.
#   IMGCHK=<image checker>   RUNS=<number of runs, 10>
set -u
make=${MAKE:-make}
imgchk=${IMGCHK:?IMGCHK=<image checker>}
runs=${RUNS:-10}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
pass=0; fail=0
ok() { pass=$((pass + 1)); echo "PASS concurrent-build $1"; }
bad() { fail=$((fail + 1)); echo "FAIL concurrent-build $1"; }

# The checkout's tracked files as they are now, as a fresh clone has them.
mkdir "$tree"
git ls-files -z | tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$tree" ||
	{ echo "FAIL concurrent-build: cannot copy the checkout"; echo "0 passed, 1 failed"; exit 1; }
# As a user's shell starts them: nothing of the make that runs this test
# (its command-line variables are in the environment too).
export KAVRO_CACHE="${KAVRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroboot}"
unset MAKEFLAGS MFLAGS MAKELEVEL BUILD ARCH KERNEL OUT

cp -a "$tree" "$tmp/tree2"

# at_once NAME DIR TARGET: RUNS makes of TARGET at once in DIR, run i
# with OUT=out-i.img; one verdict on their exit statuses.
at_once() {
	i=0
	while [ $i -lt $runs ]; do
		i=$((i + 1))
		( cd "$2" && $make --no-print-directory -j4 "$3" OUT="out-$i.img" > "$tmp/log-$1-$i" 2>&1
		  echo $? > "$tmp/rc-$1-$i" ) &
	done
	wait
	failed=""
	i=0
	while [ $i -lt $runs ]; do
		i=$((i + 1))
		[ "$(cat "$tmp/rc-$1-$i")" -eq 0 ] || failed="$failed $i"
	done
	if [ -z "$failed" ]; then ok "$1 ($runs runs)"
	else
		bad "$1: run(s)$failed failed; first failure:"
		set -- "$1" $failed
		tail -n 5 "$tmp/log-$1-$2"
	fi
}

# A dry run in a fresh copy shows the pack and packs nothing.
cp -a "$tree" "$tmp/tree3"
if out=$(cd "$tmp/tree3" && $make --no-print-directory -n image 2>&1) &&
	printf '%s\n' "$out" | grep -q 'tools/pack.sh' && [ ! -e "$tmp/tree3/build/kavroboot.img" ]; then
	ok dry-run
else
	bad "dry-run: $(printf '%s\n' "$out" | tail -n 2)"
fi
rm -rf "$tmp/tree3"

at_once deps "$tmp/tree2" deps
# Every file the build reads, the stamp, and no private directory left.
d=$tmp/tree2/build/deps; missing=""
for f in libfdt/fdt.c libfdt/fdt_ro.c libfdt/libfdt.h libfdt/libfdt_internal.h xz/xz_dec_stream.c \
	xz/xz_dec_lzma2.c xz/xz_dec_bcj.c xz/xz_private.h xz/xz_stream.h xz/xz_lzma2.h xz/xz.h; do
	[ -s "$d/$f" ] || missing="$missing $f"
done
[ -e "$d/.fetched" ] || missing="$missing .fetched"
left=$(find "$tmp/tree2/build" -maxdepth 1 -name 'deps.*' ! -name deps.lock)
if [ -z "$missing$left" ]; then ok deps-complete
else bad "deps-complete: missing$missing; left behind: $left"; fi

at_once image "$tree" image
differ=""
i=0
while [ $i -lt $runs ]; do
	i=$((i + 1))
	cmp -s "$tree/out-1.img" "$tree/out-$i.img" || differ="$differ $i"
done
if [ -z "$differ" ]; then ok same-image; else bad "same-image: run(s)$differ differ from run 1"; fi
if chk=$("$imgchk" "$tree/out-1.img" "$tree/build/demo/kernel.bin" 2>&1); then ok image-reads-back
else bad "image-reads-back: $(printf '%s\n' "$chk" | tail -n 3)"; fi
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
