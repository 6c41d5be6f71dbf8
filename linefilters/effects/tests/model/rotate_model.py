"""Model of the rotate filter's sampling, for the C++ tests, written from the rules of the
kernels alone (the filter's code is not consulted).

  rotate_model.py JOBS

JOBS is a text file of jobs, one a line, each the words
  KERNEL W H CH WIDE D ANGLE OX OY FIRST COUNT BLANK IN OUT

KERNEL: 1 to 4 for GetLine1 to GetLine4, 0 for GetPixel (a pixel without a result is -1 in
every channel). W, H, CH: source size and samples per pixel; WIDE: 1 for 16-bit samples.
D: the output side. ANGLE, OX, OY: the angle in degrees and the centre's offset, doubles in
C's %a form. FIRST, COUNT: the output lines to compute. BLANK: the four blank samples,
comma-separated. IN holds the source samples, OUT gets the output samples, both as
little-endian signed 32-bit values, line after line, pixel after pixel, channel after channel.
"""
import math
import sys

import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def trunc_int(x):
    return int(math.trunc(x))


def calc_pixel(p, t):
    p = [int(v) for v in p]
    d = [0] + [(p[k] - p[k - 1]) * 128 for k in range(1, 6)]
    e1 = d[2] - d[1]
    e2 = (d[3] - d[2]) - tdiv(e1, 4)
    e3 = (d[4] - d[3]) - tdiv(17 * e2, 64)
    e4 = (d[5] - d[4]) - tdiv(17 * e3, 64)
    e4 = tdiv(64 * e4, 239)
    e3 = tdiv(64 * (e3 - e4), 239)
    e2 = tdiv(4 * (e2 - e3), 15)
    a = e3 - e2
    b = 384 * e2
    c = 128 * (d[3] - e3 - 2 * e2)
    s = tdiv(t, 8)
    r = tdiv(s * (c + tdiv(s * (b + s * a), 128)), 2097152) + p[2]
    return r if r > 0 else 0


def smooth(p, thr):
    return all(abs(p[k] - p[k + 1]) <= thr for k in range(5)) and \
        all(abs(p[k] - p[k + 2]) <= thr for k in range(4))


def pair(a, b, t):
    return b if a == b else tdiv(a * (1024 - t) + b * t, 1024)


