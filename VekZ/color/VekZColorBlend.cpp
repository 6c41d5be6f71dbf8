/*
 * Blends 32-bit pixels, singly or in rows, through tables of 256 destination by 256 source values
 * for blue, green and red, while a fourth table turns the source's alpha into a fixed-point
 * weight. Init or InitIndividualRange stores the mode and fills the tables from formula tables
 * made once per process; the mode's low byte names the formula and bits 12 to 15 the way Blend
 * mixes. BlendWithAlpha composites instead, and BlendZoom resamples a row for two of the kinds.
 * Tables with equal contents may share storage, so borrowers must be emptied before their owner is
 * freed. Set-up comes first: the table-driven kinds leave pixels unchanged while tables are
 * missing.
 */
#include "VekZColorBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
// Lane forms of the long-row loops: SSE2 on x86-64 (every such processor has it), AVX2 where
// the compiler takes target attributes and the processor has it.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define VEKZ_BLEND_LANES 1
#else
#define VEKZ_BLEND_LANES 0
#endif
#if VEKZ_BLEND_LANES && defined(__GNUC__)
#include <immintrin.h>
#define VEKZ_BLEND_EIGHT 1
#else
#define VEKZ_BLEND_EIGHT 0
#endif

#include "VekZColor.h"
#include "VekZDiv.h"
#include "VekZFileFormat.h"

namespace {
// One result byte for each pair of destination and source value, found at d * 256 + s.
constexpr uint32_t kBlendTableSize = 65536;
constexpr uint32_t kBlendRangeSize = 256;
// The alpha table holds 256 weights of 32 bits but is kept as bytes, hence the factor 4.
constexpr uint32_t kBlendAlphaBytes = 256 * 4;

inline uint8_t BlendClamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A range of 255 throughout has the same effect as no range, so InitIndividualRange uses this test
// to avoid storing it.
bool BlendAllOnes(const unsigned char* range) {
  for (uint32_t i = 0; i < kBlendRangeSize; ++i)
    if (range[i] != 255) return false;
  return true;
}

// Weight of an alpha through a table known to hold 256 entries.
inline uint32_t BlendWeight(const unsigned char* alpha, uint8_t a) {
  uint32_t w;
  // memcpy reads the 32-bit weight out of a byte table without asking for any alignment of it.
  std::memcpy(&w, alpha + a * 4u, 4);
  return w;
}

// The fast divider's quotient: (m * floor(2^31 / d)) >> 31, which may fall one below m / d.
inline uint32_t BlendFastDiv(uint64_t m, uint32_t d) { return static_cast<uint32_t>((m * ((1ull << 31) / d)) >> 31); }

#if VEKZ_BLEND_LANES
// Rows that overlap only in part must go pixel by pixel, as the general loops do.
inline bool BlendRowsApart(const void* src, const void* dst, int32_t count) {
  // Identical rows pass as well: a step loads its source and destination pixels before it stores,
  // so blending a row onto itself cannot feed a result back in.
  const auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t n = static_cast<uintptr_t>(count) * 4u;
  return s == d || s + n <= d || d + n <= s;
}

// The alpha weights as multiples k of one alpha step (k = 0..255), as the opacity forms of
// InitAlphaLUT make them. False when some weight is not such a multiple.
bool BlendStepWeights(const unsigned char* alpha, uint8_t* k) {
  // The blending in 16-bit lanes has room for a weight of 0 to 255 but not for the full
  // fixed-point one, so a table with a single weight that doesn't reduce this way sends the row to
  // the general loop.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t w = BlendWeight(alpha, static_cast<uint8_t>(i));
    if (w % VekZColorBlend::kAlphaStep != 0 || w > VekZColorBlend::kAlphaFull) return false;
    k[i] = static_cast<uint8_t>(w / VekZColorBlend::kAlphaStep);
  }
  return true;
}

// Kind 1 over four pixels a step, for weights k * 32897: with x = k t + (255 - k) d (below
// 2^16), (32897 k t + 32897 (255 - k) d) >> 23 is the high half of x * 32897 shifted by 7.
// Returns how many pixels it did (a multiple of four); the caller does the rest. With plain
// weights (k = alpha) the alpha lane is taken from the source as it stands.
template <bool kPlainWeights>
int32_t BlendKind1Lanes(const unsigned char* T0, const unsigned char* T1, const unsigned char* T2, const uint8_t* k,
                        const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), step = _mm_set1_epi16(-32639);  // 32897
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  auto tablesOf = [&](uint64_t idx) -> uint32_t {
    // idx: four 16-bit lanes d << 8 | s for blue, green, red, alpha.
    const uint32_t low = static_cast<uint32_t>(idx), high = static_cast<uint32_t>(idx >> 32);
    // Each 16-bit lane already is the table index d * 256 + s, so no arithmetic is needed before
    // the three look-ups. The results are packed back in blue, green, red order.
    const uint32_t t = uint32_t{T0[low & 0xFFFF]} | uint32_t{T1[low >> 16]} << 8 | uint32_t{T2[high & 0xFFFF]} << 16;
    if constexpr (kPlainWeights) return t;
    return t | uint32_t{k[(high >> 16) & 0xFF]} << 24;
  };
  auto mix = [&](__m128i t, __m128i d) {
    // t: table results with k in the alpha lane; d: destination, both 16-bit lanes.
    const __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xFF), 0xFF);
    // The two weights add up to 255, so x is at most 255 * 255 = 65025 and the low 16 bits of the
    // products lose nothing.
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(w, t), _mm_mullo_epi16(_mm_sub_epi16(full, w), d));
    // Taking the high half and shifting by 7 gives the general loop's shift by 23. With w = 128, t
    // = 200 and d = 100, x is 38300, the high half of 38300 * 32897 is 19225, and 19225 >> 7 is
    // 150.
    return _mm_srli_epi16(_mm_mulhi_epu16(x, step), 7);
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Interleaving puts the source byte low and the destination byte high in each 16-bit lane,
    // which is the form tablesOf expects. Each 64-bit half then holds one pixel.
    const __m128i lo = _mm_unpacklo_epi8(s, d), hi = _mm_unpackhi_epi8(s, d);
    const uint32_t t0 = tablesOf(static_cast<uint64_t>(_mm_cvtsi128_si64(lo)));
    const uint32_t t1 = tablesOf(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lo, lo))));
    const uint32_t t2 = tablesOf(static_cast<uint64_t>(_mm_cvtsi128_si64(hi)));
    const uint32_t t3 = tablesOf(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(hi, hi))));
    __m128i t = _mm_set_epi32(static_cast<int32_t>(t3), static_cast<int32_t>(t2), static_cast<int32_t>(t1),
                              static_cast<int32_t>(t0));
    // With plain weights the weight equals the source alpha, so the alpha byte is copied here and
    // the look-up in k is saved.
    if constexpr (kPlainWeights) t = _mm_or_si128(t, _mm_and_si128(alphaMask, s));
    const __m128i qlo = mix(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i qhi = mix(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(d, zero));
    // The alpha lane was mixed along with the colours, but that result is dropped: the destination
    // keeps its own alpha, as in the general loop.
    const __m128i out = _mm_or_si128(_mm_andnot_si128(alphaMask, _mm_packus_epi16(qlo, qhi)), _mm_and_si128(alphaMask, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  return i;
}

// Compositing over four pixels a step, in floating point where every step is exact: the
// weights and sums are integers below 2^24 (floats), floor(2^31 / A) comes from a correctly
// rounded division (never within 1 / A of the next integer) and its product with a sum stays
// below 2^47 (doubles). So each channel is the fast divider's ((d wd + 255 a s) floor(2^31 / A))
// >> 31 to the bit. Sources of opacity 0 leave their pixels as they were. Returns how many
// pixels it did (a multiple of four).
template <bool kPlainOpacity>
int32_t BlendOverLanes(const uint8_t* opacity, const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) {
  const __m128i byte = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
  const __m128i step = _mm_set1_epi32(32897), bias = _mm_set1_epi32(254);
  const __m128 full = _mm_set1_ps(255.0f);
  const __m128d two31 = _mm_set1_pd(2147483648.0), inv31 = _mm_set1_pd(1.0 / 2147483648.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i ai;
    if constexpr (kPlainOpacity)
      ai = _mm_srli_epi32(s, 24);
    else
      ai = _mm_set_epi32(opacity[src[i + 3].a], opacity[src[i + 2].a], opacity[src[i + 1].a], opacity[src[i].a]);
    const __m128 a = _mm_cvtepi32_ps(ai), dA = _mm_cvtepi32_ps(_mm_srli_epi32(d, 24));
    // This is 255 times the combined alpha. It lies between 255 and 65025 unless both alphas are
    // 0.
    const __m128 A = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(a, dA), full), _mm_mul_ps(a, dA));
    // The two weights add up to A, so a weighted sum of bytes is at most 255 * 65025 = 16581375.
    // That stays below 2^24, where a float still holds each integer exactly.
    const __m128 wd = _mm_mul_ps(_mm_sub_ps(full, a), dA), ws = _mm_mul_ps(full, a);
    // floor(2^31 / A) / 2^31 for pixels 0, 1 and 2, 3 (A = 0 only where the opacity is 0).
    const __m128d flo = _mm_mul_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_div_pd(two31, _mm_cvtps_pd(A)))), inv31);
    const __m128d fhi =
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_div_pd(two31, _mm_cvtps_pd(_mm_movehl_ps(A, A))))), inv31);
    // Extracts one colour byte of the four pixels, forms the weighted sum and multiplies it by the
    // factor in doubles, two pixels at a time. Truncation then stands in for the shift by 31.
    auto channel = [&](int32_t shift) {
      const __m128 sc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(s, _mm_cvtsi32_si128(shift)), byte));
      const __m128 dc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(d, _mm_cvtsi32_si128(shift)), byte));
      const __m128 num = _mm_add_ps(_mm_mul_ps(dc, wd), _mm_mul_ps(sc, ws));
      const __m128i vlo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(num), flo));
      const __m128i vhi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(num, num)), fhi));
      return _mm_unpacklo_epi64(vlo, vhi);
    };
    // Alpha (A + 254) / 255: below 2^16, so the high 16-bit halves stay 0 through mulhi.
    const __m128i oa = _mm_srli_epi32(_mm_mulhi_epu16(_mm_add_epi32(_mm_cvttps_epi32(A), bias), step), 7);
    const __m128i out = _mm_or_si128(_mm_or_si128(channel(0), _mm_slli_epi32(channel(8), 8)),
                                     _mm_or_si128(_mm_slli_epi32(channel(16), 16), _mm_slli_epi32(oa, 24)));
    // An opacity of 0 must give back the destination pixel untouched, which also covers the pixels
    // whose A was 0.
    const __m128i keep = _mm_cmpeq_epi32(ai, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out)));
  }
  return i;
}
#endif

