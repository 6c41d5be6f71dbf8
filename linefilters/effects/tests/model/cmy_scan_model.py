#!/usr/bin/env python3
"""The CMY filter's automatic correction, written from its rules: the derived record and the
debug text.

Usage: cmy_scan_model.py <in.bin> <out.bin>
Input (little-endian): int32 width, height, words (3 or 4), step x, step y, the 89 fields of
the control record, then height * width * words unsigned 16-bit samples.
Output: the 10 int32 fields of the derived record, then the debug text's bytes.
Divisions truncate toward zero as C's do.
"""
import struct
import sys

import numpy as np

NOT_APPLIED = b"\x96\xB3\x8C\xF8"
HIGHLIGHT = b"\x94\x92\x94\xF2\x82\xD1\x97\x7D\x90\xA7"

WEIGHTS = [
    [75, 80, 90, 100, 120, 150, 170, 190, 170, 150, 120, 100, 90, 80, 75],
    [80, 85, 100, 110, 130, 160, 180, 200, 180, 160, 130, 110, 100, 85, 80],
    [85, 90, 110, 120, 140, 170, 190, 210, 190, 170, 140, 120, 110, 90, 85],
    [90, 100, 120, 130, 150, 180, 200, 220, 200, 180, 150, 130, 120, 100, 90],
    [95, 110, 125, 140, 160, 190, 210, 230, 210, 190, 160, 140, 125, 110, 95],
    [110, 120, 130, 150, 170, 210, 230, 240, 230, 210, 170, 150, 130, 120, 110],
    [115, 125, 140, 170, 190, 220, 256, 256, 256, 220, 190, 170, 140, 125, 115],
    [120, 150, 180, 200, 220, 240, 256, 256, 256, 240, 220, 200, 180, 150, 120],
]
WEIGHTS = WEIGHTS + WEIGHTS[-2::-1]


def td(a, b):
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def taper(v, x):
    if v < 0 or v > 4095:
        return 0
    if v <= 1023:
        return td(x * v, 1024)
    if v <= 3071:
        return x
    return td(x * (4095 - v), 1024)


def gain(v, c):
    if v < 0 or v > 4095:
        return 256
    if v <= 1023:
        return 256 + td((c - 256) * v, 1024)
    if v <= 3071:
        return c
    return 256 + td((c - 256) * (4095 - v), 1024)


def tone(p, v, shift, black):
    t = max(0, v + taper(v, shift)) + p["level_offset"]
    g = gain(min(max(t, 0), 4095), p["contrast"])
    u = p["contrast_center"] + td((t - p["contrast_center"]) * g, 256)
    if black and p["black_contrast"] != 0:
        b, m, h = p["black_contrast"], p["black_contrast_mid"], p["black_contrast_high"]
        if u <= 511:
            u = u + td(b * u, 512)
        elif u <= 1535:
            u = u + b + td((m - b) * (u - 512), 1024)
        elif u <= 2559:
            u = u + m + td((h - m) * (u - 1536), 1024)
        elif u <= 4094:
            u = u + td((4095 - u) * h, 1535)
    return min(max(u, 0), 65535)


FIELDS = ["cyan", "magenta", "yellow", "brightness", "contrast", "contrast_center", "level_offset",
          "black_contrast", "black_contrast_mid", "black_contrast_high"]
CONTROL = ["min_spread", "bright_low", "bright_high", "bright_min", "bright_max", "bright_gain",
           "contrast_low", "contrast_high", "center_offset", "contrast_min", "contrast_max", "contrast_gain",
           "grey_percent", "grey_chroma", "grey_level", "color_gain", "cyan_offset", "magenta_offset",
           "yellow_offset", "detail_weight", "chroma_weight", "highlight_weight", "highlight_detail",
           "black_max", "black_percent_low", "black_percent_high", "black_mid_percent", "black_high_percent"]


def default_param():
    p = {f: 0 for f in FIELDS}
    p["contrast"] = 256
    p["contrast_center"] = 2043
    return p


