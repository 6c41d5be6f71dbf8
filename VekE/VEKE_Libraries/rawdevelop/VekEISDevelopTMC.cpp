#include "VekEISDevelopTMC.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekZCacheManKey.h"

int16_t VekEISDevelopTMC::SetVirticalTMC(int32_t fact, int32_t factGb) {
  m_Fact = fact;
  m_FactGb = factGb;
  return 0;
}

void VekEISDevelopTMC::CorrectLineGeneral(uint16_t* dst, const uint16_t* up, const uint16_t* line,
                                          const uint16_t* down, int32_t count, int32_t address, int32_t fact,
                                          int32_t factGb) {
  if (address < 0 || address > 3) return;
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const bool redLine = address <= 1;
  // Red line: horizontal neighbours red (weighed by factGb), vertical blue (by fact); a blue
  // line the reverse, so each line's horizontal factor comes first.
  const int64_t hFact = redLine ? factGb : fact;
  const int64_t vFact = redLine ? fact : factGb;
  for (int32_t i = first; i < count; i += 2) {
    const int32_t c = line[i];
    const int32_t p = up[i - 1];
    const int32_t h = line[i - 1] + line[i + 1];
    const int32_t v = up[i] + down[i];
    if (c > 4063 || p > 4063 || h > 8126 || v > 8126) {
      dst[i] = static_cast<uint16_t>((c + p) >> 1);
      continue;
    }
    const int64_t t = h * hFact - v * vFact;
    const int64_t value = dst[i] + t / 16384;  // truncated toward zero
    dst[i] = static_cast<uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
  }
}

namespace {

// Four samples at once in 32-bit lanes (the compiler's generic vectors).
using TMCLanes = int32_t __attribute__((vector_size(16)));
using TMCSamples = uint16_t __attribute__((vector_size(8)));
constexpr int32_t kTMCLanes = 4;
// Factors up to this size keep both products of a guarded sum (at most 8126) and their
// difference inside 32 bits.
constexpr int32_t kTMCNarrowFactor = 131071;

inline TMCLanes TMCLoad(const uint16_t* p) {
  TMCSamples v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, TMCLanes);
}

