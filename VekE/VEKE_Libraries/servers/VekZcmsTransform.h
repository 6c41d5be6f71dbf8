// The colour-management transform the host hands to the facade (over the host's colour
// engine). It is shared by reference count (VekZObjContainer<VekZcmsTransform>) between the
// facade, the develop graph manager and every stage that converts through it; the engine calls
// it from whatever thread pulls a chain, so a host object must tolerate that.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"
#include "VekZTypes.h"

class VekZTccb;

class VekZcmsTransform : public VekZObjContents {
 public:
  ~VekZcmsTransform() override = default;
  // Converts count 32-bit BGRA pixels of src into dst (different buffers, count pixels each).
  // Non-zero when the conversion succeeded.
  virtual uint8_t TransformPixels32(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) = 0;
  // Converts count 48-bit BGR pixels of src into 32-bit BGRA pixels of dst (the reduction to
  // 8 bits is the transform's). Non-zero when the conversion succeeded.
  virtual uint8_t TransformPixels48(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count) = 0;
  // Converts the pixels of tccb in place (second: null for in place). 0 or a status.
  virtual int16_t ConvertTccb(VekZTccb* tccb, VekZTccb* second) = 0;
};
