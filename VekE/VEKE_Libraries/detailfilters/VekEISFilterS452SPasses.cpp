/*
 * Two window filters that run over pixels carrying a per-pixel V3, in which 256 means no change.
 * One holds V3 to the range its neighbours span and leaves the rest of the pixel alone. The other
 * turns V3 into a gain on B, G and R, and writes the smaller pixel without V3. Both accept only
 * the S/R format, ask for the margin their neighbour reads need, and compute each line from source
 * rows alone, so a pixel's result does not depend on its neighbours' results.
 */
#include "VekEISFilterS452SPasses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VekEDevelopPixel.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"

namespace {

constexpr int32_t kSRFormat = VekEImageTypeDefine::PF_BV1XSR;

// Times one line call, counting its pixels.
class LineTiming {
 public:
  // Enter and Exit are paired by scope, so a line is closed on every return; a copy would exit
  // twice, hence the deleted copies.
  LineTiming(VekYPerformanceProfiler& section, int32_t count) : m_Section(section) {
    m_Section.Enter();
    if (count > 0) m_Section.AddLoopCount(count);
  }
  ~LineTiming() { m_Section.Exit(); }
  LineTiming(const LineTiming&) = delete;
  LineTiming& operator=(const LineTiming&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
};

// Null counts as acceptable, so it goes on to the base's SetSrc; a source of another format is
// refused before the base sees it.
bool IsSRSource(const VekEImageServer* src) {
  return src == nullptr || static_cast<int32_t>(src->GetPixelFormat()) == kSRFormat;
}

// The window rows -reach..reach of the frame's row table as S/R pixels.
template <int32_t Reach>
struct SRRows {
  explicit SRRows(unsigned char** rows) {
    // The frame's table is indexed from its centre entry, so negative k is valid here. Centre()
    // gives the same indexing over this object's own array and must not outlive it.
    for (int32_t k = -Reach; k <= Reach; ++k) row[k + Reach] = reinterpret_cast<const _VEKEBV1xSRPIXEL*>(rows[k]);
  }
  const _VEKEBV1xSRPIXEL* const* Centre() const { return row + Reach; }
  const _VEKEBV1xSRPIXEL* row[2 * Reach + 1];
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Second pass

int16_t VekEISFilterS452SSecond::SetSrc(VekEImageServer* src) {
  if (!IsSRSource(src)) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

// The margins must cover the farthest offsets in SecondLine, two columns and two rows;
// FoldRegionKey below is given the same reach.
int16_t VekEISFilterS452SSecond::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 2;
  *marginY = 2;
  return 0;
}

void VekEISFilterS452SSecond::SecondLine(_VEKEBV1xSRPIXEL* dst, const _VEKEBV1xSRPIXEL* const* rows, int32_t count) {
  // The eight same-phase neighbours (column offset, window entry).
  static constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, -2}, {-2, 0}, {2, 0}, {0, 2}};
  for (int32_t i = 0; i < count; ++i) {
    dst[i] = rows[0][i];
    if (dst[i].V3 == 256) continue;
    // Starting both bounds at 256 keeps the neutral value inside the range: a V3 of 400 whose
    // neighbours span 260 to 300 becomes 300, and with all neighbours below 256 it becomes 256.
    uint16_t lo = 256, hi = 256;
    for (const auto& n : kNeighbours) {
      // Read from the window, not from dst, whose pixels to the left are already clamped.
      const uint16_t v = rows[n[1]][i + n[0]].V3;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    dst[i].V3 = std::clamp(dst[i].V3, lo, hi);
  }
}

int16_t VekEISFilterS452SSecond::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                               _VEKZPIXEL32* /*monitor*/, int32_t /*threadFlag*/,
                                               int32_t /*threadNum*/) {
  static VekYPerformanceProfiler section("VekEISFilterS452SSecond::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  LineTiming timing(section, count);
  const SRRows<2> window(rows);
  SecondLine(static_cast<_VEKEBV1xSRPIXEL*>(dst), window.Centre(), count);
  return 0;
}

int16_t VekEISFilterS452SSecond::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  // With a null key nothing is folded, not even into rectKey, and the source's status is returned.
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Back end

int16_t VekEISFilterS452SBackEnd::SetSrc(VekEImageServer* src) {
  if (!IsSRSource(src)) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterS452SBackEnd::GetPixelFormat() const {
  return VekEImageTypeDefine::PF_BV1X;
}

int16_t VekEISFilterS452SBackEnd::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = 1;
  *marginY = 1;
  return 0;
}

void VekEISFilterS452SBackEnd::BackEndLine(_VEKEBV1xPIXEL* dst, const _VEKEBV1xSRPIXEL* const* rows, int32_t count,
                                           int32_t strength) {
  static constexpr int32_t kDiagonals[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int32_t i = 0; i < count; ++i) {
    const _VEKEBV1xSRPIXEL& src = rows[0][i];
    // Copies only the leading bytes, which relies on the S/R pixel beginning with the layout of
    // the output pixel.
    std::memcpy(&dst[i], &src, sizeof(_VEKEBV1xPIXEL));
    if (strength < 1) continue;
    const int64_t v0 = src.V3;
    if (v0 == 256) continue;
    const int32_t t = std::abs(int32_t{src.V} - 128) + std::abs(int32_t{src.S} - 128) + src.C / 2;
    if (t <= 0) continue;
    // Weight of the gain in 256ths, growing with t and capped at full: t = 40 at strength 128
    // gives 40, at strength 256 gives 80.
    const int64_t w = std::min<int64_t>(int64_t{t} * strength / 128, 256);
    int64_t n = 0, sumV = 0;
    for (const auto& d : kDiagonals) {
      const uint16_t v = rows[d[1]][i + d[0]].V3;
      // Neutral neighbours stay out of the mean; if all four are neutral the pixel remains a plain
      // copy.
      if (v == 256) continue;
      ++n;
      sumV += v;
    }
    if (n == 0) continue;
    // The pixel's V3 over the mean of itself and its n neighbours, in 256ths: v0 = 300 with
    // neighbours 260 and 280 gives 3 * 300 * 256 / 840 = 274. The test avoids dividing by zero
    // when all the values are 0.
    const int64_t gain = sumV + v0 > 0 ? (n + 1) * v0 * 256 / (sumV + v0) : v0;
    // A gain above 256 on a bright colour leaves the 16-bit range: held at its limit.
    for (uint16_t* x : {&dst[i].B, &dst[i].G, &dst[i].R}) {
      const int64_t value = *x;
      // Blends the gained and the original value by w: gain 274, value 1000 and w = 128 give (1070
      // * 128 + 1000 * 128) / 256 = 1035.
      const int64_t scaled = (gain * value / 256 * w + value * (256 - w)) / 256;
      *x = static_cast<uint16_t>(std::clamp<int64_t>(scaled, 0, 65535));
    }
  }
}

int16_t VekEISFilterS452SBackEnd::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                _VEKZPIXEL32* /*monitor*/, int32_t /*threadFlag*/,
                                                int32_t /*threadNum*/) {
  static VekYPerformanceProfiler section("VekEISFilterS452SBackEnd::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  LineTiming timing(section, count);
  const SRRows<1> window(rows);
  BackEndLine(static_cast<_VEKEBV1xPIXEL*>(dst), window.Centre(), count, m_SRStrength);
  return 0;
}

int16_t VekEISFilterS452SBackEnd::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                 VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  // The strength changes the pixels written, so results cached at another strength must not match.
  own.SetINT32(m_SRStrength);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return 0;
}
