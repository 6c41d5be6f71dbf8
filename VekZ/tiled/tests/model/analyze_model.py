"""numpy model of the analysis statistics of tiled buffers, for the C++ tests.

  analyze_model.py PIXELS W H L T R B VALUE FIRST LAST WEIGHT
      PIXELS: raw little-endian 32-bit pixels (blue, green, red, alpha from the low byte),
      W x H of them, row after row, with (0, 0) the top-left pixel. Over the rectangle
      L T R B (right and bottom exclusive) prints, space-separated on one line:
      the FIRST..LAST histogram of VALUE with its two outside counters (below, above), the
      number of pixels in range, their truncated mean, the variance of the histogram about
      that mean, and the centre of gravity (x y, truncated toward zero) weighted by WEIGHT.
      VALUE: "red" (red of opaque pixels, others left out) or "green40" (green - 40).
      WEIGHT: "blue100" (blue - 100; negative weights left out).
"""
import sys

import numpy as np

NO_VALUE = -2147483648


def main():
    path = sys.argv[1]
    w, h, left, top, right, bottom = (int(v) for v in sys.argv[2:8])
    value, first, last, weight = sys.argv[8], int(sys.argv[9]), int(sys.argv[10]), sys.argv[11]
    px = np.fromfile(path, dtype="<u4").astype(np.int64).reshape(h, w)[top:bottom, left:right]
    b, g, r, a = ((px >> (8 * k)) & 0xFF for k in range(4))
    if value == "red":
        v = np.where(a == 255, r, NO_VALUE)
    elif value == "green40":
        v = g - 40
    else:
        raise SystemExit("unknown value " + value)
    inside = (v >= first) & (v <= last)
    hist = np.bincount((v[inside] - first).ravel(), minlength=last - first + 1)
    below = int(np.count_nonzero((v < first) & (v != NO_VALUE)))
    above = int(np.count_nonzero(v > last))
    count = int(np.count_nonzero(inside))
    mean = int(np.trunc(v[inside].sum() / count)) if count else 0
    levels = np.arange(first, last + 1, dtype=np.int64)
    variance = float((hist * (levels - mean) ** 2).sum()) / float(hist.sum()) if count else float("nan")
    if weight != "blue100":
        raise SystemExit("unknown weight " + weight)
    wt = b - 100
    ys, xs = np.mgrid[top:bottom, left:right]
    keep = wt >= 0
    sw = float(wt[keep].sum())
    cx = int(np.trunc(float((xs * wt)[keep].sum()) / sw)) if sw else NO_VALUE
    cy = int(np.trunc(float((ys * wt)[keep].sum()) / sw)) if sw else NO_VALUE
    out = [int(c) for c in hist] + [below, above, count, mean]
    print(" ".join(str(c) for c in out), repr(variance), cx, cy)


if __name__ == "__main__":
    main()
