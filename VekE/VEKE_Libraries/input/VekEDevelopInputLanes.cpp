#include "VekEDevelopInputLanes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VekEDevelopInputCommon.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEKE_DEVELOP_LANES_X86 1
#else
#define VEKE_DEVELOP_LANES_X86 0
#endif

// ---- the front conversion through per-channel tables ----

void VekEDevelopConvertTable::ConvertReference(const uint16_t* T, int32_t t, const int32_t* K, _VEKZPIXEL48* pixels,
                                               int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL48& px = pixels[i];
    const int64_t v0 = T[std::min<int32_t>(px.b, t)], v1 = T[std::min<int32_t>(px.g, t)],
                  v2 = T[std::min<int32_t>(px.r, t)];
    const int64_t w[3] = {K[0] * v0 + K[1] * v1 + K[2] * v2, K[3] * v0 + K[4] * v1 + K[5] * v2,
                          K[6] * v0 + K[7] * v1 + K[8] * v2};
    uint16_t out[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(w[c] <= 0 ? 0 : std::min<int64_t>(w[c] >> 10, t));
    px = _VEKZPIXEL48{out[0], out[1], out[2]};
  }
}

bool VekEDevelopConvertTable::Prepare(const uint16_t* T, int32_t t, const int32_t* K) {
  if (T == nullptr || K == nullptr || t < 0 || t > kMaxTop) return false;
  const size_t entries = static_cast<size_t>(t) + 1;
  if (m_bReady && t == m_Top && std::memcmp(K, m_K, sizeof m_K) == 0 &&
      std::memcmp(T, m_Front.data(), entries * sizeof(uint16_t)) == 0) {
    return true;
  }
  m_bReady = false;
  m_bBytesReady = false;
  // Every sum of the matrix stays within 32 bits: a row's magnitudes times the largest entry.
  const int64_t largest = *std::max_element(T, T + entries);
  for (int c = 0; c < 3; ++c) {
    int64_t bound = 0;
    for (int j = 0; j < 3; ++j) bound += std::abs(int64_t{K[3 * c + j]}) * largest;
    if (bound > INT32_MAX) return false;
  }
  m_Front.assign(T, T + entries);
  std::memcpy(m_K, K, sizeof m_K);
  m_Top = t;
  m_Entries.resize(3 * entries);
  for (int j = 0; j < 3; ++j) {
    Entry* column = m_Entries.data() + j * entries;
    for (size_t v = 0; v < entries; ++v) {
      for (int c = 0; c < 3; ++c) column[v].v[c] = K[3 * c + j] * int32_t{T[v]};
      column[v].v[3] = 0;
    }
  }
  m_bReady = true;
  return true;
}

void VekEDevelopConvertTable::ConvertOneByOne(_VEKZPIXEL48* pixels, int32_t count) const {
  const int32_t t = m_Top;
  const size_t entries = static_cast<size_t>(t) + 1;
  const Entry* E0 = m_Entries.data();
  const Entry* E1 = E0 + entries;
  const Entry* E2 = E1 + entries;
#if VEKE_DEVELOP_LANES_X86 && defined(__SSE2__)
  // 16-bit saturation keeps the order of the sums, and the top is below 32768.
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(t));
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL48& px = pixels[i];
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(E0[std::min<int32_t>(px.b, t)].v));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(E1[std::min<int32_t>(px.g, t)].v));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(E2[std::min<int32_t>(px.r, t)].v));
    const __m128i s = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), c), 10);
    const __m128i clamped = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(s, s), zero), top);
    const uint64_t out = static_cast<uint64_t>(_mm_cvtsi128_si64(clamped));
    std::memcpy(&px, &out, sizeof px);
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL48& px = pixels[i];
    const int32_t* a = E0[std::min<int32_t>(px.b, t)].v;
    const int32_t* b = E1[std::min<int32_t>(px.g, t)].v;
    const int32_t* c = E2[std::min<int32_t>(px.r, t)].v;
    uint16_t out[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t s = a[k] + b[k] + c[k];
      out[k] = static_cast<uint16_t>(s <= 0 ? 0 : std::min(s >> 10, t));
    }
    px = _VEKZPIXEL48{out[0], out[1], out[2]};
  }
#endif
}

void VekEDevelopConvertTable::MakeLevels(uint32_t maximumB, uint32_t maximumG, uint32_t maximumR,
                                         uint16_t (&levels)[3][256]) {
  const uint32_t m[3] = {maximumB, maximumG, maximumR};
  for (int c = 0; c < 3; ++c) {
    for (uint32_t v = 0; v < 256; ++v) levels[c][v] = static_cast<uint16_t>(v * m[c] / 255);
  }
}

void VekEDevelopConvertTable::PrepareBytesForMaxima(uint32_t maximumB, uint32_t maximumG, uint32_t maximumR) {
  if (m_bBytesReady && m_bMaximaKnown && m_Maxima[0] == maximumB && m_Maxima[1] == maximumG &&
      m_Maxima[2] == maximumR)
    return;
  uint16_t levels[3][256];
  MakeLevels(maximumB, maximumG, maximumR, levels);
  PrepareBytes(levels);
  m_bMaximaKnown = m_bBytesReady;
  m_Maxima[0] = maximumB;
  m_Maxima[1] = maximumG;
  m_Maxima[2] = maximumR;
}

