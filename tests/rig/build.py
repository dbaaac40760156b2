"""Build steps the rig needs, serialised across rig processes that run in
parallel (make test starts every rig target at once)."""
import fcntl
import os
import shlex
import shutil
import subprocess
from contextlib import contextmanager

NM = os.environ.get("KAVRO_NM", "arm-none-eabi-nm")


class BuildError(Exception):
    pass


@contextmanager
def _lock(build):
    os.makedirs(os.path.join(build, "rig"), exist_ok=True)
    with open(os.path.join(build, "rig", ".build.lock"), "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def make(ctx, *args):
    with _lock(ctx.build):
        cmd = shlex.split(ctx.make) + ["--no-print-directory", "-s", f"BUILD={ctx.build}", *args]
        p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        tail = (p.stdout + p.stderr).strip().splitlines()[-6:]
        raise BuildError(f"make {' '.join(args)} failed: " + " | ".join(tail))


def pack(ctx, kernel, out):
    """`make image KERNEL=kernel OUT=out`; returns out (out.elf is its ELF)."""
    make(ctx, "image", f"KERNEL={kernel}", f"OUT={out}")
    if not os.path.isfile(out) or not os.path.isfile(out + ".elf"):
        raise BuildError(f"make image left no {out} and {out}.elf")
    return out


def demo_efi(ctx, name, *targets):
    """A fresh work directory build/rig/NAME, the demo kernel and `targets`
    built, and the demo kernel packed there as kavro.efi (ctx.image)."""
    ctx.work = os.path.abspath(os.path.join(ctx.build, "rig", name))
    shutil.rmtree(ctx.work, ignore_errors=True)
    os.makedirs(ctx.work)
    make(ctx, "demo-kernel", *targets)
    ctx.image = pack(ctx, os.path.join(ctx.build, "demo", "kernel.bin"), ctx.path("kavro.efi"))


def symbols(elf):
    """name -> (address, size) from the ELF's symbol table."""
    p = subprocess.run([NM, "-S", elf], capture_output=True, text=True)
    if p.returncode != 0:
        raise BuildError(f"nm {elf}: {p.stderr.strip()}")
    syms = {}
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4:
            syms[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            syms.setdefault(parts[2], (int(parts[0], 16), 0))
    return syms
