// Shared by the benchmark programs of the image servers and the stages above them: an image
// held in memory and served line by line, and the best time of a few runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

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

// The shortest of runs timed runs of work, in seconds.
inline double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The shortest of runs timed runs of work, in seconds; -1 as soon as a run reports failure.
inline double BestOfChecked(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The shortest of runs timed runs of each of works, in seconds, the works taking turns (each
// round runs each once, the order turned by one each round), so that a change of the
// machine's load, and what a run leaves to the next, fall on all of them alike and their
// ratios follow the work rather than the moment; empty as soon as a run reports failure.
inline std::vector<double> BestOfTakingTurns(int runs, const std::vector<std::function<bool()>>& works) {
  std::vector<double> best(works.size(), 1e30);
  for (int run = 0; run < runs; ++run) {
    for (size_t turn = 0; turn < works.size(); ++turn) {
      const size_t k = (turn + static_cast<size_t>(run)) % works.size();
      const auto start = std::chrono::steady_clock::now();
      if (!works[k]()) return {};
      best[k] = std::min(best[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return best;
}

// memcpy's side of a line-read benchmark: image copied into line one row at a time, as a reader
// hands its rows out (image holds whole rows); the shortest of runs timed runs, in seconds.
inline double BestRowCopy(int runs, const std::vector<unsigned char>& image, std::vector<unsigned char>* line,
                          uint64_t* check) {
  const size_t rows = image.size() / line->size();
  return BestOfChecked(runs, [&] {
    for (size_t y = 0; y < rows; ++y) std::memcpy(line->data(), image.data() + y * line->size(), line->size());
    *check += (*line)[7];
    return true;
  });
}

}  // namespace serverbench
