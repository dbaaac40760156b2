#!/usr/bin/env python3
"""Finish the demo kernel: pad it to a given size (with pseudo-random bytes,
or with zeros, which compress to almost nothing) and patch its header
(image size, padding seed, CRC32 of the delivered bytes without the hash
field and the unhashed state area)."""
import argparse
import random
import struct
import sys
import zlib

MAGIC = 0x4F4D444B
HDR_SIZE, HDR_HASH, HDR_SKIP, HDR_SEED = 8, 12, 16, 24


def parse_size(text):
    units = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper().removesuffix("B").removesuffix("I")
    num = t.rstrip("KMG")
    unit = t[len(num):]
    if not num.isdigit() or unit not in units:
        raise ValueError(f"bad size '{text}' (use e.g. 65536, 64K, 8M)")
    return int(num) * units[unit]


def finish(raw, size, seed, zeros=False):
    if len(raw) < 32 or struct.unpack_from("<I", raw, 4)[0] != MAGIC:
        raise ValueError("input is not a demo kernel (magic missing)")
    skip_start, skip_end = struct.unpack_from("<II", raw, HDR_SKIP)
    if not 32 <= skip_start <= skip_end <= len(raw):
        raise ValueError("header skip range is outside the image")
    if size is None:
        size = len(raw)
    if size < len(raw):
        raise ValueError(f"padded size {size} is below the kernel's own {len(raw)} bytes")
    pad = bytes(size - len(raw)) if zeros else random.Random(seed).randbytes(size - len(raw))
    img = bytearray(raw) + pad
    struct.pack_into("<I", img, HDR_SIZE, size)
    struct.pack_into("<I", img, HDR_SEED, seed)
    crc = zlib.crc32(img[:HDR_HASH])
    crc = zlib.crc32(img[HDR_HASH + 4:skip_start], crc)
    crc = zlib.crc32(img[skip_end:], crc)
    struct.pack_into("<I", img, HDR_HASH, crc)
    return bytes(img)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("raw")
    ap.add_argument("out")
    ap.add_argument("--size", help="total size, e.g. 8M (default: no padding)")
    ap.add_argument("--seed", type=lambda s: int(s, 0), default=0x6b61)
    ap.add_argument("--zeros", action="store_true", help="pad with zeros instead")
    a = ap.parse_args()
    try:
        size = parse_size(a.size) if a.size else None
        with open(a.raw, "rb") as f:
            img = finish(f.read(), size, a.seed, a.zeros)
    except (OSError, ValueError) as e:
        sys.exit(f"finish: {e}")
    tmp = a.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(img)
    import os
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
