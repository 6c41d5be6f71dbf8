// The direction decision of the BV10 and BV15 preprocesses: from the 3 x 3 raw neighbourhood
// of a pixel, how strongly the structure is directional (strength C, 0..255), whether it runs
// along the column or the row (vertical factor V, 128 neutral, above 128 along the column) and
// along which diagonal (diagonal factor S, above 128 from upper left to lower right). Both
// factors stay within 1..255.
//
// Neighbourhood: c the pixel, u d above and below, l r left and right, ul ur dl dr the
// diagonals. At a red or blue site u d l r are green; at a green site the diagonals are green.
//
// The two stages differ only where a strong structure gives no clear answer (the fallback,
// a template parameter): BV10 takes the curvature of the centre, rows against columns, and a
// left/right column gap at a green site acts at any size; BV15 falls back on the diagonals
// (|ul + dl - ur - dr| - |ul + ur - dl - dr| + 128, within 65..191) for every narrow measure.
//
// Written once, without branches on the values, for plain values and for eight lanes alike
// (VekEDemosaicLanes.h): every measure is computed and the chains become selections. Signed
// 32-bit arithmetic on 16-bit samples; pure functions, thread-safe.
#pragma once

#include <cstdint>

#include "VekEDemosaicLanes.h"

namespace vekebv1x_direction {

using vekelanes::Hi;
using vekelanes::Lo;
using vekelanes::Splat;

// What decides a strong structure that no measure of 64 or more settles.
enum class Fallback {
  kCurvature,  // BV10
  kDiagonals,  // BV15
};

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

// V where a strong structure gives no clear answer.
template <Fallback F, class T>
VEKE_LANE_INLINE T FallbackOf(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  if constexpr (F == Fallback::kCurvature) {
    return Lo(Hi(Abs(2 * c - l - r) - Abs(2 * c - u - d) + 128, Splat<T>(1)), Splat<T>(255));
  } else {
    return Lo(Hi(Abs(ul + dl - ur - dr) - Abs(ul + ur - dl - dr) + 128, Splat<T>(65)), Splat<T>(191));
  }
}

// The weak and the strong chain over the four measures of the diagonal neighbours (columns,
// rows, falling and rising diagonal), and their combination with the overlap branch by the
// structure measure e (the pair gap, or how far a green lies outside its diagonals):
// e <= 0 the overlap result, 1..64 the weak chain, above 64 the strong chain.
// In the weak chain the first positive measure decides. In the strong chain it decides when
// it is 64 or more (the first measure at any size when columnsAlwaysAct is set); otherwise,
// or when none is positive, the fallback gives V.
template <class T>
VEKE_LANE_INLINE Factors3<T> Chains(T e, const Factors3<T>& overlap, T ul, T ur, T dl, T dr, T fallback,
                                    bool columnsAlwaysAct) {
  const T k128 = Splat<T>(128);
  const T m1 = Gap(ul, dl, ur, dr), m2 = Gap(ul, ur, dl, dr);
  const T m3 = Inset(Lo(ul, dr), Hi(ul, dr), ur, dl), m4 = Inset(Lo(ur, dl), Hi(ur, dl), ul, dr);
  const T p1 = m1 > 0, p2 = m2 > 0, p3 = m3 > 0, p4 = m4 > 0;
  const T weakV = p1 ? Up(m1) : (p2 ? Down(m2) : k128);
  const T weakS = (p1 | p2) ? k128 : (p3 ? Up(m3) : (p4 ? Down(m4) : k128));
  const T first = p1 ? m1 : (p2 ? m2 : (p3 ? m3 : m4));
  const T acts = columnsAlwaysAct ? ((first >= 64) | p1) : (first >= 64);
  const T strongV = acts ? weakV : fallback, strongS = acts ? weakS : k128;
  const T none = e <= 0, weak = e <= 64;
  return Factors3<T>{none ? overlap.v : (weak ? weakV : strongV), none ? overlap.s : (weak ? weakS : strongS),
                     none ? overlap.c : Lo(e, Splat<T>(255))};
}

// The strength of the diagonal neighbours where the branch of overlap takes it.
template <class T>
VEKE_LANE_INLINE T DiagonalStrength(T ul, T ur, T dl, T dr) {
  const T g = Gap(ul, dr, ur, dl);
  return g > 0 ? Lo(g, Splat<T>(255)) : Splat<T>(0);
}

// The decision at a red or blue site (u, d, l, r green).
template <Fallback F, class T>
VEKE_LANE_INLINE Factors3<T> Chroma(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  const T k128 = Splat<T>(128);
  const T i1 = Inset(Lo(u, d), Hi(u, d), l, r), i2 = Inset(Lo(l, r), Hi(l, r), u, d);
  const T g1 = Gap(u, r, d, l), g2 = Gap(u, l, d, r);
  const Factors3<T> overlap{i1 > 0 ? Up(i1) : (i2 > 0 ? Down(i2) : k128),
                            ((i1 > 0) | (i2 > 0)) ? k128 : (g1 > 0 ? Up(g1) : (g2 > 0 ? Down(g2) : k128)),
                            DiagonalStrength(ul, ur, dl, dr)};
  return Chains(Gap(u, d, l, r), overlap, ul, ur, dl, dr, FallbackOf<F>(c, u, d, l, r, ul, ur, dl, dr), false);
}

// The decision at a green site (the diagonals green).
template <Fallback F, class T>
VEKE_LANE_INLINE Factors3<T> Green(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  const T k128 = Splat<T>(128);
  const T lo = Lo(Lo(ul, ur), Lo(dl, dr)), hi = Hi(Hi(ul, ur), Hi(dl, dr));
  const T j1 = Inset(Lo(Lo(ul, c), dr), Hi(Hi(ul, c), dr), ur, dl);
  const T j2 = Inset(Lo(Lo(ur, c), dl), Hi(Hi(ur, c), dl), ul, dr);
  const T m1 = Gap(ul, dl, ur, dr), m2 = Gap(ul, ur, dl, dr);
  const Factors3<T> overlap{((j1 > 0) | (j2 > 0)) ? k128 : (m1 > 0 ? Up(m1) : (m2 > 0 ? Down(m2) : k128)),
                            j1 > 0 ? Up(j1) : (j2 > 0 ? Down(j2) : k128), DiagonalStrength(ul, ur, dl, dr)};
  return Chains(Hi(lo - c, c - hi), overlap, ul, ur, dl, dr, FallbackOf<F>(c, u, d, l, r, ul, ur, dl, dr),
                F == Fallback::kCurvature);
}

}  // namespace vekebv1x_direction
