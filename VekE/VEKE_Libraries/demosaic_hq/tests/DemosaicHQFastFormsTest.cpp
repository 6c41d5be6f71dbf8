// The fast forms of the high-quality demosaic stages against their one-pixel forms: every byte
// of the lines and of the monitor equal, on odd and short runs, in the four Bayer phases, on
// mosaics of extreme values, of noise around a level (flat sites) and of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "DemosaicHQTestSupport.h"
#include "VekEDemosaicHQFlatSixteen.h"
#include "VekEDemosaicHQMain.h"
#include "VekEDemosaicLanes.h"

namespace {

// A mosaic of rows x (count + 2 margin) samples for runs of count pixels.
struct Window {
  int32_t count, margin, rows;
  std::vector<uint16_t> samples;
  const uint16_t* Row(int32_t r) const {
    return samples.data() + static_cast<size_t>(r) * (count + 2 * margin) + margin;
  }
};

enum class Fill { kRandom, kExtremes, kNoise, kSteps, kSmall };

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
        case Fill::kSmall: v = random() % 12; break;  // steps on both sides of a gradient threshold of 16
      }
      w.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v);
    }
  }
  return w;
}

// A window of near-flat neighbourhoods at levels over the whole range whose spread straddles the
// flat test's tolerance of a generation (BV16 and BV17: p / 4 + level x p / 4095; BV18: p / 16 +
// level x p / 8190): flat and not flat by one level.
Window ToleranceEdgeWindow(int32_t count, int32_t rows, int32_t p, bool bv18, uint32_t seed) {
  Window w{count, 2, rows, std::vector<uint16_t>(static_cast<size_t>(rows) * (count + 4))};
  std::mt19937 random(seed);
  const int32_t width = count + 4;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int64_t base = 60000 - (x / 4) * 7919 % 60000 - y * 13;
      const int64_t t = bv18 ? p / 16 + base * p / 8190 : p / 4 + base * p / 4095;
      // Offsets 0 (the level the tolerance is taken at), t - 1, t and t + 1.
      const int64_t offsets[5] = {0, 0, t - 1, t, t + 1};
      const int64_t v = base + offsets[random() % 5];
      w.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(std::min<int64_t>(v, 65535));
    }
  }
  return w;
}

// A window for the green sites' reach test: on a checkerboard, the samples of even rows and of
// the other colours at L, those of odd rows at L + t(L) + k with k = 0 or 1 by column group, so
// a green site's diagonal step is exactly at its reach or one past it.
Window ReachEdgeWindow(int32_t count, int32_t rows, int32_t p, bool bv18, int64_t level) {
  Window w{count, 2, rows, std::vector<uint16_t>(static_cast<size_t>(rows) * (count + 4))};
  const int32_t width = count + 4;
  const int64_t t = bv18 ? p / 16 + level * p / 8190 : p / 4 + level * p / 4095;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int64_t k = (x / 3) % 2;
      const int64_t v = (x + y) % 2 == 0 && y % 2 == 1 ? level + t + k : level;
      w.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(std::min<int64_t>(v, 65535));
    }
  }
  return w;
}

// One preprocess line of a window through a stage with the eight-site form on or off; its
// pixels and monitor entries as bytes.
template <class Pre>
std::vector<uint8_t> PreLine(const Window& w, int32_t y, int32_t address, int32_t tolerance, bool start, bool eight,
                             bool smallQuotients = true, bool wholeFlat = true, bool products = true,
                             bool sixteen = true) {
  Pre stage;
  stage.SetParam(tolerance);
  stage.m_bEight = eight;
  stage.m_bSmallQuotients = smallQuotients;
  stage.m_bWholeFlatEight = wholeFlat;
  stage.m_bFlatProducts = products;
  stage.m_bFlatSixteen = sixteen;
  if (start) {
    int32_t columns = 0, lines = 0;
    EXPECT_EQ(0, stage.StartDemosaic(&columns, &lines, w.count));
  }
  const _VEKEPIXEL_BAYER* rows[5];
  for (int32_t r = 0; r < 5; ++r) rows[r] = reinterpret_cast<const _VEKEPIXEL_BAYER*>(w.Row(y - 2 + r));
  std::vector<_VEKEBV16PPIXEL> out(static_cast<size_t>(w.count));
  std::vector<_VEKZPIXEL32> monitor(static_cast<size_t>(w.count));
  EXPECT_EQ(0, stage.DemosaicLine(out.data(), rows + 2, w.count, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                  monitor.data(), 0, 1));
  std::vector<uint8_t> bytes(out.size() * sizeof(_VEKEBV16PPIXEL) + monitor.size() * sizeof(_VEKZPIXEL32));
  std::memcpy(bytes.data(), out.data(), out.size() * sizeof(_VEKEBV16PPIXEL));
  std::memcpy(bytes.data() + out.size() * sizeof(_VEKEBV16PPIXEL), monitor.data(),
              monitor.size() * sizeof(_VEKZPIXEL32));
  return bytes;
}

