#!/usr/bin/env python3
"""Model of the BV2 pattern developer, written from its description, for the tests.

Usage: bv2_model.py JOBS   (one job a line; all files little-endian)
  judge IN OUT A          IN: windows of 7 x 7 unsigned 16-bit samples (pixel at [3][3]);
                          OUT: per window the signed 32-bit judge numbers for addresses 0..3
  develop IN OUT          IN as above; OUT: per window, for addresses 0..3, every pattern pair
                          (h outer, v inner) of the address's class: blue, green, red (16-bit)
  line IN KNOW OUT COUNT CA STEP A
                          IN: 7 rows of (COUNT - 1) * STEP + 7 samples, each starting three
                          samples before column 0; KNOW: a knowledge file; OUT: COUNT pixels of
                          blue, green, red, fourth channel (16-bit)
  learn IN KNOW SCAN W H LOW HIGH A
                          IN: a W x H reference image of blue, green, red 12-bit values (16-bit);
                          every line of the image shrunk by 3 on each side is learned as R, GinR,
                          GinB and B sites; KNOW and SCAN receive the knowledge and scan-result files
"""
import struct
import sys

import numpy as np

RB_FUNCS = [(0, 1, 2, 3), (0,), (1,), (2,), (3,), (0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3),
            (0, 1, 3), (0, 1, 2), (1, 2, 3), (0, 2, 3)]
EDGE = [(-1, 0), (0, 1), (1, 0), (0, -1)]        # N E S W
DIAG = [(-1, -1), (-1, 1), (1, 1), (1, -1)]      # NW NE SE SW


def alike(a, b, allowance):
    return -allowance <= int(a) - int(b) <= allowance


def judge(win, ca, allowance):
    P = lambda dy, dx: int(win[3 + dy][3 + dx])
    C = P(0, 0)
    if ca in (1, 2):
        tests = [(P(0, -2), P(0, 2)), (P(-1, -1), C), (P(-1, 1), C), (P(1, 1), C), (P(1, -1), C),
                 (P(2, 0), C), (P(0, 2), C), (P(2, 0), C), (P(0, -2), C), (P(-2, 0), P(2, 0))]
    else:
        tests = [(P(-2, 0), C), (P(0, -2), C), (P(0, 2), C), (P(2, 0), C), (P(-1, 0), P(1, 0)),
                 (P(0, -1), P(0, 1)), (P(-1, -1), P(1, 1)), (P(-1, 1), P(1, -1))]
    return sum(1 << i for i, (a, b) in enumerate(tests) if alike(a, b, allowance))


def average(values):
    n = len(values)
    s = sum(values)
    return s // n


def develop(win, ca, h, v):
    P = lambda dy, dx: int(win[3 + dy][3 + dx])
    C = P(0, 0)
    if ca in (1, 2):
        row = [[P(0, -1), P(0, 1)], [P(0, -1)], [P(0, 1)]][h]
        col = [[P(-1, 0), P(1, 0)], [P(-1, 0)], [P(1, 0)]][v]
        a, b = average(row), average(col)
        return (b, C, a) if ca == 1 else (a, C, b)  # blue, green, red
    g = average([P(*EDGE[i]) for i in RB_FUNCS[h]])
    o = average([P(*DIAG[i]) for i in RB_FUNCS[v]])
    return (C, g, o) if ca == 3 else (o, g, C)


def counts(cls):
    return (15, 15) if cls == 0 else (3, 3)


def line_address(ca, x):
    if ca < 0 or ca >= 12:
        return -1
    fam = ca & ~3
    return ((ca - fam) ^ (x & 1)) + fam


def site_class(ca):
    return 0 if ca in (0, 3) else 1


def read_knowledge(data):
    tables = []
    pos = 0
    for n_expected in (256, 1024):
        n = struct.unpack_from('<i', data, pos)[0]
        assert n == n_expected
        pos += 4
        tables.append([struct.unpack_from('<HH', data, pos + 4 * j) for j in range(n)])
        pos += 4 * n
    return tables


def developed_address(ca, d):
    table = {1: (0, 3), 2: (3, 0), 3: (2, 0)}
    return table.get(ca, (1, 3))[d]


def channel(pixel_bgr, address):
    return pixel_bgr[2] if address == 0 else pixel_bgr[0] if address == 3 else pixel_bgr[1]


def score(d, low, high):
    if d <= low:
        return 256
    if d < high:
        return ((high - d) * 256) // (high - low)
    return 0


class Store:
    def __init__(self):
        self.samples = 0
        self.sums = None  # float32 point sums
        self.ng = None
        self.all_ng = 0


def max_estimate(store, ng_penalty=512, all_ng_penalty=25):
    if store.samples <= 0:
        return None
    best, highest = 0, -1e10
    for i in range(len(store.sums)):
        e = (float(store.sums[i]) - ng_penalty * int(store.ng[i])) / store.samples
        e = 0.95 * e + 0.05 * 0
        if e > highest:
            highest, best = e, i
    return best, highest + (all_ng_penalty * store.all_ng * -100.0) / store.samples


