#include "VekEDemosaicHQFlatSixteen.h"

#include <cstddef>

#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace vekehq {

#if VEKE_LANES_EIGHT
namespace {

static_assert(sizeof(_VEKEBV16PPIXEL) == 12 && offsetof(_VEKEBV16PPIXEL, N) == 8, "the preprocess pixel's layout");
static_assert(sizeof(_VEKEBV1xPIXEL) == 14 && offsetof(_VEKEBV1xPIXEL, N) == 6, "the BV1x pixel's layout");

// Sixteen preprocess pixels are 192 bytes, three 64-byte vectors s0, s1, s2; sixteen BV1x pixels
// 224 bytes, written as three 64-byte vectors and a 32-byte one. Each output byte comes from one
// byte of the two source vectors its piece reads (s0 alone, s0 and s1, s1 and s2, s2 alone), or is
// 0 (H, V2, U, D).
struct FlatTables {
  alignas(64) unsigned char index[4][64];
  uint64_t keep[4];     // the output bytes taken from the sources (the rest 0)
  uint64_t flagBytes[3]; // the N bytes of s0, s1 and s2 (disjoint bit positions)
};

constexpr FlatTables MakeFlatTables() {
  FlatTables t{};
  const int32_t firstSource[4] = {0, 0, 64, 128};  // the first source byte each piece's tables hold
  for (int32_t piece = 0; piece < 4; ++piece) {
    for (int32_t j = 0; j < 64; ++j) {
      const int32_t out = 64 * piece + j;
      if (out >= 224) continue;
      const int32_t pixel = out / 14, at = out % 14;
      if (at >= 10) continue;
      const int32_t source = 12 * pixel + (at < 6 ? at : at + 2);
      t.index[piece][j] = static_cast<unsigned char>(source - firstSource[piece]);
      t.keep[piece] |= uint64_t{1} << j;
    }
  }
  for (int32_t pixel = 0; pixel < 16; ++pixel) {
    const int32_t n = 12 * pixel + 8;
    t.flagBytes[n / 64] |= uint64_t{1} << (n % 64);
  }
  return t;
}

constexpr FlatTables kFlatTables = MakeFlatTables();
static_assert((kFlatTables.flagBytes[0] & kFlatTables.flagBytes[1]) == 0 &&
                  (kFlatTables.flagBytes[1] & kFlatTables.flagBytes[2]) == 0 &&
                  (kFlatTables.flagBytes[0] & kFlatTables.flagBytes[2]) == 0,
              "the three vectors' N bytes sit at distinct positions");

#define FLAT_SIXTEEN __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Sixteen 12-byte pixels from p in three vectors, and the N bytes of them that are 0 as bits
// of one mask.
FLAT_SIXTEEN inline __mmask64 LoadSixteen(const unsigned char* p, __m512i s[3]) {
  s[0] = _mm512_loadu_si512(p);
  s[1] = _mm512_loadu_si512(p + 64);
  s[2] = _mm512_loadu_si512(p + 128);
  return _mm512_mask_testn_epi8_mask(kFlatTables.flagBytes[0], s[0], s[0]) |
         _mm512_mask_testn_epi8_mask(kFlatTables.flagBytes[1], s[1], s[1]) |
         _mm512_mask_testn_epi8_mask(kFlatTables.flagBytes[2], s[2], s[2]);
}

// The N bytes of sixteen pixels from p that are 0, as bits of one mask.
FLAT_SIXTEEN inline __mmask64 ZeroFlags(const unsigned char* p) {
  __m512i s[3];
  return LoadSixteen(p, s);
}

// The sixteen pixels LoadSixteen took, flat, as sixteen 14-byte pixels at q.
FLAT_SIXTEEN inline void StoreFlatSixteen(unsigned char* q, const __m512i s[3]) {
  const __m512i i0 = _mm512_load_si512(kFlatTables.index[0]), i1 = _mm512_load_si512(kFlatTables.index[1]);
  const __m512i i2 = _mm512_load_si512(kFlatTables.index[2]), i3 = _mm512_load_si512(kFlatTables.index[3]);
  _mm512_storeu_si512(q, _mm512_maskz_permutexvar_epi8(kFlatTables.keep[0], i0, s[0]));
  _mm512_storeu_si512(q + 64, _mm512_maskz_permutex2var_epi8(kFlatTables.keep[1], s[0], i1, s[1]));
  _mm512_storeu_si512(q + 128, _mm512_maskz_permutex2var_epi8(kFlatTables.keep[2], s[1], i2, s[2]));
  _mm512_mask_storeu_epi8(q + 192, __mmask64{0xFFFFFFFFu},
                          _mm512_maskz_permutexvar_epi8(kFlatTables.keep[3], i3, s[2]));
}

FLAT_SIXTEEN int32_t Detailed512(const _VEKEBV16PPIXEL* line, int32_t count) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(line);
  int32_t zeros = 0, x = 0;
  for (; x + 16 <= count; x += 16) {
    zeros += static_cast<int32_t>(_mm_popcnt_u64(ZeroFlags(bytes + 12 * static_cast<ptrdiff_t>(x))));
  }
  for (; x < count; ++x) zeros += line[x].N == 0 ? 1 : 0;
  return zeros;
}

