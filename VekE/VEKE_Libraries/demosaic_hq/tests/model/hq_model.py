"""Model of the high-quality demosaics (BV16, BV17 and BV18 preprocess and main stages), written
from their descriptions, site by site in plain integers. Run with a jobs file:

    hq_model.py JOBS

Each line: kind w h address factor src dst params...
    hqpre  GEN TOL            -> 12-byte preprocess pixels (B G R raw N C V S)
    hqmain GEN TOL RT GT      -> 14-byte BV1x pixels (B G R N C V S H V2 U D)
GEN is 16, 17 or 18. src holds w x h little-endian 16-bit samples.
"""
import struct
import sys

import numpy as np


def tdiv(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def pad_index(i, n):
    """The frame's fill outside the image: the nearest sample of the same parity."""
    if i < 0:
        return i + 2 * ((-i + 1) // 2)
    if i >= n:
        return i - 2 * ((i - n) // 2 + 1)
    return i


# ---- preprocess ----

def tol(gen, p, level):
    if gen == 18:
        return p // 16 + level * p // 8190
    return p // 4 + level * p // 4095


def within(d, t):
    return -t <= d <= t


def gap(a, b):
    return max(min(a) - max(b), min(b) - max(a))


def margin(a, b):
    return min(min(a) - min(b), max(b) - max(a))


def up(m):
    return min(128 + m, 255)


def down(m):
    return max(128 - m, 1)


def pairs6(v):
    return [v[i] - v[j] for i in range(4) for j in range(i + 1, 4)]


def diagonal_rule(gen, strength, ul, ur, dl, dr, cs, u, d, l, r):
    """(V, S)."""
    x1 = gap((ul, dl), (ur, dr))
    x2 = gap((ul, ur), (dl, dr))
    z1 = margin((ul, dr), (ur, dl))
    z2 = margin((ur, dl), (ul, dr))
    if strength <= 64:
        if x1 > 0:
            return up(x1), 128
        if x2 > 0:
            return down(x2), 128
        if z1 > 0:
            return 128, up(z1)
        if z2 > 0:
            return 128, down(z2)
        return 128, 128
    rows = [(x1 >= 64, ("V", up(x1))), (1 <= x1 <= 63, ("F", x1)),
            (x2 >= 64, ("V", down(x2))), (1 <= x2 <= 63, ("F", -x2)),
            (z1 >= 64, ("S", up(z1))), (1 <= z1 <= 63, ("F", None)),
            (z2 >= 64, ("S", down(z2))), (True, ("F", None))]
    for cond, (what, val) in rows:
        if cond:
            break
    if what == "V":
        return val, 128
    if what == "S":
        return 128, val
    if gen == 17:
        w = val
        if w is None:
            w = (min(ul, dl) - max(ur, dr)) if ur < dl else (min(ur, dr) - max(ul, dl))
        v = 128 + tdiv(31 * w + abs(2 * cs - l - r) - abs(2 * cs - u - d), 32)
        return max(1, min(255, v)), 128
    v = 128 + abs(ul + dl - ur - dr) - abs(ul + ur - dl - dr)
    return max(65, min(191, v)), 128


def weights(p):
    if p <= 149:
        return tdiv(262 - p, 4), 213 - p
    return max(16, tdiv(601 - p, 16)), max(24, tdiv(405 - p, 4))


def measures(cs, u, d, l, r, ul, ur, dl, dr, alternations, w1, w2):
    hsum = abs(ul - u) + abs(u - ur) + abs(l - cs) + abs(cs - r) + abs(dl - d) + abs(d - dr)
    vsum = abs(ul - l) + abs(l - dl) + abs(u - cs) + abs(cs - d) + abs(ur - r) + abs(r - dr)
    slash = abs(dl - cs) + abs(cs - ur) + abs(l - u) + abs(d - r)
    back = abs(ul - cs) + abs(cs - dr) + abs(u - r) + abs(l - d)
    alt = sum(abs(a) + abs(b) for a, b in alternations if (a < 0) != (b < 0))
    v = max(1, min(255, 128 + tdiv((hsum - vsum) * w1, 256)))
    s = max(1, min(255, 128 + tdiv((slash - back) * w1, 256)))
    c = min(tdiv(alt * w2, 256), 255)
    return v, s, c


def preprocess(raw, address, gen, p):
    h, w = raw.shape
    m = 2 if gen == 17 else 1

    def at(y, x):
        return int(raw[pad_index(y, h), pad_index(x, w)])

    w1, w2 = weights(p)
    out = []
    for y in range(h):
        for x in range(w):
            cs = at(y, x)
            B = G = R = cs
            N, C, V, S = 1, 0, 128, 128
            a = address ^ (((y & 1) << 1) | (x & 1)) if 0 <= address <= 3 else -1
            if a >= 0:
                u, d, l, r = at(y - 1, x), at(y + 1, x), at(y, x - 1), at(y, x + 1)
                ul, ur, dl, dr = at(y - 1, x - 1), at(y - 1, x + 1), at(y + 1, x - 1), at(y + 1, x + 1)
                if a in (0, 3):
                    gmean = (u + d + l + r) >> 2
                    dmean = (ul + ur + dl + dr) >> 2
                    G = gmean
                    if a == 0:
                        B = dmean
                    else:
                        R = dmean
                    flat = all(within(q, tol(gen, p, ul)) for q in pairs6([ul, ur, dl, dr])) and \
                        all(within(q, tol(gen, p, u)) for q in pairs6([u, d, l, r]))
                    if not flat:
                        N = 0
                        if gen == 18:
                            V, S, C = measures(cs, u, d, l, r, ul, ur, dl, dr,
                                               [(u - r, l - d), (l - u, d - r), (ul - dl, ur - dr), (ul - ur, dl - dr)],
                                               w1, w2)
                        else:
                            g0 = gap((u, d), (l, r))
                            if g0 <= 0:
                                cg = gap((ul, dr), (ur, dl))
                                if cg > 0:
                                    C = min(cg, 255)
                                if margin((u, d), (l, r)) > 0:
                                    V = up(margin((u, d), (l, r)))
                                elif margin((l, r), (u, d)) > 0:
                                    V = down(margin((l, r), (u, d)))
                                elif gap((u, r), (l, d)) > 0:
                                    S = up(gap((u, r), (l, d)))
                                elif gap((u, l), (d, r)) > 0:
                                    S = down(gap((u, l), (d, r)))
                            else:
                                C = min(g0, 255)
                                V, S = diagonal_rule(gen, g0, ul, ur, dl, dr, cs, u, d, l, r)
                            if gen == 17:
                                u2, d2, l2, r2 = at(y - 2, x), at(y + 2, x), at(y, x - 2), at(y, x + 2)
                                k = abs(V - 128)
                                vt, hp, ht, vp = (u2, cs, d2), (l2, r2), (l2, cs, r2), (u2, d2)
                                if margin(vt, hp) > k:
                                    V = up(margin(vt, hp))
                                elif margin(ht, vp) > k:
                                    V = down(margin(ht, vp))
                                elif gap(vt, hp) > k:
                                    V = up(gap(vt, hp))
                                elif gap(ht, vp) > k:
                                    V = down(gap(ht, vp))
                else:
                    hc, vc = (l + r) // 2, (u + d) // 2
                    if a == 1:
                        R, B = hc, vc
                    else:
                        B, R = hc, vc
                    k = abs(u - l) // 4
                    flat = all(within(q, tol(gen, p, ul)) for q in pairs6([ul, ur, dl, dr])) and \
                        within(u - d, tol(gen, p, u)) and within(l - r, tol(gen, p, l)) and \
                        cs - k - tol(gen, p, cs) <= ul <= cs + k + tol(gen, p, cs)
                    if flat:
                        G = (ul + ur + dl + dr + 4 * cs) >> 3
                    else:
                        N = 0
                        if gen == 18:
                            V, S, C = measures(cs, u, d, l, r, ul, ur, dl, dr,
                                               [(ul - dl, ur - dr), (ul - ur, dl - dr), (ul - cs, cs - dr),
                                                (ur - cs, cs - dl)], w1, w2)
                        else:
                            e = max(min(ul, ur, dl, dr) - cs, cs - max(ul, ur, dl, dr))
                            if e <= 0:
                                cg = gap((ul, dr), (ur, dl))
                                if cg > 0:
                                    C = min(cg, 255)
                                if margin((ul, cs, dr), (ur, dl)) > 0:
                                    S = up(margin((ul, cs, dr), (ur, dl)))
                                elif margin((ur, cs, dl), (ul, dr)) > 0:
                                    S = down(margin((ur, cs, dl), (ul, dr)))
                                elif gap((ul, dl), (ur, dr)) > 0:
                                    V = up(gap((ul, dl), (ur, dr)))
                                elif gap((ul, ur), (dl, dr)) > 0:
                                    V = down(gap((ul, ur), (dl, dr)))
                            else:
                                C = min(e, 255)
                                V, S = diagonal_rule(gen, e, ul, ur, dl, dr, cs, u, d, l, r)
            out.append((B, G, R, cs, N, C & 255, V & 255, S & 255))
    return out


# ---- main stage ----

VERT_AT_GREEN = ([(-1, -2, -1, -1), (-1, 0, -1, -1), (-1, 0, -1, 1), (-1, 2, -1, 1),
                  (1, -2, 1, -1), (1, 0, 1, -1), (1, 0, 1, 1), (1, 2, 1, 1)],
                 [(-1, 0, -2, 0), (-1, -2, 0, -2), (-1, 0, 0, 0), (-1, 2, 0, 2),
                  (1, -2, 0, -2), (1, 0, 0, 0), (1, 2, 0, 2), (1, 0, 2, 0)])
HORZ_AT_GREEN = ([(-2, -1, -2, 0), (-2, 1, -2, 0), (0, -1, 0, -2), (0, -1, 0, 0),
                  (0, 1, 0, 0), (0, 1, 0, 2), (2, -1, 2, 0), (2, 1, 2, 0)],
                 [(-2, -1, -1, -1), (-2, 1, -1, 1), (0, -1, -1, -1), (0, 1, -1, 1),
                  (0, -1, 1, -1), (0, 1, 1, 1), (2, -1, 1, -1), (2, 1, 1, 1)])
GREEN_AT_RB = ([(-2, -1, -2, 0), (-2, 1, -2, 0), (0, -1, 0, -2), (0, -1, 0, 0),
                (0, 1, 0, 0), (0, 1, 0, 2), (2, -1, 2, 0), (2, 1, 2, 0)],
               [(-1, 0, -2, 0), (-1, -2, 0, -2), (-1, 0, 0, 0), (-1, 2, 0, 2),
                (1, -2, 0, -2), (1, 0, 0, 0), (1, 2, 0, 2), (1, 0, 2, 0)])
DIAG_AT_RB = ([(-1, -1, -1, -2), (-1, -1, -1, 0), (-1, 1, -1, 0), (-1, 1, -1, 2),
               (1, -1, 1, -2), (1, -1, 1, 0), (1, 1, 1, 0), (1, 1, 1, 2)],
              [(-1, -1, -2, -1), (-1, 1, -2, 1), (-1, -1, 0, -1), (-1, 1, 0, 1),
               (1, -1, 0, -1), (1, 1, 0, 1), (1, -1, 2, -1), (1, 1, 2, 1)])

FIELD = {"B": 0, "G": 1, "R": 2, "raw": 3, "N": 4, "C": 5, "V": 6, "S": 7}


def pick(cands, k, T):
    acc = [(v, g) for v, g in cands if g <= T]
    if len(acc) >= k:
        return sum(v for v, _ in acc) // len(acc), sum(g for _, g in acc) // len(acc), len(acc)
    ws = [max(1, 16384 // max(T, g)) for _, g in cands]
    est = sum(w * v for w, (v, _) in zip(ws, cands)) // sum(ws)
    return est, min(g for _, g in cands), len(acc)


def robust(d, ref, y0, C, RT, gen):
    m = tdiv(sum(d), 8)
    if d[1] <= d[0]:
        li, si = 0, 1
    else:
        li, si = 1, 0
    for i in range(2, 8):
        if d[i] > d[li]:
            li = i
        if d[i] < d[si]:
            si = i
    L = RT
    if gen == 17:
        L += C * 4095 // 255
    elif C > 0 and 511 - abs(m) > 0:
        L += ((511 - abs(m)) * C // 511) * 4095 // 255
    if d[li] - d[si] < L:
        return y0 + m
    M = max(64, y0)
    s = [tdiv(M * d[i], max(64, ref[i])) for i in range(8) if i not in (li, si)]
    if max(s) - min(s) < L:
        return y0 + tdiv(sum(s), 6)
    s.remove(max(s))
    s.remove(min(s))
    if max(s) - min(s) < L:
        return y0 + tdiv(sum(s), 4)
    return y0 + tdiv(sum(s) - max(s) - min(s), 2)


def main_stage(pre, h, w, address, gen, RT, T):
    # The preprocess image with the frame's fill, three pixels on every side, one plane a field.
    planes = {name: [[pre[pad_index(y, h) * w + pad_index(x, w)][k] for x in range(-3, w + 3)]
                     for y in range(-3, h + 3)] for name, k in FIELD.items()}

    def px(y, x):
        return pre[y * w + x]

    out = []
    for y in range(h):
        for x in range(w):
            def f(name, r, c, y=y, x=x):
                return planes[name][y + 3 + r][x + 3 + c]

            rawp = planes["raw"]

            def raw(r, c, y=y, x=x):
                return rawp[y + 3 + r][x + 3 + c]

            B, G, R, _, N, C, V, S = px(y, x)
            if N == 0:
                vs = [f("V", r, c) for r in range(-1, 3) for c in range(-1, 3)]
                ss = [f("S", r, c) for r in range(-1, 3) for c in range(-1, 3)]
                V = (sum(vs) - max(vs) - min(vs)) // 14
                S = (sum(ss) - max(ss) - min(ss)) // 14
                if abs(V - 128) < abs(S - 128):
                    V = 128
                else:
                    S = 128
                cs = [f("C", r, c) for r in range(-2, 3) for c in range(-2, 3)]
                hi = [c for c in cs if c > 40]
                n = len(hi)
                if n < 6:
                    C = sum(cs) // 25
                elif n > 8:
                    C = sum(hi) // n
                else:
                    C = (sum(cs) * (9 - n) // 25 + (sum(hi) // n) * (n - 5)) // 4

                def pair(r, c, dr, dc):
                    across = abs(raw(r - dr, c - dc) - raw(r + dr, c + dc))
                    return [(raw(r - dr, c - dc), abs(raw(r, c) - raw(r - 2 * dr, c - 2 * dc)) + across),
                            (raw(r + dr, c + dc), abs(raw(r, c) - raw(r + 2 * dr, c + 2 * dc)) + across)]

                def cde(X, Y, sets, base):
                    def mean(ps):
                        d = [f(X, a, b) - f(Y, c, e) for a, b, c, e in ps]
                        ref = [f(Y, c, e) for _, _, c, e in ps]
                        return robust(d, ref, base, C, RT, gen)
                    fh = mean(sets[0])
                    fv = mean(sets[1]) if V != 0 else 0
                    return tdiv(fh * (256 - V) + fv * V, 256)

                def refine(items):
                    acc = [it for it in items if it[3]]
                    if len(acc) >= 3:
                        n = len(acc)
                        return sum(i[0] for i in acc) // n, sum(i[1] for i in acc) // n, sum(i[2] for i in acc) // n
                    ws = [max(1, 16384 // max(T, i[2])) for i in items]
                    sw = sum(ws)
                    return (sum(wq * i[0] for wq, i in zip(ws, items)) // sw,
                            sum(wq * i[1] for wq, i in zip(ws, items)) // sw, min(i[2] for i in items))

                def blend(E, W, F):
                    if W >= 256:
                        return E
                    if W > 0:
                        return tdiv((256 - W) * F + W * E, 256)
                    return F

                def clamp(v):
                    return max(0, min(65535, v))

                def green_pick():
                    vp, hp = pair(0, 0, 1, 0), pair(0, 0, 0, 1)
                    return pick([vp[0], hp[0], hp[1], vp[1]], 3, T)

                a = address ^ (((y & 1) << 1) | (x & 1)) if 0 <= address <= 3 else -1
                if a in (1, 2):
                    res = {}
                    for vertical in (True, False):
                        X = ("B" if a == 1 else "R") if vertical else ("R" if a == 1 else "B")
                        E, W = 0, 0
                        if C < 192:
                            dr, dc = (1, 0) if vertical else (0, 1)
                            E, D, n = pick(pair(0, 0, dr, dc), 2, T)
                            if n < 2:
                                items = []
                                for qr, qc in ((-1, -1), (-1, 1), (1, 1), (1, -1)):
                                    xq, dq, nq = pick(pair(qr, qc, dc, dr), 1, T)
                                    gq = raw(qr, qc)
                                    g = abs(raw(0, 0) - gq) + dq
                                    items.append((xq, gq, g, nq >= 1 and g <= T))
                                Xr, Gr, Dr = refine(items)
                                if Dr < D + 4 * C:
                                    E = max(64, raw(0, 0)) * Xr // max(64, Gr)
                                    D = Dr
                            W = tdiv(1184 - D, 4) - C
                        if W >= 256:
                            val = E
                        else:
                            val = blend(E, W, cde(X, "G", VERT_AT_GREEN if vertical else HORZ_AT_GREEN, G))
                        res[X] = clamp(val)
                    B, R = res["B"], res["R"]
                elif a in (0, 3):
                    O = "R" if a == 0 else "B"
                    Q = "B" if a == 0 else "R"
                    E, W = 0, 0
                    if C < 192:
                        E, D, _ = green_pick()
                        W = tdiv(1184 - D, 4) - C
                    Gn = E if W >= 256 else blend(E, W, cde("G", O, GREEN_AT_RB, f(O, 0, 0)))
                    G = clamp(Gn)
                    # the diagonal colour's directional estimate
                    if C > 191:
                        W2, E2 = 0, 0
                    else:
                        Gs, Dg, _ = green_pick()
                        c0 = raw(0, 0)
                        diag = [(raw(-1, -1), abs(c0 - raw(-2, -2)) + abs(raw(-1, -1) - raw(1, 1))),
                                (raw(-1, 1), abs(c0 - raw(-2, 2)) + abs(raw(1, -1) - raw(-1, 1))),
                                (raw(1, 1), abs(c0 - raw(2, 2)) + abs(raw(-1, -1) - raw(1, 1))),
                                (raw(1, -1), abs(c0 - raw(2, -2)) + abs(raw(1, -1) - raw(-1, 1)))]
                        E2, D, n = pick(diag, 3, T)
                        if n < 3:
                            items = []
                            for qr, qc, dr, dc in ((-1, 0, 0, 1), (0, -1, 1, 0), (0, 1, 1, 0), (1, 0, 0, 1)):
                                xq, dq, nq = pick(pair(qr, qc, dr, dc), 1, T)
                                gq = raw(qr, qc)
                                g = abs(Gs - gq) + dq
                                items.append((xq, gq, g, nq >= 1 and g <= T))
                            Qr, Gr, Dr = refine(items)
                            if Dr + Dg < 4 * C + D:
                                E2 = max(64, Gs) * Qr // max(64, Gr)
                                D = Dr + Dg
                        W2 = tdiv(1184 - D, 4) - C
                    q = E2 if W2 >= 256 else blend(E2, W2, cde(Q, "G", DIAG_AT_RB, Gn))
                    if Q == "B":
                        B = clamp(q)
                    else:
                        R = clamp(q)
            out.append((B, G, R, N, C, V, S))
    return out


def run_job(line):
    kind, w, h, address, _factor, src, dst, *params = line.split()
    w, h, address = int(w), int(h), int(address)
    params = [int(v) for v in params]
    raw = np.fromfile(src, dtype="<u2").reshape(h, w)
    gen, p = params[0], params[1]
    pre = preprocess(raw, address, gen, p)
    with open(dst, "wb") as f:
        if kind == "hqpre":
            for px in pre:
                f.write(struct.pack("<4H4B", *px))
        elif kind == "hqmain":
            for px in main_stage(pre, h, w, address, gen, params[2], params[3]):
                f.write(struct.pack("<3H4B4B", *px, 0, 0, 0, 0))
        else:
            raise SystemExit("unknown kind " + kind)


def main():
    import multiprocessing
    with open(sys.argv[1]) as jobs:
        lines = [line for line in jobs if line.strip()]
    with multiprocessing.Pool(2) as pool:
        pool.map(run_job, lines)


if __name__ == "__main__":
    main()
