#include "VekFDevelopTMC.h"

#include "VekFDevelopMosaicLanes.h"

namespace {

// Products of 16-bit samples and factors from the record are formed in 64 bits; division
// truncates toward zero as the 32-bit form does.
inline uint16_t Limited(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

inline void Put(_VEKZPIXEL48& p, uint16_t v) { p.b = p.g = p.r = v; }

// Sample v leaked from sample n with factor k in 1/256.
inline uint16_t Unleak(int64_t v, int64_t n, int64_t k) { return Limited((v * (256 + k) - n * k) / 256); }

#if VEKF_MOSAIC_LANES
// The first words of line[0 .. 7] (48 bytes read).
__attribute__((target("avx2"), always_inline)) inline __m128i LeakWordsEight(const _VEKZPIXEL48* line) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32));
  return _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                   _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1))),
      _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11)));
}

// The same in 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i LeakSamplesEight(const _VEKZPIXEL48* line) {
  return _mm256_cvtepu16_epi32(LeakWordsEight(line));
}

// dst[0 .. 7] = the eight words, each in all three words of its pixel (48 bytes written).
__attribute__((target("avx2"), always_inline)) inline void LeakPutWords(_VEKZPIXEL48* dst, __m128i r) {
  auto* bytes = reinterpret_cast<unsigned char*>(dst);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                   _mm_shuffle_epi8(r, _mm_setr_epi8(0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16),
                   _mm_shuffle_epi8(r, _mm_setr_epi8(4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 32),
                   _mm_shuffle_epi8(r, _mm_setr_epi8(10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15)));
}

// The same for eight 32-bit values, each limited to 0 .. 65535.
__attribute__((target("avx2"), always_inline)) inline void LeakPutEight(_VEKZPIXEL48* dst, __m256i values) {
  LeakPutWords(dst, _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1)));
}

// Lanes of eight words where a >= b, unsigned.
__attribute__((target("avx2"), always_inline)) inline __m128i LeakAtLeast(__m128i a, __m128i b) {
  return _mm_cmpeq_epi16(_mm_max_epu16(a, b), a);
}

// Pairs of words (a[j], b[j]) in the 32-bit lanes j of a 256-bit register.
__attribute__((target("avx2"), always_inline)) inline __m256i LeakPairs(__m128i a, __m128i b) {
  return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
}

// Whether the factors keep every product and sum of the eight-pixel forms inside 32 bits.
bool LeakFitsEight(const _VekFDevelopTMCParam& param) {
  if (param.method >= 0 && param.method <= 3) return param.fact >= -8192 && param.fact <= 8192;
  if (param.method == 4)
    return param.fact2 >= -8191 && param.fact2 <= 8191 && param.fact_gb >= -8191 && param.fact_gb <= 8191;
  return false;
}

