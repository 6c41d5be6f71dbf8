#include "VekFDevelopSmartSharp.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "VekFDevelopMosaicLanes.h"
#include "VekFDevelopPixel.h"

namespace {

// The channels a source record asks to be sharpened: first word and count.
struct SmartSharpChannels {
  int32_t first;  // colour word (0 or 3)
  int32_t count;  // 3 or 1
};

SmartSharpChannels SmartSharpChannelsOf(const _VekFImageInfo& info) {
  if (info.bits == 64 && info.alpha == 5) return {3, 1};
  return {0, 3};
}

inline int32_t SmartSharpSign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int32_t SmartSharpSmooth(const _VekFSmartSharpParam& p, int32_t v) {
  const int32_t a = v < 0 ? -v : v;
  int32_t r = SmartSharpSign(v) * ((a - p.min_level) * p.smooth_gain / 256);
  if (r > a) r = a;
  if (r < -a) r = -a;
  return r;
}

int32_t SmartSharpGain(const _VekFSmartSharpParam& p, int32_t v) {
  const int32_t amount = v < 0 && p.dark_amount >= 0 ? p.dark_amount : p.amount;
  const int32_t a = v < 0 ? -v : v;
  int32_t m;
  if (a <= p.max_level) {
    m = amount * (a - p.min_level) / 256;
  } else {
    m = amount * (p.max_level - p.min_level) / 256 + (a - p.max_level) * p.high_gain / 256;
    if (m <= 0) m = 0;
  }
  return SmartSharpSign(v) * m;
}

}  // namespace

// ---- VekFSmartSharpPreprocess -------------------------------------------------------------

int16_t VekFSmartSharpPreprocess::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 36); }

int16_t VekFSmartSharpPreprocess::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFSmartSharpPreprocess::MakeDefaultParam(void*) { return 0; }

int16_t VekFSmartSharpPreprocess::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFSmartSharpPreprocess::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void*) {
  if (src == nullptr) return -1;
  const int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  if (dst != nullptr) *dst = *src;
  m_imageInfo = *src;
  m_sums.DeleteFunc();
  return VekFBuffer::Open(src, func, 5);
}

void VekFSmartSharpPreprocess::HighPassLine(_VekFSmartSharpPixel* out, const uint16_t* const* r, int32_t width,
                                            int32_t bits, uint8_t alpha) {
  _VekFImageInfo info{};
  info.bits = bits;
  info.alpha = alpha;
  const int32_t step = bits / 16;
  const SmartSharpChannels ch = SmartSharpChannelsOf(info);
  const uint16_t* centre = r[2];
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* c = centre + static_cast<size_t>(x) * step;
    std::memset(&out[x], 0, sizeof out[x]);
    out[x].w[0] = c[0];
    out[x].w[1] = c[1];
    out[x].w[2] = c[2];
    out[x].w[3] = step == 4 ? c[3] : 4087;
  }
  const int32_t last = width - 1;
  for (int32_t k = 0; k < ch.count; ++k) {
    const int32_t word = ch.first + k;
    const int32_t hpWord = ch.first == 3 ? 7 : 4 + k;
    // Column sums of the five lines, then a sliding sum of five columns.
    auto column = [&](int32_t x) {
      x = x < 0 ? 0 : x > last ? last : x;
      const size_t at = static_cast<size_t>(x) * step + word;
      return int32_t{r[0][at]} + r[1][at] + r[2][at] + r[3][at] + r[4][at];
    };
    int32_t s = 3 * column(0) + column(1) + column(2);
    for (int32_t x = 0; x < width; ++x) {
      if (x > 0) s += column(x + 2) - column(x - 3);
      const int32_t v = centre[static_cast<size_t>(x) * step + word];
      int32_t h = v - (s - v) / 24;
      h = h < -32768 ? -32768 : h > 32767 ? 32767 : h;
      out[x].w[hpWord] = static_cast<uint16_t>(static_cast<int16_t>(h));
    }
  }
}

int16_t VekFSmartSharpPreprocess::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  const uint16_t* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = reinterpret_cast<const uint16_t*>(rows[k]);
  auto* out = static_cast<_VekFSmartSharpPixel*>(dst);
  const int32_t width = m_imageInfo.width;
  if ((m_imageInfo.bits == 64 || m_imageInfo.bits == 48) && HasLanes() && width >= 1 && width <= INT32_MAX / 4 - 4 &&
      (m_sums.GetPtr() != nullptr || m_sums.Alloc((width + 4) * 4) != nullptr)) {
    HighPassLineLanes(out, r, width, m_imageInfo.bits, m_imageInfo.alpha, m_sums.GetPtr());
    return 0;
  }
  HighPassLine(out, r, width, m_imageInfo.bits, m_imageInfo.alpha);
  return 0;
}

int16_t VekFSmartSharpPreprocess::Close() {
  m_sums.DeleteFunc();
  VekFBuffer::Close();
  return 0;
}

int16_t VekFSmartSharpPreprocess::End() { return Close(); }

_VEKZRECT VekFSmartSharpPreprocess::GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) {
  return _VEKZRECT{-2, -2, 3, 3};
}

// ---- VekFSmartSharp -----------------------------------------------------------------------

int16_t VekFSmartSharp::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 36); }

int16_t VekFSmartSharp::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFSmartSharp::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFSmartSharpParam*>(param));
}

int16_t VekFSmartSharp::MakeDefaultParamStatic(_VekFSmartSharpParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFSmartSharpParam{0, 3, 32, 112, 128, 64, 200, -1, 0};
  return 0;
}

int16_t VekFSmartSharp::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFSmartSharp::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    MakeDefaultParamStatic(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;
  status = m_Preprocess.Open(src, nullptr, func, nullptr);
  if (status != 0) return status;
  _VekFImageInfo pre = *src;
  pre.bits = 128;
  return VekFBuffer::Open(&pre, &VekFSmartSharp::VekFPreprocessGetLineFunc, 3);
}

int16_t VekFSmartSharp::VekFPreprocessGetLineFunc(void* context, void* line) {
  auto* self = static_cast<VekFSmartSharp*>(context);
  return self->m_Preprocess.GetLine(self->m_Context, line);
}

