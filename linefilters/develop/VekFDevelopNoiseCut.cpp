/*
 * Two noise filters for developed colour lines, each pulled one output line at a time through a
 * sliding window of lines held by VekFBuffer. In the first, Open turns the thresholds into colour
 * distances, GetLine fetches seven rows and NoiseCutLine weighs each pixel of the middle row
 * against its neighbourhood. In the second, the window's callback filters every line along itself
 * as it enters, so GetLine only filters across eleven such lines. That kernel has one-word, AVX2
 * and AVX-512 forms, which must give equal words.
 */
#include "VekFDevelopNoiseCut.h"

#include <cstddef>
#include <cstring>

#include "VekFDevelopMosaicLanes.h"
#include "VekFDevelopPixel.h"

namespace {

inline int32_t NoiseCutAbs(int32_t v) { return v < 0 ? -v : v; }

inline int64_t NoiseCutClamp(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

// Value o moved toward t with strength s (0..255), the step rounded up.
inline uint16_t NoiseCutMove(int32_t o, int64_t t, int32_t s) {
  // In between 0 and 255, rounding up makes any nonzero strength move at least one step: o = 100,
  // t = 101 and s = 1 give (1 + 254) / 255 = 1. t must already lie within 0..65535, since the
  // result is cast without a check.
  if (s == 0) return static_cast<uint16_t>(o);
  if (s == 255) return static_cast<uint16_t>(t);
  if (t > o) return static_cast<uint16_t>(o + (s * (t - o) + 254) / 255);
  if (t < o) return static_cast<uint16_t>(o - (s * (o - t) + 254) / 255);
  return static_cast<uint16_t>(o);
}

// Takes the 1/4096 scale off by a shift and clips to a word. As the kernel sums to 4109, a flat
// area comes out slightly higher: words of 1000 give 4109000 >> 12 = 1003.
inline uint16_t OLResult(int32_t s) { return static_cast<uint16_t>(s < 0 ? 0 : (s >> 12) > 65535 ? 65535 : (s >> 12)); }

}  // namespace

// ---- VekFNoiseCut -------------------------------------------------------------------------

int16_t VekFNoiseCut::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 0, static_cast<int32_t>(sizeof(_VekFNoiseCutParam)));
}

int16_t VekFNoiseCut::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFNoiseCut::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFNoiseCutParam*>(param));
}

int16_t VekFNoiseCut::MakeDefaultParamStatic(_VekFNoiseCutParam* param) {
  if (param == nullptr) return 0;
  std::memset(param, 0, sizeof *param);
  param->strength = 128;
  param->threshold = 30;
  param->negative_divisor = 128;
  param->spot_strength = 0;
  param->spot_threshold = 30;
  return 0;
}

int16_t VekFNoiseCut::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

bool VekFNoiseCut::IsEffective(const _VekFNoiseCutParam& param) {
  return param.strength >= 1 || param.spot_strength >= 1;
}

int16_t VekFNoiseCut::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  // The whole record is copied, so the limiting below changes this copy and the caller's record
  // stays as given.
  if (param != nullptr)
    std::memcpy(&m_param, param, sizeof m_param);
  else
    MakeDefaultParamStatic(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_windowLines = 7;
  // Scales the threshold to a sum of three channel differences: the default 30 gives 30 * 12261 /
  // 255 = 1442. At the floor of 1 even the centre weighs 1 / 4 = 0, and the smoothing leaves
  // pixels as they are.
  int32_t limit = m_param.threshold * 12261 / 255;
  m_similarLimit = limit < 1 ? 1 : limit > 12261 ? 12261 : limit;
  if (m_param.negative_divisor < 1) m_param.negative_divisor = 1;
  if (m_param.negative_divisor > 255) m_param.negative_divisor = 255;
  // This limit applies to the largest single channel difference, not the sum: 30 gives 30 * 4087 /
  // 255 = 480. Being at least 1, it keeps the centre, whose difference is 0, from counting as
  // unlike itself.
  limit = m_param.spot_threshold * 4087 / 255;
  m_spotLimit = limit < 1 ? 1 : limit > 4087 ? 4087 : limit;
  return VekFBuffer::Open(src, func, m_windowLines);
}