// The eight-site preprocess forms give the one-site bytes (BV18's whole rules, BV16's and BV17's
// flat test): runs shorter than, equal to and just past eight and odd ones, tolerances on both
// sides of BV18's weight rule's step (149, 150), the largest the eight-site forms take (32767)
// and the first they leave (32768), BV18's weights unset.
TEST(DemosaicHQFastFormsTest, PreprocessEightEqualsOne) {
  // At the flat test's edge.
  for (const int32_t p : {16, 150, 5000, 32767}) {
    for (const bool bv18 : {false, true}) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        const Window w = seed < 4 ? ToleranceEdgeWindow(61, 8, p, bv18, seed)
                                  : ReachEdgeWindow(61, 8, p, bv18, seed == 4 ? 900 : 20000);
        for (int32_t address = 0; address < 4; ++address) {
          for (int32_t y = 2; y < w.rows - 2; ++y) {
            SCOPED_TRACE("tolerance edge " + std::to_string(p) + (bv18 ? " BV18" : " BV16/17") + " address " +
                         std::to_string(address) + " line " + std::to_string(y));
            if (bv18) {
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV18Preprocess>(w, y, address, p, true, false),
                        PreLine<VekEISDevelopDemosaicBV18Preprocess>(w, y, address, p, true, true));
            } else {
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV16Preprocess>(w, y, address, p, true, false),
                        PreLine<VekEISDevelopDemosaicBV16Preprocess>(w, y, address, p, true, true));
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, p, true, false),
                        PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, p, true, true));
            }
          }
        }
      }
    }
  }
  for (const int32_t count : {1, 7, 8, 9, 17, 37, 61}) {
    for (const Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kNoise, Fill::kSteps}) {
      const Window w = MakeWindow(count, 2, 8, fill, static_cast<uint32_t>(count * 7 + static_cast<int32_t>(fill)));
      for (const int32_t tolerance : {16, 149, 150, 5000, 32767, 32768}) {
        for (const bool start : {true, false}) {
          for (int32_t address = 0; address < 4; ++address) {
            for (int32_t y = 2; y < w.rows - 2; ++y) {
              SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(static_cast<int32_t>(fill)) +
                           " tolerance " + std::to_string(tolerance) + " weights " + (start ? "set" : "unset") +
                           " address " + std::to_string(address) + " line " + std::to_string(y));
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV18Preprocess>(w, y, address, tolerance, start, false),
                        PreLine<VekEISDevelopDemosaicBV18Preprocess>(w, y, address, tolerance, start, true));
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV16Preprocess>(w, y, address, tolerance, start, false),
                        PreLine<VekEISDevelopDemosaicBV16Preprocess>(w, y, address, tolerance, start, true));
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, tolerance, start, false),
                        PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, tolerance, start, true));
            }
          }
        }
      }
    }
  }
}

// A window of blocks of 4 x 4 samples, each block at its own level (the blocks of a band of four
// rows from left to right, the bands from the top: band k, block j at level 1024 k + j, so 64
// bands of 1024 blocks take every level from 0 to 65535), each sample at the level, at the
// level plus the flat test's tolerance there or one more (BV16 and BV17: p / 4 + level x p /
// 4095; BV18: p / 16 + level x p / 8190): the sites of a band's second row with their 3 x 3
// neighbourhoods inside a block are flat or not by one level, at every level. Two margin rows
// above the first band; count: a multiple of four up to 4096 to take every level.
Window LevelBlocksWindow(int32_t count, int32_t bands, int32_t p, bool bv18, uint32_t seed) {
  const int32_t rows = 4 * bands + 4;
  Window w{count, 2, rows, std::vector<uint16_t>(static_cast<size_t>(rows) * (count + 4))};
  std::mt19937 random(seed);
  const int32_t width = count + 4;
  const int32_t blocks = (count + 3) / 4;
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t band = std::clamp((y - 2) / 4, 0, bands - 1);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t block = std::clamp((x - 2) / 4, 0, blocks - 1);
      const int64_t level = (int64_t{band} * blocks + block) % 65536;
      const int64_t t = bv18 ? p / 16 + level * p / 8190 : p / 4 + level * p / 4095;
      const int64_t offsets[4] = {0, 0, t, t + 1};
      w.samples[static_cast<size_t>(y) * width + x] =
          static_cast<uint16_t>(std::min<int64_t>(level + offsets[random() % 4], 65535));
    }
  }
  return w;
}

