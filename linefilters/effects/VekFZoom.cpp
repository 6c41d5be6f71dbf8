#include "VekFZoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "VekFToneLanes.h"

namespace {

// Smooth-test thresholds of the adaptive kernels: 8-bit samples and 12-bit values in 16 bits.
constexpr int32_t kZoomSmooth8 = 32;
constexpr int32_t kZoomSmooth16 = 512;
// Added to the double-precision area quotients before truncation.
constexpr double kZoomQuotientAllowance = 1e-6;

// True when six taps differ by at most thr between neighbours and between next-but-one taps.
bool ZoomTapsSmooth(const int32_t* t, int32_t thr) {
  for (int i = 0; i < 5; ++i)
    if (std::abs(t[i] - t[i + 1]) > thr) return false;
  for (int i = 0; i < 4; ++i)
    if (std::abs(t[i] - t[i + 2]) > thr) return false;
  return true;
}

int32_t ZoomClamp(int64_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<int32_t>(v)); }

int32_t ZoomSaturate(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

inline int32_t ZoomSample(const unsigned char* row, int32_t e, bool src8) {
  return src8 ? row[e] : reinterpret_cast<const uint16_t*>(row)[e];
}

inline void ZoomPut16(void* line, int32_t index, int32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(static_cast<unsigned char*>(line) + 2 * static_cast<size_t>(index), &w, 2);
}

// A column index of a table walk, kept within 0 .. width.
int32_t ZoomColumn(double x, int32_t width) {
  if (!(x > 0)) return 0;
  if (x >= width) return width;
  return static_cast<int32_t>(x);
}

// One row of the alpha box: for each destination pixel i, alpha x blue, alpha x green,
// alpha x red and alpha of its run cs[i] .. cs[i + 1] added into acc[5 i .. 5 i + 3] and the
// run's length into acc[5 i + 4], one pixel at a time.
void ZoomAlphaRowPixels(const unsigned char* r, const int32_t* cs, int32_t dstWidth, int64_t* acc) {
  for (int32_t i = 0; i < dstWidth; ++i) {
    // Summed in locals (the sums through `a` would be reloaded after every byte read), then
    // added: the same integers.
    int64_t b = 0, g = 0, red = 0, alpha = 0;
    const unsigned char* end = r + 4 * static_cast<size_t>(cs[i + 1]);
    for (const unsigned char* px = r + 4 * static_cast<size_t>(cs[i]); px < end; px += 4) {
      const int64_t wa = px[3];
      b += wa * px[0];
      g += wa * px[1];
      red += wa * px[2];
      alpha += wa;
    }
    int64_t* a = acc + 5 * static_cast<size_t>(i);
    a[0] += b;
    a[1] += g;
    a[2] += red;
    a[3] += alpha;
    a[4] += cs[i + 1] > cs[i] ? cs[i + 1] - cs[i] : 0;
  }
}

#if VEKF_TONE_LANES
// The same row eight pixels a step: a pixel's 32-bit lane split into the words (blue, red)
// and (green, alpha), each multiplied by the alpha in both words (every product at most
// 255 x 255, exact in a word), the words gathered in 32-bit lanes; a run's last pixels by a
// masked load that reads none past the run. A run is taken kAlphaLanePixels at a time, whose
// products (at most 65025 each) sum below 2^31 in each channel, then the four sums go into
// the 64-bit sums in one step.
constexpr int32_t kAlphaLanePixels = 32768;

VEKF_TONE_LANE void ZoomAlphaAddEight(__m256i v, __m256i* sb, __m256i* sg, __m256i* sr, __m256i* sa) {
  const __m256i byteMask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i wordMask = _mm256_set1_epi32(0xFFFF);
  const __m256i al = _mm256_srli_epi32(v, 24);
  const __m256i aa = _mm256_or_si256(al, _mm256_slli_epi32(al, 16));
  const __m256i br = _mm256_mullo_epi16(_mm256_and_si256(v, byteMask), aa);
  const __m256i ga = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(v, 8), byteMask), aa);
  *sb = _mm256_add_epi32(*sb, _mm256_and_si256(br, wordMask));
  *sr = _mm256_add_epi32(*sr, _mm256_srli_epi32(br, 16));
  *sg = _mm256_add_epi32(*sg, _mm256_and_si256(ga, wordMask));
  *sa = _mm256_add_epi32(*sa, al);
}

__attribute__((target("avx2"))) void ZoomAlphaRowEight(const unsigned char* r, const int32_t* cs, int32_t dstWidth,
                                                       int64_t* acc) {
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t i = 0; i < dstWidth; ++i) {
    int64_t* a = acc + 5 * static_cast<size_t>(i);
    const int32_t c0 = cs[i];
    const int32_t c1 = cs[i + 1];
    __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    for (int32_t x = c0; x < c1;) {
      const int32_t stop = c1 - x > kAlphaLanePixels ? x + kAlphaLanePixels : c1;
      __m256i sb = _mm256_setzero_si256(), sg = sb, sr = sb, sa = sb;
      for (; stop - x >= 8; x += 8)
        ZoomAlphaAddEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 4 * static_cast<size_t>(x))), &sb,
                          &sg, &sr, &sa);
      if (x < stop) {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(stop - x), laneIndex);
        ZoomAlphaAddEight(_mm256_maskload_epi32(reinterpret_cast<const int*>(r + 4 * static_cast<size_t>(x)), mask), &sb,
                          &sg, &sr, &sa);
        x = stop;
      }
      // [b g r a] of the lanes' halves, then of the whole.
      const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(sb, sg), _mm256_hadd_epi32(sr, sa));
      const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
      sums = _mm256_add_epi64(sums, _mm256_cvtepu32_epi64(t));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), sums);
    a[4] += c1 > c0 ? c1 - c0 : 0;
  }
}
#endif

#if VEKF_TONE_LANES
// The alpha box by columns: the rows of a destination row summed column by column first, then
// each destination pixel's run of the column sums once. Each column holds alpha x blue, alpha
// x green, alpha x red and alpha in 32-bit lanes (products at most 65025, made in words four
// pixels a step; the kernel's rows number at most 32768, so a sum stays below 2^31), and a run
// is summed in 64 bits. The same integers as the rows summed run by run, without a run's
// reduction of its lanes for every row.
__attribute__((target("avx2"))) void ZoomAlphaColumnsRow(const unsigned char* r, int32_t from, int32_t to, bool first,
                                                         uint32_t* col) {
  const __m256i alphaWords = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1, 6, 7, 6, 7, 6,
                                              7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
  const __m256i oneInAlpha = _mm256_set1_epi64x(int64_t{1} << 48);
  int32_t x = from;
  for (; to - x >= 4; x += 4) {
    const __m256i w =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 4 * static_cast<size_t>(x))));
    const __m256i prod = _mm256_mullo_epi16(w, _mm256_or_si256(_mm256_shuffle_epi8(w, alphaWords), oneInAlpha));
    const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(prod));
    const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(prod, 1));
    __m256i* c = reinterpret_cast<__m256i*>(col + 4 * static_cast<size_t>(x));
    if (first) {
      _mm256_storeu_si256(c, lo);
      _mm256_storeu_si256(c + 1, hi);
    } else {
      _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), lo));
      _mm256_storeu_si256(c + 1, _mm256_add_epi32(_mm256_loadu_si256(c + 1), hi));
    }
  }
  for (; x < to; ++x) {
    const unsigned char* px = r + 4 * static_cast<size_t>(x);
    uint32_t* c = col + 4 * static_cast<size_t>(x);
    const uint32_t wa = px[3];
    const uint32_t v[4] = {wa * px[0], wa * px[1], wa * px[2], wa};
    for (int k = 0; k < 4; ++k) c[k] = first ? v[k] : c[k] + v[k];
  }
}

// A row whose every pixel is opaque (alpha 255) or wholly zero (the transparent margin a
// reduction's read may add beside the picture) adds alpha x colour as 255 x colour and alpha as
// alpha: its samples go into word sums [blue green red alpha] a column (at most 257 rows, below
// 2^16), the colours multiplied by 255 when a run is summed. True when the row was such and
// added; otherwise the sums are left as they were (the words taken out again) for the row to go
// into the 32-bit sums. A pixel is such exactly when its 32 bits less one are at least
// 0xFEFFFFFF (unsigned): zero wraps to the top, alpha 255 is 0xFF000000 and up.
__attribute__((target("avx2"))) bool ZoomOpaqueColumnsRow(const unsigned char* r, int32_t from, int32_t to, bool first,
                                                          uint16_t* col) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i least = _mm256_set1_epi32(static_cast<int32_t>(0xFEFFFFFFu));
  __m256i all = _mm256_set1_epi32(-1);
  int32_t x = from;
  for (; to - x >= 8; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 4 * static_cast<size_t>(x)));
    all = _mm256_min_epu32(all, _mm256_sub_epi32(v, one));
    const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
    __m256i* c = reinterpret_cast<__m256i*>(col + 4 * static_cast<size_t>(x));
    if (first) {
      _mm256_storeu_si256(c, lo);
      _mm256_storeu_si256(c + 1, hi);
    } else {
      _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), lo));
      _mm256_storeu_si256(c + 1, _mm256_add_epi16(_mm256_loadu_si256(c + 1), hi));
    }
  }
  bool opaque = _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(all, least), all)) == -1;
  const int32_t tail = x;
  for (; x < to; ++x) {
    const unsigned char* px = r + 4 * static_cast<size_t>(x);
    uint16_t* c = col + 4 * static_cast<size_t>(x);
    opaque = opaque && (px[3] == 255 || (px[0] | px[1] | px[2] | px[3]) == 0);
    for (int k = 0; k < 4; ++k) c[k] = static_cast<uint16_t>(first ? px[k] : c[k] + px[k]);
  }
  if (opaque || first) return opaque;
  // Not opaque: the row's words out again (exact in the words' wrap-around).
  for (x = from; x < tail; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 4 * static_cast<size_t>(x)));
    __m256i* c = reinterpret_cast<__m256i*>(col + 4 * static_cast<size_t>(x));
    _mm256_storeu_si256(c, _mm256_sub_epi16(_mm256_loadu_si256(c), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v))));
    _mm256_storeu_si256(
        c + 1, _mm256_sub_epi16(_mm256_loadu_si256(c + 1), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1))));
  }
  for (; x < to; ++x) {
    const unsigned char* px = r + 4 * static_cast<size_t>(x);
    uint16_t* c = col + 4 * static_cast<size_t>(x);
    for (int k = 0; k < 4; ++k) c[k] = static_cast<uint16_t>(c[k] - px[k]);
  }
  return false;
}

