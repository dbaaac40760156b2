"""What the boot image is expected to do, computed from its inputs: the
processor-table row a MIDR selects, the RAM start a device tree gives, and
whether (and where) the image moves itself before decompressing."""

MASK32 = 0xFFFFFFFF
KERNEL_OFFSET = 0x8000
HEAP_SIZE = 0x10000
TABLE_ROOM = 0x4000
TREE_PLACEMENT_LIMIT = 0x200000   # a larger tree is not stepped over
EARLY_CACHE_BOUND = 0x103FF8      # above the .bss end: the first-level table's reach

# (id_value, id_mask, start routine) in table order; the first match wins.
CPU_TABLE = [
    (0x41000000, 0xFF00F000, None),       # ARM, pre-ARM7 ID
    (0x41007000, 0xFFF8FE00, None),       # ARM7, ARMv3
    (0x41807200, 0xFFFFFF00, "v4"),       # ARM720T
    (0x41007400, 0xFF00FF00, "mpu74x"),   # ARM740T
    (0x41009400, 0xFF00FF00, "mpu94x"),   # ARM940T, ARM946E-S
    (0x41069260, 0xFF0FFFF0, "v4"),       # ARM926EJ-S
    (0x00007000, 0x0000F000, None),       # other ARM7 IDs
    (0x4401A100, 0xFFFFFFE0, "v4"),       # SA-110, SA-1100
    (0x6901B110, 0xFFFFFFF0, "v4"),       # SA-1110
    (0x56056900, 0xFFFFFF00, "v4"),       # Marvell
    (0x56158000, 0xFFFFF000, "v4"),
    (0x56050000, 0xFF0F0000, "v4"),
    (0x66015261, 0xFF01FFF1, "fa526"),    # FA526
    (0x00020000, 0x000F0000, "v4"),       # ARMv4T
    (0x00050000, 0x000F0000, "v4"),       # ARMv5TE
    (0x00060000, 0x000F0000, "v4"),       # ARMv5TEJ
    (0x0007B000, 0x000FF000, "v6"),       # ARM11, architecture code 7
    (0x000F0000, 0x000F0000, "v7"),       # CPUID scheme
    (0x00000000, 0x00000000, None),       # everything else
]

# Start routines that set SCTLR.I; the stop routines never clear it.
SETS_ICACHE = {"v4", "v6", "v7", "mpu94x", "fa526"}


def cpu_row(midr):
    for row, (value, mask, start) in enumerate(CPU_TABLE):
        if (value ^ midr) & mask == 0:
            return row, start
    raise AssertionError("the last row matches everything")


def expected_icache(midr, found_sctlr):
    """SCTLR.I at kernel entry: set by a start routine, else as found."""
    _, start = cpu_row(midr)
    return 1 if start in SETS_ICACHE else (found_sctlr >> 12) & 1


def expected_section_flags(midr, id_mmfr0=None):
    """Bits [4:0] of a cacheable flat-map entry, or None when no table is built."""
    _, start = cpu_row(midr)
    if start in ("v4", "v6", "fa526"):
        return 0x1E
    if start == "v7" and id_mmfr0 is not None and id_mmfr0 & 0xF:
        return 0x0E
    return None


def _round_2m(best):
    return (((best - 1) | 0x1FFFFF) + 1) & MASK32


def ram_start(default, ac=1, sc=1, usable_range=None, memory=()):
    """RAM start from a device tree described as decoded entries.

    usable_range: (base, size) of the first "kavro,usable-memory-range" entry
    or None; memory: per memory node, the list of (base, size) entries of its
    "kavro,usable-memory" (or else "reg") property. Bases are full 64-bit
    values, so an entry above 4 GiB is one whose base does not fit 32 bits."""
    if ac > 2 or sc > 2:
        return default
    rng = None
    if usable_range is not None:
        rb, size = usable_range
        if size == 0 or rb >> 32:
            return default
        rng = (rb, (rb + size) % (1 << 64))
    best = MASK32
    for entries in memory:
        for base, size in entries:
            if size == 0 or base >> 32:
                continue
            end = (base + size) % (1 << 64)
            if rng is None:
                if base <= default < end:
                    return default
                best = min(best, base)
            else:
                lo, hi = max(base, rng[0]), min(end, rng[1])
                if lo < hi:
                    best = min(best, lo)
    return default if best == MASK32 else _round_2m(best)


def cache_off_flag(load, kernel, syms):
    """Bit 0 the boot core sets in the kernel address: the kernel starts
    above the entry's cache test but below the .bss end plus the bound, so
    the caches wait until after any move."""
    early = load + syms["boot_early_cache_test"]
    return 1 if early < kernel < load + syms["boot_bss_end"] + EARLY_CACHE_BOUND else 0


def layout(load, kernel, kernel_size, syms, tree=None):
    """Where the code that decompresses runs: (moved, base, dest, start).

    base is the run address of image offset 0 as seen by the code after the
    overlap test: the load address, or that of the copy. A move copies the
    image from offset start (the overlap test's run address rounded down to
    32 bytes, less the load address) to dest. syms: link offsets of
    boot_early_cache_test, boot_bss_end, boot_overlap_check,
    boot_settle_and_unpack and boot_stack_top. The overlap test and the
    destination take the kernel address with the cache-off flag in bit 0,
    as the boot core holds it; the tree test clears it. tree:
    (address, totalsize) of a device tree at r2, which the copy, with its
    zero-initialised data, stack and heap, steps over when it would cover
    it, unless the tree starts below the kernel's end, claims more than
    the limit, or its end or the copy past it would wrap."""
    stack_top = load + syms["boot_stack_top"]
    flagged = kernel | cache_off_flag(load, kernel, syms)
    if flagged >= stack_top + HEAP_SIZE + TABLE_ROOM:
        return False, load, None, None
    if flagged + kernel_size <= load + syms["boot_settle_and_unpack"]:
        return False, load, None, None
    dest = (flagged + kernel_size + 0x900) & ~0xFF & MASK32
    src = (load + syms["boot_overlap_check"]) & ~0x1F
    if tree is not None:
        at, size = tree
        span = stack_top + HEAP_SIZE - src
        end = at + size
        if (size <= TREE_PLACEMENT_LIMIT and end <= MASK32 and at >= kernel + kernel_size
                and end > dest and at < dest + span):
            past = (end + 0xFF) & ~0xFF
            if past + span <= MASK32:
                dest = past
    start = src - load
    return True, dest - start, dest, start