void VekFNoiseCut::NoiseCutLine(uint16_t* dst, const uint16_t* const* rows, int32_t width, int32_t step) const {
  const int32_t strength = m_param.strength & 255;
  const int32_t spotStrength = m_param.spot_strength;
  const int64_t g = m_param.negative_divisor;
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* c = rows[3] + static_cast<size_t>(x) * step;
    uint16_t* out = dst + static_cast<size_t>(x) * step;
    for (int32_t k = 0; k < step; ++k) out[k] = c[k];
    const int32_t cb = c[0], cg = c[1], cr = c[2];
    int64_t near[3] = {0, 0, 0}, far[3] = {0, 0, 0}, plain[3] = {0, 0, 0}, weighted[3] = {0, 0, 0};
    int64_t p = 0, q = 0, s = 0;
    int32_t unlike = 0, k = 0, vmin = 12261;
    for (int32_t r = 0; r < 7; ++r) {
      const bool innerRow = r >= 2 && r <= 4;
      for (int32_t dx = -3; dx <= 3; ++dx) {
        // Columns past either end repeat the border pixel, so at x = 0 column 0 counts four times
        // per row.
        int32_t xx = x + dx;
        xx = xx < 0 ? 0 : xx >= width ? width - 1 : xx;
        const uint16_t* n = rows[r] + static_cast<size_t>(xx) * step;
        const int32_t db = NoiseCutAbs(n[0] - cb), dg = NoiseCutAbs(n[1] - cg), dr = NoiseCutAbs(n[2] - cr);
        // The weight falls from m_similarLimit / 4 at equal colour to 0 at the limit, then goes
        // negative. With limit 1442 a distance of 242 weighs 300 and one of 2242 weighs -200.
        // Division truncates toward zero, so distances within 3 of the limit join neither sum.
        const int32_t w = (m_similarLimit - (db + dg + dr)) / 4;
        if (w > 0) {
          near[0] += int64_t{w} * n[0];
          near[1] += int64_t{w} * n[1];
          near[2] += int64_t{w} * n[2];
          p += w;
        } else if (w < 0) {
          far[0] += int64_t{-w} * n[0];
          far[1] += int64_t{-w} * n[1];
          far[2] += int64_t{-w} * n[2];
          q -= w;
        }
        if (spotStrength > 0) {
          const int32_t d = db > dg ? (db > dr ? db : dr) : (dg > dr ? dg : dr);
          if (d > m_spotLimit) {
            ++unlike;
            if (innerRow && dx >= -1 && dx <= 1) {
              // Among unlike neighbours, those nearer the centre's colour weigh more: with limit
              // 480 a difference of 1000 gives (480 - 1000 + 4087) / 16 = 222. One more than 4071
              // above the limit is left out here but still counts in unlike.
              const int32_t v = (m_spotLimit - d + 4087) / 16;
              if (v >= 1) {
                for (int32_t ch = 0; ch < 3; ++ch) {
                  plain[ch] += n[ch];
                  weighted[ch] += int64_t{v} * n[ch];
                }
                ++k;
                s += v;
                if (v < vmin) vmin = v;
              }
            }
          }
        }
      }
    }
    // A positive s also means that k is not 0 in the plain mean below.
    if (s > 0 && unlike >= 43) {
      // The pull grows with the count: at spot strength 255, 43 unlike neighbours give 0, 44 give
      // 85 and 46 or more give 255. At 43 the pixel keeps its value and skips the smoothing too.
      int32_t t = (unlike - 43) * spotStrength / 3;
      t = t < 0 ? 0 : t > 255 ? 255 : t;
      // Lowering each weight by the smallest drops the least similar neighbour from the mean:
      // weights 222, 200 and 180 become 42, 20 and 0, so den is 62. If all are equal den is 0 and
      // the plain mean is used.
      const int64_t den = s - int64_t{k} * vmin;
      for (int32_t ch = 0; ch < 3; ++ch) {
        const int64_t target = den <= 0 ? plain[ch] / k : (weighted[ch] - plain[ch] * vmin) / den;
        out[ch] = NoiseCutMove(c[ch], NoiseCutClamp(target), t);
      }
      continue;
    }
    // The far part is limited to a quarter of the near weight. Scaling its sums by the same f / q
    // keeps their mean colour while reducing their pull.
    const int64_t f = p / 4;
    if (q > f) {
      for (int32_t ch = 0; ch < 3; ++ch) far[ch] = far[ch] * f / q;
      q = f;
    }
    // With q at most p / 4 and g at least 1, den falls below 1 only when p is 0; the centre copied
    // above then stands.
    const int64_t den = p - q / g;
    if (den < 1) continue;
    for (int32_t ch = 0; ch < 3; ++ch) {
      // Subtracting far colours pushes the result away from them. With p = 400, q = 100, g = 2,
      // near mean 1000 and far mean 2000, the target is (400000 - 100000) / 350 = 857. It can
      // leave the word range, hence the clamp.
      const int64_t target = (near[ch] - far[ch] / g) / den;
      out[ch] = NoiseCutMove(c[ch], NoiseCutClamp(target), strength);
    }
  }
}