#if VEKZ_BLEND_EIGHT
// The same compositing over eight pixels a step, for processors with AVX2 (chosen at run
// time); every step is the four-pixel form's, so the results are those to the bit.
template <bool kPlainOpacity>
__attribute__((target("avx2"))) int32_t BlendOverEight(const uint8_t* opacity, const _VEKZPIXEL32* src,
                                                       _VEKZPIXEL32* dst, int32_t count) {
  const __m256i byte = _mm256_set1_epi32(0xFF), zero = _mm256_setzero_si256();
  const __m256i step = _mm256_set1_epi32(32897), bias = _mm256_set1_epi32(254);
  const __m256 full = _mm256_set1_ps(255.0f);
  const __m256d two31 = _mm256_set1_pd(2147483648.0), inv31 = _mm256_set1_pd(1.0 / 2147483648.0);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i ai;
    if constexpr (kPlainOpacity)
      ai = _mm256_srli_epi32(s, 24);
    else
      ai = _mm256_set_epi32(opacity[src[i + 7].a], opacity[src[i + 6].a], opacity[src[i + 5].a], opacity[src[i + 4].a],
                            opacity[src[i + 3].a], opacity[src[i + 2].a], opacity[src[i + 1].a], opacity[src[i].a]);
    const __m256 a = _mm256_cvtepi32_ps(ai), dA = _mm256_cvtepi32_ps(_mm256_srli_epi32(d, 24));
    const __m256 A = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(a, dA), full), _mm256_mul_ps(a, dA));
    const __m256 wd = _mm256_mul_ps(_mm256_sub_ps(full, a), dA), ws = _mm256_mul_ps(full, a);
    // A double vector holds four values, so the low and the high four sums are converted apart and
    // need a factor vector each.
    const __m256d flo = _mm256_mul_pd(
        _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_div_pd(two31, _mm256_cvtps_pd(_mm256_castps256_ps128(A))))), inv31);
    const __m256d fhi = _mm256_mul_pd(
        _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_div_pd(two31, _mm256_cvtps_pd(_mm256_extractf128_ps(A, 1))))),
        inv31);
    // The result starts out as the alpha byte alone; the loop below adds blue, green and red at
    // their shifts of 0, 8 and 16.
    __m256i out = _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mulhi_epu16(_mm256_add_epi32(_mm256_cvttps_epi32(A), bias), step), 7), 24);
    for (int32_t c = 0; c < 3; ++c) {
      const __m128i shift = _mm_cvtsi32_si128(8 * c);
      const __m256 sc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(s, shift), byte));
      const __m256 dc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(d, shift), byte));
      const __m256 num = _mm256_add_ps(_mm256_mul_ps(dc, wd), _mm256_mul_ps(sc, ws));
      const __m128i vlo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(num)), flo));
      const __m128i vhi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(num, 1)), fhi));
      out = _mm256_or_si256(out, _mm256_sll_epi32(_mm256_set_m128i(vhi, vlo), shift));
    }
    const __m256i keep = _mm256_cmpeq_epi32(ai, zero);
    // The mask has all bits set in the pixels to keep, so the bytewise choice takes whole pixels
    // from d there and from out elsewhere.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(out, d, keep));
  }
  return i;
}

bool BlendHasEight() {
  // The processor is asked on the first call and the answer is kept, as the test runs for each
  // long row.
  static const bool eight = __builtin_cpu_supports("avx2") != 0;
  return eight;
}
#endif

// For alpha compositing, by source opacity a and destination alpha dA (index a * 256 + dA):
// the fast divider's factor floor(2^31 / A) and the composite alpha min(255, (A + 254) / 255),
// A = 255 a + 255 dA - a dA. Built once, then only read.
struct BlendOverTables {
  uint32_t m_fact[65536];
  uint8_t m_alpha[65536];
  static const BlendOverTables& Get() {
    // C++ runs the initialiser of a local static once even if threads meet here. The tables are
    // never freed, so the reference stays valid until the process ends.
    static const BlendOverTables* tables = [] {
      auto* t = new BlendOverTables;
      for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t dA = 0; dA < 256; ++dA) {
          // With a = 128 and dA = 128, A is 32640 + 32640 - 16384 = 48896. Its factor is 43919 and
          // its composite alpha (48896 + 254) / 255 = 192.
          const uint32_t A = 255 * a + 255 * dA - a * dA, k = a << 8 | dA;
          // A is 0 only when both alphas are 0; the entry is set to 0 to avoid the division and
          // BlendWithAlpha doesn't use it, since it looks up factors for opacities above 0.
          t->m_fact[k] = A ? static_cast<uint32_t>((1ull << 31) / A) : 0;
          t->m_alpha[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (A + 254) / 255));
        }
      return t;
    }();
    return *tables;
  }
};
}  // namespace

// ---- VekZLookUpTable ----

int32_t VekZLookUpTable::Init(uint32_t n) {
  // An owned buffer of the right size is used again with its old contents, whereas a new one from
  // CreateTable is zeroed. Callers must therefore fill the whole table themselves.
  if (m_ownBuffer && m_length == n && n != 0) {
    m_data = m_ownBuffer;
    return 1;
  }
  return CreateTable(n);
}

// The old storage goes first, so a length of 0 or a failed allocation leaves the table empty and
// returns 0.
int32_t VekZLookUpTable::CreateTable(uint32_t n) {
  DeleteTable();
  if (n == 0) return 0;
  m_ownBuffer = new (std::nothrow) unsigned char[n]();
  if (!m_ownBuffer) return 0;
  m_data = m_ownBuffer;
  m_length = n;
  return 1;
}

