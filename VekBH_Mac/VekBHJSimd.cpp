#include "VekBHJSimd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "VekBHJFDCT.h"
#include "VekBHJIDCT.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEKBHJ_SIMD_X86 1
#include <immintrin.h>
#endif

#include "VekBHJSimdLanes.h"

namespace VekBHJSimd {

const YccTable* ColourTable() {
  static const YccTable* const table = []() -> const YccTable* {
    if (!Available()) return nullptr;
    VekBHJCompToRGB::CreateYCCtoRGBTable();
    static YccTable factors{kVekBHJCrToRed, kVekBHJCbToBlue, kVekBHJCbToGreen, kVekBHJCrToGreen};
    // The vector form computes each term from the factors: the table must hold just those.
    const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
    for (int32_t i = 0; i < 4096; ++i) {
      const int32_t v = VekBHJColourLevel(i < 2048 ? i : i - 4096);
      if (t[0][i] != (v + 128) * 65536 || t[1][i] != -factors.cbToGreen * v + 32768 ||
          t[2][i] != -factors.crToGreen * v || t[3][i] != ((factors.crToRed * v + 32768) >> 16) * 65536 ||
          t[4][i] != ((factors.cbToBlue * v + 32768) >> 16) * 65536) {
        return nullptr;
      }
    }
    return &factors;
  }();
  return table;
}

const RgbFactors* EncoderColourTable() {
  static const RgbFactors* const table = []() -> const RgbFactors* {
    if (!Available()) return nullptr;
    VekBHJRGBtoYCC::CreateTable();
    static RgbFactors factors;
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t* t = VekBHJRGBtoYCC::m_RGBtoYCCTable[k];
      // The entry of 255 fixes the factor to within 1/255 of a step; try its neighbours.
      const int64_t guess = (static_cast<int64_t>(t[255]) << 15) / 255;
      bool found = false;
      for (int64_t f = guess - 160; f <= guess + 160 && !found; ++f) {
        bool all = true;
        for (int32_t v = 0; v < 256 && all; ++v) all = ((f * v + (1 << 14)) >> 15) == t[v];
        if (all) {
          factors.factor[k] = static_cast<int32_t>(f);
          found = true;
        }
      }
      if (!found) return nullptr;
    }
    return &factors;
  }();
  return table;
}

namespace {

// FlatBlockMask's forms. Each compares every sample of a block with its first (no early way
// out: the blocks of a row are mostly one kind or the other, and the branch would guess badly
// where they mix).
uint64_t FlatBlockMaskPlain(const int32_t* samples, int32_t pitch, int32_t count) {
  uint64_t mask = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* block = samples + 8 * static_cast<ptrdiff_t>(i);
    int32_t differ = 0;
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t k = 0; k < 8; ++k) differ |= block[static_cast<ptrdiff_t>(r) * pitch + k] ^ block[0];
    mask |= static_cast<uint64_t>(differ == 0) << i;
  }
  return mask;
}

}  // namespace

#if VEKBHJ_SIMD_X86

namespace {

// One pass of the scaled flow over d[0..7]. Mul::Apply(x, k) multiplies by a constant of the
// flow: R2 (1.414), C5 (1.848), A (2.613), B (1.082) in the multiply's own fixed point; with
// even6 the even part's tmp12 is Mul::Apply(d[2], E6) (the reduced forms, d[6] zero).
template <class Mul, int32_t R2, int32_t C5, int32_t A, int32_t B, int32_t E6 = 0>
VEKBHJ_AVX2 void SimdFlow(const __m256i* d, __m256i* o, bool even6 = false) {
  const __m256i t10 = _mm256_add_epi32(d[0], d[4]), t11 = _mm256_sub_epi32(d[0], d[4]);
  const __m256i t13 = _mm256_add_epi32(d[2], d[6]);
  const __m256i t12 = even6 ? Mul::Apply(d[2], E6) : _mm256_sub_epi32(Mul::Apply(_mm256_sub_epi32(d[2], d[6]), R2), t13);
  const __m256i e0 = _mm256_add_epi32(t10, t13), e3 = _mm256_sub_epi32(t10, t13);
  const __m256i e1 = _mm256_add_epi32(t11, t12), e2 = _mm256_sub_epi32(t11, t12);
  const __m256i z13 = _mm256_add_epi32(d[5], d[3]), z10 = _mm256_sub_epi32(d[5], d[3]);
  const __m256i z11 = _mm256_add_epi32(d[1], d[7]), z12 = _mm256_sub_epi32(d[1], d[7]);
  const __m256i o7 = _mm256_add_epi32(z11, z13);
  const __m256i u11 = Mul::Apply(_mm256_sub_epi32(z11, z13), R2);
  const __m256i z5 = Mul::Apply(_mm256_add_epi32(z10, z12), C5);
  const __m256i u10 = _mm256_sub_epi32(Mul::Apply(z12, B), z5);
  const __m256i u12 = _mm256_sub_epi32(z5, Mul::Apply(z10, A));
  const __m256i o6 = _mm256_sub_epi32(u12, o7), o5 = _mm256_sub_epi32(u11, o6), o4 = _mm256_add_epi32(u10, o5);
  o[0] = _mm256_add_epi32(e0, o7);
  o[1] = _mm256_add_epi32(e1, o6);
  o[2] = _mm256_add_epi32(e2, o5);
  o[3] = _mm256_sub_epi32(e3, o4);
  o[4] = _mm256_add_epi32(e3, o4);
  o[5] = _mm256_sub_epi32(e2, o5);
  o[6] = _mm256_sub_epi32(e1, o6);
  o[7] = _mm256_sub_epi32(e0, o7);
}

// One pass of the integer transform (VekBHJIDCT's flow, 13-bit constants) in every lane.
VEKBHJ_AVX2 __m256i SimdMulConst(__m256i x, int32_t k) { return _mm256_mullo_epi32(x, _mm256_set1_epi32(k)); }

VEKBHJ_AVX2 void SimdIntegerPass(const __m256i* d, __m256i* o) {
  const __m256i z1 = SimdMulConst(_mm256_add_epi32(d[2], d[6]), 4433);
  const __m256i even2 = _mm256_sub_epi32(z1, SimdMulConst(d[6], 15137));
  const __m256i even3 = _mm256_add_epi32(z1, SimdMulConst(d[2], 6270));
  const __m256i even0 = _mm256_slli_epi32(_mm256_add_epi32(d[0], d[4]), 13);
  const __m256i even1 = _mm256_slli_epi32(_mm256_sub_epi32(d[0], d[4]), 13);
  const __m256i t10 = _mm256_add_epi32(even0, even3), t13 = _mm256_sub_epi32(even0, even3);
  const __m256i t11 = _mm256_add_epi32(even1, even2), t12 = _mm256_sub_epi32(even1, even2);

  const __m256i a = _mm256_add_epi32(d[7], d[1]), b = _mm256_add_epi32(d[5], d[3]);
  const __m256i c = _mm256_add_epi32(d[7], d[3]), e = _mm256_add_epi32(d[5], d[1]);
  const __m256i z5 = SimdMulConst(_mm256_add_epi32(c, e), 9633);
  const __m256i za = SimdMulConst(a, -7373), zb = SimdMulConst(b, -20995);
  const __m256i zc = _mm256_add_epi32(SimdMulConst(c, -16069), z5), ze = _mm256_add_epi32(SimdMulConst(e, -3196), z5);
  const __m256i odd0 = _mm256_add_epi32(SimdMulConst(d[7], 2446), _mm256_add_epi32(za, zc));
  const __m256i odd1 = _mm256_add_epi32(SimdMulConst(d[5], 16819), _mm256_add_epi32(zb, ze));
  const __m256i odd2 = _mm256_add_epi32(SimdMulConst(d[3], 25172), _mm256_add_epi32(zb, zc));
  const __m256i odd3 = _mm256_add_epi32(SimdMulConst(d[1], 12299), _mm256_add_epi32(za, ze));
  o[0] = _mm256_add_epi32(t10, odd3);
  o[7] = _mm256_sub_epi32(t10, odd3);
  o[1] = _mm256_add_epi32(t11, odd2);
  o[6] = _mm256_sub_epi32(t11, odd2);
  o[2] = _mm256_add_epi32(t12, odd1);
  o[5] = _mm256_sub_epi32(t12, odd1);
  o[3] = _mm256_add_epi32(t13, odd0);
  o[4] = _mm256_sub_epi32(t13, odd0);
}

// f(0) .. f(7): written out one after the other (kUnrolled), so that the rows of a block stay
// in registers, or as a loop.
template <bool kUnrolled, class F>
VEKBHJ_AVX2 void SimdEightRows(F&& f) {
  if constexpr (kUnrolled) {
    [&]<int32_t... r>(std::integer_sequence<int32_t, r...>) VEKBHJ_AVX2_LAMBDA { (f(r), ...); }
    (std::make_integer_sequence<int32_t, 8>{});
  } else {
    for (int32_t r = 0; r < 8; ++r) f(r);
  }
}

// The integer transform; kUnrolled false is the former form, its rows walked by loops (which
// keep them in memory), for comparison: the same values.
template <bool kUnrolled>
__attribute__((target("avx2"))) void IdctAvx2(const int16_t* block, const int32_t* quant, int32_t* out,
                                               int32_t pitch) {
  const __m256i limit = _mm256_set1_epi32(1 << 20), negLimit = _mm256_set1_epi32(-(1 << 20));
  const __m256i q0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i q1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
  const __m256i q2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const __m256i q3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48));
  const __m256i acMask = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i ac = _mm256_or_si256(_mm256_and_si256(q0, acMask), _mm256_or_si256(q1, _mm256_or_si256(q2, q3)));
  if (_mm256_testz_si256(ac, ac)) {
    // Only the DC term: both passes carry its value to every sample.
    int64_t v = static_cast<int64_t>(block[0]) * quant[0];
    v = v > (1 << 20) ? (1 << 20) : (v < -(1 << 20) ? -(1 << 20) : v);
    const uint32_t column = static_cast<uint32_t>(static_cast<int32_t>((static_cast<uint32_t>(v) << 13) + (1u << 10)) >> 11);
    const __m256i s = _mm256_set1_epi32(static_cast<int32_t>(column << 13) >> 16);
    for (int32_t r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * pitch), s);
    return;
  }
  __m256i d[8], w[8];
  SimdEightRows<kUnrolled>([&](int32_t r) VEKBHJ_AVX2_LAMBDA {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + 8 * r));
    d[r] = _mm256_min_epi32(_mm256_max_epi32(_mm256_mullo_epi32(c, m), negLimit), limit);
  });
  SimdIntegerPass(d, w);  // columns: w[r] holds row r of the first pass
  const __m256i half = _mm256_set1_epi32(1 << 10);
  SimdEightRows<kUnrolled>([&](int32_t r) VEKBHJ_AVX2_LAMBDA {
    w[r] = _mm256_srai_epi32(_mm256_add_epi32(w[r], half), 11);
  });
  SimdTranspose(w);        // w[c] holds column c
  SimdIntegerPass(w, d);  // rows: d[c] holds column c of the output
  SimdEightRows<kUnrolled>([&](int32_t c) VEKBHJ_AVX2_LAMBDA { d[c] = _mm256_srai_epi32(d[c], 16); });
  SimdTranspose(d);
  SimdEightRows<kUnrolled>([&](int32_t r) VEKBHJ_AVX2_LAMBDA {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * pitch), d[r]);
  });
}