int16_t VekFNoiseCut::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  if (m_imageInfo.bits != 48 && m_imageInfo.bits != 64) return 0;
  const uint16_t* words[7];
  for (int32_t r = 0; r < 7; ++r) words[r] = reinterpret_cast<const uint16_t*>(rows[r]);
  NoiseCutLine(static_cast<uint16_t*>(dst), words, m_imageInfo.width, m_imageInfo.bits / 16);
  return 0;
}

int16_t VekFNoiseCut::Close() { return VekFBuffer::Close(); }

int16_t VekFNoiseCut::End() {
  VekFBuffer::Close();
  return 0;
}

// ---- VekFDevelopOLNoiseCut ----------------------------------------------------------------


// The kernel over the words of columns 5 .. width - 6 of a line of 64-bit pixels, in one
// contiguous pass over every word; the fourth words are put back after it. Along the line the
// taps lie four words apart.
void VekFDevelopOLNoiseCut::FilterAlong(uint16_t* out, const uint16_t* src, int32_t width) {
  // Word 20 starts column 5, so v[0] is the same channel five pixels back and v[20] the word
  // itself. out must not overlap src, because later words still read earlier source words.
  const int32_t* k = kKernel;
  for (int32_t i = 20; i < (width - 5) * 4; ++i) {
    const uint16_t* v = src + i - 20;
    int32_t s = 0;
    for (int32_t t = 0; t < 11; ++t) s += k[t] * v[4 * t];
    out[i] = OLResult(s);
  }
  for (int32_t x = 5; x < width - 5; ++x) out[x * 4 + 3] = src[x * 4 + 3];
}

void VekFDevelopOLNoiseCut::FilterAcross(uint16_t* out, const uint16_t* const* rows, int32_t width) {
  const int32_t* k = kKernel;
  for (int32_t i = 20; i < (width - 5) * 4; ++i) {
    int32_t s = 0;
    for (int32_t t = 0; t < 11; ++t) s += k[t] * rows[t][i];
    out[i] = OLResult(s);
  }
  for (int32_t x = 5; x < width - 5; ++x) out[x * 4 + 3] = rows[5][x * 4 + 3];
}

#if VEKF_MOSAIC_LANES
namespace vekfollanes {

// The kernel's taps in pairs (t, t + 1) as one 32-bit multiplier each, tap 10 with 0.
inline int32_t KernelPair(int32_t t) {
  const int32_t* k = VekFDevelopOLNoiseCut::kKernel;
  // The low half multiplies tap t's word and the high half tap t + 1's. Pair 0, taps 112 and -225,
  // becomes 0xFF1F0070.
  const int32_t kb = t + 1 < 11 ? k[t + 1] : 0;
  return static_cast<int32_t>((static_cast<uint32_t>(kb) << 16) | (static_cast<uint32_t>(k[t]) & 0xFFFFu));
}

// Sixteen outputs of the kernel, tap t's sixteen words at tap[t] + i, the fourth words of the
// pixels taken from the centre tap. The words are taken as signed (w - 32768) so that pairs of
// taps go through one multiply-add; the kernel's sum times 32768 puts the offset back. Every
// partial sum stays within 32 bits (|k| sums to 6977), so the total equals the one-word form's;
// shifted by 12 and packed with unsigned saturation it is OLResult (a negative sum gives 0,
// above 65535 gives 65535).
__attribute__((target("avx2"), always_inline)) inline __m256i Taps16(const uint16_t* const* tap, ptrdiff_t i,
                                                                     const __m256i* pairs) {
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  // Starting from 32768 * 4109 undoes the bias: eleven words of 0 are read as -32768 each, and
  // their sum is brought back to 0.
  __m256i lo = _mm256_set1_epi32(32768 * 4109), hi = lo;
#pragma GCC unroll 6
  for (int32_t t = 0; t < 11; t += 2) {
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[t] + i)), bias);
    const __m256i b = t + 1 < 11
                          ? _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[t + 1] + i)), bias)
                          : _mm256_setzero_si256();
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[t / 2]));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[t / 2]));
  }
  // unpacklo/hi work per 128-bit half; packing the halves back restores the word order.
  const __m256i filtered = _mm256_packus_epi32(_mm256_srai_epi32(lo, 12), _mm256_srai_epi32(hi, 12));
  return _mm256_blend_epi16(filtered, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap[5] + i)), 0x88);
}

