// The sixteen-pixel form of PGE7's 48- and 64-bit lines against the colour-table form it
// stands in for, byte for byte: every 24-bit colour under configurations that reach every part
// of the conversion (the built-in ranges at odd strengths, hue, saturation and value cells from
// a file with the first and last rows set, cells that all stay the identity), lines of every
// length to 40 whose fourth words must stay, values about the 8-bit steps and white, and the
// converters of OpenNMY.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "TestSizes.h"
#include "VekFPGE7.h"

namespace {

// The filter held to one form: lanes 1 the sixteen-pixel form where the processor has it,
// 0 the colour table.
class PGE7Form : public VekFPGE7 {
 public:
  explicit PGE7Form(uint8_t lanes) { m_LanesLimit = lanes; }
};

_VekFImageInfo LanesRecord(int32_t w, int32_t bits) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = 1;
  info.bits = bits;
  return info;
}

struct LanesConfig {
  std::string name;
  _VekFPGE7Param param;
};

// The configurations, their files in folder.
std::vector<LanesConfig> LanesConfigs(const std::string& folder) {
  std::vector<LanesConfig> configs;
  LanesConfig c;
  VekFPGE7 maker;
  c.name = "defaults";
  maker.MakeDefaultParam(&c.param);
  configs.push_back(c);

  c.name = "every range, odd strengths";
  VekFPGE7::MakeNoEffectParam(&c.param);
  const uint16_t strengths[7] = {1, 77, 128, 200, 255, 300, 4000};
  std::memcpy(c.param.strength, strengths, sizeof strengths);
  configs.push_back(c);

  // Hue cells (rows 0-3 and the last row, 15, which has no next row), saturation cells in the
  // first and last hue rows (the blend between them wraps) and value cells on either side.
  const std::string all = folder + "/all.cfg";
  std::ofstream(all) << "[HTBL]\n0 3 0.6 1.4 1.3 0.7 40 200\n15 15 1.8 0.4 0.5 1.6 10 240\n[END]\n"
                        "[STBL]\n0 0 1.5 0.5 0.8 1.2 10 250\n31 31 0.4 1.7 1.6 0.5 200 20\n12 14 0.7 0.7 0.7 0.7 128 128\n"
                        "[END]\n[VTBL]\n30 31 1.3 0.6 0.6 1.3 60 180\n1 2 0.5 0.5 0.5 0.5 100 100\n[END]\n";
  c.name = "hue, saturation and value cells from a file";
  VekFPGE7::MakeNoEffectParam(&c.param);
  c.param.strength[0] = 255;
  c.param.strength[4] = 90;
  std::strcpy(c.param.config[0], all.c_str());
  configs.push_back(c);

  // Effective, yet every cell the identity: only the round trip through 8-bit HSV.
  const std::string same = folder + "/same.cfg";
  std::ofstream(same) << "[STBL]\n0 31 1.0 1.0 1.0 1.0 127 127\n[END]\n";
  c.name = "identity cells";
  VekFPGE7::MakeNoEffectParam(&c.param);
  c.param.strength[2] = 255;
  std::strcpy(c.param.config[2], same.c_str());
  configs.push_back(c);
  return configs;
}

// A 16-bit value that goes down to byte v (without converters), its low bits from salt;
// 255 also from 4087, 4095, 4096 and 65535.
uint16_t LanesValue(uint32_t v, uint32_t salt) {
  if (v == 255) {
    const uint16_t white[] = {4080, 4087, 4095, 4096, 65535};
    return white[salt % 5];
  }
  return static_cast<uint16_t>(v * 16 + salt % 16);
}

bool LanesSkip(const VekFPGE7& f) {
  if (f.UsesLanes()) return false;
  std::printf("the processor lacks AVX-512 F and BW: the colour table serves alone\n");
  return true;
}

