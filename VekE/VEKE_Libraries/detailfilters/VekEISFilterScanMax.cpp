#include "VekEISFilterScanMax.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDetailSimd.h"
#include "VekEISFilterH2S45.h"
#include "VekERegion.h"
#include "VekYPerformanceProfiler.h"
#include "VekZBuffer.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"
#include "VekZPolygon2.h"
#include "VekZRectList.h"
#include "VekZTccbPixelsIO.h"

namespace scanmax {

// The colour code of column x, row y for the colour address a: 0 red, 1 and 2 green, 3 blue,
// -1 for everything else.
inline int32_t ColourCode(int32_t a, int32_t x, int32_t y) {
  const int32_t p = ((y & 1) << 1) | (x & 1);
  if (a >= 0 && a <= 3) return a ^ p;
  return -1;  // 4 to 11 and none: ignored by both scans
}
// Channel index of _VEKZPIXEL64 order (blue 0, green 1, red 2) of a colour code 0..3.
inline int32_t ChannelOf(int32_t code) { return code == 0 ? 2 : (code == 3 ? 0 : 1); }

inline uint16_t& Channel(_VEKZPIXEL64& p, int32_t c) { return c == 0 ? p.b : (c == 1 ? p.g : p.r); }

// Reads V row by row from the cached buffer into one line, calling row(y, line) for each.
template <class Row>
int16_t ForEachRow(VekZTccb* tccb, const VekZRect& valid, int32_t pixelValues, Row&& row, bool* noMemory) {
  VekZBuffer<uint16_t> line;
  if (line.NewFunc(valid.Width() * pixelValues, 1) == nullptr) {
    *noMemory = true;
    return 0;
  }
  VekZTccbPixelsIO io;
  int16_t st = io.BeginAccess(tccb, 1, 0, &valid, 0);
  if (st != 0) return st;
  for (int32_t y = valid.top; y < valid.bottom && st == 0; ++y) {
    st = io.GetPixels(line.GetPtr());
    if (st == 0) row(y, line.GetPtr());
  }
  const int16_t end = io.EndAccess(nullptr);
  return st != 0 ? st : end;
}

#if defined(__x86_64__)
// Raises top[0] to the smallest of line[i - 2], line[i] and line[i + 2] for i = from, from + 6,
// ..., and top[1] to that of i = from + 3, from + 9, ..., forty-eight columns at a time while
// they lie before end (line[end + 1] is the last sample read). The column it stopped at, which
// lies six apart from from.
__attribute__((target("avx2"))) int32_t RowMaximaAvx2(const uint16_t* line, int32_t from, int32_t end,
                                                      uint16_t top[2]) {
  __m256i acc[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  int32_t i = from;
  for (; i + 48 <= end; i += 48) {
    for (int32_t k = 0; k < 3; ++k) {
      const uint16_t* c = line + i + 16 * k;
      const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 2));
      const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 2));
      acc[k] = _mm256_max_epu16(acc[k], _mm256_min_epu16(_mm256_min_epu16(left, mid), right));
    }
  }
  if (i == from) return i;
  alignas(32) uint16_t lanes[48];
  for (int32_t k = 0; k < 3; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16 * k), acc[k]);
  // The block starts six apart from from: the lanes at 0 and 3 of six are the scan's columns.
  for (int32_t d = 0; d < 48; d += 6) {
    top[0] = std::max(top[0], lanes[d]);
    top[1] = std::max(top[1], lanes[d + 3]);
  }
  return i;
}

// The smallest of c[k - 2], c[k] and c[k + 2] for k = 0 to 15.
__attribute__((target("avx2"))) inline __m256i SmallestOfThreeAvx2(const uint16_t* c) {
  const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 2));
  const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 2));
  return _mm256_min_epu16(_mm256_min_epu16(left, mid), right);
}

// RowMaximaAvx2's result with its three accumulators held in registers (the array form keeps
// them in memory, each step waiting for the store before).
__attribute__((target("avx2"))) int32_t RowMaximaRegistersAvx2(const uint16_t* line, int32_t from, int32_t end,
                                                               uint16_t top[2]) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0;
  int32_t i = from;
  for (; i + 48 <= end; i += 48) {
    acc0 = _mm256_max_epu16(acc0, SmallestOfThreeAvx2(line + i));
    acc1 = _mm256_max_epu16(acc1, SmallestOfThreeAvx2(line + i + 16));
    acc2 = _mm256_max_epu16(acc2, SmallestOfThreeAvx2(line + i + 32));
  }
  if (i == from) return i;
  alignas(32) uint16_t lanes[48];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16), acc1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 32), acc2);
  for (int32_t d = 0; d < 48; d += 6) {
    top[0] = std::max(top[0], lanes[d]);
    top[1] = std::max(top[1], lanes[d + 3]);
  }
  return i;
}

