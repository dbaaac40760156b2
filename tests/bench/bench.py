#!/usr/bin/env python3
"""Guest instructions of the boot image, each figure beside its floor and
the ratio, under QEMU -icount shift=0,sleep=off (deterministic; one
instruction per virtual nanosecond; the virt board's counter ticks every
16 ns, so figures are multiples of 16).

    bench.py BUILD_DIR [SIZES_MIB...]      (run through `make bench`)

BENCH_KERNEL=<file> also packs that file as the kernel (behind the bench's
few dozen bytes of reporting code) and reports its figures beside its floor;
BENCH_REAL=1 does so with a real ARM program from a Debian armhf package
(BENCH_REAL_PKG, BENCH_REAL_FILE; fetched once, see real_program.py). With
either and no sizes, only that kernel runs.

With BENCH_PROFILE=1 it also splits the smallest stored-data bare decode by
function: QEMU one instruction per block, every executed address logged
(this QEMU has no TCG plugins), summed per symbol of the ELF.

Boot-loader path: image entry to kernel entry, against its floor, the same
payload decoded by a bare XZ Embedded single-call. Two synthetic contents:
"random" bytes, which XZ stores uncompressed (the cheapest decode, so the
largest relative overhead), and "skewed" bytes drawn from a small alphabet,
which compress about 1.8:1. The overheads (image minus bare decode) of the
synthetic runs are fitted to a fixed cost plus a cost per image byte (the
self-move, the cache clean of the image) plus a cost per kernel byte.

UEFI path, on EDK2: the stub's own work, from its PE entry to its entry into
the boot core, counted by probes wrapped around those two routines in a
bench copy of the image; against its floor, a minimal application that takes
the memory map, leaves boot services and sets the same virtual map for the
runtime regions. The firmware's SetVirtualAddressMap, timed there, is work
the stub cannot avoid; the stub's own share is its figure less that.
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

# The image overhead (image bytes minus payload bytes) must stay within this.
OVERHEAD_BUDGET = 60 * 1024
PAGE = 4096

# The bench's kernel for a real program, fetched by real_program.py.
REAL_PKG = "bash"
REAL_FILE = "bin/bash"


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


def ratio(measured, floor):
    return f"{measured / floor:.3f}" if floor else "-"


def label(r):
    if r["content"] == "real":
        return f"{r['name']} ({r['kernel_bytes']} bytes)"
    return f"{r['content']} {r['mib']} MiB"


def compression(rows, content):
    """Kernel bytes per payload byte, of the largest run of that content."""
    sel = [r for r in rows if r["content"] == content]
    if not sel:
        return None
    r = max(sel, key=lambda r: r["kernel_bytes"])
    return r["kernel_bytes"] / r["payload_bytes"]


def worst_overhead(rows):
    """The overhead for a payload that ends just past a page: the header,
    code and data around it, and 4095 bytes of padding that ends the code
    on a page."""
    return max(r["code_bytes"] for r in rows) + PAGE - 1


def summary(rows, uefi):
    """The figures, each beside its floor and the ratio, then the parts of
    the overheads above the floors."""
    out = ["figure | measured | floor | ratio"]
    for r in rows:
        out.append(f"boot-loader path, {label(r)}, image entry to kernel entry | {r['boot']} | "
                   f"bare XZ decode of its payload {r['bare']} | {ratio(r['boot'], r['bare'])}")
    if uefi:
        stub, app, vmap = uefi["stub"], uefi["app"], uefi["vmap"]
        out.append(f"UEFI path, the stub, PE entry to boot core | {stub} | minimal application "
                   f"(memory map, exit boot services, virtual map) {app} | {ratio(stub, app)}")
        out.append(f"UEFI path, the stub less the firmware's SetVirtualAddressMap | {stub - vmap} | "
                   f"minimal application less it {app - vmap} | {ratio(stub - vmap, app - vmap)}")
    over = max(r["image_bytes"] - r["payload_bytes"] for r in rows)
    out.append(f"image overhead, largest of the runs | {over} bytes ({over / 1024:.1f} KiB) | "
               f"budget {OVERHEAD_BUDGET} | {ratio(over, OVERHEAD_BUDGET)}")
    worst = worst_overhead(rows)
    out.append(f"image overhead, worst payload length | {worst} bytes ({worst / 1024:.1f} KiB) | "
               f"budget {OVERHEAD_BUDGET} | {ratio(worst, OVERHEAD_BUDGET)}")
    out.append("")
    out.append("part | measured")
    fixed = fit([r for r in rows if r["content"] != "real"])
    if fixed:
        out.append(f"overhead above the bare decode, fitted: fixed | {fixed[0]:.0f} instructions")
        out.append(f"overhead above the bare decode, fitted: per image byte | {fixed[1]:.3f} instructions")
        out.append(f"overhead above the bare decode, fitted: per kernel byte | {fixed[2]:.3f} instructions")
    for r in rows:
        out.append(f"bare decode per kernel byte, {label(r)} | {r['bare'] / r['kernel_bytes']:.2f} instructions "
                   f"(compresses {r['kernel_bytes'] / r['payload_bytes']:.2f}:1)")
    if uefi:
        out.append(f"minimal application: memory map and exit boot services | {uefi['app'] - uefi['vmap']} instructions")
        out.append(f"minimal application: the firmware's SetVirtualAddressMap | {uefi['vmap']} instructions")
        out.append(f"UEFI boot core, stub hand-off to kernel entry ({uefi['what']}) | {uefi['core']} instructions")
    return out


def readme_lines(rows, uefi):
    """The lines the README's figures come from."""
    out = ["README figures:"]
    over = [r["image_bytes"] - r["payload_bytes"] for r in rows]
    out.append(f"- image overhead: {min(over) / 1024:.0f} to {max(over) / 1024:.0f} KiB over the runs, "
               f"{worst_overhead(rows) / 1024:.1f} KiB at most ({max(r['code_bytes'] for r in rows)} bytes "
               f"of header, code and data before the page padding)")
    synthetic = [r for r in rows if r["content"] != "real"]
    if synthetic:
        stored = per_byte(rows, "random")
        compressible = per_byte(rows, "skewed")
        skew = compression(rows, "skewed")
        out.append(f"- decode: {stored:.1f} instructions per kernel byte incompressible, "
                   f"{compressible:.0f} compressible (about {skew:.1f}:1)")
        out.append(f"  | kernel | incompressible bytes | compressible bytes ({skew:.1f}:1) |")
        out.append("  |---|---|---|")
        for mib in sorted({r["mib"] for r in synthetic}):
            cells = []
            for content in ("random", "skewed"):
                r = next(r for r in synthetic if r["content"] == content and r["mib"] == mib)
                pct = 100.0 * (r["boot"] - r["bare"]) / r["bare"]
                cells.append(f"{ratio(r['boot'], r['bare'])} ({pct:.1f} %)" if pct >= 1
                             else f"{ratio(r['boot'], r['bare'])} ({pct:.2f} %)")
            out.append(f"  | {mib} MiB | {cells[0]} | {cells[1]} |")
        fixed = fit(synthetic)
        if fixed:
            r1 = min((r for r in synthetic if r["content"] == "random"), key=lambda r: r["kernel_bytes"])
            out.append(f"- boot core: {fixed[0] / 1e6:.3f} M instructions fixed, {fixed[1]:.2f} per image byte, "
                       f"{fixed[2]:.2f} per kernel byte; the whole overhead at {r1['mib']} MiB incompressible "
                       f"{(r1['boot'] - r1['bare']) / 1e6:.2f} M")
    for r in rows:
        if r["content"] == "real":
            out.append(f"- {label(r)}: {r['bare'] / r['kernel_bytes']:.1f} instructions per byte to decode "
                       f"({r['kernel_bytes'] / r['payload_bytes']:.2f}:1), image entry to kernel entry "
                       f"{r['boot'] / 1e6:.2f} M against {r['bare'] / 1e6:.2f} M, "
                       f"{100.0 * (r['boot'] - r['bare']) / r['bare']:.2f} % above")
    if uefi:
        out.append(f"- UEFI stub's own work: {uefi['stub'] / 1e6:.2f} M instructions, "
                   f"{(uefi['stub'] - uefi['vmap']) / 1e6:.2f} M of it the stub's own share; minimal application "
                   f"{uefi['app'] / 1e6:.2f} M, {uefi['vmap'] / 1e6:.2f} M of it SetVirtualAddressMap")
    return out


