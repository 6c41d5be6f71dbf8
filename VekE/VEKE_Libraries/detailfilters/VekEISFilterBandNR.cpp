#include "VekEISFilterBandNR.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "VekZQuotient.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bandnr {

// floor(v + 0.5) saturated to the 32-bit range.
int64_t RoundSat32(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(r);
}

bool SourceIsRGB(const VekEImageServer* src, int32_t rgbFormat) {
  return src != nullptr && src->GetPixelFormat() == rgbFormat;
}

// The largest |h| = |88 (a + b) - 176 e| / 256 of 16-bit samples.
constexpr int64_t kBandMaxEstimate = 45055;

#if defined(__x86_64__)
struct BandLimits {
  int32_t flat, full, activity, band, cutoff;
};

__attribute__((target("avx2"))) inline __m256i BandLoadAvx2(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight records from their three words (the sample with its reserved half 0, the estimate,
// the weight), in three stores: record k's word C goes to word 3 k + C, each word of a store
// holding one record's word. Each of a, b, c is first placed at the words it takes (a word's
// positions over the three stores never meet), then each store blends the three.
__attribute__((target("avx2"))) inline void BandStoreRecordsAvx2(_VEKEBANDNRBAYERPIXEL* out, __m256i a, __m256i b,
                                                                 __m256i c) {
  const __m256i pa = _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  const __m256i pb = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
  const __m256i pc = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x92), pc, 0x24));
  _mm256_storeu_si256(o + 1, _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x24), pc, 0x49));
  _mm256_storeu_si256(o + 2, _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x49), pc, 0x92));
}

// The records of the samples below count - count % 8, eight at a time (the rest are the
// caller's): the preprocess's rule on 32-bit lanes (the caller has checked that the weights
// times the estimates fit 32 bits). The falling weight's quotient w g / t2, only where a lane
// falls: with kFloats (the caller has checked that w g + t2 < 2^24) through floats, since then
// the float quotient lies 1 / t2 or more from each integer it is not, beyond its rounding
// error; else through doubles (exact below 2^31).
template <bool kFloats>
__attribute__((target("avx2"))) void BandEstimateAvx2(const uint16_t* in, _VEKEBANDNRBAYERPIXEL* out, int32_t count,
                                                      const BandLimits& l) {
  const __m256i flat = _mm256_set1_epi32(l.flat), full = _mm256_set1_epi32(l.full);
  const __m256i activityLimit = _mm256_set1_epi32(l.activity), band = _mm256_set1_epi32(l.band);
  const __m256i cutoff = _mm256_set1_epi32(l.cutoff), k88 = _mm256_set1_epi32(88), k176 = _mm256_set1_epi32(176);
  const __m256d bandD = _mm256_set1_pd(l.band);
  const __m256 bandF = _mm256_set1_ps(static_cast<float>(l.band));
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i e = BandLoadAvx2(in + x), a = BandLoadAvx2(in + x - 2), b = BandLoadAvx2(in + x + 2),
                  c = BandLoadAvx2(in + x - 4), d = BandLoadAvx2(in + x + 4);
    const __m256i activity = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(a, b)),
                                              _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(c, e)),
                                                               _mm256_abs_epi32(_mm256_sub_epi32(d, e))));
    const __m256i active = _mm256_cmpgt_epi32(activityLimit, activity);
    const __m256i w = _mm256_blendv_epi8(full, _mm256_sub_epi32(activityLimit, activity),
                                         _mm256_cmpgt_epi32(activity, flat));
    const __m256i num =
        _mm256_sub_epi32(_mm256_mullo_epi32(k88, _mm256_add_epi32(a, b)), _mm256_mullo_epi32(k176, e));
    // Division by 256 truncated toward zero.
    const __m256i h = _mm256_srai_epi32(
        _mm256_add_epi32(num, _mm256_and_si256(_mm256_srai_epi32(num, 31), _mm256_set1_epi32(255))), 8);
    const __m256i magnitude = _mm256_abs_epi32(h);
    const __m256i inBand = _mm256_andnot_si256(_mm256_cmpgt_epi32(magnitude, band), active);
    const __m256i falling =
        _mm256_and_si256(_mm256_andnot_si256(inBand, active), _mm256_cmpgt_epi32(cutoff, magnitude));
    const __m256i wg = _mm256_mullo_epi32(w, _mm256_sub_epi32(cutoff, magnitude));
    // The quotients only where a lane falls (few on most images).
    __m256i quotient = _mm256_setzero_si256();
    if constexpr (kFloats) {
      if (!_mm256_testz_si256(falling, falling))
        quotient = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(wg), bandF));
    } else if (!_mm256_testz_si256(falling, falling)) {
      const __m128i quotientLow = _mm256_cvttpd_epi32(
          _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wg)), bandD));
      const __m128i quotientHigh = _mm256_cvttpd_epi32(
          _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wg, 1)), bandD));
      quotient = _mm256_set_m128i(quotientHigh, quotientLow);
    }
    const __m256i est = _mm256_or_si256(_mm256_and_si256(inBand, _mm256_mullo_epi32(w, h)),
                                        _mm256_and_si256(falling, _mm256_sign_epi32(wg, h)));
    const __m256i wt = _mm256_or_si256(_mm256_and_si256(inBand, w), _mm256_and_si256(falling, quotient));
    BandStoreRecordsAvx2(out + x, e, est, wt);
  }
}

