// VekEISInputJpeg4Develop: a JPEG file at the head of a develop chain in the place of a raw
// input. Lines are 48-bit pixels on a 0..4095 scale that look like linear camera data (see
// VekEDevelopInputCommon): the camera's tone curve taken off, the colours carried from sRGB
// or Adobe RGB into the working RGB, and a raw information record with a matrix back to sRGB
// and a neutral white balance attached to the image information. With the intermediate
// gradation (SetInterGrad) flat areas are smoothed into the levels between the 8-bit steps;
// in the wide-gamut mode the decoder's 16-bit YCbCr gives signed colours (pixel format 50
// inside, 48 reported) that keep their negative values.
//
// The JPEG is decoded once into the decoded-image cache. A file whose decoder output is not
// 8-bit RGB (or, in the wide-gamut mode, not 16-bit YCbCr) stays a plain JPEG input.
//
// Statuses: -1 for a wrong state, failed allocations and a read rectangle outside the image;
// otherwise as VekEDevelopInputCommon and the JPEG input.
// Threads: one thread reads between OpenSequentialRead and CloseSequentialRead (the reading
// lock); the setters are for the thread that builds the chain.
#pragma once

#include <cstdint>

#include "VekEDevelopInputCommon.h"
#include "VekEISInputJpeg.h"

class VekEISInputJpeg4Develop : public VekEImageServerInputJpeg, public VekEDevelopInputCommon {
 public:
  VekEISInputJpeg4Develop() = default;
  ~VekEISInputJpeg4Develop() override;

  int32_t GetObjectType() const override;  // 2320
  _PIXEL_FORMAT GetPixelFormat() const override;  // 48
  // Takes the reading lock and keeps it on success: the window and the colour profile made
  // ready for rect (null: the whole image; clipped to the image). -1 when not open, for an
  // empty rectangle, or when the wide-gamut mode differs from the one the file was opened
  // with; a failure gives the lock back and leaves nothing open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next requested line, converted; a null dst skips a line.
  int16_t GetLine(void* dst) override;
  // Empties the window, closes the decoder's read, gives the reading lock back.
  int16_t CloseSequentialRead() override;
  VekEImageServerInput* NewMySelf() const override;
  int16_t GetLinearizationCurve(VekZCnvPolyLine* curve, _COLORSPACE* colorSpace) const override;
  // requested -2 or 48 (the input's 48); the JPEG input's open, then the develop
  // information. A failure after the decoder opened closes it again.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* rect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEImageServerInputJpeg::SetLinearizationCurve;
  // The two curves (see VekEDevelopInputCommon::SetLinearizationCurveCommon). 0.
  virtual int16_t SetLinearizationCurve(const VekZCnvPolyLine* sRGB, const VekZCnvPolyLine* adobeRGB);

  // The server when its object type is 2320, else null.
  static VekEISInputJpeg4Develop* Cast(VekEImageServer* server);
  static const VekEISInputJpeg4Develop* Cast(const VekEImageServer* server);

 protected:
  // The plain lines converted straight from the decoded 8-bit row (ConvertDevelopBytes).
  bool TakeDecodedRow(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum, _VEKZPIXEL48* dst) override;

 private:
  uint8_t m_bConvertDecodedRow = 0;  // set by GetLine around a plain line's read
  uint8_t m_bDecodedRowTaken = 0;    // whether that read gave the converted row
};
