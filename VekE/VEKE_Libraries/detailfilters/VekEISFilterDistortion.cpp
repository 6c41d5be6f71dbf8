/*
 * Sets up the conversion between destination and source positions of a lens geometry stage and
 * answers geometry queries with it. The plain setters only store values; Set drops the cached key,
 * stores curve and strength and runs MakeUpDistortionCnv, which loads m_Cnv at zoom 1, raises
 * m_bMadeUp and then lets FitZoom or FitZoomBySlope choose zoom and offset. Point, rectangle and
 * key queries run the same set-up while m_bMadeUp is still 0, so const calls can write the mutable
 * members. The source has to be attached before Set, because a set-up without one fails and Set
 * then clears the geometry.
 */
#include "VekEISFilterDistortion.h"

#include <algorithm>
#include <cmath>

#include "VekYPerformanceProfiler.h"
#include "VekZAffin.h"
#include "VekZMath.h"

namespace {

constexpr double kDistTol = VekZMath::m_allowance;
// 47 * pi / 180. Has to equal the header's initialiser of m_AffinShiftAng, so that a reset
// restores the angle a new stage starts with.
constexpr double kDistShiftAng47 = 0.8203047484373349;

bool DistIsZero(double v) { return v >= -kDistTol && v <= kDistTol; }

// floor / ceil of a double as a 32-bit integer, saturating (NaN: 0).
int32_t DistSat(double v) {
  // NaN and out-of-range values are caught before the cast, because converting them to an integer
  // is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

VekEISFilterDistortion::~VekEISFilterDistortion() {
  // The worker calls FilteringLine: it ends before the stage's members go.
  EndOneShotThread();
}

VekEISFilterDistortion* VekEISFilterDistortion::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3550 ? static_cast<VekEISFilterDistortion*>(server) : nullptr;
}

const VekEISFilterDistortion* VekEISFilterDistortion::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3550 ? static_cast<const VekEISFilterDistortion*>(server)
                                                              : nullptr;
}

// ---- setters ----

void VekEISFilterDistortion::ResetGeometry() {
  // Zoom type, quality and the centre factors survive a reset; only curve, strength, rotation and
  // keystone are cleared.
  m_Curve.SetPoint(nullptr, 0, 0);
  m_AdoptFact = 0.0;
  m_RotateAngle = 0.0;
  m_AffinFactV = 0.0;
  m_AffinFactH = 0.0;
  m_AffinShiftAng = kDistShiftAng47;
}

int16_t VekEISFilterDistortion::Set(double strength, const VekZCnvPolyLine* curve) {
  // A zero key means "not computed": GetCacheManKey builds it again from the parameters at the
  // next request. The plain setters leave it alone, so they have to come before Set.
  m_CacheManKey = VekZCacheManKey();
  int16_t st = 0;
  // One point makes no segment to interpolate on, so such a curve counts as none.
  if (curve == nullptr || curve->GetCount() < 2) {
    m_Curve.SetPoint(nullptr, 0, 0);
  } else {
    st = m_Curve.SetPoint(curve->GetPoints(), curve->GetCount(), 0);
  }
  m_AdoptFact = strength;
  if (st == 0) st = MakeUpDistortionCnv();
  if (st != 0) {
    ResetGeometry();
    // The status of this second set-up is dropped: the caller gets the first failure, while the
    // stage is left with plain geometry.
    MakeUpDistortionCnv();
  }
  return st;
}

int16_t VekEISFilterDistortion::SetPow3(double strength, double pow3Fact, double pow5Fact, double minSlope) {
  VekZCnvPolyLine curve;
  // Built in a local curve, so a refused factor returns before the stage is touched.
  const int16_t st = VekZDistortionCnv::CreateDistortion(&curve, pow3Fact, pow5Fact, minSlope);
  if (st != 0) return st;
  return Set(strength, &curve);
}

int16_t VekEISFilterDistortion::SetZoomType(int32_t type) {
  m_ZoomType = type;
  return 0;
}

