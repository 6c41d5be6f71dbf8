// The rotate filter: its four kernels and GetPixel against the numpy model of their arithmetic,
// the set-up's refusals, the corner cases of the kernels, right angles, the double-precision
// path, and a turn judged by ImageMagick.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RotateFixture.h"
#include "TestCommands.h"
#include "TestSkip.h"
#include "VekFRotate.h"
#include "VekFToneLanes.h"

namespace {

// A random image with the extreme samples sprinkled in.
ZoomImage RotateTestImage(int32_t w, int32_t h, int32_t ch, bool wide, uint32_t seed) {
  ZoomImage im = ZoomImage::Random(w, h, ch, wide, seed);
  const int32_t top = wide ? 65535 : 255;
  for (size_t i = 0; i < im.samples.size(); i += 13) im.samples[i] = (i / 13) % 2 ? top : 0;
  return im;
}

struct RotateRunCase {
  int kernel;  // 0: GetPixel
  int32_t channels;
  bool wide;
  double angle;
  uint8_t blankMode;
  double ox, oy;
};

// Opens a filter for the case; false when Open fails.
bool RotateOpenFor(VekFRotate& r, const ZoomImage& im, _VekFAreaParam& p, _VekFImageInfo& info) {
  info = ZoomRecord(im);
  return r.Open(&info, nullptr, &ZoomSource::Read, &p) == 0;
}

TEST(RotateModel, KernelsAndGetPixelMatchTheModel) {
  std::vector<RotateRunCase> cases;
  const double angles[] = {0, 7, 30, 45, 90, -120, 180};
  int n = 0;
  for (int32_t ch : {3, 4})
    for (bool wide : {false, true})
      for (double a : angles)
        for (int k : {0, 1, 2, 3, 4}) {
          if (k >= 3 && ch != 4) continue;
          const bool offset = (n % 5) == 3;
          cases.push_back({k, ch, wide, a, static_cast<uint8_t>(n % 3), offset ? 1.25 : 0.0, offset ? -0.5 : 0.0});
          ++n;
        }
  std::vector<ZoomImage> images;
  images.reserve(cases.size());
  std::vector<RotateJob> jobs;
  std::vector<std::vector<int32_t>> got;
  for (size_t i = 0; i < cases.size(); ++i) {
    const RotateRunCase& c = cases[i];
    // Odd and even sizes by turns.
    images.push_back(RotateTestImage(i % 2 ? 11 : 10, i % 2 ? 7 : 8, c.channels, c.wide, static_cast<uint32_t>(i)));
    const ZoomImage& im = images.back();
    ZoomSource source{&im};
    const uint32_t flags = c.kernel == 1 || c.kernel == 0 ? 8 : c.kernel == 2 ? 0 : c.kernel == 3 ? 10 : 2;
    _VekFAreaParam p = RotateParam(c.angle, flags, &source);
    p.blank8[0] = 10, p.blank8[1] = 200, p.blank8[2] = 90, p.blank8[3] = 40;
    p.blankMode = c.blankMode;
    p.blank16[0] = 100, p.blank16[1] = 3000, p.blank16[2] = 65535, p.blank16[3] = 500;
    p.centerX = c.ox;
    p.centerY = c.oy;
    VekFRotate r;
    _VekFImageInfo info;
    ASSERT_TRUE(RotateOpenFor(r, im, p, info)) << i;
    RotateJob job{c.kernel, &im, r.GetDiameterOfPass(), c.angle, c.ox, c.oy, 0, r.GetDiameterOfPass(), {}, {}};
    for (int b = 0; b < 4; ++b) job.blank[b] = c.wide ? r.GetBlank16()[b] : r.GetBlank8()[b];
    int16_t st = 0;
    got.push_back(c.kernel == 0 ? RotatePixels(r, 0, job.D) : RotateLines(r, 0, 0, job.D, &st));
    ASSERT_EQ(0, st) << i;
    jobs.push_back(job);
  }
  std::string why;
  if (!RotateModelRun(jobs, "kernels", &why)) TAVRIN_SKIP_OR_FAIL(why);
  for (size_t i = 0; i < cases.size(); ++i) {
    const RotateRunCase& c = cases[i];
    ASSERT_EQ(jobs[i].result.size(), got[i].size()) << "case " << i;
    size_t bad = 0;
    for (size_t s = 0; s < got[i].size() && bad < 3; ++s)
      if (got[i][s] != jobs[i].result[s]) {
        ++bad;
        ADD_FAILURE() << "kernel " << c.kernel << ", " << c.channels << " channels, " << (c.wide ? 16 : 8)
                      << "-bit, angle " << c.angle << ", blank mode " << int(c.blankMode) << ": sample " << s
                      << " (pixel " << s / c.channels % jobs[i].D << ", line " << s / c.channels / jobs[i].D
                      << ") is " << got[i][s] << ", model " << jobs[i].result[s];
      }
  }
}

// Sides beyond 65535 take the double-precision path: a few lines through the middle of a
// 70000-pixel side over a 64 x 64 source, each kernel and GetPixel.
TEST(RotateModel, DoublePrecisionPathMatchesTheModel) {
  const ZoomImage im = RotateTestImage(64, 64, 4, false, 77);
  std::vector<RotateJob> jobs;
  std::vector<std::vector<int32_t>> got;
  const int32_t first = 35000 - 20, count = 3;
  for (int k : {0, 1, 2, 3, 4}) {
    ZoomSource source{&im};
    const uint32_t flags = k <= 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2;
    _VekFAreaParam p = RotateParam(30, flags, &source);
    p.dstWidth = p.dstHeight = 70000;
    VekFRotate r;
    _VekFImageInfo info;
    ASSERT_TRUE(RotateOpenFor(r, im, p, info));
    EXPECT_FALSE(r.IsFixedPoint());
    int16_t st = 0;
    got.push_back(k == 0 ? RotatePixels(r, first, count) : RotateLines(r, k, first, count, &st));
    ASSERT_EQ(0, st);
    if (k > 0) {
      EXPECT_EQ(first + count, r.GetDstLine());
    }
    RotateJob job{k, &im, 70000, 30, 0, 0, first, count, {255, 255, 255, 0}, {}};
    jobs.push_back(job);
  }
  std::string why;
  if (!RotateModelRun(jobs, "double", &why)) TAVRIN_SKIP_OR_FAIL(why);
  for (size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_EQ(jobs[i].result.size(), got[i].size());
    size_t differ = 0, covered = 0;
    for (size_t s = 0; s < got[i].size(); ++s) {
      differ += got[i][s] != jobs[i].result[s];
      covered += jobs[i].result[s] != (s % 4 == 3 ? 0 : 255) && jobs[i].result[s] != -1;
    }
    EXPECT_EQ(0u, differ) << "kernel " << jobs[i].kernel;
    EXPECT_GT(covered, 100u) << "the lines cross the source";
  }
}

// ---- set-up ----

TEST(RotateOpen, DefaultOpenOfA300x400Source) {
  ZoomImage im = ZoomImage::Make(300, 400, 3, false);
  for (int32_t& s : im.samples) s = 60;
  ZoomSource source{&im};
  _VekFAreaParam p = RotateParam(0, 8, &source);
  EXPECT_EQ(8u, p.flags) << "linear by default";
  VekFRotate r;
  const _VekFImageInfo info = ZoomRecord(im);
  _VekFImageInfo out;
  ASSERT_EQ(0, r.Open(&info, &out, &ZoomSource::Read, &p));
  EXPECT_EQ(500, r.GetDiameterOfPass());
  EXPECT_EQ(500, out.width);
  EXPECT_EQ(500, out.height);
  EXPECT_EQ(24, out.bits);
  EXPECT_TRUE(r.IsLinear());
  EXPECT_FALSE(r.IsAlpha());
  int16_t st = 0;
  const std::vector<int32_t> lines = RotateLines(r, 0, 0, 500, &st);
  ASSERT_EQ(0, st);
  const auto at = [&](int32_t x, int32_t y, int32_t c) { return lines[(static_cast<size_t>(y) * 500 + x) * 3 + c]; };
  // The source covers columns 100 .. 399 and lines 50 .. 449; the corners are blank.
  EXPECT_EQ(60, at(250, 250, 0));
  EXPECT_EQ(60, at(101, 51, 1));
  EXPECT_EQ(60, at(398, 448, 2));
  for (auto xy : {std::pair{0, 0}, {499, 0}, {0, 499}, {499, 499}, {99, 250}, {250, 49}})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(255, at(xy.first, xy.second, c)) << xy.first << "," << xy.second;
}

TEST(RotateOpen, FlagsChooseTheKernel) {
  const struct {
    int32_t channels;
    uint32_t flags;
    bool linear, alpha;
  } rows[] = {{4, 0, false, false}, {4, 2, false, true}, {4, 8, true, false}, {4, 10, true, true},
              {3, 2, false, false}, {3, 10, true, false}};
  for (const auto& row : rows) {
    ZoomImage im = ZoomImage::Make(4, 4, row.channels, false);
    ZoomSource source{&im};
    _VekFAreaParam p = RotateParam(10, row.flags, &source);
    VekFRotate r;
    const _VekFImageInfo info = ZoomRecord(im);
    ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
    EXPECT_EQ(row.linear, r.IsLinear()) << row.flags;
    EXPECT_EQ(row.alpha, r.IsAlpha()) << row.flags;
  }
}

// What Open refuses: the base's refusals, an output depth the kernels do not write, a side
// below 1, and sizes beyond 32 bits (an output line, an in-memory copy).
TEST(RotateOpen, Refusals) {
  const struct {
    int32_t w, h, bits, dstBits, dstWidth;
    int16_t status;
  } rows[] = {
      {10, 10, 24, 48, -1, VEKF_ERR_PIXEL_BITS},      // another output depth
      {10, 10, 24, 32, -1, VEKF_ERR_PIXEL_BITS},      // the base's refused pair
      {10, 10, 16, -1, -1, VEKF_ERR_PIXEL_BITS},      // an unsupported depth
      {40000, 20000, 32, -1, -1, -1},                  // a copy of 3.2e9 bytes
      {20000, 30000, 64, -1, 100, -1},                  // the same with an explicit side
      {64, 64, 64, -1, 300000000, -1},                 // an output line of 2.4e9 bytes
      {64, 64, 32, -1, 536870912, -1},                 // 2^31 bytes: one past the range
      {64, 64, 32, -1, 536870911, 0},                  // 2^31 - 4 bytes
      {64, 64, 32, -1, 0, -1},                         // no side
  };
  for (const auto& row : rows) {
    _VekFImageInfo info;
    VekFBase::VekFImageInfoInit(&info);
    info.width = info.image_width = row.w;
    info.height = info.image_height = row.h;
    info.bits = row.bits;
    _VekFAreaParam p = RotateParam(7);
    p.dstBits = row.dstBits;
    p.dstWidth = row.dstWidth;
    p.dstHeight = row.dstWidth;
    VekFRotate r;
    EXPECT_EQ(row.status, r.Open(&info, nullptr, &ZoomSource::Read, &p)) << row.w << "x" << row.h << " " << row.dstWidth;
  }
  // Without a record: -1.
  VekFRotate r;
  _VekFImageInfo info = ZoomRecord(ZoomImage::Make(4, 4, 3, false));
  EXPECT_EQ(-1, r.Open(&info, nullptr, &ZoomSource::Read, nullptr));
}

// ---- the kernels' corner cases ----

// Angle 0, a 4 x 3 source, D 5: output pixel 2 of line 2 samples (1.5, 1.0), the mean of
// columns 1 and 2 of row 1, rounded down.
TEST(RotateKernels, FourByThreeAtAngleZero) {
  ZoomImage im = ZoomImage::Make(4, 3, 3, false);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      for (int32_t c = 0; c < 3; ++c) im.At(x, y, c) = 10 * x + 50 * y + c + (x == 2 ? 1 : 0);
  ZoomSource source{&im};
  _VekFAreaParam p = RotateParam(0, 8, &source);
  VekFRotate r;
  const _VekFImageInfo info = ZoomRecord(im);
  ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
  ASSERT_EQ(5, r.GetDiameterOfPass());
  int16_t st = 0;
  const std::vector<int32_t> out = RotateLines(r, 1, 0, 5, &st);
  ASSERT_EQ(0, st);
  for (int32_t c = 0; c < 3; ++c)
    EXPECT_EQ((im.At(1, 1, c) + im.At(2, 1, c)) / 2, out[(2 * 5 + 2) * 3 + c]) << c;
}

// A single colour: the six-tap kernels and GetLine3 give it exactly inside the turned source,
// GetLine1 it or one level less; outside the blank colour.
TEST(RotateKernels, SingleColourStaysItself) {
  for (bool wide : {false, true}) {
    ZoomImage im = ZoomImage::Make(40, 30, 4, wide);
    const int32_t colour[4] = {wide ? 1234 : 77, wide ? 3000 : 160, wide ? 77 : 5, wide ? 4080 : 255};
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        for (int32_t c = 0; c < 4; ++c) im.At(x, y, c) = colour[c];
    for (int k = 1; k <= 4; ++k) {
      ZoomSource source{&im};
      _VekFAreaParam p = RotateParam(30, 8, &source);
      VekFRotate r;
      const _VekFImageInfo info = ZoomRecord(im);
      ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
      int16_t st = 0;
      const int32_t D = r.GetDiameterOfPass();
      const std::vector<int32_t> out = RotateLines(r, k, 0, D, &st);
      ASSERT_EQ(0, st);
      const double s = std::sin(30 * 3.14159265358979 / 180), co = std::cos(30 * 3.14159265358979 / 180);
      size_t inside = 0;
      for (int32_t y = 0; y < D; ++y)
        for (int32_t x = 0; x < D; ++x) {
          const double dx = x - D / 2.0, dy = y - D / 2.0;
          const double u = 20 + dx * co - dy * s, v = 15 + dx * s + dy * co;
          const size_t o = (static_cast<size_t>(y) * D + x) * 4;
          if (u >= 3 && v >= 3 && u <= 36 && v <= 26) {
            ++inside;
            for (int32_t c = 0; c < 4; ++c) {
              const int32_t want = colour[c];
              if (k == 1)
                EXPECT_TRUE(out[o + c] == want || out[o + c] == want - 1) << k << " " << x << "," << y;
              else
                EXPECT_EQ(want, out[o + c]) << "kernel " << k << " at " << x << "," << y;
            }
          } else if (u < -3 || v < -3 || u > 43 || v > 33) {
            for (int32_t c = 0; c < 4; ++c)
              EXPECT_EQ(wide ? r.GetBlank16()[c] : r.GetBlank8()[c], out[o + c]) << k << " " << x << "," << y;
          }
        }
      EXPECT_GT(inside, 500u);
    }
  }
}

// The linear kernels take eight pixels at a time where the machine can: on 8- and 16-bit
// four-channel sources of odd and even sizes, turned by angles that put every fraction (0 included) under
// the neighbourhoods, with the extreme samples and alpha that changes between neighbours,
// every line equals the one-pixel-at-a-time result byte for byte.
TEST(RotateKernels, EightAtATimeEqualsOneByOne) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("this processor has no AVX2: nothing to compare");
#else
  TAVRIN_SKIP_OR_FAIL("eight at a time is written for x86-64 processors");
#endif
  struct Size {
    int32_t w, h, dstWidth;
  };
  const Size sizes[] = {{37, 23, -1}, {64, 48, -1}, {101, 67, 97}, {9, 9, -1}, {300, 5, 301}, {17, 130, 41}};
  const double angles[] = {0, 7, 30, 45, 90, -120, 180, 0.01, 89.99, -7.5, 271, 359.7};
  int n = 0;
  for (bool wide : {false, true})
  for (const Size& size : sizes) {
    // Random samples with alpha blocks; the extremes sprinkled; one colour with alpha in bands.
    const int32_t top = wide ? 65535 : 255;
    std::vector<ZoomImage> images = {RotateTestImage(size.w, size.h, 4, wide, static_cast<uint32_t>(n)),
                                     ZoomImage::Random(size.w, size.h, 4, wide, static_cast<uint32_t>(n + 7)),
                                     ZoomImage::Make(size.w, size.h, 4, wide)};
    for (int32_t y = 0; y < size.h; ++y)
      for (int32_t x = 0; x < size.w; ++x) {
        images[2].At(x, y, 0) = top;
        images[2].At(x, y, 1) = (x * 37 + y * 11) * (wide ? 257 : 1) % (top + 1);
        images[2].At(x, y, 3) = (y / 3) % 2 ? top : 0;
      }
    for (const ZoomImage& im : images)
      for (double angle : angles)
        for (int k : {1, 3}) {
          ++n;
          std::vector<unsigned char> lines[2];
          for (int vector = 0; vector < 2; ++vector) {
            ZoomSource source{&im};
            _VekFAreaParam p = RotateParam(angle, k == 1 ? 8 : 10, &source);
            p.dstWidth = p.dstHeight = size.dstWidth;
            p.centerX = n % 3 == 1 ? 0.37 : n % 3 == 2 ? -1.25 : 0;
            p.centerY = n % 3 == 1 ? 0.61 : n % 3 == 2 ? 0.5 : 0;
            p.blankMode = static_cast<uint8_t>(n % 2);
            VekFRotate r;
            r.SetVectorKernels(vector == 1);
            const _VekFImageInfo info = ZoomRecord(im);
            ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
            const int32_t D = r.GetDiameterOfPass();
            std::vector<unsigned char> line(static_cast<size_t>(D) * (wide ? 8 : 4));
            for (int32_t y = 0; y < D; ++y) {
              ASSERT_EQ(0, k == 1 ? r.GetLine1(nullptr, line.data()) : r.GetLine3(nullptr, line.data()));
              lines[vector].insert(lines[vector].end(), line.begin(), line.end());
            }
          }
          const auto diff = std::mismatch(lines[0].begin(), lines[0].end(), lines[1].begin());
          EXPECT_TRUE(diff.first == lines[0].end())
              << "kernel " << k << ", " << (wide ? 16 : 8) << "-bit " << im.width << " x " << im.height << ", angle "
              << angle << ": byte "
              << (diff.first - lines[0].begin()) << " is " << int(*diff.second) << ", one by one "
              << int(*diff.first);
        }
  }
}

