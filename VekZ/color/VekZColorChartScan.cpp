// Scanning a colour chart in an image: the patches are mapped into the image through the
// chart corners' positions, and the image's lines are fed in order, each pixel inside a patch
// converted by the profile's front stages and summed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekZAffin.h"
#include "VekZColorChart.h"
#include "VekZColorProfileConvert.h"
#include "VekZTypes.h"

namespace VekZChartScan {

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

int32_t Sat32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kMin32, kMax32)); }

// floor(v + 0.5) held within 32 bits (not-a-number gives 0).
int64_t RoundSat(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::floor(v + 0.5);
  if (r <= static_cast<double>(kMin32)) return kMin32;
  if (r >= static_cast<double>(kMax32)) return kMax32;
  return static_cast<int64_t>(r);
}

// A patch side scaled by s: at least 3 (not-a-number too), at most the largest 32-bit value.
int64_t ScaledSide(int64_t side, double s) {
  const double v = std::floor(static_cast<double>(side) * s + 0.5);
  if (!(v >= 3)) return 3;
  if (v >= static_cast<double>(kMax32)) return kMax32;
  return static_cast<int64_t>(v);
}

// Sums one run of pixels of one patch. The run is converted in chunks on the stack, so no
// line costs an allocation.
template <class Pixel, class Channel>
void SumRun(const VekZColorProfile& profile, const Pixel* src, int32_t count, int32_t clip, VekZColorPatchScan& rec) {
  constexpr int32_t kChunk = 256;
  Pixel buf[kChunk];
  int64_t sum[3] = {0, 0, 0};
  int32_t accepted = 0, clipped = 0;
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = std::min(kChunk, count - done);
    std::copy(src + done, src + done + n, buf);
    profile.ConvertFrontInternal(buf, n, Channel{}, profile.m_FrontMatrixEnable, profile.m_NonLinearEnable);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t b = buf[i].b, g = buf[i].g, r = buf[i].r;
      if (b >= clip || g >= clip || r >= clip) {
        ++clipped;
      } else {
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
        ++accepted;
      }
    }
  }
  rec.m_Sum[0] += static_cast<double>(sum[0]);
  rec.m_Sum[1] += static_cast<double>(sum[1]);
  rec.m_Sum[2] += static_cast<double>(sum[2]);
  rec.m_Count = Sat32(int64_t{rec.m_Count} + accepted);
  rec.m_Clipped = Sat32(int64_t{rec.m_Clipped} + clipped);
}

// Sums one run of 32-bit pixels through per-channel tables of the converted 8-bit values
// (the front stages without their matrix, which is per channel).
void SumRunLut32(const _VEKZPIXEL32* src, int32_t count, const uint16_t t[3][256], VekZColorPatchScan& rec) {
  int64_t sum[3] = {0, 0, 0};
  int64_t accepted = 0;
  // Chunks keep the 32-bit partial sums below 2^31.
  constexpr int32_t kChunk = 1 << 22;
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = std::min(kChunk, count - done);
    const _VEKZPIXEL32* p = src + done;
    uint32_t s0 = 0, s1 = 0, s2 = 0, a = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t b = t[0][p[i].b], g = t[1][p[i].g], r = t[2][p[i].r];
      const uint32_t ok = ((b | g | r) >> 8) ^ 1u;
      const uint32_t mask = 0u - ok;
      s0 += b & mask;
      s1 += g & mask;
      s2 += r & mask;
      a += ok;
    }
    sum[0] += s0;
    sum[1] += s1;
    sum[2] += s2;
    accepted += a;
  }
  rec.m_Sum[0] += static_cast<double>(sum[0]);
  rec.m_Sum[1] += static_cast<double>(sum[1]);
  rec.m_Sum[2] += static_cast<double>(sum[2]);
  rec.m_Count = Sat32(rec.m_Count + accepted);
  rec.m_Clipped = Sat32(int64_t{rec.m_Clipped} + (count - accepted));
}

