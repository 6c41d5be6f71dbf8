// The develop inputs' fast per-pixel forms against the one-pixel forms they stand for, byte
// for byte: the front conversion through per-channel tables, four pixels and one a step
// (the real sRGB and Adobe RGB profiles, odd matrices, samples above the table, a table
// changed in place, refusals) and
// the eight-pixel gradation (every radius, odd widths, flat windows at every level, 8-bit
// steps, noise, the extremes 0 and 65535), and the same on the planes of an input's line
// window (rows loaded as they enter, the window turning over, lines it must not take); and
// 8-bit rows converted straight (four and two pixels a step) against their widening and the
// one-pixel conversion.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekEDevelopInputCommon.h"
#include "VekEDevelopInputLanes.h"
#include "VekZColorProfile.h"
#include "VekZCnvPolyLine.h"

namespace {

bool LanesSame(const std::vector<_VEKZPIXEL48>& a, const std::vector<_VEKZPIXEL48>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(_VEKZPIXEL48)) == 0);
}

std::string LanesFirstDifference(const std::vector<_VEKZPIXEL48>& got, const std::vector<_VEKZPIXEL48>& want) {
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(_VEKZPIXEL48)) != 0) {
      return "pixel " + std::to_string(i) + ": " + std::to_string(got[i].b) + "," + std::to_string(got[i].g) + "," +
             std::to_string(got[i].r) + " instead of " + std::to_string(want[i].b) + "," + std::to_string(want[i].g) +
             "," + std::to_string(want[i].r);
    }
  }
  return "sizes differ";
}

// Lines to convert: every 8-bit level scaled to 4095 (0 and 255 among them), the whole 12-bit
// range, random 16-bit samples (many above the table) and the extremes, at odd widths.
std::vector<std::vector<_VEKZPIXEL48>> LanesConvertLines(int32_t top) {
  std::mt19937 random(5);
  std::vector<std::vector<_VEKZPIXEL48>> lines;
  std::vector<_VEKZPIXEL48> levels;
  for (int32_t v = 0; v < 256; ++v) {
    const auto s = static_cast<uint16_t>(v * 4095 / 255);
    const auto o = static_cast<uint16_t>((255 - v) * 4095 / 255);
    levels.push_back(_VEKZPIXEL48{s, s, s});
    levels.push_back(_VEKZPIXEL48{s, o, static_cast<uint16_t>(v % 2 == 0 ? 0 : 4095)});
  }
  lines.push_back(levels);
  std::vector<_VEKZPIXEL48> range;
  for (int32_t v = 0; v <= 4096; ++v) {
    range.push_back(_VEKZPIXEL48{static_cast<uint16_t>(v), static_cast<uint16_t>(4096 - v),
                                 static_cast<uint16_t>((v * 7) % 4097)});
  }
  lines.push_back(range);
  for (int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 33, 1001}) {
    std::vector<_VEKZPIXEL48> line(static_cast<size_t>(count));
    for (auto& p : line) {
      auto sample = [&] {
        switch (random() % 6) {
          case 0: return uint16_t{0};
          case 1: return uint16_t{65535};
          case 2: return static_cast<uint16_t>(top);
          case 3: return static_cast<uint16_t>(top + 1);
          case 4: return static_cast<uint16_t>(random() % 65536);
          default: return static_cast<uint16_t>(random() % (top + 1));
        }
      };
      p = _VEKZPIXEL48{sample(), sample(), sample()};
    }
    lines.push_back(line);
  }
  return lines;
}

// The tables (four pixels a step where the processor has AVX2, and one at a time) against
// the one-pixel form on every line of LanesConvertLines; the pixel behind each line keeps
// its value.
void LanesExpectConvertSame(VekEDevelopConvertTable* table, const uint16_t* T, int32_t t, const int32_t* K) {
  ASSERT_TRUE(table->Prepare(T, t, K));
  const _VEKZPIXEL48 guard{0x1234, 0x5678, 0x9abc};
  for (const std::vector<_VEKZPIXEL48>& line : LanesConvertLines(t)) {
    SCOPED_TRACE("width " + std::to_string(line.size()));
    const int32_t count = static_cast<int32_t>(line.size());
    std::vector<_VEKZPIXEL48> want = line;
    VekEDevelopConvertTable::ConvertReference(T, t, K, want.data(), count);
    want.push_back(guard);
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(oneByOne ? "one pixel a step" : "Convert");
      std::vector<_VEKZPIXEL48> got = line;
      got.push_back(guard);
      if (oneByOne) {
        table->ConvertOneByOne(got.data(), count);
      } else {
        table->Convert(got.data(), count);
      }
      EXPECT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
    }
  }
}

