#include "VekEISDevelopDefects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZCacheManKey.h"

namespace {

// floor(x + 0.5) as a long: below the long range its least value, above it its largest, not a
// number gives the fallback.
int32_t DefectsRoundToLong(double x, int32_t nan) {
  if (std::isnan(x)) return nan;
  const double r = std::floor(x + 0.5);
  if (r < -2147483648.0) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// The eight same-colour neighbours of column i: red and blue sites at distance two in a
// square; green sites on the four diagonals and at distance two along the row and column.
inline void DefectsNeighboursRB(const uint16_t* const* rows, int32_t i, int32_t* n) {
  n[0] = rows[-2][i - 2];
  n[1] = rows[-2][i];
  n[2] = rows[-2][i + 2];
  n[3] = rows[0][i - 2];
  n[4] = rows[0][i + 2];
  n[5] = rows[2][i - 2];
  n[6] = rows[2][i];
  n[7] = rows[2][i + 2];
}

inline void DefectsNeighboursG(const uint16_t* const* rows, int32_t i, int32_t* n) {
  n[0] = rows[-1][i - 1];
  n[1] = rows[-1][i + 1];
  n[2] = rows[1][i - 1];
  n[3] = rows[1][i + 1];
  n[4] = rows[0][i - 2];
  n[5] = rows[0][i + 2];
  n[6] = rows[-2][i];
  n[7] = rows[2][i];
}

// Whether v lies inside the rank's range of its neighbours (at least kRank of them at or below
// it and at least kRank at or above it): then it stays, whatever the margin.
template <int32_t kRank>
inline bool DefectsInsideRange(int32_t v, const int32_t* n) {
  int32_t below = 0, above = 0;
  for (int32_t k = 0; k < 8; ++k) {
    below += n[k] <= v;
    above += n[k] >= v;
  }
  return below >= kRank && above >= kRank;
}

// The first index from i on whose sample is a candidate (at or below dark, or at or above
// bright), or count. Eight samples at a time with SSE2 in unsigned 16-bit lanes.
inline int32_t DefectsNextCandidate(const uint16_t* dst, int32_t i, int32_t count, int32_t dark, int32_t bright) {
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi16(zero, zero);
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(dark, 0, 65535))));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(bright, 0, 65535))));
  const __m128i darkOn = dark >= 0 ? ones : zero, brightOn = bright <= 65535 ? ones : zero;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i low = _mm_and_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, d), zero), darkOn);
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi16(_mm_subs_epu16(b, v), zero), brightOn);
    const int mask = _mm_movemask_epi8(_mm_or_si128(low, high));
    if (mask != 0) return i + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
#endif
  for (; i < count; ++i) {
    const int32_t v = dst[i];
    if (v <= dark || v >= bright) return i;
  }
  return count;
}

// The clamped value of a candidate v against its neighbours at the rank: [lo - m, hi + m]
// with lo and hi the rank-th smallest and largest (equal values counted apart). Compared in
// signed 32 bits, so a bound beyond 0..65535 moves nothing.
template <int32_t kRank>
inline int32_t DefectsClamp(int32_t v, int32_t* n, int32_t marginK) {
  // A sorting network of eight (19 exchanges without branches).
  const auto exchange = [n](int32_t a, int32_t b) {
    const int32_t lo = std::min(n[a], n[b]), hi = std::max(n[a], n[b]);
    n[a] = lo;
    n[b] = hi;
  };
  exchange(0, 2), exchange(1, 3), exchange(4, 6), exchange(5, 7);
  exchange(0, 4), exchange(1, 5), exchange(2, 6), exchange(3, 7);
  exchange(0, 1), exchange(2, 3), exchange(4, 5), exchange(6, 7);
  exchange(2, 4), exchange(3, 5);
  exchange(1, 4), exchange(3, 6);
  exchange(1, 2), exchange(3, 4), exchange(5, 6);
  const int32_t lo = n[kRank - 1], hi = n[8 - kRank];
  const int32_t m = static_cast<int32_t>((static_cast<int64_t>(hi - lo) * marginK) >> 8);
  if (v < lo - m) return lo - m;
  if (v > hi + m) return hi + m;
  return v;
}

