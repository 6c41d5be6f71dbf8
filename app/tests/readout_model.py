#!/usr/bin/env python3
# A model of the shutter-speed and aperture readouts, written from their rules alone and
# computing in single precision, for comparison with the application's functions. Prints one
# line per case: the kind, the inputs, then the answer and every output written ("-" for
# an output left alone).
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def trunc(x):
    return int(x)  # toward zero, as a cast to an integer


SHUTTER_HALF = [(1, d) for d in (4000, 3000, 2000, 1500, 1000, 750, 500, 350, 250, 180, 125, 90, 60,
                                 45, 30, 20, 15, 10, 8, 6, 4)] + \
    [(3, 10), (5, 10), (7, 10), (1, 1), (15, 10), (2, 1), (3, 1), (4, 1), (6, 1), (8, 1), (10, 1),
     (15, 1), (20, 1), (30, 1)]
SHUTTER_THIRD = [(1, d) for d in (4000, 3200, 2500, 2000, 1600, 1250, 1000, 800, 640, 500, 400, 320,
                                  250, 200, 160, 125, 100, 80, 60, 50, 40, 30, 25, 20, 15, 13, 10, 8,
                                  6, 5, 4)] + \
    [(3, 10), (4, 10), (5, 10), (6, 10), (8, 10), (1, 1), (13, 10), (16, 10), (2, 1), (25, 10),
     (3, 1), (4, 1), (5, 1), (6, 1), (8, 1), (10, 1), (13, 1), (15, 1), (20, 1), (25, 1), (30, 1)]
AV_HALF = [10, 12, 14, 17, 20, 24, 28, 35, 40, 45, 56, 67, 80, 95, 110, 130, 160, 190, 220, 270, 320,
           380, 450, 540, 640, 760, 900]
AV_THIRD = [10, 11, 13, 14, 16, 18, 20, 22, 25, 28, 32, 35, 40, 45, 50, 56, 63, 71, 80, 90, 100, 110,
            130, 140, 160, 180, 200, 220, 250, 290, 320, 360, 400, 450, 510, 570, 640, 720, 810, 900]


def shutter(mode, prog, details, info, n, d):
    out = {}
    if mode == 255:
        return 0, out
    out['under'] = 1 if (mode in (3, 5, 6) or details == 6 or prog == 6) else 0
    out['blink'] = 1 if (info & 2 or info & 1) else 0
    if mode == 7:
        out['pos'] = [11, 12, 13, 11]
        out['sec'] = 0
        out['point'] = 0
        return 1, out
    value = f32(f32(n) / f32(d))
    if n < 0 or d < 0:
        out['pos'] = [-1, None, None, None]
        return 0, out
    if n == 1:
        N = d
        t, h, e, u = N // 1000, (N % 1000) // 100, (N % 100) // 10, N % 10
        if t != 0:
            pos = [t, h, e, u]
        elif h != 0:
            pos = [h, e, u, 11]
        elif e != 0:
            pos = [11, e, u, 11]
        else:
            pos = [11, 11, u, 11]
        if N == 1:
            pos[3] = 12
            out['sec'] = 1
        else:
            out['sec'] = 0
        out['pos'] = pos
        out['point'] = 0
        return 1, out
    if value < 1.0:
        c = trunc(f32(value * f32(10.0)))
        m = trunc(f32(f32(f32(f32(c) / f32(-10.0)) + value) * f32(100.0)))
        out['pos'] = [11, m, c, 12]
        out['point'] = 1
        out['sec'] = 1
        return 1, out
    q = trunc(n / 10)
    if q != 0:
        out['pos'] = [11, q, n - 10 * q, 12]
        out['point'] = 1 if d > 1 else 0
    else:
        out['pos'] = [11, 11, n, 12]
        out['point'] = 0
    out['sec'] = 1
    return 1, out


def aperture(mode, prog, details, info, n, d):
    out = {}
    if mode == 255:
        return 0, out
    out['under'] = 1 if (mode in (4, 5, 6, 7, 8) or details in (7, 10) or prog in (7, 10)) else 0
    out['blink'] = 1 if (info & 4 or info & 1) else 0
    if n < 0 or d < 0:
        out['pos'] = [11, 11]
        out['point'] = 11
        out['f'] = 0
        out['under'] = 0
        return 0, out
    if d == 1:
        q, r = trunc(n / 10), n - 10 * trunc(n / 10)
        out['pos'] = [11 if q == 0 else q, 10 if r == 0 else r]
        out['point'] = 0
    elif d == 10:
        x = f32(f32(n) / f32(10.0))
        if x > 10:
            q = trunc(f32(x / f32(10.0)))
            r = trunc(f32(x - f32(10 * q)))
            out['pos'] = [11 if q == 0 else q, 10 if r == 0 else r]
            out['point'] = 0
        elif x == 10:
            out['pos'] = [1, 10]
            out['point'] = 0
        elif x == 0:
            out['pos'] = [15, 15]
            out['point'] = 0
        else:
            q = trunc(f32(f32(n) / f32(10.0)))
            r = n - 10 * q
            out['pos'] = [11 if q == 0 else q, 10 if r == 0 else r]
            out['point'] = 1
    else:
        out['pos'] = [0, 0]
        out['point'] = 1
    out['f'] = 1
    return 1, out


def show(v):
    return '-' if v is None else str(v)


def main():
    modes = [(1, 0, 0, 0), (3, 0, 0, 1), (2, 6, 7, 4), (7, 0, 0, 2), (255, 0, 0, 0)]
    for table in (SHUTTER_HALF, SHUTTER_THIRD):
        for (n, d) in table + [(0, 10), (-1, 10), (1, 8000)]:
            for (mode, prog, details, info) in modes:
                r, o = shutter(mode, prog, details, info, n, d)
                pos = o.get('pos', [None] * 4)
                print('S', mode, prog, details, info, n, d, '->', r, *map(show, pos),
                      show(o.get('sec')), show(o.get('point')), show(o.get('under')),
                      show(o.get('blink')))
    for table in (AV_HALF, AV_THIRD):
        cases = [(n, 10) for n in table] + [(n, 1) for n in (8, 22, 10)] + [(0, 10), (7, 10),
                                                                           (56, 100), (-5, 10)]
        for (n, d) in cases:
            for (mode, prog, details, info) in modes:
                r, o = aperture(mode, prog, details, info, n, d)
                pos = o.get('pos', [None] * 2)
                print('A', mode, prog, details, info, n, d, '->', r, show(o.get('f')),
                      *map(show, pos), show(o.get('point')), show(o.get('under')),
                      show(o.get('blink')))


main()