// S and R of sixteen dual-sample pixels (three 16-bit values each) at p, in pixel order.
__attribute__((target("avx2"))) inline void SensitivitySamplesAvx2(const uint16_t* p, __m256i* s, __m256i* r) {
  const auto* b = reinterpret_cast<const __m128i*>(p);
  // Pixels 0 to 7 in the low halves, 8 to 15 in the high ones: a half's three parts hold
  // its pixels' bytes 0-15, 16-31 and 32-47.
  const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b)), _mm_loadu_si128(b + 3), 1);
  const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 1)), _mm_loadu_si128(b + 4), 1);
  const __m256i z = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 2)), _mm_loadu_si128(b + 5), 1);
  const __m256i sx = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i sy = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
  const __m256i sz = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
  const __m256i rx = _mm256_setr_epi8(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i ry = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1);
  const __m256i rz = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13);
  *s = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, sx), _mm256_shuffle_epi8(y, sy)),
                       _mm256_shuffle_epi8(z, sz));
  *r = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, rx), _mm256_shuffle_epi8(y, ry)),
                       _mm256_shuffle_epi8(z, rz));
}

__attribute__((target("avx2"))) inline void SensitivityFlushAvx2(__m256i acc[8], uint64_t sums[8]) {
  alignas(32) uint32_t lanes[8];
  for (int32_t k = 0; k < 8; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[k]);
    for (const uint32_t v : lanes) sums[k] += v;
    acc[k] = _mm256_setzero_si256();
  }
}

// The plain method's sums over the first multiple of sixteen of count pixels at p (each
// checked against the pixel two on, which it reads): sums[0, 1] S of the even and the odd
// pixels, [2, 3] R, [4, 5] S above high, [6, 7] R of those. m1 is M - 1 (M at least 1). The
// pixels it summed.
__attribute__((target("avx2"))) int32_t SensitivityPlainAvx2(const uint16_t* p, int32_t count, uint16_t low,
                                                             uint16_t m1, uint16_t high, uint16_t dS, uint16_t dR,
                                                             uint64_t sums[8]) {
  const __m256i vLow = _mm256_set1_epi16(static_cast<int16_t>(low));
  const __m256i vM1 = _mm256_set1_epi16(static_cast<int16_t>(m1));
  const __m256i vHigh = _mm256_set1_epi16(static_cast<int16_t>(high));
  const __m256i vdS = _mm256_set1_epi16(static_cast<int16_t>(dS));
  const __m256i vdR = _mm256_set1_epi16(static_cast<int16_t>(dR));
  const __m256i even = _mm256_set1_epi32(0xFFFF);
  __m256i acc[8];
  for (__m256i& a : acc) a = _mm256_setzero_si256();
  int32_t i = 0, sinceFlush = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i pS, pR, qS, qR;
    SensitivitySamplesAvx2(p + 3 * static_cast<size_t>(i), &pS, &pR);
    SensitivitySamplesAvx2(p + 3 * static_cast<size_t>(i) + 6, &qS, &qR);
    __m256i ok = _mm256_cmpeq_epi16(_mm256_max_epu16(pS, vLow), pS);
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi16(_mm256_min_epu16(pS, vM1), pS));
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi16(_mm256_min_epu16(qS, vM1), qS));
    const __m256i adS = _mm256_or_si256(_mm256_subs_epu16(pS, qS), _mm256_subs_epu16(qS, pS));
    const __m256i adR = _mm256_or_si256(_mm256_subs_epu16(pR, qR), _mm256_subs_epu16(qR, pR));
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi16(_mm256_min_epu16(adS, vdS), adS));
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi16(_mm256_min_epu16(adR, vdR), adR));
    const __m256i hi = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(pS, vHigh), pS), ok);
    const __m256i parts[4] = {_mm256_and_si256(pS, ok), _mm256_and_si256(pR, ok), _mm256_and_si256(pS, hi),
                              _mm256_and_si256(pR, hi)};
    for (int32_t k = 0; k < 4; ++k) {
      acc[2 * k] = _mm256_add_epi32(acc[2 * k], _mm256_and_si256(parts[k], even));
      acc[2 * k + 1] = _mm256_add_epi32(acc[2 * k + 1], _mm256_srli_epi32(parts[k], 16));
    }
    // A lane takes at most 65535 a step: 65536 steps fit its 32 bits.
    if (++sinceFlush == 65536) {
      SensitivityFlushAvx2(acc, sums);
      sinceFlush = 0;
    }
  }
  SensitivityFlushAvx2(acc, sums);
  return i;
}
// SensitivitySamplesAvx2's S and R of the sixteen pixels at p: in each half of x, y and z the
// 16-bit values 0-7, 8-15 and 16-23 of eight pixels.
__attribute__((target("avx2"))) inline void SensitivityBlendAvx2(const uint16_t* p, __m256i* s, __m256i* r) {
  const auto* b = reinterpret_cast<const __m128i*>(p);
  const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b)), _mm_loadu_si128(b + 3), 1);
  const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 1)), _mm_loadu_si128(b + 4), 1);
  const __m256i z = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 2)), _mm_loadu_si128(b + 5), 1);
  // S lies at x's 0, 3 and 6, y's 1, 4 and 7 and z's 2 and 5; R at x's 1, 4 and 7, y's 2 and 5
  // and z's 0, 3 and 6: two blends gather each, one shuffle puts them in order.
  const __m256i sm = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x92), z, 0x24);
  const __m256i rm = _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x24), z, 0x49);
  const __m256i so = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8,
                                      9, 14, 15, 4, 5, 10, 11);
  const __m256i ro = _mm256_setr_epi8(2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5,
                                      10, 11, 0, 1, 6, 7, 12, 13);
  *s = _mm256_shuffle_epi8(sm, so);
  *r = _mm256_shuffle_epi8(rm, ro);
}

