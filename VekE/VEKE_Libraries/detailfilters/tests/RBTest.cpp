// The lateral chromatic-aberration stage: whole images of the three formats, four phases and
// three qualities against the numpy model (tests/model/rb_model.py); the magnification it
// measures on a radial chart; the linear curves; negative extrapolations near the origin; the
// colours it leaves alone; the mosaic row's eight- and sixteen-photosite groups against its
// one-photosite form; setters, refusals and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEDistortionPointRun.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterDistortion.h"
#include "VekEISFilterRB.h"
#include "VekZCacheManKey.h"

namespace {

// Random values with sharp edges, dark patches, bright peaks and flat stretches, so that both
// the blend and the cubic of the six-tap path are taken and extrapolations reach below 0.
DevelopSourceForTests* MakeRBImage(int32_t width, int32_t height, int32_t format, uint32_t seed) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  std::mt19937 random(seed);
  const int32_t values = format == 17 ? 1 : 3;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* pixel = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t k = 0; k < values; ++k) {
        const uint32_t r = random();
        uint32_t v = 0;
        if ((x / 7 + y / 5) % 3 == 0) {
          v = 1000 + (x & 1) * 7 + (y & 1) * 11;  // flat
        } else if (r % 9 == 0) {
          v = 65535 - r % 16;
        } else if (r % 7 == 0) {
          v = r % 4;
        } else {
          v = ((x + 3 * y + k) % 11 < 5 ? 52000 : 800) + r % 300;
        }
        pixel[k] = static_cast<uint16_t>(v);
      }
    }
  return src;
}

std::string RBModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_rb_XXXXXX");
  return folder;
}

void WriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The 16.16 source position of every pixel of the image through cnv, (x, y) pairs row by row.
std::vector<int32_t> RBPositions(const VekZDistortionCnv& cnv, int32_t width, int32_t height) {
  std::vector<int32_t> out;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      int32_t xs = 0, ys = 0;
      cnv.CnvDst2SrcINT(&xs, &ys, x, y);
      out.push_back(xs);
      out.push_back(ys);
    }
  return out;
}

std::vector<unsigned char> PullRB(VekEISFilterRB* stage, const _VEKZRECT& rect, int32_t bytes) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(stage, rect, bytes, &out));
  return out;
}

enum class RBSetup { kFact, kCurve, kLinear };

const char* RBSetupName(RBSetup s) {
  switch (s) {
    case RBSetup::kFact: return "SetRBFact";
    case RBSetup::kCurve: return "Set with curves";
    case RBSetup::kLinear: return "SetLinear";
  }
  return "?";
}

int16_t ApplyRBSetup(VekEISFilterRB* stage, RBSetup s) {
  switch (s) {
    case RBSetup::kFact: return stage->SetRBFact(0.004, -0.003);
    case RBSetup::kCurve: {
      // Strong and bent: several pixels of displacement at the corners.
      VekZCnvPolyLine red, blue;
      const _VEKZVECTOR2 r[4] = {{0, 0.01}, {0.5, 0.03}, {1.0, 0.12}, {1.5, 0.2}};
      const _VEKZVECTOR2 b[3] = {{0, -0.02}, {0.7, -0.05}, {1.2, -0.09}};
      red.SetPoint(r, 4, 0);
      blue.SetPoint(b, 3, 0);
      return stage->Set(1.5, 1.0, &red, &blue);
    }
    case RBSetup::kLinear: {
      const double r = 25, b = -30;
      return stage->SetLinear(1.0, 0.8, &r, &b);
    }
  }
  return -1;
}

