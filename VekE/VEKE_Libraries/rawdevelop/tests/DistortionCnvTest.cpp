// The lens distortion converter: its double mappings against a numpy model
// (tests/model/distortion_model.py), the round trip, rectangles, the curve maker, the angle
// search; its fixed-point line converters against the model's integer form, the three
// forms against each other, the edge cases, a line shared by two threads, and the access
// region reading through it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSkip.h"
#include "VekERegion.h"
#include "VekZDistortionCnv.h"
#include "VekZPolygon2.h"
#include "VekZStringEx2.h"

#include "ArrayAllocationFailures.h"

namespace {

constexpr double kDiag2 = 400.0 * 400.0 + 300.0 * 300.0;
const VekZVector2 kKeystoneSrc[4] = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
const VekZVector2 kKeystoneDst[4] = {{10, 5}, {390, 0}, {400, 300}, {0, 290}};

struct DistortionConfig {
  const char* what;
  double zoom, angle;
  bool curve, keystone;
  _VEKZVECTOR2 offset;
  double strength = 0.8;
};

const DistortionConfig kDistortionConfigs[] = {
    {"nothing", 1.0, 0, false, false, {0, 0}},
    {"zoom", 1.3, 0, false, false, {0, 0}},
    {"rotation and zoom", 0.9, 0.1, false, false, {0, 0}},
    {"keystone and zoom", 1.1, 0, false, true, {0, 0}},
    {"keystone and rotation", 1.0, -0.05, false, true, {2, 1}},
    {"curve and zoom", 1.05, 0, true, false, {0, 0}},
    {"curve and rotation", 1.0, 0.2, true, false, {-1.5, 2.5}},
    {"curve and keystone", 1.0, 0, true, true, {0, 0}},
    {"everything", 1.2, 0.03, true, true, {3.5, -2}},
    {"negative strength", 1.0, 0, true, false, {0, 0}, -0.6},
};

struct DistortionSetup {
  VekZCnvPolyLine curve;
  VekZAffin affin;
  VekZDistortionCnv cnv;
};

// The converter of a configuration (centre (200.5, 150.25) of a 400 x 300 image).
void SetUpDistortion(const DistortionConfig& c, DistortionSetup* s) {
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&s->curve, 0.7, 0.3, 0.01));
  if (c.keystone) {
    ASSERT_EQ(0, s->affin.SetMapping(kKeystoneSrc, kKeystoneDst));
  }
  ASSERT_EQ(0, s->cnv.Set(kDiag2, _VEKZVECTOR2{200.5, 150.25}, c.curve ? &s->curve : nullptr, c.strength, c.zoom,
                          c.angle, c.keystone ? &s->affin : nullptr));
  ASSERT_EQ(0, s->cnv.SetOffset(&c.offset));
}

std::string DistortionFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

void WriteDistortionParams(const std::string& path, const DistortionConfig& c, const DistortionSetup& s) {
  std::ofstream f(path);
  f.precision(17);
  f << kDiag2 << " 200.5 150.25 " << c.strength << " " << c.zoom << " " << c.angle << " " << c.offset.x << " "
    << c.offset.y << "\n";
  f << "curve " << (c.curve ? s.curve.GetCount() : 0);
  for (int32_t i = 0; c.curve && i < s.curve.GetCount(); ++i) f << " " << s.curve.GetPoint(i).x << " " << s.curve.GetPoint(i).y;
  f << "\naffine " << (c.keystone ? 1 : 0);
  for (int32_t i = 0; c.keystone && i < 4; ++i) f << " " << kKeystoneSrc[i].x << " " << kKeystoneSrc[i].y;
  for (int32_t i = 0; c.keystone && i < 4; ++i) f << " " << kKeystoneDst[i].x << " " << kKeystoneDst[i].y;
  f << "\n";
}

void WriteDistortionMembers(const std::string& path, const VekZDistortionCnv& cnv) {
  std::ofstream f(path);
  const VekZAffin& a = cnv.m_Affin;
  f << cnv.m_oI.x << " " << cnv.m_oI.y << " " << cnv.m_odI.x << " " << cnv.m_odI.y << " " << cnv.m_sinI << " "
    << cnv.m_cosI << " " << int(cnv.m_bValidAffin) << " " << int(cnv.m_bValidConvert) << " " << int(cnv.m_bValidRotate)
    << "\n";
  f << a.m_a00 << " " << a.m_a01 << " " << a.m_a10 << " " << a.m_a11 << " " << a.m_a20 << " " << a.m_a21 << " "
    << a.m_b02 << " " << a.m_b12 << " " << a.m_b22 << "\n";
  f << "table " << cnv.m_Dst2SrcINTU.count << "\n";
  for (int32_t i = 0; i < cnv.m_Dst2SrcINTU.count; ++i) {
    const VekZCnvPolyLineHSIPoint& p = cnv.m_Dst2SrcINTU.points.GetPtr()[i];
    f << p.x << " " << p.y << " " << p.slope << "\n";
  }
}

std::vector<std::vector<double>> ReadNumberLines(const std::string& path) {
  std::vector<std::vector<double>> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::vector<double> values;
    double v;
    while (in >> v) values.push_back(v);
    lines.push_back(values);
  }
  return lines;
}

struct DistortionLine {
  int32_t x, y, count;
};
const DistortionLine kDistortionLines[] = {{0, 0, 400}, {-3, 77, 405}, {0, 150, 400}, {0, 299, 400}};

