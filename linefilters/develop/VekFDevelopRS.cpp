#include "VekFDevelopRS.h"

#include <cmath>
#include <vector>

#include "VekFDevelopMosaicLanes.h"
#include "VekZMath.h"

namespace {

bool IsOne(double v) { return v >= 1.0 - VekZMath::m_allowance && v <= 1.0 + VekZMath::m_allowance; }

uint16_t Blend(double w, int32_t a, int32_t b) {
  const double v = std::trunc((1 - w) * a + w * b);
  return static_cast<uint16_t>(!(v > 0) ? 0 : v >= 65535 ? 65535 : v);
}

void Put(_VEKZPIXEL48& p, uint16_t v) { p.b = p.g = p.r = v; }

// Resamples the sites of one parity (0 red in the red word, 1 blue in the blue word).
// Calls pick(i, l, m, w) for each site of the parity that takes a blend.
template <typename F>
void ForEachSitePick(double scale, int32_t count, int32_t parity, F pick) {
  for (int32_t i = parity; i < count; i += 2) {
    const double s = VekFDevelopRS::SourcePosition(scale, i, count, count);
    int32_t l = 0, m = 0;
    if (!VekFDevelopRS::Pair(s, parity, count, &l, &m)) continue;
    pick(i, l, m, (s - l) / 2);
  }
}

void ResampleSites(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count, int32_t parity) {
  ForEachSitePick(scale, count, parity, [&](int32_t i, int32_t l, int32_t m, double w) {
    Put(dst[i], parity == 0 ? Blend(w, src[l].r, src[m].r) : Blend(w, src[l].b, src[m].b));
  });
}

#if VEKF_MOSAIC_LANES
// Blend of four pairs of samples (32-bit lanes) with weights w as Blend makes it: the same
// products and sum, not above 0 (NaN included) 0, 65535 or more 65535, else truncated.
__attribute__((target("avx2"), always_inline)) inline __m128i ResampleBlendFour(__m256d w, __m128i a, __m128i b) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, w), _mm256_cvtepi32_pd(a)),
                                  _mm256_mul_pd(w, _mm256_cvtepi32_pd(b)));
  const __m256d limited =
      _mm256_and_pd(_mm256_min_pd(v, _mm256_set1_pd(65535.0)), _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
  return _mm256_cvttpd_epi32(limited);
}

// Words 0, 6, 12 and 18 from words (24 read) in 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i ResampleEveryOtherSite(const uint16_t* words) {
  const __m128i pickFirst = _mm_setr_epi8(0, 1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pickSecond = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 12, 13, -1, -1);
  return _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), pickFirst),
                      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 12)), pickSecond));
}

// Writes four values (32-bit lanes, within 0 .. 65535) into all three words of the pixels of
// parity among out[0 .. 7], the other pixels untouched.
class ResampleSpread {
 public:
  __attribute__((target("avx2"))) explicit ResampleSpread(int32_t parity) {
    // Each 16-byte part of the 48 bytes of eight pixels: the result word for each byte; -1
    // keeps the pixel's byte.
    static const int8_t kSpread[2][3][16] = {
        {{0, 1, 0, 1, 0, 1, -1, -1, -1, -1, -1, -1, 2, 3, 2, 3},
         {2, 3, -1, -1, -1, -1, -1, -1, 4, 5, 4, 5, 4, 5, -1, -1},
         {-1, -1, -1, -1, 6, 7, 6, 7, 6, 7, -1, -1, -1, -1, -1, -1}},
        {{-1, -1, -1, -1, -1, -1, 0, 1, 0, 1, 0, 1, -1, -1, -1, -1},
         {-1, -1, 2, 3, 2, 3, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5},
         {4, 5, 4, 5, -1, -1, -1, -1, -1, -1, 6, 7, 6, 7, 6, 7}}};
    m_spread0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread[parity][0]));
    m_spread1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread[parity][1]));
    m_spread2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread[parity][2]));
  }
  // The other pixels taken from kept[0 .. 7] (which may be out itself).
  __attribute__((target("avx2"), always_inline)) void Put(_VEKZPIXEL48* out, const _VEKZPIXEL48* kept,
                                                          __m128i values) const {
    // pshufb leaves 0 where the control is -1; blendv takes the kept byte there (its sign bit).
    const __m128i words = _mm_packus_epi32(values, values);
    auto* parts = reinterpret_cast<__m128i*>(out);
    const auto* keptParts = reinterpret_cast<const __m128i*>(kept);
    const __m128i kept0 = _mm_loadu_si128(keptParts), kept1 = _mm_loadu_si128(keptParts + 1);
    const __m128i kept2 = _mm_loadu_si128(keptParts + 2);
    _mm_storeu_si128(parts, _mm_blendv_epi8(_mm_shuffle_epi8(words, m_spread0), kept0, m_spread0));
    _mm_storeu_si128(parts + 1, _mm_blendv_epi8(_mm_shuffle_epi8(words, m_spread1), kept1, m_spread1));
    _mm_storeu_si128(parts + 2, _mm_blendv_epi8(_mm_shuffle_epi8(words, m_spread2), kept2, m_spread2));
  }

 private:
  __m128i m_spread0, m_spread1, m_spread2;
};