TEST(RBStage, ImagesOfEveryFormatEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(RBModelFolder().empty());
  constexpr int32_t kWidth = 40, kHeight = 30;
  struct Job {
    int32_t format, phase, quality;
    RBSetup setup;
  };
  std::vector<Job> jobs;
  for (int32_t format : {17, 47})
    for (int32_t phase : {0, 1, 2, 3, 6})
      for (int32_t quality : {3, 4, 5})
        for (RBSetup setup : {RBSetup::kFact, RBSetup::kCurve, RBSetup::kLinear})
          if (phase <= 3 || setup == RBSetup::kCurve) jobs.push_back({format, phase, quality, setup});
  for (int32_t quality : {3, 5})
    for (RBSetup setup : {RBSetup::kFact, RBSetup::kCurve, RBSetup::kLinear}) jobs.push_back({48, 0, quality, setup});

  const std::string base = RBModelFolder() + "/rb";
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  std::vector<std::unique_ptr<VekEISFilterRB>> stages;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      sources.emplace_back(MakeRBImage(kWidth, kHeight, job.format, 66u + static_cast<uint32_t>(j)));
      auto* src = static_cast<DevelopSourceForTests*>(sources.back().PeekContents());
      src->m_ColorAddress = job.phase;
      stages.push_back(std::make_unique<VekEISFilterRB>());
      VekEISFilterRB* stage = stages.back().get();
      ASSERT_EQ(0, stage->SetZoomQuality(job.quality));
      ASSERT_EQ(0, stage->SetSrc(src));
      ASSERT_EQ(0, ApplyRBSetup(stage, job.setup));
      const std::string tag = base + "_" + std::to_string(j);
      WriteBytes(tag + ".in", src->m_Pixels.data(), src->m_Pixels.size());
      const std::vector<int32_t> red = RBPositions(stage->m_CnvR, kWidth, kHeight);
      const std::vector<int32_t> blue = RBPositions(stage->m_CnvB, kWidth, kHeight);
      WriteBytes(tag + ".posr", red.data(), red.size() * sizeof(int32_t));
      WriteBytes(tag + ".posb", blue.data(), blue.size() * sizeof(int32_t));
      list << kWidth << " " << kHeight << " " << job.format << " " << job.phase << " " << job.quality << " " << tag
           << ".in " << tag << ".posr " << tag << ".posb " << tag << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/rb_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));

  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "format " << job.format << " phase " << job.phase << " quality "
                                    << job.quality << " " << RBSetupName(job.setup));
    auto* src = static_cast<DevelopSourceForTests*>(sources[j].PeekContents());
    const int32_t bytes = src->m_Bytes;
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want.size(), src->m_Pixels.size());
    VekEISFilterRB* stage = stages[j].get();
    const std::vector<unsigned char> whole = PullRB(stage, _VEKZRECT{0, 0, kWidth, kHeight}, bytes);
    ASSERT_EQ(want.size(), whole.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], whole[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth;
    EXPECT_EQ(job.phase <= 3, want != src->m_Pixels) << "the Bayer layouts and RGB are corrected, others pass";
    // A part at an odd corner: its rows start on other colours, and the conversions stay
    // those of the whole image.
    const _VEKZRECT part{5, 3, 33, 26};
    const std::vector<unsigned char> got = PullRB(stage, part, bytes);
    const int32_t partWidth = part.right - part.left;
    for (int32_t y = part.top; y < part.bottom; ++y)
      for (int32_t x = part.left; x < part.right; ++x)
        for (int32_t b = 0; b < bytes; ++b)
          ASSERT_EQ(want[static_cast<size_t>((y * kWidth + x) * bytes + b)],
                    got[static_cast<size_t>(((y - part.top) * partWidth + (x - part.left)) * bytes + b)])
              << "part x " << x << " y " << y;
    stage->SetSrc(nullptr);
  }
}

// A radial chart: rings of period 14 pixels about the centre, in every channel.
double RBRing(double r) { return 30000.0 + 25000.0 * std::cos(2.0 * M_PI * r / 14.0); }