// Borrows the other table's bytes: m_ownBuffer stays null, so this table won't free them. The
// lender must outlive the borrowing and must not be resized or emptied meanwhile. Returns 0 and
// leaves this table empty if the other one has no data.
int32_t VekZLookUpTable::Handle(const VekZLookUpTable& other) {
  if (&other == this) return m_data ? 1 : 0;
  unsigned char* data = other.m_data;
  const uint32_t length = other.m_length;
  DeleteTable();
  if (!data) return 0;
  m_data = data;
  m_length = length;
  return 1;
}

// Borrows the caller's bytes in the same way; the caller keeps ownership and must keep them alive.
int32_t VekZLookUpTable::Handle(unsigned char* bytes, uint32_t n) {
  DeleteTable();
  if (!bytes || n == 0) return 0;
  m_data = bytes;
  m_length = n;
  return 1;
}

void VekZLookUpTable::Copy(const VekZLookUpTable& other) {
  if (&other == this) return;
  if (!other.m_data) {
    DeleteTable();
    return;
  }
  // The other table may borrow this one's storage: keep the source alive while copying.
  if (other.m_data == m_ownBuffer) return;
  // Init leaves m_data on an owned buffer, so a table that was borrowing ends up with storage of
  // its own. If memory runs out it is left empty.
  if (!Init(other.m_length)) return;
  std::memcpy(m_data, other.m_data, m_length);
}

void VekZLookUpTable::DeleteTable() {
  // For a borrower m_ownBuffer is null and the delete does nothing. For an owner, tables that
  // borrow from it point at freed memory afterwards, which is why callers empty borrowers first.
  delete[] m_ownBuffer;
  m_ownBuffer = nullptr;
  m_data = nullptr;
  m_length = 0;
}

bool VekZLookUpTable::Equal(const VekZLookUpTable& other) const {
  // Empty tables are equal to nothing, not even to each other, so sharing code never borrows from
  // an empty table.
  if (!m_data || !other.m_data || m_length != other.m_length) return false;
  return m_data == other.m_data || std::memcmp(m_data, other.m_data, m_length) == 0;
}

// ---- VekZColorBlend: construction ----

VekZColorBlend::VekZColorBlend() : VekZColorBlend(0x1000) {}

// With these starting values the key tests never fire: no byte exceeds a threshold of 255 or lies
// below a level of 0, and the second range is off. Kinds 6 and 7 then mix like kind 1. No table
// exists yet, so set-up has to follow.
VekZColorBlend::VekZColorBlend(uint32_t mode)
    : m_mode(mode),
      m_skinWhiteness(kSkinUnset),
      m_skinSTable{},
      m_skinVTable{},
      m_keyThreshold{255, 255, 255},
      m_keyColorA{255, 255, 255, 255},
      m_keyColorB{255, 255, 255, 255},
      m_keyLevel(0),
      m_extraInvert(0),
      m_key1Enabled(1),
      m_key2Enabled(1),
      m_key1Any(1),
      m_key2Any(1),
      m_range2Enabled(0),
      m_range2Low{255, 255, 255},
      m_range2High{255, 255, 255},
      m_keyColorC{255, 255, 255, 255},
      m_trimRect{0, 0, 0, 0},
      m_furtherFlag(true),
      m_midPixel{128, 128, 128, 128},
      m_furtherValues{0, 0} {}

// ---- formula tables ----

int32_t VekZColorBlend::Operate(uint32_t formula, int32_t d, int32_t s) {
  // d is the destination value and s the source value, both 0 to 255. Integer divisions truncate,
  // and results outside 0 to 255 are clamped at the end.
  int32_t o;
  switch (formula) {
    case 3: o = d * s / 255; break;
    case 4: o = 255 - (255 - d) * (255 - s) / 255; break;
    // Splits on the destination: the lower half scales s down, the upper half lifts it towards
    // 255. d = 127 and d = 128 both give s, so the halves join; d = 64 and s = 200 give 12800 /
    // 127 = 100.
    case 5: o = d < 128 ? d * s / 127 : s + (d - 128) * (255 - s) / 127; break;
    case 6: {
      // x runs from 1 at s = 0 through 0 at s = 128 to -1 at s = 255, so d is raised to a power
      // from 2 down to 0.5. For d = 128 that gives 64 at s = 0 and 180 at s = 255.
      const double x = s <= 128 ? (128.0 - s) / 128.0 : (128.0 - s) / 127.0;
      o = static_cast<int32_t>(255.0 * std::pow(d / 255.0, std::pow(2.0, x))) & 0xFF;
      break;
    }
    // The same two halves as formula 5 but split on the source; s = 127 and s = 128 both give back
    // d.
    case 7: o = s < 128 ? d * s / 127 : s + (d - 128) * (255 - s) / 127; break;
    // s = 255 would divide by zero, so it is settled apart: 0 stays 0 and anything brighter
    // becomes 255. Otherwise the quotient may pass 255, as for d = 100 and s = 205 with 510, and
    // is clamped.
    case 8: o = s == 255 ? (d > 0 ? 255 : 0) : 255 * d / (255 - s); break;
    // Equals 255 - 255 * (255 - d) / s up to rounding. d = 200 and s = 100 give 11475 / 100 = 114;
    // a sum d + s below 255 turns negative and is clamped to 0.
    case 9: o = s == 0 ? (d == 255 ? 255 : 0) : (255 * (d + s) - 65025) / s; break;
    case 10: o = std::min(d, s); break;
    case 11: o = std::max(d, s); break;
    case 12: o = std::abs(s - d); break;
    // The source fades between keeping and inverting the destination: s = 0 gives d and s = 255
    // gives 255 - d.
    case 13: o = d + s * (255 - 2 * d) / 255; break;
    case 14: o = std::min(d + s, 255); break;
    case 15: o = std::max(d - s, 0); break;
    case 17: o = s == 0 ? 255 : 255 * d / s; break;
    case 19: o = d ^ s; break;
    // Formula numbers without a case of their own yield the source value, which is plain
    // replacement.
    default: o = s; break;
  }
  return BlendClamp(o);
}

namespace {
// The formulas' plain tables (entry d * 256 + s = Operate(formula, d, s)), each made once per
// process on its first use and kept: every blend and every stored blend read builds its
// tables from them, where working out 65536 results (two powers each for soft light) per
// table cost more than the rest of a layer's set-up.
class BlendFormulaTables {
 public:
  // The formula must be 0 to 255, as both arrays have one slot for each value of the mode's low
  // byte; SetTable masks it so.
  static const unsigned char* Get(uint32_t formula) {
    static BlendFormulaTables* const tables = new BlendFormulaTables;
    BlendFormulaTables& t = *tables;
    // The flag is per formula: threads asking for the same one wait until its table is whole,
    // while other formulas can be built at the same time.
    std::call_once(t.m_made[formula], [&] {
      t.m_table[formula].reset(new unsigned char[kBlendTableSize]);
      unsigned char* out = t.m_table[formula].get();
      for (int32_t d = 0; d < 256; ++d)
        for (int32_t s = 0; s < 256; ++s)
          out[d * 256 + s] = static_cast<unsigned char>(VekZColorBlend::Operate(formula, d, s));
    });
    return t.m_table[formula].get();
  }

 private:
  std::once_flag m_made[256];
  std::unique_ptr<unsigned char[]> m_table[256];
};
}  // namespace

void VekZColorBlend::SetTable(unsigned char* table, uint32_t mode, const unsigned char*, const unsigned char* dstRange) {
  // A null table is accepted so that Init can call this even after a failed allocation.
  if (!table || (mode & kNoBlend)) return;
  const unsigned char* plain = BlendFormulaTables::Get(mode & 0xFF);
  for (int32_t d = 0; d < 256; ++d) {
    // The range entry e is the share the formula gets at this destination value, and the rest
    // stays d. With e = 128, a formula result of 200 and d = 100 the entry is (25600 + 12700) /
    // 255 = 150; e = 0 leaves d alone.
    const int32_t e = dstRange ? dstRange[d] : 255;
    unsigned char* row = table + d * 256;
    const unsigned char* formulaRow = plain + d * 256;
    if (e == 255) {
      std::memcpy(row, formulaRow, 256);
      continue;
    }
    for (int32_t s = 0; s < 256; ++s) row[s] = BlendClamp((e * formulaRow[s] + (255 - e) * d) / 255);
  }
}

