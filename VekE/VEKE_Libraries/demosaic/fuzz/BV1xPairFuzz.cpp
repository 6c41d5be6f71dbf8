// The BV10 and BV15 demosaic pairs (preprocess and main stage) on hostile mosaics and levels:
// each chain read on two threads, under the split rule the input chooses (BV15 also into a
// block of lines declared to the stage), must equal the one-thread read byte for byte (BV10's main stage stays on one thread whatever it is asked),
// and no level may make a stage misbehave.
//
// Input: byte 0 the Bayer phase (bits 0-1), the split rule (bits 2-3) and a read of an inner
// rectangle (bit 4); bytes 1-2 width and height (4..67 and 4..51); bytes 3-18 the BV15 levels
// P, T1, P2, T3 and bytes 19-22 the BV10 threshold, as signed 32-bit little-endian values;
// byte 23 BV10's ratio mode; the rest the mosaic's samples (16-bit little-endian, repeated to
// fill the image).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"

namespace {

constexpr size_t kHeaderBytes = 24;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads rect of the chain raw -> pre -> main (both set up by `set`) on threads threads; with
// `block`, where the main stage takes one, its lines into *out declared as the read's block of
// lines (SetLineBlock).
template <class Pre, class Main, class Set>
int16_t ReadPair(VekEImageServer* raw, const _VEKZRECT& rect, int32_t threads, int32_t split, Set&& set,
                 std::vector<unsigned char>* out, bool block = false) {
  Pre pre;
  Main main;
  set(&pre, &main);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  if constexpr (requires { main.SetLineBlock(nullptr, 0, 0); }) {
    if (block) {
      const size_t line = static_cast<size_t>(rect.right - rect.left) * sizeof(_VEKEBV1xPIXEL);
      const int32_t lines = rect.bottom - rect.top;
      out->assign(line * static_cast<size_t>(lines), 0xA5);
      main.SetLineBlock(out->data(), static_cast<int64_t>(line), lines);
      int16_t st = main.OpenSequentialRead(&rect, nullptr);
      if (st != 0) return st;
      for (int32_t y = 0; y < lines && st == 0; ++y) st = main.GetLine(out->data() + static_cast<size_t>(y) * line);
      const int16_t close = main.CloseSequentialRead();
      return st != 0 ? st : close;
    }
  }
  return ReadStageBytes(&main, rect, static_cast<int32_t>(sizeof(_VEKEBV1xPIXEL)), out);
}

// One thread against two (and two into a block of lines); aborts on any difference or failure.
template <class Pre, class Main, class Set>
void CheckPair(VekEImageServer* raw, const _VEKZRECT& rect, int32_t split, Set&& set) {
  std::vector<unsigned char> one, two, block;
  const int16_t st1 = ReadPair<Pre, Main>(raw, rect, 1, split, set, &one);
  const int16_t st2 = ReadPair<Pre, Main>(raw, rect, 2, split, set, &two);
  if (st1 != 0 || st2 != 0 || one != two) std::abort();
  if constexpr (requires(Main m) { m.SetLineBlock(nullptr, 0, 0); }) {
    if (ReadPair<Pre, Main>(raw, rect, 2, split, set, &block, true) != 0 || block != one) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const int32_t address = data[0] & 3;
  const int32_t split = (data[0] >> 2) & 3;  // 3 is no rule of its own: it splits in halves
  const int32_t width = 4 + data[1] % 64;
  const int32_t height = 4 + data[2] % 48;
  int32_t levels[5];
  for (int32_t k = 0; k < 5; ++k) levels[k] = Int32At(data + 3 + 4 * k);
  const uint8_t ratioMode = data[23];
  const uint8_t* samples = data + kHeaderBytes;
  const size_t sampleCount = (size - kHeaderBytes) / 2;

  DevelopSourceForTests raw(VekZRect(0, 0, width, height), 17);
  raw.m_ColorAddress = address;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = (static_cast<size_t>(y) * width + x) % (sampleCount == 0 ? 1 : sampleCount);
      raw.Sample(x, y) = sampleCount == 0 ? 0 : static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
    }
  }
  const _VEKZRECT rect = (data[0] & 16) != 0 ? _VEKZRECT{1, 1, width - 1, height - 2} : _VEKZRECT{0, 0, width, height};
  CheckPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(
      &raw, rect, split, [&](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
        pre->SetParam(levels[0]);
        main->SetParam(levels[1], levels[2], levels[3]);
      });
  CheckPair<VekEISDevelopDemosaicBV10Preprocess, VekEISDevelopDemosaicBV10>(
      &raw, rect, split,
      [&](VekEISDevelopDemosaicBV10Preprocess*, VekEISDevelopDemosaicBV10* main) { main->SetParam(levels[4], ratioMode); });
  return 0;
}
