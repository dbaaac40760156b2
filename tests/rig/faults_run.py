#!/usr/bin/env python3
"""The stub's failure paths and records on EDK2: a test application (the
interposer, tests/efiapp) starts the packed demo kernel from a FAT disk with
chosen firmware services failing on cue, and each case checks from outside
what the stub printed, what StartImage gave back, what the kernel received
and what a failed start left behind.

    faults_run.py [--verbose]

One verdict line per case ("PASS name" / "FAIL name: reasons"), then
"N passed, N failed"."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
import qemu  # noqa: E402
import records_run  # noqa: E402
import report  # noqa: E402
import uefi_firmware as fw  # noqa: E402
from uefi_firmware import BOOT_LINES  # noqa: E402
from verdict import Ctx, Outcome, add_options, run_jobs, setup_failed, summary  # noqa: E402

PREFIX = "interposer: "
EFI_LOAD_ERROR = 0x80000001
STUB_ERROR, STUB_WARNING = "EFI stub: ERROR", "EFI stub: WARNING"
EXIT_FAILED = ["EFI stub: ERROR: Exit boot services failed.",
               "EFI stub: ERROR: Failed to update FDT and exit boot services"]
# Configuration tables a failed exit leaves (processor state, memreserve,
# memory map).
CPU_RECORD = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
MEMRESERVE = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
MEMMAP = "800f683f-d08b-423a-a293-965c3c6fe2b4"
# A failed start must give back the kernel reserve (8192 pages) and the
# tree (512 pages); a few pages of pool may stay.
LEFT_PAGES_MAX = 16
RNG = ["-device", "virtio-rng-pci"]
DTB_EXTRA = "/ { chosen { kavro,usable-memory-range = <0x0 0x40000000 0x0 0x10000000>; }; };"
USABLE = "0x40000000:0x10000000"
RAMDISK = records_run.pattern(54321, 9)
TAG_INITRD, TAG_OPTIONS = 0x8F3B22EC, 0x8F3B22ED
HASHES = {0x0004: "sha1", 0x000B: "sha256", 0x000C: "sha384", 0x000D: "sha512"}
BANKS = "sha1,sha256,sha384,sha512"
EFI_LOADER_DATA = 2
VGA = 0x0300
# Devices behind root ports, so that some sit off bus 0: a RNG, a VGA
# controller (kept; no option ROM ships for it), another display controller
# and a bridge (both disconnected); the disk with the image stays on bus 0.
PCI_DEVICES = ["-device", "pcie-root-port,id=rp1,chassis=1", "-device", "virtio-rng-pci,bus=rp1",
               "-device", "pcie-root-port,id=rp2,chassis=2", "-device", "VGA,bus=rp2,romfile=",
               "-device", "pcie-root-port,id=rp3,chassis=3", "-device", "virtio-gpu-pci,bus=rp3",
               "-device", "pcie-root-port,id=rp4,chassis=4", "-device", "pcie-pci-bridge,id=br5,bus=rp4"]


class Run:
    """One boot: the stub's lines, the interposer's, the kernel's report."""

    def __init__(self, run):
        self.run = run
        self.rep = run.rep
        self.lines = run.lines
        self.said = [line[line.find(PREFIX) + len(PREFIX):] for line in run.console if PREFIX in line]

    def said_value(self, what):
        """The rest of the interposer's first line starting with `what`."""
        for line in self.said:
            if line.startswith(what + " "):
                return line[len(what) + 1:]
        return None

    def tables_added(self):
        return {line.split()[-1] for line in self.said if line.startswith("table added ")}

    def detail(self):
        out = [f"    {line}" for line in self.lines]
        out += [f"    [{line}]" for line in self.said]
        out += [f"    {k}={v}" for k, v in self.rep.items()
                if k.startswith(("faults", "records_", "uefi_rt", "usable", "pci_bridges"))]
        return "\n".join(out)


