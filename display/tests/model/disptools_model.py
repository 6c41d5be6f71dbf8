"""numpy model of the display's pixel converters, for the C++ tests.

  disptools_model.py FOLDER

FOLDER/jobs.txt holds one job a line: NAME OP ARGS... For each, FOLDER/NAME.src holds the
source block (pixels of four bytes B, G, R, A, rows without gaps), FOLDER/NAME.dst the
destination's bytes before the call (rows of PITCH bytes) and, for the colour blends,
FOLDER/NAME.lut the blue, green and red tables (65536 bytes each) then 256 little-endian
32-bit weights. The model writes FOLDER/NAME.out: the destination's bytes after the call (for
"palette": the 1024 palette bytes then the 768 reverse-lookup bytes).

Ops (range arguments X0 Y0 W H SW SH DW DH PITCH; the block forms W H PITCH):
  palette EB EG ER           the 240-colour palette and its reverse lookup
  index8 / diffuse8          block to palette indices (palette of 1.8), plain / diffused
  pack16 / dither16 / dither15   block to 5-6-5 words: plain, 2 x 2 dither, 4 x 4 dither
  stretchdither16 SW SH DW DH PITCH DSTX DSTY   the short stretch with the display phase
  block24 / block32          block copies of B, G, R (block32: fourth byte 0)
  index8r / pack16r          range forms to palette indices / 5-6-5 words
  copy24 / copy32            range copies of B, G, R (copy32: fourth byte kept)
  copymac, alphamac          range forms into the inner buffer (pad, R, G, B)
  alpha32, alpha24           range forms into B, G, R (and a fourth byte)
  alpha16 / alpha16six       short exact blend / range 6-bit blend into 5-6-5 words
  lutmac MODE / lutcpp MODE  range forms of the colour blend (the dissolve's generator from
                             its seed 0)
"""
import os
import sys

import numpy as np

FULL = 8388735

DITHER16 = np.array([1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0], dtype=np.int64)
DITHER15 = np.array([
    [[0, 1, 1, 1], [1, 1, 1, 1], [1, 1, 0, 1], [1, 1, 1, 1]],
    [[0, 1, 1, 1], [1, 1, 0, 1], [1, 0, 1, 1], [1, 1, 1, 0]],
    [[0, 1, 1, 1], [1, 0, 0, 1], [1, 0, 1, 0], [1, 1, 1, 0]],
    [[1, 0, 1, 0], [0, 1, 0, 1], [1, 0, 1, 0], [0, 1, 0, 1]],
    [[1, 0, 0, 0], [0, 1, 1, 0], [0, 1, 0, 1], [0, 0, 0, 1]],
    [[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]],
    [[1, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 0]],
    [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]],
], dtype=np.int64)


def rnd(v):
    return np.floor(np.asarray(v, dtype=np.float64) + 0.5).astype(np.int64)


def palette(eb, eg, er):
    pal = np.zeros((256, 4), dtype=np.int64)
    for j in range(8):
        for k in range(6):
            for i in range(5):
                n = 30 * j + 5 * k + i
                pal[n] = [rnd(255 * (i / 4) ** eb), rnd(255 * (j / 7) ** eg), rnd(255 * (k / 5) ** er), 0]
    t = np.arange(256) / 255.0
    index = np.concatenate([rnd(4 * t ** (1 / eb)), rnd(7 * t ** (1 / eg)) * 30, rnd(5 * t ** (1 / er)) * 5])
    return pal, index


def sample(src, sw, sh, x0, y0, w, h, dw, dh):
    """The w x h source pixels of the range starting at (x0, y0) of sw x sh scaled to dw x dh."""
    block = src.reshape(sh, sw, 4)
    cols = (x0 + np.arange(w)) * sw // dw
    rows = (y0 + np.arange(h)) * sh // dh
    return block[rows][:, cols].astype(np.int64)


def view(dst, h, w, pitch, size):
    """The w x h pixels of size bytes of the destination rows."""
    rows = dst[:h * pitch].reshape(h, pitch)
    return rows[:, :w * size].reshape(h, w, size)


def blend(s, d, a):
    return (s * a + d * (255 - a)) // 255


def pack565(b, g, r):
    return (b >> 3) | ((g & 0xFC) << 3) | ((r & 0xF8) << 8)


def dither16(px, xs, ys):
    """px: h x w x 4; xs, ys: phases of the columns and rows."""
    phase = (xs[None, :] & 1) * 8 + (ys[:, None] & 1)
    b, g, r = px[..., 0], px[..., 1], px[..., 2]
    ob = np.where(b < 8, 0, (b >> 3) - DITHER16[phase + (b & 6)])
    og = np.where(g < 4, 0, (g >> 2) - DITHER16[phase + (g & 3) * 2])
    orr = np.where(r < 8, 0, (r >> 3) - DITHER16[phase + (r & 6)])
    return ob | (og << 5) | (orr << 11)


