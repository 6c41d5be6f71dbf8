#!/usr/bin/env python3
"""A numpy model of the library's integer colour formulas over all 2^24 8-bit inputs.

Pixel i holds bytes (i & 255, (i >> 8) & 255, i >> 16) in its first, second and third byte.
For each conversion the CRC-32 of the 3-byte outputs of every pixel, in order, is printed as
"name crc" (decimal). Written from the formulas, without the library's tables.
"""
import zlib

import numpy as np


def tdiv(a, b):
    """Integer division truncating toward zero (b > 0)."""
    return np.where(a >= 0, a // b, -((-a) // b))


def bgr2hsv(b, g, r):
    mx = np.maximum(np.maximum(b, g), r)
    mn = np.minimum(np.minimum(b, g), r)
    k = (b < r) * 1 + (r < g) * 2 + (g < b) * 4
    d = np.where(mx - mn == 0, 1, mx - mn)
    h = np.zeros_like(b)
    h = np.where(k == 1, 43 * (g - b) // d, h)
    h = np.where(k == 2, 85 + 43 * (b - r) // d, h)
    h = np.where(k == 3, 85 - 42 * (r - b) // d, h)
    h = np.where(k == 4, 170 + 43 * (r - g) // d, h)
    h = np.where(k == 5, 255 - 42 * (b - g) // d, h)
    h = np.where(k == 6, 170 - 42 * (g - r) // d, h)
    s = np.where(mx == 0, 0, 255 * (mx - mn) // np.where(mx == 0, 1, mx))
    return h & 255, s, mx


def hsv2bgr(h, s, v):
    c = (s * v + 254) // 255
    m = v - c
    up43 = lambda x: (x * c + 42) // 43
    up42 = lambda x: (x * c + 41) // 42
    conds = [h <= 43, h <= 84, h <= 128, h <= 169, h <= 213, h >= 0]
    r = np.select(conds, [v, m + up42(85 - h), m, m, m + up43(h - 170), v])
    g = np.select(conds, [m + up43(h), v, v, m + up42(170 - h), m, m])
    b = np.select(conds, [m, m, m + up43(h - 85), v, v, m + up42(255 - h)])
    grey = s == 0
    return np.where(grey, v, b), np.where(grey, v, g), np.where(grey, v, r)


def bgr2ycc(b, g, r):
    y = (77 * r >> 8) + (150 * g >> 8) + (29 * b >> 8)
    cb = (b // 2) - (43 * r >> 8) - (85 * g >> 8) + 128
    cr = (r // 2) - (107 * g >> 8) - (21 * b >> 8) + 128
    return y & 255, cb & 255, cr & 255


def ycc2bgr(y, cb, cr):
    c1, c2 = cb - 128, cr - 128
    blue = y + tdiv(454 * c1, 256)
    green = y - tdiv(86 * c1, 256) - tdiv(183 * c2, 256)
    red = y + tdiv(359 * c2, 256)
    return np.clip(blue, 0, 255), np.clip(green, 0, 255), np.clip(red, 0, 255)


def grey3(v):
    return v, v, v


def bgr2hsl8(b, g, r):
    mx = np.maximum(np.maximum(b, g), r)
    mn = np.minimum(np.minimum(b, g), r)
    sm = mx + mn
    edge = (sm == 0) | (sm == 510)
    safe_sm = np.where(edge, 1, sm)
    safe_rest = np.where(edge, 1, 510 - sm)

    def norm(x):
        return np.where(sm <= 254, 255 * x // safe_sm, ((x - sm) * 255 + 65025) // safe_rest)

    nb, ng, nr = norm(b), norm(g), norm(r)
    light = np.minimum((sm + 1) // 2, 255)
    M = np.maximum(np.maximum(nb, ng), nr)
    m = np.minimum(np.minimum(nb, ng), nr)
    grey = edge | (M == m) | (M == 128) | (m == 128)
    D = np.where(grey, 1, 2 * (M - m))
    pb, pg, pr = (tdiv(1020 * x - 130560, D) + 256 for x in (nb, ng, nr))
    c1 = (pr >= pg) & (pr >= pb)
    c2 = ~c1 & (pr > pg)
    c3 = ~c1 & ~c2 & (pg < pb)
    F = np.select(
        [c1 & (pg > pb), c1, c2, c3 & (pr == pg), c3, pr > pb],
        [tdiv(43 * pg, 255), 512 - tdiv(43 * pb, 255), 342 + tdiv(42 * pr, 255),
         342 + tdiv(42 * pr, 255), 342 - tdiv(43 * pg, 255), 170 - tdiv(42 * pr, 255)],
        170 + tdiv(43 * pb, 255))
    hue = tdiv(F + 1, 2)
    hue = np.where(hue > 255, hue - 256, hue)
    hue = np.clip(hue, 0, 255)
    sat = np.clip((D + 1) // 2, 0, 255)
    return np.where(grey, 0, hue), np.where(grey, 0, sat), np.where(edge, sm // 2, light)


def hsl2bgr8(h, s, l):
    kaku = np.array([0, 43, 85, 128, 171, 213, 256])
    k = np.searchsorted(kaku, h, side='right') - 1
    w = kaku[k + 1] - kaku[k]
    d = h - kaku[k]
    rise = 510 * (d * 255 // w)
    fall = 510 * ((w - d) * 255 // w)
    full = 130050
    z = np.zeros_like(h)
    f = np.full_like(h, full)
    red = np.choose(k, [f, fall, z, z, rise, f])
    green = np.choose(k, [rise, f, f, fall, z, z])
    blue = np.choose(k, [z, z, rise, f, f, fall])

    def out(P):
        p = P + (255 - P // 255) * (255 - s)
        x = np.where(l <= 127, 2 * l * p // 255, p + tdiv((full - p) * (2 * l - 256), 255))
        return np.clip((x + 255) // 510, 0, 255)

    return out(blue), out(green), out(red)


CONVERSIONS = [
    ('bgr2hsv', bgr2hsv),
    ('hsv2bgr', hsv2bgr),
    ('bgr2ycc', bgr2ycc),
    ('ycc2bgr', ycc2bgr),
    ('mono', lambda b, g, r: grey3((b + 3 * r + 6 * g + 9) // 10)),
    ('mono_avg', lambda b, g, r: grey3((b + g + r) // 3)),
    ('mono_max', lambda b, g, r: grey3(np.maximum(np.maximum(b, g), r))),
    ('bgr2hsl8u', bgr2hsl8),
    ('hsl8u2bgr', hsl2bgr8),
    ('bgr2cmy', lambda b, g, r: (255 - r, 255 - g, 255 - b)),
]

if __name__ == '__main__':
    crcs = {name: 0 for name, _ in CONVERSIONS}
    low = np.arange(65536, dtype=np.int64)
    for r in range(256):
        b, g = low & 255, low >> 8
        rr = np.full_like(low, r)
        for name, f in CONVERSIONS:
            o = f(b, g, rr)
            out = np.stack([np.asarray(x) for x in o], axis=1).astype(np.uint8)
            crcs[name] = zlib.crc32(out.tobytes(), crcs[name])
    for name, _ in CONVERSIONS:
        print(name, crcs[name])