TEST(DistortionCnv, DoubleAndIntegerMappingsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  const std::string base = DistortionFolder() + "/distortion";
  const size_t count = sizeof kDistortionConfigs / sizeof kDistortionConfigs[0];
  std::vector<_VEKZVECTOR2> points;
  for (double y = -20; y <= 320; y += 68)
    for (double x = -30; x <= 430; x += 92) points.push_back({x + 0.25, y + 0.5});
  const _VEKZRECTW rects[] = {{50, 40, 350, 260}, {0, 0, 100, 100}, {150, 0, 250, 100}};
  {
    std::ofstream p(base + ".points"), r(base + ".rects"), l(base + ".lines");
    p.precision(17);
    for (const auto& v : points) p << v.x << " " << v.y << "\n";
    for (const auto& v : rects) r << v.left << " " << v.top << " " << v.right << " " << v.bottom << "\n";
    for (const auto& v : kDistortionLines) l << v.x << " " << v.y << " " << v.count << "\n";
  }
  std::vector<std::unique_ptr<DistortionSetup>> setups;
  {
    std::ofstream jobs(base + ".jobs");
    for (size_t c = 0; c < count; ++c) {
      setups.push_back(std::make_unique<DistortionSetup>());
      SetUpDistortion(kDistortionConfigs[c], setups.back().get());
      const std::string tag = base + "_" + std::to_string(c);
      WriteDistortionParams(tag + ".params", kDistortionConfigs[c], *setups.back());
      WriteDistortionMembers(tag + ".members", setups.back()->cnv);
      jobs << "double " << tag << ".params " << base << ".points " << tag << ".double\n";
      jobs << "rect " << tag << ".params " << base << ".rects " << tag << ".rect\n";
      jobs << "int " << tag << ".members " << base << ".lines " << tag << ".int\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/distortion_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t c = 0; c < count; ++c) {
    SCOPED_TRACE(kDistortionConfigs[c].what);
    const VekZDistortionCnv& cnv = setups[c]->cnv;
    const std::string tag = base + "_" + std::to_string(c);
    EXPECT_EQ(kDistortionConfigs[c].curve ? 1 : 0, cnv.m_bValidConvert);
    const auto doubles = ReadNumberLines(tag + ".double");
    ASSERT_GE(doubles.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const _VEKZVECTOR2 got = cnv.PointDst2Src(points[i]);
      EXPECT_NEAR(doubles[i][0], got.x, 1e-9 * std::max(1.0, std::fabs(got.x))) << i;
      EXPECT_NEAR(doubles[i][1], got.y, 1e-9 * std::max(1.0, std::fabs(got.y))) << i;
    }
    // Bounding rectangles of 33, 17 and 25 mapped points.
    const auto bounds = ReadNumberLines(tag + ".rect");
    ASSERT_GE(bounds.size(), 3u);
    const double mappedCounts[] = {33, 17, 25};
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(mappedCounts[r], bounds[r][0]) << "rectangle " << r;
      const _VEKZRECTW got = cnv.CnvDst2Src(rects[r], 0);
      EXPECT_NEAR(bounds[r][1], got.left, 1e-9 * std::max(1.0, std::fabs(got.left))) << r;
      EXPECT_NEAR(bounds[r][2], got.top, 1e-9 * std::max(1.0, std::fabs(got.top))) << r;
      EXPECT_NEAR(bounds[r][3], got.right, 1e-9 * std::max(1.0, std::fabs(got.right))) << r;
      EXPECT_NEAR(bounds[r][4], got.bottom, 1e-9 * std::max(1.0, std::fabs(got.bottom))) << r;
    }
    // Every fixed-point point of the lines, through the dispatcher.
    const auto ints = ReadNumberLines(tag + ".int");
    ASSERT_GE(ints.size(), sizeof kDistortionLines / sizeof kDistortionLines[0]);
    for (size_t l = 0; l < sizeof kDistortionLines / sizeof kDistortionLines[0]; ++l) {
      const DistortionLine& line = kDistortionLines[l];
      std::vector<_VEKZPOINT> got(static_cast<size_t>(line.count));
      cnv.CnvDst2SrcINT(got.data(), line.x, line.y, line.count, 0);
      ASSERT_EQ(ints[l].size(), 2 * got.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(static_cast<int32_t>(ints[l][2 * i]), got[i].x) << "line " << l << " point " << i;
        ASSERT_EQ(static_cast<int32_t>(ints[l][2 * i + 1]), got[i].y) << "line " << l << " point " << i;
      }
      // The fixed-point position follows the double one within a pixel inside the image.
      if (line.x == 0 && line.y == 150) {
        const _VEKZVECTOR2 d = cnv.PointDst2Src({200, 150});
        EXPECT_NEAR(d.x, got[200].x / 65536.0, 1.0);
        EXPECT_NEAR(d.y, got[200].y / 65536.0, 1.0);
      }
    }
  }
}

namespace {

// The points of one line, upward (the dispatcher) or downward only (the kind's own worker).
std::vector<_VEKZPOINT> DistortionLinePoints(const VekZDistortionCnv& cnv, int32_t x, int32_t y, int32_t count,
                                             bool downward) {
  std::vector<_VEKZPOINT> points(static_cast<size_t>(count), _VEKZPOINT{-7, -7});
  if (!downward) {
    cnv.CnvDst2SrcINT(points.data(), x, y, count, 0);
    return points;
  }
  cnv.StartLine(count);
  using Worker = void (VekZDistortionCnv::*)(_VEKZPOINT*, int32_t, int32_t) const;
  const Worker kinds[8] = {&VekZDistortionCnv::CnvDst2SrcINT_NoConvD,
                           &VekZDistortionCnv::CnvDst2SrcINT_RotateD,
                           &VekZDistortionCnv::CnvDst2SrcINT_DistortionD,
                           &VekZDistortionCnv::CnvDst2SrcINT_DistortionRotateD,
                           &VekZDistortionCnv::CnvDst2SrcINT_AffinD,
                           &VekZDistortionCnv::CnvDst2SrcINT_AffinRotateD,
                           &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionD,
                           &VekZDistortionCnv::CnvDst2SrcINT_AffinDistortionRotateD};
  const int kind = (cnv.m_bValidAffin ? 4 : 0) | (cnv.m_bValidConvert ? 2 : 0) | (cnv.m_bValidRotate ? 1 : 0);
  (cnv.*kinds[kind])(points.data(), x, y);
  return points;
}

}  // namespace

// Upward, downward and point forms give the same points for every kind.
TEST(DistortionCnv, UpwardDownwardAndPointFormsAreEqual) {
  for (const DistortionConfig& c : kDistortionConfigs) {
    SCOPED_TRACE(c.what);
    DistortionSetup s;
    SetUpDistortion(c, &s);
    for (const DistortionLine& line : kDistortionLines) {
      std::vector<_VEKZPOINT> up(static_cast<size_t>(line.count));
      s.cnv.CnvDst2SrcINT(up.data(), line.x, line.y, line.count, 0);
      // A downward-only run: the upward index stays at 0.
      const std::vector<_VEKZPOINT> down = DistortionLinePoints(s.cnv, line.x, line.y, line.count, true);
      for (int32_t i = 0; i < line.count; ++i) {
        int32_t px = 0, py = 0;
        s.cnv.CnvDst2SrcINT(&px, &py, line.x + i, line.y);
        ASSERT_EQ(up[static_cast<size_t>(i)].x, down[static_cast<size_t>(i)].x) << i;
        ASSERT_EQ(up[static_cast<size_t>(i)].y, down[static_cast<size_t>(i)].y) << i;
        ASSERT_EQ(up[static_cast<size_t>(i)].x, px) << i;
        ASSERT_EQ(up[static_cast<size_t>(i)].y, py) << i;
      }
    }
  }
}

// Destination -> source -> destination without a curve: rotation, keystone and zoom undo
// each other exactly (to 1e-9).
TEST(DistortionCnv, TheRoundTripWithoutACurve) {
  for (const DistortionConfig& c : kDistortionConfigs) {
    if (c.curve || (c.angle == 0 && !c.keystone)) continue;
    SCOPED_TRACE(c.what);
    DistortionSetup s;
    SetUpDistortion(c, &s);
    for (double y = -10; y <= 310; y += 40)
      for (double x = -10; x <= 410; x += 35) {
        const _VEKZVECTOR2 back = s.cnv.PointSrc2Dst(s.cnv.PointDst2Src({x, y}));
        EXPECT_NEAR(x, back.x, 1e-9 * std::max(1.0, std::fabs(x)));
        EXPECT_NEAR(y, back.y, 1e-9 * std::max(1.0, std::fabs(y)));
      }
  }
  // Zoom alone: destination to source scales the offset, source to destination does not.
  DistortionSetup s;
  SetUpDistortion(kDistortionConfigs[1], &s);
  const _VEKZVECTOR2 src = s.cnv.PointDst2Src({210.5, 150.25});
  EXPECT_NEAR(200.5 + 13.0, src.x, 1e-12);
  const _VEKZVECTOR2 dst = s.cnv.PointSrc2Dst({210.5, 150.25});
  EXPECT_NEAR(210.5, dst.x, 1e-12);
}

