#!/usr/bin/env python3
"""Reference model of drawing a layer of bitmap objects (identity scale) into a target.

Usage: layer_model.py scene.json out.bin

scene.json: {"width", "height", "area": [l, t, r, b], "keep": 0|1, "target": file,
             "objects": [{"x", "y", "w", "h", "alpha": 0|1, "formula": 0|n, "file",
                          "hole": [l, t, r, b] (optional: a mask's window)}, ...]}
Objects are listed bottom first; files hold B, G, R, A bytes row by row. The output is the
whole target after the drawing.

Per pixel, the objects that reach it are the topmost object without alpha blend that covers
it and every alpha-blended object above that one. Drawing them bottom up: an opaque object is
copied and its alpha set to 255; an alpha-blended object is composed over what lies below -
unless it is the first drawn and the target is not kept, when it is copied as it is.
Composition is the exact over (both alphas) or, with a blend formula, the table blend of the
colour by the source alpha that keeps the target's alpha.
"""
import json
import sys

import numpy as np

ALPHA_FULL = 8388735
ALPHA_STEP = 32897


def formula(f, d, s):
    if f == 3:
        o = d * s // 255
    elif f == 4:
        o = 255 - (255 - d) * (255 - s) // 255
    elif f == 10:
        o = np.minimum(d, s)
    elif f == 11:
        o = np.maximum(d, s)
    else:
        raise SystemExit("formula %d is not modelled" % f)
    return np.clip(o, 0, 255)


def over(s, d):
    """Source over target by both alphas, exact integer arithmetic."""
    s = s.astype(np.int64)
    d = d.astype(np.int64)
    sa, da = s[:, 3:4], d[:, 3:4]
    out = d.copy()
    ra = (sa + da) * 255 - sa * da
    wd = da * (255 - sa)
    ws = sa * 255
    mixed = (d[:, :3] * wd + s[:, :3] * ws) // np.where(ra == 0, 1, ra)
    general = np.concatenate([mixed, ra // 255], axis=1)
    onto_opaque = np.concatenate([(d[:, :3] * (255 - sa) + s[:, :3] * sa) // 255, da], axis=1)
    sa1, da1 = sa[:, 0], da[:, 0]
    take = (sa1 == 255) | ((da1 == 0) & (sa1 != 0))
    out = np.where(((da1 == 255) & (sa1 != 0) & ~take)[:, None], onto_opaque, out)
    out = np.where(((sa1 != 0) & ~take & (da1 != 255))[:, None], general, out)
    out = np.where(take[:, None], s, out)
    return out


def table_blend(f, s, d):
    s = s.astype(np.int64)
    d = d.astype(np.int64)
    n = s[:, 3:4] * ALPHA_STEP
    p = ALPHA_FULL - n
    colour = (n * formula(f, d[:, :3], s[:, :3]) + d[:, :3] * p) >> 23
    return np.concatenate([colour, d[:, 3:4]], axis=1)


def main():
    scene = json.load(open(sys.argv[1]))
    W, H = scene["width"], scene["height"]
    l, t, r, b = scene["area"]
    keep = scene["keep"]
    out = np.fromfile(scene["target"], dtype=np.uint8).reshape(H, W, 4).astype(np.int64)
    ys, xs = np.mgrid[t:b, l:r]
    ys, xs = ys.ravel(), xs.ravel()
    objs = scene["objects"]
    covers, pix = [], []
    for o in objs:
        img = np.fromfile(o["file"], dtype=np.uint8).reshape(o["h"], o["w"], 4).astype(np.int64)
        c = (xs >= o["x"]) & (xs < o["x"] + o["w"]) & (ys >= o["y"]) & (ys < o["y"] + o["h"])
        if "hole" in o:  # a mask's window: what lies below shows through
            hl, ht, hr, hb = o["hole"]
            c &= ~((xs >= hl) & (xs < hr) & (ys >= ht) & (ys < hb))
        p = np.zeros((xs.size, 4), dtype=np.int64)
        p[c] = img[ys[c] - o["y"], xs[c] - o["x"]]
        covers.append(c)
        pix.append(p)
    base = np.full(xs.size, -1)
    for k, o in enumerate(objs):
        if not o["alpha"]:
            base = np.where(covers[k], k, base)
    cur = out[ys, xs]
    drawn = base >= 0
    for k, o in enumerate(objs):
        if not o["alpha"]:
            here = base == k
            opaque = pix[k].copy()
            opaque[:, 3] = 255
            cur = np.where(here[:, None], opaque, cur)
    for k, o in enumerate(objs):
        if not o["alpha"]:
            continue
        here = covers[k] & (k > base)
        first = here & ~drawn
        composed = table_blend(o["formula"], pix[k], cur) if o["formula"] else over(pix[k], cur)
        if keep:
            cur = np.where(here[:, None], composed, cur)
        else:
            cur = np.where((here & ~first)[:, None], composed, cur)
            cur = np.where(first[:, None], pix[k], cur)
        drawn = drawn | here
    out[ys, xs] = cur
    out.astype(np.uint8).tofile(sys.argv[2])


if __name__ == "__main__":
    main()