// Each destination pixel's run of the column sums (either may be null: no row went into it),
// into the 64-bit sums, and the rows' count of pixels.
__attribute__((target("avx2"))) void ZoomAlphaColumnsRuns(const uint32_t* col, const uint16_t* words,
                                                          const int32_t* cs, int32_t dstWidth, int64_t rows,
                                                          int64_t* acc) {
  const __m256i scale = _mm256_setr_epi64x(255, 255, 255, 1);
  for (int32_t i = 0; i < dstWidth; ++i) {
    int64_t* a = acc + 5 * static_cast<size_t>(i);
    const int32_t c0 = cs[i], c1 = cs[i + 1];
    __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    if (col != nullptr)
      for (int32_t x = c0; x < c1; ++x)
        sums = _mm256_add_epi64(sums, _mm256_cvtepu32_epi64(_mm_loadu_si128(
                                          reinterpret_cast<const __m128i*>(col + 4 * static_cast<size_t>(x)))));
    if (words != nullptr) {
      // A run's word sums stay far below 2^32 (rows x run length is at most about 2^16).
      __m256i w = _mm256_setzero_si256();
      for (int32_t x = c0; x < c1; ++x)
        w = _mm256_add_epi64(w, _mm256_cvtepu16_epi64(_mm_loadl_epi64(
                                    reinterpret_cast<const __m128i*>(words + 4 * static_cast<size_t>(x)))));
      sums = _mm256_add_epi64(sums, _mm256_mul_epu32(w, scale));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), sums);
    a[4] += c1 > c0 ? rows * (c1 - c0) : 0;
  }
}

// The weighted reduction's whole rows (row weight 256) that went into the word sums: each
// destination pixel's run with its weights wx (and the pixel after it, 256 - wx), in 32-bit
// lanes (a run of the kernel, whose ratios are at most 5, sums at most 7 x 256 x 65535), the
// colours then multiplied by 255 in 64 bits; the weights once for each of the rows.
__attribute__((target("avx2"))) void ZoomAlphaWeightedWordRuns(const uint16_t* words, const int32_t* cs,
                                                               const int32_t* wx, int32_t dstWidth, int32_t width,
                                                               int64_t rows, int64_t* acc) {
  const __m256i scale = _mm256_setr_epi64x(255, 255, 255, 1);
  for (int32_t i = 0; i < dstWidth; ++i) {
    int64_t* a = acc + 5 * static_cast<size_t>(i);
    const int32_t c0 = cs[i], c1 = cs[i + 1];
    __m128i sums = _mm_setzero_si128();
    int64_t weights = 0;
    const auto add = [&](int32_t x, int32_t w) __attribute__((target("avx2"), always_inline)) {
      const __m128i v =
          _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + 4 * static_cast<size_t>(x))));
      sums = _mm_add_epi32(sums, _mm_mullo_epi32(v, _mm_set1_epi32(w)));
      weights += w;
    };
    for (int32_t x = c0; x < c1; ++x) add(x, wx[x]);
    if (c1 < width && 256 - wx[c1] > 0) add(c1, 256 - wx[c1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a),
                        _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                         _mm256_mul_epu32(_mm256_cvtepu32_epi64(sums), scale)));
    a[4] += rows * weights;
  }
}
#endif

// One row of the weighted alpha reduction: for each destination pixel i, each pixel x of its
// run cs[i] .. cs[i + 1] with weight w = wx[x] (the row's weight vw < 256 scaling it, w x vw /
// 256) and the pixel at cs[i + 1] with weight 256 - wx[cs[i + 1]] (scaled likewise; left out
// at the row's end or when 0) add w x alpha x blue, green and red and w x alpha into acc[5 i ..
// 5 i + 3] and w into acc[5 i + 4]. Kept in locals over a run, a pixel's three colours and the
// 1 beside them in one vector of 32-bit lanes times w x alpha (a product at most 2^24, a run
// of at most 64 pixels below 2^31); a longer run is summed in 64 bits pixel by pixel.
#if VEKF_TONE_LANES
__attribute__((target("avx2"))) void ZoomAlphaWeightedRowLanes(const unsigned char* r, const int32_t* cs,
                                                               const int32_t* wx, int32_t dstWidth, int32_t width,
                                                               int32_t vw, int64_t* acc) {
  const __m128i one = _mm_setr_epi32(0, 0, 0, 1);
  const auto weight = [vw](int32_t w) { return vw < 256 ? w * vw / 256 : w; };
  for (int32_t i = 0; i < dstWidth; ++i) {
    int64_t* a = acc + 5 * static_cast<size_t>(i);
    const int32_t c0 = cs[i], c1 = cs[i + 1];
    const bool edge = c1 < width && 256 - wx[c1] > 0;
    if (c1 - c0 > 64) {
      const auto addPixel = [a](const unsigned char* px, int64_t w) {
        const int64_t wa = w * px[3];
        a[0] += wa * px[0];
        a[1] += wa * px[1];
        a[2] += wa * px[2];
        a[3] += wa;
        a[4] += w;
      };
      for (int32_t x = c0; x < c1; ++x) addPixel(r + 4 * static_cast<size_t>(x), weight(wx[x]));
      if (edge) addPixel(r + 4 * static_cast<size_t>(c1), weight(256 - wx[c1]));
      continue;
    }
    __m128i sums = _mm_setzero_si128();
    int64_t weights = 0;
    const auto add = [&](const unsigned char* px, int32_t w) __attribute__((target("avx2"), always_inline)) {
      int32_t bytes;
      std::memcpy(&bytes, px, 4);
      const __m128i p = _mm_blend_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)), one, 8);
      sums = _mm_add_epi32(sums, _mm_mullo_epi32(p, _mm_set1_epi32(w * px[3])));
      weights += w;
    };
    for (int32_t x = c0; x < c1; ++x) add(r + 4 * static_cast<size_t>(x), weight(wx[x]));
    if (edge) add(r + 4 * static_cast<size_t>(c1), weight(256 - wx[c1]));
    const __m256i wide = _mm256_cvtepu32_epi64(sums);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a),
                        _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), wide));
    a[4] += weights;
  }
}
#endif

// The alpha box's row by the fastest form the processor and the switch allow.
void ZoomAlphaRow(const unsigned char* r, const int32_t* cs, int32_t dstWidth, bool lanes, int64_t* acc) {
#if VEKF_TONE_LANES
  if (lanes) {
    ZoomAlphaRowEight(r, cs, dstWidth, acc);
    return;
  }
#endif
  (void)lanes;
  ZoomAlphaRowPixels(r, cs, dstWidth, acc);
}

}  // namespace

VekFZoom::VekFZoom() = default;

VekFZoom::~VekFZoom() {
  DeleteInternalBuffer();
  FreeStaging();
}

void VekFZoom::FreeStaging() {
  delete m_pStage;
  m_pStage = nullptr;
  delete m_pStageParam;
  m_pStageParam = nullptr;
  delete m_pOuterParam;
  m_pOuterParam = nullptr;
  delete m_pStageInfo;
  m_pStageInfo = nullptr;
}

void VekFZoom::DeleteInternalBuffer() {
  m_nCachedRows = 0;
  m_pNextCachedRow = nullptr;
  m_bLinear = false;
  delete[] m_pRowCache;
  m_pRowCache = nullptr;
  delete[] m_pWeightNext;
  m_pWeightNext = nullptr;
  delete[] m_pWeightCur;
  m_pWeightCur = nullptr;
  m_AccumInt.DeleteFunc();
  m_WeightInt.DeleteFunc();
  m_ColumnStart.DeleteFunc();
  m_AccumDbl.DeleteFunc();
  m_WeightDbl.DeleteFunc();
  m_ColumnSums.DeleteFunc();
  m_ColumnWords.DeleteFunc();
}

int16_t VekFZoom::Close() {
  DeleteInternalBuffer();
  m_pfnLend = nullptr;
  m_pfnKernel = nullptr;
  m_nKernel = -1;
  return VekFAreaBase::Close();
}

int32_t VekFZoom::Skip(int32_t lines) {
  m_nCachedRows = 0;
  m_pNextCachedRow = nullptr;
  const int32_t n = std::clamp(lines, 0, std::max(0, m_nDstHeight - m_nDstLine));
  m_nDstLine += n;
  m_dSrcY += n * m_dRatioY;
  return n;
}

int16_t VekFZoom::GetLine(void* context, void* dst) {
  // No pass (never opened, closed, failed) or a window already freed by End: no line.
  if (m_pfnKernel == nullptr || m_ppWindowLines == nullptr || dst == nullptr) return -1;
  if (context != nullptr) m_pContext = context;
  m_pDstLine = dst;
  return (this->*m_pfnKernel)(dst) ? 0 : -1;
}

