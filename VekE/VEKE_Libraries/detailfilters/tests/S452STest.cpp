// The first pass of the square-grid conversion: one line on a hand-made window (positions,
// the three format rules, the interpolation's spline and its 16-bit clamp, the noise
// reduction, the V gain), whole pulls of a honeycomb mosaic through the grid conversion and
// back (every photosite returned exactly), the output description, keys and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDetailSimd.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterS452S.h"
#include "VekZCacheManKey.h"

namespace {

constexpr int32_t kMargin = 8;

// A window of the frame: columns -kMargin .. n - 1 + kMargin, entries -kMargin .. kMargin,
// with the row table centred on entry 0 at column 0.
template <class T>
struct Window {
  explicit Window(int32_t count) : n(count), stride(count + 2 * kMargin) {
    pixels.assign(static_cast<size_t>(stride) * (2 * kMargin + 1), T{});
    for (int32_t k = 0; k < 2 * kMargin + 1; ++k)
      table[k] = reinterpret_cast<unsigned char*>(&pixels[static_cast<size_t>(k) * stride + kMargin]);
  }
  T& At(int32_t c, int32_t r) { return pixels[static_cast<size_t>(r + kMargin) * stride + kMargin + c]; }
  unsigned char** Rows() { return table + kMargin; }
  const T* const* Typed() { return reinterpret_cast<const T* const*>(Rows()); }
  int32_t n, stride;
  std::vector<T> pixels;
  unsigned char* table[2 * kMargin + 1];
};

_VEKEBV1xSRPIXEL SR(uint16_t b, uint16_t g, uint16_t r) {
  _VEKEBV1xSRPIXEL p{};
  p.B = b;
  p.G = g;
  p.R = r;
  p.V = p.S = 128;
  p.V3 = 256;
  return p;
}

// A first pass set up to compute one line of count pixels whose first photosite is window
// column c0 and entry r0, on a line of parity p (the image (0, 0, 64, 64)).
struct LineStage {
  LineStage(int32_t format, int32_t p, int32_t c0, int32_t r0) : source(VekZRect(0, 0, 32, 32), format) {
    EXPECT_EQ(0, stage.SetSrc(&source));
    stage.m_H2S45 = &source;  // only its presence counts for a line
    stage.m_ImageRect = _VEKZRECT{0, 0, 64, 64};
    stage.m_DstRect = _VEKZRECT{10, 20, 40, 40};
    stage.m_DstLine = 20 + p;  // left 10 is even: the line's parity is that of its row
    const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(10 + p, stage.m_DstLine, stage.m_ImageRect);
    stage.m_SrcRect = _VEKZRECT{g.x - c0, 0, g.x - c0 + 30, 20};
    stage.m_SrcLine = g.y - r0;
    stage.m_WindowMarginX = kMargin;
    stage.m_WindowMarginY = kMargin;
  }
  ~LineStage() { stage.SetSrc(nullptr); }
  template <class T, class Out>
  int16_t Line(Window<T>* window, Out* out, int32_t count) {
    return stage.FilteringLine(out, window->Rows(), count, nullptr, 0, 1);
  }
  DevelopSourceForTests source;
  VekEISFilterS452S stage;
};

TEST(S452SMidpoint, SmoothMeanOrSpline) {
  struct Case {
    int64_t s[6];
    int64_t value;
    bool smooth;
  };
  const Case kCases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, true},
      {{0, 0, 0, 512, 512, 512}, 256, true},     // steps of 512 stay smooth
      {{100, 100, 612, 612, 612, 612}, 612, true},
      {{0, 0, 0, 513, 513, 513}, 256, false},    // one of 513 takes the spline
      {{0, 0, 0, 513, 1026, 1539}, 218, false},  // the spline leans towards the ramp
      {{5000, 100, 3000, 0, 9000, 20}, 877, false},
      {{0, 50115, 65535, 65535, 65535, 65535}, 66041, false},  // overshoots the 16-bit range
  };
  for (const Case& c : kCases) {
    bool smooth = !c.smooth;
    EXPECT_EQ(c.value, VekEISFilterS452S::SixTapMidpoint(c.s, &smooth)) << c.s[0] << " " << c.s[1] << " " << c.s[2];
    EXPECT_EQ(c.smooth, smooth);
  }
}

TEST(S452SLine, PhotositesAndTheSitesBetweenThemByPosition) {
  // Format 48 on lines of both parities and odd width: every pixel of the line against the
  // window positions its rule names.
  for (int32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(testing::Message() << "p " << p);
    constexpr int32_t n = 7;
    Window<_VEKZPIXEL48> window(n);
    for (int32_t r = -kMargin; r <= kMargin; ++r)
      for (int32_t c = -kMargin; c < n + kMargin; ++c) {
        const uint16_t base = static_cast<uint16_t>(1000 + 37 * (c + kMargin) + 613 * (r + kMargin));
        window.At(c, r) = _VEKZPIXEL48{base, static_cast<uint16_t>(base * 3 % 50000), static_cast<uint16_t>(base ^ 0x5a5a)};
      }
    const int32_t c0 = 1, r0 = -2;
    LineStage line(48, p, c0, r0);
    _VEKZPIXEL48 out[n];
    ASSERT_EQ(0, line.Line(&window, out, n));
    for (int32_t i = 0; i < n; ++i) {
      if ((i - p) % 2 == 0) {
        const int32_t k = (i - p) / 2;
        const _VEKZPIXEL48& site = window.At(c0 + k, r0 + k);
        EXPECT_TRUE(out[i].b == site.b && out[i].g == site.g && out[i].r == site.r) << "photosite " << i;
        continue;
      }
      const int32_t k = (i - p - 1) / 2;  // p = 1: the first pixel's A is one step up and left
      const int32_t c = c0 + k, r = r0 + k;
      const uint16_t _VEKZPIXEL48::*channels[3] = {&_VEKZPIXEL48::b, &_VEKZPIXEL48::g, &_VEKZPIXEL48::r};
      for (const auto ch : channels) {
        const int64_t v[4] = {window.At(c, r).*ch, window.At(c + 1, r).*ch, window.At(c, r + 1).*ch,
                              window.At(c + 1, r + 1).*ch};
        const int64_t sum = v[0] + v[1] + v[2] + v[3];
        const int64_t want = p == 0 ? (sum - std::min({v[0], v[1], v[2], v[3]}) - std::max({v[0], v[1], v[2], v[3]})) / 2
                                    : sum / 4;
        EXPECT_EQ(want, out[i].*ch) << "between " << i;
      }
    }
    // An odd line with p = 0 ends on photosite (n - 1) / 2.
    if (p == 0) {
      EXPECT_EQ(window.At(c0 + 3, r0 + 3).b, out[n - 1].b);
    }
    EXPECT_EQ(line.stage.m_DstRect.top + p + 1, line.stage.m_DstLine);
  }
}

TEST(S452SLine, FourSitesMiddleMeanOrFullMean) {
  // The same four values: the middle two on p = 0 lines, all four on p = 1 lines.
  for (int32_t p = 0; p < 2; ++p) {
    Window<_VEKZPIXEL48> window(2);
    const int32_t ax = p == 0 ? 0 : -1, ay = p == 0 ? 0 : -1;  // A of pixel 1 (p 0) or pixel 0 (p 1)
    const uint16_t values[4] = {10, 20, 30, 1000};
    window.At(ax, ay).b = values[0];
    window.At(ax + 1, ay).b = values[1];
    window.At(ax, ay + 1).b = values[2];
    window.At(ax + 1, ay + 1).b = values[3];
    LineStage line(48, p, 0, 0);
    _VEKZPIXEL48 out[2];
    ASSERT_EQ(0, line.Line(&window, out, 2));
    EXPECT_EQ(p == 0 ? 25 : 265, out[p == 0 ? 1 : 0].b) << "p " << p;
  }
}

TEST(S452SLine, DevelopPixelsAreTurnedAndInterpolated) {
  struct Case {
    uint8_t v, s, n;
    uint8_t wantV, wantS;
  };
  // (first V, S) turned by a quarter turn; N set makes the next pixel a four-site mean.
  const Case kCases[] = {{128, 128, 0, 128, 128}, {200, 0, 0, 0, 200}, {10, 1, 1, 255, 10}, {0, 255, 1, 1, 0}};
  for (const int32_t format : {4010, 4011}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "format " << format << " V " << int{c.v} << " S " << int{c.s});
      Window<_VEKEBV1xSRPIXEL> sr(2);
      Window<_VEKEBV1xPIXEL> plain(2);
      for (int32_t r = -kMargin; r <= kMargin; ++r)
        for (int32_t x = -kMargin; x < 2 + kMargin; ++x) {
          // A horizontal edge: the four sites differ, RealZoom differs from their mean.
          const uint16_t value = static_cast<uint16_t>(x <= 0 ? 1000 : 9000);
          _VEKEBV1xSRPIXEL p = SR(value, value, value);
          p.V = c.v;
          p.S = c.s;
          p.N = c.n;
          p.H = p.V2 = p.U = p.D = 77;
          sr.At(x, r) = p;
          std::memcpy(&plain.At(x, r), &p, sizeof(_VEKEBV1xPIXEL));
        }
      LineStage line(format, 0, 0, 0);
      line.stage.m_SRStrength = 0;  // 4011 comes out as 4010
      EXPECT_EQ(4010, line.stage.GetPixelFormat());
      EXPECT_EQ(14, line.stage.GetPixelBytes());
      EXPECT_EQ(112, line.stage.GetPixelBits());
      _VEKEBV1xPIXEL out[2];
      const int16_t st = format == 4010 ? line.Line(&plain, out, 2) : line.Line(&sr, out, 2);
      ASSERT_EQ(0, st);
      for (const _VEKEBV1xPIXEL& o : out) {
        EXPECT_EQ(c.wantV, o.V);
        EXPECT_EQ(c.wantS, o.S);
        EXPECT_EQ(c.n, o.N);
        EXPECT_TRUE(o.H == 0 && o.V2 == 0 && o.U == 0 && o.D == 0);
      }
      EXPECT_EQ(1000, out[0].B);
      // Sites (0, 0), (1, 0), (0, 1), (1, 1): 1000, 9000, 1000, 9000.
      int64_t rows[6] = {};
      for (int32_t j = 0; j < 6; ++j) rows[j] = 5000;
      const int64_t row[6] = {1000, 1000, 1000, 9000, 9000, 9000};
      rows[2] = rows[3] = VekEISFilterS452S::SixTapMidpoint(row);
      const int64_t zoom = std::clamp<int64_t>(VekEISFilterS452S::SixTapMidpoint(rows), 1000, 9000);
      EXPECT_EQ(c.n != 0 ? 5000 : zoom, out[1].B);
    }
  }
}

