// VekEISFilterJPEG: the JPEG compression simulation stage in its least form: it keeps the
// settings it is given and hands its source's pixels on unchanged (the compression round
// trip comes with the stage's own work). Everything but the object type is the filter
// base's.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZTypes.h"

class VekEISFilterJPEG : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3820; }

  // Stores the JPEG pixel format (28, 29 or 30), the quality and the YCbCr positioning. 0.
  virtual int16_t SetJPEGParam(int32_t format, int32_t quality, int32_t positioning) {
    m_Format = format;
    m_Quality = quality;
    m_YCbCrPositioning = positioning;
    return 0;
  }
  // Stores the origin of the 8 x 8 block grid. 0.
  virtual int16_t SetJPEGOrg(const _VEKZPOINT& origin) {
    m_Org = origin;
    return 0;
  }

  int32_t m_Format = 0;
  int32_t m_Quality = 0;
  int32_t m_YCbCrPositioning = 2;
  _VEKZPOINT m_Org{0, 0};
};
