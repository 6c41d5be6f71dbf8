#include "VekFPGE7Lanes.h"

#include <algorithm>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#define VEKF_PGE7_LANES 1
#else
#define VEKF_PGE7_LANES 0
#endif

namespace vekfpge7 {

namespace {

// Packs the cells of one kind: rows of 16 cells of 256 entries each, hueRows for rows that
// wrap round the hue circle.
bool PackCells(std::unique_ptr<uint16_t[]>* packed, const VekZPGEqualizer::Cell (*rows)[16], int32_t rowCount,
               bool hueRows) {
  packed->reset(new (std::nothrow) uint16_t[size_t(rowCount) * 256 * 17]);
  if (!*packed) return false;
  uint16_t* out = packed->get();
  for (int32_t r0 = 0; r0 < rowCount; ++r0) {
    const int32_t r1 = hueRows ? (r0 + 1) % rowCount : std::min(r0 + 1, rowCount - 1);
    const uint8_t* row[17];
    const uint8_t* next[17];
    for (int32_t c = 0; c < 17; ++c) {
      row[c] = rows[r0][std::min(c, 15)].m_pLut;
      next[c] = rows[r1][std::min(c, 15)].m_pLut;
    }
    for (int32_t x = 0; x < 256; ++x)
      for (int32_t c = 0; c < 17; ++c) *out++ = static_cast<uint16_t>(row[c][x] | next[c][x] << 8);
  }
  return true;
}

}  // namespace

bool LaneTables::Build(const VekZPGEqualizer& equalizer, const VekFPixel24to48* in, const VekFPixel48to24* out) {
  m_pIn = in;
  m_pOut = out;
  for (auto& cells : m_Cells) cells.reset();
  if (!equalizer.m_bHIdentity && !PackCells(&m_Cells[0], equalizer.m_HTbl, 16, false)) return false;
  if (!equalizer.m_bSIdentity && !PackCells(&m_Cells[1], equalizer.m_STbl, 32, true)) return false;
  if (!equalizer.m_bVIdentity && !PackCells(&m_Cells[2], equalizer.m_VTbl, 32, true)) return false;
  m_bTables = in != nullptr && out != nullptr;
  if (m_bTables) {
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t v = 0; v < 4096; ++v) m_Down[c * 4096 + v] = out->Convert(c, static_cast<uint32_t>(v));
      for (int32_t x = 0; x < 256; ++x) m_Back[c * 256 + x] = in->m_Tbl[c][x];
    }
  }
  return true;
}

#if VEKF_PGE7_LANES

bool HasSixteen() {
  static const bool s_bSixteen = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return s_bSixteen;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

#define VEKF_PGE7_WIDE __attribute__((target("avx512f,avx512bw")))

// Word permutations of sixteen pixels of kWords words held in two vectors (words 0-31 and
// 32-63): split[c] puts channel c's word of pixel i in the low half of 32-bit lane i; join
// takes blue | green << 16 (words 0-31) and red (words 32-63, low halves) back to the
// pixels' order, the fourth words left to the store's mask.
template <int32_t kWords>
struct Shuffles {
  uint16_t split[3][32] = {};
  uint16_t join[2][32] = {};
  constexpr Shuffles() {
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t i = 0; i < 16; ++i) split[c][2 * i] = static_cast<uint16_t>(i * kWords + c);
    for (int32_t at = 0; at < 64; ++at) {
      const int32_t i = at / kWords, c = at % kWords;
      uint16_t from = 0;
      if (i < 16 && c < 3) from = static_cast<uint16_t>(c == 0 ? 2 * i : c == 1 ? 2 * i + 1 : 32 + 2 * i);
      join[at / 32][at % 32] = from;
    }
  }
};

// floor(a / b) of non-negative integers with a + b below 2^24: the correctly rounded
// single-precision quotient never reaches the next integer.
VEKF_PGE7_WIDE inline __m512i Quotient(__m512i a, __m512 b) {
  return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(a), b));
}

