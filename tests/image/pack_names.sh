#!/bin/sh
# KERNEL and OUT reach the packer as written, from make's command line and
# from the environment: each name below packs exactly the file it names,
# the same image as a plain name gives, and no part of a name ever runs.
set -u
make=${MAKE:-make}
# A relative name starting with '-' lies in the checkout itself.
tmp=$(mktemp -d -- "$PWD/-names.XXXXXX")
rel=${tmp##*/}
# What a name would run if it ran: a file in the checkout (where make and
# the recipes run), one a case.
ran=ran-$$
trap 'rm -rf -- "$tmp" "$ran".*' EXIT
pass=0; fail=0

head -c 3000 /dev/urandom > "$tmp/kernel"
nl='
'
ref=$tmp/ref/plain.img
mkdir -p "$tmp/ref"
err=$($make --no-print-directory -s image KERNEL="$tmp/kernel" OUT="$ref" 2>&1 >/dev/null) ||
	{ echo "FAIL pack-names: plain name (rc $?): $err"; echo "0 passed, 1 failed"; exit 1; }

# check NAME HOW DIR FILE: DIR holds exactly FILE, FILE.elf and FILE.map,
# FILE is the reference image and nothing ran.
check() {
	why=""
	[ "$rc" -eq 0 ] || why="$why; status $rc: $err"
	[ -f "$3/$4" ] && [ -f "$3/$4.elf" ] && [ -f "$3/$4.map" ] || why="$why; no $4 (.elf, .map)"
	n=$(find "$3" -mindepth 1 -printf x | wc -c)
	[ "$n" -eq 3 ] || why="$why; $n files in its directory: $(ls -A "$3" | tr '\n' ' ')"
	[ ! -f "$3/$4" ] || cmp -s "$ref" "$3/$4" || why="$why; not the reference image"
	for f in "$ran".*; do
		[ -e "$f" ] || continue
		why="$why; ran: $f"; rm -f -- "$f"
	done
	if [ -z "$why" ]; then pass=$((pass + 1)); echo "PASS pack-names $1 ($2)"
	else fail=$((fail + 1)); echo "FAIL pack-names $1 ($2)$why"; fi
}

i=0
# one NAME FILE: FILE as KERNEL and as OUT, from the command line and from
# the environment.
one() {
	i=$((i + 1))
	for how in command-line environment; do
		d=$tmp/$i-$how; mkdir -p "$d/k" "$d/o"
		cp "$tmp/kernel" "$d/k/$2"
		if [ $how = command-line ]; then
			err=$($make --no-print-directory -s image KERNEL="$d/k/$2" OUT="$d/o/$2" 2>&1 >/dev/null)
		else
			err=$(KERNEL="$d/k/$2" OUT="$d/o/$2" $make --no-print-directory -s image 2>&1 >/dev/null)
		fi
		rc=$?
		check "$1" $how "$d/o" "$2"
	done
}
one dollar-home 'a$HOME.img'
one dollar-dollar 'a$$b.img'
one make-shell "x\$(shell touch $ran.make).img"
one make-brace "x\${shell touch $ran.brace}.img"
one backquote "b\`touch $ran.bq\`.img"
one command-subst "c\$(touch $ran.cs).img"
one double-quote 'd"q.img'
one single-quote "s'q.img"
one backslash 'b\n\.img'
one spaces 'with  two  spaces .img'
one semicolon "a;touch $ran.semi;b.img"
one hash-percent 'h#1%2.img'
one wildcard 'st*r?.img'
one newline "new${nl}line.img"

# Relative names, the first character a '-', are relative to the checkout.
mkdir -p "$tmp/lead/o"; cp "$tmp/kernel" "$tmp/lead/-k"
err=$($make --no-print-directory -s image KERNEL="$rel/lead/-k" OUT="$rel/lead/o/-x.img" 2>&1 >/dev/null)
rc=$?
check leading-dash relative "$tmp/lead/o" -x.img

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
