// VekEISScanF: a scan whose lines feed a line filter's statistics pass (VekFBase::Scan). The
// filter pulls the lines of the scan rectangle through GetLineFunc, each one going through
// VekEISScan::GetLine and its ScanningLine hook. VekEISScanFCMY3 also hands the CMY filter its
// automatic-correction block, which the filter fills during the pass. Filter, parameter block
// and control block belong to the caller and must outlive every DoScan.
#pragma once

#include <cstdint>

#include "VekEISScan.h"

class VekFBase;

class VekEISScanF : public VekEISScan {
 public:
  VekEISScanF() = default;
  ~VekEISScanF() override = default;

  int32_t GetObjectType() const override { return 5010; }
  // Refused with the filter's status when the filter does not take the server's pixel bits.
  int16_t SetSrc(VekEImageServer* src) override;
  // Init, Scan over rect (none: the valid rectangle), then Close, End and the stage's close.
  // -1 without a filter (nothing opened), the open's status, or the status of Init or Scan.
  int16_t DoScan(const _VEKZRECT* rect, VekZProgress* progress) override;

  // ---- added slots ----
  // Stores filter and parameter block unless the filter refuses the source's pixel bits (the
  // previous ones then stay). 0 always.
  virtual int16_t SetFilter(VekFBase* filter, void* param);

  // The filter's line callback: the stage's GetLine, -1 for no stage.
  static int16_t GetLineFunc(void* stage, void* line);

  // ---- members ----
  VekFBase* m_pLineFilter = nullptr;
  void* m_pFilterParam = nullptr;

 protected:
  // DoScan with a step between a successful Init and Scan.
  int16_t RunFilterScan(const _VEKZRECT* rect, VekZProgress* progress, void (*beforeScan)(VekEISScanF*));
};

class VekEISScanFCMY3 : public VekEISScanF {
 public:
  VekEISScanFCMY3() = default;
  ~VekEISScanFCMY3() override = default;

  // As VekEISScanF, handing the control block (when set) to the filter after Init.
  int16_t DoScan(const _VEKZRECT* rect, VekZProgress* progress) override;

  // ---- added slots ----
  // Stores the block (a _VekFCMYAutoCorrectControl3). 0.
  virtual int16_t SetAutoCorrectControl(void* control);

  // ---- members ----
  struct _VekFCMYAutoCorrectControl3* m_pAutoCorrectControl = nullptr;
};
