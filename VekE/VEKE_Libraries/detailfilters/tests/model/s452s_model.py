"""Model of the first pass of the square-grid conversion, for S452STest.

Each line of the jobs file: "GW GH FORMAT STRENGTH W H LEFT TOP RIGHT BOTTOM IN OUT [STATS]".
IN: the 45-degree grid image that reaches the stage, GW x GH pixels of FORMAT (48: B, G, R;
4010: the 14-byte develop pixel; 4011: the 18-byte one), rows top to bottom, grid rectangle
(0, 0, GW, GH). W x H is the honeycomb input, so the output image is (0, 0, W, 2H). OUT
receives the output pixels of the rectangle (LEFT, TOP, RIGHT, BOTTOM), rows top to bottom.
STATS, when given, receives one line "name count" for each rule a pixel took.

Grid positions outside the grid image read, outwards from each edge, alternately the second
and the first column (row).
"""
import collections
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cromanr_model import clamp16 as hold16, fill, tdiv  # noqa: E402

DEV = np.dtype([("B", "<u2"), ("G", "<u2"), ("R", "<u2"), ("N", "u1"), ("C", "u1"), ("V", "u1"), ("S", "u1"),
                ("H", "u1"), ("V2", "u1"), ("U", "u1"), ("D", "u1")])
DEVSR = np.dtype(DEV.descr + [("V3", "<u2"), ("F", "<u2")])
BGR = np.dtype([("B", "<u2"), ("G", "<u2"), ("R", "<u2")])

stats = collections.Counter()


def src2dst(x, y2, rect):
    left, top, right, bottom = rect
    h = bottom - top
    l = (h - 1) // 2
    e = x - (left - l)
    d = y2 - l
    return (e - d) // 2, (e + d) // 2


class Grid:
    def __init__(self, pixels):
        self.pixels = pixels
        self.gh, self.gw = pixels.shape

    def at(self, x, y):
        p = self.pixels[fill(y, self.gh), fill(x, self.gw)]
        return {name: int(p[name]) for name in p.dtype.names}


def six_tap(s):
    smooth = all(abs(s[i + 1] - s[i]) <= 512 for i in range(5)) and all(abs(s[i + 2] - s[i]) <= 512 for i in range(4))
    if smooth:
        return (s[2] + s[3]) // 2, True

    def q(v):
        return tdiv(v, 4)

    def half(v):
        return tdiv(v, 2)

    d = [s[i + 1] - s[i] for i in range(5)]
    e = [d[i + 1] - d[i] for i in range(4)]
    f2 = e[1] - q(e[0])
    f3 = e[2] - q(f2)
    f4 = e[3] - q(f3)
    g3 = f3 - q(f4)
    g2 = f2 - q(g3)
    a = q(g2)
    b = q(g3)
    return s[2] + half(d[2] - b - 2 * a + half(3 * a + half(b - a))), False


