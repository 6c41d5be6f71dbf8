#include "VekZDistortionCnv.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <new>
#include <vector>

#include "VekZMath.h"
#include "VekZStringEx2.h"

namespace {

// floor(v + 0.5) within the 32-bit range (not-a-number as 0).
int32_t DistortionNearest(double v) {
  if (!(v == v)) return 0;
  const double r = std::floor(v + 0.5);
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// The low 32 bits of a 64-bit value.
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Wrapping 32-bit arithmetic.
inline int32_t WrapAdd(int32_t a, int32_t b) { return Low32(int64_t{a} + b); }
inline int32_t WrapMul(int32_t a, int32_t b) { return Low32(int64_t{a} * b); }
inline int32_t WrapNeg(int32_t a) { return Low32(-int64_t{a}); }
// The 64-bit product shifted right by 16, low 32 bits.
inline int32_t Mul16(int32_t a, int32_t b) { return Low32((int64_t{a} * b) >> 16); }
// Whole pixels squared of a 16.16 value.
inline int32_t SquareINT(int32_t v) {
  const int64_t t = v / 256;
  return Low32((t * t) >> 16);
}

constexpr double kFiveDegrees = 0.08726646259971647;

}  // namespace

// ---- the fixed-point scale table ----

namespace {

// The segment search of the scale table from the segment hint (updated to the segment found),
// and the 16.16 scale there.
inline int32_t DistortionScaleAt(const VekZCnvPolyLineHSIPoint* p, int32_t n, int32_t r2, int32_t* hint) {
  if (n < 2 || p == nullptr) return 65536;
  int32_t k = *hint >= 0 && *hint <= n - 2 ? *hint : (n - 1) / 2;
  int32_t lo = 0, hi = n - 2;
  for (;;) {
    if (r2 >= p[k].x) {
      if (k >= hi || r2 < p[k + 1].x) break;
      lo = k;
      k = (hi + k + 1) / 2;
    } else {
      if (lo >= k) break;
      if (r2 >= p[k - 1].x) {
        k = k - 1;
        break;
      }
      hi = k - 1;
      k = (lo + k - 1) / 2;
    }
  }
  *hint = k;
  return WrapAdd(p[k].y, Low32(((int64_t{r2} - p[k].x) * p[k].slope) >> 16));
}

}  // namespace

int32_t VekZDistortionScaleTable::Scale(int32_t r2) const {
  int32_t hint = lastSegment;
  const int32_t s = DistortionScaleAt(points.GetPtr(), count, r2, &hint);
  if (count >= 2 && points.GetPtr() != nullptr) lastSegment = hint;
  return s;
}

bool VekZDistortionScaleTable::KeysRiseNow() const {
  const VekZCnvPolyLineHSIPoint* p = points.GetPtr();
  if (p == nullptr) return false;
  // Every key read, without an early end: the loop runs in vector registers.
  int32_t fall = 0;
  for (int32_t k = 1; k < count - 1; ++k) fall |= p[k].x < p[k - 1].x;
  return fall == 0;
}

bool VekZDistortionScaleTable::KeysRise() const {
  const VekZCnvPolyLineHSIPoint* p = points.GetPtr();
  if (p != m_checkedPoints || count != m_checkedCount || keysVersion != m_checkedVersion) {
    m_checkedRise = KeysRiseNow();
    m_checkedPoints = p;
    m_checkedCount = count;
    m_checkedVersion = keysVersion;
  }
  return m_checkedRise;
}

int16_t VekZDistortionScaleTable::CopyFrom(const VekZDistortionScaleTable& other) {
  lastSegment = -1;
  ++keysVersion;
  if (other.count <= 1 || other.points.GetPtr() == nullptr) {
    points.DeleteFunc();
    count = 0;
    return 0;
  }
  VekZCnvPolyLineHSIPoint* p = points.NewFunc(other.count, 1);
  if (p == nullptr) {
    count = 0;
    return -1;
  }
  std::copy(other.points.GetPtr(), other.points.GetPtr() + other.count, p);
  count = other.count;
  return 0;
}

// ---- set-up ----

VekZDistortionCnv::VekZDistortionCnv() { m_Affin.CalcIntegerConvert(); }

VekZDistortionCnv::VekZDistortionCnv(const VekZDistortionCnv& other)
    : VekZObjContents(other),
      VekZDistortionCnvReader(other),
      m_DistortionCurve(other.m_DistortionCurve),
      m_o(other.m_o),
      m_ZoomFact(other.m_ZoomFact),
      m_RotateAng(other.m_RotateAng),
      m_bValidConvert(other.m_bValidConvert),
      m_Dst2SrcCurve(other.m_Dst2SrcCurve),
      m_Src2DstCurve(other.m_Src2DstCurve),
      m_od(other.m_od),
      m_oI(other.m_oI),
      m_odI(other.m_odI),
      m_bValidRotate(other.m_bValidRotate),
      m_sinI(other.m_sinI),
      m_cosI(other.m_cosI),
      m_bValidAffin(other.m_bValidAffin),
      m_Affin(other.m_Affin),
      m_bNoVectorLines(other.m_bNoVectorLines),
      m_bNoWideVectorLines(other.m_bNoWideVectorLines) {
  // A copy whose tables cannot be allocated keeps the double mappings only.
  if (m_Dst2SrcINTU.CopyFrom(other.m_Dst2SrcINTU) != 0 || m_Dst2SrcINTD.CopyFrom(other.m_Dst2SrcINTD) != 0)
    m_bValidConvert = 0;
}

VekZDistortionCnv::~VekZDistortionCnv() = default;

int16_t VekZDistortionCnv::Set(const double& diag2, const _VEKZVECTOR2& centre, const VekZCnvPolyLine* curve,
                               double strength, double zoom, double angle, const VekZAffin* affin) {
  m_o = centre;
  m_oI = {DistortionNearest(65536.0 * centre.x), DistortionNearest(65536.0 * centre.y)};
  m_od = centre;
  m_odI = {DistortionNearest(centre.x), DistortionNearest(centre.y)};
  m_bValidAffin = 0;
  if (affin != nullptr) {
    m_Affin = *affin;
    m_bValidAffin = 1;
    m_Affin.SetZoom(1.0 / zoom);
    zoom = 1.0;
  }
  m_ZoomFact = zoom;
  m_bValidConvert = 0;
  int16_t status = 0;
  if (curve != nullptr && curve->GetCount() >= 2 && std::fabs(strength) > VekZMath::m_allowance) {
    status = m_DistortionCurve.Set(*curve, 1.0, strength);
    if (status == 0) {
      const double r = std::sqrt(diag2) / 2.0;
      const int32_t n = m_DistortionCurve.GetCount();
      std::vector<_VEKZVECTOR2> radii(static_cast<size_t>(n)), dst2src(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        const _VEKZVECTOR2& p = m_DistortionCurve.GetPoint(i);
        radii[static_cast<size_t>(i)] = {r * p.x, (1.0 + p.y) * r * p.x};
        const double key = r * p.x / zoom;
        dst2src[static_cast<size_t>(i)] = {key * key, (1.0 + p.y) * zoom};
      }
      VekZCnvPolyLine forward, reverse;
      status = forward.SetPoint(radii.data(), n, 1);
      if (status == 0) status = reverse.SetReverse(forward);
      std::vector<_VEKZVECTOR2> src2dst;
      if (status == 0) {
        for (int32_t j = 0; j < reverse.GetCount(); ++j) {
          const _VEKZVECTOR2& q = reverse.GetPoint(j);  // x: source radius, y: corrected radius
          const double value = std::fabs(q.x) <= VekZMath::m_allowance ? 1.0 / zoom : q.y / q.x / zoom;
          src2dst.push_back({q.x * q.x, value});
        }
        status = m_Dst2SrcCurve.SetPoint(dst2src.data(), n, 1);
      }
      if (status == 0) status = m_Src2DstCurve.SetPoint(src2dst.data(), static_cast<int32_t>(src2dst.size()), 1);
      if (status == 0) {
        // The fixed-point table; without memory for it the curve is not put in force.
        const int32_t m = m_Dst2SrcCurve.GetCount();
        VekZCnvPolyLineHSIPoint* t = m_Dst2SrcINTU.points.NewFunc(m, 1);
        m_Dst2SrcINTU.lastSegment = -1;
        ++m_Dst2SrcINTU.keysVersion;
        if (t == nullptr) {
          m_Dst2SrcINTU.count = 0;
          status = -1;
        } else {
          std::fill(t, t + m, VekZCnvPolyLineHSIPoint{});
          for (int32_t k = 0; k + 1 < m; ++k) {
            const _VEKZVECTOR2& a = m_Dst2SrcCurve.GetPoint(k);
            const _VEKZVECTOR2& b = m_Dst2SrcCurve.GetPoint(k + 1);
            t[k].x = DistortionNearest(a.x);
            t[k].y = DistortionNearest(65536.0 * a.y);
            t[k].slope = b.x == a.x ? 0 : DistortionNearest((65536.0 * b.y - 65536.0 * a.y) * 65536.0 / (b.x - a.x));
          }
          m_Dst2SrcINTU.count = m;
          status = m_Dst2SrcINTD.CopyFrom(m_Dst2SrcINTU);
        }
      }
      if (status == 0) m_bValidConvert = 1;
    }
  } else {
    m_DistortionCurve.SetPoint(nullptr, 0, 0);
  }
  SetRotateAng(angle);
  return status;
}

int16_t VekZDistortionCnv::CreateDistortion(VekZCnvPolyLine* curve, double a, double b, double c) {
  if (curve == nullptr || !(a >= 0)) return -1;
  const double k2 = 0.4 * (a - 0.5);
  double k4 = 0.4 * b;
  if (k2 < 0) k4 = -k4;
  const double k2d = k2 - k4;
  _VEKZVECTOR2 points[50];
  points[0] = {0, 0};
  double d = 0;
  for (int32_t k = 1; k < 50; ++k) {
    const double x = 2.0 * k / 50.0;
    const double y = std::max(k2d * x * x + k4 * x * x * x * x, d / x - 1.0 + c);
    points[k] = {x, y};
    d = (1.0 + y) * x;
  }
  const int16_t status = curve->SetPoint(points, 50, 1);
  if (status != 0) curve->SetPoint(nullptr, 0, 0);
  return status;
}

int16_t VekZDistortionCnv::SetRotateAng(double angle) {
  m_bValidRotate = 0;
  if (std::fabs(angle) <= VekZMath::m_allowance) {
    m_RotateAng = 0;
    m_sinI = 0;
    m_cosI = 65536;
    return 0;
  }
  m_RotateAng = angle;
  const double f = m_bValidConvert ? 1.0 : m_ZoomFact;
  m_sinI = DistortionNearest(std::sin(angle) * 65536.0 * f);
  m_cosI = DistortionNearest(std::cos(angle) * 65536.0 * f);
  m_bValidRotate = 1;
  return 0;
}

int16_t VekZDistortionCnv::SetOffset(const _VEKZVECTOR2* offset) {
  m_od = offset != nullptr ? _VEKZVECTOR2{m_o.x + offset->x, m_o.y + offset->y} : m_o;
  m_odI = {DistortionNearest(m_od.x), DistortionNearest(m_od.y)};
  return 0;
}

bool VekZDistortionCnv::GetRotateAngle(double* angle) const {
  if (angle != nullptr) *angle = m_RotateAng;
  return m_bValidRotate != 0;
}

// ---- double mappings ----

_VEKZVECTOR2 VekZDistortionCnv::PointDst2Src(const _VEKZVECTOR2& p) const {
  _VEKZVECTOR2 v{p.x - m_od.x, p.y - m_od.y};
  if (m_bValidAffin) {
    v = m_Affin.Rconvert(v);
    // On the horizon the projective step divides by 0: the point lies where the fixed-point
    // rule puts it, far outside any source, rather than at an infinite or undefined place.
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return {kHorizonINT / 65536.0, kHorizonINT / 65536.0};
  }
  if (m_bValidRotate) {
    const double c = std::cos(m_RotateAng), s = std::sin(m_RotateAng);
    v = {v.x * c + v.y * s, -v.x * s + v.y * c};
  }
  const double scale = m_bValidConvert ? m_Dst2SrcCurve.Convert(v.x * v.x + v.y * v.y, 0) : m_ZoomFact;
  return {m_o.x + scale * v.x, m_o.y + scale * v.y};
}

_VEKZVECTOR2 VekZDistortionCnv::PointSrc2Dst(const _VEKZVECTOR2& q) const {
  _VEKZVECTOR2 v{q.x - m_o.x, q.y - m_o.y};
  const double c = std::cos(m_RotateAng), s = std::sin(m_RotateAng);
  if (m_bValidConvert) {
    const double k = m_Src2DstCurve.Convert(v.x * v.x + v.y * v.y, 0);
    v = {v.x * k, v.y * k};
    if (m_bValidRotate) v = {v.x * c - v.y * s, v.x * s + v.y * c};
  } else if (m_bValidRotate) {
    v = {v.x / m_ZoomFact, v.y / m_ZoomFact};
    v = {v.x * c - v.y * s, v.x * s + v.y * c};
  }
  if (m_bValidAffin) v = m_Affin.Convert(v);
  return {m_od.x + v.x, m_od.y + v.y};
}

namespace {

// The outline of rect around the centre (5 to 9 points), each edge split in four: 17 to 33
// points, each mapped by map.
template <class Map>
std::vector<_VEKZVECTOR2> DistortionOutline(const _VEKZRECTW& r, const _VEKZVECTOR2& c, Map&& map) {
  std::vector<_VEKZVECTOR2> outline;
  const bool cx = r.left < c.x && c.x < r.right, cy = r.top < c.y && c.y < r.bottom;
  outline.push_back({r.left, r.top});
  if (cx) outline.push_back({c.x, r.top});
  outline.push_back({r.right, r.top});
  if (cy) outline.push_back({r.right, c.y});
  outline.push_back({r.right, r.bottom});
  if (cx) outline.push_back({c.x, r.bottom});
  outline.push_back({r.left, r.bottom});
  if (cy) outline.push_back({r.left, c.y});
  outline.push_back({r.left, r.top});
  std::vector<_VEKZVECTOR2> mapped;
  for (size_t k = 0; k < outline.size(); ++k) {
    const _VEKZVECTOR2& a = outline[k];
    mapped.push_back(map(a));
    if (k + 1 == outline.size()) break;
    const _VEKZVECTOR2& b = outline[k + 1];
    mapped.push_back(map(_VEKZVECTOR2{(3 * a.x + b.x) / 4, (3 * a.y + b.y) / 4}));
    mapped.push_back(map(_VEKZVECTOR2{(a.x + b.x) / 2, (a.y + b.y) / 2}));
    mapped.push_back(map(_VEKZVECTOR2{(a.x + 3 * b.x) / 4, (a.y + 3 * b.y) / 4}));
  }
  return mapped;
}

_VEKZRECTW DistortionRect(const std::vector<_VEKZVECTOR2>& mapped, const _VEKZRECTW& rect, uint8_t inside,
                          const _VEKZVECTOR2& centre) {
  _VEKZRECTW out{0, 0, 0, 0};
  const int32_t n = static_cast<int32_t>(mapped.size());
  const int16_t st = inside ? VekZRectW::CalcInsideRect2(&out, mapped.data(), n,
                                                         (rect.right - rect.left) / (rect.bottom - rect.top), &centre)
                            : VekZRectW::CalcIncludeRect(&out, mapped.data(), n);
  if (st != 0) return _VEKZRECTW{0, 0, 0, 0};
  return out;
}

}  // namespace

_VEKZRECTW VekZDistortionCnv::CnvDst2Src(const _VEKZRECTW& rect, uint8_t inside) const {
  const auto mapped = DistortionOutline(rect, m_od, [this](const _VEKZVECTOR2& p) { return PointDst2Src(p); });
  return DistortionRect(mapped, rect, inside, m_o);
}

_VEKZRECTW VekZDistortionCnv::CnvSrc2Dst(const _VEKZRECTW& rect, uint8_t inside) const {
  const auto mapped = DistortionOutline(rect, m_o, [this](const _VEKZVECTOR2& p) { return PointSrc2Dst(p); });
  return DistortionRect(mapped, rect, inside, m_od);
}

// ---- the levelling angle ----

int16_t VekZDistortionCnv::CalcRotateAngHV(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2,
                                           double tolerance, bool vertical) const {
  const auto angleOf = [vertical](const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
    const VekZVector2 d(a.x - b.x, a.y - b.y);
    return vertical ? d.YangMin() : d.XangMin();
  };
  const _VEKZVECTOR2 s1 = PointDst2Src(p1), s2 = PointDst2Src(p2);
  const double a0 = angleOf(s1, s2);
  if (!m_bValidAffin && !m_bValidConvert) {
    if (angle != nullptr) *angle = -a0;
    return 0;
  }
  VekZDistortionCnv trial(*this);
  const auto f = [&](double theta) {
    trial.SetRotateAng(theta);
    return angleOf(trial.PointSrc2Dst(s1), trial.PointSrc2Dst(s2));
  };
  double lo = -a0, hi = lo + kFiveDegrees;
  double fLo = 0, fHi = 0, atLo = NAN, atHi = NAN;
  for (int32_t i = 0; i < 100; ++i) {
    if (!(lo == atLo)) {
      fLo = f(lo);
      atLo = lo;
      if (std::fabs(fLo) <= tolerance) break;
    }
    if (!(hi == atHi)) {
      fHi = f(hi);
      atHi = hi;
    }
    if (fLo > 0 && fHi > 0) {
      hi = lo;
      lo = lo - kFiveDegrees;
    } else if (fLo <= 0 && fHi < 0) {
      lo = hi;
      hi = hi + kFiveDegrees;
    } else {
      const double m = (lo + hi) / 2;
      const double fM = f(m);
      if ((fM > 0) == (fLo > 0)) {
        lo = m;
        fLo = fM;
        atLo = m;
      } else {
        hi = m;
        fHi = fM;
        atHi = m;
      }
    }
  }
  if (angle != nullptr) *angle = lo;
  return 0;
}

int16_t VekZDistortionCnv::CalcRotateAngH(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2,
                                          double tolerance) const {
  return CalcRotateAngHV(angle, p1, p2, tolerance, false);
}

int16_t VekZDistortionCnv::CalcRotateAngV(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2,
                                          double tolerance) const {
  return CalcRotateAngHV(angle, p1, p2, tolerance, true);
}

int16_t VekZDistortionCnv::CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2,
                                         double tolerance) const {
  double result = 0;
  if (!m_bValidConvert && !m_bValidRotate && !m_bValidAffin) {
    result = -VekZVector2(p1.x - p2.x, p1.y - p2.y).XYangMin();
  } else {
    double h = 0, v = 0;
    CalcRotateAngH(&h, p1, p2, tolerance);
    CalcRotateAngV(&v, p1, p2, tolerance);
    result = std::fabs(v) > std::fabs(h) ? h : v;
  }
  if (angle != nullptr) *angle = result;
  return 0;
}

