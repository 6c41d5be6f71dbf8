// VekEISScan: a stage that drives itself instead of being pulled. DoScan reads every line of a
// rectangle of the source exactly once, top to bottom, and hands each line to the ScanningLine
// hook between StartScanning and EndScanning, so that a subclass gathers statistics on the way.
// A caller may also drive a scan with OpenSequentialRead, GetLine and CloseSequentialRead.
// Description, rectangles and pixel format are the source's. Abstract: subclasses give the
// object type. The open holds the read lock of VekEImageServerFilter until the close.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekEISScan : public VekEImageServerFilter {
 public:
  VekEISScan() = default;
  ~VekEISScan() override = default;

  // The rectangle as given (none: the valid rectangle), then StartScanning, then the source's
  // open. A hook status is returned before anything opens; a failing source open calls
  // EndScanning and returns the open's status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's next line, then ScanningLine on it; either status stops the line address.
  int16_t GetLine(void* dst) override;
  // EndScanning (its status unused), then the source's close status.
  int16_t CloseSequentialRead() override;

  // ---- added slots ----
  // Hooks: nothing and 0 in the base. A line must not be kept beyond the call.
  virtual int16_t StartScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format);
  virtual int16_t ScanningLine(const void* line, _VEKZRECT rect, int32_t y, VekEImageTypeDefine::_PIXEL_FORMAT format);
  virtual int16_t EndScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format);
  // Scans rect (none: the valid rectangle) with one reused line buffer. 0 when every line was
  // read, 1 when the progress object asked to cancel, -1 for a line of no bytes or a failed
  // allocation, else the first failing status (open statuses without a close).
  virtual int16_t DoScan(const _VEKZRECT* rect, VekZProgress* progress);

  // ---- members ----
  _VEKZRECT m_ScanRect{0, 0, 0, 0};
  int32_t m_ScanLine = 0;
  VekEImageTypeDefine::_PIXEL_FORMAT m_ScanFormat{};
};
