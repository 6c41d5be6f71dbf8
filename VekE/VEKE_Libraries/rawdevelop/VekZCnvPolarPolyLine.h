// VekZCnvPolarPolyLine: a smooth deformation of the plane around a centre, built from n control
// points and the n targets they must move to. A point at angle theta and radius r around the
// centre turns by an angle offset and its radius scales by a factor; both depend only on theta
// and run linearly between the control points' angles (across the +-pi seam too, through a
// sentinel at each end), so that each control point lands on its target.
//
// VekZCnvPolarPolyLine25D adds a third component multiplied by a gain that depends on the angle
// and grows linearly with the radius: 1 at the centre, target z / control z at the control
// point's radius. The Lab lookup-table transform deforms the chroma plane with it, lightness
// being the third component.
//
// The class keeps no conversion routine: its users evaluate the centre and the curves
// (x = a control angle; radius curve y = target radius / control radius; angle curve y = target
// angle - control angle in (-pi, pi]; gain curve y = (target z / control z - 1) / control
// radius + 1) as follows: theta = atan2 around the centre (0 at the centre), theta' = theta +
// angle(theta), r' = r x radius(theta) (curves converted without clamping), C = cos theta', S =
// sqrt(1 - C^2) with theta's sign when -pi <= theta' <= pi (else sin theta'), point = centre +
// r' (C, S); gain = (gain(theta) - 1) r + 1. With fewer than two curve points nothing moves.
//
// A control point at the centre, or one whose third component is 0, has no finite radius factor
// or gain: its factor (and gain curve value) is taken as 1, the neutral value.
//
// Threads: converting through the curves updates their segment hints; Set must not run while
// another thread converts. Separate objects are independent.
#pragma once

#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZObjContents.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZCnvPolarPolyLine : public VekZObjContents {
 public:
  VekZCnvPolarPolyLine() = default;
  ~VekZCnvPolarPolyLine() override = default;

  // Builds the radius and angle curves (n + 2 points each, ascending angle, a sentinel at each
  // end) and stores the centre. n = 0 empties every curve and keeps the centre (0); n < 0, a
  // null array or memory: -1 with the curves as they were; a curve that refuses its points:
  // its status, the curves given before it keeping their new points, the centre unchanged.
  int16_t Set(const VekZVector2& centre, const VekZVector2* src, const VekZVector2* dst, int32_t n);

  // Diagnostic: turns the points (-100, y), y from -100 to 100 in steps of 0.0314, into angle
  // and radius and back, and prints "ERROR" when one comes back farther than r x 1e-10, else a
  // line beginning "OK" with the time taken and the number of points. 0, or -1 after "ERROR".
  int16_t TestCode() const;

  // ---- members ----
  _VEKZVECTOR2 m_Center{0, 0};
  VekZCnvPolyLine m_RadiusCurve;
  VekZCnvPolyLine m_AngleCurve;

  // 2 pi and pi as the curves use them.
  static constexpr double kTwoPi = 6.283185307179586;
  static constexpr double kPi = 3.141592653589793;

};

class VekZCnvPolarPolyLine25D : public VekZCnvPolarPolyLine {
 public:
  VekZCnvPolarPolyLine25D() = default;
  ~VekZCnvPolarPolyLine25D() override = default;

  // As the base, x and y the plane position and z the third component; the gain curve is
  // given its points after the radius and angle curves. n = 0 empties all three.
  int16_t Set(const VekZVector2& centre, const VekZVector3* src, const VekZVector3* dst, int32_t n);
  // The image of v: x and y through the radius and angle curves around the centre, z times the
  // gain at v's angle and radius; v itself while the curves have fewer than two points.
  _VEKZVECTOR3 Convert(const _VEKZVECTOR3& v) const;

  // Diagnostic: eight control points on a circle of radius 70 at angles i x 2 pi x 0.9 / 8
  // (z 70) moved to angles i x 2 pi / 8 with radius and z 50 + 5 i; prints the deformed surface
  // over a grid as a text scene ("setup", "eye", "light", "line" and "polygon" commands). The
  // status of Set.
  int16_t TestCode();

  // ---- members ----
  VekZCnvPolyLine m_GainCurve;
};
