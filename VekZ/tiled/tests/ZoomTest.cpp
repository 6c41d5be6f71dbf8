// Sampling one pixel at a real-valued position: exact pixels at integer positions, the
// straight line and the spline of the real-zoom filter, alpha weighting, 16-bit limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZAreaBase.h"
#include "VekZMemVirtual.h"
#include "VekZTccbSection.h"
#include "VekZTccbZoom.h"

namespace {

class ZoomSampleTest : public TccbTest {
 protected:
  static uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | (g << 8) | (r << 16) | (a << 24); }

  // A buffer whose rows all hold the same line: column c (from `from`) gets colour
  // samples[c] in blue, green and red, alpha alphas[c] (255 when none given).
  VekZTccb* Lines(const std::vector<int32_t>& samples, int32_t from, int32_t rows,
                  const std::vector<int32_t>& alphas = {}) {
    VekZTccb* t = New4();
    for (int32_t y = -3; y < rows + 3; ++y)
      for (size_t c = 0; c < samples.size(); ++c) {
        const uint32_t v = static_cast<uint32_t>(samples[c]);
        const uint32_t a = alphas.empty() ? 255u : static_cast<uint32_t>(alphas[c]);
        EXPECT_EQ(0, Put(t, from + static_cast<int32_t>(c), y, Pack(v, v, v, a)));
      }
    return t;
  }

  static _VEKZPIXEL32 Sample(VekZTccb* t, double x, double y, VekZTccbZoom::FILTERTYPE f) {
    _VEKZPIXEL32 out{1, 2, 3, 4};
    EXPECT_EQ(0, VekZTccbZoom::GetPixel(x, y, &out, t, f));
    return out;
  }

  // The natural cubic spline through s0..s5 at unit spacing, between s2 and s3 at t.
  static double NaturalSpline(const int32_t* s, double t) {
    // Second derivatives M1..M4 from 4 M_i + M_(i-1) + M_(i+1) = 6 (s_(i+1) - 2 s_i + s_(i-1)), M0 = M5 = 0.
    double a[5] = {}, b[5] = {}, c[5] = {}, d[5] = {}, m[6] = {};
    for (int i = 1; i <= 4; ++i) {
      a[i] = 1, b[i] = 4, c[i] = 1;
      d[i] = 6.0 * (s[i + 1] - 2.0 * s[i] + s[i - 1]);
    }
    for (int i = 2; i <= 4; ++i) {
      const double w = a[i] / b[i - 1];
      b[i] -= w * c[i - 1];
      d[i] -= w * d[i - 1];
    }
    m[4] = d[4] / b[4];
    for (int i = 3; i >= 1; --i) m[i] = (d[i] - c[i] * m[i + 1]) / b[i];
    const double u = 1.0 - t;
    return u * s[2] + t * s[3] + ((u * u * u - u) * m[2] + (t * t * t - t) * m[3]) / 6.0;
  }
};

TEST_F(ZoomSampleTest, IntegerPositionsAndUniformAreasAreExact) {
  VekZTccb* t = New4(nullptr, 0);
  for (int32_t y = -6; y < 10; ++y)
    for (int32_t x = -6; x < 12; ++x)
      ASSERT_EQ(0, Put(t, x, y, Pack((x * 37 + y * 11) & 0xFF, (x * x + 3 * y) & 0xFF, (200 - 13 * y) & 0xFF,
                                     ((x + y) & 1) ? 255 : 90)));
  for (const auto f : {VekZTccbZoom::FILTERTYPE_BILINEAR, VekZTccbZoom::FILTERTYPE_REALZOOM})
    for (const _VEKZPOINT p : {_VEKZPOINT{0, 0}, _VEKZPOINT{3, 7}, _VEKZPOINT{-2, -1}, _VEKZPOINT{5, 4}}) {
      const _VEKZPIXEL32 got = Sample(t, p.x, p.y, f);
      uint32_t packed;
      std::memcpy(&packed, &got, 4);
      EXPECT_EQ(Get(t, p.x, p.y), packed) << "filter " << f << " at " << p.x << "," << p.y;
    }

  const uint32_t colour = Pack(17, 130, 250, 200);
  VekZTccb* u = New4(&colour, 4);  // the default colour covers the whole plane
  for (const auto f : {VekZTccbZoom::FILTERTYPE_BILINEAR, VekZTccbZoom::FILTERTYPE_REALZOOM})
    for (const double x : {-7.3, 0.25, 100.999})
      for (const double y : {-0.5, 3.75}) {
        const _VEKZPIXEL32 got = Sample(u, x, y, f);
        uint32_t packed;
        std::memcpy(&packed, &got, 4);
        EXPECT_EQ(colour, packed) << x << "," << y;
      }
}

