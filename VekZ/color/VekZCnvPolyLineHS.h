// VekZCnvPolyLineHS: a tone curve evaluated as straight segments with precomputed slopes.
// It remembers the segment it used last, so that neighbouring values are found at once.
// Convert writes that hint: one object serves one thread at a time.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekZCnvPolyLine;

struct VekZCnvPolyLineHSPoint {
  double x = 0;      // start of the segment
  double y = 0;
  double slope = 0;  // 0 for a segment of zero width
};

class VekZCnvPolyLineHS {
 public:
  // Builds the segments from `count` points (anything with x and y, in ascending x, such
  // as the tone curve's _VEKZVECTOR2 points). Fewer than 2 points, or none given, leave no
  // segments: Convert is then the identity. 0, or -1 when the segments cannot be allocated
  // (the object is then empty).
  template <class Point>
  int16_t SetPoints(int32_t count, const Point* points) {
    if (!points || count <= 1) {
      m_Segments.DeleteFunc();
      m_PointNum = 0;
      return 0;
    }
    VekZCnvPolyLineHSPoint* s = m_Segments.NewFunc(count, 1);
    if (!s) {
      m_PointNum = 0;
      return -1;
    }
    for (int32_t i = 0; i + 1 < count; ++i) {
      const double dx = points[i + 1].x - points[i].x;
      s[i].x = points[i].x;
      s[i].y = points[i].y;
      s[i].slope = dx == 0 ? 0.0 : (points[i + 1].y - points[i].y) / dx;
    }
    m_PointNum = count;
    m_LastSegment = 0;
    return 0;
  }

  // The same from a tone curve's points (defined with the tone curve, in the colour library).
  int16_t Set(const VekZCnvPolyLine& curve);

  // The curve's value at x: linear within the segment that holds x, extended along the first
  // and the last segment outside the points; no clamping.
  double Convert(const double& x) const;

  int32_t GetPointNum() const { return m_PointNum; }

 private:
  int32_t FindSegment(double x) const;

  int32_t m_PointNum = 0;
  VekZBuffer<VekZCnvPolyLineHSPoint> m_Segments;  // m_PointNum entries, the first n - 1 used
  mutable int32_t m_LastSegment = 0;
};