int32_t VekFSmartSharp::Response(const _VekFSmartSharpParam& p, int32_t v, const int32_t* n) {
  const int32_t N = p.min_level;
  if ((v < 0 ? -v : v) <= N) return SmartSharpSmooth(p, v);
  // The second highest (for a positive value) or second lowest (negative) of the eight, without
  // branches on the data: a new value above the highest pushes the highest down to second.
  auto secondHighest = [](const int32_t* a) {
    int32_t first = a[0], second = INT32_MIN;
    for (int32_t k = 1; k < 8; ++k) {
      second = std::max(second, std::min(first, a[k]));
      first = std::max(first, a[k]);
    }
    return second;
  };
  auto secondLowest = [](const int32_t* a) {
    int32_t first = a[0], second = INT32_MAX;
    for (int32_t k = 1; k < 8; ++k) {
      second = std::min(second, std::max(first, a[k]));
      first = std::min(first, a[k]);
    }
    return second;
  };
  int32_t vv;
  if (v > N) {
    const int32_t s = secondHighest(n);
    if (v <= s) return SmartSharpGain(p, v);
    if (v - s < p.peak_range) {
      vv = s;
    } else {
      vv = 2 * s + p.peak_range - v;
      if (vv < -v) vv = -v;
    }
    if (vv <= 0) return vv;
  } else {
    const int32_t s = secondLowest(n);
    if (v >= s) return SmartSharpGain(p, v);
    if (s - v < p.peak_range) {
      vv = s;
    } else {
      vv = 2 * s - p.peak_range - v;
      if (vv > -v) vv = -v;
    }
    if (vv >= 0) return vv;
  }
  if ((vv < 0 ? -vv : vv) <= N) return SmartSharpSmooth(p, vv);
  return SmartSharpGain(p, vv);
}

namespace {

// Columns from .. to - 1 of one output line (SharpenLine).
void SharpenColumns(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width, int32_t bits, uint8_t alpha,
                    const _VekFSmartSharpParam& param, int32_t from, int32_t to) {
  _VekFImageInfo info{};
  info.bits = bits;
  info.alpha = alpha;
  const int32_t last = width - 1;
  const int32_t step = bits / 16;
  const SmartSharpChannels ch = SmartSharpChannelsOf(info);
  const _VekFSmartSharpPixel* up = rows[0];
  const _VekFSmartSharpPixel* mid = rows[1];
  const _VekFSmartSharpPixel* down = rows[2];
  int32_t mix = param.color_mix;
  mix = mix < 0 ? 0 : mix > 256 ? 256 : mix;
  for (int32_t x = from; x < to; ++x) {
    const int32_t xl = x > 0 ? x - 1 : 0, xr = x < last ? x + 1 : last;
    const _VekFSmartSharpPixel& c = mid[x];
    uint16_t* o = out + static_cast<size_t>(x) * step;
    for (int32_t k = 0; k < step; ++k) o[k] = c.w[k];
    int32_t r[3] = {0, 0, 0};
    for (int32_t k = 0; k < ch.count; ++k) {
      const int32_t hp = ch.first == 3 ? 7 : 4 + k;
      const int32_t v = static_cast<int16_t>(c.w[hp]);
      if ((v < 0 ? -v : v) <= param.min_level) {
        r[k] = SmartSharpSmooth(param, v);  // noise: the neighbours play no part
        continue;
      }
      const int32_t n[8] = {static_cast<int16_t>(up[xl].w[hp]),  static_cast<int16_t>(up[x].w[hp]),
                            static_cast<int16_t>(up[xr].w[hp]),  static_cast<int16_t>(mid[xl].w[hp]),
                            static_cast<int16_t>(mid[xr].w[hp]), static_cast<int16_t>(down[xl].w[hp]),
                            static_cast<int16_t>(down[x].w[hp]), static_cast<int16_t>(down[xr].w[hp])};
      r[k] = VekFSmartSharp::Response(param, v, n);
    }
    if (ch.count == 3 && mix > 0) {
      const int32_t sum = r[0] + r[1] + r[2];
      for (int32_t k = 0; k < 3; ++k) r[k] = (mix * sum + (768 - 3 * mix) * r[k]) / 768;
    }
    for (int32_t k = 0; k < ch.count; ++k) {
      const int32_t word = ch.first + k;
      o[word] = static_cast<uint16_t>(VekFClamp16(c.w[word] + r[k]));
    }
  }
}

}  // namespace

void VekFSmartSharp::SharpenLine(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width, int32_t bits,
                                 uint8_t alpha, const _VekFSmartSharpParam& p) {
  SharpenColumns(out, rows, width, bits, alpha, p, 0, width);
}

int16_t VekFSmartSharp::GetLine(void* context, void* dst) {
  m_Context = context;
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(this, rows);
  if (status != 0) return status;
  const _VekFSmartSharpPixel* r[3];
  for (int32_t k = 0; k < 3; ++k) r[k] = reinterpret_cast<const _VekFSmartSharpPixel*>(rows[k]);
  SharpenLineLanes(static_cast<uint16_t*>(dst), r, m_SrcInfo.width, m_SrcInfo.bits, m_SrcInfo.alpha, m_Param);
  return 0;
}

int16_t VekFSmartSharp::Close() {
  m_Preprocess.Close();
  VekFBuffer::Close();
  return 0;
}

int16_t VekFSmartSharp::End() { return Close(); }

_VEKZRECT VekFSmartSharp::GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) {
  return _VEKZRECT{-1, -1, 2, 2};
}

// ---- Many words at a time -----------------------------------------------------------------

#if VEKF_MOSAIC_LANES
namespace vekfsharplanes {

// x / 256 truncated toward zero.
__attribute__((target("avx2"), always_inline)) inline __m256i Div256(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(_mm256_srai_epi32(x, 31), 24)), 8);
}

// x / n truncated toward zero for |x| < 2^24: the quotient's fraction is at least 1 / n away from
// an integer, far more than the single-precision division's rounding, so truncation is exact.
__attribute__((target("avx2"), always_inline)) inline __m256i DivSmall(__m256i x, __m256 n) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), n));
}

