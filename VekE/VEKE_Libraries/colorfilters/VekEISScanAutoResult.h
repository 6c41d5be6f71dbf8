// VekEISScanAutoResult: what an automatic scan condenses its grid into, and all that the
// white-balance and exposure calculators read: the scanned format, saturation, black and raw
// black levels, the rectangle of grid cells that carry data and per cell the sums, counts,
// deviations, mean colour and two specular colours. Never changed once handed out; shared
// through VekZObjContainer. Its storage (megabytes) is kept for the next record when it goes,
// one at most (s_KeepStorage; false gives it back to the allocator, the former form), as the
// scan's grid keeps its own (VekEISScanAuto.h); any thread. ReleaseKeptStorage frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "VekEImageTypeDefine.h"
#include "VekZGeom.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"

class VekEISScanAutoResult : public VekZObjContents, public VekEImageTypeDefine {
 public:
  static constexpr int32_t kGrid = 160;

  struct AreaStat {
    int32_t m_Sum[4];
    int32_t m_Count[4];
    _VEKZPIXEL192F m_StDev;
    _VEKZPIXEL128 m_AvgPixel;
    uint8_t m_AvgValid;
    double m_SpecularA[4];
    double m_SpecularB[4];
    uint8_t m_SpecularValid;
  };

  VekEISScanAutoResult() {
    for (AreaStat& a : m_Area) a = AreaStat{};
  }
  ~VekEISScanAutoResult() override = default;

  static void ReleaseKeptStorage();
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* storage) noexcept;
  static void operator delete(void* storage, const std::nothrow_t&) noexcept;
  static std::atomic<bool> s_KeepStorage;

  // A cell of the 160-wide grid.
  AreaStat& Cell(int32_t x, int32_t y) { return m_Area[y * kGrid + x]; }
  const AreaStat& Cell(int32_t x, int32_t y) const { return m_Area[y * kGrid + x]; }

  int32_t m_PixelFormat = 0;
  _VEKZPIXEL128 m_MaxPixel{0, 0, 0, 2147483647};
  _VEKZPIXEL128 m_BlackPixel{0, 0, 0, 2147483647};
  _VEKZPIXEL128 m_RawBlack{0, 0, 0, 2147483647};
  _VEKZRECT m_AreaRect{0, 0, 0, 0};
  AreaStat m_Area[kGrid * kGrid];
};
