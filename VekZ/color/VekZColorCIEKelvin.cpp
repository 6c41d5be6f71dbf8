// The colour-temperature half of the colorimetry: the black-body locus with its
// isotemperature lines, conversions between temperature and tint and chromaticity, the CIE
// daylight locus and the WD/GF offset model with its search.
#include <algorithm>
#include <cmath>

#include "VekZBase.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"

// Each row holds a reciprocal temperature in mired, the u and v of the black-body locus there, and
// the reciprocal of the isotemperature line's slope dv/du. The rows must rise in even steps of 10,
// because Mired2uv finds its row by dividing. The last row's negative mired ends the count and is
// never used as data.
const double VekZColorCIE::m_BlackBodyTbl[66][4] = {
    {0, 0.180046, 0.263577, -4.09562},
    {10, 0.180638, 0.265948, -3.9133},
    {20, 0.181309, 0.268506, -3.71055},
    {30, 0.182067, 0.271236, -3.49513},
    {40, 0.182919, 0.274118, -3.2742},
    {50, 0.183872, 0.277131, -3.05386},
    {60, 0.184932, 0.280251, -2.8389},
    {70, 0.186103, 0.283452, -2.63279},
    {80, 0.187389, 0.286709, -2.43778},
    {90, 0.188792, 0.289997, -2.25517},
    {100, 0.190312, 0.293293, -2.08544},
    {110, 0.191949, 0.296575, -1.92856},
    {120, 0.193701, 0.299825, -1.78409},
    {130, 0.195566, 0.303025, -1.65136},
    {140, 0.19754, 0.306162, -1.52956},
    {150, 0.199619, 0.309223, -1.41784},
    {160, 0.201799, 0.312199, -1.31534},
    {170, 0.204074, 0.315083, -1.22121},
    {180, 0.20644, 0.317868, -1.13468},
    {190, 0.208891, 0.32055, -1.05503},
    {200, 0.211423, 0.323126, -0.981592},
    {210, 0.21403, 0.325595, -0.913771},
    {220, 0.216706, 0.327956, -0.851035},
    {230, 0.219449, 0.330208, -0.792904},
    {240, 0.222251, 0.332354, -0.739154},
    {250, 0.22511, 0.334393, -0.688801},
    {260, 0.22802, 0.336329, -0.642113},
    {270, 0.230978, 0.338163, -0.598586},
    {280, 0.233979, 0.339897, -0.557953},
    {290, 0.23702, 0.341536, -0.519975},
    {300, 0.240097, 0.34308, -0.484439},
    {310, 0.243206, 0.344534, -0.451151},
    {320, 0.246345, 0.345901, -0.419941},
    {330, 0.249511, 0.347183, -0.390652},
    {340, 0.252699, 0.348384, -0.363145},
    {350, 0.255909, 0.349508, -0.337292},
    {360, 0.259136, 0.350557, -0.312978},
    {370, 0.262379, 0.351534, -0.290097},
    {380, 0.265635, 0.352443, -0.268554},
    {390, 0.268902, 0.353287, -0.248261},
    {400, 0.272179, 0.354069, -0.229137},
    {410, 0.275462, 0.354791, -0.211108},
    {420, 0.27875, 0.355457, -0.194104},
    {430, 0.282042, 0.35607, -0.178063},
    {440, 0.285335, 0.356631, -0.162926},
    {450, 0.288629, 0.357144, -0.148638},
    {460, 0.291922, 0.357611, -0.135149},
    {470, 0.295211, 0.358034, -0.122412},
    {480, 0.298497, 0.358417, -0.110382},
    {490, 0.301778, 0.35876, -0.099019},
    {500, 0.305053, 0.359066, -0.088284},
    {510, 0.308318, 0.359338, -0.078141},
    {520, 0.311578, 0.359577, -0.068557},
    {530, 0.314828, 0.359785, -0.059499},
    {540, 0.318068, 0.359964, -0.050939},
    {550, 0.321297, 0.360115, -0.042848},
    {560, 0.324514, 0.36024, -0.0352},
    {570, 0.327718, 0.360342, -0.02797},
    {580, 0.330909, 0.36042, -0.021135},
    {590, 0.334087, 0.360477, -0.014673},
    {600, 0.33725, 0.360513, -0.008564},
    {610, 0.340397, 0.360531, -0.002787},
    {620, 0.34353, 0.360531, 0.002674},
    {630, 0.346646, 0.360515, 0.007839},
    {640, 0.349746, 0.360483, 0.012722},
    {-1, 0, 0, 0},
};
VekZCnvPolyLine VekZColorCIE::m_Mired2u;
VekZCnvPolyLine VekZColorCIE::m_Mired2v;
// Entry k is the point where the isotemperature lines of rows k and k + 1 meet, so there is one
// entry fewer than there are rows.
VekZBuffer<_VEKZVECTOR2> VekZColorCIE::m_CrossingPoint;
// Set only as the last step of Init, so a failed Init can be called again.
uint8_t VekZColorCIE::m_bInit = 0;

