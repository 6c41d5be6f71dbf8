// The second pass and the back end of the square-grid conversion on dual-sample pixels: the
// cases as tables on one pixel and its neighbours, the 16-bit clamp of the back end's scaled
// colour, a pull of each stage against its line function on the pulled image, and pulls of
// both (whole images and tiles at the edges, strengths 0 to 256) against the numpy model
// (tests/model/s452s_passes_model.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterS452SPasses.h"
#include "VekZCacheManKey.h"

namespace {

// A dual-sample source with fixed keys.
class KeyedSRSource : public DevelopSourceForTests {
 public:
  explicit KeyedSRSource(const VekZRect& rect) : DevelopSourceForTests(rect, 4011) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x4011);
    if (rectKey != nullptr) *rectKey = VekZCacheManKey(0x21);
    return 0;
  }
};

// A 5 x 5 neighbourhood of S/R pixels around the centre (2, 2), every 16-bit V neutral.
struct Neighbourhood {
  Neighbourhood() {
    std::memset(pixels, 0, sizeof(pixels));
    for (auto& row : pixels)
      for (auto& p : row) {
        p.V3 = 256;
        p.V = p.S = 128;
      }
  }
  _VEKEBV1xSRPIXEL& At(int32_t dx, int32_t dy) { return pixels[dy + 2][dx + 2]; }
  // Window rows -2..2 at the centre column.
  const _VEKEBV1xSRPIXEL* const* Rows() {
    for (int32_t k = 0; k < 5; ++k) rows[k] = &pixels[k][2];
    return rows + 2;
  }
  _VEKEBV1xSRPIXEL pixels[5][5];
  const _VEKEBV1xSRPIXEL* rows[5];
};

TEST(S452SSecond, HoldsVWithinItsNeighbours) {
  struct Case {
    uint16_t v;
    uint16_t neighbour;  // one same-phase neighbour (the rest neutral)
    uint16_t expected;
  };
  const Case kCases[] = {
      {256, 1000, 256},   // neutral passes untouched
      {1000, 300, 300},   // above the neighbours and 256
      {100, 256, 256},    // below: all neighbours neutral
      {100, 50, 100},     // inside the range
      {280, 300, 280},
      {65535, 0, 256},
  };
  for (const Case& c : kCases) {
    Neighbourhood n;
    n.At(0, 0).V3 = c.v;
    n.At(0, 0).B = 111;
    n.At(-2, 0).V3 = c.neighbour;
    // Pixels of the other phase do not count.
    n.At(1, 0).V3 = 60000;
    n.At(0, 1).V3 = 1;
    _VEKEBV1xSRPIXEL out;
    VekEISFilterS452SSecond::SecondLine(&out, n.Rows(), 1);
    EXPECT_EQ(c.expected, out.V3) << c.v << " " << c.neighbour;
    EXPECT_EQ(111, out.B);
  }
  // Each of the eight neighbours counts.
  const int32_t kSame[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, -2}, {-2, 0}, {2, 0}, {0, 2}};
  for (const auto& d : kSame) {
    Neighbourhood n;
    n.At(0, 0).V3 = 1000;
    n.At(d[0], d[1]).V3 = 700;
    _VEKEBV1xSRPIXEL out;
    VekEISFilterS452SSecond::SecondLine(&out, n.Rows(), 1);
    EXPECT_EQ(700, out.V3) << d[0] << "," << d[1];
  }
}

