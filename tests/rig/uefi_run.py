#!/usr/bin/env python3
"""Boot the packed demo kernel as a UEFI application on EDK2 and U-Boot's
bootefi, and check what the demo kernel and the firmware console show.

    uefi_run.py [--verbose] [--image IMG] SUITE...     suites: edk2 shell uboot

One verdict line per run ("PASS name" / "FAIL name: reasons"), then
"N passed, N failed"."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
import qemu  # noqa: E402
import report  # noqa: E402
import uefi_firmware as fw  # noqa: E402
from uefi_firmware import BOOT_LINES, boot  # noqa: E402
from verdict import Ctx, Outcome, add_options, run_jobs, setup_failed, summary  # noqa: E402

EFI_LOAD_ERROR = 0x80000001
# A word that tells the stub's bootargs from QEMU's: QEMU writes -append as
# UTF-8 into its own tree's /chosen, EDK2 hands each of its bytes to the
# stub as one UTF-16 unit, and the stub writes those units back as UTF-8.
NON_ASCII = "rig-word=caf\u00e9"
# Past the 32 MiB the kernel reserve starts from; padded with zeros so
# that packing and decompressing it stay quick.
LARGE_KERNEL = 48 << 20
FINISH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo", "finish.py")
# A tree of our own for "dtb=": QEMU's, with a property the demo kernel reports.
DTB_EXTRA = "/ { chosen { kavro,usable-memory-range = <0x0 0x40000000 0x0 0x10000000>; }; };"


def plausible_psr(hyp):
    def check(v):
        if v is None:
            return "missing"
        mode = int(v, 0) & 0x1F
        want = 0x1A if hyp else 0x13
        return None if mode == want else f"mode {mode:#x}, expected {want:#x}"
    return check


def bit_set(bit, want=True):
    def check(v):
        if v is None:
            return "missing"
        return None if bool(int(v, 0) & (1 << bit)) == want else f"bit {bit} {'clear' if want else 'set'}"
    return check


def kernel_address(v):
    if v is None:
        return "missing"
    return None if int(v, 0) % 0x200000 == 0x8000 else "not 2 MiB-aligned + 0x8000"


def nonzero(v):
    return None if v and int(v, 0) else "expected an address"


def uefi_expect(bootargs, novamap=False, hyp=False, mmu_at_entry=True):
    """What every kernel entered through the stub must show."""
    e = {"r0": 0, "r1": 0xFFFFFFFF, "r2": nonzero, "boot_data": "fdt", "mmu": "0", "dcache": "0",
         "intact": "1", "run_addr": kernel_address, "mode": "hyp" if hyp else "svc",
         "uefi": "1", "uefi_system_table_signature": "1", "uefi_mmap_table": "1", "uefi_mmap_match": "1",
         "uefi_fdt_reservations": 0, "uefi_memreserve": "1", "uefi_memreserve_zero": "1",
         "uefi_cpu_record": "1", "uefi_cpu_entry_cpsr": plausible_psr(hyp),
         "uefi_cpu_exit_cpsr": plausible_psr(hyp),
         "uefi_cpu_entry_sctlr": bit_set(0, mmu_at_entry),
         "uefi_rt_identity" if novamap else "uefi_rt_rule": "1"}
    if bootargs is None:
        e["bootargs"] = lambda v: None if v is None else f"unexpected bootargs {v!r}"
    else:
        e["bootargs"] = bootargs
    return e


def loader_ranges(rep):
    """[(start, end)] of the memory the kernel's map shows held by the loader."""
    out = []
    for item in (rep.get("uefi_loader_ranges") or "").split():
        lo, _, hi = item.partition("-")
        out.append((int(lo, 0), int(hi, 0)))
    return out


def in_loader_memory(rep, addr):
    return any(lo <= addr < hi for lo, hi in loader_ranges(rep))


def check(run, expect, lines_must=(), lines_never=(), powered_off=True):
    fails = [f"{m}" for m in report.mismatches(run.rep, expect)] if run.rep.complete else ["no complete report"]
    # The tree in r2 is the stub's own: pages it holds for the kernel.
    r2 = run.rep.num("r2")
    if run.rep.complete and r2 and not in_loader_memory(run.rep, r2):
        fails.append(f"r2={r2:#x} outside the loader's memory")
    fails += fw.line_failures(run, lines_must, lines_never)
    if powered_off:
        fails += qemu.power_off_failures(run.res)
    return fails


