#include "VekEISDevelopDemosaicBV10.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace {

using vekelanes::Hi;
using vekelanes::Lo;
#if VEKE_LANES_EIGHT
using vekelanes::DivTrunc;
using vekelanes::Load8;
using vekelanes::V8;
#endif

// The four-value split: the two larger of a..d to out[0..1], the two smaller to out[2..3].
template <class T>
inline __attribute__((always_inline)) void Split4(T a, T b, T c, T d, T* out) {
  const T hi01 = Hi(a, b), lo01 = Lo(a, b), hi23 = Hi(c, d), lo23 = Lo(c, d);
  out[0] = Hi(hi01, hi23);
  out[3] = Lo(lo01, lo23);
  // The larger of the two pair losers is the second largest, unless both largest sit in one
  // pair: then the smaller winner is; either way the pair below is complete.
  const T midHi = Lo(hi01, hi23), midLo = Hi(lo01, lo23);
  out[1] = Hi(midHi, midLo);
  out[2] = Lo(midHi, midLo);
}

// The values that rank 7th to 10th of v[0..15] (in no defined order) into out, by a fixed
// network of splits.
template <class T>
inline __attribute__((always_inline)) void MiddleFour(const T* v, T* out) {
  T q[16], e[16], row[16];
  for (int32_t k = 0; k < 16; k += 4) Split4(v[k], v[k + 1], v[k + 2], v[k + 3], q + k);
  // The pairs of quarters: tops together, bottoms together.
  Split4(q[0], q[1], q[4], q[5], e);
  Split4(q[2], q[3], q[6], q[7], e + 4);
  Split4(q[8], q[9], q[12], q[13], e + 8);
  Split4(q[10], q[11], q[14], q[15], e + 12);
  Split4(e[0], e[1], e[8], e[9], row);
  Split4(e[2], e[3], e[12], e[13], row + 4);
  Split4(e[4], e[5], e[10], e[11], row + 8);
  Split4(e[6], e[7], e[14], e[15], row + 12);
  T t[4];
  for (int32_t p : {2, 6, 10}) {
    Split4(row[p], row[p + 1], row[p + 2], row[p + 3], t);
    for (int32_t i = 0; i < 4; ++i) row[p + i] = t[i];
  }
  for (int32_t p : {4, 8}) {
    Split4(row[p], row[p + 1], row[p + 2], row[p + 3], t);
    for (int32_t i = 0; i < 4; ++i) row[p + i] = t[i];
  }
  for (int32_t i = 0; i < 4; ++i) out[i] = row[6 + i];
}