// ---- set-up ----

int32_t VekZColorBlend::Init(uint32_t mode) {
  m_mode = mode;
  // This mode, also the default constructor's, is only stored and the tables stay as they were. On
  // a fresh object HasTables is then false and kind 1 changes no pixel.
  if (mode == 0x1000) return 1;
  // Borrowers first, so that none points at storage about to be replaced.
  m_lut[1].DeleteTable();
  m_lut[2].DeleteTable();
  // One formula without ranges is the same for each channel, so a single table is built and the
  // other two channels borrow it.
  if (m_lut[0].Init(kBlendTableSize)) {
    m_lut[1].Handle(m_lut[0]);
    m_lut[2].Handle(m_lut[0]);
  }
  for (int32_t c = 0; c < 3; ++c) m_dstRange[c].DeleteTable();
  for (int32_t c = 1; c < 3; ++c) m_srcRange[c].DeleteTable();
  if (m_srcRange[0].Init(kBlendRangeSize)) {
    // Needed even for a buffer used again, since it may still hold an earlier range.
    std::memset(m_srcRange[0].GetData(), 255, kBlendRangeSize);
    for (int32_t c = 1; c < 3; ++c) m_srcRange[c].Handle(m_srcRange[0]);
    for (int32_t c = 0; c < 3; ++c) m_dstRange[c].Handle(m_srcRange[0]);
  }
  SetTable(m_lut[0].GetData(), mode, nullptr, nullptr);
  // An alpha table set earlier survives Init; only a missing one is replaced, by the opaque one.
  if (!m_lut[3].GetData()) InitAlphaLUT(static_cast<uint8_t>(255));
  // Resets the whitening strength to 0, so SetSkinWhiteness has to be called after Init to have an
  // effect.
  if (m_skinWhiteness != 0) {
    m_skinWhiteness = 0;
    RebuildSkinTables();
  }
  return 1;
}

int32_t VekZColorBlend::InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                                            const unsigned char* srcR, const unsigned char* dstB,
                                            const unsigned char* dstG, const unsigned char* dstR) {
  m_mode = mode;
  if (mode & kNoBlend) return 0;
  const unsigned char* src[3] = {srcB, srcG, srcR};
  const unsigned char* dst[3] = {dstB, dstG, dstR};
  // Borrowers may point into owners: empty every range first.
  for (int32_t c = 0; c < 3; ++c) {
    m_srcRange[c].DeleteTable();
    m_dstRange[c].DeleteTable();
  }
  // A missing or all-255 range stays empty. SetTable then sees a null range and takes 255 for each
  // entry.
  auto keep = [](VekZLookUpTable& t, const unsigned char* given) {
    if (!given || BlendAllOnes(given)) return;
    if (t.Init(kBlendRangeSize)) std::memcpy(t.GetData(), given, kBlendRangeSize);
  };
  for (int32_t c = 0; c < 3; ++c) {
    keep(m_srcRange[c], src[c]);
    keep(m_dstRange[c], dst[c]);
  }
  // Share equal ranges: a destination range equal to a source range borrows it; then a later
  // source (destination) range equal to an earlier owned one borrows that.
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t k = 0; k < 3; ++k)
      if (m_dstRange[c].IsOwner() && m_srcRange[k].IsOwner() && m_dstRange[c].Equal(m_srcRange[k])) {
        // Stopping at the first equal source matters. That one has no equal before it, so the next
        // loops never turn it into a borrower and its bytes stay in place for this range.
        m_dstRange[c].Handle(m_srcRange[k]);
        break;
      }
  for (VekZLookUpTable* set : {m_srcRange, m_dstRange})
    for (int32_t c = 1; c < 3; ++c)
      for (int32_t k = 0; k < c; ++k)
        if (set[c].IsOwner() && set[k].IsOwner() && set[c].Equal(set[k])) {
          set[c].Handle(set[k]);
          break;
        }
  // Borrowed channels are emptied so that each can get its own table below, as the ranges may
  // differ by channel. Owned ones are kept for Init to use again.
  for (int32_t c = 0; c < 3; ++c)
    if (!m_lut[c].IsOwner()) m_lut[c].DeleteTable();
  for (int32_t c = 0; c < 3; ++c) {
    if (!m_lut[c].Init(kBlendTableSize)) continue;  // left empty: blending leaves pixels alone
    SetTable(m_lut[c].GetData(), mode, m_srcRange[c].GetData(), m_dstRange[c].GetData());
  }
  // Runs after the three tables are filled, because it compares their contents to find channels
  // that can share.
  TableOptimize();
  if (!m_lut[3].GetData()) InitAlphaLUT(static_cast<uint8_t>(255));
  return 1;
}

int32_t VekZColorBlend::InitAlphaLUT(uint8_t opacity) {
  if (!m_lut[3].Init(kBlendAlphaBytes)) return 0;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  // The weight is a whole number of steps, which the four-pixel form of kind 1 relies on. An alpha
  // of 200 at opacity 128 gives 25600 / 255 = 100 steps.
  for (uint32_t i = 0; i < 256; ++i) a[i] = kAlphaStep * (i * opacity / 255);
  return 1;
}

int32_t VekZColorBlend::InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value) {
  if (kind == 0) return InitAlphaLUT(static_cast<uint8_t>(value));
  // Kinds other than 0 and 1 leave the table as it is and still report success.
  if (kind != 1) return 1;
  if (!m_lut[3].Init(kBlendAlphaBytes)) return 0;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  const uint32_t v = kAlphaStep * static_cast<uint8_t>(value);
  const int32_t t = static_cast<uint8_t>(threshold);
  // A hard cut: an alpha must lie above the threshold to get the full value, and one equal to it
  // gets 0. Both arguments were cut to their low byte before.
  for (int32_t i = 0; i < 256; ++i) a[i] = i > t ? v : 0;
  return 1;
}

int32_t VekZColorBlend::InitAlphaLUT(const VekZLookUpTable* table) {
  if (!table || !table->GetData() || table->GetLength() < kBlendAlphaBytes) return 0;
  // The given table already shows this one's storage, so there is nothing to copy.
  if (table->GetData() == m_lut[3].GetData()) return 1;
  if (!m_lut[3].Init(kBlendAlphaBytes)) return 0;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  std::memcpy(a, table->GetData(), kBlendAlphaBytes);
  // A weight above opaque would carry the blend's products past 2^32.
  for (int32_t i = 0; i < 256; ++i) a[i] = std::min(a[i], static_cast<uint32_t>(kAlphaFull));
  return 1;
}

int32_t VekZColorBlend::SetLUT(const VekZLookUpTable* table, uint32_t index) {
  if (index > 3 || !table) return 0;
  // Tables that borrow the one about to be written get their own copy first, so that only
  // the indexed channel changes.
  for (uint32_t k = 0; k < 3; ++k)
    if (k != index && m_lut[k].Borrows(m_lut[index])) {
      VekZLookUpTable own(m_lut[k]);
      m_lut[k].DeleteTable();
      m_lut[k].Copy(own);
    }
  if (m_lut[index].GetData() && !m_lut[index].IsOwner()) m_lut[index].DeleteTable();
  // The length isn't checked here. A colour table shorter than 65536 bytes is stored, but
  // HasTables then reports false and the table-driven kinds leave pixels alone.
  m_lut[index].Copy(*table);
  if (index == 3 && m_lut[3].GetLength() >= kBlendAlphaBytes) {
    // As InitAlphaLUT: no weight above opaque.
    auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
    for (int32_t i = 0; i < 256; ++i) a[i] = std::min(a[i], static_cast<uint32_t>(kAlphaFull));
  }
  TableOptimize();
  return 1;
}

void VekZColorBlend::SetTrimmingLUT(const VekZLookUpTable* table) {
  if (table) m_trimmingLUT.Copy(*table);
}

