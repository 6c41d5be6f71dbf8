// The TMC stage: whole mosaics of the four phases against the numpy model
// (tests/model/tmc_model.py) through the stage's pull, the line rule's edge cases, and the
// stage's transparency, keys and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopTMC.h"

namespace {

// A mosaic over the guard's edges: mostly below 4063, some samples above it, some sums over
// 8126, a few at the extremes.
DevelopSourceForTests* MakeTMCMosaic(int32_t width, int32_t height, uint32_t seed) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 17);
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = random();
      uint32_t v = r % 4064;
      if (r % 23 == 0) v = 4064 + r % 200;
      if (r % 97 == 0) v = 65535;
      if (r % 89 == 0) v = 0;
      if ((r >> 8) % 5 == 0) v = 4000 + r % 64;  // sums over 8126 with a neighbour alike
      src->Sample(x, y) = static_cast<uint16_t>(v);
    }
  return src;
}

std::vector<uint16_t> PullTMC(VekEISDevelopTMC* stage, const _VEKZRECT& rect) {
  const int32_t width = rect.right - rect.left;
  std::vector<uint16_t> out(static_cast<size_t>(width) * static_cast<size_t>(rect.bottom - rect.top), 0xA5A5);
  EXPECT_EQ(0, stage->OpenSequentialRead(&rect, nullptr));
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    EXPECT_EQ(0, stage->GetLine(out.data() + static_cast<size_t>(y - rect.top) * width)) << y;
  EXPECT_EQ(0, stage->CloseSequentialRead());
  return out;
}

std::string TMCModelFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

TEST(TMCStage, MosaicsOfTheFourPhasesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  constexpr int32_t kWidth = 37, kHeight = 22;
  VekZObjContainer<VekEImageServer> holder(MakeTMCMosaic(kWidth, kHeight, 106));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  const std::string base = TMCModelFolder() + "/tmc";
  {
    std::ofstream f(base + ".in", std::ios::binary);
    f.write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
  }
  // Factor pairs: small, unity, mixed signs, and pairs whose products pass 32 bits.
  const int32_t factors[][2] = {{300, -200},       {16384, 16384}, {-16384, 8000},
                                {200000, -150000}, {2147483647, -2147483647 - 1}, {1, 0}};
  struct Job {
    int32_t phase, fact, factGb;
  };
  std::vector<Job> jobs;
  for (int32_t phase : {0, 1, 2, 3, 6})
    for (const auto& f : factors) jobs.push_back({phase, f[0], f[1]});
  {
    std::ofstream f(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j)
      f << kWidth << " " << kHeight << " " << jobs[j].phase << " " << jobs[j].fact << " " << jobs[j].factGb << " "
        << base << ".in " << base << "_" << j << ".out\n";
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/tmc_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(testing::Message() << "phase " << jobs[j].phase << " factors " << jobs[j].fact << ", "
                                    << jobs[j].factGb);
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), src->m_Pixels.size());
    const uint16_t* want = reinterpret_cast<const uint16_t*>(bytes.data());
    src->m_ColorAddress = jobs[j].phase;
    VekEISDevelopTMC stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    ASSERT_EQ(0, stage.SetVirticalTMC(jobs[j].fact, jobs[j].factGb));
    // The whole mosaic, and a window at an odd corner (its lines start on other colours).
    const std::vector<uint16_t> whole = PullTMC(&stage, _VEKZRECT{0, 0, kWidth, kHeight});
    int32_t changed = 0;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      ASSERT_EQ(want[i], whole[static_cast<size_t>(i)]) << "x " << i % kWidth << " y " << i / kWidth;
      changed += want[i] != src->m_Pixels[2 * i] + 256 * src->m_Pixels[2 * i + 1];
    }
    if (jobs[j].phase <= 3) {
      EXPECT_GT(changed, 0);
    } else {
      EXPECT_EQ(changed, 0);
    }
    const _VEKZRECT window{5, 3, 30, 20};
    const std::vector<uint16_t> part = PullTMC(&stage, window);
    for (int32_t y = window.top; y < window.bottom; ++y)
      for (int32_t x = window.left; x < window.right; ++x)
        ASSERT_EQ(want[y * kWidth + x], part[static_cast<size_t>((y - window.top) * (window.right - window.left) +
                                                                 (x - window.left))])
            << "window x " << x << " y " << y;
    stage.SetSrc(nullptr);
  }
}

