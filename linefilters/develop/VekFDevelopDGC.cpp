#include "VekFDevelopDGC.h"

#include <climits>
#include <cstring>

#include "VekFDevelopMosaicLanes.h"
#include "VekFDevelopPixel.h"

namespace {

inline int32_t DotGainLuma(const _VEKZPIXEL64& p) {
  return static_cast<uint16_t>((uint32_t{p.b} + 6u * p.g + 3u * p.r) / 10u);
}

inline int32_t DotGainRoot(const uint16_t* q, int32_t y) { return y > 4087 ? 4087 : q[y]; }

}  // namespace

const VekFPixel48to48In& pow05conv() {
  static const VekFPixel48to48In* table = [] {
    static VekFPixel48to48In conv;
    conv.Init(0.5, 0.5, 0.5, 255, 255, 255, 0);
    return &conv;
  }();
  return *table;
}

// ---- VekFDevelopDGC -----------------------------------------------------------------------

int16_t VekFDevelopDGC::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopDGC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopDGC::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  std::memset(param, 0, sizeof(_VekFDevelopDGCParam));
  static_cast<_VekFDevelopDGCParam*>(param)->strength = 255;
  return 0;
}

int16_t VekFDevelopDGC::IsSupportedPixelBits(int32_t bits) { return bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopDGC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param != nullptr)
    std::memcpy(&m_param, param, sizeof m_param);
  else
    MakeDefaultParam(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_lineCount = 0;
  pow05conv();
  // The eight-pixel form's room; without it the one-pixel form runs.
  m_scratch.DeleteFunc();
  if (src->width >= 1 && src->width <= INT32_MAX / 8 && HasLanes()) m_scratch.Alloc(8 * src->width);
  return VekFBuffer::Open(src, func, 3);
}

int16_t VekFDevelopDGC::DevelopDGCLine(int32_t, _VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* p,
                                       const _VEKZPIXEL64* c, const _VEKZPIXEL64* n, int32_t width,
                                       int32_t strength) {
  for (int32_t x = 0; x < width; ++x) {
    dst[x].blue = c[x].b;
    dst[x].green = c[x].g;
    dst[x].red = c[x].r;
    dst[x].luma = c[x].a;
    dst[x].luma_adjusted = strength < 0 ? static_cast<uint16_t>(DotGainLuma(c[x])) : c[x].a;
  }
  if (strength < 0 || width < 3) return 0;
  const uint16_t* q = pow05conv().m_Tbl[0];
  const int32_t a = strength;
  // Column sums of the roots of the three lines, slid along the line.
  auto column = [&](int32_t x) {
    return DotGainRoot(q, DotGainLuma(p[x])) + DotGainRoot(q, DotGainLuma(c[x])) + DotGainRoot(q, DotGainLuma(n[x]));
  };
  int32_t left = column(0), mid = column(1);
  for (int32_t x = 1; x < width - 1; ++x) {
    const int32_t right = column(x + 1);
    const int32_t y = DotGainLuma(c[x]);
    const int32_t f = DotGainRoot(q, y);
    const int32_t s = left + mid + right - f;
    const int32_t t = f * s / 32696;
    dst[x].luma_adjusted = static_cast<uint16_t>(VekFClamp16((t * a + y * (255 - a)) / 255));
    left = mid;
    mid = right;
  }
  return 0;
}

int16_t VekFDevelopDGC::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const bool first = m_nSrcLinesRead == 0;
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  const int32_t width = m_imageInfo.width;
  const auto* line = reinterpret_cast<const _VEKZPIXEL64* const*>(rows);
  auto* out = static_cast<_VekFDevelopDGCPixel*>(dst);
  if (m_scratch.GetPtr() != nullptr && LanesTake(width, m_param.strength)) {
    // Every window line's Y and roots are worked out once: after the first window only the
    // bottom line is new, the others moved up one.
    int32_t* base = m_scratch.GetPtr();
    if (first) {
      for (int32_t k = 0; k < 3; ++k) {
        m_ys[k] = base + static_cast<size_t>(2 + 2 * k) * width;
        m_roots[k] = m_ys[k] + width;
        LineRoots(line[k], width, m_ys[k], m_roots[k]);
      }
    } else {
      int32_t* ys = m_ys[0];
      int32_t* roots = m_roots[0];
      for (int32_t k = 0; k < 2; ++k) {
        m_ys[k] = m_ys[k + 1];
        m_roots[k] = m_roots[k + 1];
      }
      m_ys[2] = ys;
      m_roots[2] = roots;
      LineRoots(line[2], width, ys, roots);
    }
    LineFromRoots(out, line[1], width, m_param.strength, m_roots, m_ys[1], base);
  } else {
    DevelopDGCLine(m_lineCount, out, line[0], line[1], line[2], width, m_param.strength);
  }
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopDGC::Close() {
  m_scratch.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopDGC::End() { return 0; }

// ---- VekFDevelopAVGC ----------------------------------------------------------------------

int16_t VekFDevelopAVGC::Init(_VekFInfo* info) { return VekFDevelopInitInfo(info, 0, 0); }

int16_t VekFDevelopAVGC::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFDevelopAVGC::MakeDefaultParam(void*) { return 0; }

int16_t VekFDevelopAVGC::IsSupportedPixelBits(int32_t bits) { return bits == 80 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopAVGC::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void*) {
  const int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_lineCount = 0;
  if (src->width < 1 || src->width > INT32_MAX / 2 - 4 || m_columns.Alloc(2 * src->width + 4) == nullptr)
    return -10003;
  return VekFBuffer::Open(src, func, 5);
}

int16_t VekFDevelopAVGC::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  ++m_lineCount;
  const _VekFDevelopDGCPixel* l[5];
  for (int32_t k = 0; k < 5; ++k) l[k] = reinterpret_cast<const _VekFDevelopDGCPixel*>(rows[k]);
  AverageLineLanes(static_cast<_VEKZPIXEL64*>(dst), l, m_imageInfo.width, m_columns.GetPtr());
  return 0;
}

