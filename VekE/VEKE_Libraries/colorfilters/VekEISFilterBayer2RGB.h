// VekEISFilterBayer2RGB: shows an undeveloped Bayer image as 16-bit BGRA without demosaicing.
// Every raw sample (source pixel format 17, one 16-bit sample) becomes one pixel in which only
// the channel of the sample's filter colour carries the sample, unscaled; the other two are 0
// and alpha is 65535. The filter colour comes from the source's colour address and the
// absolute image position of the sample, so a read rectangle may start on any column or row;
// a colour address outside 0 .. 3 gives black, opaque lines.
//
// The facade puts it behind the raw input when a raw file is written with its undeveloped
// samples (write format 256). Image and valid rectangles, range and colour address are the
// source's.
//
// Statuses: 0; -1 for a source of another pixel format (SetSrc, OpenSequentialRead), no memory
// for the line, a line read without an open; the source's statuses unchanged.
// Threads: one reader at a time (the filter base's read lock).
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"

class VekEISFilterBayer2RGB : public VekEImageServerFilter {
 public:
  VekEISFilterBayer2RGB() = default;
  ~VekEISFilterBayer2RGB() override = default;

  int32_t GetObjectType() const override { return 3220; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_OutputPixelFormat; }
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // Opens the source over the default rectangle and allocates one source line. -1 for a
  // source that is not format 17 or no memory (the read is closed again); the source's status.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line as 16-bit BGRA (null skips a source line). -1 without an open.
  int16_t GetLine(void* dst) override;
  // Frees the line; the base's status.
  int16_t CloseSequentialRead() override;
  // Null detaches; a source of a format other than 17: -1, nothing changes.
  int16_t SetSrc(VekEImageServer* src) override;

  // 64 and the request code -2 store 64 (0); any other format: -1, nothing changes.
  int16_t SetPixelFormat(int32_t format);

  // One source line of samples as this stage writes it: pixel k is at image column x0 + k of
  // image row y; colourAddress is the source's. Exposed for the tests and the benchmark.
  static void ConvertLine(const uint16_t* samples, _VEKZPIXEL64* out, int32_t count, int32_t x0, int32_t y,
                          int32_t colourAddress);

  _VEKZRECT m_OpenRect{0, 0, 0, 0};
  VekZBuffer<unsigned char> m_LineBuffer;
  VekEImageTypeDefine::_PIXEL_FORMAT m_OutputPixelFormat = VekEImageTypeDefine::PF_64;
};
