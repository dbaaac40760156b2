#!/usr/bin/env python3
"""The image runs wherever it was loaded without load-time fix-ups: only the
global offset table is adjusted, by the boot path itself. So no absolute
address may sit in the loaded image except in the tables that are read as
link-time values on purpose (the header, the extension table and the boot
path's link-word tables)."""
import subprocess
import sys

ALLOWED = {"boot_link_words", "boot_resume_words", "boot_ext_table"}


def main(elf):
    syms = {}
    for line in subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        f = line.split()
        if len(f) == 4:
            syms[f[3]] = (int(f[0], 16), int(f[1], 16))
        elif len(f) == 3:
            syms.setdefault(f[2], (int(f[0], 16), 0))
    ranges = []
    for name in ALLOWED:
        start, size = syms[name]
        if size == 0:  # the resume words have no size of their own: up to the routine's end
            owner = syms["boot_resume_from_stub"]
            size = owner[0] + owner[1] - start
        ranges.append((start, start + size, name))

    out = subprocess.run(["arm-none-eabi-readelf", "-rW", elf], capture_output=True, text=True,
                         check=True).stdout
    section, bad, seen = None, [], 0
    for line in out.splitlines():
        if line.startswith("Relocation section"):
            section = line.split("'")[1]
            continue
        f = line.split()
        if len(f) < 3 or not f[2].startswith("R_ARM_") or section is None:
            continue
        if section.startswith(".rel.debug") or section in (".rel.ARM.attributes",):
            continue
        offset, kind = int(f[0], 16), f[2]
        if kind not in ("R_ARM_ABS32", "R_ARM_ABS16", "R_ARM_ABS8", "R_ARM_TARGET1"):
            continue
        seen += 1
        if section == ".rel.head":
            continue
        if section == ".rel.text" and any(a <= offset < b for a, b, _ in ranges):
            continue
        bad.append(f"{section} +{offset:#x} {kind} {' '.join(f[4:])}")
    for b in bad:
        print("FAIL absolute address in the loaded image:", b)
    if seen == 0:
        print("FAIL no relocations found: was the image linked with --emit-relocs?")
        return 1
    print(f"{elf}: {'absolute addresses outside the link-word tables' if bad else 'position independent'}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
