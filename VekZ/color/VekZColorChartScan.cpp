// Scanning a colour chart in an image: the patches are mapped into the image through the
// chart corners' positions, and the image's lines are fed in order, each pixel inside a patch
// converted by the profile's front stages and summed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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
    for (int32_t i = 0; i < n; ++i) {
      VekZColorPatchScan& rec = m_Scans[i];
      if (y < rec.m_Patch.m_Top || y >= rec.m_Patch.m_Bottom) continue;
      const int64_t from = std::max<int64_t>(int64_t{rec.m_Patch.m_Left} - m_ScanLeft, 0);
      const int64_t to = std::min<int64_t>(int64_t{rec.m_Patch.m_Right} - m_ScanLeft, lineWidth);
      if (from >= to) continue;
      const int32_t count = static_cast<int32_t>(to - from);
      if (m_BitsPerPixel == 64) {
        SumRun<_VEKZPIXEL64, uint16_t>(m_Profile, static_cast<const _VEKZPIXEL64*>(line) + from, count, clip, rec);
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