// The same comparison over output sides that leave every remainder after the runs of eight
// (1, 7, 8, 9, 33, 777), on sources of three and four channels, with each blank form and both
// edge modes: whole passes through GetLine1 and GetLine3 are equal byte for byte with and
// without the eight-pixel forms.
TEST(RotateKernels, EightAtATimeEqualsOneByOneOnEverySide) {
  if (!vekftone::HasEight()) TAVRIN_SKIP_OR_FAIL("this processor has no AVX2: nothing to compare");
  const double angles[] = {0, 7, 30, 45, 90, -120, 180};
  const int32_t sides[] = {1, 7, 8, 9, 33, 777};
  int n = 0;
  for (bool wide : {false, true})
    for (int32_t channels : {3, 4})
      for (int32_t side : sides) {
        // A source about as wide as the side (long runs at 0 and 180 degrees) and one of a few
        // pixels (short runs, every stretch a tail); extreme samples, alpha in bands of rows.
        const int32_t top = wide ? 65535 : 255;
        for (const int32_t w : {side + 2, 5}) {
          const int32_t h = side > 100 ? 23 : side + 4;
          ZoomImage im = RotateTestImage(w, h, channels, wide, static_cast<uint32_t>(side * 7 + w));
          if (channels == 4)
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x) im.At(x, y, 3) = (y / 4) % 3 == 1 ? (x % 5 == 0 ? 0 : top / 3) : top;
          for (double angle : angles)
            for (int k : {1, 3}) {
              ++n;
              std::vector<unsigned char> lines[2];
              for (int vector = 0; vector < 2; ++vector) {
                ZoomSource source{&im};
                _VekFAreaParam p = RotateParam(angle, k == 1 ? 8 : 10, &source);
                p.dstWidth = p.dstHeight = side;
                p.blankMode = static_cast<uint8_t>(n % 3);
                p.blank8[0] = 0, p.blank8[1] = 255, p.blank8[2] = 17, p.blank8[3] = static_cast<uint8_t>(n % 2 ? 255 : 0);
                p.blank16[0] = 65535, p.blank16[1] = 0, p.blank16[2] = 4080, p.blank16[3] = 1;
                p.edgeMode = n % 2;
                p.centerX = n % 4 == 1 ? 0.5 : 0;
                VekFRotate r;
                r.SetVectorKernels(vector == 1);
                const _VekFImageInfo info = ZoomRecord(im);
                ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
                ASSERT_EQ(side, r.GetDiameterOfPass());
                // The line and eight pixels of guard bytes after it, which no kernel may touch.
                const size_t bytes = static_cast<size_t>(side) * static_cast<size_t>(channels) * (wide ? 2 : 1);
                std::vector<unsigned char> line(bytes + 64, 0xA5);
                // Every line of the small sides; every 13th of the large one.
                const int32_t step = side > 100 ? 13 : 1;
                for (int32_t y = 0; y < side; y += step) {
                  if (y > 0 && step > 1) {
                    ASSERT_EQ(step - 1, r.Skip(step - 1));
                  }
                  ASSERT_EQ(0, k == 1 ? r.GetLine1(nullptr, line.data()) : r.GetLine3(nullptr, line.data()));
                  ASSERT_TRUE(std::all_of(line.begin() + static_cast<std::ptrdiff_t>(bytes), line.end(),
                                          [](unsigned char b) { return b == 0xA5; }))
                      << "kernel " << k << " wrote past the line of side " << side << " at angle " << angle;
                  lines[vector].insert(lines[vector].end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(bytes));
                }
              }
              const auto diff = std::mismatch(lines[0].begin(), lines[0].end(), lines[1].begin());
              ASSERT_TRUE(diff.first == lines[0].end())
                  << "kernel " << k << ", " << (wide ? 16 : 8) << "-bit, " << channels << " channels, " << w << " x "
                  << h << " to side " << side << ", angle " << angle << ": byte " << (diff.first - lines[0].begin())
                  << " is " << int(*diff.second) << ", one by one " << int(*diff.first);
            }
        }
      }
}