int16_t VekFZoom::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  m_pfnKernel = nullptr;
  m_nKernel = -1;
  const int16_t status = VekFAreaBase::Open(src, dst, func, param);
  if (status != 0) {
    DeleteInternalBuffer();
    return status;
  }
  const auto fail = [this]() -> int16_t {
    DeleteInternalBuffer();
    m_pfnKernel = nullptr;
    m_nKernel = -1;
    VekFAreaBase::Close();
    return -1;
  };
  if (m_nRatioY10 < 1 || m_nRatioX10 < 1) return fail();
  const _VekFAreaParam* p = m_pParam;
  if (!(p->centerX >= 0 && p->centerY >= 0 && std::isfinite(p->centerX) && std::isfinite(p->centerY))) return fail();
  DeleteInternalBuffer();
  m_nKernel = -1;

  m_nMode = p->flags & 0xFE;
  m_bAlpha = false;
  bool nearest = false;
  bool coarse = false;
  switch (m_nMode) {
    case VEKF_ZOOM_ALPHA:
    case VEKF_ZOOM_ALPHA_EX: m_bAlpha = m_nChannels == 4; break;
    case VEKF_ZOOM_NEAREST: nearest = true; break;
    case VEKF_ZOOM_LINEAR:
    case VEKF_ZOOM_LINEAR_EX: m_bLinear = true; break;
    case VEKF_ZOOM_COARSE: m_bLinear = true; coarse = true; break;
    case VEKF_ZOOM_LINEAR | VEKF_ZOOM_ALPHA: m_bLinear = true; m_bAlpha = m_nChannels == 4; break;
    default: break;
  }
  m_dOriginX = p->centerX;
  m_dOriginY = p->centerY;
  m_dSrcY = p->centerY;
  m_nOriginX20 = ZoomSaturate(m_dOriginX * 1048576);
  m_nOriginX16 = ZoomSaturate(m_dOriginX * 65536);

  // The kernel and its window (W lines, C the position of the next line to read).
  const double rx = m_dRatioX;
  const double ry = m_dRatioY;
  int32_t kernel;
  int32_t W;
  int32_t C;
  if (rx == 1.0 && ry == 1.0) {
    kernel = 0, W = 1, C = 0;
  } else if (nearest) {
    kernel = 5, W = 1, C = 0;
  } else if (rx < 1 || ry < 1) {
    W = 6, C = 4;
    kernel = m_bAlpha ? 3 : (m_bSrc8Bit && m_bDst8Bit ? (m_bLinear ? 17 : 18) : 1);
  } else {
    const double lines = std::ceil(ry) + 1;
    if (lines > std::numeric_limits<int32_t>::max()) return fail();
    W = C = static_cast<int32_t>(lines);
    // The area in source pixels of one destination pixel (held in double: it may not fit).
    const double area = std::ceil(rx) * std::ceil(ry);
    const bool large = rx > 5 || ry > 5;
    if (m_bSrc8Bit) {
      if (area > 0x7FFFFF) kernel = 13;
      else if (m_bAlpha && large) kernel = area <= 0x7FFF ? 10 : 8;
      else if (m_bAlpha) kernel = 9;
      else if (rx == 2.0 && ry == 2.0) kernel = 19;
      else if (m_nChannels == 3) kernel = (large || coarse) ? 12 : 11;
      else kernel = (large || coarse) ? 8 : 7;
    } else {
      if (m_nChannels == 3 && large) kernel = area <= 0x7FFF ? 16 : 14;
      else if (m_nChannels == 3) kernel = 15;
      else kernel = 14;
    }
  }

  // Column tables of the reductions (the start position does not move them).
  if (kernel >= 7 && kernel <= 16) {
    const bool weighted = kernel == 7 || kernel == 9 || kernel == 11 || kernel == 13 || kernel == 14 || kernel == 15;
    const bool dbl = kernel == 13 || kernel == 14;
    const int64_t accum = int64_t{m_nChannels + 1} * m_nDstWidth;
    if (accum > std::numeric_limits<int32_t>::max() || m_nDstWidth == std::numeric_limits<int32_t>::max()) return fail();
    if ((dbl ? static_cast<void*>(m_AccumDbl.NewFunc(static_cast<int32_t>(accum), 1))
             : static_cast<void*>(m_AccumInt.NewFunc(static_cast<int32_t>(accum), 1))) == nullptr)
      return fail();
    if (m_ColumnStart.NewFunc(m_nDstWidth + 1, 1) == nullptr) return fail();
    if (weighted && (dbl ? static_cast<void*>(m_WeightDbl.NewFunc(m_nSrcWidth + 1, 1))
                         : static_cast<void*>(m_WeightInt.NewFunc(m_nSrcWidth + 1, 1))) == nullptr)
      return fail();
    int32_t* cs = m_ColumnStart.GetPtr();
    double x = 0;
    for (int32_t i = 0; i < m_nDstWidth; ++i) {
      const double first = std::floor(x);
      cs[i] = weighted ? ZoomColumn(first, m_nSrcWidth) : ZoomColumn(x + 0.5, m_nSrcWidth);
      if (weighted && cs[i] < m_nSrcWidth) {
        const double part = 1 - (x - first);
        if (dbl) m_WeightDbl[cs[i]] = part;
        else m_WeightInt[cs[i]] = static_cast<int32_t>(part * 256 + 0.5);
      }
      x += rx;
    }
    cs[m_nDstWidth] = m_nSrcWidth;
    if (weighted) {
      for (int32_t i = 0; i < m_nDstWidth; ++i)
        for (int32_t j = cs[i] + 1; j < cs[i + 1]; ++j) {
          if (dbl) m_WeightDbl[j] = 1.0;
          else m_WeightInt[j] = 256;
        }
      if (dbl) m_WeightDbl[m_nSrcWidth] = 1.0;
      else m_WeightInt[m_nSrcWidth] = 256;
    }
  }

  // The alpha box's column sums, four a column, and the word sums of its and the weighted
  // reduction's opaque rows (without them the rows are summed run by run).
  if (kernel == 10 && int64_t{m_nSrcWidth} * 4 <= std::numeric_limits<int32_t>::max()) {
    m_ColumnSums.NewFunc(m_nSrcWidth * 4, 1);
    m_ColumnWords.NewFunc(m_nSrcWidth * 2, 1);
  }
  if (kernel == 9 && int64_t{m_nSrcWidth} * 2 <= std::numeric_limits<int32_t>::max())
    m_ColumnWords.NewFunc(m_nSrcWidth * 2, 1);

  // The window: W lines of the source, one block.
  delete[] m_pLineBuffer;
  delete[] m_ppWindowLines;
  const size_t lineBytes = static_cast<size_t>(m_nLineBytes);
  m_pLineBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(W) * lineBytes]();
  m_ppWindowLines = new (std::nothrow) unsigned char*[static_cast<size_t>(W)];
  if (m_pLineBuffer == nullptr || m_ppWindowLines == nullptr) return fail();
  for (int32_t i = 0; i < W; ++i) m_ppWindowLines[i] = m_pLineBuffer + static_cast<size_t>(i) * lineBytes;
  m_nWindowLines = W;
  m_nWindowCenter = C;
  m_nWindowTop = 0;

  // Per-kernel scratch.
  int64_t rowInts = 0;
  int64_t cacheInts = 0;
  if (kernel == 0) {
    rowInts = (int64_t{m_nSrcWidth} + 1) * m_nSrcPixelBytes;
    cacheInts = rowInts;
  } else if (kernel == 5) {
    rowInts = int64_t{m_nSrcPixelBytes} * m_nDstWidth;
    cacheInts = rowInts;
  } else if (kernel == 1 || kernel == 3 || kernel == 17 || kernel == 18) {
    rowInts = int64_t{m_nSrcWidth} * m_nChannels;
    const int64_t J = (1024 + m_nRatioY10 - 1) / m_nRatioY10;
    cacheInts = rowInts * (J + 8);
    const size_t weights = static_cast<size_t>(1024 / m_nRatioY10 + 3);
    m_pWeightNext = new (std::nothrow) int32_t[weights];
    m_pWeightCur = new (std::nothrow) int32_t[weights];
    if (m_pWeightNext == nullptr || m_pWeightCur == nullptr) return fail();
  }
  if (rowInts > std::numeric_limits<int32_t>::max()) return fail();
  m_nRowInts = static_cast<int32_t>(rowInts);
  if (cacheInts > 0) {
    m_pRowCache = new (std::nothrow) int32_t[static_cast<size_t>(cacheInts)]();
    if (m_pRowCache == nullptr) return fail();
  }

  switch (kernel) {
    case 0: m_pfnKernel = &VekFZoom::GetLine0; break;
    case 1: m_pfnKernel = &VekFZoom::GetLine1; break;
    case 3: m_pfnKernel = &VekFZoom::GetLine3; break;
    case 5: m_pfnKernel = &VekFZoom::GetLine5; break;
    case 7: m_pfnKernel = &VekFZoom::GetLine7; break;
    case 8: m_pfnKernel = &VekFZoom::GetLine8; break;
    case 9: m_pfnKernel = &VekFZoom::GetLine9; break;
    case 10: m_pfnKernel = &VekFZoom::GetLine10; break;
    case 11: m_pfnKernel = &VekFZoom::GetLine11; break;
    case 12: m_pfnKernel = &VekFZoom::GetLine12; break;
    case 13: m_pfnKernel = &VekFZoom::GetLine13; break;
    case 14: m_pfnKernel = &VekFZoom::GetLine14; break;
    case 15: m_pfnKernel = &VekFZoom::GetLine15; break;
    case 16: m_pfnKernel = &VekFZoom::GetLine16; break;
    case 17: m_pfnKernel = &VekFZoom::GetLineL1; break;
    case 18: m_pfnKernel = &VekFZoom::GetLineL3; break;
    case 19: m_pfnKernel = &VekFZoom::GetLineS1; break;
    default: return fail();
  }
  m_nKernel = kernel;
  return 0;
}