// The sixteen values two on from cur's: cur's last fourteen, then next's first two.
__attribute__((target("avx2"))) inline __m256i TwoOnAvx2(__m256i cur, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, 4);
}

// Adds the accumulators' lanes to sums and clears them. a0, a2, a4 and a6 hold the 32-bit
// sums of whole lanes (even value + 65536 x odd value, modulo 2^32) and a1, a3, a5 and a7 the
// odd values' sums: each even sum is its lane less 65536 times the odd one, exact while an even
// lane's sum stays below 2^32 (at most 65536 steps of 65535).
__attribute__((target("avx2"))) inline void SensitivityFlushLanesAvx2(__m256i& a0, __m256i& a1, __m256i& a2,
                                                                     __m256i& a3, __m256i& a4, __m256i& a5,
                                                                     __m256i& a6, __m256i& a7, uint64_t sums[8]) {
  __m256i acc[8] = {_mm256_sub_epi32(a0, _mm256_slli_epi32(a1, 16)), a1,
                    _mm256_sub_epi32(a2, _mm256_slli_epi32(a3, 16)), a3,
                    _mm256_sub_epi32(a4, _mm256_slli_epi32(a5, 16)), a5,
                    _mm256_sub_epi32(a6, _mm256_slli_epi32(a7, 16)), a7};
  SensitivityFlushAvx2(acc, sums);
  a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = _mm256_setzero_si256();
}

