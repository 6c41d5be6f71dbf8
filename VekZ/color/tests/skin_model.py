#!/usr/bin/env python3
"""The model of the two skin-judgement tables (16 value x 16 saturation x 32 hue cells, index
v * 512 + s * 32 + h).

Each table has two hue profiles: one of middle saturation (the row at value cell 8,
saturation cell 6) and one of pale colours (value cell 15, saturation cell 0). A cell is the
middle profile scaled by a saturation factor (1 for saturation cells 4 to 10, falling off
on both sides), or at saturation cell 0 the pale profile, at cell 1 the mean of the two,
all times a value factor (1 from value cell 8 up, falling off below). Table 0 is the strict
judgement (zero at value cells 0 and 1), table 1 the tolerant one.

Usage: skin_model.py            prints both tables, 8192 numbers each, one table a line
       skin_model.py --cpp      prints them as the C++ source of the stored tables
"""
import sys

MIDDLE = [
    [224, 255, 236, 131, 46, 9] + [0] * 17 + [2, 4, 4, 3, 2, 3, 11, 43, 120],
    [235, 255, 255, 201, 121, 58, 22, 7, 2] + [0] * 14 + [1, 2, 3, 5, 9, 21, 47, 94, 162],
]


def pale_tolerant(h):
    if h <= 2:
        return 67 if h >= 1 else 66
    if h <= 17:
        return 67 - (67 - 41) * (h - 2) / 15
    if h <= 19:
        return 41
    return 41 + (65 - 41) * (h - 19) / 12


PALE = [
    [15, 15, 13, 11, 9, 7, 5, 3, 2, 1] + [0] * 13 + [1, 2, 3, 4, 6, 8, 10, 12, 14],
    [pale_tolerant(h) for h in range(32)],
]

# Fall-off per cell below value cell 8, below saturation cell 4 and above 10.
FALLOFF = [(0.300, 0.300, 0.370), (0.490, 0.520, 0.536)]


def table(t):
    a, b, c = FALLOFF[t]
    value = [1.0] * 16
    for v in range(8):
        value[v] = a ** (8 - v)
    if t == 0:
        value[0] = value[1] = 0.0
    sat = [1.0] * 16
    for s in range(4):
        sat[s] = min(0.95, b ** (4 - s))
    for s in range(11, 16):
        sat[s] = min(0.95, c ** (s - 10))
    out = [0] * 8192
    for v in range(16):
        for s in range(16):
            for h in range(32):
                if s >= 2:
                    x = MIDDLE[t][h] * sat[s]
                elif s == 0:
                    x = PALE[t][h]
                else:
                    x = (PALE[t][h] + MIDDLE[t][h] * sat[2]) / 2
                out[v * 512 + s * 32 + h] = min(255, int(value[v] * x + 0.5))
    return out


if __name__ == '__main__':
    tables = [table(0), table(1)]
    if len(sys.argv) > 1 and sys.argv[1] == '--cpp':
        print('// The skin-judgement tables, written by tests/skin_model.py --cpp (do not edit).')
        print('#include "VekZColor.h"')
        for t, name in enumerate(('m_SkinJudgeTbl0', 'm_SkinJudgeTbl1')):
            print()
            print('const uint8_t VekZColor::%s[8192] = {' % name)
            for row in range(0, 8192, 32):
                print('    ' + ', '.join(str(x) for x in tables[t][row:row + 32]) + ',')
            print('};')
    else:
        for tb in tables:
            print(' '.join(str(x) for x in tb))
