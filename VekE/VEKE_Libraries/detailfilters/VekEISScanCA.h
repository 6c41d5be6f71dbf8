// The automatic estimation of the lateral chromatic-aberration factors (the linear red and
// blue factors of VekEISFilterRB): trial images are developed through the develop manager with
// trial factors, sample rectangles of each are scanned, and the factors whose development
// spreads the red and blue shares of the pixels least are written into the develop record.
//
// VekEISScanCAManager: the three calls the estimation makes into the develop manager, which
//   sits above this folder and implements them.
// VekEISScanCABase (5050, "VekEISScanChromaticAberration"): the search. ScanExecute develops
//   one trial (factors in hundredths) and sums the spread of every listed rectangle; CalcSearch
//   halves both factor intervals together; CalcAutoRBTest runs the whole search.
// VekEISScanHistForCA: the measuring scan: per pixel red / (red + green) and blue / (blue +
//   green) (a 0 channel counts as 1) into the two share histograms; the spread of a rectangle
//   is the sum of the two class variances of each histogram's best division.
//
// Statuses: 0, or the first failing status of a called operation, passed on unchanged.
// StartScanning and ScanningLine refuse pixel formats other than 48 and 64 with -1.
// One thread: the caller's. The record and the manager must not be used by anyone else while a
// search runs. A scan object holds no state between searches.
#pragma once

#include <cstdint>

#include "VekBRawReadParam.h"
#include "VekEISScan.h"
#include "VekEISScanHistByDiv.h"
#include "VekEImageTypeDefine.h"
#include "VekZList.h"
#include "VekZObjContainer.h"
#include "VekZTypes.h"

class VekEImageServer;

// What the estimation needs of the develop manager. Each call runs under the manager's own
// lock; none of them may be called from inside a rebuild of the same manager.
class VekEISScanCAManager {
 public:
  virtual ~VekEISScanCAManager() = default;
  // Stores a copy of the record and the output request; the next GetIS rebuilds the chain from
  // the first stage whose inputs changed. 0 or the failing step's status.
  virtual int16_t SetDevelopParam(const VekBRawReadParam* param, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                  uint8_t applyOrientation, int32_t orientation) = 0;
  // Rebuilds as needed and puts one reference to the chain's end into out. 0, or a failure
  // status with out left empty.
  virtual int16_t GetIS(VekZObjContainer<VekEImageServer>* out, uint8_t fullSize) = 0;
  // The valid rectangle of the chain's end; all zero when there is none.
  virtual _VEKZRECT GetImageValidRect() = 0;
};

// One trial point of one colour.
struct _VEKEISSCA_PARAM {
  int32_t m_Value = 0;     // the factor in hundredths: -100 .. 100 is -1.00 .. 1.00
  double m_Measure = 0.0;  // the summed spread of the trial; smaller is better
};

class VekEISScanCABase : public VekEISScan {
 public:
  typedef int32_t _ORIENTATION;
  // "Nothing measured yet".
  static constexpr double kNoMeasure = 1e10;
  // The record's aberration method of the trials: linear factors.
  static constexpr VekBRawReadParam::_RB_METHOD kRBMethodLinear = static_cast<VekBRawReadParam::_RB_METHOD>(3);

  VekEISScanCABase() = default;
  ~VekEISScanCABase() override = default;

  int32_t GetObjectType() const override { return 5050; }
  // Formats 48 and 64: InitCa and 0; others -1.
  int16_t StartScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // AnalyzeCa for every pixel of the line (6 bytes each for 48, 8 for 64) that lies inside the
  // source's image (rows and columns of the rectangle beyond it are skipped: the pull never
  // writes them); others -1.
  int16_t ScanningLine(const void* line, _VEKZRECT rect, int32_t y, VekEImageTypeDefine::_PIXEL_FORMAT format) override;

  // ---- added slots ----
  // The whole search over the rectangles: trials at -100 and 100, then CalcSearch; the found
  // factors go into the record as the linear factors (its method kept, adoption factors and
  // curves unchanged). 0 or the first failing status.
  virtual int16_t CalcAutoRBTest(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation,
                                 VekZListTemplate<_VEKZRECT>& rects);
  // One step of the interval search over both colours: one trial at the midpoints, then the
  // near halves and, when the red near result is the red midpoint, the far halves.
  virtual int16_t CalcSearch(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation,
                             VekZListTemplate<_VEKZRECT>& rects, const _VEKEISSCA_PARAM& rLow,
                             const _VEKEISSCA_PARAM& rHigh, _VEKEISSCA_PARAM* rBest, const _VEKEISSCA_PARAM& bLow,
                             const _VEKEISSCA_PARAM& bHigh, _VEKEISSCA_PARAM* bBest);
  // One trial: method 3, adoption factors 1.0, linear factors r->m_Value / 100 and
  // b->m_Value / 100; the chain rebuilt (pixel format 64) and each rectangle scanned; the
  // summed spreads into r->m_Measure and b->m_Measure. The reference to the chain is released
  // on every path.
  virtual int16_t ScanExecute(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation,
                              VekZListTemplate<_VEKZRECT>& rects, _VEKEISSCA_PARAM* r, _VEKEISSCA_PARAM* b);
  // Both spreads to "nothing measured yet".
  virtual void InitCa();
  // One pixel; nothing here.
  virtual void AnalyzeCa(int32_t red, int32_t green, int32_t blue, int32_t maximum);

  double GetCaR() const { return m_CaR; }
  double GetCaB() const { return m_CaB; }

  // The end with the larger measure gives way to c (on a tie the second).
  static void AreaMinUpdate(_VEKEISSCA_PARAM* p1, _VEKEISSCA_PARAM* p2, const _VEKEISSCA_PARAM& c);
  // The end with the smaller measure gives way to c (on a tie the second).
  static void AreaMaxUpdate(_VEKEISSCA_PARAM* p1, _VEKEISSCA_PARAM* p2, const _VEKEISSCA_PARAM& c);
  // The point with the smaller measure (on a tie the first).
  static void TwoMinCompare(const _VEKEISSCA_PARAM& a, const _VEKEISSCA_PARAM& b, _VEKEISSCA_PARAM* out);

  // ---- members ----
  double m_CaR = kNoMeasure;  // red spread of the last scanned rectangle
  double m_CaB = kNoMeasure;  // blue spread of the last scanned rectangle
};

class VekEISScanHistForCA : public VekEISScanCABase, public VekEISScanHistByDiv {
 public:
  VekEISScanHistForCA() = default;
  ~VekEISScanHistForCA() override = default;

  // Divides both histograms; the spreads are the sums of their two class variances. 0.
  int16_t EndScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // The base's, then both histograms cleared.
  void InitCa() override;
  // The red and blue shares of one pixel into the histograms (0 counts as 1).
  void AnalyzeCa(int32_t red, int32_t green, int32_t blue, int32_t maximum) override;

  // The shares of one pixel, as both scans of the estimation take them.
  static void AddShares(VekEISScanHistByDiv* hist, int32_t red, int32_t green, int32_t blue) {
    const double r = red == 0 ? 1.0 : red, g = green == 0 ? 1.0 : green, b = blue == 0 ? 1.0 : blue;
    hist->SetValueR(r / (r + g));
    hist->SetValueB(b / (g + b));
  }
};
