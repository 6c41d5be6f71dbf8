"""Models of the lens distortion converter, for DistortionCnvTest.

Each line of the jobs file names a job and its files:
  double PARAMS POINTS OUT   the destination-to-source rule in doubles for every point
  rect PARAMS RECTS OUT      bounding source rectangles of destination rectangles (17..33 points)
  int MEMBERS LINES OUT      the fixed-point points of destination lines, from the members
PARAMS: "diag2 cx cy strength zoom angle ox oy" on the first line, then "curve n x0 y0 ..."
(n 0: none), then "affine 0" or "affine 1 sx0 sy0 ... dx3 dy3" (four source and four
destination points). POINTS: "x y" lines. RECTS: "l t r b" lines. MEMBERS: "oIx oIy odIx odIy
sinI cosI affin convert rotate" then the nine integers of the projective step (cx0 cx1 cy0 cy1
cw0 cw1 Kx Ky Kw), then "table n" and n lines "key value slope". LINES: "x y count" lines.
"""
import math
import sys

import numpy as np


def read_params(path):
    lines = [l.split() for l in open(path) if l.strip()]
    diag2, cx, cy, strength, zoom, angle, ox, oy = map(float, lines[0])
    n = int(lines[1][1])
    curve = [(float(lines[1][2 + 2 * i]), float(lines[1][3 + 2 * i])) for i in range(n)]
    affine = None
    if lines[2][1] == "1":
        v = list(map(float, lines[2][2:]))
        affine = ([(v[2 * i], v[2 * i + 1]) for i in range(4)], [(v[8 + 2 * i], v[9 + 2 * i]) for i in range(4)])
    return diag2, (cx, cy), strength, zoom, angle, (ox, oy), curve, affine


def homography(src, dst):
    # H maps src to dst: [x', y', w'] = H [x, y, 1].
    a, b = [], []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b.append(v)
    h = np.linalg.solve(np.array(a), np.array(b))
    return np.array([[h[0], h[1], h[2]], [h[3], h[4], h[5]], [h[6], h[7], 1.0]])


def interp_extrapolated(xs, ys, x):
    if x <= xs[0]:
        k = 0
    elif x >= xs[-1]:
        k = len(xs) - 2
    else:
        k = int(np.searchsorted(xs, x, side="right")) - 1
    if xs[k + 1] == xs[k]:
        return ys[k]
    return ys[k] + (ys[k + 1] - ys[k]) * (x - xs[k]) / (xs[k + 1] - xs[k])


class DoubleModel:
    def __init__(self, params):
        diag2, c, strength, zoom, angle, off, curve, affine = params
        self.o = np.array(c)
        self.od = self.o + np.array(off)
        self.inverse = None
        if affine is not None:
            self.inverse = np.linalg.inv(homography(*affine))
            self.affine_zoom = zoom
            zoom = 1.0
        self.zoom = zoom
        self.angle = angle if abs(angle) > 1e-10 else None
        self.curve = None
        if len(curve) >= 2 and abs(strength) > 1e-10:
            r = math.sqrt(diag2) / 2
            pts = sorted(((r * x / zoom) ** 2, (1 + strength * y) * zoom) for x, y in curve)
            self.curve = ([p[0] for p in pts], [p[1] for p in pts])

    def dst2src(self, p):
        v = np.array(p, dtype=float) - self.od
        if self.inverse is not None:
            q = v * self.affine_zoom
            h = self.inverse @ np.array([q[0], q[1], 1.0])
            v = h[:2] / h[2]
        if self.angle is not None:
            c, s = math.cos(self.angle), math.sin(self.angle)
            v = np.array([v[0] * c + v[1] * s, -v[0] * s + v[1] * c])
        scale = interp_extrapolated(*self.curve, v @ v) if self.curve else self.zoom
        return self.o + scale * v


def outline(r, c):
    l, t, rr, b = r
    cx, cy = l < c[0] < rr, t < c[1] < b
    pts = [(l, t)] + ([(c[0], t)] if cx else []) + [(rr, t)] + ([(rr, c[1])] if cy else [])
    pts += [(rr, b)] + ([(c[0], b)] if cx else []) + [(l, b)] + ([(l, c[1])] if cy else []) + [(l, t)]
    out = []
    for k, a in enumerate(pts):
        out.append(a)
        if k + 1 == len(pts):
            break
        n = pts[k + 1]
        for f in (0.25, 0.5, 0.75):
            out.append((a[0] + (n[0] - a[0]) * f, a[1] + (n[1] - a[1]) * f))
    return out