// SensitivityPlainAvx2's sums and count: S and R taken apart by blends, the partners two on
// taken from the next sixteen pixels' samples while those lie below count + 2 pixels, the
// tests as the OR of their excesses, the sums in registers.
__attribute__((target("avx2"))) int32_t SensitivityPlainBlendAvx2(const uint16_t* p, int32_t count, uint16_t low,
                                                                  uint16_t m1, uint16_t high, uint16_t dS, uint16_t dR,
                                                                  uint64_t sums[8]) {
  const __m256i vLow = _mm256_set1_epi16(static_cast<int16_t>(low));
  const __m256i vM1 = _mm256_set1_epi16(static_cast<int16_t>(m1));
  const __m256i vHigh = _mm256_set1_epi16(static_cast<int16_t>(high));
  const __m256i vdS = _mm256_set1_epi16(static_cast<int16_t>(dS));
  const __m256i vdR = _mm256_set1_epi16(static_cast<int16_t>(dR));
  const __m256i zero = _mm256_setzero_si256();
  __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero;
  int32_t i = 0, sinceFlush = 0;
  __m256i pS = zero, pR = zero;
  if (count >= 16) SensitivityBlendAvx2(p, &pS, &pR);
  for (; i + 16 <= count; i += 16) {
    __m256i qS, qR, nS = zero, nR = zero;
    if (i + 30 <= count) {
      SensitivityBlendAvx2(p + 3 * static_cast<size_t>(i + 16), &nS, &nR);
      qS = TwoOnAvx2(pS, nS);
      qR = TwoOnAvx2(pR, nR);
    } else {
      SensitivityBlendAvx2(p + 3 * static_cast<size_t>(i) + 6, &qS, &qR);
    }
    // A test's excess is zero when it holds (S at least low, S and its partner's at most M - 1,
    // the differences within dS and dR): all hold when their OR is zero.
    const __m256i topS = _mm256_max_epu16(pS, qS);
    const __m256i adS = _mm256_sub_epi16(topS, _mm256_min_epu16(pS, qS));
    const __m256i adR = _mm256_sub_epi16(_mm256_max_epu16(pR, qR), _mm256_min_epu16(pR, qR));
    __m256i bad = _mm256_or_si256(_mm256_subs_epu16(vLow, pS), _mm256_subs_epu16(topS, vM1));
    bad = _mm256_or_si256(bad, _mm256_subs_epu16(adS, vdS));
    bad = _mm256_or_si256(bad, _mm256_subs_epu16(adR, vdR));
    const __m256i ok = _mm256_cmpeq_epi16(bad, zero);
    const __m256i hi = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_subs_epu16(pS, vHigh), zero), ok);
    const __m256i s = _mm256_and_si256(pS, ok), r = _mm256_and_si256(pR, ok);
    const __m256i hs = _mm256_and_si256(pS, hi), hr = _mm256_and_si256(pR, hi);
    a0 = _mm256_add_epi32(a0, s);
    a1 = _mm256_add_epi32(a1, _mm256_srli_epi32(s, 16));
    a2 = _mm256_add_epi32(a2, r);
    a3 = _mm256_add_epi32(a3, _mm256_srli_epi32(r, 16));
    a4 = _mm256_add_epi32(a4, hs);
    a5 = _mm256_add_epi32(a5, _mm256_srli_epi32(hs, 16));
    a6 = _mm256_add_epi32(a6, hr);
    a7 = _mm256_add_epi32(a7, _mm256_srli_epi32(hr, 16));
    pS = nS;
    pR = nR;
    if (++sinceFlush == 65536) {
      SensitivityFlushLanesAvx2(a0, a1, a2, a3, a4, a5, a6, a7, sums);
      sinceFlush = 0;
    }
  }
  SensitivityFlushLanesAvx2(a0, a1, a2, a3, a4, a5, a6, a7, sums);
  return i;
}
#endif

}  // namespace scanmax

VekEISFilterScanMax* VekEISFilterScanMax::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<VekEISFilterScanMax*>(server)
                                                                     : nullptr;
}

const VekEISFilterScanMax* VekEISFilterScanMax::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<const VekEISFilterScanMax*>(server)
                                                                     : nullptr;
}

int16_t VekEISFilterScanMax::SetScanValue(double factor) {
  m_MaxFactor = factor;
  return 0;
}

_VEKZPIXEL64 VekEISFilterScanMax::GetPixelMaxValue() const {
  _VEKZPIXEL64 out = VekEImageServerFilter::GetPixelMaxValue();
  if (!m_bHasMaxValue) return out;
  const uint16_t m = std::max({m_MaxValue.b, m_MaxValue.g, m_MaxValue.r});
  out.b = std::max(out.b, m);
  out.g = std::max(out.g, m);
  out.r = std::max(out.r, m);
  return out;
}

int16_t VekEISFilterScanMax::GetHoneycombRGain(double* red, double* blue, double* green) const {
  if (!m_bHasRGain) return -1;
  if (red != nullptr) *red = m_HoneycombRGainR;
  if (blue != nullptr) *blue = m_HoneycombRGainB;
  if (green != nullptr) *green = m_HoneycombRGainG;
  return 0;
}

const VekEISFilterH2S45* VekEISFilterScanMax::SearchH2S45() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (const VekEISFilterH2S45* grid = VekEISFilterH2S45::Cast(filter)) return grid;
    server = filter->GetSrc();
  }
  return nullptr;
}

int16_t VekEISFilterScanMax::ImportCache(VekEImageServer* other, uint8_t flag) {
  if (const VekEISFilterScanMax* scan = Cast(other)) {
    if (!m_bHasMaxValue && scan->m_bHasMaxValue) {
      m_MaxValue = scan->m_MaxValue;
      m_bHasMaxValue = true;
    }
    if (!m_bHasRGain && scan->m_bHasRGain) {
      m_HoneycombRGainR = scan->m_HoneycombRGainR;
      m_HoneycombRGainB = scan->m_HoneycombRGainB;
      m_HoneycombRGainG = scan->m_HoneycombRGainG;
      m_LinearLimit = scan->m_LinearLimit;
      m_bHasRGain = true;
    }
  }
  return VekEImageServerFilterCache::ImportCache(other, flag);
}