TEST(S452SLine, InterpolationHeldToSixteenBits) {
  // Rows r and r + 1 overshoot to 66041 between columns c and c + 1; the rows around them
  // mean 65535: a smooth column whose mean leaves the 16-bit range is held at 65535.
  Window<_VEKEBV1xPIXEL> window(2);
  const uint16_t row[6] = {0, 50115, 65535, 65535, 65535, 65535};
  for (int32_t r = -kMargin; r <= kMargin; ++r)
    for (int32_t x = -kMargin; x < 2 + kMargin; ++x) {
      _VEKEBV1xPIXEL& p = window.At(x, r);
      p.V = p.S = 128;
      const uint16_t v = (r == 0 || r == 1) && x >= -2 && x <= 3 ? row[x + 2] : 65535;
      p.B = p.G = p.R = v;
    }
  _VEKZPIXEL48 colour{};
  VekEISFilterS452S::RealZoom<_VEKEBV1xPIXEL>(&colour, 0, 0, window.Typed());
  EXPECT_EQ(65535, colour.b);
  EXPECT_EQ(65535, colour.g);
  EXPECT_EQ(65535, colour.r);
}

TEST(S452SLine, DualSampleNoiseReductionAndGain) {
  // A 3 x 3 neighbourhood of distinct G around the photosite (0, 0); the pixel between it and
  // (1, 0) has A = (0, 0).
  const auto fill = [](Window<_VEKEBV1xSRPIXEL>* w) {
    for (int32_t r = -kMargin; r <= kMargin; ++r)
      for (int32_t x = -kMargin; x < w->n + kMargin; ++x) w->At(x, r) = SR(500, 500, 500);
    // G ranks: the two lowest and two highest of the nine are left out.
    const int32_t g[3][3] = {{100, 900, 300}, {700, 400, 200}, {800, 600, 500}};
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const uint16_t v = static_cast<uint16_t>(g[dy + 1][dx + 1]);
        w->At(dx, dy) = SR(static_cast<uint16_t>(v + 1), v, static_cast<uint16_t>(v + 2));
      }
  };
  // Kept G: 300, 400, 500, 600, 700: means 501 / 500 / 502.
  struct Case {
    uint16_t f;
    uint16_t wantG;
  };
  const Case kCases[] = {{0, 400}, {128, 450}, {256, 500}, {300, 500}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "F " << c.f);
    Window<_VEKEBV1xSRPIXEL> window(1);
    fill(&window);
    window.At(0, 0).F = c.f;
    window.At(0, 0).V = 200;
    window.At(0, 0).S = 0;
    LineStage line(4011, 0, 0, 0);
    line.stage.m_SRStrength = 128;
    _VEKEBV1xSRPIXEL out{};
    ASSERT_EQ(0, line.Line(&window, &out, 1));
    EXPECT_EQ(c.wantG, out.G);
    EXPECT_EQ(c.f, out.F);
    // F of 256 or more: the photosite whole and unturned, its colour the means.
    EXPECT_EQ(c.f >= 256 ? 200 : 0, out.V);
    if (c.f >= 256) {
      EXPECT_EQ(501, out.B);
    }
  }
  // Between photosites: four of the eight pinwheel sites kept.
  Window<_VEKEBV1xSRPIXEL> window(2);
  const int32_t sites[8][2] = {{1, -1}, {1, 0}, {2, 1}, {0, 0}, {1, 1}, {-1, 0}, {0, 1}, {0, 2}};
  for (int32_t r = -kMargin; r <= kMargin; ++r)
    for (int32_t x = -kMargin; x < 2 + kMargin; ++x) window.At(x, r) = SR(9, 9, 9);
  for (int32_t s = 0; s < 8; ++s) {
    const uint16_t g = static_cast<uint16_t>(1000 + 100 * s);
    window.At(sites[s][0], sites[s][1]) = SR(g, g, g);
  }
  window.At(0, 0).F = 256;
  window.At(0, 0).N = 1;
  LineStage line(4011, 0, 0, 0);
  _VEKEBV1xSRPIXEL out[2];
  ASSERT_EQ(0, line.Line(&window, out, 2));
  EXPECT_EQ((1200 + 1300 + 1400 + 1500) / 4, out[1].G);
}

TEST(S452SLine, GainOfThePixelBetweenPhotosites) {
  struct Case {
    uint16_t b, value, r;  // the flat field: B, G and R
    uint16_t v3;           // A's 16-bit V
    uint8_t n;
    uint16_t want;
  };
  const Case kCases[] = {
      {60000, 60000, 60000, 60000, 0, 60000},  // a bright A and a large gain: 64-bit product
      {1000, 1000, 1000, 300, 0, 300},
      {3, 3, 3, 1000, 0, 256},                 // B + 2G + R below 16
      {3, 4, 4, 1000, 0, 256},                 // B + 2G + R 15
      {4, 4, 4, 1000, 0, 1000},                // B + 2G + R 16: the gain is formed
      {1000, 1000, 1000, 256, 0, 256},         // a neutral A stays neutral
      {1000, 1000, 1000, 300, 1, 256},         // the four-site mean keeps the neutral V
      {1000, 1000, 1000, 65535, 0, 65535},     // the largest gain, at the 16-bit limit
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.b << " " << c.value << " " << c.r << " " << c.v3);
    Window<_VEKEBV1xSRPIXEL> window(2);
    for (int32_t r = -kMargin; r <= kMargin; ++r)
      for (int32_t x = -kMargin; x < 2 + kMargin; ++x) {
        window.At(x, r) = SR(c.b, c.value, c.r);
        window.At(x, r).V3 = c.v3;
        window.At(x, r).N = c.n;
      }
    LineStage line(4011, 0, 0, 0);
    _VEKEBV1xSRPIXEL out[2];
    ASSERT_EQ(0, line.Line(&window, out, 2));
    EXPECT_EQ(256, out[0].V3);
    EXPECT_EQ(c.want, out[1].V3);
    EXPECT_EQ(c.value, out[1].G);
  }
}

TEST(S452SLine, ReadsOutsideThePlannedWindowFail) {
  // The first photosite's own check passes at column -kMargin + 1, but the interpolation of a
  // p = 1 line reaches two columns further left: the line fails and writes nothing.
  struct Case {
    int32_t p, c0, r0;
    int16_t status;
  };
  const Case kCases[] = {
      {1, -kMargin + 1, 0, -1}, {1, -kMargin + 3, 0, 0}, {0, -kMargin + 2, 0, 0}, {0, -kMargin + 1, 0, -1},
      {0, 0, -kMargin + 2, 0},  {1, 0, -kMargin + 2, -1}, {0, 0, kMargin - 3, 0}, {0, 0, kMargin - 2, -1},
      {0, 6, 0, 0},           {0, 7, 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " c0 " << c.c0 << " r0 " << c.r0);
    Window<_VEKEBV1xPIXEL> window(2);
    LineStage line(4010, c.p, c.c0, c.r0);
    _VEKEBV1xPIXEL out[2];
    std::memset(out, 0xA5, sizeof(out));
    const int32_t before = line.stage.m_DstLine;
    EXPECT_EQ(c.status, line.Line(&window, out, 2));
    if (c.status != 0) {
      EXPECT_EQ(0xA5, reinterpret_cast<unsigned char*>(out)[0]);
      EXPECT_EQ(before, line.stage.m_DstLine);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Whole pulls

// A honeycomb mosaic (format 17, CFA layout 2).
class HoneycombMosaic : public DevelopSourceForTests {
 public:
  HoneycombMosaic(int32_t width, int32_t height) : DevelopSourceForTests(VekZRect(0, 0, width, height), 17) {}
  int32_t GetCFALayout() const override { return 2; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x17);
    if (rectKey != nullptr) *rectKey = VekZCacheManKey(0);
    return 0;
  }
};

// Stands for the demosaic on the grid: each sample becomes a grey 48-bit pixel.
class GreyOnTheGrid : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3999; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    const VekZRect r = CalcDefaultRect(rect, 0);
    m_Line.assign(static_cast<size_t>(r.Width()), 0);
    return GetSrc()->OpenSequentialRead(&r, progress);
  }
  int16_t GetLine(void* dst) override {
    const int16_t st = GetSrc()->GetLine(m_Line.data());
    if (st != 0 || dst == nullptr) return st;
    auto* out = static_cast<_VEKZPIXEL48*>(dst);
    for (size_t i = 0; i < m_Line.size(); ++i) out[i] = _VEKZPIXEL48{m_Line[i], m_Line[i], m_Line[i]};
    return 0;
  }
  int16_t CloseSequentialRead() override { return GetSrc()->CloseSequentialRead(); }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    return GetCacheManKeyFromSrc(key, rectKey, rect);
  }
  std::vector<uint16_t> m_Line;
};

