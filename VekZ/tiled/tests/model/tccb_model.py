"""numpy model of the tiled buffers' pixel transfers, for the C++ tests.

Pictures are raw little-endian 32-bit pixels (blue, green, red, alpha from the low byte),
row after row, covering a "world" rectangle given as left top right bottom.

  tccb_model.py modes SRC DST FILL OUT
      every transfer mode of the line writer on pixel lists SRC and DST (same length), with
      the fill pixel FILL (a number); OUT gets one result list per mode of MODES, in order.
  tccb_model.py transfer L T R B SRC DST RL RT RR RB MAPPED F16 INV16 OX OY METHOD OUT
      the scaled transfer of SRC into rectangle R of DST (both over the world L T R B):
      MAPPED 0 for no mapping, else the mapping's 16.16 factor and inverse and its integer
      offsets; METHOD as the blend methods (0 copy, 1 colour, 2 over, 3 alpha mask; 4 stands
      for methods 1 and 2 written through a colour blend set up for mode 0x1001).
"""
import sys

import numpy as np

MODES = [0x00, 0x01, 0x02, 0x04, 0x10, 0x11, 0x33, 0x40, 0x44, 0x55, 0x60]


def split(p):
    p = p.astype(np.int64)
    return [(p >> (8 * k)) & 0xFF for k in range(4)]


def join(ch):
    out = np.zeros(ch[0].shape, dtype=np.int64)
    for k in range(4):
        out |= (ch[k] & 0xFF) << (8 * k)
    return out.astype(np.uint32)


def over(s, d):
    """Source over destination, divided exactly."""
    sc, dc = split(s), split(d)
    a, o = sc[3], dc[3]
    res = [c.copy() for c in dc]
    take = (a == 255) | ((a != 0) & (o == 0))
    opaque = (a != 0) & (a != 255) & (o == 255)
    both = (a != 0) & (a != 255) & (o != 0) & (o != 255)
    den = 255 * (a + o) - a * o
    safe = np.where(both, den, 1)
    for k in range(3):
        mixed = (dc[k] * (255 - a) + sc[k] * a) // 255
        comp = (dc[k] * o * (255 - a) + sc[k] * 255 * a) // safe
        res[k] = np.where(take, sc[k], np.where(opaque, mixed, np.where(both, comp, dc[k])))
    res[3] = np.where(take, a, np.where(both, den // 255, o))
    return join(res)


def blend_over(s, d):
    """The colour blend's alpha compositing (mode 0x1001, default alpha weights): the
    source opacity through the weight table, each channel through the fast divider."""
    sc, dc = split(s), split(d)
    a = (sc[3] * 32897 * 255) >> 23
    o = dc[3]
    big = 255 * a + 255 * o - a * o
    wd = (255 - a) * o
    fact = (1 << 31) // np.where(big == 0, 1, big)
    res = [c.copy() for c in dc]
    for k in range(3):
        v = ((dc[k] * wd + 255 * a * sc[k]) * fact) >> 31
        res[k] = np.where((big != 0) & (a > 0), v, dc[k])
    res[3] = np.where(big != 0, np.minimum(255, (big + 254) // 255), o)
    return join(res)


def colour_mix(s, d):
    sc, dc = split(s), split(d)
    a = sc[3]
    res = [(dc[k] * (255 - a) + sc[k] * a) // 255 for k in range(3)] + [dc[3]]
    return join(res)


def mode(m, s, d, fill):
    sc, dc = split(s), split(d)
    fc = [(fill >> (8 * k)) & 0xFF for k in range(4)]
    if m == 0x01:
        return join(sc[:3] + [dc[3]])
    if m == 0x04:
        return join([np.full_like(dc[k], fc[k]) for k in range(3)] + [dc[3]])
    if m == 0x10:
        return join(dc[:3] + [sc[3]])
    if m == 0x33:
        return over(s, d)
    if m == 0x55:
        return blend_over(s, d)
    if m == 0x40:
        return join(dc[:3] + [np.full_like(dc[3], fc[3])])
    if m == 0x44:
        return np.full_like(d, fill)
    if m == 0x60:
        return join(dc[:3] + [dc[3] * sc[3] // 255])
    return s.copy()


def load(path, shape=None):
    p = np.fromfile(path, dtype="<u4")
    return p.reshape(shape) if shape else p


def modes(args):
    src, dst, fill, out = load(args[0]), load(args[1]), int(args[2], 0), args[3]
    np.concatenate([mode(m, src, dst, fill) for m in MODES]).astype("<u4").tofile(out)


def fixed(v, f):
    return (np.asarray(v, dtype=np.int64) * f) >> 16


def source_rect(R, f, g, ox, oy):
    l, t = fixed(R[0] - ox, g), fixed(R[1] - oy, g)
    if g > 65536:
        r, b = fixed(R[2] - ox, g), fixed(R[3] - oy, g)
    else:
        r, b = fixed(R[2] - ox - 1, g) + 1, fixed(R[3] - oy - 1, g) + 1
    while True:
        il, it = fixed(l, f) + ox, fixed(t, f) + oy
        if f > 65536:
            ir, ib = fixed(r, f) + ox, fixed(b, f) + oy
        else:
            ir, ib = fixed(r - 1, f) + ox + 1, fixed(b - 1, f) + oy + 1
        moved = False
        if R[0] < il:
            l, moved = l - 1, True
        if R[2] > ir:
            r, moved = r + 1, True
        if R[1] < it:
            t, moved = t - 1, True
        if R[3] > ib:
            b, moved = b + 1, True
        if not moved:
            return int(l), int(t), int(r), int(b)


def transfer(args):
    W = [int(v) for v in args[0:4]]
    shape = (W[3] - W[1], W[2] - W[0])
    src, dst = load(args[4], shape), load(args[5], shape)
    R = [int(v) for v in args[6:10]]
    mapped, f, g, ox, oy, method = (int(v) for v in args[10:16])
    out = args[16]
    if not mapped:
        f, g, ox, oy = 65536, 65536, 0, 0
    if method in (0, 1, 2) and f == 65536:
        # Unscaled: the line transfer from R shifted back by the offset.
        S = (R[0] - ox, R[1] - oy, R[2] - ox, R[3] - oy)
        op = {0: lambda s, d: s.copy(), 1: colour_mix, 2: over}[method]
    else:
        S = source_rect(R, f, g, ox, oy)
        op = {0: lambda s, d: s.copy(), 1: lambda s, d: s.copy(), 2: over, 3: lambda s, d: mode(0x60, s, d, 0),
              4: blend_over}[method]
    assert W[0] <= S[0] and W[1] <= S[1] and S[2] <= W[2] and S[3] <= W[3], "source outside the world"
    sw, sh = S[2] - S[0], S[3] - S[1]
    xs = np.arange(R[0], R[2])
    ys = np.arange(R[1], R[3])
    if method in (0, 1, 2) and f == 65536:
        sx, sy = xs - ox - S[0], ys - oy - S[1]
    else:
        sx = np.clip(fixed(xs - ox, g) - S[0], 0, sw - 1)
        sy = np.clip(fixed(ys - oy, g) - S[1], 0, sh - 1)
    sampled = src[np.ix_(sy + S[1] - W[1], sx + S[0] - W[0])]
    rows, cols = slice(R[1] - W[1], R[3] - W[1]), slice(R[0] - W[0], R[2] - W[0])
    res = dst.copy()
    res[rows, cols] = op(sampled, dst[rows, cols]).reshape(sampled.shape)
    res.astype("<u4").tofile(out)


if __name__ == "__main__":
    {"modes": modes, "transfer": transfer}[sys.argv[1]](sys.argv[2:])
