"""Models of the cell re-estimation stage of the further layouts and of the BV10 demosaic
(preprocess and main stage), written from their descriptions; run through demosaic_model.py.

Arithmetic is on int64 arrays; every division rounds towards zero (tdiv) as the stages' do.
"""
import numpy as np

from demosaic_model import padded


def tdiv(a, b):
    """a / b rounded towards zero."""
    a = np.asarray(a, dtype=np.int64)
    b = np.asarray(b, dtype=np.int64)
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def addresses(address, h, w):
    """Colour address of every site: inside each family of four the low bits XOR the phase;
    12 and above: none (-1)."""
    y, x = np.mgrid[0:h, 0:w]
    phase = ((y & 1) << 1) | (x & 1)
    if address < 0 or address >= 12:
        return np.full((h, w), -1)
    family = address & ~3
    return family + ((address - family) ^ phase)


def shifted(s, margin, h, w):
    """at(dy, dx): the padded image s moved so that (0, 0) is each site's own sample."""
    return lambda dy, dx: s[margin + dy:margin + dy + h, margin + dx:margin + dx + w]


# ---- the cell re-estimation ----

def cell43a(raw, address):
    h, w = raw.shape
    at = shifted(padded(raw, 2).astype(np.int64), 2, h, w)
    c = at(0, 0)
    ul, ur, dl, dr = at(-1, -1), at(-1, 1), at(1, -1), at(1, 1)
    ul2, ur2, dl2, dr2 = at(-2, -2), at(-2, 2), at(2, -2), at(2, 2)
    d1 = np.abs(ul - dr)
    d2 = np.abs(ur - dl)
    w_ul = 512 // (np.abs(ul2 - c) + d1 + 1) + 1
    w_dr = 512 // (np.abs(dr2 - c) + d1 + 1) + 1
    w_ur = 512 // (np.abs(ur2 - c) + d2 + 1) + 1
    w_dl = 512 // (np.abs(dl2 - c) + d2 + 1) + 1
    estimate = (w_ul * ul + w_ur * ur + w_dl * dl + w_dr * dr) // (w_ul + w_ur + w_dl + w_dr)
    a = addresses(address, h, w)
    return np.where((a == 4) | (a == 8), estimate, c).astype(np.uint16)


# ---- the preprocess ----

def gap(p, q):
    return np.maximum(np.minimum.reduce(p) - np.maximum.reduce(q), np.minimum.reduce(q) - np.maximum.reduce(p))


def inset(p, q):
    return np.minimum(np.maximum.reduce(q) - np.maximum.reduce(p), np.minimum.reduce(p) - np.minimum.reduce(q))


class Decision:
    """V, S and C of a set of sites, filled by ordered rules: the first rule that takes a
    site decides it."""

    def __init__(self, shape):
        self.v = np.full(shape, 128, dtype=np.int64)
        self.s = np.full(shape, 128, dtype=np.int64)
        self.c = np.zeros(shape, dtype=np.int64)
        self.done = np.zeros(shape, dtype=bool)

    def rule(self, cond, v=None, s=None):
        m = cond & ~self.done
        if v is not None:
            self.v = np.where(m, v, self.v)
        if s is not None:
            self.s = np.where(m, s, self.s)
        self.done |= m


def up(v):
    return np.minimum(128 + v, 255)


def down(v):
    return np.maximum(128 - v, 1)


def diagonal_chains(dec, weak, strong, n, fallback, first_weak_in_strong):
    ul, ur, dl, dr = n["ul"], n["ur"], n["dl"], n["dr"]
    measures = [
        (gap([ul, dl], [ur, dr]), "v", up),     # left column against right column
        (gap([ul, ur], [dl, dr]), "v", down),   # top row against bottom row
        (inset([ul, dr], [ur, dl]), "s", up),
        (inset([ur, dl], [ul, dr]), "s", down),
    ]
    for m, field, f in measures:
        dec.rule(weak & (m > 0), **{field: f(m)})
    for i, (m, field, f) in enumerate(measures):
        acts = m >= 64
        if i == 0 and first_weak_in_strong:
            acts = m > 0
        dec.rule(strong & acts, **{field: f(m)})
        dec.rule(strong & (m > 0), v=fallback)
    dec.rule(strong, v=fallback)
    dec.rule(weak)


