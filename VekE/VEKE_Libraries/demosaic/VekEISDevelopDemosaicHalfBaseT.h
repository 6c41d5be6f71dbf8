// VekEISDevelopDemosaicHalfBaseT: the frame of the demosaics that make a reduced image straight
// from the raw data. One output pixel stands for an f x f block of source pixels, f being the
// server's pyramid factor (one of 2, 4, ..., 16 once SetPyramid has accepted it; 1 before).
//
// It lives on the demosaic frame (VekEISDevelopDemosaicBaseT), which reads the source over the
// output rectangle multiplied by f; each output line demosaics the first source line of its
// block and skips the other f - 1. A stage supplies only:
//   StartDemosaicHalf(&columnMargin, &lineMargin, outputWidth, sourceWidth)  margins in
//       source pixels and lines, as in the frame;
//   DemosaicLineHalf(dst, rows, outputWidth, sourceWidth, colourAddress, monitor, threadIndex,
//       threadCount)  one whole output line of outputWidth pixels; the row window is centred
//       on the first source line of the block, entry 0 at the block row's left pixel;
//   EndDemosaicHalf().
// The frame never restricts the work to the access region here: a stage that honours it finds
// the runs of m_OutputLine within m_OutputRect itself (reduced coordinates).
//
// Rectangles are the source's divided by f (truncated toward zero); the mapping to full
// resolution is scale f, offset -(f - 1) / 2 and cannot be set. The source always receives an
// access region: the consumer's (or the own image rectangle) scaled by f and grown by the
// margins.
//
// One thread: m_OutputLine advances inside DemosaicLine.
#pragma once

#include <cstdint>
#include <limits>

#include "VekEISDevelopDemosaicBaseT.h"
#include "VekERegion.h"
#include "VekZMapping2.h"
#include "VekZPolygon2.h"

template <class SrcPixel, int32_t SrcFormat, class DstPixel, int32_t DstFormat>
class VekEISDevelopDemosaicHalfBaseT : public VekEISDevelopDemosaicBaseT<SrcPixel, SrcFormat, DstPixel, DstFormat> {
  using Frame = VekEISDevelopDemosaicBaseT<SrcPixel, SrcFormat, DstPixel, DstFormat>;

 public:
  // The factors the frame supports, ended by 0.
  static constexpr int32_t PyramidAblityArrary[9] = {2, 4, 6, 8, 10, 12, 14, 16, 0};

  VekEISDevelopDemosaicHalfBaseT() = default;
  ~VekEISDevelopDemosaicHalfBaseT() override = default;

  // ---- overridden slots of the image server ----
  // The source's rectangles divided by f (an empty one unchanged).
  VekZRect GetImageRect() const override { return Reduce(VekEImageServerFilter::GetImageRect()); }
  VekZRect GetImageValidRect() const override { return Reduce(VekEImageServerFilter::GetImageValidRect()); }
  const int32_t* GetPyramidAbility() const override { return PyramidAblityArrary; }
  // Scale f, offsets -(f - 1) / 2 on both axes; the identity for f <= 0. Built from f alone.
  VekZMapping2 GetMappingToOrgResolution() const override {
    const int32_t f = this->GetNowPyramidResolutionFact();
    if (f <= 0) return VekZMapping2();
    const double offset = -(f - 1) / 2.0;
    return VekZMapping2(static_cast<double>(f), _VEKZVECTOR2{offset, offset});
  }
  // Refused: the mapping follows from f. -1.
  int16_t SetMappingToOrgResolution(const VekZMapping2& /*mapping*/) override { return -1; }
  // The consumer's region (or the own image rectangle) scaled by f, grown by the margins, to
  // the source; no region when growing fails. -1 without a source, else the source's status.
  int16_t SetAccessRegionToSrc(int32_t columnMargin, int32_t lineMargin) override;
  _VEKZRECT GetFilteringRect() const override { return m_OutputRect; }
  // Opens the frame's read on the output rectangle (null: the own valid rectangle) times f.
  // The frame's statuses; -1 when the scaled rectangle leaves the 32-bit range.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // One output line into dst (null: skipped), consuming f source lines. 0 or the first
  // failing source line's status (lines already consumed are not given back).
  int16_t GetLine(void* dst) override;

  // ---- overridden hooks of the frame ----
  bool IsProcessRegionByDemosaicBase() const override { return false; }
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override {
    return StartDemosaicHalf(columnMargin, lineMargin, OutputWidth(), width);
  }
  int16_t DemosaicLine(DstPixel* dst, const SrcPixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    const int16_t st =
        DemosaicLineHalf(dst, rows, OutputWidth(), count, colourAddress, monitor, threadIndex, threadCount);
    if (st == 0) ++m_OutputLine;
    return st;
  }
  int16_t EndDemosaic() override { return EndDemosaicHalf(); }

