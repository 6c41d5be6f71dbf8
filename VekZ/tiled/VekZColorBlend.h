// The blend of 32-bit pixels used by the blending line-access mode. This is the least form:
// BlendWithAlpha composes each source pixel over its destination pixel (source over), which
// is what the blend's alpha-composition modes do; the full blend with its channel tables
// replaces it behind the same interface.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZColorBlend {
 public:
  explicit VekZColorBlend(uint32_t mode = 0) : m_Mode(mode) {}
  virtual ~VekZColorBlend() = default;

  // Blends count source pixels into the destination in place. 1; 0 when a pointer is null.
  int32_t BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const;

  // Source over destination for one pixel: colour weighted by both alphas, alpha
  // sa + da - sa * da / 255, divided exactly.
  static void ComposeOver(const _VEKZPIXEL32& src, _VEKZPIXEL32& dst);

  uint32_t m_Mode;
};
