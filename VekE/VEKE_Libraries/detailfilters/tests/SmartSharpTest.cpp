// The three smart-sharpening stages against the numpy model (tests/model/smartsharp_model.py)
// on a 48-bit image and on the Gaussian pairs with and without the inverse; then the edge
// cases as tables (flat image, a hot pixel, an adjacent pair, the negative mid gain, colour
// mix, clamping), the first stage's blur checks, formats and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterGaussian.h"
#include "VekEDetailSimd.h"
#include "VekEISFilterSmartSharp3.h"
#include "VekERegion.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

std::string SharpModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_sharp_XXXXXX");
  return folder;
}

std::vector<unsigned char> SharpReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A 48-bit source with a white level of 65535.
std::unique_ptr<MemorySourceForTests> SharpSource(int32_t w, int32_t h) {
  auto src = std::make_unique<MemorySourceForTests>(VekZRect(0, 0, w, h), PF::PF_48);
  src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  return src;
}

uint16_t* SharpPixel(MemorySourceForTests* src, int32_t x, int32_t y) {
  return reinterpret_cast<uint16_t*>(src->m_Pixels.data()) + (static_cast<size_t>(y) * src->m_Rect.Width() + x) * 3;
}

// Gradients, an edge, noise, hot and dark dots and an adjacent bright pair.
void FillSharpImage(MemorySourceForTests* src, uint32_t seed) {
  const int32_t w = static_cast<int32_t>(src->m_Rect.Width()), h = static_cast<int32_t>(src->m_Rect.Height());
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        int32_t v = 8000 + 400 * x + 150 * y + 1000 * c + static_cast<int32_t>(rng() % 601) - 300;
        if (x > 2 * w / 3) v += 25000;
        SharpPixel(src, x, y)[c] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
      }
  for (int32_t c = 0; c < 3; ++c) {
    SharpPixel(src, 5, 5)[c] = 65535;
    SharpPixel(src, 9, 12)[c] = 0;
    SharpPixel(src, 14, 7)[c] = 50000;
    SharpPixel(src, 15, 7)[c] = 50000;
  }
}

struct SharpParams {
  int32_t mid;
  double low;
  int32_t high, lowGain, highGain, midNeg, mix;
  double dot;
  int32_t invert;
  int32_t white;  // -1: from the source
};

// The chain for one mode: the first stage reads the image ("48") or a Gaussian pair of sigma
// 0.7 without ("blur") or with ("inverse") the inverse kernel.
struct SharpChain {
  std::unique_ptr<VekEISFilterGaussianPreprocess> h, v;
  std::unique_ptr<VekEISFilterSmartSharp3First> first;
  std::unique_ptr<VekEISFilterSmartSharp3Second> second;
  std::unique_ptr<VekEISFilterSmartSharp3> third;
};

SharpChain MakeSharpChain(VekEImageServer* src, const std::string& mode, const SharpParams& p) {
  SharpChain c;
  VekEImageServer* prev = src;
  c.first = std::make_unique<VekEISFilterSmartSharp3First>();
  if (mode != "48") {
    const uint8_t inverse = mode == "inverse" ? 1 : 0;
    c.h = std::make_unique<VekEISFilterGaussianPreprocess>();
    c.v = std::make_unique<VekEISFilterGaussianPreprocess>();
    EXPECT_EQ(0, c.h->Set(0.7, 0, -1, 0.005, 2.718281828459045, inverse));
    EXPECT_EQ(0, c.v->Set(0.7, 1, -1, 0.005, 2.718281828459045, inverse));
    EXPECT_EQ(0, c.h->SetAdoptive(-1, 0));
    EXPECT_EQ(0, c.v->SetAdoptive(-1, 0));
    EXPECT_EQ(0, c.h->SetSrc(prev));
    EXPECT_EQ(0, c.v->SetSrc(c.h.get()));
    prev = c.v.get();
    c.first->SetUseInverse(inverse);
  }
  EXPECT_EQ(0, c.first->SetSrc(prev));
  c.second = std::make_unique<VekEISFilterSmartSharp3Second>();
  EXPECT_EQ(0, c.second->SetSrc(c.first.get()));
  c.second->SetDotRemoveLevel(p.dot, p.invert);
  c.second->m_WhiteLevel = p.white;
  c.third = std::make_unique<VekEISFilterSmartSharp3>();
  EXPECT_EQ(0, c.third->SetSrc(c.second.get()));
  c.third->SetParameterSmartSharp(p.mid, p.low, p.high, p.lowGain, p.highGain, p.midNeg, p.mix);
  c.third->m_WhiteLevel = p.white;
  return c;
}

std::string SharpTaps(const VekEISFilterGaussianPreprocess& s) {
  std::string t = std::string("p:") + (s.m_bVertical ? "1" : "0") + ":-1:0:";
  for (int32_t i = 0; i < s.m_Filter.GetCount(); ++i) t += (i ? "," : "") + std::to_string(s.m_Filter.Tap(i));
  return t;
}

class SmartSharp : public ServerEnvForTests {
 protected:
  // Reads the whole of stage with its monitoring on: its lines to lines, its monitoring image
  // to monitor.
  void ReadMonitored(VekEImageServer* stage, int32_t width, int32_t height, std::vector<unsigned char>* lines,
                     std::vector<unsigned char>* monitor) {
    ASSERT_EQ(0, stage->SetMonitoring(1));
    ASSERT_EQ(0, ReadLines(stage, nullptr, width, height, lines));
    VekZObjContainer<VekZTccb> result;
    ASSERT_EQ(0, stage->GetMonitoringResult(&result));
    VekZObjContainer<VekZTccb>::Reference image = result.LockForReference(0);
    ASSERT_NE(nullptr, image.Get());
    *monitor = ReadTccb(image.Get(), VekZRect(0, 0, width, height));
  }
};

TEST_F(SmartSharp, StagesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(SharpModelFolder().empty());
  const SharpParams params[] = {
      {384, 2.5, 200, 128, 128, -1, 0, 1.0, 10, -1},
      {512, 0.0, 40, 0, 64, 200, 128, 0.2, 0, 60000},
      {300, 6.0, 400, 300, 20, 100, 256, 5.0, 100, 40000},
      {1024, 1.25, 100, -200, 512, 0, 300, 3.0, 1000, -1},
  };
  constexpr int32_t kW = 37, kH = 29;
  struct Job {
    std::string name;
    std::unique_ptr<MemorySourceForTests> src;
    SharpChain chain;
  };
  std::vector<Job> jobs;
  const std::string base = SharpModelFolder() + "/s";
  std::ofstream list(base + ".jobs");
  uint32_t seed = 11;
  for (const char* mode : {"48", "blur", "inverse"})
    for (const SharpParams& p : params) {
      Job job;
      job.name = std::string(mode) + " params " + std::to_string(jobs.size() % 4);
      job.src = SharpSource(kW, kH);
      FillSharpImage(job.src.get(), ++seed);
      job.chain = MakeSharpChain(job.src.get(), mode, p);
      std::vector<unsigned char> bytes;
      // The open sets the gain and the default white levels.
      ASSERT_EQ(0, ReadLines(job.chain.third.get(), nullptr, kW, kH, &bytes)) << job.name;
      const std::string tag = base + "_" + std::to_string(jobs.size());
      std::ofstream(tag + ".in", std::ios::binary)
          .write(reinterpret_cast<const char*>(job.src->m_Pixels.data()), static_cast<std::streamsize>(job.src->m_Pixels.size()));
      char low[64];
      std::snprintf(low, sizeof low, "%.17g %d", p.dot, p.invert);
      char lowT[32];
      std::snprintf(lowT, sizeof lowT, "%.17g", p.low);
      list << kW << " " << kH << " " << tag << ".in " << tag << ".out " << mode << " " << job.chain.first->m_Gain << " "
           << job.chain.first->m_GainOffset << " " << job.chain.second->m_WhiteLevel << " " << low << " " << p.mid << " "
           << lowT << " " << p.high << " " << p.lowGain << " " << p.highGain << " " << p.midNeg << " " << p.mix;
      if (job.chain.h) list << " " << SharpTaps(*job.chain.h) << " " << SharpTaps(*job.chain.v);
      list << "\n";
      EXPECT_EQ(job.chain.second->m_WhiteLevel, job.chain.third->m_WhiteLevel);
      EXPECT_EQ(p.white < 0 ? 65535 : p.white, job.chain.second->m_WhiteLevel);
      jobs.push_back(std::move(job));
    }
  list.close();
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/smartsharp_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(jobs[j].name);
    const std::string tag = base + "_" + std::to_string(j) + ".out";
    const VekEImageServer* stages[3] = {jobs[j].chain.first.get(), jobs[j].chain.second.get(), jobs[j].chain.third.get()};
    for (int32_t s = 0; s < 3; ++s) {
      SCOPED_TRACE(testing::Message() << "stage " << s + 1);
      const std::vector<unsigned char> want = SharpReadBytes(tag + "." + std::to_string(s + 1));
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ReadLines(const_cast<VekEImageServer*>(stages[s]), nullptr, kW, kH, &got));
      ASSERT_EQ(want.size(), got.size());
      const int32_t bytes = stages[s]->GetPixelBytes();
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % kW << " y " << (i / bytes) / kW << " byte " << i % bytes;
    }
  }
}

// One channel's 4025 fields of a pull of the second stage.
struct SharpDot {
  int16_t detail, removed;
};
SharpDot DotAt(const std::vector<unsigned char>& px, int32_t w, int32_t x, int32_t y, int32_t c) {
  SharpDot d;
  std::memcpy(&d.detail, &px[(static_cast<size_t>(y) * w + x) * 18 + 6 + 2 * c], 2);
  std::memcpy(&d.removed, &px[(static_cast<size_t>(y) * w + x) * 18 + 12 + 2 * c], 2);
  return d;
}

TEST_F(SmartSharp, FlatImagePassesUnchanged) {
  auto src = SharpSource(12, 9);
  for (size_t i = 0; i < src->m_Pixels.size() / 2; ++i) reinterpret_cast<uint16_t*>(src->m_Pixels.data())[i] = 31000;
  for (const char* mode : {"48", "blur", "inverse"}) {
    SCOPED_TRACE(mode);
    SharpChain c = MakeSharpChain(src.get(), mode, {600, 0.5, 100, 256, 256, -1, 0, 0.1, 0, -1});
    std::vector<unsigned char> dots, out;
    ASSERT_EQ(0, ReadLines(c.second.get(), nullptr, 12, 9, &dots));
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x)
        for (int32_t ch = 0; ch < 3; ++ch) {
          EXPECT_EQ(0, DotAt(dots, 12, x, y, ch).detail);
          EXPECT_EQ(0, DotAt(dots, 12, x, y, ch).removed);
        }
    ASSERT_EQ(0, ReadLines(c.third.get(), nullptr, 12, 9, &out));
    EXPECT_EQ(0, std::memcmp(out.data(), src->m_Pixels.data(), out.size()));
  }
}