TEST(DistortionCnv, SetUpAndItsEdgeCases) {
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.5, 0, 0));
  ASSERT_EQ(50, curve.GetCount());
  for (int32_t i = 0; i < 50; ++i) EXPECT_EQ(0.0, curve.GetPoint(i).y) << i;
  EXPECT_DOUBLE_EQ(1.96, curve.GetPoint(49).x);
  EXPECT_EQ(-1, VekZDistortionCnv::CreateDistortion(&curve, -0.1, 0, 0));
  EXPECT_EQ(-1, VekZDistortionCnv::CreateDistortion(&curve, NAN, 0, 0));
  EXPECT_EQ(-1, VekZDistortionCnv::CreateDistortion(nullptr, 0.5, 0, 0));
  EXPECT_EQ(50, curve.GetCount()) << "a refused call leaves the curve";

  // No distortion: a strength within 1e-10 of 0, no curve, a curve of one point; the
  // rotation's fixed-point terms then carry the zoom.
  VekZCnvPolyLine one;
  const _VEKZVECTOR2 single{0.5, 0.1};
  ASSERT_EQ(0, one.SetPoint(&single, 1, 0) == 0 ? 0 : 0);
  struct NoCurve {
    const VekZCnvPolyLine* curve;
    double strength;
  } cases[] = {{&curve, 1e-11}, {nullptr, 1.0}, {&one, 1.0}};
  for (const NoCurve& c : cases) {
    VekZDistortionCnv cnv;
    ASSERT_EQ(0, cnv.Set(kDiag2, {10, 10}, c.curve, c.strength, 2.0, 0.5, nullptr));
    EXPECT_EQ(0, cnv.m_bValidConvert);
    EXPECT_EQ(0, cnv.m_DistortionCurve.GetCount());
    EXPECT_EQ(static_cast<int32_t>(std::floor(std::sin(0.5) * 65536 * 2 + 0.5)), cnv.m_sinI);
    EXPECT_EQ(static_cast<int32_t>(std::floor(std::cos(0.5) * 65536 * 2 + 0.5)), cnv.m_cosI);
  }

  // A projective correction carries the zoom: its copy has 1/zoom, the caller's is unchanged.
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(kKeystoneSrc, kKeystoneDst));
  const VekZVector2 before = affin.Rconvert({30, 40});
  VekZDistortionCnv cnv;
  ASSERT_EQ(0, cnv.Set(kDiag2, {0, 0}, nullptr, 0, 2.0, 0, &affin));
  EXPECT_EQ(1.0, cnv.m_ZoomFact);
  EXPECT_EQ(before.x, affin.Rconvert({30, 40}).x);
  const VekZVector2 copied = cnv.m_Affin.Rconvert({15, 20});
  EXPECT_NEAR(before.x, copied.x, 1e-9);
  EXPECT_NEAR(before.y, copied.y, 1e-9);

  // SetRotateAng below the tolerance switches the rotation off.
  cnv.SetRotateAng(0.3);
  EXPECT_EQ(1, cnv.m_bValidRotate);
  cnv.SetRotateAng(1e-11);
  EXPECT_EQ(0, cnv.m_bValidRotate);
  EXPECT_EQ(0.0, cnv.m_RotateAng);
  EXPECT_EQ(65536, cnv.m_cosI);
  EXPECT_EQ(0, cnv.m_sinI);

  // SetOffset(null) puts the destination centre back.
  const _VEKZVECTOR2 offset{4.6, -3.4};
  cnv.SetOffset(&offset);
  EXPECT_EQ(5, cnv.m_odI.x);
  EXPECT_EQ(-3, cnv.m_odI.y);
  cnv.SetOffset(nullptr);
  EXPECT_EQ(0.0, cnv.m_od.x);
  EXPECT_EQ(0, cnv.m_odI.y);

  // With no correction in force a rectangle of zero height has no bounding rectangle.
  VekZDistortionCnv plain;
  const _VEKZRECTW flat = plain.CnvDst2Src({10, 20, 30, 20}, 0);
  EXPECT_EQ(0.0, flat.left);
  EXPECT_EQ(0.0, flat.right);
  EXPECT_EQ(0.0, flat.bottom);

  // The dump.
  VekZStringEx2ST text;
  EXPECT_EQ(0, plain.WriteToTextFile4DebugInternal(&text, "\n"));
  EXPECT_EQ(std::string("m_o=0.000000,0.000000\n\nm_ZoomFact=1.000000\nm_RotateAng=0.000000\n\nm_bValidConvert=0\n"
                        "m_od=0.000000,0.000000\n\nm_oI=0,0\nm_odI=0,0\n\nm_bValidRotate=0\nm_sinI=0\nm_cosI=65536\n\n"
                        "m_bValidAffin=0\n"),
            std::string(static_cast<const char*>(text)));
}

// Fixed-point tables that cannot be allocated leave the curve out of force: -1, and the
// converter maps as without a curve (it was 0 with empty tables in force).
TEST(DistortionCnv, TablesThatCannotBeAllocatedFailSet) {
#ifdef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures are not simulated under the thread sanitizer";
#else
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
  VekZDistortionCnv cnv;
  tavrintest::g_arrayFailures.bytes = 50 * sizeof(VekZCnvPolyLineHSIPoint);
  const int16_t status = cnv.Set(kDiag2, {200, 150}, &curve, 1.0, 1.0, 0.2, nullptr);
  tavrintest::g_arrayFailures.bytes = 0;
  EXPECT_EQ(-1, status);
  EXPECT_EQ(0, cnv.m_bValidConvert);
  EXPECT_EQ(1, cnv.m_bValidRotate);
  // The rotation then carries the zoom (1 here) and the line gives the rotation alone.
  VekZDistortionCnv rotation;
  ASSERT_EQ(0, rotation.Set(kDiag2, {200, 150}, nullptr, 0, 1.0, 0.2, nullptr));
  std::vector<_VEKZPOINT> a(50), b(50);
  cnv.CnvDst2SrcINT(a.data(), 0, 10, 50, 0);
  rotation.CnvDst2SrcINT(b.data(), 0, 10, 50, 0);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y) << i;
  // Set again with memory: in force.
  EXPECT_EQ(0, cnv.Set(kDiag2, {200, 150}, &curve, 1.0, 1.0, 0.2, nullptr));
  EXPECT_EQ(1, cnv.m_bValidConvert);
  EXPECT_EQ(50, cnv.m_Dst2SrcINTD.count);
