#!/usr/bin/env python3
"""The bench's own arithmetic and the apt sources it derives, without QEMU."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import real_program  # noqa: E402

passed = failed = 0


def check(what, got, want):
    global passed, failed
    if got == want:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {what}: got {got!r}, want {want!r}")


def row(content, mib, fixed, per_image, per_kernel, bare, payload):
    kernel = mib * 1024 * 1024 if mib else 838_512
    image = payload + 57_000
    return {"content": content, "mib": mib, "name": "prog" if content == "real" else None,
            "tag": content, "kernel_bytes": kernel, "image_bytes": image, "payload_bytes": payload,
            "bare": bare, "boot": bare + round(fixed + per_image * image + per_kernel * kernel),
            "code_bytes": 55_770}


# An exact model is recovered from the synthetic runs; a real run does not
# take part in the fit.
MODEL = (200_000, 0.19, 0.06)
ROWS = [row("random", 1, *MODEL, 7_000_000, 1_048_688), row("random", 8, *MODEL, 56_000_000, 8_389_088),
        row("skewed", 1, *MODEL, 230_000_000, 585_760), row("skewed", 8, *MODEL, 1_648_000_000, 4_654_268)]
REAL = row("real", None, 900_000, 0.0, 0.0, 120_000_000, 300_000)

for rows, what in ((ROWS, "synthetic"), (ROWS + [REAL], "with a real run")):
    got = bench.fit([r for r in rows if r["content"] != "real"])
    check(f"fit, {what}", (round(got[0]), round(got[1], 3), round(got[2], 3)), MODEL)
check("fit needs three runs", bench.fit(ROWS[:2]), None)

for measured, floor, want in ((1_280_000, 640_000, "2.000"), (7_490_976, 7_017_520, "1.067"),
                              (57_824, 61_440, "0.941"), (5, 0, "-")):
    check(f"ratio {measured}/{floor}", bench.ratio(measured, floor), want)

# The compression ratio is kernel bytes per payload byte, of the largest run.
check("compression, skewed", round(bench.compression(ROWS, "skewed"), 3), round(8 * 1048576 / 4_654_268, 3))
check("compression, none of that content", bench.compression(ROWS, "real"), None)

UEFI = {"stub": 1_280_000, "app": 670_000, "vmap": 620_000, "core": 400_000, "what": "random 1 MiB"}
lines = bench.summary(ROWS + [REAL], UEFI)
text = "\n".join(lines)
check("no verdicts against targets", [w for w in ("MISSED", "met", "target") if w in text], [])
check("header", lines[0], "figure | measured | floor | ratio")
# Each run beside its bare decode, with the ratio of the two.
for r in ROWS + [REAL]:
    line = next((l for l in lines if l.startswith(f"boot-loader path, {bench.label(r)},")), None)
    check(f"boot-loader line for {bench.label(r)}", line and line.split(" | ")[1:],
          [str(r["boot"]), f"bare XZ decode of its payload {r['bare']}", bench.ratio(r["boot"], r["bare"])])
stub_lines = [l.split(" | ") for l in lines if l.startswith("UEFI path")]
check("UEFI against the minimal application", stub_lines[0][1:],
      ["1280000", "minimal application (memory map, exit boot services, virtual map) 670000", "1.910"])
check("UEFI, SetVirtualAddressMap taken out of both", stub_lines[1][1:],
      ["660000", "minimal application less it 50000", "13.200"])
over = max(r["image_bytes"] - r["payload_bytes"] for r in ROWS + [REAL])
check("image overhead beside its budget", next(l for l in lines if l.startswith("image overhead")).split(" | ")[1:],
      [f"{over} bytes ({over / 1024:.1f} KiB)", "budget 61440", bench.ratio(over, 61440)])
check("worst overhead: a payload just past a page", bench.worst_overhead(ROWS), 55_770 + 4095)
check("worst overhead beside its budget", next(l for l in lines if l.startswith("image overhead, worst")).split(" | ")[1:],
      ["59865 bytes (58.5 KiB)", "budget 61440", "0.974"])
check("no UEFI lines without EDK2", [l for l in bench.summary(ROWS, None) if "UEFI" in l], [])

readme = bench.readme_lines(ROWS + [REAL], UEFI)
check("README table states the measured compression",
      any(f"compressible bytes ({8 * 1048576 / 4_654_268:.1f}:1)" in l and l.startswith("  | kernel") for l in readme),
      True)
check("README table: ratio and percentage above the floor", [l for l in readme if l.startswith("  | 1 MiB")],
      [f"  | 1 MiB | {bench.ratio(ROWS[0]['boot'], 7_000_000)} "
       f"({100 * (ROWS[0]['boot'] - 7_000_000) / 7_000_000:.1f} %) | "
       f"{bench.ratio(ROWS[2]['boot'], 230_000_000)} ({100 * (ROWS[2]['boot'] - 230_000_000) / 230_000_000:.2f} %) |"])
check("README stub share", readme[-1],
      "- UEFI stub's own work: 1.28 M instructions, 0.66 M of it the stub's own share; minimal application "
      "0.67 M, 0.62 M of it SetVirtualAddressMap")
check("README real-program line", any(l.startswith("- prog (838512 bytes)") for l in readme), True)
check("README from a real run alone", bench.readme_lines([REAL], None)[1:2], ["- image overhead: 56 to 56 KiB over the runs, 58.5 KiB at most "
                                                       "(55770 bytes of header, code and data before the page padding)"])

# A real program's kernel is the bench's code followed by the file, byte for byte.
with tempfile.TemporaryDirectory() as t:
    src = os.path.join(t, "prog")
    with open(src, "wb") as f:
        f.write(bytes(range(256)) * 5)
    out = os.path.join(t, "kernel")
    bench.make_kernel(out, b"CODE", "real", source=src)
    check("real kernel bytes", open(out, "rb").read(), b"CODE" + bytes(range(256)) * 5)
    bench.make_kernel(out, b"CODE", "skewed", 1)
    data = open(out, "rb").read()
    check("skewed kernel: size and alphabet", (len(data), data[:4], len(set(data[4:])) <= 24), (1048576, b"CODE", True))
    bench.make_kernel(out + "2", b"CODE", "skewed", 1)
    check("skewed kernel is the same every run", open(out + "2", "rb").read() == data, True)

# apt sources for the armhf binary packages: only binary entries, as they are.
ONE_LINE = """# comment
deb http://deb.example.org/debian bookworm main
deb-src http://deb.example.org/debian bookworm main
  deb [signed-by=/k.gpg] http://other.example.org/x stable main