FLAT_SIXTEEN int32_t CopyFlat512(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t x, int32_t count) {
  const unsigned char* const from = reinterpret_cast<const unsigned char*>(line);
  unsigned char* const to = reinterpret_cast<unsigned char*>(dst);
  for (; x + 16 <= count; x += 16) {
    const unsigned char* const p = from + 12 * static_cast<ptrdiff_t>(x);
    __m512i s[3];
    const __mmask64 zeros = LoadSixteen(p, s);
    if (zeros != 0) break;
    StoreFlatSixteen(to + 14 * static_cast<ptrdiff_t>(x), s);
  }
  return x;
}

FLAT_SIXTEEN int32_t CountCopyFlat512(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t count,
                                      uint8_t* detailedSteps, int32_t copyUntil) {
  const unsigned char* const from = reinterpret_cast<const unsigned char*>(line);
  unsigned char* const to = reinterpret_cast<unsigned char*>(dst);
  int32_t zerosAll = 0, x = 0;
  for (; x + 16 <= count; x += 16) {
    const unsigned char* const p = from + 12 * static_cast<ptrdiff_t>(x);
    __m512i s[3];
    const __mmask64 zeros = LoadSixteen(p, s);
    const bool copy = zeros == 0 && zerosAll < copyUntil;
    zerosAll += static_cast<int32_t>(_mm_popcnt_u64(zeros));
    detailedSteps[x / 16] = copy ? 0 : 1;
    if (!copy) continue;
    StoreFlatSixteen(to + 14 * static_cast<ptrdiff_t>(x), s);
  }
  for (; x < count; ++x) zerosAll += line[x].N == 0 ? 1 : 0;
  return zerosAll;
}

}  // namespace

bool HasFlatSixteen() {
  static const bool s_bSixteen = vekelanes::HasEight() && __builtin_cpu_supports("avx512f") != 0 &&
                                 __builtin_cpu_supports("avx512bw") != 0 &&
                                 __builtin_cpu_supports("avx512vbmi") != 0;
  return s_bSixteen;
}

int32_t DetailedSixteen(const _VEKEBV16PPIXEL* line, int32_t count) { return Detailed512(line, count); }

int32_t CopyFlatSixteen(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t x, int32_t count) {
  return CopyFlat512(dst, line, x, count);
}

int32_t CountCopyFlatSixteen(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t count, uint8_t* detailedSteps,
                             int32_t copyUntil) {
  return CountCopyFlat512(dst, line, count, detailedSteps, copyUntil);
}

#else

bool HasFlatSixteen() { return false; }

int32_t DetailedSixteen(const _VEKEBV16PPIXEL* line, int32_t count) {
  int32_t zeros = 0;
  for (int32_t x = 0; x < count; ++x) zeros += line[x].N == 0 ? 1 : 0;
  return zeros;
}

int32_t CopyFlatSixteen(_VEKEBV1xPIXEL* /*dst*/, const _VEKEBV16PPIXEL* /*line*/, int32_t x, int32_t /*count*/) {
  return x;
}

int32_t CountCopyFlatSixteen(_VEKEBV1xPIXEL* /*dst*/, const _VEKEBV16PPIXEL* line, int32_t count, uint8_t* detailedSteps,
                             int32_t /*copyUntil*/) {
  for (int32_t k = 0; k < count / 16; ++k) detailedSteps[k] = 1;
  return DetailedSixteen(line, count);
}

#endif

}  // namespace vekehq