// The records of the samples below count - count % 16, sixteen at a time on 16-bit lanes (the
// rest are the caller's). The caller has checked that the limits are as derived with
// 4 t1 <= 32767 and 2 t2 <= 22527, and that w g + t2 < 2^24 (the falling quotient through
// floats). The sums and differences saturate at 0..65535 without changing a result: an
// activity of 65535 or more and |a + b - 2 e| of 65535 or more (|h| >= 22527) both lie beyond
// the limits, and where one of the saturating halves of a + b - 2 e saturates the other is 0,
// so that its sign holds. |h| = floor(88 |a + b - 2 e| / 256) is the high half of
// |a + b - 2 e| x 22528; the weight is min(4 t1 - activity, 3 t1) (0 beyond 4 t1).
__attribute__((target("avx2"))) inline __m256i BandAbsDiff16Avx2(__m256i p, __m256i q) {
  return _mm256_or_si256(_mm256_subs_epu16(p, q), _mm256_subs_epu16(q, p));
}

__attribute__((target("avx2"))) void BandEstimate16Avx2(const uint16_t* in, _VEKEBANDNRBAYERPIXEL* out, int32_t count,
                                                        const BandLimits& l) {
  const __m256i activityLimit = _mm256_set1_epi16(static_cast<int16_t>(l.activity));
  const __m256i full = _mm256_set1_epi16(static_cast<int16_t>(l.full));
  const __m256i band = _mm256_set1_epi16(static_cast<int16_t>(l.band));
  const __m256i cutoff = _mm256_set1_epi16(static_cast<int16_t>(l.cutoff));
  const __m256i k22528 = _mm256_set1_epi16(22528), zero = _mm256_setzero_si256();
  const __m256 bandF = _mm256_set1_ps(static_cast<float>(l.band));
  for (int32_t x = 0; x + 16 <= count; x += 16) {
    const auto* p = reinterpret_cast<const __m256i*>(in + x);
    const __m256i e = _mm256_loadu_si256(p), a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x - 2)),
                  b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 2)),
                  c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x - 4)),
                  d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 4));
    const __m256i activity = _mm256_adds_epu16(_mm256_adds_epu16(BandAbsDiff16Avx2(a, b), BandAbsDiff16Avx2(c, e)), BandAbsDiff16Avx2(d, e));
    const __m256i w = _mm256_min_epu16(_mm256_subs_epu16(activityLimit, activity), full);
    const __m256i rise = _mm256_adds_epu16(_mm256_subs_epu16(a, e), _mm256_subs_epu16(b, e));
    const __m256i fall = _mm256_adds_epu16(_mm256_subs_epu16(e, a), _mm256_subs_epu16(e, b));
    const __m256i down = _mm256_subs_epu16(fall, rise);  // not 0 where h < 0
    const __m256i magnitude = _mm256_mulhi_epu16(_mm256_or_si256(_mm256_subs_epu16(rise, fall), down), k22528);
    const __m256i inBand = _mm256_cmpeq_epi16(_mm256_subs_epu16(magnitude, band), zero);
    const __m256i g = _mm256_subs_epu16(cutoff, magnitude);  // 0 from the cutoff on
    const __m256i fallingG = _mm256_andnot_si256(inBand, g);
    const __m256i m = _mm256_blendv_epi8(g, magnitude, inBand);
    // m with h's sign: up - (m ^ up) is m where up is all ones, -m where it is 0.
    const __m256i up = _mm256_cmpeq_epi16(down, zero);
    const __m256i signedM = _mm256_sub_epi16(up, _mm256_xor_si256(m, up));
    const __m256i estLow = _mm256_mullo_epi16(w, signedM), estHigh = _mm256_mulhi_epi16(w, signedM);
    const __m256i bandW = _mm256_and_si256(w, inBand);
    // 32-bit lanes of pixels 0-3 and 8-11 (first) and 4-7 and 12-15 (second).
    __m256i est[2] = {_mm256_unpacklo_epi16(estLow, estHigh), _mm256_unpackhi_epi16(estLow, estHigh)};
    __m256i weight[2] = {_mm256_unpacklo_epi16(bandW, zero), _mm256_unpackhi_epi16(bandW, zero)};
    __m256i value[2] = {_mm256_unpacklo_epi16(e, zero), _mm256_unpackhi_epi16(e, zero)};
    if (!_mm256_testz_si256(fallingG, fallingG)) {
      // floor(w g / t2) where a lane falls, else 0 / t2.
      const __m256i pLow = _mm256_mullo_epi16(w, fallingG), pHigh = _mm256_mulhi_epu16(w, fallingG);
      const __m256i p[2] = {_mm256_unpacklo_epi16(pLow, pHigh), _mm256_unpackhi_epi16(pLow, pHigh)};
      for (int32_t k = 0; k < 2; ++k)
        weight[k] = _mm256_or_si256(weight[k], _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p[k]), bandF)));
    }
    BandStoreRecordsAvx2(out + x, _mm256_permute2x128_si256(value[0], value[1], 0x20),
                         _mm256_permute2x128_si256(est[0], est[1], 0x20),
                         _mm256_permute2x128_si256(weight[0], weight[1], 0x20));
    BandStoreRecordsAvx2(out + x + 8, _mm256_permute2x128_si256(value[0], value[1], 0x31),
                         _mm256_permute2x128_si256(est[0], est[1], 0x31),
                         _mm256_permute2x128_si256(weight[0], weight[1], 0x31));
  }
}
#endif

}  // namespace bandnr