// Columns from..to-1 as the one-pixel loops of CorrectLine make them, eight at a time while
// eight remain and the reads stay inside the lines; the first column not done. Factors as
// LeakFitsEight allows: products in 32 bits, and a negative numerator gives 0 whichever way
// it is rounded; the 1/16384 quotient of method 4 truncates toward zero.
__attribute__((target("avx2"))) int32_t LeakLineEight(const _VekFDevelopTMCParam& param, int32_t y, _VEKZPIXEL48* dst,
                                                      const _VEKZPIXEL48* above, const _VEKZPIXEL48* centre,
                                                      const _VEKZPIXEL48* below, int32_t from, int32_t to,
                                                      int32_t width) {
  int32_t x = from;
  const int64_t last = int64_t{width} - 8;  // the highest first pixel of eight read
  if (param.method <= 3) {
    const __m256i keep = _mm256_set1_epi32(256 + param.fact), leak = _mm256_set1_epi32(param.fact);
    // The neighbour's offset: the line above or below at the same column, or beside it.
    const _VEKZPIXEL48* other = param.method == 0 ? above : param.method == 1 ? below : centre;
    const int32_t shift = param.method == 2 ? -1 : param.method == 3 ? 1 : 0;
    for (; x + 8 <= to && x + shift >= 0 && x + shift <= last; x += 8) {
      const __m256i v = LeakSamplesEight(centre + x), n = LeakSamplesEight(other + x + shift);
      const __m256i sum = _mm256_sub_epi32(_mm256_mullo_epi32(v, keep), _mm256_mullo_epi32(n, leak));
      LeakPutEight(dst + x, _mm256_srai_epi32(sum, 8));
    }
    return x;
  }
  // Green balance: the kinds of the eight sites (columns alternate, from an even or odd one).
  const int32_t even = VekFSiteKind(y, 0), odd = VekFSiteKind(y, 1);
  const __m256i kinds = (from & 1) == 0 ? _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd)
                                        : _mm256_setr_epi32(odd, even, odd, even, odd, even, odd, even);
  const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi32(kinds, _mm256_set1_epi32(0)),
                                        _mm256_cmpeq_epi32(kinds, _mm256_set1_epi32(3)));
  // Red-neighbour sites weigh the row pair with fact_gb and the column pair with fact2, the
  // others the other way round; each factor twice in a 32-bit lane for the paired products.
  alignas(32) uint32_t rowFactors[8], columnFactors[8];
  for (int32_t j = 0; j < 8; ++j) {
    const bool redNeighbours = VekFSiteKind(y, from + j) == 1;
    const uint32_t row = static_cast<uint16_t>(redNeighbours ? param.fact_gb : param.fact2);
    const uint32_t column = static_cast<uint16_t>(redNeighbours ? param.fact2 : param.fact_gb);
    rowFactors[j] = row | row << 16;
    columnFactors[j] = column | column << 16;
  }
  const __m256i rowFactor = _mm256_load_si256(reinterpret_cast<const __m256i*>(rowFactors));
  const __m256i columnFactor = _mm256_load_si256(reinterpret_cast<const __m256i*>(columnFactors));
  const __m128i plainWords = _mm_packs_epi32(_mm256_castsi256_si128(plain), _mm256_extracti128_si256(plain, 1));
  const __m128i brightFrom = _mm_set1_epi16(4056), brightPairFrom = _mm_set1_epi16(8111);
  const __m256i round = _mm256_set1_epi32(16383);
  // The first words of the centre and upper lines from x - 1 on, eight at a time, each group
  // read once: this group's and the next one's give the columns x and x + 1 on.
  if (x + 15 > width || x < 1) return x;
  __m128i centreWords = LeakWordsEight(centre + x - 1), aboveWords = LeakWordsEight(above + x - 1);
  for (; x + 8 <= to && x + 15 <= width; x += 8) {
    const __m128i centreNext = LeakWordsEight(centre + x + 7), aboveNext = LeakWordsEight(above + x + 7);
    const __m128i left = centreWords, v = _mm_alignr_epi8(centreNext, centreWords, 2);
    const __m128i right = _mm_alignr_epi8(centreNext, centreWords, 4);
    const __m128i upLeft = aboveWords, up = _mm_alignr_epi8(aboveNext, aboveWords, 2);
    const __m128i down = LeakWordsEight(below + x);
    // Sums of pairs saturate at 65535, which keeps them above 8110 when they are.
    const __m128i clipped = _mm_or_si128(
        _mm_or_si128(LeakAtLeast(v, brightFrom), LeakAtLeast(upLeft, brightFrom)),
        _mm_or_si128(LeakAtLeast(_mm_adds_epu16(left, right), brightPairFrom),
                     LeakAtLeast(_mm_adds_epu16(up, down), brightPairFrom)));
    // Where no lane is clipped every sample is below 8111 and the signed paired products are
    // exact; clipped lanes take the other value.
    const __m256i sum = _mm256_sub_epi32(_mm256_madd_epi16(LeakPairs(left, right), rowFactor),
                                         _mm256_madd_epi16(LeakPairs(up, down), columnFactor));
    const __m256i toZero = _mm256_and_si256(_mm256_srai_epi32(sum, 31), round);  // negative sums: + 16383
    const __m256i quotient = _mm256_srai_epi32(_mm256_add_epi32(sum, toZero), 14);
    const __m256i balanced = _mm256_add_epi32(_mm256_cvtepu16_epi32(v), quotient);
    __m128i out = _mm_packus_epi32(_mm256_castsi256_si128(balanced), _mm256_extracti128_si256(balanced, 1));
    // (v + upLeft) >> 1 without a carry out of 16 bits.
    const __m128i mean = _mm_add_epi16(_mm_and_si128(v, upLeft), _mm_srli_epi16(_mm_xor_si128(v, upLeft), 1));
    out = _mm_blendv_epi8(out, mean, clipped);
    out = _mm_blendv_epi8(out, v, plainWords);
    LeakPutWords(dst + x, out);
    centreWords = centreNext;
    aboveWords = aboveNext;
  }
  return x;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool LeakHasWideLanes() {
  static const bool avx512 = __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  return avx512;
}