// Columns 0..count-1 four at a time, as far as whole groups go; returns the first column left.
// The factors are at most kTMCNarrowFactor in size.
int32_t TMCCorrectFour(uint16_t* dst, const uint16_t* old, const uint16_t* up, const uint16_t* line,
                       const uint16_t* down, int32_t count, int32_t address, int32_t fact, int32_t factGb) {
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const bool redLine = address <= 1;
  const int32_t hFact = redLine ? factGb : fact;
  const int32_t vFact = redLine ? fact : factGb;
  // Every column is computed; only the green ones (the parity of first) are stored.
  TMCLanes green;
  for (int32_t l = 0; l < kTMCLanes; ++l) green[l] = (l & 1) == first ? -1 : 0;
  int32_t i = 0;
  for (; i + kTMCLanes <= count; i += kTMCLanes) {
    const TMCLanes c = TMCLoad(line + i), p = TMCLoad(up + i - 1);
    const TMCLanes h = TMCLoad(line + i - 1) + TMCLoad(line + i + 1);
    const TMCLanes v = TMCLoad(up + i) + TMCLoad(down + i);
    const TMCLanes was = TMCLoad(old + i);
    const TMCLanes guarded = (c > 4063) | (p > 4063) | (h > 8126) | (v > 8126);
    // Guarded lanes are computed from zero sums, so no product leaves 32 bits.
    const TMCLanes hs = guarded != 0 ? 0 : h, vs = guarded != 0 ? 0 : v;
    TMCLanes value = was + (hs * hFact - vs * vFact) / 16384;  // truncated toward zero
    value = value < 0 ? 0 : value;
    value = value > 65535 ? 65535 : value;
    value = guarded != 0 ? (c + p) >> 1 : value;
    value = green != 0 ? value : was;
    const TMCSamples out = __builtin_convertvector(value, TMCSamples);
    std::memcpy(dst + i, &out, sizeof out);
  }
  return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i TMCLoadSixteen(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen columns at a time in 16-bit lanes, as far as whole groups go; returns the first
// column left. Both factors lie in -32767..32767: the products of sums up to 8126 then meet in
// one multiply-add, and the correction (at most 32504 in size) fits 16 bits, so the clamp to
// 0..65535 is a saturating add or subtract.
__attribute__((target("avx2"))) int32_t TMCCorrectSixteen(uint16_t* dst, const uint16_t* old, const uint16_t* up,
                                                         const uint16_t* line, const uint16_t* down, int32_t count,
                                                         int32_t address, int32_t fact, int32_t factGb) {
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const bool redLine = address <= 1;
  const int32_t hFact = redLine ? factGb : fact;
  const int32_t vFact = redLine ? fact : factGb;
  // (h, v) pairs times (hFact, -vFact).
  const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-vFact) << 16) |
                                                                 (static_cast<uint32_t>(hFact) & 0xffffu)));
  const __m256i green = first != 0 ? _mm256_set1_epi32(static_cast<int32_t>(0xffff0000u)) : _mm256_set1_epi32(0xffff);
  const __m256i limit = _mm256_set1_epi16(4063), sumLimit = _mm256_set1_epi16(8126);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), round = _mm256_set1_epi32(16383);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i c = TMCLoadSixteen(line + i), p = TMCLoadSixteen(up + i - 1), was = TMCLoadSixteen(old + i);
    const __m256i h = _mm256_adds_epu16(TMCLoadSixteen(line + i - 1), TMCLoadSixteen(line + i + 1));
    const __m256i v = _mm256_adds_epu16(TMCLoadSixteen(up + i), TMCLoadSixteen(down + i));
    const __m256i over = _mm256_or_si256(
        _mm256_or_si256(_mm256_subs_epu16(c, limit), _mm256_subs_epu16(p, limit)),
        _mm256_or_si256(_mm256_subs_epu16(h, sumLimit), _mm256_subs_epu16(v, sumLimit)));
    const __m256i plain = _mm256_cmpeq_epi16(over, zero);  // lanes outside the guard
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(h, v), factors);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(h, v), factors);
    // Truncated toward zero.
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, _mm256_and_si256(_mm256_srai_epi32(lo, 31), round)), 14);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, _mm256_and_si256(_mm256_srai_epi32(hi, 31), round)), 14);
    const __m256i q = _mm256_packs_epi32(lo, hi);
    const __m256i raised = _mm256_adds_epu16(was, _mm256_max_epi16(q, zero));
    const __m256i value = _mm256_subs_epu16(raised, _mm256_max_epi16(_mm256_sub_epi16(zero, q), zero));
    // The guard's mean: (c + p) >> 1 without leaving 16 bits.
    const __m256i mean = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(c, 1), _mm256_srli_epi16(p, 1)),
                                          _mm256_and_si256(_mm256_and_si256(c, p), one));
    const __m256i corrected = _mm256_blendv_epi8(mean, value, plain);
    const __m256i out = _mm256_blendv_epi8(was, corrected, green);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
  }
  return i;
}