// The scalar rule from index i on: each candidate is tested against its neighbours and
// clamped. 0 when a sample changed, else 1.
template <int32_t kRankRB, int32_t kRankG, bool kFirstRB>
int16_t DefectsHotOneByOne(uint16_t* dst, const uint16_t* const* rows, int32_t i, int32_t count, int32_t dark,
                           int32_t bright, int32_t marginK) {
  int16_t result = 1;
  int32_t n[8];
  // Samples that are no candidates are passed over eight at a time; a change at i does not
  // move the search, which goes on from i + 1.
  for (i = DefectsNextCandidate(dst, i, count, dark, bright); i < count;
       i = DefectsNextCandidate(dst, i + 1, count, dark, bright)) {
    const int32_t v = dst[i];
    const bool rb = ((i & 1) == 0) == kFirstRB;
    int32_t w;
    if (rb) {
      DefectsNeighboursRB(rows, i, n);
      w = DefectsInsideRange<kRankRB>(v, n) ? v : DefectsClamp<kRankRB>(v, n, marginK);
    } else {
      DefectsNeighboursG(rows, i, n);
      w = DefectsInsideRange<kRankG>(v, n) ? v : DefectsClamp<kRankG>(v, n, marginK);
    }
    if (w != v) {
      dst[i] = static_cast<uint16_t>(w);
      result = 0;
    }
  }
  return result;
}

#if defined(__x86_64__)
// The lane forms. A block of samples without candidates costs one load and two compares; a
// block with any runs the whole rule in every lane and keeps the result in the candidates'
// lanes only:
//  - the eight neighbours: twelve loads, the red/blue and green lanes' differing four blended
//    by the lane's parity (blocks start at even indices, so lane parity is sample parity);
//  - the same sorting network as one sample at a time, in unsigned 16-bit lanes; lo and hi the
//    rank-th smallest and largest (chosen per lane when the two ranks differ);
//  - m = floor((hi - lo) x marginK / 256) from the 32-bit product's halves, held to 65535 (a
//    larger margin moves no bound further within 0..65535);
//  - the clamp with saturating bounds: lo - m below 0 raises nothing, hi + m above 65535 lowers
//    nothing, as the signed compare of the one-sample rule. A sample inside its range is kept by
//    the clamp itself (lo <= v <= hi), so the range test needs no lane form.
// Each answers the index of the first sample left to the one-sample rule; *changed is set to 0
// when a sample changed.
#define VEK_DEFECTS_SORT8(MIN, MAX)                                                              \
  do {                                                                                           \
    static constexpr int kNet[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},  \
                                        {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},  \
                                        {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};                 \
    for (const auto& e : kNet) {                                                                 \
      const auto lo_ = MIN(n[e[0]], n[e[1]]);                                                    \
      n[e[1]] = MAX(n[e[0]], n[e[1]]);                                                           \
      n[e[0]] = lo_;                                                                             \
    }                                                                                            \
  } while (0)

template <int32_t kRankRB, int32_t kRankG, bool kFirstRB>
__attribute__((target("avx2"))) int32_t DefectsHotSixteen(uint16_t* dst, const uint16_t* const* rows, int32_t count,
                                                          int32_t dark, int32_t bright, int32_t marginK,
                                                          int16_t* changed) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_cmpeq_epi16(zero, zero);
  const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(dark, 0, 65535))));
  const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(bright, 0, 65535))));
  const __m256i darkOn = dark >= 0 ? ones : zero, brightOn = bright <= 65535 ? ones : zero;
  const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(marginK)));
  // The red/blue lanes: the even ones when the line starts with a red or blue site.
  const __m256i rbLanes = kFirstRB ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const uint16_t *m2 = rows[-2], *m1 = rows[-1], *c0 = rows[0], *p1 = rows[1], *p2 = rows[2];
