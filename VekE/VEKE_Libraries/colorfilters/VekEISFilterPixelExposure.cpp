#include "VekEISFilterPixelExposure.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDevelopPixel.h"
#include "VekEImageBasicFunctions.h"
#include "VekZCacheManKey.h"
#include "VekZMath.h"
#include "VekZTypes.h"

namespace pixel_exposure_detail {

// Beyond this magnitude a gain saturates every non-zero channel either way (|gain| x 1 / 8192
// already exceeds 65535), so clamping it changes no result and keeps the channel products in
// 64 bits.
constexpr int64_t kGainLimit = int64_t{1} << 40;

// gain = (A x t) / 8192 + 8192 with t = (m x G) / 256 - 8192, every division truncating.
// The narrow form covers every factor of practical size; the wide one any 32-bit factor.
inline int64_t GainNarrow(int64_t m, int64_t a, int64_t g) {
  const int64_t t = m * g / 256 - 8192;
  return a * t / 8192 + 8192;
}
inline int64_t GainWide(int64_t m, int64_t a, int64_t g) {
  const int64_t t = m * g / 256 - 8192;  // |m x G| < 2^48
  const __int128 gain = static_cast<__int128>(a) * t / 8192 + 8192;
  if (gain > kGainLimit) return kGainLimit;
  if (gain < -kGainLimit) return -kGainLimit;
  return static_cast<int64_t>(gain);
}

inline uint16_t ApplyGain(int64_t gain, uint16_t channel) {
  const int64_t v = gain * channel / 8192;
  if (v < 0) return 0;
  if (v >= 65536) return 65535;
  return static_cast<uint16_t>(v);
}

template <class Pixel, bool kNarrow>
void ExposeLine(Pixel* line, const unsigned short* gains, int32_t count, int64_t a, int64_t g) {
  for (int32_t i = 0; i < count; ++i) {
    const int64_t gain = kNarrow ? GainNarrow(gains[i], a, g) : GainWide(gains[i], a, g);
    Pixel& p = line[i];
    if constexpr (requires { p.B; }) {
      p.B = ApplyGain(gain, p.B);
      p.G = ApplyGain(gain, p.G);
      p.R = ApplyGain(gain, p.R);
    } else {
      p.b = ApplyGain(gain, p.b);
      p.g = ApplyGain(gain, p.g);
      p.r = ApplyGain(gain, p.r);
    }
  }
}

// The table form: the gain of every map value, made once per read. A negative gain ends at 0
// and one of 2^29 or more at 65535 for every non-zero channel, so gains are kept in 0 to 2^29
// and the channel product needs no sign: the same results as the line function.
constexpr int64_t kTableGainLimit = int64_t{1} << 29;

// floor(gain x channel / 8192) in 32 bits: gain = high x 8192 + low with high <= 2^16, so
// high x channel < 2^32 and low x channel < 2^29, and their sum stays below 2^32.
inline uint16_t ApplyTableGain(uint32_t gain, uint32_t channel) {
  const uint32_t v = (gain >> 13) * channel + (((gain & 8191u) * channel) >> 13);
  return static_cast<uint16_t>(v > 65535u ? 65535u : v);
}

template <class Pixel>
void ExposeLineByTable(Pixel* __restrict line, const unsigned short* __restrict gains, int32_t count,
                       const uint32_t* __restrict table) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t gain = table[gains[i]];
    Pixel& p = line[i];
    if constexpr (requires { p.B; }) {
      p.B = ApplyTableGain(gain, p.B);
      p.G = ApplyTableGain(gain, p.G);
      p.R = ApplyTableGain(gain, p.R);
    } else {
      p.b = ApplyTableGain(gain, p.b);
      p.g = ApplyTableGain(gain, p.g);
      p.r = ApplyTableGain(gain, p.r);
    }
  }
}

// The 48-bit form in two plain passes that the compiler turns into vector code: each pixel's
// gain spread over its three channels, then every channel of the line alike.
void ExposeLine48Plain(_VEKZPIXEL48* line, const unsigned short* __restrict gains, int32_t count,
                       const uint32_t* __restrict table, uint32_t* __restrict spread) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t gain = table[gains[i]];
    spread[3 * i] = gain;
    spread[3 * i + 1] = gain;
    spread[3 * i + 2] = gain;
  }
  uint16_t* __restrict channels = &line[0].b;
  const int32_t n = 3 * count;
  for (int32_t k = 0; k < n; ++k) channels[k] = ApplyTableGain(spread[k], channels[k]);
}

