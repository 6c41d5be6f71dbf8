#include "VekFDevelopDefect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PosixStandIn.h"
#include "VekFDevelopMosaicLanes.h"
#include "VekZStorage.h"
#include "VekZStorageFilter.h"
#include "VekZString.h"

void CorrectDefectAvarage(const _VEKZPIXEL64* const* rows, int32_t i, int32_t width, _VEKZPIXEL48* out) {
  int64_t b = 0, g = 0, r = 0;
  int32_t n = 0;
  auto add = [&](const _VEKZPIXEL64& p) {
    b += p.b;
    g += p.g;
    r += p.r;
    ++n;
  };
  for (int32_t row : {0, 2, 4})
    for (int32_t dx : {-2, 0, 2}) {
      const int32_t x = std::clamp(i + dx, 0, width - 1);
      if (rows[row][x].a == 0) add(rows[row][x]);
    }
  const _VEKZPIXEL64* centre = rows[2];
  if (n <= 3) {
    if (i > 1 && centre[i - 2].a != 0)
      for (int32_t x = i - 4; x >= 0; x -= 2)
        if (centre[x].a == 0) {
          add(centre[x]);
          break;
        }
    if (i < width - 2 && centre[i + 2].a != 0)
      for (int32_t x = i + 4; x < width; x += 2)
        if (centre[x].a == 0) {
          add(centre[x]);
          break;
        }
  }
  if (n == 0) {
    *out = {centre[i].b, centre[i].g, centre[i].r};
    return;
  }
  *out = {static_cast<uint16_t>(b / n), static_cast<uint16_t>(g / n), static_cast<uint16_t>(r / n)};
}

namespace defectstage {

using Param = _VekFDevelopDefectParam;

constexpr int32_t kNeutralGain = 4096;

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A double to int with saturation at the int range (NaN: 0).
int32_t SaturateDouble(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

uint16_t Limit16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// The sample of a raw pixel: the word of its colour code.
inline int32_t SampleOf(const _VEKZPIXEL48& p, int32_t colour) {
  return colour == 0 ? p.b : colour == 3 ? p.r : p.g;
}

// The columns [from, to) kept inside the line.
struct Span {
  int32_t from, to;
};
Span Clip(int64_t from, int64_t to, int32_t width) {
  const int64_t a = std::clamp<int64_t>(from, 0, width), b = std::clamp<int64_t>(to, 0, width);
  return {static_cast<int32_t>(a), static_cast<int32_t>(std::max(a, b))};
}

// Columns of segments 1 to 3 as the level passes count them: the seam columns are left out.
void SegmentSpans(const Param& p, int32_t width, Span out[3]) {
  out[0] = Clip(p.scan_left, p.seam1, width);
  out[1] = Clip(int64_t{p.seam1} + 1, p.seam2, width);
  out[2] = Clip(int64_t{p.seam2} + 1, p.scan_right, width);
}

bool InWindow(const int32_t* w, int32_t row, int32_t column) {
  return w[1] <= row && row < w[3] && w[0] <= column && column < w[2];
}

int32_t FlawCount(const Param& p) { return std::clamp(p.flaw_count, 0, Param::kMaxFlaws); }

// words[k] = min(words[k] x gains[k] / 4096, 65535) for k below n.
void ApplyGainLanes(uint16_t* words, const uint16_t* gains, int32_t n) {
  int32_t k = 0;
#if defined(__SSE2__)
  // Eight words at a time: the 32-bit product's high and low halves give the shifted result;
  // a high half of 4096 or more is beyond 65535.
  const __m128i zero = _mm_setzero_si128();
  for (; k + 8 <= n; k += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + k));
    const __m128i hi = _mm_mulhi_epu16(d, g);
    const __m128i shifted = _mm_or_si128(_mm_slli_epi16(hi, 4), _mm_srli_epi16(_mm_mullo_epi16(d, g), 12));
    const __m128i over = _mm_cmpeq_epi16(_mm_srli_epi16(hi, 12), zero);  // all ones where it fits
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + k), _mm_or_si128(shifted, _mm_andnot_si128(over, _mm_cmpeq_epi16(zero, zero))));
  }
#endif
  for (; k < n; ++k) words[k] = static_cast<uint16_t>(std::min<uint32_t>((uint32_t{words[k]} * gains[k]) >> 12, 65535u));
}