TEST_F(ZoomSampleTest, NegativePositionsSplitAtTheFloor) {
  // x = -0.5 lies half-way between columns -1 and 0, whatever the sign.
  VekZTccb* t = Lines({40, 80, 120}, -2, 4);
  EXPECT_EQ(100, Sample(t, -0.5, 1.0, VekZTccbZoom::FILTERTYPE_BILINEAR).g);
  EXPECT_EQ(60, Sample(t, -1.5, 1.0, VekZTccbZoom::FILTERTYPE_BILINEAR).g);
  // Real zoom reads from column -3 on: a wild column there turns the line to the spline.
  VekZTccb* edge = Lines({250, 0, 40, 80, 120, 160, 200}, -3, 4);
  const int32_t window[6] = {250, 0, 40, 80, 120, 160};
  EXPECT_NEAR(NaturalSpline(window, 0.5), Sample(edge, -0.5, 1.0, VekZTccbZoom::FILTERTYPE_REALZOOM).g, 1.0);
  EXPECT_NE(60, Sample(edge, -0.5, 1.0, VekZTccbZoom::FILTERTYPE_REALZOOM).g);
}

// Real zoom along one line of samples s0..s5 at columns 0..5, sampled between s2 and s3.
struct ZoomLineCase {
  int32_t s[6];
  int32_t fraction;   // in 1/1024
  int32_t expected;   // -1: the natural spline within one unit
};

TEST_F(ZoomSampleTest, RealZoomTakesTheStraightLineUnlessTheLineHasAnEdge) {
  const ZoomLineCase cases[] = {
      {{0, 10, 20, 30, 40, 50}, 512, 25},     // a ramp: straight line
      {{0, 0, 0, 100, 100, 100}, 512, 49},    // a step: the spline
      {{10, 10, 10, 40, 40, 40}, 512, 25},    // steps of 30: straight line
      {{0, 16, 32, 48, 64, 80}, 256, 36},     // second differences of exactly 32: straight line
      {{0, 33, 10, 40, 40, 40}, 512, -1},     // one difference of 33, at the near end: the spline
      {{0, 0, 0, 255, 255, 255}, 512, 127},   // a hard step half-way
      {{80, 0, 120, 40, 200, 10}, 768, -1},   // an uneven line
  };
  for (const ZoomLineCase& c : cases) {
    VekZTccb* t = Lines(std::vector<int32_t>(c.s, c.s + 6), 0, 6);
    const int32_t got = Sample(t, 2 + c.fraction / 1024.0, 2.0, VekZTccbZoom::FILTERTYPE_REALZOOM).r;
    if (c.expected >= 0) {
      EXPECT_EQ(c.expected, got) << c.s[0] << " " << c.s[5] << " at " << c.fraction;
    } else {
      const double exact = NaturalSpline(c.s, c.fraction / 1024.0);
      EXPECT_NEAR(std::clamp(exact, 0.0, 255.0), got, 1.0) << c.s[0] << " " << c.s[5];
      EXPECT_NE((c.s[2] * (1024 - c.fraction) + c.s[3] * c.fraction) / 1024, got) << "straight line taken";
    }
  }
}

