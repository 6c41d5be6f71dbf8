#!/usr/bin/env python3
"""Integer model of the UCS and L*a*b* converters, written from their descriptions.

Usage: ucs_model.py JOBS
JOBS is a text file, one job a line:
  RGB2XYZ(9) XYZ2RGB(9) WX WY WHITEY RGB_IN UCS_IN LAB_IN OUT_PREFIX
  RGB2XYZ, XYZ2RGB  the double matrices, column by column (X, Y, Z of the first column ...)
  WX WY             the white chromaticity; WHITEY the white luminance (pixel units)
  RGB_IN            48-bit pixels: blue, green, red, unsigned 16-bit little-endian
  UCS_IN            UCS pixels: L (unsigned), u, v (signed), 16-bit little-endian
  LAB_IN            L*a*b* pixels: L (unsigned), a, b (signed), 16-bit little-endian
Writes OUT_PREFIX + ".convert", ".converths", ".rconvert", ".rconverths", ".labconvert",
".labrconvert" (16-bit little-endian triples in the converters' own channel order).
All divisions truncate toward zero; sums of products are exact.
"""
import math
import sys

import numpy as np

L0 = 7.9995919930638095
SLOPE = 903.296295513077
SLOPE256 = 231243.8516513477
F0 = 0.13793103448275862
FSLOPE = 7.78703703028514
FCUT = 0.2068930344229638
RN = 76800


def tdiv(a, b):
    """Integer division truncating toward zero, element-wise (int64 or object arrays)."""
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def rnd(x):
    return math.floor(x + 0.5)


def sat32(v):
    return np.clip(v, -2147483648, 2147483647)


def fixed(m):
    """16.16 of a 3x3 (rows) double matrix; elements outside -32768..32767 stay 0."""
    out = np.zeros((3, 3), dtype=np.int64)
    for r in range(3):
        for c in range(3):
            if -32768.0 <= m[r][c] <= 32767.0:
                out[r, c] = rnd(m[r][c] * 65536.0)
    return out


def rows_of(cols):
    """Rows of a matrix given as three columns of (X, Y, Z)."""
    return [[cols[c][r] for c in range(3)] for r in range(3)]


def white_of(wx, wy, wY):
    X = wY * wx / wy
    Z = wY * (1 - wx - wy) / wy
    s = X + wY + Z
    x, y = X / s, wY / s
    d = -2 * x + 12 * y + 3
    return (X, wY, Z), 4 * x / d, 9 * y / d


def lightness(t):
    v = (116.0 * math.pow(t, 1.0 / 3.0) - 16.0) * 256.0 if t > 0.008856 else t * SLOPE256
    return min(max(rnd(v), 0), 65535)


def luminance(i, yn):
    l = i / 256.0
    if l > L0:
        q = (l + 16.0) / 116.0
        t = q * q * q
    else:
        t = l / SLOPE
    return min(max(rnd(t * yn), 0), 65535)


def f_lab(t):
    return math.pow(t, 1.0 / 3.0) if t > 0.008856 else FSLOPE * t + F0


def g_lab(f):
    return f * f * f if f > FCUT else (f - F0) / FSLOPE


def c16(v):
    return np.clip(v, -32768, 32767)


def product(m, a, b, c):
    """The three rows of a 16.16 matrix times (a, b, c) with Python integers."""
    mo = m.astype(object)
    return [mo[r, 0] * a + mo[r, 1] * b + mo[r, 2] * c for r in range(3)]


def to_pixels(m, X, Y, Z):
    """Red, green, blue rows of the reverse matrix, (sum + 32768) >> 16, clamped; as b, g, r."""
    X, Y, Z = (np.asarray(v, dtype=object) for v in (X, Y, Z))
    r, g, b = ((s + 32768) >> 16 for s in product(m, X, Y, Z))
    return np.stack([np.clip(b.astype(np.float64), 0, 65535), np.clip(g.astype(np.float64), 0, 65535),
                     np.clip(r.astype(np.float64), 0, 65535)], axis=1).astype(np.uint16)