inline uint16_t Clamp16(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// The eight-site form keeps, per line, the raw values of the five rows split by column parity:
// entry k of parity q is column 2 k + q - 2, so that the same offset from eight sites of one
// colour is eight neighbouring entries.
constexpr int32_t kLanes = 8;
inline int32_t ParityLength(int32_t width) { return (width + 4) / 2 + 2 * kLanes; }

// Pass 1 keeps, per line, the bytes V and S of the three middle rows and C of all five as
// values (entry i for column i - 2), then nine column sums over them; each array covers the
// run's columns -2 .. count + 1 and whole lanes beyond.
constexpr int32_t kColumnArrays = 20;
inline int32_t ColumnLength(int32_t width) { return width + 4 + 3 * kLanes; }

// Plain values and lanes alike: loads, stores and a quotient of non-negative values.
template <class T>
VEKE_LANE_INLINE T Get(const int32_t* p);
template <>
VEKE_LANE_INLINE int32_t Get<int32_t>(const int32_t* p) {
  return *p;
}
VEKE_LANE_INLINE void Put(int32_t* p, int32_t v) { *p = v; }
VEKE_LANE_INLINE int32_t Quot(int32_t a, int32_t b) { return a / b; }
#if VEKE_LANES_EIGHT
template <>
VEKE_LANE_INLINE V8 Get<V8>(const int32_t* p) {
  return Load8(p);
}
VEKE_LANE_INLINE void Put(int32_t* p, V8 v) { std::memcpy(p, &v, sizeof(v)); }
VEKE_LANE_INLINE V8 Quot(V8 a, V8 b) { return DivTrunc(a, b); }
#endif

// The arrays of pass 1.
struct FactorColumns {
  const int32_t* v[3];  // rows -1..+1
  const int32_t* s[3];
  const int32_t* c[5];  // rows -2..+2
  int32_t *vSum, *vLo, *vHi, *sSum, *sLo, *sHi, *big, *bigSum, *all;

  // The column sums of entry i (and the lanes after it).
  template <class T>
  VEKE_LANE_INLINE void SumColumn(int32_t i) {
    const T vs[3] = {Get<T>(v[0] + i), Get<T>(v[1] + i), Get<T>(v[2] + i)};
    const T ss[3] = {Get<T>(s[0] + i), Get<T>(s[1] + i), Get<T>(s[2] + i)};
    const T cs[5] = {Get<T>(c[0] + i), Get<T>(c[1] + i), Get<T>(c[2] + i), Get<T>(c[3] + i), Get<T>(c[4] + i)};
    SumColumnOf(i, vs, ss, cs);
  }

  // The same from the measures of entry i of the rows.
  template <class T>
  VEKE_LANE_INLINE void SumColumnOf(int32_t i, const T* vs, const T* ss, const T* cs) {
    const T v0 = vs[0], v1 = vs[1], v2 = vs[2];
    const T s0 = ss[0], s1 = ss[1], s2 = ss[2];
    Put(vSum + i, v0 + v1 + v2);
    Put(vLo + i, Lo(Lo(v0, v1), v2));
    Put(vHi + i, Hi(Hi(v0, v1), v2));
    Put(sSum + i, s0 + s1 + s2);
    Put(sLo + i, Lo(Lo(s0, s1), s2));
    Put(sHi + i, Hi(Hi(s0, s1), s2));
    const T one = T{} + 1;
    T n{}, total{}, sum{};
    for (int32_t r = 0; r < 5; ++r) {
      const T k = cs[r];
      const T isBig = k > 40;
      n += isBig != 0 ? one : T{};
      sum += isBig != 0 ? k : T{};
      total += k;
    }
    Put(big + i, n);
    Put(bigSum + i, sum);
    Put(all + i, total);
  }

  // V, S and C of the pixel over entry i (and the lanes after it). Single: the quotients in
  // single precision (lanes only; exact, as every dividend here is below 2^24 in size).
  template <class T, bool Single = false>
  VEKE_LANE_INLINE void FactorsAt(int32_t i, T* vOut, T* sOut, T* cOut) const {
    auto Quot = [](T a, T b) {
#if VEKE_LANES_EIGHT
      if constexpr (Single) return vekelanes::DivTruncSmall(a, b);
#endif
      return ::Quot(a, b);
    };
    T vv = (Get<T>(vSum + i - 1) + Get<T>(vSum + i) + Get<T>(vSum + i + 1) -
            Lo(Lo(Get<T>(vLo + i - 1), Get<T>(vLo + i)), Get<T>(vLo + i + 1)) -
            Hi(Hi(Get<T>(vHi + i - 1), Get<T>(vHi + i)), Get<T>(vHi + i + 1)));
    T ss = (Get<T>(sSum + i - 1) + Get<T>(sSum + i) + Get<T>(sSum + i + 1) -
            Lo(Lo(Get<T>(sLo + i - 1), Get<T>(sLo + i)), Get<T>(sLo + i + 1)) -
            Hi(Hi(Get<T>(sHi + i - 1), Get<T>(sHi + i)), Get<T>(sHi + i + 1)));
    const T seven = T{} + 7;
    vv = Quot(vv, seven);
    ss = Quot(ss, seven);
    const T dv = vv - 128, ds = ss - 128;
    const T diagonalWins = Hi(dv, -dv) < Hi(ds, -ds);
    *vOut = diagonalWins != 0 ? T{} + 128 : vv;
    *sOut = diagonalWins != 0 ? ss : T{} + 128;
    T n{}, sum{}, total{};
    for (int32_t d = -2; d <= 2; ++d) {
      n += Get<T>(big + i + d);
      sum += Get<T>(bigSum + i + d);
      total += Get<T>(all + i + d);
    }
    const T bigMean = Quot(sum, Hi(n, T{} + 1)), plain = Quot(total, T{} + 25);
    const T blend = Quot((n - 5) * bigMean + Quot(total * (9 - n), T{} + 25), T{} + 4);
    *cOut = n < 6 ? plain : (n >= 9 ? bigMean : blend);
  }
};

#if VEKE_LANES_EIGHT
// The column sums of pass 1 straight from the pixels of the five rows (lines[r] for row r - 2,
// entry i at pixel i), eight entries at a time while whole groups of eight remain in used; the
// number of entries done.
__attribute__((target("avx2"))) int32_t SumColumnsEight(FactorColumns& columns, const _VEKEBV10PPIXEL* const* lines,
                                                         int32_t used) {
  static_assert(offsetof(_VEKEBV10PPIXEL, C) == 2 && offsetof(_VEKEBV10PPIXEL, V) == 3 &&
                offsetof(_VEKEBV10PPIXEL, S) == 4);
  // Each 128-bit half covers four pixels: pixels 0 and 1 from the load of bytes 0-15, pixels 2
  // and 3 from the load of bytes 8-23; the byte of a measure goes to the low byte of its lane.
  __m256i fromFirst[3], fromSecond[3];
  for (int32_t m = 0; m < 3; ++m) {
    alignas(32) int8_t first[32], second[32];
    for (int32_t b = 0; b < 32; ++b) {
      const int32_t pixel = (b & 15) / 4, offset = 2 + m;
      const bool low = (b & 3) == 0;
      first[b] = static_cast<int8_t>(low && pixel < 2 ? 6 * pixel + offset : -128);
      second[b] = static_cast<int8_t>(low && pixel >= 2 ? 6 * pixel + offset - 8 : -128);
    }
    fromFirst[m] = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
    fromSecond[m] = _mm256_load_si256(reinterpret_cast<const __m256i*>(second));
  }
  int32_t i = 0;
  for (; i + 8 <= used; i += 8) {
    V8 measures[3][5];  // C of rows -2..+2, V and S of rows -1..+1
#pragma GCC unroll 5
    for (int32_t r = 0; r < 5; ++r) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(lines[r] + i);
      const __m256i first = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24),
                                                reinterpret_cast<const __m128i*>(p));
      const __m256i second = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32),
                                                 reinterpret_cast<const __m128i*>(p + 8));
      for (int32_t m = 0; m < (r >= 1 && r <= 3 ? 3 : 1); ++m) {
        measures[m][m == 0 ? r : r - 1] = reinterpret_cast<V8>(_mm256_or_si256(
            _mm256_shuffle_epi8(first, fromFirst[m]), _mm256_shuffle_epi8(second, fromSecond[m])));
      }
    }
    columns.SumColumnOf<V8>(i, measures[1], measures[2], measures[0]);
  }
  return i;
}