// The eight-site preprocess forms' single-precision tolerances, BV16's and BV17's flat test by
// products and their stores of eight flat sites at once give the bytes of their double-precision
// tolerances, of the quotients' form, of storing each site alone and of the one-site rules: every
// level from 0 to 65535 at the flat test's edge (the second row of each band of blocks), at
// tolerances up to the largest the single-precision quotients take (256) and past it (257, 1000
// and 3001: products past 2^24, inexact in single precision; 32767, the largest the eight-site
// forms take, whose level x p comes within 2^17 of 2^31), runs of one to nine pixels
// and long ones, the four phases; BV16,
// BV17 and BV18; then mosaics whose runs of eight are all flat, all flat but one site (each
// place) and flat in every other site.
TEST(DemosaicHQFastFormsTest, PreprocessSmallQuotientsEqualDoubleOnes) {
  if (!vekelanes::HasEight()) GTEST_SKIP() << "no eight-site form on this build or processor (AVX2, GCC)";
  for (const int32_t p : {16, 150, 256, 257, 1000, 3001, 32767}) {
    for (const bool bv18 : {false, true}) {
      std::vector<Window> windows;
      windows.push_back(LevelBlocksWindow(4096, 64, p, bv18, static_cast<uint32_t>(p)));
      for (const int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 33})
        windows.push_back(LevelBlocksWindow(count, 2, p, bv18, static_cast<uint32_t>(p + count)));
      for (const Window& w : windows) {
        for (int32_t address = 0; address < 4; ++address) {
          for (int32_t y = 3; y < w.rows - 2; y += w.count > 33 ? 4 : 1) {
            SCOPED_TRACE("tolerance " + std::to_string(p) + (bv18 ? " BV18" : " BV16/17") + " count " +
                         std::to_string(w.count) + " address " + std::to_string(address) + " line " +
                         std::to_string(y));
            auto lines = [&](auto stage) {
              using Pre = typename decltype(stage)::type;
              const std::vector<uint8_t> fast = PreLine<Pre>(w, y, address, p, true, true, true, true);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, false, true), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, true, false), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, true, true, false), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, false, true, false), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, true, false, false), fast);
              // BV16's and BV17's products eight sites a step (AVX2), with and without the whole stores.
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, true, true, true, false), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, true, true, false, true, false), fast);
              ASSERT_EQ(PreLine<Pre>(w, y, address, p, true, false), fast);
            };
            if (bv18) {
              lines(std::type_identity<VekEISDevelopDemosaicBV18Preprocess>{});
            } else {
              lines(std::type_identity<VekEISDevelopDemosaicBV16Preprocess>{});
              lines(std::type_identity<VekEISDevelopDemosaicBV17Preprocess>{});
            }
          }
        }
      }
    }
  }
  // Flat mosaics at levels 0, 65535 and between (samples of the three colours apart), with one
  // site made a step (at each place of a run of eight or of sixteen in turn, one run a line), or
  // every other site.
  for (const int32_t count : {8, 9, 16, 23, 64, 65}) {
    for (const int32_t level : {0, 900, 40000, 65535}) {
      for (int32_t step = -2; step < 24; ++step) {
        Window w{count, 2, 8, std::vector<uint16_t>(static_cast<size_t>(8) * (count + 4))};
        const int32_t width = count + 4;
        for (int32_t y = 0; y < 8; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const int32_t colour = (y & 1) * 2 + (x & 1);
            int32_t v = std::clamp(level + (colour - 1) * 300, 0, 65535);
            const int32_t site = x - 2;
            // 0 to 7: one site of each run of eight; 8 to 23: one site of each run of sixteen.
            const bool stepSite = step >= 0 && (step < 8 ? site % 8 == step : site % 16 == step - 8);
            if ((stepSite && y == 3) || (step == -1 && (site & 1) == 1 && y == 4))
              v = v > 30000 ? 0 : 65535;
            w.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v);
          }
        }
        for (const int32_t p : {150, 5000}) {
          for (int32_t address = 0; address < 4; ++address) {
            for (int32_t y = 2; y < w.rows - 2; ++y) {
              SCOPED_TRACE("flat runs count " + std::to_string(count) + " level " + std::to_string(level) +
                           " step " + std::to_string(step) + " tolerance " + std::to_string(p) + " address " +
                           std::to_string(address) + " line " + std::to_string(y));
              using Bv16 = VekEISDevelopDemosaicBV16Preprocess;
              const std::vector<uint8_t> one = PreLine<Bv16>(w, y, address, p, true, false);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, false), one);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, true), one);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, true, false), one);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, false, false), one);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, true, true, false), one);
              ASSERT_EQ(PreLine<Bv16>(w, y, address, p, true, true, true, false, true, false), one);
              ASSERT_EQ(PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, p, true, false),
                        PreLine<VekEISDevelopDemosaicBV17Preprocess>(w, y, address, p, true, true));
            }
          }
        }
      }
    }
  }
}

// Preprocess pixels for the main stage: rows x (count + 6) with random fields; value kinds as
// the fill says, C around the threshold of 40 (tiny samples: C tiny; extreme samples: C, V and
// S 0 or 1 and 255 only), V and S over 1..255 with their extremes, N mostly 0.
std::vector<_VEKEBV16PPIXEL> MainWindow(int32_t count, int32_t rows, Fill fill, uint32_t seed) {
  const Window w = MakeWindow(count, 3, rows, fill, seed);
  std::mt19937 random(seed + 1);
  std::vector<_VEKEBV16PPIXEL> pixels(w.samples.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    _VEKEBV16PPIXEL& p = pixels[i];
    p.value = w.samples[i];
    p.B = static_cast<uint16_t>(fill == Fill::kRandom ? random() : w.samples[(i * 7) % pixels.size()]);
    p.G = static_cast<uint16_t>(fill == Fill::kRandom ? random() : w.samples[(i * 5 + 1) % pixels.size()]);
    p.R = static_cast<uint16_t>(fill == Fill::kRandom ? random() : w.samples[(i * 3 + 2) % pixels.size()]);
    p.N = static_cast<uint8_t>(random() % 6 == 0);
    const uint8_t cs[] = {0, 40, 41, 255, 200};
    p.C = random() % 2 == 0 ? cs[random() % 5] : static_cast<uint8_t>(random());
    if (fill == Fill::kSmall) p.C = static_cast<uint8_t>(random() % 3);  // a cross strength of 0: spreads tie
    if (fill == Fill::kExtremes) {
      // About eight C bytes above 40 in a block (the mixed cross rule), and blocks of V or S
      // bytes all 255.
      p.C = random() % 3 == 0 ? 255 : 0;
      p.V = random() % 10 == 0 ? 1 : 255;
      p.S = random() % 10 == 0 ? 1 : 255;
    }
    const uint8_t vs[] = {1, 255, 128, 127, 129};
    p.V = random() % 3 == 0 ? vs[random() % 5] : static_cast<uint8_t>(1 + random() % 255);
    p.S = random() % 3 == 0 ? vs[random() % 5] : static_cast<uint8_t>(1 + random() % 255);
  }
  return pixels;
}