// ---- preprocess ----

int32_t VekEISFilterBandNRD200Preprocess::EstimateBayerLine(const uint16_t* in, _VEKEBANDNRBAYERPIXEL* out,
                                                            int32_t count, int32_t lanes) const {
  int32_t x = 0;
  int32_t used = 1;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  // The vector form holds for limits as derived (not saturated) whose products stay in 32 bits.
  const int64_t t1 = m_FlatLimit, t2 = m_BandLimit;
  const bool limitsFit = t1 >= 0 && m_FullWeight == 3 * t1 && m_ActivityLimit == 4 * t1 && t2 >= 1 &&
                         m_BandCutoff == 2 * t2 && 3 * t1 * bandnr::kBandMaxEstimate <= INT32_MAX;
  // A falling weight's w g stays below 3 t1 t2.
  const bool floatQuotients = limitsFit && (3 * t1 + 1) * t2 < (int64_t{1} << 24);
  const bandnr::BandLimits limits{m_FlatLimit, m_FullWeight, m_ActivityLimit, m_BandLimit, m_BandCutoff};
  if ((lanes == 0 || lanes == 16) && s_avx2 && floatQuotients && 4 * t1 <= 32767 && 2 * t2 <= 22527) {
    bandnr::BandEstimate16Avx2(in, out, count, limits);
    x = count - count % 16;
    used = 16;
  } else if ((lanes == 0 || lanes == 8) && s_avx2 && limitsFit) {
    if (floatQuotients) {
      bandnr::BandEstimateAvx2<true>(in, out, count, limits);
    } else {
      bandnr::BandEstimateAvx2<false>(in, out, count, limits);
    }
    x = count - count % 8;
    used = 8;
  }
#else
  (void)lanes;
#endif
  for (; x < count; ++x) {
    _VEKEBANDNRBAYERPIXEL& o = out[x];
    o.value = in[x];
    o.reserved = 0;
    Estimate(in[x], in[x - 2], in[x + 2], in[x - 4], in[x + 4], &o.estimate, &o.weight);
  }
  return used;
}