void VekEDevelopConvertTable::PrepareBytes(const uint16_t (&levels)[3][256]) {
  m_bMaximaKnown = false;
  if (!m_bReady) return;
  if (m_bBytesReady && std::memcmp(levels, m_Levels, sizeof m_Levels) == 0) return;
  std::memcpy(m_Levels, levels, sizeof m_Levels);
  const size_t entries = static_cast<size_t>(m_Top) + 1;
  m_ByteEntries.resize(3 * 256);
  for (int c = 0; c < 3; ++c) {
    const Entry* column = m_Entries.data() + c * entries;
    for (int v = 0; v < 256; ++v) m_ByteEntries[256 * c + v] = column[std::min<int32_t>(levels[c][v], m_Top)];
  }
  m_bBytesReady = true;
}

#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)

namespace {

#define VEKE_BYTES_TARGET __attribute__((target("avx2"), always_inline)) inline

// The sums of one pixel through the three tables (entries i0, i1, i2), shifted down, in
// lanes 0-2.
VEKE_BYTES_TARGET __m128i TableSum(const __m128i* E0, const __m128i* E1, const __m128i* E2, size_t i0, size_t i1,
                                   size_t i2) {
  const __m128i a = _mm_load_si128(E0 + i0);
  const __m128i b = _mm_load_si128(E1 + i1);
  const __m128i c = _mm_load_si128(E2 + i2);
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), c), 10);
}

// The clamped samples of one pixel through the three byte tables, in lanes 0-2.
VEKE_BYTES_TARGET __m128i BytesSum(const __m128i* E0, const __m128i* E1, const __m128i* E2, const uint8_t* p) {
  return TableSum(E0, E1, E2, p[0], p[1], p[2]);
}

// The same for a pixel of 16-bit samples, those above limit taking entry limit.
VEKE_BYTES_TARGET __m128i PixelSum(const __m128i* E0, const __m128i* E1, const __m128i* E2, size_t limit,
                                   const _VEKZPIXEL48& p) {
  return TableSum(E0, E1, E2, std::min<size_t>(p.b, limit), std::min<size_t>(p.g, limit), std::min<size_t>(p.r, limit));
}

// The sums of four pixels (lanes 0-2 of each) clamped to 0..top and written as four pixels
// at out: the sums of two pixels packed into one register, clamped, and the six samples of
// the pair moved together, so that the four pixels leave in one 16-byte and one 8-byte store.
VEKE_BYTES_TARGET void StoreFour(unsigned char* out, __m128i s0, __m128i s1, __m128i s2, __m128i s3, __m128i top) {
  const __m128i zero = _mm_setzero_si128();
  // Samples 0-2 and 4-6 of the lanes to bytes 0-11, zero above.
  const __m128i pair = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  const __m128i first = _mm_shuffle_epi8(_mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(s0, s1), zero), top), pair);
  const __m128i second = _mm_shuffle_epi8(_mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(s2, s3), zero), top), pair);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(first, _mm_slli_si128(second, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(second, 4));
}

// Four pixels a step of the byte conversion. Answers the pixels done (a multiple of four);
// the rest is for the two-pixel form.
__attribute__((target("avx2"))) int32_t ConvertBytesAvx2(const __m128i* E0, const __m128i* E1, const __m128i* E2,
                                                         int32_t t, const uint8_t* in, _VEKZPIXEL48* dst,
                                                         int32_t count) {
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(t));
  unsigned char* out = reinterpret_cast<unsigned char*>(dst);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4, in += 12, out += 24) {
    StoreFour(out, BytesSum(E0, E1, E2, in), BytesSum(E0, E1, E2, in + 3), BytesSum(E0, E1, E2, in + 6),
              BytesSum(E0, E1, E2, in + 9), top);
  }
  return i;
}

// Four pixels a step of the conversion in place (samples above t take entry t): the four
// pixels' samples are all read before their store. Answers the pixels done (a multiple of
// four); the rest is for the one-pixel form.
__attribute__((target("avx2"))) int32_t ConvertAvx2(const __m128i* E0, const __m128i* E1, const __m128i* E2,
                                                    int32_t t, _VEKZPIXEL48* pixels, int32_t count) {
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(t));
  const size_t limit = static_cast<size_t>(t);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _VEKZPIXEL48* p = pixels + i;
    StoreFour(reinterpret_cast<unsigned char*>(p), PixelSum(E0, E1, E2, limit, p[0]), PixelSum(E0, E1, E2, limit, p[1]),
              PixelSum(E0, E1, E2, limit, p[2]), PixelSum(E0, E1, E2, limit, p[3]), top);
  }
  return i;
}

}  // namespace

#endif