// The dual-sample form of a main-stage window: the same pixels, with R a function of the sample
// and F of the position.
std::vector<_VEKEBV16SRPPIXEL> DualSampleWindow(const std::vector<_VEKEBV16PPIXEL>& window) {
  std::vector<_VEKEBV16SRPPIXEL> srWindow(window.size());
  for (size_t i = 0; i < window.size(); ++i) {
    const _VEKEBV16PPIXEL& p = window[i];
    srWindow[i] = {p.B, p.G, p.R, p.value, p.N, p.C, p.V, p.S, static_cast<uint16_t>(p.value ^ 0x5A5A),
                   static_cast<uint16_t>(i * 2654435761u)};
  }
  return srWindow;
}

// One main-stage line of a window with the column statistics and the fast estimates on or off;
// pixels and monitor entries as bytes.
template <class Main, class Src = _VEKEBV16PPIXEL, class Dst = _VEKEBV1xPIXEL>
std::vector<uint8_t> MainLine(const std::vector<Src>& window, int32_t count, int32_t y, int32_t address, bool columns,
                              bool fastSites = true, int32_t range = 100, int32_t gradient = 50,
                              bool eightSites = true, bool fastPlanes = true, int32_t threadCount = 1,
                              bool flatInline = true, bool monitorLine = true, bool flatRuns = true,
                              bool flatSixteen = true, bool countWithCopy = true) {
  Main stage;
  stage.SetParam(range, gradient);
  stage.m_bColumns = columns;
  stage.m_bFastSites = fastSites;
  stage.m_bEightSites = eightSites;
  stage.m_bFastPlanes = fastPlanes;
  stage.m_bFlatInline = flatInline;
  stage.m_bFlatRuns = flatRuns;
  stage.m_bFlatSixteen = flatSixteen;
  stage.m_bCountWithCopy = countWithCopy;
  int32_t columnMargin = 0, lineMargin = 0;
  EXPECT_EQ(0, stage.StartDemosaic(&columnMargin, &lineMargin, count));
  const Src* rows[7];
  for (int32_t r = 0; r < 7; ++r) rows[r] = window.data() + static_cast<size_t>(y - 3 + r) * (count + 6) + 3;
  // The destination starts as a pattern, so that a byte a form leaves unwritten shows.
  std::vector<Dst> out(static_cast<size_t>(count));
  std::memset(static_cast<void*>(out.data()), 0xA5, out.size() * sizeof(Dst));
  std::vector<_VEKZPIXEL32> monitor(static_cast<size_t>(count));
  // On two threads, both threads' calls on the line one after the other, the columns split odd
  // and even (the monitor is the first thread's).
  if (threadCount > 1) {
    stage.SetUseThreadNum(threadCount, nullptr);
    stage.SetThreadDivAlgolithm(VekEThread::ODD_EVEN);
    stage.m_ItemCount = count;
    stage.m_HalfCount = count / 2;
  }
  for (int32_t thread = 0; thread < threadCount; ++thread) {
    EXPECT_EQ(0, stage.DemosaicLine(out.data(), rows + 3, count,
                                    static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                    thread == 0 && monitorLine ? monitor.data() : nullptr, thread, threadCount));
  }
  std::vector<uint8_t> bytes(out.size() * sizeof(Dst) + monitor.size() * sizeof(_VEKZPIXEL32));
  std::memcpy(bytes.data(), out.data(), out.size() * sizeof(Dst));
  std::memcpy(bytes.data() + out.size() * sizeof(Dst), monitor.data(), monitor.size() * sizeof(_VEKZPIXEL32));
  return bytes;
}

// The main stages' column statistics give the bytes of reading each pixel's block, for BV16's
// and BV17's range rules.
TEST(DemosaicHQFastFormsTest, MainColumnStatisticsEqualTheBlocks) {
  for (const int32_t count : {1, 2, 5, 9, 37, 61}) {
    for (const Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kNoise, Fill::kSteps}) {
      const std::vector<_VEKEBV16PPIXEL> window =
          MainWindow(count, 10, fill, static_cast<uint32_t>(count * 11 + static_cast<int32_t>(fill)));
      for (int32_t address = 0; address < 4; ++address) {
        for (int32_t y = 3; y < 7; ++y) {
          SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(static_cast<int32_t>(fill)) +
                       " address " + std::to_string(address) + " line " + std::to_string(y));
          ASSERT_EQ(MainLine<VekEISDevelopDemosaicBV16>(window, count, y, address, false),
                    MainLine<VekEISDevelopDemosaicBV16>(window, count, y, address, true));
          ASSERT_EQ(MainLine<VekEISDevelopDemosaicBV17>(window, count, y, address, false),
                    MainLine<VekEISDevelopDemosaicBV17>(window, count, y, address, true));
        }
      }
    }
  }
}

