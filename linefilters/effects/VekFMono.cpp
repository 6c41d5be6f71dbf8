#include "VekFMono.h"

#include <algorithm>
#include <cstring>

#include "VekFToneLanes.h"
#include "VekZColor.h"

namespace vekfmono {

#if VEKF_TONE_LANES
// Eight 32-bit pixels a step, in place: the grey of mode 0 (weighted, rounded up), 1 (average)
// or 2 (maximum) into blue, green and red, the fourth byte kept. The pixels done.
template <int Mode>
__attribute__((target("avx2"))) int32_t GreyEight32(unsigned char* p, int32_t count) {
  const __m256i fourth = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i low = _mm256_set1_epi32(0xFF);
  // Byte weights of blue, green, red, fourth: b + 6g + 3r or b + g + r.
  const __m256i weights = _mm256_set1_epi32(Mode == 0 ? 0x00030601 : 0x00010101);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i round = _mm256_set1_epi32(Mode == 0 ? 9 : 0);
  // Exact quotients of these small sums (below 2^16, so each sits in the low word of its lane
  // and the high word stays zero): s / 10 = s * 52429 >> 19, s / 3 = s * 43691 >> 17, taken as
  // the high half of the word product shifted by 3 or 1.
  const __m256i magic = _mm256_set1_epi32(Mode == 0 ? 52429 : 43691);
  constexpr int kShift = Mode == 0 ? 3 : 1;
  // The grey byte of each pixel into its blue, green and red bytes, the fourth byte zero.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4, 4, 4, -1,
                                          8, 8, 8, -1, 12, 12, 12, -1);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i grey;
    if (Mode == 2) {
      const __m256i m = _mm256_max_epu8(x, _mm256_srli_epi32(x, 8));
      grey = _mm256_and_si256(_mm256_max_epu8(m, _mm256_srli_epi32(x, 16)), low);
    } else {
      const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones), round);
      grey = _mm256_srli_epi16(_mm256_mulhi_epu16(s, magic), kShift);
    }
    const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(grey, spread), _mm256_and_si256(x, fourth));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
  }
  return i;
}

// The two pixels of each lane as words b0 g0 r0 0 b1 g1 r1 0 (pixels of W words).
template <int W>
constexpr vekftone::ToneMask MakeMonoPairMask() {
  vekftone::ToneMask m{};
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 4; ++j) {
        const int to = lane * 16 + 8 * k + 2 * j, from = 2 * W * k + 2 * j;
        m.b[to] = static_cast<int8_t>(j < 3 ? from : -1);
        m.b[to + 1] = static_cast<int8_t>(j < 3 ? from + 1 : -1);
      }
  return m;
}
template <int W>
constexpr vekftone::ToneMask kMonoPair = MakeMonoPairMask<W>();

