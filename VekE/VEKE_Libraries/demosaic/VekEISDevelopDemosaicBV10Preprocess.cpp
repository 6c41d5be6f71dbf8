#include "VekEISDevelopDemosaicBV10Preprocess.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "VekEDemosaicBV1xDirection.h"
#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace {

using vekebv1x_direction::Factors3;
constexpr auto kFallback = vekebv1x_direction::Fallback::kCurvature;

template <class T>
VEKE_LANE_INLINE Factors3<T> Chroma(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  return vekebv1x_direction::Chroma<kFallback>(c, u, d, l, r, ul, ur, dl, dr);
}
template <class T>
VEKE_LANE_INLINE Factors3<T> Green(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
  return vekebv1x_direction::Green<kFallback>(c, u, d, l, r, ul, ur, dl, dr);
}

// The monitor line of a run: (V, C, S, 255) per pixel. 0.
int16_t Monitor(const _VEKEBV10PPIXEL* dst, _VEKZPIXEL32* monitor, int32_t count) {
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}

inline void Store(_VEKEBV10PPIXEL* p, int32_t value, int32_t v, int32_t s, int32_t c) {
  p->value = static_cast<uint16_t>(value);
  p->C = static_cast<uint8_t>(c);
  p->V = static_cast<uint8_t>(v);
  p->S = static_cast<uint8_t>(s);
}

// Site x of a run through the decision of its colour.
template <bool IsChroma>
inline void DecideSite(_VEKEBV10PPIXEL* dst, const unsigned short* up, const unsigned short* own,
                       const unsigned short* down, int32_t x) {
  const auto decide = IsChroma ? &Chroma<int32_t> : &Green<int32_t>;
  const Factors3<int32_t> f =
      decide(own[x], up[x], down[x], own[x - 1], own[x + 1], up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
  Store(dst + x, own[x], f.v, f.s, f.c);
}

// Sites from..count-1 one at a time; site 0 is a chroma site when chromaFirst is set.
void DecideSites(_VEKEBV10PPIXEL* dst, const unsigned short* up, const unsigned short* own,
                 const unsigned short* down, int32_t from, int32_t count, bool chromaFirst) {
  for (int32_t x = from; x < count; ++x) {
    if (((x & 1) == 0) == chromaFirst) {
      DecideSite<true>(dst, up, own, down, x);
    } else {
      DecideSite<false>(dst, up, own, down, x);
    }
  }
}

#if VEKE_LANES_EIGHT
using vekelanes::V8;

// Eight sites at a time while the run has them (and the column after them), the rest one at
// a time.
__attribute__((target("avx2"))) void DecideEight(_VEKEBV10PPIXEL* dst, const unsigned short* up,
                                                 const unsigned short* own, const unsigned short* down, int32_t count,
                                                 bool chromaFirst) {
  const V8 evenLanes = {-1, 0, -1, 0, -1, 0, -1, 0};
  const V8 chromaLanes = chromaFirst ? evenLanes : ~evenLanes;
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    using vekelanes::Load8;
    const V8 c = Load8(own + x), u = Load8(up + x), d = Load8(down + x), l = Load8(own + x - 1),
             r = Load8(own + x + 1), ul = Load8(up + x - 1), ur = Load8(up + x + 1), dl = Load8(down + x - 1),
             dr = Load8(down + x + 1);
    const Factors3<V8> a = Chroma(c, u, d, l, r, ul, ur, dl, dr), b = Green(c, u, d, l, r, ul, ur, dl, dr);
    const V8 v = chromaLanes ? a.v : b.v, s = chromaLanes ? a.s : b.s, k = chromaLanes ? a.c : b.c;
    for (int32_t i = 0; i < 8; ++i) Store(dst + x + i, c[i], v[i], s[i], k[i]);
  }
  DecideSites(dst, up, own, down, x, count, chromaFirst);
}