VEKF_PGE7_WIDE inline __m512i Times255(__m512i v) { return _mm512_sub_epi32(_mm512_slli_epi32(v, 8), v); }

// The equaliser's blend of one kind: row weight w0 (0-255) between row r0 and the next, cell
// value cellValue (its band and weight), entry x.
VEKF_PGE7_WIDE inline __m512i Blend(const uint16_t* cells, __m512i r0, __m512i w0, __m512i cellValue, __m512i x) {
  const __m512i group = _mm512_or_si512(_mm512_slli_epi32(r0, 8), x);
  const __m512i index =
      _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(group, 4), group), _mm512_srli_epi32(cellValue, 4));
  // Bytes: row and cell, next row and cell, row and next cell, next row and next cell.
  const __m512i four = _mm512_i32gather_epi32(index, cells, 2);
  const __m512i bytePair = _mm512_set1_epi32(0x00FF00FF);
  const __m512i row = _mm512_and_si512(four, bytePair);
  const __m512i nextRow = _mm512_and_si512(_mm512_srli_epi32(four, 8), bytePair);
  // Across the cells by w1 (words 255 - w1 and w1), then across the rows by w0: the same
  // four products as rows first.
  const __m512i w1 = _mm512_slli_epi32(_mm512_and_si512(cellValue, _mm512_set1_epi32(15)), 4);
  const __m512i cellWeights = _mm512_sub_epi32(_mm512_add_epi32(_mm512_slli_epi32(w1, 16), _mm512_set1_epi32(255)), w1);
  const __m512i near = _mm512_madd_epi16(row, cellWeights);
  const __m512i far = _mm512_madd_epi16(nextRow, cellWeights);
  const __m512i sum = _mm512_add_epi32(Times255(near), _mm512_mullo_epi32(w0, _mm512_sub_epi32(far, near)));
  return Quotient(sum, _mm512_set1_ps(65025.0f));
}

// floor(a / d) of 0 <= a < 2^16 and d from 1 to 255 by its single-precision inverse: (a + 1/2) / d
// lies at least 1/(2 d) from every integer, far beyond the product's rounding.
VEKF_PGE7_WIDE inline __m512i SmallQuotient(__m512i a, __m512 inverse) {
  return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(a), _mm512_set1_ps(0.5f)), inverse));
}

// A channel's 16-bit values (low halves of the lanes) down to bytes: 255 from 4080 up, else
// v >> 4; or by the converter's row (255 above 4087).
template <bool kTables>
VEKF_PGE7_WIDE inline __m512i Down(const LaneTables& t, __m512i v, int32_t channel) {
  const __m512i k255 = _mm512_set1_epi32(255);
  if (!kTables) return _mm512_min_epu32(_mm512_srli_epi32(v, 4), k255);
  const __m512i at = _mm512_add_epi32(_mm512_min_epu32(v, _mm512_set1_epi32(4095)), _mm512_set1_epi32(channel * 4096));
  return _mm512_and_si512(_mm512_i32gather_epi32(at, t.m_Down, 1), k255);
}

// A channel's bytes (kept to their low byte, as a byte store does) back to 16 bits: byte * 16
// + 7, or by the converter's row.
template <bool kTables>
VEKF_PGE7_WIDE inline __m512i Up(const LaneTables& t, __m512i x, int32_t channel) {
  const __m512i byte = _mm512_and_si512(x, _mm512_set1_epi32(255));
  if (kTables) return _mm512_i32gather_epi32(_mm512_add_epi32(byte, _mm512_set1_epi32(channel * 256)), t.m_Back, 4);
  return _mm512_add_epi32(_mm512_slli_epi32(byte, 4), _mm512_set1_epi32(7));
}

