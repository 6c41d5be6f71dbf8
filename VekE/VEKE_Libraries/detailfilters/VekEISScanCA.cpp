/*
 * Estimates one red and one blue linear factor by trial development, keeping the pair whose
 * scanned spread is smallest. CalcAutoRBTest measures both ends of the range, then CalcSearch
 * narrows it recursively, with ScanExecute measuring each new midpoint pair. Within a trial,
 * DoScan runs once per rectangle and leaves its result in m_CaR and m_CaB, which are summed before
 * the next rectangle resets them. Every trial writes its factors into the caller's record, so the
 * chosen pair has to be written back at the end.
 */
#include "VekEISScanCA.h"

#include <algorithm>

#include "VekEImageServer.h"

namespace {

// Releases the scan's pointer to the chain on every path out of a trial.
class CAScanSourceGuard {
 public:
  explicit CAScanSourceGuard(VekEImageServerFilter* scan) : m_Scan(scan) {}
  ~CAScanSourceGuard() { m_Scan->SetSrc(nullptr); }
  // A copy would detach the source a second time, possibly while the scan still needs it.
  CAScanSourceGuard(const CAScanSourceGuard&) = delete;
  CAScanSourceGuard& operator=(const CAScanSourceGuard&) = delete;

 private:
  VekEImageServerFilter* m_Scan;
};

}  // namespace

// InitCa is virtual, so a derived scan also clears its own accumulators here, keeping one
// rectangle's pixels out of the next one's result.
int16_t VekEISScanCABase::StartScanning(_VEKZRECT, VekEImageTypeDefine::_PIXEL_FORMAT format) {
  if (format != VekEImageTypeDefine::PF_48 && format != VekEImageTypeDefine::PF_64) return -1;
  InitCa();
  return 0;
}

int16_t VekEISScanCABase::ScanningLine(const void* line, _VEKZRECT rect, int32_t y,
                                       VekEImageTypeDefine::_PIXEL_FORMAT format) {
  int32_t step = 0;
  if (format == VekEImageTypeDefine::PF_48) {
    step = 3;
  } else if (format == VekEImageTypeDefine::PF_64) {
    step = 4;
  } else {
    return -1;
  }
  const _VEKZPIXEL64 max = GetPixelMaxValue();
  const int32_t maximum = std::max({int32_t{max.b}, int32_t{max.g}, int32_t{max.r}});
  // Only the pixels the source has: the pull leaves rows and columns of a rectangle that
  // reaches beyond the image as the line buffer held them (never written).
  const VekZRect image = GetImageRect();
  if (y < image.top || y >= image.bottom) return 0;
  // The buffer starts at rect.left, not at the image edge. With rect.left = -2 and image.left = 0,
  // reading starts two pixels in, which is 6 values for format 48 and 8 for format 64. If the
  // rectangle and image share no columns, the loop does not run.
  const int64_t from = std::max<int64_t>(rect.left, image.left), to = std::min<int64_t>(rect.right, image.right);
  const auto* p = static_cast<const uint16_t*>(line) + (from - rect.left) * step;
  // Values are stored blue, green, red, hence the reversed indices; the fourth value of format 64
  // is stepped over.
  for (int64_t x = from; x < to; ++x, p += step) AnalyzeCa(p[2], p[1], p[0], maximum);
  return 0;
}

void VekEISScanCABase::InitCa() {
  m_CaR = kNoMeasure;
  m_CaB = kNoMeasure;
}

void VekEISScanCABase::AnalyzeCa(int32_t, int32_t, int32_t, int32_t) {}

// Because c lies between the ends, replacing one keeps them in order. With measures 5 at -100 and
// 3 at 100, the midpoint 0 replaces -100 and leaves 0..100.
void VekEISScanCABase::AreaMinUpdate(_VEKEISSCA_PARAM* p1, _VEKEISSCA_PARAM* p2, const _VEKEISSCA_PARAM& c) {
  if (p1->m_Measure > p2->m_Measure) {
    *p1 = c;
  } else {
    *p2 = c;
  }
}

