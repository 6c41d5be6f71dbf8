// VekEISScanNxNBase: a pass over a rectangle of the source that collects statistics from each
// row's window and makes no image. A derived scan declares its window with StartFiltering
// (none here: the bare current row), prepares and finishes its statistics in StartScanning /
// EndScanning and reads each row in ScanningLine (rows as the neighbourhood frame hands them:
// rows[0] the current row at the rectangle's left edge, rows[-k] / rows[k] the rows above and
// below). DoScan pulls every row of the rectangle through the frame and drops the rows; the
// destination of GetLine is never written.
//
// Pixel format, size and rectangle are the source's; the cache key is the filter default (no
// key). One thread.
//
// A rectangle without pixels (top >= bottom or left >= right) opens and closes without a row
// and without opening the source.
//
// Statuses: DoScan gives the open's status (StartScanning's or the frame's), -1 when its
// scratch row cannot be had, the first failing row's status, else 0. EndScanning follows every
// open that reached the frame, its status ignored.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"
#include "VekEImageTypeDefine.h"

class VekEISScanNxNBase : public VekEISFilterNxNBase {
 public:
  VekEISScanNxNBase() = default;
  ~VekEISScanNxNBase() override = default;

  int32_t GetObjectType() const override { return 5030; }

  // ---- added slots ----
  // Scans rect (null: the valid rectangle), used as given.
  virtual int16_t DoScan(const _VEKZRECT* rect, VekZProgress* progress);
  virtual int16_t StartScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format);
  virtual int16_t EndScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format);
  virtual int16_t ScanningLine(unsigned char** rows, int32_t width) = 0;

  // ---- frame hooks ----
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }

  // StartScanning, then the frame's open over the rectangle (null: the valid rectangle).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // EndScanning, then the frame's close (its status).
  int16_t CloseSequentialRead() override;

  // ---- members ----
  _VEKZRECT m_ScanRect{0, 0, 0, 0};
  VekEImageTypeDefine::_PIXEL_FORMAT m_ScanPixelFormat = VekEImageTypeDefine::_PIXEL_FORMAT(0);

 private:
  bool m_bEmptyScan = false;  // the open had a rectangle without pixels: no window is open
};
