#!/usr/bin/env python3
"""Boot the packed demo kernel on QEMU, U-Boot and the test loader, and check
what the demo kernel reports.

    run.py [--verbose] SUITE...     suites: direct cpus uboot loader bad, and
                                    those of every suite_*.py beside this file

One verdict line per run ("PASS name" / "FAIL name: reasons"), then
"N passed, N failed".

A further suite lives in its own tests/rig/suite_<area>.py that defines
SUITES = {"name": jobs}, where jobs(ctx, imgs) returns a list of
(function, args) and function(ctx, imgs, *args) returns an Outcome; it
uses imgs.image(kernel) for packed images and the helpers of qemu.py and
report.py."""
import argparse
import importlib
import os
import random
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
import loader  # noqa: E402
import model  # noqa: E402
import qemu  # noqa: E402
import report  # noqa: E402
from qemu import Boot  # noqa: E402
from verdict import Ctx, Outcome, add_options, run_jobs, setup_failed, summary  # noqa: E402

PAD_MOVE = "1M"          # a kernel large enough to reach into an image above it
PAD_LARGE = "8M"         # realistic decode time
PAD_FLAG = str((1 << 20) + 0xFF)   # moved with the cache-off flag: 256 bytes further
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"


class Images:
    """Kernels and packed images, built once per rig process."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.kernels = {}
        self.images = {}
        self._lock = threading.Lock()

    def prepare(self):
        build.make(self.ctx, "demo-kernel", "demo-loader", f"DEMO_PAD={PAD_MOVE}")
        build.make(self.ctx, "demo-kernel", f"DEMO_PAD={PAD_LARGE}")
        build.make(self.ctx, "demo-kernel", f"DEMO_PAD={PAD_FLAG}")
        demo = os.path.join(self.ctx.build, "demo")
        self.kernels = {"small": os.path.join(demo, "kernel.bin")}
        for pad in (PAD_MOVE, PAD_LARGE, PAD_FLAG):
            self.kernels[pad] = os.path.join(demo, f"kernel-{pad}.bin")
        self.loader = os.path.join(demo, "loader.bin")

    def image(self, kernel="small"):
        """(path, bytes, symbols) of the image packed around a demo kernel."""
        with self._lock:
            return self._image(kernel)

    def _image(self, kernel):
        if kernel not in self.images:
            out = self.ctx.path(f"kavro-{kernel}.img")
            build.pack(self.ctx, self.kernels[kernel], out)
            with open(out, "rb") as f:
                data = f.read()
            self.images[kernel] = (out, data, build.symbols(out + ".elf"))
        return self.images[kernel]

    def kernel_size(self, kernel):
        return os.path.getsize(self.kernels[kernel])


def link_offsets(syms):
    return {k: syms[k][0] for k in ("boot_early_cache_test", "boot_bss_end", "boot_overlap_check",
                                    "boot_settle_and_unpack", "boot_stack_top")}


def tree_of(rep):
    """(ac, sc, usable_range, memory) as the demo kernel read them."""
    def entries(text):
        out = []
        for item in (text or "").split():
            b, _, s = item.partition(":")
            out.append((int(b, 0), int(s, 0)))
        return out
    rng = entries(rep.get("usable_range"))
    memory = []
    for i in range(rep.num("memory_nodes") or 0):
        usable = rep.get(f"memory{i}_usable")
        memory.append(entries(usable if usable is not None else rep.get(f"memory{i}_reg")))
    return rep.num("address_cells") or 1, rep.num("size_cells") or 1, rng[0] if rng else None, memory


def expected_run(load, rep):
    """Kernel address for an image run at load, with the boot data rep shows."""
    default = load & 0xF8000000
    if rep.get("boot_data") != "fdt":
        return default + model.KERNEL_OFFSET
    ac, sc, rng, memory = tree_of(rep)
    return model.ram_start(default, ac, sc, rng, memory) + model.KERNEL_OFFSET


def reference(boot, what):
    """Boot the demo kernel itself the way the image will be booted: what the
    peer hands over (r1, r2, control bits, the tree) is then known."""
    res = qemu.run(boot)
    rep = report.parse(res.stderr)
    if rep is None or not rep.complete or rep.get("intact") != "1":
        raise RuntimeError(f"reference boot of the demo kernel ({what}) gave no complete report")
    return rep


def describe(res):
    rep = report.parse(res.stderr)
    if rep is None:
        return "    (no report)"
    return "\n".join(f"    {k}={v}" for k, v in rep.items())


# ---------------------------------------------------------------- direct

DIRECT = [  # name, cpu, virtualization, kernel, RAM in MiB; "psci" names power off by PSCI
    ("virt-a15-svc", "cortex-a15", False, "small", 512),
    ("virt-a15-svc-psci", "cortex-a15", False, "small", 512),
    ("virt-a15-hyp-psci", "cortex-a15", True, "small", 512),
    ("virt-a15-hyp", "cortex-a15", True, "small", 512),
    ("virt-a7-svc", "cortex-a7", False, "small", 512),
    ("virt-a7-hyp", "cortex-a7", True, "small", 512),
    ("virt-a15-svc-move", "cortex-a15", False, PAD_MOVE, 512),
    ("virt-a15-hyp-move", "cortex-a15", True, PAD_MOVE, 512),
    # With 32 MiB QEMU puts its tree at 16 MiB, where the copy of an image
    # moved past an 8 MiB kernel would go.
    ("virt-a15-svc-move-tree-in-the-way", "cortex-a15", False, PAD_LARGE, 32),
    ("virt-a15-hyp-move-tree-in-the-way", "cortex-a15", True, PAD_LARGE, 32),
]


def direct_case(ctx, imgs, name, cpu, virt, kernel, memory):
    machine = "virt,virtualization=on" if virt else "virt"
    args = f"console=ttyAMA0 rig={name}" + (" demo.psci" if "psci" in name else "")
    ram = str(memory)
    ref = reference(Boot(machine, cpu=cpu, memory=ram, kernel=imgs.kernels[kernel], append=args), name)
    path, _, _ = imgs.image(kernel)
    res = qemu.run(Boot(machine, cpu=cpu, memory=ram, kernel=path, append=args))
    midr = ref.num("midr")
    icache = ref.get("icache") if virt else model.expected_icache(midr, ref.num("sctlr"))
    exp = report.kernel_entry(ref.num("r1"), ref.num("r2"), ref["mode"],
                              expected_run(ref.num("run_addr"), ref), icache)
    exp["boot_data"] = "fdt"
    exp["bootargs"] = args
    exp.update(report.flat_table(model.expected_section_flags(midr, ref.num("id_mmfr0"))))
    return Outcome(name, report.check_run(res, exp, ("stderr", "uart")), describe(res))


def suite_direct(ctx, imgs):
    return [(direct_case, c) for c in DIRECT]


# ---------------------------------------------------------------- cpus

# model -> board. Boards that fix their processor are named without -cpu;
# "none" is QEMU's empty machine (RAM at 0, the kernel put in by the
# generic loader), for models that no board here takes.
CPUS = [
    ("sa1100", "none", True),
    ("sa1110", "collie", False),
    ("arm926", "versatilepb", True),
    ("arm946", "versatilepb", True),
    ("arm1026", "integratorcp", True),
    ("arm1136", "realview-eb", True),
    ("arm1136-r2", "realview-eb", True),
    ("arm1176", "realview-eb", True),
    ("arm11mpcore", "realview-eb-mpcore", False),
    ("cortex-a7", "virt", True),
    ("cortex-a8", "realview-pb-a8", False),
    ("cortex-a9", "vexpress-a9", False),
    ("cortex-a15", "vexpress-a15", False),
    ("cortex-r5", "none", True),
    ("cortex-r5f", "none", True),
    ("max", "virt", True),
    ("pxa250", "none", True),
    ("pxa255", "tosa", False),
    ("pxa260", "none", True),
    ("pxa261", "none", True),
    ("pxa262", "none", True),
    ("pxa270", "akita", False),
    ("pxa270-a0", "mainstone", True),
    ("pxa270-a1", "mainstone", True),
    ("pxa270-b0", "mainstone", True),
    ("pxa270-b1", "mainstone", True),
    ("pxa270-c0", "mainstone", True),
    ("pxa270-c5", "mainstone", True),
    ("ti925t", "sx1", False),
]
NONE_LOAD = 0x10000
M_PROFILE = ["cortex-m0", "cortex-m3", "cortex-m33", "cortex-m4", "cortex-m55", "cortex-m7"]


def cpu_boot(board, cpu, give_cpu, kernel):
    if board == "none":
        return Boot("none", cpu=cpu, memory="64", loaders=[(kernel, NONE_LOAD, 0)])
    return Boot(board, cpu=cpu if give_cpu else None, kernel=kernel)


def cpu_case(ctx, imgs, cpu, board, give_cpu):
    name = f"{cpu}@{board}"
    ref = reference(cpu_boot(board, cpu, give_cpu, imgs.kernels["small"]), name)
    path, _, _ = imgs.image("small")
    res = qemu.run(cpu_boot(board, cpu, give_cpu, path))
    midr = ref.num("midr")
    row, start = model.cpu_row(midr)
    exp = report.kernel_entry(ref.num("r1"), ref.num("r2"), "svc", expected_run(ref.num("run_addr"), ref),
                              model.expected_icache(midr, ref.num("sctlr")))
    flags = model.expected_section_flags(midr, ref.num("id_mmfr0"))
    if flags is not None:
        exp.update(report.flat_table(flags))
    note = f"midr={midr:#010x} row={row} start={start or 'none'}"
    return Outcome(name, report.check_run(res, exp), describe(res), note, row)


def suite_cpus(ctx, imgs):
    return [(cpu_case, c) for c in CPUS]


# ---------------------------------------------------------------- uboot

def uboot_case(ctx, imgs, name, virt):
    path, _, _ = imgs.image("small")
    args = f"console=ttyAMA0 rig={name}"
    env = "\n".join(["bootdelay=0", f"bootargs={args}",
                     "bootcmd=bootz 0x41000000 - ${fdtcontroladdr}", ""])
    d = ctx.path(name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "env.txt"), "w") as f:
        f.write(env)
    flash = os.path.join(d, "flash1.img")
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", flash, os.path.join(d, "env.txt")], check=True)
    os.truncate(flash, 64 << 20)
    boot = Boot("virt,virtualization=on" if virt else "virt", cpu="cortex-a15", memory="512", bios=UBOOT,
                pflash=[(1, flash, True)], loaders=[(path, 0x41000000)])
    res = qemu.run(boot, timeout=15)
    rep = report.parse(res.stderr) or report.Report()
    exp = report.kernel_entry(0, lambda v: None if v and int(v, 0) else "expected U-Boot's tree",
                              "hyp" if virt else "svc", expected_run(0x41000000, rep),
                              None if virt else 1)
    exp["r1"] = 0
    exp["boot_data"] = "fdt"
    exp["bootargs"] = args
    exp.update(report.flat_table(0x0E))
    return Outcome(name, report.check_run(res, exp, ("stderr", "uart")), describe(res))


def suite_uboot(ctx, imgs):
    return [(uboot_case, ("uboot-svc", False)), (uboot_case, ("uboot-hyp", True))]


# ---------------------------------------------------------------- loader

IMAGE_SRC = 0x5C000000
DTB_ADDR = 0x5F000000
TREE_IN_THE_WAY = 0x40180000     # above a 1 MiB kernel, where the image moves
BLOB_ADDR = 0x5F100000
VIRT_BANK = {"reg": [(loader.RAM_BASE, loader.RAM_SIZE)]}

# name, mode + status word, dst, kernel, boot data, tree, extra checks
LOADER_CASES = [
    dict(name="svc-no-move", cpsr=0x13, dst=0x44000000, tree=dict(ac=2, sc=2, memory=[VIRT_BANK]),
         expect_move=False),
    dict(name="svc-move", cpsr=0x13, dst=0x40010000, kernel=PAD_MOVE,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="svc-kernel-over-headers", cpsr=0x1d3, dst="over-headers",
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=False),
    dict(name="svc-move-load-not-32-aligned", cpsr=0x13, dst=0x40010104, kernel=PAD_MOVE,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="svc-move-large-kernel", cpsr=0x1d3, dst=0x40010000, kernel=PAD_LARGE,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="hyp-move", cpsr=0x1da, dst=0x40010000, kernel=PAD_MOVE, virt=True,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="usr-entry", cpsr=0x10, dst=0x44000000, cpu="cortex-a7",
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK])),
    dict(name="usr-entry-move", cpsr=0x10, dst=0x40010000, kernel=PAD_MOVE,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="svc-entry-on-core-with-hyp", cpsr=0x1d3, dst=0x44000000, virt=True,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK])),
    dict(name="early-cache-window", cpsr=0x13, dst=0x40100000, window=True,
         tree=dict(ac=1, sc=1, memory=[VIRT_BANK], usable_range=(0x40200000, 0x10000000))),
    # A kernel just above the entry code, over the image: the move waits
    # for the caches, and its destination counts the cache-off flag in bit 0
    # (a length ending in 0xff puts the copy 256 bytes further).
    dict(name="early-cache-window-move", cpsr=0x13, dst=0x40200000, kernel=PAD_FLAG, window=True,
         tree=dict(ac=1, sc=1, memory=[VIRT_BANK], usable_range=(0x40200000, 0x10000000)), expect_move=True),
    dict(name="boot-data-not-a-tree", cpsr=0x13, dst=0x44000000, r2="blob"),
    dict(name="boot-data-zero", cpsr=0x13, dst=0x44000000, r2="zero"),
    dict(name="qemu-tree", cpsr=0x1d3, dst=0x44000000, r2="qemu"),
    dict(name="usable-range", cpsr=0x13, dst=0x44000000,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK], usable_range=(0x41000000, 0x08000000))),
    dict(name="two-banks-lowest-rounded", cpsr=0x13, dst=0x50000000,
         tree=dict(ac=1, sc=1, memory=[{"reg": [(0x48000000, 0x08000000)]},
                                       {"reg": [(0x40100000, 0x07F00000)]}])),
    dict(name="bank-holds-default", cpsr=0x13, dst=0x4C000000,
         tree=dict(ac=1, sc=1, memory=[{"reg": [(0x40100000, 0x07F00000)]},
                                       {"reg": [(0x48000000, 0x08000000)]}])),
    dict(name="two-cells-above-4g", cpsr=0x13, dst=0x5A000000,
         tree=dict(ac=2, sc=2, memory=[{"reg": [(0x100000000, 0x10000000), (0x44000000, 0x10000000)]}])),
    dict(name="usable-memory-hides-reg", cpsr=0x13, dst=0x50000000,
         tree=dict(ac=1, sc=1, memory=[{"reg": [(0x40000000, 0x20000000)],
                                        "usable": [(0x42000000, 0x02000000)]}])),
    # Entry in every other privileged mode: the tree's RAM start differs from
    # the default, so boot data lost in a banked register shows twice.
    *[dict(name=f"{mode}-entry", cpsr=cpsr, dst=0x44000000, tree=dict(ac=2, sc=2, memory=[VIRT_BANK],
                                                                     usable_range=(0x41000000, 0x08000000)))
      for mode, cpsr in (("fiq", 0x1d1), ("irq", 0x1d2), ("abt", 0x1d7), ("und", 0x1db), ("sys", 0x1df))],
    dict(name="fiq-entry-move", cpsr=0x1d1, dst=0x40010000, kernel=PAD_MOVE,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    # HYP entry at load addresses the vector base cannot hold.
    dict(name="hyp-load-at-404", cpsr=0x1da, dst=0x4a123404, virt=True,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=False),
    dict(name="hyp-load-at-410", cpsr=0x1da, dst=0x4a123410, virt=True,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=False),
    dict(name="hyp-move-load-at-11c", cpsr=0x1da, dst=0x4001011c, kernel=PAD_MOVE, virt=True,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    # A tree where the moved copy, its stack or heap would go: the copy
    # steps over it; one that claims too much or wraps keeps the plain
    # destination and is lost.
    dict(name="move-past-tree", cpsr=0x13, dst=0x40010000, kernel=PAD_MOVE, dtb=TREE_IN_THE_WAY,
         tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="hyp-move-past-tree", cpsr=0x1da, dst=0x40010000, kernel=PAD_MOVE, virt=True,
         dtb=TREE_IN_THE_WAY, tree=dict(ac=2, sc=2, memory=[VIRT_BANK]), expect_move=True),
    dict(name="move-tree-claims-too-much", cpsr=0x13, dst=0x40010000, kernel=PAD_MOVE,
         dtb=TREE_IN_THE_WAY, totalsize=0x300000, tree=dict(ac=2, sc=2, memory=[VIRT_BANK]),
         expect_move=True, tree_lost=True),
    dict(name="move-tree-size-wraps", cpsr=0x13, dst=0x40010000, kernel=PAD_MOVE,
         dtb=TREE_IN_THE_WAY, totalsize=0xfffffff0, tree=dict(ac=2, sc=2, memory=[VIRT_BANK]),
         expect_move=True, tree_lost=True),
]


def loader_case(ctx, imgs, case):
    name = case["name"]
    kernel = case.get("kernel", "small")
    path, data, syms = imgs.image(kernel)
    offs = link_offsets(syms)
    ksize = imgs.kernel_size(kernel)
    d = ctx.path(name)
    os.makedirs(d, exist_ok=True)
    cpu = case.get("cpu", "cortex-a15")
    machine = "virt,virtualization=on" if case.get("virt") else "virt"
    loads = [(path, IMAGE_SRC)]
    flags, r2, tree = 0, 0, case.get("tree")
    bootargs = f"demo.hold rig={name}"
    tree_at = case.get("dtb", DTB_ADDR)
    if tree:
        src = loader.dts(bootargs=bootargs, **tree)
        dtb = loader.compile_dts(src, os.path.join(d, "tree.dtb"))
        if "totalsize" in case:
            with open(dtb, "r+b") as f:
                f.seek(4)
                f.write(case["totalsize"].to_bytes(4, "big"))
        tree_size = case.get("totalsize", os.path.getsize(dtb))
        loads.append((dtb, tree_at))
        r2 = tree_at
    elif case.get("r2") == "blob":
        blob = os.path.join(d, "blob.bin")
        with open(blob, "wb") as f:
            f.write(random.Random(name).randbytes(4096))
        loads.append((blob, BLOB_ADDR))
        r2 = BLOB_ADDR
    elif case.get("r2") == "qemu":
        flags = loader.FLAG_QEMU_R2
    r0, r1 = 0xDEADBEEF, 0x1234 + len(name)

    dst = case["dst"]
    if dst == "over-headers":
        # The kernel ends just past the image's start, below the shared tail.
        dst = (loader.RAM_BASE + model.KERNEL_OFFSET + ksize - 0x100) & ~0xFF
        if not loader.RAM_BASE + model.KERNEL_OFFSET + ksize <= dst + offs["boot_settle_and_unpack"]:
            return Outcome(name, ["case setup: the kernel would reach the shared tail"])

    def boot_with(image_path, size, r2_value, mode_cpsr, extra_loads):
        p = os.path.join(d, "params.bin")
        with open(p, "wb") as f:
            f.write(loader.params(IMAGE_SRC, size, dst, r0, r1, r2_value, mode_cpsr, flags))
        return Boot(machine, cpu=cpu, memory="512", kernel=imgs.loader,
                    loaders=[(image_path, IMAGE_SRC)] + extra_loads + [(p, loader.PARAMS_ADDR)])

    extra_loads = loads[1:]
    if flags & loader.FLAG_QEMU_R2:
        # What QEMU hands the loader: the demo kernel itself says.
        ref = reference(boot_with(imgs.kernels["small"], imgs.kernel_size("small"), 0, 0x1d3, extra_loads),
                        name)
        r2 = ref.num("r2")
        boot_tree = ref
    sess = qemu.Session(boot_with(path, len(data), r2, case["cpsr"], extra_loads), timeout=30, monitor=True)
    done = sess.wait_for("stderr", report.END, 20)
    rep = report.parse(sess.text("stderr")) or report.Report()
    if not flags & loader.FLAG_QEMU_R2:
        boot_tree = rep if tree else report.Report(boot_data="other")

    failures = []
    mode = case["cpsr"] & 0x1F
    kernel_mode = "hyp" if mode == 0x1A else "svc"
    default = dst & 0xF8000000
    if tree:
        ram = model.ram_start(default, tree.get("ac", 1), tree.get("sc", 1), tree.get("usable_range"),
                              [n.get("usable", n.get("reg", [])) for n in tree.get("memory", [])])
    elif flags & loader.FLAG_QEMU_R2:
        ram = expected_run(dst, boot_tree) - model.KERNEL_OFFSET
    else:
        ram = default
    kaddr = ram + model.KERNEL_OFFSET
    exp = report.kernel_entry(r1, r2, kernel_mode, kaddr, 1 if kernel_mode == "svc" else None)
    exp["abort_masked"] = "1" if kernel_mode == "hyp" else str((case["cpsr"] >> 8) & 1)
    exp["boot_data"] = "fdt" if (tree or flags) else ("other" if r2 else "none")
    if case.get("tree_lost"):
        exp["boot_data"] = "other"     # the copy lies over it
    elif tree:
        exp["bootargs"] = bootargs
    exp.update(report.flat_table(0x0E))
    failures += report.mismatches(rep, exp) if rep else ["no report"]

    moved, base, dest, start = model.layout(dst, kaddr, ksize, offs, (tree_at, tree_size) if tree else None)
    if "expect_move" in case and moved != case["expect_move"]:
        failures.append(f"case setup: the image would {'' if moved else 'not '}move")
    if case.get("window"):
        bss_end = dst + syms["boot_bss_end"][0]
        if not (dst < kaddr < bss_end + 0x103FF8):
            failures.append("case setup: kernel address outside the early cache window")
    if done and tree and not case.get("tree_lost"):    # the kernel holds, memory can be read
        if moved:
            # The copy starts with the moved part, not with the headers.
            want = list(int.from_bytes(data[start + 4 * i:start + 4 * i + 4], "little") for i in range(8))
            got = qemu.read_words(sess, dest, 8)
            if got != want:
                failures.append(f"no copy of the image from {start:#x} at {dest:#x}")
        else:
            # The shared tail is still where the image was put.
            at = offs["boot_settle_and_unpack"]
            want = list(int.from_bytes(data[at + 4 * i:at + 4 * i + 4], "little") for i in range(8))
            if qemu.read_words(sess, dst + at, 8) != want:
                failures.append("image code changed in place although nothing should move")
    if not done:
        pc = qemu.registers(sess).get("R15")
        failures.append(f"stopped at PC {pc:#x}" if pc is not None else "no PC from the monitor")
    res = sess.quit()
    note = f"dst={dst:#x} kernel={kaddr:#x} {'moved to ' + hex(dest) if moved else 'no move'}"
    return Outcome(name, failures, describe(res), note)


def suite_loader(ctx, imgs):
    return [(loader_case, (c,)) for c in LOADER_CASES]


# ---------------------------------------------------------------- bad

def xz_stream(data, syms):
    return syms["boot_payload"][0], syms["boot_size_word"][0]


def corrupt_flip(data, start, end):
    buf = bytearray(data)
    buf[(start + end) // 2] ^= 0x5A
    return buf


def corrupt_truncate(data, start, end):
    buf = bytearray(data)
    cut = start + (end - start) // 2
    buf[cut:end] = bytes(end - cut)
    return buf


def corrupt_header(data, start, end):
    buf = bytearray(data)
    buf[start + 7] ^= 0x01          # stream flags: the header CRC no longer matches
    return buf


BAD_CASES = [
    ("bad-flipped-byte", corrupt_flip, "small"),
    ("bad-truncated-stream", corrupt_truncate, "small"),
    ("bad-stream-header", corrupt_header, "small"),
    ("bad-flipped-byte-moved", corrupt_flip, PAD_MOVE),
]
LOAD_VIRT = 0x40010000


def bad_case(ctx, imgs, name, corrupt, kernel):
    path, data, syms = imgs.image(kernel)
    start, end = xz_stream(data, syms)
    if not (0 < start < end <= len(data)):
        return Outcome(name, [f"payload bounds {start:#x}-{end:#x} make no sense"])
    bad = ctx.path(f"{name}.img")
    with open(bad, "wb") as f:
        f.write(corrupt(data, start, end))
    ksize = int.from_bytes(data[end:end + 4], "little")
    _, base, _, _ = model.layout(LOAD_VIRT, 0x40000000 + model.KERNEL_OFFSET, ksize, link_offsets(syms))
    halt, size = syms["unpack_halt"]
    if size == 0:
        size = min((a for a, _ in syms.values() if a > halt), default=halt + 4) - halt
    lo, hi = base + halt, base + halt + size
    sess = qemu.Session(Boot("virt", cpu="cortex-a15", memory="512", kernel=bad), timeout=20, monitor=True)
    # The halt must hold: two readings in a row inside it, within the bound.
    pcs, deadline = [], time.monotonic() + 10
    while time.monotonic() < deadline:
        pcs.append(qemu.registers(sess).get("R15"))
        if len(pcs) >= 2 and all(p is not None and lo <= p < hi for p in pcs[-2:]):
            break
        time.sleep(0.3)
    res = sess.quit()
    failures = []
    if report.BEGIN in res.stderr:
        failures.append("the kernel was entered")
    last = pcs[-1] if pcs else None
    if last is None:
        failures.append("no PC from the monitor")
    elif not (len(pcs) >= 2 and all(p is not None and lo <= p < hi for p in pcs[-2:])):
        failures.append(f"PC {last:#x} outside unpack_halt [{lo:#x}, {hi:#x})")
    return Outcome(name, failures, "", f"pc={pcs[-1]:#x}" if pcs and pcs[-1] is not None else "")


def suite_bad(ctx, imgs):
    return [(bad_case, c) for c in BAD_CASES]


def needs(fn, args):
    """Kernels a job packs."""
    if fn is loader_case:
        return {args[0].get("kernel", "small")}
    if fn is direct_case:
        return {args[3]}
    if fn is bad_case:
        return {args[-1]}
    return {"small"}


SUITES = {"direct": suite_direct, "cpus": suite_cpus, "uboot": suite_uboot,
          "loader": suite_loader, "bad": suite_bad}


def load_plugins():
    here = os.path.dirname(os.path.abspath(__file__))
    for f in sorted(os.listdir(here)):
        if f.startswith("suite_") and f.endswith(".py"):
            mod = importlib.import_module(f[:-3])
            for name, fn in getattr(mod, "SUITES", {}).items():
                if name in SUITES:
                    raise SystemExit(f"{f}: suite '{name}' exists already")
                SUITES[name] = fn


def main():
    load_plugins()
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("suites", nargs="+", choices=sorted(SUITES))
    add_options(ap)
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose)
    ctx.work = os.path.join(a.build, "rig", "-".join(a.suites))
    shutil.rmtree(ctx.work, ignore_errors=True)
    os.makedirs(ctx.work)

    imgs = Images(ctx)
    try:
        imgs.prepare()
        jobs = [job for s in a.suites for job in SUITES[s](ctx, imgs)]
        # Pack what the jobs need before they run in parallel.
        for kernel in sorted({k for fn, args in jobs for k in needs(fn, args)}):
            imgs.image(kernel)
    except (build.BuildError, RuntimeError, subprocess.CalledProcessError) as e:
        return setup_failed(e)

    outcomes = run_jobs(ctx, jobs, a.jobs, lambda fn, args: fn(ctx, imgs, *args),
                        lambda fn, args: f"{fn.__name__}{args[:1]}")
    if "cpus" in a.suites:
        rows = sorted({o.row for o in outcomes if o.row is not None and not o.failures})
        missing = [r for r in range(len(model.CPU_TABLE)) if r not in rows]
        print(f"rows booted: {' '.join(map(str, rows))}; rows no model here reaches: "
              f"{' '.join(map(str, missing))}; not runnable: {', '.join(M_PROFILE)} (M profile, no ARM state)")
    return summary(outcomes)


if __name__ == "__main__":
    sys.exit(main())