// With the same measures, 5 at -100 and 3 at 100, the midpoint replaces 100 and leaves -100..0.
void VekEISScanCABase::AreaMaxUpdate(_VEKEISSCA_PARAM* p1, _VEKEISSCA_PARAM* p2, const _VEKEISSCA_PARAM& c) {
  if (p2->m_Measure > p1->m_Measure) {
    *p1 = c;
  } else {
    *p2 = c;
  }
}

void VekEISScanCABase::TwoMinCompare(const _VEKEISSCA_PARAM& a, const _VEKEISSCA_PARAM& b, _VEKEISSCA_PARAM* out) {
  *out = a.m_Measure > b.m_Measure ? b : a;
}

int16_t VekEISScanCABase::ScanExecute(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation,
                                      VekZListTemplate<_VEKZRECT>& rects, _VEKEISSCA_PARAM* r, _VEKEISSCA_PARAM* b) {
  const double adopt = 1.0;
  const double linearR = r->m_Value / 100.0, linearB = b->m_Value / 100.0;
  int16_t st = param->SetRBAberration(kRBMethodLinear, &adopt, &adopt, nullptr, nullptr, &linearR, &linearB);
  if (st != 0) return st;
  st = manager->SetDevelopParam(param, VekEImageTypeDefine::PF_64, 1, orientation);
  if (st != 0) return st;
  VekZObjContainer<VekEImageServer> chain;
  st = manager->GetIS(&chain, 0);
  if (st != 0) return st;
  // Built before SetSrc so that a failing SetSrc is covered too, and declared after chain so that
  // it is destroyed first: the scan lets go of the source before the container drops its
  // reference.
  CAScanSourceGuard guard(this);
  st = SetSrc(chain.PeekContents());
  if (st != 0) return st;
  double sumR = 0.0, sumB = 0.0;
  const int32_t count = rects.GetNum();
  for (int32_t i = 0; i < count; ++i) {
    st = DoScan(rects.GetValue(i), nullptr);
    if (st != 0) return st;
    sumR += m_CaR;
    sumB += m_CaB;
  }
  // Written only once every rectangle has succeeded; an empty list gives 0 for both colours.
  r->m_Measure = sumR;
  b->m_Measure = sumB;
  return 0;
}