struct Chain {
  Chain(int32_t width, int32_t height) : mosaic(new HoneycombMosaic(width, height)) {
    EXPECT_EQ(0, grid.SetSrc(mosaic.PeekContents()));
    EXPECT_EQ(0, grey.SetSrc(&grid));
    EXPECT_EQ(0, back.SetSrc(&grey));
  }
  ~Chain() {
    back.SetSrc(nullptr);
    grey.SetSrc(nullptr);
    grid.SetSrc(nullptr);
  }
  HoneycombMosaic* Mosaic() { return static_cast<HoneycombMosaic*>(mosaic.PeekContents()); }
  VekZObjContainer<VekEImageServer> mosaic;
  VekEISFilterH2S45 grid;
  GreyOnTheGrid grey;
  VekEISFilterS452S back;
};

TEST(S452SPull, EveryPhotositeComesBackExactly) {
  struct Job {
    int32_t width, height;
    _VEKZRECT rect;  // empty: the whole image
  };
  const Job kJobs[] = {
      {8, 6, {0, 0, 0, 0}},   {7, 5, {0, 0, 0, 0}},  {12, 9, {3, 4, 10, 13}},
      {12, 9, {0, 1, 5, 18}}, {10, 7, {1, 0, 2, 3}}, {16, 11, {5, 7, 16, 22}},
  };
  for (const Job& job : kJobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " pull " << job.rect.left << ","
                                    << job.rect.top << "," << job.rect.right << "," << job.rect.bottom);
    Chain chain(job.width, job.height);
    std::mt19937 random(static_cast<uint32_t>(job.width * 100 + job.rect.top));
    for (int32_t y = 0; y < job.height; ++y)
      for (int32_t x = 0; x < job.width; ++x) chain.Mosaic()->Sample(x, y) = static_cast<uint16_t>(random());
    const VekZRect image = chain.back.GetImageRect();
    EXPECT_EQ(VekZRect(0, 0, job.width, 2 * job.height), image);
    const _VEKZRECT rect = job.rect.right > job.rect.left ? job.rect : _VEKZRECT(image);
    std::vector<unsigned char> bytes;
    ASSERT_EQ(0, ReadStageBytes(&chain.back, rect, 6, &bytes));
    const auto* out = reinterpret_cast<const _VEKZPIXEL48*>(bytes.data());
    const int32_t w = rect.right - rect.left;
    for (int32_t Y = rect.top; Y < rect.bottom; ++Y)
      for (int32_t X = rect.left; X < rect.right; ++X) {
        if ((X + Y) % 2 != 0) continue;
        // The grid's rectangle leaves out the top-right photosite of an odd width.
        const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(X, Y, image);
        const VekZRect onGrid = chain.grid.GetImageRect();
        if (g.x < onGrid.left || g.x >= onGrid.right || g.y < onGrid.top || g.y >= onGrid.bottom) {
          EXPECT_TRUE(job.width % 2 == 1 && X == job.width - 1 && Y == 0) << "X " << X << " Y " << Y;
          continue;
        }
        const _VEKZPIXEL48& o = out[static_cast<size_t>(Y - rect.top) * w + (X - rect.left)];
        ASSERT_EQ(chain.Mosaic()->Sample(X, Y / 2), o.g) << "X " << X << " Y " << Y;
      }
  }
}

TEST(S452SPull, FlatFieldStaysFlat) {
  Chain chain(9, 7);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) chain.Mosaic()->Sample(x, y) = 4321;
  const _VEKZRECT rect = chain.back.GetImageRect();
  std::vector<unsigned char> bytes;
  ASSERT_EQ(0, ReadStageBytes(&chain.back, rect, 6, &bytes));
  const auto* out = reinterpret_cast<const _VEKZPIXEL48*>(bytes.data());
  for (size_t i = 0; i < bytes.size() / 6; ++i)
    ASSERT_TRUE(out[i].b == 4321 && out[i].g == 4321 && out[i].r == 4321) << "pixel " << i;
  // A second open finds the grid conversion again.
  ASSERT_EQ(0, ReadStageBytes(&chain.back, rect, 6, &bytes));
  EXPECT_EQ(nullptr, chain.back.m_H2S45);
}

// A row read with no destination is passed over: the next row equals that row of a whole read.
TEST(S452SPull, ASkippedRowKeepsTheNextRowInPlace) {
  Chain chain(12, 9);
  std::mt19937 random(7);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) chain.Mosaic()->Sample(x, y) = static_cast<uint16_t>(random());
  const _VEKZRECT rect = chain.back.GetImageRect();
  std::vector<unsigned char> whole;
  ASSERT_EQ(0, ReadStageBytes(&chain.back, rect, 6, &whole));
  const size_t lineBytes = static_cast<size_t>(rect.right - rect.left) * 6;
  for (const int32_t skipped : {0, 3, 4}) {
    SCOPED_TRACE(skipped);
    ASSERT_EQ(0, chain.back.OpenSequentialRead(&rect, nullptr));
    std::vector<unsigned char> line(lineBytes);
    for (int32_t y = 0; y < skipped; ++y) ASSERT_EQ(0, chain.back.GetLine(line.data()));
    ASSERT_EQ(0, chain.back.GetLine(nullptr));
    ASSERT_EQ(0, chain.back.GetLine(line.data()));
    EXPECT_EQ(0, std::memcmp(line.data(), whole.data() + lineBytes * static_cast<size_t>(skipped + 1), lineBytes));
    chain.back.CloseSequentialRead();
  }
}

// ---------------------------------------------------------------------------------------
// Whole pulls against the numpy model (tests/model/s452s_model.py)