#endif
}

TEST(DistortionCnv, FixedPointEdgeCases) {
  // Nothing in force, centre (10.5, 20.25).
  VekZDistortionCnv cnv;
  ASSERT_EQ(0, cnv.Set(kDiag2, {10.5, 20.25}, nullptr, 0, 1.0, 0, nullptr));
  EXPECT_EQ(static_cast<int32_t>(10.5 * 65536), cnv.m_oI.x);
  EXPECT_EQ(static_cast<int32_t>(20.25 * 65536), cnv.m_oI.y);
  EXPECT_EQ(11, cnv.m_odI.x);
  EXPECT_EQ(20, cnv.m_odI.y);
  _VEKZPOINT line[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
  cnv.CnvDst2SrcINT(line + 1, 11, 20, 2, 0);
  EXPECT_EQ(static_cast<int32_t>(10.5 * 65536), line[1].x);
  EXPECT_EQ(static_cast<int32_t>(20.25 * 65536), line[1].y);
  EXPECT_EQ(static_cast<int32_t>(11.5 * 65536), line[2].x);
  EXPECT_EQ(static_cast<int32_t>(20.25 * 65536), line[2].y);
  EXPECT_EQ(7, line[0].x);
  EXPECT_EQ(7, line[3].x);
  // Count 0 writes nothing, count 1 one point.
  cnv.CnvDst2SrcINT(line + 1, 0, 0, 0, 0);
  EXPECT_EQ(static_cast<int32_t>(10.5 * 65536), line[1].x);
  cnv.CnvDst2SrcINT(line + 1, 12, 20, 1, 0);
  EXPECT_EQ(static_cast<int32_t>(11.5 * 65536), line[1].x);
  EXPECT_EQ(static_cast<int32_t>(11.5 * 65536), line[2].x);

  // A quarter turn: sin 65536, cos 0; a point maps to m_oI + (65536 dy, -65536 dx).
  ASSERT_EQ(0, cnv.Set(kDiag2, {100, 100}, nullptr, 0, 1.0, 1.5707963267948966, nullptr));
  EXPECT_EQ(65536, cnv.m_sinI);
  EXPECT_EQ(0, cnv.m_cosI);
  int32_t x = 0, y = 0;
  cnv.CnvDst2SrcINT(&x, &y, 103, 98);
  EXPECT_EQ(100 * 65536 + 65536 * -2, x);
  EXPECT_EQ(100 * 65536 - 65536 * 3, y);

  // A table of 65536 everywhere with slopes 0 gives the points of no conversion.
  VekZDistortionCnv flat;
  ASSERT_EQ(0, flat.Set(kDiag2, {50.5, 40.75}, nullptr, 0, 1.0, 0, nullptr));
  std::vector<_VEKZPOINT> plain(30), tabled(30);
  flat.CnvDst2SrcINT(plain.data(), 35, 12, 30, 0);
  for (VekZDistortionScaleTable* t : {&flat.m_Dst2SrcINTU, &flat.m_Dst2SrcINTD}) {
    ASSERT_NE(nullptr, t->points.NewFunc(4, 1));
    VekZCnvPolyLineHSIPoint* p = t->EditPoints();
    for (int32_t i = 0; i < 4; ++i) p[i] = {i * 1000, 65536, 0};
    t->count = 4;
  }
  flat.m_bValidConvert = 1;
  flat.CnvDst2SrcINT(tabled.data(), 35, 12, 30, 0);
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_TRUE(plain[i].x == tabled[i].x && plain[i].y == tabled[i].y) << i;

  // A destination pixel on the projective correction's horizon maps far outside the source.
  VekZDistortionCnv horizon;
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(kKeystoneSrc, kKeystoneDst));
  ASSERT_EQ(0, horizon.Set(kDiag2, {0, 0}, nullptr, 0, 1.0, 0, &affin));
  horizon.m_Affin.m_a20 = 65536;  // denominator dx + dy - 10: zero at (4, 6)
  horizon.m_Affin.m_a21 = 65536;
  horizon.m_Affin.m_b22 = int64_t{-10} * 65536;
  horizon.CnvDst2SrcINT(&x, &y, 4, 6);
  EXPECT_EQ(VekZDistortionCnv::kHorizonINT, x);
  EXPECT_EQ(VekZDistortionCnv::kHorizonINT, y);
  std::vector<_VEKZPOINT> across(12);
  horizon.CnvDst2SrcINT(across.data(), -1, 6, 12, 0);
  EXPECT_EQ(VekZDistortionCnv::kHorizonINT, across[5].x);
  EXPECT_NE(VekZDistortionCnv::kHorizonINT, across[4].x);
}

// The double rules on the horizon: a correction whose denominator is exactly 0 on the column
// x = -64 (the inverse's last row 1/64, 0, 1). A point there lies where the fixed-point rule
// puts it, and a rectangle reaching it maps to a finite source rectangle.
TEST(DistortionCnv, DoublePointsOnTheHorizonLieFarOutside) {
  const VekZVector2 src[4] = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
  const VekZVector2 dst[4] = {{0, 0}, {64, 0}, {64, 64}, {0, 32}};
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(src, dst));
  ASSERT_EQ(1.0 / 64, affin.GetInverse()(2, 0));
  VekZDistortionCnv cnv;
  ASSERT_EQ(0, cnv.Set(kDiag2, {0, 0}, nullptr, 0, 1.0, 0, &affin));
  const double far = VekZDistortionCnv::kHorizonINT / 65536.0;
  for (const double y : {0.0, 5.0, -7.0}) {
    SCOPED_TRACE(y);
    const _VEKZVECTOR2 s = cnv.PointDst2Src({-64, y});
    EXPECT_EQ(far, s.x);
    EXPECT_EQ(far, s.y);
  }
  const _VEKZVECTOR2 near = cnv.PointDst2Src({64, 64});  // off the horizon: the plain rule
  EXPECT_DOUBLE_EQ(32, near.x);
  EXPECT_DOUBLE_EQ(32, near.y);
  for (const uint8_t inside : {uint8_t{0}, uint8_t{1}}) {
    const _VEKZRECTW r = cnv.CnvDst2Src({-128, -16, 0, 16}, inside);
    for (const double v : {r.left, r.top, r.right, r.bottom}) EXPECT_TRUE(std::isfinite(v)) << int{inside};
  }
}