#define VEK_DEFECTS_LOAD(P) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P))
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i v = VEK_DEFECTS_LOAD(dst + i);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(v, d), v), darkOn);
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(v, b), v), brightOn);
    const __m256i candidate = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(candidate, candidate)) continue;
    __m256i n[8];
    n[0] = _mm256_blendv_epi8(VEK_DEFECTS_LOAD(m1 + i - 1), VEK_DEFECTS_LOAD(m2 + i - 2), rbLanes);
    n[1] = _mm256_blendv_epi8(VEK_DEFECTS_LOAD(m1 + i + 1), VEK_DEFECTS_LOAD(m2 + i + 2), rbLanes);
    n[2] = _mm256_blendv_epi8(VEK_DEFECTS_LOAD(p1 + i - 1), VEK_DEFECTS_LOAD(p2 + i - 2), rbLanes);
    n[3] = _mm256_blendv_epi8(VEK_DEFECTS_LOAD(p1 + i + 1), VEK_DEFECTS_LOAD(p2 + i + 2), rbLanes);
    n[4] = VEK_DEFECTS_LOAD(m2 + i);
    n[5] = VEK_DEFECTS_LOAD(c0 + i - 2);
    n[6] = VEK_DEFECTS_LOAD(c0 + i + 2);
    n[7] = VEK_DEFECTS_LOAD(p2 + i);
    VEK_DEFECTS_SORT8(_mm256_min_epu16, _mm256_max_epu16);
    const __m256i lo = kRankRB == kRankG ? n[kRankG - 1] : _mm256_blendv_epi8(n[kRankG - 1], n[kRankRB - 1], rbLanes);
    const __m256i hi = kRankRB == kRankG ? n[8 - kRankG] : _mm256_blendv_epi8(n[8 - kRankG], n[8 - kRankRB], rbLanes);
    const __m256i span = _mm256_sub_epi16(hi, lo);
    const __m256i top = _mm256_mulhi_epu16(span, k), bottom = _mm256_mullo_epi16(span, k);
    const __m256i fits = _mm256_cmpeq_epi16(_mm256_srli_epi16(top, 8), zero);
    const __m256i m = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(top, 8), _mm256_srli_epi16(bottom, 8)),
                                      _mm256_andnot_si256(fits, ones));
    const __m256i w = _mm256_min_epu16(_mm256_max_epu16(v, _mm256_subs_epu16(lo, m)), _mm256_adds_epu16(hi, m));
    const __m256i out = _mm256_blendv_epi8(v, w, candidate);
    const __m256i same = _mm256_cmpeq_epi16(out, v);
    if (!_mm256_testc_si256(same, ones)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
      *changed = 0;
    }
  }
#undef VEK_DEFECTS_LOAD
  return i;
}

template <int32_t kRankRB, int32_t kRankG, bool kFirstRB>
__attribute__((target("sse4.1"))) int32_t DefectsHotEight(uint16_t* dst, const uint16_t* const* rows, int32_t count,
                                                          int32_t dark, int32_t bright, int32_t marginK,
                                                          int16_t* changed) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi16(zero, zero);
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(dark, 0, 65535))));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::clamp(bright, 0, 65535))));
  const __m128i darkOn = dark >= 0 ? ones : zero, brightOn = bright <= 65535 ? ones : zero;
  const __m128i k = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(marginK)));
  const __m128i rbLanes = kFirstRB ? _mm_set1_epi32(0x0000FFFF) : _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const uint16_t *m2 = rows[-2], *m1 = rows[-1], *c0 = rows[0], *p1 = rows[1], *p2 = rows[2];
#define VEK_DEFECTS_LOAD(P) _mm_loadu_si128(reinterpret_cast<const __m128i*>(P))
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = VEK_DEFECTS_LOAD(dst + i);
    const __m128i low = _mm_and_si128(_mm_cmpeq_epi16(_mm_min_epu16(v, d), v), darkOn);
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi16(_mm_max_epu16(v, b), v), brightOn);
    const __m128i candidate = _mm_or_si128(low, high);
    if (_mm_testz_si128(candidate, candidate)) continue;
    __m128i n[8];
    n[0] = _mm_blendv_epi8(VEK_DEFECTS_LOAD(m1 + i - 1), VEK_DEFECTS_LOAD(m2 + i - 2), rbLanes);
    n[1] = _mm_blendv_epi8(VEK_DEFECTS_LOAD(m1 + i + 1), VEK_DEFECTS_LOAD(m2 + i + 2), rbLanes);
    n[2] = _mm_blendv_epi8(VEK_DEFECTS_LOAD(p1 + i - 1), VEK_DEFECTS_LOAD(p2 + i - 2), rbLanes);
    n[3] = _mm_blendv_epi8(VEK_DEFECTS_LOAD(p1 + i + 1), VEK_DEFECTS_LOAD(p2 + i + 2), rbLanes);
    n[4] = VEK_DEFECTS_LOAD(m2 + i);
    n[5] = VEK_DEFECTS_LOAD(c0 + i - 2);
    n[6] = VEK_DEFECTS_LOAD(c0 + i + 2);
    n[7] = VEK_DEFECTS_LOAD(p2 + i);
    VEK_DEFECTS_SORT8(_mm_min_epu16, _mm_max_epu16);
    const __m128i lo = kRankRB == kRankG ? n[kRankG - 1] : _mm_blendv_epi8(n[kRankG - 1], n[kRankRB - 1], rbLanes);
    const __m128i hi = kRankRB == kRankG ? n[8 - kRankG] : _mm_blendv_epi8(n[8 - kRankG], n[8 - kRankRB], rbLanes);
    const __m128i span = _mm_sub_epi16(hi, lo);
    const __m128i top = _mm_mulhi_epu16(span, k), bottom = _mm_mullo_epi16(span, k);
    const __m128i fits = _mm_cmpeq_epi16(_mm_srli_epi16(top, 8), zero);
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(top, 8), _mm_srli_epi16(bottom, 8)), _mm_andnot_si128(fits, ones));
    const __m128i w = _mm_min_epu16(_mm_max_epu16(v, _mm_subs_epu16(lo, m)), _mm_adds_epu16(hi, m));
    const __m128i out = _mm_blendv_epi8(v, w, candidate);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(out, v)) != 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
      *changed = 0;
    }
  }