// A hot pixel 1000 above a flat field: detail g = 20 x 1000; its eight neighbours have a detail
// of -1000 each, so max2 = -1000: the dot is flattened to max2 when g - max2 < T2, else inverted
// to max(2 max2 + T2 - g, -g); a value of the other sign is remembered as removed.
TEST_F(SmartSharp, HotPixelIsInvertedAndAdjacentPairStillCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> hot;
    int32_t invert;
    bool dot;
  };
  const Case cases[] = {
      {"single hot pixel, T2 0", {{6, 5}}, 0, true},
      {"single hot pixel, T2 of 1000/4096", {{6, 5}}, 1000, true},
      {"adjacent pair", {{6, 5}, {7, 5}}, 0, true},
      {"three in a row: the middle has two neighbours as bright", {{5, 5}, {6, 5}, {7, 5}}, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto src = SharpSource(14, 11);
    for (size_t i = 0; i < src->m_Pixels.size() / 2; ++i) reinterpret_cast<uint16_t*>(src->m_Pixels.data())[i] = 20000;
    for (const auto& [x, y] : k.hot)
      for (int32_t c = 0; c < 3; ++c) SharpPixel(src.get(), x, y)[c] = 21000;
    SharpChain chain = MakeSharpChain(src.get(), "48", {256, 0.0, 0, 0, 256, -1, 0, 0.01, k.invert, 65535});
    std::vector<unsigned char> details, dots;
    ASSERT_EQ(0, ReadLines(chain.first.get(), nullptr, 14, 11, &details));
    ASSERT_EQ(0, ReadLines(chain.second.get(), nullptr, 14, 11, &dots));
    const int32_t t2 = 65535 * k.invert * 20 / 4096;
    int16_t g;
    std::memcpy(&g, &details[(5 * 14 + 6) * 12 + 6], 2);
    const SharpDot d = DotAt(dots, 14, 6, 5, 0);
    if (k.hot.size() == 1) {
      EXPECT_EQ(20 * 1000, g);
      const int32_t max2 = -1000;
      const int32_t want = g - max2 < t2 ? max2 : std::max(2 * max2 + t2 - g, -static_cast<int32_t>(g));
      EXPECT_EQ(want, d.detail);
      EXPECT_EQ(want < 0 ? -want : 0, d.removed);
    }
    if (k.dot) {
      EXPECT_LT(d.detail, g) << "treated as a dot";
    } else {
      int16_t mid;
      std::memcpy(&mid, &details[(5 * 14 + 6) * 12 + 6], 2);
      EXPECT_EQ(mid, d.detail) << "left alone";
    }
  }
}

// A source of hand-made records of kWords signed 16-bit words a pixel in the given format:
// 4025 (unblurred values, details, removed dots) for the third stage, 4024 (unblurred values,
// details) for the second.
template <int32_t kWords, VekEImageTypeDefine::_PIXEL_FORMAT kFormat>
class SharpRecordSource : public StubServerForTests {
 public:
  SharpRecordSource(int32_t w, int32_t h) {
    m_Rect = VekZRect(0, 0, w, h);
    m_Format = kFormat;
    m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    m_Px.assign(static_cast<size_t>(w) * h * kWords, 0);
  }
  int32_t GetPixelBytes() const override { return 2 * kWords; }
  int32_t GetPixelBits() const override { return 16 * kWords; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Open = CalcDefaultRect(rect, 0);
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr) {
      auto* out = static_cast<int16_t*>(dst);
      for (int32_t x = m_Open.left; x < m_Open.right; ++x, out += kWords)
        std::memcpy(out, &m_Px[(static_cast<size_t>(m_Y) * m_Rect.Width() + x) * kWords], 2 * kWords);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }
  int16_t* At(int32_t x, int32_t y) { return &m_Px[(static_cast<size_t>(y) * m_Rect.Width() + x) * kWords]; }
  std::vector<int16_t> m_Px;
  VekZRect m_Open;
  int32_t m_Y = 0;
};
using SharpDotsSource = SharpRecordSource<9, VekEImageTypeDefine::PF_CNR_PRIVATE_5>;
using SharpDetailSource = SharpRecordSource<6, VekEImageTypeDefine::PF_CNR_PRIVATE_4>;

// Details for the second stage (unblurred values anywhere in 16 bits): "random" around the
// dot levels, "extremes" half of them at the 16-bit limits, "spikes" in each 3 x 3 block a
// spike of 48-52 amid a flat field of the other sign at 130 or 150, so that a dot's excess over
// its second neighbour is exactly 180 or 200 with -g above that neighbour (the inverted way then
// differs from the flat one), "pits" in each 3 x 3 block a centre of -32768 or 32767 amid
// neighbours of the other sign anywhere in 16 bits.
void FillSharpDetails(SharpDetailSource* src, int32_t width, int32_t height, const std::string& kind, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t f = 0; f < 6; ++f) {
        int32_t value = static_cast<int32_t>(rng() % 325) - 162;
        if (f < 3) value = static_cast<int32_t>(rng() & 0xffff);
        if (f >= 3 && kind == "extremes" && rng() % 2 == 0) value = rng() % 2 ? 32767 : -32768;
        if (f >= 3 && kind == "spikes") {
          const int32_t bx = x / 3, by = y / 3, sign = (bx + by) % 2 ? 1 : -1;
          value = x % 3 == 1 && y % 3 == 1 ? -sign * (48 + (bx + f) % 5) : sign * (130 + 20 * (by % 2));
        }
        if (f >= 3 && kind == "pits") {
          const int32_t sign = (x / 3 + y / 3 + f) % 2 ? 1 : -1;
          const int32_t far = static_cast<int32_t>(rng() % 32768);
          value = x % 3 == 1 && y % 3 == 1 ? (sign > 0 ? -32768 : 32767) : (sign > 0 ? far : -far - 1);
        }
        src->At(x, y)[f] = static_cast<int16_t>(value);
      }
}

// The third stage on hand-made 4025 pixels: the curve, the negative mid gain, the mix, the
// clamp at both ends.
TEST_F(SmartSharp, CurveNegativeGainMixAndClamp) {
  // White 4096 makes the levels 20 x their value: L = 20 x 10 = 200, H = 20 x 100 = 2000.
  struct Case {
    const char* name;
    int32_t u;
    int32_t d[3];
    int32_t midNeg, mix;
    int32_t want[3];
  };
  // mid gain 512 (2x), low gain 256, high gain 128: M <= 200: v = s (M - 200) clamped to M;
  // 200 < M <= 2000: v = s 2 (M - 200); M > 2000: v = s ((M - 2000) / 2 + 3600). The mix 256
  // gives each channel 256 (vB + vG + vR) / 768.
  const Case cases[] = {
      {"below the floor", 30000, {100, -100, 0}, -1, 0, {30000 - 5, 30000 + 5, 30000}},
      {"mid gain, both signs alike when negative gain is -1", 30000, {1200, -1200, 4000}, -1, 0,
       {30000 + 100, 30000 - 100, 30000 + 230}},
      {"negative gain 256 for negative details", 30000, {1200, -1200, 0}, 256, 0, {30000 + 100, 30000 - 50, 30000}},
      {"colour mix 256: the mean", 30000, {1200, -1200, 4000}, -1, 256, {30000 + 76, 30000 + 76, 30000 + 76}},
      {"colour mix above 256 is 256", 30000, {1200, -1200, 4000}, -1, 999, {30000 + 76, 30000 + 76, 30000 + 76}},
      {"clamped at 65535", 65000, {30000, 0, 0}, -1, 0, {65535, 65000, 65000}},
      {"clamped at 0", 500, {-30000, 0, 0}, -1, 0, {0, 500, 500}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SharpDotsSource src(5, 5);
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) src.At(x, y)[c] = static_cast<int16_t>(k.u - 65536 * (k.u > 32767));
      src.At(2, 2)[3 + c] = static_cast<int16_t>(k.d[c]);
    }
    VekEISFilterSmartSharp3 third;
    ASSERT_EQ(0, third.SetSrc(&src));
    third.SetParameterSmartSharp(512, 10.0, 100, 256, 128, k.midNeg, k.mix);
    third.m_WhiteLevel = 4096;
    std::vector<unsigned char> out;
    ASSERT_EQ(0, ReadLines(&third, nullptr, 5, 5, &out));
    uint16_t px[3];
    std::memcpy(px, &out[(2 * 5 + 2) * 6], 6);
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(k.want[c], px[c]) << "channel " << c;
  }
}

TEST_F(SmartSharp, FirstStageBlurChecks) {
  auto src = SharpSource(10, 8);
  // A 4030 source that is not a vertical-over-horizontal pair.
  struct Case {
    const char* name;
    uint8_t firstVertical, secondVertical;
    int16_t want;
  };
  const Case cases[] = {{"horizontal then vertical", 0, 1, 0},
                        {"vertical then horizontal", 1, 0, -1},
                        {"two horizontal", 0, 0, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VekEISFilterGaussianPreprocess a, b;
    ASSERT_EQ(0, a.SetForPSCompatible(1.0, k.firstVertical, 0.005));
    ASSERT_EQ(0, b.SetForPSCompatible(1.0, k.secondVertical, 0.005));
    ASSERT_EQ(0, a.SetSrc(src.get()));
    ASSERT_EQ(0, b.SetSrc(&a));
    VekEISFilterSmartSharp3First first;
    ASSERT_EQ(0, first.SetSrc(&b));
    int32_t mx = 7, my = 7;
    EXPECT_EQ(k.want, first.StartFiltering(&mx, &my, 10));
    EXPECT_EQ(0, mx) << "no window without the inverse";
    if (k.want == 0) {
      // The centre weight of the product of the two normalised kernels.
      const double w = static_cast<double>(a.m_Filter.Tap(a.m_Filter.GetCenter())) / a.m_Filter.GetSum() *
                       b.m_Filter.Tap(b.m_Filter.GetCenter()) / b.m_Filter.GetSum();
      EXPECT_NEAR(256.0 / (1.0 - w), first.m_Gain, 1.0);
      EXPECT_EQ(first.m_Gain - 256, first.m_GainOffset);
    }
  }
  VekEISFilterGaussianPreprocess lone;
  ASSERT_EQ(0, lone.SetForPSCompatible(1.0, 1, 0.005));
  ASSERT_EQ(0, lone.SetSrc(src.get()));
  VekEISFilterSmartSharp3First first;
  ASSERT_EQ(0, first.SetSrc(&lone));
  int32_t mx = 0, my = 0;
  EXPECT_EQ(-1, first.StartFiltering(&mx, &my, 10)) << "a vertical pass over the image itself";
}

TEST_F(SmartSharp, SourceFormats) {
  struct Case {
    PF format;
    int16_t first, second, third;
  };
  const Case cases[] = {{PF::PF_48, 0, -1, -1},
                        {PF::PF_PRIVATE_4030, 0, -1, -1},
                        {PF::PF_CNR_PRIVATE_4, -1, 0, -1},
                        {PF::PF_CNR_PRIVATE_5, -1, -1, 0},
                        {PF::PF_BAYER, -1, -1, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "format " << k.format);
    StubServerForTests src;
    src.m_Format = k.format;
    VekEISFilterSmartSharp3First a;
    VekEISFilterSmartSharp3Second b;
    VekEISFilterSmartSharp3 c;
    EXPECT_EQ(k.first, a.SetSrc(&src));
    EXPECT_EQ(k.second, b.SetSrc(&src));
    EXPECT_EQ(k.third, c.SetSrc(&src));
  }
  EXPECT_EQ(4024, VekEISFilterSmartSharp3First().GetPixelFormat());
  EXPECT_EQ(4025, VekEISFilterSmartSharp3Second().GetPixelFormat());
  EXPECT_EQ(48, VekEISFilterSmartSharp3().GetPixelFormat());
}

class SharpKeySource : public StubServerForTests {
 public:
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x3131);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x77);
    return 0;
  }
};

