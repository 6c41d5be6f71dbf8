// Near and far colours of a base colour under two lights (surface daylight and the light
// under a water column), the research routines built on them and the two depth meters that
// draw a strip of near, base and far colours per depth.
#include <cmath>
#include <cstdio>
#include <vector>

#include "VekZColorSpectre.h"
#include "VekZDateTime.h"
#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

constexpr double kNearFarEps = VekZMath::m_allowance;

int16_t ComposeNearFar(VekZColorSpectreObject* out, const VekZColorSpectreLight& light, const _VEKZVECTOR3& xyz) {
  return VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(out, light, xyz, true, nullptr, true);
}

VekZVector3 NearFarColour(const VekZColorSpectreObject& object, const VekZColorSpectreLight& light) {
  return static_cast<VekZVector3>(object * light);
}

// XYZ to L*a*b* (lab) or L*u*v* against the white, and back.
int16_t ToCoordinates(_VEKZVECTOR3* out, const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white, unsigned char lab) {
  return lab ? VekZColorCIE::XYZ2LAB(out, xyz, white) : VekZColorCIE::XYZ2LUV(out, xyz, white);
}

int16_t FromCoordinates(_VEKZVECTOR3* out, const _VEKZVECTOR3& c, const _VEKZVECTOR3& white, unsigned char lab) {
  return lab ? VekZColorCIE::LAB2XYZ(out, c, white) : VekZColorCIE::LUV2XYZ(out, c, white);
}

double NearFarDistance2(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

_VEKZPIXEL32 PixelOf(const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white) {
  return VekZColorCIE::XYZ2sRGBPixel(xyz, white);
}

}  // namespace

// One candidate of the sphere search: composed under light0, kept in the sRGB gamut and
// reproduced within 1, then compared with the base under light1.
static void CalcNearFarColorSub(double& smallest, double& largest, VekZColorSpectreObject& nearSpectre,
                                VekZColorSpectreObject& farSpectre, const VekZVector3& base1, VekZVector3 candidate,
                                const _VEKZVECTOR3& white0, const VekZColorSpectreLight& gamutLight,
                                const VekZColorSpectreLight& light0, const _VEKZVECTOR3& white1,
                                const VekZColorSpectreLight& light1, unsigned char lab) {
  // Each failure below just drops the candidate and leaves the running extremes alone. The first
  // coordinate is L*, which must be above 0.
  if (!(candidate.x > 0.0)) return;
  _VEKZVECTOR3 xyz{};
  if (FromCoordinates(&xyz, candidate, white0, lab) != 0) return;
  VekZColorSpectreObject S;
  if (ComposeNearFar(&S, light0, xyz) != 0) return;
  // Tested on the composed spectrum under the gamut light, since light0 may itself be a light
  // under water and not the one sRGB is judged by.
  if (!VekZColorCIE::IsInsidesRGB(NearFarColour(S, gamutLight))) return;
  _VEKZVECTOR3 back{};
  if (ToCoordinates(&back, NearFarColour(S, light0), white0, lab) != 0) return;
  // The composition is limited and may miss the wanted colour; a candidate that misses by more
  // than this no longer lies at the searched radius from the base.
  if (NearFarDistance2(candidate, back) > 1.0) return;
  _VEKZVECTOR3 c1{};
  if (ToCoordinates(&c1, NearFarColour(S, light1), white1, lab) != 0) return;
  const double q = NearFarDistance2(base1, c1);
  if (q < smallest) {
    smallest = q;
    nearSpectre = S;
  }
  if (q > largest) {
    largest = q;
    farSpectre = S;
  }
}

