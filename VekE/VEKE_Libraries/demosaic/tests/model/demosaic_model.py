#!/usr/bin/env python3
"""Models of the simple demosaics, written from their descriptions, for the stage tests.

Usage: demosaic_model.py JOBS
JOBS is a text file, one job a line: KIND WIDTH HEIGHT ADDRESS FACTOR IN OUT [PARAMETERS]
  KIND     zero (no interpolation), nn (nearest neighbour), halfbl (reduced bilinear),
           cell43a (the cell re-estimation of the further layouts), bv10pre (the BV10
           preprocess), bv10 and bv10ratio (the BV10 preprocess and main stage, the latter
           in ratio mode), bv15pre (the BV15 preprocess; parameter P), bv15 (the BV15
           preprocess and main stage; parameters P, T1, P2, T3)
  ADDRESS  the colour address of sample (0, 0): 0 R, 1 G in a red row, 2 G in a blue row, 3 B;
           4 to 11 the further cell layouts
  FACTOR   the reduction factor of halfbl, the threshold of bv10 (ignored by the others)
  IN       WIDTH x HEIGHT unsigned 16-bit little-endian samples, line by line
  OUT      receives the output image, per pixel: zero, nn, halfbl blue, green, red as unsigned
           16-bit little-endian (halfbl: WIDTH // FACTOR x HEIGHT // FACTOR pixels); cell43a
           one unsigned 16-bit sample; bv10pre the sample and the bytes C, V, S, 0; bv10 and
           bv15 blue, green, red (16-bit) and the bytes N, C, V, S, H, V2, U, D; bv15pre blue,
           green, red (16-bit) and the bytes N, C, V, S
Outside the image a sample repeats the nearest image sample of the same 2 x 2 phase.
"""
import sys

import numpy as np


def padded(raw, margin):
    """The raw image with `margin` samples on every side, filled by same-parity repetition."""
    h, w = raw.shape

    def index(n):
        i = np.arange(-margin, n + margin)
        low = i < 0
        i[low] += 2 * ((-i[low] + 1) // 2)
        high = i >= n
        i[high] -= 2 * ((i[high] - n) // 2 + 1)
        return i

    return raw[np.ix_(index(h), index(w))]


def phases(address, h, w):
    """Colour address of every site: the address XOR (y & 1) << 1 | (x & 1)."""
    y, x = np.mgrid[0:h, 0:w]
    return address ^ (((y & 1) << 1) | (x & 1))


def zero(raw, address):
    h, w = raw.shape
    out = np.zeros((h, w, 3), dtype=np.uint16)  # blue, green, red
    p = phases(address, h, w)
    out[..., 2] = np.where(p == 0, raw, 0)
    out[..., 1] = np.where((p == 1) | (p == 2), raw, 0)
    out[..., 0] = np.where(p == 3, raw, 0)
    return out


def nearest(raw, address):
    h, w = raw.shape
    s = padded(raw, 1).astype(np.uint32)

    def at(dy, dx):
        return s[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]

    p = phases(address, h, w)
    own, right, below, below_right = at(0, 0), at(0, 1), at(1, 0), at(1, 1)
    blue = np.select([p == 0, p == 1, p == 2, p == 3], [below_right, below, right, own])
    green = np.select([p == 0, p == 1, p == 2, p == 3], [right, own, own, right])
    red = np.select([p == 0, p == 1, p == 2, p == 3], [own, right, below, below_right])
    return np.stack([blue, green, red], axis=-1).astype(np.uint16)


def bilinear(raw, address):
    """The full-size bilinear interpolation: truncated means of two or four samples."""
    h, w = raw.shape
    s = padded(raw, 1).astype(np.uint32)

    def at(dy, dx):
        return s[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]

    edge = (at(-1, 0) + at(0, -1) + at(0, 1) + at(1, 0)) >> 2
    diagonal = (at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1)) >> 2
    vertical = (at(-1, 0) + at(1, 0)) >> 1
    horizontal = (at(0, -1) + at(0, 1)) >> 1
    own = at(0, 0)
    p = phases(address, h, w)
    blue = np.select([p == 0, p == 1, p == 2, p == 3], [diagonal, vertical, horizontal, own])
    green = np.select([p == 0, p == 1, p == 2, p == 3], [edge, own, own, edge])
    red = np.select([p == 0, p == 1, p == 2, p == 3], [own, horizontal, vertical, diagonal])
    return np.stack([blue, green, red], axis=-1).astype(np.uint16)


def half_bilinear(raw, address, factor):
    """Output pixel (X, Y) is the bilinear interpolation at source sample (X f, Y f)."""
    h, w = raw.shape
    full = bilinear(raw, address)
    return full[0:(h // factor) * factor:factor, 0:(w // factor) * factor:factor][: h // factor, : w // factor]


def main():
    from bv10_model import bv10, bv10_preprocess, cell43a
    from bv15_model import main_stage as bv15_main, preprocess as bv15_preprocess

    with open(sys.argv[1]) as jobs:
        for line in jobs:
            if not line.strip():
                continue
            kind, w, h, address, factor, src, dst, *params = line.split()
            w, h, address, factor = int(w), int(h), int(address), int(factor)
            params = [int(v) for v in params]
            raw = np.fromfile(src, dtype="<u2").reshape(h, w)
            if kind == "zero":
                out = zero(raw, address)
            elif kind == "nn":
                out = nearest(raw, address)
            elif kind == "halfbl":
                out = half_bilinear(raw, address, factor)
            elif kind == "cell43a":
                out = cell43a(raw, address)
            elif kind == "bv10pre":
                out = bv10_preprocess(raw, address)
            elif kind in ("bv10", "bv10ratio"):
                out = bv10(raw, address, factor, kind == "bv10ratio")
            elif kind == "bv15pre":
                out = bv15_preprocess(raw, address, params[0])
            elif kind == "bv15":
                out = bv15_main(bv15_preprocess(raw, address, params[0]), address, *params[1:4])
            else:
                raise SystemExit("unknown kind " + kind)
            if out.dtype.names is None:
                out = out.astype("<u2")
            out.tofile(dst)


if __name__ == "__main__":
    main()
