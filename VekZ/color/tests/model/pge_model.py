#!/usr/bin/env python3
"""Model of the hue, saturation and value equaliser, written from its description.

Usage: pge_model.py CASE...
Each CASE is a text file, one command a line:
  CFG KIND FIRST LAST A0 A15 B0 B15 L0 L15 STRENGTH
      a configuration call; KIND is H, S or V (exponents as decimal doubles)
  RUN PIXELS MASK OUT_PREFIX
      PIXELS and MASK are runs of 4-byte pixels (blue, green, red, alpha), MASK as long as
      PIXELS. Writes OUT_PREFIX + ".convert" (the 32-bit Convert without a mask),
      ".convertm" (with the mask), ".sv" and ".svm" (ConvertSV without and with the mask),
      all 4-byte pixels, and ".p24" (the 24-bit Convert of each pixel's first three bytes,
      3-byte pixels).
Commands run in order: a RUN sees the configuration of every CFG before it.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from color_model import bgr2hsv, hsv2bgr  # noqa: E402  (the 8-bit HSV conversions)

TOLERANCE = 1e-10


def is_one(g):
    return 1.0 - TOLERANCE <= g <= 1.0 + TOLERANCE


def gamma_table(g1, g2, level):
    """The 256-entry tone table of one cell, or None when it is the identity."""
    if is_one(g1) and is_one(g2):
        return None
    L = level
    c = 255 - L
    t = [0] * 256

    def contrast(j):
        if j < L:
            return L - ((L - j) / L) ** g2 * L
        if j == L:
            return float(L)
        return ((j - L) / c) ** g2 * c + L

    for j in range(1, 255):
        if is_one(g1):
            if j > L and L > 253:
                continue
            t[j] = math.trunc(contrast(j))
        elif is_one(g2):
            t[j] = math.trunc((j / 255) ** g1 * 255)
        else:
            if j > L and L > 253:
                continue
            t[j] = math.trunc((contrast(j) / 255) ** g1 * 255)
    t[255] = 255
    if t == list(range(256)):
        return None
    return t


class Kind:
    def __init__(self, rows):
        self.rows = rows
        self.g1 = [[1.0] * 16 for _ in range(rows)]
        self.g2 = [[1.0] * 16 for _ in range(rows)]
        self.level = [[127] * 16 for _ in range(rows)]
        self.table = [[None] * 16 for _ in range(rows)]
        self.identity = True
        self.cached = None

    def configure(self, first, last, a0, a15, b0, b15, l0, l15, strength):
        if strength == 0:
            return
        p = strength / 255
        self.cached = None
        for r in range(first, last + 1):
            if r < 0 or r >= self.rows:
                continue
            for i in range(16):
                e1 = ((a0 * (15 - i) + a15 * i) / 15) ** p
                e2 = ((b0 * (15 - i) + b15 * i) / 15) ** p
                lv = ((l0 * (15 - i) + l15 * i) // 15) & 255

                def combine(new, old):
                    if new <= 1 and old <= 1:
                        return min(new, old)
                    if new >= 1 and old >= 1:
                        return max(new, old)
                    return new

                n1 = combine(e1, self.g1[r][i])
                n2 = combine(e2, self.g2[r][i])
                nl = min(lv, self.level[r][i])
                if (n1, n2, nl) != (self.g1[r][i], self.g2[r][i], self.level[r][i]):
                    self.g1[r][i], self.g2[r][i], self.level[r][i] = n1, n2, nl
                    self.table[r][i] = gamma_table(n1, n2, nl)
                if self.table[r][i] is not None:
                    self.identity = False

    def luts(self):
        """Every cell's table as one array (rows, cells, 256); identity cells count up."""
        if self.cached is not None:
            return self.cached
        out = np.tile(np.arange(256, dtype=np.int64), (self.rows, 16, 1))
        for r in range(self.rows):
            for i in range(16):
                if self.table[r][i] is not None:
                    out[r, i] = self.table[r][i]
        self.cached = out
        return out


def band16(x):
    band = x // 16
    nxt = np.where(x < 240, band + 1, band)
    return band, nxt, (x % 16) * 16


def band_hue(h):
    band = h // 8
    return band, (band + 1) % 32, (h % 8) * 32


