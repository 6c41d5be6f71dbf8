// The colour-line stages' many-words-at-a-time forms (where the processor can) against their
// one-word forms: random 64-bit lines of widths around the vector groups and the border
// columns, and the extremes (0 and 65535 placed so that the kernel's sums reach below zero and
// above the 16-bit range).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "VekFDevelopDGC.h"
#include "VekFDevelopNoiseCut.h"
#include "VekFDevelopSmartSharp.h"

namespace {

constexpr int32_t kLaneWidths[] = {1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 27, 33, 34, 64, 777};

// A 64-bit line of `width` pixels; kind 0: any words, 1: working-scale colours with noise,
// 2: 0 and 65535 in alternate runs (sums of either sign beyond the output range).
std::vector<uint16_t> LanesLine(std::mt19937& random, int32_t width, int32_t kind) {
  std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
  for (size_t i = 0; i < line.size(); ++i) {
    if (kind == 0)
      line[i] = static_cast<uint16_t>(random());
    else if (kind == 1)
      line[i] = static_cast<uint16_t>(1000 + random() % 3000);
    else
      line[i] = ((i / 4 + random() % 2) / 3) % 2 != 0 ? 65535 : 0;
  }
  return line;
}

// The widths leave after the 32-word groups (AVX-512) a 16-word group (AVX2: 14, 33, 777) or
// none (18, 26, 34), and one-word columns or none.
TEST(DevelopColourLanes, SmoothingEqualsTheOneWordForms) {
  if (!VekFDevelopOLNoiseCut::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-word forms run";
  std::mt19937 random(7923);
  for (const int32_t width : kLaneWidths)
    for (int32_t kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
      // Along the line.
      const std::vector<uint16_t> src = LanesLine(random, width, kind);
      std::vector<uint16_t> plain = src, lanes = src;
      VekFDevelopOLNoiseCut::FilterAlong(plain.data(), src.data(), width);
      VekFDevelopOLNoiseCut::FilterAlongLanes(lanes.data(), src.data(), width);
      ASSERT_EQ(plain, lanes) << "along";
      // Across eleven lines.
      std::vector<std::vector<uint16_t>> rows;
      const uint16_t* r[11];
      for (int32_t t = 0; t < 11; ++t) rows.push_back(LanesLine(random, width, kind));
      for (int32_t t = 0; t < 11; ++t) r[t] = rows[t].data();
      plain = rows[5];
      lanes = rows[5];
      VekFDevelopOLNoiseCut::FilterAcross(plain.data(), r, width);
      VekFDevelopOLNoiseCut::FilterAcrossLanes(lanes.data(), r, width);
      ASSERT_EQ(plain, lanes) << "across";
    }
}

// Five 64-bit source lines for the high-pass values: kinds as LanesLine, and 3: a single
// 65535 or 0 among the other extreme (high-pass values beyond the 16-bit range, both signs).
std::vector<uint16_t> SharpSourceLine(std::mt19937& random, int32_t width, int32_t kind) {
  if (kind < 3) return LanesLine(random, width, kind);
  std::vector<uint16_t> line(static_cast<size_t>(width) * 4, (random() & 1) != 0 ? 65535 : 0);
  for (size_t i = 0; i < line.size(); ++i)
    if (random() % 7 == 0) line[i] = static_cast<uint16_t>(65535 - line[i]);
  return line;
}

// The line as 48-bit pixels (its fourth words dropped) for bits 48.
std::vector<uint16_t> AtDepth(const std::vector<uint16_t>& line64, int32_t bits) {
  if (bits == 64) return line64;
  std::vector<uint16_t> line;
  for (size_t i = 0; i < line64.size(); ++i)
    if (i % 4 != 3) line.push_back(line64[i]);
  return line;
}

TEST(DevelopColourLanes, SmartSharpeningHighPassEqualsTheOneWordForm) {
  if (!VekFSmartSharpPreprocess::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-word form runs";
  std::mt19937 random(7941);
  for (const int32_t bits : {64, 48})
  for (const int32_t width : kLaneWidths)
    for (int32_t kind = 0; kind < 4; ++kind)
      for (const uint8_t alpha : {uint8_t{0}, uint8_t{5}}) {
        SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(width) + " kind " +
                     std::to_string(kind) + " alpha " + std::to_string(alpha));
        std::vector<std::vector<uint16_t>> lines;
        const uint16_t* r[5];
        for (int32_t k = 0; k < 5; ++k) lines.push_back(AtDepth(SharpSourceLine(random, width, kind), bits));
        for (int32_t k = 0; k < 5; ++k) r[k] = lines[k].data();
        // Different leftovers in the two outputs: every word must be written.
        std::vector<_VekFSmartSharpPixel> plain(static_cast<size_t>(width)), lanes(static_cast<size_t>(width));
        std::memset(plain.data(), 0x5a, plain.size() * sizeof plain[0]);
        std::memset(lanes.data(), 0xa5, lanes.size() * sizeof lanes[0]);
        std::vector<int32_t> sums((static_cast<size_t>(width) + 4) * 4, -7);
        VekFSmartSharpPreprocess::HighPassLine(plain.data(), r, width, bits, alpha);
        VekFSmartSharpPreprocess::HighPassLineLanes(lanes.data(), r, width, bits, alpha, sums.data());
        ASSERT_EQ(0, std::memcmp(plain.data(), lanes.data(), plain.size() * sizeof plain[0]));
      }
}

// Preprocessed lines: colours and fourth word of the kind's source, high-pass words of every
// size (kind 0), small about the thresholds (1), the 16-bit extremes and isolated spikes (2), or
// multiples of 20 (3: spikes exactly a peak range above their neighbour).
std::vector<_VekFSmartSharpPixel> SharpPreprocessedLine(std::mt19937& random, int32_t width, int32_t kind) {
  std::vector<_VekFSmartSharpPixel> line(static_cast<size_t>(width));
  for (_VekFSmartSharpPixel& p : line)
    for (int32_t w = 0; w < 8; ++w) {
      if (w < 4) {
        p.w[w] = kind == 2 ? ((random() & 1) != 0 ? 65535 : 0) : static_cast<uint16_t>(random());
      } else if (kind == 0) {
        p.w[w] = static_cast<uint16_t>(random());
      } else if (kind == 1) {
        p.w[w] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(random() % 641) - 320));
      } else if (kind == 3) {
        p.w[w] = static_cast<uint16_t>(static_cast<int16_t>(20 * (static_cast<int32_t>(random() % 31) - 15)));
      } else {
        const uint16_t extremes[] = {0x8000, 0x7fff, 0x8001, 0x7ffe, 0, 1, 0xffff};
        p.w[w] = random() % 3 == 0 ? extremes[random() % 7] : static_cast<uint16_t>(random() % 200);
      }
    }
  return line;
}

