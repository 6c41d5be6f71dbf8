// An in-memory source for the develop-stage tests: it describes itself from its members
// (format, size, colour address, maximum) and delivers the lines of any rectangle, pixels
// outside its image as zero. It counts its opens and closes and can fail at one line.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"
#include "VekEImageTypeDefine.h"
#include "VekERegion.h"
#include "VekZPolygon2.h"

class DevelopSourceForTests : public VekEImageServer {
 public:
  DevelopSourceForTests(const VekZRect& rect, int32_t format) : m_Rect(rect), m_Format(format) {
    m_Bytes = VekEImageBasicFunctions::PixelFormat2PixelBytes(format);
    m_Pixels.assign(static_cast<size_t>(rect.Area()) * static_cast<size_t>(m_Bytes), 0);
  }

  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return m_Rect; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return m_Max; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_ColorAddress);
  }

  unsigned char* PixelAt(int32_t x, int32_t y) {
    return m_Pixels.data() +
           (static_cast<size_t>(y - m_Rect.top) * static_cast<size_t>(m_Rect.Width()) + static_cast<size_t>(x - m_Rect.left)) *
               static_cast<size_t>(m_Bytes);
  }
  // Sample (x, y) of a 16-bit source.
  uint16_t& Sample(int32_t x, int32_t y) { return *reinterpret_cast<uint16_t*>(PixelAt(x, y)); }

  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* /*progress*/) override {
    ++m_Opens;
    m_Open = CalcDefaultRect(rect, 0);
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (m_Y == m_FailAt) return -7;
    if (dst != nullptr) {
      unsigned char* out = static_cast<unsigned char*>(dst);
      for (int32_t x = m_Open.left; x < m_Open.right; ++x, out += m_Bytes) {
        if (x >= m_Rect.left && x < m_Rect.right && m_Y >= m_Rect.top && m_Y < m_Rect.bottom) {
          std::memcpy(out, PixelAt(x, m_Y), static_cast<size_t>(m_Bytes));
        } else {
          std::memset(out, 0, static_cast<size_t>(m_Bytes));
        }
      }
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override {
    ++m_Closes;
    return 0;
  }

  VekZRect m_Rect;
  int32_t m_Format;
  int32_t m_Bytes = 0;
  int32_t m_ColorAddress = 0;
  _VEKZPIXEL64 m_Max{4095, 4095, 4095, 65535};
  std::vector<unsigned char> m_Pixels;
  VekZRect m_Open;
  int32_t m_Y = 0;
  int32_t m_FailAt = INT32_MIN;
  int32_t m_Opens = 0, m_Closes = 0;
};

// Reads rect of a stage of 48-bit output line by line into out (pixels that no line writes
// keep the marker 1, 2, 3). The first failing status, else the close status.
inline int16_t ReadStageLines48(VekEImageServer* stage, const _VEKZRECT& rect, std::vector<_VEKZPIXEL48>* out) {
  const int32_t width = rect.right - rect.left;
  out->assign(static_cast<size_t>(width) * static_cast<size_t>(rect.bottom - rect.top), _VEKZPIXEL48{1, 2, 3});
  int16_t st = stage->OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
    st = stage->GetLine(out->data() + static_cast<size_t>(y - rect.top) * width);
  const int16_t close = stage->CloseSequentialRead();
  return st != 0 ? st : close;
}

inline bool SamePixel48(const _VEKZPIXEL48& a, const _VEKZPIXEL48& b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

// Reads rect of a stage line by line into out as bytes of pixelBytes each (bytes that no line
// writes keep the marker 0xA5). The first failing status, else the close status.
inline int16_t ReadStageBytes(VekEImageServer* stage, const _VEKZRECT& rect, int32_t pixelBytes,
                              std::vector<unsigned char>* out) {
  const size_t line = static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(pixelBytes);
  out->assign(line * static_cast<size_t>(rect.bottom - rect.top), 0xA5);
  int16_t st = stage->OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
    st = stage->GetLine(out->data() + static_cast<size_t>(y - rect.top) * line);
  const int16_t close = stage->CloseSequentialRead();
  return st != 0 ? st : close;
}

// The access region of the region tests on a 40 x 30 image: the box (3.3, 2) - (30.6, 27),
// whose runs are columns 3..31 of lines 2..27 (InTestRegion). The region's Set status.
inline int16_t SetTestRegion(VekERegion* region) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{3.3, 2}, _VEKZVECTOR2{30.6, 2}, _VEKZVECTOR2{30.6, 27},
                                _VEKZVECTOR2{3.3, 27}})
    polygon.InsBottom(p);
  return region->Set(&polygon);
}
inline bool InTestRegion(int32_t x, int32_t y) { return x >= 3 && x <= 31 && y >= 2 && y <= 27; }