// The magnification k that best explains out(p) = chart(k |p - c|) over the chosen pixels.
template <class Sample>
double FitMagnification(int32_t width, int32_t height, double cx, double cy, Sample&& sample) {
  double best = 0, bestError = 1e300;
  for (int32_t step = -200; step <= 200; ++step) {
    const double k = 1.0 + step * 0.00005;
    double error = 0;
    for (int32_t y = 8; y < height - 8; ++y)
      for (int32_t x = 8; x < width - 8; ++x) {
        double value = 0;
        if (!sample(x, y, &value)) continue;
        const double d = value - RBRing(k * std::hypot(x - cx, y - cy));
        error += d * d;
      }
    if (error < bestError) {
      bestError = error;
      best = k;
    }
  }
  return best;
}

TEST(RBStage, SetRBFactMagnifiesRedAndBlueOnARadialChart) {
  constexpr int32_t kWidth = 240, kHeight = 180;
  const double cx = kWidth / 2, cy = kHeight / 2;
  for (int32_t format : {17, 48})
    for (int32_t quality : {3, 5}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " quality " << quality);
      VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), format));
      auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
      const int32_t values = format == 17 ? 1 : 3;
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
          for (int32_t k = 0; k < values; ++k)
            reinterpret_cast<uint16_t*>(src->PixelAt(x, y))[k] =
                static_cast<uint16_t>(std::lround(RBRing(std::hypot(x - cx, y - cy))));
      VekEISFilterRB stage;
      ASSERT_EQ(0, stage.SetZoomQuality(quality));
      ASSERT_EQ(0, stage.SetSrc(src));
      ASSERT_EQ(0, stage.SetRBFact(0.001, -0.001));
      const std::vector<unsigned char> out = PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, src->m_Bytes);
      const uint16_t* pixels = reinterpret_cast<const uint16_t*>(out.data());
      // Red: format 17 phase 0 has red at even columns of even rows; format 48 channel 2.
      const double red = FitMagnification(kWidth, kHeight, cx, cy, [&](int32_t x, int32_t y, double* v) {
        if (format == 17 && ((x | y) & 1) != 0) return false;
        *v = pixels[(y * kWidth + x) * values + (format == 17 ? 0 : 2)];
        return true;
      });
      const double blue = FitMagnification(kWidth, kHeight, cx, cy, [&](int32_t x, int32_t y, double* v) {
        if (format == 17 && ((x & y) & 1) == 0) return false;
        *v = pixels[(y * kWidth + x) * values];
        return true;
      });
      EXPECT_NEAR(1.002, red, 0.0002);
      EXPECT_NEAR(0.998, blue, 0.0002);
      if (format == 48) {
        for (int32_t i = 0; i < kWidth * kHeight; ++i)
          ASSERT_EQ(reinterpret_cast<const uint16_t*>(src->m_Pixels.data())[3 * i + 1], pixels[3 * i + 1]) << i;
      }
      stage.SetSrc(nullptr);
    }
}

TEST(RBStage, SetLinearScalesWithTheRadius) {
  constexpr int32_t kWidth = 60, kHeight = 40;
  VekZObjContainer<VekEImageServer> holder(MakeRBImage(kWidth, kHeight, 17, 3));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  VekEISFilterRB stage;
  ASSERT_EQ(0, stage.SetSrc(src));
  // Factor 0: no correction, the image back exactly.
  const double zero = 0.0, one = 1.0;
  ASSERT_EQ(0, stage.SetLinear(1.0, 1.0, &zero, &zero));
  EXPECT_EQ(src->m_Pixels, PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, 2));
  ASSERT_EQ(0, stage.SetLinear(1.0, 1.0, nullptr, nullptr));
  EXPECT_EQ(src->m_Pixels, PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, 2));
  // Factor 1: 1.01 at the corners, 1.005 half way.
  ASSERT_EQ(0, stage.SetLinear(1.0, 1.0, &one, &one));
  EXPECT_EQ(1.0, stage.m_LinearFactR);
  const _VEKZVECTOR2 c{kWidth / 2.0, kHeight / 2.0};
  for (const VekZDistortionCnv* cnv : {&stage.m_CnvR, &stage.m_CnvB}) {
    for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{0, 0}, _VEKZVECTOR2{kWidth, kHeight}, _VEKZVECTOR2{0, kHeight}}) {
      const _VEKZVECTOR2 s = cnv->PointDst2Src(p);
      EXPECT_NEAR(1.01, (s.x - c.x) / (p.x - c.x), 1e-4);
      EXPECT_NEAR(1.01, (s.y - c.y) / (p.y - c.y), 1e-4);
      int32_t xs = 0, ys = 0;
      cnv->CnvDst2SrcINT(&xs, &ys, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
      EXPECT_NEAR(s.x, xs / 65536.0, 0.01);
      EXPECT_NEAR(s.y, ys / 65536.0, 0.01);
    }
    const _VEKZVECTOR2 half{c.x + kWidth / 4.0, c.y + kHeight / 4.0};
    const _VEKZVECTOR2 s = cnv->PointDst2Src(half);
    EXPECT_NEAR(1.005, (s.x - c.x) / (half.x - c.x), 1e-4);
  }
  EXPECT_NE(src->m_Pixels, PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, 2));
  stage.SetSrc(nullptr);
}