// The sixteen-column rule thirty-two columns at a time (AVX-512 F and BW), with mask registers
// for the guard and the colours: the same factors, products and clamps, so the same samples.
// The guard's mean is the rounded-up average less the odd bit of c ^ p: (c + p) >> 1.
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx2,avx512f,avx512bw"))) int32_t TMCCorrectThirtyTwo(
    uint16_t* dst, const uint16_t* old, const uint16_t* up, const uint16_t* line, const uint16_t* down, int32_t count,
    int32_t address, int32_t fact, int32_t factGb) {
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const bool redLine = address <= 1;
  const int32_t hFact = redLine ? factGb : fact;
  const int32_t vFact = redLine ? fact : factGb;
  const __m512i factors = _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-vFact) << 16) |
                                                                 (static_cast<uint32_t>(hFact) & 0xffffu)));
  const __mmask32 green = first != 0 ? 0xAAAAAAAAu : 0x55555555u;
  const __m512i limit = _mm512_set1_epi16(4063), sumLimit = _mm512_set1_epi16(8126);
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(1), round = _mm512_set1_epi32(16383);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i c = _mm512_loadu_si512(line + i), p = _mm512_loadu_si512(up + i - 1);
    const __m512i was = _mm512_loadu_si512(old + i);
    const __m512i h = _mm512_adds_epu16(_mm512_loadu_si512(line + i - 1), _mm512_loadu_si512(line + i + 1));
    const __m512i v = _mm512_adds_epu16(_mm512_loadu_si512(up + i), _mm512_loadu_si512(down + i));
    const __mmask32 guarded = _mm512_cmpgt_epu16_mask(c, limit) | _mm512_cmpgt_epu16_mask(p, limit) |
                              _mm512_cmpgt_epu16_mask(h, sumLimit) | _mm512_cmpgt_epu16_mask(v, sumLimit);
    __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(h, v), factors);
    __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(h, v), factors);
    lo = _mm512_srai_epi32(_mm512_add_epi32(lo, _mm512_and_si512(_mm512_srai_epi32(lo, 31), round)), 14);
    hi = _mm512_srai_epi32(_mm512_add_epi32(hi, _mm512_and_si512(_mm512_srai_epi32(hi, 31), round)), 14);
    const __m512i q = _mm512_packs_epi32(lo, hi);
    // A correction above 0 raises, else lowers, each saturating at the ends of 16 bits.
    const __m512i lowered = _mm512_subs_epu16(was, _mm512_sub_epi16(zero, q));
    const __m512i value = _mm512_mask_adds_epu16(lowered, _mm512_cmpgt_epi16_mask(q, zero), was, q);
    const __m512i mean = _mm512_sub_epi16(_mm512_avg_epu16(c, p), _mm512_ternarylogic_epi32(c, p, one, 0x28));
    const __m512i corrected = _mm512_mask_mov_epi16(value, guarded, mean);
    _mm512_storeu_si512(dst + i, _mm512_mask_mov_epi16(was, green, corrected));
  }
  return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

namespace {

// The lanes' rule from the samples of old (dst's former samples) into dst; old is dst or a line
// of its own. Returns the lanes used.
int32_t TMCCorrectLanes(int32_t lanes, uint16_t* dst, const uint16_t* old, const uint16_t* up, const uint16_t* line,
                        const uint16_t* down, int32_t count, int32_t address, int32_t fact, int32_t factGb) {
  if (address < 0 || address > 3) {
    if (dst != old && count > 0) std::memmove(dst, old, static_cast<size_t>(count) * sizeof *dst);
    return 1;
  }
  const auto within = [&](int32_t limit) {
    return fact >= -limit && fact <= limit && factGb >= -limit && factGb <= limit;
  };
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  static const bool s_avx512 = s_avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  if (lanes == 0) {
    lanes = s_avx512 && within(32767) ? 32 : s_avx2 && within(32767) ? 16 : within(kTMCNarrowFactor) ? 4 : 1;
  }
  if (lanes == 32 && !(s_avx512 && within(32767))) lanes = 16;
  if (lanes == 16 && !(s_avx2 && within(32767))) lanes = 4;
#else
  if (lanes == 0 || lanes == 16 || lanes == 32) lanes = 4;
#endif
  if (lanes == 4 && !within(kTMCNarrowFactor)) lanes = 1;
  int32_t i = 0;
#if defined(__x86_64__)
  if (lanes == 32) i = TMCCorrectThirtyTwo(dst, old, up, line, down, count, address, fact, factGb);
  if (lanes == 16) i = TMCCorrectSixteen(dst, old, up, line, down, count, address, fact, factGb);
#endif
  if (lanes == 4) i = TMCCorrectFour(dst, old, up, line, down, count, address, fact, factGb);
  if (lanes != 32 && lanes != 16 && lanes != 4) lanes = 1;
  // The rest, from the first green column at or after i, in place once dst holds old's samples.
  if (dst != old && i < count) std::memmove(dst + i, old + i, static_cast<size_t>(count - i) * sizeof *dst);
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const int32_t rest = i + ((first ^ i) & 1);
  if (rest < count) {
    const int32_t restAddress = (rest & 1) != 0 ? (address ^ 1) : address;
    VekEISDevelopTMC::CorrectLineGeneral(dst + rest, up + rest, line + rest, down + rest, count - rest, restAddress,
                                         fact, factGb);
  }
  return lanes;
}

}  // namespace

