#!/usr/bin/python3
"""Model of the Lab lookup-table transform (table maker and line transform), written from its
description and from that of the 2.5-D polar polyline it builds on.

Usage: labtransform_model.py POINTS PIXELS OUT
POINTS: the count n, then n source points and n target points, each x y z (record units).
PIXELS: 48-bit perceptual pixels (unsigned L, signed channel 1, signed channel 2, 16-bit
little-endian). OUT receives the 129 x 129 nodes (row i along channel 2, node j along channel 1;
new channel 1, new channel 2, gain as signed 16-bit values), then the transformed pixels.
"""
import math
import sys

import numpy as np

TWO_PI = 6.283185307179586
PI = 3.141592653589793


def polar(p):
    r = math.sqrt(p[0] * p[0] + p[1] * p[1])
    return [r, 0.0 if r == 0 else math.atan2(p[1], p[0]), p[2]]


def build_curves(src, dst):
    n = len(src)
    cs = [None] + [polar(p) for p in src] + [None]
    ts = [None] + [polar(p) for p in dst] + [None]
    for i in range(1, n):
        for j in range(i + 1, n + 1):
            if cs[i][1] > cs[j][1]:
                cs[i], cs[j] = cs[j], cs[i]
                ts[i], ts[j] = ts[j], ts[i]
    cs[0] = [cs[n][0], cs[n][1] - TWO_PI, cs[n][2]]
    cs[n + 1] = [cs[1][0], cs[1][1] + TWO_PI, cs[1][2]]
    ts[0], ts[n + 1] = ts[n], ts[1]
    radius, angle, gain = [], [], []
    for (rs, th, zs), (rt, tt, zt) in zip(cs, ts):
        radius.append((th, rt / rs))
        d = tt - th
        if d <= -PI:
            d += TWO_PI
        if d > PI:
            d -= TWO_PI
        angle.append((th, d))
        gain.append((th, (zt / zs - 1) / rs + 1))
    return [sorted(c, key=lambda p: p[0]) for c in (radius, angle, gain)]


def evaluate(curve, x):
    xs = [p[0] for p in curve]
    k = 0
    while k + 2 < len(curve) and x >= xs[k + 1]:
        k += 1
    (x0, y0), (x1, y1) = curve[k], curve[k + 1]
    dx = x1 - x0
    return y0 if dx == 0 else y0 + (x - x0) * (y1 - y0) / dx


def node_value(v, limit):
    if math.isnan(v):
        return -limit
    r = math.floor(v + 0.5)
    return int(min(max(r, -limit), limit))


def make_nodes(src, dst):
    s = [(p[0] * 256, p[1] * 128, p[2] * 128) for p in src]
    t = [(p[0] * 256, p[1] * 128, p[2] * 128) for p in dst]
    curves = build_curves(s, t) if s else None
    nodes = np.zeros((129, 129, 3), dtype=np.int64)
    for i in range(129):
        y = i * 64000 / 127 - 32000
        for j in range(129):
            x = j * 64000 / 127 - 32000
            if curves:
                radius, angle, gain = curves
                r = math.sqrt(x * x + y * y)
                th = 0.0 if r == 0 else math.atan2(y, x)
                th2 = th + evaluate(angle, th)
                r2 = r * evaluate(radius, th)
                c = math.cos(th2)
                if -PI <= th2 <= PI:
                    sn = math.sqrt(max(0.0, 1 - c * c))
                    if th2 < 0:
                        sn = -sn
                else:
                    sn = math.sin(th2)
                nx, ny, g = c * r2, sn * r2, ((evaluate(gain, th) - 1) * r + 1) * 16384
            else:
                nx, ny, g = x, y, 16384
            nodes[i, j] = (node_value(nx, 32000), node_value(ny, 32000), node_value(g, 32767))
    return nodes


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def position(a):
    if a <= -32000:
        return 0, 0
    if a >= 32000:
        return 127, 0
    u = (a + 32000) * 127
    i = u // 64000
    return i, (u - i * 64000) * 256 // 64000


def transform(nodes, px):
    out = px.copy()
    for k, (L, a, b) in enumerate(px.tolist()):
        i1, f1 = position(a)
        i2, f2 = position(b)
        rows = []
        for r in (i2, i2 + 1) if f2 else (i2,):
            if f1:
                rows.append([trunc_div(int(nodes[r, i1, c]) * (256 - f1) + int(nodes[r, i1 + 1, c]) * f1, 256)
                             for c in range(3)])
            else:
                rows.append([int(v) for v in nodes[r, i1]])
        v = [trunc_div(rows[0][c] * (256 - f2) + rows[1][c] * f2, 256) for c in range(3)] if f2 else rows[0]
        out[k] = (min(max(trunc_div(L * v[2], 16384), 0), 65535), v[0], v[1])
    return out


def main():
    with open(sys.argv[1]) as f:
        values = [float(v) for v in f.read().split()]
    n = int(values[0])
    pts = [values[1 + 3 * i:4 + 3 * i] for i in range(2 * n)]
    nodes = make_nodes(pts[:n], pts[n:])
    raw = np.fromfile(sys.argv[2], dtype="<u2").reshape(-1, 3)
    px = np.stack([raw[:, 0].astype(np.int64), raw[:, 1].view("<i2").astype(np.int64),
                   raw[:, 2].view("<i2").astype(np.int64)], axis=1)
    out = transform(nodes, px)
    with open(sys.argv[3], "wb") as f:
        f.write(nodes.astype("<i2").tobytes())
        packed = np.stack([out[:, 0].astype("<u2"), out[:, 1].astype("<i2").view("<u2"),
                           out[:, 2].astype("<i2").view("<u2")], axis=1)
        f.write(packed.tobytes())


if __name__ == "__main__":
    main()