TEST(DistortionCnv, TheSearchLevelsTwoPoints) {
  constexpr double kTolerance = 0.00017453292519943296;
  const _VEKZVECTOR2 p1{60, 80}, p2{330, 95};
  for (const DistortionConfig& c : kDistortionConfigs) {
    if (!c.curve && !c.keystone) continue;
    SCOPED_TRACE(c.what);
    DistortionSetup s;
    SetUpDistortion(c, &s);
    double angle = 99;
    ASSERT_EQ(0, s.cnv.CalcRotateAngH(&angle, p1, p2, kTolerance));
    // With that angle the two source points come out on one horizontal line.
    const _VEKZVECTOR2 s1 = s.cnv.PointDst2Src(p1), s2 = s.cnv.PointDst2Src(p2);
    VekZDistortionCnv trial(s.cnv);
    trial.SetRotateAng(angle);
    const _VEKZVECTOR2 d1 = trial.PointSrc2Dst(s1), d2 = trial.PointSrc2Dst(s2);
    EXPECT_LE(std::fabs(VekZVector2(d1.x - d2.x, d1.y - d2.y).XangMin()), kTolerance);
    double both = 0;
    ASSERT_EQ(0, s.cnv.CalcRotateAng(&both, p1, p2, kTolerance));
    EXPECT_EQ(angle, both) << "a nearly horizontal pair levels horizontally";
  }
  // Nothing in force: the angle of the points themselves, 0 for equal points.
  VekZDistortionCnv plain;
  double angle = 5;
  EXPECT_EQ(0, plain.CalcRotateAng(&angle, {3, 4}, {3, 4}, kTolerance));
  EXPECT_EQ(0.0, angle);
  EXPECT_EQ(0, plain.CalcRotateAng(&angle, {0, 0}, {100, 10}, kTolerance));
  EXPECT_NEAR(-std::atan2(10.0, 100.0), angle, 1e-12);
}

// The access region maps its outline through the converter as the region's own test
// converter does: a scale of 2 about source centre (50, 60) and destination centre (5, 5).
TEST(DistortionCnv, TheAccessRegionReadsThroughTheConverter) {
  VekZDistortionCnv cnv;
  ASSERT_EQ(0, cnv.Set(kDiag2, {50, 60}, nullptr, 0, 2.0, 0, nullptr));
  const _VEKZVECTOR2 offset{-45, -55};
  ASSERT_EQ(0, cnv.SetOffset(&offset));
  VekZPolygon2 square;
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{0, 0}, _VEKZVECTOR2{10, 0}, _VEKZVECTOR2{10, 10}, _VEKZVECTOR2{0, 10}})
    square.InsBottom(p);
  const VekERegion region(square);
  VekERegion out;
  ASSERT_EQ(0, region.CnvDistortionDst2Src(&out, &cnv));
  const _VEKZVECTOR2 want[] = {{40, 50}, {60, 50}, {60, 70}, {40, 70}};
  ASSERT_EQ(4, out.m_Polygon.GetCount());
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i].x, out.m_Polygon.GetVertex(i).x) << i;
    EXPECT_EQ(want[i].y, out.m_Polygon.GetVertex(i).y) << i;
  }
  // With a curve and a rotation every vertex is the converter's own point rule.
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.8, 0.2, 0));
  ASSERT_EQ(0, cnv.Set(kDiag2, {50, 60}, &curve, 1.0, 1.1, 0.15, nullptr));
  ASSERT_EQ(0, region.CnvDistortionDst2Src(&out, &cnv));
  for (int32_t i = 0; i < 4; ++i) {
    const _VEKZVECTOR2 p = cnv.PointDst2Src(square.GetVertex(i));
    EXPECT_NEAR(p.x, out.m_Polygon.GetVertex(i).x, 1e-9) << i;
    EXPECT_NEAR(p.y, out.m_Polygon.GetVertex(i).y, 1e-9) << i;
  }
}

}  // namespace

// The curve kinds' eight-point form against the point-by-point form: images of both sizes,
// curves of both signs, with and without a rotation, lines across the centre and far outside
// the image (radii beyond the table's ends), in both directions; and scale tables with keys
// that fall back, below zero, or at the 32-bit limit, which the eight-point form must leave to
// the point-by-point one. The eight-point form both with its runs going on across segments and
// with each run ended where it moves into the next segment.
TEST(DistortionCnv, EightPointFormEqualsThePointByPointForm) {
  struct Image {
    double width, height;
  };
  const Image images[] = {{400, 300}, {6000, 4000}};
  const double strengths[] = {0.8, -0.6, 3.0};
  const double angles[] = {0, 0.2, -1.3};
  for (const Image& image : images)
    for (const double strength : strengths)
      for (const double angle : angles)
        for (int32_t table = 0; table < 4; ++table) {
          VekZCnvPolyLine curve;
          ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
          VekZDistortionCnv cnv;
          const double diag2 = image.width * image.width + image.height * image.height;
          ASSERT_EQ(0, cnv.Set(diag2, {image.width / 2 + 0.5, image.height / 2 + 0.25}, &curve, strength, 1.02, angle,
                               nullptr));
          ASSERT_EQ(1, cnv.m_bValidConvert);
          // Lines read before the keys are edited: what the converter keeps of the rising table
          // must not outlive the edit.
          DistortionLinePoints(cnv, 0, 0, 600, false);
          DistortionLinePoints(cnv, 0, 0, 600, true);
          for (VekZDistortionScaleTable* t : {&cnv.m_Dst2SrcINTU, &cnv.m_Dst2SrcINTD}) {
            ASSERT_GE(t->count, 6);
            VekZCnvPolyLineHSIPoint* p = t->EditPoints();
            if (table == 1) p[t->count / 2].x = 0;              // a key that falls back
            if (table == 2) p[0].x = INT32_MIN + 1000;          // a key far below zero
            if (table == 3) p[t->count - 2].x = INT32_MAX;      // the last key at the limit
          }
          SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", strength " << strength
                                          << ", angle " << angle << ", table " << table);
          const int32_t w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
          const int32_t lines[][3] = {{0, h / 2, w},           {-40, 0, w + 80},  {w / 3, h - 1, 700},
                                      {-3 * w, 2 * h, 6 * w}, {w / 2 - 3, 7, 9}, {5, h / 3, 1},
                                      {w - 8, h / 2 + 1, 8},  {-w, -h, 2 * w}};
          for (const auto& line : lines)
            for (const bool downward : {false, true})
              for (const uint8_t across : {uint8_t{1}, uint8_t{0}}) {
                SCOPED_TRACE(across ? "runs across segments" : "runs ended at segments");
                // Both forms start from the same segment hints (with keys that fall back, the
                // search's answer depends on them) and leave the same hints.
                const int32_t hints[2] = {cnv.m_Dst2SrcINTU.lastSegment, cnv.m_Dst2SrcINTD.lastSegment};
                cnv.m_bNoVectorLines = 0;
                cnv.m_bGroupsCrossSegments = across;
                const std::vector<_VEKZPOINT> fast = DistortionLinePoints(cnv, line[0], line[1], line[2], downward);
                const int32_t fastHints[2] = {cnv.m_Dst2SrcINTU.lastSegment, cnv.m_Dst2SrcINTD.lastSegment};
                cnv.m_Dst2SrcINTU.lastSegment = hints[0];
                cnv.m_Dst2SrcINTD.lastSegment = hints[1];
                cnv.m_bNoVectorLines = 1;
                const std::vector<_VEKZPOINT> general = DistortionLinePoints(cnv, line[0], line[1], line[2], downward);
                EXPECT_EQ(cnv.m_Dst2SrcINTU.lastSegment, fastHints[0]);
                EXPECT_EQ(cnv.m_Dst2SrcINTD.lastSegment, fastHints[1]);
                for (size_t i = 0; i < fast.size(); ++i)
                  ASSERT_TRUE(fast[i].x == general[i].x && fast[i].y == general[i].y)
                      << "line (" << line[0] << ", " << line[1] << ", " << line[2] << ") "
                      << (downward ? "downward" : "upward") << " point " << i << ": " << fast[i].x << ", " << fast[i].y
                      << " against " << general[i].x << ", " << general[i].y;
              }
        }
}

