// The lens distortion stage: the identity at every quality, curves, rotation and keystone
// against the double model (tests/model/distortion_stage_model.py), outside pixels, the
// zoom types, the curve builder, failed set-ups, the qualities and rectangles it refuses, and
// the point mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterDistortion.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"

namespace {

// A smooth 48-bit image: neighbouring pixels differ by less than 128, so a position that
// falls into the next 1/256 step (1/128 in the six-tap cubic) changes a value by at most 1.
DevelopSourceForTests* MakeSmoothImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c)
        p[c] = static_cast<uint16_t>(30000 + 1500 * std::sin(x / 27.0 + c) + 1500 * std::cos(y / 23.0 - c));
    }
  return src;
}

// Random pixels: the identity must give them back exactly.
DevelopSourceForTests* MakeNoiseImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  uint32_t state = 12345;
  for (auto& b : src->m_Pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }
  return src;
}

std::vector<unsigned char> PullDistortion(VekEISFilterDistortion* stage, const _VEKZRECT& rect) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(stage, rect, 6, &out));
  return out;
}

std::string DistortionModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_distortion_XXXXXX");
  return folder;
}

TEST(DistortionStage, TheIdentityGivesTheSourceAtEveryQuality) {
  constexpr int32_t kWidth = 48, kHeight = 36;
  VekZObjContainer<VekEImageServer> holder(MakeNoiseImage(kWidth, kHeight));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  for (int32_t type : {0, 2})
    for (int32_t quality : {2, 3, 4, 5}) {
      SCOPED_TRACE(testing::Message() << "zoom type " << type << " quality " << quality);
      VekEISFilterDistortion stage;
      stage.SetZoomType(type);
      stage.SetZoomQuality(quality);
      ASSERT_EQ(0, stage.SetSrc(src));
      ASSERT_EQ(0, stage.Set(1.0, nullptr));
      EXPECT_EQ(VekZRect(0, 0, kWidth, kHeight), stage.GetImageRect());
      EXPECT_EQ(1.0, stage.m_Cnv.m_ZoomFact);
      EXPECT_EQ(src->m_Pixels, PullDistortion(&stage, _VEKZRECT{0, 0, kWidth, kHeight}));
      EXPECT_EQ(8, stage.m_SrcMarginX);
      EXPECT_EQ(8, stage.m_SrcMarginY);
      const int32_t shift = quality >= 4 ? 2 : 0;
      EXPECT_EQ(shift, stage.m_SrcWindowRect.left - stage.m_DstRect.left);
      EXPECT_EQ(shift, stage.m_SrcWindowRect.top - stage.m_DstRect.top);
      // A part: its own pixels.
      const _VEKZRECT part{7, 5, 30, 29};
      const std::vector<unsigned char> got = PullDistortion(&stage, part);
      for (int32_t y = part.top; y < part.bottom; ++y)
        ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>((y - part.top) * (part.right - part.left) * 6)],
                                 src->PixelAt(part.left, y), static_cast<size_t>((part.right - part.left) * 6)))
            << y;
      stage.SetSrc(nullptr);
    }
}

