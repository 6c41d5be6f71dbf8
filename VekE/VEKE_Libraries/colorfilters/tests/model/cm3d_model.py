#!/usr/bin/python3
"""Model of the colour-matrix step of the 3D colour mapping stage, written from its description.

Usage: cm3d_model.py IN CASES OUT
IN holds 48-bit pixels (channels 0, 1, 2 as 16-bit little-endian values). Each line of CASES is
MAX C0X C0Y C0Z C1X C1Y C1Z C2X C2Y C2Z: the matrix given column by column (element i of column
j weighs input channel j in output channel i). For each case in turn, OUT receives the pixels
after the matrix and the clamp to MAX, then the nine integer coefficients (row by row,
1024 = 1; zero when the matrix is not applied) as little-endian signed 32-bit values.
"""
import math
import sys

import numpy as np


def round_sat(x):
    r = math.floor(x + 0.5)
    return int(min(max(r, -2**31), 2**31 - 1))


def run(px, top, c, f):
    m = np.array(c).reshape(3, 3).T  # m[i, j]: element i of column j
    unit = np.eye(3)
    applied = any(np.linalg.norm(m[:, j] - unit[:, j]) > np.linalg.norm(m[:, j]) * 1e-10 for j in range(3))
    a = np.zeros((3, 3), dtype=np.int64)
    for i in range(3):
        a[i, 0] = round_sat(1024 * m[i, 0])
        a[i, 2] = round_sat(1024 * m[i, 2])
        a[i, 1] = round_sat(1024 * (m[i, 0] + m[i, 1] + m[i, 2]) - a[i, 0] - a[i, 2])
    if applied:
        # Exact sums: Python integers, so nothing wraps whatever the coefficients.
        p = px.astype(object)
        out = np.zeros_like(px)
        for i in range(3):
            s = p[:, 0] * int(a[i, 0]) + p[:, 1] * int(a[i, 1]) + p[:, 2] * int(a[i, 2])
            out[:, i] = np.array([0 if v < 0 else min(v // 1024, top) for v in s], dtype=np.int64)
    else:
        out = np.minimum(px, top)
    f.write(out.astype("<u2").tobytes())
    f.write((a if applied else np.zeros((3, 3), dtype=np.int64)).astype("<i4").tobytes())


def main():
    src, cases, dst = sys.argv[1:4]
    px = np.fromfile(src, dtype="<u2").reshape(-1, 3).astype(np.int64)
    with open(cases) as lines, open(dst, "wb") as f:
        for line in lines:
            v = line.split()
            if v:
                run(px, int(v[0]), [float(x) for x in v[1:10]], f)


if __name__ == "__main__":
    main()