def run(words):
    v = [float(w) for w in words[:21]]
    rgb2xyz = rows_of([v[0:3], v[3:6], v[6:9]])
    xyz2rgb = rows_of([v[9:12], v[12:15], v[15:18]])
    wx, wy, wY = v[18], v[19], v[20]
    rgb_in, ucs_in, lab_in, prefix = words[21:25]
    (Xn, Yn, Zn), un, vn = white_of(wx, wy, wY)
    white_u, white_v = rnd(un * 65536.0), rnd(vn * 65536.0)

    n = int(min(max(math.ceil(8.0 * wY - 1e-10), -2147483648), 2147483647))
    lut = np.array([lightness(i / (4.0 * Yn)) for i in range(n)], dtype=np.int64)
    rlut = np.array([luminance(i, Yn) for i in range(RN)], dtype=np.int64)

    m_xyz = fixed(rgb2xyz)
    uvw = [[(1.0 * rgb2xyz[0][c] + 15.0 * rgb2xyz[1][c]) + 3.0 * rgb2xyz[2][c] for c in range(3)],
           [(4.0 * rgb2xyz[0][c] + 0.0 * rgb2xyz[1][c]) + 0.0 * rgb2xyz[2][c] for c in range(3)],
           [(0.0 * rgb2xyz[0][c] + 9.0 * rgb2xyz[1][c]) + 0.0 * rgb2xyz[2][c] for c in range(3)]]
    m_uvw = fixed(uvw)
    m_rev = fixed(xyz2rgb)

    px = np.fromfile(rgb_in, dtype='<u2').reshape(-1, 3).astype(np.int64)
    B, G, R = px[:, 0], px[:, 1], px[:, 2]

    # Forward through chromaticity.
    X, Y, Z = (sat32(np.array(s, dtype=np.int64)) for s in product(m_xyz, R, G, B))
    L = lut[np.clip((Y + 8192) // 16384, 0, n - 1)]
    x1, y1, z1 = (np.clip(a, 0, 536870911) for a in (X, Y, Z))
    s = x1 + y1 + z1
    safe = np.where(s == 0, 1, s)
    x = tdiv(x1 * 65536, safe)
    y = tdiv(y1 * 65536, safe)
    d = 12 * y - 2 * x + 196608
    dd = np.where(d == 0, 1, d)
    u = np.where((s == 0) | (d == 0), 0, c16(tdiv(4 * x * 65536, dd) - white_u))
    vv = np.where((s == 0) | (d == 0), 0, c16(tdiv(9 * y * 65536, dd) - white_v))
    np.stack([L, u, vv], axis=1).astype('<i4').astype('<u2').tofile(prefix + '.convert')

    # Forward, direct.
    D, U, W = (np.array(s, dtype=np.int64) for s in product(m_uvw, R, G, B))
    k = tdiv(W + 73728, np.full_like(W, 147456))
    L = lut[np.clip(k, 0, n - 1)]

    def direct(N, white):
        Dp = np.where(D <= 0, 1, D)
        small = tdiv(N * 65536, Dp)
        big = tdiv(N, np.where(Dp // 65536 == 0, 1, Dp // 65536))
        q = np.where(N >= Dp, 65535, np.where(Dp <= 2147483646, small, big))
        out = np.where(N <= 0, np.int64(-white).astype(np.int16).astype(np.int64), c16(q - white))
        return np.where(D <= 0, 0, out)

    np.stack([L, direct(U, white_u), direct(W, white_v)], axis=1).astype('<i4').astype('<u2').tofile(
        prefix + '.converths')

    # Reverse routes.
    q = np.fromfile(ucs_in, dtype='<u2').reshape(-1, 3)
    Lq = q[:, 0].astype(np.int64)
    uq = q[:, 1].astype(np.int16).astype(np.int64)
    vq = q[:, 2].astype(np.int16).astype(np.int64)
    up = np.clip(uq + white_u, 128, 65535)
    vp = np.clip(vq + white_v, 1024, 65535)
    Yr = rlut[np.minimum(Lq, RN - 1)]
    Xr = tdiv(up * 9 * Yr, 4 * vp)
    Zr = tdiv(Yr * (786432 - 3 * up - 20 * vp), 4 * vp)
    out = to_pixels(m_rev, Xr, Yr, Zr)
    out[Yr == 0] = 0
    out.astype('<u2').tofile(prefix + '.rconverths')

    nn = 3 * up - 8 * vp + 393216
    nz = np.where(nn == 0, 1, nn)
    xr = np.where(nn == 0, 21845, sat32(tdiv(9 * up * 65536, 2 * nz)))
    yr = np.where(nn == 0, 21845, sat32(tdiv(vp * 131072, nz)))
    ys = np.where(yr == 0, 1, yr)
    Xr = tdiv(xr * Yr, ys)
    Zr = tdiv((65536 - xr - yr) * Yr, ys)
    out = to_pixels(m_rev, Xr, Yr, Zr)
    out[(Yr == 0) | (yr == 0)] = 0
    out.astype('<u2').tofile(prefix + '.rconvert')

    # L*a*b*.
    fx = np.array([min(max(rnd(f_lab(i / (4.0 * Xn)) * 64000.0), -2147483648), 2147483647) for i in range(n)],
                  dtype=np.int64)
    fy = np.array([min(max(rnd(f_lab(i / (4.0 * Yn)) * 64000.0), -2147483648), 2147483647) for i in range(n)],
                  dtype=np.int64)
    fz = np.array([min(max(rnd(f_lab(i / (4.0 * Zn)) * 64000.0), -2147483648), 2147483647) for i in range(n)],
                  dtype=np.int64)

    def kq(a):
        return np.clip(tdiv(a + 8192, np.full_like(a, 16384)), 0, n - 1)

    kx, ky, kz = kq(X), kq(Y), kq(Z)
    a = c16(fx[kx] - fy[ky])
    b = c16(tdiv((fy[ky] - fz[kz]) * 200, np.full_like(ky, 500)))
    np.stack([lut[ky], a, b], axis=1).astype('<i4').astype('<u2').tofile(prefix + '.labconvert')

    rfy = []
    for i in range(RN):
        l = i / 256.0
        f = (l + 16.0) / 116.0 if l > L0 else l * 0.008620689655172407 + F0
        rfy.append(min(max(rnd(f * 64000.0), 0), 4294967295))
    rfy = np.array(rfy, dtype=np.int64)
    rx = np.array([min(max(rnd(Xn * g_lab(i / 64000.0)), 0), 65535) for i in range(RN)], dtype=np.int64)
    rz = np.array([min(max(rnd(Zn * g_lab(i / 25600.0)), 0), 65535) for i in range(RN)], dtype=np.int64)
    q = np.fromfile(lab_in, dtype='<u2').reshape(-1, 3)
    kl = np.minimum(q[:, 0].astype(np.int64), RN - 1)
    aa = q[:, 1].astype(np.int16).astype(np.int64)
    bb = q[:, 2].astype(np.int16).astype(np.int64)
    fyv = rfy[kl]
    Xl = rx[np.clip(fyv + aa, 0, RN - 1)]
    Yl = rlut[kl]
    Zl = rz[np.clip(tdiv(fyv * 200, np.full_like(fyv, 500)) - bb, 0, RN - 1)]
    to_pixels(m_rev, Xl, Yl, Zl).astype('<u2').tofile(prefix + '.labrconvert')


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            if line.strip():
                run(line.split())


if __name__ == '__main__':
    main()