// Samples the surface of a sphere of the given radius around the base colour under light0, and
// finds the points that end up nearest to and furthest from the base under light1. The status is 0
// even when no candidate passes: the spectra are then as constructed, nearDiff is 100000 (the root
// of 1e10) and farDiff is 0.
int16_t VekZColorSpectreBasicFunctions::CalcNearFarColor(VekZColorSpectreObject* nearSpectre, double* nearDiff,
                                                         VekZColorSpectreObject* farSpectre, double* farDiff,
                                                         const VekZColorSpectreObject& base,
                                                         const VekZColorSpectreLight& light0,
                                                         const VekZColorSpectreLight& light1, double radius,
                                                         double step, unsigned char lab) {
  // A grid step that does not advance cannot end the search.
  if (!(step > 0.0) || !(radius >= 0.0)) return -1;
  VekZColorSpectreLight gamut;
  int16_t status = gamut.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZVector3 W0 = light0, W1 = light1;
  _VEKZVECTOR3 c0{}, c1{};
  status = ToCoordinates(&c0, NearFarColour(base, light0), W0, lab);
  if (status == 0) status = ToCoordinates(&c1, NearFarColour(base, light1), W1, lab);
  if (status != 0) return status;
  double smallest = 1e10, largest = 0.0;
  VekZColorSpectreObject nearWork, farWork;
  const auto test = [&](double e, double a, double h) {
    CalcNearFarColorSub(smallest, largest, nearWork, farWork, c1, VekZVector3(c0.x + e, c0.y + a, c0.z + h), W0, gamut,
                        light0, W1, light1, lab);
  };
  // e runs along L*. The half step added to the end keeps rounding from losing the last slice; a
  // slice past the sphere has a negative f and yields no test. Radius 10 with step 3 reaches e =
  // 11, where f is -21, h is only 0 and l stays -21.
  for (double e = -radius; e <= radius + step / 2.0; e += step) {
    const double f = radius * radius - e * e;
    std::vector<double> hs;
    // At the poles the slice shrinks to a single point, so one h of 0 is enough.
    if (f > 0.0 && std::fabs(f) > kNearFarEps) {
      const double root = std::sqrt(f);
      for (double h = -root; h <= root + step / 2.0; h += step) hs.push_back(h);
    } else {
      hs.push_back(0.0);
    }
    for (double h : hs) {
      // What is left for the third axis. For radius 5 and e = 3, f is 16: h = 0 leaves 16 and
      // gives two points at plus and minus 4, while h = -4 leaves 0 and gives one, so that the
      // same point is not composed twice.
      const double l = f - h * h;
      if (std::fabs(l) <= kNearFarEps) {
        test(e, 0.0, h);
      } else if (l > kNearFarEps) {
        test(e, std::sqrt(l), h);
        test(e, -std::sqrt(l), h);
      }
    }
  }
  if (nearSpectre) *nearSpectre = nearWork;
  if (nearDiff) *nearDiff = std::sqrt(smallest);
  if (farSpectre) *farSpectre = farWork;
  if (farDiff) *farDiff = std::sqrt(largest);
  return 0;
}

