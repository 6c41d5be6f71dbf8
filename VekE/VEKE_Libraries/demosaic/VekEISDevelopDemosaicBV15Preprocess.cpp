#include "VekEISDevelopDemosaicBV15Preprocess.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "VekEDemosaicBV1xDirection.h"
#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace {

inline bool Within(int32_t difference, int64_t tolerance) {
  return -tolerance <= difference && difference <= tolerance;
}

// The six differences between four values all within the tolerance: their range is.
inline bool FourWithin(int32_t a, int32_t b, int32_t c, int32_t d, int64_t tolerance) {
  return std::max(std::max(a, b), std::max(c, d)) - std::min(std::min(a, b), std::min(c, d)) <= tolerance;
}

constexpr auto kBV15Fallback = vekebv1x_direction::Fallback::kDiagonals;

// S and C out, V returned.
inline int32_t Decided(int32_t* s, int32_t* strength, const vekebv1x_direction::Factors3<int32_t>& f) {
  *s = f.s;
  *strength = f.c;
  return f.v;
}

#if VEKE_LANES_EIGHT
using vekelanes::V8;

// The tolerance of CalcVirticalFact0/1 per lane for 0 <= P <= 32767 (no product passes 2^31).
VEKE_LANE_INLINE V8 BV15TolEight(V8 v, int32_t p) {
  return vekelanes::Splat<V8>(p / 4) + vekelanes::DivTrunc(v * p, vekelanes::Splat<V8>(4095));
}

// n / 4095 per lane for 0 <= n < 2^31, as (n x 0x80080081) >> 43: the factor is 2^43 / 4095
// rounded up, 3967 < 2^11 too large, so the error stays below 1 / 4095 for n < 2^32.
inline __attribute__((target("avx2"), always_inline)) V8 DivideBy4095(V8 n) {
  const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(0x80080081u));
  const __m256i v = reinterpret_cast<__m256i>(n);
  // Even lanes: the low half of each 64-bit product shifted; odd lanes: the product of the
  // high halves shifted by 11 leaves bits 43.. in the high half.
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, factor), 43);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), factor), 11);
  return reinterpret_cast<V8>(_mm256_blend_epi32(even, odd, 0xaa));
}

// The tolerance per lane; Quick: its quotient by the multiplication.
template <bool Quick>
inline __attribute__((target("avx2"), always_inline)) V8 BV15Tol(V8 v, int32_t p) {
  if constexpr (Quick) {
    return vekelanes::Splat<V8>(p / 4) + DivideBy4095(v * p);
  } else {
    return BV15TolEight(v, p);
  }
}

// The range of four lanes.
VEKE_LANE_INLINE V8 BV15RangeEight(V8 a, V8 b, V8 c, V8 d) {
  using vekelanes::Hi;
  using vekelanes::Lo;
  return Hi(Hi(a, b), Hi(c, d)) - Lo(Lo(a, b), Lo(c, d));
}

