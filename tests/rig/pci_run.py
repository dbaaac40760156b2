#!/usr/bin/env python3
"""Boot the packed demo kernel as a UEFI application on EDK2 with PCI
bridges and a device behind each, and check the bridges' command registers
as the demo kernel reads them through the ECAM window of its device tree:
with "efi=disable_early_pci_dma" no bridge may be left a bus master; the
same boot without the option shows what the firmware leaves (bus mastering
on), so the check can fail.

    pci_run.py [--verbose]

One verdict line per run ("PASS name" / "FAIL name: reasons"), then
"N passed, N failed"."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
import qemu  # noqa: E402
import report  # noqa: E402
import uefi_firmware as fw  # noqa: E402
import verdict  # noqa: E402
from verdict import Ctx, Outcome  # noqa: E402

# The low ECAM window: the demo kernel runs with the MMU off and cannot
# reach the one QEMU puts above 4 GiB for LPAE cores.
MACHINE = "virt,highmem=off"
BOOT_LINES = ["EFI stub: Booting Kavro Kernel...", "EFI stub: Exiting boot services..."]
OPTION = "efi=disable_early_pci_dma"
BUS_MASTER = 0x0004
BRIDGE_KEY = re.compile(r"pci_bridge_(\d+)_(\d+)_(\d+)_cmd$")

# Device sets: (name, QEMU arguments). The RNG behind the bridge is used
# by the stub for its seed, so the firmware has it running at the exit.
TOPOLOGIES = [
    ("pci-bridge", ["-device", "pci-bridge,id=br1,chassis_nr=1,bus=pcie.0",
                    "-device", "virtio-rng-pci,bus=br1,addr=0x3"]),
    ("root-port", ["-device", "pcie-root-port,id=rp1,chassis=1,bus=pcie.0",
                   "-device", "virtio-rng-pci,bus=rp1"]),
    # A bridge behind a root port: the inner one sits on bus 1.
    ("nested", ["-device", "pcie-root-port,id=rp1,chassis=1,bus=pcie.0",
                "-device", "pcie-pci-bridge,id=br2,bus=rp1",
                "-device", "virtio-rng-pci,bus=br2,addr=0x1"]),
]


def bridges(rep):
    """{(bus, device, function): command} of every bridge in the report."""
    out = {}
    for key, value in rep.items():
        m = BRIDGE_KEY.match(key)
        if m:
            out[tuple(int(x) for x in m.groups())] = int(value, 16)
    return out


def shown(found):
    return ", ".join(f"{b}:{d}.{f}={cmd:#06x}" for (b, d, f), cmd in sorted(found.items())) or "none"


def boot(ctx, name, devices, append):
    b = fw.edk2(ctx.path(name), machine=MACHINE, kernel=ctx.image, append=append, extra=devices)
    res = qemu.run(b, timeout=40)
    return res, report.parse(res.stderr) or report.Report(), fw.stub_lines(res.uart)


def common_failures(res, rep, lines, found):
    fails = []
    if not rep.complete:
        fails.append("no complete report")
    fails += report.mismatches(rep, {"uefi": "1", "pci_ecam": "1", "records_seed": "1",
                                     "pci_bridges": len(found)})
    for want in BOOT_LINES:
        if want not in lines:
            fails.append(f"console lacks {want!r}")
    errors = [line for line in lines if line.startswith(("EFI stub: ERROR", "EFI stub: WARNING"))]
    if errors:
        fails.append(f"console shows {errors[0]!r}")
    fails += qemu.power_off_failures(res)
    if not found:
        fails.append("no bridge found")
    return fails


def stopped(ctx, topology, devices):
    """With the option: every bridge has Bus Master Enable clear."""
    name = f"pci-stop-{topology}"
    res, rep, lines = boot(ctx, name, devices, f"console=ttyAMA0 {OPTION}")
    found = bridges(rep)
    fails = common_failures(res, rep, lines, found)
    fails += report.mismatches(rep, {"pci_bridges_bus_master": 0})
    masters = [k for k, cmd in found.items() if cmd & BUS_MASTER]
    if masters:
        fails.append(f"bus master left on {shown({k: found[k] for k in masters})}")
    return Outcome(name, fails, "\n".join(f"    {line}" for line in lines), shown(found))


def control(ctx, topology, devices):
    """Without the option: the firmware leaves bus mastering on at least
    one bridge (the one with the running device behind it)."""
    name = f"pci-control-{topology}"
    res, rep, lines = boot(ctx, name, devices, "console=ttyAMA0")
    found = bridges(rep)
    fails = common_failures(res, rep, lines, found)
    masters = sum(1 for cmd in found.values() if cmd & BUS_MASTER)
    if masters == 0 and found:
        fails.append("no bridge left a bus master by the firmware: the check above proves nothing")
    fails += report.mismatches(rep, {"pci_bridges_bus_master": masters})
    return Outcome(name, fails, "\n".join(f"    {line}" for line in lines), shown(found))


JOBS = [(fn, (topology, devices)) for topology, devices in TOPOLOGIES for fn in (stopped, control)]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    verdict.add_options(ap, "print each run's stub lines")
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose)
    try:
        build.demo_efi(ctx, "pci")
    except (build.BuildError, subprocess.CalledProcessError) as e:
        return verdict.setup_failed(e)

    def name_of(fn, args):
        return ("pci-stop-" if fn is stopped else "pci-control-") + args[0]

    outcomes = verdict.run_jobs(ctx, JOBS, a.jobs, lambda fn, args: fn(ctx, *args), name_of)
    return verdict.summary(outcomes)


if __name__ == "__main__":
    sys.exit(main())
