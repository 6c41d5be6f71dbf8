#!/usr/bin/python3
"""Model of the YCbCr adjustment stage, written from its description.

Usage: ycbcr_model.py IN OUT FORMAT ANGLE CB CR
IN holds BGRA pixels (format 32: bytes, 64: 16-bit little-endian); OUT receives the converted
pixels in the same layout, followed by the 12 used integer coefficients (3 rows of B, G, R,
constant) as little-endian signed 32-bit values.
"""
import math
import sys

import numpy as np


def transform(angle, u, v):
    m = np.array([[0.098, 0.504, 0.257, 16.0],
                  [0.439, -0.291, -0.148, 128.0],
                  [-0.071, -0.368, 0.439, 128.0],
                  [0.0, 0.0, 0.0, 1.0]])
    n = np.column_stack([np.linalg.solve(m, e) for e in np.eye(4)])
    c, s = math.cos(angle), math.sin(angle)
    a = np.array([[1.0, 0, 0, 0], [0, c, -s, u], [0, s, c, v], [0, 0, 0, 1.0]])
    t = n @ a @ m
    k = np.floor(t * 1024 + 0.5)
    return np.clip(k, -2**31, 2**31 - 1).astype(np.int64)


def main():
    src, dst, fmt, angle, u, v = sys.argv[1:7]
    k = transform(float(angle), float(u), float(v))
    dtype, top = (np.uint8, 255) if fmt == "32" else (np.dtype("<u2"), 65535)
    px = np.fromfile(src, dtype=dtype).reshape(-1, 4).astype(np.int64)
    out = px.copy()
    for r in range(3):
        x = px[:, 0] * k[r, 0] + px[:, 1] * k[r, 1] + px[:, 2] * k[r, 2] + k[r, 3]
        q = np.sign(x) * (np.abs(x) // 1024)  # toward zero
        out[:, r] = np.clip(q, 0, top)
    with open(dst, "wb") as f:
        f.write(out.astype(dtype).tobytes())
        f.write(k[:3, :].astype("<i4").tobytes())


main()
