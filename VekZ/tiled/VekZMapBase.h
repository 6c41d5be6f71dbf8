// A geometric mapping from a source plane to a destination plane, supplied by the user of
// VekZTccbTools::MapTransform. The transform pulls: it asks, for every destination pixel,
// where in the source it comes from, and (without a given destination rectangle) which
// destination rectangle the source rectangle covers.
//
// The transform calls both operations from its own thread only, through a const object;
// an implementation used by several transforms at once must be safe for that itself.
#pragma once

#include <cstdint>

#include "VekZTypes.h"
#include "VekZVector2.h"

class VekZMapBase {
 public:
  virtual ~VekZMapBase() = default;

  // The source point of the destination point dst, into *src. 0 when there is one;
  // non-zero when dst has no source point (*src need not be set then).
  virtual int16_t RconvertPoint(_VEKZVECTOR2* src, const _VEKZVECTOR2& dst) const = 0;
  // The destination rectangle covered by the mapped source rectangle, into *dst (right and
  // bottom exclusive). 0, or a negative status.
  virtual int16_t CalcDestRect(_VEKZRECT* dst, const _VEKZRECT& src) const = 0;
};