int16_t VekEISFilterBandNRD200Preprocess::Set(double flat, double band) {
  m_FlatFactor = flat;
  m_BandFactor = band;
  return 0;
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterBandNRD200Preprocess::GetPixelFormat() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_48) ? VekEImageTypeDefine::PF_PRIVATE_4032
                                                                    : VekEImageTypeDefine::PF_CNR_PRIVATE_3;
}

int32_t VekEISFilterBandNRD200Preprocess::GetPixelBytes() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_48) ? 32 : 12;
}

int16_t VekEISFilterBandNRD200Preprocess::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);  // lets the source go
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_BAYER && format != VekEImageTypeDefine::PF_48) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterBandNRD200Preprocess::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 4;
  *marginY = 0;
  int32_t m = 0;
  if (const VekEImageServer* src = GetSrc()) {
    const _VEKZPIXEL64 max = src->GetPixelMaxValue();
    m = std::max({int32_t{max.b}, int32_t{max.g}, int32_t{max.r}});
  }
  // The derived limits saturate at the 32-bit range, so that no factor makes them wrap.
  const int64_t t1 = bandnr::RoundSat32(m * m_FlatFactor * 3);
  const int64_t t2 = bandnr::RoundSat32(m * m_BandFactor);
  m_FlatLimit = static_cast<int32_t>(t1);
  m_FullWeight = Sat32(3 * t1);
  m_ActivityLimit = Sat32(4 * t1);
  m_BandLimit = static_cast<int32_t>(t2);
  m_BandCutoff = Sat32(2 * t2);
  return 0;
}

int16_t VekEISFilterBandNRD200Preprocess::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                        _VEKZPIXEL32* /*monitor*/, int32_t threadFlag,
                                                        int32_t threadNum) {
  if (GetPixelFormat() == VekEImageTypeDefine::PF_PRIVATE_4032) {
    const auto* in = reinterpret_cast<const uint16_t*>(rows[0]);
    auto* out = static_cast<_VEKEBANDNRPIXEL48*>(dst);
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      _VEKEBANDNRPIXEL48& o = out[x];
      const uint16_t* e = in + 3 * static_cast<ptrdiff_t>(x);
      o.b = e[0];
      o.g = e[1];
      o.r = e[2];
      o.reserved = 0;
      for (int c = 0; c < 3; ++c)
        Estimate(e[c], e[c - 6], e[c + 6], e[c - 12], e[c + 12], &o.estimate[c], &o.weight[c]);
    });
  } else {
    const auto* in = reinterpret_cast<const uint16_t*>(rows[0]);
    auto* out = static_cast<_VEKEBANDNRBAYERPIXEL*>(dst);
    if (threadNum < 2 && m_Lanes != 1) {
      EstimateBayerLine(in, out, count, m_Lanes);
      return 0;
    }
    ForEachItem(threadFlag, threadNum, [&](int32_t x) {
      _VEKEBANDNRBAYERPIXEL& o = out[x];
      o.value = in[x];
      o.reserved = 0;
      Estimate(in[x], in[x - 2], in[x + 2], in[x - 4], in[x + 4], &o.estimate, &o.weight);
    });
  }
  return 0;
}

int16_t VekEISFilterBandNRD200Preprocess::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                         VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFLT64(m_FlatFactor);
  own.SetFLT64(m_BandFactor);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 4, 0);
  return 0;
}

