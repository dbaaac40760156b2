#!/bin/sh
# Fetch libfdt and XZ Embedded as Debian source packages, verified by apt,
# and keep only the library files under OUTDIR (the build's deps directory).
#   fetch-deps.sh [--stamp] OUTDIR
# --stamp: also write OUTDIR/.fetched, with the fetched files at its time,
# and fetch nothing if that stamp is already newer than this script.
# Runs at once are safe: one fetches while the others wait on a lock beside
# OUTDIR (and on one in the shared cache), each in a private directory that
# is renamed into place.
#   LIBFDT_SRC=<dtc checkout>          use libfdt/ from an upstream checkout
#   XZ_EMBEDDED_SRC=<xz-embedded tree> take the decoder's files from that tree,
#                                      found by name wherever they lie in it
set -eu
stamp=""
if [ "${1:-}" = --stamp ]; then stamp=1; shift; fi
out=${1:?usage: fetch-deps.sh [--stamp] OUTDIR}
self=$0
cache=${KAVRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroboot}
# libfdt's own source package, device-tree-compiler, is not served by the
# package mirror this project builds from (its source archives answer 404);
# arm-trusted-firmware carries a copy of libfdt and is served.
fdt_pkg=arm-trusted-firmware
xz_pkg=busybox

die() { echo "fetch-deps: $*" >&2; exit 1; }
# The private directories go with the run, also when a signal stops it
# (the shell runs the EXIT trap only for an exit).
# A command substitution's subshell starts without them: fetch_source sets
# its own.
on_signal_exit() { trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 131' QUIT; trap 'exit 143' TERM; }
new=""
trap 'rm -rf -- ${new:+"$new"}' EXIT
on_signal_exit

# XZ Embedded's decoder: its sources, its private headers and its public header.
xz_files="xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c xz_private.h xz_stream.h xz_lzma2.h xz.h"

find_one() {  # directory, file name -> the one file of that name under the directory
	m=$(find "$1" -name "$2" -type f)
	case $m in
	"") die "XZ_EMBEDDED_SRC: no $2 under $1" ;;
	*"
"*) die "XZ_EMBEDDED_SRC: more than one $2 under $1:" $m ;;
	esac
	printf '%s\n' "$m"
}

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
		# The cache is shared by every checkout of the user: one fetch at a
		# time, and a run that waited finds the package already there.
		mkdir -p "$cache/src"
		exec 8> "$cache/.lock"
		flock 8
		if ! ls "$d"/*.dsc >/dev/null 2>&1; then
			apt_private
			if [ ! -e "$cache/apt/.updated" ]; then
				# shellcheck disable=SC2086
				apt-get $APT_OPTS -qq update >&2 || die "apt-get update failed"
				touch "$cache/apt/.updated"
			fi
			dl=$(mktemp -d "$d.XXXXXX")
			trap 'rm -rf -- ${dl:+"$dl"}' EXIT
			on_signal_exit
			chmod "$(umask -S)" "$dl"
			# shellcheck disable=SC2086
			(cd "$dl" && apt-get $APT_OPTS -qq source --download-only "$1" >&2) ||
				die "apt-get source $1 failed"
			rm -rf "$d"; mv "$dl" "$d"; dl=""
			trap - EXIT
		fi
		exec 8>&-
	fi
	echo "$d"
}

# One fetch into OUTDIR at a time; a run that waited for another's finds the
# stamp fresh and is done.
mkdir -p "$(dirname -- "$out")"
exec 9> "$out.lock"
flock 9
# shellcheck disable=SC3013 # dash, bash and busybox sh have it
if [ -n "$stamp" ] && [ "$out/.fetched" -nt "$self" ]; then
	exit 0
fi

new=$(mktemp -d "$out.XXXXXX")
chmod "$(umask -S)" "$new"  # the mode mkdir would give, not mktemp's 0700
mkdir -p "$new/libfdt" "$new/xz"

if [ -n "${LIBFDT_SRC:-}" ]; then
	[ -f "$LIBFDT_SRC/libfdt/fdt.c" ] || die "LIBFDT_SRC: no libfdt/fdt.c under $LIBFDT_SRC"
	cp "$LIBFDT_SRC"/libfdt/*.c "$LIBFDT_SRC"/libfdt/fdt.h "$LIBFDT_SRC"/libfdt/libfdt.h \
	   "$LIBFDT_SRC"/libfdt/libfdt_internal.h "$new/libfdt/"
else
	d=$(fetch_source $fdt_pkg)
	t=$(ls "$d"/*.orig.tar.* | head -n 1)
	mkdir -p "$new/x"
	tar -xf "$t" -C "$new/x" --wildcards '*/lib/libfdt/*'
	cp "$new"/x/*/lib/libfdt/*.c "$new"/x/*/lib/libfdt/libfdt_internal.h \
	   "$new"/x/*/include/lib/libfdt/fdt.h "$new"/x/*/include/lib/libfdt/libfdt.h "$new/libfdt/"
	rm -rf "$new/x"
fi

if [ -n "${XZ_EMBEDDED_SRC:-}" ]; then
	[ -d "$XZ_EMBEDDED_SRC" ] || die "XZ_EMBEDDED_SRC: $XZ_EMBEDDED_SRC is not a directory"
	for f in $xz_files; do
		p=$(find_one "$XZ_EMBEDDED_SRC" "$f") || exit 1
		cp "$p" "$new/xz/"
	done
else
	d=$(fetch_source $xz_pkg)
	t=$(ls "$d"/*.orig.tar.* | head -n 1)
	mkdir -p "$new/x"
	tar -xf "$t" -C "$new/x" --wildcards '*/archival/libarchive/unxz/*'
	u=$(echo "$new"/x/*/archival/libarchive/unxz)
	for f in $xz_files; do
		cp "$u/$f" "$new/xz/"
	done
	rm -rf "$new/x"
fi

if [ -n "$stamp" ]; then
	touch "$new/.fetched"
	touch -r "$new/.fetched" "$new"/libfdt/* "$new"/xz/*
fi
rm -rf "$out"
mv "$new" "$out"
trap - EXIT
echo "fetch-deps: libfdt and XZ Embedded in $out"
