#!/bin/sh
# The interworking check refuses what it exists for: an untyped assembly
# routine reached by a plain branch from Thumb code, and an absolute long
# veneer; the image's own link flags give a clean result.
# usage: interwork_fixtures.sh WORKDIR [TOOL_PREFIX]
set -e
dir=$1; cross=${2:-arm-none-eabi-}
src=tests/image/interwork
check="python3 tests/image/interwork_check.py"
mkdir -p "$dir"
${cross}gcc -march=armv7-a -mthumb -Os -c $src/thumb_caller.c -o "$dir/thumb_caller.o"
${cross}gcc -march=armv4 -c $src/arm_routine.S -o "$dir/arm_routine.o"
${cross}gcc -march=armv4 -DUNTYPED -c $src/arm_routine.S -o "$dir/untyped.o"
ld="${cross}ld --fix-v4bx -e thumb_call"
$ld "$dir/thumb_caller.o" "$dir/untyped.o" -o "$dir/untyped.elf"
$ld -T $src/far.ld "$dir/thumb_caller.o" "$dir/arm_routine.o" -o "$dir/absolute.elf"
$ld --pic-veneer -T $src/far.ld "$dir/thumb_caller.o" "$dir/arm_routine.o" -o "$dir/relative.elf"
fail=0
for bad in untyped absolute; do
	if $check "$dir/$bad.elf" "$cross" >"$dir/$bad.out"; then
		echo "FAIL interwork-check accepts the $bad fixture"; fail=1
	else
		echo "PASS interwork-check refuses the $bad fixture"
	fi
done
if $check "$dir/relative.elf" "$cross" >"$dir/relative.out"; then
	echo "PASS interwork-check accepts PC-relative veneers"
else
	cat "$dir/relative.out"; echo "FAIL interwork-check refuses PC-relative veneers"; fail=1
fi
exit $fail
