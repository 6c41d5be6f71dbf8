// VekZColorUCS: tables, configuration and the four pixel routes; VekZColorUCSServer.
#include "VekZColorUCS.h"

#include <algorithm>
#include <cmath>

#include "VekZColorCIE.h"
#include "VekZColorUCSCommon.h"

using namespace vekzucs;

VekZCacheMan<VekZColorUCS> VekZColorUCSServer::m_CacheMan;

VekZColorUCS::VekZColorUCS() {
  _VEKZVECTOR2 prims[3];
  _VEKZVECTOR2 white;
  VekZColorCIE::GetsRGB(prims, &white);
  m_WhitexyY = {white.x, white.y, 0.0};
}

bool VekZColorUCS::HasTables() const {
  return m_LUT.GetCount() == m_LUTLast + 1 && m_RLUT.GetCount() == m_RLUTLast + 1;
}

// The white as X, Y, Z and u', v', and u'n, v'n in units of 1/65536.
static void UCSWhite(VekZColorUCS& c) {
  VekZColorCIE::xyY2XYZ(&c.m_WhiteXYZ, c.m_WhitexyY);
  VekZColorCIE::XYZ2uvY1976(&c.m_WhiteuvY, c.m_WhiteXYZ);
  c.m_WhiteU = RoundSaturate(c.m_WhiteuvY.x * 65536.0);
  c.m_WhiteV = RoundSaturate(c.m_WhiteuvY.y * 65536.0);
}

int16_t VekZColorUCS::MakeUpLUT() {
  const int32_t n = ForwardTableSize(m_WhitexyY.z);
  uint16_t* lut = m_LUT.Alloc(n);
  if (!lut) {
    m_LUTLast = -1;
    return -1;
  }
  m_LUTLast = n - 1;
  UCSWhite(*this);
  const double scale = 4.0 * m_WhiteXYZ.y;
  for (int32_t i = 0; i < n; ++i) lut[i] = LightnessEntry(i / scale);
  return MakeUpRLUT();
}

int16_t VekZColorUCS::MakeUpRLUT() {
  uint16_t* rlut = m_RLUT.Alloc(kRTableSize);
  if (!rlut) {
    m_RLUTLast = -1;
    return -1;
  }
  m_RLUTLast = kRTableSize - 1;
  UCSWhite(*this);
  for (int32_t i = 0; i < kRTableSize; ++i) rlut[i] = LuminanceEntry(i, m_WhiteXYZ.y);
  return 0;
}

int16_t VekZColorUCS::MakeUpIntegerMatrix() {
  const VekZMatrix3 m(m_RGB2XYZ);
  const VekZMatrix3 t({1, 4, 0}, {15, 0, 9}, {3, 0, 0});  // rows (1, 15, 3), (4, 0, 0), (0, 9, 0)
  m_RGB2XYZInt = m;
  m_RGB2UVWInt = t * m;
  m_XYZ2RGBInt = VekZMatrix3(m_XYZ2RGB);
  return 0;
}

int16_t VekZColorUCS::Set(const _VEKZVECTOR2 prims[3], int32_t whiteY) { return SetPrimaries(*this, prims, whiteY); }

int16_t VekZColorUCS::Set(const _VEKZMATRIX3& metrics, int32_t whiteY) { return SetMetrics(*this, metrics, whiteY); }

namespace {

// Three rows of a 16.16 matrix times red, green, blue, exactly.
template <class A>
inline void Products(const VekZMatrix3INT32S& m, const _VEKZPIXEL48& p, int64_t out[3]) {
  const A r = p.r, g = p.g, b = p.b;
  for (int i = 0; i < 3; ++i) out[i] = Row<A>(m.m, i, r, g, b);
}
inline void ProductsOf(const VekZMatrix3INT32S& m, bool fits32, const _VEKZPIXEL48& p, int64_t out[3]) {
  if (fits32 && p.r <= 8192 && p.g <= 8192 && p.b <= 8192) {
    Products<int32_t>(m, p, out);
  } else {
    Products<int64_t>(m, p, out);
  }
}

// One chromaticity value of the direct route from its numerator and the denominator D > 0.
inline int16_t DirectChroma(int64_t n, int64_t d, int32_t white) {
  if (n <= 0) return static_cast<int16_t>(-white);
  int64_t q;
  if (n >= d) {
    q = 65535;
  } else if (d <= 2147483646) {
    q = (n * 65536) / d;
  } else {
    q = n / (d / 65536);
  }
  return Clamp16(q - white);
}

}  // namespace