namespace {

constexpr double kWDScale = 119.596295682795;
constexpr double kWDOffset = 938.816355140135;
// Equals kWDScale / kWDOffset, so a WD of 0 shifts u by nothing. As WD grows, the shift approaches
// minus this value without reaching it, which is why the inverse formulas need du + kDuLimit above
// 0.
constexpr double kDuLimit = 0.127390511496727;
constexpr double kGFScale = 1.5626e-5;

bool KelvinIsZero(double d) { return std::fabs(d) <= VekZMath::m_allowance; }

// The library's start-up builds the locus tables (the base cannot call up into this folder).
const bool kKelvinStartUp = VekZBase::AddStartUpHook(&VekZColorCIE::Init);

int32_t KelvinRowCount() {
  int32_t n = 0;
  while (VekZColorCIE::m_BlackBodyTbl[n][0] >= 0) ++n;
  return n;
}

// The unit isotemperature direction of a row: perpendicular to the locus, v never negative.
_VEKZVECTOR2 KelvinIsoDirection(int32_t k) {
  // In row 0, h = 1 / -4.09562 = -0.244, so the second form applies and gives about (-0.971,
  // 0.237). The slope changes sign between mired 610 and 620; choosing the sign by h keeps
  // neighbouring directions on the same side of the locus there.
  const double h = 1 / VekZColorCIE::m_BlackBodyTbl[k][3];
  const double l = std::sqrt(h * h + 1);
  return h >= 0 ? _VEKZVECTOR2{1 / l, h / l} : _VEKZVECTOR2{-1 / l, -h / l};
}

// The unit vector from a to b; the zero vector when they coincide.
_VEKZVECTOR2 KelvinUnitFromTo(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  const double du = b.x - a.x, dv = b.y - a.y;
  const double len = std::sqrt(du * du + dv * dv);
  if (len == 0) return {0, 0};
  return {du / len, dv / len};
}

bool KelvinTablesReady() {
  return VekZColorCIE::m_bInit && VekZColorCIE::m_CrossingPoint.GetCount() > 0 &&
         VekZColorCIE::m_Mired2u.GetCount() >= 2 && VekZColorCIE::m_Mired2v.GetCount() >= 2;
}

}  // namespace

