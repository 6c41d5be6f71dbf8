#!/usr/bin/env python3
"""Models of the line develop engine's demosaic stages, written from their descriptions, for the
stage tests. Plain integer arithmetic over numpy arrays, one pixel at a time.

Usage: develop_model.py JOBS
JOBS is a text file, one job a line: CHAIN WIDTH HEIGHT IN OUT
  CHAIN  stages joined by '+', each NAME[:ARG...]:
           nn, rddir, bl, rd:RD_LEVEL:COLOR_DIFF_SCALE, bv0dir:AVG_LEVEL,
           bv0:RD_LEVEL:DEVELOP_NR_LEVEL, refine, nr:METHOD:THRESHOLD:DIAGONAL_THRESHOLD,
           cc (48-bit colour lines in and out), cc64 (64-bit),
           tmc:METHOD:FACT:FACT2:FACT_GB (raw 48-bit lines in and out),
           dvek:LEFT:TOP:COLUMN:ROW... (raw 48-bit lines in and out; defects in whole-image
           coordinates, the lines at LEFT, TOP),
           stscan (raw 48-bit lines in; out: the shading tables as little-endian doubles, per
           channel blue, green, red: the count, then 64 radius and gain pairs),
           st:LEFT:TOP:IMAGE_WIDTH:IMAGE_HEIGHT (raw lines in and out: the tables measured on
           the lines themselves, then applied to them placed at LEFT, TOP of the whole image),
           rs:RED:BLUE (raw lines in and out; the factors in millionths),
           rsscan (raw lines in; out: red_scale and blue_scale as little-endian doubles, starting
           from 0.5 each),
           defect:PARAMS (raw lines in and out: the calibrated defect stage with the record
           slice in the file PARAMS, see defect_read),
           dscan:PASS:PARAMS (raw lines in; out: the record slice of PARAMS after measuring
           pass PASS)
         a chain starting with nn, rddir or bv0dir reads raw 48-bit lines; one starting with
         bl, rd, bv0, refine or nr reads develop pixels; cc reads colour lines.
  IN     WIDTH x HEIGHT pixels, little-endian: raw and colour lines as 16-bit words (3 or 4 a
         pixel), develop pixels as 14 bytes (blue, green, red words; flat, edge, vfact, dfact
         and four reserved bytes)
  OUT    receives the chain's output in the same layouts
"""
import math
import sys

import numpy as np

B, G, R, FLAT, EDGE, VF, DF, R0 = 0, 1, 2, 3, 4, 5, 6, 7
KIND = [3, 1, 2, 0]  # site kind by (y & 1) * 2 + (x & 1)


def kind(y, x):
    return KIND[(y & 1) * 2 + (x & 1)]


def own(k):
    return R if k == 3 else (B if k == 0 else G)


def cdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def mirror(x, w):
    """Columns outside the line read two columns inside; kept inside lines of 1 or 2 pixels."""
    if x < 0:
        x += 2
    if x >= w:
        x -= 2
    return min(max(x, 0), w - 1)


def side(x, w):
    return min(1 if x == 0 else x - 1, w - 1)


def clamp16(v):
    return min(max(v, 0), 65535)