// (x >> 4) * k, the 4-bit constant multiply of the fast decoder's transforms.
struct SimdFourBit {
  VEKBHJ_AVX2 static __m256i Apply(__m256i x, int32_t k) {
    return _mm256_mullo_epi32(_mm256_srai_epi32(x, 4), _mm256_set1_epi32(k));
  }
};

// One pass of the fast decoder's flow; even6 replaces tmp12 by M(x2, 6).
VEKBHJ_AVX2 void SimdScaledFlow(const __m256i* x, __m256i* o, bool even6) {
  SimdFlow<SimdFourBit, 22, 29, 41, 17, 6>(x, o, even6);
}

// With n a constant the missing rows and columns (zero) drop out of both passes.
template <int32_t n, bool even6>
__attribute__((target("avx2"))) bool ScaledIdctAvx2(const int32_t* multiplier, const int16_t* coef, int16_t* out) {
  const __m256i limit = _mm256_set1_epi32(1 << 20), negLimit = _mm256_set1_epi32(-(1 << 20));
  // Lanes of the columns the transform reads.
  const __m256i columns = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i c[8], m[8], over = _mm256_setzero_si256(), ac = _mm256_setzero_si256();
  for (int32_t r = 0; r < n; ++r) {
    c[r] = _mm256_and_si256(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r))),
                            columns);
    m[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multiplier + 8 * r));
    over = _mm256_or_si256(over, m[r]);
    ac = _mm256_or_si256(ac, c[r]);
  }
  // The 32-bit products are exact for multipliers in 0 .. 65535 only.
  if (!_mm256_testz_si256(over, _mm256_set1_epi32(~0xFFFF))) return false;
  ac = _mm256_and_si256(ac, _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1));
  for (int32_t r = 1; r < n; ++r) ac = _mm256_or_si256(ac, c[r]);
  if (_mm256_testz_si256(ac, ac)) {
    // Only the DC term: both passes give its dequantised value everywhere.
    int64_t v = static_cast<int64_t>(coef[0]) * multiplier[0];
    v = v > (1 << 20) ? (1 << 20) : (v < -(1 << 20) ? -(1 << 20) : v);
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(static_cast<int32_t>(v) >> 8));
    for (int32_t r = 0; r < 8; r += 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), s);
    return true;
  }
  __m256i d[8], w[8];
  for (int32_t r = 0; r < 8; ++r) {
    d[r] = r < n ? _mm256_min_epi32(_mm256_max_epi32(_mm256_mullo_epi32(c[r], m[r]), negLimit), limit)
                 : _mm256_setzero_si256();
  }
  SimdScaledFlow(d, w, even6);  // columns: w[r] holds row r of the first pass
  SimdTranspose(w);             // w[k] holds column k, zero from n on
  for (int32_t k = n; k < 8; ++k) w[k] = _mm256_setzero_si256();
  SimdScaledFlow(w, d, even6);  // rows: d[k] holds column k of the output
  for (int32_t k = 0; k < 8; ++k) d[k] = _mm256_and_si256(_mm256_srai_epi32(d[k], 8), _mm256_set1_epi32(0xFFFF));
  SimdTranspose(d);
  // The low 16 bits of each sample, two rows at a time.
  for (int32_t r = 0; r < 8; r += 2) {
    const __m256i two = _mm256_permute4x64_epi64(_mm256_packus_epi32(d[r], d[r + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), two);
  }
  return true;
}

// Eight samples as levels less 128 (VekBHJColourLevel).
VEKBHJ_AVX2 __m256i SimdLoadLevel(const int32_t* p) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(2)), 2);
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-128)), _mm256_set1_epi32(127));
}

// A 16.16 chroma term rounded to a level.
VEKBHJ_AVX2 __m256i SimdRoundTerm(__m256i term) {
  return _mm256_srai_epi32(_mm256_add_epi32(term, _mm256_set1_epi32(32768)), 16);
}

// A level to 0 .. 255.
VEKBHJ_AVX2 __m256i SimdClampByte(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Alpha: four bytes a pixel (blue, green, red, 255); otherwise three.
template <bool Alpha>
__attribute__((target("avx2"))) int32_t YccAvx2(const YccTable& t, const int32_t* y, const int32_t* cb,
                                                 const int32_t* cr, int32_t n, uint8_t* dst) {
  const __m256i toRed = _mm256_set1_epi32(t.crToRed), toBlue = _mm256_set1_epi32(t.cbToBlue);
  const __m256i cbToGreen = _mm256_set1_epi32(-t.cbToGreen), crToGreen = _mm256_set1_epi32(-t.crToGreen);
  const __m256i shift = _mm256_set1_epi32(128);
  // Blue, green, red bytes of four pixels packed to the low 12 bytes of each half.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                        9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  constexpr int32_t kBytes = Alpha ? 4 : 3;
  int32_t j = 0;
  for (; j + 8 <= n; j += 8, dst += 8 * kBytes) {
    const __m256i yy = _mm256_add_epi32(SimdLoadLevel(y + j), shift);
    const __m256i vb = SimdLoadLevel(cb + j), vr = SimdLoadLevel(cr + j);
    const __m256i blue = SimdClampByte(_mm256_add_epi32(yy, SimdRoundTerm(_mm256_mullo_epi32(vb, toBlue))));
    const __m256i green = SimdClampByte(_mm256_add_epi32(
        yy, SimdRoundTerm(_mm256_add_epi32(_mm256_mullo_epi32(vb, cbToGreen), _mm256_mullo_epi32(vr, crToGreen)))));
    const __m256i red = SimdClampByte(_mm256_add_epi32(yy, SimdRoundTerm(_mm256_mullo_epi32(vr, toRed))));
    const __m256i bgr = _mm256_or_si256(blue, _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(red, 16)));
    if (Alpha) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_or_si256(bgr, opaque));
      continue;
    }
    const __m256i packed = _mm256_shuffle_epi8(bgr, pack);
    const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), first);
    const int32_t firstTail = _mm_cvtsi128_si32(_mm_srli_si128(first, 8));
    std::memcpy(dst + 8, &firstTail, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), second);
    const int32_t secondTail = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
    std::memcpy(dst + 20, &secondTail, 4);
  }
  return j;
}

// Eight pixels of blue, green and red sums as three bytes each, the limits and the byte order
// taken by saturating packs: the sums to 16 bits signed (every sum outside 0 .. 255 stays
// outside), then to bytes unsigned, which limits to 0 .. 255; one shuffle interleaves blue,
// green and red. Bytes 12-15 of the first store are the second half's, written next.
VEKBHJ_AVX2 void SimdStoreBgr8(__m256i blue, __m256i green, __m256i red, uint8_t* dst) {
  // Each half holds blue 0-3, green 0-3, red 0-3 (and red again): to b0 g0 r0 b1 ... r3.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9,
                                              2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(blue, green), _mm256_packs_epi32(red, red));
  const __m256i packed = _mm256_shuffle_epi8(bytes, interleave);
  const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), second);
  const int32_t secondTail = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
  std::memcpy(dst + 20, &secondTail, 4);
}