def describe(run):
    out = [f"    {l}" for l in run.lines]
    out += [f"    {k}={v}" for k, v in run.rep.items()]
    return "\n".join(out)


def outcome(name, run, fails, note=""):
    return Outcome(name, fails, describe(run), note)


# ---------------------------------------------------------------- edk2 -kernel

def shown(data):
    """Bytes as the demo kernel reports a string value."""
    return "".join(chr(b) if 0x20 <= b < 0x7F else "?" for b in data[:200])


def from_stub(append):
    """bootargs as the stub writes them for EDK2's -append: every byte one
    UTF-16 unit, each unit back as UTF-8."""
    return shown("".join(chr(b) for b in append.encode()).encode())


def qemu_bootargs(b, workdir):
    """/chosen/bootargs of the tree QEMU itself builds for boot b, shown as
    the demo kernel would show it (None: no such property)."""
    dtb = os.path.join(workdir, "qemu-own.dtb")
    own = qemu.Boot(f"{b.machine},dumpdtb={dtb}", cpu=b.cpu, memory=b.memory, kernel=b.kernel,
                    append=b.append, pflash=b.pflash)
    subprocess.run(own.argv(os.path.join(workdir, "dump-uart.txt")), capture_output=True, timeout=20,
                   env=qemu.ENV)
    p = subprocess.run(["fdtget", "-t", "bx", dtb, "/chosen", "bootargs"], capture_output=True, text=True)
    if p.returncode != 0:
        return None
    return shown(bytes(int(x, 16) for x in p.stdout.split()).rstrip(b"\0"))


def bootargs_of_stub(append, qemu_own):
    """The stub's bootargs, told apart from the copy in QEMU's own tree."""
    want = from_stub(append)

    def verdict(v):
        if v == want:
            return None
        if v == qemu_own:
            return f"QEMU's own copy, not the stub's {want!r}"
        return f"expected {want!r}"
    return verdict


def edk2_kernel(ctx, name, cpu, append, novamap=False):
    b = fw.edk2(ctx.path(name), cpu=cpu, kernel=ctx.image, append=append)
    qemu_own = qemu_bootargs(b, ctx.path(name))
    run = boot(b)
    fails = [] if qemu_own is not None and qemu_own != from_stub(append) else [
        f"QEMU's tree holds {qemu_own!r}: the bootargs check cannot tell the stub's value from it"]
    fails += check(run, uefi_expect(bootargs_of_stub(append, qemu_own), novamap=novamap), BOOT_LINES + [
        "EFI stub: Entering in SVC mode with MMU enabled"], ["EFI stub: DEBUG: "])
    return outcome(name, run, fails, f"bootargs={run.rep.get('bootargs')!r}")


def edk2_large_kernel(ctx, name):
    """A kernel that decompresses past 32 MiB, with a RAM disk: the kernel's
    map shows all that the decompression writes (the kernel and the
    first-level table below it) held by the loader, and the tree, the
    memory map and the RAM disk lie outside it."""
    build.make(ctx, "demo-kernel")
    raw = os.path.join(ctx.build, "demo", "kernel.raw")
    os.makedirs(ctx.path(name), exist_ok=True)
    kernel = ctx.path(name, "kernel.bin")
    subprocess.run([sys.executable, FINISH, "--size", str(LARGE_KERNEL), "--zeros", raw, kernel], check=True,
                   capture_output=True, timeout=60)
    image = build.pack(ctx, kernel, ctx.path(name, "kavro.efi"))
    ramdisk = ctx.path(name, "initrd.img")
    with open(ramdisk, "wb") as f:
        f.write(bytes(range(256)) * 1000)
    append = "console=ttyAMA0 efi=debug"
    run = boot(fw.edk2(ctx.path(name), kernel=image, append=append, extra=["-initrd", ramdisk]), timeout=60)
    # With -initrd, EDK2 adds the RAM disk's file to the load options.
    exp = uefi_expect(f"{append} initrd=initrd")
    exp.update(image_size=LARGE_KERNEL, records_initrd="1", records_initrd_size=256000)
    fails = check(run, exp, BOOT_LINES + [
        "EFI stub: Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path"])
    fails += heap_is_reserved(run)
    addr = run.rep.num("run_addr")
    if run.rep.complete and addr is not None:
        lo, hi = (addr - 0x4000) & ~0x3FFF, addr + LARGE_KERNEL
        if not any(a <= lo and hi <= b for a, b in loader_ranges(run.rep)):
            fails.append(f"the decompression's {lo:#x}-{hi:#x} is not all in the loader's memory "
                         f"{run.rep.get('uefi_loader_ranges')}")
        held = {"tree": (run.rep.num("r2"), run.rep.num("fdt_totalsize")),
                "memory map": (run.rep.num("uefi_mmap_start"), run.rep.num("uefi_mmap_size")),
                "RAM disk": (run.rep.num("records_initrd_base"), run.rep.num("records_initrd_size"))}
        for what, (start, size) in held.items():
            if start is None or size is None:
                fails.append(f"no {what} reported")
            elif start < hi and lo < start + size:
                fails.append(f"the {what} at {start:#x}-{start + size:#x} lies in the kernel's {lo:#x}-{hi:#x}")
    return outcome(name, run, fails, f"loader memory {run.rep.get('uefi_loader_ranges')}")