// One green sample of the line's centre (column 1 of three), with its neighbours given.
struct TMCCase {
  const char* what;
  int32_t address;  // of column 0; column 1 is green for 0 and 3
  uint16_t up[3], line[3], down[3];
  int32_t fact, factGb;
  uint16_t want;  // column 1 afterwards
};

TEST(TMCStage, TheLineRulesEdgeCases) {
  const TMCCase cases[] = {
      {"flat patch, equal red and blue, unity factors", 0, {500, 600, 500}, {600, 700, 600}, {500, 600, 500}, 16384,
       16384, 700},
      {"R line: red sum by factGb, blue sum by fact", 0, {0, 100, 0}, {200, 1000, 300}, {0, 50, 0}, 16384, 8192,
       1000 + 250 - 150},
      {"B line: blue sum by fact, red sum by factGb", 3, {0, 100, 0}, {200, 1000, 300}, {0, 50, 0}, 16384, 8192,
       1000 + 500 - 75},
      {"sample above 4063: mean with the upper-left green", 0, {1001, 0, 0}, {0, 4064, 0}, {0, 0, 0}, 300, 300, 2532},
      {"upper-left green above 4063", 0, {4064, 0, 0}, {0, 1000, 0}, {0, 0, 0}, 0, 16384, 2532},
      {"horizontal sum above 8126", 0, {10, 0, 0}, {4063, 20, 4064}, {0, 0, 0}, 300, 300, 15},
      {"vertical sum above 8126", 0, {10, 4063, 0}, {0, 20, 0}, {0, 4064, 0}, 300, 300, 15},
      {"4063 and sums of 8126 are corrected", 0, {4063, 4063, 0}, {4063, 4063, 4063}, {0, 4063, 0}, 0, 16384,
       4063 + 8126},
      {"a result below 0 is clamped", 0, {0, 4000, 0}, {0, 10, 0}, {0, 4000, 0}, 16384, 0, 0},
      {"a result above 65535 is clamped", 0, {0, 0, 0}, {4000, 4000, 4000}, {0, 0, 0},
       0, 2147483647, 65535},
      {"t = -16383: q 0", 0, {0, 0, 0}, {1, 100, 0}, {0, 0, 0}, 0, -16383, 100},
      {"t = -16384: q -1", 0, {0, 0, 0}, {1, 100, 0}, {0, 0, 0}, 0, -16384, 99},
      {"t = 16383: q 0", 0, {0, 0, 0}, {1, 100, 0}, {0, 0, 0}, 0, 16383, 100},
      {"both factors 0", 0, {0, 9, 0}, {5, 100, 7}, {0, 9, 0}, 0, 0, 100},
      {"products past 32 bits", 0, {0, 4063, 0}, {4063, 1000, 4063}, {0, 4063, 0}, 150000, -150000, 0},
      {"colour address outside 0..3", 5, {0, 0, 0}, {4000, 100, 4000}, {0, 0, 0}, 16384, 16384, 100},
  };
  for (const TMCCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t up[5] = {0, c.up[0], c.up[1], c.up[2], 0}, line[5] = {0, c.line[0], c.line[1], c.line[2], 0},
             down[5] = {0, c.down[0], c.down[1], c.down[2], 0};
    uint16_t dst[3] = {c.line[0], c.line[1], c.line[2]};
    VekEISDevelopTMC::CorrectLine(dst, up + 1, line + 1, down + 1, 2, c.address, c.fact, c.factGb);
    EXPECT_EQ(c.want, dst[1]);
    EXPECT_EQ(c.line[0], dst[0]) << "red and blue pass unchanged";
  }
  // Width 1 starting with R or B has no green sample; starting with G it has one.
  for (int32_t address : {0, 1, 2, 3}) {
    const uint16_t up[3] = {0, 0, 0}, line[3] = {4000, 100, 4000}, down[3] = {0, 0, 0};
    uint16_t dst[1] = {100};
    VekEISDevelopTMC::CorrectLine(dst, up + 1, line + 1, down + 1, 1, address, 0, 16384);
    const bool green = address == 1 || address == 2;
    // An R line's green moves by the red sum (8000) times factGb; a B line's by it times fact (0).
    EXPECT_EQ(green && address == 1 ? 8100 : 100, dst[0]) << address;
  }
}

