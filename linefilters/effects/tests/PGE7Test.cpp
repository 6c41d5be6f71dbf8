// The PGE7 colour-range filter: defaults, strength 0, the 4087 round trip, configuration files
// (missing, partly bad, a path field without its NUL), the converters of OpenNMY and Close.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "VekFPGE7.h"

namespace {

_VekFImageInfo PGE7Record(int32_t w, int32_t bits) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = 1;
  info.bits = bits;
  return info;
}

// A spread of 32-bit colours over the hue circle, saturations and values.
std::vector<_VEKZPIXEL32> PGE7Colours() {
  std::vector<_VEKZPIXEL32> v;
  for (int b = 0; b < 256; b += 17)
    for (int g = 0; g < 256; g += 17)
      for (int r = 0; r < 256; r += 17)
        v.push_back(_VEKZPIXEL32{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 77});
  return v;
}

std::vector<_VEKZPIXEL32> PGE7Through(const VekZPGEqualizer& e) {
  std::vector<_VEKZPIXEL32> v = PGE7Colours();
  e.Convert(v.data(), static_cast<int32_t>(v.size()), nullptr);
  return v;
}

bool PGE7Same(const std::vector<_VEKZPIXEL32>& a, const std::vector<_VEKZPIXEL32>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(_VEKZPIXEL32)) == 0;
}

TEST(PGE7, DefaultsStrengthZeroAndWhite) {
  VekFPGE7 f;
  _VekFInfo info{};
  EXPECT_EQ(f.Init(&info), 0);
  EXPECT_EQ(info.scan, 0);
  EXPECT_EQ(info.param_bytes, 2062);
  EXPECT_EQ(f.Scan(nullptr, nullptr, nullptr, nullptr, 0), VEKF_ERR_NOT_SUPPORTED);
  _VekFPGE7Param p;
  f.MakeDefaultParam(&p);
  const uint16_t want[7] = {255, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(p.strength, want, sizeof want), 0);
  for (const auto& path : p.config) EXPECT_EQ(path[0], '\0');
  // Open without a record: ranges 0 and 3 to 6 at full strength.
  VekZPGEqualizer expected;
  for (int32_t r : {0, 3, 4, 5, 6}) VekFPGE7::ApplyBuiltIn(&expected, r, 255);
  const _VekFImageInfo src32 = PGE7Record(4, 32);
  ASSERT_EQ(f.Open(&src32, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(f.GetEffective());
  EXPECT_TRUE(PGE7Same(PGE7Through(f.GetEqualizer()), PGE7Through(expected)));
  EXPECT_FALSE(PGE7Same(PGE7Through(expected), PGE7Colours()));
  f.Close();
  // 48-bit white without converters: 4087 -> 255 -> 4087.
  VekFPGE7 w;
  const _VekFImageInfo src48 = PGE7Record(2, 48);
  ASSERT_EQ(w.Open(&src48, nullptr, nullptr, nullptr), 0);
  uint16_t white[6] = {4087, 4087, 4087, 4095, 5000, 4080};
  w.PixelConvert(white, 2);
  for (uint16_t v : white) EXPECT_EQ(v, 4087);
  // All strengths 0: not effective, every path leaves pixels alone.
  VekFPGE7 z;
  _VekFPGE7Param none;
  VekFPGE7::MakeNoEffectParam(&none);
  EXPECT_FALSE(VekFPGE7::IsEffective(none));
  ASSERT_EQ(z.Open(&src32, nullptr, nullptr, &none), 0);
  EXPECT_FALSE(z.GetEffective());
  std::vector<_VEKZPIXEL32> colours = PGE7Colours();
  z.PixelConvert(colours.data(), static_cast<int32_t>(colours.size()));
  z.FilteringLineInRange(colours.data(), static_cast<int32_t>(colours.size()), nullptr);
  EXPECT_TRUE(PGE7Same(colours, PGE7Colours()));
  const _VekFImageInfo src24 = PGE7Record(2, 24);
  EXPECT_EQ(z.Open(&src24, nullptr, nullptr, nullptr), VEKF_ERR_PIXEL_BITS);
}

TEST(PGE7, ConfigurationFilesAndTheirFallbacks) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-pge7-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string good = folder + "/good.cfg", partly = folder + "/partly.cfg";
  std::ofstream(good) << "; one range\n[STBL]\n3 5 1.0 0.5 1.0 0.5 100 60\n[END]\n";
  std::ofstream(partly) << "[VTBL]\n10 12 1.0 0.6 1.0 0.6 120 40\n10 12 oops\n40 41 1.0 0.6 1.0 0.6 120 40\n[END]\n";
  struct FileCase {
    const char* name;
    std::string path;
    uint16_t strength;
    bool readsFile, fallsBack;
  };
  const FileCase cases[] = {
      {"missing file", folder + "/none.cfg", 128, false, true},
      {"good file", good, 200, true, false},
      {"partly bad file", partly, 128, true, true},
      {"empty path", "", 90, false, true},
  };
  const _VekFImageInfo src = PGE7Record(4, 32);
  for (const FileCase& c : cases) {
    _VekFPGE7Param p;
    VekFPGE7::MakeNoEffectParam(&p);
    p.strength[2] = c.strength;
    std::strncpy(p.config[2], c.path.c_str(), 255);
    VekFPGE7 f;
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0) << c.name;
    VekZPGEqualizer expected;
    if (c.readsFile) expected.ReadConfiguration(c.path.c_str(), c.strength);
    if (c.fallsBack) VekFPGE7::ApplyBuiltIn(&expected, 2, c.strength);
    EXPECT_TRUE(PGE7Same(PGE7Through(f.GetEqualizer()), PGE7Through(expected))) << c.name;
    EXPECT_FALSE(PGE7Same(PGE7Through(f.GetEqualizer()), PGE7Colours())) << c.name;
  }
  // A path field without a NUL in its 256 bytes is not read on into the next field: the
  // range keeps its built-in configuration (the two fields together name the good file).
  const std::string dir = folder + "/";
  _VekFPGE7Param p;
  VekFPGE7::MakeNoEffectParam(&p);
  p.strength[0] = 255;
  std::memset(p.config[0], '/', 256);
  std::memcpy(p.config[0] + 256 - dir.size(), dir.data(), dir.size());
  std::strcpy(p.config[1], "good.cfg");
  VekFPGE7 f;
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
  VekZPGEqualizer builtIn;
  VekFPGE7::ApplyBuiltIn(&builtIn, 0, 255);
  EXPECT_TRUE(PGE7Same(PGE7Through(f.GetEqualizer()), PGE7Through(builtIn)));
}

