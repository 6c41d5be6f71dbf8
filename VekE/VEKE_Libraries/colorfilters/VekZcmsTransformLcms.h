// VekZcmsTransformLcms: the host's colour transform over lcms2, from one ICC profile file to
// another with the relative colorimetric intent. 32-bit BGRA pixels keep their alpha; 48-bit
// BGR pixels (full 16-bit scale) are reduced to 8 bits by lcms2 and get alpha 255. Transforms
// are made without lcms2's one-pixel cache, so one object may convert on several threads at
// once. Tiled buffers are not converted by this host (ConvertTccb answers -1).
#pragma once

#include <cstdint>

#include "VekZcmsTransform.h"

class VekZcmsTransformLcms : public VekZcmsTransform {
 public:
  // A new transform (reference count 0) between the two profile files, or null when a file
  // cannot be read as a profile or lcms2 cannot join them.
  static VekZcmsTransformLcms* Create(const char* srcProfilePath, const char* dstProfilePath);
  ~VekZcmsTransformLcms() override;

  uint8_t TransformPixels32(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) override;
  uint8_t TransformPixels48(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count) override;
  int16_t ConvertTccb(VekZTccb* tccb, VekZTccb* second) override { return -1; }

  // The lcms2 flags both transforms are made with.
  static uint32_t TransformFlags();

 private:
  VekZcmsTransformLcms() = default;
  void* m_h32 = nullptr;  // cmsHTRANSFORM, BGRA 8 -> BGRA 8
  void* m_h48 = nullptr;  // cmsHTRANSFORM, BGR 16 -> BGRA 8
};
