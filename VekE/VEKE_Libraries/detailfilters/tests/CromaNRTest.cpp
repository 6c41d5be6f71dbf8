// The chroma noise reduction: the three passes and the one-pass filter on every source format
// against the numpy model (tests/model/cromanr_model.py); levels that leave the image alone;
// the strict limit; dark pixels; a noisy patch with an edge; setters, refusals and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDetailSimd.h"
#include "VekEISFilterCromaNR.h"
#include "VekERegion.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"

namespace {

int32_t CnrSourceBytes(int32_t format) { return VekEImageBasicFunctions::PixelFormat2PixelBytes(format); }

// Colour noise on patches of several colours, a sharp edge, dark and saturated corners; for
// format 4010 a random C byte (a fifth of them 0).
DevelopSourceForTests* MakeCnrImage(int32_t width, int32_t height, int32_t format, uint32_t seed) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  const bool eight = format == 24 || format == 32;
  const int32_t top = eight ? 255 : 65535;
  src->m_Max = eight ? _VEKZPIXEL64{255, 255, 255, 255} : _VEKZPIXEL64{4095, 4095, 4095, 65535};
  std::mt19937 random(seed);
  const int32_t bytes = CnrSourceBytes(format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* p = src->PixelAt(x, y);
      for (int32_t b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(random());
      int32_t v[3];
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t patch = x < width / 2 ? 300 + 900 * c : 2600 - 700 * c;
        int32_t value = patch + static_cast<int32_t>(random() % 400) - 200;
        if (x + y < 5) value = static_cast<int32_t>(random() % 40);  // dark corner
        if (x > width - 4 && y > height - 4) value = 65535 - static_cast<int32_t>(random() % 8);
        v[c] = std::clamp(eight ? value / 16 : value, 0, top);
      }
      for (int32_t c = 0; c < 3; ++c) {
        if (eight) {
          p[c] = static_cast<unsigned char>(v[c]);
        } else {
          const uint16_t u = static_cast<uint16_t>(v[c]);
          std::memcpy(p + 2 * c, &u, 2);
        }
      }
      if (format == 4010 && random() % 5 == 0) p[7] = 0;
    }
  return src;
}

std::string CnrModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_cnr_XXXXXX");
  return folder;
}

void CnrWriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<unsigned char> CnrReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The three passes (and the one-pass filter) over one source, configured as the develop
// chain configures them.
struct CnrChain {
  VekEISFilterCromaNRPreprocess pre;
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  VekEISFilterCromaNR one;

  int16_t Build(VekEImageServer* src, int32_t level, double gain1 = -1.0, double gain2 = -1.0) {
    for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                       static_cast<VekEISFilterCromaNR*>(&v), &one}) {
      if (int16_t st = stage->SetParam(level, -1, -1)) return st;
      stage->SetGain(gain1, gain2);
    }
    if (int16_t st = pre.SetSrc(src)) return st;
    if (int16_t st = h.SetSrc(&pre)) return st;
    if (int16_t st = v.SetSrc(&h)) return st;
    return one.SetSrc(&pre);
  }
  ~CnrChain() {
    one.SetSrc(nullptr);
    v.SetSrc(nullptr);
    h.SetSrc(nullptr);
    pre.SetSrc(nullptr);
  }
};

std::vector<unsigned char> PullCnr(VekEImageServer* stage, const _VEKZRECT& rect) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(stage, rect, stage->GetPixelBytes(), &out));
  return out;
}

// The first three 16-bit (or 8-bit) channels of every pixel of a source.
std::vector<int32_t> CnrSourceBGR(DevelopSourceForTests* src) {
  std::vector<int32_t> out;
  const int32_t format = src->m_Format;
  const bool eight = format == 24 || format == 32;
  for (size_t i = 0; i < src->m_Pixels.size(); i += static_cast<size_t>(src->m_Bytes))
    for (int32_t c = 0; c < 3; ++c) {
      if (eight) {
        out.push_back(src->m_Pixels[i + static_cast<size_t>(c)]);
      } else {
        uint16_t u = 0;
        std::memcpy(&u, &src->m_Pixels[i + 2 * static_cast<size_t>(c)], 2);
        out.push_back(u);
      }
    }
  return out;
}

std::vector<int32_t> CnrOutputBGR(const std::vector<unsigned char>& bytes) {
  std::vector<int32_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
  return out;
}

TEST(CromaNR, PassesOfEveryFormatEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(CnrModelFolder().empty());
  constexpr int32_t kWidth = 22, kHeight = 15;
  struct Job {
    int32_t format, level;
    bool axis;
  };
  std::vector<Job> jobs;
  for (int32_t format : {24, 32, 48, 64, 4010})
    for (int32_t level : {40, 128, 256}) jobs.push_back({format, level, false});
  for (int32_t format : {48, 4010}) jobs.push_back({format, 150, true});

  const std::string base = CnrModelFolder() + "/cnr";
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  std::vector<std::unique_ptr<CnrChain>> chains;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      sources.emplace_back(MakeCnrImage(kWidth, kHeight, job.format, 17u + static_cast<uint32_t>(j)));
      auto* src = static_cast<DevelopSourceForTests*>(sources.back().PeekContents());
      chains.push_back(std::make_unique<CnrChain>());
      CnrChain& chain = *chains.back();
      ASSERT_EQ(0, job.axis ? chain.Build(src, job.level, 1.5, 0.8) : chain.Build(src, job.level));
      ASSERT_EQ(job.axis ? 1 : 0, chain.h.m_bUseAxis);
      int32_t marginX = 0, marginY = 0;
      ASSERT_EQ(0, chain.pre.StartFiltering(&marginX, &marginY, kWidth));  // settles the mean maximum
      const std::string tag = base + "_" + std::to_string(j);
      CnrWriteBytes(tag + ".in", src->m_Pixels.data(), src->m_Pixels.size());
      double matrices[18];
      std::memcpy(matrices, chain.h.m_AxisMatrix, sizeof(chain.h.m_AxisMatrix));
      std::memcpy(matrices + 9, chain.h.m_InverseAxisMatrix, sizeof(chain.h.m_InverseAxisMatrix));
      CnrWriteBytes(tag + ".mat", matrices, sizeof(matrices));
      list << kWidth << " " << kHeight << " " << job.format << " " << chain.pre.m_LevelBase << " "
           << chain.pre.m_LevelSlope << " " << chain.pre.m_Radius << " " << chain.h.m_Radius << " "
           << chain.pre.m_MeanMaxValue << " " << (job.axis ? 1 : 0) << " " << tag << ".in " << tag << ".mat " << tag
           << ".p " << tag << ".h " << tag << ".v " << tag << ".one\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/cromanr_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));

  const _VEKZRECT whole{0, 0, kWidth, kHeight};
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "format " << job.format << " level " << job.level << (job.axis ? " axes" : ""));
    CnrChain& chain = *chains[j];
    const std::string tag = base + "_" + std::to_string(j);
    const struct {
      const char* suffix;
      VekEImageServer* stage;
    } outputs[] = {{".p", &chain.pre}, {".h", &chain.h}, {".v", &chain.v}, {".one", &chain.one}};
    for (const auto& output : outputs) {
      SCOPED_TRACE(output.suffix);
      const std::vector<unsigned char> want = CnrReadBytes(tag + output.suffix);
      const std::vector<unsigned char> got = PullCnr(output.stage, whole);
      ASSERT_EQ(want.size(), got.size());
      const int32_t bytes = output.stage->GetPixelBytes();
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth << " byte "
                                   << i % bytes;
    }
    auto* src = static_cast<DevelopSourceForTests*>(sources[j].PeekContents());
    EXPECT_NE(CnrSourceBGR(src), CnrOutputBGR(CnrReadBytes(tag + ".v"))) << "the colours change";
  }
}

TEST(CromaNR, LevelsThatLeaveTheSourceAlone) {
  struct Case {
    int32_t format;
    int32_t level;
    bool zeroC;  // 4010: every C byte 0 and base 0
    const char* what;
  } cases[] = {
      {24, 0, false, "level 0, 8 bits"},     {32, 0, false, "level 0, 8 bits with alpha"},
      {48, 0, false, "level 0"},             {64, 0, false, "level 0 with alpha"},
      {4010, 0, true, "computed level 0"},   {24, 16, false, "level 16 on 8 bits: C is 0"},
      {32, 1, false, "level 1 on 8 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZObjContainer<VekEImageServer> holder(MakeCnrImage(20, 14, c.format, 5));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    if (c.zeroC)
      for (size_t i = 7; i < src->m_Pixels.size(); i += 14) src->m_Pixels[i] = 0;
    CnrChain chain;
    ASSERT_EQ(0, chain.Build(src, c.level));
    const std::vector<int32_t> out = CnrOutputBGR(PullCnr(&chain.v, _VEKZRECT{0, 0, 20, 14}));
    EXPECT_EQ(CnrSourceBGR(src), out);
    const std::vector<unsigned char> pre = PullCnr(&chain.pre, _VEKZRECT{0, 0, 20, 14});
    for (size_t i = 12; i < pre.size(); i += 14) ASSERT_EQ(0, pre[i] | pre[i + 1]) << "C of pixel " << i / 14;
  }
}

// A 4021 image of one row pattern: source colour, smoothed colour and C per pixel.
DevelopSourceForTests* MakeCnrPreprocessed(int32_t width, int32_t height,
                                           const std::vector<_VEKECROMANRPIXEL>& row) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      std::memcpy(src->PixelAt(x, y), &row[static_cast<size_t>(x) % row.size()], sizeof(_VEKECROMANRPIXEL));
  return src;
}