// The developed 45-degree grid: pixels of its own, on the rectangle of the grid conversion
// above it (which the first pass finds and takes its geometry from).
class DevelopedGrid : public VekEImageServerFilter {
 public:
  explicit DevelopedGrid(int32_t format)
      : m_Format(format), m_Bytes(VekEImageBasicFunctions::PixelFormat2PixelBytes(format)) {}
  int32_t GetObjectType() const override { return 3998; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* /*progress*/) override {
    m_Open = CalcDefaultRect(rect, 0);
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const VekZRect image = GetImageRect();
    if (m_Y == m_FailAt) {
      ++m_Y;
      return -7;
    }
    if (dst != nullptr) {
      auto* out = static_cast<unsigned char*>(dst);
      for (int32_t x = m_Open.left; x < m_Open.right; ++x, out += m_Bytes) {
        if (x >= image.left && x < image.right && m_Y >= image.top && m_Y < image.bottom)
          std::memcpy(out, &m_Pixels[(static_cast<size_t>(m_Y - image.top) * image.Width() + (x - image.left)) * m_Bytes],
                      static_cast<size_t>(m_Bytes));
        else std::memset(out, 0, static_cast<size_t>(m_Bytes));
      }
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    return GetCacheManKeyFromSrc(key, rectKey, rect);
  }
  int32_t m_Format;
  int32_t m_Bytes;
  std::vector<unsigned char> m_Pixels;
  VekZRect m_Open;
  int32_t m_Y = 0;
  int32_t m_FailAt = INT32_MIN;  // the grid row whose read fails with -7
};

// How a job's grid is filled.
enum class GridFill {
  kRandom,   // edges and smooth runs, N, F (0, 128, 255, 256, 300) and V3 drawn per pixel
  kStripes,  // columns whose row splines overshoot above 65535 and below 0
  kSteps,    // steps of 512 and of 513 between neighbours
  kTies,     // as kRandom, but G takes four values only: the robust means rank many equal G
  // Values of 12-bit data, within 0 .. 6143 (at times at either end, where the row splines
  // overshoot past 6143 and below 0), N, F and V3 as kRandom; one grid row's G above 6143.
  kTwelveBit,
  kTwelveBitSteps,  // kSteps within 0 .. 6143
  kTwelveBitTies,   // kTies within 0 .. 6143, with one grid row's G above it
  // kStripes within 0 .. 6143, shifted on every other row: row splines past 6143 beside row
  // means near 0, so that the interpolation's last step would leave 16 bits.
  kTwelveBitStripes,
  // kTwelveBit without its row, with lone sites of 30000 and above, about one site in 1883 (a
  // chunk's planes hold 1883 sites a channel): some chunks hold one, at any place of their planes.
  kTwelveBitSpots,
  // Dark 12-bit sites (two in three below 8, the others within 0 .. 6143), N as kRandom, F at
  // 0 to 257 and at 32768 and 65535, V3 at 0, 1, 256, 65535 and across the 16-bit range:
  // interpolations whose weighted sums lie about 16 and gains past the 16-bit hold.
  kTwelveBitDark,
};

void FillGrid(DevelopedGrid* grid, int32_t width, int32_t height, GridFill fill, uint32_t seed) {
  std::mt19937 random(seed);
  grid->m_Pixels.assign(static_cast<size_t>(width) * height * grid->m_Bytes, 0);
  const uint16_t stripes[12] = {0, 50115, 65535, 65535, 65535, 65535, 65535, 15420, 0, 0, 0, 0};
  const uint16_t fs[7] = {0, 0, 0, 128, 255, 256, 300};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* px = &grid->m_Pixels[(static_cast<size_t>(y) * width + x) * grid->m_Bytes];
      for (int32_t b = 6; b < grid->m_Bytes; ++b) px[b] = static_cast<unsigned char>(random());
      uint16_t bgr[3];
      for (int32_t k = 0; k < 3; ++k) {
        int64_t v = 0;
        switch (fill) {
          case GridFill::kRandom:
            v = 20000 + 90 * x - 60 * y + 3000 * k + static_cast<int64_t>(random() % 200);
            if (random() % 5 == 0) v += static_cast<int64_t>(random() % 60001) - 30000;
            if (random() % 9 == 0) v = random() % 3 == 0 ? 0 : 65535;
            break;
          case GridFill::kStripes:
            v = stripes[x % 12];
            break;
          case GridFill::kSteps:
            v = 10000 + 512 * ((x + k) % 2) + 513 * ((y / 2) % 2);
            break;
          case GridFill::kTies: {
            const int64_t levels[4] = {0, 9000, 9513, 65535};
            v = k == 1 ? levels[random() % 4] : static_cast<int64_t>(random() % 65536);
            break;
          }
          case GridFill::kTwelveBit:
          case GridFill::kTwelveBitSpots:
            v = 1500 + (37 * x + 23 * y) % 2600 + 500 * k + static_cast<int64_t>(random() % 150);
            if (random() % 7 == 0) v += static_cast<int64_t>(random() % 2001) - 1000;
            if (random() % 23 == 0) v = random() % 2 == 0 ? 0 : 6143;
            v = std::clamp<int64_t>(v, 0, 6143);
            if (fill == GridFill::kTwelveBitSpots && random() % 1883 == 0)
              v = 30000 + static_cast<int64_t>(random() % 35536);
            break;
          case GridFill::kTwelveBitSteps:
            v = 3000 + 512 * ((x + k) % 2) + 513 * ((y / 2) % 2);
            break;
          case GridFill::kTwelveBitStripes: {
            const int64_t twelve[12] = {0, 4697, 6143, 6143, 6143, 6143, 6143, 1445, 0, 0, 0, 0};
            v = twelve[(x + 7 * (y % 2)) % 12];
            break;
          }
          case GridFill::kTwelveBitDark:
            v = random() % 3 == 0 ? static_cast<int64_t>(random() % 6144) : static_cast<int64_t>(random() % 8);
            break;
          case GridFill::kTwelveBitTies: {
            const int64_t levels[4] = {0, 3000, 3513, 6143};
            v = k == 1 ? levels[random() % 4] : static_cast<int64_t>(random() % 6144);
            break;
          }
        }
        // A row of sites past the 12-bit range (6144 among them) beside sites at 0.
        if ((fill == GridFill::kTwelveBit || fill == GridFill::kTwelveBitTies) && k == 1 && y == height / 3)
          v = x % 2 == 0 ? 0 : 6144 + (random() % 2 == 0 ? 0 : static_cast<int64_t>(random() % 26000));
        bgr[k] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
      }
      std::memcpy(px, bgr, 6);
      if (grid->m_Bytes < 14) continue;
      auto* dev = reinterpret_cast<_VEKEBV1xPIXEL*>(px);
      const bool drawn = fill == GridFill::kRandom || fill == GridFill::kTies || fill == GridFill::kTwelveBit ||
                         fill == GridFill::kTwelveBitTies || fill == GridFill::kTwelveBitSpots ||
                         fill == GridFill::kTwelveBitDark;
      dev->N = drawn && random() % 8 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
      if (grid->m_Bytes < 18) continue;
      auto* sr = reinterpret_cast<_VEKEBV1xSRPIXEL*>(px);
      sr->F = drawn ? fs[random() % 7] : 0;
      sr->V3 = random() % 2 == 0 ? uint16_t{256} : static_cast<uint16_t>(random() % 4000);
      if (fill == GridFill::kTwelveBitDark) {
        const uint16_t gains[6] = {0, 1, 256, 256, 65535, 65534};
        sr->V3 = random() % 2 == 0 ? gains[random() % 6] : static_cast<uint16_t>(random() % 65536);
        // Weights past the sign bit of a 16-bit lane too: taken whole as 256 is.
        const uint16_t weights[8] = {0, 1, 128, 255, 256, 257, 32768, 65535};
        sr->F = weights[random() % 8];
      }
    }
}

// The mosaic, its grid conversion and a developed grid in place of the grey stand-in.
struct ModelChain {
  ModelChain(int32_t width, int32_t height, int32_t format) : chain(width, height), grid(format) {
    chain.back.SetSrc(nullptr);
    EXPECT_EQ(0, grid.SetSrc(&chain.grid));
    EXPECT_EQ(0, chain.back.SetSrc(&grid));
  }
  ~ModelChain() {
    chain.back.SetSrc(nullptr);
    grid.SetSrc(nullptr);
  }
  Chain chain;
  DevelopedGrid grid;
};

std::string S452SModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_s452s_XXXXXX");
  return folder;
}

TEST(S452SModel, PullsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(S452SModelFolder().empty());
  struct Job {
    int32_t width, height;  // the honeycomb input
    int32_t format, strength;
    GridFill fill;
    _VEKZRECT rect;  // empty: the whole image
  };
  const std::vector<Job> jobs = {
      {10, 7, 48, 128, GridFill::kRandom, {0, 0, 0, 0}},
      {10, 7, 48, 128, GridFill::kRandom, {3, 1, 8, 12}},  // odd left: p = 1 on even rows
      {9, 6, 4010, 128, GridFill::kRandom, {0, 0, 0, 0}},  // odd width
      {10, 7, 4010, 0, GridFill::kRandom, {1, 2, 10, 9}},
      {10, 7, 4011, 0, GridFill::kRandom, {0, 0, 0, 0}},  // strength 0: out as 4010
      {10, 7, 4011, 128, GridFill::kRandom, {0, 0, 0, 0}},
      {12, 9, 4011, 256, GridFill::kRandom, {5, 3, 12, 16}},
      {11, 8, 4011, 1, GridFill::kRandom, {0, 5, 7, 6}},  // one line
      {14, 8, 4010, 128, GridFill::kStripes, {0, 0, 0, 0}},
      {14, 8, 4011, 128, GridFill::kStripes, {0, 0, 0, 0}},
      {12, 7, 4010, 128, GridFill::kSteps, {0, 0, 0, 0}},
      {12, 7, 48, 128, GridFill::kSteps, {1, 0, 12, 14}},
      {12, 9, 4011, 128, GridFill::kTwelveBit, {0, 0, 0, 0}},  // 12-bit data
      {13, 8, 4010, 128, GridFill::kTwelveBitSteps, {1, 1, 13, 16}},
  };
  const std::string base = S452SModelFolder() + "/s452s";
  std::vector<std::unique_ptr<ModelChain>> chains;
  std::vector<_VEKZRECT> rects;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      chains.push_back(std::make_unique<ModelChain>(job.width, job.height, job.format));
      Chain& chain = chains.back()->chain;
      DevelopedGrid& grid = chains.back()->grid;
      chain.back.m_SRStrength = job.strength;
      const VekZRect onGrid = chain.grid.GetImageRect();
      ASSERT_EQ(0, onGrid.left);
      ASSERT_EQ(0, onGrid.top);
      FillGrid(&grid, onGrid.Width(), onGrid.Height(), job.fill, 11u + static_cast<uint32_t>(j));
      const _VEKZRECT rect = job.rect.right > job.rect.left ? job.rect : _VEKZRECT(chain.back.GetImageRect());
      rects.push_back(rect);
      const std::string tag = base + "_" + std::to_string(j);
      ASSERT_TRUE(tavrintest::WriteFileBytes(tag + ".in", grid.m_Pixels));
      list << onGrid.Width() << " " << onGrid.Height() << " " << job.format << " " << job.strength << " " << job.width
           << " " << job.height << " " << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom << " "
           << tag << ".in " << tag << ".out " << tag << ".stats\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/s452s_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  std::set<std::string> rules;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "job " << j << " format " << job.format << " strength " << job.strength);
    Chain& chain = chains[j]->chain;
    const int32_t bytes = chain.back.GetPixelBytes();
    EXPECT_EQ(job.format == 4011 && job.strength <= 0 ? 14 : VekEImageBasicFunctions::PixelFormat2PixelBytes(job.format),
              bytes);
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadStageBytes(&chain.back, rects[j], bytes, &got));
    const std::string tag = base + "_" + std::to_string(j);
    const std::vector<uint8_t> want = tavrintest::ReadFileBytes(tag + ".out");
    ASSERT_EQ(want.size(), got.size());
    const int32_t width = rects[j].right - rects[j].left;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], got[i]) << "x " << rects[j].left + static_cast<int32_t>(i / bytes) % width << " y "
                                 << rects[j].top + static_cast<int32_t>(i / bytes) / width << " byte " << i % bytes;
    std::ifstream stats(tag + ".stats");
    std::string rule;
    long count = 0;
    while (stats >> rule >> count) rules.insert(rule);
  }
  // Every rule of the pass is among the pixels compared.
  for (const char* rule : {"48_middle_mean", "48_full_mean", "N_set:_four-site_mean", "row_mean", "row_spline",
                           "row_spline_to_0", "column_mean", "column_spline", "column_spline_held_to_the_sites",
                           "above_65535", "robust_mean_whole", "robust_mean_blended", "V_recomputed"})
    EXPECT_EQ(1u, rules.count(rule)) << rule;
}

