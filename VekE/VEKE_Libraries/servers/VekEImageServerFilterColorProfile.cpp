#include "VekEImageServerFilterColorProfile.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekEImageServerTccb.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

// The chain of the test routines; server may be null (front end straight into the back end).
int16_t ColorProfileTestChain(VekZTccb* tccb, VekEImageServerFilterColorProfile* server) {
  VekZColorProfile environment;
  environment.SetEnvironment(2.2, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  VekEImageServerTccb input;
  input.SetTccb(tccb, nullptr, nullptr, nullptr, nullptr, nullptr);
  VekEImageServerFilterFrontEnd front;
  front.SetProfile(&environment);
  int16_t st = front.SetSrc(&input);
  if (st != 0) return st;
  VekEImageServerFilterBackEnd back;
  back.SetProfile(&environment);
  VekEImageServer* last = &front;
  if (server != nullptr && front.GetPixelFormat() == VekEImageTypeDefine::PF_48) {
    st = server->SetSrc(&front);
    if (st != 0) return st;
    last = server;
  }
  st = back.SetSrc(last);
  if (st != 0) return st;
  st = back.OpenTccbRead(nullptr, nullptr, nullptr);
  if (st != 0) return st;
  VekZTccb* result = back.GetTccb();
  if (result == nullptr) {
    back.CloseTccbRead();
    return -1;
  }
  const _VEKZRECT valid = result->GetValidRect();
  st = -1;
  if (result->m_BytesPerPixel == tccb->m_BytesPerPixel && !VekZTccb::IsEmptyValidRect(valid)) {
    VekZTccbSequential* reader = result->BeginSequentialAccess(valid, 0);
    st = reader != nullptr ? 0 : -1;
    const int32_t width = valid.right - valid.left;
    for (int32_t y = valid.top; st == 0 && y < valid.bottom; ++y) {
      const unsigned char* line = reader->GetLine();
      if (line == nullptr) {
        st = -1;
        break;
      }
      for (int32_t x = 0; x < width && st == 0; ++x) {
        st = tccb->SetPixel(valid.left + x, y, line + static_cast<size_t>(x) * tccb->m_BytesPerPixel);
      }
    }
    if (reader != nullptr) result->EndSequentialAccess(reader);
  }
  back.CloseTccbRead();
  return st;
}

// Pixels from..to of the line through the matrix, one at a time (every sum fits 32 bits).
void ProfileMatrixPixels(uint16_t* p, int64_t from, int64_t to, const int32_t* k, int32_t top) {
  const int32_t m0 = k[0], m1 = k[1], m2 = k[2], m3 = k[3], m4 = k[4], m5 = k[5], m6 = k[6], m7 = k[7], m8 = k[8];
  for (int64_t i = from; i < to; ++i) {
    uint16_t* q = p + 3 * i;
    const int32_t a = q[0], b = q[1], c = q[2];
    q[0] = static_cast<uint16_t>(std::clamp((m0 * a + m1 * b + m2 * c) / 1024, 0, top));
    q[1] = static_cast<uint16_t>(std::clamp((m3 * a + m4 * b + m5 * c) / 1024, 0, top));
    q[2] = static_cast<uint16_t>(std::clamp((m6 * a + m7 * b + m8 * c) / 1024, 0, top));
  }
}

// Pixels from..to (from >= 1, to <= n - 1 for a line of n) sixteen at a time, for
// coefficients within -32767..32767: the 48 values of a group as three vectors of sixteen.
// Value i of the line is the sum over d in -2..2 of a coefficient (which depends on i % 3
// alone) times value i + d; coefficients that would reach into another pixel are 0, so values
// of the previous group already written, and the first two of the next, add nothing. The
// values go in pairs (i - 2, i - 1), (i, i + 1) and (i + 2, -) through the 16-bit multiply-add,
// less 32768 each (the signed range), and the row's sum times 32768 is added back. The
// unpacking into pairs and the packing back both work within 128-bit halves, so the values
// come out in their order. Every load stays inside the line: the first reads value
// 3 from - 2, the last value 3 to + 1. Returns the first pixel not done.
__attribute__((target("avx2"))) int64_t ProfileMatrixGroups(uint16_t* p, int64_t from, int64_t to, const int32_t* k,
                                                            int32_t top) {
  auto coefficient = [k](int32_t channel, int32_t d) -> int16_t {
    const int32_t source = channel + d;
    return static_cast<int16_t>(source >= 0 && source < 3 ? k[3 * channel + source] : 0);
  };
  // pair[t][half][tap][lane] and bias[t][half][lane]: the lanes of the unpacked pairs of
  // vector t; the low half holds values 0..3 and 8..11 of the vector, the high half 4..7 and
  // 12..15.
  alignas(32) int16_t pair[3][2][3][16];
  alignas(32) int32_t bias[3][2][8];
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t half = 0; half < 2; ++half) {
      for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = (lane < 4 ? lane : lane + 4) + 4 * half;
        const int32_t channel = (16 * t + j) % 3;
        for (int32_t tap = 0; tap < 3; ++tap) {
          pair[t][half][tap][2 * lane] = coefficient(channel, 2 * tap - 2);
          pair[t][half][tap][2 * lane + 1] = tap == 2 ? int16_t{0} : coefficient(channel, 2 * tap - 1);
        }
        bias[t][half][lane] = 32768 * (k[3 * channel] + k[3 * channel + 1] + k[3 * channel + 2]);
      }
    }
  }
  __m256i pairs[3][2][3], biases[3][2];
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t half = 0; half < 2; ++half) {
      for (int32_t tap = 0; tap < 3; ++tap) {
        pairs[t][half][tap] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pair[t][half][tap]));
      }
      biases[t][half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bias[t][half]));
    }
  }
  const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(top));
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
// Sixteen values from at, less 32768 each.
#define VEKE_PROFILE_LOAD(at) _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), flip)
// The sum divided by 1024: a negative sum gives 0 whichever way it is rounded, and the
// packing to unsigned 16 bits below takes every negative value to 0 and every value above
// 65535 to 65535; the limit to top follows on the packed values.
#define VEKE_PROFILE_FINISH(sum) _mm256_srai_epi32(sum, 10)
  int64_t i = from;
  for (; i + 16 <= to; i += 16) {
    uint16_t* q = p + 3 * i;
    __m256i out[3];
    for (int32_t t = 0; t < 3; ++t) {
      const uint16_t* at = q + 16 * t;
      const __m256i m2 = VEKE_PROFILE_LOAD(at - 2), m1 = VEKE_PROFILE_LOAD(at - 1), c0 = VEKE_PROFILE_LOAD(at);
      const __m256i p1 = VEKE_PROFILE_LOAD(at + 1), p2 = VEKE_PROFILE_LOAD(at + 2);
      const __m256i(&c)[2][3] = pairs[t];
      __m256i lo = _mm256_add_epi32(biases[t][0], _mm256_madd_epi16(_mm256_unpacklo_epi16(m2, m1), c[0][0]));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(c0, p1), c[0][1]));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(p2, p2), c[0][2]));
      __m256i hi = _mm256_add_epi32(biases[t][1], _mm256_madd_epi16(_mm256_unpackhi_epi16(m2, m1), c[1][0]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(c0, p1), c[1][1]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(p2, p2), c[1][2]));
      out[t] = _mm256_min_epu16(_mm256_packus_epi32(VEKE_PROFILE_FINISH(lo), VEKE_PROFILE_FINISH(hi)), limit);
    }
    // All loads of the group are done before its stores.
    for (int32_t t = 0; t < 3; ++t) _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 16 * t), out[t]);
  }