def blend(luts, row_of, cell_of, x):
    r0, r1, w0 = row_of
    c0, c1, w1 = cell_of
    c00 = luts[r0, c0, x]
    c10 = luts[r1, c0, x]
    c01 = luts[r0, c1, x]
    c11 = luts[r1, c1, x]
    return ((c00 * (255 - w0) + c10 * w0) * (255 - w1) + (c01 * (255 - w0) + c11 * w0) * w1) // 65025


class Equaliser:
    def __init__(self):
        self.kinds = {'H': Kind(16), 'S': Kind(32), 'V': Kind(32)}

    def adjusted(self, h, s, v, hue, sat, val):
        hb, sb, vb = band_hue(h), band16(s), band16(v)
        h2, s2, v2 = h, s, v
        if hue:
            h2 = blend(self.kinds['H'].luts(), sb, vb, h)
        if sat:
            s2 = blend(self.kinds['S'].luts(), hb, vb, s)
        if val:
            v2 = blend(self.kinds['V'].luts(), hb, sb, v)
        return h2, s2, v2

    def per_pixel(self, px, mask, hue, sat, val):
        """Pixels rewritten where their adjusted HSV differs and the mask allows."""
        b, g, r = px[:, 0], px[:, 1], px[:, 2]
        h, s, v = bgr2hsv(b, g, r)
        h2, s2, v2 = self.adjusted(h, s, v, hue, sat, val)
        changed = (h2 != h) | (s2 != s) | (v2 != v)
        if mask is not None:
            changed &= mask[:, 0] != 0
        nb, ng, nr = hsv2bgr(h2, s2, v2)
        out = px.copy()
        out[:, 0] = np.where(changed, nb, b)
        out[:, 1] = np.where(changed, ng, g)
        out[:, 2] = np.where(changed, nr, r)
        return out

    def convert_sv(self, px, mask):
        if mask is not None:
            return self.per_pixel(px, mask, False, True, True)
        h, s, v = bgr2hsv(px[:, 0], px[:, 1], px[:, 2])
        _, s2, v2 = self.adjusted(h, s, v, False, True, True)
        nb, ng, nr = hsv2bgr(h, s2, v2)
        out = px.copy()
        out[:, 0], out[:, 1], out[:, 2] = nb, ng, nr
        return out

    def convert(self, px, mask):
        hid = self.kinds['H'].identity
        sid = self.kinds['S'].identity
        vid = self.kinds['V'].identity
        if hid and not sid and not vid:
            return self.convert_sv(px, mask)
        if hid and sid and vid:
            return px.copy()
        return self.per_pixel(px, mask, not hid, not sid, not vid)

    def convert24(self, px):
        h, s, v = bgr2hsv(px[:, 0], px[:, 1], px[:, 2])
        kinds = self.kinds
        h2, s2, v2 = self.adjusted(h, s, v, not kinds['H'].identity, not kinds['S'].identity,
                                   not kinds['V'].identity)
        nb, ng, nr = hsv2bgr(h2, s2, v2)
        return np.stack([nb, ng, nr], axis=1)


def pixels(path):
    return np.fromfile(path, dtype=np.uint8).astype(np.int64).reshape(-1, 4)


def save(path, array):
    np.asarray(array, dtype=np.uint8).tofile(path)


def run_case(path):
    eq = Equaliser()
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == 'CFG':
                kind = words[1]
                first, last = int(words[2]), int(words[3])
                a0, a15, b0, b15 = (float(w) for w in words[4:8])
                l0, l15, strength = int(words[8]), int(words[9]), int(words[10])
                eq.kinds[kind].configure(first, last, a0, a15, b0, b15, l0, l15, strength)
            elif words[0] == 'RUN':
                px, mask, prefix = pixels(words[1]), pixels(words[2]), words[3]
                save(prefix + '.convert', eq.convert(px, None))
                save(prefix + '.convertm', eq.convert(px, mask))
                save(prefix + '.sv', eq.convert_sv(px, None))
                save(prefix + '.svm', eq.convert_sv(px, mask))
                save(prefix + '.p24', eq.convert24(px))
            else:
                raise SystemExit('unknown command: ' + line)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    for path in sys.argv[1:]:
        run_case(path)


if __name__ == '__main__':
    main()