TEST(DistortionStage, CurvesRotationAndKeystoneFollowTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(DistortionModelFolder().empty());
  constexpr int32_t kWidth = 64, kHeight = 48;
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(kWidth, kHeight));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  struct Job {
    const char* what;
    double pow3, pow5, angle, fv, fh;
    int32_t quality, grey;
  };
  std::vector<Job> jobs;
  const Job kinds[] = {
      {"barrel curve", 0.2, 0.1, 0, 0, 0, 0, -1},
      {"pincushion curve", 0.9, 0.3, 0, 0, 0, 0, 20000},
      {"rotation", 0.5, 0, 0.07, 0, 0, 0, 20000},
      {"keystone", 0.5, 0, 0, 0.8, -0.5, 0, -1},
      {"all together", 0.3, 0.2, -0.05, -0.6, 0.4, 0, 12000},
  };
  // Quality 4 takes the path of 5.
  for (const Job& k : kinds)
    for (int32_t quality : {2, 3, 5}) {
      Job j = k;
      j.quality = quality;
      jobs.push_back(j);
    }
  const std::string base = DistortionModelFolder() + "/stage";
  {
    std::ofstream in(base + ".in", std::ios::binary);
    in.write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
  }
  std::vector<std::vector<unsigned char>> got;
  {
    std::ofstream list(base + ".jobs");
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Job& j = jobs[i];
      VekEISFilterDistortion stage;
      stage.SetZoomType(0);
      stage.SetZoomQuality(j.quality);
      ASSERT_EQ(0, stage.SetSrc(src));
      stage.SetRotateAng(j.angle);
      stage.SetAffin(j.fv, j.fh, 0.8203047484373349);
      ASSERT_EQ(0, stage.SetPow3(0.9, j.pow3, j.pow5, 0.03));
      if (j.grey >= 0) {
        const uint16_t grey[3] = {static_cast<uint16_t>(j.grey), static_cast<uint16_t>(j.grey),
                                  static_cast<uint16_t>(j.grey)};
        stage.SetOutOfPixelValue(grey);
      }
      got.push_back(PullDistortion(&stage, _VEKZRECT{0, 0, kWidth, kHeight}));
      const std::string tag = base + "_" + std::to_string(i);
      std::vector<int32_t> positions;
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
          int32_t X = 0, Y = 0;
          stage.m_Cnv.CnvDst2SrcINT(&X, &Y, x, y);
          positions.push_back(X);
          positions.push_back(Y);
        }
      std::ofstream(tag + ".pos", std::ios::binary)
          .write(reinterpret_cast<const char*>(positions.data()),
                 static_cast<std::streamsize>(positions.size() * sizeof(int32_t)));
      std::ofstream curve(tag + ".curve");
      curve.precision(17);
      for (int32_t p = 0; p < stage.m_Curve.GetCount(); ++p)
        curve << stage.m_Curve.GetPoint(p).x << " " << stage.m_Curve.GetPoint(p).y << "\n";
      list.precision(17);
      list << kWidth << " " << kHeight << " " << j.quality << " " << j.fv << " " << j.fh << " " << 0.8203047484373349
           << " " << 0.9 << " " << j.angle << " " << j.grey << " " << tag << ".curve " << base << ".in " << tag
           << ".out " << tag << ".amb " << tag << ".pos\n";
      stage.SetSrc(nullptr);
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/distortion_stage_model.py' '" + base +
                              ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    SCOPED_TRACE(testing::Message() << j.what << " quality " << j.quality);
    const std::string tag = base + "_" + std::to_string(i);
    std::ifstream f(tag + ".out", std::ios::binary), a(tag + ".amb", std::ios::binary);
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<unsigned char> amb((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got[i].size(), want.size());
    ASSERT_EQ(static_cast<size_t>(kWidth * kHeight), amb.size());
    const uint16_t* w = reinterpret_cast<const uint16_t*>(want.data());
    const uint16_t* g = reinterpret_cast<const uint16_t*>(got[i].data());
    int32_t compared = 0, moved = 0;
    for (int32_t p = 0; p < kWidth * kHeight; ++p) {
      if (amb[static_cast<size_t>(p)]) continue;
      ++compared;
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t d = std::abs(int32_t{w[3 * p + c]} - int32_t{g[3 * p + c]});
        ASSERT_EQ(0, d) << "x " << p % kWidth << " y " << p / kWidth << " channel " << c;
        if (g[3 * p + c] != reinterpret_cast<const uint16_t*>(src->m_Pixels.data())[3 * p + c]) ++moved;
      }
    }
    EXPECT_EQ(compared, kWidth * kHeight);
    EXPECT_GT(moved, kWidth * kHeight) << "the geometry changes the image";
  }
}