#if defined(__x86_64__)
// Eight pixels (24 channels) a step: the eight gains taken from the table, spread over three
// vectors of eight channels, and the same 32-bit split product as ApplyTableGain (the high part
// times the channel stays below 2^32 and the sum with the low part too), clamped to 65535.
// Gather takes the gains with one gather instruction; otherwise they are looked up one by one
// into a block that is loaded whole, which is faster where gathers are slow (as on Zen 3).
template <bool Gather>
__attribute__((target("avx2"))) void ExposeLine48Avx2(_VEKZPIXEL48* line, const unsigned short* gains, int32_t count,
                                                      const uint32_t* table) {
  uint16_t* channels = &line[0].b;
  const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                             _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
  const __m256i lowMask = _mm256_set1_epi32(8191), top = _mm256_set1_epi32(65535);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i gain;
    if constexpr (Gather) {
      const __m256i index = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + i)));
      gain = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
    } else {
      alignas(32) uint32_t looked[8];
      for (int j = 0; j < 8; ++j) looked[j] = table[gains[i + j]];
      gain = _mm256_load_si256(reinterpret_cast<const __m256i*>(looked));
    }
    uint16_t* c = channels + 3 * static_cast<int64_t>(i);
    for (int k = 0; k < 3; ++k) {
      const __m256i g = _mm256_permutevar8x32_epi32(gain, spread[k]);
      const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * k)));
      const __m256i high = _mm256_mullo_epi32(_mm256_srli_epi32(g, 13), v);
      const __m256i low = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(g, lowMask), v), 13);
      const __m256i sum = _mm256_min_epu32(_mm256_add_epi32(high, low), top);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * k),
                       _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
    }
  }
  ExposeLineByTable(line + i, gains + i, count - i, table);
}

// Thirty-two pixels (96 channels) a step in 16-bit lanes: each gain split into its high part
// (gain >> 13, kept at most 65535) and its low part times 8 ((gain & 8191) << 3), spread over
// three vectors of 32 channels. The low product's high half is floor(low x channel / 8192); the
// high part times the channel either fits 16 bits (its high half 0) and is added with
// saturation, or exceeds 65535 and stores 65535: the same values as ApplyTableGain. A high part
// of 65536 (a gain of 2^29) clamped to 65535 changes nothing: its low part is 0, so every
// non-zero channel saturates either way.
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw"))) void ExposeLine48Avx512(_VEKZPIXEL48* line, const unsigned short* gains,
                                                                   int32_t count, const uint32_t* table) {
  uint16_t* channels = &line[0].b;
  alignas(64) uint16_t spreadIndex[3][32];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 32; ++j) spreadIndex[k][j] = static_cast<uint16_t>((32 * k + j) / 3);
  const __m512i spread[3] = {_mm512_load_si512(spreadIndex[0]), _mm512_load_si512(spreadIndex[1]),
                             _mm512_load_si512(spreadIndex[2])};
  const __m512i highLimit = _mm512_set1_epi32(65535), lowMask = _mm512_set1_epi32(8191);
  const __m512i saturated = _mm512_set1_epi16(-1);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i high[2], low[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i index =
          _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(gains + i + 16 * h)));
      const __m512i gain = _mm512_i32gather_epi32(index, table, 4);
      high[h] = _mm512_cvtepi32_epi16(_mm512_min_epu32(_mm512_srli_epi32(gain, 13), highLimit));
      low[h] = _mm512_cvtepi32_epi16(_mm512_slli_epi32(_mm512_and_si512(gain, lowMask), 3));
    }
    const __m512i highs = _mm512_inserti64x4(_mm512_castsi256_si512(high[0]), high[1], 1);
    const __m512i lows = _mm512_inserti64x4(_mm512_castsi256_si512(low[0]), low[1], 1);
    uint16_t* c = channels + 3 * static_cast<int64_t>(i);
    for (int k = 0; k < 3; ++k) {
      const __m512i gh = _mm512_permutexvar_epi16(spread[k], highs);
      const __m512i gl = _mm512_permutexvar_epi16(spread[k], lows);
      const __m512i v = _mm512_loadu_si512(c + 32 * k);
      const __m512i sum = _mm512_adds_epu16(_mm512_mullo_epi16(gh, v), _mm512_mulhi_epu16(gl, v));
      const __m512i carry = _mm512_mulhi_epu16(gh, v);
      const __mmask32 over = _mm512_test_epi16_mask(carry, carry);
      _mm512_storeu_si512(c + 32 * k, _mm512_mask_mov_epi16(sum, over, saturated));
    }
  }
  ExposeLineByTable(line + i, gains + i, count - i, table);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

