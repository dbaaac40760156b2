#!/bin/sh
# Run every test target, in parallel, and print one summary.
#   run-tests.sh TARGET...
# Each target's output goes to build/test-logs/TARGET.log and is printed after
# it ends. Counts come from the target's own "N passed, N failed" lines or
# GoogleTest's summary; a target with neither counts once, by its exit code.
set -u
logs=${BUILD:-build}/test-logs
mkdir -p "$logs"
make=${MAKE:-make}
# Build the shared pieces once before the targets race for them.
$make --no-print-directory -s deps >/dev/null || { echo "test: fetching dependencies failed"; exit 1; }
for t in "$@"; do
	( $make --no-print-directory "$t" > "$logs/$t.log" 2>&1; echo $? > "$logs/$t.rc" ) &
done
wait
passed=0; failed=0; bad=""
for t in "$@"; do
	echo "=== $t"
	cat "$logs/$t.log"
	rc=$(cat "$logs/$t.rc")
	counts=$(sed -n -E 's/^([A-Za-z-]+: )?([0-9]+) passed, ([0-9]+) failed.*$/\2 \3/p' "$logs/$t.log" | tail -n 1)
	gp=$(sed -n -E 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$logs/$t.log" | tail -n 1)
	gf=$(sed -n -E 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$logs/$t.log" | tail -n 1)
	if [ -n "$counts" ]; then
		p=${counts% *}; f=${counts#* }
	elif [ -n "$gp$gf" ]; then
		p=${gp:-0}; f=${gf:-0}
	elif [ "$rc" -eq 0 ]; then
		p=1; f=0
	else
		p=0; f=1
	fi
	[ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
	[ "$rc" -ne 0 ] && bad="$bad $t"
	passed=$((passed + p)); failed=$((failed + f))
done
[ -n "$bad" ] && echo "failing targets:$bad"
echo "total: $passed passed, $failed failed"
[ -z "$bad" ]
