#include "VekFDevelopST.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// The four-pixel form: AVX2 inside a function marked for it, chosen at run time.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VEKF_SHADING_LANES 1
#else
#define VEKF_SHADING_LANES 0
#endif

#include "VekFDevelopPixel.h"
#include "VekZVector2.h"

namespace {

constexpr int32_t kRings = 32;

// Whether every active curve has finite points in ascending order and the centre is finite:
// then the segment that holds a distance is the last one starting at or below it (the first or
// the last segment beyond the ends), whichever way it is looked up.
bool ShadingCurvesPlain(const VekZCnvPolyLine* curves, const bool* active, const _VekFDevelopSTParam& param) {
  if (!std::isfinite(param.center_x) || !std::isfinite(param.center_y)) return false;
  for (int32_t word = 0; word < 3; ++word) {
    if (!active[word]) continue;
    const _VEKZVECTOR2* p = curves[word].GetPoints();
    const int32_t n = curves[word].GetCount();
    if (n < 2 || p == nullptr) return false;
    for (int32_t k = 0; k < n; ++k)
      if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y) || (k > 0 && p[k - 1].x > p[k].x)) return false;
  }
  return true;
}

// The curve at x (VekZCnvPolyLine::Convert without limits) for a plain curve, the segment kept in
// *segment from one call to the next.
inline double ShadingCurveAt(const VekZCnvPolyLine& curve, double x, int32_t* segment) {
  const _VEKZVECTOR2* p = curve.GetPoints();
  const int32_t last = curve.GetCount() - 2;
  int32_t k = *segment;
  while (k > 0 && x < p[k].x) --k;
  while (k < last && x >= p[k + 1].x) ++k;
  *segment = k;
  const double dx = p[k + 1].x - p[k].x;
  return dx == 0 ? p[k].y : p[k].y + (x - p[k].x) * (p[k + 1].y - p[k].y) / dx;
}

// Whether two curves have the same points, bit for bit.
bool ShadingSameCurve(const VekZCnvPolyLine& a, const VekZCnvPolyLine& b) {
  const int32_t n = a.GetCount();
  return n == b.GetCount() && n > 0 && a.GetPoints() != nullptr && b.GetPoints() != nullptr &&
         std::memcmp(a.GetPoints(), b.GetPoints(), sizeof(_VEKZVECTOR2) * static_cast<size_t>(n)) == 0;
}

#if VEKF_SHADING_LANES
bool ShadingHasLanes() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

// One active curve's segment as the four-pixel form uses it: the squared distances it holds,
// [lo, hi), and its start, rise and run.
struct ShadingPiece {
  int32_t segment = -1;
  bool usable = false;  // a segment of non-zero run
  __m256d lo{}, hi{}, x0{}, y0{}, dy{}, dx{};
};

__attribute__((target("avx2"))) inline void ShadingPieceOf(const VekZCnvPolyLine& curve, int32_t k, ShadingPiece* c) {
  const _VEKZVECTOR2* p = curve.GetPoints();
  const int32_t last = curve.GetCount() - 2;
  const double dx = p[k + 1].x - p[k].x;
  c->segment = k;
  c->usable = dx != 0;
  c->lo = _mm256_set1_pd(k > 0 ? p[k].x : -std::numeric_limits<double>::infinity());
  c->hi = _mm256_set1_pd(k < last ? p[k + 1].x : std::numeric_limits<double>::infinity());
  c->x0 = _mm256_set1_pd(p[k].x);
  c->y0 = _mm256_set1_pd(p[k].y);
  c->dy = _mm256_set1_pd(p[k + 1].y - p[k].y);
  c->dx = _mm256_set1_pd(dx);
}

// Whether the segment holds all four squared distances.
__attribute__((target("avx2"), always_inline)) inline bool ShadingHolds(const ShadingPiece& c, __m256d d2) {
  const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(d2, c.lo, _CMP_GE_OQ), _mm256_cmp_pd(d2, c.hi, _CMP_LT_OQ));
  return c.usable && _mm256_movemask_pd(inside) == 15;
}

// The curve at four squared distances as ShadingCurveAt gives it (the same operations in the
// same order, none fused): by the segment followed to the pixel before when it holds all four,
// else distance by distance following the segment on.
__attribute__((target("avx2"), always_inline)) inline __m256d ShadingCurveFour(const VekZCnvPolyLine& curve,
                                                                                ShadingPiece* piece, int32_t* segment,
                                                                                __m256d d2) {
  if (piece->segment != *segment) ShadingPieceOf(curve, *segment, piece);
  const ShadingPiece& c = *piece;
  if (ShadingHolds(c, d2))
    return _mm256_add_pd(c.y0, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(d2, c.x0), c.dy), c.dx));
  alignas(32) double values[4];
  _mm256_store_pd(values, d2);
  for (int32_t k = 0; k < 4; ++k) values[k] = ShadingCurveAt(curve, values[k], segment);
  return _mm256_load_pd(values);
}