// Eight pixels of W words (3 or 4) a step, in place, for every 16-bit value: the grey of mode
// 0 ((b + 3r + 6g) / 10), 1 ((b + g + r) / 3) or 2 (maximum) into the three colour words, a
// fourth word kept. The weighted sums come from signed word products of the samples less
// 32768, the bias added back after. The quotient of a sum s below 2^20 by d is the truncated
// single-precision (s + 0.5) * (1 / d): the fraction of (s + 0.5) / d lies at least 1 / (2d)
// from a whole number, far more than the rounding can move it. For W 3 the pixel after the
// eighth must exist (a load reads into it). The pixels done.
template <int W, int Mode>
__attribute__((target("avx2"))) int32_t GreyEight16(uint16_t* p, int32_t count) {
  const int32_t need = W == 3 ? 9 : 8;
  const __m256i pair = vekftone::LoadMask(kMonoPair<W>);
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i weights = Mode == 0 ? _mm256_setr_epi16(1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0)
                                    : _mm256_setr_epi16(1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0);
  // The bias of the three weighted samples, and the half that rounds the sum to its middle.
  const __m256 unbias = _mm256_set1_ps(Mode == 0 ? 327680.5f : 98304.5f);
  const __m256 reciprocal = _mm256_set1_ps(Mode == 0 ? 0.1f : 1.0f / 3.0f);
  int32_t i = 0;
  for (; i + need <= count; i += 8, p += 8 * W) {
    __m256i a, b;
    vekftone::LoadEight16<W>(p, &a, &b);
    __m256i grey;
    if (Mode == 2) {
      const __m256i cb = vekftone::Channel<W>(a, b, 0), cg = vekftone::Channel<W>(a, b, 1),
                    cr = vekftone::Channel<W>(a, b, 2);
      grey = _mm256_max_epi32(_mm256_max_epi32(cb, cg), cr);
    } else {
      const __m256i sa = _mm256_madd_epi16(_mm256_xor_si256(_mm256_shuffle_epi8(a, pair), bias), weights);
      const __m256i sb = _mm256_madd_epi16(_mm256_xor_si256(_mm256_shuffle_epi8(b, pair), bias), weights);
      // Pixels 0 1 4 5 | 2 3 6 7, less the bias.
      const __m256 s = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_hadd_epi32(sa, sb)), unbias);
      grey = _mm256_cvttps_epi32(_mm256_mul_ps(s, reciprocal));
    }
    __m256i outA, outB;
    vekftone::Spread<W>(grey, true, &outA, &outB);
    vekftone::KeepFourth<W>(a, b, &outA, &outB);
    vekftone::StoreEight16<W>(p, outA, outB);
  }
  return i;
}

// Sixteen 48-bit pixels a step, in place: the grey of mode 0 ((b + 3r + 6g) / 10), 1
// ((b + g + r) / 3) or 2 (maximum) into the three words of each pixel, exactly as the pixel
// form for every 16-bit value. Where no word of the sixteen pixels exceeds 4095 (mode 0) or
// 16383 (mode 1), as on the 12-bit working scale, the sum fits in a word and its quotient is
// the high half of a word product shifted (s / 10 = s * 52429 >> 19, s / 3 = s * 43691 >> 17,
// exact below 2^16); otherwise the sums are taken in 32 bits and divided as in GreyEight16.
// Reads and writes exactly the pixels done.
template <int Mode>
__attribute__((target("avx2"))) int32_t GreySixteen48(uint16_t* p, int32_t count) {
  // The bits a word of a pixel done in words must not have.
  const __m256i wideBits = _mm256_set1_epi16(static_cast<int16_t>(Mode == 0 ? 0xF000 : 0xC000));
  const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(Mode == 0 ? 52429 : 43691));
  constexpr int kShift = Mode == 0 ? 3 : 1;
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 reciprocal = _mm256_set1_ps(Mode == 0 ? 0.1f : 1.0f / 3.0f);
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, p += 48) {
    __m256i x, y, z, b, g, r;
    vekftone::LoadSixteen48(p, &x, &y, &z);
    vekftone::SplitSixteen48(x, y, z, &b, &g, &r);
    __m256i grey;
    if (Mode == 2) {
      grey = _mm256_max_epu16(_mm256_max_epu16(b, g), r);
    } else {
      if (_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(x, y), z), wideBits)) {
        const __m256i s = Mode == 0 ? _mm256_add_epi16(b, _mm256_mullo_epi16(_mm256_add_epi16(r, _mm256_add_epi16(g, g)),
                                                                             _mm256_set1_epi16(3)))
                                    : _mm256_add_epi16(_mm256_add_epi16(b, g), r);
        grey = _mm256_srli_epi16(_mm256_mulhi_epu16(s, magic), kShift);
      } else {
        // Words beyond the working scale: 32-bit sums below 2^20, (s + 0.5) / d in single
        // precision truncated (see GreyEight16), each half of the lanes on its own.
        __m256i q[2];
        for (int h = 0; h < 2; ++h) {
          const __m256i cb = h ? _mm256_unpackhi_epi16(b, zero) : _mm256_unpacklo_epi16(b, zero);
          const __m256i cg = h ? _mm256_unpackhi_epi16(g, zero) : _mm256_unpacklo_epi16(g, zero);
          const __m256i cr = h ? _mm256_unpackhi_epi16(r, zero) : _mm256_unpacklo_epi16(r, zero);
          __m256i s;
          if (Mode == 0) {
            const __m256i t = _mm256_add_epi32(cr, _mm256_slli_epi32(cg, 1));
            s = _mm256_add_epi32(cb, _mm256_add_epi32(t, _mm256_slli_epi32(t, 1)));
          } else {
            s = _mm256_add_epi32(_mm256_add_epi32(cb, cg), cr);
          }
          q[h] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(s), half), reciprocal));
        }
        grey = _mm256_packus_epi32(q[0], q[1]);
      }
    }
    vekftone::StoreGreySixteen48(p, grey);
  }
  return i;
}