// Magnified red reads left of the image: the weights extrapolate from the dark first columns
// into the brighter ones (mosaic and RGB pixels alike) and the value falls below 0, which must
// store 0 (not a wrapped, bright sample). The six-tap path blends where its samples lie within
// 32 of each other.
TEST(RBStage, ANegativeExtrapolationStoresZero) {
  constexpr int32_t kSize = 32;
  struct Case {
    int32_t format, quality;
    uint16_t bright;
  };
  const Case cases[] = {{17, 3, 30}, {17, 3, 60000}, {47, 3, 30}, {47, 4, 60000}, {17, 5, 30},
                        {47, 5, 30},  {48, 3, 30},    {48, 4, 60000}, {48, 5, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " quality " << c.quality << " bright " << c.bright);
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, kSize, kSize), c.format));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    const int32_t values = c.format == 17 ? 1 : 3;
    // The dark columns: the first photosite of each colour (columns 0 and 1 of a mosaic,
    // column 0 of RGB pixels), so the weights extrapolate from it into a bright neighbour.
    const int32_t dark = c.format == 48 ? 1 : 2;
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x)
        for (int32_t k = 0; k < values; ++k)
          reinterpret_cast<uint16_t*>(src->PixelAt(x, y))[k] = x < dark ? 0 : c.bright;
    VekEISFilterRB stage;
    ASSERT_EQ(0, stage.SetZoomQuality(c.quality));
    ASSERT_EQ(0, stage.SetSrc(src));
    ASSERT_EQ(0, stage.SetRBFact(0.02, 0.0));  // red 1.04: column 0 reads column -0.64
    const std::vector<unsigned char> out = PullRB(&stage, _VEKZRECT{0, 0, kSize, kSize}, src->m_Bytes);
    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(out.data());
    for (int32_t y = 0; y < kSize; y += 2)
      for (int32_t k = 0; k < values; ++k) ASSERT_EQ(0, pixels[y * kSize * values + k]) << "row " << y;
    stage.SetSrc(nullptr);
  }
}

TEST(RBStage, GreensAndOtherLayoutsPassUnchanged) {
  constexpr int32_t kWidth = 24, kHeight = 20;
  for (int32_t format : {17, 47})
    for (int32_t phase : {0, 3, 4, 7, 8, 11, 12})
      for (int32_t quality : {3, 5}) {
        SCOPED_TRACE(testing::Message() << "format " << format << " phase " << phase << " quality " << quality);
        VekZObjContainer<VekEImageServer> holder(MakeRBImage(kWidth, kHeight, format, 5));
        auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
        src->m_ColorAddress = phase;
        VekEISFilterRB stage;
        ASSERT_EQ(0, stage.SetZoomQuality(quality));
        ASSERT_EQ(0, stage.SetSrc(src));
        ASSERT_EQ(0, stage.SetRBFact(0.03, -0.03));
        const std::vector<unsigned char> out = PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, src->m_Bytes);
        const int32_t bytes = src->m_Bytes;
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < kWidth; ++x) {
            const int32_t c = VekEISFilterRB::ColorAddressAt(x, y, phase);
            if (c == 0 || c == 3) continue;
            const size_t at = static_cast<size_t>((y * kWidth + x) * bytes);
            ASSERT_EQ(0, std::memcmp(&src->m_Pixels[at], &out[at], static_cast<size_t>(bytes))) << x << "," << y;
          }
        stage.SetSrc(nullptr);
      }
}