const unsigned char* VekZColorBlend::GetSrcRange(int32_t channel) const {
  return channel >= 0 && channel < 3 ? m_srcRange[channel].GetData() : nullptr;
}

const unsigned char* VekZColorBlend::GetDstRange(int32_t channel) const {
  return channel >= 0 && channel < 3 ? m_dstRange[channel].GetData() : nullptr;
}

// Null also when the stored table is too short, so a caller that gets a pointer can read 256
// weights.
const uint32_t* VekZColorBlend::GetAlphaLUT() const {
  return m_lut[3].GetLength() >= kBlendAlphaBytes ? reinterpret_cast<const uint32_t*>(m_lut[3].GetData()) : nullptr;
}

void VekZColorBlend::TableOptimize() {
  for (int32_t i = 0; i < 3; ++i) {
    // A channel that itself borrows is passed over as a lender, so a new borrower points at the
    // owner's bytes.
    if (m_lut[i].GetData() && !m_lut[i].IsOwner()) continue;
    for (int32_t j = i + 1; j < 3; ++j)
      if ((m_lut[j].IsOwner() || !m_lut[j].GetData()) && m_lut[j].Equal(m_lut[i])) m_lut[j].Handle(m_lut[i]);
  }
}

int32_t VekZColorBlend::End() {
  // Counts down so that channels 2 and 1, which may borrow from channel 0, are emptied before it.
  for (int32_t k = 3; k >= 0; --k) m_lut[k].DeleteTable();
  return 1;
}

void VekZColorBlend::Copy(const VekZColorBlend& other) {
  if (this == &other) return;
  Init(other.m_mode);
  // Init may have made these borrow channel 0, whose storage the next Copy can free or overwrite.
  m_lut[1].DeleteTable();
  m_lut[2].DeleteTable();
  m_lut[0].Copy(other.m_lut[0]);
  m_lut[3].Copy(other.m_lut[3]);
  for (int32_t c = 1; c < 3; ++c) {
    // Sharing is rebuilt inside this object: where the other's channel borrows its channel 0, this
    // one borrows its own channel 0, never the other object's memory.
    if (other.m_lut[c].Borrows(other.m_lut[0]))
      m_lut[c].Handle(m_lut[0]);
    else
      m_lut[c].Copy(other.m_lut[c]);
  }
  m_skinWhiteness = other.m_skinWhiteness;
  std::memcpy(m_skinSTable, other.m_skinSTable, sizeof m_skinSTable);
  std::memcpy(m_skinVTable, other.m_skinVTable, sizeof m_skinVTable);
  std::memcpy(m_keyThreshold, other.m_keyThreshold, 3);
  m_keyColorA = other.m_keyColorA;
  m_keyColorB = other.m_keyColorB;
  m_keyLevel = other.m_keyLevel;
  m_key1Enabled = other.m_key1Enabled;
  m_key2Enabled = other.m_key2Enabled;
  m_key1Any = other.m_key1Any;
  m_key2Any = other.m_key2Any;
  m_range2Enabled = other.m_range2Enabled;
  std::memcpy(m_range2Low, other.m_range2Low, 3);
  std::memcpy(m_range2High, other.m_range2High, 3);
  m_keyColorC = other.m_keyColorC;
  std::memcpy(m_trimRect, other.m_trimRect, sizeof m_trimRect);
  m_trimmingLUT.Copy(other.m_trimmingLUT);
  m_extraInvert = other.m_extraInvert;
  m_furtherFlag = other.m_furtherFlag;
  m_midPixel = other.m_midPixel;
}

// ---- skin tables ----

void VekZColorBlend::MakeUpTblS(int32_t* table, int32_t base, int32_t strength) {
  const int32_t offset = strength;
  const int32_t n = std::clamp(base + offset, 0, 255);
  // Integer division makes the power a step function: strengths 0 to 49 give 1, which just shifts
  // the curve, and 50 gives 2, which bends it.
  const double p = strength / 50 + 1;
  // Lower part, from 0 up to n. For strength 50, n is 132 and the power 2, so entry 66 is 50 +
  // 0.25 * 132 = 83.
  for (int32_t i = 0; i < n; ++i)
    table[i] = std::clamp(offset + static_cast<int32_t>(std::pow(static_cast<double>(i) / n, p) * n), 0, 255);
  if (n < 255) {
    const int32_t m = 255 - n;
    // Upper part, the same curve mirrored and filled from 255 downwards. It stops short of entry
    // n, which is set on its own afterwards.
    for (int32_t k = 0; k < m; ++k)
      table[255 - k] = std::clamp(offset - static_cast<int32_t>(std::pow(static_cast<double>(k) / m, p) * m) + 255, 0, 255);
  }
  table[n] = std::clamp(n + offset, 0, 255);
}

void VekZColorBlend::MakeUpTblV(int32_t* table, int32_t base, int32_t parameter, int32_t offset) {
  // Here bend and shift are separate arguments, unlike in MakeUpTblS, where the strength sets
  // both.
  const int32_t n = std::clamp(base + offset, 0, 255);
  const double p = parameter / 50 + 1;
  for (int32_t i = 0; i < n; ++i)
    table[i] = std::clamp(offset + static_cast<int32_t>(std::pow(static_cast<double>(i) / n, p) * n), 0, 255);
  if (n < 255) {
    const int32_t m = 255 - n;
    for (int32_t k = 0; k < m; ++k)
      table[255 - k] = std::clamp(offset - static_cast<int32_t>(std::pow(static_cast<double>(k) / m, p) * m) + 255, 0, 255);
  }
  table[n] = std::clamp(n + offset, 0, 255);
}

void VekZColorBlend::RebuildSkinTables() {
  // A positive strength moves saturation up and value down by about the same amount. The bend of 0
  // keeps the value curve a plain shift.
  MakeUpTblS(m_skinSTable, 82, m_skinWhiteness);
  MakeUpTblV(m_skinVTable, 160, 0, -m_skinWhiteness);
}

int32_t VekZColorBlend::SetSkinWhiteness(int32_t strength) {
  // The tables are worked out again only for a new strength, so repeating the call costs nothing.
  if (strength != m_skinWhiteness) {
    m_skinWhiteness = strength;
    RebuildSkinTables();
  }
  return 0;
}

// ---- stored form ----

int16_t VekZColorBlend::WriteTo(VekZFileFormat* file) const {
  if (!file) return -1;
  const uint32_t mode = m_mode;
  int16_t st = file->Write(&mode, 4);
  unsigned char none[kBlendRangeSize];
  // An absent range is written as 255 throughout; InitIndividualRange drops such a range on
  // reading, so the round trip restores the empty state.
  std::memset(none, 255, sizeof none);
  // Each channel stores its source range, then its destination range: 4 + 6 * 256 = 1540 bytes in
  // total. The first failing write ends the loop and its status is returned.
  for (int32_t c = 0; c < 3 && st == 0; ++c) {
    const unsigned char* s = m_srcRange[c].GetLength() >= kBlendRangeSize ? m_srcRange[c].GetData() : nullptr;
    const unsigned char* d = m_dstRange[c].GetLength() >= kBlendRangeSize ? m_dstRange[c].GetData() : nullptr;
    st = file->Write(s ? s : none, kBlendRangeSize);
    if (st == 0) st = file->Write(d ? d : none, kBlendRangeSize);
  }
  return st;
}

int16_t VekZColorBlend::ReadFrom(VekZFileFormat* file) {
  if (!file) return -1;
  unsigned char form[kSessionSize];
  if (file->Read(form, kSessionSize) != 0) return -1;
  uint32_t mode;
  std::memcpy(&mode, form, 4);
  // Only the mode word depends on byte order; the ranges are single bytes.
  if (file->IsNeedLBConv()) VekZFileFormat::SwapWords(&mode, 1);
  if (mode & kNoBlend) return -1;
  const unsigned char* r = form + 4;
  // The stored order alternates source and destination, so the source ranges lie 512 bytes apart
  // and each destination range follows its source by 256.
  return InitIndividualRange(mode, r, r + 512, r + 1024, r + 256, r + 768, r + 1280) == 1 ? 0 : -1;
}