void VekEDevelopConvertTable::ConvertBytes(const uint8_t* in, _VEKZPIXEL48* dst, int32_t count) const {
#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)
  if (count >= 4 && VekEDevelopGradationAvx2::Available()) {
    const __m128i* E0 = reinterpret_cast<const __m128i*>(m_ByteEntries.data());
    const int32_t done = ConvertBytesAvx2(E0, E0 + 256, E0 + 2 * 256, m_Top, in, dst, count);
    in += static_cast<size_t>(done) * 3;
    dst += done;
    count -= done;
  }
#endif
  ConvertBytesPairs(in, dst, count);
}

void VekEDevelopConvertTable::Convert(_VEKZPIXEL48* pixels, int32_t count) const {
#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)
  if (count >= 4 && VekEDevelopGradationAvx2::Available()) {
    const size_t entries = static_cast<size_t>(m_Top) + 1;
    const __m128i* E0 = reinterpret_cast<const __m128i*>(m_Entries.data());
    const int32_t done = ConvertAvx2(E0, E0 + entries, E0 + 2 * entries, m_Top, pixels, count);
    pixels += done;
    count -= done;
  }
#endif
  ConvertOneByOne(pixels, count);
}

void VekEDevelopConvertTable::ConvertBytesPairs(const uint8_t* in, _VEKZPIXEL48* dst, int32_t count) const {
  const int32_t t = m_Top;
  const Entry* E0 = m_ByteEntries.data();
  const Entry* E1 = E0 + 256;
  const Entry* E2 = E1 + 256;
#if VEKE_DEVELOP_LANES_X86 && defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(t));
  // Two pixels a step: their sums packed into one register.
  auto sum = [&](const uint8_t* p) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(E0[p[0]].v));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(E1[p[1]].v));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(E2[p[2]].v));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), c), 10);
  };
  int32_t i = 0;
  for (; i + 2 <= count; i += 2, in += 6) {
    const __m128i clamped = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sum(in), sum(in + 3)), zero), top);
    // Samples 0-2 and 4-6 of the lanes are the two pixels.
    const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(clamped));
    const uint64_t second = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(clamped, 8)));
    std::memcpy(dst + i, &first, sizeof(_VEKZPIXEL48));
    std::memcpy(dst + i + 1, &second, sizeof(_VEKZPIXEL48));
  }
  if (i < count) {
    const __m128i s = sum(in);
    const __m128i clamped = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(s, s), zero), top);
    const uint64_t out = static_cast<uint64_t>(_mm_cvtsi128_si64(clamped));
    std::memcpy(dst + i, &out, sizeof(_VEKZPIXEL48));
  }
#else
  for (int32_t i = 0; i < count; ++i, in += 3) {
    const int32_t* a = E0[in[0]].v;
    const int32_t* b = E1[in[1]].v;
    const int32_t* c = E2[in[2]].v;
    uint16_t out[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t s = a[k] + b[k] + c[k];
      out[k] = static_cast<uint16_t>(s <= 0 ? 0 : std::min(s >> 10, t));
    }
    dst[i] = _VEKZPIXEL48{out[0], out[1], out[2]};
  }
#endif
}

// ---- the intermediate gradation, eight pixels at a time ----

#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)