// Fills the two mired curves and the crossing points from the table. A second call after success
// does nothing.
int16_t VekZColorCIE::Init() {
  if (m_bInit) return 0;
  const int32_t n = KelvinRowCount();
  VekZBuffer<_VEKZVECTOR2> mu, mv, mc, md;
  if (!mu.NewFunc(n, 1) || !mv.NewFunc(n, 1) || !mc.NewFunc(n, 1) || !md.NewFunc(n, 1)) return -1;
  for (int32_t k = 0; k < n; ++k) {
    const double m = m_BlackBodyTbl[k][0];
    const _VEKZVECTOR2 d = KelvinIsoDirection(k);
    mu[k] = {m, m_BlackBodyTbl[k][1]};
    mv[k] = {m, m_BlackBodyTbl[k][2]};
    mc[k] = {m, d.x};
    md[k] = {m, d.y};
  }
  int16_t status = m_Mired2u.SetPoint(mu.GetPtr(), n, 0);
  if (status == 0) status = m_Mired2v.SetPoint(mv.GetPtr(), n, 0);
  if (status != 0) return status;
  if (!m_CrossingPoint.NewFunc(n - 1, 1)) return -1;
  for (int32_t k = 0; k + 1 < n; ++k) m_CrossingPoint[k] = {0, 0};
  for (int32_t k = 0; k + 1 < n; ++k) {
    const double Ck = mc[k].y, Dk = md[k].y, Ck1 = mc[k + 1].y, Dk1 = md[k + 1].y;
    // Solves q[k] - s * d[k] = q[k+1] - s1 * d[k+1], where q is a row's locus point and d its
    // direction. Here s and s1 are the distances back from the locus to the common point.
    const double det = Ck1 * Dk - Ck * Dk1;
    if (det == 0) {
      // Parallel lines have no crossing. The emptied buffer makes KelvinTablesReady refuse the
      // conversions.
      m_CrossingPoint.DeleteFunc();
      return -10101;
    }
    const double du = m_BlackBodyTbl[k][1] - m_BlackBodyTbl[k + 1][1];
    const double dv = m_BlackBodyTbl[k][2] - m_BlackBodyTbl[k + 1][2];
    const double s = (-Dk1 * du + Ck1 * dv) / det;
    const double s1 = (-Dk * du + Ck * dv) / det;
    // A crossing must lie behind both rows, opposite to their directions. At the first that does
    // not, or is NaN, the loop ends and the remaining entries stay at the origin.
    if (!(s >= 0) || !(s1 >= 0)) break;
    m_CrossingPoint[k] = {m_BlackBodyTbl[k][1] - s * Ck, m_BlackBodyTbl[k][2] - s * Dk};
  }
  m_bInit = 1;
  return 0;
}

int16_t VekZColorCIE::Kelvin2Mired(double* out, double kelvin) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(kelvin > 0)) return -1;
  if (out) *out = 1000000 / kelvin;
  return 0;
}

// The reciprocal is its own inverse: 6500 K gives about 153.85 mired, and 153.85 mired gives 6500
// K again.
int16_t VekZColorCIE::Mired2Kelvin(double* out, double mired) { return Kelvin2Mired(out, mired); }

// Tries the segments from the lowest mired up and takes the first whose chord is met by the line
// from its crossing point through uv. That line turns gradually from one row's isotemperature line
// into the next, which makes the result continuous across segments. Returns -1, with the outputs
// untouched, when no segment fits.
int16_t VekZColorCIE::uv2Mired(double* mired, const _VEKZVECTOR2& uv, double* delta) {
  if (!KelvinTablesReady()) return -1;
  const int32_t segments = m_CrossingPoint.GetCount();
  for (int32_t k = 0; k < segments; ++k) {
    const _VEKZVECTOR2 q0 = {m_BlackBodyTbl[k][1], m_BlackBodyTbl[k][2]};
    const _VEKZVECTOR2 q1 = {m_BlackBodyTbl[k + 1][1], m_BlackBodyTbl[k + 1][2]};
    _VEKZVECTOR2 e = KelvinUnitFromTo(m_CrossingPoint[k], uv);
    const double cu0 = q0.x - q1.x, cv0 = q0.y - q1.y;
    const double dist = std::sqrt(cu0 * cu0 + cv0 * cv0);
    if (!(dist > 0)) continue;
    const double cu = cu0 / dist, cv = cv0 / dist;
    // n = (cv, -cu) points to the green side.
    if (e.x * cv - e.y * cu < 0) e = {-e.x, -e.y};
    // Writes uv as q1 + a * c + b * e, with c the unit chord from q1 to q0. So a is the distance
    // along the chord and b the signed distance from it, positive on the green side. A zero
    // determinant also covers uv lying on the crossing point, where e is the zero vector.
    const double det = cu * e.y - e.x * cv;
    if (det == 0) continue;
    const double wu = uv.x - q1.x, wv = uv.y - q1.y;
    const double a = (wu * e.y - wv * e.x) / det;
    const double b = (cu * wv - cv * wu) / det;
    // The small tolerance at both ends keeps a point on a shared isotemperature line from falling
    // between two segments.
    if (a >= -1e-10 && a <= dist + std::fabs(dist * 1e-10)) {
      // Since a is measured from q1, it weights row k. Between mired 150 and 160, a = dist / 4
      // gives 150 * 0.25 + 160 * 0.75 = 157.5.
      if (mired) *mired = (m_BlackBodyTbl[k][0] * a + m_BlackBodyTbl[k + 1][0] * (dist - a)) / dist;
      if (delta) *delta = b;
      return 0;
    }
  }
  return -1;
}

