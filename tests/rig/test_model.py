"""The rig's expectations themselves: processor-table rows, RAM start and
the move decision, on cases whose answers follow directly from the rules."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402


class CpuRow(unittest.TestCase):
    def test_rows(self):
        cases = [  # midr, row, start routine
            (0x41069265, 5, "v4"),       # ARM926EJ-S before the generic ARMv5TEJ row
            (0x41807203, 2, "v4"),       # ARM720T
            (0x410FB767, 17, "v7"),      # ARM1176: CPUID scheme, not the ARM11 row
            (0x4107B362, 16, "v6"),      # ARM1136 r0
            (0x4401A119, 7, "v4"),       # SA-1100
            (0x6901B119, 8, "v4"),       # SA-1110
            (0x4104D000, 18, None),      # ARMv5T: nothing
            (0x41059461, 4, "mpu94x"),   # ARM946E-S
            (0x54029252, 13, "v4"),      # TI925T, ARMv4T
            (0x69054117, 14, "v4"),      # PXA270, ARMv5TE
            (0x41007400, 3, "mpu74x"),
            (0x41007100, 1, None),
        ]
        for midr, row, start in cases:
            with self.subTest(midr=hex(midr)):
                self.assertEqual(model.cpu_row(midr), (row, start))

    def test_icache_and_flags(self):
        self.assertEqual(model.expected_icache(0x41007400, 0x0), 0)     # mpu74x leaves I alone
        self.assertEqual(model.expected_icache(0x41007400, 0x1000), 1)
        self.assertEqual(model.expected_icache(0x410FC0F0, 0x0), 1)
        self.assertEqual(model.expected_section_flags(0x410FC0F0, 0x10201105), 0x0E)
        self.assertIsNone(model.expected_section_flags(0x411FC153, 0x00210030))  # PMSA
        self.assertEqual(model.expected_section_flags(0x41069265), 0x1E)
        self.assertIsNone(model.expected_section_flags(0x41059461))


class RamStart(unittest.TestCase):
    def test_cases(self):
        d = 0x48000000
        cases = [  # description, arguments, result
            ("bank holds the default, lower bank later", dict(memory=[[(0x40000000, 0x10000000)],
                                                                    [(0x30000000, 0x1000)]]), d),
            ("lowest base rounded up", dict(memory=[[(0x80100000, 0x1000)]]), 0x80200000),
            ("aligned base kept", dict(memory=[[(0x80000000, 0x1000)]]), 0x80000000),
            ("usable range beats the default", dict(usable_range=(0x41000000, 0x1000000),
                                                    memory=[[(0x40000000, 0x20000000)]]), 0x41000000),
            ("range overlapping nothing", dict(usable_range=(0x70000000, 0x1000),
                                               memory=[[(0x40000000, 0x1000)]]), d),
            ("range of size 0", dict(usable_range=(0x41000000, 0), memory=[[(0x40000000, 0x1000)]]), d),
            ("range above 4 GiB", dict(ac=2, usable_range=(0x100000000, 0x1000),
                                       memory=[[(0x40000000, 0x1000)]]), d),
            ("entries of size 0 and above 4 GiB skipped", dict(ac=2, memory=[[(0x100000000, 0x1000),
                                                                              (0x20000000, 0),
                                                                              (0x60000000, 0x1000)]]),
             0x60000000),
            ("three cells", dict(ac=3, memory=[[(0x40000000, 0x1000)]]), d),
            ("no memory", dict(), d),
        ]
        for what, kw, want in cases:
            with self.subTest(what):
                self.assertEqual(model.ram_start(d, **kw), want)


class Layout(unittest.TestCase):
    SYMS = {"boot_early_cache_test": 0x1020, "boot_overlap_check": 0x1040, "boot_settle_and_unpack": 0x1100,
            "boot_bss_end": 0x1F000, "boot_stack_top": 0x20000}

    def test_cases(self):
        cases = [  # load, kernel, size, moved, destination, copied from
            (0x40010000, 0x40008000, 0x5000, False, None, None),      # ends below the image
            (0x40010000, 0x40008000, 0x9100, False, None, None),      # ends at the shared tail
            (0x40010000, 0x40008000, 0x9101, True, (0x40008000 + 0x9101 + 0x900) & ~0xFF, 0x1040),
            (0x40010004, 0x40008000, 0x9200, True, (0x40008000 + 0x9200 + 0x900) & ~0xFF, 0x103C),
            (0x40010000, 0x40010000 + 0x20000 + 0x14000, 0x100000, False, None, None),  # above it all
        ]
        for load, kernel, size, moved, dest, start in cases:
            with self.subTest(load=hex(load), kernel=hex(kernel), size=hex(size)):
                m, base, d, s = model.layout(load, kernel, size, self.SYMS)
                self.assertEqual((m, d, s), (moved, dest, start))
                self.assertEqual(base, d - s if moved else load)

    def test_tree_in_the_way(self):
        plain = (0x40008000 + 0x100000 + 0x900) & ~0xFF          # 0x40108900
        top = (0xFFDF8000 + 0x100000 + 0x900) & ~0xFF
        cases = [  # description, load, kernel, tree (address, size), destination
            ("covered: past its end", 0x40010000, 0x40008000, (0x40120000, 0x1000), 0x40121000),
            ("end rounded up to 256", 0x40010000, 0x40008000, (0x40120000, 0x10FF), 0x40121100),
            ("in the gap after the kernel", 0x40010000, 0x40008000, (0x40108000, 0x1000), 0x40109000),
            ("beyond the heap's end", 0x40010000, 0x40008000, (0x40200000, 0x1000), plain),
            ("ends at the destination", 0x40010000, 0x40008000, (0x40108800, 0x100), plain),
            ("inside the kernel", 0x40010000, 0x40008000, (0x40100000, 0x10000), plain),
            ("at the limit", 0x40010000, 0x40008000, (0x40120000, 0x200000), 0x40320000),
            ("over the limit", 0x40010000, 0x40008000, (0x40120000, 0x200001), plain),
            ("copy past it would wrap", 0xFFE00000, 0xFFDF8000, (0xFFF00000, 0xFFFFF), top),
            ("its end wraps", 0xFFE00000, 0xFFDF8000, (0xFFF00000, 0x100001), top),
        ]
        for what, load, kernel, tree, dest in cases:
            with self.subTest(what):
                m, base, d, s = model.layout(load, kernel, 0x100000, self.SYMS, tree)
                self.assertEqual((m, d), (True, dest))
                self.assertEqual(base, d - s)

    def test_cache_off_flag(self):
        # A kernel just above the entry code has the cache-off flag in bit 0:
        # with a size ending in 0xff the flag carries the destination over the
        # next 256-byte boundary.
        load = 0x40200000
        cases = [  # description, kernel, size, flag, destination
            ("flag carries over", 0x40208000, 0x1000FF, 1, 0x40308A00),
            ("flag lost in the rounding", 0x40208000, 0x1000FE, 1, 0x40308900),
            ("below the entry's test: no flag", 0x40000000 + 0x8000, 0x2000FF, 0,
             (0x40008000 + 0x2000FF + 0x900) & ~0xFF),
        ]
        for what, kernel, size, flag, dest in cases:
            with self.subTest(what):
                self.assertEqual(model.cache_off_flag(load, kernel, self.SYMS), flag)
                m, base, d, s = model.layout(load, kernel, size, self.SYMS)
                self.assertEqual((m, d), (True, dest))
                self.assertEqual(base, d - s)
        # The window's ends: past the test's own address, below the bound.
        self.assertEqual(model.cache_off_flag(load, load + 0x1020, self.SYMS), 0)
        self.assertEqual(model.cache_off_flag(load, load + 0x1024, self.SYMS), 1)
        self.assertEqual(model.cache_off_flag(load, load + 0x1F000 + model.EARLY_CACHE_BOUND - 4, self.SYMS), 1)
        self.assertEqual(model.cache_off_flag(load, load + 0x1F000 + model.EARLY_CACHE_BOUND, self.SYMS), 0)


if __name__ == "__main__":
    unittest.main()
