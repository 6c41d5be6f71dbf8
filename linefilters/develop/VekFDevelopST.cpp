#include "VekFDevelopST.h"

#include <cmath>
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

// Four 32-bit samples shaded as ShadingCurveAt and the one-pixel loop shade them: the same
// operations in the same order, none fused; not above 0 (NaN included) gives 0, 65535 or more
// 65535, else the product truncated.
__attribute__((target("avx2"), always_inline)) inline __m128i ShadingWords(const ShadingPiece& c, __m256d d2,
                                                                            __m128i words) {
  const __m256d y = _mm256_add_pd(c.y0, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(d2, c.x0), c.dy), c.dx));
  const __m256d g = _mm256_mul_pd(y, _mm256_cvtepi32_pd(words));
  const __m256d limited =
      _mm256_and_pd(_mm256_min_pd(g, _mm256_set1_pd(65535.0)), _mm256_cmp_pd(g, _mm256_setzero_pd(), _CMP_GT_OQ));
  return _mm256_cvttpd_epi32(limited);
}

// Word `word` of four pixels shaded: by the segment the curve followed to the pixel before
// when it holds all four squared distances, else pixel by pixel following the segment on.
__attribute__((target("avx2"), always_inline)) inline __m128i ShadingWordFour(const VekZCnvPolyLine& curve,
                                                                               ShadingPiece* piece, int32_t* segment,
                                                                               __m256d d2, __m128i words) {
  if (piece->segment != *segment) ShadingPieceOf(curve, *segment, piece);
  if (ShadingHolds(*piece, d2)) return ShadingWords(*piece, d2, words);
  alignas(32) double distances[4];
  alignas(16) int32_t samples[4];
  _mm256_store_pd(distances, d2);
  _mm_store_si128(reinterpret_cast<__m128i*>(samples), words);
  for (int32_t k = 0; k < 4; ++k) {
    const double g = ShadingCurveAt(curve, distances[k], segment) * samples[k];
    samples[k] = !(g > 0) ? 0 : g >= 65535 ? 65535 : static_cast<int32_t>(g);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(samples));
}

// The line shaded four pixels at a time from column 0 while four remain, each active curve's
// segment followed on in segment[]. The columns done.
__attribute__((target("avx2"))) int32_t ShadingLineFour(_VEKZPIXEL48* line, int32_t width, double left,
                                                        double centerX, double dy2, const VekZCnvPolyLine* curves,
                                                        const bool* active, int32_t* segment) {
  ShadingPiece pieces[3];
  int32_t segments[3] = {segment[0], segment[1], segment[2]};
  const bool blueOn = active[kVekFBlue], greenOn = active[kVekFGreen], redOn = active[kVekFRed];
  const __m256d leftLanes = _mm256_set1_pd(left), centre = _mm256_set1_pd(centerX), dy2Lanes = _mm256_set1_pd(dy2);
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
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m256d u = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), leftLanes);
    const __m256d du = _mm256_sub_pd(u, centre);
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(du, du), dy2Lanes);
    auto* bytes = reinterpret_cast<unsigned char*>(line + x);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
    __m128i blue = _mm_or_si128(_mm_shuffle_epi8(low, blueLow), _mm_shuffle_epi8(high, blueHigh));
    __m128i green = _mm_or_si128(_mm_shuffle_epi8(low, greenLow), _mm_shuffle_epi8(high, greenHigh));
    __m128i red = _mm_or_si128(_mm_shuffle_epi8(low, redLow), _mm_shuffle_epi8(high, redHigh));
    if (blueOn) blue = ShadingWordFour(curves[kVekFBlue], &pieces[kVekFBlue], &segments[kVekFBlue], d2, blue);
    if (greenOn) green = ShadingWordFour(curves[kVekFGreen], &pieces[kVekFGreen], &segments[kVekFGreen], d2, green);
    if (redOn) red = ShadingWordFour(curves[kVekFRed], &pieces[kVekFRed], &segments[kVekFRed], d2, red);
    const __m128i blueGreen = _mm_packus_epi32(blue, green), redRed = _mm_packus_epi32(red, red);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_or_si128(_mm_shuffle_epi8(blueGreen, lowFromBlueGreen),
                                                                      _mm_shuffle_epi8(redRed, lowFromRed)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm_or_si128(_mm_shuffle_epi8(blueGreen, highFromBlueGreen),
                                                                          _mm_shuffle_epi8(redRed, highFromRed)));
  }
  for (int32_t word = 0; word < 3; ++word) segment[word] = segments[word];
  return x;
}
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
    if (m_lanes && ShadingHasLanes())
      x = ShadingLineFour(line, width, m_imageInfo.left, m_param.center_x, dy2, m_curve, active, segment);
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

int16_t VekFDevelopST::Close() { return 0; }

int16_t VekFDevelopST::End() { return 0; }