// values[x] = the curve at the squared distance of column x, for x in from .. to - 1: four at a
// time, then one by one; the squared distance as the one-pixel loop forms it.
__attribute__((target("avx2"))) void ShadingCurveValues(const VekZCnvPolyLine& curve, int32_t* segment, double left,
                                                        double centerX, double dy2, int32_t from, int32_t to,
                                                        double* values) {
  ShadingPiece piece;
  const __m256d leftLanes = _mm256_set1_pd(left), centre = _mm256_set1_pd(centerX), dy2Lanes = _mm256_set1_pd(dy2);
  const __m256d step = _mm256_set1_pd(4.0);
  int32_t x = from;
  // The columns x .. x + 3 as doubles, stepped by 4 (exact: whole numbers far below 2^53).
  __m256d columns = _mm256_cvtepi32_pd(_mm_setr_epi32(x, x + 1, x + 2, x + 3));
  for (; x + 4 <= to; x += 4, columns = _mm256_add_pd(columns, step)) {
    const __m256d u = _mm256_add_pd(columns, leftLanes);
    const __m256d du = _mm256_sub_pd(u, centre);
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(du, du), dy2Lanes);
    _mm256_storeu_pd(values + x, ShadingCurveFour(curve, &piece, segment, d2));
  }
  for (; x < to; ++x) {
    const double u = static_cast<double>(x) + left;
    values[x] = ShadingCurveAt(curve, (u - centerX) * (u - centerX) + dy2, segment);
  }
}

// The curve's values along a line of width columns into values: where the centre lies on a
// column or between two, columns at equal distances either side of it have equal squared
// distances (the differences to the centre are exact and opposite), and one side takes the
// other's values.
__attribute__((target("avx2"))) void ShadingLineValues(const VekZCnvPolyLine& curve, int32_t* segment, double left,
                                                       double centerX, double dy2, int32_t width, double* values) {
  const double twice = 2 * (centerX - left);  // column x mirrors column twice - x
  if (!(std::fabs(twice) < 1e9) || twice != std::floor(twice)) {
    ShadingCurveValues(curve, segment, left, centerX, dy2, 0, width, values);
    return;
  }
  const int64_t mirror = static_cast<int64_t>(twice);
  // Columns from `half` on are computed; below it those whose mirror lies inside the line take
  // its value, the others (from 0 to `alone`) are computed.
  const int64_t middle = mirror >= 0 ? (mirror + 1) / 2 : -(-mirror / 2);  // mirror / 2 rounded up
  const int32_t half = static_cast<int32_t>(std::clamp<int64_t>(middle, 0, width));
  const int32_t alone = static_cast<int32_t>(std::clamp<int64_t>(mirror - width + 1, 0, half));
  ShadingCurveValues(curve, segment, left, centerX, dy2, half, width, values);
  ShadingCurveValues(curve, segment, left, centerX, dy2, 0, alone, values);
  int32_t x = alone;
  for (; x + 4 <= half; x += 4)  // values[x .. x + 3] = values[mirror - x - 3 .. mirror - x], reversed
    _mm256_storeu_pd(values + x, _mm256_permute4x64_pd(_mm256_loadu_pd(values + (mirror - x - 3)), 0x1b));
  for (; x < half; ++x) values[x] = values[mirror - x];
}

// Four samples (32-bit lanes) times curve values y: not above 0 (NaN included) 0, 65535 or more
// 65535, else the product truncated.
__attribute__((target("avx2"), always_inline)) inline __m128i ShadingProduct(__m256d y, __m128i words) {
  const __m256d g = _mm256_mul_pd(y, _mm256_cvtepi32_pd(words));
  return _mm256_cvttpd_epi32(
      _mm256_and_pd(_mm256_min_pd(g, _mm256_set1_pd(65535.0)), _mm256_cmp_pd(g, _mm256_setzero_pd(), _CMP_GT_OQ)));
}