namespace {

// The radius search shared by CalcNearFarColor2F (watching the far difference) and
// CalcNearFarColor2 (watching the near difference).
struct RadiusSearchOut {
  // Null means that the caller does not want the value. CalcNearFarColor2 fills this struct by
  // position, so the order of the fields matters; the far search writes only farSpectre, farDiff
  // and radius.
  VekZColorSpectreObject* nearSpectre = nullptr;
  double* nearDiff = nullptr;
  double* radius = nullptr;
  VekZColorSpectreObject* farSpectre = nullptr;
  double* farDiff = nullptr;
};

// Finds the radius under light0 at which the watched difference under light1 reaches wanted. The
// far search wants the smallest radius whose far difference is at least wanted, and stops between
// 1 and 1.1 times wanted; the near search wants the largest radius whose near difference is at
// most wanted, and stops between 0.9 and 1 times.
int16_t RadiusSearch(bool far, const RadiusSearchOut& out, const VekZColorSpectreObject& base,
                     const VekZColorSpectreLight& light0, const VekZColorSpectreLight& light1, double wanted,
                     unsigned char lab) {
  double R = far ? wanted / 3.0 : 3.0 * wanted;
  double lo = 0.0, hi = 0.0;
  bool hiSet = false, recorded = false;
  double recordedRadius = far ? 1e10 : 0.0;
  // Each pass either extrapolates (the difference grows with the radius) or halves the
  // bracket; the cap only guards against a difference that never reaches the band.
  for (int pass = 0; pass < 200; ++pass) {
    // A twentieth of the radius, held between 1 and 5: a radius of 7 uses 1, 60 uses 3 and 200
    // uses 5.
    double step = R / 20.0;
    if (step < 1.0) step = 1.0;
    if (step > 5.0) step = 5.0;
    VekZColorSpectreObject nearWork, farWork;
    double nearD = 0.0, farD = 0.0;
    // A failure ends the search but not its result: whatever an earlier pass recorded still
    // counts.
    if (VekZColorSpectreBasicFunctions::CalcNearFarColor(&nearWork, &nearD, &farWork, &farD, base, light0, light1, R,
                                                         step, lab) != 0)
      break;
    const double d = far ? farD : nearD;
    // Recorded apart from the bracket, because a later pass can fall on the wrong side of wanted;
    // the outputs thus hold the best radius that qualified, not the last one tried.
    if (far && d >= wanted && R < recordedRadius) {
      recorded = true;
      recordedRadius = R;
      if (out.farSpectre) *out.farSpectre = farWork;
      if (out.farDiff) *out.farDiff = farD;
      if (out.radius) *out.radius = R;
    } else if (!far && d <= wanted && R > recordedRadius) {
      recorded = true;
      recordedRadius = R;
      if (out.nearSpectre) *out.nearSpectre = nearWork;
      if (out.nearDiff) *out.nearDiff = nearD;
      if (out.radius) *out.radius = R;
      if (out.farSpectre) *out.farSpectre = farWork;
      if (out.farDiff) *out.farDiff = farD;
    }
    const bool below = far ? d < wanted : d < 0.9 * wanted;
    const bool above = far ? d > 1.1 * wanted : d > wanted;
    if (below) {
      lo = std::fmax(lo, R);
      if (!hiSet) {
        // No candidate passed: the extrapolation has nothing to go on.
        if (d == 0.0) return -1;
        // Assumes proportion: for a wanted 21, a radius of 7 that gives 14 leads to 10.5. The
        // continue is needed because hi is still 0 here, and the bracket test at the end would
        // stop the search at once.
        R = R * wanted / d;
        continue;
      }
      R = (lo + hi) / 2.0;
    } else if (above) {
      if (!hiSet || hi > R) hi = R;
      hiSet = true;
      R = (lo + hi) / 2.0;
    } else {
      break;
    }
    // Once the bracket is no wider than the sampling step, halving it further gains nothing.
    if (step >= hi - lo) break;
  }
  return recorded ? 0 : -1;
}

}  // namespace

int16_t VekZColorSpectreBasicFunctions::CalcNearFarColor2F(VekZColorSpectreObject* farSpectre, double* farDiff,
                                                           double* radius, const VekZColorSpectreObject& base,
                                                           const VekZColorSpectreLight& light0,
                                                           const VekZColorSpectreLight& light1, double wanted,
                                                           unsigned char lab) {
  RadiusSearchOut out;
  out.farSpectre = farSpectre;
  out.farDiff = farDiff;
  out.radius = radius;
  return RadiusSearch(true, out, base, light0, light1, wanted, lab);
}

// Near search. The far colour returned with it comes from the same pass and radius as the near one
// and is not itself held to any limit.
int16_t VekZColorSpectreBasicFunctions::CalcNearFarColor2(VekZColorSpectreObject* nearSpectre, double* nearDiff,
                                                          double* radius, VekZColorSpectreObject* farSpectre,
                                                          double* farDiff, const VekZColorSpectreObject& base,
                                                          const VekZColorSpectreLight& light0,
                                                          const VekZColorSpectreLight& light1, double wanted,
                                                          unsigned char lab) {
  RadiusSearchOut out{nearSpectre, nearDiff, radius, farSpectre, farDiff};
  return RadiusSearch(false, out, base, light0, light1, wanted, lab);
}