// The fast directional estimates give MainSite's bytes: runs of one pixel up to odd ones past
// a few lanes, the four phases, random, extreme (0, 1, 65535: the largest ratio products),
// noisy (candidates on both sides of the gradient threshold), stepped and tiny samples (sums
// that tie the refinement's comparisons), gradient
// thresholds at which few, some or all candidates pass, range thresholds from the smallest to
// past every difference, with and without the column statistics; BV16, BV17, BV18 and BV18SR.
TEST(DemosaicHQFastFormsTest, MainFastSitesEqualMainSite) {
  struct Thresholds {
    int32_t range, gradient;
  };
  const Thresholds thresholds[] = {{100, 50}, {16, 16}, {200, 100}, {60000, 5000}, {16, 200000}};
  for (const int32_t count : {1, 2, 3, 7, 16, 37, 61}) {
    for (const Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kNoise, Fill::kSteps, Fill::kSmall}) {
      const std::vector<_VEKEBV16PPIXEL> window =
          MainWindow(count, 12, fill, static_cast<uint32_t>(count * 13 + static_cast<int32_t>(fill) + 5));
      const std::vector<_VEKEBV16SRPPIXEL> srWindow = DualSampleWindow(window);
      for (const Thresholds& t : thresholds) {
        for (int32_t address = 0; address < 4; ++address) {
          for (int32_t y = 3; y < 9; ++y) {
            SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(static_cast<int32_t>(fill)) +
                         " thresholds " + std::to_string(t.range) + "/" + std::to_string(t.gradient) + " address " +
                         std::to_string(address) + " line " + std::to_string(y));
            const bool columns = (y & 1) != 0;
            auto line = [&](auto stage, bool fast) {
              using Main = typename decltype(stage)::type;
              return MainLine<Main>(window, count, y, address, columns, fast, t.range, t.gradient);
            };
            const std::type_identity<VekEISDevelopDemosaicBV16> bv16;
            const std::type_identity<VekEISDevelopDemosaicBV17> bv17;
            const std::type_identity<VekEISDevelopDemosaicBV18> bv18;
            ASSERT_EQ(line(bv16, false), line(bv16, true));
            ASSERT_EQ(line(bv17, false), line(bv17, true));
            ASSERT_EQ(line(bv18, false), line(bv18, true));
            // BV18SR: the same estimates on the dual-sample pixels.
            auto srLine = [&](bool fast) {
              return MainLine<VekEISDevelopDemosaicBV18SR, _VEKEBV16SRPPIXEL, _VEKEBV1xSRPIXEL>(
                  srWindow, count, y, address, columns, fast, t.range, t.gradient);
            };
            ASSERT_EQ(srLine(false), srLine(true));
          }
        }
      }
    }
  }
}

// A main-stage window whose pixels are all detailed (N 0) and whose samples make the
// directional estimates' comparisons tie or straddle: pairs of samples equal or one apart about
// a gradient threshold of 50, so that candidates' gradients land at T - 1, T and T + 1, the
// refinement's spreads meet its bound, and weighted means divide without and with a remainder.
std::vector<_VEKEBV16PPIXEL> TieWindow(int32_t count, int32_t rows, uint32_t seed) {
  std::vector<_VEKEBV16PPIXEL> pixels = MainWindow(count, rows, Fill::kRandom, seed);
  std::mt19937 random(seed + 7);
  const int32_t steps[] = {0, 1, 24, 25, 26, 49, 50, 51};
  for (_VEKEBV16PPIXEL& p : pixels) {
    const int32_t level = random() % 4 == 0 ? 65535 - 60 : 3000;
    p.value = static_cast<uint16_t>(level + steps[random() % 8]);
    p.N = 0;
    p.C = static_cast<uint8_t>(random() % 8);  // small: the refinement's bound 4C near the spreads
  }
  return pixels;
}

// The eight-site directional estimates give the bytes of FastSite's one-site form: runs of every
// remainder by eight (and by sixteen: sites of one parity in lanes), the four phases, lines with
// C from the column statistics and from the blocks; random,
// extreme (0, 1, 65535), noisy, stepped, tiny and tied samples; gradient thresholds from the
// smallest (few candidates pass) to past every gradient (all pass), and past 2^24 (the fallback
// weights' divisor); BV16, BV18 and BV18SR.
TEST(DemosaicHQFastFormsTest, MainEightSitesEqualFastSites) {
  if (!vekelanes::HasEight()) GTEST_SKIP() << "no eight-site form on this build or processor (AVX2, GCC)";
  struct Thresholds {
    int32_t range, gradient;
  };
  const Thresholds thresholds[] = {{100, 50}, {16, 16}, {200, 100}, {60000, 5000}, {16, 200000}, {100, 1 << 25}};
  std::vector<int32_t> counts;
  for (int32_t count = 1; count <= 34; ++count) counts.push_back(count);
  counts.push_back(61);
  for (const int32_t count : counts) {
    for (int32_t kind = 0; kind < 6; ++kind) {
      const uint32_t seed = static_cast<uint32_t>(count * 17 + kind + 3);
      std::vector<_VEKEBV16PPIXEL> window =
          kind == 5 ? TieWindow(count, 10, seed) : MainWindow(count, 10, static_cast<Fill>(kind), seed);
      // Even rows mostly detailed (the run takes its measures whole), odd rows 40 % detailed (each
      // pixel reads its block).
      for (size_t i = 0; i < window.size(); ++i) {
        const size_t row = i / static_cast<size_t>(count + 6);
        window[i].N = static_cast<uint8_t>(row % 2 == 1 ? i % 5 < 3 : window[i].N != 0 && i % 5 == 0);
      }
      const std::vector<_VEKEBV16SRPPIXEL> srWindow = DualSampleWindow(window);
      for (const Thresholds& t : thresholds) {
        for (int32_t address = 0; address < 4; ++address) {
          for (int32_t y = 3; y < 7; ++y) {
            SCOPED_TRACE("count " + std::to_string(count) + " kind " + std::to_string(kind) + " thresholds " +
                         std::to_string(t.range) + "/" + std::to_string(t.gradient) + " address " +
                         std::to_string(address) + " line " + std::to_string(y));
            auto line = [&](auto stage, bool eight) {
              using Main = typename decltype(stage)::type;
              return MainLine<Main>(window, count, y, address, true, true, t.range, t.gradient, eight);
            };
            const std::type_identity<VekEISDevelopDemosaicBV16> bv16;
            const std::type_identity<VekEISDevelopDemosaicBV18> bv18;
            ASSERT_EQ(line(bv16, false), line(bv16, true));
            ASSERT_EQ(line(bv18, false), line(bv18, true));
            auto srLine = [&](bool eight) {
              return MainLine<VekEISDevelopDemosaicBV18SR, _VEKEBV16SRPPIXEL, _VEKEBV1xSRPIXEL>(
                  srWindow, count, y, address, true, true, t.range, t.gradient, eight);
            };
            ASSERT_EQ(srLine(false), srLine(true));
          }
        }
      }
    }
  }
}

