// The preview layer object over image servers: a short pyramid of servers of one picture,
// server 0 at full resolution and each further one coarser; for a display scale the coarsest
// server still fine enough fills the cache. Point queries read a server or the cache.
#pragma once

#include <cstdint>

#include "VekZBSPreviewBase.h"
#include "VekZObjContainer.h"

class VekEImageServer;
struct _VEKZPIXEL32;

class VekEBSPreview : public VekZBSPreviewBase {
 public:
  static constexpr double kDefaultPyramidFactLimit = 1.995;

  VekEBSPreview() = default;
  explicit VekEBSPreview(const VekZBSBase& base) : VekZBSPreviewBase(base) {}
  VekEBSPreview(const VekEBSPreview& other);
  ~VekEBSPreview() override;

  static VekZBSBase* Cast(VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypePreview ? object : nullptr;
  }
  static const VekZBSBase* Cast(const VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypePreview ? object : nullptr;
  }

  _BSTYPE GetBSType() const override { return kBSTypePreview; }
  VekZBSBase* Dup() const override { return new VekEBSPreview(*this); }
  // Server 0's valid pixels in image coordinates (empty without a server).
  VekZRect GetImageRect() const override;
  int16_t CalcCacheMapping(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const override;
  int16_t StartCacheImage(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const override;
  VekZTccb* GetCacheImage(const VekZRect& request, _VEKZRECT* produced, VekZProgress* progress) const override;
  int16_t EndCacheImage() const override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* previous, VekZRect* changed) const override;

  // One server (null: none). Servers replaced during a cache pass stay held until it ends.
  virtual int16_t SetIS(VekEImageServer* server);
  virtual int16_t SetPyramidIS(const VekZObjContainer<VekEImageServer>* servers, long count);
  virtual int16_t SetPyramidFactLimit(const double& limit) {
    m_PyramidFactLimit = limit;
    return 0;
  }
  virtual double GetPyramidFactLimit() const { return m_PyramidFactLimit; }
  // The pixel at a layer point read from a server (-1: the current one).
  virtual int16_t GetPixel(_VEKZPIXEL32* pixel, _VEKZPOINT point, long index) const;
  // The pixel at a layer point from the finest cache record that holds it.
  virtual int16_t GetPixelFromCache(_VEKZPIXEL32* pixel, _VEKZPOINT point) const;
  virtual int16_t CalcWhiteBalance(double* gain1, double* gain2, _VEKZPOINT point, long index);
  virtual int16_t CalcBrightness(double* brightness, _VEKZPOINT point, long index);

  VekEImageServer* GetImageServerPtr(long index) const;
  int32_t GetPyramidCount() const { return m_PyramidCount; }
  int32_t GetCacheISIndex() const { return m_CacheISIndex; }
  // 1 when both hold the very same servers with the same cache keys.
  uint8_t HasSameIS(const VekEBSPreview* other) const;

 private:
  int16_t CalcCacheMappingInternal(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping, int32_t* index) const;
  // The server pixel of a layer point under the server's mapping; -1 for an invalid index.
  int16_t ServerPoint(long index, _VEKZPOINT point, VekEImageServer** server, _VEKZPOINT* pixel) const;
  void ReleaseServers();

  double m_PyramidFactLimit = kDefaultPyramidFactLimit;
  VekZObjContainer<VekEImageServer>* m_PyramidIS = nullptr;
  int32_t m_PyramidCount = 0;
  mutable uint8_t m_bCacheImageOpened = 0;
  mutable int32_t m_CacheISIndex = 0;
  // The server whose tiled read is open: held until the read closes, also when SetIS or
  // SetPyramidIS replace the servers during a cache pass.
  mutable VekZObjContainer<VekEImageServer> m_OpenIS;
};