int16_t VekZColorSpectreBasicFunctions::CalcNearFarColor3(
    VekZColorSpectreObject* nearSpectre, double* nearDiff, double* radius, VekZColorSpectreObject* farSpectre,
    double* farDiff, VekZColorSpectreObject* farNearSpectre, double* farNearDiff, const VekZColorSpectreObject& base,
    const VekZColorSpectreLight& light0, const VekZColorSpectreLight& light1, double wanted, unsigned char lab) {
  // Required, unlike the other outputs, because it is the base of the second search.
  if (!farSpectre) return -1;
  const int16_t status =
      CalcNearFarColor2(nearSpectre, nearDiff, radius, farSpectre, farDiff, base, light0, light1, wanted, lab);
  if (status != 0) return status;
  // Copied so that the base stays fixed even if the caller passes one object for both far outputs.
  const VekZColorSpectreObject farBase = *farSpectre;
  return CalcNearFarColor2(farNearSpectre, farNearDiff, nullptr, nullptr, nullptr, farBase, light0, light1, wanted,
                           lab);
}

// Chains three calls of CalcSpectreMetamer, each feeding the next: a near colour for the base, a
// far colour, and a near colour for that far colour. A null farSpectre or farNearSpectre ends the
// chain early with success.
int16_t VekZColorSpectreBasicFunctions::CalcNearFarColors(VekZColorSpectreObject* nearSpectre, double* nearDiff,
                                                          VekZColorSpectreObject* farSpectre, double* farDiff,
                                                          VekZColorSpectreObject* farNearSpectre, double* farNearDiff,
                                                          const VekZColorSpectreObject& base,
                                                          const VekZColorSpectreLight& light0,
                                                          const VekZColorSpectreLight& light1, double radius,
                                                          unsigned char verbose) {
  if (!nearSpectre) return -1;
  double a0 = 0.0, a1 = 0.0;
  // The near colour lies within radius of the base under light1 and as far from it as the search
  // can find under light0; a0 is that distance under light0.
  int16_t status = CalcSpectreMetamer(nearSpectre, &a0, &a1, nullptr, base, light0, light1, radius, 1, 1, 0);
  if (status != 0) return status;
  if (nearDiff) *nearDiff = a0;
  if (verbose) {
    const _VEKZPIXEL32 b = Spectre2sRGBPixel(base), n = Spectre2sRGBPixel(*nearSpectre);
    std::printf("NearDelta(Light0/1)=%5.2f/%5.2f Base=%3d,%3d,%3d Near=%3d,%3d,%3d\n", a0, a1, b.r, b.g, b.b, n.r, n.g,
                n.b);
  }
  if (!farSpectre) return 0;
  double b0 = 0.0, b1 = 0.0;
  // The lights are swapped and a0 becomes the radius: the far colour differs from the base by less
  // than the near one does under light0, and as much as can be found under light1. So b0 belongs
  // to light1 and b1 to light0, and the print below turns them round. An a0 of 0 makes the call
  // fail, as it needs a positive radius.
  status = CalcSpectreMetamer(farSpectre, &b0, &b1, nullptr, base, light1, light0, a0, 1, 1, 0);
  if (status != 0) return status;
  if (farDiff) *farDiff = b0;
  if (verbose) {
    const _VEKZPIXEL32 f = Spectre2sRGBPixel(*farSpectre);
    std::printf("FarDelta(Light0/1)=%5.2f/%5.2f Far=%3d,%3d,%3d\n", b1, b0, f.r, f.g, f.b);
  }
  if (!farNearSpectre) return 0;
  double c0 = 0.0, c1 = 0.0;
  status = CalcSpectreMetamer(farNearSpectre, &c0, &c1, nullptr, *farSpectre, light0, light1, radius, 1, 1, 0);
  if (status != 0) return status;
  if (farNearDiff) *farNearDiff = c0;
  if (verbose) {
    const _VEKZPIXEL32 fn = Spectre2sRGBPixel(*farNearSpectre);
    std::printf("FarNearDelta(Light0/1)=%5.2f/%5.2f FarNear=%3d,%3d,%3d\n", c0, c1, fn.r, fn.g, fn.b);
  }
  return 0;
}

