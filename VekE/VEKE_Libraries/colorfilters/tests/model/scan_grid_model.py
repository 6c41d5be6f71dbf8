#!/usr/bin/python3
"""Model of the automatic scan's grid and result, written from its description.

Usage: scan_grid_model.py HEADER PIXELS OUT
HEADER: one line: format (48 or 17), left, top, width, height of the scanned rectangle, the
saturation levels blue, green, red, the luminance weights blue, green, red (per 4096), the colour
address, the specular percent, then the grid sizes asked of the result.
PIXELS: the rectangle's samples, 16-bit little-endian, row by row (blue, green, red per pixel for
format 48, one sample for format 17); "-" for the geometry alone (no pixel, no cell statistics).
OUT receives:
  area LEFT TOP RIGHT BOTTOM        the scan's cell rectangle
  lutx C0 C1 ...                    the grid column of each image column
  luty R0 R1 ...                    the grid row of each image row
then per grid size:
  result SIZE LEFT TOP RIGHT BOTTOM
and with pixels one line per cell of that rectangle, rows top to bottom:
  X Y SUM0..3 COUNT0..3 SD0..2 AVGVALID AVGB AVGG AVGR AVGL SPECVALID A0..3 B0..3
(doubles with 17 significant digits).
"""
import math
import sys

import numpy as np

GRID = 160
BINS = 66  # bin 0 below the low limit, 1 .. 64 in range, 65 above the high limit
ALLOWANCE = 1e-10


def round_half_up(v):
    return int(math.floor(v + 0.5))


def luminance(b, g, r, w):
    s = b * w[0] + g * w[1] + r * w[2]
    q = abs(s) // 4096
    return q if s >= 0 else -q


def clamp32(v):
    return max(-2**31, min(2**31 - 1, v))


head = open(sys.argv[1]).read().split()
fmt, left, top, width, height = (int(v) for v in head[0:5])
maxima = [int(v) for v in head[5:8]]
weights = [int(v) for v in head[8:11]]
address = int(head[11])
specular = float(head[12])
sizes = [int(v) for v in head[13:]]
right, bottom = left + width, top + height

# Grid mapping: the longer side spans 158 cells around cell 80.
s = min(max(min(158.0 / width, 158.0 / height), 0.0), 30000.0)
scale16, off_x, off_y = 65536, 0, 0
if s > 0:
    scale16 = round_half_up(s * 65536)
    off_x = round_half_up(80 - (float(left) + right) * s / 2)
    off_y = round_half_up(80 - (float(top) + bottom) * s / 2)
lutx = np.array([((left + i) * scale16 >> 16) + off_x for i in range(width)], dtype=np.int64)
luty = np.array([((top + i) * scale16 >> 16) + off_y for i in range(height)], dtype=np.int64)
area = (int(lutx[0]), int(luty[0]), int(lutx[-1]) + 1, int(luty[-1]) + 1)

low = luminance(0, 0, 0, weights) + 10
high = luminance(maxima[0], maxima[1], maxima[2], weights) - 10

# Per scan cell: sums, squares (each sample's square / 256, rounded down) and counts of four
# slots, and the bins' blue, green, red sums and counts.
sums = np.zeros((GRID * GRID, 4), dtype=np.int64)
squares = np.zeros((GRID * GRID, 4), dtype=np.int64)
counts = np.zeros((GRID * GRID, 4), dtype=np.int64)
bins = np.zeros((GRID * GRID, BINS, 4), dtype=np.int64)
with_pixels = sys.argv[2] != "-"