TEST(RBStage, NoCorrectionGivesTheSourceAtEveryQuality) {
  constexpr int32_t kWidth = 30, kHeight = 22;
  for (int32_t format : {17, 47, 48})
    for (int32_t quality : {3, 4, 5}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " quality " << quality);
      VekZObjContainer<VekEImageServer> holder(MakeRBImage(kWidth, kHeight, format, 8));
      auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
      VekEISFilterRB stage;
      ASSERT_EQ(0, stage.SetZoomQuality(quality));
      ASSERT_EQ(0, stage.SetSrc(src));
      VekZCnvPolyLine curve;
      const _VEKZVECTOR2 points[2] = {{0, 0.3}, {1, 0.5}};
      curve.SetPoint(points, 2, 0);
      // An adoption factor within 1e-10 of 0, and empty curves.
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(0, pass == 0 ? stage.Set(1e-11, -1e-11, &curve, &curve) : stage.Set(1.0, 1.0, nullptr, nullptr));
        const std::vector<unsigned char> out = PullRB(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, src->m_Bytes);
        if (format != 47) {
          EXPECT_EQ(src->m_Pixels, out) << "pass " << pass;
        } else {
          // The third value of red and blue photosites becomes the first.
          for (int32_t i = 0; i < kWidth * kHeight; ++i) {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(src->m_Pixels.data()) + 3 * i;
            const uint16_t* got = reinterpret_cast<const uint16_t*>(out.data()) + 3 * i;
            const int32_t c = VekEISFilterRB::ColorAddressAt(i % kWidth, i / kWidth, 0);
            ASSERT_EQ(in[0], got[0]) << i;
            ASSERT_EQ(in[1], got[1]) << i;
            ASSERT_EQ((c == 0 || c == 3) ? in[0] : in[2], got[2]) << i;
          }
        }
      }
      stage.SetSrc(nullptr);
    }
}