// Site picks k from 0 while four remain: the red (parity 0) or blue (1) samples of src at the
// picks' left and right sites blended into all three words of out at the picks' sites. Four
// picks of four sites in a row, each from the same two neighbours, take their samples and
// write their sites eight pixels at a time; others go through gathers. The picks done.
__attribute__((target("avx2"))) int32_t ResamplePicksFour(const int32_t* sites, const int32_t* lefts,
                                                          const int32_t* rights, const double* weights, int32_t count,
                                                          int32_t parity, const _VEKZPIXEL48* src, _VEKZPIXEL48* out,
                                                          int32_t width) {
  // Red: the green and red words of the pixel, red the high half; blue: blue and green, blue
  // the low half. Either way the four bytes lie inside the pixel.
  const auto* bytes = reinterpret_cast<const int*>(src);
  const auto* words = reinterpret_cast<const uint16_t*>(src);
  const int32_t own = parity == 0 ? 2 : 0;  // the sample's word in its pixel
  const __m128i six = _mm_set1_epi32(6), offset = _mm_set1_epi32(parity == 0 ? 2 : 0);
  const __m128i low = _mm_set1_epi32(0xffff), steps = _mm_setr_epi32(0, 2, 4, 6);
  const ResampleSpread spread(parity);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sites + k));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lefts + k));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rights + k));
    const __m256d w = _mm256_loadu_pd(weights + k);
    const int32_t first = sites[k], left = lefts[k];
    const __m128i row = _mm_add_epi32(_mm_set1_epi32(first), steps);
    const bool inRow = _mm_movemask_epi8(_mm_and_si128(
                           _mm_cmpeq_epi32(i, row),
                           _mm_and_si128(_mm_cmpeq_epi32(l, _mm_add_epi32(row, _mm_set1_epi32(left - first))),
                                         _mm_cmpeq_epi32(m, _mm_add_epi32(l, _mm_set1_epi32(2)))))) == 0xffff;
    // The right neighbours' 24 words end inside the line, and so do the eight pixels written.
    if (inRow && left >= 0 && int64_t{left} + 2 + 8 <= width && first - parity >= 0 &&
        int64_t{first} - parity + 8 <= width) {
      const __m128i a = ResampleEveryOtherSite(words + 3 * size_t(left) + own);
      const __m128i b = ResampleEveryOtherSite(words + 3 * size_t(left + 2) + own);
      spread.Put(out + first - parity, out + first - parity, ResampleBlendFour(w, a, b));
      continue;
    }
    __m128i a = _mm_i32gather_epi32(bytes, _mm_add_epi32(_mm_mullo_epi32(l, six), offset), 1);
    __m128i b = _mm_i32gather_epi32(bytes, _mm_add_epi32(_mm_mullo_epi32(m, six), offset), 1);
    if (parity == 0) {
      a = _mm_srli_epi32(a, 16);
      b = _mm_srli_epi32(b, 16);
    } else {
      a = _mm_and_si128(a, low);
      b = _mm_and_si128(b, low);
    }
    alignas(16) int32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), ResampleBlendFour(w, a, b));
    for (int32_t j = 0; j < 4; ++j) Put(out[sites[k + j]], static_cast<uint16_t>(v[j]));
  }
  return k;
}