"""
check("one-line sources", real_program.binary_list(ONE_LINE),
      "deb http://deb.example.org/debian bookworm main\n"
      "deb [signed-by=/k.gpg] http://other.example.org/x stable main\n")
DEB822 = """Types: deb deb-src
URIs: http://deb.example.org/debian
Suites: bookworm
Components: main

Types: deb-src
URIs: http://src.example.org/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://deb.example.org/debian-security
Suites: bookworm-security
Components: main
"""
stanzas = real_program.binary_stanzas(DEB822)
check("deb822: source-only stanza dropped", "src.example.org" in stanzas, False)
check("deb822: binary stanzas kept, type deb only",
      [l for l in stanzas.splitlines() if l.startswith(("Types", "URIs"))],
      ["Types: deb", "URIs: http://deb.example.org/debian", "Types: deb", "URIs: http://deb.example.org/debian-security"])
with tempfile.TemporaryDirectory() as t:
    etc = os.path.join(t, "etc")
    os.makedirs(os.path.join(etc, "sources.list.d"))
    with open(os.path.join(etc, "sources.list.d", "debian.sources"), "w") as f:
        f.write(DEB822)
    with open(os.path.join(etc, "sources.list.d", "extra.list"), "w") as f:
        f.write(ONE_LINE)
    state = os.path.join(t, "state")
    real_program.private_state(state, etc)
    check("private state: one-line entries", open(os.path.join(state, "etc", "sources.list")).read(),
          real_program.binary_list(ONE_LINE))
    check("private state: deb822 entries", open(os.path.join(state, "etc", "sources.list.d", "bin.sources")).read(),
          stanzas)
opts = real_program.apt_options("/s")
check("apt options: armhf only, private lists",
      [o for o in opts if o.startswith(("APT::Arch", "Dir::State::Lists"))],
      ["Dir::State::Lists=/s/lists", "APT::Architecture=armhf", "APT::Architectures=armhf"])

print(f"bench-model: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