int16_t VekZDistortionCnv::WriteToTextFile4DebugInternal(VekZStringEx2ST* text, const char* lineEnd) const {
  if (text == nullptr) return 0;
  const char* e = lineEnd != nullptr ? lineEnd : "";
  text->AppendFormat("m_o=%f,%f%s", m_o.x, m_o.y, e);
  text->AppendFormat("%s", e);
  text->AppendFormat("m_ZoomFact=%f%s", m_ZoomFact, e);
  text->AppendFormat("m_RotateAng=%f%s", m_RotateAng, e);
  text->AppendFormat("%s", e);
  text->AppendFormat("m_bValidConvert=%d%s", m_bValidConvert, e);
  text->AppendFormat("m_od=%f,%f%s", m_od.x, m_od.y, e);
  text->AppendFormat("%s", e);
  text->AppendFormat("m_oI=%d,%d%s", m_oI.x, m_oI.y, e);
  text->AppendFormat("m_odI=%d,%d%s", m_odI.x, m_odI.y, e);
  text->AppendFormat("%s", e);
  text->AppendFormat("m_bValidRotate=%d%s", m_bValidRotate, e);
  text->AppendFormat("m_sinI=%d%s", m_sinI, e);
  text->AppendFormat("m_cosI=%d%s", m_cosI, e);
  text->AppendFormat("%s", e);
  text->AppendFormat("m_bValidAffin=%d%s", m_bValidAffin, e);
  return 0;
}