// Pass 1 eight pixels at a time: the column sums over the whole lanes from entry from (and one
// lane more, so that every sum read has been written), then the factors.
// With Single, parity (when not null) gets V and C of the even pixels at parity[0] and parity[1]
// and of the odd ones at parity[2] and parity[3], entry x / 2 for pixel x, up to the end of the
// last group of eight.
template <bool Single>
__attribute__((target("avx2"))) void FactorsEight(_VEKEBV1xPIXEL* dst, FactorColumns& columns, int32_t count,
                                                   int32_t from, int16_t* const* parity = nullptr) {
  for (int32_t i = from; i < count + 4 + kLanes; i += kLanes) columns.SumColumn<V8>(i);
  const __m256i evenThenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int32_t x = 0; x < count; x += kLanes) {
    V8 v, s, c;
    columns.FactorsAt<V8, Single>(x + 2, &v, &s, &c);
    const int32_t lanes = std::min(kLanes, count - x);
    if (Single && parity != nullptr) {
      for (int32_t m = 0; m < 2; ++m) {
        const __m256i split = _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(m == 0 ? v : c), evenThenOdd);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(split), _mm256_extracti128_si256(split, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(parity[m] + x / 2), words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(parity[2 + m] + x / 2), _mm_unpackhi_epi64(words, words));
      }
    }
    if constexpr (Single) {
      // N, C, V and S as one word a pixel, N 0 (the second pass writes every pixel's N).
      static_assert(offsetof(_VEKEBV1xPIXEL, C) == 7 && offsetof(_VEKEBV1xPIXEL, V) == 8 &&
                    offsetof(_VEKEBV1xPIXEL, S) == 9);
      const V8 words = (c << 8) | (v << 16) | (s << 24);
      // Taken from the registers lane by lane (not through memory, which stalls the loads).
      const __m128i halves[2] = {_mm256_castsi256_si128(reinterpret_cast<__m256i>(words)),
                                 _mm256_extracti128_si256(reinterpret_cast<__m256i>(words), 1)};
      auto put = [&](int32_t l, int32_t word) { std::memcpy(&dst[x + l].N, &word, 4); };
      if (lanes == kLanes) {
        put(0, _mm_extract_epi32(halves[0], 0));
        put(1, _mm_extract_epi32(halves[0], 1));
        put(2, _mm_extract_epi32(halves[0], 2));
        put(3, _mm_extract_epi32(halves[0], 3));
        put(4, _mm_extract_epi32(halves[1], 0));
        put(5, _mm_extract_epi32(halves[1], 1));
        put(6, _mm_extract_epi32(halves[1], 2));
        put(7, _mm_extract_epi32(halves[1], 3));
      } else {
        for (int32_t l = 0; l < lanes; ++l) put(l, words[l]);
      }
    } else {
      for (int32_t l = 0; l < lanes; ++l) {
        dst[x + l].V = static_cast<uint8_t>(v[l]);
        dst[x + l].S = static_cast<uint8_t>(s[l]);
        dst[x + l].C = static_cast<uint8_t>(c[l]);
      }
    }
  }
}
#endif

}  // namespace

void vek_demosaic_bv10::sort4(const int32_t* in, int32_t* out) { Split4(in[0], in[1], in[2], in[3], out); }

VekEISDevelopDemosaicBV10::VekEISDevelopDemosaicBV10() : m_bVector(vekelanes::HasEight()) {}

int16_t VekEISDevelopDemosaicBV10::SetParam(int32_t threshold, uint8_t ratioMode) {
  m_Threshold = threshold;
  m_bRatio = ratioMode;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) {
  *columnMargin = 2;
  *lineMargin = 2;
  if (width < 0 || width > INT32_MAX / 32 - 64) return -1;
  m_Width = width;
  // Pass 1: the column arrays; the eight-site form: ten raw arrays and four of V and C, each
  // ParityLength long.
  const int32_t columns = kColumnArrays * ColumnLength(width) + 14 * ParityLength(width);
  if (m_Window.Alloc(width + 25) == nullptr || m_Columns.Alloc(columns) == nullptr) {
    m_Window.DeleteFunc();
    m_Columns.DeleteFunc();
    return -1;
  }
  // The sixteen-site form's arrays; without them the lines take the eight-site form.
  if (m_Narrow.Alloc(14 * ParityLength(width)) == nullptr) m_Narrow.DeleteFunc();
  return 0;
}

int16_t VekEISDevelopDemosaicBV10::EndDemosaic() {
  m_Narrow.DeleteFunc();
  m_Window.DeleteFunc();
  m_Columns.DeleteFunc();
  return 0;
}

int32_t VekEISDevelopDemosaicBV10::CalcColor(const uint16_t* window, const int8_t* minuend, const int8_t* subtrahend,
                                             int32_t base, int32_t a, int32_t b, uint8_t* flat) const {
  *flat = 0;
  int32_t d[16];
  int32_t sumH = 0, sumV = 0;
  for (int32_t k = 0; k < 8; ++k) {
    d[k] = static_cast<int32_t>(window[minuend[k]]) - window[subtrahend[k]];
    sumH += d[k];
  }
  for (int32_t k = 8; k < 16; ++k) {
    d[k] = static_cast<int32_t>(window[minuend[k]]) - window[subtrahend[k]];
    sumV += d[k];
  }
  const int32_t mean = (a * sumV + (256 - a) * sumH) / 2048;
  if (b == 255) return base + mean;
  int32_t lo = d[0], hi = d[0];
  for (int32_t k = 1; k < 16; ++k) {
    lo = std::min(lo, d[k]);
    hi = std::max(hi, d[k]);
  }
  if (hi - lo < m_Threshold) {
    *flat = 1;
    return base + mean;
  }
  // In the ratio mode a base that is itself an estimate scales differences beyond 32 bits:
  // the trimmed estimate is worked out in 64.
  int64_t tagged[16];
  const int64_t scale = std::max(base, 400);
  for (int32_t k = 0; k < 16; ++k) {
    const int64_t dk = m_bRatio != 0 ? scale * d[k] / std::max<int32_t>(window[subtrahend[k]], 400) : d[k];
    tagged[k] = 2 * dk + (k >= 8 ? 1 : 0);
  }
  int64_t mid[4];
  MiddleFour(tagged, mid);
  int64_t num = 0, den = 0;
  for (int64_t v : mid) {
    const int32_t w = (v & 1) != 0 ? a : 256 - a;
    num += w * (v >> 1);
    den += w;
  }
  const int64_t med = num / den;
  if (b == 0) return static_cast<int32_t>(base + med);
  return static_cast<int32_t>(base + (med * (255 - b) + int64_t{mean} * b) / 255);
}