class Model:
    def __init__(self, a):
        self.kernel = int(a[0])
        self.w, self.h, self.ch, self.wide, self.d = (int(v) for v in a[1:6])
        self.angle, self.ox, self.oy = (float.fromhex(v) for v in a[6:9])
        self.first, self.count = int(a[9]), int(a[10])
        self.blank = [int(v) for v in a[11].split(',')]
        self.src = np.fromfile(a[12], dtype='<i4').astype(np.int64).reshape(self.h, self.w, self.ch).tolist()
        self.out_path = a[13]
        self.thr = 512 if self.wide else 32
        # Geometry of Open.
        s = 1.0 if self.angle > 0 else -1.0
        ang = math.fmod(abs(self.angle), 360.0)
        while ang > 180:
            ang -= 360
        rad = s * ang * math.pi / 180
        self.dsin = math.sin(-rad)
        self.dcos = math.cos(rad)
        self.sin10 = trunc_int(self.dsin * 1024)
        self.cos10 = trunc_int(self.dcos * 1024)
        self.cx = self.w * 0.5 + self.ox
        self.cy = self.h * 0.5 + self.oy
        self.cx15 = trunc_int(32768.0 * self.cx)
        self.cy15 = trunc_int(32768.0 * self.cy)
        self.half = self.d * 0.5
        self.fixed = self.d <= 65535

    def px(self, x, y):
        if x < 0 or y < 0 or x >= self.w or y >= self.h:
            return self.blank[:self.ch]
        return self.src[y][x]

    def store(self, v):
        if v < 0:
            v = 0
        if not self.wide and v > 255:
            v = 255
        return v & 0xFFFF

    def reduce(self, p, f):
        if smooth(p, self.thr):
            return pair(p[2], p[3], f)
        return calc_pixel(p, f)

    def apair(self, a, b, aa, ab, t):
        if aa == ab:
            return pair(a, b, t)
        wa = (1024 - t) * aa
        wb = t * ab
        if self.wide:
            wa = tdiv(wa, 4096)
            wb = tdiv(wb, 4096)
        if a == b:
            return a
        if wa == 0:
            return b
        if wb == 0:
            return a
        return tdiv(a * wa + b * wb, wa + wb)

    # ---- one pixel per kernel ----
    def linear(self, x0, y0, fx, fy):
        w00 = (32768 - fx) * (32768 - fy) // 32768
        w10 = fx * (32768 - fy) // 32768
        w11 = fx * fy // 32768
        w01 = (32768 - fx) * fy // 32768
        a, b, c, d = self.px(x0, y0), self.px(x0 + 1, y0), self.px(x0 + 1, y0 + 1), self.px(x0, y0 + 1)
        return [((w00 * a[k] + w10 * b[k] + w11 * c[k] + w01 * d[k]) & 0xFFFFFFFF) >> 15 for k in range(self.ch)]

    def linear_double(self, x0, y0, fx, fy):
        w00 = (1 - fx) * (1 - fy)
        w10 = fx * (1 - fy)
        w11 = fx * fy
        w01 = (1 - fx) * fy
        a, b, c, d = self.px(x0, y0), self.px(x0 + 1, y0), self.px(x0 + 1, y0 + 1), self.px(x0, y0 + 1)
        return [trunc_int(w00 * a[k] + w10 * b[k] + w11 * c[k] + w01 * d[k]) for k in range(self.ch)]

    def block(self, x0, y0):
        # block[j][k]: row y0 - 2 + j, column x0 - 2 + k
        return [[self.px(x0 - 2 + k, y0 - 2 + j) for k in range(6)] for j in range(6)]

    def cubic(self, x0, y0, fx, fy):
        b = self.block(x0, y0)
        out = []
        for c in range(self.ch):
            cols = [self.reduce([b[j][k][c] for j in range(6)], fy) for k in range(6)]
            out.append(self.store(self.reduce(cols, fx)))
        return out

    def alpha_linear(self, x0, y0, fx, fy):
        d, f, e, g = self.px(x0, y0), self.px(x0, y0 + 1), self.px(x0 + 1, y0), self.px(x0 + 1, y0 + 1)
        out = [0] * 4
        left = pair(d[3], f[3], fy)
        right = pair(e[3], g[3], fy)
        out[3] = self.store(pair(left, right, fx))
        for c in (2, 1, 0):
            lv = self.apair(d[c], f[c], d[3], f[3], fy)
            rv = self.apair(e[c], g[c], e[3], g[3], fy)
            out[c] = self.store(self.apair(lv, rv, left, right, fx))
        return out

    def alpha_cubic(self, x0, y0, fx, fy):
        b = self.block(x0, y0)
        out = [0] * 4
        a2, a3, red = [], [], []
        const = False
        for k in range(6):
            p = [b[j][k][3] for j in range(6)]
            a2.append(p[2])
            a3.append(p[3])
            const = all(v == p[0] for v in p)
            red.append(self.reduce(p, fy))
        out[3] = self.store(self.reduce(red, fx))
        for c in (2, 1, 0):
            cols = []
            for k in range(6):
                p = [b[j][k][c] for j in range(6)]
                if smooth(p, self.thr) or not const:
                    cols.append(self.apair(p[2], p[3], a2[k], a3[k], fy))
                else:
                    cols.append(calc_pixel(p, fy))
            if smooth(cols, self.thr) or not const:
                v = self.apair(cols[2], cols[3], red[2], red[3], fx)
            else:
                v = calc_pixel(cols, fx)
            out[c] = self.store(v)
        return out

    def pixel(self, i, line):
        """Output samples of pixel i of a line; None where GetPixel has no result."""
        k = self.kernel
        if self.fixed:
            dx = 32 * i - 16 * self.d
            dy = 32 * line - 16 * self.d
            u = dx * self.cos10 + dy * self.sin10 + self.cx15
            v = dy * self.cos10 - dx * self.sin10 + self.cy15
            if k in (0, 1):
                x0, y0 = u >> 15, v >> 15
                if x0 + 1 < 0 or y0 + 1 < 0 or x0 > self.w or y0 > self.h:
                    return None
                return self.linear(x0, y0, u - (x0 << 15), v - (y0 << 15))
            u, v = tdiv(u, 32), tdiv(v, 32)
            x0, y0 = u >> 10, v >> 10
            fx, fy = u - (x0 << 10), v - (y0 << 10)
        else:
            dx = i - self.half
            ly = line - self.half
            u = ly * self.dsin + self.cx + dx * self.dcos
            v = ly * self.dcos + self.cy - dx * self.dsin
            x0, y0 = math.floor(u), math.floor(v)
            if k in (0, 1):
                if x0 + 1 < 0 or y0 + 1 < 0 or x0 > self.w or y0 > self.h:
                    return None
                return self.linear_double(x0, y0, u - x0, v - y0)
            fx, fy = trunc_int((u - x0) * 1024), trunc_int((v - y0) * 1024)
        if x0 + 1 < 0 or y0 + 1 < 0 or x0 >= self.w or y0 >= self.h:
            return None
        if k == 2:
            return self.cubic(x0, y0, fx, fy)
        if k == 3:
            return self.alpha_linear(x0, y0, fx, fy)
        return self.alpha_cubic(x0, y0, fx, fy)

    def run(self):
        out = np.zeros((self.count, self.d, self.ch), dtype='<i4')
        blank = self.blank[:self.ch]
        for n in range(self.count):
            line = self.first + n
            for i in range(self.d):
                r = self.pixel(i, line)
                if r is None:
                    r = [-1] * self.ch if self.kernel == 0 else blank
                out[n, i, :] = r
        out.tofile(self.out_path)


if __name__ == '__main__':
    with open(sys.argv[1]) as jobs:
        for job in jobs:
            if job.strip():
                Model(job.split()).run()