// Keys and the region rectangle: RegionKeyTest.
TEST(TMCStage, BothFactorsZeroPassTheLinesOn) {
  VekZObjContainer<VekEImageServer> holder(MakeTMCMosaic(12, 8, 7));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  VekEISDevelopTMC stage;
  ASSERT_EQ(0, stage.SetSrc(src));
  const std::vector<uint16_t> lines = PullTMC(&stage, _VEKZRECT{0, 0, 12, 8});
  for (int32_t i = 0; i < 12 * 8; ++i) ASSERT_EQ(src->Sample(i % 12, i / 12), lines[static_cast<size_t>(i)]);

  stage.SetSrc(nullptr);
}

TEST(TMCStage, RefusalsAndFailures) {
  VekEISDevelopTMC stage;
  const _VEKZRECT rect{0, 0, 4, 4};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr)) << "no source";
  DevelopSourceForTests bv1x(VekZRect(0, 0, 4, 4), 4010);
  EXPECT_EQ(-1, stage.SetSrc(&bv1x));
  // A failing source line: its status, and the line count stays.
  VekZObjContainer<VekEImageServer> holder(MakeTMCMosaic(8, 6, 3));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  src->m_FailAt = 4;
  ASSERT_EQ(0, stage.SetSrc(src));
  ASSERT_EQ(0, stage.SetVirticalTMC(100, 100));
  const _VEKZRECT all{0, 0, 8, 6};
  ASSERT_EQ(0, stage.OpenSequentialRead(&all, nullptr));
  std::vector<uint16_t> line(8);
  int16_t st = 0;
  int32_t delivered = 0;
  for (int32_t y = 0; y < 6 && st == 0; ++y) {
    st = stage.GetLine(line.data());
    if (st == 0) ++delivered;
  }
  EXPECT_NE(0, st);
  EXPECT_LT(delivered, 6);
  EXPECT_EQ(delivered, stage.m_CurrentLine);
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(0, stage.m_CurrentLine);
  stage.SetSrc(nullptr);
}

}  // namespace