// ---- the scans: each row adds to the result on its own ----

struct VekEISFilterScanMax::MaxScan {
  VekZRect valid;
  int32_t address = -1;
  _VEKZPIXEL64 found{0, 0, 0, 0};
  bool byColumn = false;  // the former form: each column's colour looked up
  bool vector = false;    // the columns' smallest sixteen at a time
  bool registers = false;  // within vector: the loop's maxima held in registers

  void Row(int32_t y, const uint16_t* line) {
    if (byColumn) {
      RowByColumn(y, line);
      return;
    }
    // Every third column: the columns alternate between two colours, whose row maxima are
    // taken apart and then raise their channels.
    const int32_t first = valid.left + 2, end = valid.right - 2;
    uint16_t top[2] = {0, 0};
    int32_t x = first;
#if defined(__x86_64__)
    if (vector && end > first)
      x = valid.left + (registers ? scanmax::RowMaximaRegistersAvx2(line, first - valid.left, end - valid.left, top)
                                  : scanmax::RowMaximaAvx2(line, first - valid.left, end - valid.left, top));
#endif
    for (; x + 3 < end; x += 6) {
      const int32_t i = x - valid.left;
      top[0] = std::max(top[0], std::min({line[i - 2], line[i], line[i + 2]}));
      top[1] = std::max(top[1], std::min({line[i + 1], line[i + 3], line[i + 5]}));
    }
    if (x < end) {
      const int32_t i = x - valid.left;
      top[0] = std::max(top[0], std::min({line[i - 2], line[i], line[i + 2]}));
    }
    for (int32_t k = 0; k < 2 && first + 3 * k < end; ++k) {
      const int32_t code = scanmax::ColourCode(address, first + 3 * k, y);
      if (code < 0 || code > 3) continue;
      uint16_t& channel = scanmax::Channel(found, scanmax::ChannelOf(code));
      channel = std::max(channel, top[k]);
    }
  }

  void RowByColumn(int32_t y, const uint16_t* line) {
    for (int32_t x = valid.left + 2; x < valid.right - 2; x += 3) {
      const int32_t code = scanmax::ColourCode(address, x, y);
      if (code < 0 || code > 3) continue;
      const int32_t i = x - valid.left;
      const uint16_t v = std::min({line[i - 2], line[i], line[i + 2]});
      uint16_t& channel = scanmax::Channel(found, scanmax::ChannelOf(code));
      channel = std::max(channel, v);
    }
  }
};

struct VekEISFilterScanMax::SensitivityScan {
  VekZRect valid;
  int32_t address = -1;
  _VEKZPIXEL64 srcMax{0, 0, 0, 0};
  int64_t M = 0, low = 0, high = 0, dS = 0, dR = 0, h = 0, w = 0;
  bool histogram = false;
  VekERegion region;
  // Per channel (blue 0, green 1, red 2): plain sums, or histogram bins 1..15 and low sums.
  int64_t sumS[3] = {}, sumR[3] = {}, hiS[3] = {}, hiR[3] = {};
  int64_t binS[3][16] = {}, binR[3][16] = {};

  bool vector = false;     // the plain sums sixteen pixels at a time
  bool registers = false;  // within vector: the blends' samples, the partners carried, sums in registers

  void Row(int32_t y, const uint16_t* line) {
    double xs[32];
    const int32_t n = region.CalcCrossPoint(y, xs, 32);
    if (n <= 0) return;
    if (vector && !histogram) {
      PlainRow(y, line, xs, n);
      return;
    }
    for (int32_t k = 0; k + 1 < n; k += 2) {
      const int64_t from = static_cast<int64_t>(std::ceil(xs[k] - VekZMath::m_allowance));
      const int64_t to = static_cast<int64_t>(std::floor(xs[k + 1] + VekZMath::m_allowance)) - 2;
      for (int64_t x = std::max<int64_t>(from, valid.left); x < to && x + 2 < valid.right; ++x) {
        const int32_t code = scanmax::ColourCode(address, static_cast<int32_t>(x), y);
        if (code < 0 || code > 3) continue;
        const uint16_t* p = line + 3 * (x - valid.left);
        const uint16_t* q = p + 6;
        const int64_t pS = p[0], pR = p[1], qS = q[0], qR = q[1];
        if (pS < low || pS >= M || qS >= M || std::llabs(pS - qS) > dS || std::llabs(pR - qR) > dR) continue;
        const int32_t c = scanmax::ChannelOf(code);
        if (!histogram) {
          sumS[c] += pS;
          sumR[c] += pR;
          if (pS > high) {
            hiS[c] += pS;
            hiR[c] += pR;
          }
        } else {
          const int64_t bin = pS >= h && w > 0 ? ((pS - h) * 16) / w : -1;
          if (bin >= 1 && bin <= 15) {
            binS[c][bin] += pS;
            binR[c][bin] += pR;
          } else {
            sumS[c] += pS;
            sumR[c] += pR;
          }
        }
      }
    }
  }