def fallbacks(n, bv15):
    """The strong chain's fallback: BV10 the curvature at the centre (1..255), BV15 the
    diagonals (65..191)."""
    c, u, d, l, r = n["c"], n["u"], n["d"], n["l"], n["r"]
    ul, ur, dl, dr = n["ul"], n["ur"], n["dl"], n["dr"]
    if bv15:
        return np.clip(np.abs(ul + dl - ur - dr) - np.abs(ul + ur - dl - dr) + 128, 65, 191)
    return np.clip(np.abs(2 * c - l - r) - np.abs(2 * c - u - d) + 128, 1, 255)


def fact0(n, bv15=False):
    c, u, d, l, r = n["c"], n["u"], n["d"], n["l"], n["r"]
    ul, ur, dl, dr = n["ul"], n["ur"], n["dl"], n["dr"]
    dec = Decision(c.shape)
    fallback = fallbacks(n, bv15)
    s1 = gap([u, d], [l, r])
    overlap = s1 <= 0
    g = gap([ul, dr], [ur, dl])
    dec.c = np.where(overlap & (g > 0), np.minimum(g, 255), dec.c)
    v = inset([u, d], [l, r])
    dec.rule(overlap & (v > 0), v=up(v))
    v = inset([l, r], [u, d])
    dec.rule(overlap & (v > 0), v=down(v))
    v = gap([u, r], [d, l])
    dec.rule(overlap & (v > 0), s=up(v))
    v = gap([u, l], [d, r])
    dec.rule(overlap & (v > 0), s=down(v))
    dec.rule(overlap)
    weak = (s1 >= 1) & (s1 <= 64)
    strong = s1 > 64
    dec.c = np.where(weak, s1, np.where(strong, np.minimum(s1, 255), dec.c))
    diagonal_chains(dec, weak, strong, n, fallback, False)
    return dec


def fact1(n, bv15=False):
    """At a green site; BV15 lets no narrow column gap act in the strong chain."""
    c, u, d, l, r = n["c"], n["u"], n["d"], n["l"], n["r"]
    ul, ur, dl, dr = n["ul"], n["ur"], n["dl"], n["dr"]
    dec = Decision(c.shape)
    fallback = fallbacks(n, bv15)
    diag = [ul, ur, dl, dr]
    o = np.maximum(np.minimum.reduce(diag) - c, c - np.maximum.reduce(diag))
    inside = o <= 0
    g = gap([ul, dr], [ur, dl])
    dec.c = np.where(inside & (g > 0), np.minimum(g, 255), dec.c)
    v = inset([ul, c, dr], [ur, dl])
    dec.rule(inside & (v > 0), s=up(v))
    v = inset([ur, c, dl], [ul, dr])
    dec.rule(inside & (v > 0), s=down(v))
    v = gap([ul, dl], [ur, dr])
    dec.rule(inside & (v > 0), v=up(v))
    v = gap([ul, ur], [dl, dr])
    dec.rule(inside & (v > 0), v=down(v))
    dec.rule(inside)
    weak = (o >= 1) & (o <= 64)
    strong = o > 64
    dec.c = np.where(weak, o, np.where(strong, np.minimum(o, 255), dec.c))
    diagonal_chains(dec, weak, strong, n, fallback, not bv15)
    return dec


PRE_DTYPE = np.dtype([("value", "<u2"), ("C", "u1"), ("V", "u1"), ("S", "u1"), ("unused", "u1")])
BV1X_DTYPE = np.dtype([("B", "<u2"), ("G", "<u2"), ("R", "<u2"), ("N", "u1"), ("C", "u1"), ("V", "u1"),
                       ("S", "u1"), ("H", "u1"), ("V2", "u1"), ("U", "u1"), ("D", "u1")])