int32_t VekEISDevelopTMC::CorrectLineLanes(int32_t lanes, uint16_t* dst, const uint16_t* up, const uint16_t* line,
                                           const uint16_t* down, int32_t count, int32_t address, int32_t fact,
                                           int32_t factGb) {
  return TMCCorrectLanes(lanes, dst, dst, up, line, down, count, address, fact, factGb);
}

int32_t VekEISDevelopTMC::CorrectLineInto(int32_t lanes, uint16_t* dst, const uint16_t* up, const uint16_t* line,
                                          const uint16_t* down, int32_t count, int32_t address, int32_t fact,
                                          int32_t factGb) {
  return TMCCorrectLanes(lanes, dst, line, up, line, down, count, address, fact, factGb);
}

void VekEISDevelopTMC::CorrectLine(uint16_t* dst, const uint16_t* up, const uint16_t* line, const uint16_t* down,
                                   int32_t count, int32_t address, int32_t fact, int32_t factGb) {
  CorrectLineLanes(0, dst, up, line, down, count, address, fact, factGb);
}

int16_t VekEISDevelopTMC::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || src->GetPixelBytes() != 2 || static_cast<int32_t>(src->GetPixelFormat()) != 17) return -1;
  m_Rect = CalcDefaultRect(rect, 0);
  if (IsActive()) {
    const int16_t st = SetBufferSize(1, 1);
    if (st != 0) {
      m_CurrentLine = m_Rect.top;
      return st;
    }
  }
  const int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_Rect, progress);
  m_CurrentLine = m_Rect.top;
  return st;
}

int16_t VekEISDevelopTMC::GetLine(void* dst) {
  // Active with the lines from the window: the window's centre line is not copied into dst
  // first; the rule writes dst from it.
  const bool fromWindow = IsActive() && dst != nullptr && m_bFromWindow;
  int16_t st = VekEImageServerFilterBuffer::GetLine(fromWindow ? nullptr : dst);
  if (st != 0) return st;
  if (IsActive() && dst != nullptr) {
    st = StartReference();
    if (st == 0) {
      unsigned char** rows = ReferenceLine(0);
      if (rows == nullptr || rows[-1] == nullptr || rows[0] == nullptr || rows[1] == nullptr) {
        st = -1;
      } else {
        const int32_t p = static_cast<int32_t>(GetColorAddress());
        const int32_t phase = ((m_CurrentLine & 1) << 1) | (m_Rect.left & 1);
        int32_t address = -1;
        if (p >= 0 && p <= 3) address = p ^ phase;
        else if (p >= 4 && p <= 11) address = ((p & 3) ^ phase) + (p & ~3);
        const int32_t lanes = m_bWideLanes ? 0 : 16;
        const auto* up = reinterpret_cast<const uint16_t*>(rows[-1]);
        const auto* line = reinterpret_cast<const uint16_t*>(rows[0]);
        const auto* down = reinterpret_cast<const uint16_t*>(rows[1]);
        auto* out = static_cast<uint16_t*>(dst);
        if (fromWindow) {
          CorrectLineInto(lanes, out, up, line, down, m_Rect.right - m_Rect.left, address, m_Fact, m_FactGb);
        } else {
          CorrectLineLanes(lanes, out, up, line, down, m_Rect.right - m_Rect.left, address, m_Fact, m_FactGb);
        }
      }
      EndReference();
    }
  }
  m_CurrentLine += 1;
  return st;
}

int16_t VekEISDevelopTMC::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_CurrentLine = 0;
  return st;
}

int16_t VekEISDevelopTMC::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr || !IsActive()) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Fact);
  own.SetINT32(m_FactGb);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return 0;
}