namespace {

// pshufb masks that take the blue, green and red samples of eight pixels (three 16-byte
// loads) into eight 16-bit lanes each, and the ones that put them back.
struct GradationMasks {
  alignas(16) uint8_t split[3][3][16];  // [channel][load][byte]
  alignas(16) uint8_t join[3][3][16];   // [store][channel][byte]
  constexpr GradationMasks() : split{}, join{} {
    for (int ch = 0; ch < 3; ++ch) {
      for (int load = 0; load < 3; ++load) {
        for (int j = 0; j < 16; ++j) {
          const int sample = 3 * (j / 2) + ch;
          split[ch][load][j] = sample / 8 == load ? static_cast<uint8_t>(2 * (sample % 8) + j % 2) : 0x80;
        }
      }
    }
    for (int store = 0; store < 3; ++store) {
      for (int ch = 0; ch < 3; ++ch) {
        for (int j = 0; j < 16; ++j) {
          const int sample = 8 * store + j / 2;
          join[store][ch][j] = sample % 3 == ch ? static_cast<uint8_t>(2 * (sample / 3) + j % 2) : 0x80;
        }
      }
    }
  }
};
constexpr GradationMasks kGradationMasks;

// 1 / n for the counts of the means (up to 16); 0 where no mean is taken.
alignas(32) constexpr float kGradationReciprocals[24] = {0.f,        1.f,        1.f / 2,  1.f / 3,  1.f / 4,  1.f / 5,
                                                         1.f / 6,    1.f / 7,    1.f / 8,  1.f / 9,  1.f / 10, 1.f / 11,
                                                         1.f / 12,   1.f / 13,   1.f / 14, 1.f / 15, 1.f / 16, 0.f,
                                                         0.f,        0.f,        0.f,      0.f,      0.f,      0.f};

struct Lanes3 {
  __m256i b, g, r;
};

#define VEKE_GRAD_TARGET __attribute__((target("avx2"), always_inline)) inline

VEKE_GRAD_TARGET __m128i GradShuffle(__m128i v, const uint8_t* mask) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

VEKE_GRAD_TARGET Lanes3 GradLoad(const _VEKZPIXEL48* p) {
  const auto* bytes = reinterpret_cast<const __m128i*>(p);
  const __m128i v[3] = {_mm_loadu_si128(bytes), _mm_loadu_si128(bytes + 1), _mm_loadu_si128(bytes + 2)};
  __m256i out[3];
  for (int ch = 0; ch < 3; ++ch) {
    const auto& m = kGradationMasks.split[ch];
    const __m128i packed =
        _mm_or_si128(_mm_or_si128(GradShuffle(v[0], m[0]), GradShuffle(v[1], m[1])), GradShuffle(v[2], m[2]));
    out[ch] = _mm256_cvtepu16_epi32(packed);
  }
  return Lanes3{out[0], out[1], out[2]};
}

VEKE_GRAD_TARGET void GradStore(_VEKZPIXEL48* p, const Lanes3& lanes) {
  const __m256i in[3] = {lanes.b, lanes.g, lanes.r};
  __m128i packed[3];
  for (int ch = 0; ch < 3; ++ch) {
    packed[ch] = _mm_packus_epi32(_mm256_castsi256_si128(in[ch]), _mm256_extracti128_si256(in[ch], 1));
  }
  auto* bytes = reinterpret_cast<__m128i*>(p);
  for (int store = 0; store < 3; ++store) {
    const auto& m = kGradationMasks.join[store];
    _mm_storeu_si128(bytes + store, _mm_or_si128(_mm_or_si128(GradShuffle(packed[0], m[0]), GradShuffle(packed[1], m[1])),
                                                 GradShuffle(packed[2], m[2])));
  }
}

// The first width - width % 8 pixels of line into three planes, eight at a time (the same
// split as GradLoad's, kept in 16 bits); *bits: every sample of them or'ed together.
__attribute__((target("avx2"))) int32_t SplitPlanesAvx2(const _VEKZPIXEL48* line, int32_t width,
                                                        uint16_t* const* planes, uint16_t* bits) {
  __m128i any = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    // Eight pixels are 24 whole samples in three loads.
    const auto* bytes = reinterpret_cast<const __m128i*>(line + x);
    const __m128i v[3] = {_mm_loadu_si128(bytes), _mm_loadu_si128(bytes + 1), _mm_loadu_si128(bytes + 2)};
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(v[0], v[1]), v[2]));
    for (int ch = 0; ch < 3; ++ch) {
      const auto& m = kGradationMasks.split[ch];
      const __m128i packed =
          _mm_or_si128(_mm_or_si128(GradShuffle(v[0], m[0]), GradShuffle(v[1], m[1])), GradShuffle(v[2], m[2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + x), packed);
    }
  }
  any = _mm_or_si128(any, _mm_srli_si128(any, 8));
  any = _mm_or_si128(any, _mm_srli_si128(any, 4));
  any = _mm_or_si128(any, _mm_srli_si128(any, 2));
  *bits = static_cast<uint16_t>(_mm_cvtsi128_si32(any));
  return x;
}

VEKE_GRAD_TARGET __m256i GradAbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi32(_mm256_sub_epi32(a, b)); }

// All ones where the pixel is within the threshold of the centre.
VEKE_GRAD_TARGET __m256i GradNear(const Lanes3& e, const Lanes3& c) {
  const __m256i d =
      _mm256_add_epi32(_mm256_add_epi32(GradAbsDiff(e.b, c.b), GradAbsDiff(e.g, c.g)), GradAbsDiff(e.r, c.r));
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(145), d);
}

// The reciprocal is looked up by two in-register permutations of the table's first sixteen
// entries (each taking the low three bits of n) rather than a gather; counts of 16 and more
// take their entries as they are (0 above 16).
VEKE_GRAD_TARGET __m256 GradReciprocal(__m256i n) {
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_load_ps(kGradationReciprocals), n);
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_load_ps(kGradationReciprocals + 8), n);
  const __m256 upTo15 = _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(7))));
  const __m256 above =
      _mm256_blendv_ps(_mm256_setzero_ps(), _mm256_set1_ps(kGradationReciprocals[16]),
                       _mm256_castsi256_ps(_mm256_cmpeq_epi32(n, _mm256_set1_epi32(16))));
  return _mm256_blendv_ps(upTo15, above, _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(15))));
}

// sum / n truncated, given the reciprocal of n, for 0 <= sum < 2^20 and 1 <= n <= 16, whose
// quotient is below 2^16: the float product with the rounded reciprocal is within 2^-7 of
// the quotient, which is an integer or at least 1/16 below the next one, so adding 1/32
// before truncating gives the integer quotient.
VEKE_GRAD_TARGET __m256i GradQuotient(__m256i sum, __m256 reciprocal) {
  const __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), reciprocal), _mm256_set1_ps(1.0f / 32));
  return _mm256_cvttps_epi32(q);
}

// The mean within 7 of the centre where use is set, else the centre.
VEKE_GRAD_TARGET __m256i GradHeld(__m256i sum, __m256 reciprocal, __m256i centre, __m256i use) {
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i mean =
      _mm256_min_epi32(_mm256_max_epi32(GradQuotient(sum, reciprocal), _mm256_sub_epi32(centre, seven)),
                       _mm256_add_epi32(centre, seven));
  return _mm256_blendv_epi8(centre, mean, use);
}