// The same eight pixels as four bytes each (blue, green, red, 255) in one store: the packs
// limit as above, alpha packed beside red, one shuffle a half puts each pixel's bytes together.
template <bool Stream = false>
VEKBHJ_AVX2 void SimdStoreBgra8(__m256i blue, __m256i green, __m256i red, uint8_t* dst) {
  // Each half holds blue 0-3, green 0-3, red 0-3, alpha 0-3: to b0 g0 r0 a0 b1 ... a3.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(blue, green),
                                            _mm256_packs_epi32(red, _mm256_set1_epi32(255)));
  if (Stream) _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), _mm256_shuffle_epi8(bytes, interleave));
  else _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_shuffle_epi8(bytes, interleave));
}

// One or two rows of a 4:2:0 unit that share their chroma: the chroma terms of the eight
// chroma samples computed once and each widened to the two pixels it covers; done (8 or 16)
// pixels a row, three bytes a pixel (Alpha: four).
template <bool Alpha = false, bool Stream = false>
VEKBHJ_AVX2 void SimdRows420(const YccTable& t, const int32_t* const* luma, const int32_t* cb, const int32_t* cr,
                             int32_t done, uint8_t* const* dst, int32_t rows) {
  const __m256i vb = SimdLoadLevel(cb), vr = SimdLoadLevel(cr);
  const __m256i blueTerm = SimdRoundTerm(_mm256_mullo_epi32(vb, _mm256_set1_epi32(t.cbToBlue)));
  const __m256i greenTerm = SimdRoundTerm(_mm256_add_epi32(_mm256_mullo_epi32(vb, _mm256_set1_epi32(-t.cbToGreen)),
                                                           _mm256_mullo_epi32(vr, _mm256_set1_epi32(-t.crToGreen))));
  const __m256i redTerm = SimdRoundTerm(_mm256_mullo_epi32(vr, _mm256_set1_epi32(t.crToRed)));
  const __m256i shift = _mm256_set1_epi32(128);
  for (int32_t h = 0; 8 * h < done; ++h) {
    const __m256i half = h == 0 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3) : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i blue = _mm256_permutevar8x32_epi32(blueTerm, half);
    const __m256i green = _mm256_permutevar8x32_epi32(greenTerm, half);
    const __m256i red = _mm256_permutevar8x32_epi32(redTerm, half);
    for (int32_t row = 0; row < rows; ++row) {
      const __m256i yy = _mm256_add_epi32(SimdLoadLevel(luma[2 * row + h]), shift);
      if (Alpha) {
        SimdStoreBgra8<Stream>(_mm256_add_epi32(yy, blue), _mm256_add_epi32(yy, green), _mm256_add_epi32(yy, red),
                       dst[row] + 32 * h);
      } else {
        SimdStoreBgr8(_mm256_add_epi32(yy, blue), _mm256_add_epi32(yy, green), _mm256_add_epi32(yy, red),
                      dst[row] + 24 * h);
      }
    }
  }
}

__attribute__((target("avx2"))) int32_t YccRows420Avx2(const YccTable& t, const int32_t* const* luma,
                                                       const int32_t* cb, const int32_t* cr, int32_t n,
                                                       uint8_t* const* dst, int32_t rows) {
  if (n < 8) return 0;
  const int32_t done = n >= 16 ? 16 : 8;
  SimdRows420(t, luma, cb, cr, done, dst, rows);
  return done;
}

// The sixteen rows of a whole unit, two at a time, in one call.
template <bool Alpha = false, bool Stream = false>
__attribute__((target("avx2"))) void YccUnit420Avx2(const YccTable& t, const int32_t (*blocks)[64], uint8_t* dst,
                                                    ptrdiff_t pitch) {
  for (int32_t i = 0; i < 16; i += 2) {
    const int32_t* top = blocks[(i >> 3) * 2] + (i & 7) * 8;
    const int32_t* right = blocks[(i >> 3) * 2 + 1] + (i & 7) * 8;
    const int32_t* const luma[4] = {top, right, top + 8, right + 8};
    uint8_t* const rows[2] = {dst + i * pitch, dst + (i + 1) * pitch};
    SimdRows420<Alpha, Stream>(t, luma, blocks[4] + (i >> 1) * 8, blocks[5] + (i >> 1) * 8, 16, rows, 2);
  }
}

// The eight rows of a 16 x 8 unit of 4:2:2 (blocks Y0, Y1 side by side, Cb, Cr), one a chroma
// row.
template <bool Alpha>
__attribute__((target("avx2"))) void YccUnit422Avx2(const YccTable& t, const int32_t (*blocks)[64], uint8_t* dst,
                                                    ptrdiff_t pitch) {
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t* const luma[2] = {blocks[0] + i * 8, blocks[1] + i * 8};
    uint8_t* const rows[1] = {dst + i * pitch};
    SimdRows420<Alpha>(t, luma, blocks[2] + i * 8, blocks[3] + i * 8, 16, rows, 1);
  }
}

// The eight rows of a grey block as blue = green = red = the level, alpha 255.
__attribute__((target("avx2"))) void GreyBlockBgraAvx2(const int32_t* block, uint8_t* dst, ptrdiff_t pitch) {
  const __m256i shift = _mm256_set1_epi32(128);
  for (int32_t i = 0; i < 8; ++i) {
    const __m256i v = _mm256_add_epi32(SimdLoadLevel(block + 8 * i), shift);
    SimdStoreBgra8(v, v, v, dst + i * pitch);
  }
}

__attribute__((target("avx2"))) int32_t YccPackAvx2(const YccTable& t, const int32_t* y, const int32_t* cb,
                                                    const int32_t* cr, int32_t n, uint8_t* dst) {
  const __m256i toRed = _mm256_set1_epi32(t.crToRed), toBlue = _mm256_set1_epi32(t.cbToBlue);
  const __m256i cbToGreen = _mm256_set1_epi32(-t.cbToGreen), crToGreen = _mm256_set1_epi32(-t.crToGreen);
  const __m256i shift = _mm256_set1_epi32(128);
  int32_t j = 0;
  for (; j + 8 <= n; j += 8, dst += 24) {
    const __m256i yy = _mm256_add_epi32(SimdLoadLevel(y + j), shift);
    const __m256i vb = SimdLoadLevel(cb + j), vr = SimdLoadLevel(cr + j);
    const __m256i blue = _mm256_add_epi32(yy, SimdRoundTerm(_mm256_mullo_epi32(vb, toBlue)));
    const __m256i green = _mm256_add_epi32(
        yy, SimdRoundTerm(_mm256_add_epi32(_mm256_mullo_epi32(vb, cbToGreen), _mm256_mullo_epi32(vr, crToGreen))));
    const __m256i red = _mm256_add_epi32(yy, SimdRoundTerm(_mm256_mullo_epi32(vr, toRed)));
    SimdStoreBgr8(blue, green, red, dst);
  }
  return j;
}

// The AVX-512 forms' target (their helpers are inlined into it).
#define VEKBHJ_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi")))
#define VEKBHJ_AVX512_LAMBDA __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi"), always_inline))
#define VEKBHJ_AVX512 VEKBHJ_AVX512_TARGET __attribute__((always_inline)) inline

// SimdMulK for a positive k in 32-bit lanes: x = 4096 h + l with l in 0 .. 4095, so that
// (x k + 2048 - [x < 0]) >> 12, which is the product rounded half away from zero, is
// h k + ((l k + 2048 - [x < 0]) >> 12). Every lane's result equals SimdMulK's in its low 32
// bits (both wrap alike where the rounded product leaves them), for any x.
VEKBHJ_AVX2 __m256i SimdMulKSplit(__m256i x, int32_t k) {
  const __m256i vk = _mm256_set1_epi32(k);
  const __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(x, 12), vk);
  const __m256i low = _mm256_mullo_epi32(_mm256_and_si256(x, _mm256_set1_epi32(4095)), vk);
  const __m256i bias = _mm256_add_epi32(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(2048));
  return _mm256_add_epi32(high, _mm256_srai_epi32(_mm256_add_epi32(low, bias), 12));
}

template <bool Split>
VEKBHJ_AVX2 __m256i SimdFdctMul(__m256i x, int32_t k) {
  if constexpr (Split) return SimdMulKSplit(x, k);
  else return SimdMulK(x, k);
}