TEST(CromaNR, HorizontalPassLimitAndDarkPixels) {
  // Pixel 4 is the centre (its smoothed colour 1000, 1000, 1000, C 30); its neighbours at
  // distance 29 are taken, at exactly 30 left out.
  struct Case {
    uint16_t neighbourSB;  // neighbours' smoothed B (G and R as the centre's)
    uint16_t c;
    int32_t b, g, r;  // the centre's output
    const char* what;
  } cases[] = {
      // Accepted: sums (1000 + 2 * 1029 + ..., n = 1 + 2r) pull cb up.
      {1029, 30, 0, 0, 0, "distance 29 taken"},
      {1030, 30, 525, 525, 525, "distance 30 left out: own smoothed chroma (grey) on Y 2100"},
      {1029, 0, 200, 600, 700, "C 0: the source colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<_VEKECROMANRPIXEL> row(9, _VEKECROMANRPIXEL{500, 500, 500, c.neighbourSB, 1000, 1000, c.c});
    row[4] = _VEKECROMANRPIXEL{200, 600, 700, 1000, 1000, 1000, c.c};
    VekZObjContainer<VekEImageServer> holder(MakeCnrPreprocessed(9, 3, row));
    VekEISFilterCromaNRH h;
    ASSERT_EQ(0, h.SetParam(0, 3, -1));
    ASSERT_EQ(0, h.SetSrc(holder.PeekContents()));
    const std::vector<unsigned char> out = PullCnr(&h, _VEKZRECT{0, 0, 9, 3});
    _VEKECROMANRHPIXEL got{};
    std::memcpy(&got, out.data() + (9 + 4) * 8, sizeof(got));  // row 1, pixel 4
    EXPECT_EQ(c.c, got.C);
    if (c.neighbourSB == 1029 && c.c != 0) {
      // Y = 200 + 1200 + 700 = 2100; all six neighbours taken.
      const int64_t sb = 1000 + 6 * 1029, sg = 7000, sr = 7000;
      const int64_t d = sb + 2 * sg + sr;
      const int64_t cb = (sb - sg) * 2100 / d, cr = (sr - sg) * 2100 / d;
      const int64_t g = (2100 - cb - cr) / 4;
      EXPECT_EQ(g + cb, got.B);
      EXPECT_EQ(g, got.G);
      EXPECT_EQ(g + cr, got.R);
    } else {
      EXPECT_EQ(c.b, got.B);
      EXPECT_EQ(c.g, got.G);
      EXPECT_EQ(c.r, got.R);
    }
    h.SetSrc(nullptr);
  }
}

TEST(CromaNR, RecombinationKeepsLuminanceAndDarkNeighbourhoods) {
  VekEISFilterCromaNR stage;
  struct Case {
    int32_t p0[3];
    int64_t sums[3];
    int32_t n;
    uint16_t want[3];
    const char* what;
  } cases[] = {
      {{10, 10, 10}, {0, 0, 0}, 3, {10, 10, 10}, "black neighbourhood: G = Y / 4, no chroma"},
      {{4, 5, 6}, {30, 3, 3}, 1, {26, 0, 0}, "Y below 64 scales with 64, D at least 64 n, G below 0 clamped"},
      {{100, 200, 300}, {300, 600, 900}, 3, {100, 200, 300}, "own chroma comes back"},
      {{65535, 0, 65535}, {0, 300000, 0}, 3, {0, 65535, 0}, "clamped per channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t out[3];
    stage.Recombine(c.p0, c.sums, c.n, out);
    EXPECT_EQ(c.want[0], out[0]);
    EXPECT_EQ(c.want[1], out[1]);
    EXPECT_EQ(c.want[2], out[2]);
  }
}

TEST(CromaNR, VerticalPassCopiesAPixelWithNoNeighbour) {
  // Rows alternate far apart: no neighbour of any pixel lies within C, so every pixel stays.
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, 6, 9), 4022);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const _VEKECROMANRHPIXEL p{static_cast<uint16_t>(1000 * y + 7 * x), 300, static_cast<uint16_t>(50 * x), 40};
      std::memcpy(src->PixelAt(x, y), &p, sizeof(p));
    }
  VekZObjContainer<VekEImageServer> holder(src);
  VekEISFilterCromaNRV v;
  ASSERT_EQ(0, v.SetSrc(src));
  const std::vector<int32_t> out = CnrOutputBGR(PullCnr(&v, _VEKZRECT{0, 0, 6, 9}));
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const size_t i = 3 * static_cast<size_t>(y * 6 + x);
      EXPECT_EQ(1000 * y + 7 * x, out[i]);
      EXPECT_EQ(300, out[i + 1]);
      EXPECT_EQ(50 * x, out[i + 2]);
    }
  v.SetSrc(nullptr);
}

TEST(CromaNR, NoisyPatchWithAnEdgeKeepsLuminanceAndLosesChromaNoise) {
  constexpr int32_t kWidth = 48, kHeight = 32;
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), 48);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 40.0);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const double base[3] = {x < kWidth / 2 ? 900.0 : 2600.0, x < kWidth / 2 ? 1200.0 : 2400.0, 1500.0};
      auto* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(std::lround(base[c] + noise(random)));
    }
  VekZObjContainer<VekEImageServer> holder(src);
  CnrChain chain;
  ASSERT_EQ(0, chain.Build(src, 128));
  const std::vector<int32_t> out = CnrOutputBGR(PullCnr(&chain.v, _VEKZRECT{0, 0, kWidth, kHeight}));
  const std::vector<int32_t> in = CnrSourceBGR(src);
  // Chroma: B - G and R - G per side, away from the edge.
  auto spread = [&](const std::vector<int32_t>& img, int32_t channel, int32_t x0, int32_t x1) {
    double sum = 0, sum2 = 0;
    int32_t n = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const size_t i = 3 * static_cast<size_t>(y * kWidth + x);
        const double d = img[i + static_cast<size_t>(channel)] - img[i + 1];
        sum += d;
        sum2 += d * d;
        ++n;
      }
    return std::sqrt(sum2 / n - (sum / n) * (sum / n));
  };
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t i = 3 * static_cast<size_t>(y * kWidth + x);
      const int32_t yIn = in[i] + 2 * in[i + 1] + in[i + 2], yOut = out[i] + 2 * out[i + 1] + out[i + 2];
      // Each pass keeps Y = B + 2G + R up to the truncation of G = (Y - cb - cr) / 4 (less than
      // 4 per pass): on a channel's scale, Y / 4, at most 2 in all.
      ASSERT_LE(std::abs(yIn - yOut), 2 * 4) << "x " << x << " y " << y;
    }
  for (int32_t channel : {0, 2})
    for (const auto& side : {std::pair<int32_t, int32_t>{0, kWidth / 2 - 3}, {kWidth / 2 + 3, kWidth}}) {
      SCOPED_TRACE(testing::Message() << "channel " << channel << " from " << side.first);
      EXPECT_LE(spread(out, channel, side.first, side.second), 0.5 * spread(in, channel, side.first, side.second));
    }
}

TEST(CromaNR, SetParamTables) {
  struct Case {
    int32_t level, radius, third;
    int16_t st;
    int32_t preRadius, slope, passRadius;
  } cases[] = {
      {0, -1, -1, 0, 1, 0, 3},        {21, -1, -1, 0, 1, 84, 3},     {22, -1, -1, 0, 1, 88, 4},
      {64, -1, -1, 0, 1, 256, 5},     {127, -1, -1, 0, 1, 256, 6},   {128, -1, -1, 0, 2, 256, 6},
      {234, -1, -1, 0, 2, 256, 8},    {235, -1, -1, 0, 2, 256, 9},   {256, -1, -1, 0, 2, 256, 9},
      {257, -1, -1, -1, 7, 7, 7},     {-1, -1, -1, -1, 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetParam(" << c.level << ", " << c.radius << ", " << c.third << ")");
    VekEISFilterCromaNRPreprocess pre;
    VekEISFilterCromaNRH h;
    pre.m_Radius = pre.m_LevelSlope = pre.m_LevelBase = 7;
    h.m_Radius = 7;
    EXPECT_EQ(c.st, pre.SetParam(c.level, c.radius, c.third));
    EXPECT_EQ(c.st, h.SetParam(c.level, c.radius, c.third));
    EXPECT_EQ(c.preRadius, pre.m_Radius);
    EXPECT_EQ(c.slope, pre.m_LevelSlope);
    EXPECT_EQ(c.st == 0 ? c.level : 7, pre.m_LevelBase);
    EXPECT_EQ(c.passRadius, h.m_Radius);
  }
  // Given radii and slopes.
  struct Given {
    int32_t level, radius, slope;
    int16_t pre, pass;
  } given[] = {
      {100, 2, 10, 0, -1}, {100, 3, 10, -1, 0}, {100, 9, 256, -1, 0}, {100, 10, 0, -1, -1},
      {100, 1, 257, -1, -1}, {100, 0, -2, -1, -1}, {100, 1, -2, -1, -1},
  };
  for (const Given& g : given) {
    SCOPED_TRACE(testing::Message() << "SetParam(" << g.level << ", " << g.radius << ", " << g.slope << ")");
    VekEISFilterCromaNRPreprocess pre;
    VekEISFilterCromaNRV v;
    EXPECT_EQ(g.pre, pre.SetParam(g.level, g.radius, g.slope));
    EXPECT_EQ(g.pass, v.SetParam(g.level, g.radius, g.slope));
    if (g.pass == 0) {
      EXPECT_EQ(g.radius, v.m_Radius);
    }
    if (g.pre == 0) {
      EXPECT_EQ(g.slope, pre.m_LevelSlope);
    }
  }
}

TEST(CromaNR, LevelAndLimit) {
  VekEISFilterCromaNRPreprocess pre;
  ASSERT_EQ(0, pre.SetParam(40, -1, 100));
  pre.m_MeanMaxValue = 4095;
  EXPECT_EQ(40, pre.CalcCNRLevel(0));
  EXPECT_EQ(40 + 255 * 100 / 256, pre.CalcCNRLevel(255));
  ASSERT_EQ(0, pre.SetParam(250, -1, 256));
  EXPECT_EQ(256, pre.CalcCNRLevel(200));
  EXPECT_EQ(255, pre.CalcCNRLimit(256));
  EXPECT_EQ(16 * 4095 / 4096, pre.CalcCNRLimit(16));
  pre.m_MeanMaxValue = 255;
  EXPECT_EQ(0, pre.CalcCNRLimit(16));
  EXPECT_EQ(1, pre.CalcCNRLimit(17));
}

TEST(CromaNR, GainsChooseTheAxes) {
  struct Case {
    double a, b;
    uint8_t axis;
  } cases[] = {{1.0, 1.0, 1}, {2.0, 0.5, 1}, {0.0, 2.0, 0}, {-1.0, -1.0, 0}, {2.0, 0.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetGain(" << c.a << ", " << c.b << ")");
    VekEISFilterCromaNRH h;
    EXPECT_EQ(0, h.SetGain(c.a, c.b));
    EXPECT_EQ(c.axis, h.m_bUseAxis);
    EXPECT_EQ(c.axis ? c.a : -1.0, h.m_FirstGain);
    EXPECT_EQ(c.axis ? c.b : -1.0, h.m_SecondGain);
    if (!c.axis) continue;
    double column0 = 0;
    for (int32_t r = 0; r < 3; ++r) column0 += h.m_AxisMatrix[r][0];
    EXPECT_NEAR(1.0, column0, 1e-12);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t k = 0; k < 3; ++k) {
        double product = 0;
        for (int32_t j = 0; j < 3; ++j) product += h.m_AxisMatrix[r][j] * h.m_InverseAxisMatrix[j][k];
        EXPECT_NEAR(r == k ? 1.0 : 0.0, product, 1e-9);
      }
  }
  VekEISFilterCromaNRH h;
  ASSERT_EQ(0, h.SetGain(1.0, 1.0));
  for (int32_t r = 0; r < 3; ++r) EXPECT_NEAR(1.0 / 3.0, h.m_AxisMatrix[r][0], 1e-15);
  ASSERT_EQ(0, h.SetGain(0.0, 2.0));
  EXPECT_EQ(0, h.m_bUseAxis);
}

TEST(CromaNR, SourcesAndFormats) {
  struct Case {
    int32_t format;
    int16_t pre, pass, vertical;
  } cases[] = {
      {17, -1, -1, -1}, {24, 0, -1, -1}, {32, 0, -1, -1}, {48, 0, -1, -1}, {64, 0, -1, -1},
      {4010, 0, -1, -1}, {4021, -1, 0, -1}, {4022, -1, -1, 0}, {560, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 4, 4), c.format));
    VekEISFilterCromaNRPreprocess pre;
    VekEISFilterCromaNRH h;
    VekEISFilterCromaNR one;
    VekEISFilterCromaNRV v;
    EXPECT_EQ(c.pre, pre.SetSrc(holder.PeekContents()));
    EXPECT_EQ(c.pass, h.SetSrc(holder.PeekContents()));
    EXPECT_EQ(c.pass, one.SetSrc(holder.PeekContents()));
    EXPECT_EQ(c.vertical, v.SetSrc(holder.PeekContents()));
    EXPECT_EQ(c.pre == 0, pre.GetSrc() != nullptr);
    for (VekEISFilterCromaNR* s : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                   &one, static_cast<VekEISFilterCromaNR*>(&v)})
      EXPECT_EQ(0, s->SetSrc(nullptr));
  }
  VekEISFilterCromaNRPreprocess pre;
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  VekEISFilterCromaNR one;
  EXPECT_EQ(3410, pre.GetObjectType());
  EXPECT_EQ(3420, one.GetObjectType());
  EXPECT_EQ(3430, h.GetObjectType());
  EXPECT_EQ(3440, v.GetObjectType());
  EXPECT_EQ(4021, pre.GetPixelFormat());
  EXPECT_EQ(14, pre.GetPixelBytes());
  EXPECT_EQ(4022, h.GetPixelFormat());
  EXPECT_EQ(8, h.GetPixelBytes());
  EXPECT_EQ(48, v.GetPixelFormat());
  EXPECT_EQ(48, one.GetPixelFormat());
  EXPECT_EQ(2, v.GetMaxThreadAbility());
  EXPECT_EQ(1, pre.m_Radius);
  EXPECT_EQ(5, h.m_Radius);
}