template <class Stage>
VekZCacheManKey SharpKey(PF format, const std::function<void(Stage*)>& setup) {
  SharpKeySource src;
  src.m_Format = format;
  Stage stage;
  EXPECT_EQ(0, stage.SetSrc(&src));
  setup(&stage);
  VekZCacheManKey key;
  EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
  return key;
}

TEST_F(SmartSharp, KeysFollowEachParameterButNotTheWhiteLevel) {
  using First = VekEISFilterSmartSharp3First;
  using Second = VekEISFilterSmartSharp3Second;
  using Third = VekEISFilterSmartSharp3;
  const VekZCacheManKey f0 = SharpKey<First>(PF::PF_48, [](First*) {});
  EXPECT_NE(f0, SharpKey<First>(PF::PF_48, [](First* s) { s->SetUseInverse(1); }));

  const auto second = [](double level, int32_t invert, int32_t white) {
    return SharpKey<Second>(PF::PF_CNR_PRIVATE_4, [=](Second* s) {
      s->SetDotRemoveLevel(level, invert);
      s->m_WhiteLevel = white;
    });
  };
  EXPECT_EQ(second(1.0, 5, -1), second(1.0, 5, 4000));
  EXPECT_NE(second(1.0, 5, -1), second(1.5, 5, -1));
  EXPECT_NE(second(1.0, 5, -1), second(1.0, 6, -1));

  const int32_t base[7] = {300, 0, 200, 100, 50, -1, 0};
  const auto third = [&](int32_t which, int32_t delta, int32_t white) {
    return SharpKey<Third>(PF::PF_CNR_PRIVATE_5, [=](Third* s) {
      int32_t p[7];
      std::copy(base, base + 7, p);
      double low = 2.0;
      if (which == 1) {
        low += delta * 0.25;
      } else if (which >= 0) {
        p[which] += delta;
      }
      s->SetParameterSmartSharp(p[0], low, p[2], p[3], p[4], p[5], p[6]);
      s->m_WhiteLevel = white;
    });
  };
  const VekZCacheManKey t0 = third(-1, 0, -1);
  EXPECT_EQ(t0, third(-1, 0, 30000));
  for (int32_t which = 0; which < 7; ++which) EXPECT_NE(t0, third(which, 1, -1)) << "parameter " << which + 1;

  // The area grows by 2, 1 and 2.
  SharpKeySource src;
  src.m_Format = PF::PF_CNR_PRIVATE_4;
  Second s;
  ASSERT_EQ(0, s.SetSrc(&src));
  VekZCacheManKey key, rectKey;
  rectKey.SetINT32(1);
  VekZRect area(5, 5, 9, 9);
  ASSERT_EQ(0, s.GetCacheManKey(&key, &rectKey, &area));
  EXPECT_EQ(VekZRect(4, 4, 10, 10), area);
}

// The first and third stages' shape sums moved along the row give what the sums pixel by
// pixel give, byte for byte: odd widths down to one pixel (the window at the row's ends), random
// images with the 16-bit extremes, and images of one extreme throughout (every sum at its
// largest or smallest), the first and third stages read through the whole chain.
TEST_F(SmartSharp, WindowedShapeSumsEqualThePixelByPixelSums) {
  constexpr int32_t kH = 7;
  for (const int32_t width : {2, 3, 4, 7, 33})
    for (const char* fill : {"random", "largest", "smallest"}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << fill);
      std::mt19937 rng(static_cast<uint32_t>(width));
      auto src = SharpSource(width, kH);
      SharpDotsSource dots(width, kH);
      const std::string kind = fill;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < width; ++x)
          for (int32_t c = 0; c < 3; ++c) {
            const uint32_t pick = kind == "largest" ? 1 : kind == "smallest" ? 0 : rng() % 5;
            SharpPixel(src.get(), x, y)[c] = pick == 0 ? 0 : pick == 1 ? 65535 : static_cast<uint16_t>(rng());
            for (int32_t field = 0; field < 3; ++field)
              dots.At(x, y)[3 * field + c] = pick == 0   ? int16_t{-32768}
                                             : pick == 1 ? int16_t{32767}
                                             : pick == 2 ? int16_t{0}
                                                         : static_cast<int16_t>(rng());
          }
      std::vector<unsigned char> want[3];
      for (const uint8_t plain : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(plain != 0 ? "pixel by pixel" : "windowed");
        const SharpParams p = {384, 2.5, 200, 128, 128, -1, 96, 1.0, 10, -1};
        SharpChain chain = MakeSharpChain(src.get(), "48", p);
        chain.first->m_bPixelByPixel = plain;
        chain.third->m_bPixelByPixel = plain;
        VekEISFilterSmartSharp3 third;
        ASSERT_EQ(0, third.SetSrc(&dots));
        third.SetParameterSmartSharp(512, 3.0, 100, 200, 128, 300, 128);
        third.m_WhiteLevel = 4096;
        third.m_bPixelByPixel = plain;
        std::vector<unsigned char> got[3];
        ASSERT_EQ(0, ReadLines(chain.first.get(), nullptr, width, kH, &got[0]));
        ASSERT_EQ(0, ReadLines(chain.third.get(), nullptr, width, kH, &got[1]));
        ASSERT_EQ(0, ReadLines(&third, nullptr, width, kH, &got[2]));
        for (int32_t k = 0; k < 3; ++k) {
          if (plain != 0) {
            want[k] = got[k];
          } else {
            EXPECT_EQ(want[k], got[k]) << "output " << k;
          }
        }
      }
    }
}

}  // namespace

// The column-sum and in-place forms of the three stages give the reference forms' bytes on
// every stage: odd sizes and sizes smaller than the window, rectangles inside the image,
// noise over the whole 16-bit range and 0 / 65535 checks (the sums' extremes), dot levels that
// remove many dots, through the 48-bit and the blurred first stage.
TEST_F(SmartSharp, FastFormsEqualTheReferenceForms) {
  // The last two: a negative low level, and a high level beyond 2^31 (the curve's branches).
  const SharpParams params[] = {{384, 2.5, 200, 128, 128, -1, 0, 1.0, 10, -1},
                                {1024, 0.0, 40, -200, 512, 0, 300, 0.0, 1000, 40000},
                                {300, 2.5, 60, 256, -128, 3, 64, 2.5, 1, -1},
                                {200, -3.0, 50000000, 50, 300, -1, 0, 0.5, 3, -1}};
  struct Size {
    int32_t w, h;
    _VEKZRECT rect;
  } sizes[] = {{37, 29, {0, 0, 37, 29}}, {13, 11, {3, 2, 12, 11}}, {4, 3, {0, 0, 4, 3}}, {2, 6, {0, 0, 2, 6}}};
  for (const Size& size : sizes)
    for (int32_t kind = 0; kind < 3; ++kind) {
      auto src = SharpSource(size.w, size.h);
      // The scene's dots lie within 16 x 13 pixels; smaller images take noise.
      const bool scene = kind == 0 && size.w >= 16 && size.h >= 13;
      if (scene) FillSharpImage(src.get(), 77);
      std::mt19937 rng(78);
      for (int32_t y = 0; !scene && y < size.h; ++y)
        for (int32_t x = 0; x < size.w; ++x)
          for (int32_t c = 0; c < 3; ++c)
            SharpPixel(src.get(), x, y)[c] =
                static_cast<uint16_t>(kind != 2 ? rng() : ((x + y + c) % 2 ? 65535 : (x % 3 == 0 ? 0 : 1)));
      for (const char* mode : {"48", "blur"})
        for (const SharpParams& p : params) {
          SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << " kind " << kind << " " << mode << " mid "
                                          << p.mid);
          std::vector<unsigned char> got[2][3];
          for (uint8_t reference : {0, 1}) {
            SharpChain c = MakeSharpChain(src.get(), mode, p);
            c.first->m_bPixelByPixel = reference;
            c.second->m_bPixelByPixel = reference;
            c.third->m_bPixelByPixel = reference;
            VekEImageServer* stages[3] = {c.first.get(), c.second.get(), c.third.get()};
            const int32_t w = VekZRect::Width(size.rect), h = VekZRect::Height(size.rect);
            for (int32_t s = 0; s < 3; ++s) ASSERT_EQ(0, ReadLines(stages[s], &size.rect, w, h, &got[reference][s]));
          }
          for (int32_t s = 0; s < 3; ++s) {
            ASSERT_EQ(got[1][s].size(), got[0][s].size());
            const auto differ = std::mismatch(got[1][s].begin(), got[1][s].end(), got[0][s].begin());
            EXPECT_TRUE(differ.first == got[1][s].end())
                << "stage " << s + 1 << ": first difference at byte " << (differ.first - got[1][s].begin());
          }
        }
    }
}

