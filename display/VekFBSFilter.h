// The filter layer object: over a rectangular area of the layer (the filter area, in the
// object's buffer coordinates) it shows what lies below passed through an effect filter,
// described by a parameter object (VekFBaseParamClass) and run by the filter host (VekFHost).
// Outside the area, or without a filter, or hidden, it shows what lies below unchanged. Its
// own buffer only lends the pixel format of the work buffer; its kind is 3, so the bitmap
// object's Cast refuses it.
//
// The work buffer: the first rendering of a pass duplicates the object's current buffer over
// the empty rectangle (same format, no pixels) and every rectangle of the pass composites what
// lies below into it and filters it there, in target coordinates; ExitRendering and the
// destructor dispose of it. Copies never share it.
//
// Own saved form (WriteTo/ReadFrom below, used only by callers holding a filter object; the
// layer-object list saves the bitmap body alone): a 28-byte header of 32-bit words in the
// writer's byte order (version 1, bitmap offset 28, filter offset or 0, 16 zero bytes), the
// bitmap body, then the parameter object as the filter host writes it. The filter area is not
// saved. A reader takes its input as hostile: offsets outside the session are refused.
//
// Threads: as the bitmap object, one thread at a time and no lock of its own; the current
// buffer is locked while the work buffer is duplicated from it, the work buffer while it is
// disposed of.
#pragma once

#include <cstdint>

#include "VekFBSBitmap.h"

class VekFBaseParamClass;

// The bitmap layer class the filter object builds on.
using VekFBSFilterBitmapBase = VekFBSBitmap;

class VekFBSFilter : public VekFBSFilterBitmapBase {
 public:
  // Size of the own saved form's header.
  static constexpr int32_t kFilterHeaderSize = 28;

  // The bitmap object over tccb (taken over; null: none), filter area (0, 0, 128, 128), no
  // work buffer, no filter.
  explicit VekFBSFilter(VekZTccb* tccb);
  // The bitmap copy, the same filter area, no work buffer and a copy of other's filter (null
  // when the host cannot copy it).
  VekFBSFilter(const VekFBSFilter& other);
  // Disposes of the work buffer, then the filter.
  ~VekFBSFilter() override;

  VekFBSFilter* Dup() const override;
  _BSTYPE GetBSType() const override { return kBSTypeFilter; }

  // The filter area.
  VekZRect GetValidRect() const override { return m_FilterRect; }
  // The filter area on the layer (and through base when given), also when it is empty.
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;
  void SetValidRect(const VekZRect& rect) { m_FilterRect = rect; }
  void SetValidRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    m_FilterRect = VekZRect(left, top, right, bottom);
  }

  // A new copy of the filter (VekFBaseParamClass::Dup) that the caller owns, or null.
  VekFBaseParamClass* GetFilter() const;
  // Destroys the present filter and keeps a copy of filter (null: none). 0.
  int16_t SetFilter(const VekFBaseParamClass* filter);

  // Inside the filter area: what lies below, composited into the work buffer and filtered
  // there, as one entry with the identity mapping over the work buffer (no buffer when it
  // cannot be made); outside, what lies below. 0, the first failure of a rendering below, or
  // the compositing's failure; the filter's own status is not reported.
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  // Disposes of the work buffer, then ends the bitmap part and the objects below.
  int16_t ExitRendering() const override;

  // The own saved form at the file's position (kind, record and save table go to the bitmap
  // body). 0 or the first failure; the header is written again with the filter's offset.
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* record,
                  VekZTccbSaveTbl* saveTable);
  // Reads the own saved form. 0; -10708 for another version (also from a machine of the
  // other byte order) or an offset outside the session; the bitmap body's failure; -1 when
  // the filter part cannot be read. Every failure after the bitmap body leaves no filter.
  int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable);

  // The work buffer of the pass (null outside one); for tests.
  VekZTccb* GetWorkTccb() const { return m_pWorkTccb; }

  // The bitmap body's saved form, which the layer-object list uses.
  using VekFBSFilterBitmapBase::ReadFrom;
  using VekFBSFilterBitmapBase::WriteTo;

 private:
  void DisposeWorkTccb() const;

  VekZRect m_FilterRect;
  mutable VekZTccb* m_pWorkTccb = nullptr;
  VekFBaseParamClass* m_pFilter = nullptr;
};