class CnrKeyedSource : public DevelopSourceForTests {
 public:
  CnrKeyedSource() : DevelopSourceForTests(VekZRect(0, 0, 40, 30), 48) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(99);
    return 0;
  }
};

VekZCacheManKey CnrKeyOf(const VekEImageServer& stage) {
  VekZCacheManKey key;
  EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
  return key;
}

TEST(CromaNR, KeysFollowEachParameter) {
  VekZObjContainer<VekEImageServer> holder(new CnrKeyedSource);
  VekEISFilterCromaNRPreprocess pre;
  ASSERT_EQ(0, pre.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, pre.SetParam(100, 1, 50));
  const VekZCacheManKey first = CnrKeyOf(pre);
  EXPECT_EQ(first, CnrKeyOf(pre));
  ASSERT_EQ(0, pre.SetParam(100, 1, 50));
  pre.m_MeanMaxValue = 1234;  // derived: not in the key
  EXPECT_EQ(first, CnrKeyOf(pre));
  std::vector<VekZCacheManKey> keys{first};
  ASSERT_EQ(0, pre.SetParam(101, 1, 50));
  keys.push_back(CnrKeyOf(pre));
  ASSERT_EQ(0, pre.SetParam(101, 2, 50));
  keys.push_back(CnrKeyOf(pre));
  ASSERT_EQ(0, pre.SetParam(101, 2, 51));
  keys.push_back(CnrKeyOf(pre));
  pre.SetGain(1.0, 2.0);
  keys.push_back(CnrKeyOf(pre));
  pre.SetGain(1.0, 2.5);
  keys.push_back(CnrKeyOf(pre));
  pre.SetGain(1.5, 2.5);
  keys.push_back(CnrKeyOf(pre));
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  pre.SetGain(-1.0, 3.0);  // integer form: the gains are not folded
  const VekZCacheManKey integer = CnrKeyOf(pre);
  pre.SetGain(0.0, 0.0);
  EXPECT_EQ(integer, CnrKeyOf(pre));

  // The horizontal and vertical passes: their type only; the area grows by their radius.
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  ASSERT_EQ(0, h.SetSrc(&pre));
  ASSERT_EQ(0, v.SetSrc(&h));
  const VekZCacheManKey hKey = CnrKeyOf(h), vKey = CnrKeyOf(v);
  EXPECT_NE(hKey, CnrKeyOf(pre));
  EXPECT_NE(hKey, vKey);
  ASSERT_EQ(0, h.SetParam(0, 9, 0));
  EXPECT_EQ(hKey, CnrKeyOf(h));
  VekZCacheManKey key, area(5);
  VekZRect rect(10, 10, 20, 20);
  ASSERT_EQ(0, v.GetCacheManKey(&key, &area, &rect));
  // pre 2 on every side, h 9 columns, v 5 rows.
  EXPECT_EQ(10 - 2 - 9, rect.left);
  EXPECT_EQ(10 - 2 - 5, rect.top);
  EXPECT_EQ(20 + 2 + 9, rect.right);
  EXPECT_EQ(20 + 2 + 5, rect.bottom);
  EXPECT_NE(VekZCacheManKey(5), area);
  VekZCacheManKey none;
  VekEISFilterCromaNR one;
  EXPECT_EQ(-1, one.GetCacheManKey(&none, nullptr, nullptr));
  VekEISFilterCromaNRH alone;
  EXPECT_EQ(-1, alone.GetCacheManKey(&none, nullptr, nullptr));
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
}

}  // namespace

// The horizontal and vertical passes without a branch a neighbour against the pixel-by-pixel
// form, byte for byte: odd widths, every radius with its own loop, random lines of the whole
// range, lines of 0 and 65535 only (the widest sums and distances) and limits from 0 to 65535.
TEST(CromaNR, FastPassesEqualThePixelByPixelForm) {
  std::mt19937 random(55);
  const auto value = [&](int32_t kind) -> uint16_t {
    switch (kind) {
      case 0: return static_cast<uint16_t>(random());
      case 1: return random() % 2 == 0 ? 0 : 65535;
      default: return static_cast<uint16_t>(30000 + random() % 600);  // near values: many taken
    }
  };
  for (const int32_t width : {3, 5, 7, 17, 33, 101}) {
    for (const int32_t kind : {0, 1, 2}) {
      const int32_t height = 23;
      auto* pre = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
      auto* hor = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4022);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const uint16_t c = random() % 7 == 0 ? 0 : (random() % 5 == 0 ? 65535 : value(kind) / 2);
          const _VEKECROMANRPIXEL p{value(kind), value(kind), value(kind), value(kind), value(kind), value(kind), c};
          const _VEKECROMANRHPIXEL q{value(kind), value(kind), value(kind), c};
          std::memcpy(pre->PixelAt(x, y), &p, sizeof(p));
          std::memcpy(hor->PixelAt(x, y), &q, sizeof(q));
        }
      VekZObjContainer<VekEImageServer> preHolder(pre);
      VekZObjContainer<VekEImageServer> horHolder(hor);
      for (const int32_t radius : {3, 4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", values " + std::to_string(kind) + ", radius " +
                     std::to_string(radius));
        std::vector<unsigned char> got[2][2];
        for (const uint8_t plain : {0, 1}) {
          VekEISFilterCromaNRH h;
          VekEISFilterCromaNRV v;
          ASSERT_EQ(0, h.SetParam(0, radius, -1));
          ASSERT_EQ(0, v.SetParam(0, radius, -1));
          h.m_bPixelByPixel = plain;
          v.m_bPixelByPixel = plain;
          ASSERT_EQ(0, h.SetSrc(pre));
          ASSERT_EQ(0, v.SetSrc(hor));
          got[plain][0] = PullCnr(&h, _VEKZRECT{0, 0, width, height});
          got[plain][1] = PullCnr(&v, _VEKZRECT{0, 0, width, height});
          h.SetSrc(nullptr);
          v.SetSrc(nullptr);
        }
        ASSERT_EQ(static_cast<size_t>(width * height * 8), got[0][0].size());
        EXPECT_TRUE(got[0][0] == got[1][0]) << "horizontal pass";
        EXPECT_TRUE(got[0][1] == got[1][1]) << "vertical pass";
      }
    }
  }
}

// Values of the lane tables: over the whole range, only 0 and 65535, near 30000, near 65535 or
// dark (below 100).
enum class LaneValues { kRandom, kExtremes, kNear, kNearTop, kDark };
uint16_t LaneTestValue(LaneValues kind, std::mt19937& random) {
  switch (kind) {
    case LaneValues::kRandom: return static_cast<uint16_t>(random());
    case LaneValues::kExtremes: return random() % 2 == 0 ? 0 : 65535;
    case LaneValues::kNear: return static_cast<uint16_t>(30000 + random() % 600);
    case LaneValues::kNearTop: return static_cast<uint16_t>(65535 - random() % 400);
    case LaneValues::kDark: break;
  }
  return static_cast<uint16_t>(random() % 100);
}

// The forms of the horizontal and vertical passes a lane table compares.
struct CnrPassForm {
  uint8_t pixelByPixel, planeLanes, wordLanes;
  uint8_t unrolledRadius = 1;
  uint8_t sharedDistances = 1;
  uint8_t straightSteps = 1;
  uint8_t leanQuotients = 1;
  uint8_t maskSteps = 1;
  uint8_t windowBounds = 1;
};