def neighbourhood(raw):
    """c, u, d, l, r, ul, ur, dl, dr of every site."""
    h, w = raw.shape
    at = shifted(padded(raw, 1).astype(np.int64), 1, h, w)
    return {"c": at(0, 0), "u": at(-1, 0), "d": at(1, 0), "l": at(0, -1), "r": at(0, 1),
            "ul": at(-1, -1), "ur": at(-1, 1), "dl": at(1, -1), "dr": at(1, 1)}


def preprocess_fields(raw, address):
    """value, C, V, S of every site."""
    h, w = raw.shape
    n = neighbourhood(raw)
    a = addresses(address, h, w)
    chroma, green = fact0(n), fact1(n)
    is_chroma = (a == 0) | (a == 3)
    is_green = (a == 1) | (a == 2)

    def pick(field):
        return np.where(is_chroma, getattr(chroma, field),
                        np.where(is_green, getattr(green, field), 128 if field != "c" else 0))

    return raw.astype(np.int64), pick("c"), pick("v"), pick("s")


def bv10_preprocess(raw, address):
    value, c, v, s = preprocess_fields(raw, address)
    out = np.zeros(raw.shape, dtype=PRE_DTYPE)
    out["value"], out["C"], out["V"], out["S"] = value, c, v, s
    return out


# ---- the main stage ----

# The difference lists: (minuend (dy, dx), subtrahend (dy, dx)), horizontal group then
# vertical group.
ROW_SITE_H = [((-2, -1), (-2, 0)), ((-2, 1), (-2, 0)), ((0, -1), (0, -2)), ((0, -1), (0, 0)),
              ((0, 1), (0, 0)), ((0, 1), (0, 2)), ((2, -1), (2, 0)), ((2, 1), (2, 0))]
ROW_SITE_V = [((-1, 0), (-2, 0)), ((-1, -2), (0, -2)), ((-1, 0), (0, 0)), ((-1, 2), (0, 2)),
              ((1, -2), (0, -2)), ((1, 0), (0, 0)), ((1, 2), (0, 2)), ((1, 0), (2, 0))]
LIST_G_AT_CHROMA = ROW_SITE_H + ROW_SITE_V
LIST_CHROMA_ON_G_AT_CHROMA = [
    ((-1, -1), (-1, -2)), ((-1, -1), (-1, 0)), ((-1, 1), (-1, 0)), ((-1, 1), (-1, 2)),
    ((1, -1), (1, -2)), ((1, -1), (1, 0)), ((1, 1), (1, 0)), ((1, 1), (1, 2)),
    ((-1, -1), (-2, -1)), ((-1, 1), (-2, 1)), ((-1, -1), (0, -1)), ((-1, 1), (0, 1)),
    ((1, -1), (0, -1)), ((1, 1), (0, 1)), ((1, -1), (2, -1)), ((1, 1), (2, 1))]
LIST_VERTICAL_NEIGHBOUR_AT_GREEN = [   # B-G at green in a red row, R-G at green in a blue row
    ((-1, -2), (-1, -1)), ((-1, 0), (-1, -1)), ((-1, 0), (-1, 1)), ((-1, 2), (-1, 1)),
    ((1, -2), (1, -1)), ((1, 0), (1, -1)), ((1, 0), (1, 1)), ((1, 2), (1, 1))] + ROW_SITE_V
LIST_ROW_NEIGHBOUR_AT_GREEN = ROW_SITE_H + [   # R-G at green in a red row, B-G at green in a blue row
    ((-2, -1), (-1, -1)), ((-2, 1), (-1, 1)), ((0, -1), (-1, -1)), ((0, 1), (-1, 1)),
    ((0, -1), (1, -1)), ((0, 1), (1, 1)), ((2, -1), (1, -1)), ((2, 1), (1, 1))]


def window_index(p):
    return 5 * (p[0] + 2) + (p[1] + 2)


