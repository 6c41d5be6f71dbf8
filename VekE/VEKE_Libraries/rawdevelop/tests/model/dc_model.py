#!/usr/bin/env python3
"""numpy model of the horizontal DC pass over BV1x pixel lines.

Usage: dc_model.py JOBS
JOBS is a text file, one job a line:
  dch PIXELBYTES COUNT LINES ADDRESS ALLCHANNELS THRESHOLD IN OUT
  dcv PIXELBYTES COUNT LINES ADDRESS ALLCHANNELS THRESHOLD DIAGONAL IN OUT
  dcc PIXELBYTES COUNT LINES ADDRESS ALLCHANNELS THRESHOLD DIAGONAL IN OUT
dch: IN holds LINES lines of COUNT + 3 pixels (columns -1 to COUNT + 1) of PIXELBYTES (14 or
18) bytes each; OUT receives LINES lines of COUNT pixels (the horizontal pass).
dcv: IN holds LINES + 3 rows (rows -1 to LINES + 1) of COUNT + 4 pixels (columns -2 to
COUNT + 1); OUT receives LINES lines of COUNT pixels, line y from rows y - 1 to y + 2 (the
vertical line filter). dcc: the same, then the horizontal pass with the all-channel rule on the
filtered line continued at both ends (the combined configuration; ALLCHANNELS is 0).
  iso PIXELBYTES COUNT LINES IN OUT
iso: IN holds LINES + 2 rows of COUNT + 2 pixels (columns and rows -1 to COUNT and LINES);
OUT receives LINES lines of COUNT pixels, each channel clamped to the range of its eight
neighbours (the isolated-pixel removal).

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


DIAGONAL_OFF = 2147483647


def address_at(a, x):
    if 0 <= a <= 3:
        return a ^ (x & 1)
    if 4 <= a <= 7:
        return ((x & 1) ^ (a - 4)) + 4
    if 8 <= a <= 11:
        return ((x & 1) ^ (a - 8)) + 8
    return -1


def value(px, k):
    return int(px[2 * k]) | (int(px[2 * k + 1]) << 8)


def sep1(vals):
    return int(separation(*(np.int64(v) for v in vals)))


# vertical step (pair mean, weighted) per code, B=0, G=1, R=2; None: any other code
V_RULE = {0: (1, 0), 1: (0, 2), 2: (2, 0), 3: (1, 2), None: (1, 2)}
D_RULE = {0: (0, 1), 3: (2, 1)}


def line_v(rows, count, address, all_channels, threshold, diag):
    """rows[k + 1] is row y + k (k = -1..2) from column -2; returns COUNT pixels."""
    def px(k, x):
        return rows[k + 1][x + 2]

    def along(x, d, ch):
        return [value(px(k, x + k * d), ch) for k in (-1, 0, 1, 2)]

    def measure(x, d):
        return sum(max(0, sep1(along(x, d, ch))) for ch in range(3))

    def weighted(x, d, ch):
        v = along(x, d, ch)
        return (v[0] + 2 * v[1] + v[2]) // 4

    def colour_step(x, d, rule, t, out):
        src = px(0, x)
        res = [value(src, ch) for ch in range(3)]
        pm, wt = rule
        changed = False
        if sep1(along(x, d, pm)) > t:
            v = along(x, d, pm)
            res[pm] = (v[0] + v[2]) // 2
            changed = True
        if sep1(along(x, d, wt)) > t:
            res[wt] = weighted(x, d, wt)
            changed = True
        c = int(src[C])
        if changed and c != 0:
            if measure(x, d) > t:
                target = [weighted(x, d, ch) for ch in range(3)]
            else:
                target = [value(src, ch) for ch in range(3)]
            w = 4 * c if 4 * c < 256 else 255
            for ch in range(3):
                if w == 255:
                    res[ch] = target[ch]
                    continue
                e = target[ch] - res[ch]
                if e > 0:
                    res[ch] += (e * w + 254) // 255
                elif e < 0:
                    res[ch] -= (-e * w + 254) // 255
        for ch in range(3):
            out[2 * ch] = res[ch] & 0xFF
            out[2 * ch + 1] = res[ch] >> 8
        return changed

    out_line = np.zeros((count, rows.shape[2]), dtype=np.uint8)
    run_main = run_anti = diag
    for x in range(count):
        src = px(0, x)
        out = src.copy()
        code = address_at(address, x)
        if src[N] != 0:
            if not all_channels and code in (1, 2) and diag != DIAGONAL_OFF:
                run_main = max(int(run_main / 2), diag)
                run_anti = max(int(run_anti / 2), diag)
            out_line[x] = out
            continue
        eligible = src[H] == 0 and src[V2] == 0 and src[U] == 0 and src[D] == 0 and src[V] > 128
        qualifies = src[U] == 0 and src[D] == 0 and src[S] != 128
        d = 1 if src[S] > 128 else -1
        flag = D if d == 1 else U
        if all_channels:
            if eligible:
                hit = measure(x, 0) > threshold
                if hit:
                    for ch in range(3):
                        w = weighted(x, 0, ch)
                        out[2 * ch], out[2 * ch + 1] = w & 0xFF, w >> 8
                out[V2] = 1 if hit else 0
            elif diag != DIAGONAL_OFF and qualifies:
                hit = measure(x, d) > diag
                if hit:
                    for ch in range(3):
                        w = weighted(x, d, ch)
                        out[2 * ch], out[2 * ch + 1] = w & 0xFF, w >> 8
                out[flag] = 1 if hit else 0
        else:
            if eligible:
                rule = V_RULE.get(code if 0 <= code <= 3 else None)
                out[V2] = 1 if colour_step(x, 0, rule, threshold, out) else 0
            elif diag != DIAGONAL_OFF:
                if code in (0, 3):
                    if qualifies:
                        t = run_main if d == 1 else run_anti
                        out[flag] = 1 if colour_step(x, d, D_RULE[code], t, out) else 0
                else:
                    g = sep1(along(x, 1, 1))
                    run_main = min(run_main + 4 * g, 2147483647) if g > 0 else max(int(run_main / 2), diag)
                    g = sep1(along(x, -1, 1))
                    run_anti = min(run_anti + 4 * g, 2147483647) if g > 0 else max(int(run_anti / 2), diag)
        out_line[x] = out
    return out_line


def combined(rows, count, address, threshold, diag):
    filtered = line_v(rows, count, address, 0, threshold, diag)
    if count > 1:
        ext = np.concatenate([filtered[1:2], filtered, filtered[count - 2:count]])
    else:
        ext = np.concatenate([filtered, filtered, filtered, filtered])
    return line_h(ext, count, address, 1, threshold)


def remove_isolated(data, count, lines):
    out = data[1:lines + 1, 1:count + 1].copy()
    for k in range(3):
        ch = data[:, :, 2 * k].astype(np.int64) | (data[:, :, 2 * k + 1].astype(np.int64) << 8)
        neighbours = [ch[1 + dy:1 + dy + lines, 1 + dx:1 + dx + count]
                      for dy in (-1, 0, 1) for dx in (-1, 0, 1) if (dy, dx) != (0, 0)]
        lo = np.min(neighbours, axis=0)
        hi = np.max(neighbours, axis=0)
        centre = ch[1:lines + 1, 1:count + 1]
        value = np.clip(centre, lo, hi)
        out[:, :, 2 * k] = value & 0xFF
        out[:, :, 2 * k + 1] = value >> 8
    return out


def main():
    with open(sys.argv[1]) as jobs:
        for job in jobs:
            fields = job.split()
            if not fields:
                continue
            kind = fields[0]
            if kind == 'iso':
                pixel_bytes, count, lines = (int(f) for f in fields[1:4])
                data = np.fromfile(fields[4], dtype=np.uint8).reshape(lines + 2, count + 2, pixel_bytes)
                remove_isolated(data, count, lines).astype(np.uint8).tofile(fields[5])
                continue
            if kind in ('dcv', 'dcc'):
                pixel_bytes, count, lines, address, all_channels, threshold, diag = (int(f) for f in fields[1:8])
                data = np.fromfile(fields[8], dtype=np.uint8).reshape(lines + 3, count + 4, pixel_bytes)
                if kind == 'dcv':
                    result = [line_v(data[y:y + 4], count, address, all_channels, threshold, diag) for y in range(lines)]
                else:
                    result = [combined(data[y:y + 4], count, address, threshold, diag) for y in range(lines)]
                np.stack(result).astype(np.uint8).tofile(fields[9])
                continue
            if kind != 'dch':
                raise SystemExit('unknown job ' + kind)
            pixel_bytes, count, lines, address, all_channels, threshold = (int(f) for f in fields[1:7])
            data = np.fromfile(fields[7], dtype=np.uint8).reshape(lines, count + 3, pixel_bytes)
            result = np.stack([line_h(data[y], count, address, all_channels, threshold) for y in range(lines)])
            result.astype(np.uint8).tofile(fields[8])


if __name__ == '__main__':
    main()