// Columns from 0 while eight pixels remain: at the sites of parity the red (parity 0) or blue
// (1) samples of lines a and b blended with weight w into all three words, the other pixels
// those of line kept. The first column not done.
__attribute__((target("avx2"))) int32_t ResampleColumnsFour(double w, int32_t parity, const _VEKZPIXEL48* a,
                                                            const _VEKZPIXEL48* b, const _VEKZPIXEL48* kept,
                                                            _VEKZPIXEL48* out, int32_t width) {
  // The four sites of eight pixels are words k, k + 6, k + 12 and k + 18 (k = 2 red, 3 blue).
  const int32_t k = parity == 0 ? 2 : 3;
  const ResampleSpread spread(parity);
  const __m256d weight = _mm256_set1_pd(w);
  int32_t x = 0;
  for (; int64_t{x} + 8 <= width; x += 8) {
    const __m128i sa = ResampleEveryOtherSite(reinterpret_cast<const uint16_t*>(a + x) + k);
    const __m128i sb = ResampleEveryOtherSite(reinterpret_cast<const uint16_t*>(b + x) + k);
    spread.Put(out + x, kept + x, ResampleBlendFour(weight, sa, sb));
  }
  return x;
}
#endif

}  // namespace

double VekFDevelopRS::SourcePosition(double scale, int32_t p, int32_t n, int32_t width) {
  const double half = n * 0.5, q = width * 0.25, c = p - half;
  double e = 1 / scale;
  if (std::fabs(c) - q > 0) e = e - (e - 1) * 0.3 * (std::fabs(c) - q) / q;
  return e * c + half;
}

bool VekFDevelopRS::Pair(double s, int32_t parity, int32_t n, int32_t* l, int32_t* m) {
  // The sites of the parity are first .. last; none in an extent too short.
  const int32_t first = parity, last = ((n - 1 - parity) & ~1) + parity;
  if (last < first) return false;
  const double f = std::floor(s + VekZMath::m_allowance);
  if (!(f > -4e9 && f < 4e9)) return false;  // beyond any line: keeps its value
  const int64_t F = static_cast<int64_t>(f);
  int64_t lo = parity == 0 ? (F & ~int64_t{1}) : ((F - 1) | 1);
  int64_t hi;
  if (lo < first) {
    lo = first;
    hi = std::min<int64_t>(first + 2, last);
  } else if (lo > last) {
    return false;
  } else {
    hi = std::min<int64_t>(lo + 2, last);
  }
  if (lo == hi) return false;
  *l = static_cast<int32_t>(lo);
  *m = static_cast<int32_t>(hi);
  return true;
}

void ResampleLineH_R(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count) {
  ResampleSites(scale, dst, src, count, 0);
}

void ResampleLineH_B(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count) {
  if (count <= 1) return;
  ResampleSites(scale, dst, src, count, 1);
}

int16_t VekFDevelopRS::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopRSParam)));
}

int16_t VekFDevelopRS::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopRSParam*>(param));
}

int16_t VekFDevelopRS::MakeDefaultParamStatic(_VekFDevelopRSParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopRSParam{};
  param->red_scale = param->blue_scale = 1.0;
  return 0;
}

int16_t VekFDevelopRS::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopRS::IsPixelConvert() { return 0; }

