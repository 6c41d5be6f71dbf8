#include "VekEISFilterScanMax.h"

#include <algorithm>
#include <cmath>

#include "VekEISFilterH2S45.h"
#include "VekERegion.h"
#include "VekYPerformanceProfiler.h"
#include "VekZBuffer.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"
#include "VekZPolygon2.h"
#include "VekZRectList.h"
#include "VekZTccbPixelsIO.h"

namespace scanmax {

// The colour code of column x, row y for the colour address a: 0 red, 1 and 2 green, 3 blue,
// -1 for everything else.
inline int32_t ColourCode(int32_t a, int32_t x, int32_t y) {
  const int32_t p = ((y & 1) << 1) | (x & 1);
  if (a >= 0 && a <= 3) return a ^ p;
  return -1;  // 4 to 11 and none: ignored by both scans
}
// Channel index of _VEKZPIXEL64 order (blue 0, green 1, red 2) of a colour code 0..3.
inline int32_t ChannelOf(int32_t code) { return code == 0 ? 2 : (code == 3 ? 0 : 1); }

inline uint16_t& Channel(_VEKZPIXEL64& p, int32_t c) { return c == 0 ? p.b : (c == 1 ? p.g : p.r); }

// Reads V row by row from the cached buffer into one line, calling row(y, line) for each.
template <class Row>
int16_t ForEachRow(VekZTccb* tccb, const VekZRect& valid, int32_t pixelValues, Row&& row, bool* noMemory) {
  VekZBuffer<uint16_t> line;
  if (line.NewFunc(valid.Width() * pixelValues, 1) == nullptr) {
    *noMemory = true;
    return 0;
  }
  VekZTccbPixelsIO io;
  int16_t st = io.BeginAccess(tccb, 1, 0, &valid, 0);
  if (st != 0) return st;
  for (int32_t y = valid.top; y < valid.bottom && st == 0; ++y) {
    st = io.GetPixels(line.GetPtr());
    if (st == 0) row(y, line.GetPtr());
  }
  const int16_t end = io.EndAccess(nullptr);
  return st != 0 ? st : end;
}

}  // namespace scanmax

VekEISFilterScanMax* VekEISFilterScanMax::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<VekEISFilterScanMax*>(server)
                                                                     : nullptr;
}

const VekEISFilterScanMax* VekEISFilterScanMax::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<const VekEISFilterScanMax*>(server)
                                                                     : nullptr;
}

int16_t VekEISFilterScanMax::SetScanValue(double factor) {
  m_MaxFactor = factor;
  return 0;
}

_VEKZPIXEL64 VekEISFilterScanMax::GetPixelMaxValue() const {
  _VEKZPIXEL64 out = VekEImageServerFilter::GetPixelMaxValue();
  if (!m_bHasMaxValue) return out;
  const uint16_t m = std::max({m_MaxValue.b, m_MaxValue.g, m_MaxValue.r});
  out.b = std::max(out.b, m);
  out.g = std::max(out.g, m);
  out.r = std::max(out.r, m);
  return out;
}

int16_t VekEISFilterScanMax::GetHoneycombRGain(double* red, double* blue, double* green) const {
  if (!m_bHasRGain) return -1;
  if (red != nullptr) *red = m_HoneycombRGainR;
  if (blue != nullptr) *blue = m_HoneycombRGainB;
  if (green != nullptr) *green = m_HoneycombRGainG;
  return 0;
}

const VekEISFilterH2S45* VekEISFilterScanMax::SearchH2S45() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (const VekEISFilterH2S45* grid = VekEISFilterH2S45::Cast(filter)) return grid;
    server = filter->GetSrc();
  }
  return nullptr;
}

int16_t VekEISFilterScanMax::ImportCache(VekEImageServer* other, uint8_t flag) {
  if (const VekEISFilterScanMax* scan = Cast(other)) {
    if (!m_bHasMaxValue && scan->m_bHasMaxValue) {
      m_MaxValue = scan->m_MaxValue;
      m_bHasMaxValue = true;
    }
    if (!m_bHasRGain && scan->m_bHasRGain) {
      m_HoneycombRGainR = scan->m_HoneycombRGainR;
      m_HoneycombRGainB = scan->m_HoneycombRGainB;
      m_HoneycombRGainG = scan->m_HoneycombRGainG;
      m_LinearLimit = scan->m_LinearLimit;
      m_bHasRGain = true;
    }
  }
  return VekEImageServerFilterCache::ImportCache(other, flag);
}