#if VEKF_MOSAIC_LANES
// dst[x] = the source pixel's words times its gain gains[x] / 4096 (0: 4096), limited to 65535,
// mark 0, four pixels at a time while the 16-byte loads stay inside the source line of `width`
// pixels. The columns done. The gains of the next line (nextGains, or null) are asked for on the
// way: the table is read once a frame from memory, and a row's gains are too short a run for
// the processor to find on its own before they are needed.
__attribute__((target("avx2"))) int32_t GainPixelsFour(const _VEKZPIXEL48* src, const uint16_t* gains,
                                                       const uint16_t* nextGains, _VEKZPIXEL64* dst, int32_t from,
                                                       int32_t columns, int32_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  // Per 128-bit half: two 6-byte pixels spread to two 8-byte ones, the fourth word 0.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,  //
                                          0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
  // Gains 0, 1 into the low half and 2, 3 into the high half, three times each, then 0.
  const __m256i fan = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 2, 3, 2, 3, 2, 3, -1, -1,  //
                                       4, 5, 4, 5, 4, 5, -1, -1, 6, 7, 6, 7, 6, 7, -1, -1);
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_cmpeq_epi16(zero, zero);
  const __m128i neutral = _mm_set1_epi16(4096);
  int32_t x = from;
  for (; x + 4 <= columns && int64_t{x} + 5 <= width; x += 4) {
    // One hint per 64 bytes of gains (a hint only: it never faults).
    if (nextGains != nullptr && (x & 31) == 0) _mm_prefetch(reinterpret_cast<const char*>(nextGains + x), _MM_HINT_T0);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 6 * size_t(x)));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 6 * size_t(x) + 12));
    const __m256i d = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gains + x));
    const __m128i g4 = _mm_blendv_epi8(raw, neutral, _mm_cmpeq_epi16(raw, _mm_setzero_si128()));
    const __m256i g = _mm256_shuffle_epi8(_mm256_set_m128i(g4, g4), fan);
    const __m256i high = _mm256_mulhi_epu16(d, g);
    const __m256i shifted =
        _mm256_or_si256(_mm256_slli_epi16(high, 4), _mm256_srli_epi16(_mm256_mullo_epi16(d, g), 12));
    const __m256i fits = _mm256_cmpeq_epi16(_mm256_srli_epi16(high, 12), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_or_si256(shifted, _mm256_andnot_si256(fits, ones)));
  }
  return x;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// GainPixelsFour sixteen pixels at a time (AVX-512): the 48 words of sixteen source pixels in a
// 64- and a 32-byte load spread to two registers of eight 64-bit pixels, each word beside its
// pixel's gain. The columns done.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t GainPixelsSixteen(const _VEKZPIXEL48* src,
                                                                               const uint16_t* gains,
                                                                               const uint16_t* nextGains,
                                                                               _VEKZPIXEL64* dst, int32_t columns,
                                                                               int32_t width) {
  // Word 4 j + k (k below 3) of the pixels 8 h .. 8 h + 7: source word 3 (8 h + j) + k, and gain
  // 8 h + j; the mark words 0.
  alignas(64) int16_t spreads[2][32], fans[2][32];
  for (int32_t half = 0; half < 2; ++half)
    for (int32_t w = 0; w < 32; ++w) {
      const int32_t j = 8 * half + w / 4;
      spreads[half][w] = static_cast<int16_t>(w % 4 < 3 ? 3 * j + w % 4 : 0);
      fans[half][w] = static_cast<int16_t>(j);
    }
  constexpr __mmask32 kWords = 0x77777777;
  const __m512i spread[2] = {_mm512_load_si512(spreads[0]), _mm512_load_si512(spreads[1])};
  const __m512i fan[2] = {_mm512_load_si512(fans[0]), _mm512_load_si512(fans[1])};
  const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi16(-1);
  const __m256i neutral = _mm256_set1_epi16(4096);
  int32_t x = 0;
  for (; x + 16 <= columns && x + 16 <= width; x += 16) {
    if (nextGains != nullptr) _mm_prefetch(reinterpret_cast<const char*>(nextGains + x), _MM_HINT_T0);
    const auto* words = reinterpret_cast<const int16_t*>(src + x);
    const __m512i first = _mm512_loadu_si512(words);
    const __m512i last = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 32)));
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gains + x));
    const __m512i g16 = _mm512_castsi256_si512(
        _mm256_mask_blend_epi16(_mm256_cmpeq_epi16_mask(raw, _mm256_setzero_si256()), raw, neutral));
    for (int32_t half = 0; half < 2; ++half) {
      const __m512i d = _mm512_maskz_permutex2var_epi16(kWords, first, spread[half], last);
      const __m512i g = _mm512_maskz_permutexvar_epi16(kWords, fan[half], g16);
      const __m512i high = _mm512_mulhi_epu16(d, g);
      const __m512i shifted =
          _mm512_or_si512(_mm512_slli_epi16(high, 4), _mm512_srli_epi16(_mm512_mullo_epi16(d, g), 12));
      const __mmask32 over = _mm512_cmpneq_epi16_mask(_mm512_srli_epi16(high, 12), zero);
      _mm512_storeu_si512(dst + x + 8 * half, _mm512_mask_mov_epi16(shifted, over, ones));
    }
  }
  return x;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

// ---- text files ----