// The 512-bit forms: whole lines of 32- and 48-bit pixels, the last few pixels through masked
// loads and stores that touch nothing beyond the line.
#define VEKF_MONO_WIDE __attribute__((target("avx512f,avx512bw")))
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen 32-bit pixels a step, as GreyEight32.
template <int Mode>
VEKF_MONO_WIDE __attribute__((always_inline)) inline __m512i GreyWide32Step(__m512i x) {
  const __m512i weights = _mm512_set1_epi32(Mode == 0 ? 0x00030601 : 0x00010101);
  const __m512i spread = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1));
  __m512i grey;
  if (Mode == 2) {
    const __m512i m = _mm512_max_epu8(x, _mm512_srli_epi32(x, 8));
    grey = _mm512_and_si512(_mm512_max_epu8(m, _mm512_srli_epi32(x, 16)), _mm512_set1_epi32(0xFF));
  } else {
    const __m512i s = _mm512_add_epi32(_mm512_madd_epi16(_mm512_maddubs_epi16(x, weights), _mm512_set1_epi16(1)),
                                       _mm512_set1_epi32(Mode == 0 ? 9 : 0));
    grey = _mm512_srli_epi16(_mm512_mulhi_epu16(s, _mm512_set1_epi32(Mode == 0 ? 52429 : 43691)), Mode == 0 ? 3 : 1);
  }
  return _mm512_or_si512(_mm512_shuffle_epi8(grey, spread),
                         _mm512_and_si512(x, _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u))));
}

template <int Mode>
VEKF_MONO_WIDE void GreyWide32(unsigned char* p, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, p += 64) _mm512_storeu_si512(p, GreyWide32Step<Mode>(_mm512_loadu_si512(p)));
  if (i < count) {
    const __mmask16 k = static_cast<__mmask16>((1u << (count - i)) - 1u);
    _mm512_mask_storeu_epi32(p, k, GreyWide32Step<Mode>(_mm512_maskz_loadu_epi32(k, p)));
  }
}

// 48-bit pixels thirty-two at a time as three vectors x, y, z: words 0-31, 32-63 and 64-95.
// Word k of vector v is channel (32v + k) % 3 of pixel (32v + k) / 3, so for each channel the
// three vectors hold its words at three disjoint thirds of the positions (kWideThird): blends
// gather a channel's 32 words, each channel in an order of its own. Green's order is blue's
// turned by one word and red's by two (WideTurns), so green and red are turned into blue's
// order, the grey is taken there, turned back into green's and red's orders, and the same
// blends the other way round make the pixels. Two word permutes and two dword turns for 32
// pixels.
constexpr uint32_t kWideThird[3] = {0x49249249u, 0x92492492u, 0x24924924u};  // k % 3 == 0, 1, 2

// The pixel whose channel c is word k of that channel's blend.
constexpr int WidePixel(int c, int k) {
  for (int v = 0; v < 3; ++v)
    if ((32 * v + k) % 3 == c) return (32 * v + k) / 3;
  return 0;
}
// Whether word k + c (modulo 32) of channel c's blend holds the pixel of blue's word k.
constexpr bool WideTurns() {
  for (int k = 0; k < 32; ++k)
    if (WidePixel(1, (k + 1) % 32) != WidePixel(0, k) || WidePixel(2, (k + 2) % 32) != WidePixel(0, k)) return false;
  return true;
}
static_assert(WideTurns(), "green's and red's orders are blue's turned by one and two words");