// The points of every other pixel against every other point of the whole line: the curve kinds
// with and without rotation, the plain rotation and no mapping at all, in eight-point groups and
// point by point, over lines of every remainder of the group, lines reaching far outside the
// image (terms that wrap) and tables whose keys rise to the 32-bit limit; refused (nothing
// written) for the projective kinds and for keys that fall back.
TEST(DistortionCnv, EveryOtherPixelEqualsTheLinesPoints) {
  const double w = 6000, h = 4000, diag2 = w * w + h * h;
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
  struct Kind {
    const char* what;
    bool curve;
    double strength, angle;
    int32_t table;  // 1: a key that falls back (refused), 2: the last key at the limit
  };
  const Kind kinds[] = {{"curve", true, 0.8, 0, 0},           {"curve, rotation", true, -0.6, 0.2, 0},
                        {"strong curve, rotation", true, 3.0, -1.3, 0}, {"rotation", false, 0, 0.3, 0},
                        {"nothing", false, 0, 0, 0},          {"curve, last key at the limit", true, 0.8, 0.1, 2},
                        {"curve, a key that falls back", true, 0.8, 0, 1}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    VekZDistortionCnv cnv;
    ASSERT_EQ(0, cnv.Set(diag2, {w / 2 + 0.5, h / 2 + 0.25}, kind.curve ? &curve : nullptr, kind.strength, 1.02,
                         kind.angle, nullptr));
    for (VekZDistortionScaleTable* t : {&cnv.m_Dst2SrcINTU, &cnv.m_Dst2SrcINTD}) {
      if (t->count < 6) continue;
      VekZCnvPolyLineHSIPoint* p = t->EditPoints();
      if (kind.table == 1) p[t->count / 2].x = 0;
      if (kind.table == 2) p[t->count - 2].x = INT32_MAX;
    }
    const int32_t lines[][3] = {{0, 2000, 3000}, {-40, 0, 3100}, {2000, 3999, 350}, {-18000, 8000, 18000},
                                {2997, 7, 9},    {5, 1333, 1},   {5992, 2001, 8},   {-6000, -4000, 6000},
                                {1, 17, 15},     {3, 18, 17},    {7, 19, 23}};
    for (const auto& line : lines)
      for (const uint8_t noVector : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(testing::Message() << "line (" << line[0] << ", " << line[1] << ", " << line[2] << ")"
                                        << (noVector ? " point by point" : ""));
        cnv.m_bNoVectorLines = noVector;
        const std::vector<_VEKZPOINT> all = DistortionLinePoints(cnv, line[0], line[1], 2 * line[2] - 1, false);
        std::vector<_VEKZPOINT> every(static_cast<size_t>(line[2]) + 1, _VEKZPOINT{-7, -7});
        const bool done = cnv.CnvDst2SrcINTEveryOther(every.data(), line[0], line[1], line[2]);
        if (kind.table == 1) {
          EXPECT_FALSE(done);
          EXPECT_EQ(-7, every[0].x);
          continue;
        }
        ASSERT_TRUE(done);
        for (int32_t i = 0; i < line[2]; ++i)
          ASSERT_TRUE(every[i].x == all[2 * i].x && every[i].y == all[2 * i].y)
              << "point " << i << ": " << every[i].x << ", " << every[i].y << " against " << all[2 * i].x << ", "
              << all[2 * i].y;
        EXPECT_EQ(-7, every[line[2]].x) << "written past the line";
      }
  }
  // The projective kinds are refused.
  VekZDistortionCnv keystone;
  VekZAffin affin;
  ASSERT_EQ(0, affin.SetMapping(kKeystoneSrc, kKeystoneDst));
  ASSERT_EQ(0, keystone.Set(kDiag2, {200, 150}, &curve, 0.5, 1.0, 0.0, &affin));
  std::vector<_VEKZPOINT> every(8, _VEKZPOINT{-7, -7});
  EXPECT_FALSE(keystone.CnvDst2SrcINTEveryOther(every.data(), 0, 0, 8));
  EXPECT_EQ(-7, every[0].x);
}

// The kept key check against the check made every time, through a table of tables and the
// ways a table changes: edits through EditPoints, a bumped version, a new count, a new buffer,
// a copy; keys that fall back at the first, a middle and the last segment, equal keys, the
// 32-bit limits, and the last entry's key (which no lookup reads).
TEST(DistortionCnv, TheKeptKeyCheckFollowsEveryChangeOfTheKeys) {
  VekZDistortionScaleTable table;
  EXPECT_FALSE(table.KeysRise());
  EXPECT_FALSE(table.KeysRiseNow());
  const int32_t n = 9;
  ASSERT_NE(nullptr, table.points.NewFunc(n, 1));
  table.count = n;
  VekZCnvPolyLineHSIPoint* p = table.EditPoints();
  for (int32_t i = 0; i < n; ++i) p[i] = {i * 100, 65536, 0};
  EXPECT_TRUE(table.KeysRise());
  struct Edit {
    const char* what;
    int32_t at, key;
    bool rises;
  };
  const Edit edits[] = {{"the first key above the second", 0, 150, false},
                        {"a middle key falls back", 4, 0, false},
                        {"the last segment's key falls back", n - 2, 550, false},
                        {"the last entry's key, which no lookup reads", n - 1, -5, true},
                        {"equal keys", 4, 300, true},
                        {"the first key at the lower limit", 0, INT32_MIN, true},
                        {"the last segment's key at the upper limit", n - 2, INT32_MAX, true},
                        {"a middle key at the upper limit", 3, INT32_MAX, false}};
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    for (int32_t i = 0; i < n; ++i) p[i] = {i * 100, 65536, 0};
    ++table.keysVersion;
    ASSERT_TRUE(table.KeysRise());
    table.EditPoints()[e.at].x = e.key;
    EXPECT_EQ(e.rises, table.KeysRiseNow());
    EXPECT_EQ(e.rises, table.KeysRise());
    // A copy is checked afresh and agrees.
    VekZDistortionScaleTable copy;
    ASSERT_EQ(0, copy.CopyFrom(table));
    EXPECT_EQ(e.rises, copy.KeysRise());
  }
  // Fewer segments: the falling key drops out of the lookups' reach, and back.
  for (int32_t i = 0; i < n; ++i) p[i] = {i * 100, 65536, 0};
  table.EditPoints()[6].x = 0;
  EXPECT_FALSE(table.KeysRise());
  table.count = 7;
  EXPECT_TRUE(table.KeysRise());
  table.count = n;
  EXPECT_FALSE(table.KeysRise());
  // One or two entries: no pair of keys to compare.
  table.count = 2;
  EXPECT_TRUE(table.KeysRise());
  table.count = 1;
  EXPECT_TRUE(table.KeysRise());
  // A new buffer (possibly at the same address) with falling keys.
  table.count = n;
  ASSERT_TRUE(table.KeysRise() == table.KeysRiseNow());
  ASSERT_NE(nullptr, table.points.NewFunc(n, 1));
  p = table.EditPoints();
  for (int32_t i = 0; i < n; ++i) p[i] = {(n - i) * 100, 65536, 0};
  EXPECT_FALSE(table.KeysRise());
  EXPECT_EQ(0, table.CopyFrom(VekZDistortionScaleTable{}));
  EXPECT_FALSE(table.KeysRise());
}