def boot(ctx, name, flags, options, extra=(), files=None, tpm=False, machine="virt"):
    """The interposer as QEMU's kernel, with flags and the image's options."""
    content = {"kavro.efi": open(ctx.image, "rb").read()}
    content.update(files or {})
    disk = fw.fat_dir(ctx.path(name), content)

    def go(tpm_args):
        b = fw.edk2(ctx.path(name), kernel=ctx.app, append=f"{flags} {options}", fat=disk, machine=machine,
                    extra=list(extra) + tpm_args)
        return fw.boot(b, 40)
    if not tpm:
        return Run(go([]))
    t = records_run.Tpm(BANKS)
    try:
        return Run(go(t.args()))
    finally:
        t.close()


def kernel_failures(r, expect, must=(), never=(STUB_ERROR, STUB_WARNING)):
    """A boot that reached the kernel: its report, the stub's lines."""
    fails = [] if r.rep.complete else ["no complete report"]
    fails += report.mismatches(r.rep, dict(expect, uefi="1", faults="1"))
    fails += fw.line_failures(r.run, list(BOOT_LINES) + list(must), never)
    return fails + qemu.power_off_failures(r.run.res)


def returned_failures(r, status):
    """A start that came back: its status, no kernel."""
    fails = []
    said = r.said_value("StartImage returned")
    if said is None or int(said, 16) != status:
        fails.append(f"StartImage returned {said}, expected {status:08x}")
    if report.BEGIN in r.run.res.stderr:
        fails.append("the kernel was entered")
    return fails + qemu.power_off_failures(r.run.res)


def left_behind(r, tables):
    """What a failed start left: exactly these new tables, few loader pages."""
    fails = []
    added = r.tables_added()
    if added != set(tables):
        fails.append(f"tables added {sorted(added)}, expected {sorted(tables)}")
    if any(line.startswith("table removed") for line in r.said):
        fails.append("a table was removed")
    pages = r.said_value("loader pages")
    # Unknown, or fewer than before the start, is no evidence of a release.
    if pages is None or not re.fullmatch(r"\d+", pages) or int(pages) > LEFT_PAGES_MAX:
        fails.append(f"loader pages {pages} left, at most {LEFT_PAGES_MAX} expected")
    return fails


def outcome(name, runs, fails, note=""):
    return Outcome(name, fails, "\n".join(r.detail() for r in runs), note)


# ---------------------------------------------------------------- cases

def exit_retry(ctx, name):
    """ExitBootServices refused once while the map changes: the stub reads
    the map again, the kernel gets the new one and a second call with its
    key succeeds."""
    r = boot(ctx, name, "exit-once", "console=ttyAMA0")
    fails = kernel_failures(r, {"faults_exit_calls": 2, "uefi_mmap_match": "1", "uefi_rt_rule": "1",
                                "faults_stale_page_type": EFI_LOADER_DATA})
    if r.rep.get("faults_exit_key_0") == r.rep.get("faults_exit_key_1"):
        fails.append("the retry used the stale map key")
    return outcome(name, [r], fails)


def exit_fail(ctx, name):
    """ExitBootServices refused every time, under "quiet": one retry, then
    the two level-3 messages alone, EFI_LOAD_ERROR back, the memory map
    (and the tables made before it) left installed, the pages given back."""
    r = boot(ctx, name, "exit-never", "console=ttyAMA0 quiet")
    fails = returned_failures(r, EFI_LOAD_ERROR)
    if r.lines != EXIT_FAILED:
        fails.append(f"stub printed {r.lines}, expected {EXIT_FAILED}")
    if r.said_value("exit calls") != "2":
        fails.append(f"{r.said_value('exit calls')} exit calls, expected 2")
    fails += left_behind(r, [CPU_RECORD, MEMRESERVE, MEMMAP])
    return outcome(name, [r], fails, f"{r.said_value('loader pages')} pages left")


