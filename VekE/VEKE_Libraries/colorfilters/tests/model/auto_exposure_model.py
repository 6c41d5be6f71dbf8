#!/usr/bin/python3
"""Model of the automatic exposure calculation, written from its description.

Usage: auto_exposure_model.py IN
IN: first line: max B G R, black B G R, red gain, blue gain, the matrix by columns (9 values),
target, mean low and high percentile, highlight, highlight percentile, histogram size, weight
offset, lowest and highest correction. Then one line per cell with a valid mean, in scan order:
mean B G R, counts B G R, deviations B G R.
Prints the clamped correction, the three mean levels, the three highlight levels and the
unclamped correction, one per line with 17 digits.
"""
import math
import sys

import numpy as np


def sat32(v):
    if not (v >= -2147483648.0):
        return -2147483648
    if v > 2147483647.0:
        return 2147483647
    return int(math.trunc(v))


def tdiv(a, b):  # integer division toward zero
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def log2(x):
    return math.log(x) / math.log(2)


def hist_point(counts, total, percent, n):
    if total <= 0:
        return -1
    t = total * percent // 100
    c = counts[0] + counts[1]
    if c >= t:
        return 0
    for j in range(2, n + 1):
        c += counts[j]
        if c >= t:
            return j - 1
    return n - 1


lines = open(sys.argv[1]).read().split("\n")
h = [float(x) for x in lines[0].split()]
mx, bk = [int(x) for x in h[0:3]], [int(x) for x in h[3:6]]
gain_r, gain_b = h[6], h[7]
mat = np.array(h[8:17]).reshape(3, 3).T  # rows: output channel, columns: B G R
a, pct_lo, pct_hi, hl, hl_pct, hsize, woff, lowest, highest = h[17:26]
pct_lo, pct_hi, hl_pct, hsize = int(pct_lo), int(pct_hi), int(hl_pct), int(hsize)
L = min(mx[i] - bk[i] for i in range(3))
E = log2(1 / a)
T = log2(hl / a)
U = L * a * a
Q = a / 32
nb = 2 * hsize
s = hsize / (2 * E)


def ev(x):
    return -5.0 if x < Q else log2(x / a)


entries = []
for line in lines[1:]:
    if not line.strip():
        continue
    v = [float(x) for x in line.split()]
    b, g, r = int(v[0]) - bk[0], int(v[1]) - bk[1], int(v[2]) - bk[2]
    bal = [min(L, b * gain_b), min(L, g), min(L, r * gain_r)]
    o = [sat32(mat[c, 0] * bal[0] + mat[c, 1] * bal[1] + mat[c, 2] * bal[2]) for c in range(3)]
    w = sum(v[3 + i] * (v[6 + i] / max(float((b, g, r)[i]), U) + woff) for i in range(3))
    entries.append((o, sat32(math.floor(w + 0.5))))
wmax = max([0] + [e[1] for e in entries])

# [hist][bin] -> sums(3), count; hist 0..2 level, 3..5 highlight
sums = np.zeros((6, nb + 2, 3), dtype=object)
sums[:] = 0
cnt = [[0] * (nb + 2) for _ in range(6)]
tot = [0] * 6
for o, w in entries:
    V = w * 256 // wmax if wmax > 0 else 1
    chroma = sat32(math.floor((max(o) - min(o)) / L * 256 + 0.5))
    for c in range(3):
        k = sat32(math.floor((ev(o[c] / L) + E) * s + 0.5))
        e = 0 if k < 0 else (nb + 1 if k > nb else 1 + k * nb // (nb + 1))
        for hist, weight in ((c, V), (3 + c, 1 if o[c] == min(o) else chroma)):
            for j in range(3):
                sums[hist, e, j] += weight * o[j]
            cnt[hist][e] += weight
            tot[hist] += weight

mean, high = [], []
for c in range(3):
    lo = hist_point(cnt[c], tot[c], pct_lo, nb)
    hi = hist_point(cnt[c], tot[c], pct_hi, nb)
    S = W = 0.0
    used = ([0] if lo == 0 else []) + [k + 1 for k in range(max(lo, 0), hi + 1) if 0 <= k < nb]
    for e in used:
        n = cnt[c][e]
        if n > 0:
            S += ev(tdiv(sums[c, e, c], n) / L) * math.sqrt(n)
            W += math.sqrt(n)
    mean.append(S / W if W > 0 and hi >= lo - 1 else 0.0)
    p = hist_point(cnt[3 + c], tot[3 + c], hl_pct, nb)
    hv = 0.0
    if 0 <= p < nb and cnt[3 + c][p + 1] > 0:
        hv = ev(tdiv(sums[3 + c, p + 1, c], cnt[3 + c][p + 1]) / L)
    high.append(hv)
cand = sorted([-mean[0], -mean[1], -mean[2], T - high[0], T - high[1], T - high[2]])
computed = (cand[1] + cand[2]) / 2
clamped = lowest if computed < lowest else (highest if computed > highest else computed)
print("\n".join("%.17g" % x for x in [clamped] + mean + high + [computed]))