#undef VEKE_PROFILE_LOAD
#undef VEKE_PROFILE_FINISH
  return i;
}

}  // namespace

VekEImageServerFilterColorProfile::~VekEImageServerFilterColorProfile() = default;

int32_t VekEImageServerFilterColorProfile::GetObjectType() const { return 3030; }

int16_t VekEImageServerFilterColorProfile::SetSrc(VekEImageServer* src) {
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_48) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEImageServerFilterColorProfile::SetParameter(const VekZColorProfile& profile) {
  if (&profile != &m_Profile) m_Profile = profile;
  m_Profile.DisposeCache();
  return 0;
}

VekZColorProfile VekEImageServerFilterColorProfile::GetParameter() const { return m_Profile; }

int16_t VekEImageServerFilterColorProfile::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_Profile.SetEnvironment(1.0, 65535.0, nullptr, 100.0, 1.0, 1.0, 1.0);
  return VekEImageServerFilter::OpenSequentialRead(rect, progress);
}

int16_t VekEImageServerFilterColorProfile::GetLine(void* dst) {
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr || !m_Profile.m_LinearEnable) return 0;
  const _VEKZRECT r = GetFilteringRect();
  const int64_t n = VekZRect::Width(r);
  if (!m_Profile.IsCacheValid()) m_Profile.MakeUpConvertCacheInternal();
  if (!m_Profile.IsCacheValid()) return -1;
  const double top = std::ceil(m_Profile.m_PointxMax - VekZMath::m_allowance);
  const int64_t max = top > 2147483647.0 ? 2147483647 : (top < 0 ? 0 : static_cast<int64_t>(top));
  const int32_t* k = m_Profile.m_LinearIntMatrix;
  uint16_t* p = static_cast<uint16_t*>(dst);
  int64_t largestRow = 0;
  for (int r = 0; r < 3; ++r) {
    largestRow = std::max<int64_t>(largestRow, std::abs(int64_t{k[3 * r]}) + std::abs(int64_t{k[3 * r + 1]}) +
                                                   std::abs(int64_t{k[3 * r + 2]}));
  }
  if (largestRow * 65535 <= INT32_MAX && max <= 65535) {
    MatrixLine32(p, n, k, static_cast<int32_t>(max), true);
    return 0;
  }
  const int64_t m0 = k[0], m1 = k[1], m2 = k[2], m3 = k[3], m4 = k[4], m5 = k[5], m6 = k[6], m7 = k[7], m8 = k[8];
  // Larger coefficients: sums in 64 bits, divided toward zero.
  auto out = [max](int64_t sum) -> uint16_t {
    const int64_t o = sum / 1024;
    return static_cast<uint16_t>(o < 0 ? 0 : (o > max ? max : o));
  };
  for (int64_t i = 0; i < n; ++i, p += 3) {
    const int64_t a = p[0], b = p[1], c = p[2];
    p[0] = out(m0 * a + m1 * b + m2 * c);
    p[1] = out(m3 * a + m4 * b + m5 * c);
    p[2] = out(m6 * a + m7 * b + m8 * c);
  }
  return 0;
}

