"""A small client for QEMU's gdbstub, for runs that must stop the guest at
given addresses and read its registers there.

    path = ctx.path(name, "gdb.sock")
    boot.extra += gdbstub.qemu_options(path)      # QEMU starts halted
    sess = qemu.Session(boot, timeout=20)
    with gdbstub.connect(path, timeout=10) as gdb:
        hits = gdb.run_to([addr1, addr2])         # {addr: [r0..r15]} per first hit
        gdb.detach()                              # the guest runs on

Every wait is bounded: the socket carries a timeout, and a QEMU that ends
(its bound or the guest's power-off) closes it."""
import socket
import time


class StubError(Exception):
    pass


class Closed(StubError):
    """QEMU ended: its socket closed."""


def qemu_options(path):
    """QEMU arguments for a gdbstub on a unix socket, the CPU halted until
    the first continue."""
    return ["-chardev", f"socket,path={path},server=on,wait=off,id=gdb", "-gdb", "chardev:gdb", "-S"]


def _checksum(data):
    return f"{sum(data.encode()) & 0xFF:02x}"


class Stub:
    def __init__(self, sock):
        self._sock = sock
        self._buf = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._sock.close()

    def _byte(self):
        if not self._buf:
            chunk = self._sock.recv(4096)
            if not chunk:
                raise Closed("QEMU closed the connection")
            self._buf = chunk
        b, self._buf = self._buf[:1], self._buf[1:]
        return b

    def _send(self, data):
        self._sock.sendall(f"${data}#{_checksum(data)}".encode())
        while True:
            b = self._byte()
            if b == b"+":
                return
            if b == b"-":
                self._sock.sendall(f"${data}#{_checksum(data)}".encode())

    def _receive(self):
        while self._byte() != b"$":
            pass
        body = b""
        while (b := self._byte()) != b"#":
            body += b
        self._byte()
        self._byte()
        self._sock.sendall(b"+")
        return body.decode("ascii", "replace")

    def command(self, data):
        self._send(data)
        return self._receive()

    def registers(self):
        """r0..r15 of the stopped CPU, in the mode it runs in."""
        hexa = self.command("g")
        if len(hexa) < 16 * 8:
            raise StubError(f"short register reply {hexa!r}")
        return [int.from_bytes(bytes.fromhex(hexa[8 * i:8 * i + 8]), "little") for i in range(16)]

    def run_to(self, addresses):
        """Continues until each address has been executed once: a breakpoint
        goes at each, and each goes away at its first hit. Returns
        {address: registers} for those reached before the guest ended."""
        hits, pending = {}, set(addresses)
        for a in pending:
            if self.command(f"Z0,{a:x},4") != "OK":
                raise StubError(f"no breakpoint at {a:#x}")
        try:
            while pending:
                stop = self.command("c")
                if not stop.startswith(("T05", "S05")):
                    break
                regs = self.registers()
                pc = regs[15]
                if pc not in pending:
                    raise StubError(f"stopped at {pc:#x}, no breakpoint of ours ({stop})")
                hits[pc] = regs
                pending.discard(pc)
                self.command(f"z0,{pc:x},4")
        except (Closed, OSError):
            pass
        return hits

    def detach(self):
        """Lets the guest run on without the stub."""
        try:
            self.command("D")
        except (Closed, OSError):
            pass


def connect(path, timeout):
    """Connects to the stub once QEMU has made its socket."""
    end = time.monotonic() + timeout
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(timeout)
            s.connect(path)
            stub = Stub(s)
            stub.command("?")
            return stub
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() >= end:
                raise StubError(f"no gdbstub at {path}")
            time.sleep(0.05)