// The main stages' raw planes copied eight samples at a time and left out for a run of flat
// pixels, and flat pixels copied in the run's loop, give the bytes of copying every run's planes
// one sample at a time and of every pixel through its routine, with and without a monitor line
// (the loop's copy only without; the monitor entries stay 0 then): runs of one to nine
// pixels and long ones, the four phases; lines all flat, flat but for their first or last pixel
// or one in the middle, a tenth not flat (below the eight-site forms' quarter) and mostly not
// flat; samples random, extreme (0, 1, 65535), noisy and stepped; with the eight-site estimates
// on and off, on one thread and on two; BV16 and BV18 (12-byte pixels), BV18SR (16-byte).
TEST(DemosaicHQFastFormsTest, MainFastPlanesAndFlatPixelsEqualFormerForms) {
  std::vector<int32_t> counts;
  for (int32_t count = 1; count <= 9; ++count) counts.push_back(count);
  counts.push_back(61);
  counts.push_back(203);
  for (const int32_t count : counts) {
    for (const Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kNoise, Fill::kSteps}) {
      for (int32_t flatness = 0; flatness < 6; ++flatness) {
        std::vector<_VEKEBV16PPIXEL> window =
            MainWindow(count, 10, fill, static_cast<uint32_t>(count * 19 + static_cast<int32_t>(fill) * 7 + flatness));
        const size_t width = static_cast<size_t>(count) + 6;
        for (size_t i = 0; i < window.size(); ++i) {
          const int32_t x = static_cast<int32_t>(i % width) - 3;
          bool flat = true;
          switch (flatness) {
            case 0: break;
            case 1: flat = x != 0; break;
            case 2: flat = x != count - 1; break;
            case 3: flat = x != count / 2; break;
            case 4: flat = i % 10 != 3; break;
            default: flat = i % 5 == 0; break;
          }
          window[i].N = static_cast<uint8_t>(flat ? 1 : 0);
        }
        const std::vector<_VEKEBV16SRPPIXEL> srWindow = DualSampleWindow(window);
        for (const bool eightSites : {true, false}) {
          for (const int32_t threads : {1, 2}) {
            for (const bool monitorLine : {true, false}) {
              for (int32_t address = 0; address < 4; ++address) {
                for (int32_t y = 3; y < 7; ++y) {
                  SCOPED_TRACE("count " + std::to_string(count) + " fill " +
                               std::to_string(static_cast<int32_t>(fill)) + " flatness " + std::to_string(flatness) +
                               " eight sites " + std::to_string(eightSites) +
                               " threads " + std::to_string(threads) + " monitor " + std::to_string(monitorLine) +
                               " address " + std::to_string(address) + " line " + std::to_string(y));
                  auto line = [&](auto stage, bool fast) {
                    using Main = typename decltype(stage)::type;
                    return MainLine<Main>(window, count, y, address, true, true, 100, 50, eightSites, fast, threads,
                                          fast, monitorLine);
                  };
                  // The flat pixels copied inline stretch by stretch or pixel by pixel.
                  auto pixelLoop = [&](auto stage) {
                    using Main = typename decltype(stage)::type;
                    return MainLine<Main>(window, count, y, address, true, true, 100, 50, eightSites, true, threads,
                                          true, monitorLine, false);
                  };
                  const std::type_identity<VekEISDevelopDemosaicBV16> bv16;
                  const std::type_identity<VekEISDevelopDemosaicBV17> bv17;
                  const std::type_identity<VekEISDevelopDemosaicBV18> bv18;
                  const std::vector<uint8_t> bv16Line = line(bv16, true), bv18Line = line(bv18, true);
                  ASSERT_EQ(line(bv16, false), bv16Line);
                  ASSERT_EQ(line(bv18, false), bv18Line);
                  ASSERT_EQ(pixelLoop(bv16), bv16Line);
                  ASSERT_EQ(pixelLoop(bv17), line(bv17, true));
                  ASSERT_EQ(pixelLoop(bv18), bv18Line);
                  auto srLine = [&](bool fast, bool flatRuns = true) {
                    return MainLine<VekEISDevelopDemosaicBV18SR, _VEKEBV16SRPPIXEL, _VEKEBV1xSRPIXEL>(
                        srWindow, count, y, address, true, true, 100, 50, eightSites, fast, threads, fast, monitorLine,
                        flatRuns);
                  };
                  const std::vector<uint8_t> sr = srLine(true);
                  ASSERT_EQ(srLine(false), sr);
                  ASSERT_EQ(srLine(true, false), sr);
                }
              }
            }
          }
        }
      }
    }
  }
}