int32_t ExposeLine48ByTable(_VEKZPIXEL48* line, const unsigned short* gains, int32_t count, const uint32_t* table,
                            uint32_t* spread, int32_t lanes) {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  static const bool s_avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  if (lanes == 0) lanes = s_avx512 ? 32 : s_avx2 ? 8 : 1;
  if (lanes == 32 && s_avx512) {
    ExposeLine48Avx512(line, gains, count, table);
    return 32;
  }
  if (lanes == 8 && s_avx2) {
    ExposeLine48Avx2<false>(line, gains, count, table);
    return 8;
  }
  if (lanes == kGatheredLanes && s_avx2) {
    ExposeLine48Avx2<true>(line, gains, count, table);
    return kGatheredLanes;
  }
#endif
  ExposeLine48Plain(line, gains, count, table, spread);
  return 1;
}

}  // namespace pixel_exposure_detail

template <class Pixel>
int16_t FilteringLine(Pixel* line, const unsigned short* gains, int32_t count, double adoptFactor, double gainAdjust) {
  namespace d = pixel_exposure_detail;
  const int64_t a = VekZMath::RoundToLong(8192.0 * adoptFactor);
  const int64_t g = VekZMath::RoundToLong(256.0 * gainAdjust);
  if (a == 0 || line == nullptr || gains == nullptr) return 0;
  // |m x G / 256| < 2^24 and |A| <= 2^20 keep A x t below 2^45.
  if (g >= -65536 && g <= 65536 && a >= -(1 << 20) && a <= (1 << 20)) {
    d::ExposeLine<Pixel, true>(line, gains, count, a, g);
  } else {
    d::ExposeLine<Pixel, false>(line, gains, count, a, g);
  }
  return 0;
}
template int16_t FilteringLine<_VEKZPIXEL48>(_VEKZPIXEL48*, const unsigned short*, int32_t, double, double);
template int16_t FilteringLine<_VEKEBV1xPIXEL>(_VEKEBV1xPIXEL*, const unsigned short*, int32_t, double, double);

VekEISFilterPixelExposure::~VekEISFilterPixelExposure() {
  m_GainLine.DeleteFunc();
  m_GainTable.DeleteFunc();
  m_GainSpread.DeleteFunc();
  m_GainMap.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekEISFilterPixelExposure::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const auto format = src->GetPixelFormat();
    if (format != VekEImageTypeDefine::PF_48 && format != VekEImageTypeDefine::PF_BV1X) return -1;
  }
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterPixelExposure::SetGainMapISContainer(VekZObjContainer<VekEImageServer> holder) {
  const VekEImageServer* map = holder.PeekContents();
  if (map == nullptr || map->GetPixelFormat() != VekEImageTypeDefine::PF_16) return -1;
  m_GainMap.ReleaseAndSet(holder);
  return 0;
}

int16_t VekEISFilterPixelExposure::SetAdoptFactor(double factor) {
  m_AdoptFactor = factor;
  return 0;
}

int16_t VekEISFilterPixelExposure::SetGainAdjust(double adjust) {
  m_GainAdjust = adjust;
  return 0;
}