int16_t VekFZoom::RecursiveOpen(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  m_pfnKernel = nullptr;
  m_nKernel = -1;
  if (src == nullptr || param == nullptr) return -1;
  const _VekFAreaParam* p = static_cast<const _VekFAreaParam*>(param);
  // The staging rule needs the target size.
  if (p->dstWidth == -1 || p->dstWidth < 1 || p->dstHeight < 1 || src->width < 1 || src->height < 1) return -1;
  FreeStaging();
  const int32_t sw = src->width;
  const int32_t sh = src->height;
  const int32_t dw = p->dstWidth;
  const int32_t dh = p->dstHeight;
  if (dw >= sw / 2 || dh >= sh / 2) return Open(src, dst, func, param);
  const int32_t e = std::min(sw / dw, sh / dh);
  int32_t f = 1;
  while (f <= e / 2) f *= 2;
  if (dw == sw / f || dh == sh / f) f /= 2;

  m_pStageParam = new (std::nothrow) _VekFAreaParam(*p);
  m_pStage = new (std::nothrow) VekFZoom;
  m_pOuterParam = new (std::nothrow) _VekFAreaParam(*p);
  m_pStageInfo = new (std::nothrow) _VekFImageInfo(*src);
  if (m_pStageParam == nullptr || m_pStage == nullptr || m_pOuterParam == nullptr || m_pStageInfo == nullptr) {
    FreeStaging();
    return -1;
  }
  m_pStageParam->dstWidth = sw / f;
  m_pStageParam->dstHeight = sh / f;
  // The inner stages keep the source depth: the outer stage reads their lines as source lines.
  m_pStageParam->dstBits = -1;
  const int16_t status = m_pStage->RecursiveOpen(src, nullptr, func, m_pStageParam);
  if (status != 0) return status;
  m_pOuterParam->srcFilter = m_pStage;
  m_pOuterParam->context = nullptr;
  // The outer stage reads the inner stage's output: the caller's rewind and skip would move
  // the caller's source instead.
  m_pOuterParam->rewindCallback = nullptr;
  m_pOuterParam->skipCallback = nullptr;
  m_pStageInfo->width = sw / f;
  m_pStageInfo->height = sh / f;
  return Open(m_pStageInfo, dst, nullptr, m_pOuterParam);
}

// ---- Shared parts ----

const unsigned char* VekFZoom::WindowRow(int32_t row) const { return m_ppWindowLines[Adjust(m_nWindowTop + row)]; }

void VekFZoom::Advance() {
  m_dSrcY += m_dRatioY;
  ++m_nDstLine;
}

void VekFZoom::ConvertSamples(const unsigned char* src, void* dst, int32_t samples) const {
  if (m_bSrc8Bit == m_bDst8Bit) {
    std::memcpy(dst, src, static_cast<size_t>(samples) * (m_bSrc8Bit ? 1 : 2));
  } else if (m_bSrc8Bit) {
    for (int32_t i = 0; i < samples; ++i) ZoomPut16(dst, i, src[i] * 16 + 7);
  } else {
    const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (int32_t i = 0; i < samples; ++i) d[i] = s[i] >= 4080 ? 255 : static_cast<unsigned char>(s[i] >> 4);
  }
}

void VekFZoom::FillBlank(void* dst, int32_t from, int32_t to) const {
  for (int32_t i = from; i < to; ++i)
    for (int32_t c = 0; c < m_nChannels; ++c) {
      const int32_t index = i * m_nChannels + c;
      if (m_bDst8Bit) static_cast<unsigned char*>(dst)[index] = m_Blank8[c & 3];
      else ZoomPut16(dst, index, m_Blank16[c & 3]);
    }
}

// A reduction result: 8-bit samples give a byte (16-bit output: value x 16 + 7), 16-bit
// samples give the value (8-bit output: shifted right by 4, at most 255).
void VekFZoom::StoreReduced(void* dst, int32_t index, int64_t v) const {
  if (m_bSrc8Bit) {
    const int32_t b = static_cast<int32_t>(v & 0xFF);
    if (m_bDst8Bit) static_cast<unsigned char*>(dst)[index] = static_cast<unsigned char>(b);
    else ZoomPut16(dst, index, b * 16 + 7);
  } else {
    if (m_bDst8Bit) static_cast<unsigned char*>(dst)[index] = static_cast<unsigned char>(std::min<int64_t>(v >> 4, 255));
    else ZoomPut16(dst, index, ZoomClamp(v, 65535));
  }
}

// The window rows a box reduction sums for the destination row at m_dSrcY: rows s .. e - 1 of
// the window, a row counting when at least about half of it is covered (e at most the window's
// lines, and never below s).
void VekFZoom::BoxRowSpan(int32_t* s, int32_t* e) const {
  const double y = m_dSrcY;
  const double L = y + m_dRatioY;
  const double fy = y - std::floor(y);
  const double fl = L - std::floor(L);
  *s = static_cast<int32_t>((1 - fy) * 256 + 0.5) < 128 ? 1 : 0;
  const int32_t end = static_cast<int32_t>(std::ceil(L) - std::floor(y)) + (fl == 0 ? 1 : 0) -
                      (static_cast<int32_t>(fl * 256 + 0.5) < 128 ? 1 : 0);
  *e = std::clamp(end, *s, m_nWindowLines);
}

#if VEKF_TONE_LANES
namespace {

// The alpha reductions' quotients of a row of 8-bit output, a pixel's four at once: alpha x
// blue, green and red over the alpha sum a[3], the alpha sum over the weights a[4] (sums a at
// acc + 5 i), in double precision, truncated, their low bytes to out + 4 i; 0 in all four where
// a[3] is 0. Exact for sums of 0 to 2^52 - 1: the division's result lies within half an ulp of
// n / d, which is below 2^52 / d, so less than 1 / d from n / d; an n / d that is no integer lies
// at least 1 / d from the integers on either side, and one that is comes out exactly. A pixel
// with a sum outside that range is left to integer division (divide).
template <class Divide>
__attribute__((target("avx2"))) void ZoomAlphaQuotientsRow(const int64_t* acc, int32_t width, unsigned char* out,
                                                           const Divide& divide) {
  const __m256i high = _mm256_set1_epi64x(~((int64_t{1} << 52) - 1));
  // 0 .. 2^52 - 1 as doubles: the integer in the mantissa of 2^52, less 2^52.
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d two52 = _mm256_castsi256_pd(magic);
  const __m128i low = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int32_t i = 0; i < width; ++i) {
    const int64_t* a = acc + 5 * static_cast<size_t>(i);
    unsigned char* o = out + 4 * static_cast<size_t>(i);
    if (a[3] == 0) {
      std::memset(o, 0, 4);
      continue;
    }
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i d = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 1)),
                                               _MM_SHUFFLE(3, 2, 2, 2));
    if (!_mm256_testz_si256(_mm256_or_si256(n, d), high)) {
      divide(i);
      continue;
    }
    const __m256d nd = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(n, magic)), two52);
    const __m256d dd = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(d, magic)), two52);
    const __m128i q = _mm256_cvttpd_epi32(_mm256_div_pd(nd, dd));
    const int32_t bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(q, low));
    std::memcpy(o, &bytes, 4);
  }
}

}  // namespace
#endif

// The alpha reductions' destination row from their sums, five a pixel (alpha x blue, green and
// red, alpha, the weights): each colour over the alpha sum, alpha over the weights; a pixel
// whose alpha sum is 0 is 0 in all four samples.
void VekFZoom::StoreAlphaSums(void* dst, const int64_t* acc) const {
  const auto divide = [this, dst, acc](int32_t i) {
    const int64_t* a = acc + 5 * static_cast<size_t>(i);
    for (int32_t k = 0; k < 4; ++k) {
      int64_t v = 0;
      if (a[3] != 0) v = k < 3 ? a[k] / a[3] : a[3] / a[4];
      StoreReduced(dst, i * 4 + k, v);
    }
  };
#if VEKF_TONE_LANES
  if (m_bSrc8Bit && m_bDst8Bit && s_bAlphaQuotientLanes.load(std::memory_order_relaxed) && vekftone::HasEight()) {
    ZoomAlphaQuotientsRow(acc, m_nDstWidth, static_cast<unsigned char*>(dst), divide);
    return;
  }
#endif
  for (int32_t i = 0; i < m_nDstWidth; ++i) divide(i);
}

// ---- Copy and nearest neighbour ----

bool VekFZoom::GetLine0(void* dst) {
  if (m_nDstLine >= m_nDstHeight) return false;
  const int32_t c = static_cast<int32_t>(m_dSrcY);
  if (c > m_nSrcLinesRead) {
    const int32_t k = c - m_nSrcLinesRead;
    if (SkipSource(k) < k) return false;
  }
  // Straight into the destination when nothing changes; explicit ratios may pair a source
  // and a destination of other widths, which go through the scratch line.
  const bool direct = m_bSrc8Bit == m_bDst8Bit && m_nDstWidth == m_nSrcWidth;
  unsigned char* target = direct ? static_cast<unsigned char*>(dst) : reinterpret_cast<unsigned char*>(m_pRowCache);
  if (GetSourceLine(m_pContext, target) != 0) return false;
  ++m_nSrcLinesRead;
  if (!direct) {
    const int32_t n = std::min(m_nSrcWidth, m_nDstWidth);
    ConvertSamples(target, dst, n * m_nChannels);
    FillBlank(dst, n, m_nDstWidth);
  }
  Advance();
  return true;
}

