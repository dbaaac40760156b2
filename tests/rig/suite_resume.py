"""The return entry, entered by the test loader the way the UEFI stub enters
it after leaving boot services: r0 = kernel address, r1 = device tree,
r2 = the tree's size. In SVC with the MMU off, and in HYP with the HYP MMU
off (the image stays in HYP for the hand-off, decompresses in SVC). The HYP
case with the firmware's HYP MMU on runs under U-Boot's bootefi."""
import os

import loader
import qemu
import report
import run
from qemu import Boot

IMAGE_DST = 0x44000000
KERNEL = 0x48208000            # a 2 MiB-aligned base + 0x8000, as the stub picks

CASES = [  # name, cpu, virtualization, status word at the call, image address
    ("resume-svc-mmu-off", "cortex-a15", False, 0x1d3, IMAGE_DST),
    ("resume-svc-mmu-off-a7", "cortex-a7", False, 0x1d3, IMAGE_DST),
    ("resume-hyp-mmu-off", "cortex-a15", True, 0x1da, IMAGE_DST),
    # The HYP vector base cannot hold this address's low bits.
    ("resume-hyp-mmu-off-at-414", "cortex-a15", True, 0x1da, IMAGE_DST + 0x414),
]


def resume_case(ctx, imgs, name, cpu, virt, cpsr, image_dst):
    path, data, syms = imgs.image("small")
    d = ctx.path(name)
    os.makedirs(d, exist_ok=True)
    bootargs = f"demo.hold rig={name}"
    tree = loader.compile_dts(loader.dts(ac=2, sc=2, memory=[run.VIRT_BANK], bootargs=bootargs),
                              os.path.join(d, "tree.dtb"))
    tree_size = os.path.getsize(tree)
    params = os.path.join(d, "params.bin")
    with open(params, "wb") as f:
        f.write(loader.params(run.IMAGE_SRC, len(data), image_dst, KERNEL, run.DTB_ADDR, tree_size, cpsr,
                              entry=syms["boot_resume_from_stub"][0]))
    boot = Boot("virt,virtualization=on" if virt else "virt", cpu=cpu, memory="512", kernel=imgs.loader,
                loaders=[(path, run.IMAGE_SRC), (tree, run.DTB_ADDR), (params, loader.PARAMS_ADDR)])
    sess = qemu.Session(boot, timeout=30, monitor=True)
    done = sess.wait_for("stderr", report.END, 20)
    rep = report.parse(sess.text("stderr")) or report.Report()
    mode = "hyp" if cpsr & 0x1F == 0x1A else "svc"
    # In HYP the kernel sees HSCTLR, whose I bit the HYP service leaves clear.
    exp = report.kernel_entry(0xFFFFFFFF, run.DTB_ADDR, mode, KERNEL, 1 if mode == "svc" else None)
    exp["boot_data"] = "fdt"
    exp["bootargs"] = bootargs
    exp.update(report.flat_table(0x0E))    # the boot core switched the caches on itself
    failures = report.mismatches(rep, exp) if rep else ["no report"]
    if done:
        # No move on this path: the shared tail is still where it was put.
        at = syms["boot_settle_and_unpack"][0]
        want = [int.from_bytes(data[at + 4 * i:at + 4 * i + 4], "little") for i in range(8)]
        if qemu.read_words(sess, image_dst + at, 8) != want:
            failures.append("image code changed in place although nothing may move")
    else:
        pc = qemu.registers(sess).get("R15")
        failures.append(f"stopped at PC {pc:#x}" if pc is not None else "no PC from the monitor")
    res = sess.quit()
    return run.Outcome(name, failures, run.describe(res), f"kernel={KERNEL:#x} tree={run.DTB_ADDR:#x}")


def suite_resume(ctx, imgs):
    return [(resume_case, c) for c in CASES]


SUITES = {"resume": suite_resume}