// The third stage's lane form gives the bytes of the one-by-one form and of the reference form
// on removed dots and details over the whole 16-bit range, on widths that leave every count of
// values after the last group of four, with each curve branch, both mid gains, colour mix, and
// gains and levels at and beyond what the lanes take (those lines go one by one), with the
// removed dots' column sums, the planes and the output pixels by vectors (every count of pixels
// after the last eight) and the divisions by 20 by a product, and all as before; the changes in
// 32-bit lanes against the double lanes, with gains at and just past what the 32-bit lanes take
// (those lines go four at a time in doubles); the monitoring image too. The curve of sixteen
// pixels at a time in 16-bit lanes against the 32-bit lanes and one by one: widths that leave
// every kind of rest after the last group of sixteen, levels and gains at and just past what it
// takes, and groups whose details, window sums and removed dots lie at and just past what a
// group may hold.
TEST_F(SmartSharp, LaneChangesEqualTheOneByOneForm) {
  constexpr int32_t kH = 6;
  struct Curve {
    int32_t mid;
    double low;
    int32_t high, lowGain, highGain, midNeg, mix, white;
  } curves[] = {{512, 3.0, 100, 200, 128, 300, 0, 4096},      {512, 3.0, 100, 200, 128, -1, 128, 4096},
                {-700, -40.0, 3, -256, -900, 0, 256, 65535},  {256, 0.0, 0, 256, 256, -1, 0, 65535},
                // Large gains within the lanes' bounds; products past 2^52 (one by one); a base
                // past 2^31 (the reference's way).
                {1 << 20, 1.0, 100, 1 << 26, -(1 << 25), 5, 17, 65535},
                {256, 1.0, 3355443, 1 << 30, 1 << 29, -1, 0, 65535},
                {1 << 24, 1.0, 8000, 1 << 30, 1 << 30, 1 << 24, 0, 65535},
                {300, 2.5, 60, 256, -128, 3, 64, 65535},
                // The develop's curve; mid gains at and just past the 32-bit lanes' limit with the
                // whole colour mix (the largest changes and sums); a negative high gain there.
                {660, 0.0, 60, 256, -128, 325, 64, 3640},     {10656, 0.0, 0, 10656, 0, 10656, 256, 65535},
                {10657, 0.0, 0, 10657, 0, -1, 256, 65535},    {-10656, 0.0, 0, -10656, -10656, -1, 256, 65535},
                {2000, 8.0, 400, 1000, -9000, 100, 200, 65535}, {11500, 0.0, 205, 11500, 0, -1, 256, 65535},
                // The 16-bit curve's bounds: high gains of +-4095 (the high way's largest step with a
                // base of 0), a low level of -1022 and of -2047 (the lowest), a high level near
                // 2^15 with its base near the bound, mid gains of 8191 (the largest, its base
                // 31996); just past them (a low level of -2048, mid gains of 8192, a base and high
                // way's step of 34043) the 32-bit lanes.
                {4095, 0.0, 0, 256, 4095, 4095, 256, 65535},  {4095, 0.0, 0, 256, -4095, -1, 64, 65535},
                {1000, -51.1, 40, 256, -600, 500, 128, 4096}, {250, 0.0, 102, 256, 0, -1, 0, 65535},
                {0, 0.0, 10, 256, 100, 8191, 64, 4096},       {8191, 0.0, 50, 256, 0, -1, 0, 4096},
                {8192, 0.0, 50, 256, 0, -1, 0, 4096},         {8191, 0.0, 50, 256, 256, -1, 0, 4096},
                {660, -102.34, 60, 256, -128, 325, 64, 4096}, {660, -102.4, 60, 256, -128, 325, 64, 4096},
                {0, 0.0, 10, 256, 100, 8192, 64, 4096}};
  for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 23, 31, 32, 33, 37, 47})
    for (const char* fill : {"random", "extremes", "small", "deepest", "bounds"})
      for (const Curve& k : curves) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", " << fill << ", mid " << k.mid << ", high gain "
                                        << k.highGain);
        std::mt19937 rng(static_cast<uint32_t>(width * 7 + k.mid));
        SharpDotsSource dots(width, kH);
        const std::string kind = fill;
        // "bounds": details and removed dots about the largest a group of the 16-bit curve takes
        // (|d + r / 20| up to 2047 + the low level, window sums and removed dots up to 16383),
        // so that some groups hold values at the bounds and some just past them.
        const int32_t deep = 2047 + static_cast<int32_t>(std::floor(k.white * k.low * 20.0 / 4096.0 + 1e-10));
        const auto bound = [&rng, deep](int32_t field) {
          const int32_t sign = (rng() & 1) ? 1 : -1, pick = static_cast<int32_t>(rng() % 100);
          if (field < 3) return static_cast<int32_t>(rng() % 65536);
          if (field < 6)
            return pick < 90 ? static_cast<int32_t>(rng() % 61) - 30 : sign * (deep + (pick < 99 ? pick % 2 - 1 : 1));
          if (pick < 90) return 0;
          return pick < 98 ? static_cast<int32_t>(rng() % 61) - 30 : sign * (16383 + pick % 2);
        };
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < width; ++x)
            for (int32_t field = 0; field < 9; ++field) {
              int16_t value = static_cast<int16_t>(rng());
              if (kind == "extremes") value = (rng() & 1) ? int16_t{32767} : int16_t{-32768};
              if (kind == "small") value = static_cast<int16_t>(static_cast<int32_t>(rng() % 41) - 20);
              if (kind == "bounds") {
                dots.At(x, y)[field] = static_cast<int16_t>(bound(field));
                continue;
              }
              // Removed dots are mostly zero in a real line: the curve's way.
              if (field >= 6 && rng() % 3 != 0) value = 0;
              // The deepest detail the curve takes (-65536 in every channel of one pixel: all
              // details and the other removed dots of its window at -32768), for the largest
              // sums of the colour mix.
              if (kind == "deepest") value = field >= 6 && x == width / 2 && y == kH / 2 ? 0 : int16_t{-32768};
              dots.At(x, y)[field] = value;
            }
        // Forms: lanes with the vectors, one by one, the reference, lanes on the former column
        // sums, planes, pixels and divisions, the changes in double lanes alone, the 32-bit
        // lanes' damping by double divisions, the 32-bit lanes' curve with its low way at every
        // low level.
        std::vector<unsigned char> got[7], monitors[7];
        for (int32_t form = 0; form < 7; ++form) {
          VekEISFilterSmartSharp3 third;
          ASSERT_EQ(0, third.SetSrc(&dots));
          third.SetParameterSmartSharp(k.mid, k.low, k.high, k.lowGain, k.highGain, k.midNeg, k.mix);
          third.m_WhiteLevel = k.white;
          third.m_bLanes = form == 0 || form == 3 ? 1 : 0;
          third.m_bPackLanes = form == 3 ? 0 : 1;
          third.m_bPixelByPixel = form == 2 ? 1 : 0;
          third.m_bIntLanes = form == 4 ? 0 : 1;
          third.m_bSingleDamp = form == 5 ? 0 : 1;
          third.m_bWithoutLow = form == 6 ? 0 : 1;
          ASSERT_NO_FATAL_FAILURE(ReadMonitored(&third, width, kH, &got[form], &monitors[form]));
        }
        EXPECT_EQ(got[1], got[0]) << "lanes against one by one";
        EXPECT_EQ(got[4], got[0]) << "32-bit lanes against the double lanes";
        EXPECT_EQ(got[5], got[0]) << "single-precision damping against the double divisions";
        EXPECT_EQ(got[6], got[0]) << "the curve without its low way against every way";
        // Without monitoring: the groups in one pass (their reads written out, and by the loops),
        // through the planes, the double lanes, the damping by double divisions, and every way of
        // the curve, the pixels put together by the loop, the mix and new values by the loops, and
        // the curve in 32-bit lanes throughout, and the 16-bit curve by the AVX2 steps.
        for (const int32_t form : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
          VekEISFilterSmartSharp3 third;
          ASSERT_EQ(0, third.SetSrc(&dots));
          third.SetParameterSmartSharp(k.mid, k.low, k.high, k.lowGain, k.highGain, k.midNeg, k.mix);
          third.m_WhiteLevel = k.white;
          third.m_bOnePass = form == 1 ? 0 : 1;
          third.m_bIntLanes = form == 2 ? 0 : 1;
          third.m_bStraightGroups = form == 3 ? 0 : 1;
          third.m_bSingleDamp = form == 4 ? 0 : 1;
          third.m_bWithoutLow = form == 5 ? 0 : 1;
          third.m_bStraightPack = form == 6 ? 0 : 1;
          third.m_bStraightChanges = form == 7 ? 0 : 1;
          third.m_bShortCurve = form == 8 ? 0 : 1;
          third.m_bWideSteps = form == 9 ? 0 : 1;
          std::vector<unsigned char> plain;
          ASSERT_EQ(0, ReadLines(&third, nullptr, width, kH, &plain));
          EXPECT_EQ(got[1], plain) << "without monitoring, form " << form << " against one by one";
        }
        EXPECT_EQ(monitors[4], monitors[0]) << "monitoring, 32-bit lanes against the double lanes";
        EXPECT_EQ(monitors[5], monitors[0]) << "monitoring, single-precision damping against the double divisions";
        EXPECT_EQ(monitors[6], monitors[0]) << "monitoring, the curve without its low way against every way";
        EXPECT_EQ(got[2], got[0]) << "lanes against the reference";
        EXPECT_EQ(got[3], got[0]) << "vectors against the former column sums, planes, pixels and divisions";
        EXPECT_EQ(monitors[1], monitors[0]) << "monitoring, lanes against one by one";
        EXPECT_EQ(monitors[2], monitors[0]) << "monitoring, lanes against the reference";
      }
}

// The 16-bit curve's groups at the bounds of what they hold, against the 32-bit lanes and one by
// one: three removed dots side by side in one channel (each in the others' windows, so that each
// takes the dotted way with r - e the other two's sum) whose window sum is 16383 with r - e =
// 32766 (the 16-bit lanes) and 16384 with r - e = 32768 (the 32-bit lanes), and of both signs; a
// detail of 2047 + the low level with no removed dot about it (the 16-bit lanes, the mid way's
// largest product) and one more (the 32-bit lanes), of both signs, beside damped details; each
// bound passed alone, the groups before it within theirs.
TEST_F(SmartSharp, ShortCurveGroupsAtTheirBoundsEqualTheWideLanes) {
  constexpr int32_t kW = 48, kH = 7;
  struct Case {
    int32_t own, left, right, detail;
  } cases[] = {{-16383, 16383, 16383, 2047},   {-16384, 16384, 16384, 2047}, {16383, -16383, -16383, -2047},
               {16384, -16384, -16384, -2047},  {-16383, 16383, 16383, 2048}, {16383, -16383, -16383, -2048},
               {-32768, 16383, 16383, 2046},    {1, 0, 0, 0}};
  struct Curve {
    int32_t mid;
    double low;
    int32_t high, highGain, midNeg, mix, white;
  } curves[] = {{660, 0.0, 60, -128, 325, 64, 3640}, {4095, 0.0, 0, 4095, 4095, 256, 65535},
                {1000, -51.1, 40, -600, 500, 128, 4096}};
  for (const Curve& k : curves)
    for (const Case& c : cases)
      for (int32_t channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(testing::Message() << "mid " << k.mid << ", dot " << c.own << ", detail " << c.detail
                                        << ", channel " << channel);
        const int32_t low = static_cast<int32_t>(std::floor(k.white * k.low * 20.0 / 4096.0 + 1e-10));
        SharpDotsSource dots(kW, kH);
        std::mt19937 rng(static_cast<uint32_t>(c.own + 7 * channel));
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x)
            for (int32_t field = 0; field < 6; ++field)
              dots.At(x, y)[field] = static_cast<int16_t>(field < 3 ? 20000 + static_cast<int32_t>(rng() % 9000)
                                                                    : static_cast<int32_t>(rng() % 11) - 5);
        // The details in the first group of sixteen (no dot in their windows) and the second (a
        // small dot's window sums reach them through their neighbours), the dots in the third
        // (after a group that does not fit, the next ones go by the 32-bit lanes).
        const int32_t deep = c.detail < 0 ? c.detail - low : c.detail + low;
        dots.At(8, 3)[3 + channel] = static_cast<int16_t>(deep);
        dots.At(9, 2)[3 + (channel + 1) % 3] = static_cast<int16_t>(-deep);
        dots.At(20, 3)[6 + channel] = 5;
        dots.At(22, 4)[3 + channel] = static_cast<int16_t>(deep);
        dots.At(36, 3)[6 + channel] = static_cast<int16_t>(c.left);
        dots.At(37, 3)[6 + channel] = static_cast<int16_t>(c.own);
        dots.At(38, 3)[6 + channel] = static_cast<int16_t>(c.right);
        std::vector<unsigned char> got[4];
        for (int32_t form = 0; form < 4; ++form) {
          VekEISFilterSmartSharp3 third;
          ASSERT_EQ(0, third.SetSrc(&dots));
          third.SetParameterSmartSharp(k.mid, k.low, k.high, 256, k.highGain, k.midNeg, k.mix);
          third.m_WhiteLevel = k.white;
          third.m_bShortCurve = form == 1 ? 0 : 1;
          third.m_bLanes = form == 2 ? 0 : 1;
          third.m_bWideSteps = form == 3 ? 0 : 1;
          ASSERT_EQ(0, ReadLines(&third, nullptr, kW, kH, &got[form]));
        }
        EXPECT_EQ(got[1], got[0]) << "16-bit curve against the 32-bit lanes";
        EXPECT_EQ(got[2], got[0]) << "16-bit curve against one by one";
        EXPECT_EQ(got[3], got[0]) << "16-bit curve by the AVX2 steps against the AVX-512 ones";
      }
}