// Output pixels whose x0 is the source width: GetLine1 blends four blank neighbours (the blank
// colour up to the weights' truncation), the others write the blank pixel itself.
TEST(RotateKernels, FirstColumnPastTheSourceIsBlank) {
  ZoomImage im = ZoomImage::Make(4, 4, 3, false);
  for (int32_t& s : im.samples) s = 0;
  for (int k = 1; k <= 2; ++k) {
    ZoomSource source{&im};
    _VekFAreaParam p = RotateParam(0, k == 1 ? 8 : 0, &source);
    p.blank8[0] = 200, p.blank8[1] = 100, p.blank8[2] = 50;
    p.dstWidth = p.dstHeight = 8;
    p.centerX = 0.25;  // output pixel i maps to x = i - 1.75: x0 = 4 at pixel 6
    VekFRotate r;
    const _VekFImageInfo info = ZoomRecord(im);
    ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
    int16_t st = 0;
    const std::vector<int32_t> out = RotateLines(r, k, 0, 8, &st);
    ASSERT_EQ(0, st);
    const size_t o = (4 * 8 + 6) * 3;
    for (int c = 0; c < 3; ++c) {
      const int32_t blank = p.blank8[c];
      if (k == 1)
        EXPECT_TRUE(out[o + c] == blank || out[o + c] == blank - 1) << out[o + c];
      else
        EXPECT_EQ(blank, out[o + c]);
    }
  }
}

