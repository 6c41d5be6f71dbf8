#!/usr/bin/env python3
"""The monochrome filter, written from its rules.

Usage: mono_model.py <cases.bin> <out.bin>
Input, little-endian int32, cases one after another: bits (24, 32, 48, 64), mode, pixel count,
then count * channels samples (3 or 4 channels, B, G, R[, fourth]).
Output: the converted samples of every case (int32), in the order of the cases.
8-bit weighted grey rounds up, (B + 3R + 6G + 9) // 10; 16-bit rounds down; modes 1 and 2 are
the floor of the mean and the maximum; other modes leave the pixels; the fourth channel stays.
"""
import sys

import numpy as np


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    out = []
    i = 0
    while i < len(data):
        bits, mode, count = (int(v) for v in data[i:i + 3])
        i += 3
        ch = 4 if bits in (32, 64) else 3
        px = data[i:i + count * ch].reshape(count, ch).copy()
        i += count * ch
        b, g, r = px[:, 0], px[:, 1], px[:, 2]
        grey = None
        if mode == 0:
            grey = (b + 3 * r + 6 * g + (9 if bits <= 32 else 0)) // 10
        elif mode == 1:
            grey = (b + g + r) // 3
        elif mode == 2:
            grey = np.maximum(np.maximum(b, g), r)
        if grey is not None:
            px[:, 0] = px[:, 1] = px[:, 2] = grey
        out.append(px.reshape(-1))
    np.concatenate(out if out else [np.zeros(0, np.int64)]).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