// The damping quotient n |n| / (|n| + r) where it is an integer: each 6 x 6 block holds one
// removed dot R, so that every pixel of its window has the window sum R, and those pixels take
// details whose damped value n (= d + R / 20) has n^2 a multiple of |n| + R, with |n| past 4096
// where n^2 is not a float (the rounded square may fall below the multiple); mid gain 20 so that
// a quotient one off moves the pixel by one. The 32-bit lanes with the single-precision damping,
// with the double divisions and one by one give the same bytes.
TEST_F(SmartSharp, DampingQuotientsAtWholeNumbersAgree) {
  // Removed values R with their damped values n (both signs), at most 20 of each R.
  struct Group {
    int32_t removed;
    std::vector<int32_t> n;
  };
  // Those whose float quotient of the rounded square truncates to another whole number, and
  // every 64th of the others.
  std::vector<Group> groups;
  int64_t found = 0, missed = 0;
  for (int32_t r = 1000; r <= 32767; ++r) {
    // The divisors of r^2 from r's prime factors.
    std::vector<int64_t> divisors{1};
    for (int32_t rest = r, p = 2; rest > 1; ++p) {
      if (p * p > rest) p = rest;
      int32_t times = 0;
      for (; rest % p == 0; rest /= p) times += 2;
      const size_t had = divisors.size();
      for (size_t i = 0; i < had; ++i)
        for (int64_t f = p, t = 1; t <= times; ++t, f *= p) divisors.push_back(divisors[i] * f);
    }
    std::sort(divisors.begin(), divisors.end());
    for (const int64_t y : divisors)
      if (y >= r + 4097 && y <= r + 32767 + r / 20) {
        const float af = static_cast<float>(y - r);
        const bool off = static_cast<int64_t>(af * af / static_cast<float>(y)) != (y - r) * (y - r) / y;
        missed += off ? 1 : 0;
        if (!off && found++ % 64 != 0) continue;
        if (groups.empty() || groups.back().removed != r || groups.back().n.size() >= 20) groups.push_back({r, {}});
        // Negative where the detail stays within 16 bits.
        const int32_t a = static_cast<int32_t>(y - r);
        const bool negative = groups.back().n.size() % 2 == 1 && a + r / 20 <= 32768;
        groups.back().n.push_back(negative ? -a : a);
      }
  }
  ASSERT_GT(groups.size(), 300u);
  ASSERT_GT(missed, 0);
  // The window of the dot at (2, 2) of its block, but the dot itself: 20 pixels.
  std::vector<std::pair<int32_t, int32_t>> window;
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx)
      if ((dx != 0 || dy != 0) && !(std::abs(dx) == 2 && std::abs(dy) == 2)) window.emplace_back(dx, dy);
  constexpr int32_t kBlocksX = 24;
  const int32_t blocks = (static_cast<int32_t>(groups.size()) + 2) / 3;
  const int32_t width = 6 * kBlocksX + 3, height = 6 * ((blocks + kBlocksX - 1) / kBlocksX);
  SharpDotsSource dots(width, height);
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t bx = 6 * (b % kBlocksX) + 2, by = 6 * (b / kBlocksX) + 2;
    for (int32_t c = 0; c < 3; ++c) {
      const Group& g = groups[(3 * static_cast<size_t>(b) + c) % groups.size()];
      // The block's dot: the channel's removed value, with no detail of its own.
      dots.At(bx, by)[6 + c] = static_cast<int16_t>(g.removed);
      for (size_t k = 0; k < window.size(); ++k) {
        const int32_t n = g.n[k % g.n.size()];
        int16_t* px = dots.At(bx + window[k].first, by + window[k].second);
        px[c] = static_cast<int16_t>(n > 0 ? 30000 : 35000);
        px[3 + c] = static_cast<int16_t>(n - g.removed / 20);
      }
    }
  }
  // Mid gain 20 (5120 / 256), no mix, the high level (80000) past every damped value and low
  // enough for the 32-bit lanes.
  std::vector<unsigned char> got[3];
  for (int32_t form = 0; form < 3; ++form) {
    VekEISFilterSmartSharp3 third;
    ASSERT_EQ(0, third.SetSrc(&dots));
    third.SetParameterSmartSharp(5120, 0.0, 4000, 256, 0, -1, 0);
    third.m_WhiteLevel = 4096;
    third.m_bLanes = form == 2 ? 0 : 1;
    third.m_bSingleDamp = form == 1 ? 0 : 1;
    ASSERT_EQ(0, ReadLines(&third, nullptr, width, height, &got[form]));
  }
  EXPECT_EQ(got[2], got[1]) << "double divisions against one by one";
  EXPECT_EQ(got[2], got[0]) << "single-precision damping against one by one";
}

// The damping quotient n |n| / (|n| + r) within the 16-bit curve's groups (|n| <= 2047, r <=
// 16383) where the quotient is a whole number or lies just above or below one (n^2 mod (|n| + r)
// of 0, 1 or |n| + r - 1: where a quotient's rounding would first carry it to a neighbour), both
// signs: each 6 x 6 block holds one removed dot R, so that every pixel of its window has the
// window sum R, with details whose damped value is n; mid gain 20 so that a quotient one off
// moves the pixel by one, the high level (1620) past every quotient. The 16-bit curve by the
// AVX-512 steps (where the processor has them), by the AVX2 steps, and one by one give the same
// bytes.
TEST_F(SmartSharp, ShortDampingQuotientsNearWholeNumbersAgree) {
  struct Group {
    int32_t removed;
    std::vector<int32_t> n;
  };
  std::vector<Group> groups;
  for (int32_t r = 1; r <= 16383; ++r)
    for (int32_t a = 1; a <= 2047; ++a) {
      const int32_t y = a + r, rest = a * a % y;
      if ((rest != 0 && rest != 1 && rest != y - 1) || a * a / y > 1620) continue;
      if (groups.empty() || groups.back().removed != r || groups.back().n.size() >= 20) groups.push_back({r, {}});
      groups.back().n.push_back(groups.back().n.size() % 2 == 1 ? -a : a);
    }
  ASSERT_GT(groups.size(), 3000u);
  std::vector<std::pair<int32_t, int32_t>> window;
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx)
      if ((dx != 0 || dy != 0) && !(std::abs(dx) == 2 && std::abs(dy) == 2)) window.emplace_back(dx, dy);
  constexpr int32_t kBlocksX = 24;
  const int32_t blocks = (static_cast<int32_t>(groups.size()) + 2) / 3;
  const int32_t width = 6 * kBlocksX + 5, height = 6 * ((blocks + kBlocksX - 1) / kBlocksX);
  SharpDotsSource dots(width, height);
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t bx = 6 * (b % kBlocksX) + 2, by = 6 * (b / kBlocksX) + 2;
    for (int32_t c = 0; c < 3; ++c) {
      const Group& g = groups[(3 * static_cast<size_t>(b) + c) % groups.size()];
      dots.At(bx, by)[6 + c] = static_cast<int16_t>(g.removed);
      for (size_t k = 0; k < window.size(); ++k) {
        const int32_t n = g.n[k % g.n.size()];
        int16_t* px = dots.At(bx + window[k].first, by + window[k].second);
        px[c] = static_cast<int16_t>(n > 0 ? 30000 : 35000);
        px[3 + c] = static_cast<int16_t>(n - g.removed / 20);
      }
    }
  }
  std::vector<unsigned char> got[3];
  int64_t wideLines = 0;
  for (int32_t form = 0; form < 3; ++form) {
    VekEISFilterSmartSharp3 third;
    ASSERT_EQ(0, third.SetSrc(&dots));
    third.SetParameterSmartSharp(5120, 0.0, 81, 256, 0, -1, 0);
    third.m_WhiteLevel = 4096;
    third.m_bWideSteps = form == 1 ? 0 : 1;
    third.m_bLanes = form == 2 ? 0 : 1;
    ASSERT_EQ(0, ReadLines(&third, nullptr, width, height, &got[form]));
    if (form == 0) wideLines = third.m_WideLines;
  }
  EXPECT_EQ(got[2], got[1]) << "16-bit curve by the AVX2 steps against one by one";
  EXPECT_EQ(got[2], got[0]) << "16-bit curve by the AVX-512 steps against one by one";
  if (detail_simd::Avx512VbmiAvailable())
    EXPECT_EQ(height, wideLines) << "every row by the AVX-512 steps";
  else
    std::printf("[ note ] no AVX-512 VL and VBMI on this processor: the 16-bit curve's AVX-512 steps not run\n");
}

// The first stage on a 48-bit source: the line by vectors (column sums, details and records),
// value by value, the column sums pixel by pixel and the reference form give the same records
// and the same monitoring image, on noise over the whole range, on 0 / 65535 checks (details
// past the 16-bit limits both ways) and on windows whose detail is exactly 32766 to 32769 or
// -32766 to -32769 (the saturating pack at its limits); every width up to 13 (every count of
// values after the last eight and of pixels after the last four) and wider lines about and past
// sixteen records (the records sixteen at a time by byte permutations, where the processor has
// them, against four at a time).
TEST_F(SmartSharp, FirstStageFormsEqualWithTheirMonitoring) {
  constexpr int32_t kH = 10;
  for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 20, 32, 38, 67})
    for (const char* fill : {"noise", "checks", "limits", "bright", "columns"}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << fill);
      const std::string kind = fill;
      auto src = SharpSource(width, kH);
      std::mt19937 rng(static_cast<uint32_t>(width));
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < width; ++x)
          for (int32_t c = 0; c < 3; ++c) {
            uint16_t value = static_cast<uint16_t>(rng());
            if (kind == "checks") value = static_cast<uint16_t>((x + y + c) % 2 ? 65535 : 0);
            // The brightest values whose five-row sums stay below 65535 (0 to 13106), so that
            // every line takes the 16-bit sums with details past the 16-bit limits both ways.
            if (kind == "bright") value = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 13107 : (rng() % 2) * 13106);
            // Five-row sums about 65535: 13106 (65530) throughout, a value of 13112 (65536) in
            // the middle and the last pixel of row 6 (the last among the values after the
            // line's sixteen-value vectors), so that rows 4 to 8 take the 32-bit sums and the
            // others the 16-bit ones; row 1's one value of 13110 makes its sums 65534.
            if (kind == "columns") {
              value = 13106;
              if ((x == width / 2 || x == width - 1) && y == 6) value = 13112;
              if (x == width / 3 && y == 1) value = 13110;
            }
            if (kind == "limits") {
              // In each 5 x 5 tile the centre's window is the tile: a centre of 1639 and one
              // neighbour of 11 to 14 give 32769 to 32766; a centre of 0 and a neighbour of
              // 32766 to 32769 the negatives; everything else in the tile 0.
              const int32_t tx = x / 5, ty = y / 5, step = (tx + 2 * ty + c) % 8;
              const bool positive = step < 4;
              value = 0;
              if (x % 5 == 2 && y % 5 == 2 && positive) value = 1639;
              if (x % 5 == 3 && y % 5 == 2) value = static_cast<uint16_t>(positive ? 11 + step : 32766 + step - 4);
            }
            SharpPixel(src.get(), x, y)[c] = value;
          }
      // Forms: vectors, value by value, column sums pixel by pixel, the reference, the vectors'
      // records four at a time, the vectors' column sums and details in 32-bit lanes.
      std::vector<unsigned char> got[6], monitors[6];
      int64_t shortLines = 0;
      for (int32_t form = 0; form < 6; ++form) {
        VekEISFilterSmartSharp3First first;
        ASSERT_EQ(0, first.SetSrc(src.get()));
        first.m_bLanes = form <= 1 || form >= 4 ? 1 : 0;
        first.m_bPackLanes = form == 0 || form >= 4 ? 1 : 0;
        first.m_bPixelByPixel = form == 3 ? 1 : 0;
        first.m_bWideSteps = form == 4 ? 0 : 1;
        first.m_bShortSums = form == 5 ? 0 : 1;
        ASSERT_NO_FATAL_FAILURE(ReadMonitored(&first, width, kH, &got[form], &monitors[form]));
        if (form == 0) shortLines = first.m_ShortSumLines;
      }
      // Where the processor has AVX2: the 16-bit sums take every line of the bright fill and of
      // the limits, some lines of the columns but not all, no line of the checks.
      if (detail_simd::Avx2Available()) {
        if (kind == "bright" || kind == "limits") {
          EXPECT_EQ(kH, shortLines);
        }
        if (kind == "columns") {
          EXPECT_GT(shortLines, 0);
          EXPECT_LT(shortLines, kH);
        }
        if (kind == "checks") {
          EXPECT_EQ(0, shortLines);
        }
      }
      for (int32_t form = 1; form < 6; ++form) {
        EXPECT_EQ(got[form], got[0]) << "vectors against form " << form;
        EXPECT_EQ(monitors[form], monitors[0]) << "monitoring, vectors against form " << form;
      }
      // The limits' windows are there: details of 32766 and -32766 occur where a tile is whole.
      if (kind == "limits" && width >= 5) {
        bool seen[2] = {false, false};
        for (size_t at = 6; at + 2 <= got[0].size(); at += (at % 12 == 10) ? 8 : 2) {
          int16_t d;
          std::memcpy(&d, got[0].data() + at, 2);
          seen[0] = seen[0] || d == 32766;
          seen[1] = seen[1] || d == -32766;
        }
        EXPECT_TRUE(seen[0] && seen[1]);
      }
    }
}