TEST(DevelopInputLanes, ConvertTableEqualsTheOnePixelFormOnBothColourSpaces) {
  for (int32_t space : {1, 2}) {
    SCOPED_TRACE(space == 2 ? "Adobe RGB" : "sRGB");
    VekZCnvPolyLine sRGB, adobe;
    ASSERT_EQ(0, VekEDevelopInputCommon::GetCameraInfo(nullptr, nullptr, nullptr, nullptr, &sRGB, &adobe));
    VekZColorProfile profile;
    ASSERT_EQ(0, VekEDevelopInputCommon::MakeUpColorProfile(&profile, space, 4095, space == 2 ? &adobe : &sRGB));
    profile.MakeUpConvertCacheInternal();
    ASSERT_TRUE(profile.IsCacheValid());
    const int32_t t = profile.m_FrontTable.GetCount() - 1;
    ASSERT_EQ(4095, t);
    VekEDevelopConvertTable table;
    LanesExpectConvertSame(&table, profile.m_FrontTable.GetPtr(), t, profile.m_FrontIntMatrix);
  }
}

TEST(DevelopInputLanes, ConvertTableEqualsTheOnePixelFormOnOddTablesAndMatrices) {
  struct Case {
    const char* name;
    int32_t top;
    int32_t K[9];
    uint16_t largest;  // of the table's entries
  };
  const Case cases[] = {
      {"identity", 4095, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, 4095},
      {"negative entries, sums below zero and above the top",
       4095,
       {1900, -700, -176, -300, 1500, -176, 40, -900, 1890},
       4095},
      {"table of one entry", 0, {600, 300, 124, 100, 800, 124, 50, 50, 924}, 3000},
      {"8-bit table, large entries", 255, {-2048, 4096, -1024, 3000, -3000, 2048, 0, 0, 5000}, 65535},
      {"a row at the 32-bit limit", 4095, {10922, 10922, 10922, -1, 0, 1, 0, 0, 0}, 65535},
  };
  std::mt19937 random(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> T(static_cast<size_t>(c.top) + 1);
    for (auto& v : T) v = static_cast<uint16_t>(random() % (c.largest + 1));
    T.back() = c.largest;
    VekEDevelopConvertTable table;
    LanesExpectConvertSame(&table, T.data(), c.top, c.K);
  }
}

