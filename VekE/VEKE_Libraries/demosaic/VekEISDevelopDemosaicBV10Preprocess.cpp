#include "VekEISDevelopDemosaicBV10Preprocess.h"

#include <algorithm>

#include "VekEDemosaicLanes.h"

// The decisions are written once, without branches on the values, for plain values and for
// eight lanes alike: every measure is computed and the chains become selections.
namespace {

using vekelanes::Hi;
using vekelanes::Lo;
using vekelanes::Splat;

// The space between the ranges of two pairs: positive exactly when they do not overlap.
template <class T>
VEKE_LANE_INLINE T Gap(T p0, T p1, T q0, T q1) {
  return Hi(Lo(p0, p1) - Hi(q0, q1), Lo(q0, q1) - Hi(p0, p1));
}

// The smaller margin of the range pMin..pMax inside the range of the pair q: positive exactly
// when it lies strictly inside.
template <class T>
VEKE_LANE_INLINE T Inset(T pMin, T pMax, T q0, T q1) {
  return Lo(Hi(q0, q1) - pMax, pMin - Lo(q0, q1));
}

template <class T>
VEKE_LANE_INLINE T Up(T v) {
  return Lo(v + 128, Splat<T>(255));
}
template <class T>
VEKE_LANE_INLINE T Down(T v) {
  return Hi(128 - v, Splat<T>(1));
}
template <class T>
VEKE_LANE_INLINE T Abs(T v) {
  return Hi(v, -v);
}

// V, S and C of one decision.
template <class T>
struct Factors3 {
  T v, s, c;
};

// The weak and the strong chain over the four measures of the diagonal neighbours (columns,
// rows, falling and rising diagonal), and their combination with the overlap branch by the
// structure measure e (the pair gap, or how far a green lies outside its diagonals):
// e <= 0 the overlap result, 1..64 the weak chain, above 64 the strong chain.
// In the weak chain the first positive measure decides. In the strong chain it decides when
// it is 64 or more (the first measure at any size when columnsAlwaysAct is set in the lane);
// otherwise, or when none is positive, the curvature gives V.
template <class T>
VEKE_LANE_INLINE Factors3<T> Chains(T e, const Factors3<T>& overlap, T ul, T ur, T dl, T dr, T curvature,
                                    bool columnsAlwaysAct) {
  const T k128 = Splat<T>(128);
  const T m1 = Gap(ul, dl, ur, dr), m2 = Gap(ul, ur, dl, dr);
  const T m3 = Inset(Lo(ul, dr), Hi(ul, dr), ur, dl), m4 = Inset(Lo(ur, dl), Hi(ur, dl), ul, dr);
  const T p1 = m1 > 0, p2 = m2 > 0, p3 = m3 > 0, p4 = m4 > 0;
  const T weakV = p1 ? Up(m1) : (p2 ? Down(m2) : k128);
  const T weakS = (p1 | p2) ? k128 : (p3 ? Up(m3) : (p4 ? Down(m4) : k128));
  const T first = p1 ? m1 : (p2 ? m2 : (p3 ? m3 : m4));
  const T acts = columnsAlwaysAct ? ((first >= 64) | p1) : (first >= 64);
  const T strongV = acts ? weakV : curvature, strongS = acts ? weakS : k128;
  const T none = e <= 0, weak = e <= 64;
  return Factors3<T>{none ? overlap.v : (weak ? weakV : strongV), none ? overlap.s : (weak ? weakS : strongS),
                     none ? overlap.c : Lo(e, Splat<T>(255))};
}

template <class T>
VEKE_LANE_INLINE T CurvatureOf(T c, T u, T d, T l, T r) {
  return Lo(Hi(Abs(2 * c - l - r) - Abs(2 * c - u - d) + 128, Splat<T>(1)), Splat<T>(255));
}

// The strength of the diagonal neighbours where the branch of overlap takes it.
template <class T>
VEKE_LANE_INLINE T DiagonalStrength(T ul, T ur, T dl, T dr) {
  const T g = Gap(ul, dr, ur, dl);
  return g > 0 ? Lo(g, Splat<T>(255)) : Splat<T>(0);
}

// The decision at a red or blue site (u, d, l, r green).
template <class T>
VEKE_LANE_INLINE Factors3<T> Chroma(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  const T k128 = Splat<T>(128);
  const T i1 = Inset(Lo(u, d), Hi(u, d), l, r), i2 = Inset(Lo(l, r), Hi(l, r), u, d);
  const T g1 = Gap(u, r, d, l), g2 = Gap(u, l, d, r);
  const Factors3<T> overlap{i1 > 0 ? Up(i1) : (i2 > 0 ? Down(i2) : k128),
                            ((i1 > 0) | (i2 > 0)) ? k128 : (g1 > 0 ? Up(g1) : (g2 > 0 ? Down(g2) : k128)),
                            DiagonalStrength(ul, ur, dl, dr)};
  return Chains(Gap(u, d, l, r), overlap, ul, ur, dl, dr, CurvatureOf(c, u, d, l, r), false);
}

// The decision at a green site (the diagonals green).
template <class T>
VEKE_LANE_INLINE Factors3<T> Green(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  const T k128 = Splat<T>(128);
  const T lo = Lo(Lo(ul, ur), Lo(dl, dr)), hi = Hi(Hi(ul, ur), Hi(dl, dr));
  const T j1 = Inset(Lo(Lo(ul, c), dr), Hi(Hi(ul, c), dr), ur, dl);
  const T j2 = Inset(Lo(Lo(ur, c), dl), Hi(Hi(ur, c), dl), ul, dr);
  const T m1 = Gap(ul, dl, ur, dr), m2 = Gap(ul, ur, dl, dr);
  const Factors3<T> overlap{((j1 > 0) | (j2 > 0)) ? k128 : (m1 > 0 ? Up(m1) : (m2 > 0 ? Down(m2) : k128)),
                            j1 > 0 ? Up(j1) : (j2 > 0 ? Down(j2) : k128), DiagonalStrength(ul, ur, dl, dr)};
  return Chains(Hi(lo - c, c - hi), overlap, ul, ur, dl, dr, CurvatureOf(c, u, d, l, r), true);
}

// The monitor line of a run: (V, C, S, 255) per pixel. 0.
int16_t Monitor(const _VEKEBV10PPIXEL* dst, _VEKZPIXEL32* monitor, int32_t count) {
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}

inline void Store(_VEKEBV10PPIXEL* p, int32_t value, int32_t v, int32_t s, int32_t c) {
  p->value = static_cast<uint16_t>(value);
  p->C = static_cast<uint8_t>(c);
  p->V = static_cast<uint8_t>(v);
  p->S = static_cast<uint8_t>(s);
}

// Site x of a run through the decision of its colour.
template <bool IsChroma>
inline void DecideSite(_VEKEBV10PPIXEL* dst, const unsigned short* up, const unsigned short* own,
                       const unsigned short* down, int32_t x) {
  const auto decide = IsChroma ? &Chroma<int32_t> : &Green<int32_t>;
  const Factors3<int32_t> f =
      decide(own[x], up[x], down[x], own[x - 1], own[x + 1], up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
  Store(dst + x, own[x], f.v, f.s, f.c);
}

// Sites from..count-1 one at a time; site 0 is a chroma site when chromaFirst is set.
void DecideSites(_VEKEBV10PPIXEL* dst, const unsigned short* up, const unsigned short* own,
                 const unsigned short* down, int32_t from, int32_t count, bool chromaFirst) {
  for (int32_t x = from; x < count; ++x) {
    if (((x & 1) == 0) == chromaFirst) {
      DecideSite<true>(dst, up, own, down, x);
    } else {
      DecideSite<false>(dst, up, own, down, x);
    }
  }
}

#if VEKE_LANES_EIGHT
using vekelanes::V8;

// Eight sites at a time while the run has them (and the column after them), the rest one at
// a time.
__attribute__((target("avx2"))) void DecideEight(_VEKEBV10PPIXEL* dst, const unsigned short* up,
                                                 const unsigned short* own, const unsigned short* down, int32_t count,
                                                 bool chromaFirst) {
  const V8 evenLanes = {-1, 0, -1, 0, -1, 0, -1, 0};
  const V8 chromaLanes = chromaFirst ? evenLanes : ~evenLanes;
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    using vekelanes::Load8;
    const V8 c = Load8(own + x), u = Load8(up + x), d = Load8(down + x), l = Load8(own + x - 1),
             r = Load8(own + x + 1), ul = Load8(up + x - 1), ur = Load8(up + x + 1), dl = Load8(down + x - 1),
             dr = Load8(down + x + 1);
    const Factors3<V8> a = Chroma(c, u, d, l, r, ul, ur, dl, dr), b = Green(c, u, d, l, r, ul, ur, dl, dr);
    const V8 v = chromaLanes ? a.v : b.v, s = chromaLanes ? a.s : b.s, k = chromaLanes ? a.c : b.c;
    for (int32_t i = 0; i < 8; ++i) Store(dst + x + i, c[i], v[i], s[i], k[i]);
  }
  DecideSites(dst, up, own, down, x, count, chromaFirst);
}
#endif

}  // namespace

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact0(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  const Factors3<int32_t> f = Chroma<int32_t>(c, u, d, l, r, ul, ur, dl, dr);
  *diagonal = f.s;
  *strength = f.c;
  return f.v;
}

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact1(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  const Factors3<int32_t> f = Green<int32_t>(c, u, d, l, r, ul, ur, dl, dr);
  *diagonal = f.s;
  *strength = f.c;
  return f.v;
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
  const unsigned short* own = rows[0];
  if (a >= 0 && a <= 3) {
    const bool chromaFirst = a == 0 || a == 3;
#if VEKE_LANES_EIGHT
    if (vekelanes::HasEight() && m_bEight) {
      DecideEight(dst, rows[-1], own, rows[1], count, chromaFirst);
      return Monitor(dst, monitor, count);
    }
#endif
    DecideSites(dst, rows[-1], own, rows[1], 0, count, chromaFirst);
  } else {
    // No colour filter the stage knows: the neutral measures.
    for (int32_t x = 0; x < count; ++x) Store(dst + x, own[x], 128, 128, 0);
  }
  return Monitor(dst, monitor, count);
}
