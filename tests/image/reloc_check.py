#!/usr/bin/env python3
"""The image runs wherever it was loaded without load-time fix-ups: only the
global offset table is adjusted, by the boot path itself. So no absolute
address may sit in the loaded image except in the tables that are read as
link-time values on purpose (the header, the extension table and the boot
path's link-word tables)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elfread  # noqa: E402

ALLOWED = {"boot_link_words", "boot_resume_words", "boot_ext_table"}


def main(elf):
    syms = elfread.symbol_table(elf)
    ranges = []
    for name in ALLOWED:
        start, size = syms[name]
        if size == 0:  # the resume words have no size of their own: up to the routine's end
            owner = syms["boot_resume_from_stub"]
            size = owner[0] + owner[1] - start
        ranges.append((start, start + size, name))

    bad, seen = [], 0
    for r in elfread.relocations(elf):
        section, offset, kind = r.section, r.offset, r.type
        if section.startswith(".rel.debug") or section in (".rel.ARM.attributes",):
            continue
        if kind not in ("R_ARM_ABS32", "R_ARM_ABS16", "R_ARM_ABS8", "R_ARM_TARGET1"):
            continue
        seen += 1
        if section == ".rel.head":
            continue
        if section == ".rel.text" and any(a <= offset < b for a, b, _ in ranges):
            continue
        bad.append(f"{section} +{offset:#x} {kind} {r.name}")
    for b in bad:
        print("FAIL absolute address in the loaded image:", b)
    if seen == 0:
        print("FAIL no relocations found: was the image linked with --emit-relocs?")
        return 1
    print(f"{elf}: {'absolute addresses outside the link-word tables' if bad else 'position independent'}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
