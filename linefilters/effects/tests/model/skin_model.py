#!/usr/bin/env python3
"""The skin smoothing filter, written from its rules: every output pixel from the full disc sum
(no carried sums), in plain integers.

Usage: skin_model.py <cases.bin> <out.bin>
Input, little-endian int32: the two skin likelihood tables (8192 entries each), then cases one
after another: bits (48 or 64), width, height, image_width, image_height, radius, tone,
hue_shift, smoothing, sparse_rows, sparse_from_size, max_size, layer_output, then
height * width * channels samples.
Output per case, int32: the kernel size, the variant (0: 48-bit exact, 2: 48-bit fast,
3: 64-bit exact over the whole difference kernel, 4: 64-bit exact over its list), the point
count, then the filtered samples.
"""
import math
import sys

import numpy as np

from metal_model import hsv8
from sepia_model import hsv2bgr

GAMMA = [int(math.trunc(255.0 * math.pow(v / 4087.0, 1.0 / 1.8) + 0.5)) for v in range(4088)]


def gamma8(v):
    v = np.asarray(v, dtype=np.int64)
    table = np.array(GAMMA + [255], dtype=np.int64)
    return table[np.minimum(v, 4088)]


def curve(a, b, c):
    k = min(max(a + c, 0), 255)
    e = b / 50.0 + 1.0
    t = [0] * 256

    def lim(v):
        if not v >= 0.0:
            return 0
        return 255 if v > 255.0 else int(v)

    def tr(x):
        return math.trunc(x) if math.isfinite(x) else x

    def pw(x, y):
        try:
            return math.pow(x, y)
        except (OverflowError, ZeroDivisionError, ValueError):
            return math.inf
    for i in range(k):
        t[i] = lim(c + tr(pw(i / k, e) * k))
    if k <= 254:
        x = 255 - k
        for j in range(x):
            t[255 - j] = lim(c + 255.0 - tr(pw(j / x, e) * x))
    t[k] = lim(c + k)
    return t


def kernel(longer, radius, max_size, sparse, sparse_from):
    f = longer * radius * 0.5 * 2.0 ** -13
    d, r = (2.0 * f, 1.001 * f) if f >= 1.0 else (2.0, 1.001)
    max_size = 3 if max_size <= 2 else (63 if max_size >= 64 else max_size)
    t = math.trunc(d + 1.0)
    size = 3 if t <= 2 else ((max_size | 1) if max_size < t else (t | 1))
    half = size // 2
    coef = np.zeros((size, size), dtype=np.int64)
    for i in range(size):
        for j in range(size):
            y, x = i - half, j - half
            if math.sqrt(x * x + y * y) <= r and not (i % 2 == 0 and sparse and size >= sparse_from):
                coef[i, j] = 1
    return size, coef


def variant(bits, size, coef):
    # The difference kernel's non-zero entries (all +1 or -1 for a disc): a list of at most 252
    # makes the fast forms.
    diff = np.zeros((size, size + 1), dtype=np.int64)
    diff[:, 0] = -coef[:, 0]
    diff[:, 1:size] = coef[:, :size - 1] - coef[:, 1:]
    diff[:, size] = coef[:, size - 1]
    listed = size > 4 and int(np.count_nonzero(diff)) <= 252
    if bits == 64:
        return 4 if listed else 3
    return 2 if listed else 0


def step_up(c, m, a):
    if m > c:
        return c + ((m - c) * a + 254) // 255
    if m < c:
        return c - ((c - m) * a + 254) // 255
    return c