// Pixels from column `from` while four remain: each active word times its curve's value at the
// column, not above 0 (NaN included) 0, 65535 or more 65535, else the product truncated. The
// first column not done.
__attribute__((target("avx2"))) int32_t ShadingApplyFour(_VEKZPIXEL48* line, int32_t from, int32_t width,
                                                         const double* const* values, const bool* active) {
  const bool blueOn = active[kVekFBlue], greenOn = active[kVekFGreen], redOn = active[kVekFRed];
  // Word j of four pixels (blue 0, green 1, red 2) in 32-bit lanes: words j, j + 3, j + 6 of
  // the first 16 bytes, j + 9 of the last 8.
  const __m128i blueLow = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i greenLow = _mm_setr_epi8(2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i redLow = _mm_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i blueHigh = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1);
  const __m128i greenHigh = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1);
  const __m128i redHigh = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1);
  // Back to twelve interleaved words from blue and green packed side by side and red alone.
  const __m128i lowFromBlueGreen = _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
  const __m128i lowFromRed = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
  const __m128i highFromBlueGreen = _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i highFromRed = _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int32_t x = from;
  for (; x + 4 <= width; x += 4) {
    auto* bytes = reinterpret_cast<unsigned char*>(line + x);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
    __m128i blue = _mm_or_si128(_mm_shuffle_epi8(low, blueLow), _mm_shuffle_epi8(high, blueHigh));
    __m128i green = _mm_or_si128(_mm_shuffle_epi8(low, greenLow), _mm_shuffle_epi8(high, greenHigh));
    __m128i red = _mm_or_si128(_mm_shuffle_epi8(low, redLow), _mm_shuffle_epi8(high, redHigh));
    if (blueOn) blue = ShadingProduct(_mm256_loadu_pd(values[kVekFBlue] + x), blue);
    if (greenOn) green = ShadingProduct(_mm256_loadu_pd(values[kVekFGreen] + x), green);
    if (redOn) red = ShadingProduct(_mm256_loadu_pd(values[kVekFRed] + x), red);
    const __m128i blueGreen = _mm_packus_epi32(blue, green), redRed = _mm_packus_epi32(red, red);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_or_si128(_mm_shuffle_epi8(blueGreen, lowFromBlueGreen),
                                                                      _mm_shuffle_epi8(redRed, lowFromRed)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm_or_si128(_mm_shuffle_epi8(blueGreen, highFromBlueGreen),
                                                                          _mm_shuffle_epi8(redRed, highFromRed)));
  }
  return x;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool ShadingHasWideLanes() {
  static const bool avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                             __builtin_cpu_supports("avx512vl") != 0;
  return avx512;
}

// Sixteen words (16-bit lanes) times curve values y[0 .. 15], as ShadingProduct: the product's
// larger with 0 (NaN gives 0), then its smaller with 65535, truncated.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline __m256i ShadingProductSixteen(
    const double* y, __m256i words) {
  const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(65535.0);
  const __m512d low = _mm512_mul_pd(_mm512_loadu_pd(y), _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(words))));
  const __m512d high =
      _mm512_mul_pd(_mm512_loadu_pd(y + 8), _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1))));
  const __m128i lowWords = _mm256_cvtepi32_epi16(_mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(low, zero), top)));
  const __m128i highWords = _mm256_cvtepi32_epi16(_mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(high, zero), top)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lowWords), highWords, 1);
}

// ShadingApplyFour sixteen pixels at a time (AVX-512): the 48 words of sixteen pixels in a 64-
// and a 32-byte load, gathered by colour, multiplied, put back and stored the same way (no load
// overlaps an earlier store). The first column not done.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t ShadingApplySixteen(_VEKZPIXEL48* line, int32_t width,
                                                                                 const double* const* values,
                                                                                 const bool* active) {
  const bool blueOn = active[kVekFBlue], greenOn = active[kVekFGreen], redOn = active[kVekFRed];
  // Word j of colour c (blue 0, green 1, red 2) is word 3 j + c of the pixels' 48; back, word w
  // of the pixels is word 16 (w % 3) + w / 3 of blue, green (words 0 .. 31) and red (32 ..).
  alignas(64) int16_t gather[3][32] = {}, scatter[64] = {};
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t j = 0; j < 16; ++j) gather[c][j] = static_cast<int16_t>(3 * j + c);
  for (int32_t w = 0; w < 48; ++w) scatter[w] = static_cast<int16_t>(16 * (w % 3) + w / 3);
  const __m512i blueWords = _mm512_load_si512(gather[0]), greenWords = _mm512_load_si512(gather[1]);
  const __m512i redWords = _mm512_load_si512(gather[2]);
  const __m512i firstWords = _mm512_load_si512(scatter), lastWords = _mm512_load_si512(scatter + 32);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    auto* words = reinterpret_cast<uint16_t*>(line + x);
    const __m512i first = _mm512_loadu_si512(words);
    const __m512i last = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 32)));
    __m256i blue = _mm512_castsi512_si256(_mm512_permutex2var_epi16(first, blueWords, last));
    __m256i green = _mm512_castsi512_si256(_mm512_permutex2var_epi16(first, greenWords, last));
    __m256i red = _mm512_castsi512_si256(_mm512_permutex2var_epi16(first, redWords, last));
    if (blueOn) blue = ShadingProductSixteen(values[kVekFBlue] + x, blue);
    if (greenOn) green = ShadingProductSixteen(values[kVekFGreen] + x, green);
    if (redOn) red = ShadingProductSixteen(values[kVekFRed] + x, red);
    const __m512i blueGreen = _mm512_inserti64x4(_mm512_castsi256_si512(blue), green, 1);
    const __m512i reds = _mm512_castsi256_si512(red);
    _mm512_storeu_si512(words, _mm512_permutex2var_epi16(blueGreen, firstWords, reds));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 32),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi16(blueGreen, lastWords, reds)));
  }
  return x;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