TEST(PGE7, ConvertersOfOpenNMYAreForgottenByClose) {
  VekFPixel24to48 in;
  VekFPixel48to24 out;
  ASSERT_EQ(in.Init(1.8, 1.8, 1.8, 255, 255, 255, 0), 0);
  ASSERT_EQ(out.Init(1.8, 1.8, 1.8, 255, 255, 255, 0), 0);
  const _VekFImageInfo src = PGE7Record(1, 64);
  _VekFPGE7Param p;
  VekFPGE7::MakeNoEffectParam(&p);
  p.strength[1] = 255;  // a grey pixel is left by the equaliser
  VekFPGE7 f;
  ASSERT_EQ(f.OpenNMY(&src, nullptr, nullptr, &p, &in, &out), 0);
  uint16_t grey[4] = {2000, 2000, 2000, 1234};
  f.PixelConvert(grey, 1);
  const uint16_t through = in.m_Tbl[0][out.Convert(0, 2000)];
  EXPECT_EQ(grey[0], through);
  EXPECT_EQ(grey[3], 1234);
  f.Close();
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
  uint16_t again[4] = {2000, 2000, 2000, 1234};
  f.PixelConvert(again, 1);
  EXPECT_EQ(again[0], (2000 >> 4) * 16 + 7);
  EXPECT_NE(through, again[0]);
}

TEST(PGE7, WideLinesEqualTheEqualiserPixelByPixel) {
  const std::vector<_VEKZPIXEL32> colours = PGE7Colours();
  const int32_t n = static_cast<int32_t>(colours.size());
  const _VekFImageInfo src = PGE7Record(n, 64);
  VekFPGE7 f;
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, nullptr), 0);
  std::vector<uint16_t> want(static_cast<size_t>(n) * 4), line(want.size());
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZPIXEL24 done = f.GetEqualizer().Convert(_VEKZPIXEL24{colours[i].b, colours[i].g, colours[i].r});
    const uint8_t in[3] = {colours[i].b, colours[i].g, colours[i].r}, out[3] = {done.b, done.g, done.r};
    for (int k = 0; k < 3; ++k) {
      line[static_cast<size_t>(i) * 4 + k] = static_cast<uint16_t>(in[k] * 16 + 3);
      want[static_cast<size_t>(i) * 4 + k] = static_cast<uint16_t>(out[k] * 16 + 7);
    }
    line[static_cast<size_t>(i) * 4 + 3] = want[static_cast<size_t>(i) * 4 + 3] = static_cast<uint16_t>(i);
  }
  // Twice: the second pass answers from the colours already seen.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint16_t> work = line;
    f.PixelConvert(work.data(), n);
    EXPECT_EQ(work, want) << pass;
  }
}

