#!/usr/bin/env python3
"""Boot the packed demo kernel as a UEFI application on EDK2 with the
devices behind the stub's records (ramfb, virtio-rng, a TPM 2.0 from
swtpm, "initrd=" files on a FAT disk, a LoadFile2 provider started from
the shell) and check the records the demo kernel finds.

    records_run.py [--verbose] [--demo]

One verdict line per run ("PASS name" / "FAIL name: reasons"), then
"N passed, N failed". --demo runs only the showcase boot (RAM disk, seed
and framebuffer) and prints its console and report."""
import argparse
import os
import shutil
import signal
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

FROM_FILES = "EFI stub: Loaded initrd from command line option"
FROM_PROVIDER = "EFI stub: Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path"
MEASURED = "EFI stub: Measured initrd data into PCR 9"
RAMFB = ["-device", "ramfb"]
RNG = ["-device", "virtio-rng-pci"]
LIST_WAIT = 10  # seconds the mode listing waits for a key
# ramfb's modes as EDK2 offers them, the current one marked.
RAMFB_LIST = ["Available graphics modes are 0-2", "  * = current mode", "  - = unusable mode",
              "Mode   0   : Resolution 640x480-bgr", "Mode   1 * : Resolution 800x600-bgr",
              "Mode   2   : Resolution 1024x768-bgr", "Press any key to continue (or wait 10 seconds)"]


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def pattern(n, seed):
    """Deterministic bytes that differ between files."""
    out, x = bytearray(n), seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = x >> 16 & 0xFF
    return bytes(out)


FILE_A = pattern(1000, 1)
FILE_B = pattern(70000, 2)
PROVIDED = pattern(123457, 3)