  // The plain sums of a row's spans: the colours alternate along a row, so the even and the
  // odd pixels of a span are summed apart and added to their two colours at its end.
  void PlainRow(int32_t y, const uint16_t* line, const double* xs, int32_t n) {
    // Nothing is below M when it is 0; without a Bayer colour nothing counts.
    if (M <= 0 || scanmax::ColourCode(address, valid.left, y) < 0) return;
    for (int32_t k = 0; k + 1 < n; k += 2) {
      const int64_t from = std::max<int64_t>(static_cast<int64_t>(std::ceil(xs[k] - VekZMath::m_allowance)), valid.left);
      const int64_t to = std::min<int64_t>(static_cast<int64_t>(std::floor(xs[k + 1] + VekZMath::m_allowance)) - 2,
                                           int64_t{valid.right} - 2);
      if (to <= from) continue;
      const int32_t x0 = static_cast<int32_t>(from), count = static_cast<int32_t>(to - from);
      const uint16_t* p = line + 3 * static_cast<size_t>(x0 - valid.left);
      uint64_t sums[8] = {};
      int32_t i = 0;
#if defined(__x86_64__)
      if (detail_simd::Avx2Available())
        i = (registers ? scanmax::SensitivityPlainBlendAvx2 : scanmax::SensitivityPlainAvx2)(
            p, count, static_cast<uint16_t>(low), static_cast<uint16_t>(M - 1), static_cast<uint16_t>(high),
            static_cast<uint16_t>(dS), static_cast<uint16_t>(dR), sums);
#endif
      for (; i < count; ++i) {
        const int64_t pS = p[3 * i], pR = p[3 * i + 1], qS = p[3 * i + 6], qR = p[3 * i + 7];
        if (pS < low || pS >= M || qS >= M || std::llabs(pS - qS) > dS || std::llabs(pR - qR) > dR) continue;
        const int32_t odd = i & 1;
        sums[odd] += static_cast<uint64_t>(pS);
        sums[2 + odd] += static_cast<uint64_t>(pR);
        if (pS > high) {
          sums[4 + odd] += static_cast<uint64_t>(pS);
          sums[6 + odd] += static_cast<uint64_t>(pR);
        }
      }
      for (int32_t odd = 0; odd < 2; ++odd) {
        const int32_t c = scanmax::ChannelOf(scanmax::ColourCode(address, x0 + odd, y));
        sumS[c] += static_cast<int64_t>(sums[odd]);
        sumR[c] += static_cast<int64_t>(sums[2 + odd]);
        hiS[c] += static_cast<int64_t>(sums[4 + odd]);
        hiR[c] += static_cast<int64_t>(sums[6 + odd]);
      }
    }
  }
};

// The rows of the valid rectangle as the cache's fill passes them to a scan. Whole() tells
// whether every row came once and at least as wide as the rectangle.
class VekEISFilterScanMax::FillRows : public VekEImageServerFilterCache::RowWatcher {
 public:
  FillRows(const VekZRect& valid, int32_t bytes, std::function<void(int32_t, const uint16_t*)> row)
      : m_Valid(valid), m_Bytes(bytes), m_Row(std::move(row)) {
    m_Seen.assign(static_cast<size_t>(std::max<int64_t>(valid.Height(), 0)), 0);
  }
  void RowKept(int32_t y, const unsigned char* row, const _VEKZRECT& fill) override {
    if (y < m_Valid.top || y >= m_Valid.bottom) return;
    uint8_t& seen = m_Seen[static_cast<size_t>(y - m_Valid.top)];
    if (seen != 0 || fill.left > m_Valid.left || fill.right < m_Valid.right) {
      m_bBroken = true;  // the scan reads the cached copy instead
      return;
    }
    seen = 1;
    if (!m_bBroken)
      m_Row(y, reinterpret_cast<const uint16_t*>(row + static_cast<size_t>(m_Valid.left - fill.left) * m_Bytes));
  }
  bool Whole() const {
    return !m_bBroken && std::find(m_Seen.begin(), m_Seen.end(), uint8_t{0}) == m_Seen.end();
  }