TEST(RBStage, SettersRefusalsAndWindow) {
  VekEISFilterRB stage;
  // Without a source the setter fails and both planes are left uncorrected.
  EXPECT_EQ(-1, stage.SetRBFact(0.01, 0.01));
  EXPECT_EQ(0, stage.m_CurveR.GetCount());
  EXPECT_EQ(0.0, stage.m_AdoptFactR);
  EXPECT_EQ(0.0, stage.m_AdoptFactB);
  const double v = 3;
  EXPECT_EQ(-1, stage.SetLinear(1, 1, &v, &v));
  EXPECT_EQ(3.0, stage.m_LinearFactR) << "kept even on failure";
  EXPECT_EQ(-1, stage.CalcRBPolyLine(nullptr, 1));
  VekZCnvPolyLine line;
  ASSERT_EQ(0, stage.CalcRBPolyLine(&line, 5));
  ASSERT_EQ(3, line.GetCount());
  EXPECT_DOUBLE_EQ(0.1, line.GetPoint(2).y);

  VekZObjContainer<VekEImageServer> rgb32(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 32));
  EXPECT_EQ(-1, stage.SetSrc(rgb32.PeekContents()));
  EXPECT_EQ(nullptr, stage.GetSrc());
  VekZObjContainer<VekEImageServer> holder(MakeRBImage(40, 30, 48, 1));
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  EXPECT_EQ(3560, stage.GetObjectType());
  ASSERT_EQ(0, stage.SetRBFact(0.02, -0.01));
  EXPECT_EQ(1.0, stage.m_AdoptFactR);
  EXPECT_GT(stage.m_CurveR.GetCount(), 1);
  // An empty rectangle.
  const _VEKZRECT empty{5, 5, 5, 9};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
  // The margins: the largest displacement (0.04 x 25 = 1 pixel at the corner) plus 4, and 4
  // more at qualities 4 and 5.
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 40, 30}, 6, &out));
  EXPECT_EQ(4, stage.m_SrcMarginX);
  EXPECT_EQ(4, stage.m_SrcMarginY);
  stage.SetZoomQuality(4);
  ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 40, 30}, 6, &out));
  EXPECT_EQ(8, stage.m_SrcMarginX);
  // Skipped rows count: the rows after them are those of their own position.
  const std::vector<unsigned char> whole = PullRB(&stage, _VEKZRECT{0, 0, 40, 30}, 6);
  const _VEKZRECT all{0, 0, 40, 30};
  ASSERT_EQ(0, stage.OpenSequentialRead(&all, nullptr));
  std::vector<unsigned char> row(40 * 6);
  for (int32_t y = 0; y < 30; ++y) {
    const bool skip = y % 3 == 1;
    ASSERT_EQ(0, stage.GetLine(skip ? nullptr : row.data())) << y;
    if (!skip) {
      ASSERT_EQ(0, std::memcmp(row.data(), &whole[static_cast<size_t>(y) * 40 * 6], row.size())) << y;
    }
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
  stage.SetSrc(nullptr);
}

TEST(RBStage, TheDisplacementEstimateFindsTheLargestShift) {
  VekZDistortionCnv cnv;
  ASSERT_EQ(0, cnv.Set(100.0 * 100.0 + 80.0 * 80.0, _VEKZVECTOR2{50, 40}, nullptr, 0.0, 1.1, 0.0, nullptr));
  double minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
  VekEISFilterDistortion::CalcSrcReferenceArea(cnv, VekZRectW(0, 0, 100, 80), &minDx, &maxDx, &minDy, &maxDy);
  // Zoom 1.1 about (50, 40): a point moves by 0.1 of its offset.
  EXPECT_NEAR(-5.0, minDx, 1e-9);
  EXPECT_NEAR(5.0, maxDx, 1e-9);
  EXPECT_NEAR(-4.0, minDy, 1e-9);
  EXPECT_NEAR(4.0, maxDy, 1e-9);
  VekZListTemplate<VekZVector2> list;
  EXPECT_EQ(-1.0, VekEISFilterDistortion::CalcNearestLen2(VekZVector2(0, 0), list));
  EXPECT_EQ(-1.0, VekEISFilterDistortion::CalcFarestLen2(VekZVector2(0, 0), list));
  // A circle of radius 30 about (50, 40) on the rectangle: its four axis points, and none of
  // the edges (the nearest edge is 40 away).
  VekEISFilterDistortion::AddTracerPoint(&list, _VEKZVECTOR2{50, 40}, 30.0, VekZRectW(0, 0, 100, 80));
  EXPECT_EQ(4, list.GetNum());
  EXPECT_DOUBLE_EQ(900.0, VekEISFilterDistortion::CalcNearestLen2(VekZVector2(50, 40), list));
  // Radius 45: crossing the top and bottom edges twice each.
  list.DelAll();
  VekEISFilterDistortion::AddTracerPoint(&list, _VEKZVECTOR2{50, 40}, 45.0, VekZRectW(0, 0, 100, 80));
  EXPECT_EQ(2 + 4, list.GetNum());
  EXPECT_NEAR(45.0 * 45.0, VekEISFilterDistortion::CalcFarestLen2(VekZVector2(50, 40), list), 1e-9);
}

// A develop source with a key of its own.
class KeyedRBSourceForTests : public DevelopSourceForTests {
 public:
  KeyedRBSourceForTests() : DevelopSourceForTests(VekZRect(0, 0, 16, 12), 17) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key != nullptr) key->SetINT32(1234);
    return 0;
  }
};