TEST(DevelopInputLanes, ConvertTableFollowsTheProfileAndRefusesWhatItCannotHold) {
  std::vector<uint16_t> T(4096);
  for (size_t i = 0; i < T.size(); ++i) T[i] = static_cast<uint16_t>(i);
  int32_t K[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
  VekEDevelopConvertTable table;
  LanesExpectConvertSame(&table, T.data(), 4095, K);
  {
    SCOPED_TRACE("the table changed in place");
    for (size_t i = 0; i < T.size(); ++i) T[i] = static_cast<uint16_t>(4095 - i);
    LanesExpectConvertSame(&table, T.data(), 4095, K);
  }
  {
    SCOPED_TRACE("the matrix changed");
    K[1] = -512;
    K[8] = 2000;
    LanesExpectConvertSame(&table, T.data(), 4095, K);
  }
  {
    SCOPED_TRACE("a shorter table at the same place");
    LanesExpectConvertSame(&table, T.data(), 1000, K);
  }
  // Refused: the plain form converts these.
  std::vector<uint16_t> big(8192, 65535);
  EXPECT_FALSE(table.Prepare(big.data(), 8191, K));
  const int32_t huge[9] = {40000, 0, 0, 0, 1024, 0, 0, 0, 1024};
  EXPECT_FALSE(table.Prepare(big.data(), 4095, huge));
  EXPECT_FALSE(table.Prepare(nullptr, 4095, K));
  EXPECT_FALSE(table.Prepare(T.data(), -1, K));
}

// ---- 8-bit rows converted straight ----

// Rows of 8-bit pixels: every byte in every channel (0 and 255 among them), the channels
// apart, random bytes, at odd widths (and none).
std::vector<std::vector<uint8_t>> LanesByteRows() {
  std::mt19937 random(9);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> every;
  for (int32_t v = 0; v < 256; ++v) {
    const auto b = static_cast<uint8_t>(v);
    const auto o = static_cast<uint8_t>(255 - v);
    for (uint8_t s : {b, b, b, b, o, static_cast<uint8_t>(v % 2 == 0 ? 0 : 255), o, b, o}) every.push_back(s);
  }
  rows.push_back(every);
  for (int32_t count : {0, 1, 2, 3, 4, 5, 6, 7, 17, 34, 64, 65, 67, 1001}) {
    std::vector<uint8_t> row(static_cast<size_t>(count) * 3);
    for (auto& s : row) s = static_cast<uint8_t>(random() % 4 == 0 ? (random() % 2) * 255 : random() % 256);
    rows.push_back(row);
  }
  return rows;
}

// ConvertBytes (four pixels a step where it can) and its two-pixel form against widening each
// byte to v x maximum / 255 and the one-pixel conversion.
// byMaxima: the byte tables through PrepareBytesForMaxima, else made from MakeLevels' levels.
void LanesExpectBytesSame(VekEDevelopConvertTable* table, const uint16_t* T, int32_t t, const int32_t* K,
                          const uint32_t (&maximum)[3], bool byMaxima = false) {
  ASSERT_TRUE(table->Prepare(T, t, K));
  if (byMaxima) {
    table->PrepareBytesForMaxima(maximum[0], maximum[1], maximum[2]);
  } else {
    uint16_t levels[3][256];
    VekEDevelopConvertTable::MakeLevels(maximum[0], maximum[1], maximum[2], levels);
    table->PrepareBytes(levels);
  }
  for (const std::vector<uint8_t>& row : LanesByteRows()) {
    const auto count = static_cast<int32_t>(row.size() / 3);
    SCOPED_TRACE("width " + std::to_string(count));
    std::vector<_VEKZPIXEL48> want(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      auto widen = [&](int c) { return static_cast<uint16_t>(row[3 * i + c] * maximum[c] / 255); };
      want[i] = _VEKZPIXEL48{widen(0), widen(1), widen(2)};
    }
    VekEDevelopConvertTable::ConvertReference(T, t, K, want.data(), count);
    for (const bool pairs : {false, true}) {
      SCOPED_TRACE(pairs ? "two pixels a step" : "ConvertBytes");
      // One pixel more than the row, which must stay as it was.
      std::vector<_VEKZPIXEL48> got(static_cast<size_t>(count) + 1, _VEKZPIXEL48{1, 2, 3});
      if (pairs) {
        table->ConvertBytesPairs(row.data(), got.data(), count);
      } else {
        table->ConvertBytes(row.data(), got.data(), count);
      }
      EXPECT_EQ(1, got.back().b);
      EXPECT_EQ(2, got.back().g);
      EXPECT_EQ(3, got.back().r);
      got.pop_back();
      EXPECT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
    }
  }
}

TEST(DevelopInputLanes, ConvertBytesEqualsTheWideningThenTheOnePixelForm) {
  struct Case {
    const char* name;
    int32_t space;  // 1 sRGB, 2 Adobe RGB: the real profile; 0: the table and matrix below
    uint32_t maximum[3];
    int32_t top;
    int32_t K[9];
  };
  const Case cases[] = {
      {"sRGB", 1, {4095, 4095, 4095}, 0, {}},
      {"Adobe RGB", 2, {4095, 4095, 4095}, 0, {}},
      {"sRGB, maxima apart", 1, {4095, 1000, 255}, 0, {}},
      {"levels above the table's top", 0, {65535, 4095, 300}, 1000, {1900, -700, -176, -300, 1500, -176, 40, -900, 1890}},
      {"an 8-bit table, large entries", 0, {255, 255, 254}, 255, {-2048, 4096, -1024, 3000, -3000, 2048, 0, 0, 5000}},
      {"zero maxima", 0, {0, 0, 4095}, 4095, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
  };
  std::mt19937 random(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekEDevelopConvertTable table;
    if (c.space != 0) {
      VekZCnvPolyLine sRGB, adobe;
      ASSERT_EQ(0, VekEDevelopInputCommon::GetCameraInfo(nullptr, nullptr, nullptr, nullptr, &sRGB, &adobe));
      VekZColorProfile profile;
      ASSERT_EQ(0, VekEDevelopInputCommon::MakeUpColorProfile(&profile, c.space, 4095, c.space == 2 ? &adobe : &sRGB));
      profile.MakeUpConvertCacheInternal();
      ASSERT_TRUE(profile.IsCacheValid());
      LanesExpectBytesSame(&table, profile.m_FrontTable.GetPtr(), profile.m_FrontTable.GetCount() - 1,
                           profile.m_FrontIntMatrix, c.maximum);
    } else {
      std::vector<uint16_t> T(static_cast<size_t>(c.top) + 1);
      for (auto& v : T) v = static_cast<uint16_t>(random() % 20000);
      LanesExpectBytesSame(&table, T.data(), c.top, c.K, c.maximum);
    }
  }
}

// Both ways of making the byte tables: from levels, and from maxima (whose tables are kept
// while the maxima and the prepared tables stay, also after levels were given directly).
TEST(DevelopInputLanes, ConvertBytesFollowsTheTablesAndTheLevels) {
  for (const bool byMaxima : {false, true}) {
    SCOPED_TRACE(byMaxima ? "by maxima" : "by levels");
    std::vector<uint16_t> T(4096);
    for (size_t i = 0; i < T.size(); ++i) T[i] = static_cast<uint16_t>(i);
    int32_t K[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    VekEDevelopConvertTable table;
    LanesExpectBytesSame(&table, T.data(), 4095, K, {4095, 4095, 4095}, byMaxima);
    {
      SCOPED_TRACE("the table changed in place, the same levels");
      for (size_t i = 0; i < T.size(); ++i) T[i] = static_cast<uint16_t>(4095 - i);
      LanesExpectBytesSame(&table, T.data(), 4095, K, {4095, 4095, 4095}, byMaxima);
    }
    {
      SCOPED_TRACE("the matrix changed");
      K[1] = -512;
      K[8] = 2000;
      LanesExpectBytesSame(&table, T.data(), 4095, K, {4095, 4095, 4095}, byMaxima);
    }
    {
      SCOPED_TRACE("other levels");
      LanesExpectBytesSame(&table, T.data(), 4095, K, {4095, 2047, 100}, byMaxima);
    }
    {
      SCOPED_TRACE("levels given directly, then the same maxima again");
      LanesExpectBytesSame(&table, T.data(), 4095, K, {1000, 2000, 3000}, false);
      LanesExpectBytesSame(&table, T.data(), 4095, K, {4095, 2047, 100}, byMaxima);
    }
  }
}

// ---- the gradation ----

// A window of 15 lines of width count + 2 * radius around 7 lines' worth of reach; the value
// of each sample from fill(k, x, channel).
struct LanesWindow {
  int32_t radius, count, width;
  std::vector<_VEKZPIXEL48> pixels;
  template <class Fill>
  LanesWindow(int32_t r, int32_t n, Fill&& fill) : radius(r), count(n), width(n + 2 * r) {
    pixels.resize(static_cast<size_t>(2 * r + 1) * width);
    for (int32_t k = 0; k <= 2 * r; ++k)
      for (int32_t x = 0; x < width; ++x) {
        _VEKZPIXEL48& p = pixels[static_cast<size_t>(k) * width + x];
        p = _VEKZPIXEL48{fill(k, x, 0), fill(k, x, 1), fill(k, x, 2)};
      }
  }
  // The gradation of the centre line by the chosen form.
  std::vector<_VEKZPIXEL48> Run(bool fast) {
    std::vector<_VEKZPIXEL48*> lines;
    for (int32_t k = 0; k <= 2 * radius; ++k) lines.push_back(pixels.data() + static_cast<size_t>(k) * width + radius);
    std::vector<_VEKZPIXEL48> work(static_cast<size_t>(width)), dst(static_cast<size_t>(count));
    if (fast) {
      VekEDevelopGradationAvx2::Interpolate(dst.data(), lines.data(), count, radius, work.data() + radius);
    } else {
      VekEDevelopInputCommon::InterpolateGradationReference(dst.data(), lines.data(), count, radius,
                                                            work.data() + radius);
    }
    return dst;
  }
};

#define DEVELOP_LANES_REQUIRE_AVX2() \
  if (!VekEDevelopGradationAvx2::Available()) GTEST_SKIP() << "the processor has no AVX2: the eight-pixel form is not run"

TEST(DevelopInputLanes, GradationEqualsTheOnePixelFormOnRandomWindows) {
  DEVELOP_LANES_REQUIRE_AVX2();
  std::mt19937 random(17);
  struct Kind {
    const char* name;
    int32_t base, spread;  // samples base + random noise of spread; the level random when base < 0
  };
  const Kind kinds[] = {
      {"noise below the threshold on 8-bit levels", -1, 40},
      {"noise around the threshold", -1, 120},
      {"wild noise", -1, 65536},
      {"near 65535", 65535 - 60, 60},
      {"near 0", 0, 60},
  };
  int32_t changed = 0;
  for (const Kind& kind : kinds) {
    for (int32_t radius = 1; radius <= 7; ++radius) {
      for (int32_t count : {1, 7, 8, 9, 15, 17, 41, 203}) {
        SCOPED_TRACE(std::string(kind.name) + ", radius " + std::to_string(radius) + ", width " +
                     std::to_string(count));
        const int32_t level = kind.base >= 0 ? kind.base : static_cast<int32_t>(random() % 256) * 4095 / 255;
        LanesWindow window(radius, count, [&](int32_t, int32_t, int32_t) {
          const int64_t v = level + static_cast<int64_t>(random() % static_cast<uint32_t>(kind.spread));
          return static_cast<uint16_t>(std::min<int64_t>(v, 65535));
        });
        const std::vector<_VEKZPIXEL48> want = window.Run(false), got = window.Run(true);
        ASSERT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
        const _VEKZPIXEL48* centre = window.pixels.data() + static_cast<size_t>(radius) * window.width + radius;
        for (int32_t x = 0; x < count; ++x) changed += std::memcmp(&want[x], &centre[x], sizeof(_VEKZPIXEL48)) != 0;
      }
    }
  }
  EXPECT_GT(changed, 1000);  // the means were taken
}

TEST(DevelopInputLanes, GradationEqualsTheOnePixelFormOnFlatAndSteppedWindows) {
  DEVELOP_LANES_REQUIRE_AVX2();
  // Flat windows at every level: every mean is an exact quotient (14 and 16 equal samples).
  for (int32_t level = 0; level <= 65535; level += 1) {
    if (level > 300 && level < 65235 && level % 97 != 0) continue;
    LanesWindow window(7, 19, [&](int32_t, int32_t, int32_t) { return static_cast<uint16_t>(level); });
    const std::vector<_VEKZPIXEL48> want = window.Run(false), got = window.Run(true);
    ASSERT_TRUE(LanesSame(got, want)) << "level " << level << ": " << LanesFirstDifference(got, want);
  }
  struct Case {
    const char* name;
    uint16_t (*value)(int32_t k, int32_t x, int32_t c);
  };
  const Case cases[] = {
      {"8-bit steps down the lines",
       [](int32_t k, int32_t, int32_t) { return static_cast<uint16_t>((100 + k / 3) * 4095 / 255); }},
      {"8-bit steps along the line",
       [](int32_t, int32_t x, int32_t c) { return static_cast<uint16_t>((90 + x / 3 + c) * 4095 / 255); }},
      {"0 and 255 in blocks", [](int32_t k, int32_t x, int32_t) { return static_cast<uint16_t>((k / 4 + x / 5) % 2 * 4095); }},
      {"edges above and below",
       [](int32_t k, int32_t x, int32_t c) {
         return static_cast<uint16_t>(k == 7 ? 2000 + x % 2 * 16 : (k % 2 != 0 ? 3000 : 1000) + c);
       }},
      {"one channel crossing the threshold",
       [](int32_t k, int32_t x, int32_t c) { return static_cast<uint16_t>(1000 + (c == 1 ? (k * 13 + x * 29) % 150 : 0)); }},
      {"0 and 65535", [](int32_t k, int32_t x, int32_t c) { return static_cast<uint16_t>((k + x + c) % 3 == 0 ? 65535 : 0); }},
  };
  for (const Case& c : cases) {
    for (int32_t count : {1, 8, 23, 64, 101}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(count));
      LanesWindow window(7, count, c.value);
      const std::vector<_VEKZPIXEL48> want = window.Run(false), got = window.Run(true);
      ASSERT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
    }
  }
}

TEST(DevelopInputLanes, InterpolateGradationTakesTheFastFormOnlyWhereItHolds) {
  // Radius 0 and radius 8 are the one-pixel form's alone; the answer is the same either way.
  for (int32_t radius : {0, 1, 7, 8}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    std::mt19937 random(static_cast<uint32_t>(radius));
    LanesWindow window(radius, 37, [&](int32_t, int32_t, int32_t) { return static_cast<uint16_t>(2000 + random() % 50); });
    std::vector<_VEKZPIXEL48*> lines;
    for (int32_t k = 0; k <= 2 * radius; ++k)
      lines.push_back(window.pixels.data() + static_cast<size_t>(k) * window.width + radius);
    std::vector<_VEKZPIXEL48> work(static_cast<size_t>(window.width)), got(37);
    ASSERT_EQ(0, VekEDevelopInputCommon::InterpolateGradation(got.data(), lines.data(), 37, radius,
                                                              work.data() + radius));
    const std::vector<_VEKZPIXEL48> want = window.Run(false);
    EXPECT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
  }
}

// Window rows of the gradation made from one random stream: an 8-bit level with noise around
// the threshold, odd samples anywhere, and the extremes 0 and 4095.
std::vector<_VEKZPIXEL48> LanesPlaneRow(std::mt19937* random, int32_t width, int32_t level) {
  std::vector<_VEKZPIXEL48> row(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    auto sample = [&]() -> uint16_t {
      switch ((*random)() % 16) {
        case 0: return 0;
        case 1: return 4095;
        case 2: return static_cast<uint16_t>((*random)() % 4096);
        default: return static_cast<uint16_t>(std::min<int32_t>(4095, level + static_cast<int32_t>((*random)() % 70)));
      }
    };
    row[static_cast<size_t>(x)] = _VEKZPIXEL48{sample(), sample(), sample()};
  }
  return row;
}

TEST(DevelopInputLanes, PlanesGiveTheOnePixelFormAsTheWindowTurnsOver) {
  DEVELOP_LANES_REQUIRE_AVX2();
  constexpr int32_t R = VekEDevelopGradationPlanes::kRadius, K = VekEDevelopGradationPlanes::kLines;
  int32_t changed = 0;
  for (int32_t count : {1, 2, 15, 16, 17, 31, 100, 257}) {
    SCOPED_TRACE("width " + std::to_string(count));
    const int32_t width = count + 2 * R;
    std::mt19937 random(static_cast<uint32_t>(count));
    const int32_t level = static_cast<int32_t>(random() % 256) * 4095 / 255;
    VekEDevelopGradationPlanes planes;
    ASSERT_TRUE(planes.Reset(width));
    // A ring of 15 buffers as the input's window has; rows from -7 (above the image) on.
    std::vector<std::vector<_VEKZPIXEL48>> ring(K);
    for (int32_t row = -R; row < 40; ++row) {
      std::vector<_VEKZPIXEL48>& line = ring[static_cast<size_t>((row + R) % K)];
      line = LanesPlaneRow(&random, width, level);
      planes.Load(row, line.data());
      const int32_t first = row - 2 * R;
      if (first < -R) continue;
      std::vector<_VEKZPIXEL48*> lines(K), sources(K);
      for (int32_t k = 0; k < K; ++k) {
        sources[k] = ring[static_cast<size_t>((first + k + R) % K)].data();
        lines[k] = sources[k] + R;
      }
      ASSERT_TRUE(planes.Holds(first, sources.data()));
      std::vector<_VEKZPIXEL48> work(static_cast<size_t>(width)), want(count), got(count);
      VekEDevelopInputCommon::InterpolateGradationReference(want.data(), lines.data(), count, R, work.data() + R);
      planes.Interpolate(got.data(), first);
      ASSERT_TRUE(LanesSame(got, want)) << "row " << first + R << ": " << LanesFirstDifference(got, want);
      for (int32_t x = 0; x < count; ++x) changed += std::memcmp(&want[x], &lines[R][x], sizeof(_VEKZPIXEL48)) != 0;
    }
  }
  EXPECT_GT(changed, 1000);  // the means were taken
}

// The planes' gradation (neighbours two at a time and the former one a step) against the
// one-pixel form on a window of 15 rows made by value(k, x, c), for row k, window column x
// and channel c.
void LanesExpectPlanesSame(int32_t count, uint16_t (*value)(int32_t k, int32_t x, int32_t c), int32_t* changed) {
  constexpr int32_t R = VekEDevelopGradationPlanes::kRadius, K = VekEDevelopGradationPlanes::kLines;
  const int32_t width = count + 2 * R;
  std::vector<std::vector<_VEKZPIXEL48>> rows(K, std::vector<_VEKZPIXEL48>(static_cast<size_t>(width)));
  std::vector<_VEKZPIXEL48*> sources, lines;
  for (int32_t k = 0; k < K; ++k) {
    for (int32_t x = 0; x < width; ++x) rows[k][x] = _VEKZPIXEL48{value(k, x, 0), value(k, x, 1), value(k, x, 2)};
    sources.push_back(rows[k].data());
    lines.push_back(rows[k].data() + R);
  }
  std::vector<_VEKZPIXEL48> work(static_cast<size_t>(width)), want(count);
  VekEDevelopInputCommon::InterpolateGradationReference(want.data(), lines.data(), count, R, work.data() + R);
  for (bool pairs : {true, false}) {
    SCOPED_TRACE(pairs ? "two neighbours a step" : "one neighbour a step");
    VekEDevelopGradationPlanes planes;
    ASSERT_TRUE(planes.Reset(width));
    planes.m_bPairs = pairs;
    for (int32_t k = 0; k < K; ++k) planes.Load(k, sources[k]);
    ASSERT_TRUE(planes.Holds(0, sources.data()));
    std::vector<_VEKZPIXEL48> got(count);
    planes.Interpolate(got.data(), 0);
    ASSERT_TRUE(LanesSame(got, want)) << LanesFirstDifference(got, want);
  }
  for (int32_t x = 0; x < count; ++x) *changed += std::memcmp(&want[x], &lines[R][x], sizeof(_VEKZPIXEL48)) != 0;
}

// Every count of a mean (2 to 14 down the lines, 2 to 16 along them) and every place where a
// pixel stops taking neighbours, for the sixteen pixels of one step side by side; means of
// exact and inexact quotients across the 12-bit levels, sums up to sixteen times 4095.
TEST(DevelopInputLanes, PlanesEqualTheOnePixelFormAtEveryCountAndLevel) {
  DEVELOP_LANES_REQUIRE_AVX2();
  struct Case {
    const char* name;
    uint16_t (*value)(int32_t k, int32_t x, int32_t c);
  };
  // A far row (or column) at distance 1 + (x / 2) % 8 above or below (left or right) of the
  // centre, so that the sixteen pixels of a step stop at every element of the vertical (or
  // horizontal) walk; near rows carry a small ramp so that the quotients are inexact.
  const Case cases[] = {
      {"a far row at every distance",
       [](int32_t k, int32_t x, int32_t c) {
         const int32_t far = 7 + (x % 2 == 0 ? 1 : -1) * (1 + (x / 2) % 8);
         return static_cast<uint16_t>(k == far ? 3900 : 2000 + k * 3 + c + x % 5);
       }},
      {"a far column at every distance",
       [](int32_t k, int32_t x, int32_t c) {
         return static_cast<uint16_t>(x % 9 == 0 ? 100 : 2000 + (x * 7 + k * 5 + c) % 31);
       }},
      {"sums of sixteen near 4095",
       [](int32_t k, int32_t x, int32_t c) { return static_cast<uint16_t>(4095 - (k * 11 + x * 5 + c * 3) % 40); }},
      {"near 0", [](int32_t k, int32_t x, int32_t c) { return static_cast<uint16_t>((k * 7 + x * 3 + c) % 12); }},
      {"noise around the threshold",
       [](int32_t k, int32_t x, int32_t c) {
         return static_cast<uint16_t>(1500 + ((k * 131 + x * 71 + c * 29) * 2654435761u >> 24) % 100);
       }},
  };
  int32_t changed = 0;
  for (const Case& c : cases) {
    for (int32_t count : {1, 16, 17, 63, 130}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(count));
      LanesExpectPlanesSame(count, c.value, &changed);
    }
  }
  EXPECT_GT(changed, 300);  // the means were taken
  // Flat and one-step windows across the 12-bit levels (every level at the top): the means
  // of equal samples, and of two levels one step from each other in every proportion.
  static int32_t s_level = 0;
  for (s_level = 0; s_level <= 4095; s_level += s_level < 4064 ? 5 : 1) {
    SCOPED_TRACE("level " + std::to_string(s_level));
    LanesExpectPlanesSame(17, [](int32_t k, int32_t x, int32_t c) {
      return static_cast<uint16_t>(std::min(4095, s_level + ((k + x + c) % 3 == 0 ? 16 : 0)));
    }, &changed);
    if (HasFatalFailure()) return;
  }
}

// A line split into planes eight pixels at a time against one pixel at a time: every width
// around the eight-pixel steps, one sample past 4095 in every place (first, last, inside a
// step, in the pixels after the last step), and nothing written past the width.
TEST(DevelopInputLanes, PlanesSplitLinesAsTheOnePixelForm) {
  struct Case {
    const char* name;
    uint16_t above;  // 0: none, else this sample at each place in turn
  };
  const Case cases[] = {{"samples up to 4095", 0}, {"one sample of 4096", 4096}, {"one sample of 65535", 65535},
                        {"one sample of 32768", 32768}};
  std::mt19937 random(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t width : {0, 1, 7, 8, 9, 15, 16, 17, 24, 63, 301}) {
      SCOPED_TRACE("width " + std::to_string(width));
      std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width));
      for (auto& p : line) {
        p = _VEKZPIXEL48{static_cast<uint16_t>(random() % 4096), static_cast<uint16_t>(random() % 4096),
                         static_cast<uint16_t>(random() % 4096)};
      }
      const int32_t places = c.above == 0 ? 1 : 3 * width;
      for (int32_t place = 0; place < places; ++place) {
        std::vector<_VEKZPIXEL48> held = line;
        if (c.above != 0) {
          _VEKZPIXEL48& p = held[static_cast<size_t>(place / 3)];
          (place % 3 == 0 ? p.b : place % 3 == 1 ? p.g : p.r) = c.above;
        }
        const size_t room = static_cast<size_t>(width) + 1;
        std::vector<uint16_t> want(3 * room, 0xABCD), got(3 * room, 0xABCD);
        const uint16_t wantBits = VekEDevelopGradationPlanes::SplitLineReference(
            held.data(), width, want.data(), want.data() + room, want.data() + 2 * room);
        const uint16_t gotBits = VekEDevelopGradationPlanes::SplitLine(held.data(), width, got.data(),
                                                                       got.data() + room, got.data() + 2 * room);
        ASSERT_EQ(wantBits, gotBits) << "place " << place;
        ASSERT_EQ(want, got) << "place " << place;
        EXPECT_EQ(c.above != 0, wantBits > 4095);
      }
    }
  }
}

