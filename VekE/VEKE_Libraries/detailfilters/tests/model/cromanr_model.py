"""Model of the chroma noise reduction's passes, for CromaNRTest.

Each line of the jobs file:
"W H FORMAT BASE SLOPE PRE_R R MEANMAX AXIS IN MATRICES OUT_P OUT_H OUT_V OUT_ONE".
IN holds the source's pixels as the source delivers them (format 24, 32, 48, 64 or 4010),
rows top to bottom; MATRICES the axis matrix and its inverse (18 little-endian doubles, row
by row, rows B, G, R), read only when AXIS is 1. The outputs receive the preprocess pixels
(4021), the horizontal pass's (4022), the vertical pass's (48) and the one-pass filter's (48)
over the preprocess output with radius R.

Window positions outside the image read, outwards from each edge, alternately the second and
the first column (row) of the image, so every fill keeps the parity of its position.
"""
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


def clamp16(v):
    return min(max(v, 0), 65535)


def read_source(path, w, h, fmt):
    raw = np.fromfile(path, dtype=np.uint8)
    if fmt in (24, 32):
        px = raw.reshape(h, w, fmt // 8)[:, :, :3].astype(np.int64)
        return px, None
    stride = {48: 6, 64: 8, 4010: 14}[fmt]
    px = raw.reshape(h, w, stride)
    bgr = px[:, :, :6].copy().view("<u2").astype(np.int64)
    c = px[:, :, 7].astype(np.int64) if fmt == 4010 else None
    return bgr, c


class Recombiner:
    def __init__(self, axis, m, inv):
        self.axis, self.m, self.inv = axis, m, inv

    def __call__(self, p0, s, n):
        if not self.axis:
            y = p0[0] + 2 * p0[1] + p0[2]
            yl = max(y, 64)
            d = max(s[0] + 2 * s[1] + s[2], 64 * n)
            cb = tdiv((s[0] - s[1]) * yl, d)
            cr = tdiv((s[2] - s[1]) * yl, d)
            g = tdiv(y - cb - cr, 4)
            return [clamp16(g + cb), clamp16(g), clamp16(g + cr)]
        m, inv = self.m, self.inv
        y = sy = su = sv = 0.0
        for c in range(3):
            y += float(p0[c]) * m[c][0]
            sy += float(s[c]) * m[c][0]
            su += float(s[c]) * m[c][1]
            sv += float(s[c]) * m[c][2]
        d = max(sy, 64.0 * n)
        u = su * y / d
        v = sv * y / d
        out = []
        for c in range(3):
            r = np.floor(y * inv[0][c] + u * inv[1][c] + v * inv[2][c] + 0.5)
            r = -2147483648 if not r > -2147483648.0 else (2147483647 if r > 2147483647.0 else int(r))
            out.append(clamp16(r))
        return out


def preprocess(src, cbyte, w, h, base, slope, r, meanmax):
    out = np.zeros((h, w, 7), dtype=np.int64)
    area = (2 * r + 1) ** 2
    for y in range(h):
        for x in range(w):
            p = src[y, x]
            if cbyte is not None:
                level = min(256, tdiv(int(cbyte[y, x]) * slope, 256) + base)
            else:
                level = min(base, 256)
            out[y, x, :3] = p
            if level < 1:
                out[y, x, 3:6] = p
                out[y, x, 6] = 0
                continue
            out[y, x, 6] = (level * meanmax // 4096) & 0xFFFF
            sums = [0, 0, 0]
            for dy in range(-r, r + 1):
                for dx in range(-r, r + 1):
                    q = src[fill(y + dy, h), fill(x + dx, w)]
                    for c in range(3):
                        sums[c] += int(q[c])
            for c in range(3):
                mean = (sums[c] // area) & 0xFFFF
                out[y, x, 3 + c] = mean if level == 256 else (mean * level + int(p[c]) * (256 - level)) // 256
    return out


def near(a, b, limit):
    return abs(int(a[0]) - int(b[0])) + abs(int(a[1]) - int(b[1])) + abs(int(a[2]) - int(b[2])) < limit


def horizontal(pre, w, h, r, rec):
    out = np.zeros((h, w, 4), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            cen = pre[y, x]
            out[y, x, 3] = cen[6]
            if cen[6] == 0:
                out[y, x, :3] = cen[:3]
                continue
            s = [int(v) for v in cen[3:6]]
            n = 1
            for k in range(1, r + 1):
                for at in (x + k, x - k):
                    q = pre[y, fill(at, w)]
                    if near(q[3:6], cen[3:6], cen[6]):
                        for c in range(3):
                            s[c] += int(q[3 + c])
                        n += 1
            out[y, x, :3] = rec([int(v) for v in cen[:3]], s, n)
    return out


def vertical(hor, w, h, r, rec):
    out = np.zeros((h, w, 3), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            cen = hor[y, x]
            out[y, x] = cen[:3]
            if cen[3] == 0 or r < 1:
                continue
            s = [int(v) for v in cen[:3]]
            n = 1
            for k in range(1, r + 1):
                for at in (y + k, y - k):
                    q = hor[fill(at, h), x]
                    if near(q[:3], cen[:3], cen[3]):
                        for c in range(3):
                            s[c] += int(q[c])
                        n += 1
            if n > 1:
                out[y, x] = rec([int(v) for v in cen[:3]], s, n)
    return out


def one_pass(pre, w, h, r, rec):
    out = np.zeros((h, w, 3), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            cen = pre[y, x]
            if cen[6] == 0:
                out[y, x] = cen[:3]
                continue
            s = [0, 0, 0]
            n = 0
            for dy in range(-r, r + 1):
                for dx in range(-r, r + 1):
                    q = pre[fill(y + dy, h), fill(x + dx, w)]
                    if near(q[3:6], cen[3:6], cen[6]):
                        for c in range(3):
                            s[c] += int(q[3 + c])
                        n += 1
            out[y, x] = rec([int(v) for v in cen[:3]], s, n)
    return out


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h, fmt, base, slope, pre_r, r, meanmax, axis = (int(v) for v in f[:9])
        src_path, mat_path, out_p, out_h, out_v, out_one = f[9:15]
        m = inv = None
        if axis:
            vals = struct.unpack("<18d", open(mat_path, "rb").read())
            m = [vals[0:3], vals[3:6], vals[6:9]]
            inv = [vals[9:12], vals[12:15], vals[15:18]]
        rec = Recombiner(axis, m, inv)
        src, cbyte = read_source(src_path, w, h, fmt)
        pre = preprocess(src, cbyte, w, h, base, slope, pre_r, meanmax)
        hor = horizontal(pre, w, h, r, rec)
        ver = vertical(hor, w, h, r, rec)
        one = one_pass(pre, w, h, r, rec)
        pre.astype("<u2").tofile(out_p)
        hor.astype("<u2").tofile(out_h)
        ver.astype("<u2").tofile(out_v)
        one.astype("<u2").tofile(out_one)


if __name__ == "__main__":
    main()