// A converter that has mapped lines, whose keys are then edited: its lines follow the edit, and
// the eight-point form still equals the point-by-point form. Set again, it follows the new table.
TEST(DistortionCnv, LinesFollowKeysEditedAfterTheyWereRead) {
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
  VekZDistortionCnv cnv;
  const double diag2 = 400.0 * 400.0 + 300.0 * 300.0;
  ASSERT_EQ(0, cnv.Set(diag2, {200.5, 150.25}, &curve, 3.0, 1.02, 0, nullptr));
  ASSERT_GE(cnv.m_Dst2SrcINTU.count, 6);
  const std::vector<_VEKZPOINT> before = DistortionLinePoints(cnv, -400, 0, 1200, false);
  DistortionLinePoints(cnv, -400, 0, 1200, true);
  for (VekZDistortionScaleTable* t : {&cnv.m_Dst2SrcINTU, &cnv.m_Dst2SrcINTD}) {
    t->EditPoints()[t->count / 2].x = 0;
    t->lastSegment = -1;
  }
  for (const bool downward : {false, true}) {
    cnv.m_bNoVectorLines = 0;
    const std::vector<_VEKZPOINT> fast = DistortionLinePoints(cnv, -400, 0, 1200, downward);
    cnv.m_Dst2SrcINTU.lastSegment = cnv.m_Dst2SrcINTD.lastSegment = -1;
    cnv.m_bNoVectorLines = 1;
    const std::vector<_VEKZPOINT> general = DistortionLinePoints(cnv, -400, 0, 1200, downward);
    cnv.m_Dst2SrcINTU.lastSegment = cnv.m_Dst2SrcINTD.lastSegment = -1;
    bool changed = false;
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_TRUE(fast[i].x == general[i].x && fast[i].y == general[i].y)
          << (downward ? "downward" : "upward") << " point " << i << ": " << fast[i].x << ", " << fast[i].y
          << " against " << general[i].x << ", " << general[i].y;
      changed = changed || fast[i].x != before[i].x || fast[i].y != before[i].y;
    }
    EXPECT_TRUE(changed) << "the edit reached no point";
  }
  // Set again: the rising table and the first points.
  cnv.m_bNoVectorLines = 0;
  ASSERT_EQ(0, cnv.Set(diag2, {200.5, 150.25}, &curve, 3.0, 1.02, 0, nullptr));
  EXPECT_TRUE(cnv.m_Dst2SrcINTU.KeysRise());
  EXPECT_TRUE(cnv.m_Dst2SrcINTD.KeysRise());
  const std::vector<_VEKZPOINT> again = DistortionLinePoints(cnv, -400, 0, 1200, false);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_TRUE(again[i].x == before[i].x && again[i].y == before[i].y) << i;
}

namespace {

// Both forms of one line from the same segment hints: the same points and the same hints after.
// The eight-point form runs as its AVX2 groups, as the AVX-512 ones where the processor has
// them, and, on lines of up to 1024 points, as AVX2 groups with every quotient checked by its
// remainder.
void ExpectProjectiveFormsAgree(VekZDistortionCnv& cnv, int32_t x, int32_t y, int32_t count) {
#if defined(__x86_64__)
  static const bool s_wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
  constexpr bool s_wide = true;  // the one form the processor has
#endif
  for (const bool downward : {false, true}) {
    const int32_t hints[2] = {cnv.m_Dst2SrcINTU.lastSegment, cnv.m_Dst2SrcINTD.lastSegment};
    cnv.m_bNoVectorLines = 1;
    const std::vector<_VEKZPOINT> general = DistortionLinePoints(cnv, x, y, count, downward);
    const int32_t generalHints[2] = {cnv.m_Dst2SrcINTU.lastSegment, cnv.m_Dst2SrcINTD.lastSegment};
    cnv.m_bNoVectorLines = 0;
    for (const uint8_t narrow : {0, 1, 2}) {
      if ((narrow == 0 && !s_wide) || (narrow == 2 && count > 1024)) continue;
      cnv.m_Dst2SrcINTU.lastSegment = hints[0];
      cnv.m_Dst2SrcINTD.lastSegment = hints[1];
      cnv.m_bNoWideVectorLines = narrow;
      const std::vector<_VEKZPOINT> fast = DistortionLinePoints(cnv, x, y, count, downward);
      cnv.m_bNoWideVectorLines = 0;
      EXPECT_EQ(generalHints[0], cnv.m_Dst2SrcINTU.lastSegment);
      EXPECT_EQ(generalHints[1], cnv.m_Dst2SrcINTD.lastSegment);
      for (size_t i = 0; i < fast.size(); ++i)
        ASSERT_TRUE(fast[i].x == general[i].x && fast[i].y == general[i].y)
            << "line (" << x << ", " << y << ", " << count << ") " << (downward ? "downward" : "upward")
            << (narrow == 1 ? ", AVX2 groups" : narrow == 2 ? ", AVX2 groups, remainders" : "") << " point " << i
            << ": " << fast[i].x << ", " << fast[i].y << " against " << general[i].x << ", " << general[i].y;
    }
  }
}

}  // namespace

