"""UEFI peers for the rig: EDK2 (AAVMF) with a writable variable store and
FAT disks, U-Boot's bootefi with an environment in the second flash; and
the stub's console lines read back from the firmware's serial output."""
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field

import qemu
import report
from qemu import Boot

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_LOAD = 0x41000000
STUB_PREFIX = "EFI stub: "
BOOT_LINES = ["EFI stub: Booting Kavro Kernel...", "EFI stub: Exiting boot services..."]

_ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


def edk2(workdir, cpu="cortex-a15", kernel=None, append=None, fat=None, machine="virt", extra=()):
    """An EDK2 boot with its own copy of the variable store; fat is one
    directory or a list of them, each a virtio disk in that order."""
    os.makedirs(workdir, exist_ok=True)
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(AAVMF_VARS, vars_copy)
    drives = []
    for d in ([fat] if isinstance(fat, str) else fat or []):
        drives += ["-drive", f"file=fat:rw:{d},format=raw,if=virtio"]
    return Boot(machine, cpu=cpu, memory="512", kernel=kernel, append=append,
                pflash=[(0, AAVMF_CODE, True), (1, vars_copy, False)], extra=drives + list(extra))


def fat_dir(workdir, files, name="fat"):
    """A directory served as a FAT disk: {relative path: bytes or str}."""
    root = os.path.join(workdir, name)
    shutil.rmtree(root, ignore_errors=True)
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
    return root


def shell_script(*lines):
    """startup.nsh text: the shell wants CR LF."""
    return "".join(line + "\r\n" for line in lines)


def uboot(workdir, image, bootargs, virtualization=False, cpu="cortex-a15"):
    """U-Boot running `bootefi` on the image loaded at UBOOT_LOAD, with its
    own device tree and bootargs as the load options."""
    os.makedirs(workdir, exist_ok=True)
    size = os.path.getsize(image)
    env = "\n".join(["bootdelay=0", f"bootargs={bootargs}",
                     f"bootcmd=bootefi {UBOOT_LOAD:#x}:{size:#x} ${{fdtcontroladdr}}", ""])
    env_txt = os.path.join(workdir, "env.txt")
    with open(env_txt, "w") as f:
        f.write(env)
    flash = os.path.join(workdir, "flash1.img")
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", flash, env_txt], check=True)
    os.truncate(flash, 64 << 20)
    machine = "virt,virtualization=on" if virtualization else "virt"
    return Boot(machine, cpu=cpu, memory="512", bios=UBOOT, pflash=[(1, flash, True)],
                loaders=[(image, UBOOT_LOAD)])


def console_text(uart):
    """The serial output without terminal control sequences and CRs."""
    return _ANSI.sub("", uart).replace("\r", "")


def stub_lines(uart):
    """Every line the stub printed with its prefix, in order."""
    out = []
    for line in console_text(uart).split("\n"):
        i = line.find(STUB_PREFIX)
        if i >= 0:
            out.append(line[i:])
    return out


def without_numbers(lines):
    """Lines with their hex numbers blanked, to compare runs whose addresses differ."""
    return [re.sub(r"0x[0-9a-fA-F]+", "0x?", line) for line in lines]


def make_dtb(workdir, name, extra_dts, memreserve=()):
    """QEMU's own virt tree with extra source appended (and memory
    reservations added), compiled with dtc."""
    os.makedirs(workdir, exist_ok=True)
    base = os.path.join(workdir, "virt.dtb")
    if not os.path.exists(base):
        subprocess.run(["qemu-system-arm", "-M", f"virt,dumpdtb={base}", "-cpu", "cortex-a15", "-m", "512",
                        "-display", "none", "-nic", "none"], check=True, capture_output=True, timeout=20)
    dts = subprocess.run(["dtc", "-I", "dtb", "-O", "dts", base], check=True, capture_output=True,
                         text=True).stdout
    rsv = "".join(f"/memreserve/ {base:#x} {size:#x};\n" for base, size in memreserve)
    dts = dts.replace("/dts-v1/;", "/dts-v1/;\n" + rsv, 1)
    src = os.path.join(workdir, name + ".dts")
    with open(src, "w") as f:
        f.write(dts + "\n" + extra_dts + "\n")
    out = os.path.join(workdir, name)
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, src], check=True)
    with open(out, "rb") as f:
        return f.read()


def shell_volumes(uart):
    """The shell's file-system mappings from `map -r`: [(name, device path)]."""
    return re.findall(r"\b(FS\d+): Alias\(s\):\S*\s*\n\s*(\S+)", console_text(uart))


@dataclass
class Run:
    res: qemu.Result
    rep: report.Report
    lines: list = field(default_factory=list)    # the stub's own lines
    console: list = field(default_factory=list)  # every console line


def run_of(res):
    """A finished run with the demo kernel's report and the console read back."""
    text = console_text(res.uart)
    return Run(res, report.parse(res.stderr) or report.Report(), stub_lines(res.uart),
               [line.rstrip() for line in text.split("\n")])


def boot(b, timeout=40):
    return run_of(qemu.run(b, timeout=timeout))


def line_failures(run, must=(), never=(), whole_console=False):
    """Wanted lines that the stub did not print (with whole_console, nor any
    other console line), and the first line starting with each unwanted
    prefix among the stub's lines (with whole_console, every line)."""
    shown = run.console if whole_console else run.lines
    fails = [f"console lacks {want!r}" for want in must if want not in run.lines and want not in shown]
    for bad in never:
        hits = [line for line in shown if line.startswith(bad)]
        if hits:
            fails.append(f"console shows {hits[0]!r}")
    return fails