 private:
  VekZRect m_Valid;
  int32_t m_Bytes;
  std::function<void(int32_t, const uint16_t*)> m_Row;
  std::vector<uint8_t> m_Seen;
  bool m_bBroken = false;
};

int16_t VekEISFilterScanMax::ScanMaxValue(VekZTccb* tccb, const VekZRect& valid, int32_t address) {
  MaxScan scan;
  scan.valid = valid;
  scan.address = address;
  scan.byColumn = !m_bScanWhileFilling;
  scan.vector = m_bVectorRows && detail_simd::Avx2Available();
  scan.registers = m_bRegisterRows;
  bool noMemory = false;
  const int16_t st = scanmax::ForEachRow(
      tccb, valid, 1, [&](int32_t y, const uint16_t* line) { scan.Row(y, line); }, &noMemory);
  if (st != 0 || noMemory) return st;
  FinishMaxValue(scan);
  return 0;
}

void VekEISFilterScanMax::FinishMaxValue(const MaxScan& scan) {
  _VEKZPIXEL64 found = scan.found;
  for (int32_t c = 0; c < 3; ++c) {
    const double scaled = std::floor(scanmax::Channel(found, c) * m_MaxFactor + VekZMath::m_allowance);
    scanmax::Channel(found, c) = static_cast<uint16_t>(scaled < 0.0 ? 0.0 : (scaled > 65535.0 ? 65535.0 : scaled));
  }
  m_MaxValue = found;
  m_bHasMaxValue = true;
}

int16_t VekEISFilterScanMax::StartSensitivity(SensitivityScan* scan, const VekZRect& valid, int32_t address) const {
  scan->valid = valid;
  scan->address = address;
  scan->srcMax = VekEImageServerFilter::GetPixelMaxValue();
  scan->M = std::min({scan->srcMax.b, scan->srcMax.g, scan->srcMax.r});
  scan->low = scan->M / 8;
  scan->high = 7 * scan->M / 8;
  scan->dS = scan->M / 64;
  scan->dR = scan->M / 1024;
  const VekEISFilterH2S45* grid = SearchH2S45();
  if (grid == nullptr) return -1;
  const VekZRect g = grid->GetImageValidRectInternal();
  constexpr double kEdge = 0.99999999;
  VekZPolygon2 polygon;
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(g.left), static_cast<double>(g.top)});
  polygon.InsBottom(_VEKZVECTOR2{g.right - kEdge, static_cast<double>(g.top)});
  polygon.InsBottom(_VEKZVECTOR2{g.right - kEdge, g.bottom - kEdge});
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(g.left), g.bottom - kEdge});
  scan->region = VekEISFilterH2S45::Src2Dst(VekERegion(polygon), grid->GetImageRectInternal());
  scan->histogram = VekZGlobalFlags::m_bSupportScanMaxSR != 0;
  scan->vector = m_bVectorRows;
  scan->registers = m_bRegisterRows;
  scan->h = scan->M / 2;
  scan->w = scan->M - scan->h;
  return 0;
}

int16_t VekEISFilterScanMax::ScanSensitivity(VekZTccb* tccb, const VekZRect& valid, int32_t address) {
  SensitivityScan scan;
  if (StartSensitivity(&scan, valid, address) != 0) return -1;
  bool noMemory = false;
  const int16_t st = scanmax::ForEachRow(
      tccb, valid, 3, [&](int32_t y, const uint16_t* line) { scan.Row(y, line); }, &noMemory);
  if (st != 0 || noMemory) return st;
  FinishSensitivity(scan);
  return 0;
}

