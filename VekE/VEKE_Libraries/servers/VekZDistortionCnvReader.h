// VekZDistortionCnvReader: what the access region reads of a lens-geometry stage's
// destination-to-source point converter. The lens-geometry stages implement it; a
// destination point p maps to
//   d = p - destination centre; d = affine inverse of d (when there is an affine transform);
//   d rotated by -angle (when there is an angle); s = curve(|d|^2), or the fixed scale when
//   there is no curve; source point = s x d + source centre.
#pragma once

#include "VekZVector2.h"

class VekZAffin;
class VekZCnvPolyLine;

class VekZDistortionCnvReader {
 public:
  virtual ~VekZDistortionCnvReader() = default;

  virtual _VEKZVECTOR2 GetDstCenter() const = 0;
  virtual _VEKZVECTOR2 GetSrcCenter() const = 0;
  // The affine transform applied inversely, or null when there is none.
  virtual const VekZAffin* GetAffin() const = 0;
  // True with the rotation angle in radians when the converter rotates.
  virtual bool GetRotateAngle(double* angle) const = 0;
  // The curve from squared distance to scale, or null when the fixed scale applies.
  virtual const VekZCnvPolyLine* GetCurve() const = 0;
  virtual double GetScale() const = 0;
};
