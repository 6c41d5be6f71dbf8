#include "VekEISFilterShading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VekYPerformanceProfiler.h"
#include "VekZMath.h"
#include "VekZTiffExif.h"

namespace shading_stage {

constexpr int32_t kShadingBayer = 17;
constexpr int32_t kShadingRGB = 48;

int32_t ShadingFormat(const VekEImageServer* src) {
  return src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : 0;
}

int32_t ShadingSat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// (value x gain + 2048) / 4096 in 64 bits, truncated toward zero, limited to 0..65535.
inline uint16_t ShadingApply(int64_t value, int64_t gain) {
  return static_cast<uint16_t>(std::clamp<int64_t>((value * gain + 2048) / 4096, 0, 65535));
}

struct ShadingGainPoint {
  double x, y;
};

// A table from a curve: squared distance in pixels and gain x 4096 per point; a curve of fewer
// than two points gives gain 1 from 0 to d2. Sets *on when the curve is used.
int16_t ShadingBuildTable(VekZCnvPolyLineHSI* table, const VekZCnvPolyLine& curve, double d2, uint8_t* on) {
  std::vector<ShadingGainPoint> points;
  try {
    if (curve.GetCount() < 2) {
      points = {{0.0, 4096.0}, {d2, 4096.0}};
    } else {
      points.resize(static_cast<size_t>(curve.GetCount()));
      for (int32_t i = 0; i < curve.GetCount(); ++i) {
        const _VEKZVECTOR2& p = curve.GetPoint(i);
        const double gain = 1.0 / p.y;
        points[static_cast<size_t>(i)] = {p.x * p.x * d2 * 0.25, 4096.0 * gain};
      }
      *on = 1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return table->SetPoints(static_cast<int32_t>(points.size()), points.data(), 1.0);
}

// Enters a profiler section for one call and counts its pixels.
class StShadingProfile {
 public:
  StShadingProfile(VekYPerformanceProfiler& section, int32_t count) : m_section(section), m_count(count) {
    m_section.Enter();
  }
  ~StShadingProfile() {
    if (m_count > 0) m_section.AddLoopCount(m_count);
    m_section.Exit();
  }

 private:
  VekYPerformanceProfiler& m_section;
  int32_t m_count;
};

// CP932 bytes: "... 処理時間" (processing time).
VekYPerformanceProfiler& ShadingSection(bool rgb, bool same) {
  static VekYPerformanceProfiler s_rgb("VekEISFilterShading::GetLine(PF_BGR48) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_rgbSame(
      "VekEISFilterShading::GetLine(PF_BGR48 SameBGR) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_bayer("VekEISFilterShading::GetLine(PF_BAYER) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  static VekYPerformanceProfiler s_bayerSame(
      "VekEISFilterShading::GetLine(PF_BAYER SameBGR) : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  if (rgb) return same ? s_rgbSame : s_rgb;
  return same ? s_bayerSame : s_bayer;
}

}  // namespace shading_stage

using namespace shading_stage;

VekEISFilterShading::VekEISFilterShading() = default;

int16_t VekEISFilterShading::Set(double factor, const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green,
                                 const VekZCnvPolyLine* red) {
  m_CacheManKey = VekZCacheManKey();
  if (std::fabs(factor) <= VekZMath::m_allowance) {
    m_ShadingB.SetPoint(nullptr, 0, 0);
    m_ShadingG.SetPoint(nullptr, 0, 0);
    m_ShadingR.SetPoint(nullptr, 0, 0);
    m_bSameBGR = 1;
    return 0;
  }
  if (blue != nullptr) {
    m_ShadingB.SetForShading(*blue, factor);
  } else {
    m_ShadingB.SetPoint(nullptr, 0, 0);
  }
  if (green == nullptr && red == nullptr) {
    m_ShadingG.SetPoint(nullptr, 0, 0);
    m_ShadingR.SetPoint(nullptr, 0, 0);
    m_bSameBGR = 1;
    return 0;
  }
  if (green != nullptr) {
    m_ShadingG.SetForShading(*green, factor);
  } else {
    m_ShadingG.Share(m_ShadingB);
  }
  if (red != nullptr) {
    m_ShadingR.SetForShading(*red, factor);
  } else {
    m_ShadingR.Share(m_ShadingB);
  }
  m_bSameBGR = (m_ShadingB == m_ShadingG && m_ShadingB == m_ShadingR) ? 1 : 0;
  return 0;
}

int16_t VekEISFilterShading::SetCos4(double ev, double angle) {
  const double a = VekZTiffExif::Cnv_Ev2Gain(ev) - 1.0;
  const double t = std::tan(angle * 0.5);
  std::vector<_VEKZVECTOR2> points;
  try {
    points.resize(64);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int32_t i = 0; i < 64; ++i) {
    const double x = 2.0 * i / 63.0;
    const double c = std::cos(std::atan(x * t));
    points[static_cast<size_t>(i)] = {x, c * c * c * c};
  }
  VekZCnvPolyLine curve;
  if (curve.SetPoint(points.data(), 64, 0) != 0) return -1;
  return Set(a, &curve, nullptr, nullptr);
}

int16_t VekEISFilterShading::SetCos4(double ev, double size, double focalLength) {
  return SetCos4(ev, 2.0 * std::atan(0.5 * size / focalLength));
}

int16_t VekEISFilterShading::SetCenterFact(double width, double height) {
  if (!(width >= 0.0 && width <= 1.0) || !(height >= 0.0 && height <= 1.0)) return -1;
  m_CenterFactWidth = width;
  m_CenterFactHeight = height;
  m_CacheManKey = VekZCacheManKey();  // the centre is part of the key
  return 0;
}

int16_t VekEISFilterShading::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = ShadingFormat(src);
    if (f != kShadingBayer && f != kShadingRGB) return -1;
  }
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterShading::MakeUpInternalShadingParam() {
  const VekZRect r = GetImageRect();
  const double w = static_cast<double>(int64_t{r.right} - r.left);
  const double h = static_cast<double>(int64_t{r.bottom} - r.top);
  const double d2 = w * w + h * h;
  m_bShadingOn = 0;
  int16_t st = ShadingBuildTable(&m_GainTableB, m_ShadingB, d2, &m_bShadingOn);
  if (st == 0 && m_bSameBGR == 0) st = ShadingBuildTable(&m_GainTableG, m_ShadingG, d2, &m_bShadingOn);
  if (st == 0 && m_bSameBGR == 0) st = ShadingBuildTable(&m_GainTableR, m_ShadingR, d2, &m_bShadingOn);
  m_CenterX = ShadingSat(std::floor(r.left + w * m_CenterFactWidth + 0.5));
  m_CenterY = ShadingSat(std::floor(r.top + h * m_CenterFactHeight + 0.5));
  return st != 0 ? int16_t{-1} : int16_t{0};
}

int32_t VekEISFilterShading::ShadingGain(const VekZCnvPolyLineHSI& table, int64_t r2) {
  return table.Convert(static_cast<int32_t>(std::min<int64_t>(r2, std::numeric_limits<int32_t>::max())));
}

uint16_t VekEISFilterShading::CalcPixel(int32_t value, int32_t x, int64_t dy2, const VekZCnvPolyLineHSI& table) const {
  const int64_t dx = int64_t{x} - m_CenterX;
  return ShadingApply(value, ShadingGain(table, dx * dx + dy2));
}

int16_t VekEISFilterShading::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const int32_t f = ShadingFormat(GetSrc());
  if (f != kShadingBayer && f != kShadingRGB) return -1;
  m_DstRect = CalcDefaultRect(rect, 0);
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_DstRect, progress);
  if (st != 0) return st;
  st = MakeUpInternalShadingParam();
  if (st != 0) {
    // Without its tables the stage would pull the image uncorrected.
    VekEImageServerFilter::CloseSequentialRead();
    return st;
  }
  m_DstLine = m_DstRect.top;
  return 0;
}

int16_t VekEISFilterShading::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_DstLine = 0;
  return st;
}