// Word k of the result is word k + 1 (forward) or k - 1 of v, modulo 32.
struct WideTurnIndex {
  alignas(64) uint16_t w[32];
};
constexpr WideTurnIndex MakeWideTurnIndex(int by) {
  WideTurnIndex t{};
  for (int k = 0; k < 32; ++k) t.w[k] = static_cast<uint16_t>((k + by + 32) % 32);
  return t;
}
struct WideTurnIndices {
  static constexpr WideTurnIndex kNext = MakeWideTurnIndex(1), kPrevious = MakeWideTurnIndex(-1);
};
VEKF_MONO_WIDE __attribute__((always_inline)) inline __m512i WideTurnWord(__m512i v, bool forward) {
  return _mm512_permutexvar_epi16(_mm512_load_si512(forward ? WideTurnIndices::kNext.w : WideTurnIndices::kPrevious.w), v);
}

// Channel c's words of x, y, z (in that channel's order), or, the other way round, the words
// of the three channels' vectors c0, c1, c2 that make vector v of the pixels.
VEKF_MONO_WIDE __attribute__((always_inline)) inline __m512i WideGather(__m512i x, __m512i y, __m512i z, int c) {
  return _mm512_mask_blend_epi16(kWideThird[(c + 2) % 3], _mm512_mask_blend_epi16(kWideThird[(c + 1) % 3], x, y), z);
}
VEKF_MONO_WIDE __attribute__((always_inline)) inline __m512i WideScatter(__m512i c0, __m512i c1, __m512i c2, int v) {
  return _mm512_mask_blend_epi16(kWideThird[(v + 2) % 3], _mm512_mask_blend_epi16(kWideThird[(v + 1) % 3], c0, c1), c2);
}

// Thirty-two 48-bit pixels, as GreySixteen48: word sums where no word has a bit of wideBits,
// else 32-bit sums divided in single precision.
template <int Mode>
VEKF_MONO_WIDE __attribute__((always_inline)) inline void GreyWide48Step(__m512i* x, __m512i* y, __m512i* z) {
  const __m512i b = WideGather(*x, *y, *z, 0);
  const __m512i g = WideTurnWord(WideGather(*x, *y, *z, 1), true);
  const __m512i tr = WideGather(*x, *y, *z, 2);
  const __m512i r = _mm512_alignr_epi32(tr, tr, 1);  // two words on
  __m512i grey;
  if (Mode == 2) {
    grey = _mm512_max_epu16(_mm512_max_epu16(b, g), r);
  } else {
    const __m512i wideBits = _mm512_set1_epi16(static_cast<int16_t>(Mode == 0 ? 0xF000 : 0xC000));
    if (_mm512_test_epi16_mask(_mm512_or_si512(_mm512_or_si512(*x, *y), *z), wideBits) == 0) {
      __m512i s;
      if (Mode == 0) {
        const __m512i t = _mm512_add_epi16(r, _mm512_add_epi16(g, g));
        s = _mm512_add_epi16(_mm512_add_epi16(b, t), _mm512_add_epi16(t, t));
      } else {
        s = _mm512_add_epi16(_mm512_add_epi16(b, g), r);
      }
      grey = _mm512_srli_epi16(_mm512_mulhi_epu16(s, _mm512_set1_epi16(static_cast<int16_t>(Mode == 0 ? 52429 : 43691))),
                               Mode == 0 ? 3 : 1);
    } else {
      const __m512 half = _mm512_set1_ps(0.5f);
      const __m512 reciprocal = _mm512_set1_ps(Mode == 0 ? 0.1f : 1.0f / 3.0f);
      const __m256i halves[2][3] = {
          {_mm512_castsi512_si256(b), _mm512_castsi512_si256(g), _mm512_castsi512_si256(r)},
          {_mm512_extracti64x4_epi64(b, 1), _mm512_extracti64x4_epi64(g, 1), _mm512_extracti64x4_epi64(r, 1)}};
      __m256i q[2];
      for (int h = 0; h < 2; ++h) {
        const __m512i cb = _mm512_cvtepu16_epi32(halves[h][0]);
        const __m512i cg = _mm512_cvtepu16_epi32(halves[h][1]);
        const __m512i cr = _mm512_cvtepu16_epi32(halves[h][2]);
        __m512i s;
        if (Mode == 0) {
          const __m512i t = _mm512_add_epi32(cr, _mm512_slli_epi32(cg, 1));
          s = _mm512_add_epi32(cb, _mm512_add_epi32(t, _mm512_slli_epi32(t, 1)));
        } else {
          s = _mm512_add_epi32(_mm512_add_epi32(cb, cg), cr);
        }
        q[h] = _mm512_cvtepi32_epi16(
            _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(s), half), reciprocal)));
      }
      grey = _mm512_inserti64x4(_mm512_castsi256_si512(q[0]), q[1], 1);
    }
  }
  const __m512i greyG = WideTurnWord(grey, false);
  const __m512i greyR = _mm512_alignr_epi32(grey, grey, 15);  // two words back
  *x = WideScatter(grey, greyG, greyR, 0);
  *y = WideScatter(grey, greyG, greyR, 1);
  *z = WideScatter(grey, greyG, greyR, 2);
}