// A line grid bent by the inverse of a strong curve (tests/model/distortion_grid_model.py)
// comes back straight: every line's darkness centroid, row by row (column by column), lies
// within half a pixel of the straight line, in bilinear and six-tap resampling.
TEST(DistortionStage, ABentLineGridComesBackStraight) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(DistortionModelFolder().empty());
  constexpr int32_t kWidth = 96, kHeight = 72, kGrid = 12;
  constexpr double kStrength = 0.9, kLight = 50000.0;
  // The curve of the stage's set-up, for the model.
  const std::string base = DistortionModelFolder() + "/grid";
  {
    VekZObjContainer<VekEImageServer> probe(MakeSmoothImage(kWidth, kHeight));
    VekEISFilterDistortion stage;
    stage.SetZoomType(0);
    ASSERT_EQ(0, stage.SetSrc(probe.PeekContents()));
    ASSERT_EQ(0, stage.SetPow3(kStrength, 0.2, 0.1, 0.03));
    std::ofstream curve(base + ".curve");
    curve.precision(17);
    for (int32_t p = 0; p < stage.m_Curve.GetCount(); ++p)
      curve << stage.m_Curve.GetPoint(p).x << " " << stage.m_Curve.GetPoint(p).y << "\n";
    stage.SetSrc(nullptr);
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/distortion_grid_model.py' " +
                              std::to_string(kWidth) + " " + std::to_string(kHeight) + " 0.9 '" + base + ".curve' " +
                              std::to_string(kGrid) + " 1.0 '" + base + ".in' '" + base + ".bend'";
  ASSERT_EQ(0, std::system(command.c_str()));
  std::ifstream in(base + ".in", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(static_cast<size_t>(kWidth * kHeight * 6), bytes.size());
  double bend = 0;
  std::ifstream(base + ".bend") >> bend;
  EXPECT_GT(bend, 2.0) << "the source grid is visibly bent";
  VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, kWidth, kHeight), 48));
  static_cast<DevelopSourceForTests*>(holder.PeekContents())->m_Pixels = bytes;

  for (int32_t quality : {3, 5}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    VekEISFilterDistortion stage;
    stage.SetZoomType(0);
    stage.SetZoomQuality(quality);
    ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
    ASSERT_EQ(0, stage.SetPow3(kStrength, 0.2, 0.1, 0.03));
    const std::vector<unsigned char> out = PullDistortion(&stage, _VEKZRECT{0, 0, kWidth, kHeight});
    ASSERT_EQ(bytes.size(), out.size());
    const uint16_t* p = reinterpret_cast<const uint16_t*>(out.data());
    // The darkness centroid over +-3 pixels around a line; channel 0 holds the vertical
    // lines, channel 2 the horizontal ones.
    const auto centroid = [&](int32_t line, int32_t across, bool vertical) {
      double sum = 0, weight = 0;
      for (int32_t d = -3; d <= 3; ++d) {
        const int32_t x = vertical ? line + d : across, y = vertical ? across : line + d;
        const double dark = kLight - p[3 * (y * kWidth + x) + (vertical ? 0 : 2)];
        sum += dark * d;
        weight += dark;
      }
      return weight > 0 ? sum / weight : 99.0;
    };
    double worst = 0;
    int32_t measured = 0;
    for (int32_t line = kGrid; line <= kWidth - kGrid; line += kGrid)
      for (int32_t y = 4; y < kHeight - 4; ++y, ++measured) worst = std::max(worst, std::abs(centroid(line, y, true)));
    for (int32_t line = kGrid; line <= kHeight - kGrid; line += kGrid)
      for (int32_t x = 4; x < kWidth - 4; ++x, ++measured) worst = std::max(worst, std::abs(centroid(line, x, false)));
    EXPECT_GT(measured, 500);
    EXPECT_LT(worst, 0.5);
    stage.SetSrc(nullptr);
  }
}

TEST(DistortionStage, PixelsOutsideTheSourceAreGreyOrBlack) {
  constexpr int32_t kWidth = 40, kHeight = 30;
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(kWidth, kHeight));
  for (int32_t quality : {3, 5})
    for (int32_t grey : {-1, 12345}) {
      SCOPED_TRACE(testing::Message() << "quality " << quality << " grey " << grey);
      VekEISFilterDistortion stage;
      stage.SetZoomType(0);
      stage.SetZoomQuality(quality);
      ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
      stage.SetRotateAng(0.4);  // the corners turn out of the source
      ASSERT_EQ(0, stage.Set(1.0, nullptr));
      if (grey >= 0) {
        const uint16_t value[3] = {12345, 12345, 12345};
        stage.SetOutOfPixelValue(value);
      }
      const std::vector<unsigned char> out = PullDistortion(&stage, _VEKZRECT{0, 0, kWidth, kHeight});
      const uint16_t* p = reinterpret_cast<const uint16_t*>(out.data());
      const uint16_t want = grey >= 0 ? 12345 : 0;
      for (const int32_t at : {0, kWidth - 1, (kHeight - 1) * kWidth, kHeight * kWidth - 1})
        for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(want, p[3 * at + c]) << at;
      stage.SetSrc(nullptr);
    }
}