// One 8-point line of the encoder's forward transform in every lane (VekBHJFDCT's flow);
// Split: its multiplies in 32-bit lanes (the same values).
template <bool Split = false>
VEKBHJ_AVX2 void SimdFdctFlow(__m256i* d) {
  const __m256i tmp0 = _mm256_add_epi32(d[0], d[7]), tmp7 = _mm256_sub_epi32(d[0], d[7]);
  const __m256i tmp1 = _mm256_add_epi32(d[1], d[6]), tmp6 = _mm256_sub_epi32(d[1], d[6]);
  const __m256i tmp2 = _mm256_add_epi32(d[2], d[5]), tmp5 = _mm256_sub_epi32(d[2], d[5]);
  const __m256i tmp3 = _mm256_add_epi32(d[3], d[4]), tmp4 = _mm256_sub_epi32(d[3], d[4]);
  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);
  d[0] = _mm256_add_epi32(tmp10, tmp11);
  d[4] = _mm256_sub_epi32(tmp10, tmp11);
  const __m256i z1 = SimdFdctMul<Split>(_mm256_add_epi32(tmp12, tmp13), 2896);
  d[2] = _mm256_add_epi32(tmp13, z1);
  d[6] = _mm256_sub_epi32(tmp13, z1);
  const __m256i t10 = _mm256_add_epi32(tmp4, tmp5), t11 = _mm256_add_epi32(tmp5, tmp6);
  const __m256i t12 = _mm256_add_epi32(tmp6, tmp7);
  const __m256i z5 = SimdFdctMul<Split>(_mm256_sub_epi32(t10, t12), 1567);
  const __m256i z2 = _mm256_add_epi32(SimdFdctMul<Split>(t10, 2216), z5);
  const __m256i z4 = _mm256_add_epi32(SimdFdctMul<Split>(t12, 5351), z5);
  const __m256i z3 = SimdFdctMul<Split>(t11, 2896);
  const __m256i z11 = _mm256_add_epi32(tmp7, z3), z13 = _mm256_sub_epi32(tmp7, z3);
  d[5] = _mm256_add_epi32(z13, z2);
  d[3] = _mm256_sub_epi32(z13, z2);
  d[1] = _mm256_add_epi32(z11, z4);
  d[7] = _mm256_sub_epi32(z11, z4);
}

__attribute__((target("avx2"))) void ForwardDctAvx2(const int32_t* samples, int32_t pitch, int32_t* out) {
  __m256i d[8];
  for (int32_t r = 0; r < 8; ++r) d[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + r * pitch));
  SimdTranspose(d);  // d[c]: column c, a lane per row
  SimdFdctFlow(d);   // the rows' transforms: d[k] holds coefficient k of each row
  SimdTranspose(d);  // d[r]: row r of the first pass
  SimdFdctFlow(d);   // the columns' transforms: d[u] holds output row u
  for (int32_t u = 0; u < 8; ++u) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * u), d[u]);
}

// Magnitudes and signs in, signed results out as the low 16 bits of each lane, 64 values.
VEKBHJ_AVX2 void SimdStoreLow16(const __m256i* m, int16_t* out) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  for (int32_t r = 0; r < 8; r += 2) {
    const __m256i two = _mm256_packus_epi32(_mm256_and_si256(m[r], low), _mm256_and_si256(m[r + 1], low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), _mm256_permute4x64_epi64(two, 0xD8));
  }
}

// The sign of v put on the magnitude m.
VEKBHJ_AVX2 __m256i SimdSigned(__m256i m, __m256i v) {
  const __m256i s = _mm256_srai_epi32(v, 31);
  return _mm256_sub_epi32(_mm256_xor_si256(m, s), s);
}

// Eight coefficients v to their nearest multiples of the quanta whose 2^36 fixed-point
// reciprocals are q: |v| x q / 2^36 rounded half away from zero, with v's sign.
VEKBHJ_AVX2 __m256i SimdQuantizeReciprocal(__m256i v, __m256i q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 35);
  const __m256i a = _mm256_abs_epi32(v);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(a, q), half), 36);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(q, 32)), half), 36);
  return SimdSigned(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), v);
}

__attribute__((target("avx2"))) void QuantizeReciprocalAvx2(const int32_t* values, const int32_t* reciprocal,
                                                             int16_t* out) {
  __m256i m[8];
  for (int32_t r = 0; r < 8; ++r) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8 * r));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * r));
    m[r] = SimdQuantizeReciprocal(v, q);
  }
  SimdStoreLow16(m, out);
}

// ForwardDctAvx2 then QuantizeReciprocalAvx2, the transform's rows kept in registers.
__attribute__((target("avx2"))) void ForwardDctQuantizeReciprocalAvx2(const int32_t* samples, int32_t pitch,
                                                                       const int32_t* reciprocal, int16_t* out) {
  __m256i d[8];
  for (int32_t r = 0; r < 8; ++r) d[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + r * pitch));
  SimdTranspose(d);
  SimdFdctFlow(d);
  SimdTranspose(d);
  SimdFdctFlow(d);
  for (int32_t u = 0; u < 8; ++u)
    d[u] = SimdQuantizeReciprocal(d[u], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * u)));
  SimdStoreLow16(d, out);
}

// SimdQuantizeReciprocal with AVX-512: the odd lanes' quotients shifted straight into their
// high halves (bits 36 .. 63 of the sum to 32 .. 59), the sign put back under a mask.
VEKBHJ_AVX512 __m256i SimdQuantizeReciprocalWide(__m256i v, __m256i q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << 35);
  const __m256i a = _mm256_abs_epi32(v);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(a, q), half), 36);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(q, 32)), half), 4);
  const __m256i m = _mm256_blend_epi32(even, odd, 0xAA);
  return _mm256_mask_sub_epi32(m, _mm256_movepi32_mask(v), _mm256_setzero_si256(), m);
}

// ForwardDctQuantizeReciprocalAvx2 with the multiplies in 32-bit lanes, the quantiser above
// and each pair of rows' low 16 bits gathered by one word permute.
VEKBHJ_AVX512_TARGET void ForwardDctQuantizeReciprocalAvx512(const int32_t* samples, int32_t pitch,
                                                             const int32_t* reciprocal, int16_t* out) {
  // Every loop unrolled, so that the rows stay in registers throughout (AVX-512 has 32).
  __m256i d[8];
#pragma GCC unroll 8
  for (int32_t r = 0; r < 8; ++r) d[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + r * pitch));
  SimdTranspose(d);
  SimdFdctFlow<true>(d);
  SimdTranspose(d);
  SimdFdctFlow<true>(d);
  const __m256i lows = _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
#pragma GCC unroll 4
  for (int32_t u = 0; u < 8; u += 2) {
    const __m256i a =
        SimdQuantizeReciprocalWide(d[u], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * u)));
    const __m256i b = SimdQuantizeReciprocalWide(
        d[u + 1], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * u + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * u), _mm256_permutex2var_epi16(a, lows, b));
  }
}

// The same over two blocks side by side in 512-bit vectors: each vector holds a row (or a
// column) of the left block in its low half and of the right block in its high half. The
// steps are written in their zero-masked forms under full masks (the same instructions): the
// plain intrinsics of some compilers pass an undefined vector that -Wuninitialized reports.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask8 kAll8 = 0xFF, kAll4 = 0xF;
VEKBHJ_AVX512 __m512i SimdMulKSplit512(__m512i x, int32_t k) {
  const __m512i vk = _mm512_set1_epi32(k);
  const __m512i high = _mm512_mullo_epi32(_mm512_maskz_srai_epi32(kAll16, x, 12), vk);
  const __m512i low = _mm512_mullo_epi32(_mm512_and_si512(x, _mm512_set1_epi32(4095)), vk);
  const __m512i bias = _mm512_add_epi32(_mm512_maskz_srai_epi32(kAll16, x, 31), _mm512_set1_epi32(2048));
  return _mm512_add_epi32(high, _mm512_maskz_srai_epi32(kAll16, _mm512_add_epi32(low, bias), 12));
}

VEKBHJ_AVX512 void SimdFdctFlow512(__m512i* d) {
  const __m512i tmp0 = _mm512_add_epi32(d[0], d[7]), tmp7 = _mm512_sub_epi32(d[0], d[7]);
  const __m512i tmp1 = _mm512_add_epi32(d[1], d[6]), tmp6 = _mm512_sub_epi32(d[1], d[6]);
  const __m512i tmp2 = _mm512_add_epi32(d[2], d[5]), tmp5 = _mm512_sub_epi32(d[2], d[5]);
  const __m512i tmp3 = _mm512_add_epi32(d[3], d[4]), tmp4 = _mm512_sub_epi32(d[3], d[4]);
  const __m512i tmp10 = _mm512_add_epi32(tmp0, tmp3), tmp13 = _mm512_sub_epi32(tmp0, tmp3);
  const __m512i tmp11 = _mm512_add_epi32(tmp1, tmp2), tmp12 = _mm512_sub_epi32(tmp1, tmp2);
  d[0] = _mm512_add_epi32(tmp10, tmp11);
  d[4] = _mm512_sub_epi32(tmp10, tmp11);
  const __m512i z1 = SimdMulKSplit512(_mm512_add_epi32(tmp12, tmp13), 2896);
  d[2] = _mm512_add_epi32(tmp13, z1);
  d[6] = _mm512_sub_epi32(tmp13, z1);
  const __m512i t10 = _mm512_add_epi32(tmp4, tmp5), t11 = _mm512_add_epi32(tmp5, tmp6);
  const __m512i t12 = _mm512_add_epi32(tmp6, tmp7);
  const __m512i z5 = SimdMulKSplit512(_mm512_sub_epi32(t10, t12), 1567);
  const __m512i z2 = _mm512_add_epi32(SimdMulKSplit512(t10, 2216), z5);
  const __m512i z4 = _mm512_add_epi32(SimdMulKSplit512(t12, 5351), z5);
  const __m512i z3 = SimdMulKSplit512(t11, 2896);
  const __m512i z11 = _mm512_add_epi32(tmp7, z3), z13 = _mm512_sub_epi32(tmp7, z3);
  d[5] = _mm512_add_epi32(z13, z2);
  d[3] = _mm512_sub_epi32(z13, z2);
  d[1] = _mm512_add_epi32(z11, z4);
  d[7] = _mm512_sub_epi32(z11, z4);
}