TEST_F(ZoomSampleTest, SplineOvershootIsHeldWithinTheByte) {
  // Beside a hard step the spline swings past 255 (and below 0) on the flat side: the
  // result stays at the limit, never wraps round. Across the step it never falls back.
  VekZTccb* high = Lines({0, 0, 255, 255, 255, 255}, 0, 6);
  VekZTccb* low = Lines({255, 255, 0, 0, 0, 0}, 0, 6);
  VekZTccb* step = Lines({0, 0, 0, 255, 255, 255}, 0, 6);
  int32_t last = -1;
  for (int32_t f = 0; f < 1024; f += 8) {
    EXPECT_EQ(255, Sample(high, 2 + f / 1024.0, 2.5, VekZTccbZoom::FILTERTYPE_REALZOOM).b) << "at " << f;
    EXPECT_EQ(0, Sample(low, 2 + f / 1024.0, 2.5, VekZTccbZoom::FILTERTYPE_REALZOOM).b) << "at " << f;
    const int32_t v = Sample(step, 2 + f / 1024.0, 2.5, VekZTccbZoom::FILTERTYPE_REALZOOM).b;
    EXPECT_GE(v, last) << "at " << f;
    last = v;
  }
  EXPECT_GT(last, 250);
}

TEST_F(ZoomSampleTest, AlphaWeightsTheColour) {
  // Opaque 100 beside transparent 200: the transparent sample gives nothing to the colour,
  // while alpha itself is a straight line.
  VekZTccb* t = Lines({100, 100, 100, 200, 200, 200}, 0, 6, {255, 255, 255, 0, 0, 0});
  for (const auto f : {VekZTccbZoom::FILTERTYPE_BILINEAR, VekZTccbZoom::FILTERTYPE_REALZOOM}) {
    const _VEKZPIXEL32 p = Sample(t, 2.5, 2.0, f);
    EXPECT_EQ(100, p.r) << f;
    EXPECT_NEAR(127.5, p.a, 0.5) << f;
  }
  // Both transparent: the second one's colour.
  VekZTccb* clear = Lines({100, 100, 100, 200, 200, 200}, 0, 6, {0, 0, 0, 0, 0, 9});
  EXPECT_EQ(200, Sample(clear, 2.25, 2.0, VekZTccbZoom::FILTERTYPE_REALZOOM).r);
  // Partly transparent: weights (1024 - f) * 255 and f * 51.
  VekZTccb* part = Lines({100, 100, 100, 200, 200, 200}, 0, 6, {255, 255, 255, 51, 51, 51});
  EXPECT_EQ((768 * 255 * 100 + 256 * 51 * 200) / (768 * 255 + 256 * 51),
            Sample(part, 2.25, 2.0, VekZTccbZoom::FILTERTYPE_REALZOOM).r);
}

TEST_F(ZoomSampleTest, SixteenBitChannelsAreTwelveBitValues) {
  VekZTccb* t = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  // Columns 0..5: blue a 16-bit ramp of 300 (second differences 600: the spline), green a
  // ramp of 200 (400: the straight line), red far above 4095, alpha opaque.
  for (int32_t y = -3; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const uint16_t px[4] = {static_cast<uint16_t>(x * x * 150), static_cast<uint16_t>(1000 + x * 200), 60000,
                              4095};
      ASSERT_EQ(0, t->SetPixel(x, y, px));
    }
  uint16_t out[4] = {};
  ASSERT_EQ(0, VekZTccbZoom::GetPixel(2.5, 1.0, out, t, VekZTccbZoom::FILTERTYPE_REALZOOM));
  const int32_t blue[6] = {0, 150, 600, 1350, 2400, 3750};
  EXPECT_NEAR(NaturalSpline(blue, 0.5), out[0], 1.0);
  EXPECT_EQ(1500, out[1]);
  EXPECT_EQ(4095, out[2]);
  EXPECT_EQ(4095, out[3]);
  uint16_t out16[4] = {};
  ASSERT_EQ(0, VekZTccbZoom::GetPixel16(2.5, 1.0, out16, t, VekZTccbZoom::FILTERTYPE_REALZOOM));
  EXPECT_EQ(0, std::memcmp(out, out16, sizeof out));
}

