// An image reader for the lossless JPEG encoder's pair form (kEncodePairs): lines of raw 16-bit
// samples held in memory, width samples a line, read as pixel pairs (two components of
// width / 2 columns) at the given precision. The samples must outlive the reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekBHJImageReader.h"

namespace tavrintest {

class LosslessPairReader : public VekBHJImageReader {
 public:
  LosslessPairReader(const std::vector<uint16_t>& samples, int32_t width, int32_t height, int32_t precision)
      : m_samples(samples), m_width(width), m_height(height), m_precision(precision) {}
  void GetImage(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*) override {}
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override {
    *info = VEKBHJIMAGEINFO{};
    info->width = m_width / 2;
    info->height = m_height;
    info->precision = m_precision;
    info->componentCount = 2;
    for (int32_t c = 0; c < 2; ++c) info->components[c] = VEKBHJCOMPONENT{c + 1, c, c, 0, 1, 1};
    return true;
  }
  int32_t GetLineData(int32_t line, void* out) override {
    std::memcpy(out, m_samples.data() + static_cast<size_t>(line) * m_width, static_cast<size_t>(m_width) * 2);
    return 0;
  }

 private:
  const std::vector<uint16_t>& m_samples;
  int32_t m_width, m_height, m_precision;
};

}  // namespace tavrintest