// The gradation of eight pixels: elements[s] (s < m) in the order of the one-pixel form,
// taken while every one so far is near the centre; the mean of those taken, held within 7 of
// the centre, when there are at least two.
VEKE_GRAD_TARGET Lanes3 GradMean(const Lanes3& c, const _VEKZPIXEL48* const* elements, int32_t m) {
  __m256i active = _mm256_set1_epi32(-1);
  __m256i sb = _mm256_setzero_si256(), sg = sb, sr = sb, n = sb;
  for (int32_t s = 0; s < m; ++s) {
    const Lanes3 e = GradLoad(elements[s]);
    active = _mm256_and_si256(active, GradNear(e, c));
    if (_mm256_testz_si256(active, active)) break;
    sb = _mm256_add_epi32(sb, _mm256_and_si256(e.b, active));
    sg = _mm256_add_epi32(sg, _mm256_and_si256(e.g, active));
    sr = _mm256_add_epi32(sr, _mm256_and_si256(e.r, active));
    n = _mm256_sub_epi32(n, active);
  }
  const __m256i use = _mm256_cmpgt_epi32(n, _mm256_set1_epi32(1));
  if (_mm256_testz_si256(use, use)) return c;
  const __m256 reciprocal = GradReciprocal(n);
  return Lanes3{GradHeld(sb, reciprocal, c.b, use), GradHeld(sg, reciprocal, c.g, use),
                GradHeld(sr, reciprocal, c.r, use)};
}

__attribute__((target("avx2"))) void GradationAvx2(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count,
                                                   int32_t r, _VEKZPIXEL48* work) {
  using namespace VekEDevelopInputDetail;
  _VEKZPIXEL48* const* L = lines + r;
  // The order of the one-pixel form: lines 1, -1, 2, -2, ... r, -r; along the work line
  // offsets 0, 0, 1, -1, ... r, -r.
  const _VEKZPIXEL48* vertical[16];
  int32_t offsets[16];
  const int32_t mv = 2 * r, mh = 2 * r + 2;
  for (int32_t s = 0; s < mv; ++s) vertical[s] = L[s % 2 == 0 ? s / 2 + 1 : -(s / 2 + 1)];
  for (int32_t s = 0; s < mh; ++s) offsets[s] = s < 2 ? 0 : (s % 2 == 0 ? s / 2 : -(s / 2));
  const _VEKZPIXEL48* elements[16];

  int32_t x = -r;
  for (; x + 8 <= count + r; x += 8) {
    for (int32_t s = 0; s < mv; ++s) elements[s] = vertical[s] + x;
    GradStore(work + x, GradMean(GradLoad(L[0] + x), elements, mv));
  }
  for (; x < count + r; ++x) work[x] = GradationVertical(L, x, r);

  x = 0;
  for (; x + 8 <= count; x += 8) {
    for (int32_t s = 0; s < mh; ++s) elements[s] = work + x + offsets[s];
    GradStore(dst + x, GradMean(GradLoad(L[0] + x), elements, mh));
  }
  for (; x < count; ++x) dst[x] = GradationHorizontal(L, static_cast<const _VEKZPIXEL48*>(work), x, r);
}


// ---- the gradation on planes, sixteen pixels at a time ----

struct Planes3 {
  __m256i b, g, r;
};

VEKE_GRAD_TARGET Planes3 PlaneLoad(const uint16_t* const* planes, int32_t i) {
  return Planes3{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[0] + i)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[1] + i)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[2] + i))};
}

// Samples at most 4095: their differences fit in signed 16 bits.
VEKE_GRAD_TARGET __m256i PlaneAbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

// The truncated quotients of sixteen sums (below 65536) by their counts (0 .. 16).
// The reciprocals of sixteen counts, once for the three channels: lanes 0-7 and 8-15.
struct PlaneReciprocals {
  __m256 lo, hi;
};

VEKE_GRAD_TARGET PlaneReciprocals PlaneReciprocalsOf(__m256i n) {
  return PlaneReciprocals{GradReciprocal(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(n))),
                          GradReciprocal(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(n, 1)))};
}

VEKE_GRAD_TARGET __m256i PlaneDivide(__m256i sum, const PlaneReciprocals& reciprocals) {
  const __m256i lo = GradQuotient(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum)), reciprocals.lo);
  const __m256i hi = GradQuotient(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1)), reciprocals.hi);
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
}

// The mean within 7 of the centre where use is set, else the centre.
VEKE_GRAD_TARGET __m256i PlaneHeldMean(__m256i quotient, __m256i centre, __m256i use) {
  const __m256i seven = _mm256_set1_epi16(7);
  const __m256i mean =
      _mm256_min_epu16(_mm256_max_epu16(quotient, _mm256_subs_epu16(centre, seven)), _mm256_add_epi16(centre, seven));
  return _mm256_blendv_epi8(centre, mean, use);
}

VEKE_GRAD_TARGET __m256i PlaneHeld(__m256i sum, const PlaneReciprocals& reciprocals, __m256i centre, __m256i use) {
  return PlaneHeldMean(PlaneDivide(sum, reciprocals), centre, use);
}