// Eight sites at a time while the run has them, as the one-site form decides them: both the
// red-or-blue and the green decision in every lane, the site's own taken by the lane's
// parity. redRow: the line holds red sites (colour addresses 0 and 1). Quick: the tolerances'
// quotients by a multiplication and the eight pixels stored as one 8-byte and one 2-byte
// word each; otherwise divisions in doubles and a store of each field.
template <bool Quick>
__attribute__((target("avx2"))) int32_t BV15DecideEight(_VEKEBV15PPIXEL* dst, const unsigned short* up,
                                                        const unsigned short* own, const unsigned short* down,
                                                        int32_t count, bool chromaFirst, bool redRow, int32_t p) {
  using vekelanes::Load8;
  using vekebv1x_direction::Abs;
  const V8 evenLanes = {-1, 0, -1, 0, -1, 0, -1, 0};
  const V8 chromaLanes = chromaFirst ? evenLanes : ~evenLanes;
  const V8 k128 = vekelanes::Splat<V8>(128);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const V8 c = Load8(own + x), u = Load8(up + x), d = Load8(down + x), l = Load8(own + x - 1),
             r = Load8(own + x + 1), ul = Load8(up + x - 1), ur = Load8(up + x + 1), dl = Load8(down + x - 1),
             dr = Load8(down + x + 1);
    const V8 tolUl = BV15Tol<Quick>(ul, p), tolU = BV15Tol<Quick>(u, p);
    const V8 diagonalsFlat = BV15RangeEight(ul, ur, dl, dr) <= tolUl;
    // Red or blue site.
    const V8 chromaFlat = diagonalsFlat & (BV15RangeEight(u, d, l, r) <= tolU);
    // Green site.
    const V8 near = (Abs(u - l) >> 2) + BV15Tol<Quick>(c, p);
    const V8 greenFlat = diagonalsFlat & (Abs(u - d) <= tolU) & (Abs(l - r) <= BV15Tol<Quick>(l, p)) &
                         (c - near <= ul) & (ul <= c + near);
    const vekebv1x_direction::Factors3<V8> a = vekebv1x_direction::Chroma<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr);
    const vekebv1x_direction::Factors3<V8> b = vekebv1x_direction::Green<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr);
    const V8 flat = chromaLanes ? chromaFlat : greenFlat;
    // Flat values: at a red or blue site the mean of u d l r (green) and of the diagonals (the
    // other colour); at a green site the means of l r and of u d, and the smoothed centre.
    const V8 sideMean = (u + d + l + r) >> 2, diagonalMean = (ul + ur + dl + dr) >> 2;
    const V8 rowMean = (l + r) >> 1, columnMean = (u + d) >> 1, centre = (ul + 4 * c + ur + dl + dr) >> 3;
    const V8 g = flat ? (chromaLanes ? sideMean : centre) : c;
    // The other colour of a red or blue site, and at a green site the colours of its row and
    // of its column.
    const V8 other = flat ? diagonalMean : c, rowColour = flat ? rowMean : c, columnColour = flat ? columnMean : c;
    const V8 red = chromaLanes ? (redRow ? c : other) : (redRow ? rowColour : columnColour);
    const V8 blue = chromaLanes ? (redRow ? other : c) : (redRow ? columnColour : rowColour);
    const V8 v = flat ? k128 : (chromaLanes ? a.v : b.v);
    const V8 s = flat ? k128 : (chromaLanes ? a.s : b.s);
    const V8 k = flat ? V8{} : (chromaLanes ? a.c : b.c);
    if constexpr (Quick) {
      // Bytes 0..7 of each pixel (B, G, R, N, C) as a 64-bit word, bytes 8 and 9 (V, S) as a
      // 16-bit one; all fields within their widths.
      const __m256i blueGreen = reinterpret_cast<__m256i>(blue | (g << 16));
      const __m256i redRest = reinterpret_cast<__m256i>(red | ((flat & 1) << 16) | (k << 24));
      const __m256i low = _mm256_unpacklo_epi32(blueGreen, redRest), high = _mm256_unpackhi_epi32(blueGreen, redRest);
      alignas(32) uint64_t words[8];
      alignas(32) int32_t tails[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(words), _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_store_si256(reinterpret_cast<__m256i*>(words + 4), _mm256_permute2x128_si256(low, high, 0x31));
      _mm256_store_si256(reinterpret_cast<__m256i*>(tails), reinterpret_cast<__m256i>(v | (s << 8)));
      static_assert(sizeof(_VEKEBV15PPIXEL) == 10 && offsetof(_VEKEBV15PPIXEL, N) == 6 && offsetof(_VEKEBV15PPIXEL, V) == 8,
                    "B, G, R, N, C in bytes 0..7, V and S in 8 and 9");
      unsigned char* out = reinterpret_cast<unsigned char*>(dst + x);
      for (int32_t i = 0; i < 8; ++i) {
        const uint16_t tail = static_cast<uint16_t>(tails[i]);
        std::memcpy(out + 10 * i, &words[i], 8);
        std::memcpy(out + 10 * i + 8, &tail, 2);
      }
      continue;
    }
    for (int32_t i = 0; i < 8; ++i) {
      _VEKEBV15PPIXEL& out = dst[x + i];
      out.B = static_cast<uint16_t>(blue[i]);
      out.G = static_cast<uint16_t>(g[i]);
      out.R = static_cast<uint16_t>(red[i]);
      out.N = static_cast<uint8_t>(flat[i] != 0 ? 1 : 0);
      out.C = static_cast<uint8_t>(k[i]);
      out.V = static_cast<uint8_t>(v[i]);
      out.S = static_cast<uint8_t>(s[i]);
    }
  }
  return x;
}