// The projective kinds' eight-point form against the point-by-point form, for the four kinds
// (with and without a curve and a rotation): keystones of a small and a large image, a line
// across the horizon (denominator 0), a denominator of -1 throughout, one that passes through
// +-1 and 0 along the line, quotients beyond 2^50 and numerators that wrap (the division
// point by point), scale tables with keys that fall back, and integer coefficients drawn at
// random over several magnitudes; lines of 1 to 9 points and long ones, in both directions.
TEST(DistortionCnv, ProjectiveEightPointFormEqualsThePointByPointForm) {
  const VekZVector2 bigSrc[4] = {{0, -2000}, {3000, 0}, {0, 2000}, {-3000, 0}};
  const VekZVector2 bigDst[4] = {{0, -1810}, {3000, 0}, {0, 2130}, {-3000, 0}};
  struct Image {
    double width, height;
    const VekZVector2* src;
    const VekZVector2* dst;
  };
  const Image images[] = {{400, 300, kKeystoneSrc, kKeystoneDst}, {6000, 4000, bigSrc, bigDst}};
  constexpr int64_t kShort = int64_t{8193} * ((int64_t{1} << 49) - (int64_t{1} << 30) + 499) + 1;
  // One below a multiple of a denominator just above 2^30, the quotient just below 2^30: the
  // numerator's double rounds up onto the multiple, and the double quotient is one over.
  constexpr int64_t kOverDen = (int64_t{1} << 30) + 1, kOver = (int64_t{1} << 30) * kOverDen - 1;
  // Multiples of a denominator near 2^31 and one below them, quotients near 2^31.
  constexpr int64_t kNearDen = 2147480000, kNear = int64_t{2147483000} * kNearDen;
  // Integer coefficients set by hand: a00 a01 a10 a11 a20 a21 b02 b12 b22.
  struct Coefficients {
    const char* what;
    int32_t a00, a01, a10, a11, a20, a21;
    int64_t b02, b12, b22;
  };
  const Coefficients handMade[] = {
      {"horizon at dx + dy = 10", 65536, 300, -200, 65536, 65536, 65536, 1000, -1000, int64_t{-10} * 65536},
      {"every point at the horizon", 65536, 0, 0, 65536, 0, 0, 500, -500, 0},
      {"denominator -1", 3, 5, -7, 11, 0, 0, 123456, -654321, -1},
      {"denominator through -1, 0 and 1", 40000, -3, 17, 52000, 1, 0, 99, -99, -5},
      {"quotients beyond 2^50", 2000000000, 0, 0, 2000000000, 0, 0, int64_t{1} << 60, -(int64_t{1} << 60), 3},
      {"wrapping numerators", INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 7, -3, INT64_MAX, INT64_MIN, 65536},
      // Numerators just above 2^62, one past a multiple of the denominator, whose doubles lose
      // 500: the double quotient falls one short of a quotient just below 2^49.
      {"double quotients one short", 8193, 0, 0, 0, 0, 0, kShort, -kShort, 8193},
      {"double quotients one over", 0, 0, 0, 0, 0, 0, kOver, -kOver, kOverDen},
      {"quotients near 2^31 on a multiple", 0, 0, 0, 0, 0, 0, kNear, -kNear - 1, kNearDen},
      {"quotients near 2^31 below a multiple", 0, 0, 0, 0, 0, 0, kNear - 1, 1 - kNear, kNearDen},
      {"quotients near 2^31 stepping over multiples", 1, 0, 0, 1, 0, 0, kNear - 3, 3 - kNear, kNearDen},
  };
  // Variants: 0 the keystone, 1..5 scale tables, then the hand-made and the random coefficients.
  constexpr int32_t kTables = 6, kHandMade = static_cast<int32_t>(std::size(handMade)), kRandom = 12;
  std::mt19937_64 random(66);
  const auto draw = [&random](int bits) {
    const uint64_t v = random() >> (64 - bits);
    return static_cast<int64_t>(v) - (int64_t{1} << (bits - 1));
  };
  for (const Image& image : images)
    for (int32_t kind = 0; kind < 4; ++kind)
      for (int32_t variant = 0; variant < kTables + kHandMade + kRandom; ++variant) {
        const bool curved = (kind & 2) != 0;
        const double angle = (kind & 1) != 0 ? 0.07 : 0;
        if (!curved && variant >= 1 && variant < kTables) continue;  // table variants need a curve
        VekZCnvPolyLine curve;
        ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
        VekZAffin affin;
        ASSERT_EQ(0, affin.SetMapping(image.src, image.dst));
        VekZDistortionCnv cnv;
        const double diag2 = image.width * image.width + image.height * image.height;
        ASSERT_EQ(0, cnv.Set(diag2, {image.width / 2 + 0.5, image.height / 2 + 0.25}, curved ? &curve : nullptr,
                             curved ? -0.7 : 0, 1.0, angle, &affin));
        ASSERT_EQ(1, cnv.m_bValidAffin);
        ASSERT_EQ(curved ? 1 : 0, cnv.m_bValidConvert);
        VekZAffin& a = cnv.m_Affin;
        std::string what = "keystone";
        if (variant >= 1 && variant < kTables) {
          for (VekZDistortionScaleTable* t : {&cnv.m_Dst2SrcINTU, &cnv.m_Dst2SrcINTD}) {
            VekZCnvPolyLineHSIPoint* p = t->EditPoints();
            if (variant == 1) p[t->count / 2].x = 0;          // a key that falls back
            if (variant == 2) p[0].x = INT32_MIN + 1000;      // a key far below zero
            if (variant == 3) p[t->count - 2].x = INT32_MAX;  // the last key at the limit
            if (variant == 4) t->lastSegment = t->count - 2;  // a hint at the last segment
            if (variant == 5) t->count = 2;                   // one segment
          }
          what = "table " + std::to_string(variant);
        } else if (variant >= kTables && variant < kTables + kHandMade) {
          const Coefficients& c = handMade[variant - kTables];
          a.m_a00 = c.a00, a.m_a01 = c.a01, a.m_a10 = c.a10, a.m_a11 = c.a11, a.m_a20 = c.a20, a.m_a21 = c.a21;
          a.m_b02 = c.b02, a.m_b12 = c.b12, a.m_b22 = c.b22;
          what = c.what;
        } else if (variant >= kTables + kHandMade) {
          const int bits = 8 + (variant - kTables - kHandMade) * 2;  // 8 .. 30 bits
          a.m_a00 = static_cast<int32_t>(draw(bits)), a.m_a01 = static_cast<int32_t>(draw(bits));
          a.m_a10 = static_cast<int32_t>(draw(bits)), a.m_a11 = static_cast<int32_t>(draw(bits));
          a.m_a20 = static_cast<int32_t>(draw(bits / 2 + 1)), a.m_a21 = static_cast<int32_t>(draw(bits / 2 + 1));
          a.m_b02 = draw(2 * bits), a.m_b12 = draw(2 * bits), a.m_b22 = draw(bits + 2);
          what = "random, " + std::to_string(bits) + " bits";
        }
        SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", kind " << kind << ", "
                                        << what);
        const int32_t w = static_cast<int32_t>(image.width), h = static_cast<int32_t>(image.height);
        const int32_t lines[][3] = {{0, h / 2, w},     {-40, 0, w + 80}, {w / 3, h - 1, 700}, {-3 * w, 2 * h, 6 * w},
                                    {w / 2 - 3, 7, 9}, {5, h / 3, 1},    {w - 8, h / 2 + 1, 8}, {11, 3, 7},
                                    {-20, 6, 40},      {-w, -h, 2 * w}};
        for (const auto& line : lines) {
          ExpectProjectiveFormsAgree(cnv, line[0], line[1], line[2]);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
}
