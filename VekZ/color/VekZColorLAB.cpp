// VekZColorLAB: tables, configuration and the two pixel routes; VekZColorLABServer.
#include "VekZColorLAB.h"

#include <algorithm>
#include <cmath>

#include "VekZColorCIE.h"
#include "VekZColorUCSCommon.h"

using namespace vekzucs;

VekZCacheMan<VekZColorLAB> VekZColorLABServer::m_CacheMan;

namespace {

constexpr double kF0 = 0.13793103448275862;  // 16 / 116
constexpr double kFSlope = 7.78703703028514;  // the lightness slope / 116
constexpr double kFCut = 0.2068930344229638;  // 0.008856^(1/3)

inline double LabF(double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : kFSlope * t + kF0; }
inline double LabG(double f) { return f > kFCut ? f * f * f : (f - kF0) / kFSlope; }

}  // namespace

VekZColorLAB::VekZColorLAB() {
  _VEKZVECTOR2 prims[3];
  _VEKZVECTOR2 white;
  VekZColorCIE::GetsRGB(prims, &white);
  m_WhitexyY = {white.x, white.y, 0.0};
}

bool VekZColorLAB::HasTables() const {
  const int32_t n = m_LUTLast + 1, rn = m_RLUTLast + 1;
  return m_LUT.GetCount() == n && m_FXLUT.GetCount() == n && m_FYLUT.GetCount() == n && m_FZLUT.GetCount() == n &&
         m_RFYLUT.GetCount() == rn && m_RXLUT.GetCount() == rn && m_RYLUT.GetCount() == rn &&
         m_RZLUT.GetCount() == rn;
}

int16_t VekZColorLAB::MakeUpLUT() {
  const int32_t n = ForwardTableSize(m_WhitexyY.z);
  uint16_t* lut = m_LUT.Alloc(n);
  int32_t* fx = m_FXLUT.Alloc(n);
  int32_t* fy = m_FYLUT.Alloc(n);
  int32_t* fz = m_FZLUT.Alloc(n);
  if (!lut || !fx || !fy || !fz) {
    m_LUTLast = -1;
    return -1;
  }
  m_LUTLast = n - 1;
  VekZColorCIE::xyY2XYZ(&m_WhiteXYZ, m_WhitexyY);
  const double sx = 4.0 * m_WhiteXYZ.x, sy = 4.0 * m_WhiteXYZ.y, sz = 4.0 * m_WhiteXYZ.z;
  for (int32_t i = 0; i < n; ++i) {
    const double ty = i / sy;
    fx[i] = RoundSaturate(LabF(i / sx) * 64000.0);
    fy[i] = RoundSaturate(LabF(ty) * 64000.0);
    fz[i] = RoundSaturate(LabF(i / sz) * 64000.0);
    lut[i] = LightnessEntry(ty);
  }
  return MakeUpRLUT();
}

int16_t VekZColorLAB::MakeUpRLUT() {
  uint32_t* rfy = m_RFYLUT.Alloc(kRTableSize);
  uint16_t* rx = m_RXLUT.Alloc(kRTableSize);
  uint16_t* ry = m_RYLUT.Alloc(kRTableSize);
  uint16_t* rz = m_RZLUT.Alloc(kRTableSize);
  if (!rfy || !rx || !ry || !rz) {
    m_RLUTLast = -1;
    return -1;
  }
  m_RLUTLast = kRTableSize - 1;
  VekZColorCIE::xyY2XYZ(&m_WhiteXYZ, m_WhitexyY);
  for (int32_t i = 0; i < kRTableSize; ++i) {
    const double l = i / 256.0;
    const double f = l > kLStar0 ? (l + 16.0) / 116.0 : l * 0.008620689655172407 + kF0;
    rfy[i] = static_cast<uint32_t>(std::clamp(std::floor(f * 64000.0 + 0.5), 0.0, 4294967295.0));
    rx[i] = ClampU16(RoundSaturate(m_WhiteXYZ.x * LabG(i / 64000.0)));
    ry[i] = LuminanceEntry(i, m_WhiteXYZ.y);
    rz[i] = ClampU16(RoundSaturate(m_WhiteXYZ.z * LabG(i / 25600.0)));
  }
  return 0;
}

int16_t VekZColorLAB::MakeUpIntegerMatrix() {
  m_RGB2XYZInt = VekZMatrix3(m_RGB2XYZ);
  m_XYZ2RGBInt = VekZMatrix3(m_XYZ2RGB);
  return 0;
}

int16_t VekZColorLAB::Set(const _VEKZVECTOR2 prims[3], int32_t whiteY) { return SetPrimaries(*this, prims, whiteY); }

int16_t VekZColorLAB::Set(const _VEKZMATRIX3& metrics, int32_t whiteY) { return SetMetrics(*this, metrics, whiteY); }

namespace {

template <class A>
inline void LabXYZ(const VekZMatrix3INT32S& m, const _VEKZPIXEL48& p, int32_t out[3]) {
  const A r = p.r, g = p.g, b = p.b;
  for (int i = 0; i < 3; ++i) out[i] = SaturateINT32(static_cast<int64_t>(Row<A>(m.m, i, r, g, b)));
}

}  // namespace

int16_t VekZColorLAB::Convert(const _VEKZPIXEL48* src, _VEKZPIXEL48LAB* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_RGB2XYZInt);
  const uint16_t* lut = m_LUT.GetPtr();
  const int32_t *fx = m_FXLUT.GetPtr(), *fy = m_FYLUT.GetPtr(), *fz = m_FZLUT.GetPtr();
  if (m_LUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    const _VEKZPIXEL48& p = src[i];
    int32_t xyz[3];
    if (fits32 && p.r <= 8192 && p.g <= 8192 && p.b <= 8192) {
      LabXYZ<int32_t>(m_RGB2XYZInt, p, xyz);
    } else {
      LabXYZ<int64_t>(m_RGB2XYZInt, p, xyz);
    }
    const int32_t kx = QuarterIndex(xyz[0], m_LUTLast), ky = QuarterIndex(xyz[1], m_LUTLast),
                  kz = QuarterIndex(xyz[2], m_LUTLast);
    dst[i].L = lut[ky];
    dst[i].a = Clamp16(int64_t{fx[kx]} - fy[ky]);
    dst[i].b = Clamp16(((int64_t{fy[ky]} - fz[kz]) * 200) / 500);
  }
  return 0;
}

int16_t VekZColorLAB::Rconvert(const _VEKZPIXEL48LAB* src, _VEKZPIXEL48* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_XYZ2RGBInt);
  const uint32_t* rfy = m_RFYLUT.GetPtr();
  const uint16_t *rx = m_RXLUT.GetPtr(), *ry = m_RYLUT.GetPtr(), *rz = m_RZLUT.GetPtr();
  if (m_RLUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    const _VEKZPIXEL48LAB& p = src[i];
    const int32_t kl = std::min<int32_t>(p.L, m_RLUTLast);
    const int64_t fyv = rfy[kl];
    const int64_t X = rx[std::clamp<int64_t>(fyv + p.a, 0, m_RLUTLast)];
    const int64_t Y = ry[kl];
    const int64_t Z = rz[std::clamp<int64_t>((fyv * 200) / 500 - p.b, 0, m_RLUTLast)];
    XYZToPixelExact(m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
  return 0;
}

int16_t VekZColorLABServer::GetLABConv(VekZObjContainer<VekZColorLAB>* out, const _VEKZMATRIX3& metrics,
                                       int32_t whiteY) {
  return ServerGet(m_CacheMan, out, metrics, whiteY);
}
