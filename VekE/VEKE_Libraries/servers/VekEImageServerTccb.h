// VekEImageServerTccb: an image server whose pixels are a tiled buffer it owns. SetTccb adopts
// a page-sharing copy of a buffer with a description; SetIS renders another server's chain
// into a new buffer (optionally turned by an Exif orientation and moved to the origin)
// together with that server's description and image information. The buffer is served by
// line (through an oriented pixel accessor, as stored) and by block (the buffer itself).
//
// Threads: one consumer at a time; SetTccb holds the lock of the buffer it copies or drops.
#pragma once

#include <cstdint>
#include <vector>

#include "VekEImageServer.h"
#include "VekZTccbPixelsIO.h"

class VekEImageServerTccb : public VekEImageServer {
 public:
  VekEImageServerTccb() = default;
  // Disposes of the buffer (under its lock, through its section).
  ~VekEImageServerTccb() override;

  // Replaces the buffer by a page-sharing copy of tccb's rectangle (null: all of it) and sets
  // the description; a missing value is taken from the buffer's pixel size (see the .cpp).
  // 0 always; a failed copy leaves the server without a buffer.
  virtual int16_t SetTccb(VekZTccb* tccb, const _VEKZRECT* rect, const _VEKZPIXEL64* minimum,
                          const _VEKZPIXEL64* maximum, const VekEImageTypeDefine::_PIXEL_FORMAT* format,
                          const VekZBV2TypeDefine::_COLORADDRESS* address);
  // Renders src over rect (null: its valid rectangle) into this server: with copyPixels 0 the
  // description only (over an empty buffer); else the pixels, as delivered or turned by the
  // orientation (combined with the source record's when useImageOrientation is set) and
  // moved to the origin when moveToOrigin is set. 0, -1 (no source or record, no memory, a
  // source pixel size other than 4 or 8 bytes where pixels must be turned), 1 when
  // cancelled, or a failing step's status.
  virtual int16_t SetIS(VekEImageServer* src, const _VEKZRECT* rect, uint8_t copyPixels, VekZProgress* progress,
                        uint8_t useImageOrientation, int32_t orientation, uint8_t moveToOrigin);

  int32_t GetObjectType() const override;
  VekZRect GetImageRect() const override;
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  // By the format's size (0 for an unknown format).
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  _VEKZPIXEL64 GetPixelMinValue() const override;
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // -1 without a buffer, or when the buffer's pixels are not the format's size (except
  // stored 8-byte pixels of a 6-byte format, which are served narrowed); else reads the
  // rectangle (null: the valid rectangle) as stored.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line (null: skipped) at the format's pixel size, then progress. The accessor's
  // or the progress status.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The buffer is the block: out receives rect, or the image rectangle. 0.
  int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) override;
  // The held buffer (owned by the server), or null.
  VekZTccb* GetTccb() override;
  int16_t CloseTccbRead() override;

  // Nothing to dispose of.
  void DiposeSequentialAccessObject() {}

  VekZTccb* m_pServedTccb = nullptr;  // owned
  VekEImageTypeDefine::_PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::CA_R;
  _VEKZPIXEL64 m_MinValue{0, 0, 0, 0};
  _VEKZPIXEL64 m_MaxValue{0, 0, 0, 0};
  _VEKZRECT m_ImageRect{0, 0, 0, 0};
  VekZTccbPixelsIO m_PixelsIO;
  int32_t m_LineCount = 0;

 private:
  // Set by OpenSequentialRead when stored 8-byte pixels are served as 6-byte ones: the
  // pixels of a line, and one stored line.
  int32_t m_NarrowPixels = 0;
  std::vector<unsigned char> m_WideLine;
  int16_t CopyLines(VekEImageServer* src, const _VEKZRECT& rect, VekZProgress* progress, int32_t orientation,
                    uint8_t moveToOrigin, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                    VekEImageTypeDefine::_PIXEL_FORMAT format, VekZBV2TypeDefine::_COLORADDRESS address);
};
