#!/usr/bin/env python3
"""Reference sums of the NxN filter, pixel by pixel from the whole kernel (no differences).

Usage: nxn_model.py <cases.bin> <out.bin>
Input, little-endian int32 throughout, cases one after another:
  size, divisor, offset, multiplier, alpha_rule, words (3 or 4), alpha code, width, height,
  size * size coefficients (row-major), height * width * words samples.
Output: height * width * words output samples per case (int32), in the order of the cases.
Lines beyond the top and bottom repeat the first and last line, columns beyond the ends the
end pixels; sums and products wrap as signed 32-bit values; Q(t, d) is bits 31..62 of t
times the reciprocal (2147483647 for d = 1, else 2^31 / d truncated).
"""
import sys

import numpy as np

I64 = np.int64


def wrap32(a):
    a = np.asarray(a, dtype=I64)
    return ((a + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def tdiv(a, b):
    """a / b truncating toward zero in 32 bits; b == 0 gives 0."""
    a = np.asarray(a, dtype=I64)
    b = np.asarray(b, dtype=I64)
    bz = np.where(b == 0, 1, b)
    q = np.abs(a) // np.abs(bz)
    q = np.where((a < 0) != (bz < 0), -q, q)
    return wrap32(np.where(b == 0, 0, q))


def recip(d):
    d = np.asarray(d, dtype=I64)
    return np.where(d == 1, 0x7FFFFFFF, tdiv(np.full(d.shape, 1 << 31, dtype=I64), d))


def quot(t, d):
    return wrap32((wrap32(t) * recip(d)) >> 31)


def clamp16(v):
    return np.clip(v, 0, 65535)


def run(n, divisor, offset, mult, rule, words, alpha, w, h, coef, img):
    half = n // 2
    ys = np.arange(h)
    xs = np.arange(w)
    plain = np.zeros((h, w, 3), dtype=I64)
    sw = np.zeros((h, w, 3), dtype=I64)
    sa = np.zeros((h, w), dtype=I64)
    ws = np.zeros((h, w), dtype=I64)
    for r in range(n):
        rows = np.clip(ys + r - half, 0, h - 1)
        for k in range(n):
            c = int(coef[r, k])
            if c == 0:
                continue
            cols = np.clip(xs + k - half, 0, w - 1)
            p = img[rows][:, cols, :]
            plain = wrap32(plain + c * p[..., :3])
            if words == 4:
                a = p[..., 3]
                wt = wrap32((a >> 6) * c)
                sw += wt[..., None] * p[..., :3]
                sa = wrap32(sa + c * a)
                ws = wrap32(ws + wt)
    centre = img.copy()
    out = np.zeros((h, w, words), dtype=I64)
    colours = clamp16(wrap32(quot(wrap32(plain * mult), divisor) + offset))
    if words == 3 or alpha not in (3, 4, 5):
        out[..., :3] = colours
        if words == 4:
            out[..., 3] = centre[..., 3]
        return out
    filtered_alpha = clamp16(quot(wrap32(sa * mult), divisor))
    if alpha == 5:
        out[...] = centre
        a0 = centre[..., 3]
        if rule == 0:
            out[..., 3] = filtered_alpha
        elif rule == 1:
            out[..., 3] = np.minimum(a0, filtered_alpha)
        elif rule == 2:
            out[..., 3] = np.maximum(a0, filtered_alpha)
        return out
    ktotal = int(wrap32(coef.astype(I64).sum()))
    new_alpha = centre[..., 3] if alpha == 3 else filtered_alpha
    if divisor <= 512:
        if ktotal != 0:
            d = tdiv(tdiv(wrap32(ws * divisor), mult), ktotal)
        else:
            d = np.full((h, w), int(tdiv(tdiv(wrap32(divisor * 4087), mult), 64)), dtype=I64)
        ok = d != 0
        dd = np.where(ok, d, 1)
        for ch in range(3):
            out[..., ch] = clamp16(wrap32(quot(wrap32(sw[..., ch]), dd) + offset))
    else:
        with np.errstate(divide="ignore", invalid="ignore"):
            if ktotal != 0:
                e = float(divisor) * ws.astype(np.float64) / float(mult) / float(ktotal)
            else:
                e = np.full((h, w), float(divisor) * 4087.0 / float(mult) / 64.0)
            ok = e != 0.0
            for ch in range(3):
                v = np.trunc(sw[..., ch].astype(np.float64) / e) + float(offset)
                v = np.where(v > 0.0, v, 0.0)
                out[..., ch] = np.minimum(v, 65535.0).astype(I64)
    out[..., 3] = new_alpha
    out[~ok] = centre[~ok]
    return out


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(I64)
    at = 0
    results = []
    while at < len(data):
        n, divisor, offset, mult, rule, words, alpha, w, h = (int(v) for v in data[at:at + 9])
        at += 9
        coef = data[at:at + n * n].reshape(n, n)
        at += n * n
        img = data[at:at + h * w * words].reshape(h, w, words)
        at += h * w * words
        results.append(run(n, divisor, offset, mult, rule, words, alpha, w, h, coef, img).reshape(-1))
    np.concatenate(results).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