int16_t VekEISFilterScanMax::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const int32_t format = static_cast<int32_t>(GetPixelFormat());
  if (format != 17 && format != 47) return -1;
  m_bAlwaysCache = 1;
  int16_t st = VekEImageServerFilterCache::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  if ((format == 17 && m_bHasMaxValue) || (format == 47 && m_bHasRGain)) return 0;
  VekZRectList area;
  VekZObjContainer<VekZTccb> tccb;
  int32_t bytes = 0;
  st = GetCache(&area, &tccb, &bytes);
  const VekZRect valid = GetImageValidRect();
  const int32_t address = static_cast<int32_t>(GetColorAddress());
  if (st == 0 && (tccb.PeekContents() == nullptr || !VekZRectList::IsInsideRect(area, valid))) st = -1;
  if (st == 0) {
    if (format == 17) {
      static VekYPerformanceProfiler s_profile("VekEISFilterScanMax::OpenSequentialRead() : 最大値の算出");
      s_profile.Enter();
      st = ScanMaxValue(tccb.PeekContents(), valid, address);
      s_profile.Exit();
    } else {
      static VekYPerformanceProfiler s_profile("VekEISFilterScanMax::OpenSequentialRead() : S-R 感度差の算出");
      s_profile.Enter();
      st = ScanSensitivity(tccb.PeekContents(), valid, address);
      s_profile.Exit();
    }
  }
  if (st != 0) VekEImageServerFilterCache::CloseSequentialRead();
  return st;
}

int16_t VekEISFilterScanMax::ScanMaxValue(VekZTccb* tccb, const VekZRect& valid, int32_t address) {
  _VEKZPIXEL64 found{0, 0, 0, 0};
  bool noMemory = false;
  const int16_t st = scanmax::ForEachRow(
      tccb, valid, 1,
      [&](int32_t y, const uint16_t* line) {
        for (int32_t x = valid.left + 2; x < valid.right - 2; x += 3) {
          const int32_t code = scanmax::ColourCode(address, x, y);
          if (code < 0 || code > 3) continue;
          const int32_t i = x - valid.left;
          const uint16_t v = std::min({line[i - 2], line[i], line[i + 2]});
          uint16_t& channel = scanmax::Channel(found, scanmax::ChannelOf(code));
          channel = std::max(channel, v);
        }
      },
      &noMemory);
  if (st != 0 || noMemory) return st;
  for (int32_t c = 0; c < 3; ++c) {
    const double scaled = std::floor(scanmax::Channel(found, c) * m_MaxFactor + VekZMath::m_allowance);
    scanmax::Channel(found, c) = static_cast<uint16_t>(scaled < 0.0 ? 0.0 : (scaled > 65535.0 ? 65535.0 : scaled));
  }
  m_MaxValue = found;
  m_bHasMaxValue = true;
  return 0;
}