int16_t VekZColorCIE::uv2Kelvin(double* kelvin, const _VEKZVECTOR2& uv, double* delta) {
  double m = 0, d = 0;
  const int16_t status = uv2Mired(&m, uv, &d);
  if (status != 0) return status;
  // Mired 0 is a valid end of the table but stands for an infinite temperature, so it has no
  // kelvin value.
  if (!(m > 0)) return -1;
  if (kelvin) *kelvin = 1000000 / m;
  if (delta) *delta = d;
  return 0;
}

int16_t VekZColorCIE::xy2Mired(double* mired, const _VEKZVECTOR2& xy, double* delta) {
  _VEKZVECTOR2 uv;
  if (xy2uv(&uv, xy) != 0) return -1;
  return uv2Mired(mired, uv, delta);
}

int16_t VekZColorCIE::xy2Kelvin(double* kelvin, const _VEKZVECTOR2& xy, double* delta) {
  _VEKZVECTOR2 uv;
  if (xy2uv(&uv, xy) != 0) return -1;
  return uv2Kelvin(kelvin, uv, delta);
}

int16_t VekZColorCIE::rgb2Kelvin(double* kelvin, const _VEKZVECTOR3& rgb, const _VEKZVECTOR2 prims[3],
                                 const _VEKZVECTOR2& white, double* delta) {
  _VEKZVECTOR2 xy;
  const int16_t status = rgb2xy(&xy, rgb, prims, white);
  if (status != 0) return status;
  return xy2Kelvin(kelvin, xy, delta);
}

// The counterpart of uv2Mired: takes the locus point for the mired value and moves it by delta
// along the line from the segment's crossing point. The limits 0 and 640 are the table's first and
// last rows, so Kelvin2uv accepts nothing below 1562.5 K.
int16_t VekZColorCIE::Mired2uv(_VEKZVECTOR2* uv, double mired, double delta) {
  if (!(mired >= 0 && mired <= 640) || !KelvinTablesReady()) return -1;
  const _VEKZVECTOR2 p = {m_Mired2u.Convert(mired, 0), m_Mired2v.Convert(mired, 0)};
  // The small addition keeps a quotient that rounding left just under a whole number in the
  // segment it belongs to.
  const double f = std::floor(mired / m_BlackBodyTblMiredStep + 1e-10);
  const int32_t last = m_CrossingPoint.GetCount() - 1;
  // Mired 640 would give index 64, but the last segment is 63, so the end point uses the segment
  // before it.
  const int32_t i = std::clamp(VekZMath::ClampToLong(f), int32_t{0}, last);
  const _VEKZVECTOR2 e = KelvinUnitFromTo(m_CrossingPoint[i], p);
  if (uv) *uv = {p.x + delta * e.x, p.y + delta * e.y};
  return 0;
}

int16_t VekZColorCIE::Kelvin2uv(_VEKZVECTOR2* uv, double kelvin, double delta) {
  if (!(kelvin > 0)) return -1;
  return Mired2uv(uv, 1000000 / kelvin, delta);
}