// The horizontal pass over pre (4021) and the vertical pass over hor (4022) in one form, level
// and radius as SetParam takes them, on threads threads: their bytes over rect into got[0] and
// got[1].
void PullCnrPasses(VekEImageServer* pre, VekEImageServer* hor, int32_t level, int32_t radius,
                   const CnrPassForm& form, int32_t threads, const _VEKZRECT& rect, std::vector<unsigned char>* got) {
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  ASSERT_EQ(0, h.SetParam(level, radius, -1));
  ASSERT_EQ(0, v.SetParam(level, radius, -1));
  h.m_bPixelByPixel = v.m_bPixelByPixel = form.pixelByPixel;
  h.m_bPlaneLanes = v.m_bPlaneLanes = form.planeLanes;
  h.m_bWordLanes = v.m_bWordLanes = form.wordLanes;
  h.m_bUnrolledRadius = v.m_bUnrolledRadius = form.unrolledRadius;
  h.m_bSharedDistances = v.m_bSharedDistances = form.sharedDistances;
  h.m_bStraightSteps = v.m_bStraightSteps = form.straightSteps;
  h.m_bLeanQuotients = v.m_bLeanQuotients = form.leanQuotients;
  h.m_bMaskSteps = v.m_bMaskSteps = form.maskSteps;
  h.m_bWindowBounds = v.m_bWindowBounds = form.windowBounds;
  h.SetUseThreadNum(threads, nullptr);
  v.SetUseThreadNum(threads, nullptr);
  ASSERT_EQ(0, h.SetSrc(pre));
  ASSERT_EQ(0, v.SetSrc(hor));
  got[0] = PullCnr(&h, rect);
  got[1] = PullCnr(&v, rect);
  h.SetSrc(nullptr);
  v.SetSrc(nullptr);
}

// The eight-lane horizontal and vertical passes against the two-a-vector form they replaced
// and the pixel-by-pixel form, byte for byte: widths from eight pixels (one group) through one
// block of the run (128) and a short block after it (the last group over centres the group
// before it did), the whole range of values, 0 and 65535 only (the widest sums and distances),
// near values (many taken), limits of 0, of 65535 and between, neighbours at exactly the limit
// (rejected), every radius, and a region off the image's corner (margins read from the frame's
// repeated edges).
TEST(CromaNR, PlaneLanesEqualTheFormerForms) {
  if (!detail_simd::Avx2Available()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  std::mt19937 random(5508);
  for (const int32_t width : {8, 9, 15, 16, 17, 127, 128, 129, 135, 136, 263}) {
    for (const int32_t kind : {0, 1, 2, 3}) {
      const int32_t height = 21;
      auto* pre = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
      auto* hor = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4022);
      const LaneValues values[] = {LaneValues::kRandom, LaneValues::kExtremes, LaneValues::kNear, LaneValues::kNear};
      const auto value = [&] { return LaneTestValue(values[kind], random); };
      const auto limit = [&]() -> uint16_t {
        const uint32_t pick = random() % 8;
        return pick == 0 ? 0 : (pick == 1 ? 65535 : static_cast<uint16_t>(random() % 3000));
      };
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          _VEKECROMANRPIXEL p{value(), value(), value(), value(), value(), value(), limit()};
          _VEKECROMANRHPIXEL q{value(), value(), value(), limit()};
          if (kind == 3) {
            // Limit 30; colours of alternate columns (smoothed) and rows differing by 10 a
            // channel (distance 30: rejected) or now and then by 9 (27: taken).
            const uint16_t step = static_cast<uint16_t>(random() % 4 == 0 ? 9 : 10);
            p.SB = p.SG = p.SR = static_cast<uint16_t>(20000 + (x % 2) * step);
            q.B = q.G = q.R = static_cast<uint16_t>(20000 + (y % 2) * step);
            p.C = q.C = 30;
          }
          std::memcpy(pre->PixelAt(x, y), &p, sizeof(p));
          std::memcpy(hor->PixelAt(x, y), &q, sizeof(q));
        }
      VekZObjContainer<VekEImageServer> preHolder(pre);
      VekZObjContainer<VekEImageServer> horHolder(hor);
      for (const int32_t radius : {3, 4, 5, 6, 7, 8, 9}) {
        // The eight lanes (the sixteen-lane forms off), two a vector, pixel by pixel.
        const CnrPassForm forms[] = {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}};
        for (const _VEKZRECT rect : {_VEKZRECT{0, 0, width, height}, _VEKZRECT{-5, -4, width - 2, height - 3}}) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", values " << kind << ", radius " << radius
                                          << ", left " << rect.left);
          std::vector<unsigned char> got[3][2];
          for (int32_t f = 0; f < 3; ++f) {
            PullCnrPasses(pre, hor, 0, radius, forms[f], 1, rect, got[f]);
            if (HasFatalFailure()) return;
          }
          const size_t pixels = static_cast<size_t>(rect.right - rect.left) * (rect.bottom - rect.top);
          ASSERT_EQ(pixels * 8, got[0][0].size());
          ASSERT_EQ(pixels * 6, got[0][1].size());
          EXPECT_TRUE(got[0][0] == got[1][0]) << "horizontal pass against two a vector";
          EXPECT_TRUE(got[0][0] == got[2][0]) << "horizontal pass against pixel by pixel";
          EXPECT_TRUE(got[0][1] == got[1][1]) << "vertical pass against two a vector";
          EXPECT_TRUE(got[0][1] == got[2][1]) << "vertical pass against pixel by pixel";
        }
      }
    }
  }
}

// The sixteen-lane horizontal and vertical passes against the eight-lane form and the
// pixel-by-pixel form, byte for byte. Limits up to the largest that keeps the 16-bit sums exact
// (2r (C - 1) at most 32767), that one itself and the one past it (its groups take the eight
// lanes) and 65535; values over the whole range, only 0 and 65535 (saturated distances), near
// 30000 and near 65535 (many taken, the widest wrapping sums), dark ones (the floor of 64),
// neighbours at exactly the limit (rejected) and one below (taken), and a centre every 2r + 1
// pixels whose 2r neighbours all lie limit - 1 above it (the largest sum of differences, at the
// bound and one past it); widths
// of 1 to 9 pixels (no group), about one and two groups, one block and past it; every radius (3
// at level 0, 9 at level 256); a region off the image's corner; one and two threads. The
// sixteen lanes with their loops written out for the radius against the loop over it as well,
// and the horizontal pass's distances shared between groups against those worked out in each
// (groups of the eight lanes between them, a short last group over centres done before); their
// steps written out (a block's last pixels by one more transpose) against the loops, with the
// radius written out and with the loop over it; the recombination's quotients in single
// precision against the doubles; the tests and takes in mask registers (where the processor has
// them) against the AVX2 steps, with the radius written out, with the loop over it and with the
// distances unshared.
TEST(CromaNR, WordLanesEqualTheEightLanes) {
  if (!detail_simd::Avx2Available()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  std::mt19937 random(5509);
  const int32_t height = 21;
  struct {
    int32_t level, radius, r;
  } const radii[] = {{0, -1, 3}, {0, 4, 4}, {0, 5, 5}, {0, 6, 6}, {0, 7, 7}, {0, 8, 8}, {256, -1, 9}};
  for (const auto& radius : radii) {
    VekEISFilterCromaNRH probe;
    ASSERT_EQ(0, probe.SetParam(radius.level, radius.radius, -1));
    ASSERT_EQ(radius.r, probe.m_Radius);
    const int32_t bound = 32767 / (2 * radius.r) + 1;
    const int32_t period = 2 * radius.r + 1;
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 128, 144, 145, 300}) {
      for (const int32_t kind : {0, 1, 2, 3, 4, 5, 6}) {
        auto* pre = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
        auto* hor = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4022);
        const LaneValues values[] = {LaneValues::kRandom, LaneValues::kExtremes, LaneValues::kNear,
                                     LaneValues::kNearTop, LaneValues::kDark, LaneValues::kDark, LaneValues::kDark};
        const auto value = [&] { return LaneTestValue(values[kind], random); };
        const auto limit = [&](int32_t y) -> uint16_t {
          // Rows of every fourth line now and then past the bound (groups of the eight lanes
          // among the others).
          if (y % 4 == 3 && random() % 40 == 0) return static_cast<uint16_t>(random() % 2 == 0 ? bound + 1 : 65535);
          switch (random() % 16) {
            case 0: return 0;
            case 1: return 1;
            case 2:
            case 3: return static_cast<uint16_t>(bound);
            case 4: return static_cast<uint16_t>(bound - 1);
            default: return static_cast<uint16_t>(random() % (bound + 1));
          }
        };
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x) {
            _VEKECROMANRPIXEL p{value(), value(), value(), value(), value(), value(), limit(y)};
            _VEKECROMANRHPIXEL q{value(), value(), value(), limit(y)};
            if (kind == 5) {
              // Limit at the bound; alternate columns (smoothed) and rows a distance of the
              // limit apart (rejected) or now and then one less (taken).
              const int32_t step = bound - (random() % 4 == 0 ? 1 : 0);
              const auto part = [&](int32_t odd, int32_t c) {
                return static_cast<uint16_t>(40000 + odd * (step / 3 + (c < step % 3 ? 1 : 0)));
              };
              p.SB = part(x % 2, 0), p.SG = part(x % 2, 1), p.SR = part(x % 2, 2);
              q.B = part(y % 2, 0), q.G = part(y % 2, 1), q.R = part(y % 2, 2);
              p.C = q.C = static_cast<uint16_t>(bound);
            } else if (kind == 6) {
              // One column (row) in every 2r + 1 lower by limit - 1 in one channel, the limit at
              // the bound on even rows (columns) and one past it on odd ones: there the 16-bit
              // sums would wrap past the difference they can recover.
              const int32_t limitH = bound + y % 2, limitV = bound + x % 2;
              p.SB = static_cast<uint16_t>(60000 + (x % period == 0 ? 0 : limitH - 1)), p.SG = p.SR = 60000;
              q.G = static_cast<uint16_t>(60000 + (y % period == 0 ? 0 : limitV - 1)), q.B = q.R = 60000;
              p.C = static_cast<uint16_t>(limitH);
              q.C = static_cast<uint16_t>(limitV);
            }
            std::memcpy(pre->PixelAt(x, y), &p, sizeof(p));
            std::memcpy(hor->PixelAt(x, y), &q, sizeof(q));
          }
        VekZObjContainer<VekEImageServer> preHolder(pre);
        VekZObjContainer<VekEImageServer> horHolder(hor);
        struct {
          _VEKZRECT rect;
          int32_t threads;
        } const pulls[] = {{{0, 0, width, height}, 1}, {{-5, -4, width - 2, height - 3}, 1}, {{0, 0, width, height}, 2}};
        for (const auto& pull : pulls) {
          SCOPED_TRACE(testing::Message() << "radius " << radius.r << ", width " << width << ", values " << kind
                                          << ", left " << pull.rect.left << ", threads " << pull.threads);
          // Sixteen lanes (their loops written out for the radius, the horizontal pass's
          // distances shared between groups, the steps written out), eight, pixel by pixel,
          // sixteen lanes with a loop over the radius, written out without the shared
          // distances, the steps as loops (the radius written out, then looped over), the
          // recombination's quotients in doubles, and the AVX2 steps in place of the mask
          // registers (the radius written out, looped over, the distances unshared, the
          // quotients in doubles), and the vertical pass's rows all tested, with the mask
          // registers and with the AVX2 steps.
          const CnrPassForm forms[] = {{0, 1, 1, 1, 1, 1},          {0, 1, 0, 1, 1, 1},
                                       {1, 0, 0, 1, 1, 1},          {0, 1, 1, 0, 1, 1},
                                       {0, 1, 1, 1, 0, 1},          {0, 1, 1, 1, 1, 0},
                                       {0, 1, 1, 0, 1, 0},          {0, 1, 1, 1, 1, 1, 0},
                                       {0, 1, 1, 1, 1, 1, 1, 0},    {0, 1, 1, 0, 1, 1, 1, 0},
                                       {0, 1, 1, 1, 0, 1, 1, 0},    {0, 1, 1, 1, 1, 1, 0, 0},
                                       {0, 1, 1, 1, 1, 1, 1, 1, 0}, {0, 1, 1, 1, 1, 1, 1, 0, 0}};
          constexpr int32_t kForms = static_cast<int32_t>(sizeof(forms) / sizeof(forms[0]));
          std::vector<unsigned char> got[kForms][2];
          for (int32_t f = 0; f < kForms; ++f) {
            PullCnrPasses(pre, hor, radius.level, radius.radius, forms[f], pull.threads, pull.rect, got[f]);
            if (HasFatalFailure()) return;
          }
          const size_t pixels = static_cast<size_t>(pull.rect.right - pull.rect.left) * (pull.rect.bottom - pull.rect.top);
          ASSERT_EQ(pixels * 8, got[0][0].size());
          ASSERT_EQ(pixels * 6, got[0][1].size());
          EXPECT_TRUE(got[0][0] == got[1][0]) << "horizontal pass against eight lanes";
          EXPECT_TRUE(got[0][0] == got[2][0]) << "horizontal pass against pixel by pixel";
          EXPECT_TRUE(got[0][1] == got[1][1]) << "vertical pass against eight lanes";
          EXPECT_TRUE(got[0][1] == got[2][1]) << "vertical pass against pixel by pixel";
          EXPECT_TRUE(got[0][0] == got[3][0]) << "horizontal pass against its loop over the radius";
          EXPECT_TRUE(got[0][1] == got[3][1]) << "vertical pass against its loop over the radius";
          EXPECT_TRUE(got[0][0] == got[4][0]) << "horizontal pass against its distances unshared";
          EXPECT_TRUE(got[0][0] == got[5][0]) << "horizontal pass against its steps as loops";
          EXPECT_TRUE(got[0][1] == got[5][1]) << "vertical pass against its steps as loops";
          EXPECT_TRUE(got[3][0] == got[6][0]) << "horizontal pass over the radius against its steps as loops";
          EXPECT_TRUE(got[3][1] == got[6][1]) << "vertical pass over the radius against its steps as loops";
          EXPECT_TRUE(got[0][0] == got[7][0]) << "horizontal pass against its quotients in doubles";
          EXPECT_TRUE(got[0][1] == got[7][1]) << "vertical pass against its quotients in doubles";
          EXPECT_TRUE(got[0][0] == got[8][0]) << "horizontal pass against its AVX2 steps";
          EXPECT_TRUE(got[0][1] == got[8][1]) << "vertical pass against its AVX2 steps";
          EXPECT_TRUE(got[3][0] == got[9][0]) << "horizontal pass over the radius against its AVX2 steps";
          EXPECT_TRUE(got[4][0] == got[10][0]) << "horizontal pass unshared against its AVX2 steps";
          EXPECT_TRUE(got[7][0] == got[11][0]) << "horizontal pass in doubles against its AVX2 steps";
          EXPECT_TRUE(got[7][1] == got[11][1]) << "vertical pass in doubles against its AVX2 steps";
          EXPECT_TRUE(got[0][1] == got[12][1]) << "vertical pass against its rows all tested";
          EXPECT_TRUE(got[8][1] == got[13][1]) << "vertical pass's AVX2 steps against their rows all tested";
        }
      }
    }
  }
}

