/*
 * Brightens or darkens 16-bit image lines by a gain that depends on the squared distance from a
 * chosen centre, for mosaic data (one value per pixel) and for interleaved blue, green, red. Set
 * or SetCos4 stores falloff curves, and opening turns them into fixed-point gain tables over
 * squared pixel distance. GetLine then pulls a line from the source and corrects it in place. It
 * tries the line form first, which computes the gain of a distance once and mirrors it about the
 * centre, and falls back to a table lookup per pixel. Lines must be read in order after an open,
 * because the row counter gives both the vertical distance and the mosaic row parity.
 */
#include "VekEISFilterShading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VekYPerformanceProfiler.h"
#include "VekZMath.h"
#include "VekZSegmentSearch.h"
#include "VekZTiffExif.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace shading_stage {

// One 16-bit value per pixel for the mosaic format, three for the other, stored blue, green, red.
constexpr int32_t kShadingBayer = 17;
constexpr int32_t kShadingRGB = 48;

// A null source gives 0, which matches neither accepted format, so opening without a source is
// refused by the same test as a wrong format.
int32_t ShadingFormat(const VekEImageServer* src) {
  return src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : 0;
}

// Converting a double outside the int32 range is undefined in C++, so the limits are tested first.
// NaN fails both comparisons and needs its own test.
int32_t ShadingSat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// (value x gain + 2048) / 4096 in 64 bits, truncated toward zero, limited to 0..65535.
inline uint16_t ShadingApply(int64_t value, int64_t gain) {
  // 4096 stands for gain 1 and the added 2048 rounds to nearest. Value 3 with gain 6144 (1.5)
  // gives (18432 + 2048) / 4096 = 5. A negative gain ends at 0.
  return static_cast<uint16_t>(std::clamp<int64_t>((value * gain + 2048) / 4096, 0, 65535));
}

// Gains at or below this apply in 32-bit unsigned arithmetic: 65535 x 65536 + 2048 < 2^32.
constexpr int32_t kShadingFastGainMax = 65536;

// With three channels, count is the number of values and gains holds one entry per pixel, count /
// 3 in total. Otherwise each value has its own gain.
void ShadingApplyBase(uint16_t* values, const int32_t* gains, int64_t count, int32_t channels) {
  if (channels == 3) {
    for (int64_t i = 0; i < count / 3; ++i, values += 3) {
      const int64_t g = gains[i];
      values[0] = ShadingApply(values[0], g);
      values[1] = ShadingApply(values[1], g);
      values[2] = ShadingApply(values[2], g);
    }
  } else {
    for (int64_t i = 0; i < count; ++i) values[i] = ShadingApply(values[i], gains[i]);
  }
}

#if defined(__x86_64__)
// Eight values by eight gains, each gain within 0..kShadingFastGainMax.
__attribute__((target("avx2"))) inline void ShadingApply8Avx2(uint16_t* values, __m256i g) {
  // The values are widened to 32 bits so that the low half of each product holds it whole. This is
  // true only for gains that passed ShadingGainsFast.
  const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
  __m256i r = _mm256_add_epi32(_mm256_mullo_epi32(v, g), _mm256_set1_epi32(2048));
  // The products are unsigned and may have the top bit set, so the shift must be logical; it then
  // equals the division by 4096 in ShadingApply.
  r = _mm256_min_epu32(_mm256_srli_epi32(r, 12), _mm256_set1_epi32(65535));
  // The pack takes the two 128-bit halves in order, so the eight results need no reordering
  // afterwards.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values),
                   _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
}

// True when every one of the eight gains lies within 0..kShadingFastGainMax.
__attribute__((target("avx2"))) inline bool ShadingGainsFast(__m256i g) {
  // AVX2 compares 32-bit integers as signed only, so a lane is marked when it is above the limit
  // or below zero. One marked lane sends the whole block to the 64-bit form.
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(g, _mm256_set1_epi32(kShadingFastGainMax)),
                                      _mm256_cmpgt_epi32(_mm256_setzero_si256(), g));
  return _mm256_testz_si256(out, out) != 0;
}