template <int Mode>
VEKF_MONO_WIDE void GreyWide48(uint16_t* p, int32_t count) {
  int32_t i = 0;
  for (; i + 32 <= count; i += 32, p += 96) {
    __m512i x = _mm512_loadu_si512(p), y = _mm512_loadu_si512(p + 32), z = _mm512_loadu_si512(p + 64);
    GreyWide48Step<Mode>(&x, &y, &z);
    _mm512_storeu_si512(p, x);
    _mm512_storeu_si512(p + 32, y);
    _mm512_storeu_si512(p + 64, z);
  }
  if (i < count) {
    // Fewer than 32 pixels: the masks cover their words only; the words beyond are zero.
    const int32_t words = 3 * (count - i);
    __mmask32 k[3];
    for (int v = 0; v < 3; ++v) {
      const int32_t n = std::clamp(words - 32 * v, 0, 32);
      k[v] = n == 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << n) - 1u);
    }
    __m512i x = _mm512_maskz_loadu_epi16(k[0], p), y = _mm512_maskz_loadu_epi16(k[1], p + 32),
            z = _mm512_maskz_loadu_epi16(k[2], p + 64);
    GreyWide48Step<Mode>(&x, &y, &z);
    _mm512_mask_storeu_epi16(p, k[0], x);
    _mm512_mask_storeu_epi16(p + 32, k[1], y);
    _mm512_mask_storeu_epi16(p + 64, k[2], z);
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The pixels at the start of the line made grey eight at a time (none where the processor or
// the depth has no such form); with wide, whole 32- and 48-bit lines by the 512-bit forms where
// the processor has them.
int32_t GreyLanes(void* pixels, int32_t count, int32_t bits, int32_t mode, bool wide) {
#if VEKF_TONE_LANES
  if (!vekftone::HasEight() || mode < 0 || mode > 2) return 0;
  if (wide && vekftone::HasWide() && (bits == 32 || bits == 48)) {
    auto* p8 = static_cast<unsigned char*>(pixels);
    auto* p16 = static_cast<uint16_t*>(pixels);
    if (mode == 0) bits == 32 ? GreyWide32<0>(p8, count) : GreyWide48<0>(p16, count);
    else if (mode == 1) bits == 32 ? GreyWide32<1>(p8, count) : GreyWide48<1>(p16, count);
    else bits == 32 ? GreyWide32<2>(p8, count) : GreyWide48<2>(p16, count);
    return count;
  }
  if (bits == 32) {
    auto* p = static_cast<unsigned char*>(pixels);
    return mode == 0 ? GreyEight32<0>(p, count) : (mode == 1 ? GreyEight32<1>(p, count) : GreyEight32<2>(p, count));
  }
  auto* p = static_cast<uint16_t*>(pixels);
  if (bits == 48) {
    // Sixteen at a time, then eight at a time while nine remain.
    const int32_t done =
        mode == 0 ? GreySixteen48<0>(p, count) : (mode == 1 ? GreySixteen48<1>(p, count) : GreySixteen48<2>(p, count));
    p += static_cast<size_t>(done) * 3;
    count -= done;
    return done + (mode == 0 ? GreyEight16<3, 0>(p, count)
                             : (mode == 1 ? GreyEight16<3, 1>(p, count) : GreyEight16<3, 2>(p, count)));
  }
  if (bits == 64)
    return mode == 0 ? GreyEight16<4, 0>(p, count) : (mode == 1 ? GreyEight16<4, 1>(p, count) : GreyEight16<4, 2>(p, count));
#endif
  return 0;
}

}  // namespace vekfmono