// ---- band ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterBandNRD200::GetPixelFormat() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_PRIVATE_4032) ? VekEImageTypeDefine::PF_48
                                                                              : VekEImageTypeDefine::PF_BAYER;
}

int32_t VekEISFilterBandNRD200::GetPixelBytes() const {
  return bandnr::SourceIsRGB(GetSrc(), VekEImageTypeDefine::PF_PRIVATE_4032) ? 6 : 2;
}

int16_t VekEISFilterBandNRD200::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);  // lets the source go
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_CNR_PRIVATE_3 && format != VekEImageTypeDefine::PF_PRIVATE_4032) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterBandNRD200::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 0;
  *marginY = 16;
  m_bSums = 0;
  m_bNarrowSums = 0;
  m_bNarrowOff = 0;
  return 0;
}

namespace bandnr {

// The weight (above 0, else 0), the estimate that goes with it and the sample of value i of a
// line of records (i: pixel x channels + channel).
struct BayerRecord {
  static constexpr int32_t kChannels = 1;
  static int64_t Weight(const unsigned char* row, size_t i) {
    const int32_t w = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i].weight;
    return w > 0 ? w : 0;
  }
  static int64_t Estimate(const unsigned char* row, size_t i) {
    const _VEKEBANDNRBAYERPIXEL& p = reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i];
    return p.weight > 0 ? p.estimate : 0;
  }
  static int64_t Value(const unsigned char* row, size_t i) {
    return reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(row)[i].value;
  }
};
struct RGBRecord {
  static constexpr int32_t kChannels = 3;
  static int64_t Weight(const unsigned char* row, size_t i) {
    const int32_t w = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3].weight[i % 3];
    return w > 0 ? w : 0;
  }
  static int64_t Estimate(const unsigned char* row, size_t i) {
    const _VEKEBANDNRPIXEL48& p = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3];
    return p.weight[i % 3] > 0 ? p.estimate[i % 3] : 0;
  }
  static int64_t Value(const unsigned char* row, size_t i) {
    const _VEKEBANDNRPIXEL48& p = reinterpret_cast<const _VEKEBANDNRPIXEL48*>(row)[i / 3];
    return i % 3 == 0 ? p.b : (i % 3 == 1 ? p.g : p.r);
  }
};

}  // namespace bandnr

namespace bandnr {

// One record's terms of the column sums: its weight when above 0, else 0, and the estimate
// that goes with it.
inline void BandTerms(const _VEKEBANDNRBAYERPIXEL& p, int64_t* weight, int64_t* estimate) {
  *weight = p.weight > 0 ? p.weight : 0;
  *estimate = p.weight > 0 ? p.estimate : 0;
}

#if defined(__x86_64__)
// The 64-bit words at bytes 0, 12, 24 and 36 from p (four records apart; 48 bytes read).
__attribute__((target("avx2"))) inline __m256i BandRecordWordsAvx2(const unsigned char* p) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 12));
  return _mm256_blend_epi32(_mm256_permute4x64_epi64(a, _MM_SHUFFLE(3, 3, 0, 0)),
                            _mm256_permute4x64_epi64(b, _MM_SHUFFLE(3, 3, 0, 0)), 0xCC);
}

// The terms of four records on 64-bit lanes, as BandTerms.
__attribute__((target("avx2"))) inline void BandTermsAvx2(const _VEKEBANDNRBAYERPIXEL* p, __m256i* weight,
                                                          __m256i* estimate) {
  // Estimate in the low half of each word, weight in the high half.
  const __m256i q = BandRecordWordsAvx2(reinterpret_cast<const unsigned char*>(p) + 4);
  const __m256i positive =
      _mm256_shuffle_epi32(_mm256_cmpgt_epi32(q, _mm256_setzero_si256()), _MM_SHUFFLE(3, 3, 1, 1));
  const __m256i kept = _mm256_and_si256(q, positive);
  *weight = _mm256_srli_epi64(kept, 32);
  // The low half sign-extended: (x ^ 2^31) - 2^31.
  const __m256i bit31 = _mm256_set1_epi64x(int64_t{1} << 31);
  *estimate = _mm256_sub_epi64(
      _mm256_xor_si256(_mm256_and_si256(kept, _mm256_set1_epi64x(0xFFFFFFFF)), bit31), bit31);
}

