// Radial distortion models: for the squared distance of a point from the centre, the ratio by
// which the point's offset from the centre is divided to find its source point.
#pragma once

#include <cstdint>

#include "VekZVector2.h"

class VekZDistortion {
 public:
  virtual double DistortionFunc(double squaredRadius) const { return squaredRadius; }
  virtual ~VekZDistortion() = default;

  _VEKZVECTOR2 m_centre = {0.0, 0.0};
};

// slope * squared radius + intercept.
class VekZDistortion2 : public VekZDistortion {
 public:
  double DistortionFunc(double squaredRadius) const override {
    return m_slope * squaredRadius + m_intercept;
  }
  // From two point pairs (a[0] -> a[1], b[0] -> b[1]) around centre: the model whose ratio is
  // |a[1] - c| / |a[0] - c| at |a[0] - c|^2, and likewise for b. -1 (nothing changes) when a
  // point lies at the centre or both at equal distances.
  int16_t SetMapping(const _VEKZVECTOR2& centre, const _VEKZVECTOR2* a, const _VEKZVECTOR2* b);

  double m_slope = 0.0;
  double m_intercept = 1.0;
};