// One channel of HSV to bytes: the value where atValue, the one between where atMiddle, else
// the low one.
VEKF_PGE7_WIDE inline __m512i Pick(__mmask16 atValue, __mmask16 atMiddle, __m512i value, __m512i between, __m512i low) {
  return _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(low, atValue, value), atMiddle, between);
}

// The words of n (1 to 16) pixels as two vectors, zeros past them.
template <int32_t kWords>
VEKF_PGE7_WIDE inline void Load(const uint16_t* p, int32_t n, __m512i* in0, __m512i* in1) {
  if (n == 16) {
    *in0 = _mm512_loadu_si512(p);
    *in1 = kWords == 4 ? _mm512_loadu_si512(p + 32)
                       : _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    return;
  }
  const int32_t words = n * kWords;
  const uint64_t live = (uint64_t{1} << words) - 1;  // fewer than 64 words
  *in0 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(live), p);
  *in1 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(live >> 32), p + 32);
}

template <int32_t kWords, bool kTables>
VEKF_PGE7_WIDE void Sixteen(const LaneTables& t, uint16_t* p, int32_t count) {
  static constexpr Shuffles<kWords> kShuffles;
  const __m512i split0 = _mm512_loadu_si512(kShuffles.split[0]), split1 = _mm512_loadu_si512(kShuffles.split[1]),
                split2 = _mm512_loadu_si512(kShuffles.split[2]);
  const __m512i join0 = _mm512_loadu_si512(kShuffles.join[0]), join1 = _mm512_loadu_si512(kShuffles.join[1]);
  // A fourth word is never stored.
  const uint32_t keep = kWords == 4 ? 0x77777777u : 0xFFFFFFFFu;
  const __m512i k255 = _mm512_set1_epi32(255);
  const uint16_t* const cellsH = t.m_Cells[0].get();
  const uint16_t* const cellsS = t.m_Cells[1].get();
  const uint16_t* const cellsV = t.m_Cells[2].get();
  // A chunk of up to 256 pixels at a time, in three passes over its steps of sixteen, so that
  // the steps of a pass do not wait on each other's long chains (divisions, gathers): the
  // pixels to HSV, the equaliser's blends, HSV back to the pixels. The last step of a line
  // may be short: its masked loads give zeros in the lanes past the line, which are computed
  // (in range) and never stored.
  constexpr int32_t kChunk = 256;
  alignas(64) int32_t hue[kChunk], sat[kChunk], val[kChunk];
  while (count > 0) {
    const int32_t chunk = std::min(count, kChunk);
    const int32_t steps = (chunk + 15) / 16;
    for (int32_t j = 0; j < steps; ++j) {
      __m512i in0, in1;
      Load<kWords>(p + j * 16 * kWords, std::min(chunk - j * 16, 16), &in0, &in1);
      const __m512i b = Down<kTables>(t, _mm512_maskz_permutex2var_epi16(0x55555555u, in0, split0, in1), 0);
      const __m512i g = Down<kTables>(t, _mm512_maskz_permutex2var_epi16(0x55555555u, in0, split1, in1), 1);
      const __m512i r = Down<kTables>(t, _mm512_maskz_permutex2var_epi16(0x55555555u, in0, split2, in1), 2);

      // Bytes to 8-bit HSV.
      const __m512i hi = _mm512_max_epu32(_mm512_max_epu32(b, g), r);
      const __m512i lo = _mm512_min_epu32(_mm512_min_epu32(b, g), r);
      const __m512i spread = _mm512_sub_epi32(hi, lo);
      const __m512i rise = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(b, g), r), hi),
                                            _mm512_add_epi32(lo, lo));  // middle - lowest
      // The case by b < r, r < g, g < b (never all three): the base hue 0, 85, 170 or 255 and
      // the step up (slope 43) or down (slope 42) from it; the step is 0 for a grey.
      const __mmask16 br = _mm512_cmplt_epu32_mask(b, r), rg = _mm512_cmplt_epu32_mask(r, g),
                      gb = _mm512_cmplt_epu32_mask(g, b);
      const __mmask16 down = static_cast<__mmask16>((br & rg) | (br & gb) | (rg & gb));
      __m512i base = _mm512_maskz_mov_epi32(rg, _mm512_set1_epi32(85));
      base = _mm512_mask_mov_epi32(base, gb, _mm512_set1_epi32(170));
      base = _mm512_mask_mov_epi32(base, static_cast<__mmask16>(br & gb & ~rg), _mm512_set1_epi32(255));
      const __m512i slope = _mm512_mask_mov_epi32(_mm512_set1_epi32(43), down, _mm512_set1_epi32(42));
      const __m512i step = Quotient(_mm512_mullo_epi32(slope, rise),
                                    _mm512_cvtepi32_ps(_mm512_max_epi32(spread, _mm512_set1_epi32(1))));
      _mm512_store_si512(hue + j * 16,
                         _mm512_and_si512(_mm512_mask_sub_epi32(_mm512_add_epi32(base, step), down, base, step), k255));
      _mm512_store_si512(sat + j * 16,
                         Quotient(Times255(spread), _mm512_cvtepi32_ps(_mm512_max_epi32(hi, _mm512_set1_epi32(1)))));
      _mm512_store_si512(val + j * 16, hi);
    }

    // The equaliser: hue by saturation (rows of 16) and value; saturation and value by hue
    // (rows of 8, wrapping) and the other one.
    if (cellsH != nullptr || cellsS != nullptr || cellsV != nullptr) {
      for (int32_t j = 0; j < steps; ++j) {
        const __m512i h = _mm512_load_si512(hue + j * 16), s = _mm512_load_si512(sat + j * 16),
                      v = _mm512_load_si512(val + j * 16);
        if (cellsH != nullptr)
          _mm512_store_si512(hue + j * 16, Blend(cellsH, _mm512_srli_epi32(s, 4),
                                                 _mm512_slli_epi32(_mm512_and_si512(s, _mm512_set1_epi32(15)), 4), v, h));
        const __m512i row = _mm512_srli_epi32(h, 3);
        const __m512i w0 = _mm512_slli_epi32(_mm512_and_si512(h, _mm512_set1_epi32(7)), 5);
        if (cellsS != nullptr) _mm512_store_si512(sat + j * 16, Blend(cellsS, row, w0, v, s));
        if (cellsV != nullptr) _mm512_store_si512(val + j * 16, Blend(cellsV, row, w0, s, v));
      }
    }

    for (int32_t j = 0; j < steps; ++j) {
      const __m512i h2 = _mm512_load_si512(hue + j * 16), s2 = _mm512_load_si512(sat + j * 16),
                    v2 = _mm512_load_si512(val + j * 16);
      // 8-bit HSV to bytes: chroma ceil(s v / 255), then by sextant (the hue past 43, 84, 128,
      // 169, 213) the channel at the value, the one at value - chroma and the one between,
      // rising or falling by ceil(chroma times the hue's distance from the sextant's base / 43
      // in even sextants, / 42 in odd ones).
      const __m512i chroma = SmallQuotient(_mm512_add_epi32(_mm512_mullo_epi32(s2, v2), _mm512_set1_epi32(254)),
                                           _mm512_set1_ps(1.0f / 255.0f));
      const __m512i floorValue = _mm512_sub_epi32(v2, chroma);
      const __mmask16 past43 = _mm512_cmpgt_epi32_mask(h2, _mm512_set1_epi32(43));
      const __mmask16 past84 = _mm512_cmpgt_epi32_mask(h2, _mm512_set1_epi32(84));
      const __mmask16 past128 = _mm512_cmpgt_epi32_mask(h2, _mm512_set1_epi32(128));
      const __mmask16 past169 = _mm512_cmpgt_epi32_mask(h2, _mm512_set1_epi32(169));
      const __mmask16 past213 = _mm512_cmpgt_epi32_mask(h2, _mm512_set1_epi32(213));
      const __mmask16 at0 = static_cast<__mmask16>(~past43), at1 = past43 & ~past84, at2 = past84 & ~past128,
                      at3 = past128 & ~past169, at4 = past169 & ~past213, at5 = past213;
      __m512i sextantBase = _mm512_maskz_mov_epi32(past43, _mm512_set1_epi32(85));
      sextantBase = _mm512_mask_mov_epi32(sextantBase, past128, _mm512_set1_epi32(170));
      sextantBase = _mm512_mask_mov_epi32(sextantBase, past213, _mm512_set1_epi32(255));
      const __m512i along = _mm512_abs_epi32(_mm512_sub_epi32(h2, sextantBase));
      const __mmask16 odd = static_cast<__mmask16>(at1 | at3 | at5);
      const __m512i roundUp = _mm512_mask_mov_epi32(_mm512_set1_epi32(42), odd, _mm512_set1_epi32(41));
      const __m512 inverse = _mm512_mask_mov_ps(_mm512_set1_ps(1.0f / 43.0f), odd, _mm512_set1_ps(1.0f / 42.0f));
      const __m512i middle = _mm512_add_epi32(
          floorValue, SmallQuotient(_mm512_add_epi32(_mm512_mullo_epi32(along, chroma), roundUp), inverse));
      const __m512i blue = Up<kTables>(t, Pick(at3 | at4, at2 | at5, v2, middle, floorValue), 0);
      const __m512i green = Up<kTables>(t, Pick(at1 | at2, at0 | at3, v2, middle, floorValue), 1);
      const __m512i red = Up<kTables>(t, Pick(at0 | at5, at1 | at4, v2, middle, floorValue), 2);
      const __m512i blueGreen = _mm512_or_si512(blue, _mm512_slli_epi32(green, 16));
      const __m512i pixels0 = _mm512_permutex2var_epi16(blueGreen, join0, red);
      const __m512i pixels1 = _mm512_permutex2var_epi16(blueGreen, join1, red);
      uint16_t* const q = p + j * 16 * kWords;
      const int32_t n = std::min(chunk - j * 16, 16);
      if (n == 16) {
        // Whole steps by plain stores (a masked store costs far more on some processors): a
        // fourth word is put back from the pixels, not written yet.
        if (kWords == 4) {
          _mm512_storeu_si512(q, _mm512_mask_blend_epi16(keep, _mm512_loadu_si512(q), pixels0));
          _mm512_storeu_si512(q + 32, _mm512_mask_blend_epi16(keep, _mm512_loadu_si512(q + 32), pixels1));
        } else {
          _mm512_storeu_si512(q, pixels0);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32), _mm512_castsi512_si256(pixels1));
        }
      } else {
        const int32_t words = n * kWords;
        const uint64_t live = (uint64_t{1} << words) - 1;  // fewer than 64 words
        _mm512_mask_storeu_epi16(q, static_cast<__mmask32>(live) & keep, pixels0);
        if (words > 32) _mm512_mask_storeu_epi16(q + 32, static_cast<__mmask32>(live >> 32) & keep, pixels1);
      }
    }
    p += chunk * kWords;
    count -= chunk;
  }
}

}  // namespace

void FilterSixteen(const LaneTables& tables, uint16_t* pixels, int32_t count, int32_t words) {
  if (pixels == nullptr || count <= 0) return;
  if (words == 4)
    tables.m_bTables ? Sixteen<4, true>(tables, pixels, count) : Sixteen<4, false>(tables, pixels, count);
  else
    tables.m_bTables ? Sixteen<3, true>(tables, pixels, count) : Sixteen<3, false>(tables, pixels, count);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

bool HasSixteen() { return false; }
void FilterSixteen(const LaneTables&, uint16_t*, int32_t, int32_t) {}

#endif

}  // namespace vekfpge7