// SimdTranspose in each 256-bit half.
VEKBHJ_AVX512 void SimdTranspose512(__m512i* m) {
  const __m512i a0 = _mm512_maskz_unpacklo_epi32(kAll16, m[0], m[1]), a1 = _mm512_maskz_unpackhi_epi32(kAll16, m[0], m[1]);
  const __m512i a2 = _mm512_maskz_unpacklo_epi32(kAll16, m[2], m[3]), a3 = _mm512_maskz_unpackhi_epi32(kAll16, m[2], m[3]);
  const __m512i a4 = _mm512_maskz_unpacklo_epi32(kAll16, m[4], m[5]), a5 = _mm512_maskz_unpackhi_epi32(kAll16, m[4], m[5]);
  const __m512i a6 = _mm512_maskz_unpacklo_epi32(kAll16, m[6], m[7]), a7 = _mm512_maskz_unpackhi_epi32(kAll16, m[6], m[7]);
  const __m512i b0 = _mm512_maskz_unpacklo_epi64(kAll8, a0, a2), b1 = _mm512_maskz_unpackhi_epi64(kAll8, a0, a2);
  const __m512i b2 = _mm512_maskz_unpacklo_epi64(kAll8, a1, a3), b3 = _mm512_maskz_unpackhi_epi64(kAll8, a1, a3);
  const __m512i b4 = _mm512_maskz_unpacklo_epi64(kAll8, a4, a6), b5 = _mm512_maskz_unpackhi_epi64(kAll8, a4, a6);
  const __m512i b6 = _mm512_maskz_unpacklo_epi64(kAll8, a5, a7), b7 = _mm512_maskz_unpackhi_epi64(kAll8, a5, a7);
  // Of each 256-bit half, the low 128 bits of x then of y; or the high 128 bits of each.
  const __m512i lows = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i highs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  m[0] = _mm512_permutex2var_epi64(b0, lows, b4);
  m[1] = _mm512_permutex2var_epi64(b1, lows, b5);
  m[2] = _mm512_permutex2var_epi64(b2, lows, b6);
  m[3] = _mm512_permutex2var_epi64(b3, lows, b7);
  m[4] = _mm512_permutex2var_epi64(b0, highs, b4);
  m[5] = _mm512_permutex2var_epi64(b1, highs, b5);
  m[6] = _mm512_permutex2var_epi64(b2, highs, b6);
  m[7] = _mm512_permutex2var_epi64(b3, highs, b7);
}

VEKBHJ_AVX512 __m512i SimdQuantizeReciprocal512(__m512i v, __m512i q) {
  const __m512i half = _mm512_set1_epi64(int64_t{1} << 35);
  const __m512i a = _mm512_maskz_abs_epi32(kAll16, v);
  const __m512i even = _mm512_maskz_srli_epi64(kAll8, _mm512_add_epi64(_mm512_maskz_mul_epu32(kAll8, a, q), half), 36);
  const __m512i odd = _mm512_maskz_srli_epi64(kAll8, 
      _mm512_add_epi64(_mm512_maskz_mul_epu32(kAll8, _mm512_maskz_srli_epi64(kAll8, a, 32), _mm512_maskz_srli_epi64(kAll8, q, 32)), half), 4);
  const __m512i m = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  return _mm512_mask_sub_epi32(m, _mm512_movepi32_mask(v), _mm512_setzero_si512(), m);
}

// Two blocks side by side (the right one's samples 8 on from the left's), into out and out + 64.
VEKBHJ_AVX512_TARGET void ForwardDctQuantizeReciprocalPairAvx512(const int32_t* samples, int32_t pitch,
                                                                 const int32_t* reciprocal, int16_t* out) {
  __m512i d[8];
#pragma GCC unroll 8
  for (int32_t r = 0; r < 8; ++r) d[r] = _mm512_loadu_si512(samples + r * pitch);
  SimdTranspose512(d);
  SimdFdctFlow512(d);
  SimdTranspose512(d);
  SimdFdctFlow512(d);
  // Of rows u (a) and u + 1 (b): the left block's two rows in the low half, the right's above.
  const __m512i lows = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 30, 28, 26, 24, 22, 20, 18, 16, 46, 44, 42, 40,
                                        38, 36, 34, 32, 14, 12, 10, 8, 6, 4, 2, 0);
#pragma GCC unroll 4
  for (int32_t u = 0; u < 8; u += 2) {
    const __m512i qa = _mm512_maskz_broadcast_i64x4(kAll8, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * u)));
    const __m512i qb =
        _mm512_maskz_broadcast_i64x4(kAll8, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * u + 8)));
    const __m512i two = _mm512_permutex2var_epi16(SimdQuantizeReciprocal512(d[u], qa), lows,
                                                  SimdQuantizeReciprocal512(d[u + 1], qb));
    _mm512_mask_storeu_epi64(out + 8 * u, kAll4, two);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 + 8 * u), _mm512_maskz_extracti64x4_epi64(kAll4, two, 1));
  }
}

__attribute__((target("avx2"))) void QuantizeDivisorAvx2(const int32_t* values, const int32_t* divisor,
                                                          int16_t* out) {
  // |v| x 8 + d / 2 and d are whole numbers below 2^53: the quotient in double precision,
  // truncated, is the integer quotient.
  const __m256d eight = _mm256_set1_pd(8.0);
  __m256i m[8];
  for (int32_t r = 0; r < 8; ++r) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8 * r));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(divisor + 8 * r));
    const __m256i a = _mm256_abs_epi32(v), h = _mm256_srai_epi32(d, 1);
    __m128i q[2];
    for (int32_t i = 0; i < 2; ++i) {
      const __m128i ai = i ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
      const __m128i hi = i ? _mm256_extracti128_si256(h, 1) : _mm256_castsi256_si128(h);
      const __m128i di = i ? _mm256_extracti128_si256(d, 1) : _mm256_castsi256_si128(d);
      const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(ai), eight), _mm256_cvtepi32_pd(hi));
      q[i] = _mm256_cvttpd_epi32(_mm256_div_pd(t, _mm256_cvtepi32_pd(di)));
    }
    m[r] = SimdSigned(_mm256_set_m128i(q[1], q[0]), v);
  }
  SimdStoreLow16(m, out);
}

__attribute__((target("avx2"))) void QuantizeMultiplierAvx2(const int32_t* values, const double* multiplier,
                                                             int16_t* out) {
  const __m256d bias = _mm256_set1_pd(16384.5);
  const __m256i unbias = _mm256_set1_epi32(16384);
  __m256i m[8];
  for (int32_t r = 0; r < 8; ++r) {
    __m128i q[2];
    for (int32_t i = 0; i < 2; ++i) {
      const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8 * r + 4 * i)));
      const __m256d t = _mm256_add_pd(_mm256_mul_pd(v, _mm256_loadu_pd(multiplier + 8 * r + 4 * i)), bias);
      q[i] = _mm256_cvttpd_epi32(t);
    }
    m[r] = _mm256_sub_epi32(_mm256_set_m128i(q[1], q[0]), unbias);
  }
  SimdStoreLow16(m, out);
}

// (factor x v + 2^14) >> 15 for eight values v.
VEKBHJ_AVX2 __m256i SimdRgbTerm(__m256i v, int32_t factor) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(factor)), _mm256_set1_epi32(1 << 14)),
                           15);
}

// The byte shuffles that put the blue, green and red of four pixels of a 128-bit half each in
// its own 32-bit lane.
template <int32_t Bytes>
struct BgrLanes {
  __m256i blue, green, red;
  VEKBHJ_AVX2 BgrLanes() {
    blue = Bytes == 3 ? _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3,
                                         -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1)
                      : _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1, 4,
                                         -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m256i next = _mm256_set1_epi8(1);
    green = _mm256_or_si256(_mm256_add_epi8(blue, next), _mm256_cmpgt_epi8(_mm256_setzero_si256(), blue));
    red = _mm256_or_si256(_mm256_add_epi8(green, next), _mm256_cmpgt_epi8(_mm256_setzero_si256(), blue));
  }
};