void VekFDevelopAVGC::AverageLine(_VEKZPIXEL64* out, const _VekFDevelopDGCPixel* const* l, int32_t width,
                                  int32_t* col) {
  const int32_t last = width - 1;
  for (int32_t x = 0; x < width; ++x) {
    int32_t d = 0;
    for (int32_t k = 0; k < 5; ++k) d += int32_t{l[k][x].luma} - l[k][x].luma_adjusted;
    col[x] = d;
  }
  auto at = [&](int32_t x) { return col[x < 0 ? 0 : x > last ? last : x]; };
  int32_t sum = 3 * at(0) + at(1) + at(2);
  for (int32_t x = 0; x < width; ++x) {
    if (x > 0) sum += at(x + 2) - at(x - 3);
    const int32_t d = sum / 25;
    const _VekFDevelopDGCPixel& c = l[2][x];
    out[x].b = static_cast<uint16_t>(VekFClamp16(c.blue + d));
    out[x].g = static_cast<uint16_t>(VekFClamp16(c.green + d));
    out[x].r = static_cast<uint16_t>(VekFClamp16(c.red + d));
    out[x].a = c.luma_adjusted;
  }
}

int16_t VekFDevelopAVGC::Close() {
  m_columns.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopAVGC::End() { return 0; }

// ---- Eight pixels at a time ---------------------------------------------------------------

#if VEKF_MOSAIC_LANES
namespace vekfdotgainlanes {

// Q(Y(p)) of pixels x .. x + 7: Y by one multiply-add of the words taken as signed (w - 32768,
// the offset 10 x 32768 added back) and a single-precision division by 10 (the sum is below
// 2^20, so the quotient's fraction, a multiple of 0.1, truncates exactly); q gathered as two
// words from q[min(Y, 4087)] (the next word lies inside the converter's tables) and 4087 above.
struct Lumas {
  __m256i y, root;
};

__attribute__((target("avx2"), always_inline)) inline Lumas RootsOf(const _VEKZPIXEL64* line, int32_t x,
                                                                     const uint16_t* q) {
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i weights = _mm256_setr_epi16(1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0);
  const __m256i a = _mm256_madd_epi16(
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x)), bias), weights);
  const __m256i b = _mm256_madd_epi16(
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x + 4)), bias), weights);
  // hadd per half: [x, x + 1, x + 4, x + 5 | x + 2, x + 3, x + 6, x + 7], then in order.
  const __m256i sum = _mm256_add_epi32(_mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)),
                                       _mm256_set1_epi32(10 * 32768));
  const __m256i y = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(10.0f)));
  const __m256i limit = _mm256_set1_epi32(4087);
  const __m256i gathered =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(q), _mm256_min_epi32(y, limit), 2);
  const __m256i root = _mm256_blendv_epi8(_mm256_and_si256(gathered, _mm256_set1_epi32(0xFFFF)), limit,
                                          _mm256_cmpgt_epi32(y, limit));
  return Lumas{y, root};
}

// Columns 0 .. while eight fit: Y and Q(Y) of a line into ys and roots; returns the first
// column not done.
__attribute__((target("avx2"))) int32_t Roots(const _VEKZPIXEL64* line, int32_t width, const uint16_t* q, int32_t* ys,
                                              int32_t* roots) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const Lumas l = RootsOf(line, x, q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ys + x), l.y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(roots + x), l.root);
  }
  return x;
}

// Columns 0 .. while eight fit: the column sums of three lines' roots; returns the first column
// not done.
__attribute__((target("avx2"))) int32_t Columns(const int32_t* p, const int32_t* c, const int32_t* n, int32_t width,
                                                int32_t* cols) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + x),
                        _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + x))));
  }
  return x;
}

