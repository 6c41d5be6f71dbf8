#!/usr/bin/env python3
"""The metal filter, written from its rules: the pixels of a line, and the offset its skin scan
sets.

Usage: metal_model.py <cases.bin> <out.bin>
Input, little-endian int32, cases one after another:
  kind (0: convert a line, 1: scan), bits, alpha code, hue, blue, green and red weights,
  divisor, offset, target, width, height (1 for kind 0), then height * width * channels samples;
  for kind 1 the 8192 entries of the broader skin likelihood table follow the samples.
Output: kind 0: the converted samples; kind 1: the offset; int32, in the order of the cases.
A divisor of 0 divides as 1.
"""
import sys

import numpy as np

from sepia_model import hsv2bgr

CNV_V = [53, 59, 65, 70, 76, 82, 88, 94, 100, 106, 112, 118, 124, 129, 135, 141, 147, 153, 159, 164, 170, 176, 181, 187, 192, 198, 204, 209, 214, 219, 225, 230, 234, 240, 244, 248, 248, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 251, 243, 236, 229, 222, 213, 204, 195, 185, 176, 167, 157, 147, 138, 129, 120, 110, 103, 94, 87, 80, 73, 67, 62, 57, 53, 50, 48, 46, 46, 46, 47, 49, 52, 56, 60, 64, 69, 74, 79, 85, 91, 97, 105, 111, 118, 126, 133, 140, 149, 156, 164, 172, 179, 187, 195, 202, 210, 217, 224, 231, 238, 243, 248, 248, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 250, 247, 240, 235, 231, 226, 220, 215, 209, 203, 198, 192, 185, 180, 173, 168, 161, 155, 150, 144, 138, 131, 126, 120, 115, 109, 104, 99, 94, 89, 84, 78, 74, 70, 66, 62, 58, 55, 52, 50, 47, 45, 44, 43, 42, 43, 44, 45, 48, 51, 54, 58, 62, 67, 73, 78, 85, 91, 98, 104, 112, 120, 128, 137, 145, 153, 162, 170, 179, 188, 197, 206, 214, 222, 231, 238, 244, 250, 250, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255]
CNV_S = [255, 253, 252, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240, 238, 237, 235, 234, 232, 230, 228, 226, 224, 222, 219, 215, 212, 208, 204, 200, 193, 186, 177, 168, 158, 147, 134, 120, 108, 93, 79, 65, 51, 38, 27, 16, 7, 2, 0, 2, 14, 49, 102, 138, 160, 175, 187, 195, 200, 205, 208, 212, 215, 218, 221, 223, 225, 227, 229, 230, 233, 234, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 246, 247, 247, 248, 248, 249, 249, 249, 250, 250, 250, 250, 250, 251, 251, 251, 251, 250, 250, 250, 250, 250, 249, 249, 248, 248, 247, 246, 245, 245, 243, 243, 241, 240, 239, 237, 236, 234, 232, 230, 228, 226, 223, 220, 217, 213, 210, 205, 201, 196, 188, 175, 154, 92, 23, 8, 3, 1, 2, 5, 9, 13, 19, 25, 31, 38, 44, 51, 58, 66, 74, 81, 89, 96, 104, 111, 119, 126, 134, 141, 147, 155, 161, 168, 175, 180, 186, 191, 196, 200, 203, 208, 210, 214, 218, 221, 224, 227, 230, 231, 234, 236, 238, 240, 242, 243, 245, 246, 247, 248, 249, 250, 251, 251, 252, 252, 252, 252, 253, 253, 253, 252, 252, 252, 252, 251, 251, 250, 250, 249, 248, 247, 247, 246, 245, 244, 242, 241, 240, 239, 237, 235, 233, 232, 230, 228, 225, 223, 221, 218, 215, 212, 208, 204, 200, 196, 189, 183, 176, 168, 158, 146, 133, 118, 102, 84, 66, 48, 31, 15, 1, 0, 2]

CNV_V = np.array(CNV_V, dtype=np.int64)
CNV_S = np.array(CNV_S, dtype=np.int64)