// Two pixels' words as 32-bit lanes [x: 4 words | x + 1: 4 words]: of 64-bit lines, or of 48-bit
// lines with a fourth word 0 (a 16-byte load, so pixel x + 2 must lie inside the line).
template <int32_t step>
__attribute__((target("avx2"), always_inline)) inline __m256i TwoPixels(const uint16_t* line, int32_t x) {
  if constexpr (step == 4)
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + static_cast<size_t>(x) * 4)));
  const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
  return _mm256_cvtepu16_epi32(
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + static_cast<size_t>(x) * 3)), spread));
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Four pixels' words as 32-bit lanes, four a pixel (48-bit lines: a fourth word 0; masked loads,
// so nothing past pixel x + 3 is read).
template <int32_t step>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i FourPixels(const uint16_t* line,
                                                                                               int32_t x) {
  if constexpr (step == 4)
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + static_cast<size_t>(x) * 4)));
  const __m256i spread = _mm256_setr_epi16(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
  const __m256i words = _mm256_maskz_loadu_epi16(0x0FFF, line + static_cast<size_t>(x) * 3);
  return _mm512_cvtepu16_epi32(_mm256_maskz_permutexvar_epi16(0x7777, spread, words));
}

// Columns from 0 while four pixels lie inside the line: the column sums (as HighPassOf); returns
// the first column not done.
template <int32_t step>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t ColumnSumsWide(int32_t* s, const uint16_t* const* r,
                                                                             int32_t width) {
  const uint16_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m512i c = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_add_epi32(FourPixels<step>(r0, x), FourPixels<step>(r1, x)),
                         _mm512_add_epi32(FourPixels<step>(r2, x), FourPixels<step>(r3, x))),
        FourPixels<step>(r4, x));
    _mm512_storeu_si512(s + static_cast<size_t>(x) * 4, c);
  }
  return x;
}

// The high-pass values of columns from 0 while four pixels lie inside the line (as
// HighPassOf, its word masks widened); returns the first column not done.
template <int32_t step>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t HighPassWide(_VekFSmartSharpPixel* out,
                                                                           const uint16_t* centre, const int32_t* s,
                                                                           int32_t width, __m256i keep,
                                                                           __m256i fourthWord) {
  const __m512i keepWide = _mm512_broadcast_i64x4(keep);
  const __m512i fourthWide = _mm512_broadcast_i64x4(fourthWord);
  const __m512 d24 = _mm512_set1_ps(24.0f);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const int32_t* at = s + static_cast<size_t>(x) * 4;
    __m512i sum = _mm512_loadu_si512(at - 8);
    for (int32_t d = -1; d <= 2; ++d) sum = _mm512_add_epi32(sum, _mm512_loadu_si512(at + 4 * d));
    const __m512i v = FourPixels<step>(centre, x);
    // x / 24 through single precision, exact as DivSmall.
    const __m512i h = _mm512_sub_epi32(
        v, _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sum, v)), d24)));
    const __m512i pixel = _mm512_unpacklo_epi64(_mm512_packus_epi32(v, v), _mm512_packs_epi32(h, h));
    _mm512_storeu_si512(out + x, _mm512_or_si512(_mm512_and_si512(pixel, keepWide), fourthWide));
  }
  return x;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Two pixels at a time (step 4: 64-bit lines, 3: 48-bit): the column sums of the five lines as
// four words a pixel (two copies of the border columns on either side), then the sums of five
// columns and the high-pass values.
template <int32_t step>
__attribute__((target("avx2"))) void HighPassOf(_VekFSmartSharpPixel* out, const uint16_t* const* r, int32_t width,
                                                bool fourth, int32_t* sums, bool wide) {
  int32_t* s = sums + 8;
  // 48-bit lines read 16 bytes from pixel x: pixel x + 2 must lie inside.
  constexpr int32_t ahead = step == 4 ? 2 : 3;
  const uint16_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
  int32_t x = wide ? ColumnSumsWide<step>(s, r, width) : 0;
  for (; x + ahead <= width; x += 2) {
    const __m256i c = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(TwoPixels<step>(r0, x), TwoPixels<step>(r1, x)),
                         _mm256_add_epi32(TwoPixels<step>(r2, x), TwoPixels<step>(r3, x))),
        TwoPixels<step>(r4, x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + static_cast<size_t>(x) * 4), c);
  }
  for (; x < width; ++x)
    for (int32_t w = 0; w < 4; ++w) {
      const size_t at = static_cast<size_t>(x) * step + w;
      s[static_cast<size_t>(x) * 4 + w] =
          w < step ? int32_t{r[0][at]} + r[1][at] + r[2][at] + r[3][at] + r[4][at] : 0;
    }
  for (int32_t w = 0; w < 4; ++w) {
    s[w - 8] = s[w - 4] = s[w];
    s[static_cast<size_t>(width) * 4 + w] = s[static_cast<size_t>(width + 1) * 4 + w] =
        s[static_cast<size_t>(width - 1) * 4 + w];
  }
  // Words kept of [colour x 4, high-pass x 4]: the colours' high-pass values, or the fourth's;
  // 48-bit lines get 4087 for the fourth colour word.
  const __m256i keep = fourth       ? _mm256_setr_epi16(-1, -1, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0, -1)
                       : step == 4 ? _mm256_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0)
                                   : _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
  const __m256i fourthWord = step == 4 ? _mm256_setzero_si256()
                                       : _mm256_setr_epi16(0, 0, 0, 4087, 0, 0, 0, 0, 0, 0, 0, 4087, 0, 0, 0, 0);
  const __m256 d24 = _mm256_set1_ps(24.0f);
  x = wide ? HighPassWide<step>(out, r2, s, width, keep, fourthWord) : 0;
  for (; x + ahead <= width; x += 2) {
    const int32_t* at = s + static_cast<size_t>(x) * 4;
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 8));
    for (int32_t d = -1; d <= 2; ++d)
      sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 4 * d)));
    const __m256i v = TwoPixels<step>(r2, x);
    // The other 24 are never negative: truncation toward zero is the floor.
    const __m256i h = _mm256_sub_epi32(v, DivSmall(_mm256_sub_epi32(sum, v), d24));
    // Per 128-bit half one pixel: its four colour words, then its four high-pass words.
    const __m256i pixel = _mm256_unpacklo_epi64(_mm256_packus_epi32(v, v), _mm256_packs_epi32(h, h));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(_mm256_and_si256(pixel, keep), fourthWord));
  }
  for (; x < width; ++x) {
    const uint16_t* c = r[2] + static_cast<size_t>(x) * step;
    std::memset(&out[x], 0, sizeof out[x]);
    for (int32_t w = 0; w < 3; ++w) out[x].w[w] = c[w];
    out[x].w[3] = step == 4 ? c[3] : 4087;
    for (int32_t w = fourth ? 3 : 0; w < (fourth ? 4 : 3); ++w) {
      int32_t sum = 0;
      for (int32_t d = -2; d <= 2; ++d) sum += s[static_cast<ptrdiff_t>(x + d) * 4 + w];
      int32_t h = c[w] - (sum - c[w]) / 24;
      h = h < -32768 ? -32768 : h > 32767 ? 32767 : h;
      out[x].w[4 + w] = static_cast<uint16_t>(static_cast<int16_t>(h));
    }
  }
}