int16_t VekEISFilterScanMax::ScanSensitivity(VekZTccb* tccb, const VekZRect& valid, int32_t address) {
  const _VEKZPIXEL64 srcMax = VekEImageServerFilter::GetPixelMaxValue();
  const int64_t M = std::min({srcMax.b, srcMax.g, srcMax.r});
  const int64_t low = M / 8, high = 7 * M / 8, dS = M / 64, dR = M / 1024;
  const VekEISFilterH2S45* grid = SearchH2S45();
  if (grid == nullptr) return -1;
  const VekZRect g = grid->GetImageValidRectInternal();
  constexpr double kEdge = 0.99999999;
  VekZPolygon2 polygon;
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(g.left), static_cast<double>(g.top)});
  polygon.InsBottom(_VEKZVECTOR2{g.right - kEdge, static_cast<double>(g.top)});
  polygon.InsBottom(_VEKZVECTOR2{g.right - kEdge, g.bottom - kEdge});
  polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(g.left), g.bottom - kEdge});
  const VekERegion region = VekEISFilterH2S45::Src2Dst(VekERegion(polygon), grid->GetImageRectInternal());

  const bool histogram = VekZGlobalFlags::m_bSupportScanMaxSR != 0;
  const int64_t h = M / 2, w = M - h;
  // Per channel (blue 0, green 1, red 2): plain sums, or histogram bins 1..15 and low sums.
  int64_t sumS[3] = {}, sumR[3] = {}, hiS[3] = {}, hiR[3] = {};
  int64_t binS[3][16] = {}, binR[3][16] = {};
  bool noMemory = false;
  const int16_t st = scanmax::ForEachRow(
      tccb, valid, 3,
      [&](int32_t y, const uint16_t* line) {
        double xs[32];
        const int32_t n = region.CalcCrossPoint(y, xs, 32);
        if (n <= 0) return;
        for (int32_t k = 0; k + 1 < n; k += 2) {
          const int64_t from = static_cast<int64_t>(std::ceil(xs[k] - VekZMath::m_allowance));
          const int64_t to = static_cast<int64_t>(std::floor(xs[k + 1] + VekZMath::m_allowance)) - 2;
          for (int64_t x = std::max<int64_t>(from, valid.left); x < to && x + 2 < valid.right; ++x) {
            const int32_t code = scanmax::ColourCode(address, static_cast<int32_t>(x), y);
            if (code < 0 || code > 3) continue;
            const uint16_t* p = line + 3 * (x - valid.left);
            const uint16_t* q = p + 6;
            const int64_t pS = p[0], pR = p[1], qS = q[0], qR = q[1];
            if (pS < low || pS >= M || qS >= M || std::llabs(pS - qS) > dS || std::llabs(pR - qR) > dR) continue;
            const int32_t c = scanmax::ChannelOf(code);
            if (!histogram) {
              sumS[c] += pS;
              sumR[c] += pR;
              if (pS > high) {
                hiS[c] += pS;
                hiR[c] += pR;
              }
            } else {
              const int64_t bin = pS >= h && w > 0 ? ((pS - h) * 16) / w : -1;
              if (bin >= 1 && bin <= 15) {
                binS[c][bin] += pS;
                binR[c][bin] += pR;
              } else {
                sumS[c] += pS;
                sumR[c] += pR;
              }
            }
          }
        }
      },
      &noMemory);
  if (st != 0 || noMemory) return st;

  double ratio[3] = {0, 0, 0};
  bool defined[3] = {false, false, false};
  for (int32_t c = 0; c < 3; ++c) {
    if (!histogram) {
      if (hiR[c] > 0) {
        ratio[c] = static_cast<double>(hiS[c]) / static_cast<double>(hiR[c]);
        defined[c] = true;
      } else if (sumR[c] > 0) {
        ratio[c] = static_cast<double>(sumS[c]) / static_cast<double>(sumR[c]);
        defined[c] = true;
      }
      continue;
    }
    int64_t best = 0;
    const int64_t r13 = binR[c][1] + binR[c][2] + binR[c][3];
    if (r13 > 10 * M) {
      const double r = static_cast<double>(binS[c][1] + binS[c][2] + binS[c][3]) / static_cast<double>(r13);
      best = 3;
      for (int32_t b = 4; b <= 15; ++b) {
        if (binR[c][b] <= 10 * M) continue;
        const double rb = static_cast<double>(binS[c][b]) / static_cast<double>(binR[c][b]);
        if (rb >= 0.9 * r && rb <= 1.1 * r) best = b;
      }
      ratio[c] = r;
      defined[c] = true;
    } else if (sumR[c] > 10 * M) {
      ratio[c] = static_cast<double>(sumS[c]) / static_cast<double>(sumR[c]);
      defined[c] = true;
    }
    const int64_t limit = h + (best * w) / 16;
    scanmax::Channel(m_LinearLimit, c) = static_cast<uint16_t>(std::clamp<int64_t>(limit, 0, 65535));
  }
  if (!histogram) m_LinearLimit = srcMax;
  m_HoneycombRGainG = defined[1] ? ratio[1] : -1.0;
  m_HoneycombRGainR = defined[1] && defined[2] ? ratio[2] / m_HoneycombRGainG : -1.0;
  m_HoneycombRGainB = defined[1] && defined[0] ? ratio[0] / m_HoneycombRGainG : -1.0;
  m_bHasRGain = true;
  return 0;
}
