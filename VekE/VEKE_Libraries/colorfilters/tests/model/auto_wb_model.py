#!/usr/bin/python3
"""Model of the automatic white balance (light classes, mixing, the under-water model and its
fallback), written from its description. The camera's converters are not modelled: the caller
hands in, per cell, what they answer for the cell's gains.

Usage: auto_wb_model.py IN
IN: first line: saturation B G R, black B G R L, dark fraction, lowest and highest
luminance-difference fraction, lowest and highest gain, under water (0 or 1), the defaults'
status (0, or -1 when the default temperature has no gains), default red and blue gain.
Then one line per cell with specular colours, in scan order: A (B G R L), B (B G R L), then for
the gains dG / dR, dG / dB: WB2Kelvin's status, temperature and black-body offset, and the
under-water fit's status (0 when both WB2xy and the fit succeed), depth, shape and temperature.
Prints the status, the clamped red and blue gains and the unclamped ones, one per line with 17
digits; a failure prints its status alone.
"""
import math
import sys

import numpy as np

KELVIN_CENTER = np.array([6800.0, 5800.0, 5300.0, 3000.0])
KELVIN_LIMIT = np.array([5300.0, 4600.0, 3800.0, 2300.0])
DBB_CENTER = np.array([0.003, 0.003, 0.005, 0.0])
DBB_LIMIT = np.array([0.007, 0.007, 0.01, 0.01])
FACT_SAMPLER = np.array([1.0, 1.0, 0.7, 0.1])

CENTER = 1e6 / KELVIN_CENTER
HALF = np.abs(CENTER - 1e6 / KELVIN_LIMIT)
LIMIT2 = DBB_LIMIT * DBB_LIMIT
# The half-widths the description names.
assert np.allclose(HALF, [41.6204, 44.9775, 74.4786, 101.4493], atol=5e-5), HALF


def dark_threshold(saturation, black, fraction):
    t = math.trunc((saturation - black) * fraction)
    return min(max(t, 0), 65535)


def class_weights(kelvin, tint):
    """The weight w = P * S of a colour in each class (0 where it is in none)."""
    m = 1e6 / kelvin
    p = HALF - np.abs(CENTER - m)
    s = (LIMIT2 - (tint - DBB_CENTER) ** 2) / LIMIT2
    return np.where((p > 0) & (s > 0), p * s, 0.0)


def shape_within(f):
    widen = abs(f) * 1e-10
    return -2.0 - widen <= f <= 2.0 + widen


def water_weight(depth, kelvin):
    w = HALF.max() - abs(153.84615384615384 - 1e6 / kelvin)
    return (3.0 - 2.9 * depth / 1500.0) * w if w > 0 else 0.0


def main():
    lines = [line.split() for line in open(sys.argv[1]).read().split("\n") if line.strip()]
    h = [float(x) for x in lines[0]]
    sat, black, k_lum = h[0:3], h[3:6], h[6]
    env_dark, diff_min, diff_max, lowest, highest = h[7:12]
    water = int(h[12]) == 1
    default_status, default_r, default_b = int(h[13]), h[14], h[15]
    t = [dark_threshold(int(sat[c]), int(black[c]), env_dark) for c in range(3)]

    sums = np.zeros((4, 3))  # per class: B, G, R
    under, under_weight, fallback = np.zeros(3), 0.0, np.zeros(3)
    for line in lines[1:]:
        v = [float(x) for x in line]
        a, b = v[0:4], v[4:8]
        k_status, kelvin, tint = int(v[8]), v[9], v[10]
        f_status, depth, shape, f_kelvin = int(v[11]), v[12], v[13], v[14]
        d = np.array([(a[c] - black[c]) - (b[c] - black[c]) for c in range(3)])
        d_lum, lum_a = (a[3] - k_lum) - (b[3] - k_lum), a[3] - k_lum
        with np.errstate(divide="ignore", invalid="ignore"):
            r_r, r_b = d[1] / d[2], d[1] / d[0]
        gains_within = lowest <= r_r <= highest and lowest <= r_b <= highest
        strict = all(d[c] > t[c] for c in range(3)) and diff_min * lum_a <= d_lum <= diff_max * lum_a and gains_within
        if strict:
            weight = 0.0
            if water and f_status == 0 and 0 <= depth <= 1500 and shape_within(shape):
                weight = water_weight(depth, f_kelvin)
            if weight > 0:
                under += d * weight
                under_weight += weight
            elif k_status == 0:
                sums += np.outer(class_weights(kelvin, tint), d)
        if water and under_weight == 0 and all(d > 1e-10) and gains_within and f_status == 0 and \
                0 < depth <= 1500 and shape_within(shape):
            weight = water_weight(depth, f_kelvin)
            if weight > 0:
                fallback += d * weight

    if default_status != 0:
        print(-1)
        return
    r, b = default_r, default_b
    mixed = FACT_SAMPLER @ sums + under
    if mixed[2] > 0 and mixed[0] > 0:
        r, b = mixed[1] / mixed[2], mixed[1] / mixed[0]
    elif water and fallback[2] > 0 and fallback[0] > 0:
        r, b = fallback[1] / fallback[2], fallback[1] / fallback[0]

    def clamp(g):
        return lowest if g < lowest else (highest if g > highest else g)

    print("\n".join("%.17g" % x for x in [0, clamp(r), clamp(b), r, b]))


if __name__ == "__main__":
    main()