// SumRunLut32 for tables that give every value back unchanged: the compare runs on the
// pixels themselves, in a loop the compiler can widen.
void SumRunIdentity32(const _VEKZPIXEL32* src, int32_t count, int32_t clip, VekZColorPatchScan& rec) {
  const uint32_t level = static_cast<uint32_t>(std::clamp(clip, 0, 256));
  int64_t sum[3] = {0, 0, 0};
  int64_t accepted = 0;
  constexpr int32_t kChunk = 1 << 22;
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = std::min(kChunk, count - done);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src + done);
    uint32_t s0 = 0, s1 = 0, s2 = 0, a = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four pixels a step; every lane sums at most 2^22 / 4 values below 256.
    {
      const __m128i byte = _mm_set1_epi32(0xFF);
      const __m128i lv = _mm_set1_epi32(static_cast<int32_t>(level));
      __m128i v0 = _mm_setzero_si128(), v1 = v0, v2 = v0, va = v0;
      for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * static_cast<size_t>(i)));
        const __m128i b = _mm_and_si128(w, byte);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(w, 8), byte);
        const __m128i r = _mm_and_si128(_mm_srli_epi32(w, 16), byte);
        const __m128i ok = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi32(b, lv), _mm_cmplt_epi32(g, lv)),
                                         _mm_cmplt_epi32(r, lv));
        v0 = _mm_add_epi32(v0, _mm_and_si128(b, ok));
        v1 = _mm_add_epi32(v1, _mm_and_si128(g, ok));
        v2 = _mm_add_epi32(v2, _mm_and_si128(r, ok));
        va = _mm_sub_epi32(va, ok);  // ok lanes are all ones: -1
      }
      alignas(16) uint32_t lanes[4][4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), v0);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), v1);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), v2);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), va);
      for (int k = 0; k < 4; ++k) {
        s0 += lanes[0][k];
        s1 += lanes[1][k];
        s2 += lanes[2][k];
        a += lanes[3][k];
      }
    }
#endif
    for (; i < n; ++i) {
      uint32_t w;
      std::memcpy(&w, p + 4 * static_cast<size_t>(i), 4);
      const uint32_t b = w & 0xFF, g = (w >> 8) & 0xFF, r = (w >> 16) & 0xFF;
      const uint32_t ok = (b < level) & (g < level) & (r < level);
      const uint32_t mask = 0u - ok;
      s0 += b & mask;
      s1 += g & mask;
      s2 += r & mask;
      a += ok;
    }
    sum[0] += s0;
    sum[1] += s1;
    sum[2] += s2;
    accepted += a;
  }
  rec.m_Sum[0] += static_cast<double>(sum[0]);
  rec.m_Sum[1] += static_cast<double>(sum[1]);
  rec.m_Sum[2] += static_cast<double>(sum[2]);
  rec.m_Count = Sat32(rec.m_Count + accepted);
  rec.m_Clipped = Sat32(int64_t{rec.m_Clipped} + (count - accepted));
}

// The converted 8-bit value of every 8-bit input of each channel, as ConvertFrontInternal
// gives it without the front matrix, with 0x100 added where it reaches the clip level.
// True when every entry gives its input back.
bool MakeFrontLut32(const VekZColorProfile& profile, int32_t clip, uint16_t lut[3][256]) {
  bool identity = true;
  const uint16_t* T = profile.m_FrontTable.GetPtr();
  const int32_t t = profile.m_FrontTable.GetCount() - 1;
  for (int c = 0; c < 3; ++c) {
    const uint16_t* nl = profile.m_NonLinearEnable ? profile.m_NonLinearTable[c].GetPtr() : nullptr;
    for (int32_t v = 0; v < 256; ++v) {
      const uint16_t e = T[std::min(v, t)];
      const uint8_t out = static_cast<uint8_t>(nl ? nl[e] : e);
      lut[c][v] = static_cast<uint16_t>(out | (out >= clip ? 0x100 : 0));
      identity = identity && out == v;
    }
  }
  return identity;
}

}  // namespace VekZChartScan

int16_t VekZColorChart::BeginLineScan(const VekZRect& rect, const VekZVector2* scanArea, int32_t bitsPerPixel,
                                      const VekZColorProfile* profile) {
  using namespace VekZChartScan;
  if ((bitsPerPixel != 32 && bitsPerPixel != 64) || m_Patches.GetCount() < 1 || !scanArea) return -1;
  m_BitsPerPixel = bitsPerPixel;

  // The measurement sees the camera data through the profile's front stages only: the
  // linear and non-linear stages are what a fit to this chart is about to replace.
  if (profile) {
    m_Profile = *profile;
    m_Profile.ResetLinear();
    m_Profile.SetNonLinear(nullptr);
  } else {
    m_Profile.Init();
  }

  m_ScanLeft = rect.left;
  m_ScanTop = rect.top;
  m_ScanRight = rect.right;
  m_ScanBottom = rect.bottom;
  m_CurrentLine = rect.top;
  m_ScanLutState = 0;

  const int32_t n = m_Patches.GetCount();
  VekZBuffer<VekZColorPatchScan> scans;
  if (!scans.NewFunc(n, 1)) return -1;
  for (int32_t i = 0; i < n; ++i) scans[i] = VekZColorPatchScan();
  m_Scans.Adopt(scans);
  for (int i = 0; i < 4; ++i) m_ScanArea[i] = scanArea[i];

  const VekZVector2 corners[4] = {VekZVector2(m_ChartLeft, m_ChartTop), VekZVector2(m_ChartRight, m_ChartTop),
                                  VekZVector2(m_ChartRight, m_ChartBottom), VekZVector2(m_ChartLeft, m_ChartBottom)};
  const VekZVector2 area[4] = {scanArea[0], scanArea[1], scanArea[2], scanArea[3]};
  VekZAffin map;
  const int16_t status = map.SetMapping(corners, area);
  if (status != 0) return status;

  for (int32_t i = 0; i < n; ++i) {
    const VekZColorPatch& p = m_Patches[i];
    VekZColorPatchScan& rec = m_Scans[i];
    rec.m_Patch = p;
    // Chart coordinates may be anywhere in 32 bits: sides and halves in 64 bits.
    const int64_t w = int64_t{p.m_Right} - p.m_Left;
    const int64_t h = int64_t{p.m_Bottom} - p.m_Top;
    const VekZVector2 p1 = map.Convert(VekZVector2(p.m_Left, p.m_Top));
    const VekZVector2 p2 = map.Convert(VekZVector2(p.m_Right, p.m_Bottom));
    const double s = std::hypot(p1.x - p2.x, p1.y - p2.y) / std::hypot(static_cast<double>(w), static_cast<double>(h));
    const int64_t width = ScaledSide(w, s);
    const int64_t height = ScaledSide(h, s);
    const VekZVector2 c = map.Convert(VekZVector2(static_cast<double>(p.m_Left + w / 2), static_cast<double>(p.m_Top + h / 2)));
    const int64_t cx = RoundSat(c.x);
    const int64_t cy = RoundSat(c.y);
    const int64_t left = cx - width / 2;
    const int64_t top = cy - height / 2;
    rec.m_Patch.m_Left = Sat32(left);
    rec.m_Patch.m_Top = Sat32(top);
    rec.m_Patch.m_Right = Sat32(left + width);
    rec.m_Patch.m_Bottom = Sat32(top + height);
  }
  return 0;
}