int16_t VekEISFilterDistortion::SetZoomQuality(int32_t quality) {
  m_ZoomQuality = quality;
  return 0;
}

int16_t VekEISFilterDistortion::SetRotateAng(double angle) {
  m_RotateAngle = angle;
  return 0;
}

int16_t VekEISFilterDistortion::SetAffin(double vertical, double horizontal, double shiftAngle) {
  m_AffinFactV = vertical;
  m_AffinFactH = horizontal;
  m_AffinShiftAng = shiftAngle;
  return 0;
}

int16_t VekEISFilterDistortion::SetSrc(VekEImageServer* src) {
  if (src != nullptr && static_cast<int32_t>(src->GetPixelFormat()) != 48) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

// ---- set-up ----

bool VekEISFilterDistortion::MakeAffin(const VekZRect& valid, VekZAffin* affin) const {
  if (DistIsZero(m_AffinFactV) && DistIsZero(m_AffinFactH)) return false;
  const double w = static_cast<double>(int64_t{valid.right} - valid.left);
  const double h = static_cast<double>(int64_t{valid.bottom} - valid.top);
  const double hw = w / 2, hh = h / 2, d = std::sqrt(w * w + h * h), t = std::tan(m_AffinShiftAng / 2);
  // s(1, k) is 1, so a factor of 0 leaves its two edge midpoints where they are.
  const auto s = [](double x, double k) { return std::sqrt((1 - x) * (1 - x) / (k * k) + x * x); };
  // a and b lie on either side of 1 with 1/a + 1/b = 2: a factor of 1 gives a = 1.2 and b = 1.2 /
  // 1.4 = 0.857.
  const auto ab = [](double f, double* a, double* b) {
    *a = 1 + 0.2 * std::fabs(f);
    *b = *a / (2 * *a - 1);
  };
  double av = 0, bv = 0, ah = 0, bh = 0;
  ab(m_AffinFactV, &av, &bv);
  ab(m_AffinFactH, &ah, &bh);
  // Half the diagonal angle's tangent, shared out by side length: 4000 x 3000 has d = 5000, and at
  // 47 degrees t = 0.435, so kv = 0.261 and kh = 0.348. With a vertical factor of 1 the lower
  // midpoint then moves out by s(1.2) = 1.424 and the upper one by s(0.857) = 1.017.
  const double kv = t * h / d, kh = t * w / d;
  const VekZVector2 model[4] = {{0, -hh}, {hw, 0}, {0, hh}, {-hw, 0}};
  VekZVector2 moved[4];
  if (m_AffinFactV > 0) {
    moved[0] = {0, -hh * s(bv, kv)};
    moved[2] = {0, hh * s(av, kv)};
  } else {
    moved[0] = {0, -hh * s(av, kv)};
    moved[2] = {0, hh * s(bv, kv)};
  }
  if (m_AffinFactH >= 0) {
    moved[1] = {hw * s(ah, kh), 0};
    moved[3] = {-hw * s(bh, kh), 0};
  } else {
    moved[1] = {hw * s(bh, kh), 0};
    moved[3] = {-hw * s(ah, kh), 0};
  }
  *affin = VekZAffin();
  affin->CalcIntegerConvert();
  affin->SetMapping(model, moved);
  return true;
}

int16_t VekEISFilterDistortion::SetCnv(double zoom) const {
  // The base class's rectangle is wanted here: this class's override can map through the
  // conversion being set up, and would call the set-up again.
  const VekZRect v = VekEImageServerFilter::GetImageValidRect();
  const double w = static_cast<double>(int64_t{v.right} - v.left);
  const double h = static_cast<double>(int64_t{v.bottom} - v.top);
  const _VEKZVECTOR2 c{v.left + w * m_CenterFactWidth, v.top + h * m_CenterFactHeight};
  return m_Cnv.Set(w * w + h * h, c, &m_Curve, m_AdoptFact, zoom, m_RotateAngle, m_pAffin.get());
}

int16_t VekEISFilterDistortion::MakeUpDistortionCnv() const {
  static VekYPerformanceProfiler s_section("VekEISFilterDistortion::MakeUpDistortionCnv()");
  s_section.Enter();
  // Leaves the profiler section on every return below.
  struct Exit {
    ~Exit() { s_section.Exit(); }
  } exitSection;

  // Stays 0 when a step up to SetCnv fails, which is how the queries tell that m_Cnv is unusable.
  m_bMadeUp = 0;
  if (GetSrc() == nullptr) return -1;
  const VekZRect valid = VekEImageServerFilter::GetImageValidRect();
  // Nothing to correct, and no diagonal to scale by.
  if (int64_t{valid.right} - valid.left <= 0 || int64_t{valid.bottom} - valid.top <= 0) return -1;
  VekZAffin affin;
  if (MakeAffin(valid, &affin)) {
    m_pAffin = std::make_unique<VekZAffin>(affin);
  } else {
    m_pAffin.reset();
  }
  int16_t st = SetCnv(1.0);
  if (st != 0) return st;
  m_Cnv.SetOffset(nullptr);
  // Raised before the fitting: FitZoom calls CalcFilteringDstRect, which would start this set-up
  // again without end if the flag were still 0.
  m_bMadeUp = 1;
  // Without a curve, rotation or keystone nothing moves: zoom 1, centred, whatever the type
  // (the fixed-point line mapping has no zoom of its own to carry a fitted one).
  if (!m_Cnv.m_bValidConvert && !m_Cnv.m_bValidRotate && !m_Cnv.m_bValidAffin) return 0;
  switch (m_ZoomType) {
    case 1: return FitZoom(VekEImageServerFilter::GetImageRect(), true);
    case 2:
    case 3: return FitZoom(valid, true);
    case 4: return FitZoomBySlope();
    // Without fitting, FitZoom ends at zoom 1 and offset (0, 0).
    case 5: return FitZoom(valid, false);
    default: return 0;
  }
}

int16_t VekEISFilterDistortion::FitZoom(const VekZRect& r, bool fit) const {
  const VekZRectW rd(r.left, r.top, static_cast<double>(r.right) - 1, static_cast<double>(r.bottom) - 1);
  // The tolerance keeps whole coordinates whole: a right edge of 3999 stays 3999 instead of being
  // rounded up through a tiny error.
  const VekZRect ri(DistSat(std::floor(rd.left + kDistTol)), DistSat(std::floor(rd.top + kDistTol)),
                    DistSat(std::ceil(rd.right - kDistTol)), DistSat(std::ceil(rd.bottom - kDistTol)));
  _VEKZVECTOR2 offset{0, 0};
  double zoom = 1.0;
  if (fit) {
    const VekZRect i0 = CalcFilteringDstRect(ri, 1);
    // The side that falls shortest decides. A width of 3999 whose converted rectangle is 3600 wide
    // gives s = 1.111, and SetCnv receives 1 / s = 0.9.
    double s = std::max((rd.bottom - rd.top) / static_cast<double>(int64_t{i0.bottom} - i0.top),
                        (rd.right - rd.left) / static_cast<double>(int64_t{i0.right} - i0.left));
    // An image whose converted rectangle is empty cannot be fitted: zoom 1.
    if (!std::isfinite(s) || !(s > 0)) s = 1.0;
    // The least growth of s a pass: factors of 1, 1.002, 1.004 and so on keep the search moving
    // when g is barely above or below 1.
    double d = 0;
    for (int pass = 0; pass < 25; ++pass) {
      zoom = 1 / s;
      SetCnv(zoom);
      const VekZRectW dw = CalcFilteringDstRectW(ri, 1);
      VekZRectW f(0, 0, 0, 0);
      const double rw = rd.right - rd.left, rh = rd.bottom - rd.top;
      if (!(rw <= kDistTol || rh <= kDistTol)) {
        const double a = rw / rh, dwW = dw.right - dw.left, dwH = dw.bottom - dw.top, ad = dwW / dwH;
        // Cuts the converted rectangle to the target's shape about its own middle. A target ratio
        // of 1.5 and a converted 3000 x 2400 give fh = 2000, so 200 are dropped at top and bottom.
        if (a > ad) {
          const double fh = dwW / a, top = dw.top + (dwH - fh) / 2;
          f = VekZRectW(dw.left, top, dw.right, top + fh);
        } else if (a < ad) {
          const double fw = a * dwH, left = dw.left + (dwW - fw) / 2;
          f = VekZRectW(left, dw.top, left + fw, dw.bottom);
        } else {
          f = dw;
        }
      }
      offset = {(rd.left + rw / 2) - (f.left + (f.right - f.left) / 2),
                (rd.top + rh / 2) - (f.top + (f.bottom - f.top) / 2)};
      m_Cnv.SetOffset(&offset);
      const _VEKZRECTW src = m_Cnv.CnvDst2Src(rd, 0);
      // Fits once the target, mapped back, stays within itself, so no destination pixel needs a
      // source position beyond it. If 25 passes do not get there, the last zoom is used with the
      // offset of the pass before it.
      if (src.left >= rd.left && src.top >= rd.top && src.right <= rd.right && src.bottom <= rd.bottom) break;
      const double g = std::max((src.bottom - src.top) / rh, (src.right - src.left) / rw);
      s = std::max(1 + d, g) * s;
      d += 0.002;
      zoom = 1 / s;
    }
  }
  const int16_t st = SetCnv(zoom);
  if (st != 0) return st;
  m_Cnv.SetOffset(&offset);
  return 0;
}

int16_t VekEISFilterDistortion::FitZoomBySlope() const {
  // Without a curve in force there is no slope to fill by: zoom 1.
  if (!m_Cnv.m_bValidConvert) return 0;
  const VekZRect r = VekEImageServerFilter::GetImageRect();
  const _VEKZVECTOR2 c = m_Cnv.m_o;
  // Written as a negation so that a NaN centre fails too. The conversion stays set up at zoom 1.
  if (!(c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom)) return -1;
  double rho = 0;
  for (const double x : {static_cast<double>(r.left), static_cast<double>(r.right)})
    for (const double y : {static_cast<double>(r.top), static_cast<double>(r.bottom)})
      rho = std::max(rho, std::hypot(x - c.x, y - c.y));
  const VekZCnvPolyLine& table = m_Cnv.m_Dst2SrcCurve;
  const auto f = [&table](double q) { return table.Convert(q, 0); };
  // The table takes squared radii. The second term is the growth of the mapped radius over the
  // last pixel: rho = 100 with f(10000) = 1.10 and f(9801) = 1.098 gives 110 - 108.702 = 1.298,
  // hence a zoom of 0.770.
  double m = std::max(f(1.0), rho * f(rho * rho) - (rho - 1) * f((rho - 1) * (rho - 1)));
  // A node between centre and farthest corner can exceed both ends, so those are looked at as
  // well.
  for (int32_t i = 0; i < table.GetCount(); ++i)
    if (table.GetPoint(i).x <= rho * rho) m = std::max(m, table.GetPoint(i).y);
  if (!(m > kDistTol) || !std::isfinite(m)) return 0;
  const int16_t st = SetCnv(1 / m);
  if (st != 0) return st;
  m_Cnv.SetOffset(nullptr);
  return 0;
}

// ---- rectangles and points ----

VekZRectW VekEISFilterDistortion::CalcFilteringDstRectW(const VekZRect& rect, uint8_t inside) const {
  // The flag is tested again instead of the status, since zoom type 4 can return -1 and still
  // leave a usable conversion at zoom 1.
  if (!m_bMadeUp) MakeUpDistortionCnv();
  if (!m_bMadeUp) return VekZRectW(0, 0, 0, 0);
  return m_Cnv.CnvSrc2Dst(VekZRectW(rect.left, rect.top, rect.right, rect.bottom), inside);
}

VekZRect VekEISFilterDistortion::CalcFilteringDstRect(const VekZRect& rect, uint8_t inside) const {
  const VekZRectW w = CalcFilteringDstRectW(rect, inside);
  return inside ? VekZRect(w.GetVekZRectInside()) : VekZRect(w.GetVekZRectInclude());
}

VekZRect VekEISFilterDistortion::GetImageRect() const {
  const VekZRect r = VekEImageServerFilter::GetImageRect();
  if (r.IsEmpty()) return r;
  switch (m_ZoomType) {
    case 1:
    case 2: return r;
    case 3:
    case 5: return CalcFilteringDstRect(r, 0);
    default: return CalcFilteringDstRect(r, 1);
  }
}

VekZRect VekEISFilterDistortion::GetImageValidRect() const {
  const VekZRect r = VekEImageServerFilter::GetImageValidRect();
  if (r.IsEmpty()) return r;
  switch (m_ZoomType) {
    case 2:
    case 3:
    case 5: return r;
    // Type 1 belongs here although GetImageRect returns the source's rectangle for it: its zoom is
    // fitted to the whole image, so the valid part moves.
    default: return CalcFilteringDstRect(r, 1);
  }
}

_VEKZVECTOR2 VekEISFilterDistortion::CnvDst2Src(const _VEKZVECTOR2& point) const {
  if (!m_bMadeUp) MakeUpDistortionCnv();
  if (!m_bMadeUp) return _VEKZVECTOR2{0, 0};
  return m_Cnv.PointDst2Src(point);
}

_VEKZVECTOR2 VekEISFilterDistortion::CnvSrc2Dst(const _VEKZVECTOR2& point) const {
  if (!m_bMadeUp) MakeUpDistortionCnv();
  if (!m_bMadeUp) return _VEKZVECTOR2{0, 0};
  return m_Cnv.PointSrc2Dst(point);
}

int16_t VekEISFilterDistortion::CalcRotateAng(double* angle, const _VEKZVECTOR2& p1, const _VEKZVECTOR2& p2) const {
  if (!m_bMadeUp) {
    const int16_t st = MakeUpDistortionCnv();
    if (st != 0 && !m_bMadeUp) return st;
  }
  return m_Cnv.CalcRotateAng(angle, p1, p2, 0.00017453292519943296);
}

// ---- key ----

int16_t VekEISFilterDistortion::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  if (m_CacheManKey.IsZero()) {
    VekZCacheManKey own;
    own.SetINT32(GetObjectType());
    for (int32_t i = 0; i < m_Curve.GetCount(); ++i) {
      own.SetFLT64(m_Curve.GetPoint(i).x);
      own.SetFLT64(m_Curve.GetPoint(i).y);
    }
    own.SetFLT64(m_AdoptFact);
    own.SetINT32(m_ZoomType);
    own.SetINT32(m_ZoomQuality);
    own.SetFLT64(m_CenterFactWidth);
    own.SetFLT64(m_CenterFactHeight);
    own.SetFLT64(m_RotateAngle);
    own.SetFLT64(m_AffinFactV);
    own.SetFLT64(m_AffinFactH);
    own.SetFLT64(m_AffinShiftAng);
    m_CacheManKey = own;
  }
  key->SetKey(m_CacheManKey);
  if (rectKey != nullptr && !rectKey->IsZero() && rect != nullptr && !rect->IsEmpty()) {
    rectKey->SetKey(m_CacheManKey);
    if (!m_bMadeUp) MakeUpDistortionCnv();
    // Only the area key is withdrawn; the image key is already complete and st is 0.
    if (!m_bMadeUp) {
      *rectKey = VekZCacheManKey();
      return st;
    }
    // The six-tap kernel reads from 2 pixels before a position to 3 after it, so a changed sample
    // reaches that far: columns 100 to 200 become 97 to 203. Doubles keep the sums from
    // overflowing.
    const VekZRectW grown(static_cast<double>(rect->left) - 3, static_cast<double>(rect->top) - 3,
                          static_cast<double>(rect->right) + 3, static_cast<double>(rect->bottom) + 3);
    *rect = VekZRect(VekZRectW(m_Cnv.CnvSrc2Dst(grown, 0)).GetVekZRectInclude());
  }
  return st;
}