// A pull of any rectangle gives the pixels of the whole image: the rule of the pixels between
// photosites follows the row, not where the pull starts.
TEST(S452SModel, TilesAgreeWithTheWholeImage) {
  constexpr int32_t kWidth = 10, kHeight = 7;
  const _VEKZRECT tiles[] = {{3, 0, 10, 14}, {1, 1, 6, 8}, {2, 3, 9, 12}, {5, 5, 6, 6}};
  for (const int32_t format : {48, 4010, 4011}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    ModelChain model(kWidth, kHeight, format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, 5);
    const _VEKZRECT image = model.chain.back.GetImageRect();
    const int32_t bytes = model.chain.back.GetPixelBytes();
    std::vector<unsigned char> whole, tile;
    ASSERT_EQ(0, ReadStageBytes(&model.chain.back, image, bytes, &whole));
    for (const _VEKZRECT& rect : tiles) {
      ASSERT_EQ(0, ReadStageBytes(&model.chain.back, rect, bytes, &tile));
      const size_t w = static_cast<size_t>(rect.right - rect.left);
      for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
          ASSERT_EQ(0, std::memcmp(&tile[((y - rect.top) * w + (x - rect.left)) * bytes],
                                   &whole[(static_cast<size_t>(y) * kWidth + x) * bytes], static_cast<size_t>(bytes)))
              << "x " << x << " y " << y << " of the pull from " << rect.left << "," << rect.top;
    }
  }
}

// A pull of rect with a form's switch on, then off: the same bytes (else the first that differs).
testing::AssertionResult FormsAgree(VekEISFilterS452S* stage, bool* form, const _VEKZRECT& rect) {
  const int32_t bytes = stage->GetPixelBytes();
  std::vector<unsigned char> on, off;
  *form = true;
  const int16_t onStatus = ReadStageBytes(stage, rect, bytes, &on);
  *form = false;
  const int16_t offStatus = ReadStageBytes(stage, rect, bytes, &off);
  if (onStatus != 0 || offStatus != 0 || on.size() != off.size())
    return testing::AssertionFailure() << "statuses " << onStatus << " and " << offStatus << ", sizes " << on.size()
                                       << " and " << off.size();
  const int32_t width = rect.right - rect.left;
  for (size_t i = 0; i < on.size(); ++i)
    if (on[i] != off[i])
      return testing::AssertionFailure() << "pull " << rect.left << "," << rect.top << " x "
                                         << rect.left + static_cast<int32_t>(i / bytes) % width << " y "
                                         << rect.top + static_cast<int32_t>(i / bytes) / width << " byte " << i % bytes
                                         << ": " << int{on[i]} << " against " << int{off[i]};
  return testing::AssertionSuccess();
}

// The lane form of the 4010 and 4011 lines gives the bytes of the channel-by-channel form:
// edges and smooth runs, row splines past 0 and 65535, steps at the smooth test's limit, many
// equal G in the robust means, on both line parities and both output formats.
TEST(S452SModel, LanePixelsEqualTheChannelForm) {
  if (!VekEISFilterS452S::LanePixelsAvailable()) {
    TAVRIN_SKIP_OR_FAIL("the lane form needs a processor with AVX2");
  }
  struct Job {
    int32_t format, strength;
    GridFill fill;
  };
  const Job kJobs[] = {
      {4010, 128, GridFill::kRandom}, {4010, 128, GridFill::kStripes}, {4010, 128, GridFill::kSteps},
      {4011, 0, GridFill::kRandom},   {4011, 128, GridFill::kRandom},  {4011, 256, GridFill::kTies},
      {4011, 1, GridFill::kTies},     {4011, 128, GridFill::kStripes}, {4011, 128, GridFill::kSteps},
  };
  constexpr int32_t kWidth = 23, kHeight = 17;
  const _VEKZRECT tiles[] = {{0, 0, kWidth, 2 * kHeight}, {3, 1, 20, 30}, {0, 5, 1, 6}};
  for (const Job& job : kJobs) {
    SCOPED_TRACE(testing::Message() << "format " << job.format << " strength " << job.strength << " fill "
                                    << static_cast<int>(job.fill));
    ModelChain model(kWidth, kHeight, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), job.fill, 29u + static_cast<uint32_t>(job.format));
    VekEISFilterS452S& stage = model.chain.back;
    stage.m_SRStrength = job.strength;
    stage.m_bStripLanes = false;
    for (const _VEKZRECT& rect : tiles) ASSERT_TRUE(FormsAgree(&stage, &stage.m_bLanePixels, rect));
  }
}

// The strip form of the 4010 and 4011 lines gives the bytes of the lane form, and each of its
// faster steps (pixels written in pairs, colour steps on sixteen pixels in 512-bit vectors
// where the processor has AVX-512 and in 256-bit ones where it has AVX2 alone, the diagonals
// kept from line to line, the As viewed in them) the bytes of the step it replaces: lines of 1
// to 37 pixels and of several chunks, both line parities, pulls from odd lefts and tops and off
// the image, the weights F 0, 128, 255, 256 and 300, values at 0 and 65535, steps of 512 and
// 513 and many equal G, each format and strength.
TEST(S452SModel, StripLanesEqualTheLaneForm) {
  if (!VekEISFilterS452S::LanePixelsAvailable()) {
    TAVRIN_SKIP_OR_FAIL("the strip form needs a processor with AVX2");
  }
  if (!detail_simd::Avx512BwAvailable()) {
    std::printf("note: this processor has no AVX-512: the sixteen-lane colour steps run in 256-bit vectors here\n");
  } else {
    std::printf("note: this processor has AVX-512: the sixteen-lane steps' 256-bit forms are not run here\n");
  }
  struct Job {
    int32_t width, height;  // the honeycomb input
    int32_t format, strength;
    GridFill fill;
  };
  const Job kJobs[] = {
      {1, 5, 4011, 128, GridFill::kRandom},    {2, 3, 4010, 0, GridFill::kRandom},
      {3, 4, 4011, 256, GridFill::kTies},      {5, 1, 4011, 128, GridFill::kRandom},
      {8, 6, 4011, 0, GridFill::kStripes},     {13, 7, 4010, 128, GridFill::kSteps},
      {21, 9, 4011, 128, GridFill::kSteps},    {21, 9, 4011, 1, GridFill::kTies},
      {37, 11, 4011, 128, GridFill::kRandom},  {37, 11, 4010, 128, GridFill::kStripes},
      {36, 10, 4011, 256, GridFill::kStripes}, {37, 11, 48, 128, GridFill::kRandom},
      {530, 3, 4011, 128, GridFill::kRandom},  {530, 3, 4010, 0, GridFill::kStripes},
      // Lines of several chunks over many window rows: the kept diagonals grown and turned over.
      {530, 24, 4011, 128, GridFill::kSteps},  {601, 19, 4010, 128, GridFill::kRandom},
  };
  for (const Job& job : kJobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " format " << job.format << " strength "
                                    << job.strength << " fill " << static_cast<int>(job.fill));
    ModelChain model(job.width, job.height, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), job.fill, 41u + static_cast<uint32_t>(job.width));
    VekEISFilterS452S& stage = model.chain.back;
    stage.m_SRStrength = job.strength;
    const int32_t w = job.width, h = 2 * job.height;
    // Pulls of even and odd heights and of one line, at either line parity.
    const _VEKZRECT tiles[] = {{0, 0, w, h},          {1, 1, w, h}, {w / 2, h / 3, w, h}, {-3, -2, w + 2, h + 3},
                               {1, 0, 2, h},          {0, 1, w, 2}, {0, 2, w, 3},         {2, 0, w, h - 1},
                               {-1, h - 2, w + 1, h + 1}};
    for (const _VEKZRECT& rect : tiles) {
      if (rect.right > rect.left && rect.bottom > rect.top) {
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripPairs, rect));
        stage.m_bStripPairs = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripSixteen, rect));
        stage.m_bStripSixteen = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripLanes, rect));
        stage.m_bStripLanes = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRing, rect));
        stage.m_bStripRing = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripWoven, rect));
        stage.m_bStripWoven = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripSixteenOnAvx2, rect));
        stage.m_bStripSixteenOnAvx2 = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRingAhead, rect));
        stage.m_bStripRingAhead = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRingViews, rect));
        stage.m_bStripRingViews = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripFetchSpan, rect));
        stage.m_bStripFetchSpan = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripWideStores, rect));
        stage.m_bStripWideStores = true;
      }
    }
  }
}