// The second stage's eight-value form (its planes and records by vectors, or as before) gives
// the bytes and the monitoring image of the value-by-value form and of the reference form, read
// with and without monitoring: details drawn around the dot level (t1 = 100
// at white 4096 and level 5, or 40) and the invert level (t2 = 60, or 200 and 180 above the dot
// level), so that values at t1, t1 + 1, -t1, -t1 - 1 and excesses of exactly t2 and t2 - 1 occur
// on both sides of -g, the 16-bit extremes, negative levels, and levels beyond what the lanes
// take (those lines go value by value); every count of values after the last group of eight.
TEST_F(SmartSharp, DotLanesEqualTheValueByValueForm) {
  constexpr int32_t kH = 6;
  struct Levels {
    double dot;
    int32_t invert;
  } levels[] = {{5.0, 3}, {2.0, 10}, {2.0, 9}, {5.0, 0}, {-2.0, -1}, {0.0, 1000}, {20000000.0, 3}, {5.0, 20000000}};
  for (const int32_t width : {1, 2, 3, 5, 6, 11, 37, 64})
    for (const Levels& k : levels)
      for (const char* fill : {"random", "extremes", "spikes"}) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", dot " << k.dot << ", invert " << k.invert << ", "
                                        << fill);
        SharpDetailSource src(width, kH);
        FillSharpDetails(&src, width, kH, fill, static_cast<uint32_t>(width * 31 + k.invert));
        // Forms: eight at a time with the vector planes and records, value by value, the
        // reference, eight at a time with the former planes and records; each read with and
        // without monitoring (the vector records take only the second).
        std::vector<unsigned char> got[4], monitors[4], plain[4];
        for (int32_t form = 0; form < 4; ++form) {
          VekEISFilterSmartSharp3Second second;
          ASSERT_EQ(0, second.SetSrc(&src));
          second.SetDotRemoveLevel(k.dot, k.invert);
          second.m_WhiteLevel = 4096;
          second.m_bLanes = form == 0 || form == 3 ? 1 : 0;
          second.m_bPackLanes = form == 3 ? 0 : 1;
          second.m_bPixelByPixel = form == 2 ? 1 : 0;
          ASSERT_NO_FATAL_FAILURE(ReadMonitored(&second, width, kH, &got[form], &monitors[form]));
          ASSERT_EQ(0, second.SetMonitoring(0));
          ASSERT_EQ(0, ReadLines(&second, nullptr, width, kH, &plain[form]));
        }
        EXPECT_EQ(got[1], got[0]) << "eight at a time against value by value";
        EXPECT_EQ(got[2], got[0]) << "eight at a time against the reference";
        EXPECT_EQ(got[3], got[0]) << "vector planes against the former planes";
        EXPECT_EQ(monitors[1], monitors[0]) << "monitoring, eight at a time against value by value";
        EXPECT_EQ(monitors[2], monitors[0]) << "monitoring, eight at a time against the reference";
        EXPECT_EQ(monitors[3], monitors[0]) << "monitoring, vector planes against the former planes";
        for (int32_t form = 0; form < 4; ++form)
          EXPECT_EQ(plain[form], got[0]) << "form " << form << " without monitoring";
      }
}

namespace {

// The second stage's records and status of a read (the rectangle null: the whole image).
struct SharpSecondRead {
  int16_t status;
  std::vector<unsigned char> lines;
};
template <class Source>
SharpSecondRead ReadSecondStage(Source* src, double dot, int32_t invert, int32_t white, int32_t form,
                                const _VEKZRECT* rect, int32_t width, int32_t height) {
  VekEISFilterSmartSharp3Second second;
  EXPECT_EQ(0, second.SetSrc(src));
  second.SetDotRemoveLevel(dot, invert);
  second.m_WhiteLevel = white;
  // 0: sixteen values at a time in 16-bit lanes; 1: eight at a time in 32-bit lanes; 2: the
  // reference; 3: the 16-bit lanes with the neighbours' order taken one after the other; 4: the
  // 16-bit lanes' records put together a record at a time (0 sixteen at a time where the
  // processor has AVX-512 VBMI).
  second.m_bShortLanes = form == 0 || form == 3 || form == 4 ? 1 : 0;
  second.m_bPixelByPixel = form == 2 ? 1 : 0;
  second.m_bColumnOrder = form == 3 ? 0 : 1;
  second.m_bWideSteps = form == 4 ? 0 : 1;
  SharpSecondRead r;
  r.status = ServerEnvForTests::ReadLines(&second, rect, width, height, &r.lines);
  second.SetSrc(nullptr);
  return r;
}

}  // namespace

// The second stage's 16-bit lanes, their neighbours ordered by columns and (the former form) one
// after the other, give the bytes of the 32-bit lanes and of the reference form:
// every width from 1 to 17 (every count of values after the last group of sixteen and of
// pixels after the last group) and wider odd ones, the whole image and a rectangle inside it
// (its first and last rows take their neighbours from rows outside it), details around the dot
// and invert levels, the 16-bit extremes, and pits of -32768 or peaks of 32767 among
// neighbours of the other sign far beyond the invert level (inverted values of 32768, whose
// removed dot is -32768, and of -32767); dot levels at and past +-32767 and invert levels at
// 0, 65535 and past the 16-bit lanes' bounds (those lines go eight at a time).
TEST_F(SmartSharp, DotShortLanesEqualTheWideLanes) {
  constexpr int32_t kH = 9;
  struct Levels {
    double dot;
    int32_t invert, white;
  } levels[] = {{5.0, 3, 4096},         {2.0, 10, 4096},       {0.0, 0, 4096},        {-2.0, 0, 4096},
                {1638.35, 2, 4096},     {1638.4, 2, 4096},     {-1638.35, 2, 4096},   {-1638.4, 2, 4096},
                {0.5, 3276, 4096},      {0.5, 3277, 4096},     {0.5, -1, 4096},       {0.001, 1, 13421570},
                {0.001, 1, 13421773}};
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (const int32_t w : {21, 31, 33, 47, 65}) widths.push_back(w);
  for (const int32_t width : widths)
    for (const char* fill : {"random", "extremes", "spikes", "pits"}) {
      SharpDetailSource src(width, kH);
      FillSharpDetails(&src, width, kH, fill, static_cast<uint32_t>(width * 131));
      const _VEKZRECT inside{width / 3, 2, width - width / 4, kH - 2};
      for (const _VEKZRECT* rect : {static_cast<const _VEKZRECT*>(nullptr), &inside})
        for (const Levels& k : levels) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", " << fill << ", dot " << k.dot << ", invert "
                                          << k.invert << ", white " << k.white << (rect ? ", inside" : ""));
          const int32_t w = rect ? VekZRect::Width(*rect) : width, h = rect ? VekZRect::Height(*rect) : kH;
          SharpSecondRead got[5];
          for (int32_t form = 0; form < 5; ++form) got[form] = ReadSecondStage(&src, k.dot, k.invert, k.white, form, rect, w, h);
          for (int32_t form = 0; form < 5; ++form) ASSERT_EQ(0, got[form].status) << "form " << form;
          EXPECT_EQ(got[1].lines, got[0].lines) << "16-bit lanes against the 32-bit lanes";
          EXPECT_EQ(got[2].lines, got[0].lines) << "16-bit lanes against the reference";
          EXPECT_EQ(got[3].lines, got[0].lines) << "columns' order against the neighbours one after the other";
          EXPECT_EQ(got[4].lines, got[0].lines) << "records a record at a time against sixteen at a time";
        }
    }
}

namespace {

// Fills a source of a stage that keeps its rows' planes with FillSharpDetails' kinds, and sets
// the stage's levels and its kept rows on or off.
void FillKeptRowsSource(SharpDetailSource* src, int32_t w, int32_t h, const char* kind, uint32_t seed) {
  FillSharpDetails(src, w, h, kind, seed);
}
void SetKeptRowsStage(VekEISFilterSmartSharp3Second* s, double level, uint8_t kept) {
  s->SetDotRemoveLevel(level, 3);
  s->m_WhiteLevel = 4096;
  s->m_bKeptRows = kept;
}

// The stage's bytes with its kept rows off and on: rows passed over without being computed (1
// to 5 at a time, among them the windows' lengths and one more), a second open of the same stage
// after the source changed, two rows read twice (the second open's first rows are the first
// open's last ones), and access regions: a U (rows with two spans, one, or none) and a trapezoid
// whose one span a row widens from the same first pixel.
template <class Stage, class Source>
void ExpectKeptRowsEqualFreshOnes() {
  constexpr int32_t kW = 37, kH = 24;
  const size_t bytes = static_cast<size_t>(kW) * Stage().GetPixelBytes();
  Source src(kW, kH);
  std::vector<uint8_t> computed(kH, 1);
  for (const int32_t y : {3, 6, 7, 10, 11, 12, 15, 16, 17, 18, 20, 21}) computed[y] = 0;
  auto read = [&](Stage* stage, std::vector<unsigned char>* out) {
    out->assign(bytes * kH, 0);
    ASSERT_EQ(0, stage->OpenSequentialRead(nullptr, nullptr));
    for (int32_t y = 0; y < kH; ++y) ASSERT_EQ(0, stage->GetLine(computed[y] ? out->data() + bytes * y : nullptr));
    ASSERT_EQ(0, stage->CloseSequentialRead());
  };
  for (const double level : {0.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::vector<unsigned char> got[2], again[2], first[2], second[2];
    const _VEKZRECT two{0, 5, kW, 7};
    for (uint8_t kept : {0, 1}) {
      FillKeptRowsSource(&src, kW, kH, "random", 7);
      Stage stage;
      ASSERT_EQ(0, stage.SetSrc(&src));
      SetKeptRowsStage(&stage, level, kept);
      ASSERT_NO_FATAL_FAILURE(read(&stage, &got[kept]));
      FillKeptRowsSource(&src, kW, kH, "spikes", 8);
      ASSERT_NO_FATAL_FAILURE(read(&stage, &again[kept]));
      FillKeptRowsSource(&src, kW, kH, "random", 10);
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &two, kW, 2, &first[kept]));
      FillKeptRowsSource(&src, kW, kH, "pits", 11);
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &two, kW, 2, &second[kept]));
    }
    EXPECT_EQ(got[0], got[1]) << "rows passed over";
    EXPECT_EQ(again[0], again[1]) << "a second open on a changed source";
    EXPECT_NE(got[1], again[1]);
    EXPECT_EQ(first[0], first[1]) << "two rows";
    EXPECT_EQ(second[0], second[1]) << "the same two rows of the changed source";
  }
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  const std::vector<std::pair<double, double>> shapes[] = {
      {{4.0, 2.0}, {12.0, 2.0}, {12.0, 10.0}, {24.0, 10.0}, {24.0, 2.0}, {32.0, 2.0}, {32.0, 16.0}, {4.0, 16.0}},
      {{4.0, 1.0}, {8.0, 1.0}, {33.0, 22.0}, {4.0, 22.0}}};
  for (const auto& corners : shapes) {
    VekZPolygon2 shape;
    for (const auto& p : corners) shape.InsBottom({p.first, p.second});
    VekERegion region(shape);
    FillKeptRowsSource(&src, kW, kH, "random", 9);
    std::vector<unsigned char> spans[2];
    for (uint8_t kept : {0, 1}) {
      Stage stage;
      ASSERT_EQ(0, stage.SetSrc(&src));
      ASSERT_EQ(0, stage.SetAccessRegion(&region));
      SetKeptRowsStage(&stage, 0.0, kept);
      std::vector<unsigned char> line(bytes);
      const size_t pixel = bytes / kW;
      ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
      for (int32_t y = 0; y < kH; ++y) {
        std::fill(line.begin(), line.end(), 0xAB);
        ASSERT_EQ(0, stage.GetLine(line.data()));
        int32_t xs[8];
        const int32_t n = stage.CalcAccessRegionCrossPoint(y, xs, 8, nullptr);
        // The spans' pixels alone (the others are not written).
        for (int32_t i = 0; i + 1 < n; i += 2)
          spans[kept].insert(spans[kept].end(), line.begin() + pixel * xs[i], line.begin() + pixel * (xs[i + 1] + 1));
      }
      ASSERT_EQ(0, stage.CloseSequentialRead());
      stage.SetAccessRegion(nullptr);
    }
    EXPECT_GT(spans[1].size(), bytes / kW * 200);
    EXPECT_EQ(spans[0], spans[1]) << "an access region's spans";
  }
  VekZGlobalFlags::m_bSupportVekERegion = 0;
}

}  // namespace

