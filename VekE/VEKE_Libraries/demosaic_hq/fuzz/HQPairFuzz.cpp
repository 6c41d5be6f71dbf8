// The BV16, BV17, BV18 and BV18SR demosaic pairs (preprocess and main stage) on hostile mosaics
// and levels: each chain read on two threads, under the split rule the input chooses, must
// equal the one-thread read byte for byte, and no level may make a stage misbehave.
//
// Input: byte 0 the Bayer phase (bits 0-1), the split rule (bits 2-3) and a read of an inner
// rectangle (bit 4); bytes 1-2 width and height (4..67 and 4..51); bytes 3-14 the tolerance,
// the range threshold and the gradient threshold, as signed 32-bit little-endian values; the
// rest the mosaic's samples (16-bit little-endian, repeated to fill the image; the dual-sample
// chain takes three in a row per site).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"

namespace {

constexpr size_t kHeaderBytes = 15;

int32_t HQInt32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

template <class Pre, class Main>
int16_t ReadHQPair(VekEImageServer* raw, const _VEKZRECT& rect, int32_t threads, int32_t split,
                   const int32_t (&levels)[3], std::vector<unsigned char>* out) {
  Pre pre;
  Main main;
  pre.SetParam(levels[0]);
  main.SetParam(levels[1], levels[2]);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  return ReadStageBytes(&main, rect, static_cast<int32_t>(sizeof(typename Main::DstPixelType)), out);
}

// One thread against two; aborts on any difference or failure.
template <class Pre, class Main>
void CheckHQPair(VekEImageServer* raw, const _VEKZRECT& rect, int32_t split, const int32_t (&levels)[3]) {
  std::vector<unsigned char> one, two;
  const int16_t st1 = ReadHQPair<Pre, Main>(raw, rect, 1, split, levels, &one);
  const int16_t st2 = ReadHQPair<Pre, Main>(raw, rect, 2, split, levels, &two);
  if (st1 != 0 || st2 != 0 || one != two) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const int32_t address = data[0] & 3;
  const int32_t split = (data[0] >> 2) & 3;
  const int32_t width = 4 + data[1] % 64;
  const int32_t height = 4 + data[2] % 48;
  int32_t levels[3];
  for (int32_t k = 0; k < 3; ++k) levels[k] = HQInt32At(data + 3 + 4 * k);
  const uint8_t* samples = data + kHeaderBytes;
  const size_t sampleCount = (size - kHeaderBytes) / 2;
  auto sample = [&](size_t i) -> uint16_t {
    if (sampleCount == 0) return 0;
    i %= sampleCount;
    return static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
  };

  DevelopSourceForTests raw(VekZRect(0, 0, width, height), 17);
  DevelopSourceForTests dual(VekZRect(0, 0, width, height), 47);
  raw.m_ColorAddress = address;
  dual.m_ColorAddress = address;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      raw.Sample(x, y) = sample(i);
      uint16_t* site = reinterpret_cast<uint16_t*>(dual.PixelAt(x, y));
      for (size_t k = 0; k < 3; ++k) site[k] = sample(3 * i + k);
    }
  }
  const _VEKZRECT rect = (data[0] & 16) != 0 ? _VEKZRECT{1, 1, width - 1, height - 2} : _VEKZRECT{0, 0, width, height};
  CheckHQPair<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(&raw, rect, split, levels);
  CheckHQPair<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(&raw, rect, split, levels);
  CheckHQPair<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(&raw, rect, split, levels);
  CheckHQPair<VekEISDevelopDemosaicBV18SRPreprocess, VekEISDevelopDemosaicBV18SR>(&dual, rect, split, levels);
  return 0;
}