int16_t VekFDevelopRS::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_Param = *static_cast<const _VekFDevelopRSParam*>(param);
  else
    MakeDefaultParamStatic(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_SrcFunc = func;
  m_OutputLines = 0;
  status = VekFBuffer::Open(src, &VekFDevelopRS::GetRSLineH, 9);
  if (status != 0) return status;
  if (m_RawLine.NewFunc(src->width, 1) == nullptr) return -1;
  // Every line's sites of a colour take the same pairs and weights.
  for (int32_t parity = 0; parity < 2; ++parity) {
    m_PickSite[parity].DeleteFunc();
    m_PickLeft[parity].DeleteFunc();
    m_PickRight[parity].DeleteFunc();
    m_PickWeight[parity].DeleteFunc();
    m_PickCount[parity] = 0;
    const double scale = parity == 0 ? m_Param.red_scale : m_Param.blue_scale;
    if (IsOne(scale) || (parity == 1 && src->width <= 1)) continue;
    const int32_t most = (src->width + 1) / 2;
    int32_t* sites = m_PickSite[parity].NewFunc(most, 1);
    int32_t* lefts = m_PickLeft[parity].NewFunc(most, 1);
    int32_t* rights = m_PickRight[parity].NewFunc(most, 1);
    double* weights = m_PickWeight[parity].NewFunc(most, 1);
    if (sites == nullptr || lefts == nullptr || rights == nullptr || weights == nullptr) {
      m_PickSite[parity].DeleteFunc();
      continue;
    }
    int32_t& n = m_PickCount[parity];
    ForEachSitePick(scale, src->width, parity, [&](int32_t i, int32_t l, int32_t m, double w) {
      sites[n] = i;
      lefts[n] = l;
      rights[n] = m;
      weights[n] = w;
      ++n;
    });
  }
  return 0;
}

int16_t VekFDevelopRS::GetRSLineH(void* stage, void* line, int32_t row) {
  auto* self = static_cast<VekFDevelopRS*>(stage);
  // A failing source ends the pass: its status goes back to the caller.
  const int16_t status = self->m_SrcFunc(self->m_SrcContext, self->m_RawLine.GetPtr());
  if (status != 0) return status;
  const int32_t width = self->m_SrcInfo.width;
  auto* out = static_cast<_VEKZPIXEL48*>(line);
  std::memcpy(out, self->m_RawLine.GetPtr(), static_cast<size_t>(width) * sizeof(_VEKZPIXEL48));
  const int32_t parity = row & 1;
  const double scale = parity == 0 ? self->m_Param.red_scale : self->m_Param.blue_scale;
  if (!IsOne(scale)) {
    const _VEKZPIXEL48* src = self->m_RawLine.GetPtr();
    const int32_t* sites = self->m_PickSite[parity].GetPtr();
    if (sites != nullptr) {
      const int32_t n = self->m_PickCount[parity];
      const int32_t* lefts = self->m_PickLeft[parity].GetPtr();
      const int32_t* rights = self->m_PickRight[parity].GetPtr();
      const double* weights = self->m_PickWeight[parity].GetPtr();
      int32_t k = 0;
#if VEKF_MOSAIC_LANES
      if (self->m_lanes && VekFMosaicHasLanes())
        k = ResamplePicksFour(sites, lefts, rights, weights, n, parity, src, out, width);
#endif
      if (parity == 0)
        for (; k < n; ++k) Put(out[sites[k]], Blend(weights[k], src[lefts[k]].r, src[rights[k]].r));
      else
        for (; k < n; ++k) Put(out[sites[k]], Blend(weights[k], src[lefts[k]].b, src[rights[k]].b));
    } else if (parity == 0) {
      ResampleLineH_R(scale, out, src, width);
    } else {
      ResampleLineH_B(scale, out, src, width);
    }
  }
  return 0;
}