// The divisors of sixteen counts in 16-bit integers: the count and floor(65536 / count).
struct PlaneDivisors {
  __m256i n, m;
};

// floor(65536 / n) for n = 2 .. 16 by one in-register look-up of its low and high bytes
// (the low four bits of n pick the entry: 16 shares entry 0, the count 0 that no mean takes).
VEKE_GRAD_TARGET PlaneDivisors PlaneDivisorsOf(__m256i n) {
  const __m256i low = _mm256_setr_epi8(0, 0, 0, 85, 0, 51, -86, -110, 0, 113, -103, 69, 85, -79, 73, 17,
                                       0, 0, 0, 85, 0, 51, -86, -110, 0, 113, -103, 69, 85, -79, 73, 17);
  const __m256i high = _mm256_setr_epi8(16, 0, -128, 85, 64, 51, 42, 36, 32, 28, 25, 23, 21, 19, 18, 17,
                                        16, 0, -128, 85, 64, 51, 42, 36, 32, 28, 25, 23, 21, 19, 18, 17);
  const __m256i byte = _mm256_set1_epi16(0x00FF);
  const __m256i lo = _mm256_and_si256(_mm256_shuffle_epi8(low, n), byte);
  const __m256i hi = _mm256_slli_epi16(_mm256_shuffle_epi8(high, n), 8);
  return PlaneDivisors{n, _mm256_or_si256(lo, hi)};
}

// sum / n truncated for sums below 65536 and counts 2 .. 16 (other counts give a number no
// mean takes): q = floor(sum x floor(65536 / n) / 65536) is the quotient or one below it,
// since sum x floor(65536 / n) / 65536 lies within sum / 65536 < 1 below sum / n; the
// remainder sum - q x n (below 2n, so within 16 bits) says which.
VEKE_GRAD_TARGET __m256i PlaneQuotient(__m256i sum, const PlaneDivisors& d) {
  const __m256i q = _mm256_mulhi_epu16(sum, d.m);
  const __m256i rest = _mm256_sub_epi16(sum, _mm256_mullo_epi16(q, d.n));
  const __m256i over = _mm256_cmpgt_epi16(rest, _mm256_sub_epi16(d.n, _mm256_set1_epi16(1)));
  return _mm256_sub_epi16(q, over);
}

// One element of PlaneMean: active keeps the lanes where it and every element before it
// are near the centre; there its samples are added (twice with kTwice) and counted.
template <bool kTwice>
VEKE_GRAD_TARGET void PlaneTake(const Planes3& c, const Planes3& e, __m256i& active, Planes3& sums, __m256i& n) {
  const __m256i d =
      _mm256_add_epi16(_mm256_add_epi16(PlaneAbsDiff(e.b, c.b), PlaneAbsDiff(e.g, c.g)), PlaneAbsDiff(e.r, c.r));
  active = _mm256_and_si256(active, _mm256_cmpgt_epi16(_mm256_set1_epi16(145), d));
  __m256i b = _mm256_and_si256(e.b, active), g = _mm256_and_si256(e.g, active), r = _mm256_and_si256(e.r, active);
  __m256i taken = active;
  if constexpr (kTwice) {
    b = _mm256_add_epi16(b, b);
    g = _mm256_add_epi16(g, g);
    r = _mm256_add_epi16(r, r);
    taken = _mm256_add_epi16(taken, taken);
  }
  sums.b = _mm256_add_epi16(sums.b, b);
  sums.g = _mm256_add_epi16(sums.g, g);
  sums.r = _mm256_add_epi16(sums.r, r);
  n = _mm256_sub_epi16(n, taken);
}

