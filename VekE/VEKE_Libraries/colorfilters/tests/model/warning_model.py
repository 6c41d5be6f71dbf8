#!/usr/bin/python3
"""Model of the warning stage's marks, written from its description.

Usage: warning_model.py IN OUT (MAXB MAXG MAXR SHADOW HIGHLIGHT SATURATION)...
IN holds BGRA bytes; OUT receives, for each group of six numbers in turn, those bytes with the
alpha bytes marked (alpha 0 left alone). A level of exactly -1 switches its kind of mark off.
"""
import math
import sys

import numpy as np

E = 1e-10


def limit(v):
    return int(min(max(v, -2**31), 2**31 - 1))


def marked(pixels, maxima, shadow, highlight, saturation):
    px = pixels.copy()
    bgr = px[:, :3].astype(np.int64)
    dark = np.array([limit(math.ceil(m * shadow - E)) for m in maxima])
    bright = np.array([limit(math.floor(m * highlight + E)) for m in maxima])
    sat = np.array([limit(math.ceil(m * saturation - E)) for m in maxima])
    mark = np.full(len(px), 0x01, dtype=np.int64)
    if shadow != -1:
        mark |= np.where(np.all(bgr <= dark, axis=1), 0x80, 0)
    if highlight != -1:
        for c, bit in enumerate((0x40, 0x20, 0x10)):
            mark |= np.where(bgr[:, c] >= bright[c], bit, 0)
    if saturation != -1:
        high = bgr >= sat
        for c, bit in enumerate((0x08, 0x04, 0x02)):
            others = [o for o in range(3) if o != c]
            mark |= np.where((bgr[:, c] == 0) & (high[:, others[0]] | high[:, others[1]]), bit, 0)
    px[:, 3] = np.where(px[:, 3] == 0, 0, mark).astype(np.uint8)
    return px.tobytes()


def main():
    src, dst = sys.argv[1:3]
    numbers = [float(v) for v in sys.argv[3:]]
    pixels = np.frombuffer(open(src, 'rb').read(), dtype=np.uint8).reshape(-1, 4)
    out = b''
    for i in range(0, len(numbers) - 5, 6):
        out += marked(pixels, numbers[i:i + 3], *numbers[i + 3:i + 6])
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    main()