bool VekFZoom::GetLine5(void* dst) {
  if (m_nDstLine >= m_nDstHeight) return false;
  const int32_t c = static_cast<int32_t>(m_dSrcY);
  if (c > m_nSrcLinesRead) {
    const int32_t k = c - m_nSrcLinesRead;
    if (SkipSource(k) < k) return false;
  }
  unsigned char* picked = reinterpret_cast<unsigned char*>(m_pRowCache);
  if (c >= m_nSrcLinesRead) {
    if (GetSourceLine(m_pContext, m_pLineBuffer) != 0) return false;
    ++m_nSrcLinesRead;
    const size_t bytes = static_cast<size_t>(m_nSrcPixelBytes);
    double x = 0;
    for (int32_t i = 0; i < m_nDstWidth; ++i) {
      const int32_t col = std::min(ZoomColumn(x, m_nSrcWidth), m_nSrcWidth - 1);
      std::memcpy(picked + i * bytes, m_pLineBuffer + m_pPixelOffsets[col], bytes);
      x += m_dRatioX;
    }
  }
  // A repeated line comes again from the kernel's own copy, whatever the caller's buffer holds.
  ConvertSamples(picked, dst, m_nDstWidth * m_nChannels);
  Advance();
  return true;
}

// ---- Enlargement ----

// The row of the current destination line, vertically interpolated at every source column
// and channel: from the row cache, or a new fill of all the rows between source lines c
// and c + 1. Null when the source fails.
const int32_t* VekFZoom::VerticalRow(bool linear, int32_t threshold) {
  if (m_nCachedRows > 0) {
    const int32_t* row = m_pNextCachedRow;
    m_pNextCachedRow += m_nRowInts;
    if (--m_nCachedRows == 0) m_pNextCachedRow = nullptr;
    return row;
  }
  const double y = m_dSrcY;
  const int32_t c = static_cast<int32_t>(y);
  const int32_t f = static_cast<int32_t>((y - std::floor(y)) * 1024);
  const int32_t need = c + 4 - m_nSrcLinesRead;
  if (need > 0 && !SrcRead(need)) return nullptr;
  const int32_t n = (1023 - f) / m_nRatioY10 + 1;
  for (int32_t k = 0; k < n; ++k) {
    m_pWeightNext[k] = f + k * m_nRatioY10;
    m_pWeightCur[k] = 1024 - m_pWeightNext[k];
  }
  const unsigned char* r[6];
  for (int i = 0; i < 6; ++i) r[i] = WindowRow(i - 2);
  const bool src8 = m_bSrc8Bit;
  const int32_t count = m_nRowInts;
  for (int32_t e = 0; e < count; ++e) {
    int32_t t[6];
    for (int i = 0; i < 6; ++i) t[i] = ZoomSample(r[i], e, src8);
    const int32_t a = t[2];
    const int32_t b = t[3];
    int32_t* out = m_pRowCache + e;
    if (linear || ZoomTapsSmooth(t, threshold)) {
      if (a == b) {
        for (int32_t k = 0; k < n; ++k) out[k * count] = a;
      } else {
        for (int32_t k = 0; k < n; ++k) out[k * count] = (a * m_pWeightCur[k] + b * m_pWeightNext[k]) >> 10;
      }
    } else {
      for (int32_t k = 0; k < n; ++k) out[k * count] = src8 ? CalcPixel(t, m_pWeightNext[k]) : CalcPixel16(t, m_pWeightNext[k]);
    }
  }
  m_nCachedRows = n - 1;
  m_pNextCachedRow = n > 1 ? m_pRowCache + count : nullptr;
  return m_pRowCache;
}

// The enlargements without alpha: kind 17 (linear, 8-bit), 18 (adaptive, 8-bit) or 1 (a
// 16-bit side).
bool VekFZoom::EnlargeFlat(void* dst, int kind) {
  const bool src8 = m_bSrc8Bit;
  const bool linear = kind == 17 || (kind == 1 && m_bLinear);
  const int32_t threshold = src8 ? kZoomSmooth8 : kZoomSmooth16;
  const int32_t* row = VerticalRow(linear, threshold);
  if (row == nullptr) return false;
  const int32_t ch = m_nChannels;
  const int64_t lastOffset = int64_t{m_nSrcWidth - 1} * ch;
  const bool wide = kind != 1 && m_dRatioX < 0.025;
  uint32_t x16 = static_cast<uint32_t>(m_nOriginX16);
  double xd = m_dOriginX * 1024;
  const double stepD = 1024 * m_dRatioX;
  int64_t previous = -1;
  for (int32_t i = 0; i < m_nDstWidth; ++i) {
    uint32_t p;
    int32_t u;
    if (!wide) {
      p = x16 >> 16;
      u = static_cast<int32_t>((x16 >> 6) & 0x3FF);
      x16 += static_cast<uint32_t>(m_nRatioX16);
    } else {
      const uint32_t xu = static_cast<uint32_t>(std::clamp(xd, 0.0, 4294967295.0));
      p = xu >> 10;
      u = static_cast<int32_t>(xu & 0x3FF);
      xd += stepD;
    }
    if (p != previous) {
      for (int k = 0; k < 6; ++k)
        m_nTapOffset[k] = static_cast<int32_t>(std::clamp((int64_t{p} - 2 + k) * ch, int64_t{0}, lastOffset));
      previous = p;
    }
    for (int32_t c = 0; c < ch; ++c) {
      int64_t v;
      if (u == 0) {
        v = row[m_nTapOffset[2] + c];
      } else {
        int32_t h[6];
        for (int k = 0; k < 6; ++k) h[k] = row[m_nTapOffset[k] + c];
        if (linear || ZoomTapsSmooth(h, threshold)) {
          v = h[2] == h[3] ? h[2] : ((1024 - u) * int64_t{h[2]} + u * int64_t{h[3]}) / 1024;
        } else {
          v = src8 ? CalcPixel(h, u) : CalcPixel16(h, u);
        }
      }
      const int32_t index = i * ch + c;
      if (kind != 1) {
        static_cast<unsigned char*>(dst)[index] = static_cast<unsigned char>(ZoomClamp(v, 255));
      } else if (src8) {
        ZoomPut16(dst, index, ZoomClamp(v, 255) * 16 + 7);
      } else if (m_bDst8Bit) {
        static_cast<unsigned char*>(dst)[index] = static_cast<unsigned char>(std::min<int64_t>(std::max<int64_t>(v, 0) >> 4, 255));
      } else {
        ZoomPut16(dst, index, ZoomClamp(v, 65535));
      }
    }
  }
  Advance();
  return true;
}

bool VekFZoom::GetLineL1(void* dst) { return EnlargeFlat(dst, 17); }
bool VekFZoom::GetLineL3(void* dst) { return EnlargeFlat(dst, 18); }
bool VekFZoom::GetLine1(void* dst) { return EnlargeFlat(dst, 1); }

namespace {

// One colour value between a first and a second sample whose alphas differ: the mean
// weighted by position and alpha (weights shrunk by 32 for 16-bit samples).
int64_t ZoomAlphaMean(int64_t first, int64_t second, int64_t w1, int64_t a1, int64_t w2, int64_t a2, bool src8) {
  int64_t wa = w1 * a1;
  int64_t wb = w2 * a2;
  if (!src8) {
    wa /= 32;
    wb /= 32;
  }
  if (first == second || wb == 0) return first;
  if (wa == 0) return second;
  return (wa * first + wb * second) / (wa + wb);
}

}  // namespace

// The vertical fill of the alpha enlargement (four channels, alpha last).
const int32_t* VekFZoom::VerticalRowAlpha() {
  if (m_nCachedRows > 0) {
    const int32_t* row = m_pNextCachedRow;
    m_pNextCachedRow += m_nRowInts;
    if (--m_nCachedRows == 0) m_pNextCachedRow = nullptr;
    return row;
  }
  const double y = m_dSrcY;
  const int32_t c = static_cast<int32_t>(y);
  const int32_t f = static_cast<int32_t>((y - std::floor(y)) * 1024);
  const int32_t need = c + 4 - m_nSrcLinesRead;
  if (need > 0 && !SrcRead(need)) return nullptr;
  const int32_t n = (1023 - f) / m_nRatioY10 + 1;
  for (int32_t k = 0; k < n; ++k) {
    m_pWeightNext[k] = f + k * m_nRatioY10;
    m_pWeightCur[k] = 1024 - m_pWeightNext[k];
  }
  const unsigned char* r[6];
  for (int i = 0; i < 6; ++i) r[i] = WindowRow(i - 2);
  const bool src8 = m_bSrc8Bit;
  const int32_t threshold = src8 ? kZoomSmooth8 : kZoomSmooth16;
  const int32_t count = m_nRowInts;
  for (int32_t x = 0; x < m_nSrcWidth; ++x) {
    const int32_t base = x * 4;
    int32_t ta[6];
    for (int i = 0; i < 6; ++i) ta[i] = ZoomSample(r[i], base + 3, src8);
    const int32_t a2 = ta[2];
    const int32_t a3 = ta[3];
    bool alphaFlat = true;
    for (int i = 1; i < 6; ++i) alphaFlat = alphaFlat && ta[i] == ta[0];
    for (int32_t k = 0; k < n; ++k)
      m_pRowCache[k * count + base + 3] = a2 == a3 ? a2 : (a2 * m_pWeightCur[k] + a3 * m_pWeightNext[k]) >> 10;
    for (int32_t ch = 2; ch >= 0; --ch) {
      int32_t t[6];
      for (int i = 0; i < 6; ++i) t[i] = ZoomSample(r[i], base + ch, src8);
      int32_t* out = m_pRowCache + base + ch;
      if (a2 != a3) {
        for (int32_t k = 0; k < n; ++k)
          out[k * count] = static_cast<int32_t>(ZoomAlphaMean(t[2], t[3], m_pWeightCur[k], a2, m_pWeightNext[k], a3, src8));
      } else {
        const bool curve = !m_bLinear && alphaFlat && !ZoomTapsSmooth(t, threshold);
        for (int32_t k = 0; k < n; ++k) {
          if (curve) out[k * count] = src8 ? CalcPixel(t, m_pWeightNext[k]) : CalcPixel16(t, m_pWeightNext[k]);
          else out[k * count] = t[2] == t[3] ? t[2] : (t[2] * m_pWeightCur[k] + t[3] * m_pWeightNext[k]) >> 10;
        }
      }
    }
  }
  m_nCachedRows = n - 1;
  m_pNextCachedRow = n > 1 ? m_pRowCache + count : nullptr;
  return m_pRowCache;
}

