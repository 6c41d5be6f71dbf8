// Geometric transforms of tiled buffers: destination rectangles, progress bands and stops,
// maps without source points, in-place work, agreement with ImageMagick's -distort and
// -resize, and two threads against one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../TccbFixture.h"
#include "VekZAffin.h"
#include "VekZDistortion.h"
#include "VekZMapBase.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"

namespace {

typedef VekZTccbTools XformTools;

// An identity map that remembers the last destination row asked for; with `none` set no
// point has a source.
class XformRecordingMap : public VekZMapBase {
 public:
  int16_t RconvertPoint(_VEKZVECTOR2* src, const _VEKZVECTOR2& dst) const override {
    m_LastY = dst.y;
    *src = dst;
    return m_bNone ? 1 : 0;
  }
  int16_t CalcDestRect(_VEKZRECT* dst, const _VEKZRECT& src) const override {
    *dst = src;
    return m_CalcStatus;
  }
  mutable double m_LastY = -1;
  bool m_bNone = false;
  int16_t m_CalcStatus = 0;
};

// What the progress function saw: each band, and the last row mapped when it was called.
struct XformProgressLog {
  std::vector<_VEKZRECT> bands;
  std::vector<double> rows;
  const XformRecordingMap* map = nullptr;
  int16_t answer = 0;
};

int16_t XformProgress(void* context, const _VEKZRECT& band, const _VEKZRECT&) {
  auto* log = static_cast<XformProgressLog*>(context);
  log->bands.push_back(band);
  log->rows.push_back(log->map ? log->map->m_LastY : -1);
  return log->answer;
}

// A P6 picture: width, height, RGB bytes; empty on any fault.
struct XformPpm {
  int32_t w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

class XformTest : public TccbTest {
 protected:
  static uint32_t Rgb(int32_t r, int32_t g, int32_t b, int32_t a = 255) {
    const auto c = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    return c(b) | (c(g) << 8) | (c(r) << 16) | (c(a) << 24);
  }
  // A new 4-byte buffer holding pixel(x, y) over (0, 0, w, h).
  VekZTccb* Picture(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& pixel) {
    VekZTccb* t = New4();
    std::vector<uint32_t> all(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) all[static_cast<size_t>(y) * w + x] = pixel(x, y);
    EXPECT_EQ(0, t->SetPixel(_VEKZRECT{0, 0, w, h}, _VEKZRECT{0, 0, w, h}, all.data(), _VEKZPOINT{w, h}));
    return t;
  }
  // Smooth colours, and colours with sharp steps (a pattern of 9-pixel waves and a disc).
  static uint32_t Smooth(int32_t x, int32_t y) {
    return Rgb(static_cast<int32_t>(128 + 90 * std::sin(x / 7.0) * std::cos(y / 9.0)), 2 * x + y, 200 - 3 * y);
  }
  static uint32_t Edgy(int32_t x, int32_t y) {
    const bool disc = (x - 30) * (x - 30) + (y - 22) * (y - 22) < 150;
    return Rgb(static_cast<int32_t>(128 + 100 * std::sin(x * 0.7)), disc ? 230 : 20, (x / 5 + y / 5) % 2 ? 200 : 40);
  }