// The paired pixels' 16-byte stores (without the noise reduction) write each pixel's bytes
// over the two bytes past the pixel before it and leave the last pixel of every span to the
// 14-byte stores: no line writes a byte past its end, and each line equals the 8-byte stores'.
// The woven pairs four at a time (with the noise reduction, 12-bit sites) likewise stay inside
// their line and equal the pairs one by one. Lines of 1 to 24 pixels (every place of the last
// pixel in a group of four pairs, both parities) and of several chunks, from 4010, from 4011 at
// strength 0 and from 4011 at strength 128, each line read into a buffer of its own with guard
// bytes after it.
TEST(S452SModel, PairsWideStoresStayInTheirLine) {
  if (!VekEISFilterS452S::LanePixelsAvailable()) {
    TAVRIN_SKIP_OR_FAIL("the strip form needs a processor with AVX2");
  }
  struct Job {
    int32_t width, height, format, strength;
    GridFill fill;
    bool VekEISFilterS452S::*form;
  };
  std::vector<Job> jobs;
  for (int32_t w = 1; w <= 24; ++w)
    jobs.push_back({w, 3, w % 3 == 0 ? 4011 : 4010, 0, GridFill::kRandom, &VekEISFilterS452S::m_bStripWideStores});
  jobs.push_back({530, 4, 4010, 0, GridFill::kRandom, &VekEISFilterS452S::m_bStripWideStores});
  jobs.push_back({601, 3, 4011, 0, GridFill::kRandom, &VekEISFilterS452S::m_bStripWideStores});
  for (int32_t w = 1; w <= 24; ++w)
    jobs.push_back({w, 3, 4011, 128, GridFill::kTwelveBit, &VekEISFilterS452S::m_bStripWovenFour});
  jobs.push_back({530, 4, 4011, 128, GridFill::kTwelveBit, &VekEISFilterS452S::m_bStripWovenFour});
  jobs.push_back({601, 5, 4011, 256, GridFill::kTwelveBitTies, &VekEISFilterS452S::m_bStripWovenFour});
  constexpr size_t kGuard = 32;
  for (const Job& job : jobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " format " << job.format << " strength "
                                    << job.strength);
    ModelChain model(job.width, job.height, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), job.fill, 53u + static_cast<uint32_t>(job.width));
    VekEISFilterS452S& stage = model.chain.back;
    stage.m_SRStrength = job.strength;
    const int32_t w = job.width, h = 2 * job.height;
    for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, w, h}, _VEKZRECT{1, 1, w, h}}) {
      if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
      const size_t line = static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(stage.GetPixelBytes());
      std::vector<std::vector<unsigned char>> lines[2];
      for (const bool wide : {true, false}) {
        stage.*job.form = wide;
        ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
          std::vector<unsigned char> buffer(line + kGuard, 0xA5);
          ASSERT_EQ(0, stage.GetLine(buffer.data())) << "line " << y;
          for (size_t g = line; g < buffer.size(); ++g)
            ASSERT_EQ(0xA5, buffer[g]) << "line " << y << ": byte " << g - line << " past its end written";
          buffer.resize(line);
          lines[wide ? 0 : 1].push_back(std::move(buffer));
        }
        ASSERT_EQ(0, stage.CloseSequentialRead());
      }
      ASSERT_EQ(lines[0].size(), lines[1].size());
      for (size_t y = 0; y < lines[0].size(); ++y) ASSERT_EQ(lines[0][y], lines[1][y]) << "line " << y;
      stage.*job.form = true;
    }
  }
}

// Every line of a pull with every fifth line skipped: the open's and each line's status, and
// the bytes of the lines read. Reading goes on past failures.
struct PulledLines {
  std::vector<int16_t> statuses;
  std::vector<unsigned char> bytes;
};

PulledLines ReadLinesWithSkips(VekEImageServer* stage, const _VEKZRECT& rect, int32_t bytes) {
  PulledLines got;
  got.statuses.push_back(stage->OpenSequentialRead(&rect, nullptr));
  if (got.statuses.back() != 0) return got;
  std::vector<unsigned char> line(static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(bytes));
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const bool skip = (y - rect.top) % 5 == 3;
    std::fill(line.begin(), line.end(), static_cast<unsigned char>(0xa5));
    got.statuses.push_back(stage->GetLine(skip ? nullptr : line.data()));
    if (got.statuses.back() == 0 && !skip) got.bytes.insert(got.bytes.end(), line.begin(), line.end());
  }
  stage->CloseSequentialRead();
  return got;
}

// The colour steps in 16-bit lanes give the bytes of the sixteen-lane steps on 12-bit data:
// lines of 1 to 37 pixels and of one chunk and a few As (530: 265 As) or two (601), both line
// parities, pulls from odd lefts and tops and off the image, steps of 512 and 513, many equal G,
// sites at 6143 beside 0 (row values past the limit: a block's channel on sixteen lanes), a row
// of sites at 6144 and above and lone bright sites (their chunks on sixteen lanes), the weights
// F 0 to 300, each format and strength; on the kept window with and without the kept diagonals
// and on the frame's window; and pulls with skipped lines and a read failing part way. The
// woven colours are held to the inserted ones on the same pulls.
TEST(S452SModel, NarrowLanesEqualTheSixteenLaneSteps) {
  if (!VekEISFilterS452S::LanePixelsAvailable()) {
    TAVRIN_SKIP_OR_FAIL("the strip form needs a processor with AVX2");
  }
  if (!detail_simd::Avx512BwAvailable()) {
    std::printf("note: this processor has no AVX-512: the colour steps in 16-bit lanes run in 256-bit vectors here\n");
  }
  struct Job {
    int32_t width, height;  // the honeycomb input
    int32_t format, strength;
    GridFill fill;
  };
  const Job kJobs[] = {
      {1, 5, 4011, 128, GridFill::kTwelveBit},         {5, 3, 4010, 128, GridFill::kTwelveBit},
      {37, 11, 4011, 128, GridFill::kTwelveBit},       {37, 11, 4011, 256, GridFill::kTwelveBitTies},
      {36, 10, 4010, 0, GridFill::kTwelveBitSteps},    {130, 40, 4011, 128, GridFill::kTwelveBitSteps},
      {530, 24, 4011, 128, GridFill::kTwelveBit},      {530, 24, 4010, 128, GridFill::kTwelveBit},
      {601, 19, 4011, 1, GridFill::kTwelveBitTies},    {601, 19, 4011, 0, GridFill::kTwelveBit},
      {601, 19, 4010, 128, GridFill::kTwelveBitSteps}, {37, 11, 4010, 128, GridFill::kTwelveBitStripes},
      {530, 24, 4011, 128, GridFill::kTwelveBitStripes},
      // Many lines of a whole chunk and a few As: a lone bright site at each place of a chunk.
      {530, 200, 4011, 128, GridFill::kTwelveBitSpots},
  };
  for (const Job& job : kJobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " format " << job.format << " strength "
                                    << job.strength << " fill " << static_cast<int>(job.fill));
    ModelChain model(job.width, job.height, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    uint32_t seed = 71u + static_cast<uint32_t>(job.width);
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), job.fill, seed);
    VekEISFilterS452S& stage = model.chain.back;
    stage.m_SRStrength = job.strength;
    const int32_t w = job.width, h = 2 * job.height;
    const _VEKZRECT tiles[] = {{0, 0, w, h}, {1, 1, w, h}, {-3, -2, w + 2, h + 3}, {0, 1, w, 2}, {2, 0, w, h - 1}};
    // The kept window with its diagonals, without them, and the frame's window.
    const bool windows[3][2] = {{true, true}, {true, false}, {false, false}};
    for (const auto& window : windows) {
      stage.m_bKeptGrid = window[0];
      stage.m_bStripRing = window[1];
      for (const _VEKZRECT& rect : tiles) {
        if (rect.right > rect.left && rect.bottom > rect.top) {
          // Another grid each time: what the kept diagonals hold past a line's reads is not
          // this grid's.
          FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), job.fill, ++seed);
          ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripNarrow, rect))
              << "kept window " << window[0] << " kept diagonals " << window[1];
          stage.m_bStripNarrow = true;
          ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripWoven, rect))
              << "kept window " << window[0] << " kept diagonals " << window[1];
          stage.m_bStripWoven = true;
          ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripWovenFour, rect))
              << "kept window " << window[0] << " kept diagonals " << window[1];
          stage.m_bStripWovenFour = true;
          ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripSixteenOnAvx2, rect))
              << "kept window " << window[0] << " kept diagonals " << window[1];
          stage.m_bStripSixteenOnAvx2 = true;
          ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRingAhead, rect))
              << "kept window " << window[0] << " kept diagonals " << window[1];
          stage.m_bStripRingAhead = true;
        }
      }
    }
    stage.m_bKeptGrid = true;
    stage.m_bStripRing = true;
    // Skipped lines, then a read failing part way: the same statuses and bytes.
    const _VEKZRECT whole = stage.GetImageRect();
    for (const int32_t failAt : {int32_t{INT32_MIN}, static_cast<int32_t>(onGrid.Height() / 2)}) {
      model.grid.m_FailAt = failAt;
      stage.m_bStripNarrow = true;
      const PulledLines narrow = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
      stage.m_bStripNarrow = false;
      const PulledLines wide = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
      stage.m_bStripNarrow = true;
      stage.m_bStripWoven = false;
      const PulledLines inserted = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
      stage.m_bStripWoven = true;
      stage.m_bStripSixteenOnAvx2 = false;
      const PulledLines eight = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
      stage.m_bStripSixteenOnAvx2 = true;
      stage.m_bStripRingAhead = false;
      const PulledLines rows = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
      stage.m_bStripRingAhead = true;
      EXPECT_EQ(wide.statuses, narrow.statuses) << "fail at " << failAt;
      EXPECT_EQ(inserted.statuses, narrow.statuses) << "fail at " << failAt;
      EXPECT_EQ(eight.statuses, narrow.statuses) << "fail at " << failAt;
      EXPECT_EQ(rows.statuses, narrow.statuses) << "fail at " << failAt;
      ASSERT_EQ(wide.bytes.size(), narrow.bytes.size()) << "fail at " << failAt;
      ASSERT_EQ(inserted.bytes.size(), narrow.bytes.size()) << "fail at " << failAt;
      ASSERT_EQ(eight.bytes.size(), narrow.bytes.size()) << "fail at " << failAt;
      ASSERT_EQ(rows.bytes.size(), narrow.bytes.size()) << "fail at " << failAt;
      for (size_t i = 0; i < wide.bytes.size(); ++i) {
        ASSERT_EQ(wide.bytes[i], narrow.bytes[i]) << "fail at " << failAt << " byte " << i;
        ASSERT_EQ(inserted.bytes[i], narrow.bytes[i]) << "woven; fail at " << failAt << " byte " << i;
        ASSERT_EQ(eight.bytes[i], narrow.bytes[i]) << "eight lanes; fail at " << failAt << " byte " << i;
        ASSERT_EQ(rows.bytes[i], narrow.bytes[i]) << "no reading ahead; fail at " << failAt << " byte " << i;
      }
    }
    model.grid.m_FailAt = INT32_MIN;
    stage.m_bStripNarrow = true;
  }
}