// u' and v' of a UCS pixel raised to their floors (in 1/65536) and its luminance.
static inline void UCSReverseStart(const VekZColorUCS& c, const _VEKZPIXEL48UCS& p, int64_t* u, int64_t* v,
                                   int64_t* Y) {
  *u = std::clamp<int64_t>(int64_t{p.u} + c.m_WhiteU, 128, 65535);
  *v = std::clamp<int64_t>(int64_t{p.v} + c.m_WhiteV, 1024, 65535);
  *Y = c.m_RLUT[std::min<int32_t>(p.L, c.m_RLUTLast)];
}

int16_t VekZColorUCS::Convert(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_RGB2XYZInt);
  const uint16_t* lut = m_LUT.GetPtr();
  if (m_LUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t xyz[3];
    ProductsOf(m_RGB2XYZInt, fits32, src[i], xyz);
    const int32_t X = SaturateINT32(xyz[0]), Y = SaturateINT32(xyz[1]), Z = SaturateINT32(xyz[2]);
    _VEKZPIXEL48UCS& o = dst[i];
    o.L = lut[QuarterIndex(Y, m_LUTLast)];
    o.u = o.v = 0;
    const int64_t x1 = std::clamp(X, 0, 536870911), y1 = std::clamp(Y, 0, 536870911),
                  z1 = std::clamp(Z, 0, 536870911);
    const int64_t s = x1 + y1 + z1;
    if (s == 0) continue;
    const int64_t x = (x1 * 65536) / s, y = (y1 * 65536) / s;
    const int64_t d = 12 * y - 2 * x + 196608;
    if (d == 0) continue;
    o.u = Clamp16((4 * x * 65536) / d - m_WhiteU);
    o.v = Clamp16((9 * y * 65536) / d - m_WhiteV);
  }
  return 0;
}

int16_t VekZColorUCS::ConvertHS(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_RGB2UVWInt);
  const uint16_t* lut = m_LUT.GetPtr();
  if (m_LUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t duw[3];
    ProductsOf(m_RGB2UVWInt, fits32, src[i], duw);
    const int64_t k = (duw[2] + 73728) / 147456;
    _VEKZPIXEL48UCS& o = dst[i];
    o.L = lut[k < 0 ? 0 : (k > m_LUTLast ? m_LUTLast : k)];
    if (duw[0] <= 0) {
      o.u = o.v = 0;
      continue;
    }
    o.u = DirectChroma(duw[1], duw[0], m_WhiteU);
    o.v = DirectChroma(duw[2], duw[0], m_WhiteV);
  }
  return 0;
}

int16_t VekZColorUCS::RconvertHS(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_XYZ2RGBInt);
  if (m_RLUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t u, v, Y;
    UCSReverseStart(*this, src[i], &u, &v, &Y);
    if (Y == 0) {
      dst[i] = {0, 0, 0};
      continue;
    }
    const int64_t X = (u * 9 * Y) / (4 * v);
    const int64_t Z = Y * (786432 - 3 * u - 20 * v) / (4 * v);
    XYZToPixelExact(m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
  return 0;
}

int16_t VekZColorUCS::Rconvert(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_XYZ2RGBInt);
  if (m_RLUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t u, v, Y;
    UCSReverseStart(*this, src[i], &u, &v, &Y);
    const int64_t n = 3 * u - 8 * v + 393216;
    int64_t x = 21845, y = 21845;
    if (n != 0) {
      x = SaturateINT32((9 * u * 65536) / (2 * n));
      y = SaturateINT32((v * 131072) / n);
    }
    if (Y == 0 || y == 0) {
      dst[i] = {0, 0, 0};
      continue;
    }
    const int64_t X = (x * Y) / y;
    const int64_t Z = ((65536 - x - y) * Y) / y;
    XYZToPixelExact(m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
  return 0;
}

int16_t VekZColorUCSServer::GetUCSConv(VekZObjContainer<VekZColorUCS>* out, const _VEKZMATRIX3& metrics,
                                       int32_t whiteY) {
  return ServerGet(m_CacheMan, out, metrics, whiteY);
}
