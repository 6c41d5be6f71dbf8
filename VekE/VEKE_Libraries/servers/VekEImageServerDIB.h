// VekEImageServerDIB: a device-independent bitmap as the input of a chain: the server's own
// copy of a bitmap, or a bitmap laid over a pixel buffer the caller keeps. 24-bit and 32-bit
// pixels only. Lines come through the bitmap's sequential reader; no block read of its own,
// no progress.
//
// Reads: a read rectangle must lie inside the bitmap; its lines are taken from its left edge,
// from its top downward, and a read past its bottom fails with -1.
//
// Threads: no lock of its own; one consumer at a time (the reader's position belongs to the
// bitmap object).
#pragma once

#include <cstdint>

#include "VekEImageServer.h"

class VekZDIB;
struct tagVEK_WBITMAPINFOHEADER;

class VekEImageServerDIB : public VekEImageServer {
 public:
  VekEImageServerDIB() = default;
  // Deletes an owned bitmap and the header made for a caller's pixels.
  ~VekEImageServerDIB() override;

  int32_t GetObjectType() const override;
  VekZRect GetImageRect() const override;
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  _VEKZPIXEL64 GetPixelMinValue() const override;
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // rect null: the image rectangle. 0; -1 without a bitmap, for an empty rectangle or one
  // reaching outside the bitmap.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line of the read rectangle (null: skipped). -1 without a bitmap or an open read,
  // or past the rectangle's bottom.
  int16_t GetLine(void* dst) override;
  // 0.
  int16_t CloseSequentialRead() override;

  // ---- added slots ----
  virtual VekZDIB* GetDIB() const;
  // The bitmap's pixels, or null.
  virtual void* GetPixelPointer() const;
  // A bitmap over the caller's pixels (kept alive and laid out by the caller as a bottom-up
  // bitmap of that size, rows padded to 4 bytes; never copied or freed). -10002 (format 0) for
  // a bit count other than 24 and 32; -1 when no bitmap can be made for the size.
  virtual int16_t SetDIB(const void* pixels, int32_t width, int32_t height, int32_t bitCount,
                         const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                         const VekZBV2TypeDefine::_COLORADDRESS* address);
  // The server's own copy of dib: -1 when it cannot be made; -10002 (format 0, the copy kept)
  // for a bit count other than 24 and 32.
  virtual int16_t SetDIB(const VekZDIB* dib, const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                         const VekZBV2TypeDefine::_COLORADDRESS* address);
  // The bitmap server cannot render another server: -1.
  virtual int16_t SetIS(VekEImageServer* src, const _VEKZRECT* rect, uint8_t copyPixels, VekZProgress* progress,
                        uint8_t useImageOrientation, int32_t orientation, uint8_t moveToOrigin);
  // Minimum (null: 0), maximum (null: by the format: 24 (255, 255, 255, 0), 32 all 255,
  // else 0) and colour address (null: 0). 0.
  virtual int16_t SetParameter(const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                               const VekZBV2TypeDefine::_COLORADDRESS* address);

  uint8_t m_bDIBOwned = 0;
  VekZDIB* m_pDIB = nullptr;
  VekEImageTypeDefine::_PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::CA_R;
  _VEKZPIXEL64 m_MinValue{0, 0, 0, 0};
  _VEKZPIXEL64 m_MaxValue{0, 0, 0, 0};
  _VEKZRECT m_ImageRect{0, 0, 0, 0};
  tagVEK_WBITMAPINFOHEADER* m_pHeader = nullptr;  // owned; made for a caller's pixels
  _VEKZRECT m_ReadRect{0, 0, 0, 0};

 private:
  void ReleaseDIB();
  int32_t m_LinesRead = 0;
  uint8_t m_bReading = 0;
};