// Adjusted lumas of columns 1 .. while eight and their right neighbours fit; returns
// the first column not done. t = f S / 32696 in doubles (f S is below 2^27, exact); the blend
// with strength 0..255 is below 2^24 and its quotient's fraction a multiple of 1 / 255, so the
// single-precision division truncates exactly.
__attribute__((target("avx2"))) int32_t Adjust(int32_t width, int32_t strength, const int32_t* cols, const int32_t* ys,
                                               const int32_t* roots, int32_t* adjusted) {
  const __m256d d32696 = _mm256_set1_pd(32696.0);
  const __m256i a = _mm256_set1_epi32(strength), rest = _mm256_set1_epi32(255 - strength);
  int32_t x = 1;
  for (; x + 9 <= width; x += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(roots + x));
    const __m256i s = _mm256_sub_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + x - 1)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + x))),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + x + 1))),
        f);
    const __m256i fs = _mm256_mullo_epi32(f, s);
    const __m128i tLo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(fs)), d32696));
    const __m128i tHi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(fs, 1)), d32696));
    const __m256i t = _mm256_set_m128i(tHi, tLo);
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + x));
    const __m256i blend = _mm256_add_epi32(_mm256_mullo_epi32(t, a), _mm256_mullo_epi32(y, rest));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(adjusted + x),
                        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(blend), _mm256_set1_ps(255.0f))));
  }
  return x;
}

// Columns 0 .. while eight and one more fit: the sums over five lines of luma - luma_adjusted;
// returns the first column not done. The two words lie at bytes 6..9 of each 10-byte pixel:
// four 16-byte loads (the last ends two bytes into the ninth pixel) and a byte shuffle put
// them in order.
__attribute__((target("avx2"))) int32_t Differences(const _VekFDevelopDGCPixel* const* l, int32_t width, int32_t* col) {
  const __m256i first = _mm256_setr_epi8(0, 1, 2, 3, 10, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         0, 1, 2, 3, 10, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i second = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13,  //
                                          -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  int32_t x = 0;
  for (; x + 9 <= width; x += 8) {
    __m256i d = _mm256_setzero_si256();
    for (int32_t k = 0; k < 5; ++k) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(l[k] + x) + 6;
      auto at = [b](int32_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + offset)); };
      // [x, x + 1 | x + 4, x + 5] and [x + 2, x + 3 | x + 6, x + 7].
      const __m256i pair = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_set_m128i(at(40), at(0)), first),
                                           _mm256_shuffle_epi8(_mm256_set_m128i(at(60), at(20)), second));
      d = _mm256_add_epi32(d, _mm256_sub_epi32(_mm256_and_si256(pair, low), _mm256_srli_epi32(pair, 16)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + x), d);
  }
  return x;
}

// Output pixels 0 .. while four and a half fit: centre colours plus D and the adjusted luma,
// limited to 0..65535; returns the first column not done.
__attribute__((target("avx2"))) int32_t Outputs(_VEKZPIXEL64* out, const _VekFDevelopDGCPixel* centre, const int32_t* d,
                                                int32_t width) {
  // blue, green, red and luma_adjusted of a 10-byte pixel as four 32-bit words.
  const __m256i words = _mm256_setr_epi8(0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 8, 9, -1, -1,  //
                                         0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 8, 9, -1, -1);
  const __m256i colours = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
  int32_t x = 0;
  for (; x + 5 <= width; x += 4) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(centre + x);
    auto at = [b](int32_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + offset)); };
    const __m256i dd = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)));
    const __m256i d01 = _mm256_and_si256(_mm256_permutevar8x32_epi32(dd, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)), colours);
    const __m256i d23 = _mm256_and_si256(_mm256_permutevar8x32_epi32(dd, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)), colours);
    const __m256i p01 = _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_set_m128i(at(10), at(0)), words), d01);
    const __m256i p23 = _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_set_m128i(at(30), at(20)), words), d23);
    // Packed per half as [x, x + 2 | x + 1, x + 3]: the middle quarters swapped back.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(p01, p23), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}

// D of columns 0 .. while eight fit, from the column sums with two copies of the border
// columns on either side (col[-2] .. col[width + 1]), into d: the sums are below 2^21 in
// magnitude and the quotient's fraction a multiple of 1 / 25, so truncation is exact.
__attribute__((target("avx2"))) int32_t Means(const int32_t* col, int32_t width, int32_t* d) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x - 2));
    for (int32_t k = -1; k <= 2; ++k)
      sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(25.0f))));
  }
  return x;
}

}  // namespace vekfdotgainlanes
#endif

bool VekFDevelopDGC::HasLanes() {
#if VEKF_MOSAIC_LANES
  return VekFMosaicHasLanes();
#else
  return false;
#endif
}