// The preprocess pixels of the sites x, x + 2, ..., x + 14 from their fields: bytes 0-7 (B, G,
// R, N, C) as one word and bytes 8-9 (V, S) as another, taken from the registers lane by lane.
inline __attribute__((target("avx2"), always_inline)) void PutEveryOther(_VEKEBV15PPIXEL* dst, int32_t x, V8 blue,
                                                                         V8 green, V8 red, V8 flat, V8 k, V8 v, V8 s) {
  static_assert(sizeof(_VEKEBV15PPIXEL) == 10 && offsetof(_VEKEBV15PPIXEL, N) == 6 && offsetof(_VEKEBV15PPIXEL, V) == 8,
                "B, G, R, N, C in bytes 0..7, V and S in 8 and 9");
  const __m256i blueGreen = reinterpret_cast<__m256i>(blue | (green << 16));
  const __m256i redRest = reinterpret_cast<__m256i>(red | ((flat & 1) << 16) | (k << 24));
  // Lanes 0, 1 | 4, 5 and 2, 3 | 6, 7.
  const __m256i low = _mm256_unpacklo_epi32(blueGreen, redRest), high = _mm256_unpackhi_epi32(blueGreen, redRest);
  const __m256i tails = reinterpret_cast<__m256i>(v | (s << 8));
  const __m128i l[2] = {_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)};
  const __m128i h[2] = {_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
  const __m128i t[2] = {_mm256_castsi256_si128(tails), _mm256_extracti128_si256(tails, 1)};
  unsigned char* out = reinterpret_cast<unsigned char*>(dst + x);
  auto one = [out](int32_t site, int64_t word, int32_t tail) {
    const uint16_t last = static_cast<uint16_t>(tail);
    std::memcpy(out + 20 * site, &word, 8);
    std::memcpy(out + 20 * site + 8, &last, 2);
  };
  one(0, _mm_cvtsi128_si64(l[0]), _mm_extract_epi32(t[0], 0));
  one(1, _mm_extract_epi64(l[0], 1), _mm_extract_epi32(t[0], 1));
  one(2, _mm_cvtsi128_si64(h[0]), _mm_extract_epi32(t[0], 2));
  one(3, _mm_extract_epi64(h[0], 1), _mm_extract_epi32(t[0], 3));
  one(4, _mm_cvtsi128_si64(l[1]), _mm_extract_epi32(t[1], 0));
  one(5, _mm_extract_epi64(l[1], 1), _mm_extract_epi32(t[1], 1));
  one(6, _mm_cvtsi128_si64(h[1]), _mm_extract_epi32(t[1], 2));
  one(7, _mm_extract_epi64(h[1], 1), _mm_extract_epi32(t[1], 3));
}

