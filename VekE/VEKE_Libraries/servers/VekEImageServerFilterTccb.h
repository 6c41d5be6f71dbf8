// VekEImageServerFilterTccb: the base of filter servers whose output lines depend on a whole
// block of the source (turning, mirroring). An open asks the source for a tiled buffer
// covering the source rectangle it needs (CalcFilteringSrcRect), lets the derived class
// compute the whole destination rectangle into a new buffer (ExecFilter) and serves lines, or
// that buffer, until the close. The image rectangles and point mappings follow from the two
// rectangle mappings; the pixel description, record, region and cache key stay the filter
// base's.
//
// Statuses: 0, -1 (no source, no buffer from the source or from ExecFilter, no line reader,
// no line), or the source's status.
//
// Threads: no read lock of its own (one consumer at a time). The result buffer's own lock is
// taken before it is disposed of, so a user on another thread finishes first.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekZTccbSequential;

class VekEImageServerFilterTccb : public VekEImageServerFilter {
 public:
  VekEImageServerFilterTccb() = default;
  // Ends the line reader and disposes of the result buffer.
  ~VekEImageServerFilterTccb() override;

  // ---- added slots ----
  // A new buffer (of a section, disposed of through it) holding dst computed from src, or
  // null. A 48-bit output is held as 8-byte pixels (three channels and one more value).
  virtual VekZTccb* ExecFilter(VekZTccb* src, const _VEKZRECT& dst, const VekZRect& srcImage,
                               const VekZRect& srcValid) = 0;
  // The destination rectangle a source rectangle yields; the base: unchanged.
  virtual VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& srcImage, const VekZRect& srcValid) const;
  // The source rectangle a destination rectangle needs; the base: unchanged.
  virtual VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& srcImage, const VekZRect& srcValid) const;

  // ---- overridden slots ----
  // The source's rectangles (empty without a source) carried through CalcFilteringDstRect.
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  // Computes the result buffer for rect (null: the valid rectangle) and begins a line reader
  // over it: 0, -1 when the reader cannot be made, or the computation's status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line (null: consumed); -1 without a reader or after the last line.
  int16_t GetLine(void* dst) override;
  // 0 after ending the reader and disposing of the buffer; -1 when no reader was open (the
  // buffer is released all the same).
  int16_t CloseSequentialRead() override;
  // OpenTccbReadAndFiltering over rect (null: the valid rectangle), not clipped.
  int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) override;
  // The result buffer (owned by the server), or null when no read is open.
  VekZTccb* GetTccb() override;
  // Ends the reader and disposes of the result buffer. 0.
  int16_t CloseTccbRead() override;
  // The top-left corner of CalcFilteringDstRect (CalcFilteringSrcRect) of a 10 x 10 square at
  // the point rounded to a pixel.
  _VEKZVECTOR2 CnvSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CnvDst2Src(const _VEKZVECTOR2& point) const override;

  // ---- not virtual ----
  // Opens a block read of the source over CalcFilteringSrcRect(rect), keeps ExecFilter's
  // buffer and closes the source's read again. With out given it receives
  // CalcFilteringDstRect of the rectangle the source delivered, and that is computed. 0, -1,
  // or the source's open status (the earlier state then stays).
  int16_t OpenTccbReadAndFiltering(const _VEKZRECT& rect, VekZProgress* progress, _VEKZRECT* out);
  // Ends the line reader and disposes of the result buffer.
  void DisposeTccb();
  // Ends the line reader when both it and the result buffer exist.
  void DiposeSequentialAccessObject();

  VekZTccb* m_pResultTccb = nullptr;              // owned; disposed of through its section
  VekZTccbSequential* m_pSequential = nullptr;    // line reader over the result buffer

 private:
  VekZRect SrcImageRect() const;
  VekZRect SrcValidRect() const;
};