TEST(PGE7Lanes, EveryColourEqualsTheColourTableForm) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-pge7-lanes-XXXXXX");
  ASSERT_FALSE(folder.empty());
  constexpr int32_t kLine = 65536;  // one red value, every blue and green
  // Every red value; the sanitizer builds every fifth (0 and 255 among them).
  constexpr uint32_t kRedStep = tavrintest::FullOrSmall(1u, 5u);
  const _VekFImageInfo src = LanesRecord(kLine, 48);
  for (const LanesConfig& config : LanesConfigs(folder)) {
    PGE7Form lanes(1), table(0);
    ASSERT_EQ(lanes.Open(&src, nullptr, nullptr, const_cast<_VekFPGE7Param*>(&config.param)), 0);
    ASSERT_EQ(table.Open(&src, nullptr, nullptr, const_cast<_VekFPGE7Param*>(&config.param)), 0);
    if (LanesSkip(lanes)) GTEST_SKIP();
    ASSERT_FALSE(table.UsesLanes());
    std::vector<uint16_t> line(size_t{kLine} * 3), a, b;
    int64_t wrong = 0, changed = 0;
    for (uint32_t r = 0; r < 256; r += kRedStep) {
      for (uint32_t i = 0; i < kLine; ++i) {
        const uint32_t bytes[3] = {i & 255, i >> 8, r};
        for (uint32_t k = 0; k < 3; ++k) line[size_t{i} * 3 + k] = LanesValue(bytes[k], i * 7 + k * 5 + r);
      }
      a = line;
      b = line;
      lanes.FilteringLine(a.data(), kLine);
      table.FilteringLine(b.data(), kLine);
      for (uint32_t i = 0; i < kLine; ++i) {
        const size_t at = size_t{i} * 3;
        if (std::memcmp(&a[at], &b[at], 6) != 0 && ++wrong <= 3)
          ADD_FAILURE() << config.name << ": colour " << (i & 255) << ", " << (i >> 8) << ", " << r << " gives " << a[at]
                        << ", " << a[at + 1] << ", " << a[at + 2] << ", not " << b[at] << ", " << b[at + 1] << ", "
                        << b[at + 2];
        for (int k = 0; k < 3; ++k) changed += (b[at + k] >> 4) != (line[at + k] >= 4080 ? 255 : line[at + k] >> 4);
      }
    }
    EXPECT_EQ(wrong, 0) << config.name;
    EXPECT_GT(changed, 0) << config.name;  // the configuration does something
  }
  VekFPGE7::ReleaseSpareTable();
}

// Lines of 1 to 40 pixels (whole steps of sixteen and the rest) and lengths about 256 and its
// multiples, 48- and 64-bit, random values over the whole 16-bit range and about the edges,
// with and without the converters of OpenNMY (gammas and white levels of their own per
// channel): equal to the colour table form, fourth words untouched, nothing written past the
// line.
TEST(PGE7Lanes, LinesOfEveryLengthAndTheConvertersEqualTheColourTableForm) {
  VekFPixel24to48 in;
  VekFPixel48to24 out;
  ASSERT_EQ(in.Init(2.2, 1.8, 1.0, 250, 255, 240, 0), 0);
  ASSERT_EQ(out.Init(2.2, 1.8, 1.0, 250, 255, 240, 0), 0);
  _VekFPGE7Param p;
  VekFPGE7 maker;
  maker.MakeDefaultParam(&p);
  p.strength[1] = 180;
  const uint16_t edges[] = {0, 15, 16, 4079, 4080, 4087, 4088, 4095, 4096, 65535};
  uint32_t seed = 6377;
  for (const bool converters : {false, true}) {
    for (const int32_t words : {3, 4}) {
      // One pair of filters for every length: the record's width is not the line's.
      const _VekFImageInfo src = LanesRecord(1000, words * 16);
      PGE7Form lanes(1), table(0);
      if (converters) {
        ASSERT_EQ(lanes.OpenNMY(&src, nullptr, nullptr, &p, &in, &out), 0);
        ASSERT_EQ(table.OpenNMY(&src, nullptr, nullptr, &p, &in, &out), 0);
      } else {
        ASSERT_EQ(lanes.Open(&src, nullptr, nullptr, &p), 0);
        ASSERT_EQ(table.Open(&src, nullptr, nullptr, &p), 0);
      }
      if (LanesSkip(lanes)) GTEST_SKIP();
      std::vector<int32_t> lengths;
      for (int32_t n = 1; n <= 40; ++n) lengths.push_back(n);
      // About the filter's chunks of 256 pixels: a short last step in a later chunk.
      for (const int32_t n : {255, 256, 257, 271, 512, 529, 1000}) lengths.push_back(n);
      for (const int32_t n : lengths) {
        // Guard words after the line must stay.
        std::vector<uint16_t> line(size_t(n + 2) * words);
        for (uint16_t& v : line) {
          seed = seed * 1664525u + 1013904223u;
          v = (seed >> 28) < 3 ? edges[(seed >> 8) % 10] : static_cast<uint16_t>(seed >> ((seed & 1) != 0 ? 20 : 16));
        }
        std::vector<uint16_t> a = line, b = line;
        lanes.FilteringLine(a.data(), n);
        table.FilteringLine(b.data(), n);
        EXPECT_EQ(a, b) << (converters ? "converters, " : "") << words << " words, " << n << " pixels";
        for (size_t i = 0; i < line.size(); ++i) {
          if (i >= size_t(n) * words) {
            EXPECT_EQ(a[i], line[i]) << "past the line, " << n;
          } else if (words == 4 && i % 4 == 3) {
            EXPECT_EQ(a[i], line[i]) << "fourth word " << i << " of " << n;
          }
        }
      }
    }
  }
  VekFPGE7::ReleaseSpareTable();
}

}  // namespace