def wrap32(a):
    a = np.asarray(a, dtype=np.int64)
    return ((a + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def fact(d):
    d = 1 if d == 0 else d
    q = (1 << 31) // abs(d)
    return q if d > 0 else -q


def index(b, g, r, w, d, offset, wide):
    s = wrap32(b * w[0] + g * w[1] + r * w[2])
    q = wrap32((s * fact(d)) >> 31)
    lv = wrap32(q + offset)
    top = 4087 if wide else 255
    lv = np.where(lv < 0, -lv, lv)
    lv = np.where(lv > top, 2 * top - lv, lv)
    lv = np.clip(lv, 0, top)
    return np.minimum(lv >> 4, 255) if wide else lv


def render(idx, hue, add50):
    if hue < 0 or hue > 255:
        v = CNV_V[idx]
        return v, v, v
    v = CNV_V[idx]
    if add50:
        v = np.minimum(v + 50, 255)
    return hsv2bgr(hue, CNV_S[idx], v)


def hsv8(b, g, r):
    """The library's 8-bit HSV of arrays of blue, green, red."""
    mx = np.maximum(np.maximum(b, g), r)
    mn = np.minimum(np.minimum(b, g), r)
    d = np.maximum(mx - mn, 1)
    s = np.where(mx == mn, 0, 255 * (mx - mn) // np.maximum(mx, 1))
    case = (b < r).astype(np.int64) + 2 * (r < g) + 4 * (g < b)
    h = np.select(
        [case == 1, case == 2, case == 3, case == 4, case == 5, case == 6],
        [43 * (g - b) // d, 43 * (b - r) // d + 85, 85 - 42 * (r - b) // d, 43 * (r - g) // d + 170,
         255 - 42 * (b - g) // d, 170 - 42 * (g - r) // d], 0) & 255
    return h, s & 255, mx


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    out = []
    i = 0
    while i < len(data):
        kind, bits, code, hue, wb, wg, wr, d, offset, target, width, height = (int(x) for x in data[i:i + 12])
        i += 12
        ch = 4 if bits in (32, 64) else 3
        n = width * height * ch
        px = data[i:i + n].reshape(height * width, ch).copy()
        i += n
        w = (wb, wg, wr)
        if kind == 1:
            table = data[i:i + 8192]
            i += 8192
            c8 = px[:, :3] if bits <= 32 else np.minimum(px[:, :3] >> 4, 255)
            total = 0
            for y in range(height):
                row = c8[y * width:(y + 1) * width]
                b, g, r = row[:, 0], row[:, 1], row[:, 2]
                idx = index(b, g, r, w, d, 0, False)
                h, s, v = hsv8(b, g, r)
                lk = table[((v >> 4) * 16 + s // 18) * 32 + (h >> 3)]
                if lk.sum() > 0:
                    total += int((idx * lk).sum()) // int(lk.sum())
            out.append(np.array([target - total // height], dtype=np.int64))
            continue
        b, g, r = px[:, 0], px[:, 1], px[:, 2]
        if bits <= 32:
            idx = index(b, g, r, w, d, offset, False)
            nb, ng, nr = render(idx, hue, bits == 24)
            new = np.stack([nb, ng, nr], axis=1)
            if bits == 32:
                a = px[:, 3]
                wt = a if code == 1 else (255 - a if code == 2 else np.full_like(a, 255))
                old = px[:, :3]
                stepv = (wt[:, None] * np.abs(new - old) + 254) // 255
                moved = np.where(new >= old, old + stepv, old - stepv)
                new = np.where(wt[:, None] == 0, old, np.where(wt[:, None] == 255, new, moved))
            px[:, :3] = new
        else:
            idx = index(b, g, r, w, d, offset, True)
            nb, ng, nr = render(idx, hue, False)
            px[:, :3] = np.minimum(np.stack([nb, ng, nr], axis=1) * 16 + 7, 4087)
        out.append(px.reshape(-1))
    np.concatenate(out if out else [np.zeros(0, np.int64)]).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
