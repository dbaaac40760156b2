#!/bin/sh
# Runs the cache/MMU/HYP fixture on every processor model worth a look.
#   run.sh FIXTURE.bin
# Each line: name, machine, cpu, extra QEMU options, fixture options.
set -u
bin=$1
export QEMU_AUDIO_DRV=none
runs=0
bad=0

run() {
	name=$1 machine=$2 cpu=$3 extra=$4 opts=$5
	runs=$((runs + 1))
	# shellcheck disable=SC2086
	out=$(timeout 20 qemu-system-arm -M "$machine" -cpu "$cpu" $extra -nographic \
		-monitor none -serial none -net none \
		-semihosting-config enable=on,target=native \
		-kernel "$bin" -append "$opts" 2>&1)
	rc=$?
	summary=$(printf '%s\n' "$out" | grep '^cachecheck:' || true)
	if [ $rc -ne 0 ] || [ -z "$summary" ] || printf '%s\n' "$out" | grep -q '^FAIL'; then
		bad=$((bad + 1))
		echo "FAIL $name (exit $rc)"
		printf '%s\n' "$out" | grep -v '^qemu: module' | sed 's/^/    /'
	else
		echo "PASS $name: ${summary#cachecheck: }"
	fi
}

run "virt cortex-a15: flat maps, aliases"	virt cortex-a15 "-m 2048" "flatmap-lo flatmap-hi alias"
run "virt cortex-a7"				virt cortex-a7 "" ""
run "virt,virtualization=on cortex-a15: HYP"	virt,virtualization=on cortex-a15 "" hyp
run "virt,virtualization=on max: cache operations trapped to HYP" \
	virt,virtualization=on max "" "hyp traps"
run "virt,virtualization=on cortex-a15: older families' syncs trapped to HYP" \
	virt,virtualization=on cortex-a15 "" "hyp legacy"
run "virt,virtualization=on,gic-version=3 cortex-a15: HYP with GIC system registers" \
	virt,virtualization=on,gic-version=3 cortex-a15 "" hyp
run "vexpress-a15: code inside the window"	vexpress-a15 cortex-a15 "-m 256" flatmap-hi
run "vexpress-a9"				vexpress-a9 cortex-a9 "" ""
for cpu in arm926 arm946 arm1026 arm1136 arm1136-r2 arm1176 arm11mpcore cortex-a8 \
	cortex-r5 pxa255 pxa270 sa1110 ti925t; do
	run "integratorcp $cpu" integratorcp "$cpu" "" ""
done

echo "cachecheck runs: $((runs - bad)) passed, $bad failed"
[ $bad -eq 0 ]
