"""The hot and defective pixel stage on a Bayer mosaic, for DefectsTest.

Each line of the jobs file:
  "width height phase level dark bright margin max left top right bottom in defects out"
in holds height lines of width unsigned 16-bit samples; defects is a text file whose first line
gives the table's largest column and largest row and each further line one defect "column row"
(an empty file: no table); out receives the rectangle's lines as the stage delivers them.
"""
import math
import sys

import numpy as np

INT_MAX = 2147483647


def pad_mosaic(img):
    # Beyond the image the window repeats the two outermost rows and columns alternately, so
    # every filled sample keeps its colour: -1 takes 1, -2 takes 0, w takes w - 2, w + 1 takes
    # w - 1.
    h, w = img.shape

    def index(i, n):
        while i < 0 or i >= n:
            if i < 0:
                i += 2
            else:
                i -= 2
        return i

    rows = [index(y, h) for y in range(-2, h + 2)]
    cols = [index(x, w) for x in range(-2, w + 2)]
    return img[np.ix_(rows, cols)].astype(np.int64)


def round_long(x):
    if math.isnan(x):
        return 0
    r = math.floor(x + 0.5)
    return max(-2147483648, min(INT_MAX, r))


def correct_defects(out, pad, table, left, width, row):
    largest_col, largest_row, points = table
    listed = set(points)
    for (c, r) in sorted(p for p in points if p[1] == row):
        x = c - left
        if x < 0 or x >= width:
            continue
        found = []

        def take(dy, dx):
            col, rr, ix = c + dx, row + dy, x + dx
            if col < 0 or col > largest_col or rr < 0 or rr > largest_row or ix < 0 or ix >= width:
                return
            if (col, rr) in listed:
                return
            found.append(int(pad[rr + 2, col + 2]))

        for dy in (-2, 0, 2):
            for dx in (-2, 0, 2):
                take(dy, dx)
        if len(found) <= 3:
            m = 4
            while m < width:
                take(0, m)
                take(0, -m)
                if len(found) > 3:
                    break
                take(-2, m)
                take(2, m)
                take(-2, -m)
                take(2, -m)
                if len(found) > 3:
                    break
                m += 2
        if found:
            out[x] = sum(found) // len(found)


RB_NEIGHBOURS = [(-2, -2), (-2, 0), (-2, 2), (0, -2), (0, 2), (2, -2), (2, 0), (2, 2)]
G_NEIGHBOURS = [(-1, -1), (-1, 1), (1, -1), (1, 1), (0, -2), (0, 2), (-2, 0), (2, 0)]


def hot_pass(out, pad, phase, level, dark, bright, k, left, width, row):
    if phase < 0 or phase > 3:
        return
    ranks = {11: (1, 1), 12: (1, 2), 22: (2, 2), 23: (2, 3), 33: (3, 3)}
    if level not in ranks:
        return
    for x in range(width):
        col = left + x
        v = int(out[x])
        if not (v <= dark or v >= bright):
            continue
        a = phase ^ (((row & 1) << 1) | (col & 1))
        rb = a in (0, 3)
        r = ranks[level][0 if rb else 1]
        n = sorted(int(pad[row + 2 + dy, col + 2 + dx]) for dy, dx in (RB_NEIGHBOURS if rb else G_NEIGHBOURS))
        lo, hi = n[r - 1], n[8 - r]
        m = ((hi - lo) * k) >> 8
        if v < lo - m:
            out[x] = lo - m
        elif v > hi + m:
            out[x] = hi + m


def run(job):
    (w, h, phase, level, dark_f, bright_f, margin, mx, left, top, right, bottom, src, dfile, dst) = job.split()
    w, h, phase, level, mx = int(w), int(h), int(phase), int(level), int(mx)
    left, top, right, bottom = int(left), int(top), int(right), int(bottom)
    dark_f, bright_f, margin = float(dark_f), float(bright_f), float(margin)
    img = np.fromfile(src, dtype="<u2").reshape(h, w)
    pad = pad_mosaic(img)
    table = None
    with open(dfile) as f:
        lines = [l.split() for l in f if l.strip()]
    if lines:
        table = (int(lines[0][0]), int(lines[0][1]), [(int(a), int(b)) for a, b in lines[1:]])
    if dark_f < 0 and bright_f < 0:
        level = 0
    k = max(0, min(32767, round_long(margin * 256.0)))
    dark = -1 if dark_f < 0 else round_long(dark_f * mx)
    bright = INT_MAX if bright_f < 0 else round_long(bright_f * mx)
    width = right - left
    result = []
    for row in range(top, bottom):
        out = [int(pad[row + 2, c + 2]) for c in range(left, right)]
        if table and table[2]:
            correct_defects(out, pad, table, left, width, row)
        if level != 0:
            hot_pass(out, pad, phase, level, dark, bright, k, left, width, row)
        result.append(out)
    np.array(result, dtype="<u2").tofile(dst)


def main():
    with open(sys.argv[1]) as f:
        for job in f:
            if job.strip():
                run(job)


if __name__ == "__main__":
    main()