// The quick eight-site form sixteen sites at a time while the run has them (and the column
// after them): the eight sites of even offset and the eight of odd offset each in their own
// lanes (vekelanes::LoadEveryOther), so that each decision is made only for the sites of its
// colour. The number of sites done.
__attribute__((target("avx2"))) int32_t BV15DecideSixteen(_VEKEBV15PPIXEL* dst, const unsigned short* up,
                                                          const unsigned short* own, const unsigned short* down,
                                                          int32_t count, bool chromaFirst, bool redRow, int32_t p) {
  using vekebv1x_direction::Abs;
  using vekelanes::EveryOther;
  using vekelanes::LoadEveryOther;
  const V8 k128 = vekelanes::Splat<V8>(128);
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const EveryOther above = LoadEveryOther(up + x), row = LoadEveryOther(own + x), below = LoadEveryOther(down + x);
    // The red or blue sites: columns x + 2 k when chromaFirst, else x + 1 + 2 k.
    {
      const int32_t at = chromaFirst ? 0 : 1;
      const vekelanes::Neighbours n = vekelanes::EveryOtherNeighbours(above, row, below, at == 1);
      const V8 c = n.c, u = n.u, d = n.d, l = n.l, r = n.r, ul = n.ul, ur = n.ur, dl = n.dl, dr = n.dr;
      const V8 flat = (BV15RangeEight(ul, ur, dl, dr) <= BV15Tol<true>(ul, p)) &
                      (BV15RangeEight(u, d, l, r) <= BV15Tol<true>(u, p));
      const vekebv1x_direction::Factors3<V8> a = vekebv1x_direction::Chroma<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr);
      const V8 g = flat ? (u + d + l + r) >> 2 : c, other = flat ? (ul + ur + dl + dr) >> 2 : c;
      PutEveryOther(dst, x + at, redRow ? other : c, g, redRow ? c : other, flat, flat ? V8{} : a.c,
                    flat ? k128 : a.v, flat ? k128 : a.s);
    }
    // The green sites.
    {
      const int32_t at = chromaFirst ? 1 : 0;
      const vekelanes::Neighbours n = vekelanes::EveryOtherNeighbours(above, row, below, at == 1);
      const V8 c = n.c, u = n.u, d = n.d, l = n.l, r = n.r, ul = n.ul, ur = n.ur, dl = n.dl, dr = n.dr;
      const V8 tolU = BV15Tol<true>(u, p);
      const V8 near = (Abs(u - l) >> 2) + BV15Tol<true>(c, p);
      const V8 flat = (BV15RangeEight(ul, ur, dl, dr) <= BV15Tol<true>(ul, p)) & (Abs(u - d) <= tolU) &
                      (Abs(l - r) <= BV15Tol<true>(l, p)) & (c - near <= ul) & (ul <= c + near);
      const vekebv1x_direction::Factors3<V8> b = vekebv1x_direction::Green<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr);
      const V8 g = flat ? (ul + 4 * c + ur + dl + dr) >> 3 : c;
      const V8 rowColour = flat ? (l + r) >> 1 : c, columnColour = flat ? (u + d) >> 1 : c;
      PutEveryOther(dst, x + at, redRow ? columnColour : rowColour, g, redRow ? rowColour : columnColour, flat,
                    flat ? V8{} : b.c, flat ? k128 : b.v, flat ? k128 : b.s);
    }
  }
  return x;
}
#endif

}  // namespace

int16_t VekEISDevelopDemosaicBV15Preprocess::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                           int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV15Preprocess::SetParam(int32_t p) {
  m_P = p;
  return 0;
}

int32_t VekEISDevelopDemosaicBV15Preprocess::CalcVirticalFact0(int32_t* s, int32_t* strength, uint8_t* flat,
                                                               int32_t* green, int32_t* chroma, int32_t c, int32_t u,
                                                               int32_t d, int32_t l, int32_t r, int32_t ul,
                                                               int32_t ur, int32_t dl, int32_t dr) const {
  *strength = 0;
  *s = 128;
  // The centre takes no part: a flat red or blue site keeps its own sample whatever it is.
  if (FourWithin(ul, ur, dl, dr, Tolerance(ul)) && FourWithin(u, d, l, r, Tolerance(u))) {
    *green = (u + d + l + r) / 4;
    *chroma = (ul + ur + dl + dr) / 4;
    *flat = 1;
    return 128;
  }
  *flat = 0;
  return Decided(s, strength, vekebv1x_direction::Chroma<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr));
}