TEST(RBStage, KeysFollowTheSetters) {
  VekZObjContainer<VekEImageServer> holder(new KeyedRBSourceForTests);
  VekEISFilterRB stage;
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, stage.SetRBFact(0.01, 0.01));
  const auto keyOf = [&stage] {
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
    return key;
  };
  const VekZCacheManKey first = keyOf();
  EXPECT_EQ(first, keyOf());
  // The quality is folded when the key is built, and a later change alone keeps the key.
  stage.SetZoomQuality(5);
  EXPECT_EQ(first, keyOf());
  ASSERT_EQ(0, stage.SetRBFact(0.01, 0.01));
  const VekZCacheManKey withQuality = keyOf();
  EXPECT_NE(first, withQuality);
  ASSERT_EQ(0, stage.SetRBFact(0.01, 0.02));
  EXPECT_NE(withQuality, keyOf());
  // The linear factors are not folded: the same curves give the same key.
  const double a = 1, b = 2;
  ASSERT_EQ(0, stage.SetLinear(2.0, 2.0, &a, &b));
  const VekZCacheManKey linear = keyOf();
  VekZCnvPolyLine red, blue;
  stage.CalcRBPolyLine(&red, 1);
  stage.CalcRBPolyLine(&blue, 2);
  ASSERT_EQ(0, stage.Set(2.0, 2.0, &red, &blue));
  EXPECT_EQ(linear, keyOf());
  // The changed area grows by the margins of the last pull.
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 16, 12}, 2, &out));
  ASSERT_GT(stage.m_SrcMarginX, 0);
  VekZCacheManKey key, area(77);
  VekZRect rect(4, 4, 8, 8);
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &area, &rect));
  EXPECT_NE(VekZCacheManKey(77), area);
  EXPECT_EQ(VekZRect(4 - stage.m_SrcMarginX, 4 - stage.m_SrcMarginY, 8 + stage.m_SrcMarginX, 8 + stage.m_SrcMarginY),
            rect);
  stage.SetSrc(nullptr);
  VekZCacheManKey none;
  EXPECT_EQ(-1, stage.GetCacheManKey(&none, nullptr, nullptr));
}

}  // namespace