// ---- pixel operations ----

bool VekZColorBlend::HasTables() const {
  // A table that is too short counts as missing. BlendByTables indexes without checks and relies
  // on this test.
  return m_lut[0].GetLength() >= kBlendTableSize && m_lut[1].GetLength() >= kBlendTableSize &&
         m_lut[2].GetLength() >= kBlendTableSize && m_lut[3].GetLength() >= kBlendAlphaBytes;
}

bool VekZColorBlend::CanBlendZoom() const {
  const uint32_t kind = (m_mode >> 12) & 0xF;
  return (kind == 8 || kind == 9) && !(m_mode & kNoBlend);
}

bool VekZColorBlend::Trimmed() const {
  // A rectangle without width or height counts as no trimming at all, not as one that excludes
  // each pixel.
  return (m_mode & kTrimming) && m_trimRect[2] > m_trimRect[0] && m_trimRect[3] > m_trimRect[1];
}

_VEKZPIXEL32 VekZColorBlend::BlendByTables(uint32_t kind, _VEKZPIXEL32 s, _VEKZPIXEL32 d) const {
  const unsigned char* T[3] = {m_lut[0].GetData(), m_lut[1].GetData(), m_lut[2].GetData()};
  // N is the formula's weight and P the destination's. They add up to kAlphaFull, which keeps the
  // sums of products within 32 bits.
  const uint32_t N = BlendWeight(m_lut[3].GetData(), s.a);
  const uint32_t P = kAlphaFull - N;
  // The channels are walked as consecutive bytes from b on; the loops stop before alpha, so it is
  // kept unless a key colour replaces the whole pixel.
  uint8_t* dv = &d.b;
  const uint8_t* sv = &s.b;
  switch (kind) {
    case 1:
      for (int32_t k = 0; k < 3; ++k) dv[k] = static_cast<uint8_t>((N * T[k][dv[k] * 256 + sv[k]] + dv[k] * P) >> 23);
      break;
    case 2:
      // Here the weight scales the source before the look-up and the result is stored unmixed: s =
      // 200 with a weight of 128 steps reads column 100.
      for (int32_t k = 0; k < 3; ++k) dv[k] = T[k][dv[k] * 256 + ((N * sv[k]) >> 23)];
      break;
    case 3:
      // As kind 2 but with the inverted source: s = 200 leaves 55, and 128 steps of weight make it
      // column 27.
      for (int32_t k = 0; k < 3; ++k) dv[k] = T[k][dv[k] * 256 + (((255u - sv[k]) * N) >> 23)];
      break;
    case 4:
      // Moves the source towards 255 as its weight falls: s = 200 with 128 steps reads column 200
      // + 27 = 227, and weight 0 reads column 255. The column can't pass 255, so the index stays
      // in its row.
      for (int32_t k = 0; k < 3; ++k) dv[k] = T[k][dv[k] * 256 + sv[k] + (((255u - sv[k]) * P) >> 23)];
      break;
    case 6:
      // A pixel dark in all three channels is replaced by its inverse outright, without table or
      // alpha.
      if (sv[0] < m_keyLevel && sv[1] < m_keyLevel && sv[2] < m_keyLevel) {
        for (int32_t k = 0; k < 3; ++k) dv[k] = static_cast<uint8_t>(255 - sv[k]);
        break;
      }
      for (int32_t k = 0; k < 3; ++k) {
        const uint32_t sk = sv[k] > m_keyThreshold[k] ? 255u - sv[k] : sv[k];
        dv[k] = static_cast<uint8_t>((N * T[k][dv[k] * 256 + sk] + dv[k] * P) >> 23);
      }
      break;
    case 7: {
      bool key2 = true;
      if (m_key1Enabled) {
        if (m_key1Any) {
          // One channel above its threshold is enough in this variant. The key colour is returned
          // whole, with its own alpha.
          if (sv[0] > m_keyThreshold[0] || sv[1] > m_keyThreshold[1] || sv[2] > m_keyThreshold[2]) return m_keyColorA;
          key2 = false;  // the second key range is not looked at
        } else if (sv[0] >= m_keyThreshold[0] && sv[1] >= m_keyThreshold[1] && sv[2] >= m_keyThreshold[2]) {
          return m_keyColorA;
        }
      }
      if (key2 && m_range2Enabled) {
        const bool allBelow = sv[0] < m_range2Low[0] && sv[1] < m_range2Low[1] && sv[2] < m_range2Low[2];
        const bool allAbove = sv[0] >= m_range2High[0] && sv[1] >= m_range2High[1] && sv[2] >= m_range2High[2];
        // The pixel is replaced when it lies neither wholly below the low limits nor wholly at or
        // above the high ones, so a mixed pixel counts as inside.
        if (!allBelow && !allAbove) return m_keyColorC;
      }
      if (m_key2Enabled) {
        if (m_key2Any) {
          if (sv[0] < m_keyLevel || sv[1] < m_keyLevel || sv[2] < m_keyLevel) return m_keyColorB;
        } else if (sv[0] <= m_keyLevel && sv[1] <= m_keyLevel && sv[2] <= m_keyLevel) {
          return m_keyColorB;
        }
      }
      for (int32_t k = 0; k < 3; ++k) dv[k] = static_cast<uint8_t>((N * T[k][dv[k] * 256 + sv[k]] + dv[k] * P) >> 23);
      break;
    }
    default: break;
  }
  return d;
}

_VEKZPIXEL32 VekZColorBlend::DisplayCopy(_VEKZPIXEL32 s) const {
  const bool level = m_keyLevel != 0;
  const bool thresholds = !(m_keyThreshold[0] == 255 && m_keyThreshold[1] == 255 && m_keyThreshold[2] == 255);
  const bool extra = m_extraInvert != 0;
  // Bits of the source alpha ask for inversion, and a setting has to enable them: 0x80 inverts the
  // three channels together, 0x40, 0x20 and 0x10 invert blue, green and red singly, as do 0x08,
  // 0x04 and 0x02. With thresholds set, an alpha of 0x40 inverts blue alone.
  const uint8_t maskB = (level ? 0x80 : 0) | (thresholds ? 0x40 : 0) | (extra ? 0x08 : 0);
  const uint8_t maskG = (level ? 0x80 : 0) | (thresholds ? 0x20 : 0) | (extra ? 0x04 : 0);
  const uint8_t maskR = (level ? 0x80 : 0) | (thresholds ? 0x10 : 0) | (extra ? 0x02 : 0);
  const uint8_t B = (maskB & s.a) ? 255 - s.b : s.b;
  const uint8_t G = (maskG & s.a) ? 255 - s.g : s.g;
  const uint8_t R = (maskR & s.a) ? 255 - s.r : s.r;
  return _VEKZPIXEL32{R, R, G, B};  // the display's byte order
}

bool VekZColorBlend::TrimPixel(uint32_t kind, const _VEKZPIXEL32& s, _VEKZPIXEL32& d, int32_t x, int32_t y) const {
  const unsigned char* lut = m_trimmingLUT.GetLength() >= 256 ? m_trimmingLUT.GetData() : nullptr;
  auto throughTable = [&]() {
    if (!lut) return;  // no trimming table: the pixel stays as it is
    d.b = lut[s.b];
    d.g = lut[s.g];
    d.r = lut[s.r];
  };
  // The rectangle is left, top, right, bottom, with right and bottom exclusive.
  const bool inside = y >= m_trimRect[1] && y < m_trimRect[3] && x >= m_trimRect[0] && x < m_trimRect[2];
  if (!inside) {
    throughTable();
    return true;
  }
  if (kind == 9) {
    d.b = s.b;
    d.g = s.g;
    d.r = s.r;
    return true;
  }
  const bool thresholds = !(m_keyThreshold[0] == 255 && m_keyThreshold[1] == 255 && m_keyThreshold[2] == 255);
  if (m_keyLevel != 0) {
    // Alpha 0 leaves the destination as it is, and an alpha of 128 or more inverts all three
    // channels. Values between fall through to the inversion by single bits.
    if (s.a == 0) return true;
    if (s.a >= 128) {
      d.b = 255 - s.b;
      d.g = 255 - s.g;
      d.r = 255 - s.r;
      return true;
    }
  } else if (!thresholds) {
    throughTable();
    // The one case that returns false: inside the rectangle with neither level nor thresholds set.
    // Blend and BlendZoom pass it on as a result of 0.
    return false;
  } else if (s.a == 0) {
    return true;
  }
  d.b = (thresholds && (s.a & 0x40)) ? 255 - s.b : s.b;
  d.g = (thresholds && (s.a & 0x20)) ? 255 - s.g : s.g;
  d.r = (thresholds && (s.a & 0x10)) ? 255 - s.r : s.r;
  return true;
}