int16_t VekEISFilterPixelExposure::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  VekEImageServer* map = m_GainMap.PeekContents();
  if (map == nullptr) return -1;
  const _VEKZRECT readRect = CalcDefaultRect(rect, 0);
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&readRect, progress);
  if (st != 0) return st;
  int16_t mapSt = map->OpenSequentialRead(&readRect, progress);
  if (mapSt == 0) {
    const int64_t width = static_cast<int64_t>(readRect.right) - readRect.left;
    if (width > 0 && width <= INT32_MAX / 3 && m_GainLine.Alloc(static_cast<int32_t>(width)) != nullptr &&
        m_GainSpread.Alloc(static_cast<int32_t>(3 * width)) != nullptr && MakeGainTable() == 0)
      return 0;
    m_GainSpread.DeleteFunc();
    m_GainLine.DeleteFunc();
    map->CloseSequentialRead();
    mapSt = -1;
  }
  VekEImageServerFilter::CloseSequentialRead();
  return mapSt;
}

int16_t VekEISFilterPixelExposure::GetLine(void* dst) {
  unsigned short* gains = m_GainLine.GetPtr();
  VekEImageServer* map = m_GainMap.PeekContents();
  if (gains == nullptr || map == nullptr) return -1;
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr) return map->GetLine(nullptr);
  const int16_t mapSt = map->GetLine(gains);
  if (mapSt != 0) return mapSt;
  const int32_t count = static_cast<int32_t>(static_cast<int64_t>(m_FilteringRect.right) - m_FilteringRect.left);
  const uint32_t* table = m_GainTable.GetPtr();
  switch (GetPixelFormat()) {
    case VekEImageTypeDefine::PF_48:
      if (table == nullptr) return FilteringLine(static_cast<_VEKZPIXEL48*>(dst), gains, count, m_AdoptFactor, m_GainAdjust);
      pixel_exposure_detail::ExposeLine48ByTable(static_cast<_VEKZPIXEL48*>(dst), gains, count, table,
                                                 m_GainSpread.GetPtr(), 0);
      return 0;
    case VekEImageTypeDefine::PF_BV1X:
      if (table == nullptr) return FilteringLine(static_cast<_VEKEBV1xPIXEL*>(dst), gains, count, m_AdoptFactor, m_GainAdjust);
      pixel_exposure_detail::ExposeLineByTable(static_cast<_VEKEBV1xPIXEL*>(dst), gains, count, table);
      return 0;
    default:
      return -1;
  }
}

int16_t VekEISFilterPixelExposure::MakeGainTable() {
  namespace d = pixel_exposure_detail;
  m_GainTable.DeleteFunc();
  const int64_t a = VekZMath::RoundToLong(8192.0 * m_AdoptFactor);
  const int64_t g = VekZMath::RoundToLong(256.0 * m_GainAdjust);
  // Adopt 0 leaves the lines as they are: no table, the line function returns at once.
  if (a == 0) return 0;
  uint32_t* table = m_GainTable.Alloc(65536);
  if (table == nullptr) return -1;
  for (int64_t m = 0; m < 65536; ++m) {
    const int64_t gain = d::GainWide(m, a, g);
    table[m] = static_cast<uint32_t>(gain < 0 ? 0 : gain > d::kTableGainLimit ? d::kTableGainLimit : gain);
  }
  return 0;
}

int16_t VekEISFilterPixelExposure::CloseSequentialRead() {
  VekEImageServer* map = m_GainMap.PeekContents();
  if (map == nullptr) return -1;
  m_GainLine.DeleteFunc();
  m_GainTable.DeleteFunc();
  m_GainSpread.DeleteFunc();
  const int16_t mapSt = map->CloseSequentialRead();
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  return mapSt != 0 ? mapSt : st;
}

int16_t VekEISFilterPixelExposure::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                  VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFLT64(m_AdoptFactor);
  own.SetFLT64(m_GainAdjust);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return st;
}

VekEISFilterPixelExposure* VekEISFilterPixelExposure::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3240 ? static_cast<VekEISFilterPixelExposure*>(server)
                                                              : nullptr;
}

const VekEISFilterPixelExposure* VekEISFilterPixelExposure::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3240
             ? static_cast<const VekEISFilterPixelExposure*>(server)
             : nullptr;
}

void VekEISFilterPixelExposure::DebugTraceISChain(VekZString* text) const {
  {
    VekZObjContainer<VekEImageServer> gainMap(m_GainMap);
    if (const VekEImageServer* map = gainMap.PeekContents()) map->DebugTraceISChain(text);
  }
  VekEImageServerFilter::DebugTraceISChain(text);
}