def real_zoom(grid, c, r):
    out = {}
    for ch in ("B", "G", "R"):
        column = []
        for e in range(r - 2, r + 4):
            if e in (r, r + 1):
                v, smooth = six_tap([grid.at(c - 2 + i, e)[ch] for i in range(6)])
                stats["row spline" if not smooth else "row mean"] += 1
                if v <= 0:
                    stats["row spline to 0"] += 1
                column.append(max(v, 0))
            else:
                column.append((grid.at(c, e)[ch] + grid.at(c + 1, e)[ch]) // 2)
        v, smooth = six_tap(column)
        if not smooth:
            four = [grid.at(c, r)[ch], grid.at(c + 1, r)[ch], grid.at(c, r + 1)[ch], grid.at(c + 1, r + 1)[ch]]
            held = min(max(v, min(four)), max(four))
            stats["column spline" + (" held to the sites" if held != v else "")] += 1
            v = held
        else:
            stats["column mean"] += 1
        if v > 65535:
            stats["above 65535"] += 1
        out[ch] = hold16(v)
    return out


def four_mean(grid, c, r):
    sites = [grid.at(c, r), grid.at(c + 1, r), grid.at(c, r + 1), grid.at(c + 1, r + 1)]
    return {ch: sum(s[ch] for s in sites) // 4 for ch in ("B", "G", "R")}


def turned(p):
    q = dict(p)
    q["V"] = (256 - p["S"]) % 256
    q["S"] = p["V"]
    q["H"] = q["V2"] = q["U"] = q["D"] = 0
    return q


NR_SITE = [(0, -1), (1, -1), (1, 0), (-1, -1), (0, 0), (1, 1), (-1, 0), (0, 1), (-1, 1)]
NR_BETWEEN = [(1, -1), (1, 0), (2, 1), (0, 0), (1, 1), (-1, 0), (0, 1), (0, 2)]


def robust(grid, pixel, c, r, f, offsets, divisor):
    samples = [grid.at(c + dc, r + dr) for dc, dr in offsets]
    # Among equal G a sample visited earlier ranks lower.
    order = sorted(range(len(samples)), key=lambda i: samples[i]["G"])
    kept = [samples[i] for i in order[2:-2]]
    means = {ch: min(sum(s[ch] for s in kept) // divisor, 65535) for ch in ("B", "G", "R")}
    if f >= 256:
        stats["robust mean whole"] += 1
        out = dict(grid.at(c, r))
        out.update(means)
        return out
    stats["robust mean blended"] += 1
    out = dict(pixel)
    for ch in ("B", "G", "R"):
        out[ch] = (f * means[ch] + (256 - f) * pixel[ch]) // 256
    return out


def bgr_pixel(grid, site, c, r, middle):
    """middle: the row's first image pixel is a photosite (whatever the pull's left edge)."""
    if site:
        return grid.at(c, r)
    sites = [grid.at(c, r), grid.at(c + 1, r), grid.at(c, r + 1), grid.at(c + 1, r + 1)]
    out = {}
    for ch in ("B", "G", "R"):
        v = [s[ch] for s in sites]
        out[ch] = (sum(v) - min(v) - max(v)) // 2 if middle else sum(v) // 4
    stats["48 middle mean" if middle else "48 full mean"] += 1
    return out


def dev_pixel(grid, site, c, r):
    a = grid.at(c, r)
    out = turned(a)
    if site:
        return out
    if a["N"] != 0:
        stats["N set: four-site mean"] += 1
        out.update(four_mean(grid, c, r))
    else:
        out.update(real_zoom(grid, c, r))
    return out


def sr_pixel(grid, site, c, r):
    a = grid.at(c, r)
    f = a["F"]
    out = dict(a)
    if f < 256:
        out = turned(a)
        out["V3"] = 256
        out["F"] = f
        if not site:
            if a["N"] != 0:
                stats["N set: four-site mean"] += 1
                out.update(four_mean(grid, c, r))
            else:
                out.update(real_zoom(grid, c, r))
                if a["V3"] != 256:
                    s = out["B"] + 2 * out["G"] + out["R"]
                    if s < 16:
                        stats["V of a dark pixel"] += 1
                        out["V3"] = 256
                    else:
                        stats["V recomputed"] += 1
                        out["V3"] = hold16(tdiv((a["B"] + 2 * a["G"] + a["R"]) * a["V3"], s))
    if f != 0:
        if site:
            out = robust(grid, out, c, r, f, NR_SITE, 5)
        else:
            out = robust(grid, out, c, r, f, NR_BETWEEN, 4)
    return out


def develop(grid, fmt, strength, w, h, rect):
    left, top, right, bottom = rect
    image = (0, 0, w, 2 * h)
    out_fmt = 4010 if fmt == 4011 and strength <= 0 else fmt
    dtype = {48: BGR, 4010: DEV, 4011: DEVSR}[out_fmt]
    out = np.zeros((bottom - top, right - left), dtype=dtype)
    for y in range(top, bottom):
        p = (left - image[0] + y - image[1]) % 2
        x0, y0 = src2dst(left + p, y, image)
        for i in range(right - left):
            site = (i - p) % 2 == 0
            k = (i - p) // 2 if site else (i - p - 1) // 2
            c, r = x0 + k, y0 + k
            if fmt == 48:
                px = bgr_pixel(grid, site, c, r, (y - image[1]) % 2 == 0)
            elif out_fmt == 4010:
                px = dev_pixel(grid, site, c, r)
            else:
                px = sr_pixel(grid, site, c, r)
            out[y - top, i] = tuple(px[name] for name in dtype.names)
    return out


def write_stats(path, counts):
    """One line "name count" per rule, spaces in names as underscores."""
    with open(path, "w") as out:
        for name, count in sorted(counts.items()):
            out.write("%s %d\n" % (name.replace(" ", "_"), count))


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        gw, gh, fmt, strength, w, h, left, top, right, bottom = (int(v) for v in f[:10])
        dtype = {48: BGR, 4010: DEV, 4011: DEVSR}[fmt]
        pixels = np.fromfile(f[10], dtype=dtype).reshape(gh, gw)
        stats.clear()
        develop(Grid(pixels), fmt, strength, w, h, (left, top, right, bottom)).tofile(f[11])
        if len(f) > 12:
            write_stats(f[12], stats)


if __name__ == "__main__":
    main()