void HighPass(_VekFSmartSharpPixel* out, const uint16_t* const* r, int32_t width, int32_t step, bool fourth,
              int32_t* sums) {
  const bool wide = VekFMosaicHasWideLanes();
  if (step == 4)
    HighPassOf<4>(out, r, width, fourth, sums, wide);
  else
    HighPassOf<3>(out, r, width, fourth, sums, wide);
}

struct SharpRecord {
  __m256i N, O, P, G, H, amount, dark, highAmount, highDark, mix, rest, channels;
  bool mixing;
};

// The responses to eight high-pass values v (32-bit lanes) whose second highest (positive v)
// or second lowest (negative v) neighbour is s: worked on |v| and the neighbour mirrored with
// it, the sign put back at the end.
__attribute__((target("avx2"), always_inline)) inline __m256i Responses(const SharpRecord& k, __m256i v, __m256i s) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i neg = _mm256_cmpgt_epi32(zero, v);
  const __m256i V = _mm256_abs_epi32(v);
  const __m256i S = _mm256_sub_epi32(_mm256_xor_si256(s, neg), neg);
  const __m256i A = _mm256_blendv_epi8(k.amount, k.dark, neg);
  const __m256i highA = _mm256_blendv_epi8(k.highAmount, k.highDark, neg);
  const __m256i spike = _mm256_and_si256(_mm256_cmpgt_epi32(V, k.N), _mm256_cmpgt_epi32(V, S));
  const __m256i near = _mm256_cmpgt_epi32(k.P, _mm256_sub_epi32(V, S));
  const __m256i reflected = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(S, S), k.P), V),
                                             _mm256_sub_epi32(zero, V));
  const __m256i cut = _mm256_blendv_epi8(reflected, S, near);
  const __m256i X = _mm256_blendv_epi8(V, cut, spike);
  const __m256i overN = _mm256_sub_epi32(X, k.N);
  // smooth(X), X >= 0 here: limited to -X .. X.
  const __m256i smooth = _mm256_min_epi32(
      _mm256_max_epi32(Div256(_mm256_mullo_epi32(overN, k.G)), _mm256_sub_epi32(zero, X)), X);
  // gain(X), taken only for X > min_level >= 0.
  const __m256i low = Div256(_mm256_mullo_epi32(A, overN));
  const __m256i high =
      _mm256_max_epi32(_mm256_add_epi32(highA, Div256(_mm256_mullo_epi32(_mm256_sub_epi32(X, k.O), k.H))), zero);
  const __m256i gain = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(X, k.O));
  __m256i r = _mm256_blendv_epi8(smooth, gain, _mm256_cmpgt_epi32(X, k.N));
  r = _mm256_blendv_epi8(r, cut, _mm256_and_si256(spike, _mm256_cmpgt_epi32(_mm256_set1_epi32(1), cut)));
  return _mm256_sub_epi32(_mm256_xor_si256(r, neg), neg);
}

// trunc(a x b / 256) in 16-bit lanes for a >= 0 and b of the sign of `sign` (+1 or -1) and
// magnitude `bMagnitude`: the product formed in full (its high and low words) and the quotient
// taken from its middle sixteen bits. Exact where that quotient is below 32768 (Lanes16Limit
// keeps it there in every lane whose result is used).
__attribute__((target("avx2"), always_inline)) inline __m256i MulDiv256(__m256i a, __m256i bMagnitude, __m256i sign) {
  const __m256i lo = _mm256_mullo_epi16(a, bMagnitude);
  const __m256i hi = _mm256_mulhi_epu16(a, bMagnitude);
  return _mm256_sign_epi16(_mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)), sign);
}

// A record's value held to the signed 16-bit range, and its magnitude as an unsigned word.
inline int16_t Signed16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
inline int16_t Magnitude16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(std::min<int64_t>(std::abs(int64_t{v}), 65535)));
}

struct SharpRecord16 {
  // Thresholds, the gains' magnitudes and signs (+1 or -1; smoothing's is that of the product
  // with a value below min_level), the constants above max_level, the limit and the words kept.
  __m256i N, O, P, Gm, Hm, amountM, darkM, smoothSign, highSign, amountSign, darkSign, highAmount, highDark, limit,
      channels;
};