int16_t VekFDevelopRS::GetLine(void* context, void* dst) {
  m_SrcContext = context;
  unsigned char* window[9] = {};
  const int16_t status = VekFBuffer::GetLine(this, window);
  if (status != 0) return status;
  const int32_t width = m_SrcInfo.width, y = m_OutputLines++;
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  const auto* centre = reinterpret_cast<const _VEKZPIXEL48*>(window[4]);
  const auto copyFrom = [&](int32_t x) {
    if (x < width) std::memcpy(out + x, centre + x, static_cast<size_t>(width - x) * sizeof(_VEKZPIXEL48));
  };
  const int32_t parity = y & 1;
  const double scale = parity == 0 ? m_Param.red_scale : m_Param.blue_scale;
  if (IsOne(scale)) {
    copyFrom(0);
    return 0;
  }
  // The pair of same-colour lines lies inside the image: the window's stand-ins for lines beyond
  // its edges are never read.
  const double s = SourcePosition(scale, y, m_SrcInfo.height, width);
  int32_t l = 0, m = 0;
  const bool paired = Pair(s, parity, m_SrcInfo.height, &l, &m);
  if (!paired || l - y + 4 < 0 || m - y + 4 > 8) {
    copyFrom(0);
    return paired ? -1 : 0;  // a pair beyond the window fails the line
  }
  const auto* a = reinterpret_cast<const _VEKZPIXEL48*>(window[l - y + 4]);
  const auto* b = reinterpret_cast<const _VEKZPIXEL48*>(window[m - y + 4]);
  const double w = (s - l) / 2;
  // Where the processor can, the line is made eight pixels at a time, the sites blended and the
  // others copied; the rest is copied, then its sites blended one at a time.
  int32_t done = 0;
#if VEKF_MOSAIC_LANES
  if (m_lanes && VekFMosaicHasLanes()) done = ResampleColumnsFour(w, parity, a, b, centre, out, width);
#endif
  copyFrom(done);
  for (int32_t x = done + parity; x < width; x += 2)
    Put(out[x], parity == 0 ? Blend(w, a[x].r, b[x].r) : Blend(w, a[x].b, b[x].b));
  return 0;
}

int16_t VekFDevelopRS::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  if (src == nullptr || func == nullptr || param == nullptr) return -1;
  auto* out = static_cast<_VekFDevelopRSParam*>(param);
  const int32_t width = src->width > 0 ? src->width : 0, height = src->height;
  std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width)), resampled(static_cast<size_t>(width));
  const int32_t bandFirst = std::max(0, height / 2 - 200), bandLast = std::min(height - 1, height / 2 + 200);
  double sum[2] = {0, 0};
  int32_t lines[2] = {0, 0};
  for (int32_t k = 0; k < height; ++k) {
    const int16_t status = func(context, line.data());
    if (status != 0) return status;
    if (k < bandFirst || k > bandLast) continue;
    const int32_t parity = k & 1;
    double best = 1e10, winner = 1.0;
    for (int32_t c = 0; c <= 40; ++c) {
      const double f = 0.998 + c * 0.0001;
      resampled = line;
      if (parity == 0)
        ResampleLineH_R(f, resampled.data(), line.data(), width);
      else
        ResampleLineH_B(f, resampled.data(), line.data(), width);
      int64_t n = 0;
      double squares = 0, previous = 0;
      for (int32_t l = 12; l <= width - 13; ++l) {
        if (!(l <= 3 * width / 8 || l >= 5 * width / 8)) continue;
        const _VEKZPIXEL48* p = resampled.data();
        double v;
        if (parity == 0)
          v = (l & 1) ? p[l].g - (p[l - 1].r + p[l + 1].r) / 2.0 : (p[l - 1].g + p[l + 1].g) / 2.0 - p[l].r;
        else
          v = (l & 1) ? p[l].b - (p[l - 1].g + p[l + 1].g) / 2.0 : (p[l - 1].b + p[l + 1].b) / 2.0 - p[l].g;
        if (l > 12) squares += (v - previous) * (v - previous);
        previous = v;
        ++n;
      }
      if (n == 0) continue;
      const double roughness = std::sqrt(squares / static_cast<double>(n));
      if (roughness < best) {
        best = roughness;
        winner = f;
      }
    }
    sum[parity] += winner;
    ++lines[parity];
  }
  if (lines[0] > 0) out->red_scale = (sum[0] / lines[0] + 1) / 2;
  if (lines[1] > 0) out->blue_scale = (sum[1] / lines[1] + 1) / 2;
  return 0;
}

int16_t VekFDevelopRS::Close() {
  m_RawLine.DeleteFunc();
  for (int32_t parity = 0; parity < 2; ++parity) {
    m_PickSite[parity].DeleteFunc();
    m_PickLeft[parity].DeleteFunc();
    m_PickRight[parity].DeleteFunc();
    m_PickWeight[parity].DeleteFunc();
  }
  m_PickCount[0] = m_PickCount[1] = 0;
  return VekFBuffer::Close();
}

int16_t VekFDevelopRS::End() {
  m_RawLine.DeleteFunc();
  return 0;
}