// Words pick[0 .. 15] of the 64 words of a and b.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m256i LeakPick(__m512i a, __m512i b,
                                                                                           __m512i pick) {
  return _mm512_castsi512_si256(_mm512_permutex2var_epi16(a, pick, b));
}

// The green balance of LeakLineEight, sixteen pixels at a time (AVX-512): the first words of
// pixels x - 1 .. x + 16 of the centre line, x - 1 .. x + 15 of the line above and x .. x + 15
// of the line below are gathered from two loads each, the second masked to the words inside
// the lines. The same conditions, sums and choices as the eight-pixel form; the first column
// not done.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t LeakBalanceSixteen(
    const _VekFDevelopTMCParam& param, int32_t y, _VEKZPIXEL48* dst, const _VEKZPIXEL48* above,
    const _VEKZPIXEL48* centre, const _VEKZPIXEL48* below, int32_t from, int32_t to, int32_t width) {
  int32_t x = from;
  if (x < 1) return x;
  // Per lane j: the site of column from + j (the pattern repeats every two columns).
  alignas(64) int32_t rowFactors[16], columnFactors[16];
  __mmask16 plain = 0;
  for (int32_t j = 0; j < 16; ++j) {
    const int32_t kind = VekFSiteKind(y, from + j);
    const bool redNeighbours = kind == 1;
    rowFactors[j] = redNeighbours ? param.fact_gb : param.fact2;
    columnFactors[j] = redNeighbours ? param.fact2 : param.fact_gb;
    if (kind == 0 || kind == 3) plain = static_cast<__mmask16>(plain | (1u << j));
  }
  const __m512i rowFactor = _mm512_load_si512(rowFactors), columnFactor = _mm512_load_si512(columnFactors);
  // Word 3 j (+ 3, + 6) of the 64 words of two registers: the first word of pixel j (+ 1, + 2).
  alignas(64) int16_t picks[3][32] = {};
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t j = 0; j < 16; ++j) picks[k][j] = static_cast<int16_t>(3 * j + 3 * k);
  const __m512i pick0 = _mm512_load_si512(picks[0]), pick1 = _mm512_load_si512(picks[1]);
  const __m512i pick2 = _mm512_load_si512(picks[2]);
  // Each output word three times: words 0 .. 31 and 32 .. 47 of sixteen pixels.
  alignas(64) int16_t spreads[48];
  for (int32_t w = 0; w < 48; ++w) spreads[w] = static_cast<int16_t>(w / 3);
  const __m512i spreadLow = _mm512_load_si512(spreads);
  const __m256i spreadHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spreads + 32));
  const __m256i brightFrom = _mm256_set1_epi16(4056), brightPairFrom = _mm256_set1_epi16(8111);
  const __m512i round = _mm512_set1_epi32(16383), zero = _mm512_setzero_si512();
  for (; x + 16 <= to && int64_t{x} + 17 <= width; x += 16) {
    // 18 centre pixels (54 words), 17 above (51), 16 below (48).
    const auto* c = reinterpret_cast<const int16_t*>(centre + x - 1);
    const auto* a = reinterpret_cast<const int16_t*>(above + x - 1);
    const auto* b = reinterpret_cast<const int16_t*>(below + x);
    const __m512i c0 = _mm512_loadu_si512(c), c1 = _mm512_maskz_loadu_epi16(0x3fffff, c + 32);
    const __m512i a0 = _mm512_loadu_si512(a), a1 = _mm512_maskz_loadu_epi16(0x7ffff, a + 32);
    const __m512i b0 = _mm512_loadu_si512(b), b1 = _mm512_maskz_loadu_epi16(0xffff, b + 32);
    const __m256i left = LeakPick(c0, c1, pick0), v = LeakPick(c0, c1, pick1), right = LeakPick(c0, c1, pick2);
    const __m256i upLeft = LeakPick(a0, a1, pick0), up = LeakPick(a0, a1, pick1), down = LeakPick(b0, b1, pick0);
    // Sums of pairs saturate at 65535, which keeps them above 8110 when they are.
    const __mmask16 clipped = static_cast<__mmask16>(
        _mm256_cmpge_epu16_mask(v, brightFrom) | _mm256_cmpge_epu16_mask(upLeft, brightFrom) |
        _mm256_cmpge_epu16_mask(_mm256_adds_epu16(left, right), brightPairFrom) |
        _mm256_cmpge_epu16_mask(_mm256_adds_epu16(up, down), brightPairFrom));
    // Where a lane is not clipped every sample is below 8111 and the products are exact.
    const __m512i h = _mm512_add_epi32(_mm512_cvtepu16_epi32(left), _mm512_cvtepu16_epi32(right));
    const __m512i vert = _mm512_add_epi32(_mm512_cvtepu16_epi32(up), _mm512_cvtepu16_epi32(down));
    const __m512i sum = _mm512_sub_epi32(_mm512_mullo_epi32(h, rowFactor), _mm512_mullo_epi32(vert, columnFactor));
    const __m512i toZero = _mm512_and_si512(_mm512_srai_epi32(sum, 31), round);  // negative sums: + 16383
    const __m512i quotient = _mm512_srai_epi32(_mm512_add_epi32(sum, toZero), 14);
    const __m512i balanced = _mm512_add_epi32(_mm512_cvtepu16_epi32(v), quotient);
    __m256i out = _mm512_cvtusepi32_epi16(_mm512_max_epi32(balanced, zero));  // limited to 0 .. 65535
    // (v + upLeft) >> 1 without a carry out of 16 bits.
    const __m256i mean = _mm256_add_epi16(_mm256_and_si256(v, upLeft), _mm256_srli_epi16(_mm256_xor_si256(v, upLeft), 1));
    out = _mm256_mask_blend_epi16(clipped, out, mean);
    out = _mm256_mask_blend_epi16(plain, out, v);
    auto* bytes = reinterpret_cast<unsigned char*>(dst + x);
    _mm512_storeu_si512(bytes, _mm512_permutexvar_epi16(spreadLow, _mm512_castsi256_si512(out)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 64), _mm256_permutexvar_epi16(spreadHigh, out));
  }
  return x;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

