// The automatic results of the manager: one statistics scan of the input through a short scan
// chain of its own, the white-balance and exposure calculators prepared from the settings, the
// exposure by average, every result kept until it is flushed; and the developed image's
// highlight value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopSR2Bayer.h"
#include "VekEISFilterInterGrad.h"
#include "VekEISFilterS452S.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekEISScanAuto.h"
#include "VekYPerformanceProfiler.h"
#include "VekZGlobalFlags.h"
#include "VekZTiffExif.h"
#include "VekZWBCalc.h"

namespace {

// floor(v + 0.5) held to the signed 32-bit range (NaN: 0).
int32_t RoundToInt32(double v) {
  // Halves go upwards: 2.5 gives 3, while -2.5 gives -2.
  const double r = std::floor(v + 0.5);
  // Only NaN differs from itself. It has to be caught here because clamp would pass it on and
  // converting it to an integer is undefined.
  if (!(r == r)) return 0;
  // Clamping happens while the value is still a double, since the cast is undefined outside the
  // target range; 3e9 becomes 2147483647.
  return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Adds a stage behind the source; the stage becomes the source.
void Chain(VekZObjContainer<VekEImageServer>* source, VekEImageServerFilter* stage) {
  // The stage must receive the old source before the holder is pointed at the stage, as that step
  // drops the holder's reference to the old source.
  stage->SetSrcISContainer(*source);
  source->ReleaseAndSet(static_cast<VekEImageServer*>(stage));
}

}  // namespace

// Channel factors: column i of the matrix times the weight vector.
static void AutoCalcFactors(const _VEKZMATRIX3& m, const _VEKZVECTOR3& v, double k[3]) {
  // With the identity matrix the factors are the weights themselves: (0.1, 0.6, 0.3) gives k =
  // {0.1, 0.6, 0.3}.
  for (int i = 0; i < 3; ++i) k[i] = m.v[i].x * v.x + m.v[i].y * v.y + m.v[i].z * v.z;
}

// Returns the kept statistics when there are any, without calling Modify. Otherwise it builds a
// temporary chain on the cached input, scans it once and keeps the result for the white-balance
// and exposure methods. A failure keeps nothing, so the next call tries again.
int16_t VekEDevelopISManager::GetISScanAutoResult(VekZObjContainer<VekEISScanAutoResult>* out) {
  if (out == nullptr) return -1;
  {
    // The local reference keeps the result alive between the test and the assignment, even if the
    // member is flushed in between.
    VekZObjContainer<VekEISScanAutoResult> held(m_spScanAutoResult);
    if (held.PeekContents()) {
      *out = held;
      return 0;
    }
  }
  static VekYPerformanceProfiler section("VekEDevelopISManager::GetISScanAutoResult()");
  section.Enter();
  // The destructor closes the profiler section on every return below, so the early exits need no
  // call of their own.
  struct ExitSection {
    VekYPerformanceProfiler& s;
    ~ExitSection() { s.Exit(); }
  } exitSection{section};

  // The chain is brought up to date before its cached input is asked for.
  int16_t st = Modify(m_RawReadParam, 0, 0);
  if (st != 0) return st;
  VekZObjContainer<VekEImageServer> source;
  st = GetCachedBayerInputIS(&source);
  if (st != 0) return st;
  VekEImageServer* base = source.PeekContents();
  if (base == nullptr) return -1;

  auto* scan = new (std::nothrow) VekEISScanAuto();
  if (scan == nullptr) return -1;
  VekZObjContainer<VekEISScanAuto> scanHolder;
  scanHolder.ReleaseAndSet(scan);
  // The maximum is read from the input itself, before stages are added. The order blue, green,
  // red, alpha fixes the meaning of the indices in m_MaxPixel.
  const _VEKZPIXEL64 max = base->GetPixelMaxValue();
  scan->m_MaxPixel[0] = max.b;
  scan->m_MaxPixel[1] = max.g;
  scan->m_MaxPixel[2] = max.r;
  scan->m_MaxPixel[3] = max.a;

  // The scan sees 48-bit colour: raw mosaics are demosaiced bilinearly; the develop inputs of
  // JPEG and TIFF files pass through their gradation stage with the gradation off (whatever the
  // develop chain asks), and dual-sample pixels become Bayer samples first (a honeycomb mosaic
  // is demosaiced on its 45-degree grid and turned upright after).
  auto addDemosaic = [&](const _VEKZPIXEL64& level) -> bool {
    // The lambda extends the chain through the captured source. The caller passes the saturation
    // level because it depends on the stage in front.
    auto* bl = new (std::nothrow) VekEISDevelopDemosaicBL();
    if (bl == nullptr) return false;
    const _VEKZPIXEL48 saturation{level.b, level.g, level.r};
    bl->SetSaturateDetect(&saturation, 0.999);
    Chain(&source, bl);
    return true;
  };
  // Layout 1 needs at most one stage. Input that is neither Bayer nor one of the two file types
  // below goes to the scan as it is.
  if (base->GetCFALayout() == 1) {
    if (base->GetPixelFormat() == VekEImageTypeDefine::PF_BAYER) {
      if (!addDemosaic(max)) return -1;
    } else if (VekEISInputJpeg4Develop::Cast(base) || VekEISInputTiff4Develop::Cast(base)) {
      auto* grad = new (std::nothrow) VekEISFilterInterGrad();
      if (grad == nullptr) return -1;
      grad->SetInterGrad(0);
      grad->SetWideGamutMode(VekZGlobalFlags::m_bInputJPEGsYCC);
      grad->SetInputCS(static_cast<VekEImageTypeDefine::_COLORSPACE>(-1));
      Chain(&source, grad);
    }
  } else {
    if (base->GetPixelFormat() == static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(47)) {
      auto* sr = new (std::nothrow) VekEISDevelopSR2Bayer();
      if (sr == nullptr) return -1;
      sr->SetPixelFormat(VekEImageTypeDefine::PF_BAYER);
      sr->SetGain(1.0, 1.0, 1.0);
      Chain(&source, sr);
    }
    // The level is read from the current source, not from base, because the conversion stage may
    // have been put in between with a maximum of its own.
    if (!addDemosaic(source.PeekContents()->GetPixelMaxValue())) return -1;
    // Back from the 45-degree grid to upright pixels, without the dual-sample noise reduction.
    auto* upright = new (std::nothrow) VekEISFilterS452S();
    if (upright == nullptr) return -1;
    upright->m_SRStrength = 0;
    Chain(&source, upright);
  }
  if (!source.PeekContents()) return -1;

  // The answer is not needed: without a calculator nothing is written and the scan keeps the
  // weights it was constructed with.
  CalcAutoScanWeight(scan->m_LumWeight);
  st = scan->SetSrc(source.PeekContents());
  if (st != 0) return st;
  st = scan->DoScan(nullptr, nullptr);
  // The temporary chain is detached whether or not the scan succeeded, before the status is looked
  // at. The result below is formed from what the scan has already gathered.
  scan->SetSrc(nullptr);
  if (st != 0) return st;
  VekZObjContainer<VekEISScanAutoResult> result;
  st = scan->GetResult(&result, m_AutoCalcLimit[0], m_AutoCalcLimit[1]);
  if (st != 0) return st;
  // An empty result counts as not kept, so storing it before the check does no more than leave the
  // next call to scan again.
  m_spScanAutoResult = result;
  if (!result.PeekContents()) return -1;
  *out = result;
  return 0;
}

// Turns the channel factors, balanced for a 6500 white point, into integer weights that add up to
// 4096. With k = {0.1, 0.6, 0.3} and both gains 2, the products are 0.2, 0.6 and 0.6 with a sum of
// 1.4, and the weights become 585, 1756 and 1755.
int16_t VekEDevelopISManager::CalcAutoScanWeight(int32_t weight[3]) const {
  const VekZWBCalc* calc = m_spWBCalc.PeekContents();
  double gR = 0, gB = 0;
  if (calc == nullptr || calc->Kelvin2WB(&gR, &gB, 6500, 0.003) != 0) return -1;
  double k[3];
  AutoCalcFactors(m_AutoCalcMatrix, m_AutoCalcRatio, k);
  const double w0 = k[0] * gB, w1 = k[1], w2 = k[2] * gR, t = w0 + w1 + w2;
  const int32_t a = RoundToInt32(w0 * 4096 / t), c = RoundToInt32(w2 * 4096 / t);
  weight[0] = a;
  // The middle weight takes the remainder instead of being rounded itself, which keeps the sum at
  // 4096 in ordinary cases. The subtraction is done in 64 bits because a and c may lie at the ends
  // of the 32-bit range.
  weight[1] = static_cast<int32_t>(std::clamp<int64_t>(4096 - static_cast<int64_t>(a) - c, INT32_MIN, INT32_MAX));
  weight[2] = c;
  return 0;
}

namespace {

// A calculator of the kind over the manager's white-balance calculator, with the manager's
// default gains or temperature.
template <class Calc>
int16_t MakeAutoWBCalc(const VekZObjContainer<VekZWBCalc>& calc, bool byGain, const double gain[2], double kelvin,
                       double tint, VekZObjContainer<Calc>* out) {
  if (!calc.PeekContents() || out == nullptr) return -1;
  auto* wb = new (std::nothrow) Calc();
  if (wb == nullptr) return -1;
  VekZObjContainer<Calc> holder;
  holder.ReleaseAndSet(wb);
  // The calculator is attached before the default white point is set, and out is assigned only
  // when both steps succeed, so a caller never receives a half-prepared object.
  int16_t st = wb->SetCalcInfo(calc);
  if (st == 0) st = byGain ? wb->SetDefaultGain(gain[0], gain[1]) : wb->SetDefaultKelvin(kelvin, tint);
  if (st == 0) *out = holder;
  return st;
}

}  // namespace

int16_t VekEDevelopISManager::GetAutoWBCalc0(VekZObjContainer<VekEAutoWBCalc0>* out) {
  return MakeAutoWBCalc(VekZObjContainer<VekZWBCalc>(m_spWBCalc), m_bAutoWBDefaultGain, m_AutoWBDefaultGain,
                        m_AutoWBDefaultKelvin, m_AutoWBDefaultTint, out);
}

int16_t VekEDevelopISManager::GetAutoWBCalcUW0(VekZObjContainer<VekEAutoWBCalcUW0>* out) {
  return MakeAutoWBCalc(VekZObjContainer<VekZWBCalc>(m_spWBCalc), m_bAutoWBDefaultGain, m_AutoWBDefaultGain,
                        m_AutoWBDefaultKelvin, m_AutoWBDefaultTint, out);
}

// Gives the automatic gains, computing them once per mode and keeping them. The limits count only
// in the call that computes: a later call with other limits gets the kept gains until
// FlushAutoResult is called.
int16_t VekEDevelopISManager::CalcAutoWhiteBalance(double* gainR, double* gainB, double lowest, double highest,
                                                   uint8_t underWater) {
  if (gainR == nullptr || gainB == nullptr) return -1;
  // Underwater and ordinary gains are kept apart, so asking for one does not replace the other.
  double* cache = underWater ? m_AutoWBUnderWater : m_AutoWB;
  if (cache[0] != -1.0 && cache[1] != -1.0) {
    *gainR = cache[0];
    *gainB = cache[1];
    return 0;
  }
  double r = 0, b = 0;
  VekZObjContainer<VekEISScanAutoResult> result;
  if (underWater) {
    VekZObjContainer<VekEAutoWBCalcUW0> calc;
    // The calculator is fetched before the statistics, so a manager without white-balance
    // calculator fails before it pays for a scan.
    int16_t st = GetAutoWBCalcUW0(&calc);
    if (st == 0) st = GetISScanAutoResult(&result);
    if (st == 0) st = calc.PeekContents()->CalcAWB(&r, &b, result.PeekContents(), nullptr, lowest, highest);
    if (st != 0) return st;
  } else {
    VekZObjContainer<VekEAutoWBCalc0> calc;
    int16_t st = GetAutoWBCalc0(&calc);
    if (st == 0) st = GetISScanAutoResult(&result);
    if (st == 0) st = calc.PeekContents()->CalcAWB(&r, &b, result.PeekContents(), nullptr, lowest, highest);
    if (st != 0) return st;
  }
  // The gains are stored only after success; a failure leaves the -1.0 marks and the next call
  // computes again.
  cache[0] = r;
  cache[1] = b;
  *gainR = r;
  *gainB = b;
  return 0;
}

int16_t VekEDevelopISManager::GetAutoWhiteBalanceResult(double* gainR, double* gainB, double lowest, double highest,
                                                        uint8_t underWater) {
  return CalcAutoWhiteBalance(gainR, gainB, lowest, highest, underWater);
}

int16_t VekEDevelopISManager::GetAutoExposureCalc0(VekZObjContainer<VekEAutoExposureCalc0>* out) {
  if (out == nullptr) return -1;
  double r = 1.0, b = 1.0;
  // The exposure calculator works on white-balanced data, so the ordinary gains come first. They
  // share the cache of CalcAutoWhiteBalance: if gains are already kept, the limits 0.1 and 9.9
  // have no effect here, and if not, the gains found here are what later callers get.
  int16_t st = CalcAutoWhiteBalance(&r, &b, 0.1, 9.9, 0);
  if (st != 0) return st;
  auto* calc = new (std::nothrow) VekEAutoExposureCalc0();
  if (calc == nullptr) return -1;
  VekZObjContainer<VekEAutoExposureCalc0> holder;
  holder.ReleaseAndSet(calc);
  st = calc->SetCalcInfo(r, b, &m_AutoCalcMatrix);
  if (st == 0) *out = holder;
  return st;
}

int16_t VekEDevelopISManager::CalcAutoExposureIR0(double* ev, double lowest, double highest) {
  if (ev == nullptr) return -1;
  // The value 100.0 marks an exposure not yet computed. As with the gains, the limits matter only
  // in the computing call.
  if (m_AutoExposureIR0 != 100.0) {
    *ev = m_AutoExposureIR0;
    return 0;
  }
  VekZObjContainer<VekEAutoExposureCalc0> calc;
  int16_t st = GetAutoExposureCalc0(&calc);
  VekZObjContainer<VekEISScanAutoResult> result;
  // Preparing the calculator may already have scanned the input for the gains; this call then just
  // picks up the kept result.
  if (st == 0) st = GetISScanAutoResult(&result);
  double value = 0;
  if (st == 0) st = calc.PeekContents()->CalcAE(&value, result.PeekContents(), nullptr, lowest, highest);
  if (st != 0) return st;
  m_AutoExposureIR0 = value;
  *ev = value;
  return 0;
}

// Computes the correction that brings the average of the scanned area to 18 percent of the white
// level. The sums of the cells are pooled per channel, reduced to means above black, weighted into
// one level and compared with white.
int16_t VekEDevelopISManager::CalcAutoExposureAvg(double* ev, double lowest, double highest) {
  if (ev == nullptr) return -1;
  if (m_AutoExposureAvg != 100.0) {
    *ev = m_AutoExposureAvg;
    return 0;
  }
  VekZObjContainer<VekEISScanAutoResult> holder;
  const int16_t st = GetISScanAutoResult(&holder);
  if (st != 0) return st;
  const VekEISScanAutoResult* result = holder.PeekContents();
  const _VEKZRECT& area = result->m_AreaRect;
  if (area.top >= area.bottom) return -1;
  const int32_t grid = VekEISScanAutoResult::kGrid;
  int64_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
  const bool raw = result->m_PixelFormat == VekEImageTypeDefine::PF_BAYER;
  // The area is cut to the grid so that no cell outside it is read. An area without columns adds
  // nothing and is caught by the count check.
  for (int32_t y = std::max(area.top, 0); y < std::min(area.bottom, grid); ++y)
    for (int32_t x = std::max(area.left, 0); x < std::min(area.right, grid); ++x) {
      const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if (raw) {
        sum[0] += cell.m_Sum[0];
        // Raw cells carry four channels, of which 1 and 3 are pooled as green. The cast comes
        // before the addition so that the sum of the two is formed in 64 bits.
        sum[1] += static_cast<int64_t>(cell.m_Sum[1]) + cell.m_Sum[3];
        sum[2] += cell.m_Sum[2];
        count[0] += cell.m_Count[0];
        count[1] += static_cast<int64_t>(cell.m_Count[1]) + cell.m_Count[3];
        count[2] += cell.m_Count[2];
      } else {
        for (int c = 0; c < 3; ++c) {
          sum[c] += cell.m_Sum[c];
          count[c] += cell.m_Count[c];
        }
      }
    }
  // A channel without samples has no mean, and the division below would be by zero.
  if (count[0] <= 0 || count[1] <= 0 || count[2] <= 0) return -1;
  const int32_t black[3] = {result->m_BlackPixel.b, result->m_BlackPixel.g, result->m_BlackPixel.r};
  const int32_t saturation[3] = {result->m_MaxPixel.b, result->m_MaxPixel.g, result->m_MaxPixel.r};
  double mean[3], headroom[3];
  for (int c = 0; c < 3; ++c) {
    mean[c] = static_cast<double>(sum[c]) / static_cast<double>(count[c]) - black[c];
    headroom[c] = static_cast<double>(saturation[c]) - black[c];
  }
  // Without a usable calculator, green alone stands for brightness.
  double white = headroom[1], level = mean[1];
  const VekZWBCalc* calc = m_spWBCalc.PeekContents();
  double gR = 0, gB = 0;
  if (calc != nullptr && calc->Kelvin2WB(&gR, &gB, 5200, 0.003) == 0) {
    double k[3];
    AutoCalcFactors(m_AutoCalcMatrix, m_AutoCalcRatio, k);
    const double hmin = std::min({headroom[0], headroom[1], headroom[2]});
    // Channels are held to the smallest headroom after their gain, so none counts beyond the point
    // where the first one clips. With headrooms of 1000, gains gB 1.5 and gR 2, and factors 0.1,
    // 0.6 and 0.3, white is 1000; means of 100, 200 and 100 give a level of 15 + 120 + 60 = 195.
    white = std::min(hmin, headroom[0] * gB) * k[0] + hmin * k[1] + std::min(hmin, headroom[2] * gR) * k[2];
    level = std::min(hmin, mean[0] * gB) * k[0] + std::min(hmin, mean[1]) * k[1] + std::min(hmin, mean[2] * gR) * k[2];
  }
  // A black level at or above saturation leaves no white level to expose for: no correction
  // can be formed from it (its logarithm would be infinite or not a number).
  if (!(white > 0)) return -1;
  // An image at or below black has no ratio to form, so it gets the largest correction allowed.
  double value = highest;
  if (level > 0) {
    // In the example above the gain is 180 / 195, about 0.92, which is a slight darkening.
    const double e = VekZTiffExif::Cnv_Gain2Ev(white * 0.18 / level);
    value = lowest > e ? lowest : std::min(highest, e);
  }
  m_AutoExposureAvg = value;
  *ev = value;
  return 0;
}

int16_t VekEDevelopISManager::GetAutoExposureResult(double* ev, double lowest, double highest, _AE_METHOD method) {
  switch (method) {
    case AE_METHOD_AVG:
      return CalcAutoExposureAvg(ev, lowest, highest);
    case AE_METHOD_IR0:
      return CalcAutoExposureIR0(ev, lowest, highest);
  }
  // A value outside the two methods ends up here.
  return -1;
}

// Drops the results but not the settings they came from. The values 100.0 and -1.0 are the marks
// the calculating methods test for, so both places must change together.
int16_t VekEDevelopISManager::FlushAutoResult() {
  m_spScanAutoResult.ReleaseAndSet(static_cast<VekEISScanAutoResult*>(nullptr));
  m_AutoExposureAvg = m_AutoExposureIR0 = 100.0;
  m_AutoWB[0] = m_AutoWB[1] = -1.0;
  m_AutoWBUnderWater[0] = m_AutoWBUnderWater[1] = -1.0;
  return 0;
}

// Returns the smallest of the three colour maxima, the level at which the first channel reaches
// its limit. Alpha is left out, and -1 means that the chain or its back end is not available.
int32_t VekEDevelopISManager::GetHilightValue() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  if (Modify(m_RawReadParam, 0, 0) != 0) return -1;
  VekZObjContainer<VekEImageServerFilterBackEnd> backEnd(m_spBackEnd);
  if (!backEnd.PeekContents()) return -1;
  const _VEKZPIXEL64 max = backEnd.PeekContents()->GetPixelMaxValueSrcConverted();
  return std::min({max.b, max.g, max.r});
}
