// The BV15 demosaic pair (preprocess and main stage) on hostile mosaics and levels: the chain
// read on two threads, under the split rule the input chooses, must equal the one-thread read
// byte for byte, and no level may make either stage misbehave.
//
// Input: byte 0 the Bayer phase (bits 0-1), the split rule (bits 2-3) and a read of an inner
// rectangle (bit 4); bytes 1-2 width and height (4..67 and 4..51); bytes 3-18 the levels P, T1,
// P2, T3 as signed 32-bit little-endian values; the rest the mosaic's samples (16-bit
// little-endian, repeated to fill the image).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"

namespace {

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads rect of the chain through a new preprocess and main stage; the status.
int16_t ReadPair(VekEImageServer* raw, const int32_t* levels, const _VEKZRECT& rect, int32_t threads, int32_t split,
                 std::vector<uint8_t>* out) {
  VekEISDevelopDemosaicBV15Preprocess pre;
  VekEISDevelopDemosaicBV15 main;
  pre.SetParam(levels[0]);
  main.SetParam(levels[1], levels[2], levels[3]);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  const int32_t width = rect.right - rect.left;
  out->assign(static_cast<size_t>(width) * static_cast<size_t>(rect.bottom - rect.top) * sizeof(_VEKEBV1xPIXEL), 0);
  int16_t st = main.OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
    st = main.GetLine(out->data() + static_cast<size_t>(y - rect.top) * width * sizeof(_VEKEBV1xPIXEL));
  const int16_t close = main.CloseSequentialRead();
  return st != 0 ? st : close;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 19) return 0;
  const int32_t address = data[0] & 3;
  const int32_t split = (data[0] >> 2) & 3;  // 3 is no rule of its own: it splits in halves
  const int32_t width = 4 + data[1] % 64;
  const int32_t height = 4 + data[2] % 48;
  int32_t levels[4];
  for (int32_t k = 0; k < 4; ++k) levels[k] = Int32At(data + 3 + 4 * k);
  const uint8_t* samples = data + 19;
  const size_t sampleCount = (size - 19) / 2;

  DevelopSourceForTests raw(VekZRect(0, 0, width, height), 17);
  raw.m_ColorAddress = address;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      raw.Sample(x, y) = sampleCount == 0 ? 0
                                          : static_cast<uint16_t>(samples[2 * (i % sampleCount)] |
                                                                  samples[2 * (i % sampleCount) + 1] << 8);
    }
  }
  const _VEKZRECT rect = (data[0] & 16) != 0 ? _VEKZRECT{1, 1, width - 1, height - 2} : _VEKZRECT{0, 0, width, height};
  std::vector<uint8_t> one, two;
  const int16_t st1 = ReadPair(&raw, levels, rect, 1, split, &one);
  const int16_t st2 = ReadPair(&raw, levels, rect, 2, split, &two);
  if (st1 != 0 || st2 != 0 || one != two) std::abort();
  return 0;
}