  std::string WritePpm(const char* name, VekZTccb* t, int32_t w, int32_t h) {
    const std::string path = m_Root + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (!f) return path;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = Get(t, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
    return path;
  }
  static XformPpm ReadXformPpm(const std::string& path) {
    XformPpm p;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return p;
    int w = 0, h = 0, max = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && std::fgetc(f) != EOF && w > 0 && h > 0 &&
        w < 4096 && h < 4096) {
      p.rgb.resize(static_cast<size_t>(w) * h * 3);
      if (std::fread(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size()) {
        p.w = w;
        p.h = h;
      } else {
        p.rgb.clear();
      }
    }
    std::fclose(f);
    return p;
  }
  static bool HaveMagick() { return std::system("command -v convert > /dev/null 2>&1") == 0; }

  // Differences between t and a picture over the pixels that `use` admits: the largest and
  // the mean absolute difference of a colour channel.
  struct Agreement {
    int32_t worst = 0;
    double mean = 0;
    int64_t pixels = 0;
  };
  static Agreement Compare(VekZTccb* t, const XformPpm& want, const std::function<bool(int32_t, int32_t)>& use) {
    Agreement a;
    double sum = 0;
    for (int32_t y = 0; y < want.h; ++y)
      for (int32_t x = 0; x < want.w; ++x) {
        if (!use(x, y)) continue;
        const uint32_t p = Get(t, x, y);
        const unsigned char* q = &want.rgb[(static_cast<size_t>(y) * want.w + x) * 3];
        const int32_t ours[3] = {static_cast<int32_t>((p >> 16) & 0xFF), static_cast<int32_t>((p >> 8) & 0xFF),
                                 static_cast<int32_t>(p & 0xFF)};
        for (int32_t c = 0; c < 3; ++c) {
          const int32_t d = std::abs(ours[c] - q[c]);
          a.worst = std::max(a.worst, d);
          sum += d;
        }
        ++a.pixels;
      }
    a.mean = a.pixels ? sum / (3.0 * a.pixels) : 0;
    return a;
  }
};

TEST_F(XformTest, ComputedDestinationRectangles) {
  VekZTccb* t = Picture(20, 12, Smooth);
  // The identity through the affine form: its corners are taken on the right and bottom
  // edges and one is added, so the valid rectangle grows by a column and a row; every
  // pixel keeps its value.
  VekZTccb* before = m_pSection->DupTccb(t, -1, 0, nullptr);
  const int32_t count = m_pSection->GetTccbNum();
  ASSERT_EQ(0, XformTools::AffinTransform(VekZAffin(), t, nullptr, nullptr, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr,
                                     nullptr));
  EXPECT_EQ(count, m_pSection->GetTccbNum()) << "the in-place duplicate was not given back";
  _VEKZRECT v = t->GetValidRect();
  EXPECT_EQ(21, v.right);
  EXPECT_EQ(13, v.bottom);
  int32_t changed = 0;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) changed += Get(t, x, y) != Get(before, x, y);
  EXPECT_EQ(0, changed);

