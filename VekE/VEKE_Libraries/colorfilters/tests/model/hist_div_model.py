#!/usr/bin/python3
"""Model of the division of a 1001-bin histogram into two classes, written from its description.

Usage: hist_div_model.py IN
IN holds little-endian doubles in [0, 1]. Prints: division point, first mean, second mean,
first variance, second variance, first count, second count (the means print as 0 when their
class is empty), one per line with 17 digits.
"""
import sys

import numpy as np

v = np.fromfile(sys.argv[1], dtype="<f8")
bins = np.trunc(1000.0 * v).astype(np.int64)
h = np.bincount(bins, minlength=1001)[:1001].astype(np.float64)
d = np.arange(1001) / 1000.0
n = np.cumsum(h)
s1 = np.cumsum(h * d)
s2 = np.cumsum(h * d * d)
best, k = 1e10, 0
lower = np.zeros(1001)
upper = np.zeros(1001)
for i in range(1001):
    if n[i] > 0:
        lower[i] = s2[i] / n[i] - (s1[i] / n[i]) ** 2
    m = n[1000] - n[i]
    if m > 0:
        upper[i] = (s2[1000] - s2[i]) / m - ((s1[1000] - s1[i]) / m) ** 2
for i in range(1000):
    if lower[i] + upper[i] < best:
        best, k = lower[i] + upper[i], i
first, second = n[k], n[1000] - n[k]
out = [(k + 1) / 1000.0,
       s1[k] / first if first > 0 else 0.0,
       (s1[1000] - s1[k]) / second if second > 0 else 0.0,
       lower[k], upper[k], first, second]
print("\n".join("%.17g" % x for x in out))