_VekFDevelopSTPoint* Points(_VekFDevelopSTParam& p, int32_t word) {
  return word == kVekFBlue ? p.blue_points : word == kVekFGreen ? p.green_points : p.red_points;
}

int32_t& Count(_VekFDevelopSTParam& p, int32_t word) {
  return word == kVekFBlue ? p.blue_count : word == kVekFGreen ? p.green_count : p.red_count;
}

}  // namespace

int16_t VekFDevelopST::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopSTParam)));
}

int16_t VekFDevelopST::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopSTParam*>(param));
}

int16_t VekFDevelopST::MakeDefaultParamStatic(_VekFDevelopSTParam* param) {
  if (param == nullptr) return 0;
  *param = _VekFDevelopSTParam{};
  param->center_x = param->center_y = -100000.0;
  return 0;
}

int16_t VekFDevelopST::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopST::IsPixelConvert() { return 0; }

int16_t VekFDevelopST::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t) {
  if (src == nullptr || func == nullptr || param == nullptr) return -1;
  auto* p = static_cast<_VekFDevelopSTParam*>(param);
  const int32_t width = src->width > 0 ? src->width : 0;
  double radius[3][kRings] = {}, level[3][kRings] = {};
  int32_t counter[3][kRings] = {};
  const double cx = width / 2.0, cy = src->height / 2.0, r = std::sqrt(cx * cx + cy * cy);
  std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width));
  int16_t status = 0;
  for (int32_t y = 0; y < src->height; ++y) {
    status = func(context, line.data());
    if (status != 0) break;
    for (int32_t x = 0; x < width; ++x) {
      const double m = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r;
      const int32_t k = static_cast<int32_t>(std::floor(m * 31 + 0.5));
      if (k < 0 || k >= kRings) continue;
      const int32_t word = VekFOwnWord(VekFSiteKind(y, x));
      radius[word][k] += m;
      level[word][k] += VekFWord(line[x], word);
      ++counter[word][k];
    }
  }
  for (int32_t word = 0; word < 3; ++word) {
    _VekFDevelopSTPoint* points = Points(*p, word);
    for (int32_t k = 0; k < _VekFDevelopSTParam::kPoints; ++k) points[k] = {0.0, 0.0};
    // Rings without samples of the colour, or without light, give no point.
    int32_t n = 0;
    double reference = 0;
    for (int32_t k = 0; k < kRings; ++k) {
      if (counter[word][k] == 0) continue;
      const double mean = level[word][k] / counter[word][k];
      if (!(mean > 0)) continue;
      if (n == 0) reference = mean;
      points[n] = {radius[word][k] / counter[word][k], n == 0 ? 1.0 : reference / mean};
      ++n;
    }
    Count(*p, word) = n;
  }
  return status;
}

