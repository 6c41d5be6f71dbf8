/*
 * Turns a DNG's first colour matrix into camera primaries, a white point and reference gains, and
 * touches the caller's calculator only in the final Init, so an earlier -1 leaves it unchanged.
 */
#include "VekDevelopWBCalc.h"

#include <cmath>

#include "VekZColorCIE.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifIFD.h"
#include "VekZVector3.h"
#include "VekZWBCalc.h"

int16_t VekDevelopWBCalcFromDng(const VekZTiffExifDNG& exif, VekZWBCalc* calc) {
  const VekZTiffExifIFD* ifd = exif.GetConstIFDPtr(nullptr, 0);
  VekZMatrix3 toCamera;
  if (ifd == nullptr || ifd->GetDNGColorMatrix1(&toCamera) != 0) return -1;
  VekZMatrix3 toXYZ;
  if (toCamera.RevAllowance(&toXYZ) != 0) return -1;
  _VEKZVECTOR2 prims[3];
  for (int i = 0; i < 3; ++i) {
    const double X = toXYZ(0, i), Y = toXYZ(1, i), Z = toXYZ(2, i), sum = X + Y + Z;
    // Dividing by a sum near zero would give no usable chromaticity; the negated test also refuses
    // NaN.
    if (!(std::fabs(sum) > 1e-12)) return -1;
    prims[i] = {X / sum, Y / sum};
  }
  double kelvin = 6504;
  switch (ifd->GetDNGCalibrationIlluminant1()) {
    case 17: kelvin = 2856; break;  // standard light A
    case 20: kelvin = 5503; break;  // D55
    case 22: kelvin = 7504; break;  // D75
    case 23: kelvin = 5003; break;  // D50
    default: break;                 // D65 and the rest
  }
  _VEKZVECTOR2 white{0, 0};
  double tint = 0;
  // Only 2856 takes this branch, since the daylight formula starts at 4000 K; its tint stays 0.
  if (kelvin < 4000) {
    if (VekZColorCIE::Kelvin2xy(&white, kelvin, 0) != 0) return -1;
  } else if (VekZColorCIE::CalcxyDaylight(&white, kelvin) != 0 ||
             VekZColorCIE::CalcDeltaBlackBodyDaylight(&tint, kelvin) != 0) {
    return -1;
  }
  // Scales the white to Y = 1: x 0.3127, y 0.3290 gives about {0.950, 1, 1.089}.
  const _VEKZVECTOR3 xyz{white.x / white.y, 1.0, (1.0 - white.x - white.y) / white.y};
  const VekZVector3 camera = toCamera.Mul(xyz);
  if (!(camera.x > 0 && camera.y > 0 && camera.z > 0)) return -1;
  // Gains relative to the second channel: camera {0.5, 1, 0.8} gives {2, 1.25}.
  const _VEKZVECTOR2 reference{camera.y / camera.x, camera.y / camera.z};
  return calc->Init(reference, kelvin, tint, prims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                    nullptr, nullptr) == 0
             ? 0
             : -1;
}