// Y (level-shifted), Cb and Cr of the eight pixels at p.
template <int32_t Bytes>
VEKBHJ_AVX2 void SimdBgrEight(const RgbFactors& t, const BgrLanes<Bytes>& lanes, const uint8_t* p, __m256i* vy,
                              __m256i* vb, __m256i* vr) {
  // Three-byte pixels are read 16 bytes from every fourth one: 4 bytes past the eighth.
  const __m256i px = Bytes == 3 ? _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                                      reinterpret_cast<const __m128i*>(p))
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_shuffle_epi8(px, lanes.blue), g = _mm256_shuffle_epi8(px, lanes.green);
  const __m256i r = _mm256_shuffle_epi8(px, lanes.red);
  *vy = _mm256_add_epi32(_mm256_add_epi32(SimdRgbTerm(r, t.factor[0]), SimdRgbTerm(g, t.factor[1])),
                         _mm256_add_epi32(SimdRgbTerm(b, t.factor[2]), _mm256_set1_epi32(-32768)));
  *vb = _mm256_add_epi32(_mm256_add_epi32(SimdRgbTerm(r, t.factor[3]), SimdRgbTerm(g, t.factor[4])),
                         SimdRgbTerm(b, t.factor[5]));
  *vr = _mm256_add_epi32(_mm256_add_epi32(SimdRgbTerm(r, t.factor[5]), SimdRgbTerm(g, t.factor[6])),
                         SimdRgbTerm(b, t.factor[7]));
}

template <int32_t Bytes>
__attribute__((target("avx2"))) int32_t BgrToYccAvx2(const RgbFactors& t, const uint8_t* p, int32_t n, int32_t* y,
                                                      int32_t* cb, int32_t* cr) {
  const BgrLanes<Bytes> lanes;
  const int32_t margin = Bytes == 3 ? 2 : 0;
  int32_t j = 0;
  for (; j + 8 + margin <= n; j += 8, p += 8 * Bytes) {
    __m256i vy, vb, vr;
    SimdBgrEight<Bytes>(t, lanes, p, &vy, &vb, &vr);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), vy);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j), vb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j), vr);
  }
  return j;
}

// Sixteen chroma samples (a: the first eight, b: the next) reduced to eight, one a pair:
// centred, the pair's mean truncated toward zero; else its first sample.
template <bool Centred>
VEKBHJ_AVX2 __m256i SimdHalvePairs(__m256i a, __m256i b) {
  if (Centred) {
    const __m256i s = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_srli_epi32(s, 31)), 1);
  }
  const __m256 even = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(even), 0xD8);
}

template <int32_t Bytes, bool Centred>
__attribute__((target("avx2"))) int32_t BgrToYccHalvesAvx2(const RgbFactors& t, const uint8_t* p, int32_t n,
                                                            int32_t* y, int32_t* cb, int32_t* cr) {
  const BgrLanes<Bytes> lanes;
  const int32_t margin = Bytes == 3 ? 2 : 0;
  int32_t j = 0;
  for (; j + 16 + margin <= n; j += 16, p += 16 * Bytes) {
    __m256i y0, b0, r0, y1, b1, r1;
    SimdBgrEight<Bytes>(t, lanes, p, &y0, &b0, &r0);
    SimdBgrEight<Bytes>(t, lanes, p + 8 * Bytes, &y1, &b1, &r1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), y0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j + 8), y1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j / 2), SimdHalvePairs<Centred>(b0, b1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j / 2), SimdHalvePairs<Centred>(r0, r1));
  }
  return j;
}

// The conversion in 16-bit lanes, sixteen pixels a step (AVX-512 VBMI gathers their bytes):
// each factor f = 2^15 h + l with l in 0 .. 2^15 - 1, so that (f v + 2^14) >> 15 =
// h v + ((l v + 2^14) >> 15), the second term exactly what vpmulhrsw gives for v and l. The
// sums are taken modulo 2^16: exact where the colour table's Y, Cb and Cr lie within 16 bits
// (Wide16Fits), which then widens them to the 32-bit samples.
bool Wide16Fits(const RgbFactors& t) {
  const auto term = [&](int32_t k, int32_t v) { return (int64_t{t.factor[k]} * v + (1 << 14)) >> 15; };
  // Each term is monotone in its byte: a sum's bounds come from bytes 0 and 255.
  const auto fits = [&](int32_t k0, int32_t k1, int32_t k2, int64_t offset) {
    int64_t low = offset, high = offset;
    for (const int32_t k : {k0, k1, k2}) {
      low += std::min(term(k, 0), term(k, 255));
      high += std::max(term(k, 0), term(k, 255));
    }
    return low >= INT16_MIN && high <= INT16_MAX;
  };
  for (int32_t k = 0; k < 8; ++k) {
    // h v must stay within 16 bits too, so that its low 16 bits carry it.
    if ((t.factor[k] >> 15) < -128 || (t.factor[k] >> 15) > 255) return false;
  }
  return fits(0, 1, 2, -32768) && fits(3, 4, 5, 0) && fits(5, 6, 7, 0);
}

// Wide16Fits of the encoder's own table decided once.
bool WideColour(const RgbFactors& t) {
  static const RgbFactors* const known = EncoderColourTable();
  static const bool knownFits = known && Wide16Fits(*known);
  return &t == known ? knownFits : Wide16Fits(t);
}

// Byte gathers of 16 pixels (blue, green, red) from two 32-byte reads, the first at the first
// pixel, the second 32 bytes on (4-byte pixels) or 16 (3-byte pixels), each byte into the low
// half of a word; row 3 + c: the even pixels' bytes of channel c, twice (words 0-7 and 8-15).
struct PixelGathers {
  alignas(32) uint8_t index[6][32];
};
constexpr PixelGathers MakePixelGathers(int32_t bytes) {
  PixelGathers g{};
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t whole = bytes * i + c, even = bytes * (2 * (i % 8)) + c;
      const auto place = [&](int32_t k) { return static_cast<uint8_t>(k < 32 ? k : 32 + (k - (bytes == 4 ? 32 : 16))); };
      g.index[c][2 * i] = place(whole);
      g.index[3 + c][2 * i] = place(even);
    }
  }
  return g;
}
constexpr PixelGathers kPixelGathers[2] = {MakePixelGathers(3), MakePixelGathers(4)};

// Halves 0: Cb and Cr of every pixel (BgrToYcc); 1: of the even pixels; 2: each pair's mean
// (BgrToYccHalves, not centred and centred).
template <int32_t Bytes, int32_t Halves>
VEKBHJ_AVX512_TARGET int32_t BgrToYccWide(const RgbFactors& t, const uint8_t* p, int32_t n, int32_t* y, int32_t* cb,
                                          int32_t* cr) {
  const PixelGathers& g = kPixelGathers[Bytes == 4];
  __m256i high[8], low[8];
  for (int32_t k = 0; k < 8; ++k) {
    high[k] = _mm256_set1_epi16(static_cast<int16_t>(t.factor[k] >> 15));
    low[k] = _mm256_set1_epi16(static_cast<int16_t>(t.factor[k] & 0x7FFF));
  }
  // The even pixels' Cb (words 0-7) and Cr (words 8-15) in one vector.
  __m256i pairHigh[3], pairLow[3];
  for (int32_t c = 0; c < 3; ++c) {
    pairHigh[c] = _mm256_permute2x128_si256(high[3 + c], high[5 + c], 0x20);
    pairLow[c] = _mm256_permute2x128_si256(low[3 + c], low[5 + c], 0x20);
  }
  const auto term = [&](__m256i v, __m256i h, __m256i l) VEKBHJ_AVX512_LAMBDA {
    return _mm256_add_epi16(_mm256_mullo_epi16(v, h), _mm256_mulhrs_epi16(v, l));
  };
  const auto gather = [&](__m256i a, __m256i b, int32_t row) VEKBHJ_AVX512_LAMBDA {
    return _mm256_maskz_permutex2var_epi8(0x55555555u, a, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.index[row])),
                                          b);
  };
  const __m256i shift = _mm256_set1_epi16(INT16_MIN);
  const int32_t margin = Bytes == 3 ? 2 : 0;
  int32_t j = 0;
  for (; j + 16 + margin <= n; j += 16, p += 16 * Bytes) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (Bytes == 4 ? 32 : 16)));
    const __m256i vb = gather(a, b, 0), vg = gather(a, b, 1), vr = gather(a, b, 2);
    const __m256i vy = _mm256_add_epi16(_mm256_add_epi16(term(vr, high[0], low[0]), term(vg, high[1], low[1])),
                                        _mm256_add_epi16(term(vb, high[2], low[2]), shift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(vy)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(vy, 1)));
    if constexpr (Halves == 0) {
      const __m256i vcb = _mm256_add_epi16(_mm256_add_epi16(term(vr, high[3], low[3]), term(vg, high[4], low[4])),
                                           term(vb, high[5], low[5]));
      const __m256i vcr = _mm256_add_epi16(_mm256_add_epi16(term(vr, high[5], low[5]), term(vg, high[6], low[6])),
                                           term(vb, high[7], low[7]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(vcb)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(vcb, 1)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(vcr)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(vcr, 1)));
    } else if constexpr (Halves == 2) {
      // Each pair's sum in 32 bits, its mean truncated toward zero.
      const __m256i ones = _mm256_set1_epi16(1);
      const auto mean = [&](__m256i c) VEKBHJ_AVX512_LAMBDA {
        const __m256i sum = _mm256_madd_epi16(c, ones);
        return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_srli_epi32(sum, 31)), 1);
      };
      const __m256i vcb = _mm256_add_epi16(_mm256_add_epi16(term(vr, high[3], low[3]), term(vg, high[4], low[4])),
                                           term(vb, high[5], low[5]));
      const __m256i vcr = _mm256_add_epi16(_mm256_add_epi16(term(vr, high[5], low[5]), term(vg, high[6], low[6])),
                                           term(vb, high[7], low[7]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j / 2), mean(vcb));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j / 2), mean(vcr));
    } else {
      const __m256i eb = gather(a, b, 3), eg = gather(a, b, 4), er = gather(a, b, 5);
      const __m256i c = _mm256_add_epi16(_mm256_add_epi16(term(er, pairHigh[0], pairLow[0]), term(eg, pairHigh[1], pairLow[1])),
                                         term(eb, pairHigh[2], pairLow[2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j / 2), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(c)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j / 2), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(c, 1)));
    }
  }
  return j;
}