#undef VEK_DEFECTS_LOAD
  return i;
}
#undef VEK_DEFECTS_SORT8
#endif

}  // namespace

int32_t VekEISDevelopDefects::HotPixelLanes(int32_t asked) {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  static const bool s_sse41 = __builtin_cpu_supports("sse4.1") != 0;
  if ((asked == 0 || asked == 16) && s_avx2) return 16;
  if ((asked == 0 || asked == 16 || asked == 8) && s_sse41) return 8;
#else
  (void)asked;
#endif
  return 1;
}

int16_t VekEISDevelopDefects::SetRemoveHotPixel(_REMOVE_LEVEL level, double dark, double bright, double margin) {
  m_RemoveLevel = level;
  m_DarkFact = dark;
  m_BrightFact = bright;
  if (dark < 0 && bright < 0) m_RemoveLevel = 0;
  m_MarginFact = margin;
  int32_t k = DefectsRoundToLong(margin * 256.0, 0);
  if (k == INT32_MIN) k = 0;
  m_MarginK = k < 0 ? 0 : k > 32767 ? 32767 : k;
  return 0;
}

int16_t VekEISDevelopDefects::SetPixelDefects(const VekZPixelDefects* defects) {
  if (defects != nullptr && defects->GetCount() > 0) {
    m_PixelDefects = *defects;
    m_PixelDefects.MakeUpLineTbl();
  } else {
    m_PixelDefects = VekZPixelDefects();
  }
  m_bAutoDefectsBySrc = 0;
  return 0;
}

int16_t VekEISDevelopDefects::SetAutoDefectsBySrc(unsigned char on) {
  m_bAutoDefectsBySrc = on;
  return 0;
}

int16_t VekEISDevelopDefects::SetSrc(VekEImageServer* src) {
  const int16_t st = VekEImageServerFilter::SetSrc(src);
  if (st != 0) return st;
  if (m_bAutoDefectsBySrc == 0) return 0;
  const VekEImageInfo* info = GetImageInfoPtr();
  const VekERawInfo* raw = info != nullptr ? info->GetRawInfo() : nullptr;
  if (raw == nullptr) return 0;
  SetPixelDefects(raw->m_bDefectsValid != 0 ? &raw->m_Defects : nullptr);
  SetAutoDefectsBySrc(1);
  return 0;
}

int16_t VekEISDevelopDefects::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  // The source is tested rather than the stage itself: SetSrc takes any source, and a line of
  // another pixel size must not be read as 16-bit samples.
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || src->GetPixelBytes() != 2 || static_cast<int32_t>(src->GetPixelFormat()) != 17) return -1;
  if (IsActive()) {
    const int16_t st = SetBufferSize(2, 2);
    if (st != 0) return st;
  }
  m_Rect = CalcDefaultRect(rect, 0);
  m_CurrentLine = m_Rect.top;
  const int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_Rect, progress);
  if (st != 0) return st;
  if (m_RemoveLevel != 0) {
    const double max = static_cast<double>(GetPixelMaxValue().g);
    m_DarkThreshold = m_DarkFact < 0 ? -1 : DefectsRoundToLong(m_DarkFact * max, 0);
    m_BrightThreshold = m_BrightFact < 0 ? INT32_MAX : DefectsRoundToLong(m_BrightFact * max, 0);
  }
  return 0;
}