def virtual_map_fail(ctx, name):
    """SetVirtualAddressMap fails: no message, every runtime descriptor of
    the kernel's map reads VirtualStart all ones."""
    r = boot(ctx, name, "vmap-fail", "console=ttyAMA0")
    desc = r.rep.num("uefi_mmap_desc_size") or 0
    regions = r.rep.num("uefi_rt_regions") or 0
    fails = kernel_failures(r, {"faults_vmap_calls": 1, "uefi_rt_poisoned": "1", "uefi_rt_rule": "0",
                                "faults_vmap_size": regions * desc, "faults_vmap_desc_size": desc})
    if regions == 0:
        fails.append("no runtime region in the map")
    return outcome(name, [r], fails, f"{regions} runtime regions")


def secure_boot_on(ctx, name):
    """SecureBoot reads 1 and SetupMode 0: "dtb=" is refused and the
    firmware's tree reaches the kernel; the same boot with the variables
    as they are takes the file, so the file is good."""
    files = {"board.dtb": fw.make_dtb(ctx.path(name), "board.dtb", DTB_EXTRA)}
    options = "console=ttyAMA0 dtb=board.dtb"
    on = boot(ctx, name, "secure-boot", options, files=files)
    fails = kernel_failures(on, {"usable_range": lambda v: None if v is None else f"the file's tree ({v})",
                                 "faults_variable_answers": lambda v: None if v and int(v) >= 2 else
                                 "SecureBoot and SetupMode were not both read"},
                            ["EFI stub: UEFI Secure Boot is enabled.", "EFI stub: ERROR: Ignoring DTB from command line.",
                             "EFI stub: Using DTB from configuration table"],
                            ["EFI stub: Using DTB from command line", STUB_WARNING])
    errors = [line for line in on.lines if line.startswith(STUB_ERROR)]
    if errors != ["EFI stub: ERROR: Ignoring DTB from command line."]:
        fails.append(f"errors {errors}")
    off = boot(ctx, name + "-control", "plain", options, files=files)
    fails += [f"control: {f}" for f in kernel_failures(
        off, {"usable_range": USABLE}, ["EFI stub: Using DTB from command line"],
        [STUB_ERROR, STUB_WARNING, "EFI stub: UEFI Secure Boot is enabled."])]
    return outcome(name, [on, off], fails)


def rng_fail(ctx, name):
    """GetRNG failing: no retry, a warning, no seed table. GetRNG refusing
    the raw algorithm: a second call with the default one gives the seed."""
    bad = boot(ctx, name, "rng-error", "console=ttyAMA0", RNG)
    fails = kernel_failures(bad, {"records_seed": "0", "faults_rng_raw": 1, "faults_rng_default": 0},
                            ["EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable"],
                            [STUB_ERROR])
    warnings = [line for line in bad.lines if line.startswith(STUB_WARNING)]
    if len(warnings) != 1:
        fails.append(f"warnings {warnings}")
    other = boot(ctx, name + "-unsupported", "rng-unsupported", "console=ttyAMA0", RNG)
    fails += [f"unsupported: {f}" for f in kernel_failures(
        other, {"records_seed": "1", "records_seed_length": 32, "faults_rng_raw": 1, "faults_rng_default": 1})]
    return outcome(name, [bad, other], fails)


def pci_census(r):
    """[(bus, device, function, class)] of every PCI device, as the
    interposer listed them before the start."""
    out = []
    for line in r.said:
        m = re.match(r"pci ([0-9a-f]{2}):([0-9a-f]{2})\.([0-9a-f]) class ([0-9a-f]{4})$", line)
        if m:
            out.append(tuple(int(x, 16) for x in m.groups()))
    return out