void VekEISDevelopDemosaicBV10::Factors(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count) {
  const int32_t len = ColumnLength(m_Width);
  int32_t* next = m_Columns.GetPtr();
  auto take = [&] {
    int32_t* p = next;
    next += len;
    return p;
  };
  FactorColumns columns;
  // The measures of the rows as values, columns -2 .. count + 1 (entries 0 .. used - 1), zeros
  // after them; where the sums of the first entries come straight from the pixels, from the
  // first entry after them.
  const int32_t used = count + 4;
  const _VEKEBV10PPIXEL* lines[5];
  int32_t *c[5], *v[3], *s[3];
  for (int32_t r = 0; r < 5; ++r) {
    lines[r] = rows[r - 2] - 2;
    columns.c[r] = c[r] = take();
    if (r >= 1 && r <= 3) {
      columns.v[r - 1] = v[r - 1] = take();
      columns.s[r - 1] = s[r - 1] = take();
    }
  }
  for (int32_t** sum : {&columns.vSum, &columns.vLo, &columns.vHi, &columns.sSum, &columns.sLo, &columns.sHi,
                        &columns.big, &columns.bigSum, &columns.all})
    *sum = take();
  int32_t from = 0;
#if VEKE_LANES_EIGHT
  if (m_bVector && m_bNarrow) from = SumColumnsEight(columns, lines, used);
#endif
  for (int32_t r = 0; r < 5; ++r) {
    const _VEKEBV10PPIXEL* line = lines[r];
    for (int32_t i = from; i < used; ++i) c[r][i] = line[i].C;
    std::fill(c[r] + used, c[r] + len, 0);
    if (r >= 1 && r <= 3) {
      for (int32_t i = from; i < used; ++i) {
        v[r - 1][i] = line[i].V;
        s[r - 1][i] = line[i].S;
      }
      std::fill(v[r - 1] + used, v[r - 1] + len, 0);
      std::fill(s[r - 1] + used, s[r - 1] + len, 0);
    }
  }
#if VEKE_LANES_EIGHT
  if (m_bVector) {
    if (m_bNarrow) {
      // The sixteen-site form's V and C arrays (after its ten raw arrays), as it reads them.
      int16_t* narrow = m_Narrow.GetPtr();
      const int32_t len = ParityLength(m_Width);
      int16_t* const parity[4] = {narrow + 10 * len, narrow + 11 * len, narrow + 12 * len, narrow + 13 * len};
      FactorsEight<true>(dst, columns, count, from, narrow != nullptr ? parity : nullptr);
    } else {
      FactorsEight<false>(dst, columns, count, 0);
    }
    return;
  }
#endif
  for (int32_t i = 0; i < used; ++i) columns.SumColumn<int32_t>(i);
  for (int32_t x = 0; x < count; ++x) {
    int32_t v, s, c;
    columns.FactorsAt<int32_t>(x + 2, &v, &s, &c);
    dst[x].V = static_cast<uint8_t>(v);
    dst[x].S = static_cast<uint8_t>(s);
    dst[x].C = static_cast<uint8_t>(c);
  }
}

void VekEISDevelopDemosaicBV10::ColoursScalar(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                              int32_t address) {
  // The sliding window: entry (i, j) of pixel x at x + 5 i + j.
  uint16_t* window = m_Window.GetPtr();
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) window[5 * i + j] = rows[i - 2][j - 2].value;
  for (int32_t x = 0; x < count; ++x) {
    if (x > 0) {
      for (int32_t i = 0; i < 5; ++i) window[x + 5 * i + 4] = rows[i - 2][x + 2].value;
    }
    const uint16_t* w = window + x;
    _VEKEBV1xPIXEL& out = dst[x];
    const int32_t raw = w[12];
    uint8_t flat = 0;
    if (address >= 0 && address <= 3) {
      const int32_t site = address ^ (x & 1);
      const VekEBV1xSitePlan plan = VekEBV1xPlanOf(site);
      const VekEBV1xDiffList& first = kVekEBV1xDiffLists[plan.first];
      const VekEBV1xDiffList& second = kVekEBV1xDiffLists[plan.second];
      const int32_t e1 = CalcColor(w, first.minuend, first.subtrahend, raw, out.V, out.C, &flat);
      const int32_t e2 = CalcColor(w, second.minuend, second.subtrahend, plan.secondOnFirst ? e1 : raw, out.V, out.C,
                                   &flat);
      uint16_t bgr[3];
      bgr[site == 0 ? 2 : site == 3 ? 0 : 1] = static_cast<uint16_t>(raw);
      bgr[plan.firstChannel] = Clamp16(e1);
      bgr[plan.secondChannel] = Clamp16(e2);
      out.B = bgr[0];
      out.G = bgr[1];
      out.R = bgr[2];
    } else {
      // Nothing to estimate: the raw value in all three, so that no channel is left unwritten.
      out.B = out.G = out.R = static_cast<uint16_t>(raw);
    }
    out.N = flat;
    out.H = out.V2 = out.U = out.D = 0;
  }
}

