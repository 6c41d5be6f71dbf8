#!/usr/bin/env python3
"""Dual-sample to Bayer conversion, whole mosaics, exact integers.

Each line of the jobs file:
  width height address format maxB maxG maxR gainR gainG gainB rgR rgGr rgGb rgB in out
in: width x height pixels of three little-endian uint16 (S, R, F); out: the stage's pixels
(format 17: one uint16, format 47: value, ratio, weight). Rows and columns above and left of
the image are the outermost two replicated with their parity (-1 -> 1, -2 -> 0).
"""
import math
import sys

import numpy as np

R_MAX = 5475  # the R-photosite maximum of every colour


def to_fixed(v):
    f = math.floor(v + 0.5)
    return int(min(max(f, 0), 4294967295))


def limit(v):
    if not v > 0:
        return 0
    return 65535 if v > 65535 else int(v)


def run(width, height, address, fmt, src_max, gains, rg, pixels):
    # src_max, gains: indexed by channel blue 0, green 1, red 2; rg: red, green on red rows,
    # green on blue rows, blue
    rg_r, rg_gr, rg_gb, rg_b = rg
    dst_max = [limit(((R_MAX * rg_b) >> 8) * gains[0]), limit(((R_MAX * rg_gr) >> 8) * gains[1]),
               limit(((R_MAX * rg_r) >> 8) * gains[2])]
    width8 = [m // 8 for m in src_max]
    start = [m - w for m, w in zip(src_max, width8)]
    fact = [(1 << 31) // w for w in width8]
    fixed = [to_fixed(g * 4096.0) for g in gains]
    # kind: channel, own gain, neighbour gain, reach, shift
    kinds = [(2, rg_r, rg_r, 2, 2), (1, rg_gr, rg_gb, 1, 1), (1, rg_gb, rg_gr, 1, 1), (0, rg_b, rg_b, 2, 2)]
    s_img = pixels[:, :, 0].astype(np.int64)
    r_img = pixels[:, :, 1].astype(np.int64)
    out = np.zeros((height, width, 3 if fmt == 47 else 1), dtype=np.uint16)
    if address > 3:
        return None
    for y in range(height):
        for x in range(width):
            p = ((y & 1) << 1) | (x & 1)
            kind = address ^ p
            c, own, ngain, reach, shift = kinds[kind]
            ny, nx = y - reach, x - reach
            ny = ny % 2 if ny < 0 else ny
            nx = nx % 2 if nx < 0 else nx
            s = int(s_img[y, x])
            ro = (int(r_img[y, x]) * own) >> 8
            rn = (int(r_img[ny, nx]) * ngain) >> 8
            total = 3 * ro + rn if shift == 2 else ro + rn
            r = 256
            if s >= src_max[c]:
                m = total >> shift
                w = 256
            else:
                if s > start[c]:
                    h = (((s - start[c]) * 256) * fact[c]) >> 31
                    m = (((total * h) >> shift) + (256 - h) * s) >> 8
                    w = h
                else:
                    m = s
                    w = 0
                r = min(((ro << 8) + 32768) // (m + 128), 65535)
            v = m if fixed[c] == 4096 else (m * fixed[c]) >> 12
            v = min(v, dst_max[c])
            if fmt == 47:
                out[y, x] = (v, r, w)
            else:
                out[y, x, 0] = v
    return out


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        width, height, address, fmt = (int(v) for v in f[0:4])
        src_max = [int(v) for v in f[4:7]]
        gain_r, gain_g, gain_b = (float(v) for v in f[7:10])
        rg = [int(v) for v in f[10:14]]
        pixels = np.fromfile(f[14], dtype='<u2').reshape(height, width, 3)
        out = run(width, height, address, fmt, src_max, [gain_b, gain_g, gain_r], rg, pixels)
        if out is None:
            open(f[15], 'wb').close()
        else:
            out.astype('<u2').tofile(f[15])


if __name__ == '__main__':
    main()
