#!/usr/bin/env python3
"""Checks a linked image ELF (linked with -q, so its relocations are kept):

1. Only the decompression driver, the heap and the decoder's CRC32 reach the
   global offset table; the boot path adjusts the table just before them.
2. The RAM-start lookup, and everything it calls, touches neither the table
   nor the zero-initialised data: it runs before either is set up.

usage: got_check.py IMAGE.elf [TOOL_PREFIX]
"""
import bisect
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elfread  # noqa: E402

GOT_USERS = {"unpack_run", "heap_alloc", "heap_free", "xz_crc32_init", "xz_crc32"}
GOT_TYPES = {"R_ARM_GOT_BREL", "R_ARM_GOT_PREL", "R_ARM_GOT32", "R_ARM_BASE_PREL", "R_ARM_GOTOFF32"}
CALL_TYPES = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24"}
EARLY_ROOT = "dt_ram_start"


def text_relocations(prefix, elf):
    """(offset, type, symbol value, symbol name) of .rel.text."""
    return [(r.offset, r.type, r.value, r.name) for r in elfread.relocations(elf, prefix)
            if r.section == ".rel.text" and r.value is not None]


def main():
    elf = sys.argv[1]
    prefix = sys.argv[2] if len(sys.argv) > 2 else "arm-none-eabi-"
    funcs = elfread.functions(elf, prefix)
    starts = [f[0] for f in funcs]

    def owner(addr):
        i = bisect.bisect_right(starts, addr) - 1
        return funcs[i][2] if i >= 0 and addr < funcs[i][1] else "?%x" % addr

    secs = elfread.sections(elf, prefix)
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