// The vertical pass's groups that take the window's sums where its per-channel extremes show
// every neighbour taken, against every row tested and the pixel-by-pixel form, byte for byte
// (with the mask registers; the AVX2 steps, which test every row, against pixel by pixel too),
// on scenes where that bound decides: a little noise about one colour (every group bounded);
// the same with one neighbour now and then a distance of exactly limit - 1 from its centres in
// one channel (taken, the bound just holds) or of exactly the limit (rejected, the bound fails
// and the rows are tested); rows that each move one channel by the most a neighbour may (every
// neighbour taken, but the channels' extremes summed pass the limit, so the eight groups after
// such a one test their rows before the next try); limits of 0 and past the
// sixteen-bit bound among them; values at 0 and 65535, and largest differences whose sum over
// the channels saturates. Every radius on widths of one group, a short one after it, and a
// block with more.
TEST(CromaNR, WindowBoundsEqualTheRowTests) {
  if (!detail_simd::Avx2Available()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  std::mt19937 random(5511);
  const int32_t height = 24;
  enum class Scene { kNoise, kFarNeighbours, kChannelSteps, kLimits, kExtremes };
  // SetParam's level and radius, and the radius they give.
  struct {
    int32_t level, radius, r;
  } const radii[] = {{0, -1, 3}, {0, 5, 5}, {256, -1, 9}};
  for (const auto& radius : radii) {
    const int32_t r = radius.r;
    const int32_t bound = 32767 / (2 * r) + 1;
    for (const int32_t width : {16, 17, 40, 300}) {
      for (const Scene scene :
           {Scene::kNoise, Scene::kFarNeighbours, Scene::kChannelSteps, Scene::kLimits, Scene::kExtremes}) {
        auto* pre = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
        auto* hor = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4022);
        const uint16_t limit = 600;
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x) {
            const auto noise = [&](int32_t base) { return static_cast<uint16_t>(base + random() % 25); };
            _VEKECROMANRPIXEL p{noise(30000), noise(30000), noise(30000), noise(30000),
                                noise(30000), noise(30000), limit};
            // The vertical pass's source: a flat colour, each centre's limit.
            _VEKECROMANRHPIXEL q{30000, 31000, 32000, limit};
            if (scene == Scene::kNoise) {
              q.B = noise(30000), q.G = noise(31000), q.R = noise(32000);
            } else if (scene == Scene::kFarNeighbours) {
              // Now and then a pixel limit - 1 or limit above the flat colour in one channel.
              if (random() % 23 == 0) {
                const uint16_t step = static_cast<uint16_t>(limit - (random() % 2 == 0 ? 1 : 0));
                (random() % 3 == 0 ? q.B : (random() % 2 == 0 ? q.G : q.R)) += step;
              }
            } else if (scene == Scene::kChannelSteps) {
              // Rows by threes: B, then G, then R raised by limit - 1 (each neighbour within the
              // limit of the flat rows, the extremes' sum past it), in some stretches only.
              if ((x / 16 + y / 5) % 3 != 0) {
                const uint16_t step = static_cast<uint16_t>(limit - 1);
                (y % 3 == 0 ? q.B : (y % 3 == 1 ? q.G : q.R)) += y % 6 < 3 ? step : 0;
              }
            } else if (scene == Scene::kLimits) {
              q.B = noise(30000), q.G = noise(31000), q.R = noise(32000);
              const uint32_t pick = random() % 20;
              q.C = pick == 0 ? 0 : (pick == 1 ? static_cast<uint16_t>(bound + 1) : (pick == 2 ? 1 : limit));
            } else if (x / 16 % 2 == 0) {
              // B at 0 with a row at 65530 now and then, G 6 and 16 on alternate rows: every
              // centre's largest differences (65530 and 10) summed pass 65535 (saturated, past
              // the limit; wrapped, 4, they would seem within it).
              q.B = static_cast<uint16_t>(y % 7 == 0 ? 65530 : 0);
              q.G = static_cast<uint16_t>(6 + 10 * (y % 2)), q.R = 1000;
              q.C = 20;
            } else {
              const auto extreme = [&] {
                return static_cast<uint16_t>(random() % 2 == 0 ? random() % 8 : 65535 - random() % 8);
              };
              q.B = extreme(), q.G = extreme(), q.R = extreme();
              q.C = static_cast<uint16_t>(random() % 2 == 0 ? bound : 20);
            }
            std::memcpy(pre->PixelAt(x, y), &p, sizeof(p));
            std::memcpy(hor->PixelAt(x, y), &q, sizeof(q));
          }
        VekZObjContainer<VekEImageServer> preHolder(pre);
        VekZObjContainer<VekEImageServer> horHolder(hor);
        SCOPED_TRACE(testing::Message() << "radius " << r << ", width " << width << ", scene "
                                        << static_cast<int32_t>(scene));
        // Bounded and every row tested with the mask registers, the AVX2 steps with the switch
        // on and off (each testing every row), pixel by pixel.
        const CnrPassForm forms[] = {{0, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 0},
                                     {0, 1, 1, 1, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 1, 1, 1, 0, 0},
                                     {1, 0, 0}};
        constexpr int32_t kForms = static_cast<int32_t>(sizeof(forms) / sizeof(forms[0]));
        std::vector<unsigned char> got[kForms][2];
        for (int32_t f = 0; f < kForms; ++f) {
          PullCnrPasses(pre, hor, radius.level, radius.radius, forms[f], 1, _VEKZRECT{0, 0, width, height}, got[f]);
          if (HasFatalFailure()) return;
        }
        ASSERT_EQ(static_cast<size_t>(width) * height * 6, got[0][1].size());
        EXPECT_TRUE(got[0][1] == got[1][1]) << "bounded against every row tested";
        EXPECT_TRUE(got[2][1] == got[3][1]) << "AVX2 steps with the switch on against off";
        EXPECT_TRUE(got[0][1] == got[4][1]) << "bounded against pixel by pixel";
        EXPECT_TRUE(got[2][1] == got[4][1]) << "AVX2 steps against pixel by pixel";
      }
    }
  }
}

