#!/usr/bin/env python3
"""The painting filter, written from its rules.

Usage: kaiga_model.py <cases.bin> <out.bin>
Input, little-endian int32, cases one after another: width, height, size, band, directions,
preferred, then width * height * 3 samples (B, G, R, 16-bit, rows top first).
Output: the filtered samples of every case (int32), in the order of the cases.
Lines above the top repeat the first line and lines below the bottom the last; columns beyond
the ends repeat the end pixels.
"""
import sys

import numpy as np


def hsv16(b, g, r):
    mx, mn = max(b, g, r), min(b, g, r)
    v = mx
    if mx == mn:
        return 0, 0, v
    d = mx - mn
    s = d * 65535 // mx
    case = (b < r) + 2 * (r < g) + 4 * (g < b)
    if case == 1:
        h = (g - b) * 10923 // d
    elif case == 2:
        h = (b - r) * 10923 // d + 21845
    elif case == 3:
        h = 21845 - (r - b) * 10922 // d
    elif case == 4:
        h = (r - g) * 10923 // d + 43690
    elif case == 5:
        h = 65535 - (b - g) * 10922 // d
    else:
        h = 43690 - (g - r) * 10922 // d
    return h % 65536, s, v


def bgr16(h, s, v):
    if s == 0:
        return v, v, v
    c = (s * v + 65534) // 65535
    m = v - c
    if h <= 10923:
        r, b, g = v, m, m + (h * c + 10922) // 10923
    elif h <= 21844:
        g, b, r = v, m, m + ((21845 - h) * c + 10921) // 10922
    elif h <= 32768:
        g, r, b = v, m, m + ((h - 21845) * c + 10922) // 10923
    elif h < 43690:
        b, r, g = v, m, m + ((43690 - h) * c + 10921) // 10922
    elif h <= 54613:
        b, g, r = v, m, m + ((h - 43690) * c + 10922) // 10923
    else:
        r, g, b = v, m, m + ((65535 - h) * c + 10921) // 10922
    return b & 0xFFFF, g & 0xFFFF, r & 0xFFFF


def enhance(p):
    h, s, v = hsv16(*p)
    if v > 800:
        if s > 8000:
            s = min(3 * s // 2, 65535)
            v = min(4 * v // 3, 65535)
        else:
            s = 0
    return bgr16(h, s, v)


def strip(direction, n, band):
    h = n // 2
    lo = lambda k: max(k - band, 0)
    hi = lambda k: min(k + band + 1, n)
    if direction == 0:
        return [(i, j) for i in range(n) for j in range(lo(i), hi(i))]
    if direction == 1:
        return [(i, j) for i in range(n) for j in range(lo(n - i - 1), hi(n - i - 1))]
    if direction == 2:
        return [(i, j) for i in range(lo(h), hi(h)) for j in range(n)]
    return [(i, j) for i in range(n) for j in range(lo(h), hi(h))]


def run(w, hgt, size, band, directions, preferred, img):
    s = size | 1
    if s < 2:
        n, limit = 3, 1
    elif s <= 63:
        n, limit = s, s >> 1
    else:
        n, limit = 63, 31
    band = min(max(band, 0), limit)
    directions = (directions & 15) or 1
    preferred = min(max(preferred, -1), 3)
    half = n // 2
    strips = [strip(k, n, band) for k in range(4)]
    out = np.zeros_like(img)
    for y in range(hgt):
        rows = [img[min(max(y - half + i, 0), hgt - 1)] for i in range(n)]
        for x in range(w):
            a = x - half
            best_k, best_d, best_p = None, None, None
            for k in range(4):
                diff, p = 2147483647, (0, 0, 0)
                if directions >> k & 1:
                    col, row, top = min(max(a, 0), w - 1), half, 0
                    sb = sg = sr = cnt = 0
                    for i, j in strips[k]:
                        c = min(max(a + j, 0), w - 1)
                        pb, pg, pr = (int(t) for t in rows[i][c])
                        chroma = max(abs(pr - pb), abs(pg - pr), abs(pb - pg))
                        if chroma > top:
                            top, col, row = chroma, c, i
                        sb += pb
                        sg += pg
                        sr += pr
                        cnt += 1
                    p = tuple(int(t) for t in rows[row][col])
                    diff = abs(sr // cnt - p[2]) + abs(sg // cnt - p[1]) + abs(sb // cnt - p[0])
                if k == preferred:
                    diff = max(diff - 500, 0)
                if best_d is None or diff < best_d:
                    best_k, best_d, best_p = k, diff, p
            out[y, x] = enhance(best_p)
    return out


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    out = []
    i = 0
    while i < len(data):
        w, hgt, size, band, directions, preferred = (int(v) for v in data[i:i + 6])
        i += 6
        img = data[i:i + w * hgt * 3].reshape(hgt, w, 3)
        i += w * hgt * 3
        out.append(run(w, hgt, size, band, directions, preferred, img).reshape(-1))
    np.concatenate(out if out else [np.zeros(0, np.int64)]).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
