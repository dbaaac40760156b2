#!/bin/sh
# Fetch libfdt and XZ Embedded as Debian source packages, verified by apt,
# and keep only the library files under $1 (the build's deps directory).
#   LIBFDT_SRC=<dtc checkout>          use libfdt/ from an upstream checkout
#   XZ_EMBEDDED_SRC=<xz-embedded tree> use linux/lib/xz and linux/include/linux/xz.h
set -eu
out=${1:?usage: fetch-deps.sh OUTDIR}
cache=${KAVRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroboot}
fdt_pkg=arm-trusted-firmware
xz_pkg=busybox

die() { echo "fetch-deps: $*" >&2; exit 1; }

apt_private() {
	# A private apt state: source indexes only, derived from the machine's
	# own deb entries; nothing in /etc or /var is touched.
	a=$cache/apt
	mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/etc/sources.list.d" "$a/etc/preferences.d"
	: > "$a/etc/sources.list"
	: > "$a/etc/sources.list.d/src.sources"
	if [ -f /etc/apt/sources.list ]; then
		sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$a/etc/sources.list"
	fi
	for f in /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] || continue
		sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" >> "$a/etc/sources.list.d/src.sources"
		echo >> "$a/etc/sources.list.d/src.sources"
	done
	for f in /etc/apt/sources.list.d/*.list; do
		[ -f "$f" ] || continue
		sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$a/etc/sources.list"
	done
	APT_OPTS="-o Dir::Etc::SourceList=$a/etc/sources.list -o Dir::Etc::SourceParts=$a/etc/sources.list.d \
-o Dir::State::Lists=$a/lists -o Dir::Cache=$a/cache -o Dir::Etc::Preferences=$a/etc/preferences \
-o Dir::Etc::PreferencesParts=$a/etc/preferences.d -o APT::Sandbox::User=root -o Debug::NoLocking=1"
}

fetch_source() {  # $1 package -> prints the directory holding its files
	d=$cache/src/$1
	if ! ls "$d"/*.dsc >/dev/null 2>&1; then
		command -v apt-get >/dev/null || die "apt-get not found; set LIBFDT_SRC and XZ_EMBEDDED_SRC"
		apt_private
		if [ ! -e "$cache/apt/.updated" ]; then
			# shellcheck disable=SC2086
			apt-get $APT_OPTS -qq update >&2 || die "apt-get update failed"
			touch "$cache/apt/.updated"
		fi
		mkdir -p "$d.tmp"
		# shellcheck disable=SC2086
		(cd "$d.tmp" && apt-get $APT_OPTS -qq source --download-only "$1" >&2) || die "apt-get source $1 failed"
		rm -rf "$d"; mv "$d.tmp" "$d"
	fi
	echo "$d"
}

rm -rf "$out.tmp"
mkdir -p "$out.tmp/libfdt" "$out.tmp/xz"

if [ -n "${LIBFDT_SRC:-}" ]; then
	[ -f "$LIBFDT_SRC/libfdt/fdt.c" ] || die "LIBFDT_SRC: no libfdt/fdt.c under $LIBFDT_SRC"
	cp "$LIBFDT_SRC"/libfdt/*.c "$LIBFDT_SRC"/libfdt/fdt.h "$LIBFDT_SRC"/libfdt/libfdt.h \
	   "$LIBFDT_SRC"/libfdt/libfdt_internal.h "$out.tmp/libfdt/"
else
	d=$(fetch_source $fdt_pkg)
	t=$(ls "$d"/*.orig.tar.* | head -n 1)
	mkdir -p "$out.tmp/x"
	tar -xf "$t" -C "$out.tmp/x" --wildcards '*/lib/libfdt/*'
	cp "$out.tmp"/x/*/lib/libfdt/*.c "$out.tmp"/x/*/lib/libfdt/libfdt_internal.h \
	   "$out.tmp"/x/*/include/lib/libfdt/fdt.h "$out.tmp"/x/*/include/lib/libfdt/libfdt.h "$out.tmp/libfdt/"
	rm -rf "$out.tmp/x"
fi

if [ -n "${XZ_EMBEDDED_SRC:-}" ]; then
	s=$XZ_EMBEDDED_SRC/linux
	[ -f "$s/lib/xz/xz_dec_stream.c" ] || die "XZ_EMBEDDED_SRC: no linux/lib/xz/xz_dec_stream.c under $XZ_EMBEDDED_SRC"
	cp "$s"/lib/xz/xz_dec_stream.c "$s"/lib/xz/xz_dec_lzma2.c "$s"/lib/xz/xz_dec_bcj.c \
	   "$s"/lib/xz/xz_private.h "$s"/lib/xz/xz_stream.h "$s"/lib/xz/xz_lzma2.h \
	   "$s"/include/linux/xz.h "$out.tmp/xz/"
else
	d=$(fetch_source $xz_pkg)
	t=$(ls "$d"/*.orig.tar.* | head -n 1)
	mkdir -p "$out.tmp/x"
	tar -xf "$t" -C "$out.tmp/x" --wildcards '*/archival/libarchive/unxz/*'
	u=$(echo "$out.tmp"/x/*/archival/libarchive/unxz)
	cp "$u"/xz_dec_stream.c "$u"/xz_dec_lzma2.c "$u"/xz_dec_bcj.c "$u"/xz_private.h \
	   "$u"/xz_stream.h "$u"/xz_lzma2.h "$u"/xz.h "$out.tmp/xz/"
	rm -rf "$out.tmp/x"
fi

rm -rf "$out"
mv "$out.tmp" "$out"
echo "fetch-deps: libfdt and XZ Embedded in $out"
