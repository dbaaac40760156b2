#!/usr/bin/env python3
"""ARM and Thumb-2 code share the image. Over its disassembly:

1. A direct branch lands in its own state, or is a BLX to the other: an
   assembly routine without a function type gets a plain BL from Thumb code,
   which the linker does not redirect.
2. Every linker veneer reaches its target PC-relative: the image runs
   wherever it was loaded, and a veneer has no relocation of its own to show
   an absolute address.

usage: interwork_check.py IMAGE.elf [TOOL_PREFIX]
"""
import re
import subprocess
import sys

LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)\s*(.*)$")
TARGET = re.compile(r"^([0-9a-f]+) <")
COND = r"(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
BRANCH = re.compile(r"^(b|bl|blx)" + COND + r"(\.[nw])?$")
VENEER = re.compile(r"^__.*_(from_arm|from_thumb|veneer)$")


def main():
    elf = sys.argv[1]
    prefix = sys.argv[2] if len(sys.argv) > 2 else "arm-none-eabi-"
    text = subprocess.run([prefix + "objdump", "-d", elf], check=True, capture_output=True, text=True).stdout
    state, insns, veneers, label = {}, [], {}, None
    for line in text.splitlines():
        m = LABEL.match(line)
        if m:
            label = m.group(2)
            if VENEER.match(label):
                veneers[label] = []
            continue
        m = INSN.match(line)
        if not m or m.group(3).startswith("."):
            continue
        addr, enc, mnem, ops = int(m.group(1), 16), m.group(2).strip(), m.group(3), m.group(4)
        st = "arm" if re.fullmatch(r"[0-9a-f]{8}", enc) else "thumb"
        state[addr] = st
        insns.append((addr, st, mnem, ops, label))
        if label in veneers:
            veneers[label].append((st, mnem, ops))

    failures, crossings = [], 0
    for addr, st, mnem, ops, label in insns:
        b, t = BRANCH.match(mnem), TARGET.match(ops)
        if not b or not t:
            continue
        to = state.get(int(t.group(1), 16))
        if to is None:
            failures.append("%s+%#x: %s %s lands on no instruction" % (label, addr, mnem, ops))
        elif (b.group(1) == "blx") != (to != st):
            failures.append("%s+%#x: %s %s: %s code branches to %s code" % (label, addr, mnem, ops, st, to))
        elif to != st or VENEER.match(label):
            crossings += 1
    for name, body in sorted(veneers.items()):
        for st, mnem, ops in body:
            if st == "arm" and mnem.startswith("ldr") and ops.startswith("pc,"):
                failures.append("veneer %s loads an absolute address: %s %s" % (name, mnem, ops))
    for f in failures:
        print("interwork-check: FAIL " + f)
    if crossings == 0:
        print("interwork-check: FAIL no branch between ARM and Thumb code: was the disassembly read?")
        failures.append("none")
    print("interwork-check: %d state changes, %d veneers, %d failures" % (crossings, len(veneers), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