def add(index, slot, values):
    sums[:, slot] += np.bincount(index, weights=values.astype(np.float64), minlength=GRID * GRID).astype(np.int64)
    squares[:, slot] += np.bincount(index, weights=(values * values // 256).astype(np.float64),
                                    minlength=GRID * GRID).astype(np.int64)
    counts[:, slot] += np.bincount(index, minlength=GRID * GRID)


if with_pixels:
    data = np.fromfile(sys.argv[2], dtype="<u2").astype(np.int64)
    if fmt == 48:
        px = data.reshape(height, width, 3)
        cell = (luty[:, None] * GRID + lutx[None, :]).ravel()
        b, g, r = (px[:, :, k].ravel() for k in range(3))
        lum = b * weights[0] + g * weights[1] + r * weights[2]
        lum = np.sign(lum) * (np.abs(lum) // 4096)
        bin_of = np.where(lum < low, 0, np.where(lum > high, 65, 1 + (lum - low) * 64 // (high - low + 1)))
        for slot, v in enumerate((b, g, r)):
            add(cell, slot, v)
        at = cell * BINS + bin_of
        flat = bins.reshape(GRID * GRID * BINS, 4)
        for k, v in enumerate((b, g, r)):
            flat[:, k] += np.bincount(at, weights=v.astype(np.float64), minlength=GRID * GRID * BINS).astype(np.int64)
        flat[:, 3] += np.bincount(at, minlength=GRID * GRID * BINS)
    else:
        px = data.reshape(height, width)
        first = np.arange(width) - (np.arange(width) & 1)  # a pair goes into its first pixel's cell
        for row in range(height):
            y = top + row
            phase = address ^ ((y & 1) * 2 + (left & 1))
            # Phases 0 .. 3 start with red, green of a red row, green of a blue row, blue; slots
            # blue 0, green of a blue row 1, red 2, green of a red row 3.
            even_slot, odd_slot = {0: (2, 3), 1: (3, 2), 2: (1, 0), 3: (0, 1)}[phase]
            cell = luty[row] * GRID + lutx[first]
            for parity, slot in ((0, even_slot), (1, odd_slot)):
                add(cell[parity::2], slot, px[row, parity::2])


def walk_down(cell_bins, start, k):
    """Bins from start down to 1 while the running total stays <= k; the bin that takes it
    above k joins only an empty group. The group's sums and count, and where it stopped."""
    total, got = 0, np.zeros(4, dtype=np.int64)
    for i in range(start, 0, -1):
        if cell_bins[i, 3] > 0:
            total += int(cell_bins[i, 3])
        if total <= k:
            got += cell_bins[i]
        else:
            if got[3] == 0:
                got += cell_bins[i]
            return got, i
    return got, 0


def statistics(c_sums, c_squares, c_counts, c_bins):
    out = [clamp32(int(v)) for v in c_sums] + [int(v) for v in c_counts]
    for k in range(3):
        m = float(c_counts[k])
        d = 0.0
        if m >= 2:
            sv = float(c_sums[k])
            v = ((float(c_squares[k]) + 0.5 * m) * m * 256 - sv * sv) / m / (m - 1)
            if v > 0:
                d = math.sqrt(v)
        out.append(d)
    n = int(c_counts[0]) if c_bins is not None and c_counts[0] == c_counts[1] == c_counts[2] and c_counts[0] > 0 else -1
    avg = [0, 0, 0, 0, 0]
    if n > 0:
        inner = c_bins[1:65]
        gathered = int(inner[:, 3].sum())
        if gathered > 0:
            mean = [int(inner[:, k].sum()) // gathered for k in range(3)]
            avg = [1] + mean + [luminance(mean[0], mean[1], mean[2], weights)]
    out += avg
    spec = [0] + [0.0] * 8
    if n > 0:
        kd = math.ceil(float(n) * specular / 100 - ALLOWANCE)
        if not kd >= 1:
            kd = 1
        k = int(kd)
        a, stop = walk_down(c_bins, 63, k)
        bgrp = np.zeros(4, dtype=np.int64)
        if stop > 0:
            bgrp, _ = walk_down(c_bins, stop, k)
        if a[3] > 0 and bgrp[3] > 0:
            def mean_of(grp):
                m = [float(grp[j]) / float(grp[3]) for j in range(3)]
                return m + [(m[0] * weights[0] + m[1] * weights[1] + m[2] * weights[2]) * (1.0 / 4096)]
            spec = [1] + mean_of(a) + mean_of(bgrp)
    return out + spec


def text(v):
    return "%.17g" % v if isinstance(v, float) else str(v)


lines = ["area %d %d %d %d" % area, "lutx " + " ".join(str(v) for v in lutx), "luty " + " ".join(str(v) for v in luty)]
x0, y0, x1, y1 = area
has_bins = fmt == 48
for b in sizes:
    if b == GRID:
        rect = area
        cells = {}
        for y in range(y0, y1):
            for x in range(x0, x1):
                i = y * GRID + x
                cells[(x, y)] = (sums[i], squares[i], counts[i], bins[i] if has_bins else None)
    else:
        jq, ox, oy = 65536, 0, 0
        if x1 > x0 and y1 > y0:
            j = min(max(min(float(b) / (x1 - x0), float(b) / (y1 - y0)), 0.0), 30000.0)
            if j > 0:
                jq = round_half_up(j * 65536)
                ox = round_half_up(b / 2.0 - (float(x0) + x1) * j / 2)
                oy = round_half_up(b / 2.0 - (float(y0) + y1) * j / 2)
        msums = np.zeros((b * b, 4), dtype=np.int64)
        msquares = np.zeros((b * b, 4), dtype=np.int64)
        mcounts = np.zeros((b * b, 4), dtype=np.int64)
        mbins = np.zeros((b * b, BINS, 4), dtype=np.int64)
        for y in range(y0, y1):
            for x in range(x0, x1):
                tx, ty = (x * jq >> 16) + ox, (y * jq >> 16) + oy
                if tx < 0 or ty < 0 or tx >= b or ty >= b:
                    continue
                t, i = ty * b + tx, y * GRID + x
                msums[t] += sums[i]
                msquares[t] += squares[i]
                mcounts[t] += counts[i]
                mbins[t] += bins[i]
        if jq > 65536:
            rect = [(x0 * jq >> 16) + ox, (y0 * jq >> 16) + oy, (x1 * jq >> 16) + ox, (y1 * jq >> 16) + oy]
        else:
            rect = [(x0 * jq >> 16) + ox, (y0 * jq >> 16) + oy, ((x1 - 1) * jq >> 16) + ox + 1,
                    ((y1 - 1) * jq >> 16) + oy + 1]
        rect = tuple(min(max(v, 0), b) for v in rect)
        cells = {}
        for y in range(rect[1], rect[3]):
            for x in range(rect[0], rect[2]):
                t = y * b + x
                cells[(x, y)] = (msums[t], msquares[t], mcounts[t], mbins[t] if has_bins else None)
    lines.append("result %d %d %d %d %d" % ((b,) + tuple(rect)))
    if with_pixels:
        for y in range(rect[1], rect[3]):
            for x in range(rect[0], rect[2]):
                lines.append(" ".join(text(v) for v in [x, y] + statistics(*cells[(x, y)])))
open(sys.argv[3], "w").write("\n".join(lines) + "\n")
