// Metamers: pairs of reflectances that match under one light and differ under another, and
// the spectrum near an object's colour under one light that moves furthest under another.
#include <cmath>
#include <cstdio>

#include "VekZColorSpectre.h"

namespace {

// The chart composition of a wanted colour under a light, weighted and limited.
int16_t ComposeMetamer(VekZColorSpectreObject* out, const VekZColorSpectreLight& light, const _VEKZVECTOR3& xyz) {
  return VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(out, light, xyz, true, nullptr, true);
}

VekZVector3 ColourUnder(const VekZColorSpectreObject& object, const VekZColorSpectreLight& light) {
  return static_cast<VekZVector3>(object * light);
}

double Distance2(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

VekZVector3 Lab(const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white) {
  _VEKZVECTOR3 lab{};
  VekZColorCIE::XYZ2LAB(&lab, xyz, white);
  return lab;
}

// A zero vector comes back unchanged instead of being divided by zero. CalcMetamerism can produce
// one: a target on the X axis has a zero cross product with (1,0,0).
VekZVector3 Normalised(const VekZVector3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length != 0.0 ? VekZVector3(v.x / length, v.y / length, v.z / length) : v;
}

VekZVector3 Cross(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  return VekZVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

bool Positive(const _VEKZVECTOR3& v) { return v.x > 0.0 && v.y > 0.0 && v.z > 0.0; }

// The average of two objects (their sum times 0.5).
VekZColorSpectreObject Mean(const VekZColorSpectreObject& a, const VekZColorSpectreObject& b) {
  // Mul reads and writes the same object. Since a colour is a linear sum over the spectrum, the
  // colour of this average under a light is the average of the two colours, which CalcMetamerism
  // relies on.
  VekZColorSpectreObject sum;
  VekZColorSpectreBase::Add(&sum, a, b);
  VekZColorSpectreBase::Mul(&sum, sum, 0.5);
  return sum;
}

void PrintPixel(const char* label, const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white) {
  const _VEKZPIXEL32 p = VekZColorCIE::XYZ2sRGBPixel(xyz, white);
  std::printf("%s=%3d,%3d,%3d", label, p.r, p.g, p.b);
}

}  // namespace

// Builds two spectra for the same colour under light0 from different ingredients. Each is the
// average of two composed colours lying opposite each other on a circle around the target; the
// second pair sits a quarter turn from the first. Of the averages that match within allowed under
// light0, the pair furthest apart under light1 is kept. Returns 0 with both outputs set, or -1
// with them untouched when no angle gives such a pair.
int16_t VekZColorSpectreBasicFunctions::CalcMetamerism(VekZColorSpectreObject* first, VekZColorSpectreObject* second,
                                                       const VekZVector3& target, const VekZColorSpectreLight& light0,
                                                       const VekZColorSpectreLight& light1, double radius,
                                                       double allowed, unsigned char verbose) {
  if (!first || !second) return -1;
  // p and q are unit vectors at right angles to the target and to each other, so the circle lies
  // in the plane across the line from black to the target.
  const VekZVector3 p = Normalised(Cross(target, VekZVector3(1.0, 0.0, 0.0)));
  const VekZVector3 q = Normalised(Cross(p, target));
  const VekZVector3 W0 = light0, W1 = light1;
  double best = 0.0;
  int16_t result = -1;
  const auto around = [&](double angle) {
    const double s = std::sin(angle), c = std::cos(angle);
    return VekZVector3(target.x + radius * (s * p.x + c * q.x), target.y + radius * (s * p.y + c * q.y),
                       target.z + radius * (s * p.z + c * q.z));
  };
  double theta = 0.0;
  // One degree a step from 0 to 180 inclusive. Half a turn is enough because each point is paired
  // with its mirror image on the other half.
  for (int step = 0; step <= 180; ++step, theta += 0.017453292519943295) {
    const VekZVector3 P1 = around(theta);
    if (!Positive(P1)) continue;
    VekZColorSpectreObject S1, S2, S3, S4;
    if (ComposeMetamer(&S1, light0, P1) != 0) continue;
    const VekZVector3 X1 = ColourUnder(S1, light0);
    // Mirrors the colour that S1 really gives, not the requested P1, so the composing error of S1
    // cancels out. With target.x 30 and P1.x 35 composed as 34, the partner is asked for 26 rather
    // than 25, and the average is 30 again.
    const VekZVector3 M1(2 * target.x - X1.x, 2 * target.y - X1.y, 2 * target.z - X1.z);
    if (ComposeMetamer(&S2, light0, M1) != 0) continue;
    const VekZVector3 X2 = ColourUnder(S2, light0);
    const VekZColorSpectreObject A = Mean(S1, S2);
    const VekZVector3 XA((X1.x + X2.x) * 0.5, (X1.y + X2.y) * 0.5, (X1.z + X2.z) * 0.5);
    const VekZVector3 LabA = Lab(XA, W0);
    const double theta2 = theta + 1.5707963267948966;
    const VekZVector3 P2 = around(theta2);
    if (!Positive(P2)) continue;
    if (ComposeMetamer(&S3, light0, P2) != 0) continue;
    const VekZVector3 X3 = ColourUnder(S3, light0);
    // The mirror centre is XA, where the first average landed, not the target. What S2 missed is
    // thus carried into the second pair, and the two averages stay close to each other under
    // light0.
    const VekZVector3 M2(2 * XA.x - X3.x, 2 * XA.y - X3.y, 2 * XA.z - X3.z);
    if (ComposeMetamer(&S4, light0, M2) != 0) continue;
    const VekZVector3 X4 = ColourUnder(S4, light0);
    const VekZColorSpectreObject B = Mean(S3, S4);
    const VekZVector3 XB((X3.x + X4.x) * 0.5, (X3.y + X4.y) * 0.5, (X3.z + X4.z) * 0.5);
    const double d0 = Distance2(LabA, Lab(XB, W0));
    if (verbose) {
      std::printf("hue =%f° ", theta * 57.29577951308232);
      PrintPixel("RGB01", P1, W0);
      PrintPixel(" RGB02", M1, W0);
      PrintPixel(" RGBMatch0", XA, W0);
      std::printf("\nhue2=%f° ", theta2 * 57.29577951308232);
      PrintPixel("RGB11", P2, W0);
      PrintPixel(" RGB12", M2, W0);
      PrintPixel(" RGBMatch1", XB, W0);
      std::printf("\nLight0 での等色誤差ΔE=%f", std::sqrt(d0));
      if (!VekZColorCIE::IsInsidesRGB(P1) || !VekZColorCIE::IsInsidesRGB(M1) || !VekZColorCIE::IsInsidesRGB(P2) ||
          !VekZColorCIE::IsInsidesRGB(M2))
        std::puts(" ※sRGB色域外の色を含んでいます。");
      else
        std::printf("\n");
    }
    if (allowed * allowed >= d0) {
      const double d1 = Distance2(Lab(ColourUnder(A, light1), W1), Lab(ColourUnder(B, light1), W1));
      if (verbose) std::printf("Light1 でのΔE=%f", std::sqrt(d1));
      // With best starting at 0, a pair that is still identical under light1 does not count as a
      // result.
      if (d1 > best) {
        *first = A;
        *second = B;
        best = d1;
        result = 0;
        if (verbose) std::puts(" (ここまでの最良値)");
      } else if (verbose) {
        std::printf("\n");
      }
    } else if (verbose) {
      std::puts("Light0 での等色条件を満たしませんでした。");
    }
  }
  return result;
}

// Searches a u*v* grid around the object's colour under light1 for the spectrum that stays within
// radius there yet lies furthest from the object under light0. Outputs may be null and are
// rewritten at each improvement, so a failure later in the grid returns its status after they have
// been filled. Unlike in CalcMetamerism, one failed step ends the whole search.
int16_t VekZColorSpectreBasicFunctions::CalcSpectreMetamer(VekZColorSpectreObject* result, double* diff0, double* diff1,
                                                           double* factor, const VekZColorSpectreObject& object,
                                                           const VekZColorSpectreLight& light0,
                                                           const VekZColorSpectreLight& light1, double radius,
                                                           unsigned char recomposeD65, unsigned char lightness,
                                                           unsigned char verbose) {
  const VekZVector3 W0 = light0, W1 = light1;
  _VEKZVECTOR3 luv0{}, luv1{};
  int16_t status = VekZColorCIE::XYZ2LUV(&luv0, ColourUnder(object, light0), W0);
  if (status == 0) status = VekZColorCIE::XYZ2LUV(&luv1, ColourUnder(object, light1), W1);
  if (status != 0) return status;
  // A radius not above 0 gives no grid to search (its step would be 0).
  if (!(radius > 0.0)) return -1;
  // The grid spans five radii each way in half-radius steps, up to 21 by 21 points. It is wider
  // than the radius because a candidate is judged by the colour it reaches after composing, not by
  // its grid point.
  const double d = 5.0 * radius, s = 0.5 * radius, r2 = radius * radius;
  double best = -1.0;
  for (double du = -d; du <= d; du += s) {
    for (double dv = -d; dv <= d; dv += s) {
      _VEKZVECTOR3 xyz{};
      status = VekZColorCIE::LUV2XYZ(&xyz, _VEKZVECTOR3{luv1.x, luv1.y + du, luv1.z + dv}, W1);
      VekZColorSpectreObject S;
      if (status == 0) status = ComposeMetamer(&S, light1, xyz);
      if (status != 0) return status;
      _VEKZVECTOR3 luvS1{};
      // Replaces the candidate by the spectrum composed for its D65 colour, then measures that one
      // under light1. With lightness set, up to five rounds shift the D65 L* by what is lacking
      // under light1: 57 against a wanted 60 raises it by 3. S and luvS1 are renewed together at
      // the start of a round, so they match however the loop ends.
      if (recomposeD65) {
        VekZVector3 Xd = ColourUnder(S, m_LightD65);
        for (int iteration = 0; iteration < 5; ++iteration) {
          status = ComposeMetamer(&S, m_LightD65, Xd);
          if (status == 0) status = VekZColorCIE::XYZ2LUV(&luvS1, ColourUnder(S, light1), W1);
          if (status != 0) return status;
          if (!lightness) break;
          const double dL = luv1.x - luvS1.x;
          if (dL >= -0.5 && dL <= 0.5) break;
          _VEKZVECTOR3 luvD{};
          status = VekZColorCIE::XYZ2LUV(&luvD, Xd, m_XYZLightD65);
          if (status != 0) return status;
          luvD.x += dL;
          _VEKZVECTOR3 back{};
          status = VekZColorCIE::LUV2XYZ(&back, luvD, m_XYZLightD65);
          if (status != 0) return status;
          Xd = back;
        }
      } else {
        status = VekZColorCIE::XYZ2LUV(&luvS1, ColourUnder(S, light1), W1);
        if (status != 0) return status;
      }
      const double e1 = Distance2(luv1, luvS1);
      if (!(e1 < r2)) continue;
      _VEKZVECTOR3 luvS0{};
      status = VekZColorCIE::XYZ2LUV(&luvS0, ColourUnder(S, light0), W0);
      if (status != 0) return status;
      const double e0 = Distance2(luv0, luvS0);
      // The square of the factor: with a radius of 5 and a difference of 20 under light0, f is 16
      // and the reported factor 4. As best starts at -1, a first candidate with no difference at
      // all is still accepted.
      const double f = e0 / r2;
      if (!(f > best)) continue;
      if (result) *result = S;
      if (diff0) *diff0 = std::sqrt(e0);
      if (diff1) *diff1 = std::sqrt(e1);
      if (factor) *factor = std::sqrt(f);
      if (verbose) {
        std::printf("dLCC=%5.2f,%5.2f ΔE(Light0)=%5.1f ΔE(Light1)=%5.1f(ΔL*=%5.2f) EstimateFact=%4.1f\n", du, dv,
                    std::sqrt(e0), std::sqrt(e1), luvS1.x - luv1.x, std::sqrt(f));
        const _VEKZPIXEL32 p = Spectre2sRGBPixel(S);
        std::printf("\tsRGB=%d %d %d\n", p.r, p.g, p.b);
      }
      best = f;
    }
  }
  return best >= 0.0 ? 0 : -1;
}

namespace {

const _STANDARD_ILLUMINANT kMetamerIlluminants[6] = {STANDARD_ILLUMINANT_A,   STANDARD_ILLUMINANT_C,
                                                     STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D55,
                                                     STANDARD_ILLUMINANT_D65, STANDARD_ILLUMINANT_D75};
// Depths in centimetres, printed as metres after division by 100; the negative entry ends the loop
// that reads them.
const double kMetamerDepths[] = {100, 200, 300, 500, 700, 1000, 1500, 2000, 3000, -1};

double LabDistance(const VekZColorSpectreObject& a, const VekZColorSpectreObject& b,
                   const VekZColorSpectreLight& light) {
  const VekZVector3 white = light;
  return std::sqrt(Distance2(Lab(ColourUnder(a, light), white), Lab(ColourUnder(b, light), white)));
}

// One row of the comparison table: both spectra under the light (its own white), the
// difference between them, their L*a*b* shown as sRGB against W0.
void PrintMetamerRow(const VekZColorSpectreObject& a, const VekZColorSpectreObject& b,
                     const VekZColorSpectreLight& light, const _VEKZVECTOR3& W0) {
  const VekZVector3 white = light;
  const VekZVector3 xyz[2] = {ColourUnder(a, light), ColourUnder(b, light)};
  VekZVector3 lab[2], rgb[2];
  for (int k = 0; k < 2; ++k) {
    // L*a*b* is taken against the light's own white and turned back with W0, so the printed sRGB
    // approximates what an eye adapted to that light would see, without the cast of the light.
    lab[k] = Lab(xyz[k], white);
    _VEKZVECTOR3 back{};
    VekZColorCIE::LAB2XYZ(&back, lab[k], W0);
    rgb[k] = VekZColorCIE::XYZ2sRGB(back, W0, true);
  }
  std::printf("\t%f\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%3.0f\t%3.0f\t%3.0f", std::sqrt(Distance2(lab[0], lab[1])),
              xyz[0].x, xyz[0].y, xyz[0].z, lab[0].x, lab[0].y, lab[0].z, rgb[0].x * 255, rgb[0].y * 255,
              rgb[0].z * 255);
  std::printf("\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%7.3f\t%3.0f\t%3.0f\t%3.0f\n", xyz[1].x, xyz[1].y, xyz[1].z,
              lab[1].x, lab[1].y, lab[1].z, rgb[1].x * 255, rgb[1].y * 255, rgb[1].z * 255);
  std::printf("%s", static_cast<const char*>(light.FormatStringTabSeparated(nullptr)));
}

}  // namespace

// Looks for a pair of spectra that match under a warm daylight, separate under water and stay
// close under six standard illuminants. The pair itself is only printed; the caller learns from
// the status whether one was found.
int16_t VekZColorSpectreBasicFunctions::CalcMetamerismInWater(double depth, unsigned char verbose) {
  VekZColorSpectreLight L0;
  L0.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  const VekZVector3 d65 = L0;
  if (d65.y != 0.0) VekZColorSpectreBase::Mul(&L0, L0, 100.0 / d65.y);
  const VekZVector3 W0 = L0;
  const double meanL0 = VekZColorSpectreBase::Avg(L0);
  VekZColorSpectreLight illuminants[6];
  for (int i = 0; i < 6; ++i) illuminants[i].SetStandardIlluminant(kMetamerIlluminants[i], 380.0, 780.0, 5.0);
  VekZColorSpectreObject water;
  water.SetWater(depth, true, 380.0, 780.0, 5.0);
  const VekZColorSpectreLight L1 = water * L0;

  double bestRatio = 0.0;
  int16_t result = -1;
  VekZColorSpectreObject bestA, bestB;
  double k = 0.10;
  for (int pass = 0; pass < 10; ++pass, k += 0.01) {
    double kelvin = 3100.0;
    // Steps of 5 mired, so the kelvin steps widen: 3100 K goes to about 3149 K, while near 5000 K
    // a step is about 128 K.
    while (kelvin <= 5000.0) {
      VekZColorSpectreLight P;
      P.SetDaylight(kelvin, -10.0, 380.0, 780.0, 5.0);
      const double meanP = VekZColorSpectreBase::Avg(P);
      if (meanP != 0.0) VekZColorSpectreBase::Mul(&P, P, meanL0 / meanP);
      const VekZVector3 xyzP = P;
      // A grey of P: its white scaled to between 10 and 19 percent by k.
      const VekZVector3 target(k * xyzP.x, k * xyzP.y, k * xyzP.z);
      const double radius = std::sqrt(target.x * target.x + target.y * target.y + target.z * target.z) / 3.0;
      VekZColorSpectreObject A, B;
      if (CalcMetamerism(&A, &B, target, P, L1, radius, 2.0, 0) == 0) {
        const double underWater = LabDistance(A, B, L1);
        double largest = 0.0;
        for (const auto& light : illuminants) largest = std::fmax(largest, LabDistance(A, B, light));
        // High when the pair parts under water but differs little under the worst of the six
        // illuminants. A largest of 0 gives ratio 0, which cannot win.
        const double ratio = largest != 0.0 ? underWater / largest : 0.0;
        if (ratio > bestRatio) {
          bestA = A;
          bestB = B;
          bestRatio = ratio;
          result = 0;
          if (verbose) std::printf("最良の更新: ");
        }
        if (verbose)
          std::printf("DeltaEUW=%5.2f DeltaEMax=%5.2f Kelvin=%4.0f Brightness=%4.2f\n", underWater, largest, kelvin, k);
      }
      double mired = 0.0;
      if (VekZColorCIE::Kelvin2Mired(&mired, kelvin) != 0 || VekZColorCIE::Mired2Kelvin(&kelvin, mired - 5.0) != 0)
        break;
    }
    // Once result is 0 it stays so, hence this can end the search only after the first brightness,
    // when no colour temperature gave a pair.
    if (result == -1) return -1;
  }
  if (verbose) {
    std::printf("Spectre0\n%s", static_cast<const char*>(bestA.FormatStringTabSeparated(nullptr)));
    std::printf("Spectre1\n%s", static_cast<const char*>(bestB.FormatStringTabSeparated(nullptr)));
    std::puts("種別\t水深/光源番号\tΔE\tXYZ(0)\t\t\tL*a*b*(0)\t\t\tRGB(0)\t\t\tXYZ(1)\t\t\tL*a*b*(1)\t\t\tRGB(1)");
    for (int i = 0; i < 6; ++i) {
      std::printf("光源\t%d", static_cast<int>(kMetamerIlluminants[i]));
      VekZColorSpectreLight light = illuminants[i];
      const double mean = VekZColorSpectreBase::Avg(light);
      // The search could leave the illuminants unscaled, since each light's own white cancels its
      // level in L*a*b*; the XYZ columns printed here do depend on it.
      if (mean != 0.0) VekZColorSpectreBase::Mul(&light, light, meanL0 / mean);
      PrintMetamerRow(bestA, bestB, light, W0);
    }
    for (int i = 0; kMetamerDepths[i] >= 0.0; ++i) {
      std::printf("水中\t%4.1fm", kMetamerDepths[i] / 100.0);
      VekZColorSpectreObject layer;
      layer.SetWater(kMetamerDepths[i], true, 380.0, 780.0, 5.0);
      PrintMetamerRow(bestA, bestB, layer * L0, W0);
    }
  }
  return 0;
}
