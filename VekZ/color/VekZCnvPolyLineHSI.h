// VekZCnvPolyLineHSI: the integer fast form of a tone curve, for 8-bit (or other integer)
// pixels. The curve's points are scaled (255 for 8-bit values) and rounded; each segment
// keeps its start and its slope in 16.16 fixed point. It remembers the segment it used last,
// so that neighbouring values are found at once: one object serves one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>

#include "VekZBuffer.h"
#include "VekZMath.h"

class VekZCnvPolyLine;

struct VekZCnvPolyLineHSIPoint {
  int32_t x = 0;      // start of the segment, scaled and rounded
  int32_t y = 0;
  int32_t slope = 0;  // 16.16 fixed point; 0 for a segment of zero width
};

class VekZCnvPolyLineHSI {
 public:
  // Builds the segments from `count` points (anything with double x and y, in ascending x)
  // scaled by `scale`: start floor(scale x + 0.5), floor(scale y + 0.5); slope
  // floor((scale y1 - scale y0) * 65536 / (scale x1 - scale x0) + 0.5); every conversion
  // saturated to 32 bits. Fewer than 2 points leave no segments (Convert is the identity).
  // 0, or -1 when the segments cannot be allocated (the object is then empty).
  template <class Point>
  int16_t SetPoints(int32_t count, const Point* points, double scale) {
    if (!points || count <= 1) {
      m_Segments.DeleteFunc();
      m_PointNum = 0;
      return 0;
    }
    VekZCnvPolyLineHSIPoint* s = m_Segments.NewFunc(count, 1);
    if (!s) {
      m_PointNum = 0;
      return -1;
    }
    for (int32_t i = 0; i + 1 < count; ++i) {
      const double x0 = scale * points[i].x, x1 = scale * points[i + 1].x;
      const double y0 = scale * points[i].y, y1 = scale * points[i + 1].y;
      s[i].x = VekZMath::ClampToLong(std::floor(x0 + 0.5));
      s[i].y = VekZMath::ClampToLong(std::floor(y0 + 0.5));
      const double dx = x1 - x0;
      s[i].slope = dx == 0 ? 0 : VekZMath::ClampToLong(std::floor((y1 - y0) * 65536 / dx + 0.5));
    }
    m_PointNum = count;
    m_LastSegment = 0;
    return 0;
  }

  // The same from a tone curve's points (defined with the tone curve, in the colour library).
  int16_t Set(const VekZCnvPolyLine& curve, double scale);

  // y + ((v - x) * slope >> 16) on the segment that holds v (the first and the last segment
  // extended outside the points); no clamping.
  int32_t Convert(int32_t v) const;

  int32_t GetPointNum() const { return m_PointNum; }
  // The segments (the first GetPointNum() - 1 used; null when there are none), for callers that
  // convert a rising series by walking them forward.
  const VekZCnvPolyLineHSIPoint* GetSegments() const { return m_Segments.GetPtr(); }

 private:
  int32_t FindSegment(int32_t v) const;

  int32_t m_PointNum = 0;
  VekZBuffer<VekZCnvPolyLineHSIPoint> m_Segments;  // m_PointNum entries, the first n - 1 used
  mutable int32_t m_LastSegment = 0;
};