TEST(S452SBackEnd, ScalesTheColourByTheRelativeV) {
  struct Case {
    int32_t strength;
    uint16_t v0;
    uint8_t vByte, sByte, c;
    uint16_t diagonal;  // the V of the diagonal (1, 1); the others neutral
    uint16_t colour;
    uint16_t expected;
  };
  const Case kCases[] = {
      {0, 512, 148, 128, 10, 384, 1000, 1000},      // strength 0: the copy
      {128, 256, 148, 128, 10, 384, 1000, 1000},    // neutral V
      {128, 512, 128, 128, 0, 384, 1000, 1000},     // t = 0
      {128, 512, 128, 128, 1, 384, 1000, 1000},     // C 1: t = 0
      {128, 512, 148, 128, 10, 256, 1000, 1000},    // no non-neutral diagonal
      // t = 25, w = 25, gain = 2 x 512 x 256 / 896 = 292: (1140 x 25 + 1000 x 231) / 256.
      {128, 512, 148, 128, 10, 384, 1000, 1013},
      // w limited to 256: the scaled colour alone, 292 x 1000 / 256.
      {256, 512, 255, 0, 200, 384, 1000, 1140},
      // gain 511 on a bright colour: 130814 held at 65535 (not cut to 65278).
      {256, 65535, 255, 255, 255, 1, 65535, 65535},
  };
  for (const Case& c : kCases) {
    Neighbourhood n;
    _VEKEBV1xSRPIXEL& p = n.At(0, 0);
    p.B = p.G = p.R = c.colour;
    p.V3 = c.v0;
    p.V = c.vByte;
    p.S = c.sByte;
    p.C = c.c;
    p.N = 7;
    p.D = 9;
    p.F = 77;
    n.At(1, 1).V3 = c.diagonal;
    n.At(1, 0).V3 = 9999;  // not a diagonal
    _VEKEBV1xPIXEL out;
    VekEISFilterS452SBackEnd::BackEndLine(&out, n.Rows(), 1, c.strength);
    EXPECT_EQ(c.expected, out.B) << c.strength << " " << c.v0 << " " << c.diagonal;
    EXPECT_EQ(out.B, out.G);
    EXPECT_EQ(out.B, out.R);
    EXPECT_EQ(0, std::memcmp(&out.N, &p.N, 8));
  }
}