int16_t VekFDevelopTMC::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopTMCParam)));
}

int16_t VekFDevelopTMC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopTMC::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopTMCParam*>(param));
}

int16_t VekFDevelopTMC::MakeDefaultParamStatic(_VekFDevelopTMCParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopTMCParam{};
  param->method = 3;
  return 0;
}

int16_t VekFDevelopTMC::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopTMC::IsPixelConvert() { return 0; }

int16_t VekFDevelopTMC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_param = *static_cast<const _VekFDevelopTMCParam*>(param);
  else
    MakeDefaultParamStatic(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_LineCount = 0;
  return VekFBuffer::Open(src, func, 3);
}

bool VekFDevelopTMC::CorrectLine(const _VekFDevelopTMCParam& param, int32_t y, _VEKZPIXEL48* dst,
                                 const _VEKZPIXEL48* above, const _VEKZPIXEL48* centre, const _VEKZPIXEL48* below,
                                 int32_t width, bool lanes, bool wide) {
  const int64_t k = param.fact;
  // Where the processor can and the factors allow, eight pixels at a time first (from the
  // method's first computed column); the one-pixel loops do the rest.
  const bool eight = false
#if VEKF_MOSAIC_LANES
                     || (lanes && VekFMosaicHasLanes() && LeakFitsEight(param))
#endif
      ;
  const auto laneStart = [&](int32_t from, int32_t to) {
#if VEKF_MOSAIC_LANES
    if (eight && wide && param.method == 4 && LeakHasWideLanes())
      from = LeakBalanceSixteen(param, y, dst, above, centre, below, from, to, width);
    if (eight) return LeakLineEight(param, y, dst, above, centre, below, from, to, width);
#else
    (void)wide;
#endif
    return from;
  };
  switch (param.method) {
    case 0:
    case 1: {
      const _VEKZPIXEL48* other = param.method == 0 ? above : below;
      for (int32_t x = laneStart(0, width); x < width; ++x) Put(dst[x], Unleak(centre[x].b, other[x].b, k));
      return true;
    }
    case 2:
      if (width > 0) dst[0] = centre[0];
      for (int32_t x = laneStart(1, width); x < width; ++x) Put(dst[x], Unleak(centre[x].b, centre[x - 1].b, k));
      return true;
    case 3:
      for (int32_t x = laneStart(0, width - 1); x + 1 < width; ++x)
        Put(dst[x], Unleak(centre[x].b, centre[x + 1].b, k));
      if (width > 0) dst[width - 1] = centre[width - 1];
      return true;
    case 4:
      if (width > 0) {
        Put(dst[0], centre[0].b);
        Put(dst[width - 1], centre[width - 1].b);
      }
      for (int32_t x = laneStart(1, width - 1); x + 1 < width; ++x) {
        const int32_t site = VekFSiteKind(y, x);
        const int64_t v = centre[x].b;
        if (site == 3 || site == 0) {
          Put(dst[x], static_cast<uint16_t>(v));
          continue;
        }
        const int64_t h = static_cast<int64_t>(centre[x - 1].b) + centre[x + 1].b;
        const int64_t vert = static_cast<int64_t>(above[x].b) + below[x].b;
        if (v > 4055 || above[x - 1].b > 4055 || h > 8110 || vert > 8110) {
          Put(dst[x], static_cast<uint16_t>((v + above[x - 1].b) >> 1));
        } else if (site == 1) {
          Put(dst[x], Limited(v + (param.fact_gb * h - param.fact2 * vert) / 16384));
        } else {
          Put(dst[x], Limited(v + (param.fact2 * h - param.fact_gb * vert) / 16384));
        }
      }
      return true;
    default:
      return false;
  }
}

int16_t VekFDevelopTMC::GetLine(void* context, void* dst) {
  unsigned char* rows[3] = {};
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  VekFDevelopStage::MirrorRows(rows, 3, m_LineCount, m_imageInfo.height);
  const bool known = CorrectLine(m_param, m_LineCount, static_cast<_VEKZPIXEL48*>(dst),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[0]),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[1]),
                                 reinterpret_cast<const _VEKZPIXEL48*>(rows[2]), m_imageInfo.width, m_lanes, m_wide);
  ++m_LineCount;
  return known ? 0 : -1;
}

int16_t VekFDevelopTMC::Close() { return VekFBuffer::Close(); }

int16_t VekFDevelopTMC::End() { return 0; }