int16_t VekFDevelopST::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    m_param = *static_cast<const _VekFDevelopSTParam*>(param);
  else
    MakeDefaultParamStatic(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_getLineFunc = func;
  m_lineCount = 0;
  // Room for the three curves' values along a line (without it, lines go one pixel at a time).
  m_curveValues.DeleteFunc();
  if (src->width > 0 && src->width <= (1 << 28)) m_curveValues.NewFunc(3 * src->width, 1);
  if (m_param.center_x <= -100000) {
    m_param.center_x = src->image_width / 2.0;
    m_param.center_y = src->image_height / 2.0;
  }
  const double hx = src->image_width / 2.0, hy = src->image_height / 2.0, h = std::sqrt(hx * hx + hy * hy);
  status = 0;
  for (int32_t word = 0; word < 3; ++word) {
    const int32_t n = Count(m_param, word);
    if (n > _VekFDevelopSTParam::kPoints) return -1;
    if (n < 2) {
      m_curve[word].SetPoint(nullptr, 0, 0);
      continue;
    }
    _VEKZVECTOR2 points[_VekFDevelopSTParam::kPoints];
    const _VekFDevelopSTPoint* table = Points(m_param, word);
    for (int32_t k = 0; k < n; ++k) {
      const double d = table[k].radius * h;
      points[k] = {d * d, table[k].gain};
    }
    status = m_curve[word].SetPoint(points, n, 1);
    if (status != 0) return -1;
  }
  return status;
}

int16_t VekFDevelopST::GetLine(void* context, void* dst) {
  const int16_t status = m_getLineFunc(context, dst);
  if (status != 0) return status;
  auto* line = static_cast<_VEKZPIXEL48*>(dst);
  const double v = static_cast<double>(m_lineCount) + m_imageInfo.top;
  const double dy2 = (v - m_param.center_y) * (v - m_param.center_y);
  const int32_t width = m_imageInfo.width;
  bool active[3];
  for (int32_t word = 0; word < 3; ++word) active[word] = Count(m_param, word) >= 2;
  if (ShadingCurvesPlain(m_curve, active, m_param)) {
    // Sorted, finite curves: each curve's segment followed along the line from the one before,
    // the same segment and the same arithmetic as the curve's own lookup.
    // Four pixels at a time where the processor can and the segments stay, else one at a time.
    int32_t segment[3] = {0, 0, 0};
    const auto shadeOne = [&](int32_t x) {
      const double u = static_cast<double>(x) + m_imageInfo.left;
      const double d2 = (u - m_param.center_x) * (u - m_param.center_x) + dy2;
      uint16_t* words[3] = {&line[x].b, &line[x].g, &line[x].r};
      for (int32_t word = 0; word < 3; ++word) {
        if (!active[word]) continue;
        const double g = ShadingCurveAt(m_curve[word], d2, &segment[word]) * *words[word];
        *words[word] = static_cast<uint16_t>(!(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g));
      }
    };
    int32_t x = 0;
#if VEKF_SHADING_LANES
    // Each curve's values along the line first (four at a time, one side of the centre taking
    // the other's), then the pixels four at a time.
    double* store = m_curveValues.GetPtr();
    if (m_lanes && ShadingHasLanes() && store != nullptr && m_curveValues.GetCount() >= 3 * int64_t{width}) {
      const double* values[3] = {store, store + width, store + 2 * int64_t{width}};
      for (int32_t word = 0; word < 3; ++word) {
        if (!active[word]) continue;
        // A curve with the same points as one before it has the same values (the same
        // arithmetic on the same numbers): those are taken.
        int32_t same = 0;
        while (same < word && !(active[same] && ShadingSameCurve(m_curve[same], m_curve[word]))) ++same;
        if (same < word) {
          values[word] = values[same];
          continue;
        }
        ShadingLineValues(m_curve[word], &segment[word], m_imageInfo.left, m_param.center_x, dy2, width,
                          store + word * int64_t{width});
      }
      // Sixteen pixels at a time where the processor has AVX-512, then four.
      if (m_wideLanes && ShadingHasWideLanes()) x = ShadingApplySixteen(line, width, values, active);
      x = ShadingApplyFour(line, x, width, values, active);
      for (; x < width; ++x) {
        uint16_t* words[3] = {&line[x].b, &line[x].g, &line[x].r};
        for (int32_t word = 0; word < 3; ++word) {
          if (!active[word]) continue;
          const double g = values[word][x] * *words[word];
          *words[word] = static_cast<uint16_t>(!(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g));
        }
      }
    }
#endif
    for (; x < width; ++x) shadeOne(x);
  } else {
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) + m_imageInfo.left;
      const double d2 = (u - m_param.center_x) * (u - m_param.center_x) + dy2;
      for (int32_t word = 0; word < 3; ++word) {
        if (!active[word]) continue;
        const double g = m_curve[word].Convert(d2, 0) * VekFWord(line[x], word);
        const int32_t value = !(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g);
        uint16_t& w = word == kVekFBlue ? line[x].b : word == kVekFGreen ? line[x].g : line[x].r;
        w = static_cast<uint16_t>(value);
      }
    }
  }
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopST::Close() {
  m_curveValues.DeleteFunc();
  return 0;
}

int16_t VekFDevelopST::End() { return 0; }