// 48-bit lines of random values over the whole 16-bit range and the edges of the 8-bit step
// (4079, 4080, above the 12-bit white): each pixel as the equaliser converts it alone, on
// every pass over the same object.
TEST(PGE7, RandomWideLinesEqualTheEqualiserAlone) {
  constexpr int32_t n = 4096;
  const _VekFImageInfo src = PGE7Record(n, 48);
  VekFPGE7 f;
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, nullptr), 0);
  const uint16_t edges[] = {0, 15, 16, 4079, 4080, 4087, 4095, 4096, 65535};
  uint32_t seed = 63;
  std::vector<uint16_t> line(static_cast<size_t>(n) * 3), want(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    line[i] = i < 3 * 9 * 9 ? edges[(i % 3 == 0 ? i / 3 % 9 : i / 27) % 9] : static_cast<uint16_t>(seed >> (seed & 1 ? 20 : 16));
  }
  for (int32_t i = 0; i < n; ++i) {
    uint8_t down[3];
    for (int k = 0; k < 3; ++k) {
      const uint16_t v = line[static_cast<size_t>(i) * 3 + k];
      down[k] = v >= 4080 ? 255 : static_cast<uint8_t>(v >> 4);
    }
    const _VEKZPIXEL24 done = f.GetEqualizer().Convert(_VEKZPIXEL24{down[0], down[1], down[2]});
    const uint8_t out[3] = {done.b, done.g, done.r};
    for (int k = 0; k < 3; ++k) want[static_cast<size_t>(i) * 3 + k] = static_cast<uint16_t>(out[k] * 16 + 7);
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint16_t> work = line;
    f.FilteringLine(work.data(), n);
    EXPECT_EQ(work, want) << pass;
  }
}

// Lines whose lengths fall on either side of the filter's chunks of pixels, with runs of one
// colour and colours repeated far apart (answered from the cache): each pixel as the
// equaliser converts it alone, 48- and 64-bit, alpha kept.
TEST(PGE7, LinesOfAnyLengthWithRunsEqualTheEqualiserAlone) {
  uint32_t seed = 78;
  for (const int32_t words : {3, 4}) {
    for (const int32_t n : {1, 2, 255, 256, 257, 511, 4133}) {
      const _VekFImageInfo src = PGE7Record(n, words * 16);
      VekFPGE7 f;
      ASSERT_EQ(f.Open(&src, nullptr, nullptr, nullptr), 0);
      std::vector<uint16_t> line(static_cast<size_t>(n) * words), want(line.size());
      uint16_t colour[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // About one pixel in four starts a new colour: edges, small values or any 16 bits.
        if (i == 0 || (seed >> 30) == 0) {
          for (int32_t k = 0; k < words; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const uint16_t edges[] = {0, 4079, 4080, 4095, 65535};
            colour[k] = (seed >> 29) < 2 ? edges[(seed >> 8) % 5] : static_cast<uint16_t>(seed >> ((seed & 1) != 0 ? 20 : 16));
          }
        }
        uint8_t down[3];
        for (int32_t k = 0; k < 3; ++k) down[k] = colour[k] >= 4080 ? 255 : static_cast<uint8_t>(colour[k] >> 4);
        const _VEKZPIXEL24 done = f.GetEqualizer().Convert(_VEKZPIXEL24{down[0], down[1], down[2]});
        const uint8_t out[3] = {done.b, done.g, done.r};
        for (int32_t k = 0; k < words; ++k) {
          line[static_cast<size_t>(i) * words + k] = colour[k];
          want[static_cast<size_t>(i) * words + k] = k < 3 ? static_cast<uint16_t>(out[k] * 16 + 7) : colour[k];
        }
      }
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint16_t> work = line;
        f.FilteringLine(work.data(), n);
        EXPECT_EQ(work, want) << words << " words, " << n << " pixels, pass " << pass;
      }
    }
  }
}

}  // namespace

