#!/bin/sh
# `make image` refuses bad kernels with one clear line and leaves no output.
set -u
make=${MAKE:-make}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pass=0; fail=0
expect() {  # name, expected message part, make arguments...
	name=$1; msg=$2; shift 2
	out="$tmp/out.img"
	rm -f "$out"
	err=$($make --no-print-directory -s image OUT="$out" "$@" 2>&1 >/dev/null)
	rc=$?
	if [ $rc -ne 0 ] && echo "$err" | grep -q "pack: .*$msg" && [ ! -e "$out" ] && [ ! -e "$out.tmp" ]; then
		pass=$((pass + 1)); echo "PASS pack $name"
	else
		fail=$((fail + 1)); echo "FAIL pack $name (rc $rc): $err"
	fi
}
: > "$tmp/empty"
mkdir "$tmp/dir"
expect missing-kernel "does not exist" KERNEL="$tmp/nope"
expect empty-kernel "is empty" KERNEL="$tmp/empty"
expect directory "not a regular file" KERNEL="$tmp/dir"
# A missing tool: xz hidden from PATH.
mkdir "$tmp/bin"
for t in sh cat wc tr printf dirname mkdir mktemp rm cp mv grep sed head arm-none-eabi-gcc arm-none-eabi-ld arm-none-eabi-objcopy make; do
	p=$(command -v $t) && ln -s "$p" "$tmp/bin/$t"
done
head -c 1000 /dev/urandom > "$tmp/k"
PATH="$tmp/bin" expect missing-xz "'xz' not found" KERNEL="$tmp/k"
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