// One C "%d": blanks skipped, an optional sign, at least one digit; values beyond the int range
// saturate. Advances *s past what it read; false (with *s unchanged) when no number stands there.
bool ScanInt(const char** s, int32_t* out) {
  const char* c = *s;
  while (std::isspace(static_cast<unsigned char>(*c))) ++c;
  bool negative = false;
  if (*c == '+' || *c == '-') negative = *c++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*c)); ++c) v = std::min<int64_t>(v * 10 + (*c - '0'), int64_t{1} << 40);
  *out = Saturate(negative ? -v : v);
  *s = c;
  return true;
}

// One "%*[, \t]": at least one comma, blank or tab.
bool SkipSeparators(const char** s) {
  const char* c = *s;
  while (*c == ',' || *c == ' ' || *c == '\t') ++c;
  if (c == *s) return false;
  *s = c;
  return true;
}

// Numbers separated by runs of commas, blanks and tabs ("%d%*[, \t]%d..."): how many were read
// into out (at most n), as sscanf counts its conversions.
int32_t ScanSeparated(const char* s, int32_t* out, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    if (got > 0 && !SkipSeparators(&s)) break;
    if (!ScanInt(&s, &out[got])) break;
    ++got;
  }
  return got;
}

}  // namespace defectstage

using namespace defectstage;

VekFDevelopDefect::VekFDevelopDefect() = default;

VekFDevelopDefect::~VekFDevelopDefect() = default;

int16_t VekFDevelopDefect::Init(_VekFInfo* info) {
  return VekFDevelopInitInfo(info, 1, static_cast<int32_t>(sizeof(_VekFDevelopDefectParam)));
}

int16_t VekFDevelopDefect::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param,
                                int32_t option) {
  return Scan(src, func, context, param, option, nullptr);
}

int16_t VekFDevelopDefect::MakeDefaultParam(void* param) {
  return MakeDefaultParamStatic(static_cast<_VekFDevelopDefectParam*>(param));
}

int16_t VekFDevelopDefect::MakeDefaultParamStatic(_VekFDevelopDefectParam* param) {
  if (param == nullptr) return -1;
  std::memset(static_cast<void*>(param), 0, sizeof *param);
  param->seam1 = 1045;
  param->seam2 = 2070;
  const int32_t windows[12] = {507, 1008, 537, 1038, 1541, 1008, 1571, 1038, 2555, 1008, 2585, 1038};
  std::memcpy(&param->win1_left, windows, sizeof windows);
  param->scan_left = 64;
  param->scan_top = 64;
  param->scan_right = 3008;
  param->scan_bottom = 1982;
  param->flaw_threshold = 8;
  param->medium_threshold = 12;
  param->strong_threshold = 50;
  param->far_gradient_limit = 1000;
  param->near_gradient_limit = 500;
  param->segment2_gain = kNeutralGain;
  param->segment3_gain = kNeutralGain;
  const int32_t targets[4] = {125, 164, 164, 215};
  std::memcpy(param->flat_target, targets, sizeof targets);
  return 0;
}

int16_t VekFDevelopDefect::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

uint8_t VekFDevelopDefect::IsPixelConvert() { return 0; }