// The responses of Responses in 16-bit lanes, for high-pass values v and neighbours s whose
// magnitudes are at most the record's Lanes16Limit: every sum and quotient then stays inside
// the signed 16-bit range where it is used, and 2 s - v + peak_range, saturated once, is
// reflected exactly (beyond the range the result is -|v|, or the value is cut back to s).
__attribute__((target("avx2"), always_inline)) inline __m256i Responses16(const SharpRecord16& k, __m256i v,
                                                                          __m256i s) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i neg = _mm256_srai_epi16(v, 15);
  const __m256i V = _mm256_abs_epi16(v);
  const __m256i S = _mm256_sub_epi16(_mm256_xor_si256(s, neg), neg);
  const __m256i Am = _mm256_blendv_epi8(k.amountM, k.darkM, neg);
  const __m256i As = _mm256_blendv_epi8(k.amountSign, k.darkSign, neg);
  const __m256i highA = _mm256_blendv_epi8(k.highAmount, k.highDark, neg);
  const __m256i spike = _mm256_and_si256(_mm256_cmpgt_epi16(V, k.N), _mm256_cmpgt_epi16(V, S));
  const __m256i d = _mm256_sub_epi16(V, S);
  const __m256i near = _mm256_cmpgt_epi16(k.P, d);
  const __m256i reflected = _mm256_max_epi16(_mm256_adds_epi16(_mm256_sub_epi16(S, d), k.P), _mm256_sub_epi16(zero, V));
  const __m256i cut = _mm256_blendv_epi8(reflected, S, near);
  const __m256i X = _mm256_blendv_epi8(V, cut, spike);
  // Smoothing takes 0 <= X <= min_level, gains above it X > min_level and above max_level X > max_level:
  // each product's first factor is then not negative.
  const __m256i smooth = _mm256_min_epi16(
      _mm256_max_epi16(MulDiv256(_mm256_sub_epi16(k.N, X), k.Gm, k.smoothSign), _mm256_sub_epi16(zero, X)), X);
  const __m256i low = MulDiv256(_mm256_sub_epi16(X, k.N), Am, As);
  const __m256i high =
      _mm256_max_epi16(_mm256_add_epi16(highA, MulDiv256(_mm256_sub_epi16(X, k.O), k.Hm, k.highSign)), zero);
  const __m256i gain = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi16(X, k.O));
  __m256i r = _mm256_blendv_epi8(smooth, gain, _mm256_cmpgt_epi16(X, k.N));
  r = _mm256_blendv_epi8(r, cut, _mm256_and_si256(spike, _mm256_cmpgt_epi16(_mm256_set1_epi16(1), cut)));
  return _mm256_sub_epi16(_mm256_xor_si256(r, neg), neg);
}

// Whether every sharpened word of v and s lies within the 16-bit form's limit.
__attribute__((target("avx2"), always_inline)) inline bool Within16(const SharpRecord16& k, __m256i v, __m256i s) {
  const __m256i t =
      _mm256_and_si256(_mm256_max_epu16(_mm256_abs_epi16(v), _mm256_abs_epi16(s)), k.channels);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(t, k.limit), t)) == -1;
}

// Responses of two pixels (four words each) mixed and kept to the sharpened words, added to the
// pixels' own words c.
__attribute__((target("avx2"), always_inline)) inline __m256i Sharpened(const SharpRecord& k, __m256i c, __m256i r) {
  if (k.mixing) {
    const __m256i colours = _mm256_and_si256(r, k.channels);
    const __m256i sum = _mm256_add_epi32(colours, _mm256_add_epi32(_mm256_shuffle_epi32(colours, _MM_SHUFFLE(3, 0, 2, 1)),
                                                                   _mm256_shuffle_epi32(colours, _MM_SHUFFLE(3, 1, 0, 2))));
    const __m256i mixed = _mm256_add_epi32(_mm256_mullo_epi32(k.mix, sum), _mm256_mullo_epi32(k.rest, r));
    // / 768 as / 256, then / 3.
    r = DivSmall(Div256(mixed), _mm256_set1_ps(3.0f));
  }
  return _mm256_add_epi32(c, _mm256_and_si256(r, k.channels));
}

// The high-pass halves of pixels x .. x + 3 as [x, x + 2 | x + 1, x + 3].
__attribute__((target("avx2"), always_inline)) inline __m256i HighHalves(const _VekFSmartSharpPixel* row, int32_t x) {
  return _mm256_unpackhi_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 2)));
}

// Columns 1 .. while four pixels and their right neighbours lie inside the line; returns the
// first column not done.
// The highest and second highest so far, with a.
__attribute__((target("avx2"), always_inline)) inline void Push(__m256i& first, __m256i& second, __m256i a) {
  second = _mm256_max_epi16(second, _mm256_min_epi16(first, a));
  first = _mm256_max_epi16(first, a);
}

// Four output pixels x .. x + 3 (four words each, in order) into a line of `step` words a pixel:
// 48-bit lines get two 16-byte stores of two pixels each, the second reaching four bytes into
// pixel x + 4, which the caller writes after.
template <int32_t step>
__attribute__((target("avx2"), always_inline)) inline void StoreFour(uint16_t* out, int32_t x, __m256i o) {
  if constexpr (step == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * 4), o);
    return;
  }
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                          0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  const __m256i n = _mm256_shuffle_epi8(o, narrow);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 3), _mm256_castsi256_si128(n));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x + 2) * 3), _mm256_extracti128_si256(n, 1));
}

__attribute__((target("avx2"))) SharpRecord MakeRecord(const _VekFSmartSharpParam& p, bool fourth) {
  SharpRecord k;
  const int32_t dark = p.dark_amount >= 0 ? p.dark_amount : p.amount;
  k.N = _mm256_set1_epi32(p.min_level);
  k.O = _mm256_set1_epi32(p.max_level);
  k.P = _mm256_set1_epi32(p.peak_range);
  k.G = _mm256_set1_epi32(p.smooth_gain);
  k.H = _mm256_set1_epi32(p.high_gain);
  k.amount = _mm256_set1_epi32(p.amount);
  k.dark = _mm256_set1_epi32(dark);
  k.highAmount = _mm256_set1_epi32(p.amount * (p.max_level - p.min_level) / 256);
  k.highDark = _mm256_set1_epi32(dark * (p.max_level - p.min_level) / 256);
  const int32_t mix = std::clamp(p.color_mix, 0, 256);
  k.mix = _mm256_set1_epi32(mix);
  k.rest = _mm256_set1_epi32(768 - 3 * mix);
  k.channels = fourth ? _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1) : _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
  k.mixing = !fourth && mix > 0;
  return k;
}