// ---- the fixed-point path ----

bool VekZDistortionCnv::AffinStepINT(int32_t dx, int32_t dy, int32_t* ax, int32_t* ay) const {
  const VekZAffin& a = m_Affin;
  const int64_t den = WrapAdd(WrapAdd(WrapMul(dx, a.m_a20), WrapMul(dy, a.m_a21)), Low32(a.m_b22));
  if (den == 0) return false;
  const auto numerator = [&](int32_t c0, int32_t c1, int64_t k) {
    const uint64_t sum = static_cast<uint64_t>(int64_t{dx} * c0) + static_cast<uint64_t>(int64_t{dy} * c1);
    return static_cast<int64_t>(sum * 65536u + static_cast<uint64_t>(k));
  };
  const auto divide = [den](int64_t n) {
    if (den == -1) return Low32(static_cast<int64_t>(0u - static_cast<uint64_t>(n)));
    return Low32(n / den);
  };
  *ax = divide(numerator(a.m_a00, a.m_a01, a.m_b02));
  *ay = divide(numerator(a.m_a10, a.m_a11, a.m_b12));
  return true;
}

_VEKZPOINT VekZDistortionCnv::PointINT(int32_t dx, int32_t dy, const VekZDistortionScaleTable& table) const {
  const int32_t sin = m_sinI, cos = m_cosI;
  int32_t ax = 0, ay = 0;
  if (m_bValidAffin) {
    if (!AffinStepINT(dx, dy, &ax, &ay)) return {kHorizonINT, kHorizonINT};
    if (m_bValidConvert) {
      const int32_t s = table.Scale(WrapAdd(SquareINT(ax), SquareINT(ay)));
      if (m_bValidRotate) {
        const int32_t rx = WrapAdd(Mul16(sin, ay), Mul16(cos, ax));
        const int32_t ry = WrapAdd(Mul16(WrapNeg(sin), ax), Mul16(cos, ay));
        return {WrapAdd(m_oI.x, Mul16(s, rx)), WrapAdd(m_oI.y, Mul16(s, ry))};
      }
      return {WrapAdd(m_oI.x, Mul16(s, ax)), WrapAdd(m_oI.y, Mul16(s, ay))};
    }
    if (m_bValidRotate)
      return {WrapAdd(m_oI.x, WrapAdd(Mul16(cos, ax), Mul16(sin, ay))),
              WrapAdd(m_oI.y, WrapAdd(Mul16(WrapNeg(sin), ax), Mul16(cos, ay)))};
    return {WrapAdd(m_oI.x, ax), WrapAdd(m_oI.y, ay)};
  }
  if (m_bValidConvert) {
    const int32_t s = table.Scale(WrapAdd(WrapMul(dx, dx), WrapMul(dy, dy)));
    if (m_bValidRotate) {
      const int32_t rx = WrapAdd(WrapMul(dx, cos), WrapMul(dy, sin));
      const int32_t ry = WrapAdd(WrapMul(dy, cos), WrapNeg(WrapMul(dx, sin)));
      return {WrapAdd(m_oI.x, Mul16(s, rx)), WrapAdd(m_oI.y, Mul16(s, ry))};
    }
    return {WrapAdd(m_oI.x, WrapMul(s, dx)), WrapAdd(m_oI.y, WrapMul(s, dy))};
  }
  if (m_bValidRotate)
    return {WrapAdd(m_oI.x, WrapAdd(WrapMul(dx, cos), WrapMul(dy, sin))),
            WrapAdd(m_oI.y, WrapAdd(WrapMul(dy, cos), WrapNeg(WrapMul(dx, sin))))};
  return {WrapAdd(m_oI.x, WrapMul(65536, dx)), WrapAdd(m_oI.y, WrapMul(65536, dy))};
}

namespace {

// The incremental terms of the kinds that follow the line by additions; the projective kinds
// compute every point afresh.
struct DistortionKindFresh {
  static constexpr bool kIncremental = false;
};
struct DistortionKindIncremental {
  static constexpr bool kIncremental = true;
};

}  // namespace

namespace {

uint64_t LineClaims(int32_t up, int32_t down) {
  return uint64_t(uint32_t(up)) | (uint64_t(uint32_t(down)) << 32);
}
int32_t LineClaimUp(uint64_t claims) { return int32_t(uint32_t(claims)); }
int32_t LineClaimDown(uint64_t claims) { return int32_t(uint32_t(claims >> 32)); }

}  // namespace

void VekZDistortionCnv::StartLine(int32_t count) const {
  m_LineIndexU.store(0, std::memory_order_relaxed);
  m_LineIndexD.store(count - 1, std::memory_order_relaxed);
  m_LineClaims.store(LineClaims(0, count - 1), std::memory_order_release);
}