bool VekFZoom::GetLine3(void* dst) {
  const int32_t* row = VerticalRowAlpha();
  if (row == nullptr) return false;
  const bool src8 = m_bSrc8Bit;
  const int32_t threshold = src8 ? kZoomSmooth8 : kZoomSmooth16;
  const int64_t lastOffset = int64_t{m_nSrcWidth - 1} * 4;
  int64_t x = m_nOriginX20;
  int64_t previous = -1;
  for (int32_t i = 0; i < m_nDstWidth; ++i) {
    const int64_t p = x >> 20;
    const int32_t u = static_cast<int32_t>((x >> 10) & 0x3FF);
    x += m_nRatioX20;
    if (p != previous) {
      for (int k = 0; k < 6; ++k) m_nTapOffset[k] = static_cast<int32_t>(std::clamp((p - 2 + k) * 4, int64_t{0}, lastOffset));
      previous = p;
    }
    int32_t ha[6];
    for (int k = 0; k < 6; ++k) ha[k] = row[m_nTapOffset[k] + 3];
    bool alphaFlat = true;
    for (int k = 1; k < 6; ++k) alphaFlat = alphaFlat && ha[k] == ha[0];
    const int64_t aL = ha[2];
    const int64_t aR = ha[3];
    int64_t out[4];
    out[3] = aL == aR ? aL : ((1024 - u) * aL + u * aR) / 1024;
    for (int32_t ch = 2; ch >= 0; --ch) {
      int32_t h[6];
      for (int k = 0; k < 6; ++k) h[k] = row[m_nTapOffset[k] + ch];
      if (aL != aR) {
        out[ch] = ZoomAlphaMean(h[2], h[3], 1024 - u, aL, u, aR, src8);
      } else if (!m_bLinear && alphaFlat && !ZoomTapsSmooth(h, threshold)) {
        out[ch] = src8 ? CalcPixel(h, u) : CalcPixel16(h, u);
      } else {
        out[ch] = h[2] == h[3] ? h[2] : ((1024 - u) * int64_t{h[2]} + u * int64_t{h[3]}) / 1024;
      }
    }
    for (int32_t ch = 0; ch < 4; ++ch) {
      const int32_t index = i * 4 + ch;
      const int64_t v = out[ch];
      if (m_bDst8Bit) {
        static_cast<unsigned char*>(dst)[index] =
            static_cast<unsigned char>(src8 ? ZoomClamp(v, 255) : std::min<int64_t>(std::max<int64_t>(v, 0) >> 4, 255));
      } else {
        ZoomPut16(dst, index, src8 ? ZoomClamp(v, 255) * 16 + 7 : ZoomClamp(v, 65535));
      }
    }
  }
  Advance();
  return true;
}

// ---- Reduction ----

namespace {

// A destination row of the weighted reductions over source lines y to L = y + ratio, in a window
// of `lines` rows whose row 0 holds line floor(y): the weights (of 256) of its first and last
// rows, and the rows s to e it sums (a first row of weight 0 left out).
struct ReductionRows {
  int32_t wt, wb, s, e;
};

ReductionRows ReductionRowsOf(double y, double L, int32_t lines) {
  const double fy = y - std::floor(y);
  const double fl = L - std::floor(L);
  ReductionRows r{static_cast<int32_t>((1 - fy) * 256 + 0.5), static_cast<int32_t>(fl * 256 + 0.5), 0, 0};
  if (r.wt == 0) {
    r.s = 1;
    r.wt = 256;
  }
  r.e = std::clamp(static_cast<int32_t>(std::ceil(L) - std::floor(y)) - (fl != 0 ? 1 : 0), r.s, lines - 1);
  return r;
}

}  // namespace

// Brings the window to the current source line c: row j holds line c + j.
bool VekFZoom::PositionReduction(int32_t* c) {
  *c = static_cast<int32_t>(m_dSrcY);
  const int32_t need = *c + m_nWindowLines - m_nSrcLinesRead;
  return need <= 0 || SrcRead(need);
}

template <class Sample, int kChannels>
bool VekFZoom::ReduceWeighted(void* dst) {
  int32_t c;
  if (!PositionReduction(&c)) return false;
  const double y = m_dSrcY;
  const double L = y + m_dRatioY;
  const ReductionRows span = ReductionRowsOf(y, L, m_nWindowLines);
  const int32_t wt = span.wt, wb = span.wb, s = span.s, e = span.e;
  const int32_t ch = kChannels ? kChannels : m_nChannels;
  const int32_t stride = ch + 1;
  int64_t* acc = m_AccumInt.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(stride) * m_nDstWidth, int64_t{0});
  const int32_t* cs = m_ColumnStart.GetPtr();
  const int32_t* wx = m_WeightInt.GetPtr();
  const int32_t width = m_nSrcWidth;
  const auto addRow = [&](int32_t j, int32_t vw) {
    const Sample* r = reinterpret_cast<const Sample*>(WindowRow(j));
    for (int32_t i = 0; i < m_nDstWidth; ++i) {
      int64_t* a = acc + static_cast<size_t>(i) * stride;
      const int32_t c1 = cs[i + 1];
      for (int32_t x = cs[i]; x < c1; ++x) {
        const int32_t w = vw < 256 ? wx[x] * vw / 256 : wx[x];
        const Sample* px = r + static_cast<size_t>(x) * ch;
        for (int32_t k = 0; k < ch; ++k) a[k] += int64_t{w} * px[k];
        a[ch] += w;
      }
      if (c1 < width && 256 - wx[c1] > 0) {
        const int32_t w = vw < 256 ? (256 - wx[c1]) * vw / 256 : 256 - wx[c1];
        const Sample* px = r + static_cast<size_t>(c1) * ch;
        for (int32_t k = 0; k < ch; ++k) a[k] += int64_t{w} * px[k];
        a[ch] += w;
      }
    }
  };
  addRow(s, wt);
  for (int32_t j = s + 1; j < e; ++j) addRow(j, 256);
  if (wb > 0 && e > s) addRow(e, wb);
  for (int32_t i = 0; i < m_nDstWidth; ++i) {
    const int64_t* a = acc + static_cast<size_t>(i) * stride;
    for (int32_t k = 0; k < ch; ++k) StoreReduced(dst, i * ch + k, a[ch] != 0 ? a[k] / a[ch] : 0);
  }
  Advance();
  return true;
}

template <class Sample, int kChannels>
bool VekFZoom::ReduceBox(void* dst) {
  int32_t c;
  if (!PositionReduction(&c)) return false;
  int32_t s, e;
  BoxRowSpan(&s, &e);
  const int32_t ch = kChannels ? kChannels : m_nChannels;
  const int32_t stride = ch + 1;
  int64_t* acc = m_AccumInt.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(stride) * m_nDstWidth, int64_t{0});
  const int32_t* cs = m_ColumnStart.GetPtr();
  for (int32_t j = s; j < e; ++j) {
    const Sample* r = reinterpret_cast<const Sample*>(WindowRow(j));
    for (int32_t i = 0; i < m_nDstWidth; ++i) {
      int64_t* a = acc + static_cast<size_t>(i) * stride;
      const int32_t c0 = cs[i];
      const int32_t c1 = cs[i + 1];
      if (kChannels == 3) {
        // One row of one destination pixel: at most 0x7FFFFF samples of 255 or 32767 of
        // 65535 within the kernels' area limits, so 32 bits hold it.
        uint32_t b = 0, g = 0, red = 0;
        const Sample* end = r + static_cast<size_t>(c1) * 3;
        for (const Sample* px = r + static_cast<size_t>(c0) * 3; px < end; px += 3) {
          b += px[0];
          g += px[1];
          red += px[2];
        }
        a[0] += b;
        a[1] += g;
        a[2] += red;
      } else {
        for (int32_t x = c0; x < c1; ++x)
          for (int32_t k = 0; k < ch; ++k) a[k] += r[static_cast<size_t>(x) * ch + k];
      }
      a[ch] += c1 - c0;
    }
  }
  for (int32_t i = 0; i < m_nDstWidth; ++i) {
    const int64_t* a = acc + static_cast<size_t>(i) * stride;
    for (int32_t k = 0; k < ch; ++k) StoreReduced(dst, i * ch + k, a[ch] != 0 ? a[k] / a[ch] : 0);
  }
  Advance();
  return true;
}

