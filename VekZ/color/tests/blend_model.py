#!/usr/bin/env python3
"""A numpy model of the colour blend's formula tables, written from the formulas.

For each formula 0..20 and each of two destination ranges (none, and the ramp
range[d] = (d * 37 + 11) & 255) the 65536-byte table, entry d * 256 + s, is built and the
line "formula ranged crc" is printed, crc the CRC-32 of the table's bytes.
"""
import math
import zlib

import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero (b > 0 everywhere)."""
    return np.where(a >= 0, a // b, -((-a) // b))


def formula(f, d, s):
    if f == 3:
        return d * s // 255
    if f == 4:
        return 255 - (255 - d) * (255 - s) // 255
    if f in (5, 7):
        low = (d < 128) if f == 5 else (s < 128)
        return np.where(low, d * s // 127, s + tdiv((d - 128) * (255 - s), 127))
    if f == 6:
        # The C library's pow, element by element (numpy's own may round differently).
        out = np.zeros_like(d)
        for dv in range(256):
            for sv in range(256):
                x = (128.0 - sv) / 128.0 if sv <= 128 else (128.0 - sv) / 127.0
                out[dv, sv] = int(255.0 * math.pow(dv / 255.0, math.pow(2.0, x))) & 0xFF
        return out
    if f == 8:
        safe = np.where(s == 255, 1, 255 - s)
        return np.where(s == 255, np.where(d > 0, 255, 0), 255 * d // safe)
    if f == 9:
        safe = np.where(s == 0, 1, s)
        return np.where(s == 0, np.where(d == 255, 255, 0), tdiv(255 * (d + s) - 65025, safe))
    if f == 10:
        return np.minimum(d, s)
    if f == 11:
        return np.maximum(d, s)
    if f == 12:
        return np.abs(s - d)
    if f == 13:
        return d + tdiv(s * (255 - 2 * d), 255)
    if f == 14:
        return np.minimum(d + s, 255)
    if f == 15:
        return np.maximum(d - s, 0)
    if f == 17:
        safe = np.where(s == 0, 1, s)
        return np.where(s == 0, 255, 255 * d // safe)
    if f == 19:
        return d ^ s
    return s


def main():
    d, s = np.meshgrid(np.arange(256, dtype=np.int64), np.arange(256, dtype=np.int64), indexing="ij")
    ramp = (np.arange(256, dtype=np.int64) * 37 + 11) & 255
    for f in range(21):
        o = np.clip(formula(f, d, s), 0, 255)
        for ranged in (0, 1):
            e = ramp[d] if ranged else np.full_like(d, 255)
            t = np.clip(tdiv(e * o + (255 - e) * d, 255), 0, 255).astype(np.uint8)
            print(f, ranged, zlib.crc32(t.tobytes()))


main()
