"""Model of the Gaussian preprocess and combine stages, for GaussianTest.

Each line of the jobs file: "W H FORMAT IN OUT STEP...". IN holds the source's pixels (three
unsigned 16-bit values a pixel: B, G, R for format 48; L unsigned, u and v signed for 560), rows
top to bottom. Each STEP is one stage, applied in order:
  "p:V:T:R:TAPS" a preprocess, V 1 across rows and 0 along the row, adaptive threshold T and
                 range R, TAPS the kernel's taps separated by commas (centre count // 2);
  "c:AMOUNT:THRESHOLD" the combine, AMOUNT the fixed-point amount (32768 is 1).
OUT receives the last stage's pixels: after a combine three unsigned 16-bit values a pixel
(L, u, v for 560); after a preprocess the 20-byte pixel (three signed 32-bit blurred values, the
three unblurred, two zero bytes) or the 8-byte pixel (blurred L, u, v, unblurred L).

Positions outside the image read the window fill of the line-window base: outwards from each
edge alternately the second and the first pixel (row) of the image. Sums are exact (64 bits);
divisions truncate toward zero.
"""
import sys

import numpy as np


def tdiv(n, d):
    """n / d truncated toward zero, elementwise, for d > 0 (scalar or array)."""
    return np.sign(n) * (np.abs(n) // d)


def fill_index(c, n):
    if c < 0:
        return c & 1
    if c >= n:
        return n - 2 + ((c - n) & 1)
    return c


def shifted(a, j, vertical):
    """a moved so that element i holds a[i + j] in the filter's direction, with the fill."""
    h, w = a.shape[:2]
    if vertical:
        idx = np.array([fill_index(y + j, h) for y in range(h)])
        return a[idx]
    idx = np.array([fill_index(x + j, w) for x in range(w)])
    return a[:, idx]


def preprocess(state, vertical, T, R, taps):
    """state: dict with 'luv', 'blur' (H x W x C int64), 'keep' (H x W x 3 int64: unblurred
    channels, or L unblurred, u, v)."""
    luv = state['luv']
    blur = state['blur']
    n = len(taps)
    c0 = n // 2
    total = sum(taps)
    if luv:
        chans = np.stack([blur[..., 0], state['keep'][..., 1], state['keep'][..., 2]], axis=-1)
    else:
        chans = blur
    if T >= 0 and R > 0:
        w = np.full(blur.shape[:2], taps[c0], dtype=np.int64)
        s = taps[c0] * chans.astype(np.int64)
        a = np.full(blur.shape[:2], 32768, dtype=np.int64)
        live = np.ones(blur.shape[:2], dtype=bool)
        for k in range(1, c0):
            p = shifted(chans, -k, vertical)
            q = shifted(chans, k, vertical)

            def dist(x):
                dd = np.abs(x - chans)
                if luv:
                    dd = dd.copy()
                    dd[..., 1:] //= 256
                return dd.max(axis=-1)

            d = dist(p) + dist(q)
            over = d > 2 * T
            m = 2 * R + 2 * T - d
            live = live & ~(over & (m < 1))
            a = np.where(live & over, a * np.where(m > 0, m, 1) // (2 * R), a)
            t = tdiv(a * taps[c0 - k], 32768)
            live = live & (t != 0)
            tt = np.where(live, t, 0)
            w = w + 2 * tt
            s = s + tt[..., None] * (p + q)
        w = np.where(w == 0, 1, w)
        res = tdiv(s, w[..., None])
    else:
        s = np.zeros_like(chans, dtype=np.int64)
        for k in range(n):
            s = s + taps[k] * shifted(chans, k - c0, vertical)
        res = tdiv(s, total)
    if luv:
        state['blur'] = np.clip(res[..., :1], 0, 65535)
    else:
        state['blur'] = np.clip(res, -(2 ** 31), 2 ** 31 - 1)
    state['passes'] += 1


def combine(state, amount, threshold):
    o = state['keep'][..., 0:1] if state['luv'] else state['keep']
    x = state['blur']
    d = tdiv((x - o) * amount, 32768)
    pos = d >= 0
    dn = np.where(pos, d - threshold, d + threshold)
    keep = np.where(pos, dn < 0, dn > 0)
    res = np.clip(np.where(keep, o, o + dn), 0, 65535)
    if state['luv']:
        out = np.stack([res[..., 0], state['keep'][..., 1], state['keep'][..., 2]], axis=-1)
        return pack_luv(out)
    return res.astype('<u2').tobytes()


def pack_luv(out):
    buf = np.zeros(out.shape, dtype='<u2')
    buf[..., 0] = out[..., 0]
    buf[..., 1] = (out[..., 1] & 0xffff)
    buf[..., 2] = (out[..., 2] & 0xffff)
    return buf.tobytes()


def pack_pre(state):
    h, w = state['blur'].shape[:2]
    if state['luv']:
        buf = np.zeros((h, w, 4), dtype='<u2')
        buf[..., 0] = state['blur'][..., 0]
        buf[..., 1] = state['keep'][..., 1] & 0xffff
        buf[..., 2] = state['keep'][..., 2] & 0xffff
        buf[..., 3] = state['keep'][..., 0]
        return buf.tobytes()
    rec = np.zeros((h, w), dtype=[('b', '<i4', 3), ('u', '<u2', 3), ('pad', '<u2')])
    rec['b'] = state['blur']
    rec['u'] = state['keep']
    return rec.tobytes()


def run(line):
    parts = line.split()
    w, h, fmt = int(parts[0]), int(parts[1]), int(parts[2])
    src, dst = parts[3], parts[4]
    luv = fmt == 560
    raw = np.fromfile(src, dtype='<u2').reshape(h, w, 3).astype(np.int64)
    if luv:
        raw[..., 1:] = np.where(raw[..., 1:] >= 32768, raw[..., 1:] - 65536, raw[..., 1:])
        state = {'luv': True, 'blur': raw[..., :1].copy(), 'keep': raw.copy(), 'passes': 0}
    else:
        state = {'luv': False, 'blur': raw.copy(), 'keep': raw.copy(), 'passes': 0}
    out = None
    for step in parts[5:]:
        f = step.split(':')
        if f[0] == 'p':
            taps = [int(t) for t in f[4].split(',')]
            preprocess(state, f[1] == '1', int(f[2]), int(f[3]), taps)
            out = pack_pre(state)
        else:
            out = combine(state, int(f[1]), int(f[2]))
    with open(dst, 'wb') as fh:
        fh.write(out)


def main():
    with open(sys.argv[1]) as fh:
        for line in fh:
            if line.strip():
                run(line)


if __name__ == '__main__':
    main()