int16_t VekZColorChart::ScanLine(const void* line) {
  using namespace VekZChartScan;
  const int32_t n = m_Scans.GetCount();
  if (n < 1) return -1;
  if (!line) return -1;
  // A profile whose tables cannot be built would leave the pixels unconverted.
  if (!m_Profile.IsCacheValid()) m_Profile.MakeUpConvertCacheInternal();
  if (!m_Profile.IsCacheValid()) return -1;
  const int32_t y = m_CurrentLine;
  {
    const int32_t clip = Sat32(static_cast<int64_t>(
        std::clamp(std::floor(m_Profile.m_PointxMax + 1e-10), static_cast<double>(kMin32), static_cast<double>(kMax32))));
    const int64_t lineWidth = int64_t{m_ScanRight} - m_ScanLeft;
    // 32-bit pixels without the front matrix: one table per channel, made when the line
    // meets a patch.
    const bool lut32 = m_BitsPerPixel == 32 && !m_Profile.m_FrontMatrixEnable;
    for (int32_t i = 0; i < n; ++i) {
      VekZColorPatchScan& rec = m_Scans[i];
      if (y < rec.m_Patch.m_Top || y >= rec.m_Patch.m_Bottom) continue;
      const int64_t from = std::max<int64_t>(int64_t{rec.m_Patch.m_Left} - m_ScanLeft, 0);
      const int64_t to = std::min<int64_t>(int64_t{rec.m_Patch.m_Right} - m_ScanLeft, lineWidth);
      if (from >= to) continue;
      const int32_t count = static_cast<int32_t>(to - from);
      if (m_BitsPerPixel == 64) {
        SumRun<_VEKZPIXEL64, uint16_t>(m_Profile, static_cast<const _VEKZPIXEL64*>(line) + from, count, clip, rec);
      } else if (lut32) {
        if (m_ScanLutState == 0) m_ScanLutState = MakeFrontLut32(m_Profile, clip, m_ScanLut) ? 2 : 1;
        if (m_ScanLutState == 2) {
          SumRunIdentity32(static_cast<const _VEKZPIXEL32*>(line) + from, count, clip, rec);
        } else {
          SumRunLut32(static_cast<const _VEKZPIXEL32*>(line) + from, count, m_ScanLut, rec);
        }
      } else {
        SumRun<_VEKZPIXEL32, uint8_t>(m_Profile, static_cast<const _VEKZPIXEL32*>(line) + from, count, clip, rec);
      }
    }
  }
  if (m_CurrentLine < std::numeric_limits<int32_t>::max()) ++m_CurrentLine;
  return 0;
}

int16_t VekZColorChart::EndLineScan() {
  for (int32_t i = 0; i < m_Scans.GetCount(); ++i) {
    VekZColorPatchScan& rec = m_Scans[i];
    // 64 bits: a patch of the largest sides has an area far beyond 32 bits.
    const int64_t area = (int64_t{rec.m_Patch.m_Right} - rec.m_Patch.m_Left) *
                         (int64_t{rec.m_Patch.m_Bottom} - rec.m_Patch.m_Top);
    if (int64_t{rec.m_Count} < area * 9 / 10) rec.m_Count = 0;
  }
  return 0;
}