// Signed 64-bit lanes below 2^51 in magnitude as doubles, exactly.
__attribute__((target("avx2"))) inline __m256d BandToDoubleAvx2(__m256i v) {
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 2^52 + 2^51
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_castpd_si256(magic))), magic);
}

// The samples below count - count % 4, four at a time (the rest are the caller's). The sums
// stay below 2^37 in magnitude (32 records of 32-bit terms), so that doubles hold them and
// their quotient truncates as the integer one does; a quotient is clamped before it is
// converted, which leaves the clamped sum as it was.
__attribute__((target("avx2"))) void BandCorrectAvx2(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                                     const _VEKEBANDNRBAYERPIXEL* below,
                                                     const _VEKEBANDNRBAYERPIXEL* above, int64_t* sumWeight,
                                                     int64_t* sumEstimate, int32_t count) {
  const __m256d one = _mm256_set1_pd(1.0), low = _mm256_set1_pd(0.0), high = _mm256_set1_pd(65535.0);
  const __m256d limit = _mm256_set1_pd(131072.0);
  for (int32_t x = 0; x + 4 <= count; x += 4) {
    __m256i wBelow, eBelow, wCurrent, eCurrent, wAbove, eAbove;
    BandTermsAvx2(below + x, &wBelow, &eBelow);
    BandTermsAvx2(current + x, &wCurrent, &eCurrent);
    BandTermsAvx2(above + x, &wAbove, &eAbove);
    auto* sw = reinterpret_cast<__m256i*>(sumWeight + x);
    auto* sv = reinterpret_cast<__m256i*>(sumEstimate + x);
    const __m256i w = _mm256_add_epi64(_mm256_loadu_si256(sw), wBelow);
    const __m256i e = _mm256_add_epi64(_mm256_loadu_si256(sv), eBelow);
    _mm256_storeu_si256(sw, _mm256_sub_epi64(w, wAbove));
    _mm256_storeu_si256(sv, _mm256_sub_epi64(e, eAbove));
    // A weight of 0 has only estimates of 0: 0 / 1 leaves the sample.
    const __m256d weight = _mm256_max_pd(BandToDoubleAvx2(_mm256_add_epi64(w, wCurrent)), one);
    __m256d q = _mm256_round_pd(_mm256_div_pd(BandToDoubleAvx2(_mm256_add_epi64(e, eCurrent)), weight),
                                _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    q = _mm256_max_pd(_mm256_min_pd(q, limit), _mm256_sub_pd(low, limit));
    const __m256i values = _mm256_and_si256(
        BandRecordWordsAvx2(reinterpret_cast<const unsigned char*>(current + x)), _mm256_set1_epi64x(0xFFFF));
    const __m256d sum = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(BandToDoubleAvx2(values), q), low), high);
    const __m128i s32 = _mm256_cvttpd_epi32(sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(s32, s32));
  }
}
#endif

}  // namespace bandnr

int32_t VekEISFilterBandNRD200::CorrectBayerLine(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                                 const _VEKEBANDNRBAYERPIXEL* below,
                                                 const _VEKEBANDNRBAYERPIXEL* above, int64_t* sumWeight,
                                                 int64_t* sumEstimate, int32_t count, int32_t lanes) {
  int32_t x = 0;
  int32_t used = 1;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  if ((lanes == 0 || lanes == 4) && s_avx2) {
    bandnr::BandCorrectAvx2(out, current, below, above, sumWeight, sumEstimate, count);
    x = count - count % 4;
    used = 4;
  }
#else
  (void)lanes;
#endif
  for (; x < count; ++x) {
    int64_t wBelow, eBelow, wCurrent, eCurrent, wAbove, eAbove;
    bandnr::BandTerms(below[x], &wBelow, &eBelow);
    bandnr::BandTerms(current[x], &wCurrent, &eCurrent);
    bandnr::BandTerms(above[x], &wAbove, &eAbove);
    sumWeight[x] += wBelow;
    sumEstimate[x] += eBelow;
    const int64_t w = sumWeight[x] + wCurrent;
    const int64_t e = sumEstimate[x] + eCurrent;
    const int64_t value = current[x].value;
    out[x] = static_cast<uint16_t>(w > 0 ? std::clamp<int64_t>(value + VekZTruncDiv(e, w), 0, 65535) : value);
    sumWeight[x] -= wAbove;
    sumEstimate[x] -= eAbove;
  }
  return used;
}