def pci_disconnect(ctx, name):
    """Pass 1 of the bus-master stop: drivers disconnected from every device
    off bus 0, bridges included, once each, VGA controllers kept; nothing
    on bus 0 touched."""
    r = boot(ctx, name, "disconnects", "console=ttyAMA0 efi=disable_early_pci_dma", PCI_DEVICES,
             machine="virt,highmem=off")
    fails = kernel_failures(r, {"pci_ecam": "1", "pci_bridges_bus_master": 0})
    census = pci_census(r)
    want = sorted(d for d in census if d[0] != 0 and d[3] != VGA)
    got = []
    for i in range(r.rep.num("faults_disconnects") or 0):
        entry = r.rep.get(f"faults_disconnect_{i}", "")
        m = re.match(r"([0-9a-f]{2}):([0-9a-f]{2})\.([0-9a-f]) ([0-9a-f]{4}) [0-9a-f]{8} (\d+)$", entry)
        got.append(tuple(int(x, 16) for x in m.groups()[:4]) if m else entry)
        if m and m.group(5) != "0":
            fails.append(f"call {i} named a driver or child ({entry})")
    if sorted(got, key=str) != sorted(want, key=str):
        fails.append(f"disconnected {got}, expected {want}")
    shape = {"VGA off bus 0": any(d[0] and d[3] == VGA for d in census),
             "another display controller off bus 0": any(d[0] and d[3] == 0x0380 for d in census),
             "a bridge off bus 0": any(d[0] and d[3] == 0x0604 for d in census),
             "a device on bus 0": any(d[0] == 0 and d[3] != 0x0604 for d in census)}
    fails += [f"the topology lacks {what}" for what, there in shape.items() if not there]
    return outcome(name, [r], fails, f"{len(got)} of {len(census)} devices disconnected")


def memreserve_fail(ctx, name):
    """The memreserve block's allocation fails: one level-3 message, no
    table, the boot goes on. Its install fails: the other message, the
    block freed, no table."""
    # The stub's second pool of 16 bytes, after the processor-state record;
    # the options make a command line of another size.
    pool = boot(ctx, name, "pool-fail=16:2", "console=ttyAMA0 memreserve")
    fails = kernel_failures(pool, {"uefi_memreserve": "0", "faults_pool_failed_size": 16, "uefi_cpu_record": "1"},
                            ["EFI stub: ERROR: Failed to allocate memreserve entry!"], [STUB_WARNING])
    errors = [line for line in pool.lines if line.startswith(STUB_ERROR)]
    if len(errors) != 1:
        fails.append(f"errors {errors}")
    install = boot(ctx, name + "-install", "install-fail", "console=ttyAMA0")
    more = kernel_failures(install, {"uefi_memreserve": "0", "faults_install_refused": 1, "faults_refused_freed": 1},
                           ["EFI stub: ERROR: Failed to install memreserve config table!"], [STUB_WARNING])
    errors = [line for line in install.lines if line.startswith(STUB_ERROR)]
    if len(errors) != 1:
        more.append(f"errors {errors}")
    fails += [f"install: {f}" for f in more]
    return outcome(name, [pool, install], fails)


def pcr9_events(rep):
    """[(tag, where, {alg: digest})] of the PCR 9 events the kernel saw;
    where is "log" or the final-events entry number."""
    out = []
    i = 0
    while f"records_pcr9_{i}" in rep:
        tag, _, where = rep[f"records_pcr9_{i}"].partition(" ")
        digests = {int(k.rsplit("_", 1)[1], 16): v for k, v in rep.items() if k.startswith(f"records_pcr9_{i}_")}
        out.append((int(tag, 16), where if where == "log" else int(where.split()[1]), digests))
        i += 1
    return out


def banks(rep):
    return [int(a, 16) for a in (rep.get("records_tpm_algs") or "").split(",") if a]


def pcr_digests(ctx, name):
    """Every bank's digest of the RAM disk and of the load options as the
    stub got them (UTF-16 with the terminating unit), recomputed here."""
    options = "console=ttyAMA0 measured-options"
    r = boot(ctx, name, "ramdisk", options, files={"provider.img": RAMDISK}, tpm=True)
    fails = kernel_failures(r, {"records_initrd_size": len(RAMDISK)}, ["EFI stub: Measured initrd data into PCR 9"])
    algs = banks(r.rep)
    if sorted(algs) != sorted(HASHES):
        fails.append(f"banks {[hex(a) for a in algs]}, expected {[hex(a) for a in HASHES]}")
    data = {TAG_INITRD: RAMDISK, TAG_OPTIONS: (options + "\0").encode("utf-16-le")}
    events = pcr9_events(r.rep)
    for tag in data:
        if sum(1 for t, _, _ in events if t == tag) != 1:
            fails.append(f"{sum(1 for t, _, _ in events if t == tag)} events tagged {tag:#x}, expected 1")
    for tag, where, digests in events:
        if tag not in data:
            fails.append(f"unexpected PCR 9 event tagged {tag:#x}")
            continue
        if sorted(digests) != sorted(algs):
            fails.append(f"event {tag:#x} has banks {sorted(digests)}")
        for alg, digest in digests.items():
            want = hashlib.new(HASHES[alg], data[tag]).hexdigest() if alg in HASHES else None
            if digest != want:
                fails.append(f"event {tag:#x} ({where}) {HASHES.get(alg, alg)} {digest}, expected {want}")
    return outcome(name, [r], fails, f"{len(events)} events, {len(algs)} banks")