__attribute__((target("avx2"))) void ShadingApplyAvx2(uint16_t* values, const int32_t* gains, int64_t count,
                                                      int32_t channels) {
  int64_t i = 0;
  if (channels == 3) {
    const int64_t pixels = count / 3;
    // Eight gains serve 24 values, each gain repeated three times. The three index sets cut that
    // row into eights, so gains 2 and 5 are split between neighbouring registers.
    const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i spread1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i spread2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    for (; i + 8 <= pixels; i += 8) {
      const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gains + i));
      uint16_t* v = values + 3 * i;
      if (!ShadingGainsFast(g)) {
        // Here the count is in values: eight pixels of three channels.
        ShadingApplyBase(v, gains + i, 24, 3);
        continue;
      }
      ShadingApply8Avx2(v, _mm256_permutevar8x32_epi32(g, spread0));
      ShadingApply8Avx2(v + 8, _mm256_permutevar8x32_epi32(g, spread1));
      ShadingApply8Avx2(v + 16, _mm256_permutevar8x32_epi32(g, spread2));
    }
    // The zero to seven pixels left over, with the count again given in values.
    ShadingApplyBase(values + 3 * i, gains + i, 3 * (pixels - i), 3);
    return;
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gains + i));
    if (ShadingGainsFast(g)) {
      ShadingApply8Avx2(values + i, g);
    } else {
      ShadingApplyBase(values + i, gains + i, 8, 1);
    }
  }
  ShadingApplyBase(values + i, gains + i, count - i, 1);
}
#endif

// The squared distance as the gain tables take it: limited to the 32-bit range (beyond 65536
// pixels it always exceeds it).
inline int32_t ShadingSquared(int64_t d, int64_t dy2) {
  // The test on d comes before the multiplication, so the square of a very large distance is never
  // formed and cannot overflow 64 bits. Callers pass a distance that is not negative.
  return d > 65536 ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(std::min<int64_t>(d * d + dy2, std::numeric_limits<int32_t>::max()));
}

// A table segment's gain at squared distance v, limited to 32 bits (the table's own rule).
inline int32_t ShadingSegmentGain(const VekZCnvPolyLineHSIPoint& p, int64_t v) {
  // The slope is a fixed-point number with 16 fraction bits. With y 4096, slope 32768 (0.5) and v
  // 101 past x, the gain is 4096 + 50 = 4146. The shift rounds down, so 101 before x gives -51,
  // not -50.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{p.y} + ((v - p.x) * p.slope >> 16),
                                                  std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

#if defined(__x86_64__)
// run[k] = y + ((d^2 + dy2 - x) slope >> 16) for d = d0 + k step, k < n, four at a time; the
// caller has checked that d^2 + dy2 - x and every gain fit 32 bits, so the low halves of the
// 64-bit lanes hold the exact values.
__attribute__((target("avx2"))) void ShadingSegmentRunAvx2(const VekZCnvPolyLineHSIPoint& p, int64_t dy2, int64_t d0,
                                                           int64_t step, int64_t n, int32_t* run) {
  const __m256i slope = _mm256_set1_epi64x(p.slope);
  const __m256i offset = _mm256_set1_epi64x(dy2 - p.x);
  const __m128i y = _mm_set1_epi32(p.y);
  const __m256i lows = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i advance = _mm256_set1_epi64x(4 * step);
  __m256i d = _mm256_setr_epi64x(d0, d0 + step, d0 + 2 * step, d0 + 3 * step);
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // The multiplication reads the low 32 bits of each lane as unsigned, which is enough because
    // the caller limits d to 0..65536.
    const __m256i diff = _mm256_add_epi64(_mm256_mul_epu32(d, d), offset);
    // AVX2 has no arithmetic right shift for 64-bit lanes. The logical one serves because only the
    // low 32 bits of the result are kept, and those are product bits 16 to 47 under either shift.
    const __m256i shifted = _mm256_srli_epi64(_mm256_mul_epi32(diff, slope), 16);
    const __m128i g = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(shifted, lows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run + k), _mm_add_epi32(g, y));
    d = _mm256_add_epi64(d, advance);
  }
  // The last one to three entries use the scalar rule, which gives the same values where nothing
  // is limited.
  for (; k < n; ++k) run[k] = ShadingSegmentGain(p, ShadingSquared(d0 + k * step, dy2));
}
#endif

