// The fast forms of the high-quality demosaic stages against their one-pixel forms: every byte
// of the lines and of the monitor equal, on odd and short runs, in the four Bayer phases, on
// mosaics of extreme values, of noise around a level (flat sites) and of steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DemosaicHQTestSupport.h"

namespace {

// A mosaic of rows x (count + 2 margin) samples for runs of count pixels.
struct Window {
  int32_t count, margin, rows;
  std::vector<uint16_t> samples;
  const uint16_t* Row(int32_t r) const {
    return samples.data() + static_cast<size_t>(r) * (count + 2 * margin) + margin;
  }
};

enum class Fill { kRandom, kExtremes, kNoise, kSteps };

Window MakeWindow(int32_t count, int32_t margin, int32_t rows, Fill fill, uint32_t seed) {
  Window w{count, margin, rows, std::vector<uint16_t>(static_cast<size_t>(rows) * (count + 2 * margin))};
  std::mt19937 random(seed);
  const int32_t width = count + 2 * margin;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = 0;
      switch (fill) {
        case Fill::kRandom: v = random() & 0xFFFF; break;
        case Fill::kExtremes: v = random() % 3 == 0 ? 65535 : (random() % 4 == 0 ? 1 : 0); break;
        case Fill::kNoise: v = (x / 9 + y / 5) % 3 == 0 ? 65500 + random() % 36 : 900 + random() % 40; break;
        case Fill::kSteps: v = ((x / 3 + y) % 4) * 20000 + random() % 7; break;
      }
      w.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v);
    }
  }
  return w;
}

// One preprocess line of a window through a BV18 stage with the eight-site form on or off;
// its pixels and monitor entries as bytes.
std::vector<uint8_t> Bv18Line(const Window& w, int32_t y, int32_t address, int32_t tolerance, bool start, bool eight) {
  VekEISDevelopDemosaicBV18Preprocess stage;
  stage.SetParam(tolerance);
  stage.m_bEight = eight;
  if (start) {
    int32_t columns = 0, lines = 0;
    EXPECT_EQ(0, stage.StartDemosaic(&columns, &lines, w.count));
  }
  const _VEKEPIXEL_BAYER* rows[3];
  for (int32_t r = 0; r < 3; ++r) rows[r] = reinterpret_cast<const _VEKEPIXEL_BAYER*>(w.Row(y - 1 + r));
  std::vector<_VEKEBV16PPIXEL> out(static_cast<size_t>(w.count));
  std::vector<_VEKZPIXEL32> monitor(static_cast<size_t>(w.count));
  EXPECT_EQ(0, stage.DemosaicLine(out.data(), rows + 1, w.count, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                  monitor.data(), 0, 1));
  std::vector<uint8_t> bytes(out.size() * sizeof(_VEKEBV16PPIXEL) + monitor.size() * sizeof(_VEKZPIXEL32));
  std::memcpy(bytes.data(), out.data(), out.size() * sizeof(_VEKEBV16PPIXEL));
  std::memcpy(bytes.data() + out.size() * sizeof(_VEKEBV16PPIXEL), monitor.data(),
              monitor.size() * sizeof(_VEKZPIXEL32));
  return bytes;
}

// BV18's eight-site preprocess gives the one-site bytes: runs shorter than, equal to and just
// past eight and odd ones, tolerances on both sides of the weight rule's step (149, 150), the
// largest the eight-site form takes (32767) and the first it leaves (32768), weights unset.
TEST(DemosaicHQFastFormsTest, Bv18PreprocessEightEqualsOne) {
  for (const int32_t count : {1, 7, 8, 9, 17, 37, 61}) {
    for (const Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kNoise, Fill::kSteps}) {
      const Window w = MakeWindow(count, 2, 6, fill, static_cast<uint32_t>(count * 7 + static_cast<int32_t>(fill)));
      for (const int32_t tolerance : {16, 149, 150, 5000, 32767, 32768}) {
        for (const bool start : {true, false}) {
          for (int32_t address = 0; address < 4; ++address) {
            for (int32_t y = 1; y < w.rows - 1; ++y) {
              SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(static_cast<int32_t>(fill)) +
                           " tolerance " + std::to_string(tolerance) + " weights " + (start ? "set" : "unset") +
                           " address " + std::to_string(address) + " line " + std::to_string(y));
              ASSERT_EQ(Bv18Line(w, y, address, tolerance, start, false), Bv18Line(w, y, address, tolerance, start, true));
            }
          }
        }
      }
    }
  }
}

}  // namespace
