#!/usr/bin/python3
"""Model of the polar polyline converters (2.5-D form), written from their description.

Usage: polar_model.py IN OUT
IN (text): "cx cy", then n, then n lines "sx sy sz tx ty tz" (control and target points), then
m, then m lines "x y z" (points to convert).
OUT (text): the radius, angle and gain curves (n + 2 lines "x y" each, in that order), then
one line "x y z" per converted point. Numbers are written with 17 significant digits.
"""
import math
import sys

import numpy as np

TWO_PI = 6.283185307179586
PI = 3.141592653589793


def polar(p, c):
    dx, dy = p[0] - c[0], p[1] - c[1]
    r = math.sqrt(dx * dx + dy * dy)
    return [r, 0.0 if r == 0 else math.atan2(dy, dx), p[2]]


def curves(c, src, dst):
    n = len(src)
    s = [None] + [polar(p, c) for p in src] + [None]
    t = [None] + [polar(p, c) for p in dst] + [None]
    for i in range(1, n):
        for j in range(i + 1, n + 1):
            if s[i][1] > s[j][1]:
                s[i], s[j] = s[j], s[i]
                t[i], t[j] = t[j], t[i]
    s[0] = [s[n][0], s[n][1] - TWO_PI, s[n][2]]
    s[n + 1] = [s[1][0], s[1][1] + TWO_PI, s[1][2]]
    t[0], t[n + 1] = list(t[n]), list(t[1])
    radius, angle, gain = [], [], []
    for k in range(n + 2):
        rs, ts, zs = s[k]
        rt, tt, zt = t[k]
        radius.append((ts, rt / rs))
        d = tt - ts
        if d <= -PI:
            d += TWO_PI
        elif d > PI:
            d -= TWO_PI
        angle.append((ts, d))
        gain.append((ts, (zt / zs - 1) / rs + 1))
    return radius, angle, gain


def evaluate(curve, x):
    xs = [p[0] for p in curve]
    ys = [p[1] for p in curve]
    k = int(np.searchsorted(xs, x, side='right')) - 1
    k = min(max(k, 0), len(xs) - 2)
    x0, x1, y0, y1 = xs[k], xs[k + 1], ys[k], ys[k + 1]
    if x1 == x0:
        return y0
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0)


def convert(c, radius, angle, gain, p):
    dx, dy = p[0] - c[0], p[1] - c[1]
    r = math.sqrt(dx * dx + dy * dy)
    theta = 0.0 if r == 0 else math.atan2(dy, dx)
    t2 = theta + evaluate(angle, theta)
    r2 = r * evaluate(radius, theta)
    C = math.cos(t2)
    if -PI <= t2 <= PI:
        S = math.sqrt(1 - C * C)
        if t2 < 0:
            S = -S
    else:
        S = math.sin(t2)
    g = (evaluate(gain, theta) - 1) * r + 1
    return C * r2 + c[0], S * r2 + c[1], p[2] * g


def main():
    lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
    c = [float(v) for v in lines[0]]
    n = int(lines[1][0])
    pairs = [[float(v) for v in l] for l in lines[2:2 + n]]
    m = int(lines[2 + n][0])
    queries = [[float(v) for v in l] for l in lines[3 + n:3 + n + m]]
    radius, angle, gain = curves(c, [p[:3] for p in pairs], [p[3:] for p in pairs])
    out = []
    for curve in (radius, angle, gain):
        out += ['%.17g %.17g' % p for p in curve]
    out += ['%.17g %.17g %.17g' % convert(c, radius, angle, gain, q) for q in queries]
    open(sys.argv[2], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