def edk2_thresholds(ctx, name, cpu):
    """Default, quiet and debug boots of the same firmware: quiet keeps only
    the errors of the default run, debug adds DEBUG lines and nothing else."""
    runs, appends = {}, {"default": "console=ttyAMA0", "quiet": "console=ttyAMA0 quiet",
                         "debug": "console=ttyAMA0 efi=debug"}
    for level, append in appends.items():
        runs[level] = boot(fw.edk2(ctx.path(name, level), cpu=cpu, kernel=ctx.image, append=append))
    fails = []
    for level, run in runs.items():
        fails += [f"{level}: {f}" for f in check(run, uefi_expect(appends[level]))]
        if not run.lines and level != "quiet":
            fails.append(f"{level}: no stub output")
    default = fw.without_numbers(runs["default"].lines)
    quiet = fw.without_numbers(runs["quiet"].lines)
    debug = fw.without_numbers(runs["debug"].lines)
    if quiet != [l for l in default if l.startswith("EFI stub: ERROR: ")]:
        fails.append(f"quiet shows {quiet}")
    if [l for l in debug if not l.startswith("EFI stub: DEBUG: ")] != default:
        fails.append("debug differs from the default beyond its DEBUG lines")
    if not any(l.startswith("EFI stub: DEBUG: ") for l in debug):
        fails.append("debug shows no DEBUG line")
    if any(l.startswith("EFI stub: DEBUG: ") for l in default):
        fails.append("default shows DEBUG lines")
    for want in BOOT_LINES:
        if want not in runs["default"].lines:
            fails.append(f"default lacks {want!r}")
    fails += heap_is_reserved(runs["debug"])
    detail = "\n".join(f"  [{k}]\n" + "\n".join(f"    {l}" for l in r.lines) for k, r in runs.items())
    return Outcome(name, fails, detail)


def heap_is_reserved(run):
    """The decompression heap the stub names (debug level) lies in memory
    that the kernel's map shows held by the loader."""
    heap = None
    for line in run.lines:
        m = re.match(r"EFI stub: DEBUG: decompression heap at (0x[0-9a-f]+)-(0x[0-9a-f]+)$", line)
        if m:
            heap = (int(m.group(1), 16), int(m.group(2), 16))
    if heap is None:
        return ["no decompression heap line"]
    for item in (run.rep.get("uefi_loader_ranges") or "").split():
        lo, _, hi = item.partition("-")
        if int(lo, 0) <= heap[0] and heap[1] <= int(hi, 0):
            return []
    return [f"heap {heap[0]:#x}-{heap[1]:#x} not in the loader's memory {run.rep.get('uefi_loader_ranges')}"]


def edk2_removable(ctx, name):
    """\\EFI\\BOOT\\BOOTARM.EFI on a FAT disk, started by the boot manager."""
    with open(ctx.image, "rb") as f:
        img = f.read()
    disk = fw.fat_dir(ctx.path(name), {"EFI/BOOT/BOOTARM.EFI": img})
    run = boot(fw.edk2(ctx.path(name), fat=disk), timeout=90)
    fails = check(run, uefi_expect(lambda v: None), BOOT_LINES)
    return outcome(name, run, fails, f"bootargs={run.rep.get('bootargs')!r}")


