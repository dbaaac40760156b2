#!/usr/bin/env python3
"""Guest instructions of the boot image, each figure beside its target,
under QEMU -icount shift=0,sleep=off (deterministic; one instruction per
virtual nanosecond; the virt board's counter ticks every 16 ns, so figures
are multiples of 16).

    bench.py BUILD_DIR [SIZES_MIB...]      (run through `make bench`)

With BENCH_PROFILE=1 it also splits the smallest stored-data bare decode by
function: QEMU one instruction per block, every executed address logged
(this QEMU has no TCG plugins), summed per symbol of the ELF.

Boot-loader path: image entry to kernel entry, against the same payload
decoded by a bare XZ Embedded single-call. Two payload contents: "random"
bytes, which XZ stores uncompressed (the cheapest decode, so the largest
relative overhead), and "skewed" bytes drawn from a small alphabet, which
compress about 2:1 and decode at a cost per byte closer to a real kernel's.
The overheads (image minus bare decode) of all runs are fitted to a fixed
cost plus a cost per image byte (the self-move, the cache clean of the
image) plus a cost per kernel byte.

UEFI path, on EDK2: the stub's own work, from its PE entry to its entry into
the boot core, counted by probes wrapped around those two routines in a
bench copy of the image; against a minimal application that only takes the
memory map and leaves boot services.
"""
import bisect
import os
import random
import re
import shutil
import subprocess
import sys

TICK_NS = 16  # 62.5 MHz generic timer on the virt board
CC = "arm-none-eabi-gcc"
AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"

# Targets.
FIXED_TARGET = 80_000            # boot-core instructions that do not grow with the image
STORED_TARGET = 9.0              # decode instructions per kernel byte, stored data
COMPRESSIBLE_CUT = 0.10          # fewer decode instructions than the baseline below
OVERHEAD_TARGET = 60 * 1024      # image bytes minus payload bytes
STUB_TARGET = 1_000_000          # UEFI stub's own instructions, PE entry to boot core

