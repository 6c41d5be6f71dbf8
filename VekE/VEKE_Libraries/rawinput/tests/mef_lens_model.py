#!/usr/bin/env python3
"""A model of the Mamiya lens-compensation tables, written apart from the C++ code.

Reads lines "<40 hex digits> <aperture> <circle selector> <points>" from standard input and writes,
per line, the 8 curves (distortion 0..3, chromatic 0..2, vignetting) as points x 2 numbers each,
one curve a line. The tangent systems are solved densely with numpy (not by the elimination
the C++ code uses), so only rounding may differ.
"""
import math
import sys

import numpy as np


def bits(block, start, width):
    v = 0
    for b in range(start, start + width):
        v = (v << 1) | ((block[b // 8] >> (7 - b % 8)) & 1)
    return v


def signed(block, start, width):
    mag = bits(block, start + 1, width - 1)
    return -mag if bits(block, start, 1) else mag


def decode(block):
    return {
        "dr": bits(block, 0, 3),
        "dist": [signed(block, 3 + 9 * i, 9) * 0.02 for i in range(4)],
        "chro": [signed(block, 39 + 6 * i, 6) * 2 for i in range(4)],
        "cr": bits(block, 63, 3),
        "vign": [bits(block, 66 + 7 * i, 7) * 0.01 for i in range(4)],
        "coef": [signed(block, 94 + 11 * i, 11) * 0.005 for i in range(6)],
    }


def spline(points, start_tangent):
    """Samples of the chord-length cubic spline (10 per segment), free end; start tangent given
    or (None) free start. Equal consecutive points are dropped first."""
    pts = []
    for p in points:
        if not pts or p != pts[-1]:
            pts.append(p)
    n = len(pts)
    if n < 2:
        return None
    P = np.array(pts, dtype=float)
    h = [math.hypot(*(P[i + 1] - P[i])) for i in range(n - 1)]
    A = np.zeros((n, n))
    B = np.zeros((n, 2))
    if start_tangent is None:
        A[0, 0], A[0, 1] = 1.0, 0.5
        B[0] = 3.0 / (2.0 * h[0]) * (P[1] - P[0])
    else:
        A[0, 0] = 1.0
        B[0] = start_tangent
    for i in range(1, n - 1):
        A[i, i - 1] = h[i]
        A[i, i] = 2.0 * (h[i - 1] + h[i])
        A[i, i + 1] = h[i - 1]
        B[i] = 3.0 * (h[i - 1] ** 2 * (P[i + 1] - P[i]) + h[i] ** 2 * (P[i] - P[i - 1])) / (h[i - 1] * h[i])
    A[n - 1, n - 2], A[n - 1, n - 1] = 2.0, 4.0
    B[n - 1] = 6.0 / h[n - 2] * (P[n - 1] - P[n - 2])
    D = np.linalg.solve(A, B)
    out = [tuple(P[0])]
    for i in range(n - 1):
        hh = h[i]
        dp = P[i + 1] - P[i]
        a2 = 3.0 / hh ** 2 * dp - (2.0 * D[i] + D[i + 1]) / hh
        a3 = -2.0 / hh ** 3 * dp + (D[i + 1] + D[i]) / hh ** 2
        t = 0.0
        for _ in range(11):
            t += hh / 11
            q = P[i] + D[i] * t + a2 * t * t + a3 * t * t * t
            out.append((q[0], q[1]))
    return out


def at(curve, x):
    for j in range(1, len(curve)):
        if curve[j][0] > x:
            (x0, y0), (x1, y1) = curve[j - 1], curve[j]
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return None


def resample(curve, out, span, npts, divisor):
    step = span / (npts - 1)
    r = 0.0
    for i in range(1, npts):
        r += step
        y = at(curve, r)
        if y is not None:
            out[i] = (r / span, y / divisor)


def tables(block, aperture, circle, npts, span=30.0):
    L = decode(block)
    R, N = (34.8506, 34) if circle == 0 else (44.6269, 44)
    work = [(0.0, 0.0)] * npts
    result = []
    for kind in range(4):
        rd = R / 2 ** (L["dr"] * 0.25)
        a, b, f, g = L["dist"][0], L["dist"][1], 0.0, 0.0
        if kind == 1:
            f, g = L["chro"][0] * 0.001, L["chro"][1] * 0.001
        elif kind == 2:
            f, g = L["chro"][2] * 0.001, L["chro"][3] * 0.001
        elif kind == 3:
            a, b = L["dist"][2], L["dist"][3]
        c = spline([(0.0, 0.0), (rd, (a * rd / 100 + f) / rd * 100), (R, (b * R / 100 + g) / R * 100)], (1.0, 0.0))
        if c:
            resample(c, work, span, npts, 100.0)
        result.append(list(work))
    for kind in range(3):
        rc = R / 2 ** (L["cr"] * 0.25)
        e = g = 0.0
        if kind == 1:
            e, g = L["chro"][0] * -0.001 / rc, L["chro"][1] * -0.001 / R
        elif kind == 2:
            e, g = (L["chro"][2] - L["chro"][0]) * (0.001 / rc), (L["chro"][3] - L["chro"][1]) * (0.001 / R)
        c = spline([(0.0, 0.0), (rc / 2, 2 * e / 3), (rc, e), (rc + (R - rc) / 2, e + (g - e) / 3), (R, g)], None)
        if c:
            resample(c, work, span, npts, 1.0)
        result.append(list(work))

    rv = R / 2 ** (L["dr"] * 0.25)
    A = aperture
    cf = L["coef"]
    v = cf[0] * A * A + cf[1] * A + cf[2]
    w = cf[3] * A * A + cf[4] * A + cf[5]

    def sampled(points):
        c = spline(points, (1.0, 0.0))
        s = [(0.0, 0.0)] * (N + 1)
        s[0] = c[0]
        for x in range(1, N + 1):
            y = at(c, x)
            if y is not None:
                s[x] = (float(x), y)
        return s

    def level(stored, c0, c1, c2, value):
        if value >= stored:
            return stored
        if 2 * c0 * A + c1 < 0 and c0 != 0:
            t = -c1 / (2 * c0)
            return c0 * t * t + c1 * t + c2
        return value

    F = sampled([(0.0, 1.0), (rv, L["vign"][2]), (R, L["vign"][3])])
    G = sampled([(0.0, 1.0), (rv, level(L["vign"][2], cf[0], cf[1], cf[2], v)),
                 (R, level(L["vign"][3], cf[3], cf[4], cf[5], w))])
    firsts = [m for m in range(2, N) if F[m][1] > G[m][1]]
    if F[1][1] > G[1][1] or not firsts:
        res = [F[i] if F[i][1] < G[i][1] else G[i] for i in range(N)] + [G[N]]
    elif firsts[0] == N - 1:
        res = F[:N] + [F[N] if F[N][1] < G[N][1] else G[N]]
    else:
        m = firsts[0]
        blend = sampled([(0.0, 1.0), F[m - 1], G[m + 1], (R, min(L["vign"][3], w))])
        res = F[:m] + blend[m:]
    work[0] = res[0]
    resample(res, work, span, npts, 1.0)
    result.append(list(work))
    return result


def main():
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 4:
            continue
        block = bytes.fromhex(parts[0])
        for curve in tables(block, float(parts[1]), int(parts[2]), int(parts[3])):
            print(" ".join("%.17g %.17g" % p for p in curve))


if __name__ == "__main__":
    main()
