#include "VekEISDevelopDemosaicBV10Preprocess.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The space between the ranges of two pairs: positive exactly when they do not overlap.
inline int32_t Gap(int32_t p0, int32_t p1, int32_t q0, int32_t q1) {
  return std::max(std::min(p0, p1) - std::max(q0, q1), std::min(q0, q1) - std::max(p0, p1));
}

// The smaller margin of the range of p inside the range of the pair q: positive exactly when
// p lies strictly inside.
inline int32_t Inset(int32_t pMin, int32_t pMax, int32_t q0, int32_t q1) {
  return std::min(std::max(q0, q1) - pMax, pMin - std::min(q0, q1));
}

inline int32_t Up(int32_t v) { return std::min(128 + v, 255); }
inline int32_t Down(int32_t v) { return std::max(128 - v, 1); }

// The four measures of the diagonal neighbours, in the order the chains try them.
struct DiagonalMeasures {
  int32_t columns, rows, falling, rising;
  DiagonalMeasures(int32_t ul, int32_t ur, int32_t dl, int32_t dr)
      : columns(Gap(ul, dl, ur, dr)),
        rows(Gap(ul, ur, dl, dr)),
        falling(Inset(std::min(ul, dr), std::max(ul, dr), ur, dl)),
        rising(Inset(std::min(ur, dl), std::max(ur, dl), ul, dr)) {}
};

// The weak chain: the first positive measure decides.
int32_t WeakChain(const DiagonalMeasures& m, int32_t* diagonal) {
  if (m.columns > 0) return Up(m.columns);
  if (m.rows > 0) return Down(m.rows);
  if (m.falling > 0) {
    *diagonal = Up(m.falling);
    return 128;
  }
  if (m.rising > 0) *diagonal = Down(m.rising);
  return 128;
}

// The fallback of the strong chain: the curvature along the row against along the column.
int32_t Curvature(int32_t c, int32_t u, int32_t d, int32_t l, int32_t r) {
  return std::clamp(std::abs(2 * c - l - r) - std::abs(2 * c - u - d) + 128, 1, 255);
}

// The strong chain: a measure of 64 or more decides, one of 1..63 ends in the fallback (the
// first measure instead decides at once when weakColumns is set).
int32_t StrongChain(const DiagonalMeasures& m, int32_t* diagonal, bool weakColumns, int32_t c, int32_t u, int32_t d,
                    int32_t l, int32_t r) {
  if (m.columns >= 64 || (weakColumns && m.columns > 0)) return Up(m.columns);
  if (m.columns > 0) return Curvature(c, u, d, l, r);
  if (m.rows >= 64) return Down(m.rows);
  if (m.rows > 0) return Curvature(c, u, d, l, r);
  if (m.falling >= 64) {
    *diagonal = Up(m.falling);
    return 128;
  }
  if (m.falling > 0) return Curvature(c, u, d, l, r);
  if (m.rising >= 64) {
    *diagonal = Down(m.rising);
    return 128;
  }
  return Curvature(c, u, d, l, r);
}

}  // namespace

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact0(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  *strength = 0;
  *diagonal = 128;
  const int32_t s1 = Gap(u, d, l, r);
  if (s1 <= 0) {
    const int32_t g = Gap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = Inset(std::min(u, d), std::max(u, d), l, r);
    if (v > 0) return Up(v);
    v = Inset(std::min(l, r), std::max(l, r), u, d);
    if (v > 0) return Down(v);
    v = Gap(u, r, d, l);
    if (v > 0) {
      *diagonal = Up(v);
      return 128;
    }
    v = Gap(u, l, d, r);
    if (v > 0) *diagonal = Down(v);
    return 128;
  }
  const DiagonalMeasures m(ul, ur, dl, dr);
  if (s1 <= 64) {
    *strength = s1;
    return WeakChain(m, diagonal);
  }
  *strength = std::min(s1, 255);
  return StrongChain(m, diagonal, false, c, u, d, l, r);
}

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact1(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  *strength = 0;
  *diagonal = 128;
  const int32_t lo = std::min(std::min(ul, ur), std::min(dl, dr));
  const int32_t hi = std::max(std::max(ul, ur), std::max(dl, dr));
  const int32_t o = std::max(lo - c, c - hi);
  if (o <= 0) {
    const int32_t g = Gap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = Inset(std::min({ul, c, dr}), std::max({ul, c, dr}), ur, dl);
    if (v > 0) {
      *diagonal = Up(v);
      return 128;
    }
    v = Inset(std::min({ur, c, dl}), std::max({ur, c, dl}), ul, dr);
    if (v > 0) {
      *diagonal = Down(v);
      return 128;
    }
    v = Gap(ul, dl, ur, dr);
    if (v > 0) return Up(v);
    v = Gap(ul, ur, dl, dr);
    if (v > 0) return Down(v);
    return 128;
  }
  const DiagonalMeasures m(ul, ur, dl, dr);
  if (o <= 64) {
    *strength = o;
    return WeakChain(m, diagonal);
  }
  *strength = std::min(o, 255);
  return StrongChain(m, diagonal, true, c, u, d, l, r);
}

int16_t VekEISDevelopDemosaicBV10Preprocess::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                          int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10Preprocess::DemosaicLine(_VEKEBV10PPIXEL* dst, const unsigned short* const* rows,
                                                         int32_t count,
                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                         _VEKZPIXEL32* monitor, int32_t /*threadIndex*/,
                                                         int32_t /*threadCount*/) {
  const int32_t a = static_cast<int32_t>(colourAddress);
  const bool bayer = a >= 0 && a <= 3;
  const unsigned short* up = rows[-1];
  const unsigned short* own = rows[0];
  const unsigned short* down = rows[1];
  for (int32_t x = 0; x < count; ++x) {
    int32_t strength = 0, diagonal = 128, vertical = 128;
    if (bayer) {
      const int32_t site = a ^ (x & 1);
      const auto fact = (site == 0 || site == 3) ? &CalcVirticalFact0 : &CalcVirticalFact1;
      vertical = fact(&diagonal, &strength, own[x], up[x], down[x], own[x - 1], own[x + 1], up[x - 1], up[x + 1],
                      down[x - 1], down[x + 1]);
    }
    _VEKEBV10PPIXEL& p = dst[x];
    p.value = own[x];
    p.C = static_cast<uint8_t>(strength);
    p.V = static_cast<uint8_t>(vertical);
    p.S = static_cast<uint8_t>(diagonal);
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x)
      monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}
