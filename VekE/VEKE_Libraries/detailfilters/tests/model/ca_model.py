"""Model of the automatic chromatic-aberration estimation, for ScanCATest.

Usage: ca_model.py JOBS.json OUT.txt. The jobs hold three lists; OUT receives one line per
result ("search BEST_R BEST_B N R1 B1 ...", "spread CA_R CA_B ...", "kept N L T R B EDGE ...",
"scans N L T R B ..." and "chosen L T R B"):

  "search": [{"red": [201 measures], "blue": [201 measures]}]: the factor search over trial
      values -100 .. 100 whose measures the tables give (index value + 100). Result per job:
      {"trials": [[red, blue], ...] in trial order, "best": [red, blue]}.
  "spread": [{"file", "w", "h", "format" (48 or 64), "rects": [[l, t, r, b], ...]}]: the share
      spread of each rectangle. Result: {"ca": [[red spread, blue spread], ...]}.
  "area": [{"w", "h", "zones", "regions": [[l, t, r, b, pair], ...] or absent}]: the generated
      scene (see image()), and either the candidates FirstScanRect keeps of each listed region
      (pair 0 width, 1 height, 2 right-up, 3 right-down) or, without "regions", the tiles the
      automatic choice scans and the rectangle it chooses. Result: {"kept": [[[l, t, r, b, edge],
      ...] per region]} or {"scans": [[l, t, r, b], ...], "chosen": [l, t, r, b]}.

The histograms, their division and the sorts follow the library's order of operations, so
the doubles agree exactly.
"""
import json
import math
import sys

import numpy as np

# ---------------------------------------------------------------------------------------------
# The factor search