// A position between -1 and 0 lies left of the first column (above the first row): outside,
// not an extrapolation from columns (rows) 0 and 1. A small turn puts pixel (0, 0) there in x
// one way and in y the other way.
TEST(DistortionStage, PositionsJustLeftOfTheImageAreOutside) {
  constexpr int32_t kWidth = 40, kHeight = 30;
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(kWidth, kHeight));
  struct Case {
    const char* what;
    double angle;
    bool xOutside;  // else y
  };
  const Case cases[] = {{"left of the first column", 0.05, true}, {"above the first row", -0.05, false}};
  for (const Case& c : cases)
    for (int32_t quality : {3, 5}) {
      SCOPED_TRACE(testing::Message() << c.what << " quality " << quality);
      VekEISFilterDistortion stage;
      stage.SetZoomType(0);
      stage.SetZoomQuality(quality);
      ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
      stage.SetRotateAng(c.angle);
      ASSERT_EQ(0, stage.Set(1.0, nullptr));
      int32_t X = 0, Y = 0;
      stage.m_Cnv.CnvDst2SrcINT(&X, &Y, 0, 0);
      const int32_t out = c.xOutside ? X : Y, in = c.xOutside ? Y : X;
      ASSERT_LT(out, 0);
      ASSERT_GT(out, -65536) << "pixel (0, 0) reads between -1 and 0";
      ASSERT_GE(in, 0);
      const uint16_t grey[3] = {4321, 4321, 4321};
      stage.SetOutOfPixelValue(grey);
      const std::vector<unsigned char> pulled = PullDistortion(&stage, _VEKZRECT{0, 0, kWidth, kHeight});
      const uint16_t* p = reinterpret_cast<const uint16_t*>(pulled.data());
      EXPECT_EQ(4321, p[0]);
      EXPECT_EQ(4321, p[1]);
      EXPECT_EQ(4321, p[2]);
      stage.SetSrc(nullptr);
    }
}

TEST(DistortionStage, RefusedQualitiesRectanglesAndSources) {
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(20, 16));
  VekEISFilterDistortion stage;
  VekZObjContainer<VekEImageServer> bayer(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 17));
  EXPECT_EQ(-1, stage.SetSrc(bayer.PeekContents()));
  EXPECT_EQ(nullptr, stage.GetSrc());
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, stage.Set(1.0, nullptr));
  for (int32_t quality : {0, 1, 6}) {
    stage.SetZoomQuality(quality);
    std::vector<unsigned char> out;
    EXPECT_EQ(-1, ReadStageBytes(&stage, _VEKZRECT{0, 0, 20, 16}, 6, &out)) << quality;
  }
  stage.SetZoomQuality(3);
  const _VEKZRECT empty{4, 4, 4, 10};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
  EXPECT_EQ(3550, stage.GetObjectType());
  EXPECT_EQ(&stage, VekEISFilterDistortion::Cast(&stage));
  EXPECT_EQ(nullptr, VekEISFilterDistortion::Cast(holder.PeekContents()));
  EXPECT_EQ(nullptr, VekEISFilterDistortion::Cast(static_cast<VekEImageServer*>(nullptr)));
  stage.SetSrc(nullptr);
}

TEST(DistortionStage, SetPow3AndFailedSetUps) {
  VekEISFilterDistortion stage;
  // Without a source the set-up fails and the geometry is reset.
  stage.SetRotateAng(0.2);
  stage.SetAffin(0.3, 0.1, 1.0);
  EXPECT_EQ(-1, stage.SetPow3(1.0, 0.7, 0.1, 0.03));
  EXPECT_EQ(0, stage.m_Curve.GetCount());
  EXPECT_EQ(0.0, stage.m_AdoptFact);
  EXPECT_EQ(0.0, stage.m_RotateAngle);
  EXPECT_EQ(0.0, stage.m_AffinFactV);
  EXPECT_DOUBLE_EQ(0.8203047484373349, stage.m_AffinShiftAng);
  EXPECT_EQ(0, stage.m_bMadeUp);
  EXPECT_EQ(0.0, stage.CnvDst2Src(_VEKZVECTOR2{3, 4}).x);

  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(40, 30));
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  // 0.5 and 0: zeros as far as the corners (the least slope raises the points beyond 1.32
  // only), so no radial correction inside the image.
  stage.SetZoomType(0);
  ASSERT_EQ(0, stage.SetPow3(1.0, 0.5, 0.0, 0.03));
  ASSERT_EQ(50, stage.m_Curve.GetCount());
  for (int32_t i = 0; i < 33; ++i) EXPECT_EQ(0.0, stage.m_Curve.GetPoint(i).y) << i;
  EXPECT_GT(stage.m_Curve.GetPoint(49).y, 0.0);
  const _VEKZVECTOR2 q = stage.CnvDst2Src(_VEKZVECTOR2{3.5, 27});
  EXPECT_NEAR(3.5, q.x, 1e-9);
  EXPECT_NEAR(27, q.y, 1e-9);
  // (0.5, 0, 0.03) against a real curve; a negative factor changes nothing.
  ASSERT_EQ(0, stage.SetPow3(1.0, 0.8, 0.2, 0.03));
  const double y49 = stage.m_Curve.GetPoint(49).y;
  EXPECT_GT(y49, 0.0);
  EXPECT_EQ(-1, stage.SetPow3(1.0, -0.1, 0.2, 0.03));
  EXPECT_EQ(y49, stage.m_Curve.GetPoint(49).y);
  stage.SetSrc(nullptr);
}

