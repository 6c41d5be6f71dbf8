"""Model of the honeycomb to 45-degree grid conversion, for H2S45Test.

Each line of the jobs file: "W H BYTES LEFT TOP RIGHT BOTTOM IN OUT".
IN: the source's W x H pixels (BYTES each: 2 for format 17, 6 for format 47), rows top to
bottom, source rectangle (0, 0, W, H). OUT receives the grid pixels of the rectangle
(LEFT, TOP, RIGHT, BOTTOM), rows top to bottom.

Grid position (x', y'): with l = H - 1 the source column is x' + y' - l and the doubled row
l - x' + y'; a doubled row reads the stored row it halves to (towards zero). Positions outside
the source read, outwards from each edge, alternately the second and the first column (row).
"""
import sys

import numpy as np


def fill(c, n):
    if c < 0:
        return c & 1
    if c >= n:
        return n - 2 + ((c - n) & 1)
    return c


def trunc_half(v):
    return -((-v) // 2) if v < 0 else v // 2


def grid(src, w, h, rect):
    left, top, right, bottom = rect
    l = h - 1
    out = np.zeros((bottom - top, right - left, src.shape[2]), dtype=np.uint8)
    for yy in range(top, bottom):
        for xx in range(left, right):
            x = xx + yy - l
            y2 = l - xx + yy
            out[yy - top, xx - left] = src[fill(trunc_half(y2), h), fill(x, w)]
    return out


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h, nbytes, left, top, right, bottom = (int(v) for v in f[:7])
        src = np.fromfile(f[7], dtype=np.uint8).reshape(h, w, nbytes)
        grid(src, w, h, (left, top, right, bottom)).tofile(f[8])


if __name__ == "__main__":
    main()
