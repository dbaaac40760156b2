#!/bin/sh
# Install the Debian packages the build and the test rig use, if missing.
set -eu
pkgs="make gcc g++ g++-multilib clang libclang-rt-14-dev googletest python3
gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools xz-utils device-tree-compiler
swtpm swtpm-tools mtools dosfstools gdb-multiarch ca-certificates"
missing=""
for p in $pkgs; do
	dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
if [ "$(id -u)" -ne 0 ]; then
	command -v sudo >/dev/null || { echo "setup: need root to install:$missing" >&2; exit 1; }
	SUDO=sudo
else
	SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