int16_t VekFDevelopDefect::Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* paramv,
                                int32_t option, const _VekFDevelopKyoceraHeader* header) {
  if (src == nullptr || func == nullptr || paramv == nullptr) return -1;
  if (option < 0 || option > 11) return 0;
  Param& p = *static_cast<Param*>(paramv);
  const int32_t width = std::max(src->width, 0);
  const int32_t height = std::max(src->height, 0);
  VekZBuffer<_VEKZPIXEL48> line;
  if (line.NewFunc(std::max(width, 1), 1) == nullptr) return -10003;
  _VEKZPIXEL48* px = line.GetPtr();
  const int32_t tableColumns = std::min(width, Param::kTableColumns);

  // Passes 0 and 1 read the rows above scan_bottom; the others the whole frame.
  const int32_t rows = option <= 1 ? std::clamp(p.scan_bottom, 0, height) : height;
  Span segments[3];
  SegmentSpans(p, width, segments);
  int64_t levelSum[3][4] = {}, levelCount[3][4] = {};
  int64_t windowSum[3] = {}, windowCount[3] = {};
  int64_t seamSum[3][4] = {}, seamCount[3][4] = {};
  if (option == 1) p.flaw_count = 0;
  const int32_t frame = option - 2;  // dark frame 1 .. 6 (passes 3 .. 8)
  if (option >= 3 && option <= 8) {
    _VekFDevelopDarkFrame& d = p.dark_frames[frame - 1];
    d.dark_sensitivity = header != nullptr ? header->sensitivity : 10;
    d.dark_exposure = header != nullptr ? header->exposure : (frame & 1) != 0 ? 8.0 : 32.0;
  }
  const int32_t seamFrame = option - 9;
  if (option >= 9) p.stitch_sensitivity[seamFrame] = header != nullptr ? header->sensitivity : 10;

  int16_t status = 0;
  for (int32_t row = 0; row < rows; ++row) {
    status = func(context, px);
    if (status != 0) break;
    if (option <= 1) {
      if (row < p.scan_top) continue;
      for (int32_t s = 0; s < 3; ++s) {
        const int32_t* w = p.Window(s);
        for (int32_t x = segments[s].from; x < segments[s].to; ++x) {
          const int32_t colour = VekFSiteKind(row, x);
          const int32_t sample = SampleOf(px[x], colour);
          if (option == 0) {
            levelSum[s][colour] += sample;
            ++levelCount[s][colour];
            continue;
          }
          // A colour without a mean judges no flaw.
          const int32_t mean = p.level_mean[s][colour];
          const int64_t level = mean != 0 ? int64_t{sample} * 100 / mean : 100;
          const int64_t deviation = level > 100 ? level - 100 : 100 - level;
          if (deviation > p.flaw_threshold && p.flaw_count < Param::kMaxFlaws) {
            p.flaws[p.flaw_count++] = {x, row, Saturate(level)};
          } else if (InWindow(w, row, x)) {
            windowSum[s] += sample;
            ++windowCount[s];
          }
        }
      }
    } else if (option == 2) {
      if (row >= Param::kTableRows) continue;
      for (int32_t x = 0; x < tableColumns; ++x) {
        const int32_t colour = VekFSiteKind(row, x);
        const int32_t sample = SampleOf(px[x], colour);
        p.pixel_table[row].plane[0][x] = sample == 0 ? 65535 : Limit16(int64_t{p.flat_target[colour]} * 4096 / sample);
      }
    } else if (option <= 8) {
      if (row >= Param::kTableRows) continue;
      for (int32_t x = 0; x < tableColumns; ++x)
        p.pixel_table[row].plane[frame][x] = static_cast<uint16_t>(SampleOf(px[x], VekFSiteKind(row, x)));
    } else {
      if (row < Param::kTableRows)
        for (int32_t seam = 0; seam < 2; ++seam) {
          const int64_t at = seam == 0 ? p.seam1 : p.seam2;
          for (int32_t k = 0; k <= 2 * Param::kSeamReach; ++k) {
            const int64_t x = at - Param::kSeamReach + k;
            if (x < 0 || x >= tableColumns) continue;
            const int32_t xi = static_cast<int32_t>(x);
            p.stitch_sample[row][k][seam][seamFrame] = static_cast<uint16_t>(SampleOf(px[xi], VekFSiteKind(row, xi)));
          }
        }
      for (int32_t wn = 0; wn < 3; ++wn) {
        const int32_t* w = p.Window(wn);
        if (row < w[1] || row >= w[3]) continue;
        const Span span = Clip(w[0], w[2], width);
        for (int32_t x = span.from; x < span.to; ++x) {
          const int32_t colour = VekFSiteKind(row, x);
          seamSum[wn][colour] += SampleOf(px[x], colour);
          ++seamCount[wn][colour];
        }
      }
    }
  }

  // Means from the rows read, also after a failing source; a divisor of 0 keeps what stood.
  if (option == 0) {
    for (int32_t s = 0; s < 3; ++s)
      for (int32_t c = 0; c < 4; ++c)
        if (levelCount[s][c] > 0) p.level_mean[s][c] = Saturate(levelSum[s][c] / levelCount[s][c]);
  } else if (option == 1) {
    const auto gain = [&](int32_t s) {
      if (windowCount[0] == 0 || windowSum[s] == 0) return kNeutralGain;
      const double sum1 = static_cast<double>(windowSum[0]), count1 = static_cast<double>(windowCount[0]);
      const double g = s == 1 ? static_cast<double>(windowCount[1]) * (sum1 * 4096) / count1 / static_cast<double>(windowSum[1])
                              : sum1 * 4096 * static_cast<double>(windowCount[2]) / count1 / static_cast<double>(windowSum[2]);
      return SaturateDouble(std::floor(g + 0.5));
    };
    p.segment2_gain = gain(1);
    p.segment3_gain = gain(2);
  } else if (option == 2) {
    p.has_gain_table = 1;
  } else if (option <= 8) {
    p.has_dark_tables = 1;
  } else {
    for (int32_t wn = 0; wn < 3; ++wn)
      for (int32_t c = 0; c < 4; ++c)
        if (seamCount[wn][c] > 0) p.stitch_mean[wn][c][seamFrame] = Saturate(seamSum[wn][c] / seamCount[wn][c]);
    p.has_stitch_tables = 1;
  }
  return status;
}

int16_t VekFDevelopDefect::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  return Open(src, dst, func, param, nullptr);
}