template <class Sample>
bool VekFZoom::ReduceDouble(void* dst) {
  int32_t c;
  if (!PositionReduction(&c)) return false;
  const double y = m_dSrcY;
  const double L = y + m_dRatioY;
  const double fy = y - std::floor(y);
  const double fl = L - std::floor(L);
  double wt = 1 - fy;
  const double wb = fl;
  int32_t s = 0;
  if (wt == 0) {
    s = 1;
    wt = 1;
  }
  int32_t e = static_cast<int32_t>(std::ceil(L) - std::floor(y)) - (fl != 0 ? 1 : 0);
  e = std::clamp(e, s, m_nWindowLines - 1);
  const int32_t ch = m_nChannels;
  const int32_t stride = ch + 1;
  double* acc = m_AccumDbl.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(stride) * m_nDstWidth, 0.0);
  const int32_t* cs = m_ColumnStart.GetPtr();
  const double* wx = m_WeightDbl.GetPtr();
  const int32_t width = m_nSrcWidth;
  const auto addRow = [&](int32_t j, double vw) {
    const Sample* r = reinterpret_cast<const Sample*>(WindowRow(j));
    for (int32_t i = 0; i < m_nDstWidth; ++i) {
      double* a = acc + static_cast<size_t>(i) * stride;
      const int32_t c1 = cs[i + 1];
      for (int32_t x = cs[i]; x < c1; ++x) {
        const double w = wx[x] * vw;
        for (int32_t k = 0; k < ch; ++k) a[k] += w * r[static_cast<size_t>(x) * ch + k];
        a[ch] += w;
      }
      if (c1 < width && 1.0 - wx[c1] > 0) {
        const double w = (1.0 - wx[c1]) * vw;
        for (int32_t k = 0; k < ch; ++k) a[k] += w * r[static_cast<size_t>(c1) * ch + k];
        a[ch] += w;
      }
    }
  };
  addRow(s, wt);
  for (int32_t j = s + 1; j < e; ++j) addRow(j, 1.0);
  if (wb > 0 && e > s) addRow(e, wb);
  // The quotient is truncated after a small allowance: sums of fractional weights miss a
  // whole quotient by rounding (a flat 1000 came out as 999.99999...).
  for (int32_t i = 0; i < m_nDstWidth; ++i) {
    const double* a = acc + static_cast<size_t>(i) * stride;
    for (int32_t k = 0; k < ch; ++k)
      StoreReduced(dst, i * ch + k, a[ch] > 0 ? static_cast<int64_t>(a[k] / a[ch] + kZoomQuotientAllowance) : 0);
  }
  Advance();
  return true;
}

// The alpha reductions of four 8-bit channels: every weight w of a pixel with alpha a adds
// w to the total, w x a to the alpha sum and w x a x sample to each colour sum.
template <bool kBox>
bool VekFZoom::ReduceAlpha(void* dst) {
  int32_t c;
  if (kBox) {
    const int asRead = ReduceAlphaBoxAsRead(dst);
    if (asRead >= 0) return asRead > 0;
  } else {
    const int lent = ReduceAlphaWeightedLent(dst);
    if (lent >= 0) return lent > 0;
  }
  if (!PositionReduction(&c)) return false;
  const double y = m_dSrcY;
  const double L = y + m_dRatioY;
  int64_t* acc = m_AccumInt.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(5) * m_nDstWidth, int64_t{0});
  const int32_t* cs = m_ColumnStart.GetPtr();
  const int32_t width = m_nSrcWidth;
  const auto addPixel = [](int64_t* a, const unsigned char* px, int64_t w) {
    const int64_t wa = w * px[3];
    a[0] += wa * px[0];
    a[1] += wa * px[1];
    a[2] += wa * px[2];
    a[3] += wa;
    a[4] += w;
  };
  if (kBox) {
    int32_t s, e;
    BoxRowSpan(&s, &e);
    const bool lanes = s_bAlphaBoxLanes.load(std::memory_order_relaxed) && vekftone::HasEight();
#if VEKF_TONE_LANES
    uint32_t* col = reinterpret_cast<uint32_t*>(m_ColumnSums.GetPtr());
    uint16_t* words = reinterpret_cast<uint16_t*>(m_ColumnWords.GetPtr());
    if (lanes && col != nullptr && words != nullptr && s_bAlphaBoxColumns.load(std::memory_order_relaxed)) {
      if (e > s) {
        // Opaque rows into the word sums while they cannot overflow, the others into the 32-bit.
        const bool inWords = e - s <= 257 && s_bAlphaBoxOpaqueWords.load(std::memory_order_relaxed);
        bool firstCol = true, firstWords = true;
        for (int32_t j = s; j < e; ++j) {
          const unsigned char* r = WindowRow(j);
          if (inWords && ZoomOpaqueColumnsRow(r, cs[0], cs[m_nDstWidth], firstWords, words)) {
            firstWords = false;
          } else {
            ZoomAlphaColumnsRow(r, cs[0], cs[m_nDstWidth], firstCol, col);
            firstCol = false;
          }
        }
        ZoomAlphaColumnsRuns(firstCol ? nullptr : col, firstWords ? nullptr : words, cs, m_nDstWidth, e - s, acc);
      }
    } else
#endif
      for (int32_t j = s; j < e; ++j) ZoomAlphaRow(WindowRow(j), cs, m_nDstWidth, lanes, acc);
  } else {
    const ReductionRows span = ReductionRowsOf(y, L, m_nWindowLines);
    const int32_t wt = span.wt, wb = span.wb, s = span.s, e = span.e;
    const int32_t* wx = m_WeightInt.GetPtr();
#if VEKF_TONE_LANES
    const bool lanes = s_bAlphaWeightedLanes.load(std::memory_order_relaxed) && vekftone::HasEight();
#endif
    const auto addRow = [&](int32_t j, int32_t vw) {
      const unsigned char* r = WindowRow(j);
#if VEKF_TONE_LANES
      if (lanes) {
        ZoomAlphaWeightedRowLanes(r, cs, wx, m_nDstWidth, width, vw, acc);
        return;
      }
#endif
      for (int32_t i = 0; i < m_nDstWidth; ++i) {
        int64_t* a = acc + 5 * static_cast<size_t>(i);
        const int32_t c1 = cs[i + 1];
        for (int32_t x = cs[i]; x < c1; ++x) addPixel(a, r + 4 * static_cast<size_t>(x), vw < 256 ? wx[x] * vw / 256 : wx[x]);
        if (c1 < width && 256 - wx[c1] > 0)
          addPixel(a, r + 4 * static_cast<size_t>(c1), vw < 256 ? (256 - wx[c1]) * vw / 256 : 256 - wx[c1]);
      }
    };
    addRow(s, wt);
#if VEKF_TONE_LANES
    uint16_t* words = reinterpret_cast<uint16_t*>(m_ColumnWords.GetPtr());
    if (lanes && words != nullptr && e - s <= 258 && s_bAlphaWeightedOpaqueWords.load(std::memory_order_relaxed)) {
      // The whole rows between, opaque ones into the word sums.
      bool firstWords = true;
      int64_t rows = 0;
      for (int32_t j = s + 1; j < e; ++j) {
        if (ZoomOpaqueColumnsRow(WindowRow(j), cs[0], cs[m_nDstWidth], firstWords, words)) {
          firstWords = false;
          ++rows;
        } else {
          addRow(j, 256);
        }
      }
      if (rows > 0) ZoomAlphaWeightedWordRuns(words, cs, wx, m_nDstWidth, width, rows, acc);
    } else
#endif
      for (int32_t j = s + 1; j < e; ++j) addRow(j, 256);
    if (wb > 0 && e > s) addRow(e, wb);
  }
  StoreAlphaSums(dst, acc);
  Advance();
  return true;
}

// The alpha box's column form with each source line summed as it enters the window, while it
// is still in the core's cache, instead of after the whole destination row's lines have come
// (at large ratios they do not fit the core's cache, and each is read back from memory). The
// window is left as PositionReduction leaves it and the rows are summed in the same order, so
// the sums are the same integers. -1 when this form does not apply (nothing read: the caller
// takes the plain one), else the kernel's result (1 a line written, 0 a source line failed).
int VekFZoom::ReduceAlphaBoxAsRead(void* dst) {
#if VEKF_TONE_LANES
  if (!s_bAlphaBoxRowsAsRead.load(std::memory_order_relaxed) || m_bFirstRead) return -1;
  if (!s_bAlphaBoxLanes.load(std::memory_order_relaxed) || !vekftone::HasEight() ||
      !s_bAlphaBoxColumns.load(std::memory_order_relaxed))
    return -1;
  uint32_t* col = reinterpret_cast<uint32_t*>(m_ColumnSums.GetPtr());
  uint16_t* words = reinterpret_cast<uint16_t*>(m_ColumnWords.GetPtr());
  if (col == nullptr || words == nullptr || m_ppWindowLines == nullptr) return -1;
  const int32_t W = m_nWindowLines;
  const int32_t c = static_cast<int32_t>(m_dSrcY);
  // Lines still to come before window row j holds line c + j: read one at a time, the newest
  // line is then row W - 1; until then line c + j lies at row j + need.
  const int64_t needWide = int64_t{c} + W - m_nSrcLinesRead;
  if (needWide <= 0 || needWide > W || m_nWindowCenter != W) return -1;
  const int32_t need = static_cast<int32_t>(needWide);
  int32_t s, e;
  BoxRowSpan(&s, &e);
  if (e <= s) return -1;
  int64_t* acc = m_AccumInt.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(5) * m_nDstWidth, int64_t{0});
  const int32_t* cs = m_ColumnStart.GetPtr();
  const bool inWords = e - s <= 257 && s_bAlphaBoxOpaqueWords.load(std::memory_order_relaxed);
  bool firstCol = true, firstWords = true;
  const auto sum = [&](const unsigned char* r) {
    if (inWords && ZoomOpaqueColumnsRow(r, cs[0], cs[m_nDstWidth], firstWords, words)) {
      firstWords = false;
    } else {
      ZoomAlphaColumnsRow(r, cs[0], cs[m_nDstWidth], firstCol, col);
      firstCol = false;
    }
  };
  int32_t j = s;
  for (; j < e && j < W - need; ++j) sum(WindowRow(j + need));
  int32_t read = 0;
  // Lent lines from the next destination row's first line on stay in the window (that row
  // starts where Advance puts it); those before it are summed where they lie.
  const bool lend = m_pfnLend != nullptr && m_pfnGetLine != nullptr && m_pSrcFilter == nullptr &&
                    s_bAlphaLentRows.load(std::memory_order_relaxed);
  const int32_t keepFrom = static_cast<int32_t>(m_dSrcY + m_dRatioY);
  for (int32_t k = W - need; k < e; ++k, ++read) {
    if (lend) {
      const unsigned char* r = nullptr;
      if (!LentRow(keepFrom, &r)) return 0;
      if (k >= s) sum(r);
      continue;
    }
    if (!SrcRead(1)) return 0;
    if (k >= s) sum(WindowRow(W - 1));
  }
  // The lines of the window past the destination row's (the next row's first).
  if (need > read && !SrcRead(need - read)) return 0;
  ZoomAlphaColumnsRuns(firstCol ? nullptr : col, firstWords ? nullptr : words, cs, m_nDstWidth, e - s, acc);
  StoreAlphaSums(dst, acc);
  Advance();
  return 1;