// The second stage's 16-bit lanes take the planes of the rows that stay in the window again on
// the next row: read in every way that moves the window other than row by row, they give the
// bytes of planes unpacked afresh.
TEST_F(SmartSharp, KeptRowPlanesEqualFreshOnes) {
  ExpectKeptRowsEqualFreshOnes<VekEISFilterSmartSharp3Second, SharpDetailSource>();
}

namespace {

// The third stage's lines over `rect` (null: the whole image) with rows passed over where
// `skipped` marks them (their bytes left 0), after `setUp` on the chain.
std::vector<unsigned char> ReadSharpThirdRows(SharpChain* c, const _VEKZRECT& rect, const std::vector<uint8_t>& skipped) {
  const int32_t w = VekZRect::Width(rect), h = VekZRect::Height(rect);
  const size_t bytes = static_cast<size_t>(w) * 6;
  std::vector<unsigned char> out(bytes * h, 0);
  EXPECT_EQ(0, c->third->OpenSequentialRead(&rect, nullptr));
  for (int32_t y = 0; y < h; ++y) {
    const bool skip = y < static_cast<int32_t>(skipped.size()) && skipped[y] != 0;
    EXPECT_EQ(0, c->third->GetLine(skip ? nullptr : out.data() + bytes * y)) << "row " << y;
  }
  EXPECT_EQ(0, c->third->CloseSequentialRead());
  return out;
}

}  // namespace

// The third stage's removed dots' column sums from the planes its dot stage kept beside the
// records give the bytes of the sums from the records (the third stage's kept dots off, or the dot
// stage keeping none), with each group's own removed dots from the kept planes or from the
// records: every width to 17 and wider odd ones, heights from 2 (every row's window
// past the image) up, the whole image (its edges' columns and rows filled from the records) and
// rectangles inside it and along its right and lower edges, rows passed over, a second open on a
// changed source, an access region's spans, and levels the dot stage's 16-bit lanes do not take
// (nothing kept). Where they take them, every row whose five window rows lie inside the image takes
// the kept planes.
TEST_F(SmartSharp, KeptDotPlanesEqualTheRecords) {
  struct Levels {
    SharpParams p;
    bool kept;  // the dot stage's 16-bit lanes take its levels
  } levels[] = {{{384, 2.5, 200, 128, 128, -1, 0, 1.0, 10, -1}, true},
                {{660, 0.0, 60, 256, -128, 325, 64, 0.0, 1, 3640}, true},
                {{300, 2.5, 60, 256, -128, 3, 64, 0.05, 1, -1}, true},
                {{1024, 0.0, 40, -200, 512, 0, 300, 0.0, 1000, 40000}, false}};
  std::vector<int32_t> widths;
  for (int32_t w = 2; w <= 17; ++w) widths.push_back(w);
  for (const int32_t w : {23, 37}) widths.push_back(w);
  // Rows with the 16-bit sums (the quiet scene's rows whose dots lie within the bound), rows with
  // the kept planes, rows with the 16-bit sums sixteen values a vector.
  int64_t shortSeen[3] = {};
  int64_t planeLines = 0;  // rows the three stages made from their planes
  for (const int32_t width : widths)
    for (const int32_t height : {2, 3, 4, 5, 6, 9, 14}) {
      auto src = SharpSource(width, height);
      const auto fill = [&](uint32_t kind) {
        std::mt19937 rng(static_cast<uint32_t>(width * 31 + height));
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
              // Noise with hot and dark pixels (many removed dots), or 0 / 65535 checks; or a
              // quiet scene whose hot pixels of 20 to 45 above it leave removed dots about 20
              // times that, about the 16-bit column sums' bound (780) on either side.
              uint32_t v = kind == 0 ? 20000 + rng() % 2000 : ((x + y + c) % 2 ? 65535 : (x % 3 == 0 ? 0 : 1));
              if (kind == 0 && rng() % 7 == 0) v = rng() % 2 ? 65535 : 0;
              if (kind == 2) v = 2000 + rng() % 3 + (rng() % 40 == 0 ? 20 + rng() % 26 : 0);
              SharpPixel(src.get(), x, y)[c] = static_cast<uint16_t>(v);
            }
      };
      const _VEKZRECT whole{0, 0, width, height};
      const _VEKZRECT inside{width / 3, height / 4, std::max(width / 3 + 1, width - width / 4),
                             std::max(height / 4 + 1, height - height / 4)};
      const _VEKZRECT corner{width / 2, height / 2, width, height};
      std::vector<uint8_t> skipped(static_cast<size_t>(height), 0);
      for (int32_t y = 1; y < height; y += 3) skipped[y] = 1;
      for (const Levels& k : levels)
        for (const _VEKZRECT* rect : {&whole, &inside, &corner}) {
          SCOPED_TRACE(testing::Message() << width << " x " << height << ", mid " << k.p.mid << ", rect "
                                          << rect->left << "," << rect->top << "," << rect->right << ","
                                          << rect->bottom);
          // Forms: 0 the records, 1 the kept planes, 2 the dot stage keeping none, 3 the kept
          // planes' sums with each group's own removed dots from the records, 4 the kept planes
          // with the 16-bit curve by the AVX2 steps, 5 the kept planes' sums in 32 bits only (each
          // through the stages' records), 6 the three stages read as one from their planes.
          std::vector<unsigned char> got[7][4];
          int64_t keptLines[7] = {}, shortLines[7][2] = {};
          for (int32_t form = 0; form < 7; ++form) {
            SharpChain c = MakeSharpChain(src.get(), "48", k.p);
            c.third->m_bStagePlanes = form == 6 ? 1 : 0;
            c.third->m_bKeptDots = form == 0 ? 0 : 1;
            c.third->m_bKeptDotFields = form == 3 ? 0 : 1;
            c.third->m_bWideSteps = form == 4 ? 0 : 1;
            c.third->m_bShortSums = form == 5 ? 0 : 1;
            c.second->m_bKeepDots = form == 2 ? 0 : 1;
            fill(0);
            got[form][0] = ReadSharpThirdRows(&c, *rect, {});
            got[form][1] = ReadSharpThirdRows(&c, *rect, skipped);
            fill(1);
            got[form][2] = ReadSharpThirdRows(&c, *rect, {});
            shortLines[form][0] = c.third->m_ShortSumLines;
            fill(2);
            got[form][3] = ReadSharpThirdRows(&c, *rect, {});
            shortLines[form][1] = c.third->m_ShortSumLines - shortLines[form][0];
            keptLines[form] = c.third->m_KeptDotLines;
            if (form == 6) planeLines += c.third->m_StagePlaneLines;
          }
          for (int32_t read = 0; read < 4; ++read) {
            EXPECT_EQ(got[0][read], got[1][read]) << "kept planes, read " << read;
            EXPECT_EQ(got[0][read], got[2][read]) << "none kept, read " << read;
            EXPECT_EQ(got[0][read], got[3][read]) << "own removed dots from the records, read " << read;
            EXPECT_EQ(got[0][read], got[4][read]) << "16-bit curve by the AVX2 steps, read " << read;
            EXPECT_EQ(got[0][read], got[5][read]) << "kept planes' sums in 32 bits, read " << read;
            EXPECT_EQ(got[0][read], got[6][read]) << "the three stages from their planes, read " << read;
          }
          // The 16-bit sums only with the kept planes and the AVX-512 steps.
          for (const int32_t form : {0, 2, 4, 5}) {
            EXPECT_EQ(0, shortLines[form][0] + shortLines[form][1]) << "form " << form;
          }
          shortSeen[0] += shortLines[1][1];
          shortSeen[1] += keptLines[1];
          shortSeen[2] += width >= 16 ? shortLines[1][1] : 0;
          // The computed rows whose window lies inside the image, in the four reads (the second's
          // rows passed over are not computed).
          int64_t inner = 0;
          for (int32_t y = rect->top; y < rect->bottom; ++y)
            if (y >= 2 && y + 2 < height) inner += skipped[static_cast<size_t>(y - rect->top)] != 0 ? 3 : 4;
          EXPECT_EQ(0, keptLines[0]);
          EXPECT_EQ(0, keptLines[2]);
          EXPECT_EQ(k.kept ? inner : 0, keptLines[1]);
          EXPECT_EQ(keptLines[1], keptLines[3]);
        }
    }
  // Not every row of the kept planes takes the 16-bit sums: the bound turns some away.
  if (detail_simd::Avx512VbmiAvailable()) {
    EXPECT_GT(shortSeen[2], 0);
    EXPECT_LT(shortSeen[0], shortSeen[1]);
    std::printf("[ note ] rows with 16-bit removed dots' sums: %lld of %lld with the kept planes\n",
                static_cast<long long>(shortSeen[0]), static_cast<long long>(shortSeen[1]));
    EXPECT_GT(planeLines, 0);
  }
  // An access region's spans on the third stage: a U (rows with two spans, one, or none).
  constexpr int32_t kW = 37, kH = 24;
  auto src = SharpSource(kW, kH);
  FillSharpImage(src.get(), 5);
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  VekZPolygon2 shape;
  for (const auto& p : std::vector<std::pair<double, double>>{
           {4.0, 2.0}, {12.0, 2.0}, {12.0, 10.0}, {24.0, 10.0}, {24.0, 2.0}, {32.0, 2.0}, {32.0, 16.0}, {4.0, 16.0}})
    shape.InsBottom({p.first, p.second});
  VekERegion region(shape);
  std::vector<unsigned char> spans[2];
  for (const uint8_t kept : {uint8_t{0}, uint8_t{1}}) {
    SharpChain c = MakeSharpChain(src.get(), "48", levels[0].p);
    c.third->m_bKeptDots = kept;
    c.third->m_bStagePlanes = 0;
    ASSERT_EQ(0, c.third->SetAccessRegion(&region));
    std::vector<unsigned char> line(static_cast<size_t>(kW) * 6);
    ASSERT_EQ(0, c.third->OpenSequentialRead(nullptr, nullptr));
    for (int32_t y = 0; y < kH; ++y) {
      ASSERT_EQ(0, c.third->GetLine(line.data()));
      int32_t xs[8];
      const int32_t n = c.third->CalcAccessRegionCrossPoint(y, xs, 8, nullptr);
      for (int32_t i = 0; i + 1 < n; i += 2)
        spans[kept].insert(spans[kept].end(), line.begin() + 6 * xs[i], line.begin() + 6 * (xs[i + 1] + 1));
    }
    ASSERT_EQ(0, c.third->CloseSequentialRead());
    c.third->SetAccessRegion(nullptr);
    // The dot stage's spans follow the region too: a row whose five rows' spans all hold the
    // third stage's span takes the planes.
    if (kept != 0) {
      EXPECT_GT(c.third->m_KeptDotLines, 0);
    }
  }
  VekZGlobalFlags::m_bSupportVekERegion = 0;
  EXPECT_GT(spans[1].size(), size_t{6 * 200});
  EXPECT_EQ(spans[0], spans[1]) << "an access region's spans";
}