template <class Record>
void VekEISFilterBandNRD200::CorrectLine(uint16_t* out, unsigned char** rows, int32_t count, int32_t line) {
  if constexpr (std::is_same_v<Record, bandnr::BayerRecord>) {
    if ((m_Lanes == 0 || m_Lanes == 8) && !m_bNarrowOff) {
      if (CorrectBayerNarrow(out, rows, count, line)) return;
      m_bNarrowOff = 1;
    }
  }
  const size_t n = static_cast<size_t>(count) * Record::kChannels;
  const int32_t parity = line & 1;
  if (!m_bSums || line != m_NextLine || m_SumWeight[0].size() != n) {
    // From the window: this line's parity over rows -16 to +14, the other's over -15 to +15.
    for (int32_t p = 0; p < 2; ++p) {
      m_SumWeight[p].assign(n, 0);
      m_SumEstimate[p].assign(n, 0);
    }
    for (int32_t k = -16; k <= 15; ++k) {
      const int32_t p = (k & 1) ? parity ^ 1 : parity;
      int64_t* w = m_SumWeight[p].data();
      int64_t* v = m_SumEstimate[p].data();
      for (size_t i = 0; i < n; ++i) {
        w[i] += Record::Weight(rows[k], i);
        v[i] += Record::Estimate(rows[k], i);
      }
    }
    m_bSums = 1;
  }
  int64_t* sw = m_SumWeight[parity].data();
  int64_t* sv = m_SumEstimate[parity].data();
  m_NextLine = line + 1;
  if constexpr (std::is_same_v<Record, bandnr::BayerRecord>) {
    if (m_Lanes != 1) {
      // The 64-bit sums with AVX2 where the processor has it (m_Lanes 0 or 8 after a term
      // beyond the 32-bit sums' range).
      auto row = [rows](int32_t k) { return reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(rows[k]); };
      CorrectBayerLine(out, row(0), row(16), row(-16), sw, sv, count, m_Lanes == 4 ? 4 : 0);
      return;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // Rows -16 to +16 of this parity, the current one twice.
    sw[i] += Record::Weight(rows[16], i);
    sv[i] += Record::Estimate(rows[16], i);
    const int64_t w = sw[i] + Record::Weight(rows[0], i);
    const int64_t e = sv[i] + Record::Estimate(rows[0], i);
    const int64_t value = Record::Value(rows[0], i);
    out[i] = static_cast<uint16_t>(w > 0 ? std::clamp<int64_t>(value + VekZTruncDiv(e, w), 0, 65535) : value);
    // Ready for the line two below.
    sw[i] -= Record::Weight(rows[-16], i);
    sv[i] -= Record::Estimate(rows[-16], i);
  }
}

int16_t VekEISFilterBandNRD200::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                              _VEKZPIXEL32* /*monitor*/, int32_t /*threadFlag*/, int32_t /*threadNum*/) {
  // One thread (the stage's ability is 1) and whole lines, pulled from the top: the sums run
  // down the columns.
  const int32_t line = m_CurrentLine;
  if (GetPixelFormat() == VekEImageTypeDefine::PF_48)
    CorrectLine<bandnr::RGBRecord>(static_cast<uint16_t*>(dst), rows, count, line);
  else
    CorrectLine<bandnr::BayerRecord>(static_cast<uint16_t*>(dst), rows, count, line);
  return 0;
}

int16_t VekEISFilterBandNRD200::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 16);
  return 0;
}