// Compares neighbouring layers: surface with depth1, depth1 with depth2, depth2 with depth3. The
// base is composed once, from the pixel under D65.
int16_t VekZColorSpectreBasicFunctions::CalcNearFarColors(const _VEKZPIXEL32& basePixel, double depth1, double depth2,
                                                          double depth3, double radius, unsigned char verbose) {
  VekZColorSpectreObject base;
  int16_t status = ComposeNearFar(&base, m_LightD65, VekZColorCIE::sRGB2XYZPixel(basePixel, m_XYZLightD65));
  if (status != 0) return status;
  const double depths[4] = {0.0, depth1, depth2, depth3};
  VekZColorSpectreLight lights[4];
  lights[0] = m_LightD65;
  for (int i = 1; i < 4; ++i) {
    VekZColorSpectreObject water;
    status = water.SetWater(depths[i], true, 380.0, 780.0, 5.0);
    if (status != 0) return status;
    // Each light is the surface light through its full depth, so the depths count from the surface
    // and do not add up.
    lights[i] = water * lights[0];
  }
  if (verbose) std::printf("BaseColor=%3d,%3d,%3d\n", basePixel.r, basePixel.g, basePixel.b);
  for (int i = 1; i < 4; ++i) {
    VekZColorSpectreObject nearS, farS, farNearS;
    double nearD = 0.0, farD = 0.0, farNearD = 0.0;
    status = CalcNearFarColors(&nearS, &nearD, &farS, &farD, &farNearS, &farNearD, base, lights[i - 1], lights[i],
                               radius, 0);
    if (status != 0) return status;
    if (verbose) {
      const _VEKZPIXEL32 n = Spectre2sRGBPixel(nearS), f = Spectre2sRGBPixel(farS), fn = Spectre2sRGBPixel(farNearS);
      std::printf("Depth[%d]=%4.0f NearDelta0=%5.2f FarDelta1=%5.2f FarNearDelta0=%5.2f\n", i, depths[i], nearD, farD,
                  farNearD);
      std::printf("\tNear=%3d,%3d,%3d Far=%3d,%3d,%3d FarNear=%3d,%3d,%3d\n", n.r, n.g, n.b, f.r, f.g, f.b, fn.r, fn.g,
                  fn.b);
    }
  }
  return 0;
}

// Scans base colours at L* 50 over a u*v* grid of 31 by 31 points and prints the details of those
// that beat the best so far. Nothing but the status is returned, and it is 0 even if no colour
// qualified.
int16_t VekZColorSpectreBasicFunctions::SearchNearFarColors(double depth, double radius, unsigned char verbose) {
  const VekZColorSpectreLight d65 = m_LightD65;
  const VekZVector3 W = m_XYZLightD65;
  VekZColorSpectreObject water;
  const int16_t status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZColorSpectreLight underWater = water * d65;
  VekZDateTime start;
  start.SetNow();
  double best = 0.0;
  for (int u = -150; u <= 150; u += 10) {
    for (int v = -150; v <= 150; v += 10) {
      _VEKZVECTOR3 xyz{};
      if (VekZColorCIE::LUV2XYZ(&xyz, _VEKZVECTOR3{50.0, static_cast<double>(u), static_cast<double>(v)}, W) != 0 ||
          !VekZColorCIE::IsInsidesRGB(xyz))
        continue;
      VekZColorSpectreObject base;
      if (ComposeNearFar(&base, d65, _VEKZVECTOR3{xyz.x * 20.0, xyz.y * 20.0, xyz.z * 20.0}) != 0) continue;
      const VekZVector3 baseColour = NearFarColour(base, d65);
      if (verbose) {
        VekZDateTime now;
        now.SetNow();
        const _VEKZPIXEL32 p = PixelOf(baseColour, W);
        std::printf("%6dsec %5.2f%% Scanning %3d,%3d,%3d ... ", static_cast<int>(now.GetValue() - start.GetValue()),
                    ((u + 150) + (v + 150) / 300.0) / 300.0 * 100.0, p.r, p.g, p.b);
      }
      VekZColorSpectreObject nearS, farS;
      double nearD = 0.0, farD = 0.0;
      if (CalcNearFarColors(&nearS, &nearD, &farS, &farD, nullptr, nullptr, base, d65, underWater, radius, 0) != 0) {
        if (verbose) std::puts("Error");
        continue;
      }
      if (verbose) std::printf("Near=%5.2f Far=%5.2f\n", nearD, farD);
      // The product favours colours good at both: 10 and 30 give 300 and beat 5 and 50 with 250.
      const double estimate = nearD * farD;
      if (estimate > best) {
        if (verbose) {
          const _VEKZPIXEL32 n = Spectre2sRGBPixel(nearS), f = Spectre2sRGBPixel(farS);
          std::printf("\tEstimateVal=%5.0f Near=%3d,%3d,%3d Far=%3d,%3d,%3d\n", estimate, n.r, n.g, n.b, f.r, f.g, f.b);
        }
        best = estimate;
      }
    }
  }
  return 0;
}