def rows_of(img, y, n):
    """The window of n lines centred on y, first and last lines repeated."""
    h = img.shape[0]
    return [img[min(max(y - n // 2 + i, 0), h - 1)] for i in range(n)]


def mirrored(img, y, n):
    h = img.shape[0]
    r = rows_of(img, y, n)
    if n == 3:
        if y == 0:
            r[0] = r[2]
        if y == h - 1:
            r[2] = r[0]
        return r
    if y == 0:
        r[0], r[1] = r[2], r[3]
    elif y == 1:
        r[0] = r[2]
    if y >= 2 and y == h - 1:
        r[3], r[4] = r[1], r[2]
    elif y >= 2 and y == h - 2:
        r[4] = r[2]
    return r


def new_dev(h, w):
    return np.zeros((h, w, 11), dtype=np.int64)


# ---- leakage correction of raw lines ----

def tmc(raw, method, k, fact2, fact_gb):
    """Each sample (word 0) freed of what leaked in from one neighbour, or the greens balanced;
    the result in all three words. None for an unknown method."""
    h, w, _ = raw.shape
    out = np.zeros_like(raw)
    for y in range(h):
        p, c, n = (r[:, B] for r in mirrored(raw, y, 3))
        res = [int(v) for v in c]
        for x in range(w):
            v = int(c[x])
            if method in (0, 1):
                o = int(p[x] if method == 0 else n[x])
                res[x] = clamp16(cdiv(v * (256 + k) - o * k, 256))
            elif method == 2 and x > 0:
                res[x] = clamp16(cdiv(v * (256 + k) - int(c[x - 1]) * k, 256))
            elif method == 3 and x < w - 1:
                res[x] = clamp16(cdiv(v * (256 + k) - int(c[x + 1]) * k, 256))
            elif method == 4 and 0 < x < w - 1 and kind(y, x) in (1, 2):
                hs = int(c[x - 1]) + int(c[x + 1])
                vs = int(p[x]) + int(n[x])
                if v > 4055 or int(p[x - 1]) > 4055 or hs > 8110 or vs > 8110:
                    res[x] = (v + int(p[x - 1])) >> 1
                elif kind(y, x) == 1:
                    res[x] = clamp16(v + cdiv(fact_gb * hs - fact2 * vs, 16384))
                else:
                    res[x] = clamp16(v + cdiv(fact2 * hs - fact_gb * vs, 16384))
            elif method not in (0, 1, 2, 3, 4):
                return None
        out[y] = np.array(res, dtype=np.int64)[:, None]
        if method in (2, 3):
            edge = 0 if method == 2 else w - 1
            out[y, edge] = raw[y, edge]
    return out


# ---- defect table ----

def defect_mean(rows, marks, i, w):
    """The mean of the good same-colour neighbours of pixel i of the centre row (rows and marks
    of rows -2 .. +2), or None when there is none."""
    found = []
    for r in (0, 2, 4):
        for dx in (-2, 0, 2):
            x = min(max(i + dx, 0), w - 1)
            if not marks[r][x]:
                found.append(rows[r][x])
    if len(found) <= 3:
        if i > 1 and marks[2][i - 2]:
            for x in range(i - 4, -1, -2):
                if not marks[2][x]:
                    found.append(rows[2][x])
                    break
        if i < w - 2 and marks[2][i + 2]:
            for x in range(i + 4, w, 2):
                if not marks[2][x]:
                    found.append(rows[2][x])
                    break
    if not found:
        return None
    return [sum(int(p[c]) for p in found) // len(found) for c in range(3)]


def dvek(raw, left, top, *points):
    h, w, _ = raw.shape
    defects = set(zip(points[0::2], points[1::2]))
    marks = np.zeros((h, w), dtype=bool)
    for (c, r) in defects:
        x, y = c - left, r - top
        if 0 <= x < w and 0 <= y < h:
            marks[y, x] = True
    out = raw.copy()
    for y in range(h):
        ys = [min(max(y + d, 0), h - 1) for d in (-2, -1, 0, 1, 2)]
        rows = [raw[v] for v in ys]
        mk = [marks[v] for v in ys]
        for i in range(w):
            if marks[y, i]:
                m = defect_mean(rows, mk, i, w)
                if m is not None:
                    out[y, i] = m
    return out


# ---- calibrated defect stage ----
#
# The record slice of a w x h frame, little-endian: 94 int32 (seam1, seam2, the three windows,
# the scan area, flaw, medium and strong thresholds, far and near limits, segment 2 and 3 gains,
# flaw count, dark and stitch enable, flat targets [4], has gain, dark and stitch tables, stitch
# sensitivities [3], has header, header sensitivity, level means [3][4], stitch means [3][4][3],
# dark sensitivities [6]); 7 doubles (header exposure, dark exposures [6]); the flaws (count x
# column, row, level int32); stitch samples of rows 0 .. h-1 ([7][2][3] uint16 each); the pixel
# table of rows 0 .. h-1, columns 0 .. w-1 (7 uint16 each).

DEFECT_INTS = 94
I_SEAM1, I_SEAM2, I_WIN, I_SCAN, I_FLAW_T, I_MED_T, I_STRONG_T, I_FAR, I_NEAR = 0, 1, 2, 14, 18, 19, 20, 21, 22
I_SEG2, I_SEG3, I_COUNT, I_DARK_EN, I_STITCH_EN, I_FLAT, I_HAS_GAIN, I_HAS_DARK, I_HAS_STITCH = 23, 24, 25, 26, 27, 28, 32, 33, 34
I_STITCH_SENS, I_HAS_HEADER, I_SENS, I_LEVEL, I_STITCH_MEAN, I_DARK_SENS = 35, 38, 39, 40, 52, 88


def defect_read(path, w, h):
    b = open(path, 'rb').read()
    ints = [int(v) for v in np.frombuffer(b, '<i4', DEFECT_INTS, 0)]
    off = DEFECT_INTS * 4
    dbl = [float(v) for v in np.frombuffer(b, '<f8', 7, off)]
    off += 56
    n = ints[I_COUNT]
    flaws = [tuple(int(v) for v in f) for f in np.frombuffer(b, '<i4', 3 * n, off).reshape(n, 3)]
    off += 12 * n
    ss = np.frombuffer(b, '<u2', h * 42, off).reshape(h, 7, 2, 3).astype(np.int64).copy()
    off += h * 84
    pt = np.frombuffer(b, '<u2', h * w * 7, off).reshape(h, w, 7).astype(np.int64).copy()
    return {'i': ints, 'd': dbl, 'flaws': flaws, 'ss': ss, 'pt': pt}


def defect_write(path, P):
    P['i'][I_COUNT] = len(P['flaws'])
    out = np.array(P['i'], dtype='<i4').tobytes() + np.array(P['d'], dtype='<f8').tobytes()
    out += np.array(P['flaws'], dtype='<i4').reshape(-1).tobytes()
    out += P['ss'].astype('<u2').tobytes() + P['pt'].astype('<u2').tobytes()
    open(path, 'wb').write(out)


def sat32(v):
    return min(max(v, -2 ** 31), 2 ** 31 - 1)


def sat_double(v):
    if v != v:
        return 0
    if v >= 2147483647.0:
        return 2 ** 31 - 1
    if v <= -2147483648.0:
        return -2 ** 31
    return int(v)


def clip_span(a, b, w):
    a, b = min(max(a, 0), w), min(max(b, 0), w)
    return a, max(a, b)


def sample_of(px, colour):
    return int(px[B if colour == 0 else R if colour == 3 else G])


def in_window(win, row, x):
    return win[1] <= row < win[3] and win[0] <= x < win[2]


def defect_scan(raw, P, option):
    h, w, _ = raw.shape
    I = P['i']
    if option < 0 or option > 11:
        return
    rows = min(max(I[I_SCAN + 3], 0), h) if option <= 1 else h
    spans = [clip_span(I[I_SCAN], I[I_SEAM1], w), clip_span(I[I_SEAM1] + 1, I[I_SEAM2], w),
             clip_span(I[I_SEAM2] + 1, I[I_SCAN + 2], w)]
    wins = [I[I_WIN + 4 * n:I_WIN + 4 * n + 4] for n in range(3)]
    lsum = np.zeros((3, 4), dtype=object)
    lcnt = np.zeros((3, 4), dtype=object)
    wsum, wcnt = [0, 0, 0], [0, 0, 0]
    hdr, sens, expo = I[I_HAS_HEADER], I[I_SENS], P['d'][0]
    if option == 1:
        P['flaws'] = []
    frame = option - 2
    if 3 <= option <= 8:
        I[I_DARK_SENS + frame - 1] = sens if hdr else 10
        P['d'][frame] = expo if hdr else (8.0 if frame & 1 else 32.0)
    if option >= 9:
        I[I_STITCH_SENS + option - 9] = sens if hdr else 10
    for row in range(rows):
        line = raw[row]
        if option <= 1:
            if row < I[I_SCAN + 1]:
                continue
            for s in range(3):
                for x in range(*spans[s]):
                    c = kind(row, x)
                    v = sample_of(line[x], c)
                    if option == 0:
                        lsum[s, c] += v
                        lcnt[s, c] += 1
                        continue
                    mean = I[I_LEVEL + 4 * s + c]
                    level = cdiv(v * 100, mean) if mean != 0 else 100
                    if abs(level - 100) > I[I_FLAW_T] and len(P['flaws']) < 27000:
                        P['flaws'].append((x, row, sat32(level)))
                    elif in_window(wins[s], row, x):
                        wsum[s] += v
                        wcnt[s] += 1
        elif option == 2:
            for x in range(w):
                c = kind(row, x)
                v = sample_of(line[x], c)
                P['pt'][row, x, 0] = 65535 if v == 0 else clamp16(cdiv(I[I_FLAT + c] * 4096, v))
        elif option <= 8:
            for x in range(w):
                P['pt'][row, x, frame] = sample_of(line[x], kind(row, x))
        else:
            for seam, at in ((0, I[I_SEAM1]), (1, I[I_SEAM2])):
                for k in range(7):
                    x = at - 3 + k
                    if 0 <= x < w:
                        P['ss'][row, k, seam, option - 9] = sample_of(line[x], kind(row, x))
            for n in range(3):
                if wins[n][1] <= row < wins[n][3]:
                    for x in range(*clip_span(wins[n][0], wins[n][2], w)):
                        c = kind(row, x)
                        lsum[n, c] += sample_of(line[x], c)
                        lcnt[n, c] += 1
    if option == 0:
        for s in range(3):
            for c in range(4):
                if lcnt[s, c] > 0:
                    I[I_LEVEL + 4 * s + c] = lsum[s, c] // lcnt[s, c]
    elif option == 1:
        def gain(s):
            if wcnt[0] == 0 or wsum[s] == 0:
                return 4096
            s1, c1 = float(wsum[0]), float(wcnt[0])
            if s == 1:
                g = float(wcnt[1]) * (s1 * 4096) / c1 / float(wsum[1])
            else:
                g = s1 * 4096 * float(wcnt[2]) / c1 / float(wsum[2])
            return sat_double(math.floor(g + 0.5))
        I[I_SEG2], I[I_SEG3] = gain(1), gain(2)
    elif option == 2:
        I[I_HAS_GAIN] = 1
    elif option <= 8:
        I[I_HAS_DARK] = 1
    else:
        for n in range(3):
            for c in range(4):
                if lcnt[n, c] > 0:
                    I[I_STITCH_MEAN + 12 * n + 3 * c + option - 9] = lsum[n, c] // lcnt[n, c]
        I[I_HAS_STITCH] = 1


def correct_dark(d1, e1, d2, e2, v, e):
    if e1 == 0:
        return v
    if e <= e1:
        q = e * d1 / e1
    else:
        if e1 == e2:
            return v
        q = d1 + (float(d1) - d2) * (e - e1) / (e1 - e2)
    if not math.isfinite(q):
        return v
    return min(max(v - math.trunc(q), 0), 65535)


def correct_stitch(r1, r2, r3, c1, c2, c3, f, v):
    t = cdiv(f * v, 4096)
    if c1 >= t:
        res = 0 if c1 == 0 else cdiv(r1 * v, c1)
    elif c2 >= t:
        res = r1 + cdiv((v - c1) * (r2 - r1), c2 - c1) if c2 > c1 else r1
    else:
        res = r2 + cdiv((v - c2) * (r3 - r2), c3 - c2) if c3 > c2 else r2
    return clamp16(res)


def defect_line(P, row, src):
    I = P['i']
    w = src.shape[0]
    dst = [[int(src[x][0]), int(src[x][1]), int(src[x][2])] for x in range(w)]
    marks = [0] * w
    seam1, seam2 = I[I_SEAM1], I[I_SEAM2]
    if I[I_SEG2] != 4096 or I[I_SEG3] != 4096:
        for x in range(max(seam1, 0), w):
            g = I[I_SEG2] if x < seam2 else I[I_SEG3]
            dst[x] = [clamp16(cdiv(v * g, 4096)) for v in dst[x]]
    elif I[I_HAS_GAIN] and 0 <= row < 2048:
        hdr, sens, expo = I[I_HAS_HEADER], I[I_SENS], P['d'][0]
        stitch = I[I_STITCH_EN] and I[I_HAS_STITCH] and hdr
        dark = I[I_DARK_EN] and I[I_HAS_DARK] and hdr
        factor = sat_double(math.floor(2.0 ** ((I[I_STITCH_SENS] - sens) / 3.0) * 4096 + 0.5)) if stitch else 0
        for x in range(min(w, 3072)):
            c = kind(row, x)
            seam = -1
            if stitch:
                if abs(x - seam1) <= 3:
                    seam = 0
                elif abs(x - seam2) <= 3:
                    seam = 1
            if seam >= 0:
                at = seam1 if seam == 0 else seam2
                cal = P['ss'][row, x - at + 3, seam]
                ref = []
                for k in range(3):
                    left = I[I_STITCH_MEAN + 12 * seam + 3 * c + k]
                    right = I[I_STITCH_MEAN + 12 * (seam + 1) + 3 * c + k]
                    ref.append(left if x < at else right if x > at else cdiv(left + right, 2))
                v = correct_stitch(ref[0], ref[1], ref[2], int(cal[0]), int(cal[1]), int(cal[2]), factor,
                                   sample_of(src[x], c))
                dst[x] = [v, v, v]
            else:
                g = int(P['pt'][row, x, 0])
                if g > 0:
                    dst[x] = [clamp16(v * g // 4096) for v in dst[x]]
            if dark:
                first = 1 if sens <= 12 else 3 if sens <= 15 else 5
                d1, d2 = int(P['pt'][row, x, first]), int(P['pt'][row, x, first + 1])
                e1, e2 = P['d'][first], P['d'][first + 1]
                dst[x] = [correct_dark(d1, e1, d2, e2, v, expo) for v in dst[x]]
    flaws = P['flaws']
    k = 0
    while k < len(flaws) and flaws[k][1] < row:
        k += 1
    while k < len(flaws) and flaws[k][1] == row:
        col, _, level = flaws[k]
        if 0 <= col < w:
            dev = abs(level - 100)
            marks[col] = 3 if dev > I[I_STRONG_T] else 2 if dev > I[I_MED_T] else 1
        k += 1
    return dst, marks


def defect_should_correct(I, line, marks, i, w):
    m = marks[i]
    if m == 3:
        return True
    if m not in (1, 2):
        return False
    if i <= 2 or i >= w - 4:
        return True
    P = [p[0] for p in line]
    far, near = I[I_FAR], I[I_NEAR]
    if (P[i + 3] - P[i - 1] <= far and P[i + 2] - P[i - 2] <= far and P[i - 1] - P[i - 3] <= near
            and P[i + 4] - P[i + 2] <= near):
        return True
    if m == 1:
        return False
    found = []
    for step in (-2, 2):
        taken = 0
        x = i + step
        while 0 <= x < w and taken < 3:
            if marks[x] == 0:
                found.append(P[x])
                taken += 1
            x += step
    if not found:
        return True
    return P[i] < min(found) or P[i] > max(found)


def defect(raw, P):
    h, w, _ = raw.shape
    cal, marks = [], []
    for row in range(h):
        d, m = defect_line(P, row, raw[row])
        cal.append(d)
        marks.append(m)
    out = raw.copy()
    for y in range(h):
        ys = [min(max(y + d, 0), h - 1) for d in (-2, -1, 0, 1, 2)]
        rows = [cal[v] for v in ys]
        mk = [marks[v] for v in ys]
        for i in range(w):
            out[y, i] = cal[y][i]
            if marks[y][i] and defect_should_correct(P['i'], cal[y], marks[y], i, w):
                m = defect_mean(rows, mk, i, w)
                if m is not None:
                    out[y, i] = m
    return out


# ---- radial shading ----

def st_scan(raw):
    """Per channel (blue, green, red) the list of (mean radius, gain) of the rings holding
    samples of that colour with a positive level, the gain relative to the innermost one."""
    h, w, _ = raw.shape
    cx, cy = w / 2.0, h / 2.0
    r = math.sqrt(cx * cx + cy * cy)
    rad = [[0.0] * 32 for _ in range(3)]
    lev = [[0.0] * 32 for _ in range(3)]
    cnt = [[0] * 32 for _ in range(3)]
    for y in range(h):
        for x in range(w):
            m = math.sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r
            k = math.floor(m * 31 + 0.5)
            c = own(kind(y, x))
            rad[c][k] += m
            lev[c][k] += float(raw[y, x, c])
            cnt[c][k] += 1
    tables = []
    for c in range(3):
        t = []
        ref = 0.0
        for k in range(32):
            if cnt[c][k] == 0:
                continue
            mean = lev[c][k] / cnt[c][k]
            if not mean > 0:
                continue
            if not t:
                ref = mean
            t.append((rad[c][k] / cnt[c][k], 1.0 if not t else ref / mean))
        tables.append(t)
    return tables


def st_tables_bytes(tables):
    out = []
    for t in tables:
        out.append(float(len(t)))
        for k in range(64):
            out.extend(t[k] if k < len(t) else (0.0, 0.0))
    return np.array(out, dtype='<f8')


def polyline(pts, x):
    n = len(pts)
    k = 0
    for i in range(n - 1):
        if pts[i][0] <= x:
            k = i
    dx = pts[k + 1][0] - pts[k][0]
    return pts[k][1] if dx == 0 else pts[k][1] + (x - pts[k][0]) * (pts[k + 1][1] - pts[k][1]) / dx


def shading(raw, left, top, iw, ih):
    tables = st_scan(raw)
    h, w, _ = raw.shape
    cx, cy = iw / 2.0, ih / 2.0
    hd = math.sqrt(cx * cx + cy * cy)
    curves = [sorted(((rr * hd) * (rr * hd), g) for rr, g in t) if len(t) >= 2 else None for t in tables]
    out = raw.copy()
    for y in range(h):
        v = float(y) + top
        dy2 = (v - cy) * (v - cy)
        for x in range(w):
            u = float(x) + left
            d2 = (u - cx) * (u - cx) + dy2
            for c in range(3):
                if curves[c] is None:
                    continue
                g = polyline(curves[c], d2) * float(raw[y, x, c])
                out[y, x, c] = 0 if not g > 0 else (65535 if g >= 65535 else int(g))
    return out


# ---- lateral colour resampling ----

def rs_position(scale, p, n, width):
    half = n * 0.5
    q = width * 0.25
    c = p - half
    e = 1 / scale
    if abs(c) - q > 0:
        e = e - (e - 1) * 0.3 * (abs(c) - q) / q
    return e * c + half


def rs_pair(s, parity, n):
    """The same-colour pair around s among the sites of the parity below n, or None."""
    first, last = parity, ((n - 1 - parity) & ~1) + parity
    if last < first:
        return None
    f = math.floor(s + 1e-10)
    lo = (f & ~1) if parity == 0 else ((f - 1) | 1)
    if lo < first:
        lo, hi = first, min(first + 2, last)
    elif lo > last:
        return None
    else:
        hi = min(lo + 2, last)
    return None if lo == hi else (lo, hi)


def rs_blend(w, a, b):
    v = math.trunc((1 - w) * a + w * b)
    return 0 if not v > 0 else min(v, 65535)


def rs_is_one(scale):
    return 1.0 - 1e-10 <= scale <= 1.0 + 1e-10


def rs_line(scale, line, par):
    w = line.shape[0]
    out = line.copy()
    if par == 1 and w <= 1:
        return out
    words = (R, B)
    for i in range(par, w, 2):
        s = rs_position(scale, i, w, w)
        pr = rs_pair(s, par, w)
        if pr is not None:
            out[i, :] = rs_blend((s - pr[0]) / 2, int(line[pr[0], words[par]]), int(line[pr[1], words[par]]))
    return out


def rs_scan(raw):
    h, w, _ = raw.shape
    first, last = max(0, h // 2 - 200), min(h - 1, h // 2 + 200)
    sums, lines = [0.0, 0.0], [0, 0]
    for k in range(first, last + 1):
        par = k & 1
        best, winner = 1e10, 1.0
        for c in range(41):
            f = 0.998 + c * 0.0001
            p = [[int(v) for v in px] for px in rs_line(f, raw[k], par)]
            n, squares, prev = 0, 0.0, 0.0
            for l in range(12, w - 12):
                if not (l <= 3 * w // 8 or l >= 5 * w // 8):
                    continue
                if par == 0:
                    v = p[l][G] - (p[l - 1][R] + p[l + 1][R]) / 2.0 if l & 1 else (p[l - 1][G] + p[l + 1][G]) / 2.0 - p[l][R]
                else:
                    v = p[l][B] - (p[l - 1][G] + p[l + 1][G]) / 2.0 if l & 1 else (p[l - 1][B] + p[l + 1][B]) / 2.0 - p[l][G]
                if l > 12:
                    squares += (v - prev) * (v - prev)
                prev = v
                n += 1
            if n == 0:
                continue
            rough = math.sqrt(squares / n)
            if rough < best:
                best, winner = rough, f
        sums[par] += winner
        lines[par] += 1
    red = (sums[0] / lines[0] + 1) / 2 if lines[0] else 0.5
    blue = (sums[1] / lines[1] + 1) / 2 if lines[1] else 0.5
    return np.array([red, blue], dtype='<f8')


def rs(raw, red, blue):
    h, w, _ = raw.shape
    scales = (red / 1e6, blue / 1e6)
    words = (R, B)
    hz = raw.copy()
    for y in range(h):
        par = y & 1
        if rs_is_one(scales[par]) or (par == 1 and w <= 1):
            continue
        for i in range(par, w, 2):
            s = rs_position(scales[par], i, w, w)
            pr = rs_pair(s, par, w)
            if pr is not None:
                hz[y, i, :] = rs_blend((s - pr[0]) / 2, int(raw[y, pr[0], words[par]]), int(raw[y, pr[1], words[par]]))
    out = hz.copy()
    for y in range(h):
        par = y & 1
        if rs_is_one(scales[par]):
            continue
        s = rs_position(scales[par], y, h, w)
        pr = rs_pair(s, par, h)
        if pr is None:
            continue
        if pr[0] - y + 4 < 0 or pr[1] - y + 4 > 8:
            raise SystemExit('line too far')
        for x in range(par, w, 2):
            out[y, x, :] = rs_blend((s - pr[0]) / 2, int(hz[pr[0], x, words[par]]), int(hz[pr[1], x, words[par]]))
    return out


# ---- nearest, bilinear, the border estimate ----

def nn(raw):
    h, w, _ = raw.shape
    out = new_dev(h, w)
    for y in range(h):
        a, c, _b = mirrored(raw, y, 3)
        for x in range(w):
            s = side(x, w)
            k = kind(y, x)
            if k == 1:
                px = (a[x][B], c[x][G], c[s][R])
            elif k == 2:
                px = (c[s][B], c[x][G], a[x][R])
            elif k == 3:
                px = (a[s][B], a[x][G], c[x][R])
            else:
                px = (c[x][B], a[x][G], a[s][R])
            out[y, x, 0:3] = px
            out[y, x, VF] = out[y, x, DF] = 128
    return out


def bl(dev):
    h, w, _ = dev.shape
    out = dev.copy()
    for y in range(h):
        a, c, b = mirrored(dev, y, 3)
        for x in range(w):
            o = c[x].copy()
            l, r = max(x - 1, 0), min(x + 1, w - 1)
            first, last = x == 0, x != 0 and x == w - 1
            k = kind(y, x)
            if k in (1, 2):
                vc, hc = (B, R) if k == 1 else (R, B)
                o[vc] = (a[x][vc] + b[x][vc]) >> 1
                o[hc] = c[r][hc] if first else (c[l][hc] if last else (c[l][hc] + c[r][hc]) >> 1)
            else:
                dc = B if k == 3 else R
                if first:
                    o[G] = (a[x][G] + c[r][G] + b[x][G]) // 3
                    o[dc] = (a[r][dc] + b[r][dc]) >> 1
                elif last:
                    o[G] = (a[x][G] + c[l][G] + b[x][G]) // 3
                    o[dc] = (a[l][dc] + b[l][dc]) >> 1
                else:
                    o[G] = (a[x][G] + c[l][G] + c[r][G] + b[x][G]) >> 2
                    o[dc] = (a[l][dc] + a[r][dc] + b[l][dc] + b[r][dc]) >> 2
            out[y, x] = o
    return out


def simple(y, rows, x, w):
    a, c, b = rows[1], rows[2], rows[3]
    s = side(x, w)
    k = kind(y, x)
    o = np.zeros(11, dtype=np.int64)
    if k == 1:
        o[0:3] = ((a[x][B] + b[x][B]) >> 1, c[x][G], c[s][R])
    elif k == 2:
        o[0:3] = (c[s][B], c[x][G], (a[x][R] + b[x][R]) >> 1)
    elif k == 3:
        o[0:3] = ((a[s][B] + b[s][B]) >> 1, (a[x][G] + b[x][G]) >> 1, c[x][R])
    else:
        o[0:3] = (c[x][B], (a[x][G] + b[x][G]) >> 1, (a[s][R] + b[s][R]) >> 1)
    o[FLAT] = 1
    o[VF] = o[DF] = 128
    return o


# ---- direction measures ----

def gap(p, q):
    return max(min(p) - max(q), min(q) - max(p))


def inside(p, q):
    return min(min(p) - min(q), max(q) - max(p))


def up(x):
    return min(128 + x, 255)


def dn(x):
    return max(128 - x, 1)


def neighbours(y, rows, x):
    a_, c_, b_ = rows[1], rows[2], rows[3]

    def at(row, yy, xx):
        return int(row[xx][own(kind(yy, xx))])
    return dict(a=at(c_, y, x), b=at(a_, y - 1, x), c=at(b_, y + 1, x), d=at(c_, y, x - 1), e=at(c_, y, x + 1),
                f=at(a_, y - 1, x - 1), g=at(a_, y - 1, x + 1), h=at(b_, y + 1, x - 1), l=at(b_, y + 1, x + 1))


def decide(n, green, s, bv0):
    """vfact, dfact, edge of a neighbourhood with separation s."""
    a, b, c, d, e, f, g, h, l = (n[k] for k in 'abcdefghl')
    vf, df, edge = 128, 128, 0
    glr, gtb = gap([f, h], [g, l]), gap([f, g], [h, l])
    inb, inf = inside([f, l], [g, h]), inside([g, h], [f, l])
    lap = min(max(128 + abs(2 * a - d - e) - abs(2 * a - b - c), 1), 255)
    dg = min(max(128 + abs(f + h - g - l) - abs(f + g - h - l), 65), 191)
    if s > 0:
        edge = min(s, 255)
        if s <= 64:
            if glr > 0:
                vf = up(glr)
            elif gtb > 0:
                vf = dn(gtb)
            elif inb > 0:
                df = up(inb)
            elif inf > 0:
                df = dn(inf)
        elif not green or bv0:
            if glr >= 64:
                vf = up(glr)
            elif glr <= 0 and gtb >= 64:
                vf = dn(gtb)
            elif glr <= 0 and gtb <= 0 and inb >= 64:
                df = up(inb)
            elif glr <= 0 and gtb <= 0 and inb <= 0 and inf >= 64:
                df = dn(inf)
            else:
                vf = dg if bv0 else lap
        else:
            if glr > 0:
                vf = up(glr)
            elif gtb >= 64:
                vf = dn(gtb)
            elif gtb <= 0 and inb >= 64:
                df = up(inb)
            elif gtb <= 0 and inb <= 0 and inf >= 64:
                df = dn(inf)
            else:
                vf = lap
        return vf, df, edge
    wgap = gap([f, l], [g, h])
    if wgap > 0:
        edge = min(wgap, 255)
    if not green:
        if inside([b, c], [d, e]) > 0:
            vf = up(inside([b, c], [d, e]))
        elif inside([d, e], [b, c]) > 0:
            vf = dn(inside([d, e], [b, c]))
        elif gap([b, e], [c, d]) > 0:
            df = up(gap([b, e], [c, d]))
        elif gap([b, d], [c, e]) > 0:
            df = dn(gap([b, d], [c, e]))
    else:
        if inside([f, a, l], [g, h]) > 0:
            df = up(inside([f, a, l], [g, h]))
        elif inside([g, a, h], [f, l]) > 0:
            df = dn(inside([g, a, h], [f, l]))
        elif glr > 0:
            vf = up(glr)
        elif gtb > 0:
            vf = dn(gtb)
    return vf, df, edge


def rddir(raw):
    h, w, _ = raw.shape
    out = new_dev(h, w)
    for y in range(h):
        rows = mirrored(raw, y, 5)
        for x in range(w):
            vf, df, edge = 128, 128, 0
            if 0 < x < w - 1:
                n = neighbours(y, rows, x)
                k = kind(y, x)
                if k in (3, 0):
                    vf, df, edge = decide(n, False, gap([n['b'], n['c']], [n['d'], n['e']]), False)
                else:
                    vf, df, edge = decide(n, True, gap([n['a']], [n['f'], n['g'], n['h'], n['l']]), False)
            out[y, x, 0:3] = rows[2][x]
            out[y, x, EDGE], out[y, x, VF], out[y, x, DF] = edge, vf, df
    return out


def bv0dir(raw, m):
    h, w, _ = raw.shape
    out = new_dev(h, w)

    def T(v):
        return cdiv(m, 4) + cdiv(v * m, 4087)

    def within(vals, t):
        return max(vals) - min(vals) <= t
    for y in range(h):
        rows = mirrored(raw, y, 5)
        for x in (0, 1, w - 2, w - 1):
            if 0 <= x < w:
                out[y, x] = simple(y, rows, x, w)
        if w - 2 <= 2:
            continue
        for x in range(2, w - 2):
            n = neighbours(y, rows, x)
            a, b, c, d, e, f, g, hh, l = (n[k] for k in 'abcdefghl')
            words = [int(v) for v in rows[2][x]]
            k = kind(y, x)
            flat = 0
            if k in (3, 0):
                if within([f, g, hh, l], T(f)) and within([b, c, d, e], T(b)):
                    words[G] = (b + c + d + e) // 4
                    words[B if k == 3 else R] = (f + g + hh + l) // 4
                    flat, vf, df, edge = 1, 128, 128, 0
                else:
                    vf, df, edge = decide(n, False, gap([b, c], [d, e]), True)
            else:
                if (within([f, g, hh, l], T(f)) and abs(b - c) <= T(b) and abs(d - e) <= T(d) and
                        abs(f - a) <= cdiv(m, 4) + cdiv(m * a, 4087) + abs(b - d) // 4):
                    words[G] = (4 * a + f + g + hh + l) // 8
                    horiz, vert = (R, B) if k == 1 else (B, R)
                    words[horiz] = (d + e) // 2
                    words[vert] = (b + c) // 2
                    flat, vf, df, edge = 1, 128, 128, 0
                else:
                    vf, df, edge = decide(n, True, gap([a], [f, g, hh, l]), True)
            out[y, x, 0:3] = words
            out[y, x, FLAT], out[y, x, EDGE], out[y, x, VF], out[y, x, DF] = flat, edge, vf, df
    return out


# ---- the developers' shared pieces ----

PAIRS = {
    'P': [((-1, -2), (-1, -1)), ((-1, 0), (-1, -1)), ((-1, 0), (-1, 1)), ((-1, 2), (-1, 1)),
          ((1, -2), (1, -1)), ((1, 0), (1, -1)), ((1, 0), (1, 1)), ((1, 2), (1, 1)),
          ((-1, 0), (-2, 0)), ((-1, -2), (0, -2)), ((-1, 0), (0, 0)), ((-1, 2), (0, 2)),
          ((1, -2), (0, -2)), ((1, 0), (0, 0)), ((1, 2), (0, 2)), ((1, 0), (2, 0))],
    'Q': [((-2, -1), (-2, 0)), ((-2, 1), (-2, 0)), ((0, -1), (0, -2)), ((0, -1), (0, 0)),
          ((0, 1), (0, 0)), ((0, 1), (0, 2)), ((2, -1), (2, 0)), ((2, 1), (2, 0)),
          ((-2, -1), (-1, -1)), ((-2, 1), (-1, 1)), ((0, -1), (-1, -1)), ((0, 1), (-1, 1)),
          ((0, -1), (1, -1)), ((0, 1), (1, 1)), ((2, -1), (1, -1)), ((2, 1), (1, 1))],
    'G': [((-2, -1), (-2, 0)), ((-2, 1), (-2, 0)), ((0, -1), (0, -2)), ((0, -1), (0, 0)),
          ((0, 1), (0, 0)), ((0, 1), (0, 2)), ((2, -1), (2, 0)), ((2, 1), (2, 0)),
          ((-1, 0), (-2, 0)), ((-1, -2), (0, -2)), ((-1, 0), (0, 0)), ((-1, 2), (0, 2)),
          ((1, -2), (0, -2)), ((1, 0), (0, 0)), ((1, 2), (0, 2)), ((1, 0), (2, 0))],
    'D': [((-1, -1), (-1, -2)), ((-1, -1), (-1, 0)), ((-1, 1), (-1, 0)), ((-1, 1), (-1, 2)),
          ((1, -1), (1, -2)), ((1, -1), (1, 0)), ((1, 1), (1, 0)), ((1, 1), (1, 2)),
          ((-1, -1), (-2, -1)), ((-1, 1), (-2, 1)), ((-1, -1), (0, -1)), ((-1, 1), (0, 1)),
          ((1, -1), (0, -1)), ((1, 1), (0, 1)), ((1, -1), (2, -1)), ((1, 1), (2, 1))],
}


def sample_window(y, rows, x, w):
    """The 5 x 5 own-colour samples around column x, columns mirrored."""
    def at(dy, dx):
        xx = x + dx
        return int(rows[2 + dy][mirror(xx, w)][own(kind(y + dy, xx))])
    return at


def smooth_factors(block):
    vs = [max(int(p[VF]), 1) for p in block]
    ds = [int(p[DF]) for p in block]
    v = ((sum(vs) - max(vs) - min(vs)) // (len(block) - 2)) & 0xff
    d = ((sum(ds) - max(ds) - min(ds)) // (len(block) - 2)) & 0xff
    if abs(v - 128) < abs(d - 128):
        v = 128
    else:
        d = 128
    return v, d


def smooth_edge(block):
    es = [int(p[EDGE]) for p in block]
    s = sum(es)
    big = [e for e in es if e > 40]
    n, t = len(big), sum(big)
    if n < 6:
        return s // 25
    if n > 8:
        return t // n
    return ((9 - n) * s // 25 + (t // n) * (n - 5)) // 4


def calc_color(at, pairs, b0, v, e, rd_level, scale):
    d = [at(*t) - at(*s) for t, s in pairs]
    refs = [at(*s) for t, s in pairs]
    sh, sv = sum(d[:8]), sum(d[8:])
    m = cdiv((256 - v) * sh + v * sv, 2048)
    if e == 255 or max(d) - min(d) < rd_level:
        return b0 + m
    if scale:
        d = [cdiv(max(b0, 400) * d[k], max(refs[k], 400)) for k in range(16)]
    tagged = sorted(2 * d[k] + (0 if k < 8 else 1) for k in range(16))
    mid = tagged[6:10]
    ws = [v if (t & 1) else 256 - v for t in mid]
    r = cdiv(sum(wk * (t >> 1) for wk, t in zip(ws, mid)), sum(ws))
    if e == 0:
        return b0 + r
    return b0 + cdiv(r * (255 - e) + m * e, 255)


def rd(dev, rd_level, scale):
    h, w, _ = dev.shape
    out = dev.copy()
    for y in range(h):
        rows = mirrored(dev, y, 5)
        for x in range(w):
            o = rows[2][x].copy()
            cols3 = [min(max(x + dx, 0), w - 1) for dx in (-1, 0, 1)]
            cols5 = [min(max(x + dx, 0), w - 1) for dx in (-2, -1, 0, 1, 2)]
            v, dfct = smooth_factors([rows[r][c] for r in (1, 2, 3) for c in cols3])
            e = smooth_edge([rows[r][c] for r in range(5) for c in cols5])
            o[VF], o[DF], o[EDGE] = v, dfct, e
            at = sample_window(y, rows, x, w)
            k = kind(y, x)
            base = at(0, 0)
            if k in (1, 2):
                o[B] = clamp16(calc_color(at, PAIRS['P' if k == 1 else 'Q'], base, v, e, rd_level, scale))
                o[R] = clamp16(calc_color(at, PAIRS['Q' if k == 1 else 'P'], base, v, e, rd_level, scale))
            else:
                g = calc_color(at, PAIRS['G'], base, v, e, rd_level, scale)
                o[G] = clamp16(g)
                o[B if k == 3 else R] = clamp16(calc_color(at, PAIRS['D'], g, v, e, rd_level, scale))
            out[y, x] = o
    return out


def trimmed_mean(at, pairs, b0, e, rd_level):
    d = [at(*t) - at(*s) for t, s in pairs]
    refs = [at(*s) for t, s in pairs]
    lo, hi = (0, 1) if d[0] < d[1] else (1, 0)
    for k in range(2, 8):
        if d[k] > d[hi]:
            hi = k
        if d[k] < d[lo]:
            lo = k
    mean8 = cdiv(sum(d), 8)
    thr = rd_level
    t = 510 - abs(mean8)
    if e > 0 and t > 0:
        thr += (t * e // 510) * 4087 // 255
    if d[hi] - d[lo] < thr:
        return b0 + mean8
    q = [cdiv(d[k] * max(b0, 256), max(refs[k], 256)) for k in range(8)]
    six = [q[k] for k in range(8) if k not in (lo, hi)]
    if max(six) - min(six) < thr:
        return b0 + cdiv(sum(six), 6)
    six.remove(max(six))
    six.remove(min(six))
    if max(six) - min(six) < thr:
        return b0 + cdiv(sum(six), 4)
    return b0 + cdiv(sum(six) - max(six) - min(six), 2)


def bv0(dev, rd_level, nr_level):
    h, w, _ = dev.shape
    out = dev.copy()
    for y in range(h):
        rows = mirrored(dev, y, 5)
        for x in range(w):
            out[y, x] = rows[2][x]
        if w <= 4:
            continue
        for x in range(2, w - 2):
            o = rows[2][x].copy()
            k = kind(y, x)
            ow = own(k)
            at = sample_window(y, rows, x, w)
            if nr_level > 0:
                m = at(0, 0)
                ring = ([(-2, 0), (-1, -1), (-1, 1), (0, -2), (0, 2), (1, -1), (1, 1), (2, 0)] if ow == G else
                        [(dy, dx) for dy in (-2, 0, 2) for dx in (-2, 0, 2) if (dy, dx) != (0, 0)])
                vals = [at(dy, dx) for dy, dx in ring]
                near = [v for v in vals if -nr_level < m - v < nr_level]
                if near:
                    o[ow] = (m + sum(near)) // (len(near) + 1)
                elif o[FLAT] and (all(m > v for v in vals) or all(m < v for v in vals)):
                    o[ow] = sum(vals) >> 3
                if all(rows[r][x + dx][FLAT] for r in (1, 2, 3) for dx in (-1, 0, 1)):
                    if k in (1, 2):
                        hc, vc = (R, B) if k == 1 else (B, R)
                        o[hc] = sum(int(rows[2 + dy][x + dx][hc]) for dy in (-2, 0, 2) for dx in (-1, 1)) // 6
                        o[vc] = sum(int(rows[2 + dy][x + dx][vc]) for dy in (-1, 1) for dx in (-2, 0, 2)) // 6
                    else:
                        gs = [(-2, -1), (-2, 1), (-1, -2), (-1, 2), (1, -2), (1, 2), (2, -1), (2, 1)]
                        o[G] = (8 * int(o[G]) + sum(int(rows[2 + dy][x + dx][G]) for dy, dx in gs)) >> 4
            if o[FLAT]:
                out[y, x] = o
                continue
            v, dfct = smooth_factors([rows[r][x + dx] for r in (1, 2, 3, 4) for dx in (-1, 0, 1, 2)])
            e = smooth_edge([rows[r][x + dx] for r in range(5) for dx in (-2, -1, 0, 1, 2)])
            o[VF], o[DF], o[EDGE] = v, dfct, e

            def blend(name, base):
                ps = PAIRS[name]
                across = trimmed_mean(at, ps[:8], base, e, rd_level)
                down = trimmed_mean(at, ps[8:], base, e, rd_level) if v != 0 else 0
                return cdiv((256 - v) * across + v * down, 256)
            base = int(o[ow])
            if k in (1, 2):
                o[B] = clamp16(blend('P' if k == 1 else 'Q', base))
                o[R] = clamp16(blend('Q' if k == 1 else 'P', base))
            else:
                g = blend('G', base)
                o[G] = clamp16(g)
                o[B if k == 3 else R] = clamp16(blend('D', g))
            out[y, x] = o
    return out


# ---- refine ----

LOWPASS = {
    (0, G): [0, 2, 0, 2, 0, 2, 0, 2, 0], (0, R): [1, 0, 1, 0, 0, 0, 1, 0, 1],
    (1, B): [0, 2, 0, 0, 0, 0, 0, 2, 0], (1, R): [0, 0, 0, 2, 0, 2, 0, 0, 0],
    (2, B): [0, 0, 0, 2, 0, 2, 0, 0, 0], (2, R): [0, 2, 0, 0, 0, 0, 0, 2, 0],
    (3, B): [1, 0, 1, 0, 0, 0, 1, 0, 1], (3, G): [0, 2, 0, 2, 0, 2, 0, 2, 0],
}


def refine(dev):
    h, w, _ = dev.shape
    out = dev.copy()
    for y in range(h):
        rows = mirrored(dev, y, 3)
        for x in range(w):
            block = [rows[r][mirror(x + dx, w)] for r in range(3) for dx in (-1, 0, 1)]
            o = rows[1][x].copy()
            k = kind(y, x)
            c = own(k)
            for f in ((c + 1) % 3, (c + 2) % 3):
                ws = LOWPASS[(k, f)]
                W = sum(ws)
                D = sum(wk * (int(p[c]) - int(p[f])) for wk, p in zip(ws, block))
                o[f] = clamp16(int(rows[1][x][c]) - cdiv(D, W))
            out[y, x] = o
    return out


# ---- zipper noise reduction ----

def alt_gap(p0, p1, p2, p3):
    a = min(p0, p2) - max(p1, p3) if p1 < p2 else min(p1, p3) - max(p0, p2)
    return max(a, 0)


def chgap(ps, c):
    return alt_gap(*(int(p[c]) for p in ps))


def diffcalc(ps):
    return sum(chgap(ps, c) for c in range(3))


def full_smooth(ps, o):
    for c in range(3):
        o[c] = (int(ps[0][c]) + 2 * int(ps[1][c]) + int(ps[2][c])) >> 2


def neighbour_and_third(ps, ow, nb, thr, o):
    """The neighbour channel's mean and the third's smooth value where their gaps exceed thr."""
    third = 3 - ow - nb
    changed = False
    if chgap(ps, nb) > thr:
        o[nb] = (int(ps[0][nb]) + int(ps[2][nb])) >> 1
        changed = True
    if chgap(ps, third) > thr:
        o[third] = (int(ps[0][third]) + 2 * int(ps[1][third]) + int(ps[2][third])) >> 2
        changed = True
    return changed


def site_aware(ps, ow, nb, thr, o):
    changed = neighbour_and_third(ps, ow, nb, thr, o)
    if changed and o[EDGE] != 0:
        F = ps[1].copy()
        if diffcalc(ps) > thr:
            full_smooth(ps, F)
        if o[EDGE] >= 64:
            o[0:3] = F[0:3]
        else:
            s = 4 * int(o[EDGE])
            for c in range(3):
                v, t = int(o[c]), int(F[c])
                step = (s * abs(t - v) + 254) // 255
                o[c] = v + step if t > v else v - step
    return changed


def nr_h(line, y, thr, full):
    w = line.shape[0]
    out = line.copy()
    for x in range(1, w - 2):
        p = line[x]
        if p[FLAT] or any(p[R0:R0 + 4]) or p[VF] >= 128:
            continue
        ps = [line[x - 1], line[x], line[x + 1], line[x + 2]]
        o = out[x]
        if full or p[EDGE] >= 64:
            ch = diffcalc(ps) > thr
            if ch:
                full_smooth(ps, o)
            o[R0] = 1 if ch else 0
            continue
        k = kind(y, x)
        nb = R if k == 1 else (B if k == 2 else G)
        o[R0] = 1 if neighbour_and_third(ps, own(k), nb, thr, o) else 0
    return out


NO_DIAGONAL = 2147483647


def nr_v(rows, y, thr, dthr, full):
    w = rows[2].shape[0]
    out = rows[2].copy()
    on = dthr != NO_DIAGONAL
    tm = ta = dthr
    for x in range(w):
        c = rows[2][x]
        k = kind(y, x)
        green = k in (1, 2)
        inner = 2 <= x <= w - 3
        if c[FLAT]:
            if not full and green and inner and on:
                tm, ta = max(cdiv(tm, 2), dthr), max(cdiv(ta, 2), dthr)
            continue
        o = out[x]
        if not any(c[R0:R0 + 4]) and c[VF] >= 129:
            ps = [rows[1][x], rows[2][x], rows[3][x], rows[4][x]]
            if full:
                ch = diffcalc(ps) > thr
                if ch:
                    full_smooth(ps, o)
            else:
                nb = B if k == 1 else (R if k == 2 else G)
                ch = site_aware(ps, own(k), nb, thr, o)
            o[R0 + 1] = 1 if ch else 0
            continue
        if not inner or not on or c[R0 + 2] or c[R0 + 3]:
            continue
        main = [rows[1][x - 1], rows[2][x], rows[3][x + 1], rows[4][x + 2]]
        anti = [rows[1][x + 1], rows[2][x], rows[3][x - 1], rows[4][x - 2]]
        if not full and green:
            gm, ga = chgap(main, G), chgap(anti, G)
            tm = tm + 4 * gm if gm >= 1 else max(cdiv(tm, 2), dthr)
            ta = ta + 4 * ga if ga >= 1 else max(cdiv(ta, 2), dthr)
            continue
        if c[DF] == 128:
            continue
        is_main = c[DF] >= 129
        ps = main if is_main else anti
        if full:
            ch = diffcalc(ps) > dthr
            if ch:
                full_smooth(ps, o)
        else:
            ch = site_aware(ps, own(k), B if k == 3 else R, tm if is_main else ta, o)
        o[R0 + (3 if is_main else 2)] = 1 if ch else 0
    return out


def nr(dev, method, thr, dthr):
    h, w, _ = dev.shape
    hp = np.stack([nr_h(dev[y], y, thr, method == 2) for y in range(h)])
    out = new_dev(h, w)
    for y in range(h):
        rows = rows_of(hp, y, 5)
        if method in (1, 2):
            out[y] = nr_v(rows, y, thr, dthr, method == 2)
        elif method == 3:
            out[y] = nr_h(nr_v(rows, y, thr, dthr, False), y, thr, True)
        else:
            out[y] = rows[2]
    return out


# ---- chroma clean-up ----

def chroma(p):
    b, g, r = float(p[0]), float(p[1]), float(p[2])
    return int(-0.16874 * r - 0.33126 * g + 0.5 * b), int(0.5 * r - 0.41869 * g - 0.08131 * b)


def rounded(v):
    return clamp16(int(np.floor(v + 0.5)))


def cc(img):
    h, w, words = img.shape
    out = img.copy()
    for y in range(h):
        rows = mirrored(img, y, 3)
        for x in range(w):
            c = rows[1][x]
            cb0, cr0 = chroma(c)
            near, far = [], []
            for r in range(3):
                for dx in (-1, 0, 1):
                    if r == 1 and dx == 0:
                        continue
                    cb, cr = chroma(rows[r][mirror(x + dx, w)])
                    (near if abs(cr - cr0) + abs(cb - cb0) <= 169 else far).append((cb, cr))
            n = len(near)
            src, div = (near, n) if n > 3 else (far, 8 - n)
            cb = cdiv(sum(v[0] for v in src), div)
            cr = cdiv(sum(v[1] for v in src), div)
            yy = float(int(0.299 * float(c[2]) + 0.587 * float(c[1]) + 0.114 * float(c[0])))
            out[y, x, 2] = rounded(yy + 1.402 * cr)
            out[y, x, 1] = rounded(yy - 0.34414 * cb - 0.71414 * cr)
            out[y, x, 0] = rounded(yy + 1.772 * cb)
    return out


# ---- jobs ----

def read_words(path, w, h, words):
    return np.fromfile(path, dtype='<u2').astype(np.int64).reshape(h, w, words)


def read_dev(path, w, h):
    raw = np.fromfile(path, dtype=np.uint8).reshape(h, w, 14)
    out = new_dev(h, w)
    out[..., 0:3] = raw[..., 0:6].copy().view('<u2').astype(np.int64)
    out[..., 3:11] = raw[..., 6:14]
    return out


def write_dev(path, dev):
    h, w, _ = dev.shape
    buf = np.zeros((h, w, 14), dtype=np.uint8)
    buf[..., 0:6] = dev[..., 0:3].astype('<u2').view(np.uint8)
    buf[..., 6:14] = dev[..., 3:11].astype(np.uint8)
    buf.tofile(path)


def run(chain, w, h, src, dst):
    stages = [s.split(':') for s in chain.split('+')]
    first = stages[0][0]
    if first == 'defect':
        img = read_words(src, w, h, 3)
        defect(img, defect_read(stages[0][1], w, h)).astype('<u2').tofile(dst)
        return
    if first == 'dscan':
        img = read_words(src, w, h, 3)
        P = defect_read(stages[0][2], w, h)
        defect_scan(img, P, int(stages[0][1]))
        defect_write(dst, P)
        return
    if first in ('nn', 'rddir', 'bv0dir', 'tmc', 'dvek', 'st', 'stscan', 'rs', 'rsscan'):
        img = read_words(src, w, h, 3)
    elif first == 'cc':
        img = read_words(src, w, h, 3)
    elif first == 'cc64':
        img = read_words(src, w, h, 4)
    else:
        img = read_dev(src, w, h)
    for st in stages:
        name, args = st[0], [int(a) for a in st[1:]]
        if name == 'nn':
            img = nn(img)
        elif name == 'rddir':
            img = rddir(img)
        elif name == 'bl':
            img = bl(img)
        elif name == 'rd':
            img = rd(img, args[0], args[1])
        elif name == 'bv0dir':
            img = bv0dir(img, args[0])
        elif name == 'bv0':
            img = bv0(img, args[0], args[1])
        elif name == 'refine':
            img = refine(img)
        elif name == 'nr':
            img = nr(img, args[0], args[1], args[2])
        elif name in ('cc', 'cc64'):
            img = cc(img)
        elif name == 'tmc':
            img = tmc(img, *args)
        elif name == 'dvek':
            img = dvek(img, *args)
        elif name == 'rs':
            img = rs(img, *args)
        elif name == 'rsscan':
            rs_scan(img).tofile(dst)
            return
        elif name == 'st':
            img = shading(img, *args)
        elif name == 'stscan':
            st_tables_bytes(st_scan(img)).tofile(dst)
            return
        else:
            raise SystemExit('unknown stage ' + name)
    if img.shape[2] == 11:
        write_dev(dst, img)
    else:
        img.astype('<u2').tofile(dst)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            run(parts[0], int(parts[1]), int(parts[2]), parts[3], parts[4])


if __name__ == '__main__':
    main()