TEST(DevelopInputLanes, PlanesRefuseLinesTheyDoNotHold) {
  DEVELOP_LANES_REQUIRE_AVX2();
  constexpr int32_t R = VekEDevelopGradationPlanes::kRadius, K = VekEDevelopGradationPlanes::kLines;
  constexpr int32_t width = 20 + 2 * R;
  std::mt19937 random(9);
  std::vector<std::vector<_VEKZPIXEL48>> lines;
  for (int32_t k = 0; k < K; ++k) lines.push_back(LanesPlaneRow(&random, width, 2000));
  std::vector<_VEKZPIXEL48*> sources;
  for (auto& line : lines) sources.push_back(line.data());
  VekEDevelopGradationPlanes planes;
  EXPECT_FALSE(planes.Holds(0, sources.data()));  // not made ready
  EXPECT_FALSE(planes.Reset(K - 1));              // narrower than the window's reach
  ASSERT_TRUE(planes.Reset(width));
  for (int32_t k = 0; k < K; ++k) planes.Load(k, sources[k]);
  EXPECT_TRUE(planes.Holds(0, sources.data()));
  EXPECT_FALSE(planes.Holds(1, sources.data()));  // row 15 never loaded
  std::swap(sources[3], sources[4]);
  EXPECT_FALSE(planes.Holds(0, sources.data()));  // another buffer at that row
  std::swap(sources[3], sources[4]);
  // A sample above 4095 (sums of sixteen would leave 16 bits): the lines are read as they are.
  lines[5][9].g = 4096;
  planes.Load(5, sources[5]);
  EXPECT_FALSE(planes.Holds(0, sources.data()));
  lines[5][9].g = 4095;
  planes.Load(5, sources[5]);
  EXPECT_TRUE(planes.Holds(0, sources.data()));
  planes.Release();
  EXPECT_FALSE(planes.Holds(0, sources.data()));
}

}  // namespace