// The 16-bit form's record; `limit` is the record's Lanes16Limit.
__attribute__((target("avx2"))) SharpRecord16 MakeRecord16(const _VekFSmartSharpParam& p, bool fourth, int32_t limit) {
  SharpRecord16 k16;
  const int32_t dark = p.dark_amount >= 0 ? p.dark_amount : p.amount;
  k16.N = _mm256_set1_epi16(Signed16(p.min_level));
  k16.O = _mm256_set1_epi16(Signed16(p.max_level));
  k16.P = _mm256_set1_epi16(Signed16(p.peak_range));
  k16.Gm = _mm256_set1_epi16(Magnitude16(p.smooth_gain));
  k16.Hm = _mm256_set1_epi16(Magnitude16(p.high_gain));
  k16.smoothSign = _mm256_set1_epi16(p.smooth_gain > 0 ? -1 : 1);
  k16.highSign = _mm256_set1_epi16(p.high_gain < 0 ? -1 : 1);
  k16.amountSign = _mm256_set1_epi16(p.amount < 0 ? -1 : 1);
  k16.darkSign = _mm256_set1_epi16(dark < 0 ? -1 : 1);
  k16.amountM = _mm256_set1_epi16(Magnitude16(p.amount));
  k16.darkM = _mm256_set1_epi16(Magnitude16(dark));
  k16.highAmount = _mm256_set1_epi16(Signed16(p.amount * (p.max_level - p.min_level) / 256));
  k16.highDark = _mm256_set1_epi16(Signed16(dark * (p.max_level - p.min_level) / 256));
  k16.limit = _mm256_set1_epi16(static_cast<int16_t>(std::max(limit, 0)));
  k16.channels = fourth ? _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1)
                        : _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
  return k16;
}

// Output pixels x .. x + 3 (x >= 1, x + 4 inside the line): 16-bit lanes where the record has a
// limit (limit16 >= 0) and the group keeps within it, else 32-bit lanes.
template <int32_t step>
__attribute__((target("avx2"), always_inline)) inline void SharpenFour(uint16_t* out, const _VekFSmartSharpPixel* up,
                                                                       const _VekFSmartSharpPixel* mid,
                                                                       const _VekFSmartSharpPixel* down, int32_t x,
                                                                       const SharpRecord& k, const SharpRecord16& k16,
                                                                       int32_t limit16) {
  const __m256i v = HighHalves(mid, x);
  // Against the neighbours of a negative value mirrored (~n reverses the order without
  // overflow), the second highest is the second lowest mirrored.
  const __m256i m = _mm256_srai_epi16(v, 15);
  __m256i first = _mm256_xor_si256(HighHalves(up, x - 1), m);
  __m256i second = _mm256_set1_epi16(INT16_MIN);
  Push(first, second, _mm256_xor_si256(HighHalves(up, x), m));
  Push(first, second, _mm256_xor_si256(HighHalves(up, x + 1), m));
  Push(first, second, _mm256_xor_si256(HighHalves(mid, x - 1), m));
  Push(first, second, _mm256_xor_si256(HighHalves(mid, x + 1), m));
  Push(first, second, _mm256_xor_si256(HighHalves(down, x - 1), m));
  Push(first, second, _mm256_xor_si256(HighHalves(down, x), m));
  Push(first, second, _mm256_xor_si256(HighHalves(down, x + 1), m));
  const __m256i s = _mm256_xor_si256(second, m);
  const __m256i c = _mm256_unpacklo_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + x)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + x + 2)));
  if (limit16 >= 0 && Within16(k16, v, s)) {
    // [x, x + 2 | x + 1, x + 3]: the responses kept to the sharpened words and added, the
    // halves' middle pixels swapped into order.
    const __m256i r = _mm256_and_si256(Responses16(k16, v, s), k16.channels);
    __m256i o;
    if (k.mixing) {
      const __m256i lo = Sharpened(k, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(c)),
                                   _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r)));
      const __m256i hi = Sharpened(k, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(c, 1)),
                                   _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1)));
      o = _mm256_packus_epi32(lo, hi);
    } else {
      // c + r limited to 0..65535 is (c - 32768) + r limited to the signed range, moved back.
      const __m256i bias = _mm256_set1_epi16(INT16_MIN);
      o = _mm256_permute4x64_epi64(_mm256_xor_si256(_mm256_adds_epi16(_mm256_xor_si256(c, bias), r), bias),
                                   _MM_SHUFFLE(3, 1, 2, 0));
    }
    StoreFour<step>(out, x, o);
    return;
  }
  const __m256i rLo = Responses(k, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)),
                                _mm256_cvtepi16_epi32(_mm256_castsi256_si128(s)));
  const __m256i rHi = Responses(k, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(s, 1)));
  const __m256i lo = Sharpened(k, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(c)), rLo);
  const __m256i hi = Sharpened(k, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(c, 1)), rHi);
  // [x, x + 2] and [x + 1, x + 3] packed per half: x .. x + 3 in order, limited to 0..65535.
  StoreFour<step>(out, x, _mm256_packus_epi32(lo, hi));
}

// Columns x .. while four pixels and their right neighbours lie inside the line; returns the
// first column not done.
template <int32_t step>
__attribute__((target("avx2"))) int32_t SharpenOf(uint16_t* out, const _VekFSmartSharpPixel* const* rows,
                                                  int32_t width, bool fourth, const _VekFSmartSharpParam& p,
                                                  int32_t x) {
  const SharpRecord k = MakeRecord(p, fourth);
  const int32_t limit16 = VekFSmartSharp::Lanes16Limit(p);
  const SharpRecord16 k16 = MakeRecord16(p, fourth, limit16);
  for (; x + 5 <= width; x += 4) SharpenFour<step>(out, rows[0], rows[1], rows[2], x, k, k16, limit16);
  return x;
}

// ---- Eight pixels at a time (AVX-512) --------------------------------------------------------

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VEKF_SHARP_WIDE __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline

// SharpRecord16 in 32 lanes; the signs as masks (all lanes or none, the dark amount's for the
// lanes of negative values).
struct SharpRecordWide {
  __m512i N, O, P, Gm, Hm, amountM, darkM, highAmount, highDark, limit, channels;
  __mmask32 smoothNegative, highNegative, amountNegative, darkNegative;
};