def search(red, blue):
    trials = []

    def execute(r, b):
        trials.append([r, b])
        return [r, red[r + 100]], [b, blue[b + 100]]

    def area_min(p1, p2, c):
        return (c, p2) if p1[1] > p2[1] else (p1, c)

    def area_max(p1, p2, c):
        return (c, p2) if p2[1] > p1[1] else (p1, c)

    def two_min(a, b):
        return b if a[1] > b[1] else a

    def tdiv2(v):
        return int(v / 2) if v >= 0 else -((-v) // 2)

    def calc(rlo, rhi, blo, bhi):
        rmid, bmid = execute(tdiv2(rlo[0] + rhi[0]), tdiv2(blo[0] + bhi[0]))
        halves = []
        for lo, hi, mid in ((rlo, rhi, rmid), (blo, bhi, bmid)):
            nlo, nhi = area_min(lo, hi, mid)
            flo, fhi = area_max(lo, hi, mid)
            halves.append({"near": (nlo, nhi), "far": (flo, fhi), "nb": two_min(nlo, nhi), "fb": two_min(flo, fhi)})
        r, b = halves
        if rhi[0] - rlo[0] > 2 or bhi[0] - blo[0] > 2:
            r["nb"], b["nb"] = calc(r["near"][0], r["near"][1], b["near"][0], b["near"][1])
            if r["nb"][0] == rmid[0]:
                r["fb"], b["fb"] = calc(r["far"][0], r["far"][1], b["far"][0], b["far"][1])
        return tuple(h["fb"] if h["nb"][1] > h["fb"][1] else h["nb"] for h in halves)

    rlo, blo = execute(-100, -100)
    rhi, bhi = execute(100, 100)
    rb, bb = calc(rlo, rhi, blo, bhi)
    return {"trials": trials, "best": [rb[0], bb[0]]}


# ---------------------------------------------------------------------------------------------
# Share histograms and their division


def histogram(values):
    hist = [0] * 1001
    for v in values:
        s = 1000.0 * v
        if s >= 1000:
            b = 1000
        elif s > 0:
            b = int(s)
        else:
            b = 0
        hist[b] += 1
    return hist


def divide(hist):
    n, s1, s2 = [], [], []
    cn, c1, c2 = 0, 0.0, 0.0
    for i in range(1001):
        d = i / 1000.0
        h = float(hist[i])
        cn += hist[i]
        c1 += h * d
        c2 += h * d * d
        n.append(cn)
        s1.append(c1)
        s2.append(c2)
    last = 1000

    def lower(i):
        if n[i] <= 0:
            return 0.0
        mean = s1[i] / n[i]
        return s2[i] / n[i] - mean * mean

    def upper(i):
        m = n[last] - n[i]
        if m <= 0:
            return 0.0
        mean = (s1[last] - s1[i]) / m
        return (s2[last] - s2[i]) / m - mean * mean

    best, k = 1e10, 0
    for i in range(last):
        s = lower(i) + upper(i)
        if s < best:
            best, k = s, i
    return {"div": (k + 1) / 1000.0, "first": lower(k), "second": upper(k)}


def shares(pixels):
    """Red and blue shares of an array of (..., B, G, R, ...) pixels, 0 counting as 1."""
    b = pixels[..., 0].astype(np.float64).ravel()
    g = pixels[..., 1].astype(np.float64).ravel()
    r = pixels[..., 2].astype(np.float64).ravel()
    b[b == 0] = 1.0
    g[g == 0] = 1.0
    r[r == 0] = 1.0
    return (r / (r + g)).tolist(), (b / (g + b)).tolist()


def spread(pixels):
    rs, bs = shares(pixels)
    dr, db = divide(histogram(rs)), divide(histogram(bs))
    return dr, db


# ---------------------------------------------------------------------------------------------
# The generated scene of the area tests


def noise(w, h, channel, seed):
    x = np.arange(w, dtype=np.uint64)[None, :]
    y = np.arange(h, dtype=np.uint64)[:, None]
    m = np.uint64(0xFFFFFFFF)
    v = (x * np.uint64(2654435761) + y * np.uint64(40503) + np.uint64(channel * 9973 + seed)) & m
    v ^= v >> np.uint64(15)
    v = (v * np.uint64(2246822519)) & m
    v ^= v >> np.uint64(13)
    return (np.uint64(1000) + (v >> np.uint64(17))).astype(np.int64)


def image(w, h, zones, corrected):
    """B, G, R, A pixels: flat (1000, 1200, 1400) outside the zones; zone kind 1 colour noise,
    kind 2 grey noise (the three channels equal). The corrected image (linear factors 1.0)
    raises red in the colour zones by 3000 times ((x / 128 + y / 128) mod 4), held at 65535."""
    img = np.zeros((h, w, 4), dtype=np.int64)
    img[..., 0], img[..., 1], img[..., 2], img[..., 3] = 1000, 1200, 1400, 65535
    colour = [noise(w, h, c, 7) for c in range(3)]
    grey = noise(w, h, 0, 7)
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    raise_by = 3000 * ((x // 128 + y // 128) % 4)
    for l, t, r, b, kind in zones:
        sl = (slice(t, b), slice(l, r))
        for c in range(3):
            img[sl + (c,)] = (colour[c] if kind == 1 else grey)[sl]
        if corrected and kind == 1:
            img[sl + (2,)] = np.minimum(65535, img[sl + (2,)] + np.broadcast_to(raise_by, (h, w))[sl])
    return img


MASKS = {
    "width": ([[1, -1, -1], [1, 2, -1], [1, -1, -1]], [[-1, -1, 1], [-1, 2, 1], [-1, -1, 1]]),
    "height": ([[-1, -1, -1], [-1, 2, -1], [1, 1, 1]], [[1, 1, 1], [-1, 2, -1], [-1, -1, -1]]),
    "rightup": ([[-1, -1, -1], [1, 2, -1], [1, 1, -1]], [[-1, 1, 1], [-1, 2, 1], [-1, -1, -1]]),
    "rightdown": ([[1, 1, -1], [1, 2, -1], [-1, -1, -1]], [[-1, -1, -1], [-1, 2, 1], [-1, 1, 1]]),
}
PAIRS = ["width", "height", "rightup", "rightdown"]


class Scene:
    def __init__(self, img):
        self.img = img
        # The window's fill outside the image: column -1 copies column 1, row -1 row 1 and
        # likewise at the far edges (numpy's reflect).
        self.padded = np.pad(img, ((1, 1), (1, 1), (0, 0)), mode="reflect")

    def edge(self, rect, pair):
        l, t, r, b = rect
        total = 0
        for mask in MASKS[pair]:
            sums = np.zeros((b - t, r - l, 3), dtype=np.int64)
            for dy in range(3):
                for dx in range(3):
                    sums += mask[dy][dx] * self.padded[t + dy:b + dy, l + dx:r + dx, :3]
            a = np.abs(sums)
            total += int(np.where(a > 2560, a - 2560, 0).sum())
        area = (r - l) * (b - t)
        return total / area if area > 0 else float(total)

    def point(self, rect, pair):
        l, t, r, b = rect
        dr, db = spread(self.img[t:b, l:r])
        return {"edge": self.edge(rect, pair), "rect": list(rect), "varR": (dr["first"], dr["second"]),
                "varB": (db["first"], db["second"]), "ratio": 0.0}


def exchange_sort(items, key):
    n = len(items)
    for i in range(n - 1):
        for j in range(i + 1, n):
            if key(items[j]) > key(items[i]):
                items[i], items[j] = items[j], items[i]


def scan_area(scene, rect, pair, scans):
    l, t, r, b = rect
    cols, rows = int((r - l) / 128), int((b - t) / 128)
    if rows <= 0:
        raise RuntimeError("no row")
    out = []
    for y in range(rows):
        for x in range(cols):
            if (y + x) % 2:
                continue
            tile = (l + x * 128, t + y * 128, l + (x + 1) * 128, t + (y + 1) * 128)
            scans.append(list(tile))
            out.append(scene.point(tile, pair))
    if not out:
        raise RuntimeError("no tile")
    return out


def first_scan(scene, rect, pair, scans):
    points = [p for p in scan_area(scene, rect, pair, scans) if not p["edge"] < 15.0]
    exchange_sort(points, lambda p: p["edge"])
    return points[: len(points) // 3 + 1]


def second_scan(scene, points, scans):
    for p in points:
        scans.append(list(p["rect"]))
        q = scene.point(p["rect"], "width")
        old = p["varR"][0] + p["varR"][1] + p["varB"][0] + p["varB"][1]
        new = q["varR"][0] + q["varR"][1] + q["varB"][0] + q["varB"][1]
        up = new / old if old != 0 else (math.nan if new == 0 else math.inf)
        down = old / new if new != 0 else (math.nan if old == 0 else math.inf)
        p["ratio"] = up if up > down else down
    exchange_sort(points, lambda p: p["ratio"])
    return points[:1]


def choose(w, h, zones):
    a = Scene(image(w, h, zones, False))
    L, T, R, B = 0, 0, w, h
    w2, h2 = (R - L) // 2, (B - T) // 2
    W512, H512, W256, H256 = min(512, w2), min(512, h2), min(256, w2), min(256, h2)
    regions = [
        ((L, T, L + W512, T + H512), "rightdown"),
        ((R - W512, T, R, T + H512), "rightup"),
        ((L, B - H512, L + W512, B), "rightup"),
        ((R - W512, B - H512, R, B), "rightdown"),
        ((L + W512, T, R - W512, T + H256), "height"),
        ((L + W512, B - H256, R - W512, B), "height"),
        ((L, T + H512, L + W256, B - H512), "width"),
        ((R - W256, T + H512, R, B - H512), "width"),
    ]
    if R - L > B - T:
        regions[4], regions[6] = regions[6], regions[4]
        regions[5], regions[7] = regions[7], regions[5]
    lists = [[] for _ in range(8)]
    scans = []
    for i in range(4):
        lists[i] = first_scan(a, *regions[i], scans)
    if sum(1 for x in lists[:4] if x) <= 3:
        for i in (4, 5):
            lists[i] = first_scan(a, *regions[i], scans)
        if sum(1 for x in lists[:6] if x) <= 3:
            for i in (6, 7):
                lists[i] = first_scan(a, *regions[i], scans)
    corrected = Scene(image(w, h, zones, True))
    common = []
    for i in range(8):
        kept = second_scan(corrected, lists[i], scans)
        common += kept
    exchange_sort(common, lambda p: p["edge"])
    exchange_sort(common, lambda p: p["ratio"] * p["ratio"] * p["edge"])
    return {"scans": scans, "chosen": common[0]["rect"] if common else [0, 0, 0, 0]}


def main():
    jobs = json.load(open(sys.argv[1]))
    lines = []
    for j in jobs.get("search", []):
        res = search(j["red"], j["blue"])
        lines.append("search %d %d %d %s" % (res["best"][0], res["best"][1], len(res["trials"]),
                                             " ".join("%d %d" % tuple(t) for t in res["trials"])))
    for j in jobs.get("spread", []):
        values = 3 if j["format"] == 48 else 4
        img = np.fromfile(j["file"], dtype="<u2").astype(np.int64).reshape(j["h"], j["w"], values)
        ca = []
        for l, t, r, b in j["rects"]:
            dr, db = spread(img[t:b, l:r])
            ca.append("%r %r" % (dr["first"] + dr["second"], db["first"] + db["second"]))
        lines.append("spread " + " ".join(ca))
    for j in jobs.get("area", []):
        if "regions" in j:
            scene = Scene(image(j["w"], j["h"], j["zones"], False))
            for l, t, r, b, pair in j["regions"]:
                points = first_scan(scene, (l, t, r, b), PAIRS[pair], [])
                lines.append("kept %d %s" % (len(points), " ".join("%d %d %d %d %r" % tuple(p["rect"] + [p["edge"]])
                                                                  for p in points)))
        else:
            res = choose(j["w"], j["h"], j["zones"])
            lines.append("scans %d %s" % (len(res["scans"]), " ".join("%d %d %d %d" % tuple(r) for r in res["scans"])))
            lines.append("chosen %d %d %d %d" % tuple(res["chosen"]))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