int16_t VekFMono::Init(_VekFInfo* info) {
  if (info) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFMono::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) { return VEKF_ERR_NOT_SUPPORTED; }

int16_t VekFMono::MakeDefaultParam(void* param) {
  if (param) std::memset(param, 0, sizeof(_VekFMonoParam));
  return 0;
}

int16_t VekFMono::IsSupportedPixelBits(int32_t bits) {
  return (bits == 24 || bits == 32 || bits == 48 || bits == 64) ? 0 : VEKF_ERR_PIXEL_BITS;
}

int16_t VekFMono::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (!src) return VEKF_ERR_PIXEL_BITS;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  const int16_t st = IsSupportedPixelBits(src->bits);
  if (st != 0) return st;
  if (param) {
    std::memcpy(&m_Param, param, sizeof m_Param);
  } else {
    MakeDefaultParam(&m_Param);
  }
  m_SrcInfo = *src;
  m_SrcFunc = func;
  if (dst) *dst = *src;
  return 0;
}

int16_t VekFMono::GetLine(void* context, void* dst) {
  if (m_SrcFunc) m_SrcFunc(context, dst);
  return FilteringLine(dst, m_SrcInfo.width);
}

int16_t VekFMono::PixelConvert(void* pixels, int32_t count) { return FilteringLine(pixels, count); }

int16_t VekFMono::FilteringLine(void* pixels, int32_t count) {
  if (!pixels || count <= 0) return 0;
  const int32_t bits = m_SrcInfo.bits;
  const int32_t mode = m_Param.mode;
  if (m_bVectorForms) {
    const int32_t done = vekfmono::GreyLanes(pixels, count, bits, mode, m_bWideForms);
    pixels = static_cast<unsigned char*>(pixels) + static_cast<size_t>(done) * static_cast<size_t>(bits / 8);
    count -= done;
    if (count == 0) return 0;
  }
  if ((bits == 24 || bits == 32) && mode == 0) {
    // The weighted grey inline: (B + 3R + 6G + 9) / 10, as the colour tables' quotient.
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    for (int32_t i = 0; i < count; ++i, p += step) {
      const unsigned char grey = static_cast<unsigned char>((p[0] + 3u * p[2] + 6u * p[1] + 9u) / 10u);
      p[0] = p[1] = p[2] = grey;
    }
  } else if (bits == 24 || bits == 32) {
    auto* p = static_cast<unsigned char*>(pixels);
    const int32_t step = bits / 8;
    if (mode == 0) VekZColor::BGR2MONO(p, count, step);
    else if (mode == 1) VekZColor::BGR2MONO_AVG(p, count, step);
    else if (mode == 2) VekZColor::BGR2MONO_MAX(p, count, step);
  } else if (bits == 48 || bits == 64) {
    auto* p = static_cast<uint16_t*>(pixels);
    const int32_t step = bits / 8;
    if (mode == 0) VekZColor::BGR2MONO16(p, count, step);
    else if (mode == 1) VekZColor::BGR2MONO_AVG16(p, count, step);
    else if (mode == 2) VekZColor::BGR2MONO_MAX16(p, count, step);
  }
  return 0;
}
