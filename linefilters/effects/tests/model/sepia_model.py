#!/usr/bin/env python3
"""The sepia filters, written from their rules and the library's 8-bit HSV rules.

Usage: sepia_model.py <cases.bin> <out.bin>
Input, little-endian int32, cases one after another: bits (24, 32, 48, 64), hue,
saturation_low, saturation_high, pixel count, then count * channels samples (B, G, R[, fourth]).
Output: the tinted samples of every case (int32), in the order of the cases.
"""
import sys

import numpy as np


def hsv2bgr(h, s, v):
    """The library's 8-bit HSV to blue, green, red; h is one value, s and v arrays."""
    c = (s * v + 254) // 255  # ceil(s v / 255)
    m = v - c
    b = np.empty_like(v)
    g = np.empty_like(v)
    r = np.empty_like(v)
    if h <= 43:
        r, b, g = v, m, m + (h * c + 42) // 43
    elif h <= 84:
        g, b, r = v, m, m + ((85 - h) * c + 41) // 42
    elif h <= 128:
        g, r, b = v, m, m + ((h - 85) * c + 42) // 43
    elif h <= 169:
        b, r, g = v, m, m + ((170 - h) * c + 41) // 42
    elif h <= 213:
        b, g, r = v, m, m + ((h - 170) * c + 42) // 43
    else:
        r, g, b = v, m, m + ((255 - h) * c + 41) // 42
    grey = s == 0
    return (np.where(grey, v, b) & 255, np.where(grey, v, g) & 255, np.where(grey, v, r) & 255)


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    out = []
    i = 0
    while i < len(data):
        bits, hue, lo, hi, count = (int(x) for x in data[i:i + 5])
        i += 5
        ch = 4 if bits in (32, 64) else 3
        px = data[i:i + count * ch].reshape(count, ch).copy()
        i += count * ch
        k = np.arange(256, dtype=np.float64)
        sat = np.clip(np.trunc(k * (float(hi) - float(lo)) / 255.0 + float(lo)), 0, 255).astype(np.int64)
        val = np.maximum(np.arange(256, dtype=np.int64) - 10, 0)
        c8 = px[:, :3] if bits <= 32 else np.minimum(px[:, :3] >> 4, 255)
        mx = c8.max(axis=1)
        mn = c8.min(axis=1)
        s = np.where(mx == mn, 0, 255 * (mx - mn) // np.maximum(mx, 1))
        b, g, r = hsv2bgr(hue & 255, sat[s], val[mx])
        new = np.stack([b, g, r], axis=1)
        px[:, :3] = new if bits <= 32 else np.minimum(new * 16 + 7, 4087)
        out.append(px.reshape(-1))
    np.concatenate(out if out else [np.zeros(0, np.int64)]).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