def wait_uart(sess, pattern, timeout):
    """Polls the serial output until pattern shows (True) or the time is up."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(sess.uart_path, "rb") as f:
                if re.search(pattern, fw.console_text(f.read().decode("utf-8", "replace"))):
                    return True
        except OSError:
            pass
        if sess.proc.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def edk2_kernel_missing_dtb(ctx, name):
    """-kernel with a "dtb=" file that is nowhere: the stub fails with its
    messages, the firmware gets EFI_LOAD_ERROR back and its boot manager
    goes on with the next boot option."""
    b = fw.edk2(ctx.path(name), kernel=ctx.image, append="dtb=missing.dtb")
    sess = qemu.Session(b, timeout=40)
    moved_on = wait_uart(sess, r"Failed to update FDT and exit boot services\n(.*\n)*BdsDxe: (loading|starting) Boot", 30)
    res = sess.quit()
    run = fw.run_of(res)
    fails = []
    want = ["EFI stub: Booting Kavro Kernel...", "EFI stub: ERROR: Failed to open file: missing.dtb",
            "EFI stub: ERROR: Failed to load device tree!",
            "EFI stub: ERROR: Failed to update FDT and exit boot services"]
    if [l for l in run.lines if "ERROR" in l] != want[1:] or want[0] not in run.lines:
        fails.append(f"stub output {run.lines}")
    if report.BEGIN in res.stderr:
        fails.append("the kernel was entered")
    if not moved_on:
        fails.append("the boot manager did not go on to its next option")
    text = fw.console_text(res.uart)
    note = "the firmware's shell then takes a data abort" if "Data Abort" in text else ""
    return Outcome(name, fails, "\n".join(f"    {l}" for l in text.split("\n")[-12:]), note)


# ---------------------------------------------------------------- edk2 shell

def shell_case(ctx, name, lines, files=None):
    with open(ctx.image, "rb") as f:
        img = f.read()
    content = {"kavro.efi": img, "startup.nsh": fw.shell_script("fs0:", *lines)}
    content.update(files or {})
    disk = fw.fat_dir(ctx.path(name), content)
    return boot(fw.edk2(ctx.path(name), fat=disk), timeout=90)


def shell_args(ctx, name):
    run = shell_case(ctx, name, ["kavro.efi console=ttyAMA0 from-shell"])
    # The shell passes the command line as typed, program name first.
    return outcome(name, run, check(run, uefi_expect("kavro.efi console=ttyAMA0 from-shell"), BOOT_LINES))


def shell_dtb(ctx, name, memreserve=((0x48000000, 0x1000), (0x49000000, 0x2000))):
    # Reservations in the source tree must not reach the kernel, which reads
    # the block up to its all-zero entry.
    dtb = fw.make_dtb(ctx.path(name), "board.dtb", DTB_EXTRA, memreserve=memreserve)
    run = shell_case(ctx, name, ["kavro.efi dtb=board.dtb console=ttyAMA0"], {"board.dtb": dtb})
    exp = uefi_expect("kavro.efi dtb=board.dtb console=ttyAMA0")
    exp["usable_range"] = "0x40000000:0x10000000"
    fails = check(run, exp, ["EFI stub: Using DTB from command line"],
                  ["EFI stub: Using DTB from configuration table"])
    return outcome(name, run, fails)


def shell_dtb_other_volume(ctx, name):
    """"dtb=" naming a file by the text device path of another FAT volume.
    First with "/" before the file name, which the text conversion makes a
    node of its own, so the path names the directory: refused, the boot
    fails with EFI_LOAD_ERROR and the shell goes on. Then with "\\", one
    file-path node: the tree comes from that volume, not the image's own."""
    with open(ctx.image, "rb") as f:
        img = f.read()
    dtb = fw.make_dtb(ctx.path(name), "board.dtb", DTB_EXTRA)
    own = fw.fat_dir(ctx.path(name), {"kavro.efi": img, "startup.nsh": fw.shell_script("map -r", "reset -s")}, "own")
    other = fw.fat_dir(ctx.path(name), {"dtbs/board.dtb": dtb}, "other")
    probe = qemu.run(fw.edk2(ctx.path(name, "probe"), fat=[own, other]), timeout=90)
    # The disks sit on PCI slots in the order given: the image's disk first.
    vols = sorted(set(fw.shell_volumes(probe.uart)), key=lambda v: v[1])
    if len(vols) != 2:
        return Outcome(name, [f"the shell maps {vols}, expected two volumes"])
    (own_fs, _), (_, other_path) = vols
    line = f"kavro.efi dtb={other_path}/dtbs\\board.dtb console=ttyAMA0"
    with open(os.path.join(own, "startup.nsh"), "w") as f:
        f.write(fw.shell_script(f"{own_fs}:", f"kavro.efi dtb={other_path}/dtbs/board.dtb",
                                "echo kavro-status %lasterror%", f"kavro.efi dtb={other_path}",
                                "echo kavro-status %lasterror%", line))
    run = boot(fw.edk2(ctx.path(name, "boot"), fat=[own, other]), timeout=90)
    exp = uefi_expect(line)
    exp["usable_range"] = "0x40000000:0x10000000"
    fails = check(run, exp, ["EFI stub: ERROR: Failed to open file: dtbs",
                             "EFI stub: ERROR: Failed to load device tree!",
                             "EFI stub: WARNING: Unexpected device path node type: (7f, ff)",
                             "EFI stub: Using DTB from command line"])
    statuses = shell_statuses(run)
    if [int(s, 16) & 0xFFFFFFFF for s in statuses] != [EFI_LOAD_ERROR, EFI_LOAD_ERROR]:
        fails.append(f"the shell saw statuses {statuses}, expected EFI_LOAD_ERROR twice")
    return outcome(name, run, fails, other_path)