// The dot stage hands on only the rows of its current open: a row read again into the same
// memory over a rectangle a few pixels narrower (its planes as wide) leaves none of the wider
// row's records found, and the found row's removed dots are the ones its records hold.
TEST_F(SmartSharp, KeptDotsOfTheLastOpenAreNotHandedOn) {
  constexpr int32_t kW = 37, kH = 14;  // FillSharpImage's dots lie inside
  auto src = SharpSource(kW, kH);
  FillSharpImage(src.get(), 5);
  SharpChain c = MakeSharpChain(src.get(), "48", {384, 2.5, 200, 128, 128, -1, 0, 1.0, 10, -1});
  std::vector<unsigned char> line(static_cast<size_t>(kW) * 18);
  VekEISFilterSmartSharp3Second::KeptDots found;
  const _VEKZRECT wide{0, 0, kW, kH}, narrow{4, 0, kW, kH};
  ASSERT_EQ(0, c.second->OpenSequentialRead(&wide, nullptr));
  ASSERT_EQ(0, c.second->GetLine(line.data()));
  ASSERT_TRUE(c.second->FindKeptDots(line.data() + 18 * 30, 0, &found));
  EXPECT_EQ(kW, found.count);
  ASSERT_EQ(0, c.second->CloseSequentialRead());
  ASSERT_EQ(0, c.second->OpenSequentialRead(&narrow, nullptr));
  ASSERT_EQ(0, c.second->GetLine(line.data()));
  ASSERT_TRUE(c.second->FindKeptDots(line.data() + 18 * 5, 0, &found));
  EXPECT_EQ(kW - 4, found.count);
  for (int32_t x = 0; x < found.count; ++x)
    for (int32_t ch = 0; ch < 3; ++ch) {
      int16_t removed;
      std::memcpy(&removed, line.data() + 18 * x + 12 + 2 * ch, 2);
      EXPECT_EQ(removed, found.dots[3 * x + ch]) << "pixel " << x << ", channel " << ch;
    }
  EXPECT_FALSE(c.second->FindKeptDots(line.data() + 18 * (kW - 4), 0, &found)) << "the wider row of the last open";
  EXPECT_FALSE(c.second->FindKeptDots(line.data() + 18 * 5, 1, &found)) << "another row";
  ASSERT_EQ(0, c.second->CloseSequentialRead());
}

// The three stages read as one from their planes (the third stage's m_bStagePlanes) give the
// bytes of the stages' records through their windows: the develop's levels (white 3640) on a
// quiet scene, on one whose hot pixels leave removed dots past the 16-bit sums' bound, and on
// checks of 0 and 65535 (details at their 16-bit limits, groups past the 16-bit curve's bounds);
// every width to 20 and about the groups of sixteen, heights from 1 (every row's window past
// the image), the whole image, rectangles inside it, at its corners, one row and one column,
// rows passed over; the 16-bit sums and the column order each off; an out-of-area pixel of the
// first stage (its own window's fill). Where the planes are not taken (a rectangle past the
// image, the third stage monitored, the dot level past the 16-bit lanes; a thread stage between
// the dot stage and the third in SmartSharpThreads) no row is made from them, and the lines are the same; the first stage's
// records read after the planes' read are those of a fresh stage.
TEST_F(SmartSharp, StagePlanesEqualTheStagesRecords) {
  const SharpParams develop{660, 0.0, 60, 256, -128, 325, 64, 0.0, 1, 3640};
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 20; ++w) widths.push_back(w);
  for (const int32_t w : {31, 32, 33, 47, 48, 49, 67}) widths.push_back(w);
  const bool wide = detail_simd::Avx512VbmiAvailable();
  int64_t taken = 0;
  for (const int32_t width : widths)
    for (const int32_t height : {1, 2, 3, 4, 5, 7, 12}) {
      auto src = SharpSource(width, height);
      std::mt19937 rng(static_cast<uint32_t>(width * 131 + height));
      const auto fill = [&](int32_t kind) {
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
              uint32_t v = 1000 + 3 * x + 200 * c + rng() % 8 + ((x * 5 + y * 3) % 37 == 0 ? 90 : 0);
              if (kind == 1 && rng() % 9 == 0) v += 60 + rng() % 200;
              if (kind == 2) v = (x + y + c) % 2 ? 65535 : (x % 3 == 0 ? 0 : 3000);
              SharpPixel(src.get(), x, y)[c] = static_cast<uint16_t>(v);
            }
      };
      const _VEKZRECT rects[] = {{0, 0, width, height},
                                 {width / 3, height / 4, std::max(width / 3 + 1, width - width / 4),
                                  std::max(height / 4 + 1, height - height / 4)},
                                 {0, 0, (width + 1) / 2, (height + 1) / 2},
                                 {width / 2, height / 2, width, height},
                                 {0, height / 2, width, height / 2 + 1},
                                 {width - 1, 0, width, height}};
      std::vector<uint8_t> skipped(static_cast<size_t>(height), 0);
      for (int32_t y = 1; y < height; y += 3) skipped[y] = 1;
      for (int32_t kind = 0; kind < 3; ++kind) {
        fill(kind);
        for (const _VEKZRECT& rect : rects)
          for (int32_t variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", scene " << kind << ", variant "
                                            << variant << ", rect " << rect.left << "," << rect.top << ","
                                            << rect.right << "," << rect.bottom);
            // Variants: 0 as the develop makes them, 1 the 16-bit sums off, 2 the column order off,
            // 3 an out-of-area pixel of the first stage; each read whole and with rows passed over.
            std::vector<unsigned char> got[2][2];
            int64_t lines[2] = {};
            for (const uint8_t planes : {uint8_t{0}, uint8_t{1}}) {
              SharpChain c = MakeSharpChain(src.get(), "48", develop);
              c.third->m_bStagePlanes = planes;
              c.third->m_bShortSums = variant == 1 ? 0 : 1;
              c.second->m_bColumnOrder = variant == 2 ? 0 : 1;
              const uint16_t grey[3] = {1500, 1200, 900};
              if (variant == 3) c.first->SetOutOfPixelValue(grey);
              got[planes][0] = ReadSharpThirdRows(&c, rect, {});
              got[planes][1] = ReadSharpThirdRows(&c, rect, skipped);
              lines[planes] = c.third->m_StagePlaneLines;
            }
            EXPECT_EQ(got[0][0], got[1][0]) << "whole read";
            EXPECT_EQ(got[0][1], got[1][1]) << "rows passed over";
            EXPECT_EQ(0, lines[0]);
            int64_t computed = 0;
            for (int32_t y = 0; y < VekZRect::Height(rect); ++y) computed += skipped[static_cast<size_t>(y)] != 0 ? 1 : 2;
            EXPECT_EQ(wide ? computed : 0, lines[1]);
            taken += lines[1];
          }
      }
    }
  if (wide) {
    EXPECT_GT(taken, 0);
  }

  // Where the planes are not taken.
  constexpr int32_t kW = 37, kH = 14;
  auto src = SharpSource(kW, kH);
  FillSharpImage(src.get(), 9);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int32_t c = 0; c < 3; ++c) SharpPixel(src.get(), x, y)[c] = static_cast<uint16_t>(SharpPixel(src.get(), x, y)[c] / 18);
  const _VEKZRECT whole{0, 0, kW, kH}, past{-3, 2, kW + 2, kH};
  std::vector<unsigned char> former[3];
  {
    SharpChain c = MakeSharpChain(src.get(), "48", develop);
    c.third->m_bStagePlanes = 0;
    former[0] = ReadSharpThirdRows(&c, whole, {});
    former[1] = ReadSharpThirdRows(&c, past, {});
  }
  {
    SharpParams strict = develop;
    strict.dot = 200000.0;  // past the 16-bit lanes
    SharpChain c = MakeSharpChain(src.get(), "48", strict);
    c.third->m_bStagePlanes = 0;
    former[2] = ReadSharpThirdRows(&c, whole, {});
    c.third->m_bStagePlanes = 1;
    EXPECT_EQ(former[2], ReadSharpThirdRows(&c, whole, {})) << "a dot level past the 16-bit lanes";
    EXPECT_EQ(0, c.third->m_StagePlaneLines);
  }
  {
    SharpChain c = MakeSharpChain(src.get(), "48", develop);
    EXPECT_EQ(former[1], ReadSharpThirdRows(&c, past, {})) << "a rectangle past the image";
    EXPECT_EQ(0, c.third->m_StagePlaneLines);
    EXPECT_EQ(former[0], ReadSharpThirdRows(&c, whole, {}));
    EXPECT_EQ(wide ? kH : 0, c.third->m_StagePlaneLines);
    // The first stage's own lines after the planes' read: its records, as a fresh stage's.
    std::vector<unsigned char> records, fresh;
    ASSERT_EQ(0, ReadLines(c.first.get(), nullptr, kW, kH, &records));
    VekEISFilterSmartSharp3First other;
    ASSERT_EQ(0, other.SetSrc(src.get()));
    ASSERT_EQ(0, ReadLines(&other, nullptr, kW, kH, &fresh));
    EXPECT_EQ(fresh, records) << "the first stage's records after the planes' read";
    // Monitored: the windows' read, its lines the same.
    ASSERT_EQ(0, c.third->SetMonitoring(1));
    EXPECT_EQ(former[0], ReadSharpThirdRows(&c, whole, {})) << "monitored";
    EXPECT_EQ(wide ? kH : 0, c.third->m_StagePlaneLines);
    ASSERT_EQ(0, c.third->SetMonitoring(0));
  }
}