#else
  (void)dst;
  return -1;
#endif
}

// The weighted alpha reduction's lanes form with each new source line taken where the lender
// lends it and summed there (LentRow), the lines still in the window summed from it: the same
// rows with the same weights as the plain form (the word sums as there, while they cannot
// overflow), whose sums are integers, so the order of the rows does not change them. -1 when
// this form does not apply (nothing read: the caller takes the plain one), else the kernel's
// result (1 a line written, 0 a source line failed).
int VekFZoom::ReduceAlphaWeightedLent(void* dst) {
#if VEKF_TONE_LANES
  if (m_pfnLend == nullptr || m_pfnGetLine == nullptr || m_pSrcFilter != nullptr || m_bFirstRead ||
      !s_bAlphaLentRows.load(std::memory_order_relaxed))
    return -1;
  if (!s_bAlphaWeightedLanes.load(std::memory_order_relaxed) || !vekftone::HasEight() ||
      !s_bAlphaWeightedOpaqueWords.load(std::memory_order_relaxed))
    return -1;
  uint16_t* words = reinterpret_cast<uint16_t*>(m_ColumnWords.GetPtr());
  if (words == nullptr || m_ppWindowLines == nullptr) return -1;
  const int32_t W = m_nWindowLines;
  const int32_t c = static_cast<int32_t>(m_dSrcY);
  // Lines still to come before window row j holds line c + j (none to skip first).
  const int64_t needWide = int64_t{c} + W - m_nSrcLinesRead;
  if (needWide < 0 || needWide > W || m_nWindowCenter != W) return -1;
  const int32_t need = static_cast<int32_t>(needWide);
  const double y = m_dSrcY;
  const double L = y + m_dRatioY;
  const ReductionRows span = ReductionRowsOf(y, L, W);
  const int32_t wt = span.wt, wb = span.wb, s = span.s, e = span.e;
  if (e - s > 258) return -1;
  int64_t* acc = m_AccumInt.GetPtr();
  std::fill(acc, acc + static_cast<size_t>(5) * m_nDstWidth, int64_t{0});
  const int32_t* cs = m_ColumnStart.GetPtr();
  const int32_t* wx = m_WeightInt.GetPtr();
  const int32_t width = m_nSrcWidth;
  bool firstWords = true;
  int64_t rows = 0;
  // Window row j of the destination row (its line c + j) where it lies.
  const auto take = [&](int32_t j, const unsigned char* r) {
    if (j == s) {
      ZoomAlphaWeightedRowLanes(r, cs, wx, m_nDstWidth, width, wt, acc);
    } else if (j > s && j < e) {
      if (ZoomOpaqueColumnsRow(r, cs[0], cs[m_nDstWidth], firstWords, words)) {
        firstWords = false;
        ++rows;
      } else {
        ZoomAlphaWeightedRowLanes(r, cs, wx, m_nDstWidth, width, 256, acc);
      }
    } else if (j == e && e > s && wb > 0) {
      ZoomAlphaWeightedRowLanes(r, cs, wx, m_nDstWidth, width, wb, acc);
    }
  };
  for (int32_t j = 0; j < W - need; ++j) take(j, WindowRow(j + need));
  // Lines from the next destination row's first line on stay in the window.
  const int32_t keepFrom = static_cast<int32_t>(m_dSrcY + m_dRatioY);
  for (int32_t k = W - need; k < W; ++k) {
    const unsigned char* r = nullptr;
    if (!LentRow(keepFrom, &r)) return 0;
    take(k, r);
  }
  if (rows > 0) ZoomAlphaWeightedWordRuns(words, cs, wx, m_nDstWidth, width, rows, acc);
  StoreAlphaSums(dst, acc);
  Advance();
  return 1;
#else
  (void)dst;
  return -1;
#endif
}

// The next source line as SrcRead(1) moves the window over it, taken where the lender lends it
// and copied into its window row only when its index is keepFrom or beyond (a later destination
// row reads it from there); *row is where it lies. A line the lender does not lend, and the
// padding past the source's last line, go through SrcRead. False when the source fails.
bool VekFZoom::LentRow(int32_t keepFrom, const unsigned char** row) {
  const unsigned char* lent = nullptr;
  if (m_nSrcLinesRead < m_nSrcHeight && m_nWindowLines > 0) {
    if (m_pfnLend(m_pContext, &lent) != 0) return false;
  }
  if (lent == nullptr) {
    if (!SrcRead(1)) return false;
    *row = WindowRow(m_nWindowLines - 1);
    return true;
  }
  const int32_t slot = Adjust(m_nWindowTop + m_nWindowCenter);
  // The source's last line stays too: the rows past it repeat it from the window.
  const bool keep = m_nSrcLinesRead >= keepFrom || m_nSrcLinesRead == m_nSrcHeight - 1;
  if (keep) std::memcpy(m_ppWindowLines[slot], lent, static_cast<size_t>(m_nSrcRowBytes));
  ++m_nSrcLinesRead;
  m_nWindowTop = Adjust(m_nWindowTop + 1);
  *row = keep ? m_ppWindowLines[slot] : lent;
  return true;
}

bool VekFZoom::GetLine7(void* dst) { return ReduceWeighted<unsigned char, 0>(dst); }
bool VekFZoom::GetLine11(void* dst) { return ReduceWeighted<unsigned char, 3>(dst); }
bool VekFZoom::GetLine15(void* dst) { return ReduceWeighted<uint16_t, 3>(dst); }
bool VekFZoom::GetLine8(void* dst) { return ReduceBox<unsigned char, 0>(dst); }
bool VekFZoom::GetLine12(void* dst) { return ReduceBox<unsigned char, 3>(dst); }
bool VekFZoom::GetLine16(void* dst) { return ReduceBox<uint16_t, 3>(dst); }
bool VekFZoom::GetLine13(void* dst) { return ReduceDouble<unsigned char>(dst); }
bool VekFZoom::GetLine14(void* dst) { return ReduceDouble<uint16_t>(dst); }
bool VekFZoom::GetLine9(void* dst) { return ReduceAlpha<false>(dst); }
bool VekFZoom::GetLine10(void* dst) { return ReduceAlpha<true>(dst); }

namespace {

// 2 x 2 means of the pixel pairs i of two lines, for the pairs whose both columns lie in the
// source: kCh samples per pixel (0: ch of them), 8-bit output.
template <int kCh>
void ZoomHalveInterior(const unsigned char* r0, const unsigned char* r1, unsigned char* out, int32_t pairs, int32_t ch) {
  const int32_t n = kCh ? kCh : ch;
  for (int32_t i = 0; i < pairs; ++i) {
    const unsigned char* a = r0 + static_cast<size_t>(2 * i) * n;
    const unsigned char* b = r1 + static_cast<size_t>(2 * i) * n;
    unsigned char* d = out + static_cast<size_t>(i) * n;
    for (int32_t k = 0; k < n; ++k) d[k] = static_cast<unsigned char>((a[k] + a[k + n] + b[k] + b[k + n]) >> 2);
  }
}

}  // namespace

// Exact 2:1 in both directions: means of 2 x 2 blocks of lines c and c + 1.
bool VekFZoom::GetLineS1(void* dst) {
  int32_t c;
  if (!PositionReduction(&c)) return false;
  const unsigned char* r0 = WindowRow(0);
  const unsigned char* r1 = WindowRow(1);
  const int32_t ch = m_nChannels;
  const int32_t last = m_nSrcWidth - 1;
  // Pairs whose right column lies in the source; the rest (explicit ratios past the edge)
  // repeat the last column.
  int32_t inside = 0;
  if (m_bDst8Bit) {
    inside = std::clamp(m_nSrcWidth / 2, 0, m_nDstWidth);
    unsigned char* out = static_cast<unsigned char*>(dst);
    if (ch == 3) ZoomHalveInterior<3>(r0, r1, out, inside, ch);
    else if (ch == 4) ZoomHalveInterior<4>(r0, r1, out, inside, ch);
    else if (ch == 1) ZoomHalveInterior<1>(r0, r1, out, inside, ch);
    else ZoomHalveInterior<0>(r0, r1, out, inside, ch);
  }
  for (int32_t i = inside; i < m_nDstWidth; ++i) {
    const size_t x0 = static_cast<size_t>(std::min(2 * i, last)) * ch;
    const size_t x1 = static_cast<size_t>(std::min(2 * i + 1, last)) * ch;
    for (int32_t k = 0; k < ch; ++k) {
      const int32_t v = (r0[x0 + k] + r0[x1 + k] + r1[x0 + k] + r1[x1 + k]) >> 2;
      if (m_bDst8Bit) static_cast<unsigned char*>(dst)[i * ch + k] = static_cast<unsigned char>(v);
      else ZoomPut16(dst, i * ch + k, v * 16 + 7);
    }
  }
  Advance();
  return true;
}