#if VEKE_LANES_EIGHT
namespace {

// The rows of the eight-site form: raw[r][q] for row r - 2 and column parity q.
struct ParityRows {
  const int32_t* raw[5][2];
  // The eight sites j, j + 1, ... of parity Q (columns Q + 2 j, ...) offset by (dy, dx).
  template <int32_t Q>
  VEKE_LANE_INLINE V8 At(int32_t j, int32_t dy, int32_t dx) const {
    return Load8(raw[dy + 2][(Q + dx) & 1] + j + ((Q + dx + 2) >> 1));
  }
};

// CalcColor for the eight sites j.. of parity Q with list L, without the ratio mode; *flat
// gets -1 in the lanes that took the flat path.
template <VekEBV1xDiffListKind L, int32_t Q>
VEKE_LANE_INLINE V8 CalcColor8(const ParityRows& rows, int32_t j, V8 base, V8 a, V8 b, int32_t threshold, V8* flat) {
  constexpr VekEBV1xDiffList list = kVekEBV1xDiffLists[L];
  V8 d[16];
#pragma GCC unroll 16
  for (int32_t k = 0; k < 16; ++k) {
    d[k] = rows.At<Q>(j, VekEBV1xWindowRow(list.minuend[k]), VekEBV1xWindowColumn(list.minuend[k])) -
           rows.At<Q>(j, VekEBV1xWindowRow(list.subtrahend[k]), VekEBV1xWindowColumn(list.subtrahend[k]));
  }
  V8 sumH = d[0], sumV = d[8], lo = Lo(d[0], d[8]), hi = Hi(d[0], d[8]);
  for (int32_t k = 1; k < 8; ++k) {
    sumH += d[k];
    sumV += d[k + 8];
    lo = Lo(lo, Lo(d[k], d[k + 8]));
    hi = Hi(hi, Hi(d[k], d[k + 8]));
  }
  const V8 t = a * sumV + (256 - a) * sumH;
  const V8 mean = (t + ((t >> 31) & 2047)) >> 11;
  const V8 plain = (b == 255) | (hi - lo < threshold);
  *flat = (b != 255) & (hi - lo < threshold);
  V8 tagged[16];
  for (int32_t k = 0; k < 16; ++k) tagged[k] = d[k] * 2 + (k >= 8 ? 1 : 0);
  V8 mid[4];
  MiddleFour(tagged, mid);
  V8 num = {0, 0, 0, 0, 0, 0, 0, 0}, den = num;
  for (const V8& m : mid) {
    const V8 w = (m & 1) != 0 ? a : 256 - a;
    num += w * (m >> 1);
    den += w;
  }
  const V8 med = DivTrunc(num, den);
  const V8 blend = DivTrunc(med * (255 - b) + mean * b, V8{255, 255, 255, 255, 255, 255, 255, 255});
  return plain != 0 ? base + mean : base + (b == 0 ? med : blend);
}

// The sites of colour address Site, which have column parity Q in the run, eight at a time.
template <int32_t Site, int32_t Q>
VEKE_LANE_INLINE void ColoursOfSites(_VEKEBV1xPIXEL* dst, const ParityRows& rows, const int32_t* vs, const int32_t* cs,
                                     int32_t count, int32_t threshold) {
  constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(Site);
  constexpr int32_t own = Site == 0 ? 2 : Site == 3 ? 0 : 1;
  for (int32_t j = 0; Q + 2 * j < count; j += kLanes) {
    const V8 raw = rows.At<Q>(j, 0, 0), a = Load8(vs + j), b = Load8(cs + j);
    V8 flat;
    const V8 e1 = CalcColor8<plan.first, Q>(rows, j, raw, a, b, threshold, &flat);
    const V8 e2 = CalcColor8<plan.second, Q>(rows, j, plan.secondOnFirst ? e1 : raw, a, b, threshold, &flat);
    const V8 zero = {0, 0, 0, 0, 0, 0, 0, 0}, top = zero + 65535;
    const V8 c1 = Lo(Hi(e1, zero), top), c2 = Lo(Hi(e2, zero), top);
    const int32_t x0 = Q + 2 * j;
    const int32_t lanes = std::min(kLanes, (count - x0 + 1) / 2);
    for (int32_t l = 0; l < lanes; ++l) {
      _VEKEBV1xPIXEL& out = dst[x0 + 2 * l];
      uint16_t bgr[3];
      bgr[own] = static_cast<uint16_t>(raw[l]);
      bgr[plan.firstChannel] = static_cast<uint16_t>(c1[l]);
      bgr[plan.secondChannel] = static_cast<uint16_t>(c2[l]);
      out.B = bgr[0];
      out.G = bgr[1];
      out.R = bgr[2];
      out.N = static_cast<uint8_t>(flat[l] & 1);
      out.H = out.V2 = out.U = out.D = 0;
    }
  }
}

template <int32_t Address>
__attribute__((target("avx2"))) void ColoursEight(_VEKEBV1xPIXEL* dst, const ParityRows& rows,
                                                   const int32_t* const* vs, const int32_t* const* cs, int32_t count,
                                                   int32_t threshold) {
  ColoursOfSites<Address, 0>(dst, rows, vs[0], cs[0], count, threshold);
  ColoursOfSites<Address ^ 1, 1>(dst, rows, vs[1], cs[1], count, threshold);
}

// The sixteen-site form, for lines whose raw samples are all below 2^14: differences (at most
// 16383 in size), their tagged doubles and the middle four in 16-bit lanes; the sums and
// quotients in 32-bit halves. A half holds the sites of the unpacking instructions' order:
// the low half sites 0-3 and 8-11, the high half 4-7 and 12-15.
typedef int16_t V16 __attribute__((vector_size(32)));
constexpr int32_t kNarrowLanes = 16;
constexpr int32_t kNarrowLimit = 1 << 14;

#define VEKE_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

VEKE_AVX2_INLINE V16 Load16(const int16_t* p) {
  V16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// The lanes of a and b alternately, low or high half in the unpacking order.
template <bool High>
VEKE_AVX2_INLINE V16 Interleave(V16 a, V16 b) {
  if constexpr (High) {
    return __builtin_shufflevector(a, b, 4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29, 14, 30, 15, 31);
  } else {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10, 26, 11, 27);
  }
}
// A half of v's lanes as 32-bit values.
template <bool High>
VEKE_AVX2_INLINE V8 Widen(V16 v) {
  return reinterpret_cast<V8>(Interleave<High>(v, v >> 15));
}
// Per 32-bit lane: the products of the lanes' 16-bit pairs, added.
VEKE_AVX2_INLINE V8 PairProducts(V16 a, V16 b) {
  return reinterpret_cast<V8>(__builtin_ia32_pmaddwd256(a, b));
}
VEKE_AVX2_INLINE void Order(V16& a, V16& b) {
  const V16 lo = Lo(a, b);
  b = Hi(a, b);
  a = lo;
}

// Leaves the values that rank 7th to 10th of v[0..15] in v[6..9] (in no defined order): a
// merge-sorting network with the comparisons that cannot reach those four left out, and one
// side of those whose other output nothing reads.
VEKE_AVX2_INLINE void MiddleFourInPlace(V16* v) {
  Order(v[0], v[1]);
  Order(v[2], v[3]);
  Order(v[4], v[5]);
  Order(v[6], v[7]);
  Order(v[8], v[9]);
  Order(v[10], v[11]);
  Order(v[12], v[13]);
  Order(v[14], v[15]);
  Order(v[0], v[2]);
  Order(v[1], v[3]);
  Order(v[4], v[6]);
  Order(v[5], v[7]);
  Order(v[8], v[10]);
  Order(v[9], v[11]);
  Order(v[12], v[14]);
  Order(v[13], v[15]);
  Order(v[1], v[2]);
  Order(v[5], v[6]);
  Order(v[9], v[10]);
  Order(v[13], v[14]);
  Order(v[0], v[4]);
  Order(v[1], v[5]);
  Order(v[2], v[6]);
  Order(v[3], v[7]);
  Order(v[8], v[12]);
  Order(v[9], v[13]);
  Order(v[10], v[14]);
  Order(v[11], v[15]);
  Order(v[2], v[4]);
  Order(v[3], v[5]);
  Order(v[10], v[12]);
  Order(v[11], v[13]);
  Order(v[1], v[2]);
  Order(v[3], v[4]);
  Order(v[5], v[6]);
  Order(v[9], v[10]);
  Order(v[11], v[12]);
  Order(v[13], v[14]);
  v[8] = Hi(v[0], v[8]);
  v[9] = Hi(v[1], v[9]);
  v[10] = Hi(v[2], v[10]);
  Order(v[3], v[11]);
  Order(v[4], v[12]);
  v[5] = Lo(v[5], v[13]);
  v[6] = Lo(v[6], v[14]);
  v[7] = Lo(v[7], v[15]);
  v[8] = Hi(v[4], v[8]);
  Order(v[5], v[9]);
  Order(v[6], v[10]);
  v[7] = Lo(v[7], v[11]);
  v[5] = Hi(v[3], v[5]);
  Order(v[6], v[8]);
  Order(v[7], v[9]);
  v[10] = Lo(v[10], v[12]);
  v[6] = Hi(v[5], v[6]);
  v[9] = Lo(v[9], v[10]);
}

// The raw values of pixels 0.. of line into even (pixels 0, 2, ...) and odd (1, 3, ...),
// eight pixels at a time while whole groups of eight remain in used; the number of pixels done.
// *any gets the bits of every value split, ORed.
__attribute__((target("avx2"))) int32_t SplitValuesEight(const _VEKEBV10PPIXEL* line, int32_t used, int16_t* even,
                                                          int16_t* odd, int32_t* any) {
  static_assert(offsetof(_VEKEBV10PPIXEL, value) == 0);
  // Each 128-bit half covers four pixels (bytes 0-15 and 8-23 loaded): the values of its
  // pixels 0 and 2 to words 0 and 1, of pixels 1 and 3 to words 2 and 3.
  const __m256i fromFirst = _mm256_setr_epi8(0, 1, 12, 13, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                             -128, 0, 1, 12, 13, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128,
                                             -128, -128);
  const __m256i fromSecond = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, 10, 11, -128, -128, -128, -128, -128,
                                              -128, -128, -128, -128, -128, -128, -128, -128, -128, 10, 11, -128, -128,
                                              -128, -128, -128, -128, -128, -128);
  // The even pairs of both halves, then the odd pairs.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
  __m256i bits = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= used; i += 8) {
    const unsigned char* p = bytes + 6 * static_cast<ptrdiff_t>(i);
    const __m256i first = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24),
                                              reinterpret_cast<const __m128i*>(p));
    const __m256i second = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32),
                                               reinterpret_cast<const __m128i*>(p + 8));
    const __m256i values = _mm256_permutevar8x32_epi32(
        _mm256_or_si256(_mm256_shuffle_epi8(first, fromFirst), _mm256_shuffle_epi8(second, fromSecond)), order);
    bits = _mm256_or_si256(bits, values);
    const __m128i pairs = _mm256_castsi256_si128(values);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(even + i / 2), pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(odd + i / 2), _mm_unpackhi_epi64(pairs, pairs));
  }
  alignas(32) uint16_t words[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), bits);
  for (const uint16_t w : words) *any |= w;
  return i;
}

