#!/usr/bin/python3
"""Model of the test-pattern generators, written from their description, with the identity
XYZ-to-target matrix and the default white (the sRGB white point with X + Y + Z = 3).

Usage:
  generate_model.py OUT bar MODE MAXB MAXG MAXR LEFT TOP RIGHT BOTTOM GAP W H PERROW BARS LEVEL
  generate_model.py OUT circle MODE MAXB MAXG MAXR RADIUS LIGHTNESS LEVEL
OUT receives the whole image, row by row, as little-endian 16-bit blue, green, red.
"""
import math
import sys

import numpy as np

CHART = [(0.03269, 0.028912, 0.018042), (0.113628, 0.10603, 0.077293), (0.053211, 0.056855, 0.102928),
         (0.03012, 0.038692, 0.019944), (0.076972, 0.072651, 0.135081), (0.093203, 0.127325, 0.13323),
         (0.108656, 0.087386, 0.017602), (0.03998, 0.035034, 0.110963), (0.084801, 0.057292, 0.040979),
         (0.025867, 0.019437, 0.043778), (0.098924, 0.130096, 0.033353), (0.137619, 0.128515, 0.025103),
         (0.025066, 0.018565, 0.08941), (0.04321, 0.070235, 0.028367), (0.060119, 0.035237, 0.015493),
         (0.167007, 0.177707, 0.028466), (0.087656, 0.057416, 0.090246), (0.043136, 0.059199, 0.117801),
         (0.25071, 0.264376, 0.284367), (0.165519, 0.173975, 0.188969), (0.101476, 0.106727, 0.116378),
         (0.05754, 0.060505, 0.066021), (0.026156, 0.027589, 0.030514), (0.009495, 0.009997, 0.011371)]
WX, WY = 0.3127, 0.329
WHITE = (3 * WX, 3 * WY, 3 * (1 - WX - WY))
EPS = 1e-10


def rnd(v):
    if not v == v:
        return 0
    return int(min(max(math.floor(v + 0.5), 0), 65535))


def pixel(t, mx):
    # t: red, green, blue targets; mx: blue, green, red maxima; result blue, green, red
    return (rnd(t[2] * mx[0]), rnd(t[1] * mx[1]), rnd(t[0] * mx[2]))


def uv1976(c):
    d = c[0] + 15 * c[1] + 3 * c[2]
    if abs(d) <= EPS:
        return None
    return 4 * c[0] / d, 9 * c[1] / d


def cie_f(t):
    return t ** (1 / 3) if t > 0.008856 else (903.296295513077 * t + 16) / 116


def lightness(t):
    return 116 * t ** (1 / 3) - 16 if t > 0.008856 else 903.296295513077 * t


def y_of_l(L):
    return ((L + 16) / 116) ** 3 if L > 7.9995919930638095 else L / 903.296295513077


def xyz2luv(c, w):
    a, b = uv1976(c), uv1976(w)
    if a is None or b is None:
        return None
    L = lightness(c[1] / w[1])
    return L, 13 * L * (a[0] - b[0]), 13 * L * (a[1] - b[1])


def luv2xyz(luv, w):
    L, u, v = luv
    if L <= EPS:
        return 0.0, 0.0, 0.0
    b = uv1976(w)
    up, vp = u / (13 * L) + b[0], v / (13 * L) + b[1]
    Y = y_of_l(L) * w[1]
    d = 6 * up - 16 * vp + 12
    if abs(d) <= EPS or Y != Y:
        return None
    x, y = 9 * up / d, 4 * vp / d
    if abs(y) <= EPS:
        return None
    return x * Y / y, Y, (1 - x - y) * Y / y


def xyz2lab(c, w):
    fx, fy, fz = (cie_f(c[i] / w[i]) for i in range(3))
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def lab2xyz(lab, w):
    L, a, b = lab
    fy = (L + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200

    def inv(f):
        return f ** 3 if f ** 3 > 0.008856 else (f - 16 / 116) / 7.78703703028514
    yr = fy ** 3 if L > 7.9995919930638095 else L / 903.296295513077
    return inv(fx) * w[0], yr * w[1], inv(fz) * w[2]


def bars(args, mx):
    mode = int(args[0])
    left, top, right, bottom, gap, w, h, per_row, n = (int(v) for v in args[4:13])
    level = float(args[13])
    colours = [tuple(3 * v for v in CHART[i]) for i in range(min(n, 24))]
    n = len(colours)
    rows = (n + per_row - 1) // per_row
    width = per_row * (gap + w) + left + right - gap
    height = rows * (gap + h) + top + bottom - gap
    back = pixel(tuple(level * v for v in WHITE), mx)
    img = np.empty((height, width, 3), dtype=np.uint16)
    img[:, :] = back
    for i, c in enumerate(colours):
        t = c
        if mode == 1:
            s = 2 / max(t)
            t = tuple(v * s for v in t)
        p = pixel(t, mx)
        x0 = left + (i % per_row) * (w + gap)
        y0 = top + (i // per_row) * (h + gap)
        for d in range(w):
            if mode == 1:
                L = 100.0 * d / w
                Y = ((L + 16) / 116) ** 3 if L > 7.9995919930638095 else L / 903.296295513077
                q = tuple(rnd(ch * Y) for ch in p)
            elif mode == 2:
                s = d * 1.2 / w
                grey = (p[0] + p[1] + p[2]) / 3
                q = tuple(rnd(ch * s + (1 - s) * grey) for ch in p)
            elif mode in (3, 4, 5, 6):
                conv = xyz2luv(c, WHITE) if mode in (3, 4) else xyz2lab(c, WHITE)
                if mode in (3, 5):
                    conv = (100.0 * d / w, conv[1], conv[2])
                else:
                    s = d * 1.2 / w
                    conv = (conv[0], conv[1] * s, conv[2] * s)
                back_xyz = luv2xyz(conv, WHITE) if mode in (3, 4) else lab2xyz(conv, WHITE)
                q = back if back_xyz is None else pixel(back_xyz, mx)
            else:
                q = p
            img[y0:y0 + h, x0 + d] = q
    return img


def circle(args, mx):
    mode = int(args[0])
    R = int(args[4])
    plane_l = float(args[5])
    level = float(args[6])
    S = 2 * R + 1
    back = pixel(tuple(level * v for v in WHITE), mx)
    img = np.empty((S + 32, S + 32, 3), dtype=np.uint16)
    img[:, :] = back
    for y in range(S):
        for D in range(S):
            a, b = D / S, (S - y) / S
            if mode == 0:
                c = (a, b, 1 - a - b)
            elif mode in (1, 2):
                d = (a - 4 * b + 2) if mode == 1 else (6 * a - 16 * b + 12)
                if abs(d) <= EPS:
                    continue
                x, yy = (1.5 * a / d, b / d) if mode == 1 else (9 * a / d, 4 * b / d)
                c = (x, yy, 1 - x - yy)
            else:
                c = luv2xyz((plane_l, (D - R) * 300 / R, (y - R) * 300 / R), WHITE)
                if c is None:
                    continue
            if c[0] >= 0 and c[1] >= 0 and c[2] >= 0:
                img[16 + y, 16 + D] = pixel(c, mx)
    return img


def main():
    out, kind = sys.argv[1:3]
    args = sys.argv[3:]
    mx = tuple(int(v) for v in args[1:4])
    img = bars(args, mx) if kind == 'bar' else circle(args, mx)
    open(out, 'wb').write(img.astype('<u2').tobytes())


if __name__ == '__main__':
    main()