// A pull of each stage equals its line function on the source's rows for every pixel whose
// neighbourhood lies inside the image; formats, refusals and keys.
TEST(S452SPasses, PullsFormatsAndKeys) {
  constexpr int32_t kW = 11, kH = 9;
  VekZObjContainer<VekEImageServer> holder(new KeyedSRSource(VekZRect(0, 0, kW, kH)));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  std::mt19937 random(5);
  std::vector<_VEKEBV1xSRPIXEL> image(kW * kH);
  for (auto& p : image) {
    p.B = static_cast<uint16_t>(random());
    p.G = static_cast<uint16_t>(random());
    p.R = static_cast<uint16_t>(random());
    p.N = static_cast<uint8_t>(random());
    p.C = static_cast<uint8_t>(random());
    p.V = static_cast<uint8_t>(random());
    p.S = static_cast<uint8_t>(random());
    p.H = p.V2 = p.U = p.D = static_cast<uint8_t>(random());
    p.V3 = random() % 3 == 0 ? 256 : static_cast<uint16_t>(random() % 1024);
    p.F = static_cast<uint16_t>(random());
  }
  std::memcpy(src->m_Pixels.data(), image.data(), image.size() * sizeof(image[0]));

  VekEISFilterS452SSecond second;
  VekEISFilterS452SBackEnd backEnd;
  DevelopSourceForTests plain(VekZRect(0, 0, 4, 4), 4010);
  EXPECT_EQ(-1, second.SetSrc(&plain));
  EXPECT_EQ(-1, backEnd.SetSrc(&plain));
  ASSERT_EQ(0, second.SetSrcISContainer(holder));
  ASSERT_EQ(0, backEnd.SetSrcISContainer(holder));
  EXPECT_EQ(4011, static_cast<int32_t>(second.GetPixelFormat()));
  EXPECT_EQ(18, second.GetPixelBytes());
  EXPECT_EQ(4010, static_cast<int32_t>(backEnd.GetPixelFormat()));
  EXPECT_EQ(14, backEnd.GetPixelBytes());
  EXPECT_EQ(112, backEnd.GetPixelBits());
  EXPECT_EQ(3720, second.GetObjectType());
  EXPECT_EQ(3730, backEnd.GetObjectType());

  auto rowsAt = [&](int32_t x, int32_t y, int32_t reach, const _VEKEBV1xSRPIXEL** rows) {
    for (int32_t k = -reach; k <= reach; ++k) rows[k + reach] = &image[(y + k) * kW + x];
    return rows + reach;
  };
  std::vector<_VEKEBV1xSRPIXEL> line2(kW);
  ASSERT_EQ(0, second.OpenSequentialRead(nullptr, nullptr));
  for (int32_t y = 0; y < kH; ++y) {
    ASSERT_EQ(0, second.GetLine(line2.data()));
    for (int32_t x = 2; y >= 2 && y < kH - 2 && x < kW - 2; ++x) {
      const _VEKEBV1xSRPIXEL* rows[5];
      _VEKEBV1xSRPIXEL expected;
      VekEISFilterS452SSecond::SecondLine(&expected, rowsAt(x, y, 2, rows), 1);
      EXPECT_EQ(0, std::memcmp(&expected, &line2[x], sizeof(expected))) << x << "," << y;
    }
  }
  EXPECT_EQ(0, second.CloseSequentialRead());

  backEnd.m_SRStrength = 200;
  std::vector<_VEKEBV1xPIXEL> line1(kW);
  ASSERT_EQ(0, backEnd.OpenSequentialRead(nullptr, nullptr));
  for (int32_t y = 0; y < kH; ++y) {
    ASSERT_EQ(0, backEnd.GetLine(line1.data()));
    for (int32_t x = 1; y >= 1 && y < kH - 1 && x < kW - 1; ++x) {
      const _VEKEBV1xSRPIXEL* rows[3];
      _VEKEBV1xPIXEL expected;
      VekEISFilterS452SBackEnd::BackEndLine(&expected, rowsAt(x, y, 1, rows), 1, 200);
      EXPECT_EQ(0, std::memcmp(&expected, &line1[x], sizeof(expected))) << x << "," << y;
    }
  }
  EXPECT_EQ(0, backEnd.CloseSequentialRead());

  // Keys: the source's with the type (and the back end's strength); areas grow by 2 and 1.
  VekZCacheManKey k128, k200, area;
  VekZRect rect(3, 3, 5, 5);
  backEnd.m_SRStrength = 128;
  ASSERT_EQ(0, backEnd.GetCacheManKey(&k128, &area, &rect));
  EXPECT_TRUE(rect == VekZRect(2, 2, 6, 6));
  backEnd.m_SRStrength = 200;
  ASSERT_EQ(0, backEnd.GetCacheManKey(&k200, nullptr, nullptr));
  EXPECT_FALSE(k128 == k200);
  VekZCacheManKey k2;
  rect = VekZRect(3, 3, 5, 5);
  ASSERT_EQ(0, second.GetCacheManKey(&k2, &area, &rect));
  VekZCacheManKey expected(0x4011), own;
  own.SetINT32(3720);
  expected.SetKey(own);
  EXPECT_TRUE(k2 == expected);
  EXPECT_TRUE(rect == VekZRect(1, 1, 7, 7));
}

std::string PassesModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_s452s_passes_XXXXXX");
  return folder;
}