def make_kernel(path, code, content, mib=0, source=None):
    """The bench's reporting code followed by the kernel's bytes: random or
    skewed bytes up to `mib` MiB, or the contents of `source`."""
    with open(path, "wb") as f:
        f.write(code)
        if source is not None:
            with open(source, "rb") as s:
                shutil.copyfileobj(s, f)
            return
        rng = random.Random(f"{content}-{mib}M")
        n = mib * 1024 * 1024 - len(code)
        if content == "random":
            f.write(rng.randbytes(n))
        else:
            alphabet = rng.randbytes(24)
            f.write(bytes(alphabet[i] for i in rng.choices(range(24), weights=range(24, 0, -1), k=n)))


def real_kernel():
    """The file BENCH_KERNEL names, or with BENCH_REAL=1 the real program."""
    if os.environ.get("BENCH_KERNEL"):
        path = os.environ["BENCH_KERNEL"]
        if not os.path.isfile(path):
            raise SystemExit(f"bench: BENCH_KERNEL={path} is not a regular file")
        return path, os.path.basename(path)
    if os.environ.get("BENCH_REAL") == "1":
        import real_program
        pkg = os.environ.get("BENCH_REAL_PKG") or REAL_PKG
        path = os.environ.get("BENCH_REAL_FILE") or REAL_FILE
        return real_program.fetch(pkg, path), f"{pkg}:armhf {path}"
    return None