// Every vector form of the line rule against the 64-bit form on random lines: samples around
// the guard's limits, at 0 and 65535, factors at the forms' limits and beyond them, the four
// colour addresses, lengths around the vector groups, and dst differing from the line.
TEST(TMCStage, VectorFormsEqualTheGeneralForm) {
  std::mt19937 random(59);
  const int32_t factors[] = {0, 1, -1, 300, -200, 16383, -16384, 32767, -32767, 32768, -32768, 131071, -131072};
  int32_t formsSeen[33] = {};
  for (const int32_t count : {1, 2, 3, 4, 5, 15, 16, 17, 33, 64, 100}) {
    for (int32_t round = 0; round < 12; ++round) {
      std::vector<uint16_t> rows[3], base(static_cast<size_t>(count) + 2);
      for (std::vector<uint16_t>& row : rows) {
        row.resize(static_cast<size_t>(count) + 2);
        for (uint16_t& v : row) {
          const uint32_t r = random();
          v = static_cast<uint16_t>(r % 4064);
          if (r % 7 == 0) v = static_cast<uint16_t>(4058 + r % 10);
          if (r % 11 == 0) v = static_cast<uint16_t>(r >> 16);
          if (r % 13 == 0) v = (r & 64) != 0 ? 65535 : 0;
        }
      }
      for (uint16_t& v : base) v = static_cast<uint16_t>(random() % 3 == 0 ? random() : random() % 4064);
      const int32_t fact = factors[random() % std::size(factors)];
      const int32_t factGb = factors[random() % std::size(factors)];
      const int32_t address = static_cast<int32_t>(random() % 4);
      std::vector<uint16_t> want = base;
      VekEISDevelopTMC::CorrectLineGeneral(want.data() + 1, rows[0].data() + 1, rows[1].data() + 1,
                                           rows[2].data() + 1, count, address, fact, factGb);
      // The same rule into a line of its own from the samples of the centre line.
      std::vector<uint16_t> wantInto = rows[1];
      VekEISDevelopTMC::CorrectLineGeneral(wantInto.data() + 1, rows[0].data() + 1, rows[1].data() + 1,
                                           rows[2].data() + 1, count, address, fact, factGb);
      for (const int32_t lanes : {32, 16, 4, 1, 0}) {
        std::vector<uint16_t> into(base.size(), 0xA5A5);
        VekEISDevelopTMC::CorrectLineInto(lanes, into.data() + 1, rows[0].data() + 1, rows[1].data() + 1,
                                          rows[2].data() + 1, count, address, fact, factGb);
        for (int32_t i = 0; i < count; ++i)
          ASSERT_EQ(wantInto[static_cast<size_t>(i) + 1], into[static_cast<size_t>(i) + 1])
              << "into, lanes " << lanes << ", column " << i << " of " << count << ", address " << address
              << ", factors " << fact << ", " << factGb;
        EXPECT_EQ(0xA5A5, into.front());
        EXPECT_EQ(0xA5A5, into.back());
        std::vector<uint16_t> got = base;
        const int32_t used = VekEISDevelopTMC::CorrectLineLanes(lanes, got.data() + 1, rows[0].data() + 1,
                                                                rows[1].data() + 1, rows[2].data() + 1, count,
                                                                address, fact, factGb);
        ASSERT_TRUE(used == 1 || used == 4 || used == 16 || used == 32);
        ++formsSeen[used];
        ASSERT_EQ(want, got) << "lanes " << lanes << " (used " << used << "), " << count << " samples, address "
                             << address << ", factors " << fact << ", " << factGb;
      }
    }
  }
  EXPECT_GT(formsSeen[4], 0);
  EXPECT_GT(formsSeen[1], 0);
#if defined(__x86_64__)
  // Where the processor has them, the wide forms ran.
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_GT(formsSeen[16], 0);
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    EXPECT_GT(formsSeen[32], 0);
  }
#endif
}

// The stage's forms (lines written from the window or copied and corrected in place; the widest
// lanes or at most sixteen) give the same lines as the former form, through whole mosaics of the
// four phases and windows at odd corners, on widths about the vector groups.
TEST(TMCStage, WindowAndWideFormsEqualTheFormerForm) {
  const int32_t factors[][2] = {{300, -200}, {16384, 16384}, {-32767, 32767}, {200000, -150000}};
  for (const int32_t width : {1, 2, 31, 33, 64, 70}) {
    VekZObjContainer<VekEImageServer> holder(MakeTMCMosaic(width, 9, static_cast<uint32_t>(width)));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    const _VEKZRECT rects[] = {{0, 0, width, 9}, {width > 2 ? 1 : 0, 1, width, 8}};
    for (int32_t phase : {0, 1, 2, 3, 6})
      for (const auto& f : factors)
        for (const _VEKZRECT& rect : rects) {
          src->m_ColorAddress = phase;
          SCOPED_TRACE(testing::Message() << "width " << width << " phase " << phase << " factors " << f[0] << ", "
                                          << f[1] << " left " << rect.left);
          std::vector<uint16_t> former;
          for (const int32_t form : {0, 1, 2, 3}) {
            VekEISDevelopTMC stage;
            ASSERT_EQ(0, stage.SetSrc(src));
            ASSERT_EQ(0, stage.SetVirticalTMC(f[0], f[1]));
            stage.m_bFromWindow = (form & 1) != 0;
            stage.m_bWideLanes = (form & 2) != 0;
            const std::vector<uint16_t> got = PullTMC(&stage, rect);
            if (form == 0) {
              former = got;
            } else {
              ASSERT_EQ(former, got) << "form " << form;
            }
            stage.SetSrc(nullptr);
          }
        }
  }
}
