#!/usr/bin/env python3
"""Models of the doubling stages, written from their descriptions, for the stage tests.

Usage: resize_model.py JOBS
JOBS is a text file, one job a line: KIND SAMPLES WIDTH HEIGHT LEFT TOP RIGHT BOTTOM IN OUT
  KIND     v0 (vertical, two-line mean), v1 (vertical, six-line spline), h (horizontal mean)
  SAMPLES  16-bit samples per pixel (3 or 1)
  WIDTH, HEIGHT  of the source image, whose top-left pixel is (0, 0)
  LEFT .. BOTTOM the output rectangle (right and bottom exclusive)
  IN       the source, WIDTH x HEIGHT pixels of SAMPLES unsigned 16-bit little-endian values
  OUT      receives the output rectangle's pixels, line by line, in the same form
Beyond the image a column repeats the image column of the same parity nearest to the edge
(column -1 is column 1, column -2 column 0, column WIDTH column WIDTH - 2, and so on), and so
does a row above or below the image, whatever rectangle is asked for.
"""
import sys

import numpy as np


def mirror(i, n):
    """Indices of rows (columns) i of an image of n, beyond it by same-parity repetition."""
    i = np.array(i, dtype=np.int64)
    low = i < 0
    i[low] += 2 * ((-i[low] + 1) // 2)
    high = i >= n
    i[high] -= 2 * ((i[high] - n) // 2 + 1)
    return i


def tdiv(a, b):
    """Integer division truncating toward zero (b > 0)."""
    return np.sign(a) * (np.abs(a) // b)


def spline(p):
    """The halfway value between p[2] and p[3] of the six-sample spline, held to 0..65535."""
    p = [q.astype(np.int64) for q in p]
    steps = [np.abs(p[i] - p[i + 1]) <= 32 for i in range(5)]
    seconds = [np.abs(p[i - 1] - p[i + 1]) <= 32 for i in range(1, 5)]
    flat = np.logical_and.reduce(steps + seconds)
    d = [p[i + 1] - p[i] for i in range(5)]
    e = [None] + [d[i] - d[i - 1] for i in range(1, 5)]
    f2 = e[2] - tdiv(e[1], 4)
    f3 = e[3] - tdiv(f2, 4)
    f4 = e[4] - tdiv(f3, 4)
    h3 = f3 - tdiv(f4, 4)
    h2 = f2 - tdiv(h3, 4)
    a = tdiv(h2, 4)
    b = tdiv(h3, 4)
    t = d[2] - (b + 2 * a) + tdiv(3 * a + tdiv(b - a, 2), 2)
    v = p[2] + tdiv(t, 2)
    v = np.where(v < 1, 0, np.minimum(v, 65535))
    return np.where(flat, (p[2] + p[3]) // 2, v)


def vertical(img, kind, left, top, right, bottom):
    h = img.shape[0]
    cols = np.arange(left, right)
    out = []
    for y in range(top, bottom):
        k = y // 2
        if y % 2 == 0:
            out.append(img[mirror([k], h)[0], cols])
        elif kind == "v0":
            a = img[mirror([k], h)[0], cols].astype(np.int64)
            b = img[mirror([k + 1], h)[0], cols].astype(np.int64)
            out.append((a + b) >> 1)
        else:
            rows = mirror(range(k - 2, k + 4), h)
            out.append(spline([img[r, cols] for r in rows]))
    return np.array(out)


def horizontal(img, left, top, right, bottom):
    w = img.shape[1]
    xs = np.arange(left, right)
    s = xs // 2
    a = img[top:bottom][:, mirror(s, w)].astype(np.int64)
    b = img[top:bottom][:, mirror(s + 1, w)].astype(np.int64)
    odd = (xs % 2 == 1)[None, :, None]
    return np.where(odd, (a + b) >> 1, a)


def main():
    for job in open(sys.argv[1]).read().split("\n"):
        if not job.strip():
            continue
        kind, samples, w, h, left, top, right, bottom, src, dst = job.split()
        samples, w, h, left, top, right, bottom = map(int, (samples, w, h, left, top, right, bottom))
        img = np.fromfile(src, dtype="<u2").reshape(h, w, samples)
        if kind == "h":
            out = horizontal(img, left, top, right, bottom)
        else:
            out = vertical(img, kind, left, top, right, bottom)
        out.astype("<u2").tofile(dst)


if __name__ == "__main__":
    main()