// The raw rows as 16-bit values by column parity (as ParityRows).
struct ParityRows16 {
  const int16_t* raw[5][2];
  template <int32_t Q>
  VEKE_AVX2_INLINE V16 At(int32_t j, int32_t dy, int32_t dx) const {
    return Load16(raw[dy + 2][(Q + dx) & 1] + j + ((Q + dx + 2) >> 1));
  }
};

// The base of an estimate and the estimate, both halves.
struct Halves {
  V8 lo, hi;
};

// CalcColor8 for the sixteen sites j.. of parity Q: the same values from 16-bit lanes.
// threshold is the stage's threshold within 0..32767 (the same outcome: the span of
// differences is 0..32766); *flat gets -1 in the lanes that took the flat path.
template <VekEBV1xDiffListKind L, int32_t Q>
VEKE_AVX2_INLINE Halves CalcColor16(const ParityRows16& rows, int32_t j, const Halves& base, V16 a, V16 b,
                                    const Halves& b32, V16 threshold, V16* flat) {
  constexpr VekEBV1xDiffList list = kVekEBV1xDiffLists[L];
  V16 d[16];
#pragma GCC unroll 16
  for (int32_t k = 0; k < 16; ++k) {
    d[k] = rows.At<Q>(j, VekEBV1xWindowRow(list.minuend[k]), VekEBV1xWindowColumn(list.minuend[k])) -
           rows.At<Q>(j, VekEBV1xWindowRow(list.subtrahend[k]), VekEBV1xWindowColumn(list.subtrahend[k]));
  }
  V16 lo = Lo(d[0], d[8]), hi = Hi(d[0], d[8]);
  for (int32_t k = 1; k < 8; ++k) {
    lo = Lo(lo, Lo(d[k], d[k + 8]));
    hi = Hi(hi, Hi(d[k], d[k + 8]));
  }
  const V16 narrow = hi - lo < threshold;
  *flat = (b != 255) & narrow;
  const V16 plain = (b == 255) | narrow;
  // a sumV + (256 - a) sumH from sums of two differences (at most 32766 in size).
  const V16 wV = a, wH = 256 - a;
  V8 t[2] = {V8{}, V8{}};
  for (int32_t i = 0; i < 4; ++i) {
    const V16 h = d[2 * i] + d[2 * i + 1], v = d[8 + 2 * i] + d[9 + 2 * i];
    t[0] += PairProducts(Interleave<false>(h, v), Interleave<false>(wH, wV));
    t[1] += PairProducts(Interleave<true>(h, v), Interleave<true>(wH, wV));
  }
  V16 tagged[16];
  for (int32_t k = 0; k < 16; ++k) tagged[k] = k >= 8 ? d[k] * 2 + 1 : d[k] * 2;
  MiddleFourInPlace(tagged);
  V16 m[4], w[4];
  for (int32_t i = 0; i < 4; ++i) {
    m[i] = tagged[6 + i] >> 1;
    w[i] = (tagged[6 + i] & 1) != 0 ? wV : wH;
  }
  const V16 den = w[0] + w[1] + w[2] + w[3];
  Halves out;
  for (int32_t h = 0; h < 2; ++h) {
    const bool high = h == 1;
    const V8 num = high ? PairProducts(Interleave<true>(m[0], m[1]), Interleave<true>(w[0], w[1])) +
                              PairProducts(Interleave<true>(m[2], m[3]), Interleave<true>(w[2], w[3]))
                        : PairProducts(Interleave<false>(m[0], m[1]), Interleave<false>(w[0], w[1])) +
                              PairProducts(Interleave<false>(m[2], m[3]), Interleave<false>(w[2], w[3]));
    const V8 mean = (t[h] + ((t[h] >> 31) & 2047)) >> 11;
    const V8 bh = high ? b32.hi : b32.lo;
    // |num| <= 1020 x 16383 and |med|, |mean| <= 16383: both quotients exact in single precision.
    const V8 med = vekelanes::DivTruncSmall(num, high ? Widen<true>(den) : Widen<false>(den));
    const V8 blend = vekelanes::DivTruncSmall(med * (255 - bh) + mean * bh, V8{} + 255);
    const V8 plainHalf = high ? Widen<true>(plain) : Widen<false>(plain);
    const V8 baseHalf = high ? base.hi : base.lo;
    const V8 e = plainHalf != 0 ? baseHalf + mean : baseHalf + (bh == 0 ? med : blend);
    (high ? out.hi : out.lo) = e;
  }
  return out;
}