// As GradMean, on planes of samples at most 4095: elements[s] are three planes each, read at
// i. With kFirstTwice the first two elements are the same planes (the horizontal pass's
// centre, taken twice), read and tested once. The elements are taken two at a time before
// the test whether any lane is still active: lanes that left add nothing, so the sums and
// counts are those of stopping at the first element that ends the last lane.
template <bool kFirstTwice>
VEKE_GRAD_TARGET Planes3 PlaneMean(const Planes3& c, const uint16_t* const (*elements)[3], int32_t m, int32_t i) {
  __m256i active = _mm256_set1_epi16(-1);
  Planes3 sums{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i n = _mm256_setzero_si256();
  int32_t s = 0;
  if constexpr (kFirstTwice) {
    PlaneTake<true>(c, PlaneLoad(elements[0], i), active, sums, n);
    s = 2;
  }
  for (; s < m; s += 2) {
    PlaneTake<false>(c, PlaneLoad(elements[s], i), active, sums, n);
    if (s + 1 < m) PlaneTake<false>(c, PlaneLoad(elements[s + 1], i), active, sums, n);
    if (_mm256_testz_si256(active, active)) break;
  }
  const __m256i use = _mm256_cmpgt_epi16(n, _mm256_set1_epi16(1));
  if (_mm256_testz_si256(use, use)) return c;
  const PlaneDivisors divisors = PlaneDivisorsOf(n);
  return Planes3{PlaneHeldMean(PlaneQuotient(sums.b, divisors), c.b, use),
                 PlaneHeldMean(PlaneQuotient(sums.g, divisors), c.g, use),
                 PlaneHeldMean(PlaneQuotient(sums.r, divisors), c.r, use)};
}

// The former form of PlaneMean: one element a step, each tested.
VEKE_GRAD_TARGET Planes3 PlaneMeanOneByOne(const Planes3& c, const uint16_t* const (*elements)[3], int32_t m,
                                           int32_t i) {
  __m256i active = _mm256_set1_epi16(-1);
  __m256i sb = _mm256_setzero_si256(), sg = sb, sr = sb, n = sb;
  const __m256i limit = _mm256_set1_epi16(145);
  for (int32_t s = 0; s < m; ++s) {
    const Planes3 e = PlaneLoad(elements[s], i);
    const __m256i d =
        _mm256_add_epi16(_mm256_add_epi16(PlaneAbsDiff(e.b, c.b), PlaneAbsDiff(e.g, c.g)), PlaneAbsDiff(e.r, c.r));
    active = _mm256_and_si256(active, _mm256_cmpgt_epi16(limit, d));
    if (_mm256_testz_si256(active, active)) break;
    sb = _mm256_add_epi16(sb, _mm256_and_si256(e.b, active));
    sg = _mm256_add_epi16(sg, _mm256_and_si256(e.g, active));
    sr = _mm256_add_epi16(sr, _mm256_and_si256(e.r, active));
    n = _mm256_sub_epi16(n, active);
  }
  const __m256i use = _mm256_cmpgt_epi16(n, _mm256_set1_epi16(1));
  if (_mm256_testz_si256(use, use)) return c;
  const PlaneReciprocals reciprocals = PlaneReciprocalsOf(n);
  return Planes3{PlaneHeld(sb, reciprocals, c.b, use), PlaneHeld(sg, reciprocals, c.g, use),
                 PlaneHeld(sr, reciprocals, c.r, use)};
}

// Sixteen pixels from planes into count (at most 16) pixels at dst.
VEKE_GRAD_TARGET void PlaneStore(_VEKZPIXEL48* dst, const Planes3& p, int32_t count) {
  const __m256i in[3] = {p.b, p.g, p.r};
  _VEKZPIXEL48 staged[16];
  _VEKZPIXEL48* out = count >= 16 ? dst : staged;
  for (int half = 0; half < 2; ++half) {
    __m128i packed[3];
    for (int ch = 0; ch < 3; ++ch) {
      packed[ch] = half == 0 ? _mm256_castsi256_si128(in[ch]) : _mm256_extracti128_si256(in[ch], 1);
    }
    auto* bytes = reinterpret_cast<__m128i*>(out + 8 * half);
    for (int store = 0; store < 3; ++store) {
      const auto& m = kGradationMasks.join[store];
      _mm_storeu_si128(bytes + store, _mm_or_si128(_mm_or_si128(GradShuffle(packed[0], m[0]), GradShuffle(packed[1], m[1])),
                                                   GradShuffle(packed[2], m[2])));
    }
  }
  if (out == staged) std::memcpy(dst, staged, sizeof(_VEKZPIXEL48) * static_cast<size_t>(count));
}

// planes[k][ch]: window line k (0 .. 14) from its first pixel; work[ch] the work line's
// planes, from the same column; width the window's. kPairs: PlaneMean, else the former
// PlaneMeanOneByOne.
template <bool kPairs>
__attribute__((target("avx2"))) void PlaneGradation(_VEKZPIXEL48* dst, const uint16_t* const (*planes)[3],
                                                    uint16_t* const* work, int32_t width) {
  constexpr int32_t r = VekEDevelopGradationPlanes::kRadius;
  const uint16_t* const* centre = planes[r];
  const uint16_t* elements[16][3];
  for (int32_t s = 0; s < 2 * r; ++s) {
    const int32_t k = r + (s % 2 == 0 ? s / 2 + 1 : -(s / 2 + 1));
    for (int ch = 0; ch < 3; ++ch) elements[s][ch] = planes[k][ch];
  }
  for (int32_t i = 0; i < width; i += 16) {
    const Planes3 c = PlaneLoad(centre, i);
    const Planes3 w =
        kPairs ? PlaneMean<false>(c, elements, 2 * r, i) : PlaneMeanOneByOne(c, elements, 2 * r, i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work[0] + i), w.b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work[1] + i), w.g);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work[2] + i), w.r);
  }
  for (int32_t s = 0; s < 2 * r + 2; ++s) {
    const int32_t offset = s < 2 ? 0 : (s % 2 == 0 ? s / 2 : -(s / 2));
    for (int ch = 0; ch < 3; ++ch) elements[s][ch] = work[ch] + r + offset;
  }
  const int32_t count = width - 2 * r;
  for (int32_t x = 0; x < count; x += 16) {
    const Planes3 c = PlaneLoad(centre, x + r);
    PlaneStore(dst + x,
               kPairs ? PlaneMean<true>(c, elements, 2 * r + 2, x) : PlaneMeanOneByOne(c, elements, 2 * r + 2, x),
               std::min(16, count - x));
  }
}

}  // namespace

