// Two-component double vector: the record and its class form.
#pragma once

#include <cstddef>
#include <cstdint>

class VekZRecordContainer;
class VekZRecordStream;
class VekZString;

struct _VEKZVECTOR2 {
  double x, y;
};

class VekZVector2 : public _VEKZVECTOR2 {
 public:
  constexpr VekZVector2() : _VEKZVECTOR2{0.0, 0.0} {}
  constexpr VekZVector2(double ax, double ay) : _VEKZVECTOR2{ax, ay} {}
  constexpr VekZVector2(const _VEKZVECTOR2& v) : _VEKZVECTOR2(v) {}

  // Writes the vector into buffer (at most size bytes, always terminated when size > 0) with
  // format (null: "(%8.3f, %8.3f)", given x then y as doubles). Returns the length the full
  // text has, as snprintf does: a value >= size means the text was cut.
  int FormatStr(void* buffer, size_t size, const void* format) const;
  // The same text, whole.
  VekZString FormatString(const void* format) const;

  // Writes x then y (16 bytes) into the session being written; the stream's status.
  int16_t WriteTo(VekZRecordStream* s) const;
  // Reads 16 bytes into x and y; on a failed read the vector holds what was read.
  int16_t ReadFrom(VekZRecordStream* s);
  // The same in a container file's session.
  int16_t WriteTo(VekZRecordContainer* f) const;
  int16_t ReadFrom(VekZRecordContainer* f);

  // Direction of the line through the vector from the x axis, folded into [-pi/2, pi/2].
  double XangMin() const;
  // The same from the y axis.
  double YangMin() const;
  // Whichever of the two is smaller in magnitude (a tie gives the x-axis angle).
  double XYangMin() const;

  // True when p lies within m_allowance of the infinite line through a and b.
  static bool IsExistOnLine(const _VEKZVECTOR2& a, const _VEKZVECTOR2& p, const _VEKZVECTOR2& b);
};