int16_t VekFDevelopDefect::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
                                const _VekFDevelopKyoceraHeader* header) {
  m_lineCount = 0;
  m_flawCursor = 0;
  int16_t status = VekFDevelopCheckSource(*this, src);
  if (status != 0) return status;
  if (param == nullptr) return -1;
  m_param = static_cast<_VekFDevelopDefectParam*>(param);
  if (header != nullptr) {
    m_kyoceraHeader = *header;
    m_hasHeader = true;
  }
  m_imageInfo = *src;
  m_getLineFunc = func;
  if (dst != nullptr) *dst = *src;
  // A row-sorted list lets each line start where the one before ended, as a walk from the start
  // would find it.
  const int32_t count = FlawCount(*m_param);
  m_flawsSorted = true;
  for (int32_t k = 1; k < count && m_flawsSorted; ++k) m_flawsSorted = m_param->flaws[k - 1].row <= m_param->flaws[k].row;
  _VekFImageInfo window = *src;
  window.bits = 64;
  status = VekFBuffer::Open(&window, &VekFDevelopDefect::GetDefectLineH, 5);
  if (status != 0) return status;
  if (m_rawLine.NewFunc(std::max(src->width, 1), 1) == nullptr) return -1;
  return 0;
}

int32_t VekFDevelopDefect::CorrectDark(int32_t dark1, double exposure1, int32_t dark2, double exposure2,
                                       int32_t value, double exposure) {
  if (exposure1 == 0) return value;
  double subtract;
  if (exposure <= exposure1) {
    subtract = std::trunc(exposure * dark1 / exposure1);
  } else {
    if (exposure1 == exposure2) return value;
    subtract = std::trunc(dark1 + (static_cast<double>(dark1) - dark2) * (exposure - exposure1) / (exposure1 - exposure2));
  }
  const double result = value - subtract;
  if (!std::isfinite(result)) return value;
  return result <= 0 ? 0 : result >= 65535 ? 65535 : static_cast<int32_t>(result);
}

int32_t VekFDevelopDefect::CorrectStitch(int32_t ref1, int32_t ref2, int32_t ref3, int32_t cal1, int32_t cal2,
                                         int32_t cal3, int32_t factor, int32_t value) {
  const int64_t v = value, r1 = ref1, r2 = ref2, r3 = ref3, c1 = cal1, c2 = cal2, c3 = cal3;
  const int64_t t = int64_t{factor} * v / 4096;
  int64_t result;
  if (c1 >= t)
    result = c1 == 0 ? 0 : r1 * v / c1;
  else if (c2 >= t)
    result = c2 > c1 ? r1 + (v - c1) * (r2 - r1) / (c2 - c1) : r1;
  else
    result = c3 > c2 ? r2 + (v - c2) * (r3 - r2) / (c3 - c2) : r2;
  return Limit16(result);
}