def by_recip(x, d):
    return (x * ((1 << 31) // d)) >> 31


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def run(bits, w, h, longer, p, img, tbl0, tbl1):
    radius, tone_p, hue_shift, smoothing, sparse, sparse_from, max_size, layer_p = p
    ch = 4 if bits == 64 else 3
    size, coef = kernel(longer, radius, max_size, sparse, sparse_from)
    var = variant(bits, size, coef)
    fast = var == 2
    layer = bits == 64 and layer_p != 0
    n = int(coef.sum())
    half = size // 2
    img = img.reshape(h, w, ch)
    b, g, r = img[:, :, 0], img[:, :, 1], img[:, :, 2]
    hh, ss, vv = hsv8(gamma8(b), gamma8(g), gamma8(r))
    index = ((vv >> 4) * 16 + ss // 18) * 32 + (hh >> 3)
    sw = tbl0[index]
    tw = tbl1[index]
    bw, gw, rw = (b * sw) >> 8, (g * sw) >> 8, (r * sw) >> 8
    act = np.zeros_like(b)
    act[:, 1:] = np.abs(b[:, 1:] - b[:, :-1]) + np.abs(g[:, 1:] - g[:, :-1]) + np.abs(r[:, 1:] - r[:, :-1])
    act &= 0xFFFF
    sums = [np.zeros((h, w), dtype=np.int64) for _ in range(5)]
    ys, xs = np.arange(h), np.arange(w)
    for i in range(size):
        for j in range(size):
            if coef[i, j]:
                yy = np.clip(ys + i - half, 0, h - 1)[:, None]
                xx = np.clip(xs + j - half, 0, w - 1)[None, :]
                for k, a in enumerate((bw, gw, rw, act, sw)):
                    sums[k] += a[yy, xx]
    tbl_h = [(hue_shift + i) & 255 for i in range(256)]
    tbl_s = curve(82, tone_p, tone_p)
    tbl_v = curve(160, 0, -tone_p)
    pivot = min(max(350 - 5 * smoothing, 5), 250)
    strength_t = curve(pivot, 300 - 6 * smoothing, 0)
    adjust = tone_p != 0 or hue_shift != 0
    fact_n = (1 << 31) // n
    out = np.zeros((h, w, ch), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            c = [int(v) for v in img[y, x, :3]]
            alpha = int(img[y, x, 3]) if bits == 64 else 0
            tone = int(tw[y, x])
            sb, sg, sr, sa, sww = (int(s[y, x]) for s in sums)
            strength = 0
            if sww > 0:
                mw = (sww * fact_n) >> 31 if fast else sww // n
                if mw > 0:
                    ma = (sa * fact_n) >> 31 if fast else sa // n
                    q = tdiv(ma * (50 - smoothing), 8)
                    penalty = min((q & 0xFFFF) >> 4, 255)
                    left = mw - penalty
                    if left > 0:
                        strength = strength_t[left]
                    if strength > 0:
                        for k, sk in enumerate((sb, sg, sr)):
                            m = by_recip(sk * 256, sww) if fast else (sk * 256) // sww
                            if layer or strength == 255:
                                c[k] = m
                            elif fast:
                                c[k] = (m * strength + c[k] * (255 - strength)) // 255
                            else:
                                c[k] = step_up(c[k], m, strength)
                        if layer:
                            alpha = min(strength * 16 + 7, 4087)
                        tone = max(tone, mw)
            if layer and strength <= 0:
                alpha = 0
            if adjust and tone > 0:
                h8, s8, v8 = hsv8(np.array([min(c[0] >> 4, 255)]), np.array([min(c[1] >> 4, 255)]),
                                  np.array([min(c[2] >> 4, 255)]))
                nb, ng, nr = hsv2bgr(tbl_h[int(h8[0])] & 255, np.array([tbl_s[int(s8[0])] & 255]),
                                     np.array([tbl_v[int(v8[0])] & 255]))
                nc = [min(int(v[0]) * 16 + 7, 4087) for v in (nb, ng, nr)]
                if layer:
                    na = min(tone * 16 + 7, 4087)
                    u, v = na >> 4, (alpha >> 4) & 255
                    if u == 255 or (u != 0 and v == 0):
                        c, alpha = nc, na
                    elif u != 0:
                        j = 255 * u + 255 * v - u * v
                        c = [by_recip(c[k] * v * (255 - u) + nc[k] * 255 * u, j) for k in range(3)]
                        alpha = (j // 255) * 16
                else:
                    for k in range(3):
                        if tone == 255:
                            c[k] = nc[k]
                        elif fast:
                            c[k] = (nc[k] * tone + c[k] * (255 - tone)) // 255
                        else:
                            c[k] = step_up(c[k], nc[k], tone)
            if bits == 64 and alpha == 0:
                c = [0, 0, 0]
            out[y, x, :3] = c
            if bits == 64:
                out[y, x, 3] = alpha
    return [size, var, n] + [int(v) for v in out.reshape(-1)]


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    tbl0, tbl1 = data[:8192], data[8192:16384]
    i = 16384
    out = []
    while i < len(data):
        bits, w, h, iw, ih = (int(x) for x in data[i:i + 5])
        p = tuple(int(x) for x in data[i + 5:i + 13])
        i += 13
        ch = 4 if bits == 64 else 3
        img = data[i:i + w * h * ch]
        i += w * h * ch
        out += run(bits, w, h, max(iw, ih), p, img, tbl0, tbl1)
    np.array(out, dtype="<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