// The sites of colour address Site (column parity Q), sixteen at a time.
template <int32_t Site, int32_t Q>
VEKE_AVX2_INLINE void ColoursOfSites16(_VEKEBV1xPIXEL* dst, const ParityRows16& rows, const int16_t* vs,
                                       const int16_t* cs, int32_t count, V16 threshold) {
  constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(Site);
  constexpr int32_t own = Site == 0 ? 2 : Site == 3 ? 0 : 1;
  for (int32_t j = 0; Q + 2 * j < count; j += kNarrowLanes) {
    const V16 raw = rows.At<Q>(j, 0, 0), a = Load16(vs + j), b = Load16(cs + j);
    const Halves raw32{Widen<false>(raw), Widen<true>(raw)}, b32{Widen<false>(b), Widen<true>(b)};
    V16 flat;
    const Halves e1 = CalcColor16<plan.first, Q>(rows, j, raw32, a, b, b32, threshold, &flat);
    const Halves e2 = CalcColor16<plan.second, Q>(rows, j, plan.secondOnFirst ? e1 : raw32, a, b, b32, threshold,
                                                  &flat);
    const V8 zero{}, top = zero + 65535;
    const V8 c1[2] = {Lo(Hi(e1.lo, zero), top), Lo(Hi(e1.hi, zero), top)};
    const V8 c2[2] = {Lo(Hi(e2.lo, zero), top), Lo(Hi(e2.hi, zero), top)};
    const int32_t x0 = Q + 2 * j;
    const int32_t lanes = std::min(kNarrowLanes, (count - x0 + 1) / 2);
    // Bytes 0-7 of a pixel (B, G, R, N and C, which the first pass wrote and b holds) as one
    // word, taken from the registers, and bytes 10-13 (H, V2, U, D) 0; V and S stay.
    static_assert(offsetof(_VEKEBV1xPIXEL, N) == 6 && offsetof(_VEKEBV1xPIXEL, C) == 7 &&
                  offsetof(_VEKEBV1xPIXEL, H) == 10);
    auto put = [&](int32_t site, int64_t word) {
      if (site >= lanes) return;
      _VEKEBV1xPIXEL* out = dst + x0 + 2 * site;
      const uint32_t zero = 0;
      std::memcpy(out, &word, 8);
      std::memcpy(&out->H, &zero, 4);
    };
    const V16 flags = flat & 1;
    for (int32_t h = 0; h < 2; ++h) {
      V8 bgr[3];
      bgr[own] = h == 0 ? raw32.lo : raw32.hi;
      bgr[plan.firstChannel] = c1[h];
      bgr[plan.secondChannel] = c2[h];
      const V8 low = bgr[0] | (bgr[1] << 16);
      const V8 high = bgr[2] | ((h == 0 ? Widen<false>(flags) : Widen<true>(flags)) << 16) |
                      ((h == 0 ? b32.lo : b32.hi) << 24);
      // Lanes 0, 1 | 4, 5 and 2, 3 | 6, 7 of the half: sites 4 h + 0, 1 | 8, 9 and 2, 3 | 10, 11.
      const __m256i pairs[2] = {_mm256_unpacklo_epi32(reinterpret_cast<__m256i>(low), reinterpret_cast<__m256i>(high)),
                                _mm256_unpackhi_epi32(reinterpret_cast<__m256i>(low), reinterpret_cast<__m256i>(high))};
      for (int32_t p = 0; p < 2; ++p) {
        const __m128i first = _mm256_castsi256_si128(pairs[p]), second = _mm256_extracti128_si256(pairs[p], 1);
        put(4 * h + 2 * p, _mm_cvtsi128_si64(first));
        put(4 * h + 2 * p + 1, _mm_extract_epi64(first, 1));
        put(4 * h + 2 * p + 8, _mm_cvtsi128_si64(second));
        put(4 * h + 2 * p + 9, _mm_extract_epi64(second, 1));
      }
    }
  }
}

