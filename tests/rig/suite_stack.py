"""The stack the boot core hands its compiled code: at the entry of
dt_ram_start and unpack_run, sp must be 8-byte aligned (the procedure-call
standard's rule at public interfaces) and be the boot stack's top rounded
down to 8, wherever the image lies. The test loader puts the image at an
address that is 0 or 4 modulo 8 and enters it at the boot entry or at the
return entry, in SVC and in HYP; QEMU's gdbstub stops the guest at each
routine's first instruction, where sp is read. The run then goes on, and
the kernel must report a complete boot."""
import os

import gdbstub
import loader
import model
import qemu
import report
import run
from qemu import Boot

KERNEL_AT_RESUME = 0x48208000

CASES = [  # name, entry, status word, virtualization, image address, kernel
    ("cold-svc-at-0-mod-8", "cold", 0x1d3, False, 0x44000000, "small"),
    ("cold-svc-at-4-mod-8", "cold", 0x1d3, False, 0x44000004, "small"),
    ("cold-hyp-at-0-mod-8", "cold", 0x1da, True, 0x44000000, "small"),
    ("cold-hyp-at-4-mod-8", "cold", 0x1da, True, 0x44000004, "small"),
    # The move keeps the address modulo 32: the copy's stack top too.
    ("cold-svc-move-at-4-mod-8", "cold", 0x1d3, False, 0x40010104, run.PAD_MOVE),
    ("cold-hyp-move-at-4-mod-8", "cold", 0x1da, True, 0x4001011c, run.PAD_MOVE),
    ("resume-svc-at-0-mod-8", "resume", 0x1d3, False, 0x44000000, "small"),
    ("resume-svc-at-4-mod-8", "resume", 0x1d3, False, 0x44000004, "small"),
    ("resume-hyp-at-0-mod-8", "resume", 0x1da, True, 0x44000000, "small"),
    ("resume-hyp-at-4-mod-8", "resume", 0x1da, True, 0x44000004, "small"),
]


def stack_case(ctx, imgs, name, entry, cpsr, virt, dst, kernel):
    path, data, syms = imgs.image(kernel)
    d = ctx.path(name)
    os.makedirs(d, exist_ok=True)
    bootargs = f"rig={name}"
    tree = loader.compile_dts(loader.dts(ac=2, sc=2, memory=[run.VIRT_BANK], bootargs=bootargs),
                              os.path.join(d, "tree.dtb"))
    tree_size = os.path.getsize(tree)
    if entry == "cold":
        kaddr, r1 = loader.RAM_BASE + model.KERNEL_OFFSET, 0x1234
        regs = (0, r1, run.DTB_ADDR)
        start = 0
        # dt_ram_start runs where the image was put, unpack_run where the
        # decompression runs: in the copy after a move.
        moved, base, _, _ = model.layout(dst, kaddr, imgs.kernel_size(kernel), run.link_offsets(syms),
                                         (run.DTB_ADDR, tree_size))
        calls = {"dt_ram_start": dst, "unpack_run": base}
    else:
        kaddr, r1 = KERNEL_AT_RESUME, 0xFFFFFFFF
        regs = (kaddr, run.DTB_ADDR, tree_size)
        start = syms["boot_resume_from_stub"][0]
        moved, calls = False, {"unpack_run": dst}
    params = os.path.join(d, "params.bin")
    with open(params, "wb") as f:
        f.write(loader.params(run.IMAGE_SRC, len(data), dst, *regs, cpsr, entry=start))
    sock = os.path.join(d, "gdb.sock")
    boot = Boot("virt,virtualization=on" if virt else "virt", cpu="cortex-a15", memory="512",
                kernel=imgs.loader,
                loaders=[(path, run.IMAGE_SRC), (tree, run.DTB_ADDR), (params, loader.PARAMS_ADDR)],
                extra=gdbstub.qemu_options(sock))
    at = {load + syms[fn][0]: (fn, load) for fn, load in calls.items()}
    sess = qemu.Session(boot, timeout=20)
    failures = []
    try:
        with gdbstub.connect(sock, timeout=10) as gdb:
            hits = gdb.run_to(list(at))
            gdb.detach()
    except gdbstub.StubError as e:
        hits = {}
        failures.append(f"gdbstub: {e}")
    res = sess.finish()

    seen = []
    for addr, (fn, load) in at.items():
        if addr not in hits:
            failures.append(f"{fn} at {addr:#x} never reached")
            continue
        sp = hits[addr][13]
        seen.append(f"{fn} sp={sp:#x}")
        want = (load + syms["boot_stack_top"][0]) & ~7
        if sp % 8:
            failures.append(f"{fn} entered with sp {sp:#x}, not 8-byte aligned")
        elif sp != want:
            failures.append(f"{fn} entered with sp {sp:#x}, expected the stack top rounded down, {want:#x}")
    mode = "hyp" if cpsr & 0x1F == 0x1A else "svc"
    exp = report.kernel_entry(r1, run.DTB_ADDR, mode, kaddr, 1 if mode == "svc" else None)
    exp["bootargs"] = bootargs
    failures += report.check_run(res, exp)
    note = f"image at {dst:#x}{', moved' if moved else ''}; " + ", ".join(seen)
    return run.Outcome(name, failures, run.describe(res), note)


def suite_stack(ctx, imgs):
    return [(stack_case, c) for c in CASES]


SUITES = {"stack": suite_stack}
