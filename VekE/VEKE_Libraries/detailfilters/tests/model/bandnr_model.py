"""Model of the band noise reduction pair, for BandNRTest.

Each line of the jobs file: "W H FORMAT MAX FLAT BAND IN OUT_P OUT".
IN holds the source's samples (unsigned 16-bit; format 17 one a pixel, 48 three: B, G, R),
rows top to bottom; MAX the largest channel of the source's maximum value; FLAT and BAND the
preprocess factors. OUT_P receives the preprocess records (4023: sample, 0, estimate, weight;
4032: B, G, R, 0, three estimates, three weights), OUT the band stage's samples.

Window positions outside the image read, outwards from each edge, alternately the second and
the first column (row) of the image.
"""
import math
import struct
import sys

import numpy as np


def fill(c, n):
    if c < 0:
        return c & 1
    if c >= n:
        return n - 2 + ((c - n) & 1)
    return c


def tdiv(n, d):
    q = abs(n) // abs(d)
    return q if (n >= 0) == (d > 0) else -q


def sat32(v):
    return min(max(v, -2147483648), 2147483647)


def round_sat(v):
    r = math.floor(v + 0.5)
    return min(max(r, -2147483648), 2147483647)


def estimate(e, a, b, c, d, t1, t2):
    full, act, cut = sat32(3 * t1), sat32(4 * t1), sat32(2 * t2)
    activity = abs(a - b) + abs(c - e) + abs(d - e)
    if activity >= act:
        return 0, 0
    w = full if activity <= t1 else act - activity
    h = tdiv(88 * (a + b) - 176 * e, 256)
    if abs(h) <= t2:
        return sat32(w * h), sat32(w)
    if abs(h) < cut:
        g = cut - abs(h)
        return sat32(w * g if h >= 0 else -(w * g)), sat32(tdiv(w * g, t2))
    return 0, 0


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h, fmt, mx = (int(v) for v in f[:4])
        flat, band = float(f[4]), float(f[5])
        ch = 1 if fmt == 17 else 3
        src = np.fromfile(f[6], dtype="<u2").astype(np.int64).reshape(h, w, ch)
        t1 = round_sat(mx * flat * 3)
        t2 = round_sat(mx * band)
        est = np.zeros((h, w, ch), dtype=np.int64)
        wt = np.zeros((h, w, ch), dtype=np.int64)
        for y in range(h):
            for x in range(w):
                for c in range(ch):
                    s = lambda dx: int(src[y, fill(x + dx, w), c])
                    est[y, x, c], wt[y, x, c] = estimate(s(0), s(-2), s(2), s(-4), s(4), t1, t2)
        recs = bytearray()
        for y in range(h):
            for x in range(w):
                if ch == 1:
                    recs += struct.pack("<HHii", src[y, x, 0], 0, est[y, x, 0], wt[y, x, 0])
                else:
                    recs += struct.pack("<HHHH3i3i", *src[y, x], 0, *est[y, x], *wt[y, x])
        open(f[7], "wb").write(bytes(recs))
        out = np.zeros((h, w, ch), dtype=np.int64)
        rows = [0, 2, 4, 6, 8, 10, 12, 14, 16, 0, -2, -4, -6, -8, -10, -12, -14, -16]
        for y in range(h):
            for x in range(w):
                for c in range(ch):
                    sw = sv = 0
                    for k in rows:
                        yy = fill(y + k, h)
                        if wt[yy, x, c] > 0:
                            sw += int(wt[yy, x, c])
                            sv += int(est[yy, x, c])
                    v = int(src[y, x, c])
                    out[y, x, c] = min(max(v + tdiv(sv, sw), 0), 65535) if sw > 0 else v
        out.astype("<u2").tofile(f[8])


if __name__ == "__main__":
    main()