// The recombination's quotients in single precision, set right by their remainders, against
// the doubles and the pixel-by-pixel form, byte for byte, where they are hardest: flat patches
// (every sum n times the centre, so that the vertical pass's quotients are whole numbers, which
// the single-precision product misses by a little on either side), the same with a little noise
// (quotients just past or short of whole numbers), bright ones (the largest luminances and
// quotients), dark ones (the floor of 64) and one channel at 0; limits that take every
// neighbour; every radius, on widths of one group, two and a short one after them, and a block.
TEST(CromaNR, LeanQuotientsEqualTheDoubles) {
  if (!detail_simd::Avx2Available()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  std::mt19937 random(5510);
  const int32_t height = 23;
  for (const int32_t radius : {3, 4, 5, 6, 7, 8, 9}) {
    const uint16_t limit = static_cast<uint16_t>(32767 / (2 * radius) + 1);
    for (const int32_t width : {16, 47, 200}) {
      for (const int32_t kind : {0, 1, 2, 3, 4}) {
        auto* pre = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4021);
        auto* hor = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4022);
        // A patch's colour: over the whole range, bright, dark, or with G at 0.
        const auto colour = [&](int32_t c) -> uint16_t {
          switch (kind) {
            case 2: return static_cast<uint16_t>(65535 - random() % 2000);
            case 3: return static_cast<uint16_t>(random() % 30);
            case 4: return c == 1 ? 0 : static_cast<uint16_t>(random());
            default: return static_cast<uint16_t>(random());
          }
        };
        const int32_t noise = kind == 1 ? 3 : 0;
        const auto jitter = [&](uint16_t v) {
          const int32_t n = noise == 0 ? 0 : static_cast<int32_t>(random() % (2 * noise + 1)) - noise;
          return static_cast<uint16_t>(std::clamp(v + n, 0, 65535));
        };
        // Patches of 8 x 3 pixels in the horizontal pass's source, 3 x 8 in the vertical one's.
        std::vector<std::array<uint16_t, 3>> patches(static_cast<size_t>(width + 8) * (height + 8));
        for (auto& patch : patches) patch = {colour(0), colour(1), colour(2)};
        const auto at = [&](int32_t px, int32_t py) { return patches[static_cast<size_t>(py) * (width + 8) + px]; };
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x) {
            const auto hp = at(x / 8, y / 3), vp = at(x / 3, y / 8), own = at(x, y);
            const _VEKECROMANRPIXEL p{own[0], own[1], own[2], jitter(hp[0]), jitter(hp[1]), jitter(hp[2]), limit};
            const _VEKECROMANRHPIXEL q{jitter(vp[0]), jitter(vp[1]), jitter(vp[2]), limit};
            std::memcpy(pre->PixelAt(x, y), &p, sizeof(p));
            std::memcpy(hor->PixelAt(x, y), &q, sizeof(q));
          }
        VekZObjContainer<VekEImageServer> preHolder(pre);
        VekZObjContainer<VekEImageServer> horHolder(hor);
        SCOPED_TRACE(testing::Message() << "radius " << radius << ", width " << width << ", values " << kind);
        const _VEKZRECT rect{0, 0, width, height};
        // Single precision, doubles, pixel by pixel, single precision with the AVX2 steps in
        // place of the mask registers.
        const CnrPassForm forms[] = {{0, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 0}, {1, 0, 0, 1, 1, 1, 1},
                                     {0, 1, 1, 1, 1, 1, 1, 0}};
        std::vector<unsigned char> got[4][2];
        for (int32_t f = 0; f < 4; ++f) {
          PullCnrPasses(pre, hor, 0, radius, forms[f], 1, rect, got[f]);
          if (HasFatalFailure()) return;
        }
        ASSERT_EQ(static_cast<size_t>(width) * height * 8, got[0][0].size());
        EXPECT_TRUE(got[0][0] == got[1][0]) << "horizontal pass against its quotients in doubles";
        EXPECT_TRUE(got[0][0] == got[2][0]) << "horizontal pass against pixel by pixel";
        EXPECT_TRUE(got[0][1] == got[1][1]) << "vertical pass against its quotients in doubles";
        EXPECT_TRUE(got[0][1] == got[2][1]) << "vertical pass against pixel by pixel";
        EXPECT_TRUE(got[0][0] == got[3][0]) << "horizontal pass against its AVX2 steps";
        EXPECT_TRUE(got[0][1] == got[3][1]) << "vertical pass against its AVX2 steps";
      }
    }
  }
}

// The preprocess's vector boxes (eight pixels a vector, and one) against the form they replaced
// (each box from its column sums) and the pixel-by-pixel form, byte for byte: every source
// format, both radii, levels from 0 (the source kept) through 1 and 255 (the blend's extremes)
// to 256 (the mean alone), values over the whole range, only 0 and the top (the largest sums),
// near the top and just above multiples of the box area (quotients just below the next
// integer), on widths from one pixel through one group of eight and past two blocks of the run
// (128 pixels) and on one region off the image's corner.
TEST(CromaNR, PreprocessBoxLanesEqualTheFormerForms) {
  std::mt19937 random(6505);
  const int32_t formats[] = {48, 64, 4010, 24, 32};
  const int32_t levels[] = {0, 1, 8, 160, 255, 256};
  for (const int32_t width : {1, 2, 5, 8, 16, 23, 127, 129, 261}) {
    for (const int32_t format : formats) {
      const int32_t kind = static_cast<int32_t>(random() % 4);
      const bool eight = format == 24 || format == 32;
      const uint32_t top = eight ? 255 : 65535;
      const int32_t height = 6;
      auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
      src->m_Max = eight ? _VEKZPIXEL64{255, 255, 255, 255} : _VEKZPIXEL64{65535, 65535, 65535, 65535};
      const int32_t bytes = CnrSourceBytes(format);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          unsigned char* p = src->PixelAt(x, y);
          for (int32_t b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(random());
          for (int32_t c = 0; c < 3; ++c) {
            uint32_t v = random() % (top + 1);
            if (kind == 1) v = random() % 2 == 0 ? 0 : top;
            if (kind == 2) v = top - random() % 3;
            if (kind == 3) v = std::min<uint32_t>(top, 25 * (random() % (top / 25)) + 1 + random() % 3);
            if (eight) {
              p[c] = static_cast<unsigned char>(v);
            } else {
              const uint16_t u = static_cast<uint16_t>(v);
              std::memcpy(p + 2 * c, &u, 2);
            }
          }
        }
      VekZObjContainer<VekEImageServer> holder(src);
      for (const int32_t radius : {1, 2})
        for (const int32_t level : levels) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", format " << format << ", values " << kind
                                          << ", radius " << radius << ", level " << level);
          struct {
            uint8_t pixelByPixel, boxLanes, planeLanes;
          } const forms[] = {{0, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
          for (const _VEKZRECT rect : {_VEKZRECT{0, 0, width, height}, _VEKZRECT{-3, -2, width + 1, height}}) {
            std::vector<unsigned char> got[4];
            for (int32_t f = 0; f < 4; ++f) {
              VekEISFilterCromaNRPreprocess pre;
              ASSERT_EQ(0, pre.SetParam(level, radius, level == 1 ? 0 : -1));
              pre.m_bPixelByPixel = forms[f].pixelByPixel;
              pre.m_BoxLanes = forms[f].boxLanes;
              pre.m_bPlaneLanes = forms[f].planeLanes;
              ASSERT_EQ(0, pre.SetSrc(src));
              got[f] = PullCnr(&pre, rect);
              pre.SetSrc(nullptr);
            }
            ASSERT_EQ(static_cast<size_t>(rect.right - rect.left) * (rect.bottom - rect.top) * 14, got[0].size());
            EXPECT_TRUE(got[0] == got[1]) << "vector boxes against the column sums";
            EXPECT_TRUE(got[0] == got[2]) << "vector boxes against the pixel-by-pixel form";
            EXPECT_TRUE(got[0] == got[3]) << "vector boxes against those of one pixel a vector";
          }
        }
    }
  }
}


