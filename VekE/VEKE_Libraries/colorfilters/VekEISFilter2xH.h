// VekEISFilter2xH: doubles the image horizontally. Output pixel 2s is source pixel s; output
// pixel 2s + 1 is the mean of source pixels s and s + 1 (the window's one-pixel margin gives
// the right neighbour of the last one: beyond the image the second last image pixel). Lines
// are unchanged.
//
// Sources: pixel formats 48 (three 16-bit samples) and 16 (one); others are refused by SetSrc
// (-1). Not cacheable (the filter base's -1).
//
// Statuses: 0; -1 for a refused source, a line of another format or without window rows; the
// window's and the source's statuses unchanged.
// Threads: as the row window (one consumer at a time).
#pragma once

#include <cstdint>

#include "VekEISFilterResizeBase.h"

class VekEISFilter2xH : public VekEISFilterResizeBase {
 public:
  VekEISFilter2xH() = default;
  ~VekEISFilter2xH() override = default;

  int32_t GetObjectType() const override { return 3531; }
  // -1 for a source of a format other than 16 and 48 (nothing linked); else the filter base's.
  int16_t SetSrc(VekEImageServer* src) override;
  // Opens the window (one pixel and one line of margin) on the rectangle halved horizontally
  // (null: the valid rectangle).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next output line into dst; a null dst only moves the window.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;

  using VekEISFilterResizeBase::CalcDst2Src;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  _VEKZVECTOR2 CalcSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CalcDst2Src(const _VEKZVECTOR2& point) const override;

  // ---- members (declared order) ----
  _VEKZRECT m_RequestRect2x{0, 0, 0, 0};  // the output rectangle of the current read
  _VEKZRECT m_SrcRect2x{0, 0, 0, 0};      // the source rectangle the window covers
};