namespace {

// Positions a line end claims at once: the two ends of a shared line meet within one block,
// and every position is still claimed by exactly one of them.
constexpr int32_t kDistortionClaimBlock = 512;

// The terms a line end carries from point to point.
struct DistortionLineTerms {
  int32_t r2, dx, rx, ry, px, py;
};

#if defined(__x86_64__)
// low32((a * b) >> 16) of each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i DistortionMul16Eight(__m256i a, __m256i b) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 16);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 16);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Groups of eight points of a curve kind, at most groups groups: the points of positions at,
// at+1, ... (upward) or at, at-1, ... (downward), of pixels step (1 or 2) apart, the terms
// moved on past them. A group is taken when all its eight squared radii lie inside the hinted
// segment of the scale table (the scalar search then gives that segment for each and keeps the
// hint) or, with keys that never decrease (monotone), inside the hinted segment and one
// neighbour of it (the search then gives each its own segment, the only one holding it; the
// hint moves to the segment of the group's last point, and the run ends there, or with across,
// where that segment would start a run, goes on from it as a new call would). Returns the
// points written (a multiple of eight).
template <bool Up, bool Rotate>
__attribute__((target("avx2"))) int32_t DistortionEightPoints(_VEKZPOINT* points, int32_t at, int32_t groups,
                                                              DistortionLineTerms* t, int32_t dy,
                                                              const VekZCnvPolyLineHSIPoint* segments,
                                                              int32_t segmentCount, bool monotone, int32_t* hintAt,
                                                              int32_t ox, int32_t oy, int32_t sin, int32_t cos,
                                                              int32_t stepX, int32_t stepY, int32_t step,
                                                              bool across) {
  int32_t hint = *hintAt;
  if (segments == nullptr || hint < 0 || hint > segmentCount - 2 || groups <= 0 || (step != 1 && step != 2)) return 0;
  const VekZCnvPolyLineHSIPoint& seg = segments[hint];
  if (seg.x < 0) return 0;
  // Pixels from the current point of each lane (step apart), in the order of the positions
  // written.
  const __m256i steps = _mm256_mullo_epi32(
      Up ? _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7) : _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0),
      _mm256_set1_epi32(step));
  const int32_t sign = Up ? 1 : -1;
  // Each lane's own terms: dx +- j, r2 +- 2 dx j + j^2, rx +- j cos, ry -+ j sin, all wrapping.
  __m256i dx = _mm256_add_epi32(_mm256_set1_epi32(t->dx), _mm256_mullo_epi32(steps, _mm256_set1_epi32(sign)));
  const __m256i twice = _mm256_mullo_epi32(steps, _mm256_set1_epi32(WrapMul(2 * sign, t->dx)));
  __m256i r2 = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(t->r2), twice), _mm256_mullo_epi32(steps, steps));
  __m256i rx =
      _mm256_add_epi32(_mm256_set1_epi32(t->rx), _mm256_mullo_epi32(steps, _mm256_set1_epi32(WrapMul(sign, cos))));
  __m256i ry =
      _mm256_add_epi32(_mm256_set1_epi32(t->ry), _mm256_mullo_epi32(steps, _mm256_set1_epi32(WrapMul(-sign, sin))));
  const int32_t span = 8 * step;  // pixels a group moves on
  const __m256i stepRX = _mm256_set1_epi32(WrapMul(span * sign, cos));
  const __m256i stepRY = _mm256_set1_epi32(WrapMul(-span * sign, sin));
  const __m256i stepDX = _mm256_set1_epi32(span * sign), spanSquared = _mm256_set1_epi32(span * span);
  __m256i lo = _mm256_set1_epi32(seg.x), y0 = _mm256_set1_epi32(seg.y), slope = _mm256_set1_epi32(seg.slope);
  bool last = hint == segmentCount - 2;
  __m256i next = _mm256_set1_epi32(last ? 0 : segments[hint + 1].x);
  const __m256i vox = _mm256_set1_epi32(ox), voy = _mm256_set1_epi32(oy), vdy = _mm256_set1_epi32(dy);
  int32_t g = 0;
  bool moved = false;
  for (; g < groups && !moved; ++g) {
    const __m256i below = _mm256_cmpgt_epi32(lo, r2);
    const __m256i beyond =
        last ? _mm256_setzero_si256() : _mm256_xor_si256(_mm256_cmpgt_epi32(next, r2), _mm256_set1_epi32(-1));
    const __m256i outside = _mm256_or_si256(below, beyond);
    __m256i x0 = lo, base = y0, slopes = slope;
    const bool inside = _mm256_testz_si256(outside, outside) != 0;
    if (!inside) {
      // One neighbour segment: below the hinted one, or beyond it, not both.
      if (!monotone) break;
      const bool anyBelow = _mm256_testz_si256(below, below) == 0;
      const bool anyBeyond = _mm256_testz_si256(beyond, beyond) == 0;
      if (anyBelow == anyBeyond) break;
      const int32_t k = anyBelow ? hint - 1 : hint + 1;
      if (k < 0 || k > segmentCount - 2 || segments[k].x < 0) break;
      const __m256i other = anyBelow ? below : beyond;
      const __m256i kx = _mm256_set1_epi32(segments[k].x);
      // The other lanes must lie inside segment k: at or above its key, below the next one.
      if (_mm256_testz_si256(_mm256_cmpgt_epi32(kx, r2), other) == 0) break;
      if (k < segmentCount - 2 &&
          _mm256_testz_si256(_mm256_xor_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(segments[k + 1].x), r2),
                                              _mm256_set1_epi32(-1)),
                             other) == 0)
        break;
      x0 = _mm256_blendv_epi8(lo, kx, other);
      base = _mm256_blendv_epi8(y0, _mm256_set1_epi32(segments[k].y), other);
      slopes = _mm256_blendv_epi8(slope, _mm256_set1_epi32(segments[k].slope), other);
      // The hint follows the group's last point: lane 7 upward, lane 0 downward.
      const int32_t mask = _mm256_movemask_ps(_mm256_castsi256_ps(other));
      *hintAt = (mask & (Up ? 0x80 : 0x01)) != 0 ? k : hint;
      moved = true;
    }
    // r2 - x lies in 0..2^31 - 1 here: the 64-bit product of the scalar rule is the signed one.
    const __m256i s = _mm256_add_epi32(base, DistortionMul16Eight(_mm256_sub_epi32(r2, x0), slopes));
    __m256i x, y;
    if constexpr (Rotate) {
      x = DistortionMul16Eight(s, rx);
      y = DistortionMul16Eight(s, ry);
    } else {
      x = _mm256_mullo_epi32(s, dx);
      y = _mm256_mullo_epi32(s, vdy);
    }
    x = _mm256_add_epi32(x, vox);
    y = _mm256_add_epi32(y, voy);
    const __m256i a = _mm256_unpacklo_epi32(x, y), b = _mm256_unpackhi_epi32(x, y);
    _VEKZPOINT* out = points + (Up ? at + 8 * g : at - 8 * g - 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(a, b, 0x31));
    // A group on: r2 +- 2 span dx + span^2 with each lane's dx.
    const __m256i twiceSpan = _mm256_sll_epi32(dx, _mm_cvtsi32_si128(step == 2 ? 5 : 4));
    r2 = _mm256_add_epi32(Up ? _mm256_add_epi32(r2, twiceSpan) : _mm256_sub_epi32(r2, twiceSpan), spanSquared);
    dx = _mm256_add_epi32(dx, stepDX);
    rx = _mm256_add_epi32(rx, stepRX);
    ry = _mm256_add_epi32(ry, stepRY);
    // On from the hint's new segment, with the checks a call from it would make.
    const int32_t moveTo = *hintAt;
    if (across && moved && moveTo != hint && moveTo >= 0 && moveTo <= segmentCount - 2 && segments[moveTo].x >= 0) {
      hint = moveTo;
      lo = _mm256_set1_epi32(segments[hint].x);
      y0 = _mm256_set1_epi32(segments[hint].y);
      slope = _mm256_set1_epi32(segments[hint].slope);
      last = hint == segmentCount - 2;
      next = _mm256_set1_epi32(last ? 0 : segments[hint + 1].x);
      moved = false;
    }
  }
  if (g == 0) return 0;
  // The lane of zero steps holds the terms of the next point.
  alignas(32) int32_t lanes[4][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), r2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), dx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), rx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), ry);
  const int32_t l = Up ? 0 : 7;
  t->r2 = lanes[0][l];
  t->dx = lanes[1][l];
  t->rx = lanes[2][l];
  t->ry = lanes[3][l];
  t->px = WrapAdd(t->px, WrapMul(8 * g, stepX));
  t->py = WrapAdd(t->py, WrapMul(8 * g, stepY));
  return 8 * g;
}

// ---- the projective kinds, eight points at a time (AVX-512) ----
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// What the projective kinds read of the converter.
struct DistortionFreshTerms {
  const VekZAffin* affin;
  const VekZCnvPolyLineHSIPoint* segments;
  int32_t segmentCount;
  int32_t* lastSegment;  // the table's hint
  bool up;                // the points are taken upward (else downward)
  int32_t ox, oy, sin, cos;
  bool exactOnly = false;  // AVX2: every quotient through the remainder check
};

