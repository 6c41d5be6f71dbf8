// Shared by the benchmark programs of the image servers and the stages above them: an image
// held in memory and served line by line, and the timers (BenchTimers.h).
#pragma once

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchTimers.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"

namespace serverbench {

// A width x height image of pseudo-random bytes in the given format, read from its top line.
// Its maximum is 255 for 32-bit pixels and 65535 otherwise.
class MemorySource : public VekEImageServer {
 public:
  MemorySource(int32_t width, int32_t height, VekEImageTypeDefine::_PIXEL_FORMAT format)
      : m_Width(width), m_Height(height), m_Format(format) {
    m_Pixels.resize(static_cast<size_t>(width) * height * GetPixelBytes());
    for (size_t i = 0; i < m_Pixels.size(); ++i) m_Pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, m_Width, m_Height); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_Format; }
  int32_t GetPixelBits() const override { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_Format); }
  int32_t GetPixelBytes() const override { return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_Format); }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override {
    return m_Format == VekEImageTypeDefine::PF_32 ? _VEKZPIXEL64{255, 255, 255, 255} : _VEKZPIXEL64{65535, 65535, 65535, 65535};
  }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const size_t bytes = static_cast<size_t>(m_Width) * GetPixelBytes();
    if (dst != nullptr) std::memcpy(dst, m_Pixels.data() + bytes * m_Y, bytes);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  int32_t m_Width, m_Height;
  VekEImageTypeDefine::_PIXEL_FORMAT m_Format;
  std::vector<unsigned char> m_Pixels;
  int32_t m_Y = 0;
};

}  // namespace serverbench