// trunc(a x b / 256) for a >= 0 and |b| bMagnitude, negated in the lanes of `negative`: as
// MulDiv256.
VEKF_SHARP_WIDE __m512i MulDiv256Wide(__m512i a, __m512i bMagnitude, __mmask32 negative) {
  const __m512i lo = _mm512_mullo_epi16(a, bMagnitude);
  const __m512i hi = _mm512_mulhi_epu16(a, bMagnitude);
  const __m512i q = _mm512_or_si512(_mm512_slli_epi16(hi, 8), _mm512_srli_epi16(lo, 8));
  return _mm512_mask_sub_epi16(q, negative, _mm512_setzero_si512(), q);
}

// Responses16 in 32 lanes.
VEKF_SHARP_WIDE __m512i ResponsesWide(const SharpRecordWide& k, __m512i v, __m512i s) {
  const __m512i zero = _mm512_setzero_si512();
  const __mmask32 neg = _mm512_cmplt_epi16_mask(v, zero);
  const __m512i V = _mm512_abs_epi16(v);
  const __m512i S = _mm512_mask_sub_epi16(s, neg, zero, s);
  const __m512i Am = _mm512_mask_blend_epi16(neg, k.amountM, k.darkM);
  const __mmask32 lowNegative = (k.amountNegative & ~neg) | (k.darkNegative & neg);
  const __m512i highA = _mm512_mask_blend_epi16(neg, k.highAmount, k.highDark);
  const __mmask32 spike = _mm512_cmpgt_epi16_mask(V, k.N) & _mm512_cmpgt_epi16_mask(V, S);
  const __m512i d = _mm512_sub_epi16(V, S);
  const __mmask32 near = _mm512_cmpgt_epi16_mask(k.P, d);
  const __m512i reflected = _mm512_max_epi16(_mm512_adds_epi16(_mm512_sub_epi16(S, d), k.P), _mm512_sub_epi16(zero, V));
  const __m512i cut = _mm512_mask_blend_epi16(near, reflected, S);
  const __m512i X = _mm512_mask_blend_epi16(spike, V, cut);
  const __m512i smooth = _mm512_min_epi16(
      _mm512_max_epi16(MulDiv256Wide(_mm512_sub_epi16(k.N, X), k.Gm, k.smoothNegative), _mm512_sub_epi16(zero, X)), X);
  const __m512i low = MulDiv256Wide(_mm512_sub_epi16(X, k.N), Am, lowNegative);
  const __m512i high = _mm512_max_epi16(
      _mm512_add_epi16(highA, MulDiv256Wide(_mm512_sub_epi16(X, k.O), k.Hm, k.highNegative)), zero);
  const __m512i gain = _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(X, k.O), low, high);
  __m512i r = _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(X, k.N), smooth, gain);
  r = _mm512_mask_blend_epi16(spike & _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(1), cut), r, cut);
  return _mm512_mask_sub_epi16(r, neg, zero, r);
}

// The high-pass halves of pixels x .. x + 7 as [x, x + 4 | x + 1, x + 5 | x + 2, x + 6 | x + 3, x + 7].
VEKF_SHARP_WIDE __m512i HighHalvesWide(const _VekFSmartSharpPixel* row, int32_t x) {
  return _mm512_unpackhi_epi64(_mm512_loadu_si512(row + x), _mm512_loadu_si512(row + x + 4));
}

VEKF_SHARP_WIDE void PushWide(__m512i& first, __m512i& second, __m512i a) {
  second = _mm512_max_epi16(second, _mm512_min_epi16(first, a));
  first = _mm512_max_epi16(first, a);
}

// Columns 1 .. while eight pixels and their right neighbours lie inside the line, for records
// with a 16-bit limit and without mixing; a group beyond the limit takes SharpenFour twice.
// Returns the first column not done.
template <int32_t step>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t SharpenWideOf(uint16_t* out,
                                                                            const _VekFSmartSharpPixel* const* rows,
                                                                            int32_t width, bool fourth,
                                                                            const _VekFSmartSharpParam& p) {
  const SharpRecord k = MakeRecord(p, fourth);
  const int32_t limit16 = VekFSmartSharp::Lanes16Limit(p);
  if (limit16 < 0 || k.mixing) return 1;
  const SharpRecord16 k16 = MakeRecord16(p, fourth, limit16);
  SharpRecordWide w;
  w.N = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.N));
  w.O = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.O));
  w.P = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.P));
  w.Gm = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.Gm));
  w.Hm = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.Hm));
  w.amountM = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.amountM));
  w.darkM = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.darkM));
  w.highAmount = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.highAmount));
  w.highDark = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.highDark));
  w.limit = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.limit));
  w.channels = _mm512_broadcast_i32x4(_mm256_castsi256_si128(k16.channels));
  const int32_t dark = p.dark_amount >= 0 ? p.dark_amount : p.amount;
  w.smoothNegative = p.smooth_gain > 0 ? 0xFFFFFFFFu : 0u;
  w.highNegative = p.high_gain < 0 ? 0xFFFFFFFFu : 0u;
  w.amountNegative = p.amount < 0 ? 0xFFFFFFFFu : 0u;
  w.darkNegative = dark < 0 ? 0xFFFFFFFFu : 0u;
  // The pixels in order: qword 2 j of each group is pixel j, 2 j + 1 pixel j + 4.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  // 48-bit lines: word 3 p + c of the eight pixels from word c of pixel p's qword.
  alignas(64) int16_t narrow[32] = {};
  for (int32_t q = 0; q < 24; ++q) {
    const int32_t px = q / 3, word = q % 3;
    const int32_t qword = px < 4 ? 2 * px : 2 * (px - 4) + 1;
    narrow[q] = static_cast<int16_t>(qword * 4 + word);
  }
  const __m512i narrowing = _mm512_load_si512(narrow);
  const _VekFSmartSharpPixel* up = rows[0];
  const _VekFSmartSharpPixel* mid = rows[1];
  const _VekFSmartSharpPixel* down = rows[2];
  int32_t x = 1;
  for (; x + 9 <= width; x += 8) {
    const __m512i v = HighHalvesWide(mid, x);
    const __m512i m = _mm512_srai_epi16(v, 15);
    __m512i first = _mm512_xor_si512(HighHalvesWide(up, x - 1), m);
    __m512i second = _mm512_set1_epi16(INT16_MIN);
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(up, x), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(up, x + 1), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(mid, x - 1), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(mid, x + 1), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(down, x - 1), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(down, x), m));
    PushWide(first, second, _mm512_xor_si512(HighHalvesWide(down, x + 1), m));
    const __m512i s = _mm512_xor_si512(second, m);
    const __m512i t = _mm512_and_si512(_mm512_max_epu16(_mm512_abs_epi16(v), _mm512_abs_epi16(s)), w.channels);
    if (_mm512_cmple_epu16_mask(t, w.limit) != 0xFFFFFFFFu) {
      SharpenFour<step>(out, up, mid, down, x, k, k16, limit16);
      SharpenFour<step>(out, up, mid, down, x + 4, k, k16, limit16);
      continue;
    }
    const __m512i r = _mm512_and_si512(ResponsesWide(w, v, s), w.channels);
    const __m512i c = _mm512_unpacklo_epi64(_mm512_loadu_si512(mid + x), _mm512_loadu_si512(mid + x + 4));
    // c + r limited to 0..65535 is (c - 32768) + r limited to the signed range, moved back.
    const __m512i bias = _mm512_set1_epi16(INT16_MIN);
    const __m512i o = _mm512_xor_si512(_mm512_adds_epi16(_mm512_xor_si512(c, bias), r), bias);
    if constexpr (step == 4) {
      _mm512_storeu_si512(out + static_cast<size_t>(x) * 4, _mm512_permutexvar_epi64(order, o));
    } else {
      // 48 bytes as 32 and 16 (plain stores: masked ones are slow on some processors).
      const __m512i n = _mm512_permutexvar_epi16(narrowing, o);
      uint16_t* to = out + static_cast<size_t>(x) * 3;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_castsi512_si256(n));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm512_extracti32x4_epi32(n, 2));
    }
  }
  return x;
}