TEST(DistortionStage, ZoomTypes) {
  constexpr int32_t kWidth = 60, kHeight = 40;
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(kWidth, kHeight));
  const uint16_t grey[3] = {7, 7, 7};
  struct Case {
    int32_t type;
    double pow3;
    bool fills;  // no destination pixel reads outside the source
  };
  // Pincushion (pow3 above 0.5) reads beyond the source's edges unless the zoom type fits it;
  // barrel (below 0.5) reads inside.
  for (const Case& c : {Case{2, 0.9, true}, Case{3, 0.9, true}, Case{2, 0.1, true}, Case{3, 0.1, true},
                        Case{0, 0.1, true}, Case{0, 0.9, false}, Case{1, 0.9, false}, Case{4, 0.9, false}}) {
    SCOPED_TRACE(testing::Message() << "zoom type " << c.type << " pow3 " << c.pow3);
    VekEISFilterDistortion stage;
    stage.SetZoomType(c.type);
    ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
    ASSERT_EQ(0, stage.SetPow3(1.0, c.pow3, 0.0, 0.03));
    stage.SetOutOfPixelValue(grey);
    const VekZRect valid = stage.GetImageValidRect();
    if (c.type == 2 || c.type == 3) {
      EXPECT_EQ(VekZRect(0, 0, kWidth, kHeight), valid);
    }
    if (c.type == 1 || c.type == 2) {
      EXPECT_EQ(VekZRect(0, 0, kWidth, kHeight), stage.GetImageRect());
    }
    // Type 0's valid rectangle lies inside the converted image: the whole source's is read.
    const std::vector<unsigned char> out =
        PullDistortion(&stage, c.type == 0 ? _VEKZRECT{0, 0, kWidth, kHeight} : _VEKZRECT(valid));
    int32_t greys = 0;
    for (size_t i = 0; i < out.size(); i += 6) greys += reinterpret_cast<const uint16_t*>(&out[i])[1] == 7;
    if (c.fills) {
      EXPECT_EQ(0, greys);
    } else if (c.type == 0) {
      EXPECT_GT(greys, 0);
    }
    if (c.type == 4 || c.type == 1) {
      // Zoomed out by the steepest slope, or fitted to the image rectangle.
      EXPECT_LT(stage.m_Cnv.m_Dst2SrcCurve.GetPoint(0).y, 1.0);
    }
    stage.SetSrc(nullptr);
  }
  // Type 4 without a curve: zoom 1. With the centre outside the image: -1, zoom 1, set up.
  VekEISFilterDistortion plain;
  plain.SetZoomType(4);
  ASSERT_EQ(0, plain.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, plain.Set(1.0, nullptr));
  EXPECT_EQ(1.0, plain.m_Cnv.m_ZoomFact);
  plain.m_CenterFactWidth = 1.5;
  EXPECT_EQ(-1, plain.SetPow3(1.0, 0.1, 0.0, 0.03));
  EXPECT_EQ(1, plain.m_bMadeUp);
  plain.SetSrc(nullptr);
}

TEST(DistortionStage, PointsGoThereAndBack) {
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(80, 60));
  VekEISFilterDistortion stage;
  stage.SetZoomType(2);
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  stage.SetRotateAng(0.1);
  stage.SetAffin(0.5, -0.4, 0.9);
  ASSERT_EQ(0, stage.Set(1.0, nullptr));
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{0, 0}, _VEKZVECTOR2{79, 59}, _VEKZVECTOR2{12.25, 40.5}}) {
    const _VEKZVECTOR2 back = stage.CnvSrc2Dst(stage.CnvDst2Src(p));
    EXPECT_NEAR(p.x, back.x, 1e-6);
    EXPECT_NEAR(p.y, back.y, 1e-6);
  }
  double angle = 0;
  EXPECT_EQ(0, stage.CalcRotateAng(&angle, _VEKZVECTOR2{10, 10}, _VEKZVECTOR2{70, 12}));
  stage.SetSrc(nullptr);
}