// The preprocess of the demosaic pixel (format 4010) with its window rows in planes against
// the eight-lane boxes from column sums a pixel at a time and the pixel-by-pixel form, byte for
// byte: widths 1 to 17 (no group, one group, a group and a remainder), odd ones about one and
// two blocks of the run (128 pixels); both radii; levels from the C byte at their edges (0
// keeps the source, 1, 255 and 256 the blend's extremes, the cap at 256); values over the whole
// range, only 0 and 65535, near 65535 and just above multiples of the box area; the whole image
// (its first and last lines from the frame's repeated edges) and a region off its corner; a
// source failing part way (the same status and the same lines before it); one thread against
// two under each split rule; the planes' steps written out (a row's last pixels by one more
// transpose) against their loops.
TEST(CromaNR, PreprocessPlanesEqualTheFormerForms) {
  std::mt19937 random(6506);
  const int32_t height = 7;
  // SetParam's level (the base) and slope: level = min(256, C x slope / 256 + base).
  struct {
    int32_t base, slope;
  } const levels[] = {{0, 0}, {0, 256}, {1, 0}, {128, 256}, {255, 1}, {256, 256}};
  const uint8_t cBytes[] = {0, 1, 2, 127, 128, 254, 255};
  std::vector<int32_t> widths;
  for (int32_t width = 1; width <= 17; ++width) widths.push_back(width);
  for (const int32_t width : {31, 33, 127, 129, 131, 135, 255, 257, 301}) widths.push_back(width);
  for (const int32_t width : widths) {
    const int32_t kind = static_cast<int32_t>(random() % 4);
    auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4010);
    src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        unsigned char* p = src->PixelAt(x, y);
        for (int32_t b = 0; b < 14; ++b) p[b] = static_cast<unsigned char>(random());
        for (int32_t c = 0; c < 3; ++c) {
          uint32_t v = random() % 65536;
          if (kind == 1) v = random() % 2 == 0 ? 0 : 65535;
          if (kind == 2) v = 65535 - random() % 3;
          if (kind == 3) v = std::min<uint32_t>(65535, 25 * (random() % 2621) + 1 + random() % 3);
          const uint16_t u = static_cast<uint16_t>(v);
          std::memcpy(p + 2 * c, &u, 2);
        }
        p[7] = random() % 3 == 0 ? static_cast<unsigned char>(random()) : cBytes[random() % std::size(cBytes)];
      }
    VekZObjContainer<VekEImageServer> holder(src);
    for (const int32_t radius : {1, 2})
      for (const auto& level : levels) {
        struct Pull {
          _VEKZRECT rect;
          int32_t threads, rule, failAt;
        };
        const Pull pulls[] = {{{0, 0, width, height}, 1, VekEThread::LEFT_RIGHT, INT32_MIN},
                              {{-3, -2, width + 1, height - 1}, 1, VekEThread::LEFT_RIGHT, INT32_MIN},
                              {{0, 0, width, height}, 1, VekEThread::LEFT_RIGHT, 4},
                              {{0, 0, width, height}, 2, VekEThread::ODD_EVEN, INT32_MIN},
                              {{0, 0, width, height}, 2, VekEThread::LEFT_RIGHT, INT32_MIN},
                              {{0, 0, width, height}, 2, VekEThread::MTDA_SIMPLE, INT32_MIN}};
        for (const Pull& pull : pulls) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", values " << kind << ", radius " << radius
                                          << ", level " << level.base << " slope " << level.slope << ", left "
                                          << pull.rect.left << ", threads " << pull.threads << " rule " << pull.rule
                                          << ", failing at " << pull.failAt);
          src->m_FailAt = pull.failAt;
          // The planes (on the pull's threads), the eight-lane boxes, pixel by pixel (one
          // thread), the planes with their steps as loops, the planes put in afresh every
          // block (their rows not kept from line to line).
          struct {
            uint8_t pixelByPixel, boxPlanes;
            int32_t threads;
            uint8_t straightSteps, keptRows;
          } const forms[] = {{0, 1, pull.threads, 1, 1}, {0, 0, 1, 1, 1}, {1, 0, 1, 1, 1},
                             {0, 1, pull.threads, 0, 1}, {0, 1, pull.threads, 1, 0}};
          std::vector<unsigned char> got[5];
          int16_t status[5];
          for (int32_t f = 0; f < 5; ++f) {
            VekEISFilterCromaNRPreprocess pre;
            ASSERT_EQ(0, pre.SetParam(level.base, radius, level.slope));
            pre.m_bPixelByPixel = forms[f].pixelByPixel;
            pre.m_BoxPlanes = forms[f].boxPlanes;
            pre.m_bStraightSteps = forms[f].straightSteps;
            pre.m_bKeptRowPlanes = forms[f].keptRows;
            pre.SetUseThreadNum(forms[f].threads, nullptr);
            pre.m_DivAlgolithm = static_cast<VekEThread::_MULTI_THREAD_DIV_ALGOLITHM>(pull.rule);
            ASSERT_EQ(0, pre.SetSrc(src));
            status[f] = ReadStageBytes(&pre, pull.rect, 14, &got[f]);
            pre.SetSrc(nullptr);
          }
          src->m_FailAt = INT32_MIN;
          EXPECT_EQ(pull.failAt == INT32_MIN ? 0 : -7, status[0]);
          EXPECT_EQ(status[0], status[1]);
          EXPECT_EQ(status[0], status[2]);
          EXPECT_EQ(status[0], status[3]);
          EXPECT_EQ(status[0], status[4]);
          ASSERT_EQ(static_cast<size_t>(pull.rect.right - pull.rect.left) * (pull.rect.bottom - pull.rect.top) * 14,
                    got[0].size());
          EXPECT_TRUE(got[0] == got[1]) << "planes against the eight-lane boxes";
          EXPECT_TRUE(got[0] == got[2]) << "planes against the pixel-by-pixel form";
          EXPECT_TRUE(got[0] == got[3]) << "planes against their steps as loops";
          EXPECT_TRUE(got[0] == got[4]) << "kept rows against the planes of every block";
        }
      }
  }
}

// The preprocess's window rows kept in planes from one line to the next follow the window: lines
// the reader passes by (the window moves on without the stage), pulls one after the other on
// the same stage over a source that changed between them, an access region's runs, and two
// threads whose runs change from line to line, each against the planes put in afresh.
TEST(CromaNR, PreprocessKeptRowsFollowTheWindow) {
  const int32_t width = 40, height = 30;
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4010);
  VekZObjContainer<VekEImageServer> holder(src);
  std::mt19937 random(4021);
  const auto fill = [&](int32_t top, int32_t bottom) {
    src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 0; x < width; ++x) {
        unsigned char* p = src->PixelAt(x, y);
        for (int32_t b = 0; b < 14; ++b) p[b] = static_cast<unsigned char>(random());
        p[7] = static_cast<unsigned char>(40 + random() % 64);
      }
  };
  fill(0, height);
  const std::vector<unsigned char> original = src->m_Pixels;
  const size_t line = static_cast<size_t>(width) * 14;
  // Lines top to bottom - 1 of a pull over the whole width, the lines `skip` marks passed by
  // (GetLine(nullptr)) and left as 0xA5.
  const auto pull = [&](VekEISFilterCromaNRPreprocess* pre, int32_t top, int32_t bottom, auto skip) {
    std::vector<unsigned char> out(line * static_cast<size_t>(bottom - top), 0xA5);
    const _VEKZRECT rect{0, top, width, bottom};
    EXPECT_EQ(0, pre->OpenSequentialRead(&rect, nullptr));
    for (int32_t y = top; y < bottom; ++y)
      EXPECT_EQ(0, pre->GetLine(skip(y) ? nullptr : out.data() + static_cast<size_t>(y - top) * line)) << y;
    EXPECT_EQ(0, pre->CloseSequentialRead());
    return out;
  };
  const auto none = [](int32_t) { return false; };
  for (const int32_t radius : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    const auto stage = [&](uint8_t kept, int32_t threads) {
      auto pre = std::make_unique<VekEISFilterCromaNRPreprocess>();
      EXPECT_EQ(0, pre->SetParam(80, radius, -1));
      pre->m_bKeptRowPlanes = kept;
      pre->SetUseThreadNum(threads, nullptr);
      EXPECT_EQ(0, pre->SetSrc(src));
      return pre;
    };
    const std::vector<unsigned char> want = pull(stage(0, 1).get(), 0, height, none);
    // Lines passed by: one now and then, then runs of two to six, so that the window's rows
    // come back in buffers the kept rows have seen.
    for (const int32_t period : {2, 3, 4, 5, 6, 7}) {
      SCOPED_TRACE(testing::Message() << "passing by in periods of " << period);
      const auto skip = [period](int32_t y) { return y % (period + 1) != 0 && y % (2 * period + 3) != 1; };
      const std::vector<unsigned char> got = pull(stage(1, 1).get(), 0, height, skip);
      for (int32_t y = 0; y < height; ++y) {
        if (skip(y)) continue;
        EXPECT_EQ(0, std::memcmp(want.data() + y * line, got.data() + y * line, line)) << "line " << y;
      }
    }
    // Pulls one after the other on one stage, the second starting where the first ended, over
    // rows changed between them.
    {
      auto pre = stage(1, 1);
      const std::vector<unsigned char> first = pull(pre.get(), 0, 12, none);
      EXPECT_EQ(0, std::memcmp(want.data(), first.data(), first.size()));
      fill(8, 16);
      const std::vector<unsigned char> fresh = pull(stage(0, 1).get(), 12, height, none);
      const std::vector<unsigned char> second = pull(pre.get(), 12, height, none);
      EXPECT_TRUE(fresh == second) << "the second pull over the changed rows";
      src->m_Pixels = original;
    }
    // Access regions: a box (the same run every line), a triangle (its runs ending further
    // left line by line) and a parallelogram (runs of one width starting further right); the
    // pixels outside are not computed.
    const std::vector<std::vector<_VEKZVECTOR2>> shapes = {
        {{3.3, 2}, {30.6, 2}, {30.6, 27}, {3.3, 27}},
        {{3.3, 2}, {38.6, 2}, {3.3, 27}},
        {{1.3, 2}, {20.6, 2}, {38.6, 27}, {19.3, 27}}};
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
      VekZPolygon2 polygon;
      for (const _VEKZVECTOR2& corner : shapes[shape]) polygon.InsBottom(corner);
      VekERegion region;
      ASSERT_EQ(0, region.Set(&polygon));
      std::vector<unsigned char> got[2];
      for (const uint8_t kept : {uint8_t{0}, uint8_t{1}}) {
        VekZGlobalFlags::m_bSupportVekERegion = 1;
        auto pre = stage(kept, 1);
        ASSERT_EQ(0, pre->SetAccessRegion(&region));
        got[kept] = pull(pre.get(), 0, height, none);
        VekZGlobalFlags::m_bSupportVekERegion = 0;
      }
      size_t computed = 0;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const size_t at = y * line + x * 14;
          if (got[0][at] == 0xA5 && got[0][at + 1] == 0xA5 && got[0][at + 2] == 0xA5) continue;  // outside
          ++computed;
          EXPECT_EQ(0, std::memcmp(want.data() + at, got[0].data() + at, 14)) << "shape " << shape << " at " << x << "," << y;
          EXPECT_EQ(0, std::memcmp(want.data() + at, got[1].data() + at, 14)) << "shape " << shape << " at " << x << "," << y;
        }
      EXPECT_GT(computed, size_t{200}) << "shape " << shape;
      EXPECT_LT(computed, static_cast<size_t>(width) * height) << "shape " << shape;
    }
    // Two threads, their runs claimed afresh every line.
    for (const auto rule : {VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      for (const uint8_t kept : {uint8_t{0}, uint8_t{1}}) {
        auto pre = stage(kept, 2);
        pre->m_DivAlgolithm = rule;
        const std::vector<unsigned char> got = pull(pre.get(), 0, height, none);
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x)
            EXPECT_EQ(0, std::memcmp(want.data() + y * line + x * 14, got.data() + y * line + x * 14, 14))
                << "rule " << rule << ", kept " << int{kept} << " at " << x << "," << y;
      }
    }
  }
}

namespace {

// A 4010 source of the given width: random pixels, the colours by kind (0 random, 1 black and
// white, 2 near the top, 3 smooth with small steps) and C bytes of every sort.
DevelopSourceForTests* MakeFusedSource(int32_t width, int32_t height, int32_t kind, std::mt19937& random) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 4010);
  src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  const uint8_t cBytes[] = {0, 1, 40, 103, 128, 255};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* p = src->PixelAt(x, y);
      for (int32_t b = 0; b < 14; ++b) p[b] = static_cast<unsigned char>(random());
      for (int32_t c = 0; c < 3; ++c) {
        uint32_t v = random() % 65536;
        if (kind == 1) v = random() % 2 == 0 ? 0 : 65535;
        if (kind == 2) v = 65535 - random() % 3;
        if (kind == 3) v = 3000 + 20 * static_cast<uint32_t>(x + y) + 300 * static_cast<uint32_t>(c) + random() % 40;
        const uint16_t u = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
        std::memcpy(p + 2 * c, &u, 2);
      }
      p[7] = random() % 2 == 0 ? static_cast<unsigned char>(random()) : cBytes[random() % std::size(cBytes)];
    }
  return src;
}

}  // namespace