namespace {

// The filter on its colour table, also where the processor has the sixteen-pixel form.
class PGE7TableForm : public VekFPGE7 {
 public:
  PGE7TableForm() { m_LanesLimit = 0; }
};

// A filter whose colour table is the one a filter of another configuration gave back answers
// by its own configuration, never by the answers the table held before.
TEST(PGE7, ColourTableGivenBackServesTheNextFilterAfresh) {
  constexpr int32_t n = 2048;
  const _VekFImageInfo src = PGE7Record(n, 48);
  std::vector<uint16_t> line(static_cast<size_t>(n) * 3);
  uint32_t seed = 6307;
  for (uint16_t& v : line) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint16_t>(seed >> 20);
  }
  _VekFPGE7Param strong, weak;
  VekFPGE7 maker;
  maker.MakeDefaultParam(&strong);
  VekFPGE7::MakeNoEffectParam(&weak);
  weak.strength[3] = 40;  // one range, weakly: other answers for most colours
  const _VekFPGE7Param* params[] = {&strong, &weak, &strong};
  int32_t changed = 0;
  std::vector<uint16_t> previous;
  for (const _VekFPGE7Param* p : params) {
    std::vector<uint16_t> want(line.size());
    PGE7TableForm f;
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, const_cast<_VekFPGE7Param*>(p)), 0);
    for (int32_t i = 0; i < n; ++i) {
      uint8_t down[3];
      for (int k = 0; k < 3; ++k) down[k] = static_cast<uint8_t>(line[static_cast<size_t>(i) * 3 + k] >> 4);
      const _VEKZPIXEL24 done = f.GetEqualizer().Convert(_VEKZPIXEL24{down[0], down[1], down[2]});
      const uint8_t out[3] = {done.b, done.g, done.r};
      for (int k = 0; k < 3; ++k) want[static_cast<size_t>(i) * 3 + k] = static_cast<uint16_t>(out[k] * 16 + 7);
    }
    std::vector<uint16_t> work = line;
    f.FilteringLine(work.data(), n);
    EXPECT_EQ(work, want);
    if (!previous.empty() && previous != want) ++changed;
    previous = want;
  }
  EXPECT_EQ(changed, 2);  // the two configurations answer differently
  VekFPGE7::ReleaseSpareTable();
}

}  // namespace

namespace {

// The colour table passes from filter to filter hundreds of times, the configurations
// alternating: every filter answers by its own configuration, also where the table's count of
// filters starts again. Line A's colours are met only every 255th filter, so that answers
// written long before are still in the table when the count comes round.
TEST(PGE7, ColourTablePassedOnManyTimesKeepsNoStaleAnswer) {
  constexpr int32_t n = 96;
  const _VekFImageInfo src = PGE7Record(n, 48);
  std::vector<uint16_t> lines[2];
  uint32_t seed = 2551;
  for (int l = 0; l < 2; ++l) {
    lines[l].resize(static_cast<size_t>(n) * 3);
    // Line A dark, line B bright: no colour in common.
    for (uint16_t& v : lines[l]) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<uint16_t>((seed >> 21) + (l == 0 ? 0 : 2048));
    }
  }
  _VekFPGE7Param strong, weak;
  VekFPGE7 maker;
  maker.MakeDefaultParam(&strong);
  VekFPGE7::MakeNoEffectParam(&weak);
  weak.strength[0] = weak.strength[3] = weak.strength[5] = 40;
  std::vector<uint16_t> wants[2][2];  // [configuration][line]
  for (int c = 0; c < 2; ++c) {
    PGE7TableForm f;
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, c == 0 ? &strong : &weak), 0);
    for (int l = 0; l < 2; ++l) {
      std::vector<uint16_t>& want = wants[c][l];
      want.resize(lines[l].size());
      for (int32_t i = 0; i < n; ++i) {
        uint8_t down[3];
        for (int k = 0; k < 3; ++k) down[k] = static_cast<uint8_t>(lines[l][static_cast<size_t>(i) * 3 + k] >> 4);
        const _VEKZPIXEL24 done = f.GetEqualizer().Convert(_VEKZPIXEL24{down[0], down[1], down[2]});
        const uint8_t out[3] = {done.b, done.g, done.r};
        for (int k = 0; k < 3; ++k) want[static_cast<size_t>(i) * 3 + k] = static_cast<uint16_t>(out[k] * 16 + 7);
      }
    }
  }
  ASSERT_NE(wants[0][0], wants[1][0]);
  VekFPGE7::ReleaseSpareTable();  // start from a fresh table
  int32_t wrong = 0;
  for (int32_t k = 0; k < 2 * 255 + 4; ++k) {
    const int c = k % 2, l = k % 255 == 0 ? 0 : 1;
    PGE7TableForm f;
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, c == 0 ? &strong : &weak), 0);
    std::vector<uint16_t> work = lines[l];
    f.FilteringLine(work.data(), n);
    if (work != wants[c][l] && ++wrong <= 3) ADD_FAILURE() << "filter " << k;
  }
  EXPECT_EQ(wrong, 0);
  VekFPGE7::ReleaseSpareTable();
}

}  // namespace
