"""Model of the BV15 demosaic (preprocess and main stage), written from their descriptions for
the stage tests; used by demosaic_model.py (kinds bv15pre and bv15).

The preprocess is modelled pixel by pixel, its direction decision as a literal reading of the
rules; the main stage on whole numpy arrays. Integer divisions round towards zero as the
stages' arithmetic does.
"""
import numpy as np

# ---- preprocess ----


def tdiv(a, b):
    """Integer division rounded towards zero (Python ints)."""
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def gap(p, q):
    return max(min(p) - max(q), min(q) - max(p))


def inset(p, q):
    return min(max(q) - max(p), min(p) - min(q))


def up(v):
    return min(128 + v, 255)


def down(v):
    return max(128 - v, 1)


def fallback(ul, ur, dl, dr):
    t = abs(ul + dl - ur - dr) - abs(ul + ur - dl - dr) + 128
    return min(max(t, 65), 191)


def chain(strong, ul, ur, dl, dr):
    """The weak or strong chain over the diagonals; returns (V, S)."""
    measures = [gap((ul, dl), (ur, dr)), gap((ul, ur), (dl, dr)),
                inset((ul, dr), (ur, dl)), inset((ur, dl), (ul, dr))]
    for k, v in enumerate(measures):
        if v <= 0:
            continue
        if strong and v < 64:
            return fallback(ul, ur, dl, dr), 128
        if k == 0:
            return up(v), 128
        if k == 1:
            return down(v), 128
        if k == 2:
            return 128, up(v)
        return 128, down(v)
    if strong:
        return fallback(ul, ur, dl, dr), 128
    return 128, 128


def within(diffs, t):
    return all(-t <= x <= t for x in diffs)


def six(a, b, c, d):
    return [a - b, a - c, a - d, b - c, b - d, c - d]


def pre_pixel(p, a, c, u, d, l, r, ul, ur, dl, dr):
    """One preprocess pixel: B, G, R, N, C, V, S."""
    def tol(v):
        return tdiv(p, 4) + tdiv(v * p, 4095)

    B = G = R = c
    if a in (0, 3):
        if within(six(ul, ur, dl, dr), tol(ul)) and within(six(u, d, l, r), tol(u)):
            green = (u + d + l + r) // 4
            chroma = (ul + ur + dl + dr) // 4
            if a == 0:
                G, B = green, chroma
            else:
                G, R = green, chroma
            return B, G, R, 1, 0, 128, 128
        C, S = 0, 128
        s1 = gap((u, d), (l, r))
        if s1 <= 0:
            g = gap((ul, dr), (ur, dl))
            if g > 0:
                C = min(g, 255)
            if inset((u, d), (l, r)) > 0:
                V = up(inset((u, d), (l, r)))
            elif inset((l, r), (u, d)) > 0:
                V = down(inset((l, r), (u, d)))
            elif gap((u, r), (d, l)) > 0:
                V, S = 128, up(gap((u, r), (d, l)))
            elif gap((u, l), (d, r)) > 0:
                V, S = 128, down(gap((u, l), (d, r)))
            else:
                V = 128
        else:
            C = min(s1, 255)
            V, S = chain(s1 > 64, ul, ur, dl, dr)
        return B, G, R, 0, C, V, S
    if a in (1, 2):
        q = abs(u - l) // 4
        k = tol(c)
        if (within(six(ul, ur, dl, dr), tol(ul)) and within([u - d], tol(u)) and within([l - r], tol(l))
                and c - q - k <= ul <= c + q + k):
            G = (ul + 4 * c + ur + dl + dr) // 8
            lr, ud = (l + r) // 2, (u + d) // 2
            if a == 1:
                R, B = lr, ud
            else:
                B, R = lr, ud
            return B, G, R, 1, 0, 128, 128
        C, S = 0, 128
        o = max(min(ul, ur, dl, dr) - c, c - max(ul, ur, dl, dr))
        if o <= 0:
            g = gap((ul, dr), (ur, dl))
            if g > 0:
                C = min(g, 255)
            if inset((ul, c, dr), (ur, dl)) > 0:
                V, S = 128, up(inset((ul, c, dr), (ur, dl)))
            elif inset((ur, c, dl), (ul, dr)) > 0:
                V, S = 128, down(inset((ur, c, dl), (ul, dr)))
            elif gap((ul, dl), (ur, dr)) > 0:
                V = up(gap((ul, dl), (ur, dr)))
            elif gap((ul, ur), (dl, dr)) > 0:
                V = down(gap((ul, ur), (dl, dr)))
            else:
                V = 128
        else:
            C = min(o, 255)
            V, S = chain(o > 64, ul, ur, dl, dr)
        return B, G, R, 0, C, V, S
    return B, G, R, 1, 0, 128, 128