// A fixed experiment that prints its results: one base pixel, D50 at the surface and the same
// light at three depths. D65 serves only to compose the base and to show the colours; the searches
// run under neighbouring pairs of the other four lights.
int16_t VekZColorSpectreBasicFunctions::CalcNearFarColor4() {
  VekZColorSpectreLight d65;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZVector3 W65 = d65;
  VekZColorSpectreLight lights[4];
  lights[0].SetStandardIlluminant(STANDARD_ILLUMINANT_D50, 380.0, 780.0, 5.0);
  lights[0].SetName("0m");
  const double depths[3] = {700.0, 2000.0, 3000.0};
  const char* const names[3] = {"7m", "20m", "30m"};
  for (int i = 0; i < 3; ++i) {
    VekZColorSpectreObject water;
    water.SetWater(depths[i], true, 380.0, 780.0, 5.0);
    lights[i + 1] = water * lights[0];
    lights[i + 1].SetName(names[i]);
  }
  _VEKZPIXEL32 pixel{};
  pixel.r = 124;
  pixel.g = 109;
  pixel.b = 171;
  pixel.a = 255;
  VekZColorSpectreObject base;
  status = ComposeNearFar(&base, d65, VekZColorCIE::sRGB2XYZPixel(pixel, W65));
  if (status != 0) return status;
  for (int c = 0; c < 3; ++c) {
    VekZColorSpectreObject nearS, farS, farNearS;
    double nearD = 0.0, radius = 0.0, farD = 0.0, farNearD = 0.0;
    status = CalcNearFarColor2(&nearS, &nearD, &radius, &farS, &farD, base, lights[c], lights[c + 1], 7.0, 0);
    if (status != 0) return status;
    status = CalcNearFarColor2(&farNearS, &farNearD, nullptr, nullptr, nullptr, farS, lights[c], lights[c + 1], 7.0, 0);
    if (status != 0) return status;
    const _VEKZPIXEL32 b = PixelOf(NearFarColour(base, d65), W65), n = PixelOf(NearFarColour(nearS, d65), W65),
                       f = PixelOf(NearFarColour(farS, d65), W65), fn = PixelOf(NearFarColour(farNearS, d65), W65);
    std::printf("%s - %s\n", lights[c].GetName(), lights[c + 1].GetName());
    std::printf("\tDelta0=%f BaseColor=%d %d %d\n", radius, b.r, b.g, b.b);
    std::printf("\tNearDelta=%f NearColor=%d %d %d\n", nearD, n.r, n.g, n.b);
    std::printf("\tFarDelta=%f FarColor=%d %d %d\n", farD, f.r, f.g, f.b);
    std::printf("\tFarNearDelta=%f FarNearColor=%d %d %d\n", farNearD, fn.r, fn.g, fn.b);
  }
  return 0;
}

