// What the UCS and L*a*b* converters share: the fixed-point matrix products with their
// 32-bit fast path, the quarter-unit table index, the lightness tables' entries, the
// configuration steps of Set and the cache lookup of their servers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "VekZCacheMan.h"
#include "VekZCacheManKey.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZMatrix3INT32S.h"
#include "VekZObjContainer.h"

namespace vekzucs {

// 116 * 0.008856^(1/3) - 16 and its slope over 0.008856: the two pieces of lightness meet there.
constexpr double kLStar0 = 7.9995919930638095;
constexpr double kLSlope = 903.296295513077;
constexpr double kLSlope256 = 231243.8516513477;
constexpr int32_t kRTableSize = 76800;

inline int32_t SaturateINT32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
inline int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
inline uint16_t ClampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }
inline int32_t RoundSaturate(double x) {
  const double r = std::floor(x + 0.5);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Row r of a 16.16 matrix times (a, b, c), in the accumulator type A.
template <class A>
inline A Row(const int32_t* m, int r, A a, A b, A c) {
  return static_cast<A>(m[3 * r]) * a + static_cast<A>(m[3 * r + 1]) * b + static_cast<A>(m[3 * r + 2]) * c;
}

// True when every row's products with values of at most 8192 in magnitude, plus the rounding
// half of a 16.16 result, fit in 32 bits: the runs may then take the 32-bit path, which
// gives exactly the 64-bit sums.
inline bool FitsIn32(const VekZMatrix3INT32S& m) {
  for (int r = 0; r < 3; ++r) {
    int64_t s = 0;
    for (int c = 0; c < 3; ++c) s += std::abs(static_cast<int64_t>(m.m[3 * r + c]));
    if (s * 8192 + 32768 > INT32_MAX) return false;
  }
  return true;
}

// Quarter-unit index of a 16.16 value, rounded half up, clamped to 0 .. last. Formed in 64
// bits: a value saturated at 2147483647 gives 131072 before the clamp.
inline int32_t QuarterIndex(int32_t v, int32_t last) {
  const int64_t k = (static_cast<int64_t>(v) + 8192) / 16384;
  return static_cast<int32_t>(std::clamp<int64_t>(k, 0, last));
}

// Red, green, blue of the reverse matrix applied to X, Y, Z, each (sum + 32768) >> 16 clamped
// to 16 bits, into a blue-green-red pixel.
template <class A>
inline void XYZToPixel(const VekZMatrix3INT32S& m, A X, A Y, A Z, _VEKZPIXEL48* p) {
  const A half = 32768;
  p->r = ClampU16(static_cast<int64_t>(std::clamp<A>((Row<A>(m.m, 0, X, Y, Z) + half) >> 16, -1, 65536)));
  p->g = ClampU16(static_cast<int64_t>(std::clamp<A>((Row<A>(m.m, 1, X, Y, Z) + half) >> 16, -1, 65536)));
  p->b = ClampU16(static_cast<int64_t>(std::clamp<A>((Row<A>(m.m, 2, X, Y, Z) + half) >> 16, -1, 65536)));
}
// The same choosing the narrowest exact accumulator for the values.
inline void XYZToPixelExact(const VekZMatrix3INT32S& m, bool fits32, int64_t X, int64_t Y, int64_t Z, _VEKZPIXEL48* p) {
  if (fits32 && X >= 0 && X <= 8192 && Y >= 0 && Y <= 8192 && Z >= 0 && Z <= 8192) {
    XYZToPixel<int32_t>(m, static_cast<int32_t>(X), static_cast<int32_t>(Y), static_cast<int32_t>(Z), p);
  } else if (std::max({std::abs(X), std::abs(Y), std::abs(Z)}) <= (int64_t{1} << 29)) {
    // Three products of at most 2^31 x 2^29 stay inside 64 bits.
    XYZToPixel<int64_t>(m, X, Y, Z, p);
  } else {
    XYZToPixel<__int128>(m, X, Y, Z, p);
  }
}

// The forward lightness entry (L* x 256) of t = Y / Yn.
inline uint16_t LightnessEntry(double t) {
  const double v = t > 0.008856 ? (116.0 * std::pow(t, 1.0 / 3.0) - 16.0) * 256.0 : t * kLSlope256;
  return ClampU16(RoundSaturate(v));
}
// The reverse lightness entry: the luminance of L* x 256 = i, for the white luminance yn.
inline uint16_t LuminanceEntry(int32_t i, double yn) {
  const double l = i / 256.0;
  double t;
  if (l > kLStar0) {
    const double q = (l + 16.0) / 116.0;
    t = q * q * q;
  } else {
    t = l / kLSlope;
  }
  return ClampU16(RoundSaturate(t * yn));
}

// Table length for the white luminance: ceil(8 * Yw - 1e-10), saturated.
inline int32_t ForwardTableSize(double whiteY) {
  return SaturateINT32(static_cast<int64_t>(
      std::clamp(std::ceil(8.0 * whiteY - VekZMath::m_allowance), -2147483648.0, 2147483647.0)));
}

// The common steps of Set on a converter C (fields m_WhitexyY, m_RGB2XYZ, m_XYZ2RGB and
// MakeUpLUT, MakeUpIntegerMatrix).
template <class C>
int16_t SetPrimaries(C& c, const _VEKZVECTOR2 prims[3], int32_t whiteY) {
  if (whiteY < 1) return -1;
  if (std::fabs(c.m_WhitexyY.z - whiteY) > std::fabs(whiteY * VekZMath::m_allowance)) {
    c.m_WhitexyY.z = whiteY;
    if (int16_t st = c.MakeUpLUT()) {
      c.m_WhitexyY.z = 0;  // a later Set builds again
      return st;
    }
  }
  VekZMatrix3 m;
  const _VEKZVECTOR2 white{c.m_WhitexyY.x, c.m_WhitexyY.y};
  VekZColorCIE::CalcvRGB2XYZMatrix(&m, prims, white);
  bool same = true;
  for (int k = 0; k < 3 && same; ++k) {
    const _VEKZVECTOR3& n = m.v[k];
    const _VEKZVECTOR3& o = c.m_RGB2XYZ.v[k];
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const double diff = std::sqrt((n.x - o.x) * (n.x - o.x) + (n.y - o.y) * (n.y - o.y) + (n.z - o.z) * (n.z - o.z));
    // A zero column is no matrix: it never counts as the stored one.
    same = len > 0 && diff <= VekZMath::m_allowance * len;
  }
  if (same) return 0;
  _VEKZMATRIX3 inverse;
  if (int16_t st = m.RevAllowance(&inverse)) return st;
  c.m_RGB2XYZ = m;
  c.m_XYZ2RGB = inverse;
  return c.MakeUpIntegerMatrix();
}

template <class C>
int16_t SetMetrics(C& c, const _VEKZMATRIX3& metrics, int32_t whiteY) {
  _VEKZVECTOR2 prims[3];
  if (int16_t st = VekZColorCIE::sRGB2vRGB(prims, metrics)) return st;
  return c.Set(prims, whiteY);
}

// The servers' lookup: the key of the metric matrix and the white luminance; a hit is shared;
// a miss copies the most recently used converter (its tables are kept when the luminance
// matches), configures it and caches it, the cache then held to 8 entries.
template <class C>
int16_t ServerGet(VekZCacheMan<C>& cache, VekZObjContainer<C>* out, const _VEKZMATRIX3& metrics, int32_t whiteY) {
  VekZCacheManKey key;
  for (const _VEKZVECTOR3& col : metrics.v) {
    key.SetFLT64(col.x);
    key.SetFLT64(col.y);
    key.SetFLT64(col.z);
  }
  key.SetINT32(whiteY);
  VekZObjContainer<C> found;
  if (cache.Get(key, &found, 1, nullptr) == 0) {
    if (out) out->ReleaseAndSet(found);
    return 0;
  }
  VekZObjContainer<C> front;
  cache.Get(&front, 0, nullptr);
  C* fresh = nullptr;
  if (const C* f = front.PeekContents()) {
    fresh = new (std::nothrow) C(*f);
    if (fresh && !fresh->HasTables()) {
      delete fresh;  // a copy short of a table is never used
      fresh = nullptr;
    }
  }
  front.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  if (!fresh) fresh = new (std::nothrow) C();
  if (!fresh) return -1;
  VekZObjContainer<C> holder(fresh);
  if (int16_t st = fresh->Set(metrics, whiteY)) return st;
  cache.Set(key, holder);
  cache.SetCacheMax(8);
  if (out) out->ReleaseAndSet(holder);
  return 0;
}

}  // namespace vekzucs