bool VekEDevelopGradationAvx2::Available() {
  static const bool s_bAVX2 = __builtin_cpu_supports("avx2") != 0;
  return s_bAVX2;
}

void VekEDevelopGradationAvx2::Interpolate(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count,
                                           int32_t radius, _VEKZPIXEL48* work) {
  GradationAvx2(dst, lines, count, radius, work);
}

#else

bool VekEDevelopGradationAvx2::Available() { return false; }

void VekEDevelopGradationAvx2::Interpolate(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count,
                                           int32_t radius, _VEKZPIXEL48* work) {
  VekEDevelopInputCommon::InterpolateGradationReference(dst, lines, count, radius, work);
}

#endif

// ---- the planes of the window ----

namespace {
int32_t PlaneSlot(int32_t row) {
  const int32_t k = VekEDevelopGradationPlanes::kLines;
  return ((row % k) + k) % k;
}
}  // namespace

bool VekEDevelopGradationPlanes::Reset(int32_t width) {
  Release();
  if (!VekEDevelopGradationAvx2::Available() || width < kLines) return false;
  // Reads reach sixteen samples past the last chunk's start, and the work line's reads another
  // radius on either side of it.
  const int64_t stride = (int64_t{width} + 16 + 2 * kRadius + 15) / 16 * 16;
  if (stride > INT32_MAX / 3 / (kLines + 1)) return false;
  try {
    m_Planes.assign(static_cast<size_t>(stride) * 3 * (kLines + 1), 0);
  } catch (...) {
    return false;
  }
  m_Width = width;
  m_Stride = static_cast<int32_t>(stride);
  return true;
}

void VekEDevelopGradationPlanes::Release() {
  m_Planes.clear();
  m_Planes.shrink_to_fit();
  m_Width = 0;
  m_Stride = 0;
  for (int32_t k = 0; k < kLines; ++k) {
    m_Source[k] = nullptr;
    m_Small[k] = false;
  }
}

void VekEDevelopGradationPlanes::Load(int32_t row, const _VEKZPIXEL48* line) {
  if (m_Width <= 0) return;
  const int32_t slot = PlaneSlot(row);
  uint16_t* b = m_Planes.data() + static_cast<size_t>(slot) * 3 * m_Stride;
  uint16_t* g = b + m_Stride;
  uint16_t* r = g + m_Stride;
  const uint16_t highest = SplitLine(line, m_Width, b, g, r);
  m_Row[slot] = row;
  m_Source[slot] = line;
  m_Small[slot] = highest <= 4095;
}

uint16_t VekEDevelopGradationPlanes::SplitLineReference(const _VEKZPIXEL48* line, int32_t width, uint16_t* b,
                                                        uint16_t* g, uint16_t* r) {
  uint16_t bits = 0;
  for (int32_t x = 0; x < width; ++x) {
    b[x] = line[x].b;
    g[x] = line[x].g;
    r[x] = line[x].r;
    bits |= static_cast<uint16_t>(line[x].b | line[x].g | line[x].r);
  }
  return bits;
}

uint16_t VekEDevelopGradationPlanes::SplitLine(const _VEKZPIXEL48* line, int32_t width, uint16_t* b, uint16_t* g,
                                               uint16_t* r) {
  int32_t done = 0;
  uint16_t bits = 0;
#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)
  if (VekEDevelopGradationAvx2::Available()) {
    uint16_t* planes[3] = {b, g, r};
    done = SplitPlanesAvx2(line, width, planes, &bits);
  }
#endif
  return static_cast<uint16_t>(bits | SplitLineReference(line + done, width - done, b + done, g + done, r + done));
}

bool VekEDevelopGradationPlanes::Holds(int32_t first, _VEKZPIXEL48* const* lines) const {
  if (m_Width <= 0) return false;
  for (int32_t k = 0; k < kLines; ++k) {
    const int32_t slot = PlaneSlot(first + k);
    if (m_Row[slot] != first + k || m_Source[slot] != lines[k] || !m_Small[slot]) return false;
  }
  return true;
}

void VekEDevelopGradationPlanes::Interpolate(_VEKZPIXEL48* dst, int32_t first) {
  const uint16_t* planes[kLines][3];
  for (int32_t k = 0; k < kLines; ++k) {
    const uint16_t* b = m_Planes.data() + static_cast<size_t>(PlaneSlot(first + k)) * 3 * m_Stride;
    planes[k][0] = b;
    planes[k][1] = b + m_Stride;
    planes[k][2] = b + 2 * m_Stride;
  }
  uint16_t* w = m_Planes.data() + static_cast<size_t>(kLines) * 3 * m_Stride;
  uint16_t* work[3] = {w, w + m_Stride, w + 2 * m_Stride};
#if VEKE_DEVELOP_LANES_X86 && defined(__GNUC__)
  if (m_bPairs) {
    PlaneGradation<true>(dst, planes, work, m_Width);
  } else {
    PlaneGradation<false>(dst, planes, work, m_Width);
  }
#else
  (void)dst;
  (void)work;
#endif
}