def preprocess(raw, address, p, padded):
    """The preprocess image: an (h, w, 7) array of B, G, R, N, C, V, S."""
    h, w = raw.shape
    s = padded(raw, 1).astype(np.int64).tolist()
    out = np.zeros((h, w, 7), dtype=np.int64)
    for y in range(h):
        top, mid, bot = s[y], s[y + 1], s[y + 2]
        for x in range(w):
            a = address ^ (((y & 1) << 1) | (x & 1))
            X = x + 1
            out[y, x] = pre_pixel(p, a, mid[X], top[X], bot[X], mid[X - 1], mid[X + 1],
                                  top[X - 1], top[X + 1], bot[X - 1], bot[X + 1])
    return out


def pre_bytes(pre):
    """The preprocess pixels as stored: B, G, R little-endian 16-bit, then N, C, V, S."""
    h, w, _ = pre.shape
    out = np.zeros((h, w, 10), dtype=np.uint8)
    for i in range(3):
        out[..., 2 * i] = pre[..., i] & 0xFF
        out[..., 2 * i + 1] = pre[..., i] >> 8
    out[..., 6:10] = pre[..., 3:7]
    return out

# ---- main stage ----


# The difference lists: (minuend (dy, dx), subtrahend (dy, dx)), horizontal group first.
ROW_H = [((-2, -1), (-2, 0)), ((-2, 1), (-2, 0)), ((0, -1), (0, -2)), ((0, -1), (0, 0)),
         ((0, 1), (0, 0)), ((0, 1), (0, 2)), ((2, -1), (2, 0)), ((2, 1), (2, 0))]
ROW_V = [((-1, 0), (-2, 0)), ((-1, -2), (0, -2)), ((-1, 0), (0, 0)), ((-1, 2), (0, 2)),
         ((1, -2), (0, -2)), ((1, 0), (0, 0)), ((1, 2), (0, 2)), ((1, 0), (2, 0))]
LISTS = [
    (ROW_H, ROW_V),  # G-R at red, G-B at blue
    ([((-1, -1), (-1, -2)), ((-1, -1), (-1, 0)), ((-1, 1), (-1, 0)), ((-1, 1), (-1, 2)),
      ((1, -1), (1, -2)), ((1, -1), (1, 0)), ((1, 1), (1, 0)), ((1, 1), (1, 2))],
     [((-1, -1), (-2, -1)), ((-1, 1), (-2, 1)), ((-1, -1), (0, -1)), ((-1, 1), (0, 1)),
      ((1, -1), (0, -1)), ((1, 1), (0, 1)), ((1, -1), (2, -1)), ((1, 1), (2, 1))]),  # B-G at red, R-G at blue
    ([((-1, -2), (-1, -1)), ((-1, 0), (-1, -1)), ((-1, 0), (-1, 1)), ((-1, 2), (-1, 1)),
      ((1, -2), (1, -1)), ((1, 0), (1, -1)), ((1, 0), (1, 1)), ((1, 2), (1, 1))],
     ROW_V),  # B-G at green in a red row, R-G at green in a blue row
    (ROW_H,
     [((-2, -1), (-1, -1)), ((-2, 1), (-1, 1)), ((0, -1), (-1, -1)), ((0, 1), (-1, 1)),
      ((0, -1), (1, -1)), ((0, 1), (1, 1)), ((2, -1), (1, -1)), ((2, 1), (1, 1))]),  # R-G in a red row, B-G in a blue row
]


