#!/bin/sh
# XZ_EMBEDDED_SRC: the decoder's files are found by name anywhere under the
# given tree; a missing or doubled file is refused with a line naming it.
set -u
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0; fail=0
files="xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c xz_private.h xz_stream.h xz_lzma2.h xz.h"

# A libfdt checkout, so that nothing is fetched.
mkdir -p "$tmp/dtc/libfdt"
for f in fdt.c fdt.h libfdt.h libfdt_internal.h; do echo "/* $f */" > "$tmp/dtc/libfdt/$f"; done

# tree NAME: a decoder tree in a layout of its own, each file holding its name.
tree() {
	t=$tmp/$1; i=0
	for n in $files; do
		i=$((i + 1)); mkdir -p "$t/part$i/src"
		echo "/* $n */" > "$t/part$i/src/$n"
	done
}

run() {  # XZ tree, output directory: runs the fetch, sets rc and err
	err=$(LIBFDT_SRC="$tmp/dtc" XZ_EMBEDDED_SRC="$1" KAVRO_CACHE="$tmp/cache" \
		sh tools/fetch-deps.sh "$2" 2>&1 >/dev/null)
	rc=$?
}

tree good
run "$tmp/good" "$tmp/out"
ok=1
[ $rc -eq 0 ] || ok=0
for f in $files; do
	[ "$(cat "$tmp/out/xz/$f" 2>/dev/null)" = "/* $f */" ] || ok=0
done
if [ $ok -eq 1 ]; then pass=$((pass + 1)); echo "PASS fetch-deps found-by-name"
else fail=$((fail + 1)); echo "FAIL fetch-deps found-by-name (rc $rc): $err"; fi

# refused NAME MESSAGE TREE: the fetch fails with one line containing MESSAGE
# and makes no output directory.
refused() {
	run "$3" "$tmp/out-$1"
	if [ $rc -ne 0 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] &&
		printf '%s\n' "$err" | grep -q "^fetch-deps: XZ_EMBEDDED_SRC: .*$2" && [ ! -e "$tmp/out-$1" ]; then
		pass=$((pass + 1)); echo "PASS fetch-deps $1"
	else
		fail=$((fail + 1)); echo "FAIL fetch-deps $1 (rc $rc): $err"
	fi
}
for f in xz_dec_bcj.c xz.h xz_lzma2.h; do
	tree "missing-$f"
	rm "$tmp/missing-$f"/part*/src/"$f"
	refused "missing-$f" "no $f under" "$tmp/missing-$f"
done
tree twice
mkdir "$tmp/twice/copy"; cp "$tmp/twice/part7/src/xz.h" "$tmp/twice/copy/"
refused doubled "more than one xz.h under" "$tmp/twice"
refused not-a-directory "is not a directory" "$tmp/nowhere"
# A signal to the fetch's process group (as Ctrl-C or a job control kill
# sends it) leaves no private directory beside the output.
mkdir "$tmp/sigbin"
printf '#!/bin/sh\nkill -s "$FETCH_SIG" 0\nsleep 2\n' > "$tmp/sigbin/find"
chmod +x "$tmp/sigbin/find"
for s in HUP INT QUIT TERM; do
	PATH="$tmp/sigbin:$PATH" FETCH_SIG=$s LIBFDT_SRC="$tmp/dtc" XZ_EMBEDDED_SRC="$tmp/good" \
		KAVRO_CACHE="$tmp/cache" python3 -c 'import os, signal, sys
for s in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
    signal.signal(s, signal.SIG_DFL)
os.setsid()
os.execvp("sh", ["sh", "tools/fetch-deps.sh", sys.argv[1]])' "$tmp/sig/out" >/dev/null 2>&1
	rc=$?
	left=$(cd "$tmp/sig" && ls -A | grep -v '^out\.lock$' | tr '\n' ' ')
	if [ $rc -ne 0 ] && [ -z "$left" ]; then
		pass=$((pass + 1)); echo "PASS fetch-deps signal-$s"
	else
		fail=$((fail + 1)); echo "FAIL fetch-deps signal-$s (rc $rc, left: $left)"
	fi
	rm -rf "$tmp/sig"
done
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