// The levelling angle: the rotation that, put in place of the stage's own, maps the source
// positions of two destination points onto a horizontal (or vertical) line, the smaller turn
// of the two. A radial curve moves points along rays from the centre by a factor of their
// radius alone, so for two points at one distance from the centre the source direction is the
// destination direction turned back by the stage's rotation, and the angle has a closed form;
// with a keystone the angle is checked by mapping the points with it.
TEST(DistortionStage, TheLevellingAngleFollowsTheRule) {
  constexpr int32_t kWidth = 80, kHeight = 60;
  constexpr double kPi = 3.14159265358979323846, kDegree = kPi / 180, kPrecision = 0.00017453292519943296;
  VekZObjContainer<VekEImageServer> holder(MakeSmoothImage(kWidth, kHeight));
  // An angle folded into [-pi/2, pi/2] by adding or taking away pi.
  const auto fold = [](double a) { return a > kPi / 2 ? a - kPi : a < -kPi / 2 ? a + kPi : a; };
  const auto xAngle = [&](double dx, double dy) { return fold(std::atan2(dy, dx)); };
  const auto yAngle = [&](double dx, double dy) { return fold(std::atan2(-dx, dy)); };
  struct SetUp {
    const char* what;
    double rotation, pow3, fv, fh;  // pow3 < 0: no curve
  };
  const SetUp setUps[] = {
      {"no geometry", 0, -1, 0, 0},         {"rotation", 0.07, -1, 0, 0},
      {"barrel curve", 0, 0.2, 0, 0},       {"pincushion curve and rotation", -0.04, 0.8, 0, 0},
      {"keystone", 0, -1, 0.5, -0.3},       {"curve, rotation and keystone", 0.03, 0.3, -0.4, 0.2},
  };
  // Chords of a circle of radius 20 around the centre, by the angles of their ends: near
  // horizontal, near vertical, 10 degrees off, and a diameter at 15 degrees.
  const double chords[][2] = {{100, 86}, {10, -16}, {200, -40}, {15, 195}};
  const auto makeStage = [&](VekEISFilterDistortion* stage, const SetUp& u, double rotation) {
    stage->SetZoomType(0);
    ASSERT_EQ(0, stage->SetSrc(holder.PeekContents()));
    stage->SetRotateAng(rotation);
    stage->SetAffin(u.fv, u.fh, 0.9);
    if (u.pow3 < 0) {
      ASSERT_EQ(0, stage->Set(1.0, nullptr));
    } else {
      ASSERT_EQ(0, stage->SetPow3(1.0, u.pow3, 0.1, 0.03));
    }
  };
  for (const SetUp& u : setUps)
    for (const auto& chord : chords) {
      SCOPED_TRACE(testing::Message() << u.what << ", chord " << chord[0] << " to " << chord[1]);
      VekEISFilterDistortion stage;
      makeStage(&stage, u, u.rotation);
      stage.CnvDst2Src(_VEKZVECTOR2{0, 0});  // sets the conversion up
      const _VEKZVECTOR2 c = stage.m_Cnv.m_od;
      ASSERT_NEAR(kWidth / 2.0, c.x, 1.0);
      ASSERT_NEAR(kHeight / 2.0, c.y, 1.0);
      const _VEKZVECTOR2 p1{c.x + 20 * std::cos(chord[0] * kDegree), c.y + 20 * std::sin(chord[0] * kDegree)};
      const _VEKZVECTOR2 p2{c.x + 20 * std::cos(chord[1] * kDegree), c.y + 20 * std::sin(chord[1] * kDegree)};
      double angle = 99;
      ASSERT_EQ(0, stage.CalcRotateAng(&angle, p1, p2));
      if (u.fv == 0 && u.fh == 0) {
        // The source direction: p1 - p2 turned by minus the rotation.
        const double dx = p1.x - p2.x, dy = p1.y - p2.y, a = -u.rotation;
        const double sx = dx * std::cos(a) - dy * std::sin(a), sy = dx * std::sin(a) + dy * std::cos(a);
        const double h = -xAngle(sx, sy), v = -yAngle(sx, sy);
        EXPECT_NEAR(std::fabs(v) > std::fabs(h) ? h : v, angle, 2 * kPrecision);
      }
      // The angle in place of the rotation levels the points' source positions.
      VekEISFilterDistortion levelled;
      makeStage(&levelled, u, angle);
      const _VEKZVECTOR2 q1 = levelled.CnvSrc2Dst(stage.CnvDst2Src(p1));
      const _VEKZVECTOR2 q2 = levelled.CnvSrc2Dst(stage.CnvDst2Src(p2));
      const double qx = q1.x - q2.x, qy = q1.y - q2.y;
      EXPECT_GT(std::hypot(qx, qy), 4.0);
      EXPECT_LE(std::min(std::fabs(xAngle(qx, qy)), std::fabs(yAngle(qx, qy))), 2 * kPrecision);
      stage.SetSrc(nullptr);
      levelled.SetSrc(nullptr);
    }
  // The chord angles themselves, without geometry: minus the turn to the nearer axis.
  VekEISFilterDistortion plain;
  makeStage(&plain, setUps[0], 0);
  double angle = 99;
  ASSERT_EQ(0, plain.CalcRotateAng(&angle, _VEKZVECTOR2{0, 0}, _VEKZVECTOR2{10, 1}));
  EXPECT_NEAR(-std::atan(0.1), angle, 1e-12);
  ASSERT_EQ(0, plain.CalcRotateAng(&angle, _VEKZVECTOR2{0, 0}, _VEKZVECTOR2{1, 10}));
  EXPECT_NEAR(std::atan(0.1), angle, 1e-12);
  plain.SetSrc(nullptr);
}