// GetLine3: a neighbour of alpha 0 keeps its colour out of the colour channels; alpha itself
// is interpolated plainly.
TEST(RotateKernels, TransparentNeighbourDoesNotColour) {
  ZoomImage im = ZoomImage::Make(2, 2, 4, false);
  const int32_t px[4][4] = {{10, 20, 30, 255}, {250, 250, 250, 0}, {10, 20, 30, 255}, {10, 20, 30, 255}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) im.At(i % 2, i / 2, c) = px[i][c];
  ZoomSource source{&im};
  _VekFAreaParam p = RotateParam(0, 10, &source);
  p.dstWidth = p.dstHeight = 2;
  p.centerX = p.centerY = -0.5;  // output pixel (i, line) samples (i - 0.5, line - 0.5)
  VekFRotate r;
  const _VekFImageInfo info = ZoomRecord(im);
  ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
  ASSERT_TRUE(r.IsAlpha() && r.IsLinear());
  int16_t st = 0;
  const std::vector<int32_t> out = RotateLines(r, 0, 1, 1, &st);
  ASSERT_EQ(0, st);
  // Pixel 1 of line 1 samples (0.5, 0.5): the four source pixels, the transparent one
  // weightless in colour.
  EXPECT_EQ(10, out[4]);
  EXPECT_EQ(20, out[5]);
  EXPECT_EQ(30, out[6]);
  // Alpha plainly: the right pair gives 127, then halfway between 255 and 127.
  EXPECT_EQ(191, out[7]);
}