// The value, C and V of the pixels x, x + 2, ..., x + 14 as one word each (bytes 0-3) and S
// alone; byte 5 is not written. Taken from the registers lane by lane.
__attribute__((target("avx2"), always_inline)) inline void PutEveryOther(_VEKEBV10PPIXEL* dst, int32_t x,
                                                                         __m256i words, __m256i diagonals) {
  static_assert(offsetof(_VEKEBV10PPIXEL, C) == 2 && offsetof(_VEKEBV10PPIXEL, V) == 3 &&
                offsetof(_VEKEBV10PPIXEL, S) == 4);
  const __m128i w[2] = {_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)};
  const __m128i s[2] = {_mm256_castsi256_si128(diagonals), _mm256_extracti128_si256(diagonals, 1)};
  auto one = [&](int32_t k, int32_t word, int32_t diagonal) {
    std::memcpy(dst + x + 2 * k, &word, 4);
    dst[x + 2 * k].S = static_cast<uint8_t>(diagonal);
  };
  one(0, _mm_extract_epi32(w[0], 0), _mm_extract_epi32(s[0], 0));
  one(1, _mm_extract_epi32(w[0], 1), _mm_extract_epi32(s[0], 1));
  one(2, _mm_extract_epi32(w[0], 2), _mm_extract_epi32(s[0], 2));
  one(3, _mm_extract_epi32(w[0], 3), _mm_extract_epi32(s[0], 3));
  one(4, _mm_extract_epi32(w[1], 0), _mm_extract_epi32(s[1], 0));
  one(5, _mm_extract_epi32(w[1], 1), _mm_extract_epi32(s[1], 1));
  one(6, _mm_extract_epi32(w[1], 2), _mm_extract_epi32(s[1], 2));
  one(7, _mm_extract_epi32(w[1], 3), _mm_extract_epi32(s[1], 3));
}

// Sixteen sites at a time while the run has them (and the column after them), the rest one at
// a time: the eight sites of even offset and the eight of odd offset each in their own lanes
// (vekelanes::LoadEveryOther), so that each decision is made only for the sites of its colour.
__attribute__((target("avx2"))) void DecideSixteen(_VEKEBV10PPIXEL* dst, const unsigned short* up,
                                                   const unsigned short* own, const unsigned short* down,
                                                   int32_t count, bool chromaFirst) {
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const vekelanes::EveryOther u = vekelanes::LoadEveryOther(up + x), c = vekelanes::LoadEveryOther(own + x),
                                d = vekelanes::LoadEveryOther(down + x);
    // The red or blue sites and the green ones: of even offset (columns x + 2 k) or odd.
    const vekelanes::Neighbours n = vekelanes::EveryOtherNeighbours(u, c, d, !chromaFirst),
                                g = vekelanes::EveryOtherNeighbours(u, c, d, chromaFirst);
    const Factors3<V8> a = Chroma(n.c, n.u, n.d, n.l, n.r, n.ul, n.ur, n.dl, n.dr);
    const Factors3<V8> b = Green(g.c, g.u, g.d, g.l, g.r, g.ul, g.ur, g.dl, g.dr);
    const Factors3<V8>& even = chromaFirst ? a : b;
    const Factors3<V8>& odd = chromaFirst ? b : a;
    PutEveryOther(dst, x, reinterpret_cast<__m256i>(c.even | (even.c << 16) | (even.v << 24)),
                  reinterpret_cast<__m256i>(even.s));
    PutEveryOther(dst, x + 1, reinterpret_cast<__m256i>(c.odd | (odd.c << 16) | (odd.v << 24)),
                  reinterpret_cast<__m256i>(odd.s));
  }
  DecideSites(dst, up, own, down, x, count, chromaFirst);
}
#endif

}  // namespace

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact0(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  const Factors3<int32_t> f = Chroma<int32_t>(c, u, d, l, r, ul, ur, dl, dr);
  *diagonal = f.s;
  *strength = f.c;
  return f.v;
}

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact1(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  const Factors3<int32_t> f = Green<int32_t>(c, u, d, l, r, ul, ur, dl, dr);
  *diagonal = f.s;
  *strength = f.c;
  return f.v;
}

int16_t VekEISDevelopDemosaicBV10Preprocess::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                          int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10Preprocess::DemosaicLine(_VEKEBV10PPIXEL* dst, const unsigned short* const* rows,
                                                         int32_t count,
                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                         _VEKZPIXEL32* monitor, int32_t /*threadIndex*/,
                                                         int32_t /*threadCount*/) {
  const int32_t a = static_cast<int32_t>(colourAddress);
  const unsigned short* own = rows[0];
  if (a >= 0 && a <= 3) {
    const bool chromaFirst = a == 0 || a == 3;
#if VEKE_LANES_EIGHT
    if (vekelanes::HasEight() && m_bEight) {
      if (m_bByColour) {
        DecideSixteen(dst, rows[-1], own, rows[1], count, chromaFirst);
      } else {
        DecideEight(dst, rows[-1], own, rows[1], count, chromaFirst);
      }
      return Monitor(dst, monitor, count);
    }
#endif
    DecideSites(dst, rows[-1], own, rows[1], 0, count, chromaFirst);
  } else {
    // No colour filter the stage knows: the neutral measures.
    for (int32_t x = 0; x < count; ++x) Store(dst + x, own[x], 128, 128, 0);
  }
  return Monitor(dst, monitor, count);
}
