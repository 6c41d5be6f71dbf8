// VekEISFilterYCbCr: colour adjustment of 8-bit or 16-bit BGRA lines in BT.601 studio-range
// YCbCr. Each pixel goes to Y, Cb, Cr; the (Cb, Cr) pair turns by an angle about Cb = Cr = 0
// (the code values, offsets included) and moves by two offsets; then back to BGR. The three
// steps are one affine transform with coefficients in 1/1024: nine products a pixel. Alpha
// is copied. Lines of other formats are handed on unchanged.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"

class VekEISFilterYCbCr : public VekEImageServerFilter {
 public:
  VekEISFilterYCbCr() = default;
  ~VekEISFilterYCbCr() override = default;

  int32_t GetObjectType() const override { return 0; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  // -1 for an empty width or a failed line buffer (the source is then not opened), else the
  // source's open status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's line, converted into dst. -1 before an open, without dst, or for an empty
  // read; source statuses pass through.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;

  // ---- added slot ----
  // Angle in radians and Cb, Cr offsets in 8-bit code values; recomputes both transforms. 0.
  virtual int16_t SetParam(double angle, double offsetCb, double offsetCr);

  // ---- members ----
  _VEKZRECT m_OpenRect{0, 0, 0, 0};
  VekZBuffer<unsigned char> m_Line;
  double m_Angle = 0;
  double m_OffsetCb = 0;
  double m_OffsetCr = 0;
  double m_Transform[16] = {};   // T column by column: m_Transform[col * 4 + row]
  int32_t m_IntTransform[16] = {};  // round(T * 1024) row by row: [row * 4 + col], col 3 the constant
};
