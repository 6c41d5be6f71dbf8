#!/usr/bin/env python3
"""numpy model of the horizontal DC pass over BV1x pixel lines.

Usage: dc_model.py JOBS
JOBS is a text file, one job a line:
  dch PIXELBYTES COUNT LINES ADDRESS ALLCHANNELS THRESHOLD IN OUT
IN holds LINES lines of COUNT + 3 pixels (columns -1 to COUNT + 1) of PIXELBYTES (14 or 18)
bytes each; OUT receives LINES lines of COUNT pixels.

Pixel bytes: B, G, R (16-bit little-endian), then N, C, V, S, H, V2, U, D, and with 18 bytes
V3 and F (copied through).
"""
import sys

import numpy as np

N, C, V, S, H, V2, U, D = range(6, 14)


def separation(xm1, x0, x1, x2):
    """Gap between the ranges of {x(-1), x(1)} and {x(0), x(2)}, signed."""
    up = np.minimum(xm1, x1) - np.maximum(x0, x2)
    down = np.minimum(x0, x2) - np.maximum(xm1, x1)
    return np.where(x0 < x1, up, down)


def channels(line):
    """B, G, R of a line of pixels as int64 arrays."""
    return [line[:, 2 * k].astype(np.int64) | (line[:, 2 * k + 1].astype(np.int64) << 8) for k in range(3)]


def put(out, k, values):
    out[:, 2 * k] = values & 0xFF
    out[:, 2 * k + 1] = (values >> 8) & 0xFF


# Per colour address 0..3 of a column: (pair-mean channel, weighted channel), B=0, G=1, R=2.
COLOUR_RULE = {0: (1, 0), 1: (2, 0), 2: (0, 2), 3: (1, 2)}


def line_h(src, count, address, all_channels, threshold):
    """One line: src holds columns -1..count+1 (count + 3 pixels)."""
    centre = src[1:count + 1]
    out = centre.copy()
    chan = channels(src)
    win = [[c[k:k + count] for k in range(4)] for c in chan]  # per channel: x(-1), x(0), x(1), x(2)
    seps = [separation(*w) for w in win]
    weighted = [(w[0] + 2 * w[1] + w[2]) // 4 for w in win]
    pair = [(w[0] + w[2]) // 2 for w in win]
    eligible = ((centre[:, N] == 0) & (centre[:, H] == 0) & (centre[:, V2] == 0) & (centre[:, U] == 0)
                & (centre[:, D] == 0) & (centre[:, V] < 128))
    all_rule = np.full(count, bool(all_channels)) | (centre[:, C] >= 64)
    measure = sum(np.maximum(0, s) for s in seps)
    new = [chan[k][1:count + 1].copy() for k in range(3)]
    h = np.zeros(count, dtype=bool)
    act = eligible & all_rule & (measure > threshold)
    for k in range(3):
        new[k] = np.where(act, weighted[k], new[k])
    h |= act
    colour = eligible & ~all_rule
    if 0 <= address <= 3:
        cols = np.arange(count)
        addr = address ^ (cols & 1)
        for a, (pm, wt) in COLOUR_RULE.items():
            here = colour & (addr == a)
            do_pm = here & (seps[pm] > threshold)
            do_wt = here & (seps[wt] > threshold)
            new[pm] = np.where(do_pm, pair[pm], new[pm])
            new[wt] = np.where(do_wt, weighted[wt], new[wt])
            h |= do_pm | do_wt
    for k in range(3):
        put(out, k, np.where(eligible, new[k], chan[k][1:count + 1]))
    out[:, H] = np.where(eligible, h.astype(np.uint8), centre[:, H])
    return out


def main():
    with open(sys.argv[1]) as jobs:
        for job in jobs:
            fields = job.split()
            if not fields:
                continue
            kind = fields[0]
            if kind != 'dch':
                raise SystemExit('unknown job ' + kind)
            pixel_bytes, count, lines, address, all_channels, threshold = (int(f) for f in fields[1:7])
            data = np.fromfile(fields[7], dtype=np.uint8).reshape(lines, count + 3, pixel_bytes)
            result = np.stack([line_h(data[y], count, address, all_channels, threshold) for y in range(lines)])
            result.astype(np.uint8).tofile(fields[8])


if __name__ == '__main__':
    main()