__attribute__((target("avx2"))) void Replicate22Avx2(const int32_t* src, int32_t* dst, int32_t stride) {
  const __m256i left = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i right = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  for (int32_t r = 0; r < 8; ++r) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * r));
    const __m256i a = _mm256_permutevar8x32_epi32(v, left), b = _mm256_permutevar8x32_epi32(v, right);
    int32_t* row = dst + static_cast<ptrdiff_t>(2 * r) * stride;
    int32_t* next = row + stride;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 8), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + 8), b);
  }
}

}  // namespace

void Replicate22(const int32_t* src, int32_t* dst, int32_t stride) { Replicate22Avx2(src, dst, stride); }
// The zigzag scan's byte shuffles: entry [h][r] takes from natural row r (in both lanes) the
// terms of zigzag positions 16h .. 16h + 7 (low lane) and 16h + 8 .. 16h + 15 (high lane) that
// lie in that row, every other byte zero.
struct ZigzagShuffles {
  alignas(32) int8_t bytes[4][8][32];
};
constexpr ZigzagShuffles MakeZigzagShuffles() {
  ZigzagShuffles t{};
  for (int32_t h = 0; h < 4; ++h) {
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t natural = VekBHJZigzag[16 * h + j];
        const bool here = natural / 8 == r;
        const int32_t lane = (j / 8) * 16 + (j % 8) * 2;
        t.bytes[h][r][lane] = here ? static_cast<int8_t>((natural % 8) * 2) : int8_t{-128};
        t.bytes[h][r][lane + 1] = here ? static_cast<int8_t>((natural % 8) * 2 + 1) : int8_t{-128};
      }
    }
  }
  return t;
}
constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

// Output h's sixteen terms from the natural rows first .. last (the rows its positions use).
template <int32_t h, int32_t first, int32_t last>
VEKBHJ_AVX2 __m256i SimdZigzagSixteen(const int16_t* block) {
  __m256i v = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int32_t r = first; r <= last; ++r) {
    const __m256i row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagShuffles.bytes[h][r]));
    v = _mm256_or_si256(v, _mm256_shuffle_epi8(row, shuffle));
  }
  return v;
}

__attribute__((target("avx2"))) uint64_t ZigzagMaskAvx2(const int16_t* block, int16_t* zz, bool* minimum) {
  const __m256i z0 = SimdZigzagSixteen<0, 0, 4>(block);
  const __m256i z1 = SimdZigzagSixteen<1, 0, 6>(block);
  const __m256i z2 = SimdZigzagSixteen<2, 1, 7>(block);
  const __m256i z3 = SimdZigzagSixteen<3, 3, 7>(block);
  _mm256_store_si256(reinterpret_cast<__m256i*>(zz), z0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(zz + 16), z1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(zz + 32), z2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(zz + 48), z3);
  const __m256i zero = _mm256_setzero_si256();
  // Each pair of compares packed to bytes (the lanes' halves put back in order): one bit a term.
  const auto zeros = [&](__m256i a, __m256i b) VEKBHJ_AVX2_LAMBDA {
    const __m256i packed = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
  };
  const uint64_t mask = ~((static_cast<uint64_t>(zeros(z2, z3)) << 32) | zeros(z0, z1));
  // The DC term (position 0) may be -32768 without consequence; only AC terms count.
  const __m256i low = _mm256_set1_epi16(INT16_MIN);
  const __m256i dcOff = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i any = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi16(z0, low), dcOff), _mm256_cmpeq_epi16(z1, low)),
      _mm256_or_si256(_mm256_cmpeq_epi16(z2, low), _mm256_cmpeq_epi16(z3, low)));
  *minimum = !_mm256_testz_si256(any, any);
  return mask & ~uint64_t{1};
}

// The zigzag scan as two word permutes of the block's two halves: entry [h][j] is the natural
// place of zigzag position 32h + j.
struct ZigzagWords {
  alignas(64) int16_t index[2][32];
};
constexpr ZigzagWords MakeZigzagWords() {
  ZigzagWords t{};
  for (int32_t k = 0; k < 64; ++k) t.index[k / 32][k % 32] = static_cast<int16_t>(VekBHJZigzag[k]);
  return t;
}
constexpr ZigzagWords kZigzagWords = MakeZigzagWords();

VEKBHJ_AVX512_TARGET uint64_t ZigzagMaskAvx512(const int16_t* block, int16_t* zz, bool* minimum) {
  const __m512i a = _mm512_loadu_si512(block), b = _mm512_loadu_si512(block + 32);
  const __m512i z0 = _mm512_permutex2var_epi16(a, _mm512_load_si512(kZigzagWords.index[0]), b);
  const __m512i z1 = _mm512_permutex2var_epi16(a, _mm512_load_si512(kZigzagWords.index[1]), b);
  _mm512_storeu_si512(zz, z0);
  _mm512_storeu_si512(zz + 32, z1);
  const uint64_t mask = (uint64_t{_mm512_test_epi16_mask(z1, z1)} << 32) | _mm512_test_epi16_mask(z0, z0);
  // The DC term (position 0) may be -32768 without consequence; only AC terms count.
  const __m512i low = _mm512_set1_epi16(INT16_MIN);
  *minimum = (_mm512_mask_cmpeq_epi16_mask(0xFFFFFFFEu, z0, low) | _mm512_cmpeq_epi16_mask(z1, low)) != 0;
  return mask & ~uint64_t{1};
}

namespace {

__attribute__((target("avx2"))) uint64_t FlatBlockMaskAvx2(const int32_t* samples, int32_t pitch, int32_t count) {
  uint64_t mask = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* block = samples + 8 * static_cast<ptrdiff_t>(i);
    const __m256i first = _mm256_set1_epi32(block[0]);
    __m256i same = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), first);
    for (int32_t r = 1; r < 8; ++r)
      same = _mm256_and_si256(
          same, _mm256_cmpeq_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + static_cast<ptrdiff_t>(r) * pitch)), first));
    mask |= static_cast<uint64_t>(_mm256_movemask_epi8(same) == -1) << i;
  }
  return mask;
}

VEKBHJ_AVX512_TARGET uint64_t FlatBlockMaskAvx512(const int32_t* samples, int32_t pitch, int32_t count) {
  // Each block's first sample across its eight lanes.
  const __m512i firsts = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
  uint64_t mask = 0;
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const int32_t* pair = samples + 8 * static_cast<ptrdiff_t>(i);
    const __m512i top = _mm512_loadu_si512(pair);
    const __m512i first = _mm512_maskz_permutexvar_epi32(0xFFFF, firsts, top);  // (the plain form warns: GCC 12)
    __mmask16 same = _mm512_cmpeq_epi32_mask(top, first);
    for (int32_t r = 1; r < 8; ++r)
      same = _mm512_mask_cmpeq_epi32_mask(same, _mm512_loadu_si512(pair + static_cast<ptrdiff_t>(r) * pitch), first);
    const uint32_t bits = same;
    mask |= (static_cast<uint64_t>((bits & 0xFFu) == 0xFFu) | static_cast<uint64_t>((bits >> 8) == 0xFFu) << 1) << i;
  }
  if (i < count) mask |= FlatBlockMaskAvx2(samples + 8 * static_cast<ptrdiff_t>(i), pitch, count - i) << i;
  return mask;
}

}  // namespace