TEST(DevelopColourLanes, SmartSharpeningEqualsTheOneWordForm) {
  if (!VekFSmartSharpPreprocess::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-word form runs";
  // amount, size, min, max, smooth, high, peak, dark, mix: the defaults with gains, mixing at
  // both ends, a dark amount, a reflection at every spike (peak 0, negative), negative gains,
  // zero thresholds, the largest record the many-word form takes, a negative amount at
  // max_level and max_level below min_level.
  const _VekFSmartSharpParam records[] = {
      {100, 3, 32, 112, 128, 64, 200, -1, 0},     {300, 3, 32, 112, 256, 64, 200, 50, 100},
      {200, 3, 10, 40, 128, 500, 30, 0, 256},     {150, 3, 0, 0, 128, 64, 0, -1, 17},
      {-120, 3, 5, 3, -256, -64, -40, 2048, 255}, {2048, 3, 32767, -32767, 2048, -2048, 65535, 2048, 256},
      {2048, 3, 0, 32767, -2048, 2048, -65535, -2048, 1},  {-100, 3, 20, 100, 128, 64, 200, -1, 0},
      {150, 3, 60, 20, 128, 300, 200, -1, 0},
  };
  std::mt19937 random(7942);
  for (const _VekFSmartSharpParam& p : records) {
    ASSERT_TRUE(VekFSmartSharp::LanesTakeRecord(p));
    for (const int32_t bits : {64, 48})
    for (const int32_t width : kLaneWidths)
      for (int32_t kind = 0; kind < 4; ++kind)
        for (const uint8_t alpha : {uint8_t{0}, uint8_t{5}}) {
          SCOPED_TRACE("amount " + std::to_string(p.amount) + " bits " + std::to_string(bits) + " width " +
                       std::to_string(width) + " kind " + std::to_string(kind) + " alpha " + std::to_string(alpha));
          std::vector<std::vector<_VekFSmartSharpPixel>> lines;
          const _VekFSmartSharpPixel* r[3];
          for (int32_t k = 0; k < 3; ++k) lines.push_back(SharpPreprocessedLine(random, width, kind));
          for (int32_t k = 0; k < 3; ++k) r[k] = lines[k].data();
          std::vector<uint16_t> plain(static_cast<size_t>(width) * bits / 16, 0x5a5a), lanes(plain.size(), 0xa5a5);
          VekFSmartSharp::SharpenLine(plain.data(), r, width, bits, alpha, p);
          VekFSmartSharp::SharpenLineLanes(lanes.data(), r, width, bits, alpha, p);
          ASSERT_EQ(plain, lanes);
        }
  }
}

// The 16-bit lanes at the edge of each record's limit L: which limit each record gets, and
// lines of high-pass values (and so neighbours) up to L, or L + 1 mixed in, equal to the
// one-word form. The records: the defaults with gains (L the form's own 10922), each limit's
// own bound (amount x (L - min_level), the sum above max_level, smooth_gain x min_level) and a
// peak range at the 16-bit ends; colours at 0 and 65535 among them so that the sums saturate.
TEST(DevelopColourLanes, SmartSharpeningSixteenBitLanesAtTheirLimit) {
  if (!VekFSmartSharpPreprocess::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-word form runs";
  struct Case {
    _VekFSmartSharpParam p;
    int32_t limit;
  };
  const Case cases[] = {
      {{100, 3, 32, 112, 128, 64, 200, -1, 0}, 10922},
      {{2048, 3, 10, 32767, 128, 64, 200, -1, 0}, 10 + 4095},       // amount: 2048 x 4096 = 2^23
      {{-30, 3, 10, 32767, 128, 64, 200, 2048, 0}, 10 + 4095},      // the dark amount alike
      {{256, 3, 0, 100, 128, 2048, 200, -1, 0}, 100 + 4083},        // 100 + 8 x 4083 <= 32767
      {{256, 3, 0, 100, 128, -2048, 200, -1, 0}, 100 + 4083},       // magnitudes: 100 + 8 x 4083
      {{100, 3, 32767, 32767, 256, 64, 200, -1, 0}, 10922},         // 32767 x 256 < 2^23
      {{100, 3, 4096, 32767, 2048, 64, 200, -1, 0}, -1},            // 4096 x 2048 = 2^23
      {{100, 3, 20, 100, 128, 64, 65535, -1, 0}, 10922},            // peak range beyond 16 bits
      {{100, 3, 20, 100, 128, 64, -65535, -1, 0}, 10922},
      {{100, 3, 20, 100, 128, 64, 200, -1, 256}, 10922},            // mixing: 32-bit sums after
      {{2048, 3, 0, -32767, 128, 2048, 200, -1, 0}, -1},            // above max_level from -32767
  };
  std::mt19937 random(7943);
  for (const Case& c : cases) {
    const _VekFSmartSharpParam& p = c.p;
    SCOPED_TRACE("amount " + std::to_string(p.amount) + " min " + std::to_string(p.min_level) + " max " +
                 std::to_string(p.max_level) + " high " + std::to_string(p.high_gain));
    EXPECT_EQ(c.limit, VekFSmartSharp::Lanes16Limit(p));
    const int32_t L = std::max(c.limit, 40);
    const int32_t values[] = {L, L - 1, L / 2, p.min_level, p.min_level + 1, std::min(p.max_level, L),
                              std::min(p.max_level + 1, L), 0, 1, 2};
    for (const int32_t bits : {64, 48})
      for (const int32_t width : {6, 9, 33, 257})
        for (const int32_t beyond : {0, 40, -3})  // one word in `beyond` is L + 1; -3: flat areas
          for (const uint8_t alpha : {uint8_t{0}, uint8_t{5}}) {
            std::vector<std::vector<_VekFSmartSharpPixel>> lines(3, std::vector<_VekFSmartSharpPixel>(width));
            for (auto& line : lines)
              for (_VekFSmartSharpPixel& px : line)
                for (int32_t w = 0; w < 8; ++w) {
                  if (w < 4) {
                    px.w[w] = random() % 3 == 0 ? static_cast<uint16_t>((random() & 1) * 65535) : static_cast<uint16_t>(random());
                    continue;
                  }
                  if (beyond < 0) {
                    // Flat areas of L and L + 1, one sign a word: values that are no spikes.
                    const int32_t v = random() % -beyond == 0 ? L + 1 : L;
                    px.w[w] = static_cast<uint16_t>(static_cast<int16_t>(w % 2 != 0 ? -v : v));
                    continue;
                  }
                  int32_t v = values[random() % std::size(values)];
                  if (v > L) v = L;
                  if (beyond != 0 && random() % beyond == 0) v = L + 1;
                  px.w[w] = static_cast<uint16_t>(static_cast<int16_t>((random() & 1) != 0 ? -v : v));
                }
            const _VekFSmartSharpPixel* r[3] = {lines[0].data(), lines[1].data(), lines[2].data()};
            std::vector<uint16_t> plain(static_cast<size_t>(width) * bits / 16, 0x5a5a), lanes(plain.size(), 0xa5a5);
            VekFSmartSharp::SharpenLine(plain.data(), r, width, bits, alpha, p);
            VekFSmartSharp::SharpenLineLanes(lanes.data(), r, width, bits, alpha, p);
            ASSERT_EQ(plain, lanes) << "bits " << bits << " width " << width << " beyond " << beyond << " alpha "
                                    << int{alpha};
          }
  }
}

TEST(DevelopColourLanes, DotGainEqualsTheOneWordForm) {
  if (!VekFDevelopDGC::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-pixel form runs";
  std::mt19937 random(7951);
  for (const int32_t width : kLaneWidths)
    for (int32_t kind = 0; kind < 4; ++kind)
      for (const int32_t strength : {-1, 0, 1, 100, 254, 255, 256}) {
        SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind) + " strength " +
                     std::to_string(strength));
        // Kind 3: colours about the square-root table's end (Y 4087 and 4088).
        std::vector<std::vector<uint16_t>> lines;
        for (int32_t k = 0; k < 3; ++k) {
          lines.push_back(SharpSourceLine(random, width, kind));
          if (kind == 3)
            for (uint16_t& w : lines.back()) w = static_cast<uint16_t>(4086 + random() % 4);
        }
        auto line = [&](int32_t k) { return reinterpret_cast<const _VEKZPIXEL64*>(lines[static_cast<size_t>(k)].data()); };
        std::vector<_VekFDevelopDGCPixel> plain(static_cast<size_t>(width)), lanes(plain.size());
        std::memset(plain.data(), 0x5a, plain.size() * sizeof plain[0]);
        std::memset(lanes.data(), 0xa5, lanes.size() * sizeof lanes[0]);
        std::vector<int32_t> scratch(static_cast<size_t>(width) * 8, -7);
        VekFDevelopDGC::DevelopDGCLine(0, plain.data(), line(0), line(1), line(2), width, strength);
        VekFDevelopDGC::DevelopDGCLineLanes(0, lanes.data(), line(0), line(1), line(2), width, strength,
                                            scratch.data());
        ASSERT_EQ(0, std::memcmp(plain.data(), lanes.data(), plain.size() * sizeof plain[0]));
      }
}

TEST(DevelopColourLanes, AverageEqualsTheOneWordForm) {
  if (!VekFDevelopDGC::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-pixel form runs";
  std::mt19937 random(7952);
  for (const int32_t width : kLaneWidths)
    for (int32_t kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
      // Kind 0: any words; 1: adjusted close to the luminance; 2: 0 and 65535 (sums of 25
      // differences of either sign, colours pushed past both ends).
      std::vector<std::vector<_VekFDevelopDGCPixel>> lines;
      const _VekFDevelopDGCPixel* r[5];
      for (int32_t k = 0; k < 5; ++k) {
        std::vector<_VekFDevelopDGCPixel> line(static_cast<size_t>(width));
        for (_VekFDevelopDGCPixel& p : line) {
          uint16_t w[5];
          for (uint16_t& v : w)
            v = kind == 2 ? ((random() & 1) != 0 ? 65535 : 0) : static_cast<uint16_t>(random());
          if (kind == 1) w[4] = static_cast<uint16_t>(std::clamp<int32_t>(w[3] + static_cast<int32_t>(random() % 401) - 200, 0, 65535));
          p = _VekFDevelopDGCPixel{w[0], w[1], w[2], w[3], w[4]};
        }
        lines.push_back(line);
      }
      for (int32_t k = 0; k < 5; ++k) r[k] = lines[static_cast<size_t>(k)].data();
      std::vector<uint16_t> plain(static_cast<size_t>(width) * 4, 0x5a5a), lanes(plain.size(), 0xa5a5);
      std::vector<int32_t> columns(static_cast<size_t>(width) * 2 + 4, -7);
      VekFDevelopAVGC::AverageLine(reinterpret_cast<_VEKZPIXEL64*>(plain.data()), r, width, columns.data());
      VekFDevelopAVGC::AverageLineLanes(reinterpret_cast<_VEKZPIXEL64*>(lanes.data()), r, width, columns.data());
      ASSERT_EQ(plain, lanes);
    }
}

// The stage keeps each window line's roots from one line to the next: its lines against the
// one-pixel form on the window it would see (first and last lines repeated).
TEST(DevelopColourLanes, DotGainStageEqualsTheOnePixelFormLineByLine) {
  std::mt19937 random(7953);
  for (const int32_t width : {3, 9, 23, 40})
    for (const int32_t height : {1, 2, 3, 7})
      for (const int32_t strength : {0, 200, 255}) {
        SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height) + " strength " +
                     std::to_string(strength));
        std::vector<std::vector<uint16_t>> image;
        for (int32_t y = 0; y < height; ++y) image.push_back(SharpSourceLine(random, width, static_cast<int32_t>(random() % 4)));
        struct Source {
          std::vector<std::vector<uint16_t>>* image;
          size_t y = 0;
          static int16_t Read(void* context, void* line) {
            auto* s = static_cast<Source*>(context);
            if (s->y >= s->image->size()) return -1;
            std::memcpy(line, (*s->image)[s->y].data(), (*s->image)[s->y].size() * 2);
            ++s->y;
            return 0;
          }
        } source{&image};
        _VekFImageInfo info;
        VekFBase::VekFImageInfoInit(&info);
        info.width = info.image_width = width;
        info.height = info.image_height = height;
        info.bits = 64;
        _VekFDevelopDGCParam param{};
        param.strength = strength;
        VekFDevelopDGC stage;
        stage.Init(nullptr);
        ASSERT_EQ(0, stage.Open(&info, nullptr, &Source::Read, &param));
        for (int32_t y = 0; y < height; ++y) {
          std::vector<_VekFDevelopDGCPixel> got(static_cast<size_t>(width)), want(got.size());
          ASSERT_EQ(0, stage.GetLine(&source, got.data()));
          auto at = [&](int32_t k) {
            return reinterpret_cast<const _VEKZPIXEL64*>(image[static_cast<size_t>(std::clamp(k, 0, height - 1))].data());
          };
          VekFDevelopDGC::DevelopDGCLine(y, want.data(), at(y - 1), at(y), at(y + 1), width, strength);
          ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof got[0])) << "line " << y;
        }
        stage.Close();
        stage.End();
      }
}

}  // namespace