// An 8-bit hard edge: the cubic overshoots, the stored samples are clamped to 0 and 255.
TEST(RotateKernels, EightBitOvershootIsClamped) {
  ZoomImage im = ZoomImage::Make(12, 12, 3, false);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      for (int32_t c = 0; c < 3; ++c) im.At(x, y, c) = x < 6 ? 0 : 255;
  // The cubic through 0, 0, 0, 255, 255, 255 leaves the range near the step.
  VekZAreaBase area;
  const int32_t rise[6] = {0, 0, 255, 255, 255, 255};
  int32_t high = 0;
  for (int32_t t = 0; t < 1024; t += 8) high = std::max(high, area.CalcPixel(rise, t));
  ASSERT_GT(high, 255);
  ZoomSource source{&im};
  _VekFAreaParam p = RotateParam(7, 0, &source);
  VekFRotate r;
  const _VekFImageInfo info = ZoomRecord(im);
  ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
  int16_t st = 0;
  const int32_t D = r.GetDiameterOfPass();
  const std::vector<int32_t> out = RotateLines(r, 2, 0, D, &st);
  ASSERT_EQ(0, st);
  size_t at255 = 0;
  for (int32_t v : out) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 255);
    at255 += v == 255;
  }
  EXPECT_GT(at255, 0u);
}