// Each 64-bit lane's low 32 bits, sign-extended: the 32-bit wrap of the scalar rule.
__attribute__((target("avx512f"))) inline __m512i DistortionWrap32(__m512i v) {
  return _mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32);
}

// low32((a * b) >> 16) of the lanes' low 32-bit halves, sign-extended.
__attribute__((target("avx512f"))) inline __m512i DistortionMul16x8(__m512i a, __m512i b) {
  return DistortionWrap32(_mm512_srai_epi64(_mm512_mul_epi32(a, b), 16));
}

// The projective numerator (dx c0 + dy c1) 2^16 + k of each lane, wrapping in 64 bits.
__attribute__((target("avx512f"))) inline __m512i DistortionNumerator8(__m512i dx, __m512i dy, int32_t c0, int32_t c1,
                                                                       int64_t k) {
  const __m512i sum =
      _mm512_add_epi64(_mm512_mul_epi32(dx, _mm512_set1_epi64(c0)), _mm512_mul_epi32(dy, _mm512_set1_epi64(c1)));
  return _mm512_add_epi64(_mm512_slli_epi64(sum, 16), _mm512_set1_epi64(k));
}

// Whole pixels squared of each lane's 16.16 value: (v / 256)^2 >> 16, the division truncating.
__attribute__((target("avx512f"))) inline __m512i DistortionSquare8(__m512i v) {
  const __m512i bias = _mm512_srli_epi64(_mm512_srai_epi64(v, 63), 56);
  const __m512i w = _mm512_srai_epi64(_mm512_add_epi64(v, bias), 8);
  return _mm512_srli_epi64(_mm512_mul_epi32(w, w), 16);
}

// The truncated 64-bit quotient n / den of each lane (den a non-zero 32-bit value, reciprocal
// its double 1 / den), through doubles and a remainder check: n times the reciprocal, of a
// magnitude below 2^50, is within one of the true quotient (three roundings, each at most
// 2^-53); the remainder n - q den (exact in 64 bits) corrects it, and a second check confirms it. False where any lane's quotient is that large or the check fails: the caller
// then divides point by point.
__attribute__((target("avx512f,avx512dq"))) inline bool DistortionDivide8(__m512i n, __m512i den, __m512d reciprocal,
                                                                         __m512i* q) {
  const __m512d quotient = _mm512_mul_pd(_mm512_cvtepi64_pd(n), reciprocal);
  const __m512d magnitude = _mm512_abs_pd(quotient);
  if (_mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(1125899906842624.0), _CMP_LT_OQ) != 0xFF) return false;
  __m512i v = _mm512_cvttpd_epi64(quotient);
  const __m512i zero = _mm512_setzero_si512();
  const __mmask8 negativeN = _mm512_cmplt_epi64_mask(n, zero);
  // The quotient's direction: +1 where n and den have one sign, -1 where they differ.
  const __mmask8 down = negativeN ^ _mm512_cmplt_epi64_mask(den, zero);
  const __m512i step = _mm512_mask_blend_epi64(down, _mm512_set1_epi64(1), _mm512_set1_epi64(-1));
  const __m512i absDen = _mm512_abs_epi64(den);
  __m512i r = _mm512_sub_epi64(n, _mm512_mullo_epi64(v, den));
  // A remainder of the other sign than n: one step too far; as large as den: one too short.
  const __mmask8 over = (_mm512_cmplt_epi64_mask(r, zero) & ~negativeN) | (_mm512_cmpgt_epi64_mask(r, zero) & negativeN);
  const __mmask8 under = _mm512_cmpge_epi64_mask(_mm512_abs_epi64(r), absDen) & ~over;
  v = _mm512_mask_sub_epi64(v, over, v, step);
  v = _mm512_mask_add_epi64(v, under, v, step);
  r = _mm512_sub_epi64(n, _mm512_mullo_epi64(v, den));
  const __mmask8 wrong = (_mm512_cmplt_epi64_mask(r, zero) & ~negativeN) | (_mm512_cmpgt_epi64_mask(r, zero) & negativeN) |
                         _mm512_cmpge_epi64_mask(_mm512_abs_epi64(r), absDen);
  if (wrong != 0) return false;
  *q = v;
  return true;
}

// The projective kinds' points of the eight destination columns dx0 .. dx0 + 7 (wrapping) of
// row dy, written to out[0..7] as PointINT gives them. False, with nothing written, where a
// quotient needs the 64-bit division: the caller maps those eight one by one. When every
// squared radius lies in the hinted segment of the scale table (the scalar search's first
// guess, so it gives that answer and keeps the hint) the scales are worked out in the lanes;
// otherwise each lane's scale is looked up as the scalar rule does, in the order the points are
// taken (upward or downward), the hint following.
template <bool Convert, bool Rotate>
__attribute__((target("avx512f,avx512dq"))) bool DistortionFreshEight(_VEKZPOINT* out, int32_t dx0, int32_t dy,
                                                                       const DistortionFreshTerms& t) {
  const VekZAffin& a = *t.affin;
  const __m512i dx = DistortionWrap32(
      _mm512_add_epi64(_mm512_set1_epi64(dx0), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m512i vdy = _mm512_set1_epi64(dy);
  const __m512i den = DistortionWrap32(_mm512_add_epi64(
      _mm512_add_epi64(_mm512_mul_epi32(dx, _mm512_set1_epi64(a.m_a20)), _mm512_mul_epi32(vdy, _mm512_set1_epi64(a.m_a21))),
      _mm512_set1_epi64(a.m_b22)));
  const __mmask8 horizon = _mm512_cmpeq_epi64_mask(den, _mm512_setzero_si512());
  // Horizon lanes divide by 1 and are replaced at the end.
  const __m512i divisor = _mm512_mask_blend_epi64(horizon, den, _mm512_set1_epi64(1));
  __m512i ax, ay;
  const __m512d reciprocal = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepi64_pd(divisor));
  if (!DistortionDivide8(DistortionNumerator8(dx, vdy, a.m_a00, a.m_a01, a.m_b02), divisor, reciprocal, &ax))
    return false;
  if (!DistortionDivide8(DistortionNumerator8(dx, vdy, a.m_a10, a.m_a11, a.m_b12), divisor, reciprocal, &ay))
    return false;
  ax = DistortionWrap32(ax);
  ay = DistortionWrap32(ay);
  const __m512i vsin = _mm512_set1_epi64(t.sin), vcos = _mm512_set1_epi64(t.cos);
  const __m512i vnsin = _mm512_set1_epi64(WrapNeg(t.sin));
  __m512i x, y;
  if constexpr (Convert) {
    const __m512i r2 = DistortionWrap32(_mm512_add_epi64(DistortionSquare8(ax), DistortionSquare8(ay)));
    const int32_t k = *t.lastSegment;
    const bool table = t.segments != nullptr && t.segmentCount >= 2;
    __mmask8 inside = 0;
    if (table && k >= 0 && k <= t.segmentCount - 2) {
      inside = ~horizon & 0xFF;
      if (k > 0) inside &= _mm512_cmpge_epi64_mask(r2, _mm512_set1_epi64(t.segments[k].x));
      if (k < t.segmentCount - 2) inside &= _mm512_cmplt_epi64_mask(r2, _mm512_set1_epi64(t.segments[k + 1].x));
    }
    __m512i s;
    if (horizon == 0xFF) {
      // No point to scale (every lane is replaced below); the hint stays, as the lookups leave it.
      s = _mm512_setzero_si512();
    } else if ((inside | horizon) == 0xFF) {
      const VekZCnvPolyLineHSIPoint& seg = t.segments[k];
      const __m512i part = _mm512_srai_epi64(
          _mm512_mullo_epi64(_mm512_sub_epi64(r2, _mm512_set1_epi64(seg.x)), _mm512_set1_epi64(seg.slope)), 16);
      s = DistortionWrap32(_mm512_add_epi64(_mm512_set1_epi64(seg.y), part));
    } else {
      alignas(64) int64_t radii[8], scales[8] = {};
      _mm512_store_si512(radii, r2);
      int32_t hint = k;
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t lane = t.up ? j : 7 - j;
        if ((horizon >> lane) & 1) continue;
        scales[lane] = DistortionScaleAt(t.segments, t.segmentCount, static_cast<int32_t>(radii[lane]), &hint);
      }
      if (table) *t.lastSegment = hint;
      s = _mm512_load_si512(scales);
    }
    if constexpr (Rotate) {
      const __m512i rx = _mm512_add_epi64(DistortionMul16x8(vsin, ay), DistortionMul16x8(vcos, ax));
      const __m512i ry = _mm512_add_epi64(DistortionMul16x8(vnsin, ax), DistortionMul16x8(vcos, ay));
      x = DistortionMul16x8(s, rx);
      y = DistortionMul16x8(s, ry);
    } else {
      x = DistortionMul16x8(s, ax);
      y = DistortionMul16x8(s, ay);
    }
  } else if constexpr (Rotate) {
    x = _mm512_add_epi64(DistortionMul16x8(vcos, ax), DistortionMul16x8(vsin, ay));
    y = _mm512_add_epi64(DistortionMul16x8(vnsin, ax), DistortionMul16x8(vcos, ay));
  } else {
    x = ax;
    y = ay;
  }
  x = _mm512_add_epi64(x, _mm512_set1_epi64(t.ox));
  y = _mm512_add_epi64(y, _mm512_set1_epi64(t.oy));
  // One point per lane: x in the low half, y in the high half.
  __m512i points =
      _mm512_or_si512(_mm512_and_si512(x, _mm512_set1_epi64(0xFFFFFFFF)), _mm512_slli_epi64(y, 32));
  const int64_t far = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(VekZDistortionCnv::kHorizonINT)) *
                                           0x100000001ull);
  points = _mm512_mask_blend_epi64(horizon, points, _mm512_set1_epi64(far));
  _mm512_storeu_si512(out, points);
  return true;
}