// A source that keeps a copy of each access region it is handed (null: none), and that can
// refuse regions.
class RegionSource : public DevelopSourceForTests {
 public:
  RegionSource(int32_t width, int32_t height) : DevelopSourceForTests(VekZRect(0, 0, width, height), 48) {}
  int16_t SetAccessRegion(const VekERegion* region) override {
    m_Regions.push_back(region != nullptr ? *region : VekERegion());
    if (region != nullptr && m_bRefuse) return -1;
    return VekEImageServer::SetAccessRegion(region);
  }
  std::vector<VekERegion> m_Regions;
  bool m_bRefuse = false;
};

// The region a pull hands its source: the destination rectangle's outline (the stage's own
// region where it has a valid one), three more points on every edge, each mapped to the
// source, grown by one growth for the whole process (at least 10). A source that refuses it
// is told to read without a limit.
TEST(DistortionStage, ThePullHandsItsSourceTheMappedRegion) {
  constexpr int32_t kWidth = 64, kHeight = 48;
  constexpr double kEdge = 0.99999999;
  const auto regionOf = [](std::initializer_list<_VEKZVECTOR2> points) {
    VekZPolygon2 outline;
    for (const _VEKZVECTOR2& p : points) outline.InsBottom(p);
    return VekERegion(outline);
  };
  const VekERegion triangle = regionOf({{20, 10}, {50, 18.5}, {30, 40}});
  struct Case {
    const char* what;
    double rotation, pow3;  // pow3 < 0: no curve
    _VEKZRECT pull;
    const VekERegion* own;  // the stage's own region, under the region switch
  };
  const Case cases[] = {
      {"identity, whole image", 0, -1, {0, 0, kWidth, kHeight}, nullptr},
      {"identity, a part", 0, -1, {9, 5, 30, 41}, nullptr},
      {"pincushion curve", 0, 0.9, {0, 0, kWidth, kHeight}, nullptr},
      {"rotation, the top left corner", 0.3, -1, {0, 0, 12, 9}, nullptr},
      {"curve and rotation, the bottom right corner", -0.2, 0.2, {50, 36, kWidth, kHeight}, nullptr},
      {"the stage's own region", 0.1, 0.7, {0, 0, kWidth, kHeight}, &triangle},
  };
  int32_t growth = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZObjContainer<VekEImageServer> holder(new RegionSource(kWidth, kHeight));
    auto* src = static_cast<RegionSource*>(holder.PeekContents());
    VekEISFilterDistortion stage;
    stage.SetZoomType(0);
    stage.SetZoomQuality(3);
    ASSERT_EQ(0, stage.SetSrc(src));
    stage.SetRotateAng(c.rotation);
    if (c.pow3 < 0) {
      ASSERT_EQ(0, stage.Set(1.0, nullptr));
    } else {
      ASSERT_EQ(0, stage.SetPow3(1.0, c.pow3, 0.1, 0.03));
    }
    VekERegion wanted;
    if (c.own != nullptr) {
      ASSERT_EQ(0, stage.SetAccessRegion(c.own));
      wanted = *c.own;
    } else {
      const _VEKZRECT& r = c.pull;
      wanted = regionOf({{double(r.left), double(r.top)},
                         {r.right - kEdge, double(r.top)},
                         {r.right - kEdge, r.bottom - kEdge},
                         {double(r.left), r.bottom - kEdge}});
    }
    src->m_Regions.clear();
    std::vector<unsigned char> out;
    VekZGlobalFlags::m_bSupportVekERegion = c.own != nullptr ? 1 : 0;
    const int16_t pulled = ReadStageBytes(&stage, c.pull, 6, &out);
    VekZGlobalFlags::m_bSupportVekERegion = 0;
    ASSERT_EQ(0, pulled);
    ASSERT_EQ(1u, src->m_Regions.size());
    const VekERegion& handed = src->m_Regions[0];
    // The model: densified, mapped point by point, grown.
    ASSERT_EQ(0, wanted.Interpolate(&wanted, 3));
    ASSERT_EQ(c.own != nullptr ? 12 : 16, wanted.GetPointCount());
    VekZPolygon2 mapped;
    for (int32_t i = 0; i < wanted.GetPointCount(); ++i)
      mapped.InsBottom(stage.CnvDst2Src(wanted.m_Polygon.GetVertex(i)));
    const VekERegion source(mapped);
    if (growth < 0) {
      for (int32_t delta = 10; delta <= 1000 && growth < 0; ++delta) {
        VekERegion grown;
        if (source.Inflate(&grown, delta, delta) == 0 && grown == handed) growth = delta;
      }
      ASSERT_GE(growth, 10) << "no growth of 10 or more gives the handed region";
    }
    VekERegion grown;
    ASSERT_EQ(0, source.Inflate(&grown, growth, growth));
    EXPECT_TRUE(grown == handed) << "handed " << static_cast<const char*>(handed.FormatString(nullptr))
                                 << "wanted " << static_cast<const char*>(grown.FormatString(nullptr));
    stage.SetSrc(nullptr);
  }

  // A source that refuses the region: told to read everything, and the pull goes on.
  VekZObjContainer<VekEImageServer> holder(new RegionSource(kWidth, kHeight));
  auto* src = static_cast<RegionSource*>(holder.PeekContents());
  src->m_bRefuse = true;
  VekEISFilterDistortion stage;
  stage.SetZoomType(0);
  ASSERT_EQ(0, stage.SetSrc(src));
  ASSERT_EQ(0, stage.Set(1.0, nullptr));
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, 6, &out));
  ASSERT_EQ(2u, src->m_Regions.size());
  EXPECT_GE(src->m_Regions[0].GetPointCount(), 3);
  EXPECT_EQ(0, src->m_Regions[1].GetPointCount());
  EXPECT_FALSE(src->HasValidAccessRegion());
  EXPECT_EQ(-1, VekEISFilterDistortion().SetAccessRegionToSrc(0, 0));
  stage.SetSrc(nullptr);
}