int16_t VekEISScanCABase::CalcSearch(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation,
                                     VekZListTemplate<_VEKZRECT>& rects, const _VEKEISSCA_PARAM& rLow,
                                     const _VEKEISSCA_PARAM& rHigh, _VEKEISSCA_PARAM* rBest,
                                     const _VEKEISSCA_PARAM& bLow, const _VEKEISSCA_PARAM& bHigh,
                                     _VEKEISSCA_PARAM* bBest) {
  // Integer division truncates toward zero: between -100 and -75 the midpoint is -87.
  _VEKEISSCA_PARAM rMid, bMid;
  rMid.m_Value = (rLow.m_Value + rHigh.m_Value) / 2;
  bMid.m_Value = (bLow.m_Value + bHigh.m_Value) / 2;
  // One development serves both colours, so red and blue midpoints are measured together.
  int16_t st = ScanExecute(manager, param, orientation, rects, &rMid, &bMid);
  if (st != 0) return st;

  // Per colour: the near half (the better end's) and the far half, each as its two ends.
  struct Halves {
    _VEKEISSCA_PARAM nearLo, nearHi, farLo, farHi, nearBest, farBest;
  };
  auto split = [](const _VEKEISSCA_PARAM& lo, const _VEKEISSCA_PARAM& hi, const _VEKEISSCA_PARAM& mid) {
    Halves h{lo, hi, lo, hi, {}, {}};
    AreaMinUpdate(&h.nearLo, &h.nearHi, mid);
    AreaMaxUpdate(&h.farLo, &h.farHi, mid);
    // Presetting each half's best to its better end gives a half that is not searched further a
    // measured candidate for the final comparison.
    TwoMinCompare(h.nearLo, h.nearHi, &h.nearBest);
    TwoMinCompare(h.farLo, h.farHi, &h.farBest);
    return h;
  };
  Halves red = split(rLow, rHigh, rMid), blue = split(bLow, bHigh, bMid);

  // At width 2 the midpoint just tried was the last untested integer: for 4..6 that is 5. Either
  // colour being wider keeps both going.
  if (rHigh.m_Value - rLow.m_Value > 2 || bHigh.m_Value - bLow.m_Value > 2) {
    st = CalcSearch(manager, param, orientation, rects, red.nearLo, red.nearHi, &red.nearBest, blue.nearLo,
                    blue.nearHi, &blue.nearBest);
    if (st != 0) return st;
    // The blue search follows the red decision.
    if (red.nearBest.m_Value == rMid.m_Value) {
      // A near result equal to the midpoint lies on the edge shared with the far half, so a
      // smaller spread may lie just across it.
      st = CalcSearch(manager, param, orientation, rects, red.farLo, red.farHi, &red.farBest, blue.farLo, blue.farHi,
                      &blue.farBest);
      if (st != 0) return st;
    }
  }
  *rBest = red.nearBest.m_Measure > red.farBest.m_Measure ? red.farBest : red.nearBest;
  *bBest = blue.nearBest.m_Measure > blue.farBest.m_Measure ? blue.farBest : blue.nearBest;
  return 0;
}

int16_t VekEISScanCABase::CalcAutoRBTest(VekEISScanCAManager* manager, VekBRawReadParam* param,
                                         _ORIENTATION orientation, VekZListTemplate<_VEKZRECT>& rects) {
  _VEKEISSCA_PARAM rLow, bLow, rHigh, bHigh;
  rLow.m_Value = bLow.m_Value = -100;
  rHigh.m_Value = bHigh.m_Value = 100;
  // Both ends need real measures before CalcSearch, which picks the near half by comparing them.
  int16_t st = ScanExecute(manager, param, orientation, rects, &rLow, &bLow);
  if (st != 0) return st;
  st = ScanExecute(manager, param, orientation, rects, &rHigh, &bHigh);
  if (st != 0) return st;
  _VEKEISSCA_PARAM rBest, bBest;
  rBest.m_Measure = bBest.m_Measure = kNoMeasure;
  st = CalcSearch(manager, param, orientation, rects, rLow, rHigh, &rBest, bLow, bHigh, &bBest);
  if (st != 0) return st;
  // Back from hundredths: -37 becomes -0.37.
  const double linearR = rBest.m_Value / 100.0, linearB = bBest.m_Value / 100.0;
  const VekBRawReadParam::_RB_METHOD method =
      param->GetRBAberration(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return param->SetRBAberration(method, nullptr, nullptr, nullptr, nullptr, &linearR, &linearB);
}

// ---------------------------------------------------------------------------------------
// VekEISScanHistForCA

int16_t VekEISScanHistForCA::EndScanning(_VEKZRECT, VekEImageTypeDefine::_PIXEL_FORMAT) {
  // Calc has to come first, since the variances read below belong to the division it finds.
  VekEISScanHistByDiv::Calc();
  m_CaR = GetFirVarR() + GetSecVarR();
  m_CaB = GetFirVarB() + GetSecVarB();
  return 0;
}

void VekEISScanHistForCA::InitCa() {
  VekEISScanCABase::InitCa();
  VekEISScanHistByDiv::Init();
}

// The shares are ratios, so the white level is not needed: red 300 with green 100 gives 0.75 at
// any bit depth.
void VekEISScanHistForCA::AnalyzeCa(int32_t red, int32_t green, int32_t blue, int32_t) {
  AddShares(this, red, green, blue);
}
