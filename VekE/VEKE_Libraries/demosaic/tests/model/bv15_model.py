"""Model of the BV15 demosaic (preprocess and main stage), written from their descriptions;
run through demosaic_model.py. The direction decision, the difference lists and the robust
strength are the BV10 model's (bv10_model.py), with BV15's fallback.

Arithmetic is on int64 arrays; every division rounds towards zero (tdiv) as the stages' do.
"""
import numpy as np

from bv10_model import (BV1X_DTYPE, LIST_CHROMA_ON_G_AT_CHROMA, LIST_G_AT_CHROMA, LIST_ROW_NEIGHBOUR_AT_GREEN,
                        LIST_VERTICAL_NEIGHBOUR_AT_GREEN, addresses, fact0, fact1, neighbourhood, robust_strength,
                        shifted, tdiv)
from demosaic_model import padded

PRE_DTYPE = np.dtype([("B", "<u2"), ("G", "<u2"), ("R", "<u2"), ("N", "u1"), ("C", "u1"), ("V", "u1"), ("S", "u1")])

# ---- preprocess ----


def within(differences, t):
    return np.logical_and.reduce([(-t <= x) & (x <= t) for x in differences])


def six(a, b, c, d):
    """The six differences between four values."""
    return [a - b, a - c, a - d, b - c, b - d, c - d]


