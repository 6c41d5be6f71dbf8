"""Model of the maximum and sensitivity scan, for ScanMaxTest.

Each line of the jobs file: "KIND W H ADDRESS FACTOR MAXB MAXG MAXR HISTOGRAM IN OUT".
KIND "bayer": IN holds a square mosaic of W x H 16-bit samples (format 17), rectangle
(0, 0, W, H), scanned as it stands. KIND "grid17" or "grid47": IN holds a honeycomb mosaic of
W x H photosites (format 17, or 47: S, R and F as three 16-bit values), which the scan sees
through the 45-degree grid conversion (h2s45_model). ADDRESS is the colour address of the
scanned image, FACTOR the maximum's scale, MAX* the source's reported maximum, HISTOGRAM 1 for
the histogram method of the sensitivity scan. OUT receives one line: the scaled maxima
(blue, green, red), the gains (red, blue, green) and the linear limit (blue, green, red), the
doubles in repr form.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h2s45_model import grid as h2s45_grid  # noqa: E402

ALLOWANCE = 1e-10
EDGE = 0.99999999


def colour_code(a, x, y):
    """0 red, 1 and 2 green, 3 blue; -1 for every other code."""
    p = 2 * (y % 2) + (x % 2)
    if 0 <= a <= 3:
        return a ^ p
    return -1


def channel_of(code):
    """Blue 0, green 1, red 2."""
    return 2 if code == 0 else (0 if code == 3 else 1)


def grid_rect(w, h):
    """The grid conversion's rectangle of the source (0, 0, W, H): left, top, right, bottom."""
    l = h - 1

    def fwd(x, y2):
        e = x + l
        d = y2 - l
        return (e - d) // 2, (e + d) // 2

    return (fwd(1, 2 * h - 1)[0], fwd(0, 0)[1], fwd(w - 1, 1)[0] + 1, fwd(w - 1, 2 * h - 1)[1] + 1)


def max_scan(img, rect, a, factor):
    left, top, right, bottom = rect
    found = [0, 0, 0]
    for y in range(top, bottom):
        line = img[y - top]
        x = left + 2
        while x < right - 2:
            code = colour_code(a, x, y)
            if 0 <= code <= 3:
                i = x - left
                v = min(int(line[i - 2]), int(line[i]), int(line[i + 2]))
                c = channel_of(code)
                found[c] = max(found[c], v)
            x += 3
    return [min(max(math.floor(v * factor + ALLOWANCE), 0), 65535) for v in found]


def crossings(poly, y):
    """The x positions where the closed outline crosses row y, ascending (an edge counts from
    its upper end, inclusive, to its lower end, exclusive)."""
    xs = []
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        if y1 == y2:
            continue
        lo, hi = min(y1, y2), max(y1, y2)
        if lo <= y < hi:
            xs.append(x1 + (y - y1) * (x2 - x1) / (y2 - y1))
    return sorted(xs)


def sensitivity_scan(img, rect, a, w, h, srcmax, histogram):
    left, top, right, bottom = rect
    m = min(srcmax)
    low, high, ds, dr = m // 8, 7 * m // 8, m // 64, m // 1024
    # The honeycomb's rectangle in columns and doubled rows, mapped with exact halves.
    l = (2 * h - 1) // 2
    corners = [(0.0, 0.0), (w - EDGE, 0.0), (w - EDGE, 2 * h - EDGE), (0.0, 2 * h - EDGE)]
    poly = []
    for x, y2 in corners:
        e = x + l
        d = y2 - l
        poly.append(((e - d) / 2, (e + d) / 2))
    half = m // 2
    width = m - half
    sum_s = [0, 0, 0]
    sum_r = [0, 0, 0]
    hi_s = [0, 0, 0]
    hi_r = [0, 0, 0]
    bin_s = [[0] * 16 for _ in range(3)]
    bin_r = [[0] * 16 for _ in range(3)]
    for y in range(top, bottom):
        xs = crossings(poly, y)
        line = img[y - top]
        for k in range(0, len(xs) - 1, 2):
            x = max(math.ceil(xs[k] - ALLOWANCE), left)
            end = math.floor(xs[k + 1] + ALLOWANCE) - 2
            while x < end and x + 2 < right:
                code = colour_code(a, x, y)
                if 0 <= code <= 3:
                    p = line[x - left]
                    q = line[x + 2 - left]
                    ps, pr, qs, qr = int(p[0]), int(p[1]), int(q[0]), int(q[1])
                    if low <= ps < m and qs < m and abs(ps - qs) <= ds and abs(pr - qr) <= dr:
                        c = channel_of(code)
                        if not histogram:
                            sum_s[c] += ps
                            sum_r[c] += pr
                            if ps > high:
                                hi_s[c] += ps
                                hi_r[c] += pr
                        else:
                            b = (ps - half) * 16 // width if ps >= half else -1
                            if 1 <= b <= 15:
                                bin_s[c][b] += ps
                                bin_r[c][b] += pr
                            else:
                                sum_s[c] += ps
                                sum_r[c] += pr
                x += 1
    ratio = [None, None, None]
    limit = list(srcmax)
    for c in range(3):
        if not histogram:
            if hi_r[c] > 0:
                ratio[c] = float(hi_s[c]) / float(hi_r[c])
            elif sum_r[c] > 0:
                ratio[c] = float(sum_s[c]) / float(sum_r[c])
            continue
        best = 0
        r13 = sum(bin_r[c][1:4])
        if r13 > 10 * m:
            r = float(sum(bin_s[c][1:4])) / float(r13)
            best = 3
            for b in range(4, 16):
                if bin_r[c][b] > 10 * m:
                    rb = float(bin_s[c][b]) / float(bin_r[c][b])
                    if 0.9 * r <= rb <= 1.1 * r:
                        best = b
            ratio[c] = r
        elif sum_r[c] > 10 * m:
            ratio[c] = float(sum_s[c]) / float(sum_r[c])
        limit[c] = half + best * width // 16
    green = ratio[1] if ratio[1] is not None else -1.0
    red = ratio[2] / green if ratio[1] is not None and ratio[2] is not None else -1.0
    blue = ratio[0] / green if ratio[1] is not None and ratio[0] is not None else -1.0
    return (red, blue, green), limit


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        kind = f[0]
        w, h, a = int(f[1]), int(f[2]), int(f[3])
        factor = float(f[4])
        srcmax = [int(v) for v in f[5:8]]
        histogram = f[8] == "1"
        values = 3 if kind == "grid47" else 1
        src = np.fromfile(f[9], dtype="<u2").reshape(h, w, values)
        maxima = [0, 0, 0]
        gains = (-1.0, -1.0, -1.0)
        limit = [0, 0, 0]
        if kind == "bayer":
            rect = (0, 0, w, h)
            maxima = max_scan(src[..., 0], rect, a, factor)
        else:
            rect = grid_rect(w, h)
            g = h2s45_grid(src.view(np.uint8).reshape(h, w, 2 * values), w, h, rect)
            g = g.view("<u2").reshape(g.shape[0], g.shape[1], values)
            if kind == "grid17":
                maxima = max_scan(g[..., 0], rect, a, factor)
            else:
                gains, limit = sensitivity_scan(g, rect, a, w, h, srcmax, histogram)
        with open(f[10], "w") as out:
            out.write(" ".join([str(v) for v in maxima] + [repr(v) for v in gains] + [str(v) for v in limit]) + "\n")


if __name__ == "__main__":
    main()