// The horizontal pass reading the preprocess stage's window itself (m_bFusedPreprocess) gives the
// lines it gives over the preprocess's lines, and the pixel-by-pixel forms of both: widths from
// one pixel up (runs too short for the groups, the columns past both edges repeated from the
// preprocessed ones), both preprocess radii and two of the pass, reads inside the image
// touching one edge, both or none, a read past the image (the frame's read, not fused), a
// source failing on a row, one and two threads under each division rule, and the pass's forms
// (the AVX2 steps without the mask registers, the quotients in doubles, the loops, the radius
// looped over, the distances unshared).
TEST(CromaNR, FusedPreprocessEqualsThePreprocessLines) {
  std::mt19937 random(4022);
  const int32_t height = 9;
  std::vector<int32_t> widths;
  for (int32_t width = 1; width <= 20; ++width) widths.push_back(width);
  for (const int32_t width : {31, 129, 143, 301}) widths.push_back(width);
  struct Form {
    uint8_t fused, pixelByPixel, masks, lean, straight, unrolled, shared;
  };
  const Form forms[] = {{1, 0, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1},
                        {1, 0, 0, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 1, 1},
                        {1, 0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 1, 0}};
  constexpr size_t kForms = std::size(forms);
  for (const int32_t width : widths) {
    const int32_t kind = static_cast<int32_t>(random() % 4);
    DevelopSourceForTests* src = MakeFusedSource(width, height, kind, random);
    VekZObjContainer<VekEImageServer> holder(src);
    struct Pull {
      _VEKZRECT rect;
      int32_t threads, rule, failAt;
    };
    std::vector<Pull> pulls = {{{0, 0, width, height}, 1, VekEThread::LEFT_RIGHT, INT32_MIN},
                               {{0, 2, width, 5}, 1, VekEThread::LEFT_RIGHT, INT32_MIN},
                               {{-3, -2, width + 1, height - 1}, 1, VekEThread::LEFT_RIGHT, INT32_MIN},
                               {{0, 0, width, height}, 1, VekEThread::LEFT_RIGHT, 4},
                               {{0, 0, width, height}, 2, VekEThread::ODD_EVEN, INT32_MIN},
                               {{0, 0, width, height}, 2, VekEThread::LEFT_RIGHT, INT32_MIN},
                               {{0, 0, width, height}, 2, VekEThread::MTDA_SIMPLE, INT32_MIN}};
    if (width > 6) {
      pulls.push_back({{2, 1, width - 3, height - 2}, 1, VekEThread::LEFT_RIGHT, INT32_MIN});
      pulls.push_back({{width / 2, 0, width, height}, 2, VekEThread::LEFT_RIGHT, INT32_MIN});
      pulls.push_back({{0, 1, width / 2 + 1, height}, 1, VekEThread::LEFT_RIGHT, INT32_MIN});
    }
    for (const int32_t preRadius : {1, 2})
      for (const int32_t radius : {5, 9})
        for (const Pull& pull : pulls) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", values " << kind << ", radii " << preRadius
                                          << " and " << radius << ", rect " << pull.rect.left << "," << pull.rect.top
                                          << " to " << pull.rect.right << "," << pull.rect.bottom << ", threads "
                                          << pull.threads << " rule " << pull.rule << ", failing at "
                                          << pull.failAt);
          src->m_FailAt = pull.failAt;
          std::vector<unsigned char> got[kForms];
          int16_t status[kForms];
          for (size_t f = 0; f < kForms; ++f) {
            VekEISFilterCromaNRPreprocess pre;
            VekEISFilterCromaNRH h;
            ASSERT_EQ(0, pre.SetParam(80, preRadius, -1));
            ASSERT_EQ(0, h.SetParam(80, radius, -1));
            pre.m_bPixelByPixel = forms[f].pixelByPixel;
            h.m_bPixelByPixel = forms[f].pixelByPixel;
            h.m_bFusedPreprocess = forms[f].fused;
            h.m_bMaskSteps = forms[f].masks;
            h.m_bLeanQuotients = forms[f].lean;
            h.m_bStraightSteps = forms[f].straight;
            h.m_bUnrolledRadius = forms[f].unrolled;
            h.m_bSharedDistances = forms[f].shared;
            const int32_t threads = forms[f].pixelByPixel != 0 ? 1 : pull.threads;
            for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre),
                                               static_cast<VekEISFilterCromaNR*>(&h)}) {
              stage->SetUseThreadNum(threads, nullptr);
              stage->m_DivAlgolithm = static_cast<VekEThread::_MULTI_THREAD_DIV_ALGOLITHM>(pull.rule);
            }
            ASSERT_EQ(0, pre.SetSrc(src));
            ASSERT_EQ(0, h.SetSrc(&pre));
            status[f] = ReadStageBytes(&h, pull.rect, 8, &got[f]);
            h.SetSrc(nullptr);
            pre.SetSrc(nullptr);
          }
          src->m_FailAt = INT32_MIN;
          EXPECT_EQ(pull.failAt == INT32_MIN ? 0 : -7, status[0]);
          ASSERT_EQ(static_cast<size_t>(pull.rect.right - pull.rect.left) * (pull.rect.bottom - pull.rect.top) * 8,
                    got[0].size());
          const size_t line = static_cast<size_t>(pull.rect.right - pull.rect.left) * 8;
          // The lines a read wrote before it failed (the rest are left 0xA5).
          const auto written = [&](const std::vector<unsigned char>& bytes) {
            size_t n = 0;
            while (n * line < bytes.size() &&
                   !std::all_of(bytes.begin() + n * line, bytes.begin() + (n + 1) * line,
                                [](unsigned char b) { return b == 0xA5; }))
              ++n;
            return n;
          };
          for (size_t f = 1; f < kForms; ++f) {
            EXPECT_EQ(status[0], status[f]) << "form " << f;
            if (pull.failAt == INT32_MIN || forms[f].fused == forms[0].fused) {
              EXPECT_TRUE(got[0] == got[f]) << "the fused read against form " << f;
              continue;
            }
            // Failing, the frame's read fails a line sooner (its window reads a row ahead): the
            // lines both wrote are the same.
            const size_t fused = written(got[0]), frame = written(got[f]);
            EXPECT_TRUE(fused == frame || fused == frame + 1) << fused << " lines against " << frame;
            EXPECT_EQ(0, std::memcmp(got[0].data(), got[f].data(), std::min(fused, frame) * line)) << "form " << f;
          }
        }
  }
}

// The fused read is taken where it fits and left where it does not: a read inside the image of
// two columns or more over the preprocess of the demosaic pixel, not one past the image, nor
// over a plain source, nor with the switch off, nor with the pass's axis form; and lines passed
// by (GetLine(nullptr)) leave the lines after them as the preprocess's lines give them.
TEST(CromaNR, FusedPreprocessIsTakenWhereItFits) {
  std::mt19937 random(4023);
  const int32_t width = 70, height = 24;
  DevelopSourceForTests* src = MakeFusedSource(width, height, 3, random);
  VekZObjContainer<VekEImageServer> holder(src);
  DevelopSourceForTests* plain = MakeCnrImage(width, height, 48, 7);
  VekZObjContainer<VekEImageServer> plainHolder(plain);
  const auto taken = [&](VekEImageServer* source, const _VEKZRECT& rect, auto&& setUp) {
    VekEISFilterCromaNRPreprocess pre;
    VekEISFilterCromaNRH h;
    EXPECT_EQ(0, pre.SetParam(80, -1, -1));
    EXPECT_EQ(0, h.SetParam(80, -1, -1));
    setUp(h);
    EXPECT_EQ(0, pre.SetSrc(source));
    EXPECT_EQ(0, h.SetSrc(&pre));
    EXPECT_EQ(0, h.OpenSequentialRead(&rect, nullptr));
    const bool fused = h.m_pFusedSource == &pre;
    std::vector<unsigned char> line(static_cast<size_t>(rect.right - rect.left) * 8);
    for (int32_t y = rect.top; y < rect.bottom; ++y) EXPECT_EQ(0, h.GetLine(line.data()));
    EXPECT_EQ(0, h.CloseSequentialRead());
    EXPECT_EQ(nullptr, h.m_pFusedSource);
    h.SetSrc(nullptr);
    pre.SetSrc(nullptr);
    return fused;
  };
  const auto asIs = [](VekEISFilterCromaNRH&) {};
  EXPECT_TRUE(taken(src, {0, 0, width, height}, asIs));
  EXPECT_TRUE(taken(src, {5, 3, 20, 9}, asIs));
  EXPECT_FALSE(taken(src, {-1, 0, width, height}, asIs));
  EXPECT_FALSE(taken(src, {0, 0, width, height + 1}, asIs));
  EXPECT_FALSE(taken(plain, {0, 0, width, height}, asIs));
  EXPECT_FALSE(taken(src, {0, 0, width, height}, [](VekEISFilterCromaNRH& h) { h.m_bFusedPreprocess = 0; }));
  EXPECT_FALSE(taken(src, {0, 0, width, height}, [](VekEISFilterCromaNRH& h) { h.SetGain(1.5, 2.0); }));
  VekEISFilterCromaNRH::s_bFusedPreprocess = 0;
  EXPECT_FALSE(taken(src, {0, 0, width, height}, asIs));
  VekEISFilterCromaNRH::s_bFusedPreprocess = 1;

  // Lines passed by, one now and then and in runs, the lines read compared with the frame's.
  const size_t line = static_cast<size_t>(width) * 8;
  const auto pull = [&](uint8_t fused, auto skip) {
    VekEISFilterCromaNRPreprocess pre;
    VekEISFilterCromaNRH h;
    EXPECT_EQ(0, pre.SetParam(80, -1, -1));
    EXPECT_EQ(0, h.SetParam(80, -1, -1));
    h.m_bFusedPreprocess = fused;
    EXPECT_EQ(0, pre.SetSrc(src));
    EXPECT_EQ(0, h.SetSrc(&pre));
    std::vector<unsigned char> out(line * height, 0xA5);
    const _VEKZRECT rect{0, 0, width, height};
    EXPECT_EQ(0, h.OpenSequentialRead(&rect, nullptr));
    EXPECT_EQ(fused != 0, h.m_pFusedSource != nullptr);
    for (int32_t y = 0; y < height; ++y) EXPECT_EQ(0, h.GetLine(skip(y) ? nullptr : out.data() + y * line)) << y;
    EXPECT_EQ(0, h.CloseSequentialRead());
    h.SetSrc(nullptr);
    pre.SetSrc(nullptr);
    return out;
  };
  for (const int32_t period : {0, 2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "passing by in periods of " << period);
    const auto skip = [period](int32_t y) { return period != 0 && y % (period + 1) != 0 && y % (2 * period + 3) != 1; };
    EXPECT_TRUE(pull(1, skip) == pull(0, skip));
  }
}
