"""What the image checks read from a linked ELF file, through the cross
binutils' nm and readelf: symbols, section bounds and relocations."""
import subprocess
from typing import NamedTuple, Optional

PREFIX = "arm-none-eabi-"


class Symbol(NamedTuple):
    name: str
    value: int
    size: Optional[int]  # None when nm gives no size
    kind: str            # nm's type letter


class Relocation(NamedTuple):
    section: str         # the relocation section, e.g. ".rel.text"
    offset: int
    type: str            # e.g. "R_ARM_ABS32"
    value: Optional[int]  # the symbol's value; None for a relocation without symbol
    name: str            # the symbol's name as readelf prints it, "" if none


def _run(tool, prefix, *args):
    return subprocess.run([prefix + tool, *args], check=True, capture_output=True, text=True).stdout


def symbols(elf, prefix=PREFIX, defined_only=False):
    """Every symbol nm lists with an address, in nm's order."""
    out = []
    args = ["-S"] + (["--defined-only"] if defined_only else [])
    for line in _run("nm", prefix, *args, elf).splitlines():
        f = line.split()
        if len(f) == 4:
            out.append(Symbol(f[3], int(f[0], 16), int(f[1], 16), f[2]))
        elif len(f) == 3:
            out.append(Symbol(f[2], int(f[0], 16), None, f[1]))
    return out


def symbol_table(elf, prefix=PREFIX):
    """name -> (value, size); a sized entry wins over an unsized one of the same name."""
    table = {}
    for s in symbols(elf, prefix):
        if s.size is not None:
            table[s.name] = (s.value, s.size)
        else:
            table.setdefault(s.name, (s.value, 0))
    return table


def functions(elf, prefix=PREFIX):
    """Sorted (start, end, name) of every defined function symbol with a size."""
    return sorted((s.value, s.value + s.size, s.name) for s in symbols(elf, prefix, defined_only=True)
                  if s.kind in "tTwW" and s.size)


def sections(elf, prefix=PREFIX):
    """name -> (start, end) of every section header."""
    out = {}
    for line in _run("readelf", prefix, "-SW", elf).splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 5 and f[0].startswith("[") and f[1].startswith("."):
            out[f[1]] = (int(f[3], 16), int(f[3], 16) + int(f[5], 16))
    return out


def relocations(elf, prefix=PREFIX):
    """Every relocation of every relocation section, in readelf's order."""
    out, section = [], None
    for line in _run("readelf", prefix, "-rW", elf).splitlines():
        if line.startswith("Relocation section"):
            section = line.split("'")[1]
            continue
        f = line.split()
        if section is None or len(f) < 3 or not f[2].startswith("R_ARM_"):
            continue
        value = int(f[3], 16) if len(f) > 3 else None
        out.append(Relocation(section, int(f[0], 16), f[2], value, " ".join(f[4:])))
    return out