// The robust means by keys and the last steps in 16-bit lanes give the bytes of the steps they
// replace (every pair ranked, the last steps in 32-bit lanes), each alone and both together, and
// the As viewed in the kept diagonals (and the rows' reads fetched over their span) the bytes of
// the As copied from them (three fetches a row):
// lines of 1 to 17, 31, 33, 65, 301 and 601 pixels (two chunks), formats 48, 4010 and 4011 at
// strengths 0, 1, 128, 255, 256 and 300, 12-bit data with sites at either end of the range and a
// row past it, many equal G, steps at the smooth test's limit, row splines past the limit (a
// block's channel in 32-bit lanes, and with it the block's last steps), dark sites whose V gains
// reach the 16-bit hold and whose interpolations' weighted sums lie about 16, pulls off the
// image's corner and from odd lefts and tops, then pulls with skipped lines and a read failing
// part way.
TEST(S452SModel, KeyedMeansAndHalfFinishEqualTheirFormerSteps) {
  if (!VekEISFilterS452S::LanePixelsAvailable()) {
    TAVRIN_SKIP_OR_FAIL("the strip form needs a processor with AVX2");
  }
  if (detail_simd::Avx512BwAvailable()) {
    std::printf("note: this processor has AVX-512 BW: the colour steps take the 512-bit forms, not these\n");
  }
  struct Form {
    int32_t format, strength;
  };
  const Form kForms[] = {{48, 128},   {4010, 128}, {4010, 0},   {4011, 0},  {4011, 1},
                         {4011, 128}, {4011, 255}, {4011, 256}, {4011, 300}};
  const GridFill kFills[] = {GridFill::kTwelveBit, GridFill::kTwelveBitDark, GridFill::kTwelveBitTies,
                             GridFill::kTwelveBitSteps, GridFill::kTwelveBitStripes};
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (const int32_t w : {31, 33, 65, 301, 601}) widths.push_back(w);
  uint32_t seed = 97;
  for (size_t i = 0; i < widths.size(); ++i) {
    const int32_t width = widths[i], height = width > 300 ? 13 : 4 + static_cast<int32_t>(i % 5);
    for (size_t j = 0; j < std::size(kForms); ++j) {
      const Form& form = kForms[j];
      const GridFill fill = kFills[(i + j) % std::size(kFills)];
      SCOPED_TRACE(testing::Message() << width << " x " << height << " format " << form.format << " strength "
                                      << form.strength << " fill " << static_cast<int>(fill));
      ModelChain model(width, height, form.format);
      const VekZRect onGrid = model.chain.grid.GetImageRect();
      VekEISFilterS452S& stage = model.chain.back;
      stage.m_SRStrength = form.strength;
      const int32_t w = width, h = 2 * height;
      const _VEKZRECT tiles[] = {{0, 0, w, h}, {1, 1, w, h}, {-3, -2, w + 2, h + 3}, {w / 2, h / 3, w, h}};
      for (const _VEKZRECT& rect : tiles) {
        if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
        FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), fill, ++seed);
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripKeyedRanks, rect));
        stage.m_bStripKeyedRanks = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripNarrowFinish, rect));
        stage.m_bStripKeyedRanks = false;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripNarrowFinish, rect)) << "ranks by pairs";
        stage.m_bStripKeyedRanks = true;
        stage.m_bStripNarrowFinish = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRingViews, rect));
        stage.m_bStripNarrowFinish = false;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripRingViews, rect)) << "finish in 32-bit lanes";
        stage.m_bStripNarrowFinish = true;
        stage.m_bStripRingViews = true;
        ASSERT_TRUE(FormsAgree(&stage, &stage.m_bStripFetchSpan, rect));
        stage.m_bStripFetchSpan = true;
      }
      if (width < 65 || form.format == 48) continue;
      // Skipped lines, then a read failing part way: both forms on against both off.
      const _VEKZRECT whole = stage.GetImageRect();
      for (const int32_t failAt : {int32_t{INT32_MIN}, static_cast<int32_t>(onGrid.Height() / 2)}) {
        model.grid.m_FailAt = failAt;
        const PulledLines fast = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
        stage.m_bStripKeyedRanks = false;
        stage.m_bStripNarrowFinish = false;
        const PulledLines former = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
        stage.m_bStripKeyedRanks = true;
        stage.m_bStripNarrowFinish = true;
        stage.m_bStripRingViews = false;
        stage.m_bStripFetchSpan = false;
        const PulledLines copied = ReadLinesWithSkips(&stage, whole, stage.GetPixelBytes());
        stage.m_bStripRingViews = true;
        stage.m_bStripFetchSpan = true;
        EXPECT_EQ(former.statuses, fast.statuses) << "fail at " << failAt;
        EXPECT_TRUE(former.bytes == fast.bytes) << "fail at " << failAt;
        EXPECT_EQ(copied.statuses, fast.statuses) << "As copied; fail at " << failAt;
        EXPECT_TRUE(copied.bytes == fast.bytes) << "As copied; fail at " << failAt;
      }
      model.grid.m_FailAt = INT32_MIN;
    }
  }
}

// The kept window gives the frame's window's lines and statuses: the three formats, pulls off
// the image's corner and beside it, images of one row and one column, the out-of-area pixel,
// skipped lines, and a source failing at a row (the line that fails and every one after it).
TEST(S452SPull, KeptWindowEqualsTheFramesWindow) {
  struct Job {
    int32_t width, height, format;
    _VEKZRECT rect;  // empty: the whole image
    bool outPixel;
    int32_t failAt;  // the failing grid row, or INT32_MIN
  };
  const Job kJobs[] = {
      {23, 17, 4011, {0, 0, 0, 0}, false, INT32_MIN},  {23, 17, 4010, {3, 1, 20, 30}, false, INT32_MIN},
      {23, 17, 48, {0, 0, 0, 0}, false, INT32_MIN},    {16, 11, 4011, {-4, -3, 9, 8}, false, INT32_MIN},
      {16, 11, 4010, {10, 15, 25, 30}, true, INT32_MIN}, {16, 11, 48, {-30, -30, -20, -20}, true, INT32_MIN},
      {9, 1, 4011, {0, 0, 0, 0}, false, INT32_MIN},    {1, 9, 4010, {0, 0, 0, 0}, false, INT32_MIN},
      {23, 17, 4011, {0, 0, 0, 0}, false, 9},          {23, 17, 4010, {2, 5, 21, 30}, true, 14},
      {23, 17, 48, {0, 0, 0, 0}, false, 0},      {16, 11, 4010, {-12, -10, 6, 4}, false, INT32_MIN},
      {16, 11, 4011, {8, 18, 30, 34}, false, INT32_MIN},
      // Lines of two chunks: the kept diagonals across skipped lines and a failing read.
      {300, 12, 4011, {0, 0, 0, 0}, false, INT32_MIN}, {300, 12, 4010, {5, 3, 290, 21}, false, 150},
  };
  for (const Job& job : kJobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " format " << job.format << " pull "
                                    << job.rect.left << "," << job.rect.top << "," << job.rect.right << ","
                                    << job.rect.bottom << " fail at " << job.failAt);
    ModelChain model(job.width, job.height, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, 3u + static_cast<uint32_t>(job.width));
    VekEISFilterS452S& stage = model.chain.back;
    if (job.outPixel) {
      std::vector<unsigned char> pixel(static_cast<size_t>(model.grid.m_Bytes), 0x5a);
      stage.SetOutOfPixelValue(pixel.data());
    }
    const _VEKZRECT rect = job.rect.right > job.rect.left ? job.rect : _VEKZRECT(stage.GetImageRect());
    const int32_t bytes = stage.GetPixelBytes();
    model.grid.m_FailAt = job.failAt;
    stage.m_bKeptGrid = true;
    const PulledLines kept = ReadLinesWithSkips(&stage, rect, bytes);
    stage.m_bKeptGrid = false;
    const PulledLines frame = ReadLinesWithSkips(&stage, rect, bytes);
    EXPECT_EQ(frame.statuses, kept.statuses);
    ASSERT_EQ(frame.bytes.size(), kept.bytes.size());
    for (size_t i = 0; i < frame.bytes.size(); ++i) ASSERT_EQ(frame.bytes[i], kept.bytes[i]) << "byte " << i;
    // The job reads what it names: a failing row fails a line, the others fail none.
    const bool failed = std::count(frame.statuses.begin(), frame.statuses.end(), int16_t{-7}) == 1;
    EXPECT_EQ(job.failAt != INT32_MIN, failed);
    if (job.failAt == INT32_MIN) {
      EXPECT_EQ(static_cast<size_t>(std::count(frame.statuses.begin(), frame.statuses.end(), int16_t{0})),
                frame.statuses.size());
    }
  }
}