int16_t VekFDevelopDefect::DevelopDefectLineH(const _VekFDevelopDefectParam* param, int32_t row, _VEKZPIXEL64* dst,
                                              const _VEKZPIXEL48* src, int32_t width) {
  const Param& p = *param;
  const bool tableRow = p.has_gain_table != 0 && row >= 0 && row < Param::kTableRows;
  const bool neutral = p.segment2_gain == kNeutralGain && p.segment3_gain == kNeutralGain;
  const bool stitch = p.stitch_enable != 0 && p.has_stitch_tables != 0 && m_hasHeader;
  const bool dark = p.dark_enable != 0 && p.has_dark_tables != 0 && m_hasHeader;
  if (neutral && tableRow && !stitch && !dark) {
    // The flat-field gains alone, the usual development: word by word over the 64-bit line with
    // each pixel's gain beside its three words, without branches (a gain of 0 copies, as 4096
    // would; the mark word, 0, stays 0). Non-negative products below 2^32 shift as they divide.
    const int32_t columns = std::min(width, Param::kTableColumns);
    const uint16_t* gains = p.pixel_table[row].plane[0];
    // Four pixels at a time where the processor can, the rest one at a time.
    int32_t done = 0;
#if VEKF_MOSAIC_LANES
    if (m_lanes && VekFMosaicHasLanes()) {
      const uint16_t* nextGains = row + 1 < Param::kTableRows ? p.pixel_table[row + 1].plane[0] : nullptr;
      // Sixteen pixels at a time where the processor has AVX-512, then four.
      if (m_wideLanes && VekFMosaicHasWideLanes()) done = GainPixelsSixteen(src, gains, nextGains, dst, columns, width);
      done = GainPixelsFour(src, gains, nextGains, dst, done, columns, width);
    }
#endif
    for (int32_t x = done; x < columns; ++x) {
      const uint16_t g = gains[x] != 0 ? gains[x] : uint16_t{4096};
      m_gainLanes[4 * x] = m_gainLanes[4 * x + 1] = m_gainLanes[4 * x + 2] = g;
      m_gainLanes[4 * x + 3] = 0;
      dst[x] = {src[x].b, src[x].g, src[x].r, 0};
    }
    static_assert(sizeof(_VEKZPIXEL64) == 8, "four words a pixel");
    if (done < columns)
      ApplyGainLanes(reinterpret_cast<uint16_t*>(dst + done), m_gainLanes + 4 * done, 4 * (columns - done));
    for (int32_t x = columns; x < width; ++x) dst[x] = {src[x].b, src[x].g, src[x].r, 0};
  } else if (!neutral) {
    for (int32_t x = 0; x < width; ++x) dst[x] = {src[x].b, src[x].g, src[x].r, 0};
    // Segment gains only; the products limited to 16 bits.
    for (int32_t x = std::max(p.seam1, 0); x < width; ++x) {
      const int64_t g = x < p.seam2 ? p.segment2_gain : p.segment3_gain;
      dst[x].b = Limit16(dst[x].b * g / 4096);
      dst[x].g = Limit16(dst[x].g * g / 4096);
      dst[x].r = Limit16(dst[x].r * g / 4096);
    }
  } else {
    for (int32_t x = 0; x < width; ++x) dst[x] = {src[x].b, src[x].g, src[x].r, 0};
  }
  if (neutral && tableRow && (stitch || dark)) {
    const int32_t columns = std::min(width, Param::kTableColumns);
    const auto& planes = p.pixel_table[row].plane;
    // The seam and dark corrections need the image's sensitivity and exposure.
    const int32_t sensitivity = m_kyoceraHeader.sensitivity;
    double exposure;
    std::memcpy(&exposure, &m_kyoceraHeader.exposure, sizeof exposure);
    const int32_t factor =
        stitch ? SaturateDouble(std::floor(std::pow(2.0, (p.stitch_sensitivity[0] - sensitivity) / 3.0) * 4096 + 0.5)) : 0;
    for (int32_t x = 0; x < columns; ++x) {
      const int32_t colour = VekFSiteKind(row, x);
      int32_t seam = -1;
      if (stitch) {
        if (std::abs(int64_t{x} - p.seam1) <= Param::kSeamReach)
          seam = 0;
        else if (std::abs(int64_t{x} - p.seam2) <= Param::kSeamReach)
          seam = 1;
      }
      if (seam >= 0) {
        const int64_t at = seam == 0 ? p.seam1 : p.seam2;
        const auto& cal = p.stitch_sample[row][x - at + Param::kSeamReach][seam];
        // Window seam + 1 to the left of the seam, seam + 2 to its right, their mean on it.
        int32_t ref[3];
        for (int32_t k = 0; k < 3; ++k) {
          const int64_t left = p.stitch_mean[seam][colour][k], right = p.stitch_mean[seam + 1][colour][k];
          ref[k] = Saturate(x < at ? left : x > at ? right : (left + right) / 2);
        }
        const uint16_t v = static_cast<uint16_t>(
            CorrectStitch(ref[0], ref[1], ref[2], cal[0], cal[1], cal[2], factor, SampleOf(src[x], colour)));
        dst[x].b = dst[x].g = dst[x].r = v;
      } else if (const int64_t g = planes[0][x]; g > 0) {
        dst[x].b = Limit16(dst[x].b * g / 4096);
        dst[x].g = Limit16(dst[x].g * g / 4096);
        dst[x].r = Limit16(dst[x].r * g / 4096);
      }
      if (dark) {
        const int32_t first = sensitivity <= 12 ? 1 : sensitivity <= 15 ? 3 : 5;
        const int32_t d1 = planes[first][x], d2 = planes[first + 1][x];
        const double e1 = p.dark_frames[first - 1].dark_exposure, e2 = p.dark_frames[first].dark_exposure;
        dst[x].b = static_cast<uint16_t>(CorrectDark(d1, e1, d2, e2, dst[x].b, exposure));
        dst[x].g = static_cast<uint16_t>(CorrectDark(d1, e1, d2, e2, dst[x].g, exposure));
        dst[x].r = static_cast<uint16_t>(CorrectDark(d1, e1, d2, e2, dst[x].r, exposure));
      }
    }
  }

  // The row's flaws: the run of entries with this row at the first one the list walk finds.
  const int32_t count = FlawCount(p);
  int32_t k = 0;
  if (param == m_param && m_flawsSorted) {
    if (m_flawCursor > count || (m_flawCursor > 0 && p.flaws[m_flawCursor - 1].row >= row)) m_flawCursor = 0;
    k = m_flawCursor;
  }
  while (k < count && p.flaws[k].row < row) ++k;
  for (; k < count && p.flaws[k].row == row; ++k) {
    const _VekFDevelopDefectFlaw& f = p.flaws[k];
    if (f.column < 0 || f.column >= width) continue;
    const int64_t deviation = std::abs(int64_t{f.level} - 100);
    dst[f.column].a = deviation > p.strong_threshold ? 3 : deviation > p.medium_threshold ? 2 : 1;
  }
  if (param == m_param && m_flawsSorted) m_flawCursor = k;
  return 0;
}

