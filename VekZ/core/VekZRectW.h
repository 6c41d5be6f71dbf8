// Rectangle in double coordinates (pixel x covers x .. x + 1), with conversions to integer
// rectangles and the helpers that bound a point set and find a large rectangle inside a
// polygon. No shared state: thread-safe.
#pragma once

#include <cstdint>

#include "VekZGeom.h"
#include "VekZVector2.h"

class VekZRecordContainer;
class VekZRecordStream;

class VekZRectW : public _VEKZRECTW {
 public:
  constexpr VekZRectW() : _VEKZRECTW{0, 0, 0, 0} {}
  constexpr VekZRectW(double l, double t, double r, double b) : _VEKZRECTW{l, t, r, b} {}
  constexpr VekZRectW(const _VEKZRECTW& r) : _VEKZRECTW(r) {}

  // Writes left, top, right, bottom (32 bytes) into the session being written.
  int16_t WriteTo(VekZRecordStream* s) const;
  // Reads the 32 bytes back; the stream's status.
  int16_t ReadFrom(VekZRecordStream* s);
  // The same in a container file's session.
  int16_t WriteTo(VekZRecordContainer* f) const;
  int16_t ReadFrom(VekZRecordContainer* f);

  // The smallest integer rectangle containing r (edges within m_allowance of an integer snap
  // to it; clamped to 32 bits).
  static _VEKZRECT CalcVekZRectInclude(const _VEKZRECTW& r);
  _VEKZRECT GetVekZRectInclude() const { return CalcVekZRectInclude(*this); }
  // The largest integer rectangle inside r.
  static _VEKZRECT CalcVekZRectInside(const _VEKZRECTW& r);
  _VEKZRECT GetVekZRectInside() const { return CalcVekZRectInside(*this); }

  // 0 and the bounding rectangle of the points; -1 (out unchanged) for fewer than two points
  // or a span within the tolerance in either axis.
  static int16_t CalcIncludeRect(_VEKZRECTW* out, const _VEKZVECTOR2* points, int32_t count);
  // 0 and the start rectangle (null: the points' bounds) cut at each point inside it, in one
  // pass, keeping the largest part each time; -1 for fewer than two points.
  static int16_t CalcInsideRect(_VEKZRECTW* out, const _VEKZVECTOR2* points, int32_t count,
                                const _VEKZRECTW* start);
  // 0 and a large rectangle of width-to-height ratio about `ratio` inside the polygon of the
  // points, searched from centre (null: the middle of the points' bounds); -1 when none.
  static int16_t CalcInsideRect2(_VEKZRECTW* out, const _VEKZVECTOR2* points, int32_t count,
                                 double ratio, const _VEKZVECTOR2* centre);
};
