"""Model of the second-generation chroma noise reduction, for CromaNR2Test.

Each line of the jobs file: "W H FORMAT BASE SLOPE PRE_R R MEANMAX IN OUT_P OUT_H OUT_V OUT_ONE".
FORMAT 4010 or 4011 (the demosaic's pixels, 14 or 18 bytes) or 48 (the plain route, computed
as the first generation computes it). The outputs receive the preprocess pixels (4026 / 4027
or 4021), the horizontal pass's (4028 / 4029 or 4022), the vertical pass's and the one-pass
filter's (4010 / 4011 or 48), integer recombination. Every demosaic byte of a pixel passes
all passes unchanged; only B, G, R are rewritten.

Window positions outside the image read, outwards from each edge, alternately the second and
the first column (row) of the image (see cromanr_model.py).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cromanr_model as first  # noqa: E402

fill, tdiv = first.fill, first.tdiv


def preprocess_bv(bgr, cbyte, fval, w, h, base, slope, r, meanmax):
    out = np.zeros((h, w, 7), dtype=np.int64)
    for y in range(h):
        for x in range(w):
            p = bgr[y, x]
            strength = int(cbyte[y, x])
            rr = r
            if fval is not None:
                strength += int(fval[y, x])
                rr = min(2, int(fval[y, x]) // 64 + r)
            level = min(256, tdiv(strength * slope, 256) + base)
            out[y, x, :3] = p
            if level < 1:
                out[y, x, 3:6] = p
                out[y, x, 6] = 0
                continue
            out[y, x, 6] = (level * meanmax // 4096) & 0xFFFF
            area = (2 * rr + 1) ** 2
            sums = [0, 0, 0]
            for dy in range(-rr, rr + 1):
                for dx in range(-rr, rr + 1):
                    q = bgr[fill(y + dy, h), fill(x + dx, w)]
                    for c in range(3):
                        sums[c] += int(q[c])
            for c in range(3):
                mean = (sums[c] // area) & 0xFFFF
                out[y, x, 3 + c] = mean if level == 256 else (mean * level + int(p[c]) * (256 - level)) // 256
    return out


def with_bgr(raw, bgr):
    """The demosaic bytes of raw (h, w, stride uint8) with B, G, R replaced."""
    out = raw.copy()
    out[:, :, :6] = bgr.astype("<u2").view(np.uint8).reshape(out.shape[0], out.shape[1], 6)
    return out


def u16_bytes(values):
    h, w, n = values.shape
    return values.astype("<u2").view(np.uint8).reshape(h, w, 2 * n)


def main():
    rec = first.Recombiner(0, None, None)
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        w, h, fmt, base, slope, pre_r, r, meanmax = (int(v) for v in f[:8])
        src_path, out_p, out_h, out_v, out_one = f[8:13]
        if fmt == 48:
            src, _ = first.read_source(src_path, w, h, 48)
            pre = first.preprocess(src, None, w, h, base, slope, pre_r, meanmax)
            hor = first.horizontal(pre, w, h, r, rec)
            pre.astype("<u2").tofile(out_p)
            hor.astype("<u2").tofile(out_h)
            first.vertical(hor, w, h, r, rec).astype("<u2").tofile(out_v)
            first.one_pass(pre, w, h, r, rec).astype("<u2").tofile(out_one)
            continue
        stride = 14 if fmt == 4010 else 18
        raw = np.fromfile(src_path, dtype=np.uint8).reshape(h, w, stride)
        bgr = raw[:, :, :6].copy().view("<u2").astype(np.int64)
        cbyte = raw[:, :, 7].astype(np.int64)
        fval = raw[:, :, 16:18].copy().view("<u2")[:, :, 0].astype(np.int64) if fmt == 4011 else None
        pre = preprocess_bv(bgr, cbyte, fval, w, h, base, slope, pre_r, meanmax)
        hor = first.horizontal(pre, w, h, r, rec)
        ver = first.vertical(hor, w, h, r, rec)
        one = first.one_pass(pre, w, h, r, rec)
        np.concatenate([raw, u16_bytes(pre[:, :, 3:7])], axis=2).tofile(out_p)
        np.concatenate([with_bgr(raw, hor[:, :, :3]), u16_bytes(hor[:, :, 3:4])], axis=2).tofile(out_h)
        with_bgr(raw, ver).tofile(out_v)
        with_bgr(raw, one).tofile(out_one)


if __name__ == "__main__":
    main()