def preprocess(raw, address, p):
    """The preprocess image as PRE_DTYPE."""
    h, w = raw.shape
    n = neighbourhood(raw)
    c, u, d, l, r = n["c"], n["u"], n["d"], n["l"], n["r"]
    ul, ur, dl, dr = n["ul"], n["ur"], n["dl"], n["dr"]
    a = addresses(address, h, w)

    def tol(v):
        return tdiv(p, 4) + tdiv(v * p, 4095)

    # Red and blue sites: the diagonals and the greens among themselves; the centre is free.
    flat0 = within(six(ul, ur, dl, dr), tol(ul)) & within(six(u, d, l, r), tol(u))
    # Green sites: the green diagonals, each chroma pair, and the centre near ul.
    near = np.abs(u - l) // 4 + tol(c)
    flat1 = (within(six(ul, ur, dl, dr), tol(ul)) & within([u - d], tol(u)) & within([l - r], tol(l))
             & (c - near <= ul) & (ul <= c + near))
    chroma_site = (a == 0) | (a == 3)
    green_site = (a == 1) | (a == 2)
    flat = np.where(chroma_site, flat0, np.where(green_site, flat1, True))
    on_chroma = chroma_site & flat0
    on_green = green_site & flat1

    blue, green, red = c.copy(), c.copy(), c.copy()
    diagonal_mean = (ul + ur + dl + dr) // 4
    green = np.where(on_chroma, (u + d + l + r) // 4, green)
    blue = np.where(on_chroma & (a == 0), diagonal_mean, blue)
    red = np.where(on_chroma & (a == 3), diagonal_mean, red)
    green = np.where(on_green, (ul + 4 * c + ur + dl + dr) // 8, green)
    left_right, up_down = (l + r) // 2, (u + d) // 2
    red = np.where(on_green & (a == 1), left_right, np.where(on_green & (a == 2), up_down, red))
    blue = np.where(on_green & (a == 1), up_down, np.where(on_green & (a == 2), left_right, blue))

    at_chroma, at_green = fact0(n, bv15=True), fact1(n, bv15=True)

    def measured(field, neutral):
        value = np.where(chroma_site, getattr(at_chroma, field), getattr(at_green, field))
        return np.where(flat, neutral, value)

    out = np.zeros((h, w), dtype=PRE_DTYPE)
    out["B"], out["G"], out["R"] = blue, green, red
    out["N"], out["C"], out["V"], out["S"] = flat, measured("c", 0), measured("v", 128), measured("s", 128)
    return out

# ---- main stage ----


def directional(d, ref, base, c, t1, p2):
    """The directional estimate of eight differences d (n, 8) with references ref (n, 8)."""
    n = d.shape[0]
    rows = np.arange(n)
    mean = tdiv(d.sum(axis=1), 8)
    first_larger = d[:, 1] <= d[:, 0]
    hi = np.where(first_larger, 0, 1)
    lo = np.where(first_larger, 1, 0)
    for k in range(2, 8):
        hi = np.where(d[:, k] > d[rows, hi], k, hi)
        lo = np.where(d[:, k] < d[rows, lo], k, lo)
    spread = d[rows, hi] - d[rows, lo]
    room = 511 - np.abs(mean)
    t = t1 + np.where((c > 0) & (room > 0), (((room * c) // 511) * 4095) // 255, 0)
    # Normalised by the references' levels, floored at P2 (and at 1: nothing divides by 0).
    s = np.maximum(base, p2)
    nd = tdiv(s[:, None] * d, np.maximum(np.maximum(ref, p2), 1))
    keep = np.ones((n, 8), dtype=bool)
    keep[rows, hi] = False
    keep[rows, lo] = False
    six_left = np.sort(nd[keep].reshape(n, 6), axis=1)
    sum6 = six_left.sum(axis=1)
    sum4 = sum6 - six_left[:, 0] - six_left[:, 5]
    four = np.where(six_left[:, 4] - six_left[:, 1] < t, tdiv(sum4, 4),
                    tdiv(sum4 - six_left[:, 4] - six_left[:, 1], 2))
    rest = np.where(six_left[:, 5] - six_left[:, 0] < t, tdiv(sum6, 6), four)
    return base + np.where(spread < t, mean, rest)


# Each site's estimates: (first list, its channel, second list, its channel, second on the first).
PLANS = {0: (LIST_G_AT_CHROMA, "G", LIST_CHROMA_ON_G_AT_CHROMA, "B", True),
         1: (LIST_VERTICAL_NEIGHBOUR_AT_GREEN, "B", LIST_ROW_NEIGHBOUR_AT_GREEN, "R", False),
         2: (LIST_ROW_NEIGHBOUR_AT_GREEN, "B", LIST_VERTICAL_NEIGHBOUR_AT_GREEN, "R", False),
         3: (LIST_G_AT_CHROMA, "G", LIST_CHROMA_ON_G_AT_CHROMA, "R", True)}


def main_stage(pre, address, t1, p2, t3):
    """The main stage's output as BV1X_DTYPE."""
    h, w = pre.shape
    a = addresses(address, h, w)
    fields = {k: pre[k].astype(np.int64) for k in ("B", "G", "R", "N", "C", "V", "S")}
    N = fields["N"]
    # The value of a neighbour: its own colour's field.
    own_img = np.select([a == 0, a == 3], [fields["R"], fields["B"]], fields["G"])
    own = shifted(padded(own_img, 2), 2, h, w)
    flag = shifted(padded(N, 2), 2, h, w)
    chroma_site = (a == 0) | (a == 3)
    channels = {k: fields[k].copy() for k in ("B", "G", "R")}

    c = own_img.copy()
    if t3 > 0:
        rb = [(-2, -2), (-2, 0), (-2, 2), (0, -2), (0, 2), (2, -2), (2, 0), (2, 2)]
        gr = [(-2, 0), (-1, -1), (-1, 1), (0, -2), (0, 2), (1, -1), (1, 1), (2, 0)]
        nb = np.stack([np.where(chroma_site, own(*p), own(*q)) for p, q in zip(rb, gr)])
        close = (-t3 < c - nb) & (c - nb < t3)
        count = close.sum(axis=0)
        total = np.where(close, nb, 0).sum(axis=0)
        peak = (c > nb).all(axis=0) | (c < nb).all(axis=0)
        c = np.where(count > 0, (c + total) // (1 + count), np.where((N != 0) & peak, nb.sum(axis=0) // 8, c))
        channels["R"] = np.where(a == 0, c, channels["R"])
        channels["B"] = np.where(a == 3, c, channels["B"])
        channels["G"] = np.where((a == 1) | (a == 2), c, channels["G"])
        block_flat = np.logical_and.reduce([flag(dy, dx) != 0 for dy in (-1, 0, 1) for dx in (-1, 0, 1)])
        row_six = sum(own(dy, dx) for dy in (-2, 0, 2) for dx in (-1, 1)) // 6
        column_six = sum(own(dy, dx) for dy in (-1, 1) for dx in (-2, 0, 2)) // 6
        knights = sum(own(dy, dx) for dy, dx in [(-2, -1), (-2, 1), (-1, -2), (-1, 2), (1, -2), (1, 2), (2, -1), (2, 1)])
        channels["R"] = np.where(block_flat & (a == 1), row_six,
                                 np.where(block_flat & (a == 2), column_six, channels["R"]))
        channels["B"] = np.where(block_flat & (a == 1), column_six,
                                 np.where(block_flat & (a == 2), row_six, channels["B"]))
        channels["G"] = np.where(block_flat & chroma_site, (8 * fields["G"] + knights) // 16, channels["G"])

    work = (N == 0) & (a >= 0) & (a <= 3)

    # V and S: trimmed means over the 4 x 4 block one position further below and right.
    def trimmed16(img):
        at = shifted(padded(img, 2), 2, h, w)
        block = np.stack([at(dy, dx) for dy in range(-1, 3) for dx in range(-1, 3)])
        return (block.sum(axis=0) - block.max(axis=0) - block.min(axis=0)) // 14

    v, s = trimmed16(fields["V"]), trimmed16(fields["S"])
    v_wins = ~(np.abs(v - 128) < np.abs(s - 128))
    v, s = np.where(v_wins, v, 128), np.where(v_wins, 128, s)
    strength = robust_strength(shifted(padded(fields["C"], 2), 2, h, w))

    def estimate(pairs, base):
        parts = []
        for group in (pairs[:8], pairs[8:]):
            d = np.stack([own(*m) - own(*sb) for m, sb in group], axis=-1)
            ref = np.stack([own(*sb) for _, sb in group], axis=-1)
            parts.append(directional(d.reshape(-1, 8), ref.reshape(-1, 8), base.reshape(-1), strength.reshape(-1),
                                     t1, p2).reshape(h, w))
        horizontal, vertical = parts
        return tdiv(horizontal * (256 - v) + vertical * v, 256)

    for site, (first, first_channel, second, second_channel, chained) in PLANS.items():
        sel = work & (a == site)
        if not sel.any():
            continue
        e1 = estimate(first, c)
        e2 = estimate(second, e1 if chained else c)
        channels[first_channel] = np.where(sel, np.clip(e1, 0, 65535), channels[first_channel])
        channels[second_channel] = np.where(sel, np.clip(e2, 0, 65535), channels[second_channel])

    out = np.zeros((h, w), dtype=BV1X_DTYPE)
    out["B"], out["G"], out["R"] = channels["B"], channels["G"], channels["R"]
    out["N"] = N
    out["C"] = np.where(work, strength, fields["C"])
    out["V"] = np.where(work, v, fields["V"])
    out["S"] = np.where(work, s, fields["S"])
    return out