// A line of preprocess pixels with random fields and N as pattern gives (0: not flat; flat ones
// take N values with one bit or all bits set, the sixteen-pixel forms test the whole byte).
std::vector<_VEKEBV16PPIXEL> FlatLine(int32_t count, uint32_t seed, const std::vector<int32_t>& notFlat,
                                      int32_t everyNth) {
  std::mt19937 random(seed);
  std::vector<_VEKEBV16PPIXEL> line(static_cast<size_t>(count));
  const uint8_t flags[] = {1, 2, 0x80, 0xFF, 0x41};
  for (int32_t x = 0; x < count; ++x) {
    _VEKEBV16PPIXEL& p = line[static_cast<size_t>(x)];
    p.B = static_cast<uint16_t>(random());
    p.G = static_cast<uint16_t>(random());
    p.R = static_cast<uint16_t>(random());
    p.value = static_cast<uint16_t>(random());
    p.N = flags[random() % 5];
    p.C = static_cast<uint8_t>(random());
    p.V = static_cast<uint8_t>(random());
    p.S = static_cast<uint8_t>(random());
    if (everyNth > 0 && static_cast<int32_t>(random() % static_cast<uint32_t>(everyNth)) == 0) p.N = 0;
  }
  for (const int32_t x : notFlat) {
    if (x >= 0 && x < count) line[static_cast<size_t>(x)].N = 0;
  }
  return line;
}

// The sixteen-pixel flat forms against their pixel loops, on lines of 0 to 50 pixels and long
// ones: all flat, one pixel not flat at every place (every lane of a step, the line's ends), a
// seventh or a third not flat, from starts inside and at the ends of a step. The count of pixels
// not flat equals the loop's, with the copy of the whole flat steps in the same pass too; the copy stops at the step holding the first pixel not flat (or
// the last whole step) and writes exactly those pixels' bytes, as the one-pixel copy does, and
// leaves the rest of the destination as it was.
TEST(DemosaicHQFastFormsTest, FlatSixteenEqualsThePixelLoops) {
  if (!vekehq::HasFlatSixteen()) GTEST_SKIP() << "no sixteen-pixel flat form on this build or processor (AVX-512 VBMI, GCC)";
  std::vector<int32_t> counts;
  for (int32_t count = 0; count <= 50; ++count) counts.push_back(count);
  counts.push_back(203);
  counts.push_back(6000);
  for (const int32_t count : counts) {
    std::vector<std::vector<int32_t>> places = {{}};
    const int32_t step = count > 1000 ? 251 : (count > 64 ? 7 : 1);
    for (int32_t x = 0; x < count; x += step) places.push_back({x});
    places.push_back({count - 1});
    for (const int32_t everyNth : {0, 7, 3}) {
      for (size_t k = 0; k < places.size(); ++k) {
        const std::vector<_VEKEBV16PPIXEL> line =
            FlatLine(count, static_cast<uint32_t>(count * 131 + static_cast<int32_t>(k) * 7 + everyNth), places[k],
                     everyNth);
        int32_t zeros = 0;
        for (const _VEKEBV16PPIXEL& p : line) zeros += p.N == 0 ? 1 : 0;
        SCOPED_TRACE("count " + std::to_string(count) + " every " + std::to_string(everyNth) + " place " +
                     (places[k].empty() ? std::string("none") : std::to_string(places[k][0])));
        ASSERT_EQ(zeros, vekehq::DetailedSixteen(line.data(), count));
        for (const int32_t copyUntil : {count + 1, 1, 5, count / 4}) {
          // The count with the copy: the same count, every whole step of flat pixels before the
          // steps hold copyUntil pixels not flat copied and marked 0, the others marked 1 and left
          // as they were, and nothing past the steps.
          std::vector<_VEKEBV1xPIXEL> expected(static_cast<size_t>(count) + 2), got(expected.size());
          std::memset(expected.data(), 0xA5, expected.size() * sizeof(_VEKEBV1xPIXEL));
          std::memset(got.data(), 0xA5, got.size() * sizeof(_VEKEBV1xPIXEL));
          std::vector<uint8_t> steps(static_cast<size_t>(count / 16) + 1, 0x5A), wantSteps(steps);
          int32_t before = 0;
          for (int32_t k = 0; k < count / 16; ++k) {
            bool flat = true;
            for (int32_t x = 16 * k; x < 16 * k + 16; ++x) flat = flat && line[static_cast<size_t>(x)].N != 0;
            const bool copied = flat && before < copyUntil;
            wantSteps[static_cast<size_t>(k)] = copied ? 0 : 1;
            for (int32_t x = 16 * k; x < 16 * k + 16; ++x) {
              if (copied) vekehq::CopyFlatFields(expected[static_cast<size_t>(x)], line[static_cast<size_t>(x)]);
              before += line[static_cast<size_t>(x)].N == 0 ? 1 : 0;
            }
          }
          ASSERT_EQ(zeros, vekehq::CountCopyFlatSixteen(got.data(), line.data(), count, steps.data(), copyUntil))
              << "copy until " << copyUntil;
          ASSERT_EQ(wantSteps, steps) << "copy until " << copyUntil;
          ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size() * sizeof(_VEKEBV1xPIXEL)))
              << "copy until " << copyUntil;
        }
        for (const int32_t start : {0, 1, 5, 15, 16, 17, count / 2, count - 16, count - 1, count}) {
          if (start < 0 || start > count) continue;
          int32_t stop = start;
          while (stop < count && line[static_cast<size_t>(stop)].N != 0) ++stop;
          const int32_t whole = start + (stop - start) / 16 * 16;
          // Two guard pixels past the line; the destination starts as a pattern.
          std::vector<_VEKEBV1xPIXEL> expected(static_cast<size_t>(count) + 2), got(expected.size());
          std::memset(expected.data(), 0xA5, expected.size() * sizeof(_VEKEBV1xPIXEL));
          std::memset(got.data(), 0xA5, got.size() * sizeof(_VEKEBV1xPIXEL));
          for (int32_t x = start; x < whole; ++x) {
            vekehq::CopyFlatFields(expected[static_cast<size_t>(x)], line[static_cast<size_t>(x)]);
          }
          ASSERT_EQ(whole, vekehq::CopyFlatSixteen(got.data(), line.data(), start, count)) << "start " << start;
          ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size() * sizeof(_VEKEBV1xPIXEL)))
              << "start " << start;
        }
      }
    }
  }
}