def main():
    build = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]]
    real = real_kernel()
    if not sizes and not real:
        sizes = [1, 8, 32]
    for var in ("TARGET_ASFLAGS", "TARGET_LDFLAGS", "LDSCRIPT", "LD_T", "OBJCOPY_T", "BENCH_OBJLIST"):
        if var not in os.environ:
            raise SystemExit(f"{var} is not set: run this through `make bench`")
    target = os.path.dirname(os.environ["BENCH_OBJLIST"])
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
    objs = [f"{target}/deps/xz/{n}.o" for n in ("xz_dec_stream", "xz_dec_lzma2", "xz_dec_bcj")]
    objs += [f"{target}/boot/heap.o", f"{target}/boot/crc32.o", f"{target}/lib/string.o"]

    runs = [(c, m, None, None) for c in ("random", "skewed") for m in sizes]
    if real:
        runs.append(("real", None, real[0], real[1]))
    print("run kernel_bytes image_entry_to_kernel bare_decode overhead overhead_pct "
          "image_bytes payload_bytes image_overhead_bytes")
    rows = []
    for content, mib, source, name in runs:
        tag = "real" if content == "real" else f"{content}-{mib}M"
        kernel = f"{d}/kernel-{tag}.bin"
        make_kernel(kernel, code, content, mib, source)
        img = f"{d}/image-{tag}.img"
        sh(["make", "--no-print-directory", "-s", "image", f"BUILD={build}", f"KERNEL={kernel}", f"OUT={img}"])
        xz = f"{d}/payload-{tag}.xz"
        with open(xz, "wb") as f:
            f.write(subprocess.run(["xz", "--format=xz", "--check=crc32", "--arm",
                                    "--lzma2=preset=9e,dict=128MiB", "-c", kernel],
                                   check=True, capture_output=True).stdout)
        sh([CC, *flags, f"-DPAYLOAD_XZ=\"{xz}\"", "-c", "tests/bench/payload.S", "-o", f"{d}/payload-{tag}.o"])
        syms = {f[2]: int(f[0], 16) for f in (l.split() for l in sh(["arm-none-eabi-nm", img + ".elf"]).stdout.splitlines())
                if len(f) == 3}
        phase = syms["boot_payload"] & 0xff
        sh(["arm-none-eabi-ld", f"--defsym=bench_payload_phase={phase}", "-static", "--fix-v4bx", "--no-warn-rwx-segments", "-T", "tests/bench/bare.ld",
            f"{d}/bare.o", f"{d}/bare_decode.o", *objs, f"{d}/payload-{tag}.o", "-o", f"{d}/bare-{tag}.elf"])
        r = {"content": content, "mib": mib, "name": name, "tag": tag, "kernel": kernel,
             "kernel_bytes": os.path.getsize(kernel), "image": img, "boot": run_ticks(img, "bench_ticks"),
             "bare": run_ticks(f"{d}/bare-{tag}.elf", "bare_ticks"),
             "image_bytes": os.path.getsize(img), "payload_bytes": os.path.getsize(xz) + 4,
             "code_bytes": syms["boot_payload"] + syms["boot_data_rawsize"]}
        rows.append(r)
        over = r["boot"] - r["bare"]
        print(f"{tag} {r['kernel_bytes']} {r['boot']} {r['bare']} {over} {100.0 * over / r['bare']:.3f} "
              f"{r['image_bytes']} {r['payload_bytes']} {r['image_bytes'] - r['payload_bytes']}")

    uefi = measure_uefi(d, rows, target)
    if os.environ.get("BENCH_PROFILE") == "1":
        r = min(rows, key=lambda r: (r["content"] != "random", r["kernel_bytes"]))
        profile(f"{d}/bare-{r['tag']}.elf", r["kernel_bytes"])

    print()
    print("\n".join(summary(rows, uefi)))
    print()
    print("\n".join(readme_lines(rows, uefi)))
    return 0