def calc_color(window, pairs, base, a, b, threshold, ratio):
    """One estimate per site and its flat flag."""
    mi = [window_index(m) for m, _ in pairs]
    si = [window_index(s) for _, s in pairs]
    d = window[..., mi] - window[..., si]
    mean = tdiv(a * d[..., 8:].sum(-1) + (256 - a) * d[..., :8].sum(-1), 2048)
    flat = (b != 255) & (d.max(-1) - d.min(-1) < threshold)
    if ratio:
        d = tdiv(np.maximum(base, 400)[..., None] * d, np.maximum(window[..., si], 400))
    tagged = 2 * d + np.array([0] * 8 + [1] * 8)
    middle = np.sort(tagged, axis=-1)[..., 6:10]
    weight = np.where((middle & 1) == 1, a[..., None], 256 - a[..., None])
    med = tdiv((weight * (middle >> 1)).sum(-1), weight.sum(-1))
    trimmed = np.where(b == 0, base + med, base + tdiv(med * (255 - b) + mean * b, 255))
    return np.where((b == 255) | flat, base + mean, trimmed), flat


def robust_strength(c_at):
    """The robust 5 x 5 mean of the preprocess strengths."""
    strengths = np.stack([c_at(dy, dx) for dy in range(-2, 3) for dx in range(-2, 3)])
    big_ones = strengths > 40
    n = big_ones.sum(0)
    big = np.where(big_ones, strengths, 0).sum(0)
    total = strengths.sum(0)
    big_mean = big // np.maximum(n, 1)
    return np.where(n < 6, total // 25,
                    np.where(n >= 9, big_mean, ((n - 5) * big_mean + (total * (9 - n)) // 25) // 4))


def bv10(raw, address, threshold, ratio):
    h, w = raw.shape
    value, pc, pv, ps = preprocess_fields(raw, address)
    # The main stage reads the preprocess pixels of the image, filled outside by repetition.
    value_at = shifted(padded(value, 2), 2, h, w)
    c_at = shifted(padded(pc, 2), 2, h, w)
    v_at = shifted(padded(pv, 2), 2, h, w)
    s_at = shifted(padded(ps, 2), 2, h, w)

    def trimmed9(at):
        nine = np.stack([at(dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1)])
        return (nine.sum(0) - nine.max(0) - nine.min(0)) // 7

    v, s = trimmed9(v_at), trimmed9(s_at)
    diagonal_wins = np.abs(v - 128) < np.abs(s - 128)
    v, s = np.where(diagonal_wins, 128, v), np.where(diagonal_wins, s, 128)
    c = robust_strength(c_at)

    window = np.stack([value_at(dy, dx) for dy in range(-2, 3) for dx in range(-2, 3)], axis=-1)
    a = addresses(address, h, w)
    blue, green, red = value.copy(), value.copy(), value.copy()
    flat_n = np.zeros((h, w), dtype=np.int64)

    def estimate(pairs, base):
        return calc_color(window, pairs, base, v, c, threshold, ratio)

    # red: G, then B on the unclamped G; blue: G, then R on it
    g_est, _ = estimate(LIST_G_AT_CHROMA, value)
    second, second_flat = estimate(LIST_CHROMA_ON_G_AT_CHROMA, g_est)
    for site, channel in ((0, "B"), (3, "R")):
        m = a == site
        green = np.where(m, np.clip(g_est, 0, 65535), green)
        if channel == "B":
            blue = np.where(m, np.clip(second, 0, 65535), blue)
        else:
            red = np.where(m, np.clip(second, 0, 65535), red)
        flat_n = np.where(m, second_flat, flat_n)
    # greens: B, then R, both on the site's own sample
    vert_est, vert_flat = estimate(LIST_VERTICAL_NEIGHBOUR_AT_GREEN, value)
    row_est, row_flat = estimate(LIST_ROW_NEIGHBOUR_AT_GREEN, value)
    m1, m2 = a == 1, a == 2
    blue = np.where(m1, np.clip(vert_est, 0, 65535), np.where(m2, np.clip(row_est, 0, 65535), blue))
    red = np.where(m1, np.clip(row_est, 0, 65535), np.where(m2, np.clip(vert_est, 0, 65535), red))
    flat_n = np.where(m1, row_flat, np.where(m2, vert_flat, flat_n))

    out = np.zeros((h, w), dtype=BV1X_DTYPE)
    out["B"], out["G"], out["R"] = blue, green, red
    out["N"], out["C"], out["V"], out["S"] = flat_n, c, v, s
    return out