TEST(DistortionStage, KeysFollowSet) {
  class KeyedSource : public DevelopSourceForTests {
   public:
    KeyedSource() : DevelopSourceForTests(VekZRect(0, 0, 40, 30), 48) {}
    int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
      if (key != nullptr) key->SetINT32(99);
      return 0;
    }
  };
  VekZObjContainer<VekEImageServer> holder(new KeyedSource);
  VekEISFilterDistortion stage;
  ASSERT_EQ(0, stage.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, stage.SetPow3(1.0, 0.3, 0.0, 0.03));
  VekZCacheManKey a, b, c;
  ASSERT_EQ(0, stage.GetCacheManKey(&a, nullptr, nullptr));
  stage.SetRotateAng(0.2);  // stored only: the key stays
  ASSERT_EQ(0, stage.GetCacheManKey(&b, nullptr, nullptr));
  EXPECT_EQ(a, b);
  ASSERT_EQ(0, stage.SetPow3(1.0, 0.3, 0.0, 0.03));
  ASSERT_EQ(0, stage.GetCacheManKey(&c, nullptr, nullptr));
  EXPECT_NE(a, c);
  // The area: grown by 3 and mapped to the destination.
  VekZCacheManKey key, area(5);
  VekZRect rect(10, 10, 20, 20);
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &area, &rect));
  EXPECT_LE(rect.left, 7);
  EXPECT_GE(rect.right, 23);
  EXPECT_NE(VekZCacheManKey(5), area);
  stage.SetSrc(nullptr);
}

}  // namespace