def measure_uefi(d, rows, target):
    """The stub's own instructions and its floor's, on EDK2."""
    if not (os.path.exists(AAVMF_CODE) and os.path.exists(AAVMF_VARS)):
        print("UEFI: no EDK2 firmware here, skipped")
        return None
    env = dict(os.environ)
    asflags = env["TARGET_ASFLAGS"].split()
    sh([CC, *asflags, "-c", "tests/bench/uefi_probe.S", "-o", f"{d}/uefi_probe.o"])
    sh([CC, *asflags, "-c", "tests/bench/uefi_report.S", "-o", f"{d}/uefi_report.o"])

    # The smallest incompressible run's kernel (or the real one, run alone),
    # in an image with the probes.
    r = min(rows, key=lambda r: (r["content"] != "random", r["kernel_bytes"]))
    objlist = f"{d}/uefi-objects.list"
    with open(objlist, "w") as f:
        f.write(open(os.environ["BENCH_OBJLIST"]).read())
        f.write(f"\n{d}/uefi_probe.o\n{d}/uefi_report.o\n")
    env["TARGET_LDFLAGS"] += " --wrap=stub_firmware_start --wrap=_Z20stub_enter_boot_coremmm"
    img = f"{d}/uefi-image.efi"
    sh(["sh", "tools/pack.sh", r["kernel"], img, objlist], env=env)
    got = edk2(d, img, ["uefi_entry_ticks", "uefi_handoff_ticks", "bench_ticks"])

    # The minimal application, built like the test applications, with the
    # stub's virtual-map layout.
    sh(["arm-none-eabi-g++", "-march=armv7-a", "-marm", "-mno-unaligned-access", "-Os", "-ffreestanding",
        "-fno-builtin", "-fpic", "-fvisibility=hidden", "-fno-exceptions", "-fno-rtti", "-std=c++20",
        "-I.", "-Iinclude", "-c", "tests/bench/map_exit_app.cpp", "-o", f"{d}/map_exit_app.o"])
    sh([CC, *asflags, "-c", "tests/efiapp/pe_header.S", "-o", f"{d}/app_pe_header.o"])
    sh([env["LD_T"], "-nostdlib", "-static", "--fix-v4bx", "--gc-sections", "--no-warn-rwx-segments",
        "--build-id=none", "-T", "tests/efiapp/app.ld", "-o", f"{d}/map_exit_app.elf",
        f"{d}/app_pe_header.o", f"{d}/map_exit_app.o", f"{d}/uefi_report.o", f"{target}/stub/remap.o",
        f"{target}/lib/string.o"])
    sh([env["OBJCOPY_T"], "-O", "binary", "-j", ".head", "-j", ".text", f"{d}/map_exit_app.elf",
        f"{d}/map_exit_app.efi"])
    app = edk2(d, f"{d}/map_exit_app.efi", ["app_entry_ticks", "app_exit_ticks", "app_vmap_ticks"])
    return {"stub": instructions(got["uefi_handoff_ticks"], got["uefi_entry_ticks"]),
            "core": instructions(got["bench_ticks"], got["uefi_handoff_ticks"]),
            "app": instructions(app["app_vmap_ticks"], app["app_entry_ticks"]),
            "vmap": instructions(app["app_vmap_ticks"], app["app_exit_ticks"]),
            "what": label(r)}


if __name__ == "__main__":
    sys.exit(main())