// A line asked for past the pull's last line on the kept window is refused (-1, nothing
// written), with and without a destination, instead of reading row pointers past the window's
// map; the next pull is whole.
TEST(S452SPull, LinesPastThePullAreRefused) {
  for (const int32_t format : {48, 4010, 4011}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    ModelChain model(13, 7, format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, 5u);
    VekEISFilterS452S& stage = model.chain.back;
    const int32_t bytes = stage.GetPixelBytes();
    for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, 13, 14}, _VEKZRECT{2, 3, 9, 6}}) {
      std::vector<unsigned char> first;
      ASSERT_EQ(0, ReadStageBytes(&stage, rect, bytes, &first));
      ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
      std::vector<unsigned char> line(static_cast<size_t>(rect.right - rect.left) * bytes);
      for (int32_t y = rect.top; y < rect.bottom; ++y) ASSERT_EQ(0, stage.GetLine(line.data()));
      for (int32_t extra = 0; extra < 40; ++extra) {
        std::fill(line.begin(), line.end(), static_cast<unsigned char>(0xa5));
        EXPECT_EQ(-1, stage.GetLine(extra % 3 == 1 ? nullptr : line.data()));
        EXPECT_EQ(std::vector<unsigned char>(line.size(), 0xa5), line);
      }
      stage.CloseSequentialRead();
      std::vector<unsigned char> again;
      ASSERT_EQ(0, ReadStageBytes(&stage, rect, bytes, &again));
      EXPECT_EQ(first, again);
    }
  }
}

// The kept window's rows kept only where the lines read them give the bytes and statuses of
// rows kept whole, with the kept rows packed in the block (by streaming stores and by memcpy)
// and at the window's width: widths 1
// to 17 and wider odd ones, the three formats, pulls of the whole image, of its first and last
// lines, of one line and off its corners, skipped lines, the out-of-area pixel, and a source
// failing part way. Before each pull the held block is filled whole from another grid, so a
// read of a column the pull did not keep (packed: of another row's columns) would show.
TEST(S452SPull, KeptColumnsEqualWholeRows) {
  struct Job {
    int32_t width, height, format;
    bool outPixel;
  };
  std::vector<Job> jobs;
  for (int32_t w = 1; w <= 17; ++w) jobs.push_back({w, 3 + w % 5, w % 3 == 0 ? 4010 : 4011, false});
  for (const Job& j : {Job{31, 9, 4011, false}, Job{33, 12, 48, false}, Job{65, 7, 4010, true}, Job{301, 11, 4011, false},
                       Job{12, 12, 4011, true}})
    jobs.push_back(j);
  for (const Job& job : jobs) {
    SCOPED_TRACE(testing::Message() << job.width << " x " << job.height << " format " << job.format);
    ModelChain model(job.width, job.height, job.format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    VekEISFilterS452S& stage = model.chain.back;
    if (job.outPixel) {
      std::vector<unsigned char> pixel(static_cast<size_t>(model.grid.m_Bytes), 0x5a);
      stage.SetOutOfPixelValue(pixel.data());
    }
    const int32_t w = job.width, h = 2 * job.height, bytes = stage.GetPixelBytes();
    const _VEKZRECT pulls[] = {{0, 0, w, h},     {0, 0, w, 1},         {0, h - 1, w, h}, {0, h - 3, w, h},
                               {1, 1, w, h - 1}, {-3, -2, w + 2, h + 3}, {w / 2, h / 3, w + 4, h + 1}};
    uint32_t seed = 90u + static_cast<uint32_t>(w);
    const auto read = [&](bool spans, bool packed, bool streamed, const _VEKZRECT& rect, int32_t failAt,
                          GridFill fill, uint32_t at) {
      // Another grid through the whole block first, then the pull's own.
      model.grid.m_FailAt = INT32_MIN;
      FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, at + 1000);
      stage.m_bKeptSpans = false;
      std::vector<unsigned char> ignored;
      EXPECT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{-4, -4, w + 4, h + 4}, bytes, &ignored));
      FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), fill, at);
      model.grid.m_FailAt = failAt;
      stage.m_bKeptSpans = spans;
      stage.m_bKeptPacked = packed;
      stage.m_bKeptStreamed = streamed;
      const PulledLines pulled = ReadLinesWithSkips(&stage, rect, bytes);
      stage.m_bKeptPacked = true;
      stage.m_bKeptStreamed = true;
      return pulled;
    };
    for (const _VEKZRECT& rect : pulls)
      for (const GridFill fill : {GridFill::kRandom, GridFill::kTwelveBit})
        for (const int32_t failAt : {int32_t{INT32_MIN}, static_cast<int32_t>(onGrid.Height() / 2)}) {
          SCOPED_TRACE(testing::Message() << "pull " << rect.left << "," << rect.top << "," << rect.right << ","
                                          << rect.bottom << " fill " << static_cast<int>(fill) << " fail at " << failAt);
          ++seed;
          const PulledLines packed = read(true, true, true, rect, failAt, fill, seed);
          const PulledLines copied = read(true, true, false, rect, failAt, fill, seed);
          const PulledLines kept = read(true, false, false, rect, failAt, fill, seed);
          const PulledLines whole = read(false, false, false, rect, failAt, fill, seed);
          EXPECT_EQ(whole.statuses, kept.statuses);
          EXPECT_EQ(whole.statuses, packed.statuses);
          EXPECT_EQ(whole.statuses, copied.statuses);
          ASSERT_EQ(whole.bytes.size(), kept.bytes.size());
          ASSERT_EQ(whole.bytes.size(), packed.bytes.size());
          ASSERT_EQ(whole.bytes.size(), copied.bytes.size());
          for (size_t i = 0; i < whole.bytes.size(); ++i) {
            ASSERT_EQ(whole.bytes[i], kept.bytes[i]) << "byte " << i;
            ASSERT_EQ(whole.bytes[i], packed.bytes[i]) << "packed; byte " << i;
            ASSERT_EQ(whole.bytes[i], copied.bytes[i]) << "packed by memcpy; byte " << i;
          }
        }
    model.grid.m_FailAt = INT32_MIN;
    stage.m_bKeptSpans = true;
  }
}

// The kept window's block held from one pull to the next gives each pull the bytes of a block
// of its own: a smaller pull after a larger one (the block reused, its rows of the last pull
// still in it), the grid's pixels changed between pulls, then a larger pull (the block replaced).
TEST(S452SPull, HeldBlockServesTheNextPull) {
  for (const int32_t format : {48, 4010, 4011}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    ModelChain model(19, 13, format);
    const VekZRect onGrid = model.chain.grid.GetImageRect();
    VekEISFilterS452S& stage = model.chain.back;
    const int32_t bytes = stage.GetPixelBytes();
    const _VEKZRECT pulls[] = {{0, 0, 19, 26}, {2, 3, 15, 20}, {-2, -1, 21, 28}};
    std::vector<unsigned char> held[3], fresh;
    stage.m_bHoldKeptBlock = true;
    for (uint32_t i = 0; i < 3; ++i) {
      FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, 61u + i);
      ASSERT_EQ(0, ReadStageBytes(&stage, pulls[i], bytes, &held[i]));
    }
    stage.m_bHoldKeptBlock = false;
    for (uint32_t i = 0; i < 3; ++i) {
      FillGrid(&model.grid, onGrid.Width(), onGrid.Height(), GridFill::kRandom, 61u + i);
      ASSERT_EQ(0, ReadStageBytes(&stage, pulls[i], bytes, &fresh));
      ASSERT_EQ(fresh.size(), held[i].size());
      for (size_t b = 0; b < fresh.size(); ++b) ASSERT_EQ(fresh[b], held[i][b]) << "pull " << i << " byte " << b;
    }
  }
}

TEST(S452SStage, DescriptionKeysAndRefusals) {
  VekEISFilterS452S stage;
  DevelopSourceForTests mosaic(VekZRect(0, 0, 4, 4), 17);
  EXPECT_EQ(-1, stage.SetSrc(&mosaic));
  for (const int32_t format : {48, 4010, 4011}) {
    DevelopSourceForTests plain(VekZRect(0, 0, 4, 4), format);
    plain.m_ColorAddress = 2;
    ASSERT_EQ(0, stage.SetSrc(&plain));
    // No grid conversion upstream.
    const _VEKZRECT rect{0, 0, 4, 4};
    EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));
    EXPECT_EQ(VekZRect(0, 0, 0, 0), stage.GetImageRect());
    EXPECT_EQ(VekZRect(0, 0, 0, 0), stage.GetImageValidRect());
    EXPECT_EQ(-1, static_cast<int32_t>(stage.GetColorAddress()));
    EXPECT_EQ(-1, stage.SetAccessRegionToSrc(0, 0));
    EXPECT_EQ(format, stage.GetPixelFormat());
    stage.SetSrc(nullptr);
  }
  EXPECT_EQ(&stage, VekEISFilterS452S::Cast(static_cast<VekEImageServer*>(&stage)));
  EXPECT_EQ(nullptr, VekEISFilterS452S::Cast(static_cast<VekEImageServer*>(&mosaic)));

  // Keys: the strength counts; the area is left as it is.
  Chain chain(6, 4);
  chain.Mosaic()->m_ColorAddress = 1;
  EXPECT_EQ(1, static_cast<int32_t>(chain.back.GetColorAddress()));
  VekZCacheManKey a, b, area(5);
  VekZRect rect(1, 1, 3, 3);
  ASSERT_EQ(0, chain.back.GetCacheManKey(&a, &area, &rect));
  EXPECT_EQ(VekZRect(1, 1, 3, 3), rect);
  chain.back.m_SRStrength = 0;
  ASSERT_EQ(0, chain.back.GetCacheManKey(&b, nullptr, nullptr));
  EXPECT_NE(a.m_Key, b.m_Key);
  // An empty pull.
  const _VEKZRECT empty{2, 2, 2, 5};
  EXPECT_EQ(-1, chain.back.OpenSequentialRead(&empty, nullptr));
}

}  // namespace
