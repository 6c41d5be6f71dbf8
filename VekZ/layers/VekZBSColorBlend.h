// How a layer object's pixels are blended over what lies below: an optional blend object, the
// transparency level and the alpha mode that fills the blend object's alpha table. A member of
// every layer object, copied with it.
#pragma once

#include <cstdint>
#include <memory>

#include "VekZColorBlend.h"

class VekZFileFormat;

class VekZBSColorBlend {
 public:
  enum : uint32_t {
    kModeKeep = 4096,   // a stored record with this mode leaves the blend object as it is
    kModeCopy = 4097,   // plain copy: stored when there is no blend object
    kModeStart = 4098,  // the mode a new blend object starts with
  };

  VekZBSColorBlend() = default;
  VekZBSColorBlend(const VekZBSColorBlend& other) { *this = other; }
  VekZBSColorBlend& operator=(const VekZBSColorBlend& other);
  ~VekZBSColorBlend() = default;

  // Sets the level and brings the blend object in line: a fully opaque level with alpha mode
  // 0 leaves no blend object of the start mode. Always 1.
  uint8_t SetTransparentLevel(uint8_t level);

  // The saved form (277 bytes, version 2) at the container's current place: 0 or its status.
  int16_t WriteTo(VekZFileFormat* file) const;
  // Reads the version-0, -1 or -2 form; 0 or a status (-10708 for a record whose size field is
  // below 277, the record then left unused).
  int16_t ReadFrom(VekZFileFormat* file);

  enum : int32_t { kRecordSize = 277 };

  std::unique_ptr<VekZColorBlend> m_pColorBlend;  // null: copied without blending
  uint8_t m_TransparentLevel = 255;               // 255 opaque
  uint8_t m_Threshold = 0;                        // lower bound of alpha mode 1
  int32_t m_AlphaMode = 0;  // 0: every alpha scaled by the level; 1: the level above the threshold, else 0
};