void VekEISFilterScanMax::FinishSensitivity(const SensitivityScan& scan) {
  const int64_t M = scan.M, h = scan.h, w = scan.w;
  const bool histogram = scan.histogram;
  double ratio[3] = {0, 0, 0};
  bool defined[3] = {false, false, false};
  for (int32_t c = 0; c < 3; ++c) {
    const int64_t* binS = scan.binS[c];
    const int64_t* binR = scan.binR[c];
    if (!histogram) {
      if (scan.hiR[c] > 0) {
        ratio[c] = static_cast<double>(scan.hiS[c]) / static_cast<double>(scan.hiR[c]);
        defined[c] = true;
      } else if (scan.sumR[c] > 0) {
        ratio[c] = static_cast<double>(scan.sumS[c]) / static_cast<double>(scan.sumR[c]);
        defined[c] = true;
      }
      continue;
    }
    int64_t best = 0;
    const int64_t r13 = binR[1] + binR[2] + binR[3];
    if (r13 > 10 * M) {
      const double r = static_cast<double>(binS[1] + binS[2] + binS[3]) / static_cast<double>(r13);
      best = 3;
      for (int32_t b = 4; b <= 15; ++b) {
        if (binR[b] <= 10 * M) continue;
        const double rb = static_cast<double>(binS[b]) / static_cast<double>(binR[b]);
        if (rb >= 0.9 * r && rb <= 1.1 * r) best = b;
      }
      ratio[c] = r;
      defined[c] = true;
    } else if (scan.sumR[c] > 10 * M) {
      ratio[c] = static_cast<double>(scan.sumS[c]) / static_cast<double>(scan.sumR[c]);
      defined[c] = true;
    }
    const int64_t limit = h + (best * w) / 16;
    scanmax::Channel(m_LinearLimit, c) = static_cast<uint16_t>(std::clamp<int64_t>(limit, 0, 65535));
  }
  if (!histogram) m_LinearLimit = scan.srcMax;
  m_HoneycombRGainG = defined[1] ? ratio[1] : -1.0;
  m_HoneycombRGainR = defined[1] && defined[2] ? ratio[2] / m_HoneycombRGainG : -1.0;
  m_HoneycombRGainB = defined[1] && defined[0] ? ratio[0] / m_HoneycombRGainG : -1.0;
  m_bHasRGain = true;
}

int16_t VekEISFilterScanMax::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const int32_t format = static_cast<int32_t>(GetPixelFormat());
  if (format != 17 && format != 47) return -1;
  m_bAlwaysCache = 1;
  const bool measured = (format == 17 && m_bHasMaxValue) || (format == 47 && m_bHasRGain);
  const VekZRect valid = GetImageValidRect();
  const int32_t address = static_cast<int32_t>(GetColorAddress());
  // The fast form: the scan rides along the fill.
  MaxScan maxScan;
  SensitivityScan sensitivity;
  std::unique_ptr<FillRows> rows;
  if (m_bScanWhileFilling && !measured) {
    if (format == 17) {
      maxScan.valid = valid;
      maxScan.address = address;
      maxScan.vector = m_bVectorRows && detail_simd::Avx2Available();
      maxScan.registers = m_bRegisterRows;
      rows = std::make_unique<FillRows>(valid, 2, [&](int32_t y, const uint16_t* line) { maxScan.Row(y, line); });
    } else if (StartSensitivity(&sensitivity, valid, address) == 0) {
      rows = std::make_unique<FillRows>(valid, 6, [&](int32_t y, const uint16_t* line) { sensitivity.Row(y, line); });
    }
  }
  m_pRowWatcher = rows.get();
  int16_t st = VekEImageServerFilterCache::OpenSequentialRead(rect, progress);
  m_pRowWatcher = nullptr;
  if (st != 0) return st;
  if (measured) return 0;
  VekZRectList area;
  VekZObjContainer<VekZTccb> tccb;
  int32_t bytes = 0;
  // A scan that rode along the whole fill needs the cached area only, not a page-sharing copy
  // of the cached image (one reference more and less on each of its pages).
  const bool alongFill = rows != nullptr && rows->Whole();
  st = GetCache(&area, alongFill ? nullptr : &tccb, &bytes);
  if (st == 0 && ((!alongFill && tccb.PeekContents() == nullptr) || !VekZRectList::IsInsideRect(area, valid)))
    st = -1;
  if (st == 0 && alongFill) {
    if (format == 17) FinishMaxValue(maxScan);
    else FinishSensitivity(sensitivity);
  } else if (st == 0) {
    if (format == 17) {
      static VekYPerformanceProfiler s_profile("VekEISFilterScanMax::OpenSequentialRead() : 最大値の算出");
      s_profile.Enter();
      st = ScanMaxValue(tccb.PeekContents(), valid, address);
      s_profile.Exit();
    } else {
      static VekYPerformanceProfiler s_profile("VekEISFilterScanMax::OpenSequentialRead() : S-R 感度差の算出");
      s_profile.Enter();
      st = ScanSensitivity(tccb.PeekContents(), valid, address);
      s_profile.Exit();
    }
  }
  if (st != 0) VekEImageServerFilterCache::CloseSequentialRead();
  return st;
}