void VekEImageServerFilterColorProfile::MatrixLine32(uint16_t* p, int64_t n, const int32_t k[9], int32_t top,
                                                     bool vector) {
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  int64_t done = 0;
  bool small = true;
  for (int32_t e = 0; e < 9; ++e) small = small && k[e] >= -32767 && k[e] <= 32767;
  if (vector && s_avx2 && small && n >= 18) {
    ProfileMatrixPixels(p, 0, 1, k, top);
    done = ProfileMatrixGroups(p, 1, n - 1, k, top);
  }
  ProfileMatrixPixels(p, done, n, k, top);
}

int16_t VekEImageServerFilterColorProfile::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_Profile.DisposeCache();
  return st;
}

int16_t VekEImageServerFilterColorProfile::TestCode(VekZTccb* tccb) {
  if (tccb == nullptr) return -1;
  VekEImageServerFilterColorProfile server;
  VekZColorProfile profile;
  profile.SetLinearSaturation(2.0);
  server.SetParameter(profile);
  return ColorProfileTestChain(tccb, &server);
}

int16_t VekEImageServerFilterColorProfile::TestCode2(VekZTccb* tccb, VekEImageServerFilterColorProfile* server) {
  if (tccb == nullptr || server == nullptr) return -1;
  return ColorProfileTestChain(tccb, server);
}
