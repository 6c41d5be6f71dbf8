#!/usr/bin/env python3
"""The cross (star light) filter, written from its rules: the sequence of streak pixels it hands
to the put callback.

Usage: cross_model.py <cases.bin> <out.bin>
Input, little-endian int32, cases one after another: kind, left, top, width, height,
image_width, image_height, the ten record fields (max_lights, length_scale, base_length,
opacity, color_mode, shape, threshold, color_blue, color_green, color_red), then
height * width pixels of four bytes each as int32 (blue, green, red, alpha).
Output per case, int32: the number of put calls, then x, y, blue, green, red, alpha of each.
Colours of modes 2 and 3 are given as blue, green, red even for a source of kind 1 (the caller
converts them to Y, Cb, Cr with the library's conversion).
"""
import sys

import numpy as np


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def hue(h, s):
    n = 255 - s
    if h <= 43:
        r, b, g = 255, n, n + (h * s + 42) // 43
    elif h <= 84:
        g, b, r = 255, n, n + ((85 - h) * s + 41) // 42
    elif h <= 128:
        g, r, b = 255, n, n + ((h - 85) * s + 42) // 43
    elif h <= 169:
        b, r, g = 255, n, n + ((170 - h) * s + 41) // 42
    elif h <= 213:
        b, g, r = 255, n, n + ((h - 170) * s + 42) // 43
    else:
        r, g, b = 255, n, n + ((255 - h) * s + 41) // 42
    return b, g, r


def run(case, img):
    kind, left, top, w, h, iw, ih = case[:7]
    max_lights, scale, base, opacity, mode, shape, threshold, cb, cg, cr = case[7:]
    max_lights = min(max(max_lights, 1), 40)
    cells = [[] for _ in range(25)]
    for j in range(h):
        for i in range(w):
            b, g, r, a = (int(v) for v in img[j, i])
            level = b if kind == 1 else ((3 * r + 6 * g + b + 9) // 10) * a // 255
            if level <= 20:
                continue
            lst = cells[(j * 5 // h) * 5 + i * 5 // w]
            if len(lst) >= max_lights and level <= lst[-1][2]:
                continue
            at = 0
            while at < len(lst) and lst[at][2] >= level:
                at += 1
            lst.insert(at, (left + i, top + j, level, (b, g, r, a)))
            del lst[max_lights:]
    levels = [p[2] for lst in cells for p in lst]
    lo, hi = (min(levels), max(levels)) if levels else (0, 0)
    mean = sum(levels) // len(levels) if levels else 0
    cut = 0 if lo >= hi else min(max(mean - threshold, 0), hi - 1)
    cells = [[p for p in lst if p[2] >= cut] for lst in cells]
    kept = [p[2] for lst in cells for p in lst]
    lo, hi = (min(kept), max(kept)) if kept else (0, 0)
    rng = min(max(hi - lo, 1), 255)
    side = max(iw, ih)
    puts = []

    def colour_of(p):
        if mode == 1:
            return cb & 255, cg & 255, cr & 255
        if mode == 2:
            sides = iw + ih
            hh = (tdiv((p[0] + p[1]) * 2550, sides) & 255) if sides != 0 else 0
            return hue(hh, 230)
        return p[3][:3]

    def put(p, c, x, y, d, f):
        if mode == 3:
            s = min(d * 1024 // f, 255)
            c = (255, 255, 255) if s == 0 else hue((d * 512 // f) & 255, s)
        a = (f - d) * p[2] // f
        puts.append((x, y) + tuple(c) + (tdiv(a * opacity, 256) & 255,))

    def cross(p, length):
        L = max(length, 1)
        c = colour_of(p)
        for i in range(-L, L + 1):
            put(p, c, p[0] + i, p[1], abs(i), L)
        for i in range(-L, L + 1):
            put(p, c, p[0], p[1] + i, abs(i), L)

    def cross45(p, length):
        L = max(length, 1)
        L45 = max(1, L * 7071 // 10000)
        c = colour_of(p)
        for i in range(-L45, L45 + 1):
            d = abs(i)
            put(p, c, p[0] + i, p[1] + d, d, L45)
            put(p, c, p[0] + i, p[1] - d, d, L45)

    def hexa(p, length):
        L = max(length, 1)
        L6 = max(1, L * 8660 // 10000)
        c = colour_of(p)
        for i in range(-L6, L6 + 1):
            put(p, c, p[0], p[1] + i, abs(i), L)
        for i in range(-L6, L6 + 1):
            d = abs(i)
            dy = d * 5774 // 10000
            put(p, c, p[0] + i, p[1] + dy, d, L6)
            put(p, c, p[0] + i, p[1] - dy, d, L6)

    for lst in cells:
        for p in lst:
            length = tdiv((tdiv((p[2] - lo) * scale, rng) + base) * side, 1024)
            if shape == 0:
                cross(p, length)
            elif shape == 1:
                cross45(p, length)
            elif shape == 3:
                cross(p, length)
                cross45(p, length)
            else:
                hexa(p, length)
    out = [len(puts)]
    for q in puts:
        out += list(q)
    return out


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    out = []
    i = 0
    while i < len(data):
        case = [int(v) for v in data[i:i + 17]]
        i += 17
        w, h = case[3], case[4]
        img = data[i:i + w * h * 4].reshape(h, w, 4)
        i += w * h * 4
        out += run(case, img)
    np.array(out, dtype="<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