int16_t VekEISDevelopDefects::GetLine(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(dst);
  if (st != 0) return st;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const int32_t left = m_Rect.left, width = m_Rect.right - m_Rect.left;
  bool hotDone = false;
  // One reference attempt: corrects what is asked on the window's lines; the status of the
  // attempt.
  const auto withLines = [&](bool defects, bool hot) -> int16_t {
    int16_t r = StartReference();
    if (r != 0) return r;
    unsigned char** rows = ReferenceLine(0);
    const uint16_t* lines[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (rows != nullptr)
      for (int32_t k = -2; k <= 2; ++k) lines[k + 2] = reinterpret_cast<const uint16_t*>(rows[k]);
    if (rows == nullptr || lines[0] == nullptr || lines[1] == nullptr || lines[2] == nullptr ||
        lines[3] == nullptr || lines[4] == nullptr) {
      r = -1;
    } else {
      if (defects) m_PixelDefects.CorrectDefects(out, lines, left, width, m_CurrentLine);
      if (hot) {
        RemoveHotPixelLine(out, lines + 2, left, width, m_CurrentLine);
        hotDone = true;
      }
    }
    EndReference();
    return r;
  };
  if (out != nullptr && m_PixelDefects.GetCount() > 0 && m_PixelDefects.GetLineDefectsNum(m_CurrentLine) > 0)
    st = withLines(true, m_RemoveLevel != 0);
  if (out != nullptr && m_RemoveLevel != 0 && !hotDone) st = withLines(false, true);
  m_CurrentLine += 1;
  return st;
}

int16_t VekEISDevelopDefects::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_CurrentLine = 0;
  return st;
}

int16_t VekEISDevelopDefects::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  if (key != nullptr) key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return 0;
}

template <int32_t kRankRB, int32_t kRankG, bool kFirstRB>
int16_t VekEISDevelopDefects::RemoveHotPixelKernel(uint16_t* dst, const uint16_t* const* rows, int32_t count) const {
  const int32_t dark = m_DarkThreshold, bright = m_BrightThreshold, marginK = m_MarginK;
  const int32_t lanes = marginK >= 0 && marginK <= 32767 ? HotPixelLanes(m_HotPixelLanes) : 1;
  int16_t result = 1;
  int32_t i = 0;
#if defined(__x86_64__)
  if (lanes == 16) i = DefectsHotSixteen<kRankRB, kRankG, kFirstRB>(dst, rows, count, dark, bright, marginK, &result);
  if (lanes == 8) i = DefectsHotEight<kRankRB, kRankG, kFirstRB>(dst, rows, count, dark, bright, marginK, &result);
#else
  (void)lanes;
#endif
  if (DefectsHotOneByOne<kRankRB, kRankG, kFirstRB>(dst, rows, i, count, dark, bright, marginK) == 0) result = 0;
  return result;
}

#define VEK_DEFECTS_KERNEL(NAME, RB, G, FIRST)                                                                  \
  int16_t VekEISDevelopDefects::NAME(uint16_t* dst, const uint16_t* const* rows, int32_t count) const { \
    return RemoveHotPixelKernel<RB, G, FIRST>(dst, rows, count);                                        \
  }
VEK_DEFECTS_KERNEL(RemoveHotPixelLineRB11, 1, 1, true)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineG11, 1, 1, false)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineRB12, 1, 2, true)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineG12, 1, 2, false)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineRB22, 2, 2, true)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineG22, 2, 2, false)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineRB23, 2, 3, true)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineG23, 2, 3, false)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineRB33, 3, 3, true)
VEK_DEFECTS_KERNEL(RemoveHotPixelLineG33, 3, 3, false)
#undef VEK_DEFECTS_KERNEL

int16_t VekEISDevelopDefects::RemoveHotPixelLine(uint16_t* dst, const uint16_t* const* rows, int32_t left,
                                                 int32_t count, int32_t line) const {
  const int32_t p = static_cast<int32_t>(GetColorAddress());
  if (p < 0 || p > 3) return 1;
  const int32_t address = p ^ (((line & 1) << 1) | (left & 1));
  const bool firstRB = address == 0 || address == 3;
  switch (m_RemoveLevel) {
    case 11:
      return firstRB ? RemoveHotPixelLineRB11(dst, rows, count) : RemoveHotPixelLineG11(dst, rows, count);
    case 12:
      return firstRB ? RemoveHotPixelLineRB12(dst, rows, count) : RemoveHotPixelLineG12(dst, rows, count);
    case 22:
      return firstRB ? RemoveHotPixelLineRB22(dst, rows, count) : RemoveHotPixelLineG22(dst, rows, count);
    case 23:
      return firstRB ? RemoveHotPixelLineRB23(dst, rows, count) : RemoveHotPixelLineG23(dst, rows, count);
    case 33:
      return firstRB ? RemoveHotPixelLineRB33(dst, rows, count) : RemoveHotPixelLineG33(dst, rows, count);
    default:
      return -1;
  }
}