int16_t VekFDevelopDefect::GetDefectLineH(void* stage, void* dst, int32_t row) {
  auto* self = static_cast<VekFDevelopDefect*>(stage);
  const int16_t status = self->m_getLineFunc(self->m_getLineContext, self->m_rawLine.GetPtr());
  if (status != 0) return status;
  return self->DevelopDefectLineH(self->m_param, row, static_cast<_VEKZPIXEL64*>(dst), self->m_rawLine.GetPtr(),
                                  self->m_imageInfo.width);
}

bool VekFDevelopDefect::ShouldCorrect(const _VEKZPIXEL64* centre, int32_t i, int32_t width) const {
  const uint16_t mark = centre[i].a;
  if (mark == 3) return true;
  if (mark != 1 && mark != 2) return false;
  if (i <= 2 || i >= width - 4) return true;
  const int64_t far = m_param->far_gradient_limit, near = m_param->near_gradient_limit;
  const auto P = [&](int32_t x) { return int64_t{centre[x].b}; };
  if (P(i + 3) - P(i - 1) <= far && P(i + 2) - P(i - 2) <= far && P(i - 1) - P(i - 3) <= near &&
      P(i + 4) - P(i + 2) <= near)
    return true;
  if (mark == 1) return false;
  // A medium flaw that lies within the range of its good same-colour neighbours is image detail.
  int32_t lo = 65536, hi = -1, found = 0;
  for (int32_t step : {-2, 2}) {
    int32_t taken = 0;
    for (int32_t x = i + step; x >= 0 && x < width && taken < 3; x += step)
      if (centre[x].a == 0) {
        lo = std::min<int32_t>(lo, centre[x].b);
        hi = std::max<int32_t>(hi, centre[x].b);
        ++taken;
      }
    found += taken;
  }
  if (found == 0) return true;
  return centre[i].b < lo || centre[i].b > hi;
}

int16_t VekFDevelopDefect::GetLine(void* context, void* dst) {
  m_getLineContext = context;
  unsigned char* window[5] = {};
  const int16_t status = VekFBuffer::GetLine(this, window);
  if (status != 0) return status;
  // The window repeats the first and last lines beyond the image.
  const _VEKZPIXEL64* rows[5];
  for (int32_t k = 0; k < 5; ++k) rows[k] = reinterpret_cast<const _VEKZPIXEL64*>(window[k]);
  const int32_t width = m_imageInfo.width;
  const _VEKZPIXEL64* centre = rows[2];
  auto* out = static_cast<_VEKZPIXEL48*>(dst);
  // Four pixels at a time where the processor can: the words narrowed, the marks sought.
  int32_t narrowed = 0;
#if VEKF_MOSAIC_LANES
  const bool four = m_lanes && VekFMosaicHasLanes();
  const bool sixteen = four && m_wideLanes && VekFMosaicHasWideLanes();
  int32_t firstMark = 0;  // no mark before it
  if (sixteen) narrowed = VekFNarrowPixelsSixteen(centre, out, width, &firstMark);
  if (four) narrowed = VekFNarrowPixelsFour(centre, out, width, narrowed);
#endif
  for (int32_t i = narrowed; i < width; ++i) out[i] = {centre[i].b, centre[i].g, centre[i].r};
#if VEKF_MOSAIC_LANES
  if (sixteen) {
    for (int32_t i = VekFNextMarkSixteen(centre, firstMark, width); i < width;
         i = VekFNextMarkSixteen(centre, i + 1, width))
      if (ShouldCorrect(centre, i, width)) CorrectDefectAvarage(rows, i, width, &out[i]);
    ++m_lineCount;
    return 0;
  }
  if (four) {
    for (int32_t i = VekFNextMarkFour(centre, 0, width); i < width; i = VekFNextMarkFour(centre, i + 1, width))
      if (ShouldCorrect(centre, i, width)) CorrectDefectAvarage(rows, i, width, &out[i]);
    ++m_lineCount;
    return 0;
  }
#endif
  for (int32_t i = 0; i < width; ++i)
    if (centre[i].a != 0 && ShouldCorrect(centre, i, width)) CorrectDefectAvarage(rows, i, width, &out[i]);
  ++m_lineCount;
  return 0;
}

int16_t VekFDevelopDefect::Close() {
  m_rawLine.DeleteFunc();
  return VekFBuffer::Close();
}

int16_t VekFDevelopDefect::End() {
  m_rawLine.DeleteFunc();
  return 0;
}

// ---- parameter files ----