def lum(b, g, r):
    return (max(b, g, r) + (b + 6 * g + 3 * r) // 10) // 2


def spread(b, g, r):
    return max(abs(r - b), abs(g - r), abs(b - g))


def scan(w, h, words, stepx, stepy, k, img):
    text = bytearray()
    out = default_param()
    if w <= 29 or h <= 29:
        return out, text
    sx = stepx if stepx >= 1 else min(max(w // 300, 1), 16)
    sy = stepy if stepy >= 1 else min(max(h // 300, 1), 16)
    sx = min(sx, w // 15)
    sy = min(sy, h // 15)
    ys = np.arange(0, h, sy)
    xs = np.arange(0, w, sx)
    rows = ys * 15 // h
    cols = xs * 15 // w
    px = img[ys][:, xs, :3].astype(np.int64)
    block = (rows[:, None] * 15 + cols[None, :]).reshape(-1)
    sums = np.zeros((225, 3), dtype=np.int64)
    counts = np.zeros(225, dtype=np.int64)
    np.add.at(sums, block, px.reshape(-1, 3))
    np.add.at(counts, block, 1)
    left = img[ys][:, np.maximum(xs - 1, 0), :3].astype(np.int64)
    det = np.abs(px - left).sum(axis=2)
    det[:, xs == 0] = 0
    details = np.zeros(225, dtype=np.int64)
    np.add.at(details, block, det.reshape(-1))
    blocks = []
    pre = [0, 0, 0, 0]
    for i in range(225):
        c = int(counts[i])
        b, g, r = (int(v) // c for v in sums[i])
        L = lum(b, g, r)
        n = L // 2 + 2043
        chroma = spread(b, g, r) * 4087 // n
        detail = (int(details[i]) // 3 // c) * 4087 // n
        blocks.append({"b": b, "g": g, "r": r, "L": L, "chroma": chroma, "detail": detail})
        if chroma < k["grey_chroma"] and L > k["grey_level"]:
            pre = [pre[0] + b, pre[1] + g, pre[2] + r, pre[3] + 1]
    if pre[3] == 0:
        text += b"Color Correct PreScan: " + NOT_APPLIED + b"\n"
        dB = dG = dR = 0
    else:
        pB, pG, pR = pre[0] // pre[3], pre[1] // pre[3], pre[2] // pre[3]
        text += b"Color Correct PreScan: B:%d G:%d R:%d\n" % (pB, pG, pR)
        m = (pB + pG + pR) // 3
        dB, dG, dR = m - pB, m - pG, m - pR
    sB = sG = sR = sW = 0
    brightest = darkest = blocks[0]
    for i, bl in enumerate(blocks):
        n = bl["L"] // 2 + 2043
        c2 = spread(bl["b"] + dB, bl["g"] + dG, bl["r"] + dR) * 4087 // n
        bl["imp"] = td((bl["detail"] * k["detail_weight"] + c2 * k["chroma_weight"]) * WEIGHTS[i // 15][i % 15], 65536) + 1
        sB += bl["b"] * bl["imp"]
        sG += bl["g"] * bl["imp"]
        sR += bl["r"] * bl["imp"]
        sW += bl["imp"]
        if bl["L"] > brightest["L"]:
            brightest = bl
        if bl["L"] < darkest["L"]:
            darkest = bl
    Lm = lum(td(sB, sW), td(sG, sW), td(sR, sW))
    Wm = td(sW, 225)
    if brightest["L"] - darkest["L"] <= k["min_spread"]:
        text += b"Correct: " + NOT_APPLIED + b"\n"
        return out, text
    bright = 0
    if Lm < k["bright_low"]:
        bright = k["bright_low"] - Lm
        text += b"Brightness Correct(1st:Up): Brightness=%d\n" % bright
        hmax = 0
        bar = td(Wm * k["highlight_weight"], 256)
        for bl in blocks:
            if bl["imp"] > bar:
                hmax = max(hmax, min(4087, td(bl["detail"] * 256, k["highlight_detail"]) + bl["L"]))
        bright = min(bright, 4087 - hmax)
        text += b"Brightness Correct(2nd:" + HIGHLIGHT + b"): Brightness=%d\n" % bright
    elif Lm > k["bright_high"]:
        bright = k["bright_high"] - Lm
        text += b"Brightness Correct(1st:Down): Brightness=%d\n" % bright
    out["brightness"] = min(max(td(bright * k["bright_gain"], 256), k["bright_min"]), max(k["bright_min"], k["bright_max"]))
    text += b"Brightness Correct(Final): Brightness=%d\n" % out["brightness"]
    param = dict(out)

    def T(v):
        return tone(param, v, param["brightness"], False)

    diff = T(brightest["L"] + brightest["detail"]) - T(darkest["L"] - darkest["detail"])
    cm = td(diff * 256, 4087)
    text += b"Contrast Correct(1st): diff=%d, contrast=%d\n" % (diff, cm)
    contrast = 256
    if cm < k["contrast_low"]:
        if cm != -1:
            contrast = td(k["contrast_low"] * 256, cm + 1)
        text += b"Contrast Correct(2nd:Up): contrast=%d\n" % contrast
    elif cm > k["contrast_high"]:
        contrast = td(k["contrast_high"] * 256, cm + 1)
        text += b"Contrast Correct(2nd:Down): contrast=%d\n" % contrast
    g = k["contrast_gain"]
    out["contrast"] = min(max(td(g * contrast + (256 - g) * 256, 256), k["contrast_min"]), max(k["contrast_min"], k["contrast_max"]))
    text += b"Contrast Correct(Final): contrast=%d\n" % out["contrast"]
    out["contrast_center"] = T(Lm) + k["center_offset"]
    text += b"Contrast Center: contrast_center=%d\n" % out["contrast_center"]
    param = dict(out)
    grey = [0, 0, 0, 0]
    for bl in blocks:
        if bl["chroma"] < k["grey_chroma"] and T(bl["L"]) > k["grey_level"]:
            grey = [grey[0] + bl["b"], grey[1] + bl["g"], grey[2] + bl["r"], grey[3] + 1]
    text += b"Color Correct: Selected block count=%d/%d\n" % (grey[3], 225)
    if grey[3] > td(k["grey_percent"] * 225, 100):
        bs, gs, rs = grey[0] // grey[3], grey[1] // grey[3], grey[2] // grey[3]
        text += b"Color Correct: Selected block avarage=(B:%d G:%d R:%d)\n" % (bs, gs, rs)
        mean = (rs + bs + gs) // 3
        cg = k["color_gain"]
        out["cyan"] = td((rs - mean) * cg, 256) + k["cyan_offset"]
        out["magenta"] = td((gs - mean) * cg, 256) + k["magenta_offset"]
        out["yellow"] = td((bs - mean) * cg, 256) + k["yellow_offset"]
        text += b"Color Correct: (C:%d M:%d Y:%d)\n" % (out["cyan"], out["magenta"], out["yellow"])
    else:
        text += b"Color Correct: " + NOT_APPLIED + b"\n"
    if k["black_max"] > 0 and k["black_percent_low"] < k["black_percent_high"]:
        dark = sum(1 for bl in blocks if bl["L"] < 512)
        percent = dark * 100 // 225
        lift = 0
        if percent > k["black_percent_low"]:
            lift = min(k["black_max"], td((percent - k["black_percent_low"]) * k["black_max"],
                                          k["black_percent_high"] - k["black_percent_low"]))
            out["black_contrast"] = lift
            out["black_contrast_mid"] = td(lift * k["black_mid_percent"], 100)
            out["black_contrast_high"] = td(lift * k["black_high_percent"], 100)
        text += b"Black Contrast: (Percent=%d, black_contrast=%d)\n" % (percent, lift)
    else:
        text += b"Black Contrast: " + NOT_APPLIED + b"\n"
    return out, text


def main():
    raw = open(sys.argv[1], "rb").read()
    head = struct.unpack_from("<5i", raw, 0)
    w, h, words, stepx, stepy = head
    control = struct.unpack_from("<89i", raw, 20)
    k = dict(zip(CONTROL, control[:28]))
    img = np.frombuffer(raw, dtype="<u2", offset=20 + 89 * 4, count=w * h * words).reshape(h, w, words)
    out, text = scan(w, h, words, stepx, stepy, k, img)
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<10i", *(out[f_] for f_ in FIELDS)))
        f.write(bytes(text))


if __name__ == "__main__":
    main()