// The eight- and the sixteen-photosite groups of the 16-bit mosaic's bilinear row against the
// one-photosite form, byte for byte: the four phases, the three setups and strong factors of
// both signs (photosites near the border reach past the image, where a group falls back to
// smaller groups or one by one and extrapolations below 0 store 0), red magnified about twice
// (eight photosites then spread over up to 30 columns, sixteen beyond the 60 a group of sixteen
// takes), whole images and rectangles that start at odd columns and rows, widths that leave
// every remainder of both steps, rows of a wide image whose mapped points come in several runs,
// and a wide image whose rows of sixteen photosites cross from one row of their colour to the
// next (the factors bend the rows by several rows across it). Without AVX-512 BW the sixteen
// form is the eight form.
TEST(RBStage, EightPhotositeGroupsEqualTheOnePhotositeForm) {
  constexpr int32_t kWidth = 61, kHeight = 43, kWide = 301;
  struct Image {
    int32_t width, height;
    std::vector<_VEKZRECT> rects;
  };
  const Image images[] = {
      {kWidth, kHeight, {{0, 0, kWidth, kHeight}, {5, 3, 58, 40}, {1, 2, 18, 9}, {0, 0, 15, 4}, {7, 1, 37, 6}}},
      {kWide, 9, {{0, 0, kWide, 9}, {3, 1, 300, 8}}},
      {400, 48, {{0, 0, 400, 48}, {9, 5, 391, 44}, {0, 0, 33, 3}, {2, 0, 98, 48}}}};
  // The one-photosite form, the eight-photosite groups alone, and the sixteen-photosite ones.
  struct Form {
    uint8_t noVector, sixteen;
  };
  const Form forms[] = {{1, 0}, {0, 0}, {0, 1}};
  struct Factors {
    double r, b;
  };
  const Factors strong[] = {{0.03, -0.03}, {-0.04, 0.05}, {0.0, 0.0}, {0.52, -0.3}};
  for (const Image& image : images)
    for (int32_t phase : {0, 1, 2, 3})
      for (int32_t setup = 0; setup < 7; ++setup)
        for (const _VEKZRECT& rect : image.rects) {
          SCOPED_TRACE(testing::Message() << "phase " << phase << " setup " << setup << " rect " << rect.left << ","
                                          << rect.top << "," << rect.right << "," << rect.bottom);
          VekZObjContainer<VekEImageServer> holder(
              MakeRBImage(image.width, image.height, 17, 11u + static_cast<uint32_t>(setup)));
          auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
          src->m_ColorAddress = phase;
          std::vector<unsigned char> out[3];
          for (int form = 0; form < 3; ++form) {
            VekEISFilterRB stage;
            stage.m_bNoVectorPixels = forms[form].noVector;
            stage.m_bSixteenPhotosites = forms[form].sixteen;
            ASSERT_EQ(0, stage.SetSrc(src));
            if (setup < 3) {
              ASSERT_EQ(0, ApplyRBSetup(&stage, static_cast<RBSetup>(setup)));
            } else {
              ASSERT_EQ(0, stage.SetRBFact(strong[setup - 3].r, strong[setup - 3].b));
            }
            out[form] = PullRB(&stage, rect, src->m_Bytes);
            stage.SetSrc(nullptr);
          }
          for (int form = 1; form < 3; ++form) {
            SCOPED_TRACE(form == 1 ? "eight-photosite groups" : "sixteen-photosite groups");
            ASSERT_EQ(out[0].size(), out[form].size());
            for (size_t k = 0; k < out[0].size(); k += 2)
              ASSERT_TRUE(out[0][k] == out[form][k] && out[0][k + 1] == out[form][k + 1])
                  << "photosite " << k / 2 << " of the rectangle: " << (out[0][k] + 256 * out[0][k + 1])
                  << " against " << (out[form][k] + 256 * out[form][k + 1]);
          }
        }
}

// The every-other run against every other point of the whole line, over spans that cross the
// runs' ends: a radial conversion (the converter's every-other rule) and a keystone one, which
// the rule refuses (every pixel mapped, every other kept); lines that start at odd and even
// pixels.
TEST(RBStage, EveryOtherRunEqualsEveryOtherPointOfTheLine) {
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
  const double w = 900, h = 600;
  const VekZVector2 from[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  const VekZVector2 to[4] = {{20, 5}, {w - 10, 0}, {w, h}, {0, h - 15}};
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(from, to));
  for (const bool keystone : {false, true}) {
    VekZDistortionCnv cnv;
    ASSERT_EQ(0, cnv.Set(w * w + h * h, {w / 2, h / 2}, &curve, 0.9, 1.0, keystone ? 0.02 : 0.0,
                         keystone ? &affin : nullptr));
    for (const int32_t first : {-37, 0, 1, 300}) {
      SCOPED_TRACE(testing::Message() << (keystone ? "keystone" : "radial") << ", first pixel " << first);
      constexpr int32_t kEntries = 300;
      std::vector<_VEKZPOINT> line(2 * kEntries - 1);
      cnv.CnvDst2SrcINT(line.data(), first, 111, 2 * kEntries - 1, 0);
      VekEDistortionEveryOtherRun run(&cnv, first, 111, kEntries);
      for (int32_t k = 0; k < kEntries; k += 7) {
        const int32_t n = std::min(8, kEntries - k);
        const _VEKZPOINT* p = run.Span(k, n);
        for (int32_t j = 0; j < n; ++j)
          ASSERT_TRUE(p[j].x == line[2 * (k + j)].x && p[j].y == line[2 * (k + j)].y) << "entry " << k + j;
      }
    }
  }
}