TEST(S452SPasses, PullsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(PassesModelFolder().empty());
  constexpr int32_t kW = 17, kH = 13;
  struct Job {
    bool second;
    int32_t strength;
    _VEKZRECT rect;  // empty: the whole image
  };
  const Job jobs[] = {
      {true, 0, {0, 0, 0, 0}},     {true, 0, {0, 0, 3, 2}},      {true, 0, {14, 10, 17, 13}},
      {false, 0, {0, 0, 0, 0}},    {false, 128, {0, 0, 0, 0}},   {false, 1, {0, 0, 0, 0}},
      {false, 256, {0, 0, 0, 0}},  {false, 200, {15, 0, 17, 13}}, {false, 128, {0, 11, 17, 13}},
  };
  // Directions near and at the centre, V at and around neutral, bright colours for the clamp.
  std::mt19937 random(23);
  std::vector<_VEKEBV1xSRPIXEL> image(static_cast<size_t>(kW) * kH);
  for (auto& p : image) {
    p.B = static_cast<uint16_t>(random() % 4 == 0 ? 60000 + random() % 5536 : random());
    p.G = static_cast<uint16_t>(random());
    p.R = static_cast<uint16_t>(random());
    p.N = static_cast<uint8_t>(random());
    p.C = static_cast<uint8_t>(random() % 3 == 0 ? random() % 2 : random());
    p.V = static_cast<uint8_t>(random() % 3 == 0 ? 128 : 128 + static_cast<int32_t>(random() % 41) - 20);
    p.S = static_cast<uint8_t>(random() % 3 == 0 ? 128 : random());
    p.H = p.V2 = p.U = p.D = static_cast<uint8_t>(random());
    const uint32_t kind = random() % 6;
    p.V3 = kind < 3 ? uint16_t{256} : static_cast<uint16_t>(kind == 3 ? 2000 + random() % 60000 : random() % 1024);
    p.F = static_cast<uint16_t>(random());
  }
  // A pixel whose diagonal neighbours are all neutral.
  for (const auto& d : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}})
    image[static_cast<size_t>(6 + d.second) * kW + 8 + d.first].V3 = 256;
  image[static_cast<size_t>(6) * kW + 8].V3 = 700;
  image[static_cast<size_t>(6) * kW + 8].V = 100;
  const std::string base = PassesModelFolder() + "/passes";
  ASSERT_TRUE(tavrintest::WriteFileBytes(base + ".in", image.data(), image.size() * sizeof(image[0])));
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < std::size(jobs); ++j) {
      const Job& job = jobs[j];
      const _VEKZRECT rect = job.rect.right > job.rect.left ? job.rect : _VEKZRECT{0, 0, kW, kH};
      const std::string tag = base + "_" + std::to_string(j);
      list << kW << " " << kH << " " << (job.second ? "second" : "backend") << " " << job.strength << " " << rect.left
           << " " << rect.top << " " << rect.right << " " << rect.bottom << " " << base << ".in " << tag << ".out "
           << tag << ".stats\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/s452s_passes_model.py' '" + base +
                              ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));

  VekZObjContainer<VekEImageServer> holder(new KeyedSRSource(VekZRect(0, 0, kW, kH)));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  std::memcpy(src->m_Pixels.data(), image.data(), image.size() * sizeof(image[0]));
  std::set<std::string> rules;
  for (size_t j = 0; j < std::size(jobs); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "job " << j << (job.second ? " second" : " back end") << " strength "
                                    << job.strength);
    VekEISFilterS452SSecond second;
    VekEISFilterS452SBackEnd backEnd;
    backEnd.m_SRStrength = job.strength;
    VekEImageServer* stage = job.second ? static_cast<VekEImageServer*>(&second) : &backEnd;
    ASSERT_EQ(0, job.second ? second.SetSrcISContainer(holder) : backEnd.SetSrcISContainer(holder));
    const _VEKZRECT rect = job.rect.right > job.rect.left ? job.rect : _VEKZRECT{0, 0, kW, kH};
    const int32_t bytes = stage->GetPixelBytes();
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadStageBytes(stage, rect, bytes, &got));
    const std::string tag = base + "_" + std::to_string(j);
    const std::vector<uint8_t> want = tavrintest::ReadFileBytes(tag + ".out");
    ASSERT_EQ(want.size(), got.size());
    const int32_t width = rect.right - rect.left;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], got[i]) << "x " << rect.left + static_cast<int32_t>(i / bytes) % width << " y "
                                 << rect.top + static_cast<int32_t>(i / bytes) / width << " byte " << i % bytes;
    std::ifstream stats(tag + ".stats");
    std::string rule;
    long count = 0;
    while (stats >> rule >> count) rules.insert(std::string(job.second ? "second:" : "back end:") + rule);
    second.SetSrc(nullptr);
    backEnd.SetSrc(nullptr);
  }
  // Every rule of both stages is among the pixels compared.
  for (const char* rule : {"second:neutral", "second:held_low", "second:held_high", "second:inside",
                           "back end:strength_0", "back end:neutral", "back end:no_direction",
                           "back end:neutral_diagonals", "back end:scaled", "back end:held_at_65535"})
    EXPECT_EQ(1u, rules.count(rule)) << rule;
}

}  // namespace
