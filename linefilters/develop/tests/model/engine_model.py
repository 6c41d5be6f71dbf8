#!/usr/bin/env python3
"""Models of the line develop engine's colour-line stages and of the engine in its BL
configuration, written from their descriptions, for the engine tests. Plain integer arithmetic,
one pixel at a time.

Usage: engine_model.py JOBS
JOBS is a text file, one job a line: STAGE WIDTH HEIGHT WORDS IN OUT
  STAGE  noisecut:STRENGTH:THRESHOLD:NEGATIVE_DIVISOR:SPOT_STRENGTH:SPOT_THRESHOLD,
         olnc (64-bit lines), smart:ALPHA:AMOUNT:SIZE:MIN:MAX:SMOOTH:HIGH:PEAK:DARK:MIX,
         dgc:STRENGTH (64-bit lines in, 80-bit dot gain pixels out), avgc (80-bit in, 64 out),
         bl:WHITE (raw samples in, one word a pixel; out: the engine's GetLine64 pixels of the
         BL configuration: levels 0 .. WHITE, direction stage, bilinear fill, output gamma 1),
         bin:N:WHITE (raw samples of WIDTH*N x HEIGHT*N in; out: GetLine64 pixels of the
         binned chain, output gamma 1, no redistribution)
  WORDS  16-bit words a pixel of IN (3, 4 or 5; 1 for bl and bin)
  IN, OUT little-endian 16-bit words
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import develop_model as dm  # noqa: E402


def cdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def move(o, t, s):
    if s == 0:
        return o
    if s == 255:
        return t
    if t > o:
        return o + (s * (t - o) + 254) // 255
    if t < o:
        return o - (s * (o - t) + 254) // 255
    return o


def noisecut(img, strength, threshold, negdiv, spot, spot_thr):
    h, w, words = img.shape
    sim = clamp(threshold * 12261 // 255, 1, 12261)
    g = clamp(negdiv, 1, 255)
    spot_limit = clamp(spot_thr * 4087 // 255, 1, 4087)
    s8 = strength & 255
    out = img.copy()
    px = img.astype(np.int64).tolist()
    for y in range(h):
        for x in range(w):
            c = px[y][x]
            near = [0, 0, 0]
            far = [0, 0, 0]
            plain = [0, 0, 0]
            wsum = [0, 0, 0]
            P = Q = S = 0
            U = k = 0
            vmin = 12261
            for r in range(7):
                yy = clamp(y + r - 3, 0, h - 1)
                for dx in range(-3, 4):
                    n = px[yy][clamp(x + dx, 0, w - 1)]
                    d = [abs(n[i] - c[i]) for i in range(3)]
                    wt = cdiv(sim - sum(d), 4)
                    if wt > 0:
                        for i in range(3):
                            near[i] += wt * n[i]
                        P += wt
                    elif wt < 0:
                        for i in range(3):
                            far[i] += -wt * n[i]
                        Q += -wt
                    if spot > 0:
                        m = max(d)
                        if m > spot_limit:
                            U += 1
                            if 2 <= r <= 4 and -1 <= dx <= 1:
                                v = cdiv(spot_limit - m + 4087, 16)
                                if v >= 1:
                                    for i in range(3):
                                        plain[i] += n[i]
                                        wsum[i] += v * n[i]
                                    k += 1
                                    S += v
                                    vmin = min(vmin, v)
            if S > 0 and U >= 43:
                t = clamp(cdiv((U - 43) * spot, 3), 0, 255)
                den = S - k * vmin
                for i in range(3):
                    tg = cdiv(plain[i], k) if den <= 0 else cdiv(wsum[i] - plain[i] * vmin, den)
                    out[y, x, i] = move(c[i], clamp(tg, 0, 65535), t)
                continue
            F = cdiv(P, 4)
            if Q > F:
                far = [cdiv(f * F, Q) for f in far]
                Q = F
            D = P - cdiv(Q, g)
            if D < 1:
                continue
            for i in range(3):
                tg = cdiv(near[i] - cdiv(far[i], g), D)
                out[y, x, i] = move(c[i], clamp(tg, 0, 65535), s8)
    return out


K11 = [112, -225, 348, -492, 564, 3495, 564, -492, 348, -225, 112]


def filt(vals):
    s = sum(k * int(v) for k, v in zip(K11, vals))
    return 0 if s < 0 else min(s >> 12, 65535)


def olnc(img):
    h, w, _ = img.shape
    if w <= 10:
        return img.copy()
    hor = img.copy()
    for y in range(h):
        for x in range(5, w - 5):
            for c in range(3):
                hor[y, x, c] = filt(img[y, x - 5:x + 6, c])
    out = hor.copy()
    for y in range(h):
        rows = [clamp(y + k, 0, h - 1) for k in range(-5, 6)]
        for x in range(5, w - 5):
            for c in range(3):
                out[y, x, c] = filt([hor[r, x, c] for r in rows])
    return out


def smart_pre(img, alpha5):
    h, w, words = img.shape
    chans = [3] if (words == 4 and alpha5) else [0, 1, 2]
    hp = np.zeros((h, w, 4), dtype=np.int64)
    for y in range(h):
        rows = [clamp(y + k, 0, h - 1) for k in range(-2, 3)]
        for x in range(w):
            cols = [clamp(x + k, 0, w - 1) for k in range(-2, 3)]
            for c in chans:
                s = sum(int(img[r, cc, c]) for r in rows for cc in cols)
                v = int(img[y, x, c])
                hp[y, x, c] = clamp(v - cdiv(s - v, 24), -32768, 32767)
    return hp, chans


def sign(v):
    return (v > 0) - (v < 0)


def smooth(p, v):
    a = abs(v)
    r = sign(v) * cdiv((a - p['min']) * p['smooth'], 256)
    return clamp(r, -a, a)


def gain(p, v):
    A = p['dark'] if (v < 0 and p['dark'] >= 0) else p['amount']
    a = abs(v)
    N, O = p['min'], p['max']
    if a <= O:
        m = cdiv(A * (a - N), 256)
    else:
        m = cdiv(A * (O - N), 256) + cdiv((a - O) * p['high'], 256)
        if m <= 0:
            m = 0
    return sign(v) * m


def response(p, v, nb):
    N = p['min']
    if abs(v) <= N:
        return smooth(p, v)
    srt = sorted(nb)
    if v > N:
        s = srt[6]
        if v <= s:
            return gain(p, v)
        vv = s if v - s < p['peak'] else max(2 * s + p['peak'] - v, -v)
        if vv <= 0:
            return vv
    else:
        s = srt[1]
        if v >= s:
            return gain(p, v)
        vv = s if s - v < p['peak'] else min(2 * s - p['peak'] - v, -v)
        if vv >= 0:
            return vv
    return smooth(p, vv) if abs(vv) <= N else gain(p, vv)


def smart(img, alpha5, args):
    keys = ['amount', 'size', 'min', 'max', 'smooth', 'high', 'peak', 'dark', 'mix']
    p = dict(zip(keys, args))
    h, w, words = img.shape
    hp, chans = smart_pre(img, alpha5)
    mix = clamp(p['mix'], 0, 256)
    out = img.copy()
    for y in range(h):
        rows = [clamp(y + k, 0, h - 1) for k in (-1, 0, 1)]
        for x in range(w):
            cols = [clamp(x + k, 0, w - 1) for k in (-1, 0, 1)]
            r = []
            for c in chans:
                nb = []
                for i, rr in enumerate(rows):
                    for j, cc in enumerate(cols):
                        if i == 1 and j == 1:
                            continue
                        nb.append(int(hp[rr, cc, c]))
                r.append(response(p, int(hp[y, x, c]), nb))
            if len(chans) == 3 and mix > 0:
                s = sum(r)
                r = [cdiv(mix * s + (768 - 3 * mix) * rk, 768) for rk in r]
            for c, rk in zip(chans, r):
                out[y, x, c] = clamp(int(img[y, x, c]) + rk, 0, 65535)
    return out


Q = [int(math.floor(4087 * (i / 4087) ** 0.5 + 0.5)) for i in range(4088)]


def luma(px):
    return ((int(px[0]) + 6 * int(px[1]) + 3 * int(px[2])) // 10) & 0xffff


def root(y):
    return 4087 if y > 4087 else Q[y]


def dgc(img, a):
    h, w, _ = img.shape
    out = np.zeros((h, w, 5), dtype=np.int64)
    for y in range(h):
        P, C, N = img[clamp(y - 1, 0, h - 1)], img[y], img[clamp(y + 1, 0, h - 1)]
        for x in range(w):
            out[y, x, 0:3] = C[x, 0:3]
            out[y, x, 3] = C[x, 3]
            out[y, x, 4] = luma(C[x]) if a < 0 else C[x, 3]
        if a < 0:
            continue
        for x in range(1, w - 1):
            yv = luma(C[x])
            f = root(yv)
            s = sum(root(luma(L[xx])) for L in (P, C, N) for xx in (x - 1, x, x + 1)) - f
            t = cdiv(f * s, 32696)
            out[y, x, 4] = clamp(cdiv(t * a + yv * (255 - a), 255), 0, 65535)
    return out


def avgc(img):
    h, w, _ = img.shape
    out = np.zeros((h, w, 4), dtype=np.int64)
    for y in range(h):
        rows = [clamp(y + k, 0, h - 1) for k in range(-2, 3)]
        for x in range(w):
            cols = [clamp(x + k, 0, w - 1) for k in range(-2, 3)]
            d = sum(int(img[r, c, 3]) - int(img[r, c, 4]) for r in rows for c in cols)
            d = cdiv(d, 25)
            for c in range(3):
                out[y, x, c] = clamp(int(img[y, x, c]) + d, 0, 65535)
            out[y, x, 3] = img[y, x, 4]
    return out


def out16(v):
    v = int(v)
    if v <= 0:
        return 0
    if v >= 4087:
        return 65535
    return int(math.floor(v * 65535 / 4087 + 0.5))


def level_table(black, white):
    t = np.zeros(65536, dtype=np.int64)
    for i in range(65536):
        if i < black:
            t[i] = 0
        else:
            v = math.trunc((i - black) * 4087 / (white - black))
            t[i] = min(max(v, 0), 65535)
    return np.minimum(t, 4087)


def bl_engine(samples, w, h, white):
    table = level_table(0, white)
    lev = table[samples.reshape(h, w)]
    raw = np.repeat(lev[:, :, None], 3, axis=2)
    dev = dm.bl(dm.rddir(raw))
    out = np.zeros((h, w, 4), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            for c in range(3):
                out[y, x, c] = out16(dev[y, x, c])
            out[y, x, 3] = 65535
    return out


def bin_engine(samples, w, h, n, white):
    table = level_table(0, white)
    raw = samples.reshape(h * n, w * n).astype(np.int64)
    out = np.zeros((h, w, 4), dtype=np.int64)
    for j in range(h):
        for i in range(w):
            r = raw[n * j, n * i]
            g = (raw[n * j, n * i + 1] + raw[n * j + 1, n * i]) >> 1
            b = raw[n * j + 1, n * i + 1]
            out[j, i, 0] = out16(table[b])
            out[j, i, 1] = out16(table[g])
            out[j, i, 2] = out16(table[r])
            out[j, i, 3] = 65535
    return out


def run(stage, w, h, words, src, dst):
    name, *args = stage.split(':')
    args = [int(a) for a in args]
    data = np.fromfile(src, dtype='<u2').astype(np.int64)
    if name == 'bl':
        res = bl_engine(data, w, h, args[0])
    elif name == 'bin':
        res = bin_engine(data, w, h, args[0], args[1])
    else:
        img = data.reshape(h, w, words)
        if name == 'noisecut':
            res = noisecut(img, *args)
        elif name == 'olnc':
            res = olnc(img)
        elif name == 'smart':
            res = smart(img, args[0] == 5, args[1:])
        elif name == 'dgc':
            res = dgc(img, args[0])
        elif name == 'avgc':
            res = avgc(img)
        else:
            raise SystemExit('unknown stage ' + name)
    res.astype('<u2').tofile(dst)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if parts:
                run(parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4], parts[5])


if __name__ == '__main__':
    main()