#undef VEKF_SHARP_WIDE
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int32_t Sharpen(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width, int32_t step, bool fourth,
                const _VekFSmartSharpParam& p) {
  int32_t x = 1;
  if (VekFMosaicHasWideLanes())
    x = step == 4 ? SharpenWideOf<4>(out, rows, width, fourth, p) : SharpenWideOf<3>(out, rows, width, fourth, p);
  return step == 4 ? SharpenOf<4>(out, rows, width, fourth, p, x) : SharpenOf<3>(out, rows, width, fourth, p, x);
}

}  // namespace vekfsharplanes
#endif

bool VekFSmartSharpPreprocess::HasLanes() {
#if VEKF_MOSAIC_LANES
  return VekFMosaicHasLanes();
#else
  return false;
#endif
}

void VekFSmartSharpPreprocess::HighPassLineLanes(_VekFSmartSharpPixel* out, const uint16_t* const* rows, int32_t width,
                                                 int32_t bits, uint8_t alpha, int32_t* sums) {
#if VEKF_MOSAIC_LANES
  if ((bits == 64 || bits == 48) && width >= 1 && sums != nullptr && HasLanes()) {
    vekfsharplanes::HighPass(out, rows, width, bits / 16, bits == 64 && alpha == 5, sums);
    return;
  }
#else
  (void)sums;
#endif
  HighPassLine(out, rows, width, bits, alpha);
}

bool VekFSmartSharp::LanesTakeRecord(const _VekFSmartSharpParam& p) {
  // Every product and sum of the eight-lane responses then stays well inside 32 bits, and a
  // value beyond min_level is positive or negative as the one-word form takes it.
  auto within = [](int32_t v, int32_t limit) { return v >= -limit && v <= limit; };
  return p.min_level >= 0 && p.min_level <= 32767 && within(p.max_level, 32767) && within(p.peak_range, 65535) &&
         within(p.amount, 2048) && within(p.dark_amount, 2048) && within(p.smooth_gain, 2048) &&
         within(p.high_gain, 2048);
}

int32_t VekFSmartSharp::Lanes16Limit(const _VekFSmartSharpParam& p) {
  if (!LanesTakeRecord(p)) return -1;
  // Magnitudes of the quotients by 256 that the 16-bit lanes hold, products in 64 bits.
  constexpr int64_t kQuotient = int64_t{32768} * 256;  // a product below this has a quotient below 32768
  const int64_t N = p.min_level, O = p.max_level;
  auto magnitude = [](int64_t v) { return v < 0 ? -v : v; };
  const int64_t dark = p.dark_amount >= 0 ? p.dark_amount : p.amount;
  const int64_t A = std::max(magnitude(p.amount), magnitude(dark));
  const int64_t G = magnitude(p.smooth_gain), H = magnitude(p.high_gain);
  const int64_t highA = std::max(magnitude(p.amount * (O - N) / 256), magnitude(dark * (O - N) / 256));
  // Smoothing takes values 0 .. min_level: (value - min_level) x smooth_gain.
  if (N * G >= kQuotient) return -1;
  auto fits = [&](int64_t L) {
    // Gains below max_level: amount x (value - min_level), value up to L.
    const int64_t low = std::min(L, O) - N;
    if (low > 0 && A * low >= kQuotient) return false;
    // Above max_level: its constant plus (value - max_level) x high_gain / 256.
    if (L > O) {
      const int64_t over = L - O;
      if (over > 32767 || over * H >= kQuotient || highA + over * H / 256 > 32767) return false;
    }
    return true;
  };
  // Values and neighbours up to 10922: 2 s - v stays within 3 x 10922 <= 32767.
  int64_t lo = -1, hi = 10922;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) lo = mid; else hi = mid - 1;
  }
  return static_cast<int32_t>(lo);
}

void VekFSmartSharp::SharpenLineLanes(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width,
                                      int32_t bits, uint8_t alpha, const _VekFSmartSharpParam& p) {
#if VEKF_MOSAIC_LANES
  if ((bits == 64 || bits == 48) && width >= 6 && VekFSmartSharpPreprocess::HasLanes() && LanesTakeRecord(p)) {
    SharpenColumns(out, rows, width, bits, alpha, p, 0, 1);
    const int32_t x = vekfsharplanes::Sharpen(out, rows, width, bits / 16, bits == 64 && alpha == 5, p);
    SharpenColumns(out, rows, width, bits, alpha, p, x, width);
    return;
  }
#endif
  SharpenColumns(out, rows, width, bits, alpha, p, 0, width);
}
