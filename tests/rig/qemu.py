"""Bounded QEMU runs for the test rig.

    res = run(Boot("virt", cpu="cortex-a15", memory="512", kernel=image,
                   append="console=ttyAMA0",
                   pflash=[(0, "/usr/share/AAVMF/AAVMF32_CODE.fd", True), (1, vars_copy, False)]),
              timeout=30)
    rep = report.parse(res.stderr)         # the demo kernel's key=value report

Every run goes through `timeout`, with semihosting on (its SYS_WRITE0 output
is QEMU's stderr) and the first UART in a file. A Session keeps QEMU's
monitor on stdin/stdout for runs that must look at the machine while it is
still running (registers, memory)."""
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

QEMU = os.environ.get("KAVRO_QEMU", "qemu-system-arm")
SEMIHOSTING = ["-semihosting-config", "enable=on,target=native"]
# Boards with sound hardware otherwise probe the host's audio on every run.
ENV = dict(os.environ, QEMU_AUDIO_DRV="none")


@dataclass
class Boot:
    """One QEMU command line, built from its parts."""
    machine: str
    cpu: str = None
    memory: str = None
    kernel: str = None
    append: str = None
    dtb: str = None
    bios: str = None
    loaders: list = field(default_factory=list)   # (file, addr) or (file, addr, cpu_num)
    pflash: list = field(default_factory=list)    # (unit, file, readonly)
    extra: list = field(default_factory=list)

    def argv(self, uart_path, monitor=False):
        a = [QEMU, "-M", self.machine, "-display", "none", "-nic", "none",
             "-serial", f"file:{uart_path}", "-monitor", "stdio" if monitor else "none"]
        a += SEMIHOSTING
        if self.cpu:
            a += ["-cpu", self.cpu]
        if self.memory:
            a += ["-m", self.memory]
        for unit, path, ro in self.pflash:
            a += ["-drive", f"if=pflash,unit={unit},format=raw,file={path}"
                  + (",readonly=on" if ro else "")]
        if self.bios:
            a += ["-bios", self.bios]
        if self.kernel:
            a += ["-kernel", self.kernel]
        if self.append is not None:
            a += ["-append", self.append]
        if self.dtb:
            a += ["-dtb", self.dtb]
        for item in self.loaders:
            path, addr = item[0], item[1]
            opt = f"loader,file={path},addr={addr:#x},force-raw=on"
            if len(item) > 2:
                opt += f",cpu-num={item[2]}"
            a += ["-device", opt]
        return a + list(self.extra)


@dataclass
class Result:
    rc: int
    stderr: str
    uart: str
    monitor: str
    seconds: float
    timed_out: bool


class Session:
    """A running QEMU whose stderr and monitor output are collected as they come."""

    def __init__(self, boot, timeout, monitor=False, workdir=None):
        self._dir = tempfile.TemporaryDirectory(dir=workdir)
        self.uart_path = os.path.join(self._dir.name, "uart.txt")
        self.timeout = timeout
        self.started = time.monotonic()
        argv = ["timeout", "-k", "2", str(timeout)] + boot.argv(self.uart_path, monitor)
        self.argv = argv
        # Its own process group: killing `timeout` alone would orphan QEMU.
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE if monitor else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV,
                                     start_new_session=True)
        self._buf = {"stdout": [], "stderr": []}
        self._cond = threading.Condition()
        self._readers = [threading.Thread(target=self._read, args=(name,), daemon=True)
                         for name in self._buf]
        for t in self._readers:
            t.start()

    def _read(self, name):
        stream = getattr(self.proc, name)
        while True:
            chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
            if not chunk:
                break
            with self._cond:
                self._buf[name].append(chunk.decode("utf-8", "replace"))
                self._cond.notify_all()

    def text(self, name):
        with self._cond:
            return "".join(self._buf[name])

    def wait_for(self, name, pattern, timeout):
        """The first match of pattern in a stream, or None after timeout or exit."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                m = rx.search("".join(self._buf[name]))
                if m:
                    return m
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return rx.search("".join(self._buf[name]))
                self._cond.wait(min(left, 0.1))

    def monitor(self, command, timeout=5):
        """Run one monitor command; returns its output (up to the next prompt)."""
        before = len(self.text("stdout"))
        try:
            self.proc.stdin.write((command + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            return ""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            out = self.text("stdout")[before:]
            # The output ends when the next prompt follows the echoed command.
            idx = out.find("(qemu)", out.find(command) + len(command) if command in out else 0)
            if command in out and idx >= 0:
                return out[:idx]
            if self.proc.poll() is not None:
                return out
            time.sleep(0.05)
        return self.text("stdout")[before:]

    def finish(self, timeout=None):
        """Wait for QEMU to end by itself (within its bound) and collect everything."""
        timed_out = False
        try:
            self.proc.wait(timeout=timeout if timeout is not None else self.timeout + 5)
        except subprocess.TimeoutExpired:
            self._kill()
            timed_out = True
        return self._result(timed_out)

    def quit(self):
        """End a run that is still going: monitor quit, else kill our own child."""
        if self.proc.poll() is None and self.proc.stdin:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
            except (BrokenPipeError, OSError):
                pass
        try:
            self.proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            self._kill()
        return self._result(False)

    def _kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def _result(self, timed_out):
        for t in self._readers:
            t.join(timeout=2)
        # timeout(1) exits 124 when it had to stop QEMU.
        timed_out = timed_out or self.proc.returncode == 124
        try:
            with open(self.uart_path, "rb") as f:
                uart = f.read().decode("utf-8", "replace")
        except OSError:
            uart = ""
        res = Result(self.proc.returncode, self.text("stderr"), uart, self.text("stdout"),
                     time.monotonic() - self.started, timed_out)
        self._dir.cleanup()
        return res


def run(boot, timeout=10):
    """Boot and wait for the guest to power QEMU off (or the bound to hit)."""
    return Session(boot, timeout).finish()


def power_off_failures(res):
    """A run must end by the guest powering QEMU off, with status 0."""
    if res.timed_out:
        return ["QEMU did not power off in time"]
    if res.rc != 0:
        return [f"QEMU exit code {res.rc}"]
    return []


def registers(session):
    """Core registers from the monitor's `info registers`, as name -> int."""
    out = session.monitor("info registers")
    return {m.group(1): int(m.group(2), 16) for m in re.finditer(r"\b(R\d\d|PSR)=([0-9a-fA-F]{8})", out)}


def read_words(session, addr, count):
    """count 32-bit words of physical memory from addr, via the monitor."""
    out = session.monitor(f"xp /{count}wx {addr:#x}")
    words = []
    for m in re.finditer(r"^[0-9a-fA-F]+:((?:\s+0x[0-9a-fA-F]{8})+)", out, re.M):
        words += [int(w, 16) for w in m.group(1).split()]
    return words[:count]