  // ---- added slots ----
  virtual int16_t StartDemosaicHalf(int32_t* columnMargin, int32_t* lineMargin, int32_t outputWidth,
                                    int32_t sourceWidth) = 0;
  virtual int16_t DemosaicLineHalf(DstPixel* dst, const SrcPixel* const* rows, int32_t outputWidth,
                                   int32_t sourceWidth, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                   _VEKZPIXEL32* monitor, int32_t threadIndex, int32_t threadCount) = 0;
  virtual int16_t EndDemosaicHalf() = 0;

  // ---- members (declared order) ----
  _VEKZRECT m_OutputRect{0, 0, 0, 0};  // reduced coordinates, the current or last read
  _VEKZRECT m_SourceRect{0, 0, 0, 0};  // the output rectangle times f
  int32_t m_OutputLine = 0;            // reduced line of the next output line

 private:
  // f, never below 1.
  int32_t Factor() const {
    const int32_t f = this->GetNowPyramidResolutionFact();
    return f < 1 ? 1 : f;
  }
  VekZRect Reduce(const VekZRect& r) const {
    if (VekZRect::IsEmpty(r)) return r;
    const int32_t f = Factor();
    return VekZRect(r.left / f, r.top / f, r.right / f, r.bottom / f);
  }
  int32_t OutputWidth() const { return m_OutputRect.right - m_OutputRect.left; }
};

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHalfBaseT<SP, SF, DP, DF>::SetAccessRegionToSrc(int32_t columnMargin, int32_t lineMargin) {
  VekEImageServer* src = this->GetSrc();
  if (src == nullptr) return -1;
  VekZPolygon2 polygon;
  if (this->HasValidAccessRegion()) {
    this->GetAccessRegion().Get(&polygon);
  } else {
    const VekZRect own = GetImageRect();
    const double right = own.right - 0.99999999, bottom = own.bottom - 0.99999999;
    for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{static_cast<double>(own.left), static_cast<double>(own.top)},
                                  _VEKZVECTOR2{right, static_cast<double>(own.top)}, _VEKZVECTOR2{right, bottom},
                                  _VEKZVECTOR2{static_cast<double>(own.left), bottom}})
      polygon.InsBottom(p);
  }
  const double f = Factor();
  VekZPolygon2 scaled;
  for (int32_t i = 0; i < polygon.GetCount(); ++i) {
    const _VEKZVECTOR2 p = polygon.GetVertex(i);
    scaled.InsBottom(_VEKZVECTOR2{p.x * f, p.y * f});
  }
  const VekERegion region(scaled);
  VekERegion grown;
  if (region.Inflate(&grown, columnMargin, lineMargin) != 0) return src->SetAccessRegion(nullptr);
  return src->SetAccessRegion(&grown);
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHalfBaseT<SP, SF, DP, DF>::OpenSequentialRead(const _VEKZRECT* rect,
                                                                         VekZProgress* progress) {
  // The frame's read lock is recursive: taken here too, so that the rectangles change only
  // under it.
  this->m_DemosaicReadLock.Lock();
  m_OutputRect = rect != nullptr ? *rect : static_cast<_VEKZRECT>(GetImageValidRect());
  m_OutputLine = m_OutputRect.top;
  m_SourceRect = m_OutputRect;
  if (!VekZRect::IsEmpty(m_OutputRect)) {
    const int64_t f = Factor();
    const int64_t scaled[4] = {m_OutputRect.left * f, m_OutputRect.top * f, m_OutputRect.right * f,
                               m_OutputRect.bottom * f};
    for (const int64_t v : scaled) {
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        this->m_DemosaicReadLock.Unlock();
        return -1;
      }
    }
    m_SourceRect = _VEKZRECT{static_cast<int32_t>(scaled[0]), static_cast<int32_t>(scaled[1]),
                             static_cast<int32_t>(scaled[2]), static_cast<int32_t>(scaled[3])};
  }
  const int16_t st = Frame::OpenSequentialRead(&m_SourceRect, progress);
  this->m_DemosaicReadLock.Unlock();
  return st;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHalfBaseT<SP, SF, DP, DF>::GetLine(void* dst) {
  int16_t st = Frame::GetLine(dst);
  if (st != 0) return st;
  // A skipped line is an output line too: the next one's region runs are its own.
  if (dst == nullptr) ++m_OutputLine;
  for (int32_t k = 1; k < Factor(); ++k) {
    st = Frame::GetLine(nullptr);
    if (st != 0) return st;
  }
  return 0;
}

// The instance the reduced demosaics are built on (made once, in VekEISDevelopDemosaicBaseT.cpp).
extern template class VekEISDevelopDemosaicHalfBaseT<unsigned short, 17, _VEKZPIXEL48, 48>;
