"""Test-loader runs: the parameter block (tests/loader/params.h), device
trees built with dtc from a description, and the QEMU command line."""
import struct
import subprocess

PARAMS_ADDR = 0x5FF00000
LOADER_HIGH = 0x5FE00000
MAGIC = 0x50444C4B
FLAG_QEMU_R2 = 1
RAM_BASE, RAM_SIZE = 0x40000000, 0x20000000     # -m 512 on virt
MODES = {"svc": 0x13, "hyp": 0x1A, "usr": 0x10}


def params(src, size, dst, r0, r1, r2, cpsr, flags=0, entry=0):
    return struct.pack("<11I", MAGIC, src, size, dst, r0, r1, r2, cpsr, flags, LOADER_HIGH, entry)


def _cells(value, n):
    return " ".join(f"{(value >> (32 * (n - 1 - i))) & 0xFFFFFFFF:#x}" for i in range(n))


def _entries(entries, ac, sc):
    return " ".join(f"{_cells(b, ac)} {_cells(s, sc)}" for b, s in entries)


def dts(ac=1, sc=1, memory=(), usable_range=None, bootargs=None, cells_props=True):
    """Source of a tree with memory nodes; memory: list of dicts with "reg"
    and optionally "usable" ((base, size) lists) and "name"."""
    out = ["/dts-v1/;", "/ {"]
    if cells_props:
        out += [f"\t#address-cells = <{ac}>;", f"\t#size-cells = <{sc}>;"]
    out += ['\tcompatible = "kavro,rig";', "\tchosen {"]
    if bootargs is not None:
        out.append(f'\t\tbootargs = "{bootargs}";')
    if usable_range is not None:
        out.append(f"\t\tkavro,usable-memory-range = <{_entries([usable_range], ac, sc)}>;")
    out.append("\t};")
    for i, node in enumerate(memory):
        name = node.get("name", f"memory@{node['reg'][0][0]:x}" if node.get("reg") else f"memory{i}")
        out.append(f"\t{name} {{")
        out.append('\t\tdevice_type = "memory";')
        if node.get("reg"):
            out.append(f"\t\treg = <{_entries(node['reg'], ac, sc)}>;")
        if node.get("usable"):
            out.append(f"\t\tkavro,usable-memory = <{_entries(node['usable'], ac, sc)}>;")
        out.append("\t};")
    out.append("};")
    return "\n".join(out) + "\n"


def compile_dts(source, out):
    p = subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", out, "-"], input=source,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"dtc: {p.stderr.strip()}")
    return out