// A source line that fails: -30004, the output line stays, and the next request copies again
// from the first line.
TEST(RotateKernels, FailingSourceLineIsRetried) {
  const ZoomImage im = RotateTestImage(9, 6, 3, false, 5);
  for (int k = 0; k <= 4; ++k) {
    ZoomSource source{&im};
    source.failLine = 2;
    _VekFAreaParam p = RotateParam(30, k <= 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2, &source);
    VekFRotate r;
    const _VekFImageInfo info = ZoomRecord(im);
    ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
    std::vector<unsigned char> line(static_cast<size_t>(r.GetDiameterOfPass()) * 3);
    const auto run = [&]() -> int16_t {
      switch (k) {
        case 1: return r.GetLine1(nullptr, line.data());
        case 2: return r.GetLine2(nullptr, line.data());
        case 3: return r.GetLine3(nullptr, line.data());
        case 4: return r.GetLine4(nullptr, line.data());
        default: return r.GetPixel(5, 5) != nullptr ? 0 : VEKF_ERR_ROTATE_COPY;
      }
    };
    EXPECT_EQ(VEKF_ERR_ROTATE_COPY, run()) << k;
    EXPECT_EQ(0, r.GetDstLine());
    EXPECT_FALSE(r.IsPreRead());
    EXPECT_EQ(2, source.next);
    // The source recovers (rewound by its owner); the copy is made again from line 0.
    source.failLine = -1;
    source.next = 0;
    EXPECT_EQ(0, run()) << k;
    EXPECT_EQ(6, source.next);
    EXPECT_EQ(k == 0 ? 0 : 1, r.GetDstLine());
  }
}