def final_events(ctx, name):
    """A first start that measures and then fails to exit, a second one in
    the same firmware session: the final-events length the second copy
    records covers exactly the entries there at the copy (the first start's
    RAM disk and the second one's options), ending on an entry boundary
    before the RAM-disk event measured after the copy."""
    r = boot(ctx, name, "ramdisk,rerun", "console=ttyAMA0", files={"provider.img": RAMDISK}, tpm=True)
    fails = kernel_failures(r, {"records_tpm_final_table": "1"}, ["EFI stub: Measured initrd data into PCR 9"],
                            [STUB_WARNING])
    errors = [line for line in r.lines if line.startswith(STUB_ERROR)]
    if errors != EXIT_FAILED:
        fails.append(f"errors {errors}, expected the first start's {EXIT_FAILED}")
    first = r.said_value("StartImage returned")
    if first is None or int(first, 16) != EFI_LOAD_ERROR or "second start" not in r.said:
        fails.append(f"first start returned {first}, expected {EFI_LOAD_ERROR:08x}")
    length = r.rep.num("records_tpm_log_final")
    ends = {}
    i = 0
    while f"records_tpm_final_end_{i}" in r.rep:
        ends[i] = int(r.rep[f"records_tpm_final_end_{i}"])
        i += 1
    covered = [k for k, end in ends.items() if end <= (length or 0)]
    if not length or not covered or ends[max(covered)] != length:
        fails.append(f"final-events length {length} is no entry boundary of {ends}")
    elif len(ends) != (r.rep.num("records_tpm_final_events") or 0):
        fails.append(f"walked {len(ends)} final entries of {r.rep.get('records_tpm_final_events')}")
    else:
        last = max(covered)
        events = [(tag, where) for tag, where, _ in pcr9_events(r.rep) if where != "log"]
        before = [tag for tag, where in events if where <= last]
        after = [tag for tag, where in events if where > last]
        if before.count(TAG_INITRD) != 1 or before.count(TAG_OPTIONS) < 1:
            fails.append(f"entries at the copy tagged {[hex(t) for t in before]}")
        if after != [TAG_INITRD]:
            fails.append(f"entries after the copy tagged {[hex(t) for t in after]}, expected the RAM disk only")
    return outcome(name, [r], fails, f"{length} of {max(ends.values()) if ends else 0} bytes, {len(ends)} entries")


JOBS = [(fn, (name,)) for name, fn in [
    ("exit-retry", exit_retry), ("exit-fail", exit_fail), ("virtual-map-fail", virtual_map_fail),
    ("secure-boot-on", secure_boot_on), ("rng-fail", rng_fail), ("pci-disconnect", pci_disconnect),
    ("memreserve-fail", memreserve_fail), ("pcr-digests", pcr_digests), ("final-events", final_events)]]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_options(ap, "print each boot's console lines and report")
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose)
    try:
        build.demo_efi(ctx, "faults", "efiapp")
        ctx.app = os.path.join(a.build, "efiapp", "interposer.efi")
    except (build.BuildError, subprocess.CalledProcessError) as e:
        return setup_failed(e)
    return summary(run_jobs(ctx, JOBS, a.jobs, lambda fn, args: fn(ctx, *args)))


if __name__ == "__main__":
    sys.exit(main())
