"""numpy model of the zoom filter's kernel arithmetic, for the C++ tests.

  zoom_model.py KIND SRCW SRCH CH SRC8 DST8 DSTW DSTH RX RY OX OY LINEAR IN OUT

KIND is one of weighted, box, double, alpha_weighted, alpha_box, halve, enlarge_l1,
enlarge_l3, enlarge_1, enlarge_3. RX, RY, OX, OY are doubles in hexadecimal form (C's %a).
IN holds the source samples and OUT gets the destination samples, each as little-endian
signed 32-bit values, line after line, channel after channel. The model works from the
rules of the kernels alone: source lines outside the image repeat its first or last line,
columns outside it its first or last column.
"""
import math
import sys

import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def calc_pixel(p, t):
    p = [int(v) for v in p]
    d = [0] + [(p[k] - p[k - 1]) * 128 for k in range(1, 6)]
    e1 = d[2] - d[1]
    e2 = (d[3] - d[2]) - tdiv(e1, 4)
    e3 = (d[4] - d[3]) - tdiv(17 * e2, 64)
    e4 = (d[5] - d[4]) - tdiv(17 * e3, 64)
    m4 = tdiv(64 * e4, 239)
    m3 = tdiv(64 * (e3 - m4), 239)
    m2 = tdiv(4 * (e2 - m3), 15)
    a = m3 - m2
    b = 384 * m2
    c = 128 * (d[3] - m3 - 2 * m2)
    s = tdiv(t, 8)
    r = tdiv(s * (c + tdiv(s * (b + s * a), 128)), 2097152) + p[2]
    return r if r > 0 else 0


def smooth(t, thr):
    return all(abs(int(t[i]) - int(t[i + 1])) <= thr for i in range(5)) and \
        all(abs(int(t[i]) - int(t[i + 2])) <= thr for i in range(4))


