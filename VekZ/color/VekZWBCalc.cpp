/*
 * Converts between red and blue white balance gains, colour temperature with tint, and xy
 * chromaticity, using VekZColorCIE with the stored primaries and reference white. Init must
 * succeed first: it sets the limits, the reference and, when preset rows are given, curves between
 * the camera's temperature scale and the internal one. Kelvin2WB applies those curves before it
 * computes gains, while WB2Kelvin applies them last. Calculators with equal set-ups can share the
 * curves.
 */
#include "VekZWBCalc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "VekZBuffer.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZTableCache.h"

namespace {

// Guards the divisions by red and blue below, where a tiny divisor is as unusable as zero.
bool WBIsZero(double v) { return std::fabs(v) <= VekZMath::m_allowance; }
double WBLength(const _VEKZVECTOR2& g) { return std::sqrt(g.x * g.x + g.y * g.y); }

// The camera table's curves of one set-up, never changed once kept (their points are shared
// by the calculators that take them).
struct WBCameraTable {
  int32_t pointCount = 0;
  VekZCnvPolyLine camera2Internal, internal2Camera, tintOffset;
};
using SharedWBCameraTable = std::shared_ptr<const WBCameraTable>;

// The tables of the last few set-ups, shared in the process: every develop of a camera's
// picture sets its calculator up from the same presets.
VekZTableCache<SharedWBCameraTable>& WBCameraTables() {
  static VekZTableCache<SharedWBCameraTable> tables(8);
  return tables;
}

// Longer preset tables are worked out every time (a camera has a dozen presets or so).
constexpr int32_t kKeptCameraRows = 256;

}  // namespace

std::atomic<bool> VekZWBCalc::s_bShareCameraTables{true};

bool VekZWBCalc::InGainBox(double red, double blue) const {
  return red >= m_MinGain.x && red <= m_MaxGain.x && blue >= m_MinGain.y && blue <= m_MaxGain.y;
}