int16_t VekZColorCIE::Mired2xy(_VEKZVECTOR2* xy, double mired, double delta) {
  _VEKZVECTOR2 uv;
  const int16_t status = Mired2uv(&uv, mired, delta);
  if (status != 0) return status;
  _VEKZVECTOR2 r;
  if (uv2xy(&r, uv) != 0) return -1;
  if (xy) *xy = r;
  return 0;
}

int16_t VekZColorCIE::Kelvin2xy(_VEKZVECTOR2* xy, double kelvin, double delta) {
  if (!(kelvin > 0)) return -1;
  return Mired2xy(xy, 1000000 / kelvin, delta);
}

int16_t VekZColorCIE::Kelvin2rgb(_VEKZVECTOR3* rgb, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white,
                                 double kelvin, double delta) {
  _VEKZVECTOR2 xy;
  const int16_t status = Kelvin2xy(&xy, kelvin, delta);
  if (status != 0) return status;
  _VEKZVECTOR3 r;
  const int16_t s2 = xy2rgb(&r, xy, prims, white);
  if (s2 != 0) return s2;
  if (rgb) *rgb = r;
  return 0;
}

// Computes x by the CIE daylight polynomials in 1000 / kelvin and y from x. For 6500 K this gives
// about (0.3128, 0.3292). Exactly 7000 K takes the second polynomial, and the limits allow a
// relative rounding error of 1e-10.
int16_t VekZColorCIE::CalcxyDaylight(_VEKZVECTOR2* xy, double kelvin) {
  if (!(kelvin >= 3000 - std::fabs(3000 * 1e-10) && kelvin <= 25000 + std::fabs(25000 * 1e-10))) return -1;
  const double a = 1000 / kelvin;
  const double x = kelvin < 7000 ? -4.607 * a * a * a + 2.9678 * a * a + 0.09911 * a + 0.244063
                                 : -2.0064 * a * a * a + 1.9018 * a * a + 0.24748 * a + 0.23704;
  if (xy) *xy = {x, -3 * x * x + 2.87 * x - 0.275};
  return 0;
}

// Gives the distance of the daylight locus from the black-body locus by passing the daylight point
// through uv2Mired and dropping the mired. Below 3000 K it sets delta to 0 but still returns -1;
// above 25000 K it fails without writing delta.
int16_t VekZColorCIE::CalcDeltaBlackBodyDaylight(double* delta, double kelvin) {
  if (kelvin < 3000) {
    if (delta) *delta = 0;
    return -1;
  }
  _VEKZVECTOR2 xy, uv;
  int16_t status = CalcxyDaylight(&xy, kelvin);
  if (status != 0) return status;
  if (xy2uv(&uv, xy) != 0) return -1;
  return uv2Mired(nullptr, uv, delta);
}

// WD alone sets the shift in u, while the shift in v also depends on GF and vanishes at GF = 1. WD
// 1000 with GF 0 gives about (-0.0657, -0.0156).
int16_t VekZColorCIE::CalcWDGF2uvDelta(_VEKZVECTOR2* duv, double WD, double GF) {
  if (!duv) return -1;
  *duv = {kWDScale / (WD + kWDOffset) - kDuLimit, -kGFScale * WD * (1 - GF)};
  return 0;
}

int16_t VekZColorCIE::CalcuvDelta2WDGF(double* WD, double* GF, const _VEKZVECTOR2& duv) {
  if (!WD || !GF) return -1;
  // With no shift in u, WD is 0 and GF cannot be solved for, so both are reported as 0 whatever
  // duv.y is.
  if (KelvinIsZero(duv.x)) {
    *WD = 0;
    *GF = 0;
    return 0;
  }
  // A positive WD only lowers u. From here on wd is above 0, which the division for GF relies on.
  if (duv.x >= 0) return -1;
  const double x = duv.x + kDuLimit;
  if (x <= 0 || KelvinIsZero(x)) return -1;
  const double wd = kWDScale / x - kWDOffset;
  *WD = wd;
  *GF = duv.y / (kGFScale * wd) + 1;
  return 0;
}