class Tpm:
    """swtpm for one run, ended by its pid whatever QEMU did; `banks` (a
    comma list) makes those PCR banks the active ones first."""

    def __init__(self, banks=None):
        # Unix socket paths are short: keep the state outside the build tree.
        self.dir = tempfile.mkdtemp(prefix="kavro-tpm-")
        if banks:
            subprocess.run(["swtpm_setup", "--tpm2", "--tpmstate", self.dir, "--pcr-banks", banks, "--overwrite"],
                           check=True, capture_output=True, timeout=60)
        self.sock = os.path.join(self.dir, "sock")
        self.pidfile = os.path.join(self.dir, "pid")
        subprocess.run(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.dir}",
                        "--ctrl", f"type=unixio,path={self.sock}", "--pid", f"file={self.pidfile}",
                        "--daemon"], check=True, timeout=20)
        for _ in range(50):
            if os.path.exists(self.sock):
                break
            time.sleep(0.1)

    def args(self):
        return ["-chardev", f"socket,id=chrtpm,path={self.sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def close(self):
        try:
            with open(self.pidfile) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def with_tpm(tpm_wanted, fn):
    tpm = Tpm() if tpm_wanted else None
    try:
        return fn(tpm.args() if tpm else [])
    finally:
        if tpm:
            tpm.close()


def kernel_run(ctx, name, append, extra=(), tpm=False, timeout=40):
    """The image as QEMU's -kernel: EDK2 runs it with exactly `append`."""
    return with_tpm(tpm, lambda t: boot(fw.edk2(ctx.path(name), kernel=ctx.image, append=append,
                                                 extra=list(extra) + t), timeout))


def shell_run(ctx, name, command, extra=(), tpm=False, before=(), variables=None):
    """A command in the UEFI shell on a FAT disk holding the image, the
    test application and the RAM-disk files; `before` are shell lines run
    first. `variables`: the variable store of an earlier run to boot with."""
    files = {"kavro.efi": open(ctx.image, "rb").read(), "provider.efi": open(ctx.app, "rb").read(),
             "a.img": FILE_A, "sub/b.img": FILE_B, "provider.img": PROVIDED,
             "startup.nsh": fw.shell_script("fs0:", *before, command)}
    disk = fw.fat_dir(ctx.path(name), files)

    def machine(t):
        b = fw.edk2(ctx.path(name), fat=disk, extra=list(extra) + t)
        if variables:
            b.pflash = [(0, fw.AAVMF_CODE, True), (1, variables, False)]
        return b
    return with_tpm(tpm, lambda t: boot(machine(t), 60))


def check(run, expect, must=(), never=()):
    if not run.rep.complete:
        fails = ["no complete report"]
    else:
        fails = report.mismatches(run.rep, dict(expect, uefi="1"))
    fails += fw.line_failures(run, list(BOOT_LINES) + list(must), never, whole_console=True)
    return fails + qemu.power_off_failures(run.res)


def describe(run):
    out = [f"    {line}" for line in run.lines]
    out += [f"    {k}={v}" for k, v in run.rep.items() if k.startswith("records_") or k == "bootargs"]
    return "\n".join(out)


def outcome(name, run, fails, note=""):
    return Outcome(name, fails, describe(run), note)


def absent(*keys):
    return {f"records_{k}": "0" for k in keys}


def ramdisk(data):
    return {"records_initrd": "1", "records_initrd_size": len(data), "records_initrd_fnv": fnv1a(data)}


def tpm_log_sound(run):
    """The copy walks to its end with sizing of the kernel's own, and the
    final-events length lies on an entry boundary of the firmware's table."""
    rep = run.rep
    fails = []
    if rep.get("records_tpm_log_walked") != rep.get("records_tpm_log_length"):
        fails.append(f"log of {rep.get('records_tpm_log_length')} bytes walks to {rep.get('records_tpm_log_walked')}")
    if (rep.num("records_tpm_log_events") or 0) < 2:
        fails.append("fewer than two events in the copy")
    return fails


TPM_LOG = {"records_tpm_log": "1", "records_tpm_log_format": 2, "records_tpm_log_tail_zero": "1",
           "records_tpm_final_table": "1", "records_tpm_final_boundary": "1"}


# ---------------------------------------------------------------- runs

def initrd_files(ctx, name, names, data):
    command = "kavro.efi console=ttyAMA0 " + " ".join(f"initrd={n}" for n in names)
    run = shell_run(ctx, name, command)
    fails = check(run, ramdisk(data), [FROM_FILES], [FROM_PROVIDER, MEASURED])
    return outcome(name, run, fails, f"{len(data)} bytes")


def loadfile2(ctx, name, tpm):
    """The provider's RAM disk, although "initrd=" names a file that exists."""
    run = shell_run(ctx, name, "provider.efi console=ttyAMA0 initrd=a.img", tpm=tpm)
    expect = ramdisk(PROVIDED)
    must = [FROM_PROVIDER, "provider: starting kavro.efi"]
    never = [FROM_FILES, "EFI stub: ERROR", "EFI stub: WARNING"]
    if tpm:
        expect.update(TPM_LOG)
        must.append(MEASURED)
    else:
        expect.update(absent("tpm_log"))
        never.append(MEASURED)
    fails = check(run, expect, must, never)
    if tpm and run.rep.complete:
        fails += tpm_log_sound(run)
        # The load options went into the log before the copy, the RAM
        # disk after it: its event is in the firmware's final-events table.
        for key in ("records_tpm_load_options_events", "records_tpm_initrd_events"):
            if (run.rep.num(key) or 0) < 1:
                fails.append(f"{key}={run.rep.get(key)}, expected an event")
    return outcome(name, run, fails)


def tpm_log(ctx, name):
    run = kernel_run(ctx, name, "console=ttyAMA0", tpm=True)
    fails = check(run, TPM_LOG, never=["EFI stub: ERROR", "EFI stub: WARNING"])
    if run.rep.complete:
        fails += tpm_log_sound(run)
    return outcome(name, run, fails, f"{run.rep.get('records_tpm_log_length')} bytes, "
                                     f"{run.rep.get('records_tpm_log_events')} events")


def bare(ctx, name):
    """No display, no RNG, no TPM, no RAM disk: no record and no message."""
    run = kernel_run(ctx, name, "console=ttyAMA0")
    fails = check(run, absent("initrd", "tpm_log", "seed", "fb"))
    extra = [line for line in run.lines if line not in BOOT_LINES and "Entering in" not in line
             and "Using DTB" not in line]
    if extra:
        fails.append(f"unexpected messages {extra}")
    return outcome(name, run, fails)


def seed(ctx, name):
    run = kernel_run(ctx, name, "console=ttyAMA0", RNG)
    fails = check(run, {"records_seed": "1", "records_seed_length": 32}, never=["EFI stub: WARNING"])
    return outcome(name, run, fails)


SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"


def seed_variable(ctx, name):
    """RNG bytes and a "RandomSeed" variable set from the shell; the next
    boot on the same variable store finds the variable gone."""
    value = "".join(f"{b:02x}" for b in pattern(24, 4))
    first = shell_run(ctx, name, "kavro.efi console=ttyAMA0", RNG,
                      before=[f"setvar RandomSeed -guid {SEED_GUID} -bs -nv ={value}"])
    fails = check(first, {"records_seed": "1", "records_seed_length": 32 + 24}, never=["EFI stub: WARNING"])
    second = shell_run(ctx, name + "-again", "kavro.efi console=ttyAMA0",
                       before=[f"dmpstore RandomSeed -guid {SEED_GUID}"],
                       variables=ctx.path(name, "vars.fd"))
    fails += [f"second boot: {f}" for f in check(second, absent("seed"), never=["EFI stub: WARNING"])]
    if not any("No matching variables found" in line for line in second.console):
        fails.append("RandomSeed still there after the boot")
    return Outcome(name, fails, describe(first) + "\n" + describe(second))


def framebuffer(w, h):
    return {"records_fb": "1", "records_fb_kind": 0x70, "records_fb_width": w, "records_fb_height": h,
            "records_fb_depth": 32, "records_fb_row": w * 4, "records_fb_bytes": w * 4 * h,
            "records_fb_colours": "8/16,8/8,8/0,8/24", "records_fb_marker": 1, "records_fb_flags": 1,
            "records_fb_base_hi": 0,
            "records_fb_base": lambda v: None if v and int(v, 0) else "expected a framebuffer address"}


def fb(ctx, name, append, w, h):
    run = kernel_run(ctx, name, append, RAMFB)
    fails = check(run, framebuffer(w, h), never=["EFI stub: ERROR"])
    return outcome(name, run, fails)


def fb_list(ctx, name):
    """The listing, then the full wait with no key, then the boot goes on."""
    run = kernel_run(ctx, name, "console=ttyAMA0 video=efifb:list", RAMFB, timeout=60)
    fails = check(run, framebuffer(800, 600), never=["EFI stub: ERROR"])
    start = run.console.index(RAMFB_LIST[0]) if RAMFB_LIST[0] in run.console else -1
    shown = [line for line in run.console[start:start + len(RAMFB_LIST) + 2] if line] if start >= 0 else []
    if shown[:len(RAMFB_LIST)] != RAMFB_LIST:
        fails.append(f"listing {shown}")
    if run.res.seconds < LIST_WAIT:
        fails.append(f"the boot took {run.res.seconds:.1f} s, less than the key wait")
    return outcome(name, run, fails, f"{run.res.seconds:.1f} s")


def pci_stop(ctx, name):
    """Bus mastering stopped before the exit, with an RNG behind a root
    port (bus 1, disconnected) and the port itself a bridge."""
    devices = ["-device", "pcie-root-port,id=rp1,chassis=1", "-device", "virtio-rng-pci,bus=rp1"]
    run = kernel_run(ctx, name, "console=ttyAMA0 efi=disable_early_pci_dma", devices)
    fails = check(run, {"records_seed": "1"}, never=["EFI stub: ERROR", "EFI stub: WARNING"])
    return outcome(name, run, fails)


def showcase(ctx, name):
    """RAM disk from the FAT disk, seed from virtio-rng, framebuffer from ramfb."""
    run = shell_run(ctx, name, "kavro.efi console=ttyAMA0 initrd=a.img initrd=sub/b.img", RAMFB + RNG)
    expect = ramdisk(FILE_A + FILE_B)
    expect.update(framebuffer(800, 600))
    expect.update({"records_seed": "1", "records_seed_length": 32})
    return outcome(name, run, check(run, expect, [FROM_FILES], ["EFI stub: ERROR"]))


JOBS = [
    (initrd_files, ("records-initrd-one", ["a.img"], FILE_A)),
    (initrd_files, ("records-initrd-two", ["a.img", "sub/b.img"], FILE_A + FILE_B)),
    (loadfile2, ("records-loadfile2", False)),
    (loadfile2, ("records-loadfile2-tpm", True)),
    (tpm_log, ("records-tpm-log",)),
    (bare, ("records-none",)),
    (seed, ("records-seed",)),
    (seed_variable, ("records-seed-variable",)),
    (fb, ("records-fb", "console=ttyAMA0", 800, 600)),
    (fb, ("records-fb-size", "console=ttyAMA0 video=efifb:1024x768", 1024, 768)),
    (fb_list, ("records-fb-list",)),
    (pci_stop, ("records-pci-stop",)),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_options(ap, "print each run's console lines and records")
    ap.add_argument("--demo", action="store_true", help="only the showcase boot, shown in full")
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose or a.demo)
    try:
        build.demo_efi(ctx, "records" + ("-demo" if a.demo else ""), "efiapp")
        ctx.app = os.path.join(a.build, "efiapp", "initrd_provider.efi")
    except (build.BuildError, subprocess.CalledProcessError) as e:
        return setup_failed(e)

    jobs = [(showcase, ("records-demo",))] if a.demo else JOBS
    return summary(run_jobs(ctx, jobs, a.jobs, lambda fn, args: fn(ctx, *args)))


if __name__ == "__main__":
    sys.exit(main())