template <int32_t Address>
__attribute__((target("avx2"))) void ColoursSixteen(_VEKEBV1xPIXEL* dst, const ParityRows16& rows,
                                                     const int16_t* const* vs, const int16_t* const* cs,
                                                     int32_t count, int32_t threshold) {
  const V16 limit = V16{} + static_cast<int16_t>(std::clamp(threshold, 0, 32767));
  ColoursOfSites16<Address, 0>(dst, rows, vs[0], cs[0], count, limit);
  ColoursOfSites16<Address ^ 1, 1>(dst, rows, vs[1], cs[1], count, limit);
}

}  // namespace

bool VekEISDevelopDemosaicBV10::ColoursNarrow(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                              int32_t address) {
  if (m_Narrow.GetPtr() == nullptr) return false;
  // Ten raw arrays, then V and C by parity, as the eight-site form's but of 16-bit values.
  const int32_t len = ParityLength(m_Width);
  int16_t* next = m_Narrow.GetPtr();
  ParityRows16 parity;
  int32_t any = 0;
  // Pixel i of a row is column i - 2: entry i / 2 of parity i & 1.
  const int32_t used = count + 4;
  for (int32_t r = 0; r < 5; ++r) {
    int16_t* out[2] = {next, next + len};
    next += 2 * len;
    parity.raw[r][0] = out[0];
    parity.raw[r][1] = out[1];
    const _VEKEBV10PPIXEL* line = rows[r - 2] - 2;
    int32_t i = SplitValuesEight(line, used, out[0], out[1], &any);
    for (; i < used; ++i) {
      const int32_t value = line[i].value;
      any |= value;
      out[i & 1][i / 2] = static_cast<int16_t>(value);
    }
    for (int32_t q = 0; q < 2; ++q) std::fill(out[q] + (used - q + 1) / 2, out[q] + len, int16_t{0});
  }
  if (any >= kNarrowLimit) return false;
  // V and C as the first pass left them; past the run a neutral factor, so that no weight is 0.
  int16_t* vs[2];
  int16_t* cs[2];
  for (int32_t q = 0; q < 2; ++q) {
    vs[q] = next;
    cs[q] = next + len;
    next += 2 * len;
    std::fill(vs[q] + (count - q + 1) / 2, vs[q] + len, int16_t{128});
    std::fill(cs[q] + (count - q + 1) / 2, cs[q] + len, int16_t{0});
  }
  switch (address) {
    case 0:
      ColoursSixteen<0>(dst, parity, vs, cs, count, m_Threshold);
      break;
    case 1:
      ColoursSixteen<1>(dst, parity, vs, cs, count, m_Threshold);
      break;
    case 2:
      ColoursSixteen<2>(dst, parity, vs, cs, count, m_Threshold);
      break;
    default:
      ColoursSixteen<3>(dst, parity, vs, cs, count, m_Threshold);
      break;
  }
  return true;
}

void VekEISDevelopDemosaicBV10::ColoursVector(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                              int32_t address) {
  if (m_bNarrow && ColoursNarrow(dst, rows, count, address)) return;
  // After the column sums of pass 1: ten raw arrays, then V and C by parity.
  const int32_t len = ParityLength(m_Width);
  int32_t* next = m_Columns.GetPtr() + kColumnArrays * ColumnLength(m_Width);
  ParityRows parity;
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t q = 0; q < 2; ++q) {
      int32_t* out = next;
      next += len;
      parity.raw[r][q] = out;
      const _VEKEBV10PPIXEL* line = rows[r - 2];
      int32_t k = 0;
      for (int32_t c = q - 2; c <= count + 1; c += 2) out[k++] = line[c].value;
      for (; k < len; ++k) out[k] = 0;
    }
  }
  int32_t* vs[2];
  int32_t* cs[2];
  for (int32_t q = 0; q < 2; ++q) {
    vs[q] = next;
    cs[q] = next + len;
    next += 2 * len;
    int32_t k = 0;
    for (int32_t x = q; x < count; x += 2, ++k) {
      vs[q][k] = dst[x].V;
      cs[q][k] = dst[x].C;
    }
    // Lanes past the run: a neutral factor, so that no weight is 0.
    for (; k < len; ++k) {
      vs[q][k] = 128;
      cs[q][k] = 0;
    }
  }
  switch (address) {
    case 0:
      ColoursEight<0>(dst, parity, vs, cs, count, m_Threshold);
      break;
    case 1:
      ColoursEight<1>(dst, parity, vs, cs, count, m_Threshold);
      break;
    case 2:
      ColoursEight<2>(dst, parity, vs, cs, count, m_Threshold);
      break;
    default:
      ColoursEight<3>(dst, parity, vs, cs, count, m_Threshold);
      break;
  }
}
#else
bool VekEISDevelopDemosaicBV10::ColoursNarrow(_VEKEBV1xPIXEL*, const _VEKEBV10PPIXEL* const*, int32_t, int32_t) {
  return false;
}

void VekEISDevelopDemosaicBV10::ColoursVector(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                              int32_t address) {
  ColoursScalar(dst, rows, count, address);
}
#endif

int16_t VekEISDevelopDemosaicBV10::DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                                                int32_t /*threadIndex*/, int32_t /*threadCount*/) {
  if (m_Window.GetPtr() == nullptr || m_Columns.GetPtr() == nullptr || count <= 0 || count > m_Width) return 0;
  const int32_t address = static_cast<int32_t>(colourAddress);
  Factors(dst, rows, count);
  if (m_bVector && m_bRatio == 0 && address >= 0 && address <= 3) {
    ColoursVector(dst, rows, count, address);
  } else {
    ColoursScalar(dst, rows, count, address);
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}