using DistortionFreshEightFn = bool (*)(_VEKZPOINT*, int32_t, int32_t, const DistortionFreshTerms&);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- the projective kinds, eight points at a time (AVX2) ----
// Without AVX-512 the quotients go through four double lanes: the 64-bit numerators to
// doubles (one rounding), times the double reciprocal of the denominator, truncated to 32
// bits; estimates near a whole number are corrected by the exact 64-bit remainder. Only
// quotients below 2^31 in magnitude are taken, so the remainder's product stays exact.

// Each 64-bit lane as a double, rounded once: the high 48 bits through 3 * 2^67, the low 16
// through 2^52.
__attribute__((target("avx2"))) inline __m256d DistortionDoubles4(__m256i v) {
  __m256i high = _mm256_srai_epi32(v, 16);
  high = _mm256_blend_epi16(high, _mm256_setzero_si256(), 0x33);
  high = _mm256_add_epi64(high, _mm256_castpd_si256(_mm256_set1_pd(442721857769029238784.0)));
  const __m256i low = _mm256_blend_epi16(v, _mm256_castpd_si256(_mm256_set1_pd(4503599627370496.0)), 0x88);
  const __m256d top = _mm256_sub_pd(_mm256_castsi256_pd(high), _mm256_set1_pd(442726361368656609280.0));
  return _mm256_add_pd(top, _mm256_castsi256_pd(low));
}

// |v| of each 64-bit lane (wrapping at the most negative value).
__attribute__((target("avx2"))) inline __m256i DistortionAbs4(__m256i v) {
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
  return _mm256_sub_epi64(_mm256_xor_si256(v, sign), sign);
}

// Lanes whose truncation remainder r of n is of the other sign than n (the quotient one step
// too far) or at least |den| (one step short); negativeN marks n < 0.
__attribute__((target("avx2"))) inline __m256i DistortionOver4(__m256i r, __m256i negativeN) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_or_si256(_mm256_andnot_si256(negativeN, _mm256_cmpgt_epi64(zero, r)),
                         _mm256_and_si256(negativeN, _mm256_cmpgt_epi64(r, zero)));
}
__attribute__((target("avx2"))) inline __m256i DistortionShort4(__m256i r, __m256i absDen) {
  return _mm256_xor_si256(_mm256_cmpgt_epi64(absDen, DistortionAbs4(r)), _mm256_set1_epi64x(-1));
}

// The truncated quotient n / den of four lanes (den non-zero, sign-extended from 32 bits;
// reciprocal its double 1 / den), as 64-bit lanes of 32-bit values. False where a quotient's
// estimate reaches 2^31 - 3 in magnitude or the remainder check fails. Estimates far from whole
// numbers are taken as they truncate, unless exactOnly asks for the remainder check always.
__attribute__((target("avx2"))) inline bool DistortionDivide4(__m256i n, __m256i den, __m256d reciprocal, __m256i* q,
                                                             bool exactOnly) {
  const __m256d quotient = _mm256_mul_pd(DistortionDoubles4(n), reciprocal);
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), quotient);
  if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(2147483645.0), _CMP_LT_OQ)) != 0xF) return false;
  __m256i v = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(quotient));
  // Below 2^31 the estimate is within 3 x 2^-22 of the exact quotient (three roundings of at
  // most 2^-53 each): at least 2^-20 from every whole number, it truncates to the same one.
  const __m256d whole = _mm256_round_pd(quotient, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d distance = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(quotient, whole));
  if (_mm256_movemask_pd(_mm256_cmp_pd(distance, _mm256_set1_pd(0x1p-20), _CMP_GE_OQ)) == 0xF && !exactOnly) {
    *q = v;
    return true;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i negativeN = _mm256_cmpgt_epi64(zero, n);
  // The quotient's direction: +1 where n and den have one sign, -1 where they differ.
  const __m256i step =
      _mm256_or_si256(_mm256_xor_si256(negativeN, _mm256_cmpgt_epi64(zero, den)), _mm256_set1_epi64x(1));
  const __m256i absDen = DistortionAbs4(den);
  __m256i r = _mm256_sub_epi64(n, _mm256_mul_epi32(v, den));
  const __m256i over = DistortionOver4(r, negativeN);
  const __m256i under = _mm256_andnot_si256(over, DistortionShort4(r, absDen));
  v = _mm256_sub_epi64(v, _mm256_and_si256(over, step));
  v = _mm256_add_epi64(v, _mm256_and_si256(under, step));
  r = _mm256_sub_epi64(n, _mm256_mul_epi32(v, den));
  const __m256i wrong = _mm256_or_si256(DistortionOver4(r, negativeN), DistortionShort4(r, absDen));
  if (!_mm256_testz_si256(wrong, wrong)) return false;
  *q = v;
  return true;
}

// The projective numerator (dx c0 + dy c1) 2^16 + k of four lanes (dx sign-extended), wrapping
// in 64 bits; 0 where keep is clear.
__attribute__((target("avx2"))) inline __m256i DistortionNumerator4(__m256i dx, int32_t dy, int32_t c0, int32_t c1,
                                                                   int64_t k, __m256i keep) {
  const uint64_t row = static_cast<uint64_t>(int64_t{dy} * c1);
  const __m256i sum =
      _mm256_add_epi64(_mm256_mul_epi32(dx, _mm256_set1_epi64x(c0)), _mm256_set1_epi64x(static_cast<int64_t>(row)));
  return _mm256_and_si256(keep, _mm256_add_epi64(_mm256_slli_epi64(sum, 16), _mm256_set1_epi64x(k)));
}

// Whole pixels squared of each 32-bit lane's 16.16 value: (v / 256)^2 >> 16, the division
// truncating.
__attribute__((target("avx2"))) inline __m256i DistortionSquareEight(__m256i v) {
  const __m256i w = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 24)), 8);
  return DistortionMul16Eight(w, w);
}

// The 32-bit values of two groups of four 64-bit lanes (each in the 32-bit range), in order.
__attribute__((target("avx2"))) inline __m256i DistortionNarrow8(__m256i first, __m256i second) {
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(first, even),
                                   _mm256_permutevar8x32_epi32(second, even), 0x20);
}