void ForwardDCT(const int32_t* samples, int32_t pitch, int32_t* out) { ForwardDctAvx2(samples, pitch, out); }
uint64_t FlatBlockMask(const int32_t* samples, int32_t pitch, int32_t count) {
  count = std::min(count, 64);
  if (count <= 0) return 0;
  if (!Available()) return FlatBlockMaskPlain(samples, pitch, count);
  if (s_bWideForms && WideAvailable()) return FlatBlockMaskAvx512(samples, pitch, count);
  return FlatBlockMaskAvx2(samples, pitch, count);
}
uint64_t ZigzagMask(const int16_t* block, int16_t* zz, bool* minimum) {
  if (s_bWideForms && WideAvailable()) return ZigzagMaskAvx512(block, zz, minimum);
  return ZigzagMaskAvx2(block, zz, minimum);
}
void QuantizeReciprocal(const int32_t* values, const int32_t* reciprocal, int16_t* out) {
  QuantizeReciprocalAvx2(values, reciprocal, out);
}
void ForwardDctQuantizeReciprocal(const int32_t* samples, int32_t pitch, const int32_t* reciprocal, int16_t* out) {
  if (s_bWideForms && WideAvailable()) return ForwardDctQuantizeReciprocalAvx512(samples, pitch, reciprocal, out);
  ForwardDctQuantizeReciprocalAvx2(samples, pitch, reciprocal, out);
}
void ForwardDctQuantizeReciprocalRow(const int32_t* samples, int32_t pitch, int32_t count, const int32_t* reciprocal,
                                     int16_t* out) {
  int32_t i = 0;
  if (s_bWideForms && WideAvailable()) {
    for (; i + 2 <= count; i += 2) ForwardDctQuantizeReciprocalPairAvx512(samples + 8 * i, pitch, reciprocal, out + 64 * i);
    if (i < count) ForwardDctQuantizeReciprocalAvx512(samples + 8 * i, pitch, reciprocal, out + 64 * i);
    return;
  }
  for (; i < count; ++i) ForwardDctQuantizeReciprocalAvx2(samples + 8 * i, pitch, reciprocal, out + 64 * i);
}
void QuantizeDivisor(const int32_t* values, const int32_t* divisor, int16_t* out) {
  QuantizeDivisorAvx2(values, divisor, out);
}
void QuantizeMultiplier(const int32_t* values, const double* multiplier, int16_t* out) {
  QuantizeMultiplierAvx2(values, multiplier, out);
}
int32_t BgrToYcc(const RgbFactors& table, const uint8_t* pixels, int32_t bytes, int32_t n, int32_t* y, int32_t* cb,
                 int32_t* cr) {
  if (s_bWideForms && WideAvailable() && WideColour(table)) {
    // Sixteen pixels a step; a last eight by the AVX2 form.
    const int32_t done =
        bytes == 3 ? BgrToYccWide<3, 0>(table, pixels, n, y, cb, cr) : BgrToYccWide<4, 0>(table, pixels, n, y, cb, cr);
    const uint8_t* rest = pixels + static_cast<ptrdiff_t>(done) * bytes;
    return done + (bytes == 3 ? BgrToYccAvx2<3>(table, rest, n - done, y + done, cb + done, cr + done)
                              : BgrToYccAvx2<4>(table, rest, n - done, y + done, cb + done, cr + done));
  }
  return bytes == 3 ? BgrToYccAvx2<3>(table, pixels, n, y, cb, cr) : BgrToYccAvx2<4>(table, pixels, n, y, cb, cr);
}
int32_t BgrToYccHalves(const RgbFactors& table, const uint8_t* pixels, int32_t bytes, int32_t n, bool centred,
                       int32_t* y, int32_t* cb, int32_t* cr) {
  if (s_bWideForms && WideAvailable() && WideColour(table)) {
    if (bytes == 3)
      return centred ? BgrToYccWide<3, 2>(table, pixels, n, y, cb, cr) : BgrToYccWide<3, 1>(table, pixels, n, y, cb, cr);
    return centred ? BgrToYccWide<4, 2>(table, pixels, n, y, cb, cr) : BgrToYccWide<4, 1>(table, pixels, n, y, cb, cr);
  }
  if (bytes == 3)
    return centred ? BgrToYccHalvesAvx2<3, true>(table, pixels, n, y, cb, cr)
                   : BgrToYccHalvesAvx2<3, false>(table, pixels, n, y, cb, cr);
  return centred ? BgrToYccHalvesAvx2<4, true>(table, pixels, n, y, cb, cr)
                 : BgrToYccHalvesAvx2<4, false>(table, pixels, n, y, cb, cr);
}

bool Available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

bool WideAvailable() {
  static const bool wide = Available() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512vbmi");
  return wide;
}

void IDCT(const int16_t* block, const int32_t* multiplier, int32_t* out, int32_t pitch) {
  IdctAvx2<true>(block, multiplier, out, pitch);
}

void IDCTLoops(const int16_t* block, const int32_t* multiplier, int32_t* out, int32_t pitch) {
  IdctAvx2<false>(block, multiplier, out, pitch);
}

int32_t YccToBgr(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                 uint8_t* dst) {
  return YccPackAvx2(table, y, cb, cr, n, dst);
}

int32_t YccToBgrByShifts(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                         uint8_t* dst) {
  return YccAvx2<false>(table, y, cb, cr, n, dst);
}

int32_t YccRows420(const YccTable& table, const int32_t* const* luma, const int32_t* cb, const int32_t* cr, int32_t n,
                   uint8_t* const* dst, int32_t rows) {
  return YccRows420Avx2(table, luma, cb, cr, n, dst, rows);
}

void YccUnit420(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch) {
  YccUnit420Avx2(table, blocks, dst, pitch);
}

void YccUnit420Bgra(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch) {
  if (((reinterpret_cast<uintptr_t>(dst) | static_cast<uintptr_t>(pitch)) & 31) == 0) {
    YccUnit420Avx2<true, true>(table, blocks, dst, pitch);
    _mm_sfence();
  } else {
    YccUnit420Avx2<true>(table, blocks, dst, pitch);
  }
}

void YccUnit422(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch) {
  YccUnit422Avx2<false>(table, blocks, dst, pitch);
}

void YccUnit422Bgra(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch) {
  YccUnit422Avx2<true>(table, blocks, dst, pitch);
}

void GreyBlockBgra(const int32_t* block, uint8_t* dst, ptrdiff_t pitch) { GreyBlockBgraAvx2(block, dst, pitch); }

int32_t YccToBgra(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                  uint8_t* dst) {
  return YccAvx2<true>(table, y, cb, cr, n, dst);
}

bool ScaledIDCT(int32_t n, bool even6, const int32_t* multiplier, const int16_t* coef, int16_t* out) {
  if (n == 8) return ScaledIdctAvx2<8, false>(multiplier, coef, out);
  if (n == 6) return even6 ? ScaledIdctAvx2<6, true>(multiplier, coef, out) : ScaledIdctAvx2<6, false>(multiplier, coef, out);
  if (n == 4) return even6 ? ScaledIdctAvx2<4, true>(multiplier, coef, out) : ScaledIdctAvx2<4, false>(multiplier, coef, out);
  if (n == 2) return ScaledIdctAvx2<2, false>(multiplier, coef, out);
  return false;
}

#else

uint64_t FlatBlockMask(const int32_t* samples, int32_t pitch, int32_t count) {
  return FlatBlockMaskPlain(samples, pitch, std::min(count, 64));
}
bool Available() { return false; }
bool WideAvailable() { return false; }
void IDCT(const int16_t*, const int32_t*, int32_t*, int32_t) {}
void IDCTLoops(const int16_t*, const int32_t*, int32_t*, int32_t) {}
int32_t YccToBgr(const YccTable&, const int32_t*, const int32_t*, const int32_t*, int32_t, uint8_t*) { return 0; }
int32_t YccToBgrByShifts(const YccTable&, const int32_t*, const int32_t*, const int32_t*, int32_t, uint8_t*) {
  return 0;
}
void YccUnit420(const YccTable&, const int32_t (*)[64], uint8_t*, ptrdiff_t) {}
void YccUnit420Bgra(const YccTable&, const int32_t (*)[64], uint8_t*, ptrdiff_t) {}
void YccUnit422(const YccTable&, const int32_t (*)[64], uint8_t*, ptrdiff_t) {}
void YccUnit422Bgra(const YccTable&, const int32_t (*)[64], uint8_t*, ptrdiff_t) {}
void GreyBlockBgra(const int32_t*, uint8_t*, ptrdiff_t) {}
int32_t YccRows420(const YccTable&, const int32_t* const*, const int32_t*, const int32_t*, int32_t, uint8_t* const*,
                   int32_t) {
  return 0;
}
int32_t YccToBgra(const YccTable&, const int32_t*, const int32_t*, const int32_t*, int32_t, uint8_t*) { return 0; }
bool ScaledIDCT(int32_t, bool, const int32_t*, const int16_t*, int16_t*) { return false; }
void Replicate22(const int32_t*, int32_t*, int32_t) {}
void ForwardDCT(const int32_t*, int32_t, int32_t*) {}
void QuantizeReciprocal(const int32_t*, const int32_t*, int16_t*) {}
void ForwardDctQuantizeReciprocal(const int32_t*, int32_t, const int32_t*, int16_t*) {}
void ForwardDctQuantizeReciprocalRow(const int32_t*, int32_t, int32_t, const int32_t*, int16_t*) {}
void QuantizeDivisor(const int32_t*, const int32_t*, int16_t*) {}
void QuantizeMultiplier(const int32_t*, const double*, int16_t*) {}
int32_t BgrToYcc(const RgbFactors&, const uint8_t*, int32_t, int32_t, int32_t*, int32_t*, int32_t*) { return 0; }
int32_t BgrToYccHalves(const RgbFactors&, const uint8_t*, int32_t, int32_t, bool, int32_t*, int32_t*, int32_t*) {
  return 0;
}

#endif

}  // namespace VekBHJSimd