TEST_F(ZoomSampleTest, UnreadableNeighbourhoodsLeaveTheOutputAlone) {
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, three);
  _VEKZPIXEL32 out{1, 2, 3, 4};
  EXPECT_EQ(1, VekZTccbZoom::GetPixel(1.5, 1.5, &out, three, VekZTccbZoom::FILTERTYPE_BILINEAR));
  EXPECT_EQ(1, VekZTccbZoom::GetPixel(1.5, 1.5, &out, nullptr, VekZTccbZoom::FILTERTYPE_REALZOOM));
  EXPECT_EQ(1, VekZTccbZoom::GetPixel16(1.5, 1.5, &out, New4(), VekZTccbZoom::FILTERTYPE_REALZOOM));
  EXPECT_EQ(1, out.b);
  EXPECT_EQ(4, out.a);
  // Positions beyond the 32-bit plane are held at its edge and read the default colour.
  const uint32_t colour = Pack(5, 6, 7, 8);
  VekZTccb* t = New4(&colour, 4);
  for (const double v : {1e300, -1e300, std::nan(""), 2147483647.5}) {
    _VEKZPIXEL32 p{};
    EXPECT_EQ(0, VekZTccbZoom::GetPixel(v, v, &p, t, VekZTccbZoom::FILTERTYPE_REALZOOM)) << v;
    EXPECT_EQ(7, p.r) << v;
  }
}

// The reader that keeps blocks between samples gives what the per-call sampler gives, for
// positions on and across block edges, negative ones, both filters, both pixel sizes, and
// pages so small that a neighbourhood spans more blocks than the reader holds.
TEST_F(ZoomSampleTest, TheReaderThatKeepsBlocksSamplesAlike) {
  VekZMemVirtualManager smallManager;
  ASSERT_EQ(0, smallManager.Init(128, 256, nullptr));
  VekZMemVirtual* smallStore =
      smallManager.Create(16, VekZFileSpecify((m_Root + "/Small.tmp").c_str()), nullptr, 64, 1024);
  ASSERT_NE(nullptr, smallStore);
  {
    VekZTccbSection smallSection(smallStore);
    VekZTccb* buffers[3] = {New4(), m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr),
                            smallSection.CreateTccb(4, nullptr, 0, -1, 1, nullptr)};
    ASSERT_NE(nullptr, buffers[1]);
    ASSERT_NE(nullptr, buffers[2]);
    ASSERT_LT(buffers[2]->m_BlockHeight, 6);
    for (VekZTccb* t : buffers)
      for (int32_t y = -40; y < 40; ++y)
        for (int32_t x = -40; x < 40; ++x) {
          uint16_t px[4];
          for (int32_t c = 0; c < 4; ++c)
            px[c] = static_cast<uint16_t>(((x * (c + 3) * 7 + y * (11 - c)) & 0xFF) * (t->m_BytesPerPixel == 8 ? 16 : 1));
          if ((x + 2 * y) % 7 == 0) px[3] = 0;  // some transparency
          if (t->m_BytesPerPixel == 4) {
            ASSERT_EQ(0, Put(t, x, y, Pack(px[0], px[1], px[2], px[3])));
          } else {
            ASSERT_EQ(0, t->SetPixel(x, y, px));
          }
        }
    int32_t differing = 0, samples = 0;
    for (VekZTccb* t : buffers)
      for (const auto f : {VekZTccbZoom::FILTERTYPE_BILINEAR, VekZTccbZoom::FILTERTYPE_REALZOOM}) {
        VekZTccbZoomReader reader(t);
        for (double y = -35.3; y < 36; y += 1.37)
          for (double x = -36.9; x < 36; x += 0.83) {
            uint16_t a[4] = {}, b[4] = {};
            ASSERT_EQ(0, VekZTccbZoom::GetPixel(x, y, a, t, f));
            ASSERT_EQ(0, reader.GetPixel(x, y, b, f));
            differing += std::memcmp(a, b, sizeof a) != 0;
            ++samples;
          }
      }
    EXPECT_EQ(0, differing) << "of " << samples;
    // A reader of an unreadable pixel size answers as the sampler does.
    VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
    VekZTccbZoomReader reader(three);
    _VEKZPIXEL32 out{};
    EXPECT_EQ(1, reader.GetPixel(0.5, 0.5, &out, VekZTccbZoom::FILTERTYPE_BILINEAR));
  }
  smallManager.End();
}

