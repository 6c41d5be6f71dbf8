"""The raw noise reduction (sigma filter blended with the 9-sample mean), for NRTest.

Each line of the jobs file: "width height phase level format in out"; in holds height lines
of width pixels (format 17: one unsigned 16-bit sample; format 47: three, the first filtered),
out receives the stage's lines. Beyond the image the window repeats the second outermost and
the outermost row or column alternately, so every filled sample keeps its colour.
"""
import sys

import numpy as np


def edge_index(n):
    idx = np.arange(-2, n + 2)
    idx = np.where(idx < 0, idx + 2, idx)
    return np.where(idx >= n, idx - 2, idx)


def reduce_noise(samples, phase, level):
    h, w = samples.shape
    out = samples.astype(np.int64)
    if level <= 0 or phase < 0 or phase > 3:
        return out
    pad = samples.astype(np.int64)[edge_index(h)][:, edge_index(w)]

    def at(dx, dy):
        return pad[2 + dy:2 + dy + h, 2 + dx:2 + dx + w]

    rb_offsets = [(-2, -2), (0, -2), (2, -2), (-2, 0), (2, 0), (-2, 2), (0, 2), (2, 2)]
    g_offsets = [(-1, -1), (1, -1), (-1, 1), (1, 1), (-2, 0), (2, 0), (0, -2), (0, 2)]
    ys, xs = np.mgrid[0:h, 0:w]
    address = phase ^ (((ys & 1) << 1) | (xs & 1))
    rb = (address == 0) | (address == 3)
    c = out
    result = np.zeros_like(c)
    for mask, offsets in ((rb, rb_offsets), (~rb, g_offsets)):
        n = np.stack([at(dx, dy) for dx, dy in offsets])
        mean9 = (c + n.sum(axis=0)) // 9
        if level > 511:
            r = mean9
        else:
            d = c[None] - n
            take = (d > -level) & (d < level)
            k = take.sum(axis=0)
            s = np.where(take, n, 0).sum(axis=0)
            c2 = np.where(k > 0, (c + s) // (k + 1), c)
            r = (c2 * (512 - level) + level * mean9) // 512
        result = np.where(mask, r, result)
    return result


def main():
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        w, h, phase, level, fmt, src, dst = line.split()
        w, h, phase, level, fmt = int(w), int(h), int(phase), int(level), int(fmt)
        values = 3 if fmt == 47 else 1
        pixels = np.fromfile(src, dtype="<u2").reshape(h, w, values).astype(np.int64)
        pixels[:, :, 0] = reduce_noise(pixels[:, :, 0], phase, level)
        pixels.astype("<u2").tofile(dst)


if __name__ == "__main__":
    main()