def put16(dst, words, h, w, pitch):
    out = view(dst, h, w, pitch, 2)
    out[..., 0] = words & 0xFF
    out[..., 1] = words >> 8


class Dissolve:
    """The tools' generator: a 32-bit linear congruential one seeded 0, top 15 bits to 0..255."""

    def __init__(self):
        self.state = 0

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return ((self.state >> 17) * 255) // 32767


def lut_pixel(cls, tables, weights, s, d, dissolve):
    w = min(int(weights[s[3]]), FULL)
    if cls == 0x5000:
        k = (w * 255) >> 23
        if k == 0:
            return d
        if k < 255 and k < dissolve.next():
            return d
        return [int(tables[c][s[c]]) for c in range(3)]
    out = []
    for c in range(3):
        t, sc, dc = tables[c], int(s[c]), int(d[c])
        if cls == 0x1000:
            v = (int(t[dc * 256 + sc]) * w + dc * (FULL - w)) >> 23
        elif cls == 0x2000:
            v = t[dc * 256 + ((sc * w) >> 23)]
        elif cls == 0x3000:
            v = t[dc * 256 + (((255 - sc) * w) >> 23)]
        elif cls == 0x4000:
            v = t[dc * 256 + sc + (((255 - sc) * (FULL - w)) >> 23)]
        else:
            return d
        out.append(int(v))
    return out


def run(folder, name, op, args):
    src = np.fromfile(os.path.join(folder, name + ".src"), dtype=np.uint8)
    dst = np.fromfile(os.path.join(folder, name + ".dst"), dtype=np.uint8).astype(np.int64)
    if op == "palette":
        pal, index = palette(*(float(a) for a in args))
        return np.concatenate([pal.reshape(-1), index])
    a = [int(v) for v in args[:9]] if op not in ("palette",) else []
    if op in ("block24", "block32"):
        w, h, pitch = (int(v) for v in args[:3])
        px = src.reshape(h, w, 4).astype(np.int64)
        out = view(dst, h, w, pitch, 3 if op == "block24" else 4)
        out[..., :3] = px[..., :3]
        if op == "block32":
            out[..., 3] = 0
        return dst
    if op in ("index8", "diffuse8", "pack16", "dither16", "dither15"):
        w, h, pitch = (int(v) for v in args[:3])
        px = src.reshape(h, w, 4).astype(np.int64)
        if op == "index8":
            pal, index = palette(1.8, 1.8, 1.8)
            view(dst, h, w, pitch, 1)[..., 0] = index[px[..., 0]] + index[256 + px[..., 1]] + index[512 + px[..., 2]]
        elif op == "diffuse8":
            diffuse8(dst, px, w, h, pitch)
        elif op == "pack16":
            put16(dst, pack565(px[..., 0], px[..., 1], px[..., 2]), h, w, pitch)
        elif op == "dither16":
            put16(dst, dither16(px, np.arange(w), np.arange(h)), h, w, pitch)
        else:
            ys, xs = np.meshgrid(np.arange(h) & 3, np.arange(w) & 3, indexing="ij")
            c5 = [np.where(px[..., c] < 8, 0, (px[..., c] >> 3) - DITHER15[px[..., c] & 7, ys, xs]) for c in range(3)]
            put16(dst, c5[0] | (c5[1] << 6) | (c5[2] << 11), h, w, pitch)
        return dst
    if op == "stretchdither16":
        sw, sh, dw, dh, pitch, ox, oy = (int(v) for v in args[:7])
        px = sample(src, sw, sh, 0, 0, dw, dh, dw, dh)
        put16(dst, dither16(px, ox + np.arange(dw), oy + np.arange(dh)), dh, dw, pitch)
        return dst
    if op == "alpha16":
        sw, sh, dw, dh, pitch = (int(v) for v in args[:5])
        px = sample(src, sw, sh, 0, 0, dw, dh, dw, dh)
        out = view(dst, dh, dw, pitch, 2)
        word = out[..., 0] | (out[..., 1] << 8)
        al = px[..., 3]
        b = blend(px[..., 0], (word & 0x1F) << 3, al)
        g = blend(px[..., 1], (word & 0x7E0) >> 3, al)
        r = blend(px[..., 2], (word & 0xF800) >> 8, al)
        put16(dst, pack565(b, g, r), dh, dw, pitch)
        return dst
    x0, y0, w, h, sw, sh, dw, dh, pitch = a
    px = sample(src, sw, sh, x0, y0, w, h, dw, dh)
    al = px[..., 3]
    if op == "index8r":
        pal, index = palette(1.8, 1.8, 1.8)
        view(dst, h, w, pitch, 1)[..., 0] = index[px[..., 0]] + index[256 + px[..., 1]] + index[512 + px[..., 2]]
    elif op == "pack16r":
        put16(dst, pack565(px[..., 0], px[..., 1], px[..., 2]), h, w, pitch)
    elif op in ("copy24", "copy32"):
        view(dst, h, w, pitch, 3 if op == "copy24" else 4)[..., :3] = px[..., :3]
    elif op == "copymac":
        out = view(dst, h, w, pitch, 4)
        out[...] = px[..., ::-1]
    elif op == "alphamac":
        out = view(dst, h, w, pitch, 4)
        for c in range(3):
            out[..., 3 - c] = blend(px[..., c], out[..., 3 - c], al)
    elif op in ("alpha32", "alpha24"):
        out = view(dst, h, w, pitch, 4 if op == "alpha32" else 3)
        for c in range(3):
            out[..., c] = blend(px[..., c], out[..., c], al)
    elif op == "alpha16six":
        t = np.array([[(i * v) >> 4 for v in range(64)] for i in range(64)], dtype=np.int64)
        out = view(dst, h, w, pitch, 2)
        word = out[..., 0] | (out[..., 1] << 8)
        A = al >> 2
        nA = 63 - A
        red = (t[A, px[..., 2] >> 2] + t[nA, (word >> 11) * 2]) >> 3
        green = (t[A, px[..., 1] >> 2] + t[nA, (word >> 5) & 0x3F]) >> 2
        blue = (t[A, px[..., 0] >> 2] + t[nA, (word & 0x1F) * 2]) >> 3
        mixed = blue | (green << 5) | (red << 11)
        words = np.where(al >= 254, pack565(px[..., 0], px[..., 1], px[..., 2]), np.where(al <= 1, word, mixed))
        put16(dst, words, h, w, pitch)
    elif op in ("lutmac", "lutcpp"):
        cls = int(args[9], 0) & 0xF000
        raw = np.fromfile(os.path.join(folder, name + ".lut"), dtype=np.uint8)
        tables = [raw[i * 65536:(i + 1) * 65536].astype(np.int64) for i in range(3)]
        weights = raw[3 * 65536:].view("<u4").astype(np.int64)
        offsets = (3, 2, 1) if op == "lutmac" else (0, 1, 2)
        out = view(dst, h, w, pitch, 4)
        dissolve = Dissolve()
        for j in range(h):
            for i in range(w):
                d = [int(out[j, i, o]) for o in offsets]
                res = lut_pixel(cls, tables, weights, px[j, i], d, dissolve)
                for c, o in enumerate(offsets):
                    out[j, i, o] = res[c]
    else:
        raise SystemExit("unknown op " + op)
    return dst