namespace {

// The strip of the depth meters: 16 rows of near, base and far bands per depth step.
class DepthStrip {
 public:
  // The image is borrowed, not owned. With a null image each method does nothing and returns 0, so
  // the depth meters can compute and print without drawing. Begin comes before the first Draw, and
  // End after the last.
  explicit DepthStrip(VekZTccb* image) : m_Image(image) {}
  int16_t Begin() { return m_Image ? m_IO.BeginAccess(m_Image, 0, 0, 256, 1, 1, 1) : 0; }
  int16_t Draw(const _VEKZPIXEL32& nearPixel, const _VEKZPIXEL32& basePixel, const _VEKZPIXEL32& farPixel) {
    if (!m_Image) return 0;
    _VEKZPIXEL32 row[256];
    for (int x = 0; x < 256; ++x) {
      row[x] = x < 85 ? nearPixel : (x < 170 ? basePixel : farPixel);
      row[x].a = 255;
    }
    for (int y = 0; y < 16; ++y) {
      const int16_t status = m_IO.SetPixels(row);
      if (status != 0) return status;
    }
    return 0;
  }
  // Ends the access: 0, or the status of writes the store could not keep.
  int16_t End() { return m_Image ? m_IO.EndAccess(nullptr) : 0; }

 private:
  VekZTccb* m_Image;
  VekZTccbPixelsIO m_IO;
};

}  // namespace

// For each depth below the surface, looks for a base colour and its near colour whose average is
// the given pixel, so that the pair blends into that colour at the surface, and for a far colour
// that stays close to the base at the surface and parts from it under water.
int16_t VekZColorSpectreBasicFunctions::CalcDepthMeter1(VekZTccb* image, const _VEKZPIXEL32& basePixel, double radius,
                                                        double greatestDepth, double depthStep,
                                                        unsigned char verbose) {
  if (!(depthStep > 0.0) || !(radius > 0.0)) return -1;
  DepthStrip strip(image);
  int16_t status = strip.Begin();
  if (status != 0) return status;
  if (!image) status = -1;
  const VekZColorSpectreLight d65 = m_LightD65;
  const VekZVector3 W = m_XYZLightD65;
  const VekZVector3 X0 = VekZColorCIE::sRGB2XYZPixel(basePixel, W);
  const VekZVector3 rgb0 = VekZColorCIE::XYZ2sRGB(X0, W, true);
  VekZVector3 T = X0;
  // The small margin keeps rounding in the repeated additions from dropping the greatest depth.
  const double limit = greatestDepth + std::fabs(greatestDepth * 1e-10);
  for (double depth = 0.0; depth <= limit; depth += depthStep) {
    VekZColorSpectreObject water;
    status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
    if (status != 0) break;
    const VekZColorSpectreLight underWater = water * d65;
    VekZColorSpectreObject base, nearS, farS;
    double n0 = 0.0, n1 = 0.0, f0 = 0.0, f1 = 0.0;
    // With no water there is nothing to tell the two lights apart, so no search is made and all
    // three bands come from one spectrum.
    if (depth == 0.0) {
      status = ComposeNearFar(&base, d65, T);
      if (status != 0) break;
      nearS = base;
      farS = base;
    } else {
      // T, the base colour, starts from the previous depth's solution. Each round shifts it by
      // what the average misses: if X0.y is 40, T.y 40 and the near colour 44, the average is 42
      // and T.y becomes 38. The loop ends early when the average is within 1/255 of the pixel in
      // sRGB; the constant is that value squared.
      for (int iteration = 0; iteration < 10; ++iteration) {
        status = ComposeNearFar(&base, d65, T);
        if (status != 0) break;
        T = NearFarColour(base, d65);
        status = CalcSpectreMetamer(&nearS, &n0, &n1, nullptr, base, d65, underWater, radius, 1, 1, 0);
        if (status != 0) break;
        const VekZVector3 Xn = NearFarColour(nearS, d65);
        const VekZVector3 mean((T.x + Xn.x) / 2.0, (T.y + Xn.y) / 2.0, (T.z + Xn.z) / 2.0);
        if (NearFarDistance2(VekZColorCIE::XYZ2sRGB(mean, W, true), rgb0) < 0.000015378700499807768) break;
        T = VekZVector3(T.x + X0.x - mean.x, T.y + X0.y - mean.y, T.z + X0.z - mean.z);
      }
      if (status != 0) break;
      // Lights swapped, with n0 as radius: at the surface the far colour stays nearer to the base
      // than the near one. The two zeros after n0 turn off recomposing under D65 and with it the
      // lightness correction. f0 is the difference under water, f1 the one at the surface.
      status = CalcSpectreMetamer(&farS, &f0, &f1, nullptr, base, underWater, d65, n0, 0, 0, 0);
      if (status != 0) break;
    }
    const _VEKZPIXEL32 c0 = PixelOf(T, W), cn = PixelOf(NearFarColour(nearS, d65), W),
                       cf = PixelOf(NearFarColour(farS, d65), W);
    if (verbose) {
      std::printf("Depth=%4.0f NearΔ(Light0/Light1)=%5.2f/%5.2f FarΔ(Light0/Light1)=%5.2f/%5.2f\n", depth, n0, n1, f1,
                  f0);
      std::printf("\tColor0=%d %d %d NearColor=%d %d %d FarColor=%d %d %d\n", c0.r, c0.g, c0.b, cn.r, cn.g, cn.b,
                  cf.r, cf.g, cf.b);
    }
    status = strip.Draw(cn, c0, cf);
    // Leaves by break, not return, so that End is reached; an earlier error takes precedence over
    // its status.
    if (status != 0) break;
  }
  const int16_t end = strip.End();
  return status != 0 ? status : end;
}

