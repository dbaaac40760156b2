#!/usr/bin/env python3
"""Guest instructions from image entry to kernel entry, against the same
payload decoded by a bare XZ Embedded single-call, under QEMU -icount
shift=0,sleep=off (deterministic; one instruction per virtual nanosecond; the virt board's counter
ticks every 16 ns). Also the image's overhead in bytes.

    bench.py BUILD_DIR [SIZES_MIB...]

Two payload contents: "random" bytes, which XZ stores uncompressed (the
cheapest decode, so the largest relative overhead), and "skewed" bytes drawn
from a small alphabet, which compress about 2:1 and decode at a cost per byte
closer to a real kernel's.
"""
import os
import random
import re
import subprocess
import sys

TICK_NS = 16  # 62.5 MHz generic timer on the virt board


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def run_ticks(kernel, key):
    out = subprocess.run(
        ["timeout", "600", "qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "512",
         "-icount", "shift=0,sleep=off", "-nographic", "-net", "none", "-monitor", "none",
         "-semihosting-config", "enable=on,target=native", "-kernel", kernel],
        capture_output=True, text=True)
    m = re.search(key + r"=0x([0-9a-f]+)", out.stdout + out.stderr)
    if not m:
        raise SystemExit(f"no {key} from {kernel}: {out.stdout[-400:]} {out.stderr[-400:]}")
    return int(m.group(1), 16) * TICK_NS


def main():
    build = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1, 8, 32]
    d = os.path.join(build, "bench")
    os.makedirs(d, exist_ok=True)
    cc, flags = "arm-none-eabi-gcc", ["-march=armv4", "-marm", "-I.", "-Iinclude"]
    sh([cc, *flags, "-c", "tests/bench/bench_kernel.S", "-o", f"{d}/bench_kernel.o"])
    sh(["arm-none-eabi-ld", "-Ttext=0", "-e", "bench_entry", f"{d}/bench_kernel.o", "-o", f"{d}/bench_kernel.elf"])
    sh(["arm-none-eabi-objcopy", "-O", "binary", f"{d}/bench_kernel.elf", f"{d}/bench_kernel.code"])
    code = open(f"{d}/bench_kernel.code", "rb").read()
    # The bare decode's own code, built once; only its payload changes.
    sh(["arm-none-eabi-g++", *flags, f"-I{build}/deps/xz", "-Os", "-ffreestanding", "-fno-exceptions",
        "-fno-rtti", "-std=c++20", "-include", "include/kavro/visibility.h", "-fpic",
        "-c", "tests/bench/bare_decode.cpp", "-o", f"{d}/bare_decode.o"])
    sh([cc, *flags, "-c", "tests/bench/bare.S", "-o", f"{d}/bare.o"])
    objs = [f"{build}/target/deps/xz/{n}.o" for n in ("xz_dec_stream", "xz_dec_lzma2", "xz_dec_bcj")]
    objs += [f"{build}/target/boot/heap.o", f"{build}/target/boot/crc32.o", f"{build}/target/lib/string.o"]
    print("content size_mib image_entry_to_kernel bare_decode overhead_pct image_bytes payload_bytes image_overhead_bytes")
    rng = random.Random(1)
    for content, mib in [(c, m) for c in ("random", "skewed") for m in sizes]:
        tag = f"{content}-{mib}M"
        kernel = f"{d}/kernel-{tag}.bin"
        n = mib * 1024 * 1024 - len(code)
        with open(kernel, "wb") as f:
            f.write(code)
            if content == "random":
                f.write(rng.randbytes(n))
            else:
                alphabet = rng.randbytes(24)
                f.write(bytes(alphabet[i] for i in rng.choices(range(24), weights=range(24, 0, -1), k=n)))
        img = f"{d}/image-{tag}.img"
        sh(["make", "--no-print-directory", "-s", "image", f"BUILD={build}", f"KERNEL={kernel}", f"OUT={img}"])
        xz = f"{d}/payload-{tag}.xz"
        with open(xz, "wb") as f:
            f.write(subprocess.run(["xz", "--format=xz", "--check=crc32", "--arm",
                                    "--lzma2=preset=9e,dict=128MiB", "-c", kernel],
                                   check=True, capture_output=True).stdout)
        sh([cc, *flags, f"-DPAYLOAD_XZ=\"{xz}\"", "-c", "tests/bench/payload.S", "-o", f"{d}/payload-{tag}.o"])
        phase = int(next(l.split()[0] for l in sh(["arm-none-eabi-nm", img + ".elf"]).stdout.splitlines()
                         if l.endswith(" boot_payload")), 16) & 0xff
        sh(["arm-none-eabi-ld", f"--defsym=bench_payload_phase={phase}", "-static", "--fix-v4bx", "--no-warn-rwx-segments", "-T", "tests/bench/bare.ld",
            f"{d}/bare.o", f"{d}/bare_decode.o", *objs, f"{d}/payload-{tag}.o", "-o", f"{d}/bare-{tag}.elf"])
        boot = run_ticks(img, "bench_ticks")
        bare = run_ticks(f"{d}/bare-{tag}.elf", "bare_ticks")
        img_bytes = os.path.getsize(img)
        payload = os.path.getsize(xz) + 4
        pct = 100.0 * (boot - bare) / bare
        print(f"{content} {mib} {boot} {bare} {pct:.3f} {img_bytes} {payload} {img_bytes - payload}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