// run[k] = segment p's gain at distance d0 + k step for k < n (all held by p).
void ShadingSegmentRun(const VekZCnvPolyLineHSIPoint& p, int64_t dy2, int64_t d0, int64_t step, int64_t n, int32_t* run,
                       bool avx2) {
#if defined(__x86_64__)
  if (avx2 && n >= 8) {
    // The vector form holds when nothing along the stretch is limited: the distances rise, so
    // the ends bound every value between them.
    const int64_t d1 = d0 + (n - 1) * step;
    const auto fits = [](int64_t v) {
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    // The distances are bounded before they are squared below. Stretches that fail here, or in the
    // range test that follows, take the scalar loop, which limits every step.
    if (d0 >= 0 && d1 <= 65536 && dy2 >= 0 && dy2 <= std::numeric_limits<int32_t>::max()) {
      const int64_t v0 = d0 * d0 + dy2, v1 = d1 * d1 + dy2;
      // The gain is linear in the squared distance, so whether the slope rises or falls the two
      // end gains enclose those between.
      const int64_t g0 = int64_t{p.y} + ((v0 - p.x) * p.slope >> 16);
      const int64_t g1 = int64_t{p.y} + ((v1 - p.x) * p.slope >> 16);
      if (fits(v1) && fits(v0 - p.x) && fits(v1 - p.x) && fits(g0) && fits(g1)) {
        ShadingSegmentRunAvx2(p, dy2, d0, step, n, run);
        return;
      }
    }
  }
#else
  (void)avx2;
#endif
  for (int64_t k = 0; k < n; ++k) run[k] = ShadingSegmentGain(p, ShadingSquared(d0 + k * step, dy2));
}

struct ShadingGainPoint {
  double x, y;
};

// A table from a curve: squared distance in pixels and gain x 4096 per point; a curve of fewer
// than two points gives gain 1 from 0 to d2. Sets *on when the curve is used.
int16_t ShadingBuildTable(VekZCnvPolyLineHSI* table, const VekZCnvPolyLine& curve, double d2, uint8_t* on) {
  std::vector<ShadingGainPoint> points;
  try {
    // A flat table leaves *on as it was, so one colour without a curve does not switch off the
    // correction that another colour needs.
    if (curve.GetCount() < 2) {
      points = {{0.0, 4096.0}, {d2, 4096.0}};
    } else {
      points.resize(static_cast<size_t>(curve.GetCount()));
      for (int32_t i = 0; i < curve.GetCount(); ++i) {
        const _VEKZVECTOR2& p = curve.GetPoint(i);
        // The curve holds the relative brightness that remains at a distance, so its reciprocal
        // restores it: 0.5 becomes gain 2, stored as 8192.
        const double gain = 1.0 / p.y;
        // Curve x counts half diagonals, and d2 is the squared diagonal, so the squared distance
        // is x^2 d2 / 4. For 6000 x 4000 pixels d2 is 52000000 and x = 1 lands at 13000000, the
        // corner seen from the middle.
        points[static_cast<size_t>(i)] = {p.x * p.x * d2 * 0.25, 4096.0 * gain};
      }
      *on = 1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return table->SetPoints(static_cast<int32_t>(points.size()), points.data(), 1.0);
}

// Enters a profiler section for one call and counts its pixels.
class StShadingProfile {
 public:
  StShadingProfile(VekYPerformanceProfiler& section, int32_t count) : m_section(section), m_count(count) {
    m_section.Enter();
  }
  // Leaving the section in the destructor keeps Enter and Exit paired on the early returns in
  // GetLine too.
  ~StShadingProfile() {
    if (m_count > 0) m_section.AddLoopCount(m_count);
    m_section.Exit();
  }

 private:
  VekYPerformanceProfiler& m_section;
  int32_t m_count;
};

// CP932 bytes: "... 処理時間" (processing time).
VekYPerformanceProfiler& ShadingSection(bool rgb, bool same) {
  // Function statics are built at the first call and last until the program ends, so the returned
  // reference stays valid.
  static VekYPerformanceProfiler s_rgb("VekEISFilterShading::GetLine(PF_BGR48) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_rgbSame(
      "VekEISFilterShading::GetLine(PF_BGR48 SameBGR) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_bayer("VekEISFilterShading::GetLine(PF_BAYER) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_bayerSame(
      "VekEISFilterShading::GetLine(PF_BAYER SameBGR) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  if (rgb) return same ? s_rgbSame : s_rgb;
  return same ? s_bayerSame : s_bayer;
}

#if defined(__x86_64__)
// ShadingPlaceGains for stride 1 or 2, eight at a time where the eight words after the last
// placed one lie within the line (the rest are the caller's): the run read backwards is
// reversed in the register, and at stride 2 the words between keep what they hold. The
// gains placed.
__attribute__((target("avx2"))) int64_t ShadingPlaceGainsAvx2(const int32_t* from, bool backwards, int32_t* gains,
                                                              int64_t count, int32_t stride) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i spreadLow = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i spreadHigh = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  int64_t j = 0;
  // The strict comparison protects the end of the line at stride 2. A block writes words 2j to 2j
  // + 15 though its last gain goes to 2j + 14, and a further gain at 2j + 16 proves that the extra
  // word exists.
  for (; j + 8 < count; j += 8) {
    const __m256i v =
        backwards ? _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from - j - 7)), reverse)
                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
    if (stride == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(gains + j), v);
      continue;
    }
    auto* g = reinterpret_cast<__m256i*>(gains + 2 * j);
    // Mask 0x55 replaces the even words and writes the odd ones back as read. They may already
    // hold the gains of the other mosaic colour, placed by an earlier call.
    _mm256_storeu_si256(g, _mm256_blend_epi32(_mm256_loadu_si256(g), _mm256_permutevar8x32_epi32(v, spreadLow), 0x55));
    _mm256_storeu_si256(g + 1,
                        _mm256_blend_epi32(_mm256_loadu_si256(g + 1), _mm256_permutevar8x32_epi32(v, spreadHigh), 0x55));
  }
  return j;
}
#endif