def shell_statuses(run):
    """The values the startup script echoed after "kavro-status", in order."""
    return [line.strip().split()[-1] for line in fw.console_text(run.res.uart).split("\n")
            if line.strip().startswith("kavro-status ")]


def shell_dtb_missing(ctx, name):
    """A missing "dtb=" file fails the boot with EFI_LOAD_ERROR; the shell
    reports the status and goes on with the next line, which boots."""
    run = shell_case(ctx, name, ["kavro.efi dtb=missing.dtb", "echo kavro-status %lasterror%",
                                 "kavro.efi console=ttyAMA0 second"])
    fails = check(run, uefi_expect("kavro.efi console=ttyAMA0 second"), [
        "EFI stub: ERROR: Failed to open file: missing.dtb",
        "EFI stub: ERROR: Failed to load device tree!",
        "EFI stub: ERROR: Failed to update FDT and exit boot services"])
    statuses = shell_statuses(run)
    status = statuses[-1] if statuses else None
    if status is None or int(status, 16) & 0xFFFFFFFF != EFI_LOAD_ERROR:
        fails.append(f"the shell saw status {status}, expected EFI_LOAD_ERROR")
    return outcome(name, run, fails, f"status={status}")


def hand_tree(version, reservations, structure, terminated=True):
    """A tree laid out by hand: header, reservation block, the root node
    alone as a 16-byte structure block, an empty strings block at the end.
    Unterminated, the reservation block is non-zero up to the structure."""
    total = structure + 16
    t = bytearray(total)
    t[0:40] = struct.pack(">10I", 0xD00DFEED, total, structure, total, reservations, version, 16, 0, 0, 16)
    if not terminated:
        t[reservations:structure] = b"\x11" * (structure - reservations)
    t[structure:structure + 16] = struct.pack(">4I", 1, 0, 2, 9)
    return bytes(t)


# Trees whose header checks but whose blocks cannot be copied or edited.
BAD_TREES = {"rsv-open.dtb": hand_tree(17, 0x28, 0xF0, terminated=False),
             "rsv-29.dtb": hand_tree(17, 0x29, 0x3C),
             "struct-odd.dtb": hand_tree(16, 0x28, 0x39)}


def shell_bad_dtb(ctx, name):
    """Each bad tree as a "dtb=" file, one boot: the stub refuses it with
    EFI_LOAD_ERROR and the shell goes on (no abort), then a plain line boots."""
    lines = []
    for f in BAD_TREES:
        lines += [f"kavro.efi dtb={f}", "echo kavro-status %lasterror%"]
    run = shell_case(ctx, name, lines + ["kavro.efi console=ttyAMA0 after-bad-trees"], BAD_TREES)
    fails = check(run, uefi_expect("kavro.efi console=ttyAMA0 after-bad-trees"),
                  ["EFI stub: Using DTB from command line"])
    refused = run.lines.count("EFI stub: ERROR: Unable to construct new device tree.")
    if refused != len(BAD_TREES):
        fails.append(f"{refused} trees refused, expected {len(BAD_TREES)}")
    statuses = shell_statuses(run)
    if [int(s, 16) & 0xFFFFFFFF for s in statuses] != [EFI_LOAD_ERROR] * len(BAD_TREES):
        fails.append(f"the shell saw statuses {statuses}, expected EFI_LOAD_ERROR for each tree")
    aborts = [line for line in run.console if "Data Abort" in line or "Exception" in line]
    if aborts:
        fails.append(f"the firmware shows {aborts[0]!r}")
    return outcome(name, run, fails, f"statuses={statuses}")