// Stores values as the checks proceed, so a result of -1 can leave new values beside earlier ones.
// The limits are settled before the reference values because those are tested against them.
int16_t VekZWBCalc::Init(const _VEKZVECTOR2& refGains, const double& refKelvin, const double& refTint,
                         const _VEKZVECTOR2* prims, const _VEKZVECTOR2* minGains, const _VEKZVECTOR2* maxGains,
                         const double* minKelvin, const double* maxKelvin, const double* minTint,
                         const double* maxTint, int32_t n, const _VEKZVECTOR2* gains, const double* kelvins,
                         const double* tints) {
  m_MinGain = minGains ? *minGains : _VEKZVECTOR2{0, 0};
  m_MaxGain = maxGains ? *maxGains : _VEKZVECTOR2{9.9, 9.9};
  if (!(WBLength(m_MinGain) < WBLength(m_MaxGain))) return -1;
  m_MinKelvin = minKelvin ? *minKelvin : 2000;
  m_MaxKelvin = maxKelvin ? *maxKelvin : 90000;
  m_MinTint = minTint ? *minTint : -0.05;
  m_MaxTint = maxTint ? *maxTint : 0.05;
  if (!(m_MinKelvin >= 1600 && m_MinKelvin < m_MaxKelvin && m_MinTint >= -0.15 && m_MaxTint <= 0.15 &&
        m_MinTint < m_MaxTint))
    return -1;
  if (!InGainBox(refGains.x, refGains.y)) return -1;
  m_RefGain = refGains;
  if (!(refKelvin >= m_MinKelvin && refKelvin <= m_MaxKelvin)) return -1;
  m_RefKelvin = refKelvin;
  if (!(refTint >= m_MinTint && refTint <= m_MaxTint)) return -1;
  m_RefTint = refTint;
  _VEKZVECTOR2 white;
  if (VekZColorCIE::Kelvin2xy(&white, refKelvin, refTint) != 0) return -1;
  m_RefWhite = white;
  if (!prims) return -1;
  for (int i = 0; i < 3; ++i) m_Prims[i] = prims[i];

  // With a count of 0 the kelvin conversions pass values through unchanged and never look at the
  // curves.
  if (n == 0) {
    m_PointCount = 0;
    return 0;
  }
  if (n < 0 || n == 1 || !gains || !kelvins) return -1;
  if (n > 2147483647 - 2) return -1;
  if (!s_bShareCameraTables.load(std::memory_order_relaxed) || n > kKeptCameraRows)
    return InitCameraTable(n, gains, kelvins, tints);
  // The curves depend on the rows and on the reference gains, primaries and white alone.
  VekZTableCacheKey key;
  SharedWBCameraTable kept;
  try {
    // Room for ten gain, white and primary values, the row count and the tint flag, then four
    // numbers a row: 60 entries for 12 rows. Anything else InitCameraTable comes to depend on must
    // join the key, or a calculator would receive the curves of a different set-up.
    key.Reserve(12 + 4 * static_cast<size_t>(n));
    key.Add(&m_RefGain.x, 2);
    key.Add(&m_RefWhite.x, 2);
    key.Add(&m_Prims[0].x, 6);
    key.Add(int64_t{n});
    key.Add(int64_t{tints != nullptr});
    key.Add(&gains[0].x, 2 * static_cast<size_t>(n));
    key.Add(kelvins, static_cast<size_t>(n));
    if (tints) key.Add(tints, static_cast<size_t>(n));
    if (!WBCameraTables().Find(key, &kept)) kept = nullptr;
  } catch (const std::bad_alloc&) {
    return InitCameraTable(n, gains, kelvins, tints);
  }
  if (kept) {
    m_Camera2Internal.Share(kept->camera2Internal);
    m_Internal2Camera.Share(kept->internal2Camera);
    m_TintOffset.Share(kept->tintOffset);
    m_PointCount = kept->pointCount;
    return 0;
  }
  const int16_t status = InitCameraTable(n, gains, kelvins, tints);
  if (status != 0) return status;
  // This calculator already has its curves, so running out of memory while keeping a copy does not
  // matter.
  try {
    auto made = std::make_shared<WBCameraTable>();
    made->camera2Internal.Share(m_Camera2Internal);
    made->internal2Camera.Share(m_Internal2Camera);
    made->tintOffset.Share(m_TintOffset);
    made->pointCount = m_PointCount;
    WBCameraTables().Put(key, std::move(made));
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// Turns a preset row into a pair of mireds, the camera's own and the one computed from its gains,
// plus a tint offset, computed minus preset, placed at the camera's mired.
int16_t VekZWBCalc::InitCameraTable(int32_t n, const _VEKZVECTOR2* gains, const double* kelvins, const double* tints) {
  VekZBuffer<_VEKZVECTOR2> mireds, offsets;
  if (!mireds.NewFunc(n + 2, 1) || !offsets.NewFunc(n + 2, 1)) return -1;
  int32_t rows = 0;
  int16_t lastStatus = 0;
  for (int32_t i = 0; i < n; ++i) {
    double k = 0, tint = 0;
    lastStatus = VekZColorCIE::rgb2Kelvin(&k, Balanced(gains[i].x, gains[i].y), m_Prims, m_RefWhite, &tint);
    if (lastStatus != 0) continue;
    double cameraMired = 0, internalMired = 0;
    if (VekZColorCIE::Kelvin2Mired(&cameraMired, kelvins[i]) != 0 || VekZColorCIE::Kelvin2Mired(&internalMired, k) != 0)
      continue;
    mireds[rows] = {cameraMired, internalMired};
    // Without a tint array, or with a preset tint of -10, the offset is zero.
    offsets[rows] = {cameraMired, (tints && tints[i] != -10) ? tint - tints[i] : 0.0};
    ++rows;
  }
  if (lastStatus != 0) return lastStatus;
  // Fewer than two accepted rows switch the correction off, and that counts as success.
  if (rows < 2) {
    m_PointCount = 0;
    m_Camera2Internal.SetPoint(nullptr, 0, 0);
    m_Internal2Camera.SetPoint(nullptr, 0, 0);
    m_TintOffset.SetPoint(nullptr, 0, 0);
    return 0;
  }
  // The two added points stand for no correction at 0 and 640 mired. 640 mired is 1562.5 K, just
  // below the 1600 K floor that Init enforces, so the permitted temperatures lie between them.
  mireds[rows] = {0, 0};
  mireds[rows + 1] = {640, 640};
  offsets[rows] = {0, 0};
  offsets[rows + 1] = {640, 0};
  int16_t status = m_Camera2Internal.SetPoint(mireds.GetPtr(), rows + 2, 1);
  if (status == 0) status = m_TintOffset.SetPoint(offsets.GetPtr(), rows + 2, 1);
  // Must come after the forward curve is set, since it is derived from it.
  if (status == 0) status = m_Internal2Camera.SetReverse(m_Camera2Internal);
  if (status != 0) return status;
  m_PointCount = rows + 2;
  return 0;
}

// Both curves are looked up by the camera's mired. 5000 K is 200 mired; if the curve answers 210,
// the result is 1000000 / 210, about 4762 K, and the offset found at 200 is added to the tint.
int16_t VekZWBCalc::ConvertToInternalKelvin(double* internalKelvin, double* internalTint, double kelvin,
                                            double tint) const {
  double k = kelvin, t = tint;
  if (m_PointCount >= 1) {
    if (!(kelvin > 0)) return -1;
    const double m = 1000000 / kelvin;
    const double mi = m_Camera2Internal.Convert(m, 0);
    if (!(mi > 0)) return -1;
    k = 1000000 / mi;
    t = tint + m_TintOffset.Convert(m, 0);
  }
  if (internalKelvin) *internalKelvin = k;
  if (internalTint) *internalTint = t;
  return 0;
}

int16_t VekZWBCalc::ConvertToCameraKelvin(double* kelvin, double* tint, double internalKelvin,
                                          double internalTint) const {
  double k = internalKelvin, t = internalTint;
  if (m_PointCount >= 1) {
    if (!(internalKelvin > 0)) return -1;
    const double m = m_Internal2Camera.Convert(1000000 / internalKelvin, 0);
    if (!(m > 0)) return -1;
    k = 1000000 / m;
    // The offset is read at the camera mired just found, the same key the forward direction uses,
    // so what was added there is taken off here.
    t = internalTint - m_TintOffset.Convert(m, 0);
  }
  if (kelvin) *kelvin = k;
  if (tint) *tint = t;
  return 0;
}

int16_t VekZWBCalc::Kelvin2WB(double* red, double* blue, double kelvin, double tint) const {
  double k = 0, t = 0;
  const int16_t status = ConvertToInternalKelvin(&k, &t, kelvin, tint);
  if (status != 0) return status;
  return Kelvin2WBInternal(red, blue, k, t);
}

// A gain is the reference gain times green over the channel: with reference gains 2 and 1.5 and
// rgb (0.8, 1, 1.25), red is 2.5 and blue 1.2. A result outside the gain box fails and is not
// clamped. Both outputs may be null, which TintUsable relies on.
int16_t VekZWBCalc::Kelvin2WBInternal(double* red, double* blue, double internalKelvin, double internalTint) const {
  _VEKZVECTOR3 rgb;
  const int16_t status = VekZColorCIE::Kelvin2rgb(&rgb, m_Prims, m_RefWhite, internalKelvin, internalTint);
  if (status != 0) return status;
  if (WBIsZero(rgb.x) || WBIsZero(rgb.z)) return -1;
  const double r = rgb.y * m_RefGain.x / rgb.x, b = rgb.y * m_RefGain.y / rgb.z;
  if (!InGainBox(r, b)) return -1;
  if (red) *red = r;
  if (blue) *blue = b;
  return 0;
}

int16_t VekZWBCalc::WB2Kelvin(double* kelvin, double red, double blue, double* tint) const {
  double k = 0, t = 0;
  const int16_t status = WB2KelvinInternal(&k, red, blue, &t);
  if (status != 0) return status;
  return ConvertToCameraKelvin(kelvin, tint, k, t);
}

int16_t VekZWBCalc::WB2KelvinInternal(double* internalKelvin, double red, double blue, double* internalTint) const {
  return VekZColorCIE::rgb2Kelvin(internalKelvin, Balanced(red, blue), m_Prims, m_RefWhite, internalTint);
}

int16_t VekZWBCalc::WB2xy(_VEKZVECTOR2* xy, double red, double blue) const {
  _VEKZVECTOR2 r;
  const int16_t status = VekZColorCIE::rgb2xy(&r, Balanced(red, blue), m_Prims, m_RefWhite);
  if (status != 0) return status;
  if (xy) *xy = r;
  return 0;
}

int16_t VekZWBCalc::xy2WB(double* red, double* blue, const _VEKZVECTOR2& xy, bool clamp) const {
  _VEKZVECTOR3 rgb;
  const int16_t status = VekZColorCIE::xy2rgb(&rgb, xy, m_Prims, m_RefWhite);
  if (status != 0) return status;
  // Refused even when clamp is set, as clamping only covers gains that leave the box.
  if (rgb.x < 0 || rgb.y < 0 || rgb.z < 0) return -1;
  if (WBIsZero(rgb.x) || WBIsZero(rgb.z)) return -1;
  double r = rgb.y * m_RefGain.x / rgb.x, b = rgb.y * m_RefGain.y / rgb.z;
  if (!InGainBox(r, b)) {
    if (!clamp) return -1;
    // Each gain is limited on its own, so a clamped pair may no longer correspond to xy.
    r = std::max(m_MinGain.x, std::min(r, m_MaxGain.x));
    b = std::max(m_MinGain.y, std::min(b, m_MaxGain.y));
  }
  if (red) *red = r;
  if (blue) *blue = b;
  return 0;
}

bool VekZWBCalc::TintUsable(double kelvin, double tint) const {
  double k = 0, t = 0;
  return ConvertToInternalKelvin(&k, &t, kelvin, tint) == 0 && Kelvin2WBInternal(nullptr, nullptr, k, t) == 0;
}

// Finds the usable tint range in two stages: samples across the limits give the lowest and highest
// usable tint, then bisection refines each edge. With limits -0.05 and 0.05 the step is 0.01; if
// tints from -0.034 up are usable, c is -0.03 and the search runs between -0.04 and -0.03.
int16_t VekZWBCalc::Kelvin2DeltaBlackBodyMinMax(double* minTint, double* maxTint, double kelvin, double tol) const {
  // A bisection ends only when its interval is at most tol wide: tol must be positive.
  if (!(tol > 0)) return -1;
  const double lowest = m_MinTint, highest = m_MaxTint;
  const double step = (highest - lowest) / 10;
  // These start values lie beyond the 0.15 tint limit and in reverse order, so the c <= d test
  // fails when no sample is usable.
  double c = 1, d = -1;
  for (int i = 0; i <= 10; ++i) {
    const double t = lowest + i * step;
    if (t > highest) break;
    if (TintUsable(kelvin, t)) {
      c = t;
      break;
    }
  }
  for (int i = 0; i <= 10; ++i) {
    const double t = highest - i * step;
    if (t < lowest) break;
    if (TintUsable(kelvin, t)) {
      d = t;
      break;
    }
  }
  if (!(c <= d)) return -1;
  // Each bisection also ends when its midpoint no longer moves (an interval of one step of
  // the double format), so a tol below that cannot keep it going.
  double low = c;
  if (!(std::fabs(c - lowest) <= std::fabs(lowest * 1e-10))) {
    // The sample one step below c was refused, so hi stays the usable side throughout and is the
    // one returned.
    double lo = c - step, hi = c;
    while (hi - lo > tol) {
      const double mid = (lo + hi) / 2;
      if (mid <= lo || mid >= hi) break;
      if (TintUsable(kelvin, mid)) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    low = hi;
  }
  double high = d;
  if (!(std::fabs(d - highest) <= std::fabs(highest * 1e-10))) {
    // Mirrors the lower edge: here lo is the usable side and becomes the result.
    double lo = d, hi = d + step;
    while (hi - lo > tol) {
      const double mid = (lo + hi) / 2;
      if (mid <= lo || mid >= hi) break;
      if (TintUsable(kelvin, mid)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    high = lo;
  }
  if (minTint) *minTint = std::clamp(low, lowest, highest);
  if (maxTint) *maxTint = std::clamp(high, lowest, highest);
  return 0;
}