// At 90 degrees with even sizes and side every position is a whole source pixel: each covered
// output pixel is the source pixel the counter-clockwise quarter turn puts there.
TEST(RotateKernels, QuarterTurnMovesWholePixels) {
  for (bool wide : {false, true})
    for (int k = 1; k <= 4; ++k) {
      ZoomImage im = RotateTestImage(8, 6, 4, wide, 90 + k);
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) im.At(x, y, 3) = wide ? 4080 : 255;  // opaque
      ZoomSource source{&im};
      _VekFAreaParam p = RotateParam(90, k == 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2, &source);
      p.dstWidth = p.dstHeight = 10;
      VekFRotate r;
      const _VekFImageInfo info = ZoomRecord(im);
      ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
      int16_t st = 0;
      const std::vector<int32_t> out = RotateLines(r, k, 0, 10, &st);
      ASSERT_EQ(0, st);
      int covered = 0;
      for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
          // Output offset (dx, dy) from the centre comes from source offset (-dy, dx): the point
          // right of the source centre ends up above the output centre.
          const int32_t sx = 4 + (5 - y), sy = 3 + (x - 5);
          if (sx < 0 || sy < 0 || sx >= 8 || sy >= 6) continue;
          ++covered;
          for (int32_t c = 0; c < 4; ++c)
            ASSERT_EQ(im.At(sx, sy, c), out[(static_cast<size_t>(y) * 10 + x) * 4 + c])
                << "kernel " << k << (wide ? " 16-bit" : " 8-bit") << " at " << x << "," << y;
        }
      EXPECT_EQ(48, covered);
    }
}

