#!/usr/bin/env python3
"""A change of ARCH, or of a flag that shapes the target objects, rebuilds
them: in one tree, `make image` after `make image ARCH=armv7-a` (and the
reverse order in another tree) packs the image a fresh tree gives, and the
default (ARMv4) image boots on an ARM926.

    arch_run.py [--build DIR] [--make MAKE]

Works in trees of its own under BUILD/archcheck; the demo kernel and the
fetched libraries come from BUILD."""
import argparse
import os
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
from verdict import Ctx, Outcome, add_options, setup_failed, summary  # noqa: E402

V7 = ["ARCH=armv7-a"]
V4 = []   # the default architecture: a plain `make image`
# A per-file flag of the fetched libraries, given on the command line.
FLAG = ["LIBFDT_TAGS_T_CFLAGS=-Os"]


class Tree:
    def __init__(self, ctx, name):
        self.ctx = ctx
        self.dir = os.path.join(ctx.build, "archcheck", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.n = 0

    def make(self, args):
        cmd = shlex.split(self.ctx.make) + ["--no-print-directory", "-s", "-j4", f"BUILD={self.dir}",
                                            f"DEPS={self.ctx.build}/deps", *args]
        # Only what this run gives: not an ARCH or BUILD of the make above
        # (its command-line variables are also in the environment).
        env = {k: v for k, v in os.environ.items()
               if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "ARCH")}
        p = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if p.returncode != 0:
            raise RuntimeError(f"make {' '.join(args)}: " + (p.stdout + p.stderr).strip()[-400:])

    def image(self, args):
        """Packs the demo kernel in this tree with args; returns its bytes."""
        self.n += 1
        out = os.path.join(self.dir, f"{self.n}.img")
        kernel = os.path.join(self.ctx.build, "demo", "kernel.bin")
        self.make(["image", f"KERNEL={kernel}", f"OUT={out}", *args])
        with open(out, "rb") as f:
            return out, f.read()

    def objects(self):
        """The target objects of the default ARCH and their times, and the flags file."""
        top = os.path.join(self.dir, "target", "armv4")
        times = {}
        for d, _, files in os.walk(top):
            for n in files:
                if n.endswith(".o"):
                    times[os.path.join(d, n)] = os.stat(os.path.join(d, n)).st_mtime_ns
        with open(os.path.join(top, "flags"), "rb") as f:
            return times, f.read()


def main():
    ap = argparse.ArgumentParser()
    add_options(ap)
    a = ap.parse_args()
    ctx = Ctx(a.build, a.make, a.verbose)
    outcomes = []
    try:
        one = Tree(ctx, "v7-then-v4")
        a7, v7 = one.image(V7)
        a4, v4 = one.image(V4)
        two = Tree(ctx, "v4-then-v7")
        b4, w4 = two.image(V4)
        b7, w7 = two.image(V7)
        _, f4 = two.image(FLAG)
        _, g4 = two.image(V4)
        # Objects whose own flags differ (Thumb stub code, a per-file -O),
        # each built on its own first: the recorded flags stay those of the
        # whole set, and nothing is rebuilt.
        before = two.objects()
        for o in ("stub/handoff.o", "deps/xz/xz_dec_lzma2.o", "deps/libfdt/fdt.o"):
            two.make([os.path.join(two.dir, "target", "armv4", o)])
        _, h4 = two.image(V4)
        after = two.objects()
    except RuntimeError as e:
        return setup_failed(e)

    def same(name, fails):
        outcomes.append(Outcome(name, [f for f in fails if f]))

    same("armv4-after-armv7", [v4 == v7 and "the default image is the ARMv7 one",
                               v4 != w4 and "differs from the ARMv4 image of a fresh tree"])
    same("armv7-after-armv4", [w7 == w4 and "the ARMv7 image is the default one",
                               w7 != v7 and "differs from the ARMv7 image of a fresh tree"])
    same("flag-change", [f4 == g4 and f"{FLAG[0]} left the image as it was",
                         g4 != w4 and "the image after the flag's return differs from the first"])
    same("flags-of-one-object", [
        before[1] != after[1] and "building one object alone rewrote the recorded flags",
        before[0] != after[0] and "building one object alone made objects rebuild: " +
        " ".join(sorted(os.path.relpath(k, two.dir) for k in before[0] if before[0][k] != after[0].get(k)))[:300],
        h4 != g4 and "the image changed"])

    class Shim:
        kernels = {"small": os.path.join(ctx.build, "demo", "kernel.bin")}

        def __init__(self, path):
            self.path = path

        def image(self, kernel):
            return self.path, None, None
    for name, path in (("armv4-after-armv7", a4), ("armv4-fresh", b4)):
        o = run.cpu_case(ctx, Shim(path), "arm926", "versatilepb", True)
        o.name = f"boot {name} on arm926@versatilepb"
        outcomes.append(o)
    for o in outcomes:
        print(f"FAIL {o.name}: {'; '.join(o.failures)}" if o.failures else f"PASS {o.name}")
    return summary(outcomes)


if __name__ == "__main__":
    sys.exit(main())