int16_t VekZColorCIE::CalcWDGF2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR2& xy0, double WD, double GF) {
  _VEKZVECTOR2 uv, d, r;
  if (xy2uv(&uv, xy0) != 0) return -1;
  // The status can be ignored, because this call fails only on a null output.
  CalcWDGF2uvDelta(&d, WD, GF);
  if (uv2xy(&r, {uv.x + d.x, uv.y + d.y}) != 0) return -1;
  if (xy) *xy = r;
  return 0;
}

// Looks for a light source near the daylight locus and a WD/GF pair that together give xy. Each
// output may be null, and none is written unless an answer is found.
int16_t VekZColorCIE::Calcxy2DaylightWDGF(double* WD, double* GF, double* T, double* D, const _VEKZVECTOR2& xy,
                                           int32_t n) {
  _VEKZVECTOR2 target;
  if (xy2uv(&target, xy) != 0) return -1;
  auto answer = [&](double wd, double gf, double t, double d) {
    if (WD) *WD = wd;
    if (GF) *GF = gf;
    if (T) *T = t;
    if (D) *D = d;
    return int16_t{0};
  };
  double mired = 0, delta = 0;
  if (uv2Mired(&mired, target, &delta) == 0 && mired > 0) {
    const double k = 1000000 / mired;
    // A colour up to 10000 K that is no more than 0.015 above the black-body locus is taken as a
    // plain light source, with WD and GF 0.
    if (k <= 10000 && delta <= 0.015) return answer(0, 0, k, delta);
  }
  // The search starts at 6500 K; extra is the offset added to daylight's own delta. A pass that
  // finds no solution leaves wd and gf at their last values, and those then choose the next step.
  double t = 6500, extra = 0, wd = 0, gf = 0;
  for (int32_t i = 0;; ++i) {
    double dd = 0;
    // Daylight has a delta only from 3000 to 25000 K, so a step that takes t outside that range
    // ends the search here.
    if (CalcDeltaBlackBodyDaylight(&dd, t) != 0) return -1;
    const double d = extra + dd;
    bool computed = false;
    _VEKZVECTOR2 c;
    if (t > 0 && Mired2uv(&c, 1000000 / t, d) == 0) {
      const double du = target.x - c.x, dv = target.y - c.y;
      if (KelvinIsZero(du)) {
        wd = 0;
        gf = 0;
        computed = true;
      } else if (du < 0) {
        // The same solution as in CalcuvDelta2WDGF, taken from the shift between the trial source
        // c and the target.
        const double x = du + kDuLimit;
        if (x > 0 && !KelvinIsZero(x)) {
          wd = kWDScale / x - kWDOffset;
          gf = dv / (kGFScale * wd) + 1;
          computed = true;
        }
      }
    }
    if (computed && wd <= 3000 && gf >= -2 && gf <= 2) return answer(wd, gf, t, d);
    // This exit comes before the divisions by n below, so an n of 0 or less gives one trial and no
    // division by zero. Otherwise up to n + 1 trials are made.
    if (i >= n || t <= 3000 + std::fabs(3000 * 1e-10) || t >= 90000 - std::fabs(90000 * 1e-10) || t <= 0) return -1;
    double m = 1000000 / t;
    // GF out of range is first corrected by moving the source across the locus, while d is within
    // its limits. After that the temperature moves: hotter when WD is too large or GF too low,
    // cooler otherwise. With n = 5 a cooler step adds 20 mired, so 6500 K becomes about 5752 K.
    if (gf > 2 && d <= 0.03) {
      extra += std::max(0.03 / n, 0.004);
    } else if (gf < -2 && d >= -0.01) {
      extra -= std::max(0.01 / n, 0.002);
    } else if (wd > 3000 || gf < -2) {
      m -= std::max(100.0 / n, 10.0);
    } else {
      m += std::max(100.0 / n, 10.0);
    }
    t = (m > 0 && !KelvinIsZero(m)) ? std::min(90000.0, 1000000 / m) : 90000;
  }
}