// gains[j stride] = from[-j] (backwards) or from[j] for j < count.
void ShadingPlaceGains(const int32_t* from, bool backwards, int32_t* gains, int64_t count, int32_t stride, bool avx2) {
  // Stride 3, used for three separate colour tables, has no vector form and runs wholly in the
  // loops below.
  int64_t j = 0;
#if defined(__x86_64__)
  if (avx2 && (stride == 1 || stride == 2)) j = ShadingPlaceGainsAvx2(from, backwards, gains, count, stride);
#else
  (void)avx2;
#endif
  if (backwards) {
    for (; j < count; ++j) gains[j * stride] = from[-j];
  } else {
    for (; j < count; ++j) gains[j * stride] = from[j];
  }
}

}  // namespace shading_stage

using namespace shading_stage;

VekEISFilterShading::VekEISFilterShading() = default;

// Blue is the leading curve: a missing green or red takes over blue's, and if both are missing one
// table serves all colours. New curves reach the pixels at the next open, when the tables are
// built.
int16_t VekEISFilterShading::Set(double factor, const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green,
                                 const VekZCnvPolyLine* red) {
  // Drops the stored key so that GetCacheManKey builds it again from the new curves.
  m_CacheManKey = VekZCacheManKey();
  // A factor of practically zero empties the three curves. The next open then leaves m_bShadingOn
  // at 0 and GetLine passes lines through unchanged.
  if (std::fabs(factor) <= VekZMath::m_allowance) {
    m_ShadingB.SetPoint(nullptr, 0, 0);
    m_ShadingG.SetPoint(nullptr, 0, 0);
    m_ShadingR.SetPoint(nullptr, 0, 0);
    m_bSameBGR = 1;
    return 0;
  }
  if (blue != nullptr) {
    m_ShadingB.SetForShading(*blue, factor);
  } else {
    m_ShadingB.SetPoint(nullptr, 0, 0);
  }
  if (green == nullptr && red == nullptr) {
    m_ShadingG.SetPoint(nullptr, 0, 0);
    m_ShadingR.SetPoint(nullptr, 0, 0);
    m_bSameBGR = 1;
    return 0;
  }
  if (green != nullptr) {
    m_ShadingG.SetForShading(*green, factor);
  } else {
    m_ShadingG.Share(m_ShadingB);
  }
  if (red != nullptr) {
    m_ShadingR.SetForShading(*red, factor);
  } else {
    m_ShadingR.Share(m_ShadingB);
  }
  // Separate curves that compare equal still take the cheaper path with one table.
  m_bSameBGR = (m_ShadingB == m_ShadingG && m_ShadingB == m_ShadingR) ? 1 : 0;
  return 0;
}

// Builds a cos^4 falloff curve for a full field angle in radians. At x = 1 the ray is at half the
// angle; for 90 degrees t is 1 and the curve there is cos(45°)^4 = 0.25.
int16_t VekEISFilterShading::SetCos4(double ev, double angle) {
  const double a = VekZTiffExif::Cnv_Ev2Gain(ev) - 1.0;
  const double t = std::tan(angle * 0.5);
  std::vector<_VEKZVECTOR2> points;
  try {
    points.resize(64);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int32_t i = 0; i < 64; ++i) {
    // x runs to 2 half diagonals, not 1, because with the centre moved into a corner the opposite
    // corner is a whole diagonal away.
    const double x = 2.0 * i / 63.0;
    const double c = std::cos(std::atan(x * t));
    points[static_cast<size_t>(i)] = {x, c * c * c * c};
  }
  VekZCnvPolyLine curve;
  if (curve.SetPoint(points.data(), 64, 0) != 0) return -1;
  return Set(a, &curve, nullptr, nullptr);
}

