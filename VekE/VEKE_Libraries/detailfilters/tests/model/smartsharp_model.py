"""Model of the three smart-sharpening stages, for SmartSharpTest.

Each line of the jobs file:
  "W H IN OUT MODE GAIN OFFSET WHITE DOTLEVEL INVERT MID LOW HIGH LOWGAIN HIGHGAIN MIDNEG MIX [STEP...]"
IN holds a 48-bit image (B, G, R unsigned 16-bit), rows top to bottom. MODE is "48" (the first
stage reads the image), "blur" or "inverse" (it reads the 4030 pixel of the Gaussian STEPs, in
the form of gaussian_model.py, without or with the inverse flag); GAIN and OFFSET are the first
stage's gain and gain offset. OUT.1, OUT.2 and OUT.3 receive the three stages' pixels: 4024
(unblurred, detail), 4025 (unblurred, detail, removed dot) and 48.

Window positions outside the image read the line-window fill (alternately the second and the
first pixel outwards from each edge). Divisions truncate toward zero.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gaussian_model as gm  # noqa: E402

tdiv = gm.tdiv


def sh(a, dy, dx):
    """a[y + dy, x + dx] with the window fill."""
    h, w = a.shape[:2]
    yi = np.array([gm.fill_index(y + dy, h) for y in range(h)])
    xi = np.array([gm.fill_index(x + dx, w) for x in range(w)])
    return a[yi][:, xi]


SHAPE = [(-2, -1, 1), (-1, -2, 2), (0, -2, 2), (1, -2, 2), (2, -1, 1)]
BINOMIAL = [[1, 2, 1], [2, 4, 2], [1, 2, 1]]


def shape_sum(a):
    s = np.zeros_like(a)
    for dy, x0, x1 in SHAPE:
        for dx in range(x0, x1 + 1):
            s = s + sh(a, dy, dx)
    return s


def sat32(v):
    return max(-2 ** 31, min(2 ** 31 - 1, v))


def first(mode, img, blur, gain, offset):
    u = img
    if mode == '48':
        d = 21 * u - shape_sum(u)
    elif mode == 'blur':
        d = tdiv(u * 20 * (offset + 256) - blur * 20 * gain, 256)
    else:
        sb = np.zeros_like(u)
        su = np.zeros_like(u)
        for y in range(3):
            for x in range(3):
                sb = sb + BINOMIAL[y][x] * sh(blur, y - 1, x - 1)
                su = su + BINOMIAL[y][x] * sh(u, y - 1, x - 1)
        sb = tdiv(sb, 16)
        su = tdiv(su, 16)
        d = 20 * u - tdiv(sb * 20 * gain - su * 20 * offset, 256)
    return np.clip(d, -32768, 32767)


def second(d, white, level, invert):
    t1 = sat32(math.floor(white * level * 20 / 4096 + 1e-10))
    t2 = int(tdiv(np.int64(white * invert * 20), 4096))
    nb = np.stack([sh(d, dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1) if dy or dx], axis=-1)
    srt = np.sort(nb, axis=-1)
    max2 = srt[..., 6]
    min2 = srt[..., 1]
    v = d.copy()
    bright = (d > t1) & (max2 < d)
    vb = np.where(d - max2 < t2, max2, np.maximum(2 * max2 + t2 - d, -d))
    v = np.where(bright, vb, v)
    dark = ~(d > t1) & (d < -t1) & (min2 > d)
    vd = np.where(min2 - d < t2, min2, np.minimum(2 * min2 - t2 - d, -d))
    v = np.where(dark, vd, v)
    removed = np.where(((v < 0) & (d > 0)) | ((v > 0) & (d < 0)), -v, 0)
    return np.clip(v, -32768, 32767), np.clip(removed, -32768, 32767)


def third(u, d, e, white, p):
    mid, lowt, hight, lowgain, highgain, midneg, mix = p
    low = sat32(math.floor(white * lowt * 20 / 4096 + 1e-10))
    high = int(tdiv(np.int64(white * hight * 20), 4096))
    bpos = int(tdiv(np.int64((high - low) * mid), 256))
    bneg = int(tdiv(np.int64((high - low) * midneg), 256))
    mix = max(0, min(256, mix))
    r = shape_sum(e)
    vdot = d - tdiv(r - e, 20)
    n = d + tdiv(r, 20)
    rp = np.where(r > 0, r, 1)
    n = np.where(r > 0, tdiv(n * np.abs(n), np.abs(n) + rp), n)
    m = np.abs(n)
    s = np.where(n < 0, -1, 1)
    use_neg = (n < 0) & (midneg >= 0)
    gain = np.where(use_neg, midneg, mid)
    base = np.where(use_neg, bneg, bpos)
    vlow = np.clip(tdiv(s * (m - low) * lowgain, 256), -m, m)
    vmid = tdiv(s * (m - low) * gain, 256)
    t = tdiv((m - high) * highgain, 256) + base
    t = np.where(t < 1, 0, t)
    vhigh = s * t
    v = np.where(m <= low, vlow, np.where(m <= high, vmid, vhigh))
    v = np.where(m == 0, 0, v)
    v = np.where(e != 0, vdot, v)
    if mix > 0:
        tt = mix * v.sum(axis=-1, keepdims=True)
        v = tdiv(tt + v * 3 * (256 - mix), 768)
    return np.clip(u + tdiv(v, 20), 0, 65535)


def run(line):
    f = line.split()
    w, h = int(f[0]), int(f[1])
    src, dst, mode = f[2], f[3], f[4]
    gain, offset, white = int(f[5]), int(f[6]), int(f[7])
    level, invert = float(f[8]), int(f[9])
    p = [int(f[10]), float(f[11])] + [int(x) for x in f[12:17]]
    img = np.fromfile(src, dtype='<u2').reshape(h, w, 3).astype(np.int64)
    blur = None
    if mode != '48':
        state = {'luv': False, 'blur': img.copy(), 'keep': img.copy(), 'passes': 0}
        for step in f[17:]:
            g = step.split(':')
            gm.preprocess(state, g[1] == '1', int(g[2]), int(g[3]), [int(t) for t in g[4].split(',')])
        blur = state['blur']
    d = first(mode, img, blur, gain, offset)
    o1 = np.concatenate([img, d], axis=-1).astype('<i8')
    (o1 & 0xffff).astype('<u2').tofile(dst + '.1')
    d2, e = second(d, white, level, invert)
    o2 = np.concatenate([img, d2, e], axis=-1)
    (o2 & 0xffff).astype('<u2').tofile(dst + '.2')
    out = third(img, d2, e, white, p)
    out.astype('<u2').tofile(dst + '.3')


def main():
    with open(sys.argv[1]) as fh:
        for line in fh:
            if line.strip():
                run(line)


if __name__ == '__main__':
    main()
