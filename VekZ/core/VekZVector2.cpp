/*
 * Keeps a pair of doubles as text, as raw stream bytes and as a direction in the plane.
 * FormatString passes FormatStr on as a callback, and the container overloads run the stream
 * overloads inside a session. The angle methods treat the vector as an undirected line, and
 * XYangMin chooses between the other two.
 */
#include "VekZVector2.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "VekZMath.h"
#include "VekZRecordStream.h"
#include "VekZString.h"
#include "VekZTextFormat.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {
const char kDefaultFormat[] = "(%8.3f, %8.3f)";

// One step is enough because atan2 stays within [-pi, pi]: (-1, 1) gives 3pi/4, which folds to
// -pi/4, the same line.
double FoldHalfTurn(double a) {
  if (a > std::numbers::pi / 2) return a - std::numbers::pi;
  if (a < -std::numbers::pi / 2) return a + std::numbers::pi;
  return a;
}
}  // namespace

int VekZVector2::FormatStr(void* buffer, size_t size, const void* format) const {
  const char* f = format ? static_cast<const char*>(format) : kDefaultFormat;
  return std::snprintf(static_cast<char*>(buffer), size, f, x, y);
}

VekZString VekZVector2::FormatString(const void* format) const {
  return VekZString(VekZFormatToString([&](char* b, size_t n) { return FormatStr(b, n, format); }).c_str());
}

int16_t VekZVector2::WriteTo(VekZRecordStream* s) const {
  const double v[2] = {x, y};
  return VekZWriteRaw(s, v);
}

int16_t VekZVector2::ReadFrom(VekZRecordStream* s) {
  // Starts from the present values, so whatever a short read leaves unwritten in v goes back
  // unchanged.
  double v[2] = {x, y};
  const int16_t st = VekZReadRaw(s, &v);
  x = v[0];
  y = v[1];
  return st;
}

double VekZVector2::XangMin() const {
  // Squares that underflow count as zero too, such as those of (1e-170, 0).
  if (std::sqrt(x * x + y * y) == 0.0) return 0.0;
  return FoldHalfTurn(std::atan2(y, x));
}

double VekZVector2::YangMin() const {
  if (std::sqrt(x * x + y * y) == 0.0) return 0.0;
  // For (1, 3) this gives about -0.32 against 1.25 from the x axis, so XYangMin returns -0.32.
  return FoldHalfTurn(std::atan2(-x, y));
}

double VekZVector2::XYangMin() const {
  const double ax = XangMin(), ay = YangMin();
  return std::fabs(ay) >= std::fabs(ax) ? ax : ay;
}

bool VekZVector2::IsExistOnLine(const _VEKZVECTOR2& a, const _VEKZVECTOR2& p,
                                const _VEKZVECTOR2& b) {
  double ux = b.x - a.x, uy = b.y - a.y;
  const double len = std::sqrt(ux * ux + uy * uy);
  // When a and b coincide, the direction stays zero, h is 0 and the test measures the distance
  // from p to a.
  if (len != 0.0) {
    ux /= len;
    uy /= len;
  }
  const double px = p.x - a.x, py = p.y - a.y;
  const double h = px * ux + py * uy;
  const double dx = px - h * ux, dy = py - h * uy;
  return std::sqrt(dx * dx + dy * dy) <= VekZMath::m_allowance;
}


// The same in a container's session.
int16_t VekZVector2::WriteTo(VekZRecordContainer* f) const {
  return VekZInSession(f, [&](VekZRecordStream* s) { return WriteTo(s); });
}

int16_t VekZVector2::ReadFrom(VekZRecordContainer* f) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return ReadFrom(s); });
}