  // Q = 1 everywhere through the distortion form covers exactly the valid rectangle.
  VekZTccb* d = Picture(20, 12, Smooth);
  VekZTccb* out = New4();
  ASSERT_EQ(0, XformTools::DistortionTransform(VekZDistortion2(), d, nullptr, out, nullptr, XformTools::ZOOMQUALITY_BILINEAR,
                                          nullptr, nullptr));
  v = out->GetValidRect();
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(0, v.top);
  EXPECT_EQ(20, v.right);
  EXPECT_EQ(12, v.bottom);
  int32_t equal = -1;
  ASSERT_EQ(0, XformTools::CompareTccb(d, out, nullptr, &equal, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(240, equal);

  // A map's own rectangle, and its failure.
  XformRecordingMap map;
  VekZTccb* m = New4();
  ASSERT_EQ(0, XformTools::MapTransform(&map, d, nullptr, m, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(20, m->GetValidRect().right);
  map.m_CalcStatus = -7;
  EXPECT_EQ(-7, XformTools::MapTransform(&map, d, nullptr, m, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
}

TEST_F(XformTest, ArgumentsThatCannotBeUsed) {
  VekZTccb* t = Picture(8, 8, Smooth);
  VekZTccb* out = New4();
  const _VEKZRECT part{2, 2, 6, 6}, outside{50, 50, 60, 60}, none{0, 0, 0, 0};
  const VekZAffin id;
  // The affine and distortion forms take no source rectangle; the map form does.
  EXPECT_EQ(-1, XformTools::AffinTransform(id, t, &part, out, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(-1, XformTools::DistortionTransform(VekZDistortion2(), t, &part, out, nullptr, XformTools::ZOOMQUALITY_NEAREST,
                                           nullptr, nullptr));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(out->GetValidRect()));
  XformRecordingMap map;
  EXPECT_EQ(0, XformTools::MapTransform(&map, t, &part, out, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(2, out->GetValidRect().left);
  EXPECT_EQ(6, out->GetValidRect().right);
  // Empty source or destination rectangles write nothing and succeed.
  VekZTccb* out2 = New4();
  EXPECT_EQ(0, XformTools::AffinTransform(id, t, &outside, out2, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(0, XformTools::AffinTransform(id, t, nullptr, out2, &none, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(0, XformTools::AffinTransform(id, New4(), nullptr, out2, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(out2->GetValidRect()));
  // Buffers the 4-byte line cannot serve, and no source.
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE,
            XformTools::AffinTransform(id, eight, nullptr, out, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE,
            XformTools::AffinTransform(id, t, nullptr, eight, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(-1, XformTools::AffinTransform(id, nullptr, nullptr, out, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(-1, XformTools::MapTransform(nullptr, t, nullptr, out, nullptr, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
}

TEST_F(XformTest, ProgressReportsBandsWellBehindTheRowWritten) {
  VekZTccb* t = Picture(16, 200, Smooth);
  XformRecordingMap map;
  XformProgressLog log;
  log.map = &map;
  const _VEKZRECT dr{-3, 10, 13, 210};
  ASSERT_EQ(0, XformTools::MapTransform(&map, t, nullptr, New4(), &dr, XformTools::ZOOMQUALITY_NEAREST, &log, XformProgress));
  ASSERT_EQ(5u, log.bands.size());
  for (size_t i = 0; i < log.bands.size(); ++i) {
    const int32_t top = 10 + 32 * static_cast<int32_t>(i);
    EXPECT_EQ(-3, log.bands[i].left);
    EXPECT_EQ(13, log.bands[i].right);
    EXPECT_EQ(top, log.bands[i].top);
    EXPECT_EQ(top + 32, log.bands[i].bottom);
    EXPECT_EQ(top + 65, log.rows[i]) << "band " << i << " reported after the wrong row";
  }
  // 65 rows or fewer: never called.
  XformProgressLog quiet;
  const _VEKZRECT short65{0, 0, 16, 65};
  ASSERT_EQ(0, XformTools::AffinTransform(VekZAffin(), t, nullptr, New4(), &short65, XformTools::ZOOMQUALITY_REALZOOM, &quiet,
                                     XformProgress));
  EXPECT_TRUE(quiet.bands.empty());
  // A non-zero answer stops after the current row, which stays written with those before.
  XformProgressLog stop;
  stop.answer = 5;
  VekZTccb* out = New4();
  EXPECT_EQ(5, XformTools::AffinTransform(VekZAffin(), t, nullptr, out, &dr, XformTools::ZOOMQUALITY_BILINEAR, &stop,
                                     XformProgress));
  EXPECT_EQ(1u, stop.bands.size());
  EXPECT_EQ(10 + 66, out->GetValidRect().bottom);
}

TEST_F(XformTest, MapsWithoutSourcePointsGiveTransparentPixels) {
  VekZTccb* t = Picture(24, 10, Smooth);
  XformRecordingMap map;
  map.m_bNone = true;
  for (const auto q : {XformTools::ZOOMQUALITY_NEAREST, XformTools::ZOOMQUALITY_BILINEAR, XformTools::ZOOMQUALITY_REALZOOM}) {
    VekZTccb* out = New4();
    ASSERT_EQ(0, XformTools::MapTransform(&map, t, nullptr, out, nullptr, q, nullptr, nullptr));
    int32_t visible = 0;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 24; ++x) visible += (Get(out, x, y) >> 24) != 0;
    EXPECT_EQ(0, visible) << "quality " << q;
  }
}

TEST_F(XformTest, DistortionByAmount) {
  // Amount 0 with the fit flag keeps every pixel where it is (Q = 1 everywhere), in place.
  VekZTccb* t = Picture(30, 20, Edgy);
  VekZTccb* before = m_pSection->DupTccb(t, -1, 0, nullptr);
  ASSERT_EQ(0, XformTools::DistortionTransform(0.0, 1, t, nullptr, XformTools::ZOOMQUALITY_REALZOOM, nullptr, nullptr));
  int32_t total = 0, equal = 0;
  ASSERT_EQ(0, XformTools::CompareTccb(t, before, &total, &equal, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(600, total);
  EXPECT_EQ(600, equal);
  // A barrel keeps the top-left corner and pulls the top edge's middle in by the amount.
  VekZTccb* wide = Picture(40, 20, [](int32_t x, int32_t y) { return Rgb(x * 6, y * 12, 0); });
  VekZTccb* out = New4();
  ASSERT_EQ(0, XformTools::DistortionTransform(4.0, 1, wide, out, XformTools::ZOOMQUALITY_NEAREST, nullptr, nullptr));
  EXPECT_EQ(Get(wide, 0, 0), Get(out, 0, 0));
  EXPECT_EQ(Get(wide, 20, 4), Get(out, 20, 0));
  // Without the fit flag the destination is what the distortion covers.
  VekZTccb* grown = New4();
  ASSERT_EQ(0, XformTools::DistortionTransform(-3.0, 0, wide, grown, XformTools::ZOOMQUALITY_BILINEAR, nullptr, nullptr));
  EXPECT_FALSE(VekZTccb::IsEmptyValidRect(grown->GetValidRect()));
  // An empty source has no centre to distort around.
  EXPECT_EQ(-1, XformTools::DistortionTransform(2.0, 1, New4(), out, XformTools::ZOOMQUALITY_BILINEAR, nullptr, nullptr));
}

TEST_F(XformTest, NegativeQualitiesTakeTheRealZoom) {
  VekZTccb* t = Picture(40, 30, Edgy);
  VekZAffin affin;
  const VekZVector2 s[4] = {{0, 0}, {40, 0}, {40, 30}, {0, 30}};
  const VekZVector2 d[4] = {{3, 1}, {71, 5}, {66, 52}, {1, 47}};
  ASSERT_EQ(0, affin.SetMapping(s, d));
  VekZTccb* real = New4();
  VekZTccb* negative = New4();
  VekZTccb* bilinear = New4();
  ASSERT_EQ(0, XformTools::AffinTransform(affin, t, nullptr, real, nullptr, XformTools::ZOOMQUALITY_REALZOOM, nullptr, nullptr));
  ASSERT_EQ(0, XformTools::AffinTransform(affin, t, nullptr, negative, nullptr, static_cast<XformTools::_ZOOMQUALITY>(-1),
                                     nullptr, nullptr));
  ASSERT_EQ(0, XformTools::AffinTransform(affin, t, nullptr, bilinear, nullptr, XformTools::ZOOMQUALITY_BILINEAR, nullptr,
                                     nullptr));
  int32_t total = 0, equal = 0;
  ASSERT_EQ(0, XformTools::CompareTccb(real, negative, &total, &equal, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(total, equal);
  ASSERT_EQ(0, XformTools::CompareTccb(real, bilinear, &total, &equal, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_LT(equal, total);
}

// ImageMagick's pixel centres lie at i + 0.5 where ours lie at i: its control points are
// ours plus one half, and with -filter point its -distort samples by the -interpolate method.
// Tolerances, per colour channel over the pixels whose neighbourhood lies inside the source:
// the same filter differs by at most 2 and by at most 1 on average (ImageMagick rounds its
// 16-bit result, ours truncates after each of its two passes); the real zoom against the
// Catmull-Rom cubic, two different interpolating cubics, by at most 16 and 2 on average
// where the picture has sharp edges.
TEST_F(XformTest, PerspectiveAgreesWithImageMagickDistort) {
  if (!HaveMagick()) TAVRIN_SKIP_OR_FAIL("ImageMagick's convert is not installed (Debian package imagemagick)");
  const int32_t w = 64, h = 48, W = 90, H = 70;
  const VekZVector2 s[4] = {{2, 3}, {60, 1}, {62, 45}, {4, 44}};
  const VekZVector2 d[4] = {{5, 2}, {85, 9}, {80, 66}, {2, 60}};
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(s, d));
  char points[256];
  std::snprintf(points, sizeof points, "%g,%g %g,%g  %g,%g %g,%g  %g,%g %g,%g  %g,%g %g,%g", s[0].x + .5, s[0].y + .5,
                d[0].x + .5, d[0].y + .5, s[1].x + .5, s[1].y + .5, d[1].x + .5, d[1].y + .5, s[2].x + .5,
                s[2].y + .5, d[2].x + .5, d[2].y + .5, s[3].x + .5, s[3].y + .5, d[3].x + .5, d[3].y + .5);
  // The real zoom is a straight line where samples step by 32 or less and a natural spline
  // elsewhere; ImageMagick's nearest relative is the Catmull-Rom cubic.
  struct {
    XformTools::_ZOOMQUALITY quality;
    const char* interpolate;
    uint32_t (*picture)(int32_t, int32_t);
    int32_t margin;  // source pixels kept clear of the picture's edges
    int32_t worst;   // tolerances: largest and mean absolute difference per channel
    double mean;
  } const cases[] = {
      {XformTools::ZOOMQUALITY_BILINEAR, "bilinear", Smooth, 1, 2, 1.0},
      {XformTools::ZOOMQUALITY_BILINEAR, "bilinear", Edgy, 1, 2, 1.0},
      {XformTools::ZOOMQUALITY_REALZOOM, "catrom", Smooth, 3, 2, 1.0},
      {XformTools::ZOOMQUALITY_REALZOOM, "catrom", Edgy, 3, 16, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interpolate);
    VekZTccb* src = Picture(w, h, c.picture);
    const std::string in = WritePpm("in.ppm", src, w, h), out = m_Root + "/out.ppm";
    const std::string cmd = "convert '" + in + "' -virtual-pixel black -filter point -interpolate " + c.interpolate +
                            " -define distort:viewport=" + std::to_string(W) + "x" + std::to_string(H) +
                            "+0+0 -distort Perspective '" + points + "' '" + out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    const XformPpm want = ReadXformPpm(out);
    ASSERT_EQ(W, want.w);
    ASSERT_EQ(H, want.h);
    VekZTccb* ours = New4();
    const _VEKZRECT dr{0, 0, W, H};
    ASSERT_EQ(0, XformTools::AffinTransform(affin, src, nullptr, ours, &dr, c.quality, nullptr, nullptr));
    const Agreement a = Compare(ours, want, [&](int32_t x, int32_t y) {
      const VekZVector2 p = affin.Rconvert(_VEKZVECTOR2{static_cast<double>(x), static_cast<double>(y)});
      return p.x >= c.margin && p.y >= c.margin && p.x < w - 1 - c.margin && p.y < h - 1 - c.margin;
    });
    EXPECT_GT(a.pixels, W * H / 2);
    EXPECT_LE(a.worst, c.worst);
    EXPECT_LE(a.mean, c.mean);
  }
}

TEST_F(XformTest, RadialDistortionAgreesWithImageMagickBarrel) {
  if (!HaveMagick()) TAVRIN_SKIP_OR_FAIL("ImageMagick's convert is not installed (Debian package imagemagick)");
  const int32_t w = 64, h = 48;
  VekZDistortion2 barrel;
  barrel.m_centre = _VEKZVECTOR2{31.5, 23.5};
  barrel.m_slope = 0.00008;
  barrel.m_intercept = 0.92;
  // ImageMagick's barrel: Rsrc = r (B r^2 + D) with r in units of half the smaller side.
  const double n = h / 2.0;
  char args[200];
  std::snprintf(args, sizeof args, "0 %.10g 0 %.10g %.10g %.10g", barrel.m_slope * n * n, barrel.m_intercept,
                barrel.m_centre.x + 0.5, barrel.m_centre.y + 0.5);
  VekZTccb* src = Picture(w, h, Smooth);
  const std::string in = WritePpm("in.ppm", src, w, h), out = m_Root + "/barrel.ppm";
  const std::string cmd = "convert '" + in + "' -virtual-pixel black -filter point -interpolate bilinear -distort Barrel '" +
                          std::string(args) + "' '" + out + "'";
  ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
  const XformPpm want = ReadXformPpm(out);
  ASSERT_EQ(w, want.w);
  VekZTccb* ours = New4();
  const _VEKZRECT dr{0, 0, w, h};
  ASSERT_EQ(0, XformTools::DistortionTransform(barrel, src, nullptr, ours, &dr, XformTools::ZOOMQUALITY_BILINEAR, nullptr,
                                          nullptr));
  const Agreement a = Compare(ours, want, [&](int32_t x, int32_t y) {
    const double dx = x - 31.5, dy = y - 23.5, q = barrel.DistortionFunc(dx * dx + dy * dy);
    const double sx = 31.5 + q * dx, sy = 23.5 + q * dy;
    return sx >= 1 && sy >= 1 && sx < w - 2 && sy < h - 2;
  });
  EXPECT_GT(a.pixels, w * h / 2);
  EXPECT_LE(a.worst, 2);
  EXPECT_LE(a.mean, 1.0);
}

// Zooming in by 2.5 with the bilinear sampler is ImageMagick's -resize with the triangle
// filter; the real zoom is held against the Catmull-Rom filter.
TEST_F(XformTest, ZoomAgreesWithImageMagickResize) {
  if (!HaveMagick()) TAVRIN_SKIP_OR_FAIL("ImageMagick's convert is not installed (Debian package imagemagick)");
  const int32_t w = 40, h = 30, W = 100, H = 75;
  const double k = 2.5;
  VekZAffin zoom;
  VekZVector2 s[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, d[4];
  for (int32_t i = 0; i < 4; ++i) d[i] = VekZVector2{(s[i].x + 0.5) * k - 0.5, (s[i].y + 0.5) * k - 0.5};
  ASSERT_EQ(0, zoom.SetMapping(s, d));
  struct {
    XformTools::_ZOOMQUALITY quality;
    const char* filter;
    uint32_t (*picture)(int32_t, int32_t);
    int32_t margin;
    int32_t worst;
    double mean;
  } const cases[] = {
      {XformTools::ZOOMQUALITY_BILINEAR, "Triangle", Smooth, 1, 2, 1.0},
      {XformTools::ZOOMQUALITY_BILINEAR, "Triangle", Edgy, 1, 2, 1.0},
      {XformTools::ZOOMQUALITY_REALZOOM, "Catrom", Smooth, 3, 2, 1.0},
      {XformTools::ZOOMQUALITY_REALZOOM, "Catrom", Edgy, 3, 16, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    VekZTccb* src = Picture(w, h, c.picture);
    const std::string in = WritePpm("in.ppm", src, w, h), out = m_Root + "/resized.ppm";
    const std::string cmd = "convert '" + in + "' -filter " + c.filter + " -resize " + std::to_string(W) + "x" +
                            std::to_string(H) + "! '" + out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    const XformPpm want = ReadXformPpm(out);
    ASSERT_EQ(W, want.w);
    ASSERT_EQ(H, want.h);
    VekZTccb* ours = New4();
    const _VEKZRECT dr{0, 0, W, H};
    ASSERT_EQ(0, XformTools::AffinTransform(zoom, src, nullptr, ours, &dr, c.quality, nullptr, nullptr));
    const Agreement a = Compare(ours, want, [&](int32_t x, int32_t y) {
      const double sx = (x + 0.5) / k - 0.5, sy = (y + 0.5) / k - 0.5;
      return sx >= c.margin && sy >= c.margin && sx < w - 1 - c.margin && sy < h - 1 - c.margin;
    });
    EXPECT_GT(a.pixels, W * H / 2);
    EXPECT_LE(a.worst, c.worst);
    EXPECT_LE(a.mean, c.mean);
  }
}

TEST_F(XformTest, TwoThreadsGiveTheSamePixelsAsOne) {
  VekZTccb* src = Picture(96, 64, Edgy);
  VekZAffin turn;
  const VekZVector2 s[4] = {{0, 0}, {96, 0}, {96, 64}, {0, 64}};
  const VekZVector2 d[4] = {{20, 0}, {110, 31}, {88, 95}, {-2, 64}};
  ASSERT_EQ(0, turn.SetMapping(s, d));
  for (const auto q : {XformTools::ZOOMQUALITY_REALZOOM, XformTools::ZOOMQUALITY_BILINEAR}) {
    VekZTccb* one = New4();
    ASSERT_EQ(0, XformTools::AffinTransform(turn, src, nullptr, one, nullptr, q, nullptr, nullptr));
    VekZTccb* outs[2] = {New4(), New4()};
    int16_t results[2] = {-99, -99};
    std::thread a([&] { results[0] = XformTools::AffinTransform(turn, src, nullptr, outs[0], nullptr, q, nullptr, nullptr); });
    std::thread b([&] { results[1] = XformTools::AffinTransform(turn, src, nullptr, outs[1], nullptr, q, nullptr, nullptr); });
    a.join();
    b.join();
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(0, results[i]);
      int32_t total = 0, equal = 0;
      ASSERT_EQ(0, XformTools::CompareTccb(one, outs[i], &total, &equal, nullptr, nullptr, nullptr, nullptr, nullptr));
      EXPECT_GT(total, 96 * 64);
      EXPECT_EQ(total, equal) << "thread " << i << " quality " << q;
    }
  }
}

}  // namespace