// GetElm: with edgeMode 1 colour reads outside the source come from its nearest pixel, alpha
// reads give the 8-bit blank; with edgeMode 0 every read outside is blank.
TEST(RotateKernels, GetElmClampsColourReads) {
  ZoomImage im = ZoomImage::Make(3, 2, 4, true);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x)
      for (int32_t c = 0; c < 4; ++c) im.At(x, y, c) = (x + 3 * y) * 160 + c * 16 + 7;
  for (int32_t mode : {1, 0}) {
    ZoomSource source{&im};
    _VekFAreaParam p = RotateParam(0, 8, &source);
    p.edgeMode = mode;
    p.blank8[0] = 1, p.blank8[1] = 2, p.blank8[2] = 3, p.blank8[3] = 4;
    VekFRotate r;
    const _VekFImageInfo info = ZoomRecord(im);
    ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
    ASSERT_TRUE(r.PreRead());
    EXPECT_EQ(im.At(1, 1, 2) >> 4, r.GetElm(1, 1, 2));
    EXPECT_EQ(mode == 1 ? im.At(2, 0, 0) >> 4 : 1, r.GetElm(7, -3, 0));
    EXPECT_EQ(mode == 1 ? im.At(0, 1, 1) >> 4 : 2, r.GetElm(-1, 5, 1));
    EXPECT_EQ(4, r.GetElm(-1, 0, 3));
  }
}

// ImageMagick judges a turn by 7 degrees of a smooth image (it turns clockwise for positive
// angles): the interior agrees within PSNR 30 dB for every kernel (other kernels, so only a
// rough bound).
TEST(RotateJudge, SevenDegreesAgreeWithImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const int32_t w = 160, h = 120;
  ZoomImage im = ZoomImage::Make(w, h, 3, true);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c)
        im.At(x, y, c) = static_cast<int32_t>(2000 + 1500 * std::sin(x / 9.0 + c) * std::cos(y / 13.0 - c));
  const std::string ppm = std::string(TAVRIN_BINARY_DIR) + "/rotate_judge_" + std::to_string(getpid()) + ".ppm";
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n65535\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 2; c >= 0; --c) {  // red first; the lines hold blue first
          const int32_t v = im.At(x, y, c) * 16;
          f.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 255));
        }
  }
  tavrintest::Pnm16 judged;
  const bool ran = tavrintest::ReadPnm16FromCommand(
      "convert '" + ppm + "' -background black -rotate -7 -depth 16 ppm:-", &judged);
  std::remove(ppm.c_str());
  ASSERT_TRUE(ran && judged.channels == 3) << "convert -rotate ran";
  for (int k = 1; k <= 2; ++k) {
    ZoomSource source{&im};
    _VekFAreaParam p = RotateParam(7, k == 1 ? 8 : 0, &source);
    VekFRotate r;
    const _VekFImageInfo info = ZoomRecord(im);
    ASSERT_EQ(0, r.Open(&info, nullptr, &ZoomSource::Read, &p));
    int16_t st = 0;
    const int32_t D = r.GetDiameterOfPass();
    const std::vector<int32_t> out = RotateLines(r, k, 0, D, &st);
    ASSERT_EQ(0, st);
    // The interior: 60 x 40 around the centres of both results.
    double se = 0;
    size_t n = 0;
    for (int32_t dy = -20; dy < 20; ++dy)
      for (int32_t dx = -30; dx < 30; ++dx) {
        const int32_t ox = D / 2 + dx, oy = D / 2 + dy;
        const int32_t jx = judged.width / 2 + dx, jy = judged.height / 2 + dy;
        for (int32_t c = 0; c < 3; ++c) {
          const double a = out[(static_cast<size_t>(oy) * D + ox) * 3 + c] / 4095.0;
          const double b = judged.samples[(static_cast<size_t>(jy) * judged.width + jx) * 3 + (2 - c)] / 65535.0;
          se += (a - b) * (a - b);
          ++n;
        }
      }
    const double psnr = 10 * std::log10(1.0 / (se / n));
    EXPECT_GT(psnr, 30.0) << "kernel " << k;
    std::printf("kernel %d: PSNR %.1f dB against convert -rotate\n", k, psnr);
  }
}

}  // namespace