// As DistortionFreshEight, in AVX2: the points of the eight destination columns dx0 .. dx0 + 7
// (wrapping) of row dy as PointINT gives them; false, with nothing written, where a quotient
// needs the 64-bit division.
template <bool Convert, bool Rotate>
__attribute__((target("avx2"))) bool DistortionFreshEightAvx2(_VEKZPOINT* out, int32_t dx0, int32_t dy,
                                                              const DistortionFreshTerms& t) {
  const VekZAffin& a = *t.affin;
  const __m256i dx = _mm256_add_epi32(_mm256_set1_epi32(dx0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i den = _mm256_add_epi32(_mm256_mullo_epi32(dx, _mm256_set1_epi32(a.m_a20)),
                                       _mm256_set1_epi32(WrapAdd(WrapMul(dy, a.m_a21), Low32(a.m_b22))));
  const __m256i horizon = _mm256_cmpeq_epi32(den, _mm256_setzero_si256());
  // Horizon lanes divide 0 by 1 and are replaced at the end.
  const __m256i divisor = _mm256_blendv_epi8(den, _mm256_set1_epi32(1), horizon);
  __m256i ax[2], ay[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i part = half == 0 ? _mm256_castsi256_si128(divisor) : _mm256_extracti128_si256(divisor, 1);
    const __m128i edge = half == 0 ? _mm256_castsi256_si128(horizon) : _mm256_extracti128_si256(horizon, 1);
    const __m128i cols = half == 0 ? _mm256_castsi256_si128(dx) : _mm256_extracti128_si256(dx, 1);
    const __m256i den4 = _mm256_cvtepi32_epi64(part);
    const __m256i keep = _mm256_xor_si256(_mm256_cvtepi32_epi64(edge), _mm256_set1_epi64x(-1));
    const __m256i dx4 = _mm256_cvtepi32_epi64(cols);
    const __m256d reciprocal = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_cvtepi32_pd(part));
    // Horizon lanes divide 0.
    if (!DistortionDivide4(DistortionNumerator4(dx4, dy, a.m_a00, a.m_a01, a.m_b02, keep), den4, reciprocal, &ax[half],
                           t.exactOnly))
      return false;
    if (!DistortionDivide4(DistortionNumerator4(dx4, dy, a.m_a10, a.m_a11, a.m_b12, keep), den4, reciprocal, &ay[half],
                           t.exactOnly))
      return false;
  }
  const __m256i qx = DistortionNarrow8(ax[0], ax[1]), qy = DistortionNarrow8(ay[0], ay[1]);
  const __m256i vsin = _mm256_set1_epi32(t.sin), vcos = _mm256_set1_epi32(t.cos);
  const __m256i vnsin = _mm256_set1_epi32(WrapNeg(t.sin));
  __m256i x, y;
  if constexpr (Convert) {
    const __m256i r2 = _mm256_add_epi32(DistortionSquareEight(qx), DistortionSquareEight(qy));
    const int32_t horizonMask = _mm256_movemask_ps(_mm256_castsi256_ps(horizon));
    const int32_t k = *t.lastSegment;
    const bool table = t.segments != nullptr && t.segmentCount >= 2;
    bool inside = false;
    if (table && k >= 0 && k <= t.segmentCount - 2) {
      __m256i outside = _mm256_setzero_si256();
      if (k > 0) outside = _mm256_cmpgt_epi32(_mm256_set1_epi32(t.segments[k].x), r2);
      if (k < t.segmentCount - 2) {
        const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(t.segments[k + 1].x), r2);
        outside = _mm256_or_si256(outside, _mm256_xor_si256(below, _mm256_set1_epi32(-1)));
      }
      // r2 - key must not wrap in 32 bits: the scalar rule takes it in 64.
      const __m256i key = _mm256_set1_epi32(t.segments[k].x);
      const __m256i diff = _mm256_sub_epi32(r2, key);
      const __m256i wraps = _mm256_and_si256(_mm256_xor_si256(r2, key), _mm256_xor_si256(r2, diff));
      outside = _mm256_or_si256(outside, _mm256_srai_epi32(wraps, 31));
      outside = _mm256_andnot_si256(horizon, outside);
      inside = _mm256_testz_si256(outside, outside) != 0;
    }
    __m256i s;
    if (horizonMask == 0xFF) {
      // No point to scale (every lane is replaced below); the hint stays, as the lookups leave it.
      s = _mm256_setzero_si256();
    } else if (inside) {
      const VekZCnvPolyLineHSIPoint& seg = t.segments[k];
      const __m256i part =
          DistortionMul16Eight(_mm256_sub_epi32(r2, _mm256_set1_epi32(seg.x)), _mm256_set1_epi32(seg.slope));
      s = _mm256_add_epi32(_mm256_set1_epi32(seg.y), part);
    } else {
      alignas(32) int32_t radii[8], scales[8] = {};
      _mm256_store_si256(reinterpret_cast<__m256i*>(radii), r2);
      int32_t hint = k;
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t lane = t.up ? j : 7 - j;
        if ((horizonMask >> lane) & 1) continue;
        scales[lane] = DistortionScaleAt(t.segments, t.segmentCount, radii[lane], &hint);
      }
      if (table) *t.lastSegment = hint;
      s = _mm256_load_si256(reinterpret_cast<const __m256i*>(scales));
    }
    if constexpr (Rotate) {
      const __m256i rx = _mm256_add_epi32(DistortionMul16Eight(vsin, qy), DistortionMul16Eight(vcos, qx));
      const __m256i ry = _mm256_add_epi32(DistortionMul16Eight(vnsin, qx), DistortionMul16Eight(vcos, qy));
      x = DistortionMul16Eight(s, rx);
      y = DistortionMul16Eight(s, ry);
    } else {
      x = DistortionMul16Eight(s, qx);
      y = DistortionMul16Eight(s, qy);
    }
  } else if constexpr (Rotate) {
    x = _mm256_add_epi32(DistortionMul16Eight(vcos, qx), DistortionMul16Eight(vsin, qy));
    y = _mm256_add_epi32(DistortionMul16Eight(vnsin, qx), DistortionMul16Eight(vcos, qy));
  } else {
    x = qx;
    y = qy;
  }
  const __m256i far = _mm256_set1_epi32(VekZDistortionCnv::kHorizonINT);
  x = _mm256_blendv_epi8(_mm256_add_epi32(x, _mm256_set1_epi32(t.ox)), far, horizon);
  y = _mm256_blendv_epi8(_mm256_add_epi32(y, _mm256_set1_epi32(t.oy)), far, horizon);
  const __m256i lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
  return true;
}
#endif

}  // namespace