// Size and focal length must share a unit: 40 and 20 give 2 atan(1), or 90 degrees. As x = 1 means
// half the image diagonal in the tables, size fits the geometry when it is the diagonal.
int16_t VekEISFilterShading::SetCos4(double ev, double size, double focalLength) {
  return SetCos4(ev, 2.0 * std::atan(0.5 * size / focalLength));
}

// The centre is given as fractions of the image width and height. The ranges are tested in negated
// form so that NaN is refused as well, and a refusal leaves the former centre in place.
int16_t VekEISFilterShading::SetCenterFact(double width, double height) {
  if (!(width >= 0.0 && width <= 1.0) || !(height >= 0.0 && height <= 1.0)) return -1;
  m_CenterFactWidth = width;
  m_CenterFactHeight = height;
  m_CacheManKey = VekZCacheManKey();  // the centre is part of the key
  return 0;
}

// Null is let through to the base. A source of another format is refused before the base is
// called.
int16_t VekEISFilterShading::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = ShadingFormat(src);
    if (f != kShadingBayer && f != kShadingRGB) return -1;
  }
  return VekEImageServerFilter::SetSrc(src);
}

// Uses the whole image rectangle, not the opened one, so a pixel gets the same gain whichever part
// is read. With m_bSameBGR set, the green and red tables are not rebuilt and must not be used.
int16_t VekEISFilterShading::MakeUpInternalShadingParam() {
  const VekZRect r = GetImageRect();
  const double w = static_cast<double>(int64_t{r.right} - r.left);
  const double h = static_cast<double>(int64_t{r.bottom} - r.top);
  const double d2 = w * w + h * h;
  m_bShadingOn = 0;
  int16_t st = ShadingBuildTable(&m_GainTableB, m_ShadingB, d2, &m_bShadingOn);
  if (st == 0 && m_bSameBGR == 0) st = ShadingBuildTable(&m_GainTableG, m_ShadingG, d2, &m_bShadingOn);
  if (st == 0 && m_bSameBGR == 0) st = ShadingBuildTable(&m_GainTableR, m_ShadingR, d2, &m_bShadingOn);
  // Rounds halves up to a whole pixel: left 0, width 6001 and fraction 0.5 give floor(3001.0) =
  // 3001.
  m_CenterX = ShadingSat(std::floor(r.left + w * m_CenterFactWidth + 0.5));
  m_CenterY = ShadingSat(std::floor(r.top + h * m_CenterFactHeight + 0.5));
  return st != 0 ? int16_t{-1} : int16_t{0};
}

// The table takes a 32-bit argument, so larger squared distances are held at the int32 maximum, as
// ShadingSquared does for the line form.
int32_t VekEISFilterShading::ShadingGain(const VekZCnvPolyLineHSI& table, int64_t r2) {
  return table.Convert(static_cast<int32_t>(std::min<int64_t>(r2, std::numeric_limits<int32_t>::max())));
}

uint16_t VekEISFilterShading::CalcPixel(int32_t value, int32_t x, int64_t dy2, const VekZCnvPolyLineHSI& table) const {
  const int64_t dx = int64_t{x} - m_CenterX;
  return ShadingApply(value, ShadingGain(table, dx * dx + dy2));
}

// Lanes 0 lets the processor decide, 8 asks for AVX2, and other values take the scalar form. The
// result is the number of lanes really used, so a request for 8 returns 1 where AVX2 is lacking.
int32_t VekEISFilterShading::ApplyGains(uint16_t* values, const int32_t* gains, int64_t count, int32_t channels,
                                        int32_t lanes) {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  if ((lanes == 0 || lanes == 8) && s_avx2) {
    ShadingApplyAvx2(values, gains, count, channels);
    return 8;
  }
#endif
  ShadingApplyBase(values, gains, count, channels);
  return 1;
}