// The main stages with the sixteen-pixel flat forms give the bytes of the pixel steps: BV16, BV17
// and BV18 on one thread without a monitor line (the flat stretches' loop) and with one, lines
// all flat, flat but for one pixel (in each lane of a step), a seventh, a tenth and a third not
// flat, N bytes with one bit or all set, random and noisy samples, the four phases.
TEST(DemosaicHQFastFormsTest, MainFlatSixteenEqualsPixelSteps) {
  if (!vekehq::HasFlatSixteen()) GTEST_SKIP() << "no sixteen-pixel flat form on this build or processor (AVX-512 VBMI, GCC)";
  for (const int32_t count : {16, 17, 31, 48, 61, 203}) {
    for (const Fill fill : {Fill::kRandom, Fill::kNoise}) {
      for (int32_t flatness = 0; flatness < 22; ++flatness) {
        std::vector<_VEKEBV16PPIXEL> window =
            MainWindow(count, 10, fill, static_cast<uint32_t>(count * 23 + static_cast<int32_t>(fill) * 5 + flatness));
        const size_t width = static_cast<size_t>(count) + 6;
        std::mt19937 random(static_cast<uint32_t>(count + flatness));
        const uint8_t flags[] = {1, 0x80, 0xFF, 0x10};
        for (size_t i = 0; i < window.size(); ++i) {
          const int32_t x = static_cast<int32_t>(i % width) - 3;
          bool flat = true;
          // 1 to 15: lane flatness of the first step and of the third not flat.
          if (flatness >= 1 && flatness < 16) flat = x != flatness && x != 32 + flatness;
          if (flatness == 16) flat = random() % 7 != 0;
          if (flatness == 17) flat = random() % 10 != 0;
          if (flatness == 18) flat = random() % 3 != 0;
          if (flatness == 19) flat = x != count - 1;
          if (flatness == 20) flat = x != count - 16;
          if (flatness == 21) flat = x < count / 2;
          window[i].N = flat ? flags[random() % 4] : 0;
        }
        for (const bool monitorLine : {false, true}) {
          for (int32_t address = 0; address < 4; ++address) {
            for (int32_t y = 3; y < 7; ++y) {
              SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(static_cast<int32_t>(fill)) +
                           " flatness " + std::to_string(flatness) + " monitor " + std::to_string(monitorLine) +
                           " address " + std::to_string(address) + " line " + std::to_string(y));
              // Sixteen a step with the count and the copy in one pass and apart.
              auto line = [&](auto stage, bool sixteen, bool countWithCopy = true) {
                using Main = typename decltype(stage)::type;
                return MainLine<Main>(window, count, y, address, true, true, 100, 50, true, true, 1, true,
                                      monitorLine, true, sixteen, countWithCopy);
              };
              const std::type_identity<VekEISDevelopDemosaicBV16> bv16;
              const std::type_identity<VekEISDevelopDemosaicBV17> bv17;
              const std::type_identity<VekEISDevelopDemosaicBV18> bv18;
              const std::vector<uint8_t> bv16Pixel = line(bv16, false), bv17Pixel = line(bv17, false);
              const std::vector<uint8_t> bv18Pixel = line(bv18, false);
              ASSERT_EQ(bv16Pixel, line(bv16, true));
              ASSERT_EQ(bv17Pixel, line(bv17, true));
              ASSERT_EQ(bv18Pixel, line(bv18, true));
              ASSERT_EQ(bv16Pixel, line(bv16, true, false));
              ASSERT_EQ(bv17Pixel, line(bv17, true, false));
              ASSERT_EQ(bv18Pixel, line(bv18, true, false));
            }
          }
        }
      }
    }
  }
}

}  // namespace