template <class Kind, bool Up>
void VekZDistortionCnv::RunLine(_VEKZPOINT* points, int32_t x, int32_t y, int32_t step) const {
  const VekZDistortionScaleTable& table = Up ? m_Dst2SrcINTU : m_Dst2SrcINTD;
  const int32_t dy = WrapAdd(y, WrapNeg(m_odI.y));
  const uint64_t first = m_LineClaims.load(std::memory_order_acquire);
  const int32_t start = Up ? LineClaimUp(first) : LineClaimDown(first);
  int32_t dx = WrapAdd(WrapAdd(x, WrapMul(start, step)), WrapNeg(m_odI.x));
  // Terms kept along the line: the point's x and y (no scale), the rotated offset and the
  // squared radius; each moves by its step per pixel.
  const int32_t sin = m_sinI, cos = m_cosI;
  int32_t r2 = WrapAdd(WrapMul(dx, dx), WrapMul(dy, dy));
  int32_t rx = WrapAdd(WrapMul(dx, cos), WrapMul(dy, sin));
  int32_t ry = WrapAdd(WrapMul(dy, cos), WrapNeg(WrapMul(dx, sin)));
  int32_t px = WrapAdd(m_oI.x, m_bValidRotate ? rx : WrapMul(65536, dx));
  int32_t py = WrapAdd(m_oI.y, m_bValidRotate ? ry : WrapMul(65536, dy));
  const int32_t stepX =
      WrapMul(step, Up ? (m_bValidRotate ? cos : 65536) : (m_bValidRotate ? WrapNeg(cos) : -65536));
  const int32_t stepY = WrapMul(step, m_bValidRotate ? (Up ? WrapNeg(sin) : sin) : 0);
  const bool convert = m_bValidConvert != 0, rotate = m_bValidRotate != 0;
  const VekZCnvPolyLineHSIPoint* const segments = table.points.GetPtr();
  const int32_t segmentCount = table.count;
  const int32_t ox = m_oI.x, oy = m_oI.y;
#if defined(__x86_64__)
  // Eight points at a time with AVX2 on the curve kinds.
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  const bool eight = s_avx2 && convert && !m_bNoVectorLines;
  // Keys of the segments that never decrease: each squared radius then has exactly one segment.
  const bool monotone = eight && table.KeysRise();
  const bool across = m_bGroupsCrossSegments != 0;
  // The projective kinds eight points at a time with AVX-512, else with AVX2 (the hint is
  // checked per group).
  static const bool s_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  DistortionFreshEightFn freshEight = nullptr;
  if (!Kind::kIncremental && s_avx512 && m_bValidAffin && !m_bNoVectorLines && !m_bNoWideVectorLines) {
    freshEight = convert ? (rotate ? &DistortionFreshEight<true, true> : &DistortionFreshEight<true, false>)
                         : (rotate ? &DistortionFreshEight<false, true> : &DistortionFreshEight<false, false>);
  } else if (!Kind::kIncremental && s_avx2 && m_bValidAffin && !m_bNoVectorLines) {
    freshEight = convert ? (rotate ? &DistortionFreshEightAvx2<true, true> : &DistortionFreshEightAvx2<true, false>)
                         : (rotate ? &DistortionFreshEightAvx2<false, true> : &DistortionFreshEightAvx2<false, false>);
  }
  DistortionFreshTerms fresh{&m_Affin, segments, segmentCount, &table.lastSegment, Up, ox, oy, sin, cos,
                             m_bNoWideVectorLines == 2};
#endif
  for (;;) {
    // Claim the next block of positions from this end; the other end may take positions
    // meanwhile. The positions one end claims follow each other, so its terms stay in step.
    uint64_t claims = m_LineClaims.load(std::memory_order_acquire);
    int32_t u = 0, d = -1, from = 0, to = -1;
    for (;;) {
      u = LineClaimUp(claims);
      d = LineClaimDown(claims);
      if (d < u) break;
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(int64_t{d} - u + 1, kDistortionClaimBlock));
      from = Up ? u : d - n + 1;
      to = Up ? u + n - 1 : d;
      const uint64_t next = Up ? LineClaims(to + 1, d) : LineClaims(u, from - 1);
      if (m_LineClaims.compare_exchange_weak(claims, next, std::memory_order_acq_rel, std::memory_order_acquire))
        break;
    }
    if (d < u) break;
    int32_t hint = table.lastSegment;
    int32_t scalarFirst = 0;
    for (int32_t k = 0; k <= to - from; ++k) {
      const int32_t at = Up ? from + k : to - k;
#if defined(__x86_64__)
      if (Kind::kIncremental && eight && scalarFirst == 0 && to - from - k >= 7) {
        DistortionLineTerms terms{r2, dx, rx, ry, px, py};
        const int32_t groups = (to - from - k + 1) / 8;
        const int32_t before = hint;
        const int32_t done = rotate ? DistortionEightPoints<Up, true>(points, at, groups, &terms, dy, segments,
                                                                      segmentCount, monotone, &hint, ox, oy, sin, cos,
                                                                      stepX, stepY, step, across)
                                    : DistortionEightPoints<Up, false>(points, at, groups, &terms, dy, segments,
                                                                       segmentCount, monotone, &hint, ox, oy, sin,
                                                                       cos, stepX, stepY, step, across);
        if (done > 0 && hint != before) {
          // The run ended at a change of segment: on with the next groups.
          r2 = terms.r2, dx = terms.dx, rx = terms.rx, ry = terms.ry, px = terms.px, py = terms.py;
          k += done - 1;
          continue;
        }
        // Where a group leaves the segment, the next eight points go one by one.
        scalarFirst = 8;
        if (done > 0) {
          r2 = terms.r2, dx = terms.dx, rx = terms.rx, ry = terms.ry, px = terms.px, py = terms.py;
          k += done - 1;
          continue;
        }
      }
      if (!Kind::kIncremental && freshEight != nullptr && step == 1 && scalarFirst == 0 && to - from - k >= 7) {
        // Upward the group is at .. at + 7; downward at - 7 .. at, from its own left end.
        if (freshEight(points + (Up ? at : at - 7), Up ? dx : WrapAdd(dx, -7), dy, fresh)) {
          dx = WrapAdd(dx, Up ? 8 : -8);
          k += 7;
          continue;
        }
        scalarFirst = 8;
      }
      if (scalarFirst > 0) --scalarFirst;
#endif
      _VEKZPOINT point;
      if constexpr (Kind::kIncremental) {
        if (convert) {
          const int32_t s = DistortionScaleAt(segments, segmentCount, r2, &hint);
          point = rotate ? _VEKZPOINT{WrapAdd(ox, Mul16(s, rx)), WrapAdd(oy, Mul16(s, ry))}
                         : _VEKZPOINT{WrapAdd(ox, WrapMul(s, dx)), WrapAdd(oy, WrapMul(s, dy))};
        } else {
          point = {px, py};
        }
      } else {
        point = PointINT(dx, dy, table);
      }
      points[at] = point;
      // step pixels on: r2 +- 2 step dx + step^2.
      if (Up) {
        r2 = WrapAdd(r2, WrapAdd(WrapMul(2 * step, dx), step * step));
        dx = WrapAdd(dx, step);
        rx = WrapAdd(rx, WrapMul(step, cos));
        ry = WrapAdd(ry, WrapNeg(WrapMul(step, sin)));
      } else {
        r2 = WrapAdd(r2, WrapAdd(step * step, WrapNeg(WrapMul(2 * step, dx))));
        dx = WrapAdd(dx, -step);
        rx = WrapAdd(rx, WrapNeg(WrapMul(step, cos)));
        ry = WrapAdd(ry, WrapMul(step, sin));
      }
      px = WrapAdd(px, stepX);
      py = WrapAdd(py, stepY);
    }
    if constexpr (Kind::kIncremental) {
      if (segmentCount >= 2 && segments != nullptr) table.lastSegment = hint;
    }
    if (Up)
      m_LineIndexU.store(to + 1, std::memory_order_release);
    else
      m_LineIndexD.store(from - 1, std::memory_order_release);
  }
}

void VekZDistortionCnv::CnvDst2SrcINT(_VEKZPOINT* points, int32_t x, int32_t y, int32_t count, uint8_t share) const {
  if (points == nullptr) return;
  bool up = true;
  if (!share) {
    StartLine(count);
  } else {
    m_LineSemaphore.Lock();
    if (m_bLineShareOpen == 0) {
      m_bLineShareOpen = 1;
      StartLine(count);
    } else {
      m_bLineShareOpen = 0;
      up = false;
    }
    m_LineSemaphore.Unlock();
  }
  const int kind = (m_bValidAffin ? 4 : 0) | (m_bValidConvert ? 2 : 0) | (m_bValidRotate ? 1 : 0);
  using Worker = void (VekZDistortionCnv::*)(_VEKZPOINT*, int32_t, int32_t) const;
  static constexpr Worker kUp[8] = {&VekZDistortionCnv::CnvDst2SrcINT_NoConvU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_RotateU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_DistortionU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_DistortionRotateU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_AffinU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_AffinRotateU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionU,
                                    &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionRotateU};
  static constexpr Worker kDown[8] = {&VekZDistortionCnv::CnvDst2SrcINT_NoConvD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_RotateD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_DistortionD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_DistortionRotateD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_AffinD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_AffinRotateD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionD,
                                      &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionRotateD};
  (this->*(up ? kUp : kDown)[kind])(points, x, y);
}

bool VekZDistortionCnv::CnvDst2SrcINTEveryOther(_VEKZPOINT* points, int32_t x, int32_t y, int32_t count) const {
  // Stepping two pixels at a time gives the same terms (they wrap alike); the points are the
  // same where each squared radius has one segment, whatever the search hint.
  if (points == nullptr || m_bValidAffin) return false;
  if (m_bValidConvert && m_Dst2SrcINTU.count >= 2 && !m_Dst2SrcINTU.KeysRise()) return false;
  StartLine(count);
  RunLine<DistortionKindIncremental, true>(points, x, y, 2);
  return true;
}

void VekZDistortionCnv::CnvDst2SrcINT(int32_t* outX, int32_t* outY, int32_t x, int32_t y) const {
  const _VEKZPOINT p = PointINT(WrapAdd(x, WrapNeg(m_odI.x)), WrapAdd(y, WrapNeg(m_odI.y)), m_Dst2SrcINTU);
  if (outX != nullptr) *outX = p.x;
  if (outY != nullptr) *outY = p.y;
}

#define VEKZ_DISTORTION_WORKERS(name, kind)                                                          \
  void VekZDistortionCnv::CnvDst2SrcINT_##name##U(_VEKZPOINT* points, int32_t x, int32_t y) const { \
    RunLine<kind, true>(points, x, y);                                                               \
  }                                                                                                  \
  void VekZDistortionCnv::CnvDst2SrcINT_##name##D(_VEKZPOINT* points, int32_t x, int32_t y) const { \
    RunLine<kind, false>(points, x, y);                                                              \
  }
VEKZ_DISTORTION_WORKERS(NoConv, DistortionKindIncremental)
VEKZ_DISTORTION_WORKERS(Rotate, DistortionKindIncremental)
VEKZ_DISTORTION_WORKERS(Distortion, DistortionKindIncremental)
VEKZ_DISTORTION_WORKERS(DistortionRotate, DistortionKindIncremental)
VEKZ_DISTORTION_WORKERS(Affin, DistortionKindFresh)
VEKZ_DISTORTION_WORKERS(AffinRotate, DistortionKindFresh)
VEKZ_DISTORTION_WORKERS(AffinDistortion, DistortionKindFresh)
VEKZ_DISTORTION_WORKERS(AffinDistortionRotate, DistortionKindFresh)
#undef VEKZ_DISTORTION_WORKERS