bool VekFDevelopDGC::LanesTake(int32_t width, int32_t strength) {
  return strength >= 0 && strength <= 255 && width >= 3 && HasLanes();
}

void VekFDevelopDGC::LineRoots(const _VEKZPIXEL64* line, int32_t width, int32_t* ys, int32_t* roots) {
  const uint16_t* q = pow05conv().m_Tbl[0];
  int32_t x = 0;
#if VEKF_MOSAIC_LANES
  x = vekfdotgainlanes::Roots(line, width, q, ys, roots);
#endif
  for (; x < width; ++x) {
    ys[x] = DotGainLuma(line[x]);
    roots[x] = DotGainRoot(q, ys[x]);
  }
}

void VekFDevelopDGC::LineFromRoots(_VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* c, int32_t width, int32_t strength,
                                   const int32_t* const* roots, const int32_t* ys, int32_t* scratch) {
  int32_t* cols = scratch;
  int32_t* adjusted = scratch + width;
  int32_t x = 0;
#if VEKF_MOSAIC_LANES
  x = vekfdotgainlanes::Columns(roots[0], roots[1], roots[2], width, cols);
#endif
  for (; x < width; ++x) cols[x] = roots[0][x] + roots[1][x] + roots[2][x];
  const int32_t* f = roots[1];
  x = 1;
#if VEKF_MOSAIC_LANES
  x = vekfdotgainlanes::Adjust(width, strength, cols, ys, f, adjusted);
#endif
  for (; x < width - 1; ++x) {
    const int32_t t = f[x] * (cols[x - 1] + cols[x] + cols[x + 1] - f[x]) / 32696;
    adjusted[x] = VekFClamp16((t * strength + ys[x] * (255 - strength)) / 255);
  }
  for (x = 0; x < width; ++x) {
    dst[x].blue = c[x].b;
    dst[x].green = c[x].g;
    dst[x].red = c[x].r;
    dst[x].luma = c[x].a;
    dst[x].luma_adjusted = static_cast<uint16_t>(x > 0 && x < width - 1 ? adjusted[x] : c[x].a);
  }
}

int16_t VekFDevelopDGC::DevelopDGCLineLanes(int32_t line, _VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* p,
                                            const _VEKZPIXEL64* c, const _VEKZPIXEL64* n, int32_t width,
                                            int32_t strength, int32_t* scratch) {
  if (scratch == nullptr || !LanesTake(width, strength)) return DevelopDGCLine(line, dst, p, c, n, width, strength);
  // Each line's Y and roots, then the line from them.
  int32_t* ys[3];
  int32_t* roots[3];
  for (int32_t k = 0; k < 3; ++k) {
    ys[k] = scratch + static_cast<size_t>(2 + 2 * k) * width;
    roots[k] = ys[k] + width;
  }
  const _VEKZPIXEL64* lines[3] = {p, c, n};
  for (int32_t k = 0; k < 3; ++k) LineRoots(lines[k], width, ys[k], roots[k]);
  LineFromRoots(dst, c, width, strength, roots, ys[1], scratch);
  return 0;
}

void VekFDevelopAVGC::AverageLineLanes(_VEKZPIXEL64* out, const _VekFDevelopDGCPixel* const* l, int32_t width,
                                       int32_t* columns) {
#if VEKF_MOSAIC_LANES
  if (width >= 1 && VekFDevelopDGC::HasLanes()) {
    int32_t* col = columns + 2;
    for (int32_t x = vekfdotgainlanes::Differences(l, width, col); x < width; ++x) {
      int32_t d = 0;
      for (int32_t k = 0; k < 5; ++k) d += int32_t{l[k][x].luma} - l[k][x].luma_adjusted;
      col[x] = d;
    }
    for (int32_t w = 0; w < 2; ++w) {
      col[-1 - w] = col[0];
      col[width + w] = col[width - 1];
    }
    int32_t* d = columns + width + 4;
    for (int32_t x = vekfdotgainlanes::Means(col, width, d); x < width; ++x)
      d[x] = (col[x - 2] + col[x - 1] + col[x] + col[x + 1] + col[x + 2]) / 25;
    const _VekFDevelopDGCPixel* centre = l[2];
    for (int32_t x = vekfdotgainlanes::Outputs(out, centre, d, width); x < width; ++x) {
      const _VekFDevelopDGCPixel& c = centre[x];
      out[x].b = static_cast<uint16_t>(VekFClamp16(c.blue + d[x]));
      out[x].g = static_cast<uint16_t>(VekFClamp16(c.green + d[x]));
      out[x].r = static_cast<uint16_t>(VekFClamp16(c.red + d[x]));
      out[x].a = c.luma_adjusted;
    }
    return;
  }
#endif
  AverageLine(out, l, width, columns);
}