# ---------------------------------------------------------------- u-boot

def uboot_bootefi(ctx, name):
    args = f"console=ttyAMA0 rig={name}"
    run = boot(fw.uboot(ctx.path(name), ctx.image, args), timeout=20)
    return outcome(name, run, check(run, uefi_expect(args), BOOT_LINES))


def uboot_bootefi_debug(ctx, name):
    """U-Boot keeps the memory above the application: the image then moves
    to a home of its own, whose heap the kernel's map must show held."""
    args = "console=ttyAMA0 efi=debug"
    run = boot(fw.uboot(ctx.path(name), ctx.image, args), timeout=20)
    fails = check(run, uefi_expect(args), BOOT_LINES) + heap_is_reserved(run)
    moved = any("the image moves to" in l for l in run.lines)
    return outcome(name, run, fails, "image moved" if moved else "heap above the image")


def uboot_bootefi_hyp(ctx, name):
    """bootefi on a board with the virtualization extensions: U-Boot starts
    the application in HYP mode; the kernel must then be entered in HYP."""
    args = f"console=ttyAMA0 rig={name}"
    run = boot(fw.uboot(ctx.path(name), ctx.image, args, virtualization=True), timeout=20)
    entry = run.rep.get("uefi_cpu_entry_cpsr")
    hyp = entry is not None and int(entry, 0) & 0x1F == 0x1A
    fails = check(run, uefi_expect(args, hyp=hyp), BOOT_LINES)
    return outcome(name, run, fails, f"stub entered in {'HYP' if hyp else 'SVC'} mode" if entry else "")


SUITES = {
    "edk2": [(edk2_kernel, ("edk2-a15", "cortex-a15", f"console=ttyAMA0 rig=edk2-a15 {NON_ASCII}")),
             (edk2_kernel, ("edk2-a7", "cortex-a7", f"console=ttyAMA0 rig=edk2-a7 {NON_ASCII}")),
             (edk2_kernel, ("edk2-a15-novamap", "cortex-a15", f"efi=novamap {NON_ASCII}", True)),
             (edk2_large_kernel, ("edk2-large-kernel",)),
             (edk2_thresholds, ("edk2-log-levels", "cortex-a15")),
             (edk2_removable, ("edk2-removable",)),
             (edk2_kernel_missing_dtb, ("edk2-kernel-missing-dtb",))],
    "shell": [(shell_args, ("edk2-shell",)), (shell_dtb, ("edk2-shell-dtb",)),
              # A reservation of size 0 with an address before others: a sound
              # tree, whose copy libfdt ends at that entry.
              (shell_dtb, ("edk2-shell-dtb-zero-size-reservation", ((0x48000000, 0), (0x49000000, 0x2000)))),
              (shell_dtb_other_volume, ("edk2-shell-dtb-device-path",)),
              (shell_dtb_missing, ("edk2-shell-missing-dtb",)),
              (shell_bad_dtb, ("edk2-shell-bad-dtb",))],
    "uboot": [(uboot_bootefi, ("uboot-bootefi",)), (uboot_bootefi_debug, ("uboot-bootefi-debug",)),
              (uboot_bootefi_hyp, ("uboot-bootefi-hyp",))],
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("suites", nargs="+", choices=sorted(SUITES))
    add_options(ap)
    ap.add_argument("--image", help="a packed image to boot instead of packing the demo kernel")
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose)
    # A directory of its own: several rig processes may share the build tree.
    os.makedirs(os.path.join(a.build, "rig"), exist_ok=True)
    ctx.work = tempfile.mkdtemp(prefix="uefi-" + "-".join(a.suites) + "-", dir=os.path.abspath(os.path.join(a.build, "rig")))
    try:
        if a.image:
            ctx.image = os.path.abspath(a.image)
        else:
            build.make(ctx, "demo-kernel")
            ctx.image = build.pack(ctx, os.path.join(a.build, "demo", "kernel.bin"), ctx.path("kavro.efi"))
    except (build.BuildError, subprocess.CalledProcessError) as e:
        return setup_failed(e)

    jobs = [job for s in a.suites for job in SUITES[s]]
    status = summary(run_jobs(ctx, jobs, a.jobs, lambda fn, args: fn(ctx, *args)))
    if not status:
        shutil.rmtree(ctx.work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