// Fills m_RunGains with the gain of each distinct distance, nearest first, then mirrors it into
// gains. False means that the scratch is too small or the table's points do not rise; the caller
// then corrects pixel by pixel.
bool VekEISFilterShading::LineGains(const VekZCnvPolyLineHSI& table, int64_t dy2, int64_t firstDx, int32_t step,
                                    int32_t count, int32_t* gains, int32_t stride, bool avx2) {
  if (count <= 0) return true;
  // The distances |dx| the pixels take, from dmin to dmax in steps of step.
  const int64_t a = firstDx, b = firstDx + int64_t{count - 1} * step;
  const int64_t dmax = std::max(a < 0 ? -a : a, b < 0 ? -b : b);
  int64_t dmin = std::min(a < 0 ? -a : a, b < 0 ? -b : b);
  // With the centre inside the line the smallest distance is 0, or at step 2 the parity of the
  // first one, since steps of two keep it. Offsets -5, -3, -1, 1 give dmin 1, dmax 5 and n = 3.
  if (a <= 0 && b >= 0) dmin = step == 1 ? 0 : (a & 1);
  const int64_t n = (dmax - dmin) / step + 1;
  if (n > static_cast<int64_t>(m_RunGains.size())) return false;
  const VekZCnvPolyLineHSIPoint* s = table.GetSegments();
  const int32_t points = table.GetPointNum();
  // Points bound segments, so the last segment starts at the last point but one. It also takes
  // every distance beyond the table's end.
  const int32_t last = points - 2;
  if (s != nullptr && points >= 2)
    for (int32_t e = 0; e < last; ++e)
      if (s[e + 1].x < s[e].x) return false;
  int32_t* run = m_RunGains.data();
  auto squared = [dy2](int64_t d) { return ShadingSquared(d, dy2); };
  if (s == nullptr || points < 2) {
    for (int64_t k = 0; k < n; ++k) run[k] = squared(dmin + k * step);
  } else {
    // The distances rise: the segment that holds one is at or after the previous one's. Each
    // segment's stretch of distances is found by bisection and filled at once.
    int32_t e = VekZFindSegment(s, last, -1, squared(dmin));
    int64_t k = 0;
    while (k < n) {
      int64_t k1 = n;
      if (e < last) {
        // Searches for the first distance that reaches the next segment's start. Entry k already
        // belongs to segment e, so starting at k + 1 fills at least one entry per round and the
        // outer loop must end.
        int64_t lo = k + 1, hi = n;
        while (lo < hi) {
          const int64_t mid = lo + (hi - lo) / 2;
          if (squared(dmin + mid * step) >= s[e + 1].x) {
            hi = mid;
          } else {
            lo = mid + 1;
          }
        }
        k1 = lo;
      }
      ShadingSegmentRun(s[e], dy2, dmin + k * step, step, k1 - k, run + k, avx2);
      k = k1;
      if (k < n) {
        // Steps past segments too short to hold any pixel's distance, including those of zero
        // length.
        const int32_t v = squared(dmin + k * step);
        while (e < last && v >= s[e + 1].x) ++e;
      }
    }
  }
  // Pixel j's distance is |a + j step|: falling to the centre (the run read backwards), then
  // rising (read forwards).
  const int32_t shift = step == 2 ? 1 : 0;
  // Counts the pixels left of the centre, -a / step rounded up. Offsets -5, -3, -1, 1 give 3: they
  // read run entries 2, 1, 0, and the fourth pixel reads entry 0 again.
  const int64_t falling = a < 0 ? std::min<int64_t>(count, (-a + step - 1) / step) : 0;
  if (falling > 0) ShadingPlaceGains(run + ((-a - dmin) >> shift), true, gains, falling, stride, avx2);
  if (falling < count) {
    const int32_t* from = run + ((a + falling * step - dmin) >> shift);
    if (stride == 1) {
      std::memcpy(gains + falling, from, static_cast<size_t>(count - falling) * sizeof(int32_t));
    } else {
      ShadingPlaceGains(from, false, gains + falling * stride, count - falling, stride, avx2);
    }
  }
  return true;
}