int16_t VekEISFilterShading::GetLine(void* dst) {
  int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr || m_bShadingOn == 0) {
    ++m_DstLine;
    return 0;
  }
  const int32_t f = ShadingFormat(GetSrc());
  const int64_t dyRow = int64_t{m_DstLine} - m_CenterY;
  const int64_t dy2 = dyRow * dyRow;
  const int32_t width = static_cast<int32_t>(int64_t{m_DstRect.right} - m_DstRect.left);
  const int32_t left = m_DstRect.left;
  const bool same = m_bSameBGR != 0;
  if (f == kShadingRGB) {
    StShadingProfile profile(ShadingSection(true, same), width);
    auto* p = static_cast<uint16_t*>(dst);
    for (int32_t i = 0; i < width; ++i, p += 3) {
      const int32_t x = left + i;
      if (same) {
        const int64_t dx = int64_t{x} - m_CenterX;
        const int64_t g = ShadingGain(m_GainTableB, dx * dx + dy2);
        p[0] = ShadingApply(p[0], g);
        p[1] = ShadingApply(p[1], g);
        p[2] = ShadingApply(p[2], g);
      } else {
        p[0] = CalcPixel(p[0], x, dy2, m_GainTableB);
        p[1] = CalcPixel(p[1], x, dy2, m_GainTableG);
        p[2] = CalcPixel(p[2], x, dy2, m_GainTableR);
      }
    }
  } else if (f == kShadingBayer) {
    StShadingProfile profile(ShadingSection(false, same), width);
    auto* p = static_cast<uint16_t*>(dst);
    if (same) {
      for (int32_t i = 0; i < width; ++i) p[i] = CalcPixel(p[i], left + i, dy2, m_GainTableB);
    } else {
      const int32_t addr = static_cast<int32_t>(GetColorAddress());
      const int32_t phase = ((m_DstLine & 1) << 1) | (left & 1);
      int32_t c = -1;
      if (addr >= 0 && addr <= 3) c = phase ^ addr;
      // Addresses 4 and up name other layouts: their photosites pass.
      if (c >= 0) {
        const VekZCnvPolyLineHSI* pair[4][2] = {{&m_GainTableR, &m_GainTableG},
                                                {&m_GainTableG, &m_GainTableR},
                                                {&m_GainTableG, &m_GainTableB},
                                                {&m_GainTableB, &m_GainTableG}};
        for (int32_t i = 0; i < width; ++i) p[i] = CalcPixel(p[i], left + i, dy2, *pair[c][i & 1]);
      }
    }
  } else {
    return -1;
  }
  ++m_DstLine;
  return 0;
}

int16_t VekEISFilterShading::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  if (m_CacheManKey.IsZero()) {
    VekZCacheManKey own;
    own.SetINT32(GetObjectType());
    own.SetINT32(m_bSameBGR != 0 ? 1 : 0);
    const VekZCnvPolyLine* curves[3] = {&m_ShadingB, &m_ShadingG, &m_ShadingR};
    for (int32_t k = 0; k < (m_bSameBGR != 0 ? 1 : 3); ++k)
      for (int32_t i = 0; i < curves[k]->GetCount(); ++i) {
        own.SetFLT64(curves[k]->GetPoint(i).x);
        own.SetFLT64(curves[k]->GetPoint(i).y);
      }
    own.SetFLT64(m_CenterFactWidth);
    own.SetFLT64(m_CenterFactHeight);
    m_CacheManKey = own;
  }
  key->SetKey(m_CacheManKey);
  FoldRegionKey(rectKey, rect, m_CacheManKey, 0, 0);
  return st;
}