# The bare decode of the "skewed" payloads before the word-wise CRC32 and
# copies and before the decoder's flags were chosen (all of XZ Embedded at
# -Os, bytewise CRC32): measured by this script, same seeds and payloads, on
# the tree at f76eb40. Sizes in MiB.
BASELINE_SKEWED = {1: 262_649_904, 8: 1_889_010_512, 32: 8_198_221_328}


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def qemu(argv, keys, what, timeout=600):
    out = subprocess.run(["timeout", "-k", "5", str(timeout), "qemu-system-arm", "-M", "virt",
                          "-cpu", "cortex-a15", "-m", "512", "-icount", "shift=0,sleep=off",
                          "-display", "none", "-nic", "none", "-serial", "null", "-monitor", "none",
                          "-semihosting-config", "enable=on,target=native", *argv],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    text = out.stdout + out.stderr
    found = {}
    for key in keys:
        m = re.search(key + r"=0x([0-9a-f]+)", text)
        if not m:
            raise SystemExit(f"no {key} from {what}: {text[-600:]}")
        found[key] = int(m.group(1), 16)
    return found


def instructions(later, earlier):
    """Counter ticks between two low words (they may wrap once)."""
    return ((later - earlier) & 0xffffffff) * TICK_NS


def run_ticks(kernel, key):
    return qemu(["-kernel", kernel], [key], kernel)[key] * TICK_NS


def edk2(workdir, efi, keys):
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(AAVMF_VARS, vars_copy)
    return qemu(["-drive", f"if=pflash,unit=0,format=raw,readonly=on,file={AAVMF_CODE}",
                 "-drive", f"if=pflash,unit=1,format=raw,file={vars_copy}",
                 "-kernel", efi, "-append", ""], keys, efi, timeout=300)


def profile(elf, per):
    """Instructions per function of a run at fixed addresses, per `per` bytes."""
    syms = []
    for line in sh(["arm-none-eabi-nm", "-S", elf]).stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tT":
            syms.append((int(f[0], 16), int(f[1], 16), f[3]))
    syms.sort()
    starts = [a for a, _, _ in syms]
    counts = {}
    proc = subprocess.Popen(["timeout", "-k", "5", "600", "qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15",
                             "-m", "512", "-icount", "shift=0,sleep=off", "-display", "none", "-nic", "none",
                             "-serial", "null", "-monitor", "none", "-semihosting-config",
                             "enable=on,target=native", "-singlestep", "-d", "nochain,exec", "-kernel", elf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    pc_field = re.compile(r"/([0-9a-f]{8})/")
    for line in proc.stderr:
        m = pc_field.search(line)
        if not m:
            continue
        pc = int(m.group(1), 16)
        i = bisect.bisect_right(starts, pc) - 1
        name = syms[i][2] if i >= 0 and pc < syms[i][0] + syms[i][1] else "?"
        counts[name] = counts.get(name, 0) + 1
    proc.wait()
    print(f"profile of {elf}, instructions per kernel byte:")
    for name, c in sorted(counts.items(), key=lambda x: -x[1])[:8]:
        print(f"  {name} {c / per:.3f}")
    print(f"  total {sum(counts.values()) / per:.3f}")


def fit(rows):
    """Least squares of overhead = fixed + per_image * image + per_kernel * kernel."""
    xs = [(1.0, r["image_bytes"], r["kernel_bytes"]) for r in rows]
    ys = [r["boot"] - r["bare"] for r in rows]
    if len(rows) < 3:
        return None
    a = [[sum(x[i] * x[j] for x in xs) for j in range(3)] + [sum(x[i] * y for x, y in zip(xs, ys))]
         for i in range(3)]
    for c in range(3):
        p = max(range(c, 3), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        if abs(a[c][c]) < 1e-9:
            return None
        for r in range(3):
            if r != c:
                f = a[r][c] / a[c][c]
                a[r] = [v - f * w for v, w in zip(a[r], a[c])]
    return tuple(a[i][3] / a[i][i] for i in range(3))


def per_byte(rows, content):
    """Decode instructions per kernel byte, from the largest run (the
    decoder's set-up is a few thousand instructions; each size has payload
    bytes of its own, so slopes across sizes would mix contents)."""
    r = max((r for r in rows if r["content"] == content), key=lambda r: r["kernel_bytes"])
    return r["bare"] / r["kernel_bytes"]


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    build = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1, 8, 32]
    for var in ("TARGET_ASFLAGS", "TARGET_LDFLAGS", "LDSCRIPT", "LD_T", "OBJCOPY_T", "T_BUILD"):
        if var not in os.environ:
            raise SystemExit(f"{var} is not set: run this through `make bench`")
    d = os.path.join(build, "bench")
    os.makedirs(d, exist_ok=True)
    flags = ["-march=armv4", "-marm", "-I.", "-Iinclude"]
    sh([CC, *flags, "-c", "tests/bench/bench_kernel.S", "-o", f"{d}/bench_kernel.o"])
    sh(["arm-none-eabi-ld", "-Ttext=0", "-e", "bench_entry", f"{d}/bench_kernel.o", "-o", f"{d}/bench_kernel.elf"])
    sh(["arm-none-eabi-objcopy", "-O", "binary", f"{d}/bench_kernel.elf", f"{d}/bench_kernel.code"])
    code = open(f"{d}/bench_kernel.code", "rb").read()
    # The bare decode's own code, built once; only its payload changes. It
    # links the image's own decoder, CRC32 and copy objects.
    sh(["arm-none-eabi-g++", *flags, f"-I{build}/deps/xz", "-Os", "-ffreestanding", "-fno-exceptions",
        "-fno-rtti", "-std=c++20", "-include", "include/kavro/visibility.h", "-fpic",
        "-c", "tests/bench/bare_decode.cpp", "-o", f"{d}/bare_decode.o"])
    sh([CC, *flags, "-c", "tests/bench/bare.S", "-o", f"{d}/bare.o"])
    tb = os.environ["T_BUILD"]
    objs = [f"{tb}/deps/xz/{n}.o" for n in ("xz_dec_stream", "xz_dec_lzma2", "xz_dec_bcj")]
    objs += [f"{tb}/boot/heap.o", f"{tb}/boot/crc32.o", f"{tb}/lib/string.o"]

    print("content size_mib kernel_bytes image_entry_to_kernel bare_decode overhead overhead_pct "
          "image_bytes payload_bytes image_overhead_bytes")
    rows = []
    for content, mib in [(c, m) for c in ("random", "skewed") for m in sizes]:
        tag = f"{content}-{mib}M"
        rng = random.Random(tag)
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
        sh([CC, *flags, f"-DPAYLOAD_XZ=\"{xz}\"", "-c", "tests/bench/payload.S", "-o", f"{d}/payload-{tag}.o"])
        phase = int(next(l.split()[0] for l in sh(["arm-none-eabi-nm", img + ".elf"]).stdout.splitlines()
                         if l.endswith(" boot_payload")), 16) & 0xff
        sh(["arm-none-eabi-ld", f"--defsym=bench_payload_phase={phase}", "-static", "--fix-v4bx", "--no-warn-rwx-segments", "-T", "tests/bench/bare.ld",
            f"{d}/bare.o", f"{d}/bare_decode.o", *objs, f"{d}/payload-{tag}.o", "-o", f"{d}/bare-{tag}.elf"])
        r = {"content": content, "mib": mib, "kernel": kernel, "kernel_bytes": mib * 1024 * 1024,
             "image": img, "boot": run_ticks(img, "bench_ticks"),
             "bare": run_ticks(f"{d}/bare-{tag}.elf", "bare_ticks"),
             "image_bytes": os.path.getsize(img), "payload_bytes": os.path.getsize(xz) + 4}
        rows.append(r)
        over = r["boot"] - r["bare"]
        print(f"{content} {mib} {r['kernel_bytes']} {r['boot']} {r['bare']} {over} {100.0 * over / r['bare']:.3f} "
              f"{r['image_bytes']} {r['payload_bytes']} {r['image_bytes'] - r['payload_bytes']}")

    uefi = measure_uefi(d, rows)
    if os.environ.get("BENCH_PROFILE") == "1":
        r = min((r for r in rows if r["content"] == "random"), key=lambda r: r["kernel_bytes"])
        profile(f"{d}/bare-random-{r['mib']}M.elf", r["kernel_bytes"])

    fixed = fit(rows)
    stored = per_byte(rows, "random")
    compressible = per_byte(rows, "skewed")
    overhead_bytes = max(r["image_bytes"] - r["payload_bytes"] for r in rows)
    print()
    print("figure | measured | target")
    if fixed:
        print(f"boot-core fixed cost | {fixed[0]:.0f} instructions | <= {FIXED_TARGET} {verdict(fixed[0] <= FIXED_TARGET)}")
        print(f"boot-core cost per image byte | {fixed[1]:.3f} instructions | -")
        print(f"boot-core cost per kernel byte | {fixed[2]:.3f} instructions | -")
    else:
        print("boot-core fixed cost | needs three runs of two contents | -")
    print(f"decode per kernel byte, stored (random) | {stored:.2f} instructions | <= {STORED_TARGET} "
          f"{verdict(stored <= STORED_TARGET)}")
    print(f"decode per kernel byte, compressible (skewed) | {compressible:.2f} instructions | -")
    for r in rows:
        base = BASELINE_SKEWED.get(r["mib"])
        if r["content"] == "skewed" and base:
            cut = 1.0 - r["bare"] / base
            print(f"compressible decode, {r['mib']} MiB, against the -Os baseline {base} | "
                  f"{r['bare']} instructions, {100 * cut:.1f} % fewer | >= {100 * COMPRESSIBLE_CUT:.0f} % fewer "
                  f"{verdict(cut >= COMPRESSIBLE_CUT)}")
    print(f"image overhead, largest of the runs | {overhead_bytes} bytes ({overhead_bytes / 1024:.1f} KiB) | "
          f"<= {OVERHEAD_TARGET} {verdict(overhead_bytes <= OVERHEAD_TARGET)}")
    if uefi:
        print(f"UEFI stub's own work, PE entry to boot core | {uefi['stub']} instructions | <= {STUB_TARGET} "
              f"{verdict(uefi['stub'] <= STUB_TARGET)}")
        print(f"minimal application: memory map, exit boot services | {uefi['app']} instructions | -")
        print(f"UEFI boot core, stub hand-off to kernel entry ({uefi['mib']} MiB random) | {uefi['core']} instructions | -")

    print()
    print("README figures:")
    lo_kib = min(r["image_bytes"] - r["payload_bytes"] for r in rows) / 1024
    print(f"- image overhead: {lo_kib:.0f} to {overhead_bytes / 1024:.0f} KiB")
    print(f"- decode: {stored:.1f} instructions per kernel byte incompressible, "
          f"{compressible:.0f} compressible")
    print("  | kernel | incompressible bytes | compressible bytes (about 2:1) |")
    print("  |---|---|---|")
    for mib in sizes:
        cells = []
        for content in ("random", "skewed"):
            r = next(r for r in rows if r["content"] == content and r["mib"] == mib)
            pct = 100.0 * (r["boot"] - r["bare"]) / r["bare"]
            cells.append(f"{pct:.1f} %" if pct >= 1 else f"{pct:.2f} %")
        print(f"  | {mib} MiB | {cells[0]} | {cells[1]} |")
    if fixed:
        r1 = min((r for r in rows if r["content"] == "random"), key=lambda r: r["kernel_bytes"])
        print(f"- boot core: {fixed[0] / 1e6:.3f} M instructions fixed, {fixed[1]:.2f} per image byte, "
              f"{fixed[2]:.2f} per kernel byte; the whole overhead at {r1['mib']} MiB incompressible "
              f"{(r1['boot'] - r1['bare']) / 1e6:.2f} M")
    if uefi:
        print(f"- UEFI stub's own work: {uefi['stub'] / 1e6:.2f} M instructions; "
              f"minimal application: {uefi['app'] / 1e6:.2f} M")
    return 0


def measure_uefi(d, rows):
    """The stub's own instructions and the minimal application's, on EDK2."""
    if not (os.path.exists(AAVMF_CODE) and os.path.exists(AAVMF_VARS)):
        print("UEFI: no EDK2 firmware here, skipped")
        return None
    env = dict(os.environ)
    asflags = env["TARGET_ASFLAGS"].split()
    sh([CC, *asflags, "-c", "tests/bench/uefi_probe.S", "-o", f"{d}/uefi_probe.o"])
    sh([CC, *asflags, "-c", "tests/bench/uefi_report.S", "-o", f"{d}/uefi_report.o"])

    # The smallest incompressible run's kernel, in an image with the probes.
    r = min((r for r in rows if r["content"] == "random"), key=lambda r: r["kernel_bytes"])
    objlist = f"{d}/uefi-objects.list"
    with open(objlist, "w") as f:
        f.write(open(os.path.join(os.environ["T_BUILD"], "objects.list")).read())
        f.write(f"\n{d}/uefi_probe.o\n{d}/uefi_report.o\n")
    env["TARGET_LDFLAGS"] += " --wrap=stub_firmware_start --wrap=_Z20stub_enter_boot_coremmm"
    img = f"{d}/uefi-image.efi"
    sh(["sh", "tools/pack.sh", r["kernel"], img, objlist], env=env)
    got = edk2(d, img, ["uefi_entry_ticks", "uefi_handoff_ticks", "bench_ticks"])

    # The minimal application, built like the test applications.
    sh(["arm-none-eabi-g++", "-march=armv7-a", "-marm", "-mno-unaligned-access", "-Os", "-ffreestanding",
        "-fno-builtin", "-fpic", "-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-std=c++20",
        "-I.", "-Iinclude", "-c", "tests/bench/map_exit_app.cpp", "-o", f"{d}/map_exit_app.o"])
    sh([CC, *asflags, "-c", "tests/efiapp/pe_header.S", "-o", f"{d}/app_pe_header.o"])
    sh([env["LD_T"], "-nostdlib", "-static", "--fix-v4bx", "--gc-sections", "--no-warn-rwx-segments",
        "--build-id=none", "-T", "tests/efiapp/app.ld", "-o", f"{d}/map_exit_app.elf",
        f"{d}/app_pe_header.o", f"{d}/map_exit_app.o", f"{d}/uefi_report.o"])
    sh([env["OBJCOPY_T"], "-O", "binary", "-j", ".head", "-j", ".text", f"{d}/map_exit_app.elf",
        f"{d}/map_exit_app.efi"])
    app = edk2(d, f"{d}/map_exit_app.efi", ["app_entry_ticks", "app_exit_ticks"])
    return {"stub": instructions(got["uefi_handoff_ticks"], got["uefi_entry_ticks"]),
            "core": instructions(got["bench_ticks"], got["uefi_handoff_ticks"]),
            "app": instructions(app["app_exit_ticks"], app["app_entry_ticks"]),
            "mib": r["mib"]}


if __name__ == "__main__":
    sys.exit(main())