_VEKZPIXEL32 VekZColorBlend::SkinWhiten(_VEKZPIXEL32 d) const {
  if (m_skinWhiteness == 0 || m_skinWhiteness == kSkinUnset) return d;
  const unsigned char* alpha = m_lut[3].GetLength() >= kBlendAlphaBytes ? m_lut[3].GetData() : nullptr;
  if (!alpha) return d;
  const int32_t B = d.b, G = d.g, R = d.r;
  int32_t V, delta, H;
  // Hue goes round in 0 to 255. Blue 120, green 150, red 200 gives V = 200, delta = 80, H = 43 *
  // 30 / 80 = 16 and later S = 102. The strict comparison in each branch keeps delta above 0; grey
  // falls to the last one.
  if (R >= G && G >= B && R > B) {
    V = R, delta = R - B, H = 43 * (G - B) / delta;
  } else if (G > R && R > B) {
    V = G, delta = G - B, H = 85 - 42 * (R - B) / delta;
  } else if (G >= B && B >= R && G > R) {
    V = G, delta = G - R, H = 85 + 43 * (B - R) / delta;
  } else if (B > G && G > R) {
    V = B, delta = B - R, H = 170 - 42 * (G - R) / delta;
  } else if (B >= R && R >= G && B > G) {
    V = B, delta = B - G, H = 170 + 43 * (R - G) / delta;
  } else if (R > B && B > G) {
    V = R, delta = R - G, H = 255 - 42 * (B - G) / delta;
  } else {
    V = R, delta = 0, H = 0;
  }
  const int32_t S = V == 0 ? 0 : 255 * delta / V;
  uint8_t level = 0;
  VekZColor::JudgeSkinBL_HSV(static_cast<uint8_t>(H), static_cast<uint8_t>(S), static_cast<uint8_t>(V), nullptr, &level);
  if (level == 0) return d;
  // The skin likelihood is looked up as if it were a source alpha, so the alpha table also limits
  // how strongly the whitening acts.
  const int32_t o = static_cast<int32_t>((static_cast<uint64_t>(BlendWeight(alpha, level)) * 255) >> 23);
  if (o == 0) return d;
  const int32_t s2 = m_skinSTable[S] & 0xFF, v2 = m_skinVTable[V] & 0xFF;
  int32_t tb, tg, tr;
  if (s2 == 0) {
    tb = tg = tr = v2;
  } else {
    // Rounding up here and in up() makes good the truncation on the way to HSV. With s2 = 102 and
    // v2 = 200, C is 80 and low 120; H = 16 then gives green 120 + 30 = 150 again.
    const int32_t C = (s2 * v2 + 254) / 255, low = v2 - C;
    auto up = [](int32_t a, int32_t b) { return (a + b - 1) / b; };
    if (H <= 43) {
      tb = low, tg = low + up(H * C, 43), tr = v2;
    } else if (H <= 84) {
      tb = low, tg = v2, tr = low + up((85 - H) * C, 42);
    } else if (H <= 128) {
      tb = low + up((H - 85) * C, 43), tg = v2, tr = low;
    } else if (H <= 169) {
      tb = v2, tg = low + up((170 - H) * C, 42), tr = low;
    } else if (H <= 213) {
      tb = v2, tg = low, tr = low + up((H - 170) * C, 43);
    } else {
      tb = low + up((255 - H) * C, 42), tg = low, tr = v2;
    }
  }
  auto move = [o](int32_t current, int32_t target) {
    const int32_t diff = target - current;
    if (o == 255) return BlendClamp(target);
    // The step is rounded up, so any o above 0 moves a differing channel by at least 1: a
    // difference of 10 at o = 25 gives 504 / 255 = 1. The branch below does the same downwards.
    if (diff > 0) return BlendClamp(current + (o * diff + 254) / 255);
    if (diff < 0) return BlendClamp(current - (o * -diff + 254) / 255);
    return BlendClamp(current);
  };
  d.b = move(B, tb);
  d.g = move(G, tg);
  d.r = move(R, tr);
  return d;
}

_VEKZPIXEL32 VekZColorBlend::Blend(_VEKZPIXEL32 s, _VEKZPIXEL32 d) const {
  // With blending off the source is ignored; a low mode byte of 1 still whitens skin tones in the
  // destination.
  if (m_mode & kNoBlend) return (m_mode & 0xFF) == 1 ? SkinWhiten(d) : d;
  const uint32_t kind = (m_mode >> 12) & 0xF;
  switch (kind) {
    case 1: case 2: case 3: case 4: case 6: case 7:
      return HasTables() ? BlendByTables(kind, s, d) : d;
    case 5: {
      if (m_lut[3].GetLength() < kBlendAlphaBytes) return d;
      const uint32_t threshold = (BlendWeight(m_lut[3].GetData(), s.a) * 255u) >> 23;
      // Kind 5 scatters pixels: a random number scaled to 0 to 255 is compared with the opacity,
      // so the source replaces the destination about that often. Opacity 0 never passes, and
      // results differ with the state of rand.
      const uint32_t r = static_cast<uint32_t>(static_cast<int64_t>(std::rand()) * 255 / 2147483647);
      if (threshold > r) {
        d.b = s.b;
        d.g = s.g;
        d.r = s.r;
      }
      return d;
    }
    case 8: return DisplayCopy(s);
    case 9:
      if (s.a != 0) {
        d.b = s.b;
        d.g = s.g;
        d.r = s.r;
      }
      return d;
    default: return d;
  }
}

int32_t VekZColorBlend::Blend(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count, int32_t x, int32_t y) const {
  if (!src || !dst) return 0;
  if (m_mode & kNoBlend) {
    for (int32_t i = 0; i < count; ++i) dst[i] = Blend(src[i], dst[i]);
    return 1;
  }
  const uint32_t kind = (m_mode >> 12) & 0xF;
  switch (kind) {
    case 1: {
      // Missing tables leave the row unchanged and still count as success; 0 is for null rows,
      // unsupported kinds and the trimming case.
      if (!HasTables()) return 1;
      const unsigned char* T0 = m_lut[0].GetData();
      const unsigned char* T1 = m_lut[1].GetData();
      const unsigned char* T2 = m_lut[2].GetData();
      uint32_t weight[256];
      std::memcpy(weight, m_lut[3].GetData(), sizeof weight);
      int32_t i = 0;
#if VEKZ_BLEND_LANES
      uint8_t steps[256];
      // Short rows don't repay checking the weights. Weights set through SetLUT that aren't whole
      // steps also take the loop below.
      if (count >= 64 && BlendRowsApart(src, dst, count) && BlendStepWeights(m_lut[3].GetData(), steps)) {
        bool plain = true;
        for (int32_t k = 0; k < 256 && plain; ++k) plain = steps[k] == k;
        i = plain ? BlendKind1Lanes<true>(T0, T1, T2, steps, src, dst, count)
                  : BlendKind1Lanes<false>(T0, T1, T2, steps, src, dst, count);
      }
#endif
      // Whole words in and out, so that no byte store makes the tables be read again.
      for (; i < count; ++i) {
        uint32_t sw, dw;
        std::memcpy(&sw, &src[i], 4);
        std::memcpy(&dw, &dst[i], 4);
        const uint32_t N = weight[sw >> 24], P = kAlphaFull - N;
        const uint32_t db = dw & 0xFF, dg = (dw >> 8) & 0xFF, dr = (dw >> 16) & 0xFF;
        const uint32_t b = (N * T0[db << 8 | (sw & 0xFF)] + db * P) >> 23;
        const uint32_t g = (N * T1[dg << 8 | ((sw >> 8) & 0xFF)] + dg * P) >> 23;
        const uint32_t r = (N * T2[dr << 8 | ((sw >> 16) & 0xFF)] + dr * P) >> 23;
        // The destination's alpha byte is carried over, so only the colours change.
        dw = (dw & 0xFF000000u) | b | g << 8 | r << 16;
        std::memcpy(&dst[i], &dw, 4);
      }
      return 1;
    }
    case 2: case 3: case 4: case 6: case 7:
      if (!HasTables()) return 1;
      for (int32_t i = 0; i < count; ++i) dst[i] = BlendByTables(kind, src[i], dst[i]);
      return 1;
    case 5: {
      if (!HasTables()) return 1;
      const unsigned char* A = m_lut[3].GetData();
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t threshold = (BlendWeight(A, src[i].a) * 255u) >> 23;
        const uint32_t r = static_cast<uint32_t>(static_cast<int64_t>(std::rand()) * 255 / 2147483647);
        if (threshold > r) {
          dst[i].b = m_lut[0].GetData()[src[i].b];
          dst[i].g = m_lut[1].GetData()[src[i].g];
          dst[i].r = m_lut[2].GetData()[src[i].r];
        }
      }
      return 1;
    }
    case 8:
    case 9: {
      if (!Trimmed()) {
        for (int32_t i = 0; i < count; ++i) {
          if (kind == 8) {
            dst[i] = DisplayCopy(src[i]);
          } else {
            dst[i].b = src[i].b;
            dst[i].g = src[i].g;
            dst[i].r = src[i].r;
          }
        }
        return 1;
      }
      int32_t result = 1;
      // x is the column of the first pixel, so x + i and y place each pixel against the trimming
      // rectangle.
      for (int32_t i = 0; i < count; ++i)
        if (!TrimPixel(kind, src[i], dst[i], x + i, y)) result = 0;
      return result;
    }
    default: return 0;
  }
}