def wrap(v):
    return ((v + 2 ** 31) % 2 ** 32) - 2 ** 31


def mul16(a, b):
    return wrap((a * b) >> 16)


def trunc_div(n, d):
    q = abs(n) // abs(d)
    return q if (n >= 0) == (d > 0) else -q


class IntModel:
    def __init__(self, path):
        lines = [l.split() for l in open(path) if l.strip()]
        (self.oix, self.oiy, self.odix, self.odiy, self.sin, self.cos, self.affin, self.convert,
         self.rotate) = map(int, lines[0])
        self.a = list(map(int, lines[1]))
        n = int(lines[2][1])
        self.table = [tuple(map(int, lines[3 + i])) for i in range(n)]

    def scale(self, r2):
        n = len(self.table)
        if n < 2:
            return 65536
        k = 0
        for i in range(n - 1):
            if r2 >= self.table[i][0]:
                k = i
        key, value, slope = self.table[k]
        return wrap(value + wrap(((r2 - key) * slope) >> 16))

    def point(self, x, y):
        dx, dy = wrap(x - self.odix), wrap(y - self.odiy)
        s_, c_ = self.sin, self.cos
        if self.affin:
            cx0, cx1, cy0, cy1, cw0, cw1, kx, ky, kw = self.a
            den = wrap(wrap(dx * cw0) + wrap(dy * cw1) + wrap(kw))
            if den == 0:
                return (-2 ** 31, -2 ** 31)
            ax = wrap(trunc_div(wrap64((dx * cx0 + dy * cx1) * 65536 + kx), den))
            ay = wrap(trunc_div(wrap64((dx * cy0 + dy * cy1) * 65536 + ky), den))
            if self.convert:
                sq = lambda v: wrap((trunc_div(v, 256) ** 2) >> 16)
                s = self.scale(wrap(sq(ax) + sq(ay)))
                if self.rotate:
                    rx = wrap(mul16(s_, ay) + mul16(c_, ax))
                    ry = wrap(mul16(wrap(-s_), ax) + mul16(c_, ay))
                    return (wrap(self.oix + mul16(s, rx)), wrap(self.oiy + mul16(s, ry)))
                return (wrap(self.oix + mul16(s, ax)), wrap(self.oiy + mul16(s, ay)))
            if self.rotate:
                return (wrap(self.oix + mul16(c_, ax) + mul16(s_, ay)), wrap(self.oiy + mul16(wrap(-s_), ax) + mul16(c_, ay)))
            return (wrap(self.oix + ax), wrap(self.oiy + ay))
        if self.convert:
            s = self.scale(wrap(dx * dx + dy * dy))
            if self.rotate:
                rx, ry = wrap(dx * c_ + dy * s_), wrap(dy * c_ - dx * s_)
                return (wrap(self.oix + mul16(s, rx)), wrap(self.oiy + mul16(s, ry)))
            return (wrap(self.oix + s * dx), wrap(self.oiy + s * dy))
        if self.rotate:
            return (wrap(self.oix + dx * c_ + dy * s_), wrap(self.oiy + dy * c_ - dx * s_))
        return (wrap(self.oix + 65536 * dx), wrap(self.oiy + 65536 * dy))


def wrap64(v):
    return ((v + 2 ** 63) % 2 ** 64) - 2 ** 63


def main():
    for job in open(sys.argv[1]):
        if not job.strip():
            continue
        kind, a, b, out = job.split()
        with open(out, "w") as f:
            if kind == "double":
                m = DoubleModel(read_params(a))
                for l in open(b):
                    if l.strip():
                        s = m.dst2src(tuple(map(float, l.split())))
                        f.write("%.17g %.17g\n" % (s[0], s[1]))
            elif kind == "rect":
                m = DoubleModel(read_params(a))
                for l in open(b):
                    if l.strip():
                        pts = np.array([m.dst2src(p) for p in outline(tuple(map(float, l.split())), m.od)])
                        f.write("%d %.17g %.17g %.17g %.17g\n" % (len(pts), pts[:, 0].min(), pts[:, 1].min(),
                                                                  pts[:, 0].max(), pts[:, 1].max()))
            else:
                m = IntModel(a)
                for l in open(b):
                    if l.strip():
                        x, y, count = map(int, l.split())
                        f.write(" ".join("%d %d" % m.point(x + i, y) for i in range(count)) + "\n")


if __name__ == "__main__":
    main()