class Model:
    def __init__(self, a):
        (self.kind, w, h, ch, s8, d8, dw, dh) = (a[0],) + tuple(int(v) for v in a[1:8])
        self.rx, self.ry, self.ox, self.oy = (float.fromhex(v) for v in a[8:12])
        self.linear = int(a[12]) != 0
        self.w, self.h, self.ch, self.src8, self.dst8, self.dw, self.dh = w, h, ch, s8 != 0, d8 != 0, dw, dh
        self.src = np.fromfile(a[13], dtype='<i4').astype(np.int64).reshape(h, w, ch)
        self.out_path = a[14]

    def line(self, l):
        return self.src[min(max(l, 0), self.h - 1)]

    def col(self, x):
        if not x > 0:
            return 0
        return self.w if x >= self.w else int(x)

    # ---- reductions ----
    def store_reduced(self, v):
        if self.src8:
            b = int(v) & 0xFF
            return b if self.dst8 else b * 16 + 7
        return min(int(v) >> 4, 255) if self.dst8 else min(max(int(v), 0), 65535)

    def tables(self, weighted, dbl):
        cs = []
        wx = [0.0 if dbl else 0] * (self.w + 1)
        x = 0.0
        for _ in range(self.dw):
            first = math.floor(x)
            c = self.col(first) if weighted else self.col(x + 0.5)
            cs.append(c)
            if weighted and c < self.w:
                part = 1 - (x - first)
                wx[c] = part if dbl else int(part * 256 + 0.5)
            x += self.rx
        cs.append(self.w)
        if weighted:
            for i in range(self.dw):
                for j in range(cs[i] + 1, cs[i + 1]):
                    wx[j] = 1.0 if dbl else 256
            wx[self.w] = 1.0 if dbl else 256
        return cs, wx

    def window_lines(self):
        return int(math.ceil(self.ry)) + 1

    def weighted_rows(self, y, dbl):
        L = y + self.ry
        fy, fl = y - math.floor(y), L - math.floor(L)
        if dbl:
            wt, wb, full = 1 - fy, fl, 1.0
            if wt == 0:
                s, wt = 1, 1.0
            else:
                s = 0
        else:
            wt, wb, full = int((1 - fy) * 256 + 0.5), int(fl * 256 + 0.5), 256
            s = 0
            if wt == 0:
                s, wt = 1, 256
        e = int(math.ceil(L) - math.floor(y)) - (1 if fl != 0 else 0)
        e = min(max(e, s), self.window_lines() - 1)
        rows = [(s, wt)] + [(j, full) for j in range(s + 1, e)]
        if wb > 0 and e > s:
            rows.append((e, wb))
        return rows

    def box_rows(self, y):
        L = y + self.ry
        fy, fl = y - math.floor(y), L - math.floor(L)
        s = 1 if int((1 - fy) * 256 + 0.5) < 128 else 0
        e = int(math.ceil(L) - math.floor(y)) + (1 if fl == 0 else 0) - (1 if int(fl * 256 + 0.5) < 128 else 0)
        e = min(max(e, s), self.window_lines())
        return list(range(s, e))

    def column_weights(self, cs, wx, i, vw, dbl):
        """(column, weight) pairs of destination pixel i on a row of vertical weight vw."""
        out = []
        full = 1.0 if dbl else 256

        def scale(w):
            if dbl:
                return w * vw
            return w * vw // 256 if vw < 256 else w
        for x in range(cs[i], cs[i + 1]):
            out.append((x, scale(wx[x])))
        c1 = cs[i + 1]
        if c1 < self.w and full - wx[c1] > 0:
            out.append((c1, scale(full - wx[c1])))
        return out

    def reduce(self):
        kind = self.kind
        dbl = kind == 'double'
        weighted = kind in ('weighted', 'double', 'alpha_weighted')
        cs, wx = self.tables(weighted, dbl)
        out = np.zeros((self.dh, self.dw, self.ch), dtype=np.int64)
        y = self.oy
        for line in range(self.dh):
            c = int(y)
            if weighted:
                rows = self.weighted_rows(y, dbl)
            else:
                rows = [(j, 1) for j in self.box_rows(y)]
            for i in range(self.dw):
                acc = np.zeros(self.ch + 1, dtype=np.float64 if dbl else object)
                acc[:] = 0
                for (j, vw) in rows:
                    src = self.line(c + j)
                    if weighted:
                        cols = self.column_weights(cs, wx, i, vw, dbl)
                    else:
                        cols = [(x, 1) for x in range(cs[i], cs[i + 1])]
                    for (x, w) in cols:
                        px = src[x]
                        if kind.startswith('alpha'):
                            wa = w * int(px[3])
                            for k in range(3):
                                acc[k] += wa * int(px[k])
                            acc[3] += wa
                            acc[4] += w
                        else:
                            for k in range(self.ch):
                                acc[k] += w * int(px[k])
                            acc[self.ch] += w
                for k in range(self.ch):
                    if kind.startswith('alpha'):
                        v = 0
                        if acc[3] != 0:
                            v = acc[k] // acc[3] if k < 3 else acc[3] // acc[4]
                    elif dbl:
                        v = int(acc[k] / acc[self.ch] + 1e-6) if acc[self.ch] > 0 else 0
                    else:
                        v = acc[k] // acc[self.ch] if acc[self.ch] != 0 else 0
                    out[line, i, k] = self.store_reduced(v)
            y += self.ry
        return out

    def halve(self):
        out = np.zeros((self.dh, self.dw, self.ch), dtype=np.int64)
        y = self.oy
        for line in range(self.dh):
            c = int(y)
            a, b = self.line(c), self.line(c + 1)
            for i in range(self.dw):
                x0, x1 = min(2 * i, self.w - 1), min(2 * i + 1, self.w - 1)
                v = (a[x0] + a[x1] + b[x0] + b[x1]) >> 2
                out[line, i] = v if self.dst8 else v * 16 + 7
            y += self.ry
        return out

    # ---- enlargements ----
    def vertical_fill(self, y, alpha):
        ry10 = int(self.ry * 1024)
        c = int(y)
        f = int((y - math.floor(y)) * 1024)
        n = (1023 - f) // ry10 + 1
        nxt = [f + k * ry10 for k in range(n)]
        cur = [1024 - v for v in nxt]
        taps = [self.line(c - 2 + i) for i in range(6)]
        thr = 32 if self.src8 else 512
        linear = self.linear or self.kind == 'enlarge_l1'
        rows = np.zeros((n, self.w, self.ch), dtype=np.int64)
        for x in range(self.w):
            for ch in range(self.ch):
                t = [int(taps[i][x][ch]) for i in range(6)]
                a, b = t[2], t[3]
                for k in range(n):
                    if alpha:
                        ta = [int(taps[i][x][3]) for i in range(6)]
                        a2, a3 = ta[2], ta[3]
                        if ch == 3:
                            v = a2 if a2 == a3 else (a2 * cur[k] + a3 * nxt[k]) >> 10
                        elif a2 != a3:
                            v = self.alpha_mean(a, b, cur[k], a2, nxt[k], a3)
                        elif not self.linear and len(set(ta)) == 1 and not smooth(t, thr):
                            v = calc_pixel(t, nxt[k])
                        else:
                            v = a if a == b else (a * cur[k] + b * nxt[k]) >> 10
                    elif linear or smooth(t, thr):
                        v = a if a == b else (a * cur[k] + b * nxt[k]) >> 10
                    else:
                        v = calc_pixel(t, nxt[k])
                    rows[k, x, ch] = v
        return list(rows)

    def alpha_mean(self, first, second, w1, a1, w2, a2):
        wa, wb = w1 * a1, w2 * a2
        if not self.src8:
            wa, wb = wa // 32, wb // 32
        if first == second or wb == 0:
            return first
        if wa == 0:
            return second
        return (wa * first + wb * second) // (wa + wb)

    def store_enlarged(self, v):
        if self.kind in ('enlarge_l1', 'enlarge_l3'):
            return min(max(v, 0), 255)
        if self.src8:
            c = min(max(v, 0), 255)
            return c if self.dst8 else c * 16 + 7
        return min(max(v, 0) >> 4, 255) if self.dst8 else min(max(v, 0), 65535)

    def enlarge(self):
        kind = self.kind
        alpha = kind == 'enlarge_3'
        out = np.zeros((self.dh, self.dw, self.ch), dtype=np.int64)
        thr = 32 if self.src8 else 512
        linear = self.linear or kind == 'enlarge_l1'
        wide = kind in ('enlarge_l1', 'enlarge_l3') and self.rx < 0.025
        cached = []
        y = self.oy
        for line in range(self.dh):
            if cached:
                row = cached.pop(0)
            else:
                rows = self.vertical_fill(y, alpha)
                row, cached = rows[0], rows[1:]
            x16 = int(self.ox * 65536) & 0xFFFFFFFF
            x20 = int(self.ox * 1048576)
            xd = self.ox * 1024
            step = 1024 * self.rx
            for i in range(self.dw):
                if alpha:
                    p, u = x20 >> 20, (x20 >> 10) & 0x3FF
                    x20 += int(self.rx * 1048576)
                elif not wide:
                    p, u = x16 >> 16, (x16 >> 6) & 0x3FF
                    x16 = (x16 + int(self.rx * 65536)) & 0xFFFFFFFF
                else:
                    xu = int(min(max(xd, 0.0), 4294967295.0))
                    p, u = xu >> 10, xu & 0x3FF
                    xd += step
                cols = [min(max(p - 2 + k, 0), self.w - 1) for k in range(6)]
                for ch in range(self.ch):
                    h = [int(row[cols[k]][ch]) for k in range(6)]
                    if alpha:
                        ha = [int(row[cols[k]][3]) for k in range(6)]
                        aL, aR = ha[2], ha[3]
                        if ch == 3:
                            v = aL if aL == aR else ((1024 - u) * aL + u * aR) // 1024
                        elif aL != aR:
                            v = self.alpha_mean(h[2], h[3], 1024 - u, aL, u, aR)
                        elif not self.linear and len(set(ha)) == 1 and not smooth(h, thr):
                            v = calc_pixel(h, u)
                        else:
                            v = h[2] if h[2] == h[3] else ((1024 - u) * h[2] + u * h[3]) // 1024
                    elif u == 0:
                        v = h[2]
                    elif linear or smooth(h, thr):
                        v = h[2] if h[2] == h[3] else ((1024 - u) * h[2] + u * h[3]) // 1024
                    else:
                        v = calc_pixel(h, u)
                    out[line, i, ch] = self.store_enlarged(v)
            y += self.ry
        return out


def main():
    m = Model(sys.argv[1:])
    if m.kind.startswith('enlarge'):
        out = m.enlarge()
    elif m.kind == 'halve':
        out = m.halve()
    else:
        out = m.reduce()
    out.astype('<i4').tofile(m.out_path)


if __name__ == '__main__':
    main()