def learn(img, low, high, allowance):
    h, w, _ = img.shape
    stores = [[[Store() for _ in range(256 if c == 0 else 1024)] for _ in range(2)] for c in range(2)]
    for y in range(3, h - 3):
        for ca0 in range(4):
            for x in range(3, w - 3):
                ca = line_address(ca0, x - 3)
                win = np.zeros((7, 7), dtype=np.int64)
                for dy in range(-3, 4):
                    for dx in range(-3, 4):
                        ph = ca ^ (2 * (dy & 1) + (dx & 1))
                        p = img[y + dy, x + dx]
                        win[3 + dy, 3 + dx] = p[2] if ph == 0 else p[0] if ph == 3 else p[1]
                truth = img[y, x]
                j = judge(win, ca, allowance)
                c = site_class(ca)
                nh, nv = counts(c)
                sh, sv = stores[c][0][j], stores[c][1][j]
                for s, n in ((sh, nh), (sv, nv)):
                    if s.sums is None:
                        s.sums = [np.float32(0)] * n
                        s.ng = [0] * n
                best_h, best_score = 0, -1
                ah = developed_address(ca, 0)
                any_pos = False
                for hh in range(nh):
                    dev = develop(win, ca, hh, 0)
                    sc = score(abs(int(channel(truth, ah)) - int(channel(dev, ah))), low, high)
                    if sc <= 0:
                        sh.ng[hh] += 1
                    else:
                        sh.sums[hh] = np.float32(sh.sums[hh] + np.float32(sc))
                        any_pos = True
                    if sc > best_score:
                        best_score, best_h = sc, hh
                sh.samples += 1
                sh.all_ng += 0 if any_pos else 1
                av = developed_address(ca, 1)
                any_pos = False
                for vv in range(nv):
                    dev = develop(win, ca, best_h, vv)
                    sc = score(abs(int(channel(truth, av)) - int(channel(dev, av))), low, high)
                    if sc <= 0:
                        sv.ng[vv] += 1
                    else:
                        sv.sums[vv] = np.float32(sv.sums[vv] + np.float32(sc))
                        any_pos = True
                sv.samples += 1
                sv.all_ng += 0 if any_pos else 1
    know = b''
    scan = b''
    for c in range(2):
        table = [[0, 0] for _ in stores[c][0]]
        for d in range(2):
            for k, s in enumerate(stores[c][d]):
                r = max_estimate(s)
                table[k][d] = r[0] if r else 0
            scan += struct.pack('<i', len(stores[c][d]))
            for s in stores[c][d]:
                scan += struct.pack('<i', s.samples)
                if s.samples <= 0:
                    continue
                scan += struct.pack('<i', len(s.sums))
                for i in range(len(s.sums)):
                    scan += struct.pack('<fi', s.sums[i], s.ng[i])
                scan += struct.pack('<i', s.all_ng)
        know += struct.pack('<i', len(table)) + b''.join(struct.pack('<HH', a, b) for a, b in table)
    return know, scan


def main():
    for job in open(sys.argv[1]).read().split('\n'):
        if not job.strip():
            continue
        a = job.split()
        kind = a[0]
        if kind == 'judge':
            wins = np.fromfile(a[1], dtype='<u2').reshape(-1, 7, 7)
            out = [judge(w, ca, int(a[3])) for w in wins for ca in range(4)]
            np.array(out, dtype='<i4').tofile(a[2])
        elif kind == 'develop':
            wins = np.fromfile(a[1], dtype='<u2').reshape(-1, 7, 7)
            out = []
            for w in wins:
                for ca in range(4):
                    nh, nv = counts(site_class(ca))
                    for h in range(nh):
                        for v in range(nv):
                            out.extend(develop(w, ca, h, v))
            np.array(out, dtype='<u2').tofile(a[2])
        elif kind == 'line':
            count, ca, step, allowance = int(a[4]), int(a[5]), int(a[6]), int(a[7])
            rows = np.fromfile(a[1], dtype='<u2').reshape(7, -1)
            tables = read_knowledge(open(a[2], 'rb').read())
            out = []
            cols = [0] if count <= 1 else [i * step for i in range(count)]
            for x in cols:
                pca = ca if count <= 1 else line_address(ca, x)
                win = rows[:, x:x + 7]
                cls = site_class(pca)
                h, v = tables[cls][judge(win, pca, allowance)]
                out.extend(develop(win, pca, h, v) + (4095,))
            np.array(out, dtype='<u2').tofile(a[3])
        elif kind == 'learn':
            w, h = int(a[4]), int(a[5])
            img = np.fromfile(a[1], dtype='<u2').reshape(h, w, 3).astype(np.int64)
            know, scan = learn(img, int(a[6]), int(a[7]), int(a[8]))
            open(a[2], 'wb').write(know)
            open(a[3], 'wb').write(scan)
        else:
            raise SystemExit('unknown job ' + kind)


if __name__ == '__main__':
    main()
