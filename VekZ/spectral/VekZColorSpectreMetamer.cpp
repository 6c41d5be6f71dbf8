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

int16_t VekZColorSpectreBasicFunctions::CalcMetamerism(VekZColorSpectreObject* first, VekZColorSpectreObject* second,
                                                       const VekZVector3& target, const VekZColorSpectreLight& light0,
                                                       const VekZColorSpectreLight& light1, double radius,
                                                       double allowed, unsigned char verbose) {
  if (!first || !second) return -1;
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
  for (int step = 0; step <= 180; ++step, theta += 0.017453292519943295) {
    const VekZVector3 P1 = around(theta);
    if (!Positive(P1)) continue;
    VekZColorSpectreObject S1, S2, S3, S4;
    if (ComposeMetamer(&S1, light0, P1) != 0) continue;
    const VekZVector3 X1 = ColourUnder(S1, light0);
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