// True means that the line is finished, false that the caller must correct it pixel by pixel. In
// the forms that use LineGains, the gains are complete before p is touched, so a failure there
// cannot leave a line corrected in part.
bool VekEISFilterShading::CorrectLine(uint16_t* p, int64_t dy2, int32_t width, int32_t left, bool rgb, bool same) {
  const int64_t channels = rgb ? 3 : 1;
  if (width <= 0) return true;
  // Opening reserves three gains per pixel, so this fails when that allocation did and the scratch
  // was cleared.
  if (static_cast<int64_t>(m_LineGains.size()) < channels * width) return false;
  int32_t* gains = m_LineGains.data();
  const int64_t firstDx = int64_t{left} - m_CenterX;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  const bool avx2 = s_avx2 && (m_Lanes == 0 || m_Lanes == 8);
#else
  const bool avx2 = false;
#endif
  const bool onePass = avx2 && m_OnePass != 0;
  if (same) {
    if (!rgb && onePass && CorrectMosaicLineOnePass(p, dy2, width, left, m_GainTableB, m_GainTableB)) return true;
    if (!LineGains(m_GainTableB, dy2, firstDx, 1, width, gains, 1, avx2)) return false;
    ApplyGains(p, gains, channels * width, static_cast<int32_t>(channels), m_Lanes == 4 ? 1 : m_Lanes);
    return true;
  }
  if (rgb) {
    const VekZCnvPolyLineHSI* tables[3] = {&m_GainTableB, &m_GainTableG, &m_GainTableR};
    // The three tables write interleaved gains at stride 3. ApplyGains then sees 3 x width
    // independent values, hence one channel.
    for (int32_t k = 0; k < 3; ++k)
      if (!LineGains(*tables[k], dy2, firstDx, 1, width, gains + k, 3, avx2)) return false;
    ApplyGains(p, gains, 3 * int64_t{width}, 1, m_Lanes == 4 ? 1 : m_Lanes);
    return true;
  }
  const int32_t addr = static_cast<int32_t>(GetColorAddress());
  const int32_t phase = ((m_DstLine & 1) << 1) | (left & 1);
  // Addresses 4 and up name other layouts: their photosites pass.
  if (addr < 0 || addr > 3) return true;
  // Bit 1 is the row parity and bit 0 the column parity of the line's first pixel, shifted by the
  // colour address. Address 0, row 11 and left 7 give phase 3 and c = 3: blue first, then green.
  const int32_t c = phase ^ addr;
  const VekZCnvPolyLineHSI* pair[4][2] = {{&m_GainTableR, &m_GainTableG},
                                          {&m_GainTableG, &m_GainTableR},
                                          {&m_GainTableG, &m_GainTableB},
                                          {&m_GainTableB, &m_GainTableG}};
  if (onePass && CorrectMosaicLineOnePass(p, dy2, width, left, *pair[c][0], *pair[c][1])) return true;
  // The two colours of a row are filled apart, every second pixel each. Width 5 gives (5 + 1) / 2
  // = 3 pixels for the first and 2 for the second.
  for (int32_t q = 0; q < 2 && q < width; ++q)
    if (!LineGains(*pair[c][q], dy2, firstDx + q, 2, (width - q + 1) / 2, gains + q, 2, avx2)) return false;
  ApplyGains(p, gains, width, 1, m_Lanes == 4 ? 1 : m_Lanes);
  return true;
}

int16_t VekEISFilterShading::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const int32_t f = ShadingFormat(GetSrc());
  if (f != kShadingBayer && f != kShadingRGB) return -1;
  // The rectangle is settled first because the base opens with it and GetLine later takes its left
  // edge and width from it.
  m_DstRect = CalcDefaultRect(rect, 0);
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_DstRect, progress);
  if (st != 0) return st;
  st = MakeUpInternalShadingParam();
  if (st != 0) {
    // Without its tables the stage would pull the image uncorrected.
    VekEImageServerFilter::CloseSequentialRead();
    return st;
  }
  // The counter holds image coordinates, so a rectangle starting lower down keeps its true
  // distance and row parity.
  m_DstLine = m_DstRect.top;
  // Scratch of the line form; without it lines are corrected pixel by pixel.
  const int64_t width = int64_t{m_DstRect.right} - m_DstRect.left;
  try {
    m_LineGains.resize(static_cast<size_t>(std::max<int64_t>(width, 0) * 3));
    m_RunGains.resize(static_cast<size_t>(std::max<int64_t>(width, 0)));
  } catch (const std::bad_alloc&) {
    // Both buffers are emptied together; their size tests then make the line form decline, and the
    // open still succeeds.
    m_LineGains.clear();
    m_RunGains.clear();
  }
  return 0;
}

int16_t VekEISFilterShading::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_DstLine = 0;
  return st;
}