// Draws the strip for one fixed base spectrum, in depth steps of 200, by the radius searches
// instead of CalcSpectreMetamer.
int16_t VekZColorSpectreBasicFunctions::CalcDepthMeter0(VekZTccb* image, const VekZColorSpectreObject& base,
                                                        double wanted, double greatestDepth, unsigned char lab,
                                                        unsigned char verbose) {
  DepthStrip strip(image);
  int16_t status = strip.Begin();
  if (status != 0) return status;
  if (!image) status = -1;
  VekZColorSpectreLight d65;
  const int16_t lightStatus = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (lightStatus != 0) {
    // The access has begun, so it must be ended before leaving here.
    strip.End();
    return lightStatus;
  }
  const VekZVector3 W = d65;
  const double limit = greatestDepth + std::fabs(greatestDepth * 1e-10);
  for (double depth = 0.0; depth <= limit; depth += 200.0) {
    VekZColorSpectreObject water;
    status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
    if (status != 0) break;
    const VekZColorSpectreLight underWater = water * d65;
    // Copies of the base serve as near and far at depth 0, where the searches are skipped.
    VekZColorSpectreObject nearS = base, farS = base;
    double nearD = 0.0, farD = 0.0;
    if (depth != 0.0) {
      status = CalcNearFarColor2(&nearS, &nearD, nullptr, nullptr, nullptr, base, d65, underWater, wanted, lab);
      // The far colour must differ under water by at least three times the limit of the near
      // colour: for a wanted 7, near at most 7 and far at least 21.
      if (status == 0) status = CalcNearFarColor2F(&farS, &farD, nullptr, base, d65, underWater, 3.0 * wanted, lab);
      if (status != 0) break;
    }
    const _VEKZPIXEL32 cb = PixelOf(NearFarColour(base, d65), W), cn = PixelOf(NearFarColour(nearS, d65), W),
                       cf = PixelOf(NearFarColour(farS, d65), W);
    if (verbose)
      std::printf("Depth=%4.0f NearΔ=%5.2f FarΔ=%5.2f NearColor=%d %d %d FarColor=%d %d %d\n", depth, nearD, farD,
                  cn.r, cn.g, cn.b, cf.r, cf.g, cf.b);
    status = strip.Draw(cn, cb, cf);
    if (status != 0) break;
  }
  const int16_t end = strip.End();
  return status != 0 ? status : end;
}