// The line rule as written, one line at a time, for the sampler's shortcuts to be held
// against: v holds n samples, k = n == 2 ? 0 : 2.
struct ZoomRefAlpha {
  bool flat = true;
  int64_t before = 0, after = 0;
};

int64_t ZoomRefLine(const int32_t* v, int32_t n, int32_t f, int32_t ch, ZoomRefAlpha* alpha, int32_t threshold) {
  const int32_t k = n == 2 ? 0 : 2, w = 1024 - f;
  const auto value = [&]() -> int64_t {
    bool straight = n == 2;
    if (!straight) {
      straight = true;
      for (int32_t i = 0; i < 5; ++i) straight = straight && std::abs(v[i] - v[i + 1]) <= threshold;
      for (int32_t i = 0; i < 4; ++i) straight = straight && std::abs(v[i] - v[i + 2]) <= threshold;
    }
    if (!straight) return VekZAreaBase().CalcPixel(v, f);
    if (v[k] == v[k + 1]) return v[k];
    return (int64_t{v[k]} * w + int64_t{v[k + 1]} * f) / 1024;
  };
  if (ch == 3) {
    alpha->flat = true;
    for (int32_t i = 1; i < n; ++i) alpha->flat = alpha->flat && v[i] == v[0];
    alpha->before = v[k];
    alpha->after = v[k + 1];
    return value();
  }
  if (alpha->flat) return value();
  if (v[k] == v[k + 1]) return v[k + 1];
  const int64_t wa = int64_t{w} * alpha->before, wb = int64_t{f} * alpha->after;
  if (wa == 0) return v[k + 1];
  if (wb == 0) return v[k];
  return (wa * v[k] + wb * v[k + 1]) / (wa + wb);
}

// window: n x n pixels of four channels, row after row.
std::vector<int32_t> ZoomRefPixel(const std::vector<int32_t>& window, int32_t n, int32_t fx, int32_t fy,
                                  int32_t threshold, int32_t top) {
  int32_t columns[6][4], line[6];
  for (int32_t c = 0; c < n; ++c) {
    ZoomRefAlpha alpha;
    for (const int32_t ch : {3, 2, 1, 0}) {
      for (int32_t r = 0; r < n; ++r) line[r] = window[static_cast<size_t>((r * n + c) * 4 + ch)];
      columns[c][ch] = static_cast<int32_t>(ZoomRefLine(line, n, fy, ch, &alpha, threshold));
    }
  }
  std::vector<int32_t> out(4);
  ZoomRefAlpha alpha;
  for (const int32_t ch : {3, 2, 1, 0}) {
    for (int32_t c = 0; c < n; ++c) line[c] = columns[c][ch];
    out[static_cast<size_t>(ch)] = static_cast<int32_t>(std::clamp<int64_t>(ZoomRefLine(line, n, fx, ch, &alpha, threshold), 0, top));
  }
  return out;
}