int32_t VekZColorBlend::BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const {
  if (!src || !dst) return 0;
  // Other modes fall back to Blend at position 0, 0, so a trimming rectangle is measured from the
  // start of this row.
  if (!CanBlendWithAlpha()) return Blend(src, dst, count, 0, 0);
  if (m_lut[3].GetLength() < kBlendAlphaBytes) return 1;
  const BlendOverTables& over = BlendOverTables::Get();
  uint8_t opacity[256];
  // Turns the weights back into opacities of 0 to 255; a weight of k steps gives k again.
  for (int32_t i = 0; i < 256; ++i) opacity[i] = static_cast<uint8_t>((BlendWeight(m_lut[3].GetData(), static_cast<uint8_t>(i)) * 255u) >> 23);
  int32_t i = 0;
#if VEKZ_BLEND_LANES
  if (count >= 16 && BlendRowsApart(src, dst, count)) {
    bool plain = true;
    for (int32_t k = 0; k < 256 && plain; ++k) plain = opacity[k] == k;
#if VEKZ_BLEND_EIGHT
    if (BlendHasEight())
      i = plain ? BlendOverEight<true>(opacity, src, dst, count) : BlendOverEight<false>(opacity, src, dst, count);
#endif
    // What is left, or all on processors without the eight-pixel form.
    const int32_t done = i;
    i += plain ? BlendOverLanes<true>(opacity, src + done, dst + done, count - done)
               : BlendOverLanes<false>(opacity, src + done, dst + done, count - done);
  }
#endif
  for (; i < count; ++i) {
    uint32_t sw, dw;
    std::memcpy(&sw, &src[i], 4);
    std::memcpy(&dw, &dst[i], 4);
    const uint32_t a = opacity[sw >> 24], dA = dw >> 24;
    const uint32_t k = a << 8 | dA;
    if (a > 0) {
      // (d * wd + 255 * a * s) through the fast divider by A = 255 a + 255 dA - a dA.
      const uint64_t fact = over.m_fact[k];
      // With a and dA both 128, wd = 16256 and ws = 32640 add up to A = 48896. Destination 100 and
      // source 200 then give 8153600 / 48896 = 166.
      const uint32_t wd = (255 - a) * dA, ws = 255 * a;
      uint32_t out = 0;
      for (int32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t v = static_cast<uint32_t>(((uint64_t{(dw >> shift) & 0xFF} * wd + uint64_t{ws} * ((sw >> shift) & 0xFF)) * fact) >> 31);
        out |= (v > 255 ? 255 : v) << shift;
      }
      dw = out | uint32_t{over.m_alpha[k]} << 24;
    } else if (dA != 0) {
      // For a = 0 the table entry is (255 * dA + 254) / 255 = dA, so the pixel comes out
      // unchanged.
      dw = (dw & 0x00FFFFFFu) | uint32_t{over.m_alpha[k]} << 24;
    }
    std::memcpy(&dst[i], &dw, 4);
  }
  return 1;
}

int32_t VekZColorBlend::BlendZoom(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count, int32_t a, int32_t b,
                                  int32_t c, int32_t x, int32_t y) const {
  // b is the divisor of the zoom ratio a / b and must be above 0.
  if (!src || !dst || b <= 0 || (m_mode & kNoBlend)) return 0;
  const uint32_t kind = (m_mode >> 12) & 0xF;
  if (kind != 8 && kind != 9) return 0;
  const bool trimmed = Trimmed();
  int32_t result = 1;
  for (int32_t i = 0; i < count; ++i) {
    // Source position a * (c + i) / b. Kind 8 without trimming uses the fast divider, which can
    // land one pixel earlier: a = 1, b = 3, c = 0 and i = 3 give 0 there and 1 in the exact form.
    int64_t at;
    if (kind == 8 && !trimmed)
      at = BlendFastDiv(static_cast<uint64_t>(int64_t{c} * a + int64_t{i} * a), static_cast<uint32_t>(b));
    else
      at = int64_t{a} * (int64_t{c} + i) / b;
    // The exact form can go below 0 for pixels left of the source; they are skipped and reported
    // by a result of 0.
    if (at < 0) {
      result = 0;
      continue;
    }
    // Nothing limits the position upwards, so src must reach a * (c + count - 1) / b.
    const _VEKZPIXEL32& s = src[at];
    if (trimmed) {
      if (!TrimPixel(kind, s, dst[i], x + i, y)) result = 0;
    } else if (kind == 8) {
      dst[i] = DisplayCopy(s);
    } else {
      dst[i].b = s.b;
      dst[i].g = s.g;
      dst[i].r = s.r;
    }
  }
  return result;
}

void VekZColorBlend::ComposeOver(const _VEKZPIXEL32& s, _VEKZPIXEL32& d) {
  const int32_t sa = s.a, da = d.a;
  if (sa == 0) return;
  // An opaque source or an empty destination needs no mixing, and the source pixel is taken with
  // its alpha.
  if (sa == 255 || da == 0) {
    d = s;
    return;
  }
  // Over an opaque destination the divisor would reduce to 255 and the alpha stays 255, so the
  // general division is skipped.
  if (da == 255) {
    d.b = static_cast<uint8_t>((d.b * (255 - sa) + s.b * sa) / 255);
    d.g = static_cast<uint8_t>((d.g * (255 - sa) + s.g * sa) / 255);
    d.r = static_cast<uint8_t>((d.r * (255 - sa) + s.r * sa) / 255);
    return;
  }
  // Not 0 here, as both alphas lie between 1 and 254. The divider is set up once and serves the
  // three channels.
  const int32_t ra = (sa + da) * 255 - sa * da;
  VekZDivExact div;
  div.SetDiv(ra);
  const int32_t wd = da * (255 - sa), ws = sa * 255;
  d.b = static_cast<uint8_t>(div.Div(d.b * wd + s.b * ws));
  d.g = static_cast<uint8_t>(div.Div(d.g * wd + s.g * ws));
  d.r = static_cast<uint8_t>(div.Div(d.r * wd + s.r * ws));
  // Truncates, where BlendWithAlpha rounds up: two alphas of 128 give 48896 / 255 = 191 here and
  // 192 there.
  d.a = static_cast<uint8_t>(ra / 255);
}