int16_t VekFDevelopDefect::WriteToParameterFile(const char* path, const _VekFDevelopDefectParam* param) {
  if (path == nullptr || param == nullptr) return -1;
  std::string text =
      "Comments=VEK-TEST\nCameraModel=Contax N1 digital\nCameraSN=EF123Q03\nNoteA=\nNoteB=\nNoteC=for\n"
      "NoteD=Contax\nXYOfstMosaic=1 0\n";
  const int32_t count = FlawCount(*param);
  for (int32_t k = 0; k < count;) {
    // A run: consecutive entries of one row whose columns step by exactly 1.
    int32_t end = k + 1;
    while (end < count && param->flaws[end].row == param->flaws[k].row &&
           int64_t{param->flaws[end].column} == int64_t{param->flaws[end - 1].column} + 1)
      ++end;
    // Each run as the flaw reader takes it: " 1" and the rectangle's four 1-based corners
    // (the level is not kept; the reader gives every flaw the medium level).
    char line[96];
    std::snprintf(line, sizeof line, " 1 %4lld %4lld %4lld %4lld\n",
                  static_cast<long long>(param->flaws[k].column) + 1, static_cast<long long>(param->flaws[k].row) + 1,
                  static_cast<long long>(param->flaws[end - 1].column) + 1,
                  static_cast<long long>(param->flaws[k].row) + 1);
    text += line;
    k = end;
  }
  return sysposix::WriteWholeFile(path, text.data(), text.size()) == 0 ? 0 : -1;
}

int16_t VekFDevelopDefect::ReadFromParameterFile(VekZStorage& storage, _VekFDevelopDefectParam* param) {
  param->flaw_count = 0;
  VekZStorageStrIO reader(&storage, 10, 0);
  VekZString line;
  const int32_t level = Saturate(int64_t{param->strong_threshold} + 1);
  bool full = false;
  while (!full && reader.GetString(&line) != 0) {
    const char* s = line;
    if (s[0] != ' ' || s[1] != '1') continue;
    s += 2;
    int32_t v[4];
    bool ok = true;
    for (int32_t k = 0; k < 4 && ok; ++k) ok = ScanInt(&s, &v[k]);
    if (!ok || v[0] < 1 || v[1] < 1 || v[2] < 1 || v[3] < 1 || v[1] > v[3] || v[0] > v[2]) continue;
    for (int64_t y = v[1]; y <= v[3] && !full; ++y)
      for (int64_t x = v[0]; x <= v[2] && !full; ++x) {
        param->flaws[param->flaw_count++] = {static_cast<int32_t>(x - 1), static_cast<int32_t>(y - 1), level};
        full = param->flaw_count >= _VekFDevelopDefectParam::kMaxFlaws;
      }
  }
  reader.Detach();
  std::stable_sort(param->flaws, param->flaws + param->flaw_count,
                   [](const _VekFDevelopDefectFlaw& a, const _VekFDevelopDefectFlaw& b) {
                     return a.row != b.row ? a.row < b.row : a.column < b.column;
                   });
  return 0;
}

int16_t VekFDevelopDefect::ReadFromSFile(VekZStorage& storage, _VekFDevelopDefectParam* param) {
  VekZStorageStrIO reader(&storage, 10, 0);
  VekZString line;
  int16_t status = -1;
  while (reader.GetString(&line) != 0) {
    int32_t v[2];
    const int32_t got = ScanSeparated(line, v, 2);
    if (got >= 1) param->seam1 = v[0];
    if (got < 2) continue;
    param->seam2 = v[1];
    const int64_t centres[3] = {int64_t{param->seam1} / 2, (int64_t{param->seam1} + param->seam2) / 2,
                                (int64_t{param->seam2} + 3072) / 2};
    for (int32_t n = 0; n < 3; ++n) {
      int32_t* w = param->Window(n);
      w[0] = Saturate(centres[n] - 15);
      w[1] = 1008;
      w[2] = Saturate(centres[n] + 15);
      w[3] = 1038;
    }
    status = 0;
    break;
  }
  reader.Detach();
  return status;
}

int16_t VekFDevelopDefect::ReadFromRFile(VekZStorage& storage, _VekFDevelopDefectParam* param) {
  static constexpr char kKey[] = "R,GinR,B,GinB=";
  constexpr int32_t kKeyLength = static_cast<int32_t>(sizeof kKey - 1);
  VekZStorageStrIO reader(&storage, 10, 0);
  VekZString line;
  int16_t status = -1;
  while (reader.GetString(&line) != 0) {
    if (line.GetLength() < kKeyLength || VekZString::strnicmp(line, kKey, kKeyLength) != 0) continue;
    int32_t v[4];
    if (ScanSeparated(static_cast<const char*>(line) + kKeyLength, v, 4) != 4) continue;
    // The line's order: red, green on a red row, blue, green on a blue row.
    param->flat_target[3] = v[0];
    param->flat_target[1] = v[1];
    param->flat_target[0] = v[2];
    param->flat_target[2] = v[3];
    status = 0;
    break;
  }
  reader.Detach();
  return status;
}