// Words i .. while sixteen fit before (width - 5) x 4, tap t of word j at tap[t] + j; returns
// the first word not done.
__attribute__((target("avx2"))) int32_t Taps(uint16_t* out, const uint16_t* const* tap, int32_t width, int32_t i) {
  __m256i pairs[6];
  for (int32_t t = 0; t < 6; ++t) pairs[t] = _mm256_set1_epi32(KernelPair(2 * t));
  const int32_t end = (width - 5) * 4;
  // Along the line the last tap reads 20 words ahead of i, so stopping at (width - 5) * 4 keeps
  // the final load within the line's width * 4 words.
  for (; i + 16 <= end; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Taps16(tap, i, pairs));
  return i;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Taps16 on thirty-two words (AVX-512: the same per-128-bit unpacking and packing).
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m512i Taps32(const uint16_t* const* tap,
                                                                                          ptrdiff_t i,
                                                                                          const __m512i* pairs) {
  const __m512i bias = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  __m512i lo = _mm512_set1_epi32(32768 * 4109), hi = lo;
#pragma GCC unroll 6
  for (int32_t t = 0; t < 11; t += 2) {
    const __m512i a = _mm512_xor_si512(_mm512_loadu_si512(tap[t] + i), bias);
    const __m512i b = t + 1 < 11 ? _mm512_xor_si512(_mm512_loadu_si512(tap[t + 1] + i), bias) : _mm512_setzero_si512();
    lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), pairs[t / 2]));
    hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), pairs[t / 2]));
  }
  const __m512i filtered = _mm512_packus_epi32(_mm512_srai_epi32(lo, 12), _mm512_srai_epi32(hi, 12));
  // The fourth word of every pixel from the centre tap.
  return _mm512_mask_blend_epi16(static_cast<__mmask32>(0x88888888u), filtered, _mm512_loadu_si512(tap[5] + i));
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t TapsWide(uint16_t* out, const uint16_t* const* tap,
                                                                       int32_t width, int32_t i) {
  __m512i pairs[6];
  for (int32_t t = 0; t < 6; ++t) pairs[t] = _mm512_set1_epi32(KernelPair(2 * t));
  const int32_t end = (width - 5) * 4;
  for (; i + 32 <= end; i += 32) _mm512_storeu_si512(out + i, Taps32(tap, i, pairs));
  return i;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vekfollanes
#endif

bool VekFDevelopOLNoiseCut::HasLanes() {
#if VEKF_MOSAIC_LANES
  return VekFMosaicHasLanes();
#else
  return false;
#endif
}

// The lanes' words are whole pixels (i a multiple of 4): they write the fourth words too, and
// the one-word loop after them puts back the fourth words of the pixels it does.
void VekFDevelopOLNoiseCut::FilterAlongLanes(uint16_t* out, const uint16_t* src, int32_t width) {
  int32_t i = 20;
#if VEKF_MOSAIC_LANES
  if (HasLanes()) {
    // Along the line tap t of word i is word i - 20 + 4 t.
    const uint16_t* tap[11];
    for (int32_t t = 0; t < 11; ++t) tap[t] = src - 20 + 4 * t;
    // Each form goes on where the previous one stopped. Width 20 leaves words 20 .. 59: the wide
    // form does 20 .. 51, sixteen more do not fit, and the one-word loop does 52 .. 59.
    if (VekFMosaicHasWideLanes()) i = vekfollanes::TapsWide(out, tap, width, i);
    i = vekfollanes::Taps(out, tap, width, i);
  }
#endif
  const int32_t* k = kKernel;
  for (int32_t j = i; j < (width - 5) * 4; ++j) {
    const uint16_t* v = src + j - 20;
    int32_t s = 0;
    for (int32_t t = 0; t < 11; ++t) s += k[t] * v[4 * t];
    out[j] = OLResult(s);
  }
  // i is a multiple of 4, so i / 4 is the first pixel done word by word; earlier ones got their
  // fourth words from the blend.
  for (int32_t x = i / 4; x < width - 5; ++x) out[x * 4 + 3] = src[x * 4 + 3];
}

void VekFDevelopOLNoiseCut::FilterAcrossLanes(uint16_t* out, const uint16_t* const* rows, int32_t width) {
  int32_t i = 20;
#if VEKF_MOSAIC_LANES
  if (HasLanes()) {
    if (VekFMosaicHasWideLanes()) i = vekfollanes::TapsWide(out, rows, width, i);
    i = vekfollanes::Taps(out, rows, width, i);
  }
#endif
  const int32_t* k = kKernel;
  for (int32_t j = i; j < (width - 5) * 4; ++j) {
    int32_t s = 0;
    for (int32_t t = 0; t < 11; ++t) s += k[t] * rows[t][j];
    out[j] = OLResult(s);
  }
  for (int32_t x = i / 4; x < width - 5; ++x) out[x * 4 + 3] = rows[5][x * 4 + 3];
}


VekFDevelopOLNoiseCut::VekFDevelopOLNoiseCut() = default;

VekFDevelopOLNoiseCut::~VekFDevelopOLNoiseCut() = default;

int16_t VekFDevelopOLNoiseCut::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopOLNoiseCut::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopOLNoiseCut::MakeDefaultParam(void*) { return 0; }

int16_t VekFDevelopOLNoiseCut::IsSupportedPixelBits(int32_t bits) { return bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopOLNoiseCut::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void*) {
  if (src == nullptr) return -1;
  const int16_t status = IsSupportedPixelBits(src->bits);
  if (status != 0) return status;
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  // The line store must exist before the window opens with a callback that reads into it. A width
  // below 1 gives the same status as a failed allocation.
  if (src->width < 1 || m_srcLine.Alloc(src->width) == nullptr) return -10003;
  m_getLineFunc = func;
  return VekFBuffer::Open(src, &VekFDevelopOLNoiseCut::GetLineFilteringH, 11);
}

int16_t VekFDevelopOLNoiseCut::GetLineFilteringH(void* stage, void* dst) {
  auto* self = static_cast<VekFDevelopOLNoiseCut*>(stage);
  _VEKZPIXEL64* src = self->m_srcLine.GetPtr();
  // The source line goes to a store of its own, since filtering in place would overwrite words
  // that later columns still need.
  const int16_t status = self->m_getLineFunc(self->m_getLineContext, src);
  if (status != 0) return status;
  const int32_t width = self->m_imageInfo.width;
  auto* out = static_cast<_VEKZPIXEL64*>(dst);
  // Gives the five border columns on each side their values; lines of 10 pixels or fewer are
  // complete after this copy.
  std::memcpy(out, src, static_cast<size_t>(width) * sizeof(_VEKZPIXEL64));
  if (width <= 10) return 0;
  FilterAlongLanes(reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(src), width);
  return 0;
}

int16_t VekFDevelopOLNoiseCut::GetLine(void* context, void* dst) {
  // Must be set before the window call: the window gets this object as its context, and the
  // callback hands m_getLineContext on to the source.
  m_getLineContext = context;
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(this, rows);
  if (status != 0) return status;
  const int32_t width = m_imageInfo.width;
  // Row 5 is the centre of the eleven, already filtered along itself; the pass across then
  // rewrites all but the border columns.
  std::memcpy(dst, rows[5], static_cast<size_t>(width) * sizeof(_VEKZPIXEL64));
  if (width <= 10) return 0;
  const uint16_t* r[11];
  for (int32_t k = 0; k < 11; ++k) r[k] = reinterpret_cast<const uint16_t*>(rows[k]);
  FilterAcrossLanes(static_cast<uint16_t*>(dst), r, width);
  return 0;
}

int16_t VekFDevelopOLNoiseCut::Close() {
  m_srcLine.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopOLNoiseCut::End() {
  Close();
  return 0;
}