int32_t VekEISDevelopDemosaicBV15Preprocess::CalcVirticalFact1(int32_t* s, int32_t* strength, uint8_t* flat,
                                                               int32_t* leftRight, int32_t* upDown, int32_t* centre,
                                                               int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                               int32_t ur, int32_t dl, int32_t dr) const {
  *strength = 0;
  *s = 128;
  const int32_t c = *centre;
  // The centre must lie near its upper-left green, within the tolerance at its level widened
  // by a quarter of the chroma step between u and l.
  const int64_t near = int64_t{std::abs(u - l) / 4} + Tolerance(c);
  if (FourWithin(ul, ur, dl, dr, Tolerance(ul)) && Within(u - d, Tolerance(u)) && Within(l - r, Tolerance(l)) &&
      c - near <= ul && ul <= c + near) {
    *centre = (ul + 4 * c + ur + dl + dr) / 8;
    *leftRight = (l + r) / 2;
    *upDown = (u + d) / 2;
    *flat = 1;
    return 128;
  }
  *flat = 0;
  return Decided(s, strength, vekebv1x_direction::Green<kBV15Fallback>(c, u, d, l, r, ul, ur, dl, dr));
}

int16_t VekEISDevelopDemosaicBV15Preprocess::DemosaicLine(_VEKEBV15PPIXEL* dst, const unsigned short* const* rows,
                                                          int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                          _VEKZPIXEL32* monitor, int32_t /*threadIndex*/,
                                                          int32_t /*threadCount*/) {
  const unsigned short* up = rows[-1];
  const unsigned short* own = rows[0];
  const unsigned short* down = rows[1];
  const int32_t first = static_cast<int32_t>(colourAddress);
  int32_t x = 0;
#if VEKE_LANES_EIGHT
  if (m_bEight && first >= 0 && first <= 3 && m_P >= 0 && m_P <= 32767 && vekelanes::HasEight()) {
    const bool chromaFirst = first == 0 || first == 3, redRow = first == 0 || first == 1;
    // Sixteen at a time by colour first (an even number of sites: the parity stays), then eight.
    if (m_bQuickEight && m_bByColour) x = BV15DecideSixteen(dst, up, own, down, count, chromaFirst, redRow, m_P);
    x += m_bQuickEight ? BV15DecideEight<true>(dst + x, up + x, own + x, down + x, count - x, chromaFirst, redRow, m_P)
                       : BV15DecideEight<false>(dst, up, own, down, count, chromaFirst, redRow, m_P);
  }
#endif
  for (; x < count; ++x) {
    const int32_t c = own[x];
    int32_t b = c, g = c, r = c;
    uint8_t n = 1;
    int32_t strength = 0, v = 128, s = 128;
    const int32_t a = first >= 0 && first <= 3 ? first ^ (x & 1) : -1;
    if (a >= 0) {
      const int32_t u = up[x], d = down[x], l = own[x - 1], rt = own[x + 1];
      const int32_t ul = up[x - 1], ur = up[x + 1], dl = down[x - 1], dr = down[x + 1];
      switch (a) {
        case 0:  // red: the diagonals are blue
          v = CalcVirticalFact0(&s, &strength, &n, &g, &b, c, u, d, l, rt, ul, ur, dl, dr);
          break;
        case 3:  // blue: the diagonals are red
          v = CalcVirticalFact0(&s, &strength, &n, &g, &r, c, u, d, l, rt, ul, ur, dl, dr);
          break;
        case 1:  // green in a red row: red left and right, blue above and below
          v = CalcVirticalFact1(&s, &strength, &n, &r, &b, &g, u, d, l, rt, ul, ur, dl, dr);
          break;
        default:  // green in a blue row
          v = CalcVirticalFact1(&s, &strength, &n, &b, &r, &g, u, d, l, rt, ul, ur, dl, dr);
          break;
      }
    }
    _VEKEBV15PPIXEL& out = dst[x];
    out.B = static_cast<uint16_t>(b);
    out.G = static_cast<uint16_t>(g);
    out.R = static_cast<uint16_t>(r);
    out.N = n;
    out.C = static_cast<uint8_t>(strength);
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) {
      monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, static_cast<uint8_t>(dst[x].N != 0 ? 255 : 127)};
    }
  }
  return 0;
}