// The source line is read into dst and corrected there. The row counter must advance on every
// successful call, even when nothing is corrected, or later rows would get the wrong distance and
// mosaic colours. A failed read leaves it where it was.
int16_t VekEISFilterShading::GetLine(void* dst) {
  int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr || m_bShadingOn == 0) {
    ++m_DstLine;
    return 0;
  }
  const int32_t f = ShadingFormat(GetSrc());
  const int64_t dyRow = int64_t{m_DstLine} - m_CenterY;
  const int64_t dy2 = dyRow * dyRow;
  const int32_t width = static_cast<int32_t>(int64_t{m_DstRect.right} - m_DstRect.left);
  const int32_t left = m_DstRect.left;
  const bool same = m_bSameBGR != 0;
  if (f == kShadingRGB) {
    StShadingProfile profile(ShadingSection(true, same), width);
    auto* p = static_cast<uint16_t*>(dst);
    // m_Lanes 1 forces the pixel form. Otherwise the line form is tried first and the loop below
    // runs when it declines.
    if (m_Lanes != 1 && CorrectLine(p, dy2, width, left, true, same)) {
      ++m_DstLine;
      return 0;
    }
    for (int32_t i = 0; i < width; ++i, p += 3) {
      const int32_t x = left + i;
      if (same) {
        const int64_t dx = int64_t{x} - m_CenterX;
        // With a shared table one lookup serves the three channels of a pixel.
        const int64_t g = ShadingGain(m_GainTableB, dx * dx + dy2);
        p[0] = ShadingApply(p[0], g);
        p[1] = ShadingApply(p[1], g);
        p[2] = ShadingApply(p[2], g);
      } else {
        p[0] = CalcPixel(p[0], x, dy2, m_GainTableB);
        p[1] = CalcPixel(p[1], x, dy2, m_GainTableG);
        p[2] = CalcPixel(p[2], x, dy2, m_GainTableR);
      }
    }
  } else if (f == kShadingBayer) {
    StShadingProfile profile(ShadingSection(false, same), width);
    auto* p = static_cast<uint16_t*>(dst);
    if (m_Lanes != 1 && CorrectLine(p, dy2, width, left, false, same)) {
      ++m_DstLine;
      return 0;
    }
    if (same) {
      for (int32_t i = 0; i < width; ++i) p[i] = CalcPixel(p[i], left + i, dy2, m_GainTableB);
    } else {
      const int32_t addr = static_cast<int32_t>(GetColorAddress());
      const int32_t phase = ((m_DstLine & 1) << 1) | (left & 1);
      // Stays -1 for addresses outside 0 to 3, and the line is then left uncorrected.
      int32_t c = -1;
      if (addr >= 0 && addr <= 3) c = phase ^ addr;
      // Addresses 4 and up name other layouts: their photosites pass.
      if (c >= 0) {
        const VekZCnvPolyLineHSI* pair[4][2] = {{&m_GainTableR, &m_GainTableG},
                                                {&m_GainTableG, &m_GainTableR},
                                                {&m_GainTableG, &m_GainTableB},
                                                {&m_GainTableB, &m_GainTableG}};
        for (int32_t i = 0; i < width; ++i) p[i] = CalcPixel(p[i], left + i, dy2, *pair[c][i & 1]);
      }
    }
  } else {
    return -1;
  }
  ++m_DstLine;
  return 0;
}

// Adds this stage's settings to the source's key. Its own part is built on first use and kept
// until Set or SetCenterFact clears it, so a new setting that alters pixels must be added here and
// clear it too.
int16_t VekEISFilterShading::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  if (m_CacheManKey.IsZero()) {
    VekZCacheManKey own;
    own.SetINT32(GetObjectType());
    // Records whether one curve or three follow, because with a shared table only blue's points
    // are entered.
    own.SetINT32(m_bSameBGR != 0 ? 1 : 0);
    const VekZCnvPolyLine* curves[3] = {&m_ShadingB, &m_ShadingG, &m_ShadingR};
    for (int32_t k = 0; k < (m_bSameBGR != 0 ? 1 : 3); ++k)
      for (int32_t i = 0; i < curves[k]->GetCount(); ++i) {
        own.SetFLT64(curves[k]->GetPoint(i).x);
        own.SetFLT64(curves[k]->GetPoint(i).y);
      }
    own.SetFLT64(m_CenterFactWidth);
    own.SetFLT64(m_CenterFactHeight);
    m_CacheManKey = own;
  }
  key->SetKey(m_CacheManKey);
  FoldRegionKey(rectKey, rect, m_CacheManKey, 0, 0);
  return st;
}