def vtdiv(a, b):
    """Element-wise integer division rounded towards zero."""
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def directional(d, ref, base, c, t1, p2):
    """The directional estimate of eight differences d (n, 8) with references ref (n, 8)."""
    n = d.shape[0]
    rows = np.arange(n)
    mean = vtdiv(d.sum(axis=1), 8)
    first_larger = d[:, 1] <= d[:, 0]
    hi = np.where(first_larger, 0, 1)
    lo = np.where(first_larger, 1, 0)
    for k in range(2, 8):
        hi = np.where(d[:, k] > d[rows, hi], k, hi)
        lo = np.where(d[:, k] < d[rows, lo], k, lo)
    spread = d[rows, hi] - d[rows, lo]
    t = np.full(n, t1, dtype=np.int64)
    room = 511 - np.abs(mean)
    grow = (c > 0) & (room > 0)
    t = t + np.where(grow, (((room * c) // 511) * 4095) // 255, 0)
    s = np.maximum(base, p2)
    div = np.maximum(np.maximum(ref, p2), 1)
    nd = vtdiv(s[:, None] * d, div)
    keep = np.ones((n, 8), dtype=bool)
    keep[rows, hi] = False
    keep[rows, lo] = False
    six = np.sort(nd[keep].reshape(n, 6), axis=1)
    sum6 = six.sum(axis=1)
    sum4 = sum6 - six[:, 0] - six[:, 5]
    four = np.where(six[:, 4] - six[:, 1] < t, vtdiv(sum4, 4), vtdiv(sum4 - six[:, 4] - six[:, 1], 2))
    rest = np.where(six[:, 5] - six[:, 0] < t, vtdiv(sum6, 6), four)
    return base + np.where(spread < t, mean, rest)


def main_stage(pre, address, t1, p2, t3, padded):
    """The main stage's output: an (h, w, 11) array of B, G, R, N, C, V, S, H, V2, U, D."""
    h, w, _ = pre.shape
    y, x = np.mgrid[0:h, 0:w]
    ph = address ^ (((y & 1) << 1) | (x & 1))
    B, G, R, N, C, V, S = (pre[..., i].copy() for i in range(7))
    own_img = np.select([ph == 0, ph == 3], [R, B], G)
    own = padded(own_img, 2)
    nflag = padded(N, 2)
    cpad = padded(C, 2)
    vpad = padded(V, 2)
    spad = padded(S, 2)

    def at(img, dy, dx):
        return img[2 + dy:2 + dy + h, 2 + dx:2 + dx + w]

    chroma_site = (ph == 0) | (ph == 3)
    c = own_img.copy()
    if t3 > 0:
        rb = [(-2, -2), (-2, 0), (-2, 2), (0, -2), (0, 2), (2, -2), (2, 0), (2, 2)]
        gr = [(-2, 0), (-1, -1), (-1, 1), (0, -2), (0, 2), (1, -1), (1, 1), (2, 0)]
        nb = np.stack([np.where(chroma_site, at(own, *a), at(own, *b)) for a, b in zip(rb, gr)])
        close = (-t3 < c - nb) & (c - nb < t3)
        count = close.sum(axis=0)
        total = np.where(close, nb, 0).sum(axis=0)
        peak = (c > nb).all(axis=0) | (c < nb).all(axis=0)
        c = np.where(count > 0, (c + total) // (1 + count), np.where((N != 0) & peak, nb.sum(axis=0) // 8, c))
        R = np.where(ph == 0, c, R)
        B = np.where(ph == 3, c, B)
        G = np.where((ph == 1) | (ph == 2), c, G)
        all_flat = np.ones((h, w), dtype=bool)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                all_flat &= at(nflag, dy, dx) != 0
        six_row = sum(at(own, dy, dx) for dy in (-2, 0, 2) for dx in (-1, 1)) // 6
        six_col = sum(at(own, dy, dx) for dy in (-1, 1) for dx in (-2, 0, 2)) // 6
        knights = sum(at(own, dy, dx) for dy, dx in [(-2, -1), (-2, 1), (-1, -2), (-1, 2),
                                                      (1, -2), (1, 2), (2, -1), (2, 1)])
        refined_g = (8 * pre[..., 1] + knights) // 16
        R = np.where(all_flat & (ph == 1), six_row, np.where(all_flat & (ph == 2), six_col, R))
        B = np.where(all_flat & (ph == 1), six_col, np.where(all_flat & (ph == 2), six_row, B))
        G = np.where(all_flat & chroma_site, refined_g, G)

    work = (N == 0) & (ph >= 0) & (ph <= 3)
    # V and S: trimmed means over the 4 x 4 block one position further below and right.
    def trimmed(img):
        block = np.stack([at(img, dy, dx) for dy in range(-1, 3) for dx in range(-1, 3)])
        return (block.sum(axis=0) - block.max(axis=0) - block.min(axis=0)) // 14

    v = trimmed(vpad)
    s = trimmed(spad)
    v_wins = ~(np.abs(v - 128) < np.abs(s - 128))
    v = np.where(v_wins, v, 128)
    s = np.where(v_wins, 128, s)
    strengths = np.stack([at(cpad, dy, dx) for dy in range(-2, 3) for dx in range(-2, 3)])
    big_mask = strengths > 40
    nbig = big_mask.sum(axis=0)
    big = np.where(big_mask, strengths, 0).sum(axis=0)
    every = strengths.sum(axis=0)
    safe_n = np.maximum(nbig, 1)
    cc = np.where(nbig < 6, every // 25,
                  np.where(nbig >= 9, big // safe_n, ((nbig - 5) * (big // safe_n) + (every * (9 - nbig)) // 25) // 4))
    cc = cc & 0xFF

    def estimate(lst, base):
        parts = []
        for group in lst:
            d = np.stack([at(own, *m) - at(own, *sb) for m, sb in group], axis=-1)
            ref = np.stack([at(own, *sb) for m, sb in group], axis=-1)
            parts.append(directional(d.reshape(-1, 8), ref.reshape(-1, 8), base.reshape(-1), cc.reshape(-1),
                                     t1, p2).reshape(h, w))
        eh, ev = parts
        return vtdiv(eh * (256 - v) + ev * v, 256)

    # Each site's plan: (first list, second list, first channel, second channel, second on first).
    plans = {0: (0, 1, 'G', 'B', True), 1: (2, 3, 'B', 'R', False), 2: (3, 2, 'B', 'R', False),
             3: (0, 1, 'G', 'R', True)}
    channels = {'B': B, 'G': G, 'R': R}
    for a, (l1, l2, ch1, ch2, chained) in plans.items():
        sel = work & (ph == a)
        if not sel.any():
            continue
        e1 = estimate(LISTS[l1], c)
        e2 = estimate(LISTS[l2], e1 if chained else c)
        channels[ch1] = np.where(sel, np.clip(e1, 0, 65535), channels[ch1])
        channels[ch2] = np.where(sel, np.clip(e2, 0, 65535), channels[ch2])
    B, G, R = channels['B'], channels['G'], channels['R']
    C = np.where(work, cc, C)
    V = np.where(work, v, V)
    S = np.where(work, s, S)
    zero = np.zeros((h, w), dtype=np.int64)
    return np.stack([B, G, R, N, C, V, S, zero, zero, zero, zero], axis=-1)


def main_bytes(out):
    """BV1x pixels as stored: B, G, R little-endian 16-bit, then eight bytes."""
    h, w, _ = out.shape
    b = np.zeros((h, w, 14), dtype=np.uint8)
    for i in range(3):
        b[..., 2 * i] = out[..., i] & 0xFF
        b[..., 2 * i + 1] = out[..., i] >> 8
    b[..., 6:14] = out[..., 3:11]
    return b