def diffuse8(dst, px, w, h, pitch):
    pal, index = palette(1.8, 1.8, 1.8)
    n = min(w, 1024)
    below = np.zeros((n, 3), dtype=np.int64)
    out = view(dst, h, w, pitch, 1)
    trunc = lambda v, k: int(np.fix(v * k / 32))  # noqa: E731  share truncated toward zero
    for y in range(h):
        carry = [0, 0, 0]
        nxt = np.zeros((n, 3), dtype=np.int64)
        for x in range(w):
            p = px[y, x]
            if x >= n:
                out[y, x, 0] = index[p[0]] + index[256 + p[1]] + index[512 + p[2]]
                continue
            v = [int(p[c]) + carry[c] + int(below[x, c]) for c in range(3)]
            cl = [min(max(c, 0), 255) for c in v]
            idx = int(index[cl[0]] + index[256 + cl[1]] + index[512 + cl[2]])
            out[y, x, 0] = idx
            if n == 1:
                continue
            for c in range(3):
                e = v[c] - int(pal[idx, c])
                carry[c] = trunc(e, 9) if x + 1 < n else 0
                nxt[x, c] += trunc(e, 9)
                if x > 0:
                    nxt[x - 1, c] += trunc(e, 6)
                if x + 1 < n:
                    nxt[x + 1, c] += trunc(e, 6)
        below = nxt


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "jobs.txt")) as jobs:
        for line in jobs:
            parts = line.split()
            if not parts:
                continue
            out = run(folder, parts[0], parts[1], parts[2:])
            np.asarray(out).astype(np.uint8).tofile(os.path.join(folder, parts[0] + ".out"))


if __name__ == "__main__":
    main()