TEST_F(ZoomSampleTest, SamplesFollowTheLineRuleAsWritten) {
  // Random neighbourhoods: one alpha throughout or varying alpha; channels that stay within
  // the threshold, that step over it, or that span the whole range.
  std::mt19937 random(20261213);
  VekZTccb* t8 = New4();
  VekZTccb* t16 = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t16);
  int32_t differing = 0, trials = 0;
  for (int32_t trial = 0; trial < 3000; ++trial) {
    const bool wide = trial % 3 == 0;
    VekZTccb* t = wide ? t16 : t8;
    const int32_t top = wide ? 4095 : 255, threshold = wide ? 512 : 32, scale = wide ? 257 : 1;
    std::vector<int32_t> window(6 * 6 * 4);
    const int32_t alphaKind = static_cast<int32_t>(random() % 3);  // 0 one alpha, 1 two values, 2 any
    const int32_t oneAlpha = static_cast<int32_t>(random() % 256);
    for (int32_t ch = 0; ch < 4; ++ch) {
      static const int32_t kSpreads[8] = {3, 8, 33, 34, 36, 40, 60, 256};
      const int32_t base = static_cast<int32_t>(random() % 200), spread = kSpreads[random() % 8];
      for (int32_t i = 0; i < 36; ++i) {
        int32_t v = std::min(255, base + static_cast<int32_t>(random() % static_cast<uint32_t>(spread)));
        if (ch == 3) v = alphaKind == 0 ? oneAlpha : (alphaKind == 1 ? (random() % 2 ? oneAlpha : 0) : v);
        window[static_cast<size_t>(i * 4 + ch)] = v * scale;
      }
    }
    for (int32_t r = 0; r < 6; ++r)
      for (int32_t c = 0; c < 6; ++c) {
        const int32_t* p = &window[static_cast<size_t>((r * 6 + c) * 4)];
        if (wide) {
          const uint16_t px[4] = {static_cast<uint16_t>(p[0]), static_cast<uint16_t>(p[1]), static_cast<uint16_t>(p[2]),
                                  static_cast<uint16_t>(p[3])};
          ASSERT_EQ(0, t->SetPixel(c, r, px));
        } else {
          ASSERT_EQ(0, Put(t, c, r, Pack(p[0], p[1], p[2], p[3])));
        }
      }
    const int32_t fx = static_cast<int32_t>(random() % 1024), fy = static_cast<int32_t>(random() % 1024);
    for (const auto f : {VekZTccbZoom::FILTERTYPE_REALZOOM, VekZTccbZoom::FILTERTYPE_BILINEAR}) {
      const bool real = f == VekZTccbZoom::FILTERTYPE_REALZOOM;
      std::vector<int32_t> small;
      for (int32_t r = 2; r < 4; ++r)
        for (int32_t c = 2; c < 4; ++c)
          for (int32_t ch = 0; ch < 4; ++ch) small.push_back(window[static_cast<size_t>((r * 6 + c) * 4 + ch)]);
      const std::vector<int32_t> want =
          real ? ZoomRefPixel(window, 6, fx, fy, threshold, top) : ZoomRefPixel(small, 2, fx, fy, threshold, top);
      uint16_t got16[4] = {};
      _VEKZPIXEL32 got8{};
      ASSERT_EQ(0, VekZTccbZoom::GetPixel(2 + fx / 1024.0, 2 + fy / 1024.0, wide ? static_cast<void*>(got16) : &got8, t, f));
      const int32_t got[4] = {wide ? got16[0] : got8.b, wide ? got16[1] : got8.g, wide ? got16[2] : got8.r,
                              wide ? got16[3] : got8.a};
      bool same = true;
      for (int32_t ch = 0; ch < 4; ++ch) same = same && got[ch] == want[static_cast<size_t>(ch)];
      differing += !same;
      ++trials;
      if (!same && differing < 5)
        ADD_FAILURE() << "trial " << trial << (real ? " real zoom" : " bilinear") << (wide ? " 16-bit" : " 8-bit")
                      << " alpha kind " << alphaKind << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3]
                      << " want " << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
    }
  }
  EXPECT_EQ(0, differing) << "of " << trials;
}

TEST(ZoomPatternTest, EdgeAndPatternCodes) {
  const int32_t flat[6] = {0, 0, 100, 112, 0, 0}, edge[6] = {0, 0, 100, 113, 0, 0};
  EXPECT_EQ(0, VekZTccbZoom::IsEdge(flat));
  EXPECT_EQ(1, VekZTccbZoom::IsEdge(edge));
  struct {
    int32_t r[3];
    int32_t code;
  } const cases[] = {
      {{50, 50, 50}, 0},  {{50, 62, 74}, 0},   {{50, 10, 10}, 1},  {{10, 50, 50}, 2},   {{50, 50, 10}, 3},
      {{50, 50, 90}, 6},  {{90, 50, 10}, 4},   {{10, 50, 10}, 5},  {{50, 10, 50}, 7},   {{10, 50, 90}, 8},
      {{0, 40, 45}, 2},   // steps 40 and 5 differ by 35: only the larger counts
      {{0, 40, 60}, 8},   // 40 and 20 differ by 20: both count
      {{60, 20, 0}, 4},   {{0, 5, 45}, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, VekZTccbZoom::CheckPattern(c.r)) << c.r[0] << " " << c.r[1] << " " << c.r[2];
}

}  // namespace
