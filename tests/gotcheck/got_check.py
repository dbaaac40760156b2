#!/usr/bin/env python3
"""Checks a linked image ELF (linked with -q, so its relocations are kept):

1. Only the decompression driver, the heap and the decoder's CRC32 reach the
   global offset table; the boot path adjusts the table just before them.
2. The RAM-start lookup, and everything it calls, touches neither the table
   nor the zero-initialised data: it runs before either is set up.

usage: got_check.py IMAGE.elf [TOOL_PREFIX]
"""
import bisect
import subprocess
import sys

GOT_USERS = {"unpack_run", "heap_alloc", "heap_free", "xz_crc32_init", "xz_crc32"}
GOT_TYPES = {"R_ARM_GOT_BREL", "R_ARM_GOT_PREL", "R_ARM_GOT32", "R_ARM_BASE_PREL", "R_ARM_GOTOFF32"}
CALL_TYPES = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24"}
EARLY_ROOT = "dt_ram_start"


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def functions(prefix, elf):
    """Sorted (start, end, name) of every sized function symbol."""
    out = []
    for line in run(prefix + "nm", "-S", "--defined-only", elf).splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tTwW":
            start, size = int(f[0], 16), int(f[1], 16)
            if size:
                out.append((start, start + size, f[3]))
    return sorted(out)


def sections(prefix, elf):
    out = {}
    for line in run(prefix + "readelf", "-SW", elf).splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 5 and f[0].startswith("[") and f[1].startswith("."):
            out[f[1]] = (int(f[3], 16), int(f[3], 16) + int(f[5], 16))
    return out


def text_relocations(prefix, elf):
    """(offset, type, symbol value, symbol name) of .rel.text."""
    out, inside = [], False
    for line in run(prefix + "readelf", "-rW", elf).splitlines():
        if line.startswith("Relocation section"):
            inside = "'.rel.text'" in line
            continue
        f = line.split()
        if inside and len(f) >= 4 and f[2].startswith("R_ARM_"):
            out.append((int(f[0], 16), f[2], int(f[3], 16), f[4] if len(f) > 4 else ""))
    return out


def main():
    elf = sys.argv[1]
    prefix = sys.argv[2] if len(sys.argv) > 2 else "arm-none-eabi-"
    funcs = functions(prefix, elf)
    starts = [f[0] for f in funcs]

    def owner(addr):
        i = bisect.bisect_right(starts, addr) - 1
        return funcs[i][2] if i >= 0 and addr < funcs[i][1] else "?%x" % addr

    secs = sections(prefix, elf)
    forbidden = [secs[s] for s in (".data", ".bss") if s in secs]
    relocs = [(owner(off), typ, value, name) for off, typ, value, name in text_relocations(prefix, elf)]

    failures, early_failures = [], []
    got_users = {fn for fn, typ, _, _ in relocs if typ in GOT_TYPES}
    for fn in sorted(got_users - GOT_USERS):
        failures.append("%s uses the global offset table" % fn)
    if not got_users & {"unpack_run", "heap_alloc"}:
        failures.append("unpack_run and heap_alloc take nothing from the global offset table")

    calls = {}
    for fn, typ, value, _ in relocs:
        if typ in CALL_TYPES:
            calls.setdefault(fn, set()).add(owner(value))
    early, todo = set(), [EARLY_ROOT]
    while todo:
        fn = todo.pop()
        if fn not in early:
            early.add(fn)
            todo.extend(calls.get(fn, ()))
    if EARLY_ROOT not in {f[2] for f in funcs}:
        early_failures.append("no %s in the image" % EARLY_ROOT)
    for fn, typ, value, name in relocs:
        if fn not in early:
            continue
        if typ in GOT_TYPES:
            early_failures.append("%s (called by the RAM-start lookup) uses the global offset table (%s)" % (fn, name))
        elif any(lo <= value < hi for lo, hi in forbidden):
            early_failures.append("%s (called by the RAM-start lookup) reaches %s in the data sections" % (fn, name))

    for f in failures + early_failures:
        print("got-check: " + f)
    print("got-check: GOT users: %s" % " ".join(sorted(got_users)))
    print("got-check: before relocation: %s" % " ".join(sorted(early)))
    bad = bool(failures) + bool(early_failures)
    print("got-check: %d passed, %d failed" % (2 - bad, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
