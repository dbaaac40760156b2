"""The demo kernel's report: key=value lines between demo_report=begin and
demo_report=end, on semihosting and on the UART; and checks against it."""

import qemu

BEGIN, END = "demo_report=begin", "demo_report=end"


class Report(dict):
    """One report; `complete` says whether its end line arrived."""
    complete = False

    def num(self, key):
        try:
            return int(self[key], 0)
        except (KeyError, ValueError):
            return None


def parse(text):
    """The first report in text, or None when it holds no begin line."""
    rep = None
    for raw in text.splitlines():
        line = raw.rstrip("\r")
        if line == BEGIN:
            if rep is not None and not rep.complete:
                break
            rep = Report()
            continue
        if rep is None:
            continue
        if line == END:
            rep.complete = True
            break
        key, sep, value = line.partition("=")
        if sep:
            rep[key] = value
    return rep


def mismatches(rep, expect):
    """Reasons why rep does not satisfy expect (key -> int, str, or predicate).

    A predicate takes the value text and returns None or a reason."""
    out = []
    for key, want in expect.items():
        have = rep.get(key)
        if callable(want):
            why = want(have)
            if why:
                out.append(f"{key}={have}: {why}")
        elif have is None:
            out.append(f"{key} missing")
        elif isinstance(want, int) and not isinstance(want, bool):
            if rep.num(key) != want:
                out.append(f"{key}={have}, expected {want:#x}")
        elif str(want) != have:
            out.append(f"{key}={have}, expected {want}")
    return out


def kernel_entry(r1, r2, mode, run_addr=None, icache=None):
    """What every kernel entry shows: r0 = 0, r1 and r2 as given, IRQ and FIQ
    masked, MMU and data cache off, bytes intact."""
    e = {"r0": 0, "r1": r1, "r2": r2, "mode": mode, "irq_masked": "1", "fiq_masked": "1",
         "mmu": "0", "dcache": "0", "intact": "1"}
    if mode == "hyp":
        e["abort_masked"] = "1"
    if run_addr is not None:
        e["run_addr"] = run_addr
    if icache is not None:
        e["icache"] = str(icache)
    return e


def flat_table(flags):
    """The first-level table below the kernel: a flat section map with the
    256 MiB window (and at most the two code sections) cacheable."""
    def cached(v):
        n = int(v, 0) if v else -1
        return None if 256 <= n <= 258 else "expected 256 to 258 cacheable sections"

    def self_entry(v):
        if v is None:
            return "missing"
        return None if int(v, 0) & 0x1F == flags else f"expected section flags {flags:#x}"
    return {"ttb_flat": "1", "ttb_cached": cached, "ttb_self": self_entry}


def check_run(res, expect, channels=("stderr",)):
    """Failures of a finished run against expect; the report is read from
    each channel named ("stderr" = semihosting, "uart")."""
    fails = []
    for ch in channels:
        rep = parse(getattr(res, ch))
        if rep is None:
            fails.append(f"no report on {ch}")
            continue
        if not rep.complete:
            fails.append(f"report on {ch} incomplete")
        fails += mismatches(rep, expect)
    return fails + qemu.power_off_failures(res)
