// The develop-parameter record: the setters' rules as tables, the tone tables in both forms,
// equality with its tolerances, and copies that share the copy-pen object.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VekBRawReadParam.h"

namespace {

using P = VekBRawReadParam;

// A copy-pen table identified by its key alone (tables compare by key).
VekZPixelCopyMgr::VekZPixelCopyFastAccess* ParamTestCopyPen(uint64_t key) {
  // Allocated here but owned by the record that receives it: after ReleaseAndSet the reference
  // count is 1, and no test deletes the table itself.
  auto* table = new VekZPixelCopyMgr::VekZPixelCopyFastAccess;
  table->m_Key = VekZCacheManKey(key);
  return table;
}

// The end points are fixed and the middle height is the parameter, so two curves from here have
// the same count and differ in one value only.
VekZCnvPolyLine ParamTestCurve(double y1) {
  const _VEKZVECTOR2 points[] = {{0.0, 0.0}, {0.5, y1}, {1.0, 1.0}};
  VekZCnvPolyLine curve;
  curve.SetPoint(points, 3, 0);
  return curve;
}

TEST(RawReadParam, DefaultRecordsAreEqualAndHoldNoTableOrSensorMatrix) {
  const P a;
  const P b;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.m_ToneMethod, P::TONE_DEFAULT);
  EXPECT_EQ(a.m_GPpfRaw, 4097);
  // Pins the width of the field as well as its value; a narrower type could still hold 4097.
  EXPECT_EQ(sizeof(a.m_GPpfRaw), 4u);
  _VEKZMATRIX3 m{};
  // Without a matrix the getter reports -1, so callers have to test the status before they use the
  // output.
  EXPECT_EQ(a.GetSensor2sRGB(&m), -1);
  EXPECT_EQ(a.m_UToneRGB.GetCount(), 0);
}

TEST(RawReadParam, WhiteBalanceRules) {
  // Method 1000 is resolved at the time of the call from the method already stored: 2 stays 2, 3
  // stays 3, the default 1 becomes 3, and 6 becomes 2. That is why a row needs the earlier method.
  struct Case {
    int32_t stored;  // method set before (-1: the default record)
    int32_t method;
    int32_t expected;
    double r, b, t, d;  // what the record holds after the call with gains 2, 3 and 6500 K, 0.01
  };
  const Case cases[] = {
      {-1, 1000, 3, 2.0, 3.0, 0.0, 0.0},  // default method 1: 3
      {2, 1000, 2, 2.0, 3.0, 0.0, 0.0},   {3, 1000, 3, 2.0, 3.0, 0.0, 0.0},
      {6, 1000, 2, 2.0, 3.0, 0.0, 0.0},   {-1, 6, 6, 1.0, 1.0, 6500.0, 0.01},
      {6, 2, 2, 2.0, 3.0, 0.0, 0.0},      {-1, 25, 25, 2.0, 3.0, 0.0, 0.0},
      {-1, 26, 26, 1.0, 1.0, 0.0, 0.0},   {-1, 4, 4, 1.0, 1.0, 0.0, 0.0},
      {-1, 0, 0, 1.0, 1.0, 0.0, 0.0},
  };
  const double r = 2.0, b = 3.0, t = 6500.0, d = 0.01;
  for (const Case& c : cases) {
    P p;
    // The first call only brings the record to its starting state. Starting from 6 also leaves
    // 6500 and 0.01 behind, which the second call must clear to 0.
    if (c.stored >= 0) p.SetWhiteBalance(static_cast<P::_WB_METHOD>(c.stored), &r, &b, &t, &d);
    EXPECT_EQ(p.SetWhiteBalance(static_cast<P::_WB_METHOD>(c.method), &r, &b, &t, &d), 0);
    double gr = 0, gb = 0, gt = 0, gd = 0;
    // The getter returns the method that was stored, which for 1000 is not the one that was passed
    // in.
    EXPECT_EQ(p.GetWhiteBalance(&gr, &gb, &gt, &gd), c.expected) << c.stored << " then " << c.method;
    EXPECT_EQ(gr, c.r) << c.method;
    EXPECT_EQ(gb, c.b) << c.method;
    EXPECT_EQ(gt, c.t) << c.method;
    EXPECT_EQ(gd, c.d) << c.method;
  }
}

TEST(RawReadParam, DevelopMethodFallsBackWithoutItsRequiredLevels) {
  // rd, flag and avg say which optional pointers are passed. A method that lacks one of its own
  // falls back to the number just below it, as 207 without its RD level becomes 206.
  struct Case {
    int32_t method;
    bool rd, flag, avg;
    int32_t expected;
    int32_t rdLevel, avgLevel, nr, croma, band, replicate;
    uint8_t colorDiff;
  };
  // Given values: RD 7, flag 1, averaging 8, NR 9, chroma 10, band 11, replicate 12;
  // defaults: 100, 150, 0, 0, 0, 128, flag 0.
  const Case cases[] = {
      {101, true, true, false, 101, 7, 150, 0, 0, 0, 128, 1},
      {101, true, false, true, 100, 100, 150, 0, 0, 0, 128, 0},
      {201, true, false, true, 201, 7, 8, 9, 0, 0, 128, 0},
      {201, true, true, false, 200, 100, 150, 0, 0, 0, 128, 0},
      {203, true, true, false, 202, 100, 150, 0, 0, 0, 128, 0},
      {205, true, false, true, 205, 7, 8, 9, 10, 11, 12, 0},
      {207, false, true, true, 206, 100, 150, 0, 0, 0, 128, 0},
      {300, true, true, true, 300, 100, 150, 0, 0, 0, 128, 0},
  };
  const int32_t rd = 7, avg = 8;
  const uint8_t flag = 1;
  for (const Case& c : cases) {
    P p;
    // The last four values are passed in every row, so a row expecting 0, 0, 0 and 128 shows that
    // its method ignored them. 201 takes NR alone, 205 takes all four.
    p.SetDevelopMethod(static_cast<P::_DEVELOP_METHOD>(c.method), c.rd ? &rd : nullptr, c.flag ? &flag : nullptr,
                       c.avg ? &avg : nullptr, 9, 10, 11, 12);
    int32_t g[6] = {};
    // 9 is not a value the record could hold here, so a getter that skipped the flag would be
    // noticed.
    uint8_t gf = 9;
    EXPECT_EQ(p.GetDevelopMethod(&g[0], &gf, &g[1], &g[2], &g[3], &g[4], &g[5]), c.expected) << c.method;
    // After a fallback even the values that were given are dropped: 101 without its flag reports
    // 100 for the RD level, not 7.
    const int32_t expected[6] = {c.rdLevel, c.avgLevel, c.nr, c.croma, c.band, c.replicate};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i], expected[i]) << c.method << " value " << i;
    EXPECT_EQ(gf, c.colorDiff) << c.method;
  }
}

TEST(RawReadParam, SharpnessResetsEveryValueBeforeTakingItsMethodsOwn) {
  P p;
  // Every value differs from its reset, so a value kept by mistake cannot look like a reset one.
  // The order is that of the setter, with the flag passed separately between the seventh and the
  // eighth.
  const int32_t v[] = {5, 7, 40, 200, 100, 50, 150, -3, 9, 4};
  const uint8_t flag = 1;
  p.SetSharpness(static_cast<P::_SHARPNESS_METHOD>(10), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &flag, &v[7],
                 &v[8], &v[9]);
  int32_t g[10] = {};
  uint8_t gf = 0;
  EXPECT_EQ(p.GetSharpness(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &gf, &g[7], &g[8], &g[9]), 10);
  const int32_t after10[] = {5, 7, 40, 200, 100, 50, 150, -3, 9, 0};  // the step is not taken by 10
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g[i], after10[i]) << i;
  EXPECT_EQ(gf, 1);

  // 20: everything back to its reset value, filter size 3, then the step alone.
  p.SetSharpness(P::SHARP_STEP, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &flag, &v[7], &v[8], &v[9]);
  EXPECT_EQ(p.GetSharpness(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &gf, &g[7], &g[8], &g[9]), 20);
  // These are the resets, apart from the final 4, which is the step that method 20 takes. The
  // filter size resets to 3 and not to 0.
  const int32_t after20[] = {0, 3, 32, 112, 128, 64, 200, -1, 0, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g[i], after20[i]) << i;
  EXPECT_EQ(gf, 0);

  // 2 takes factor and filter size; the minimum only through the double form.
  const double min = 40.5;
  // The minimum of 40 is passed through the integer form, and method 2 ignores it there: the
  // reading below is the reset value 32.0.
  p.SetSharpness(P::SHARP_FACTOR, &v[0], &v[1], &v[2], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
  double gmin = 0;
  p.GetSharpnessF(&g[0], &g[1], &gmin, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g[0], 5);
  EXPECT_EQ(g[1], 7);
  EXPECT_EQ(gmin, 32.0);
  // The same method, now through the double form, does store the minimum. Factor and size are
  // null, so they drop to 0 and 3 instead of keeping the 5 and 7 of the call before.
  p.SetSharpnessF(P::SHARP_FACTOR, nullptr, nullptr, &min, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr);
  p.GetSharpness(&g[0], &g[1], &g[2], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 3);
  EXPECT_EQ(g[2], 41);  // 40.5 rounded half up

  // The integer getter rounds half up towards plus infinity, so -2.5 reads as -2. Values outside
  // the 32-bit range stop at its limits, because converting them directly would be undefined.
  const struct {
    double stored;
    int32_t read;
  } rounding[] = {{-2.5, -2}, {2.4999, 2}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}};
  for (const auto& r : rounding) {
    // Even with sharpening off the double form stores the minimum, which makes the row a test of
    // the reading alone.
    p.SetSharpnessF(P::SHARP_OFF, nullptr, nullptr, &r.stored, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
    int32_t read = 0;
    p.GetSharpness(nullptr, nullptr, &read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(read, r.read) << r.stored;
  }
}

TEST(RawReadParam, SaturationColourSpaceAndBlackLevelRefusals) {
  P p;
  // The step method takes the step and leaves the percentage: 50 is ignored, and 100 is read back
  // below.
  EXPECT_EQ(p.SetSaturation(P::SAT_STEP, 50, nullptr, 6), 0);
  EXPECT_EQ(p.SetSaturation(P::SAT_PERCENT, -1, nullptr, 0), -1);
  int32_t sat = 0, step = 0;
  EXPECT_EQ(p.GetSaturation(&sat, nullptr, &step), P::SAT_STEP);  // the method stays
  EXPECT_EQ(sat, 100);
  EXPECT_EQ(step, 6);

  const _VEKZMATRIX3 m{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  const double gamma = 2.2;
  // Matrix and gamma are given, yet colour space 0 stores the identity, 1.0 and no target.
  p.SetColorSpace(P::COLORSPACE_NONE, &m, &gamma, nullptr, nullptr);
  _VEKZMATRIX3 got{};
  double gotGamma = 0;
  // Starts as another value, so that the getter has to write CS_NONE to pass.
  VekBRawReadTypeDefine::_COLORSPACE target = VekBRawReadTypeDefine::CS_SRGB;
  p.GetColorSpace(&got, &gotGamma, &target, nullptr);
  EXPECT_EQ(gotGamma, 1.0);
  EXPECT_EQ(std::memcmp(&got, &VekZMatrix3::m_unit, sizeof(got)), 0);
  EXPECT_EQ(target, VekBRawReadTypeDefine::CS_NONE);
  // 150 stands for a method that does take the matrix. The gamma is not given and returns to 2.2,
  // not to the 1.0 stored by the call before.
  p.SetColorSpace(static_cast<P::_COLOR_SPACE>(150), &m, nullptr, nullptr, nullptr);
  p.GetColorSpace(&got, &gotGamma, nullptr, nullptr);
  EXPECT_EQ(gotGamma, 2.2);
  EXPECT_EQ(got.v[1].y, 2.0);

  const uint16_t levels[4] = {1, 2, 3, 4};
  // The method cannot work without its levels. The refusal comes before anything is stored, so the
  // default method remains.
  EXPECT_EQ(p.SetOBCorrect(P::OBCORRECT_LEVELS, nullptr), -1);
  EXPECT_EQ(p.m_OBMethod, P::OBCORRECT_DEFAULT);
  EXPECT_EQ(p.SetOBCorrect(P::OBCORRECT_LEVELS, levels), 0);
  uint16_t gotLevels[4] = {};
  EXPECT_EQ(p.GetOBCorrect(gotLevels), P::OBCORRECT_LEVELS);
  EXPECT_EQ(gotLevels[3], 4);
}

// A rising line from 0 to top, cut to whole numbers. Entry 4087 is exactly top because the divisor
// is the last index.
std::vector<uint16_t> ParamTestRamp(uint16_t top) {
  std::vector<uint16_t> t(P::kToneEntries);
  for (int32_t i = 0; i < P::kToneEntries; ++i) t[i] = static_cast<uint16_t>((static_cast<int64_t>(i) * top) / 4087);
  return t;
}

TEST(RawReadParam, ToneTablesInTheDirectAndCurveForms) {
  P p;
  const std::vector<uint16_t> ramp = ParamTestRamp(4095);
  // A count of 4087 selects the direct form, where entries are copied one for one and rescaled
  // from the given maximum to 4087.
  EXPECT_EQ(p.SetTone(P::TONE_CAMERA, ramp.data(), ramp.data(), ramp.data(), 4095, 4087), 0);
  std::vector<uint16_t> t1(P::kToneEntries), t2(P::kToneEntries), t3(P::kToneEntries);
  EXPECT_EQ(p.GetTone(t1.data(), t2.data(), t3.data()), P::TONE_CAMERA);
  // The rescaling cuts instead of rounding: entry 2044 of the ramp is 2048, and 2048 x 4087 / 4095
  // = 2043.998 becomes 2043.
  for (int32_t i = 0; i < P::kToneEntries; ++i) ASSERT_EQ(t1[i], (ramp[i] * 4087) / 4095) << i;

  // Handed back with maximum 4087 the tables stay exactly as they are.
  P again = p;
  // With equal scales the factor is exactly 1, so reading a table and setting it again does not
  // wear it down by repeated cutting.
  EXPECT_EQ(again.SetTone(P::TONE_CAMERA, t1.data(), t2.data(), t3.data(), 4087, 4087), 0);
  EXPECT_TRUE(again == p);

  // Curve form: two samples 0 and the maximum give the identity table.
  const uint16_t twoPoints[] = {0, 1000};
  const uint16_t threePoints[] = {0, 250, 1000};  // a bend at the middle: 0.25 there
  EXPECT_EQ(p.SetTone(static_cast<P::_TONE_METHOD>(10000), twoPoints, threePoints, nullptr, 1000, 2), 0);
  // A count of 2 reads two samples of each table; the third table is not given and stays.
  p.GetTone(t1.data(), t2.data(), t3.data());
  for (int32_t i = 0; i < P::kToneEntries; i += 511) EXPECT_EQ(t1[i], i) << i;
  // 0.25 x 4087 = 1021.75, rounded to 1022. The curve form rounds where the direct form cuts.
  EXPECT_EQ(t2[4087], 1022);  // two samples of threePoints, 0 and 250 of 1000: 0.25 x 4087
  EXPECT_EQ(t3[4087], (ramp[4087] * 4087) / 4095);
  EXPECT_EQ(p.SetTone(static_cast<P::_TONE_METHOD>(20001), threePoints, threePoints, threePoints, 1000, 3), 0);
  p.GetTone(t1.data(), nullptr, nullptr);
  EXPECT_EQ(t1[0], 0);
  // Entry 2044 lies half an entry past the bend, where the slope is (1 - 0.25) / 0.5 = 1.5. That
  // makes 1021.75 + 0.75 = 1022.5, right on a rounding boundary, so the expected value is computed
  // in floating point too.
  EXPECT_EQ(t1[2044], static_cast<uint16_t>(std::floor((0.25 + (0.5 / 4087) * 1.5) * 4087 + 0.5)));
  EXPECT_EQ(t1[4087], 4087);

  // Count 1 stores "no table"; other methods leave the tables.
  const P before = p;
  EXPECT_EQ(p.SetTone(P::TONE_CAMERA, ramp.data(), ramp.data(), ramp.data(), 4095, 1), 0);
  EXPECT_EQ(p.m_ToneMethod, P::TONE_NONE);
  EXPECT_EQ(std::memcmp(p.m_ToneTable, before.m_ToneTable, sizeof(p.m_ToneTable)), 0);
  // A maximum of 0 and null tables are accepted here, because a method without tables does not
  // look at them. The next test has the same maximum with a table method.
  EXPECT_EQ(p.SetTone(P::TONE_DEFAULT, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(p.m_ToneMethod, P::TONE_DEFAULT);
  EXPECT_EQ(std::memcmp(p.m_ToneTable, before.m_ToneTable, sizeof(p.m_ToneTable)), 0);
}

TEST(RawReadParam, ToneWithMaximumZeroIsRefusedAndChangesNothing) {
  P p;
  const std::vector<uint16_t> ramp = ParamTestRamp(4095);
  p.SetTone(P::TONE_CAMERA, ramp.data(), ramp.data(), ramp.data(), 4095, 4087);
  const P before = p;
  // 4087 goes through the direct form, 2 and 17 through the curve form. Both scale by the maximum,
  // so both must refuse a 0.
  for (const int32_t count : {4087, 2, 17}) {
    EXPECT_EQ(p.SetTone(static_cast<P::_TONE_METHOD>(10003), ramp.data(), ramp.data(), ramp.data(), 0, count), -1)
        << count;
    // The method is checked too: storing it before the refusal would leave 10003 paired with the
    // old tables.
    EXPECT_EQ(p.m_ToneMethod, P::TONE_CAMERA) << count;
    EXPECT_TRUE(p == before) << count;
  }
}

TEST(RawReadParam, ShadingRules) {
  const VekZCnvPolyLine curve = ParamTestCurve(0.7);
  // The curve counts separate methods that keep the stored curves (10) from those that empty them.
  // An angle of 9.0 afterwards means that the method did not touch it.
  struct Case {
    int32_t method;
    bool factor, angle, curves;
    int32_t expected;
    double factorAfter, angleAfter;
    int32_t countB, countG;  // curve points after the call (each curve held 3 before)
  };
  const Case cases[] = {
      {10, false, false, false, 10, 1.0, 9.0, 3, 3},  // factor 1.0, curves kept
      {7, true, true, true, 0, 1.0, 9.0, 0, 0},       // unknown: stored as 0, curves emptied
      {0, true, false, false, 0, 1.0, 9.0, 0, 0},
      {1, true, true, false, 1, 0.3, 9.0, 0, 0},
      {4, false, false, false, 4, 1.0, 0.0, 0, 0},    // angle 0.0 when not given
      {4, true, true, false, 4, 0.3, 0.2, 0, 0},
      {2, true, false, true, 2, 0.3, 9.0, 3, 0},      // only B given: G and R emptied
  };
  const double factor = 0.3, angle = 0.2, cw = 0.25, ch = 0.75, oldAngle = 9.0;
  for (const Case& c : cases) {
    P p;
    // Fills all three curves first, so that emptying them can be seen. The angle is then set
    // directly, since this method takes none.
    p.SetShading(P::SHADING_CURVES, nullptr, &curve, &curve, &curve, nullptr, nullptr, nullptr);
    p.m_ShadingAng = oldAngle;
    // G and R are null in every row. For method 2 that means empty and not unchanged, so a caller
    // has to pass all the curves it wants to keep.
    EXPECT_EQ(p.SetShading(static_cast<P::_SHADING_METHOD>(c.method), c.factor ? &factor : nullptr,
                           c.curves ? &curve : nullptr, nullptr, nullptr, c.angle ? &angle : nullptr, &cw, &ch),
              0);
    double f = 0, a = 0, w = 0, h = 0;
    VekZCnvPolyLine b, g, r;
    EXPECT_EQ(p.GetShading(&f, &b, &g, &r, &a, &w, &h), c.expected) << c.method;
    EXPECT_EQ(f, c.factorAfter) << c.method;
    EXPECT_EQ(a, c.angleAfter) << c.method;
    EXPECT_EQ(b.GetCount(), c.countB) << c.method;
    EXPECT_EQ(g.GetCount(), c.countG) << c.method;
    EXPECT_EQ(w, 0.25) << c.method;  // the centre is stored whatever the method
    EXPECT_EQ(h, 0.75) << c.method;
  }
}

TEST(RawReadParam, ZoomFactorRange) {
  // Both limits, 0.0001 and 40.0, belong to the range. NaN compares false with everything, so the
  // check has to ask whether the factor is inside; asking whether it is outside would let NaN
  // through.
  const struct {
    double factor;
    int16_t status;
  } cases[] = {{0.0001, 0},
               {40.0, 0},
               {2.5, 0},
               {0.00009, -1},
               {40.0001, -1},
               {0.0, -1},
               {-3.0, -1},
               {std::numeric_limits<double>::quiet_NaN(), -1},
               {std::numeric_limits<double>::infinity(), -1}};
  for (const auto& c : cases) {
    P p;
    // A known factor first, so a refused call can be seen to leave it in place.
    p.SetZoomFact(2.0);
    EXPECT_EQ(p.SetZoomFact(c.factor), c.status) << c.factor;
    EXPECT_EQ(p.GetZoomFact(), c.status == 0 ? c.factor : 2.0) << c.factor;
  }
}

TEST(RawReadParam, MethodsTakeTheirValuesAndOthersKeepTheResets) {
  P p;
  const int32_t a = 11, b = 22, c = 33;
  const double x = 0.25, y = 0.5, z = 0.75, w = 1.25;

  // A value left out is stored as 0 when the method takes values.
  p.SetTMC(P::TMC_EXPLICIT, &a, &b, nullptr);
  int32_t g1 = 0, g2 = 0, g3 = 0;
  EXPECT_EQ(p.GetTMC(&g1, &g2, &g3), P::TMC_EXPLICIT);
  EXPECT_EQ(g1, 11);
  EXPECT_EQ(g2, 22);
  EXPECT_EQ(g3, 0);
  p.SetTMC(P::TMC_OFF, &a, &b, &c);  // values only for method 2
  p.GetTMC(&g1, &g2, &g3);
  // The reset direction is 2, although a default record holds 0, as its text dump shows. Calling
  // the setter with TMC off therefore does not bring back a default record.
  EXPECT_EQ(g1, 2);
  EXPECT_EQ(g2, 0);

  p.SetBrightness(P::BRIGHTNESS_GAIN, &x, &y);
  p.SetBrightness(P::BRIGHTNESS_CAMERA, &z, &w);  // brightness reset, the KORVU factor kept
  double d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  EXPECT_EQ(p.GetBrightness(&d1, &d2), P::BRIGHTNESS_CAMERA);
  EXPECT_EQ(d1, 1.0);
  EXPECT_EQ(d2, 0.5);

  // The missing middle value becomes 30, its reset, and not 0.
  p.SetNoiseReduction(P::NR_EXPLICIT, &a, nullptr, &c);
  EXPECT_EQ(p.GetNoiseReduction(&g1, &g2, &g3), P::NR_EXPLICIT);
  EXPECT_EQ(g1, 11);
  EXPECT_EQ(g2, 30);
  EXPECT_EQ(g3, 33);
  // A method number with no values of its own is stored as it is, while both values go to their
  // resets, 0 and 30.
  p.SetICRemove(static_cast<P::_ICR_METHOD>(5), &a, &b);
  EXPECT_EQ(p.GetICRemove(&g1, &g2), 5);
  EXPECT_EQ(g1, 0);
  EXPECT_EQ(g2, 30);
  p.SetAVGC(P::AVGC_EXPLICIT, &c);
  EXPECT_EQ(p.GetAVGC(&g1), P::AVGC_EXPLICIT);
  EXPECT_EQ(g1, 33);

  p.SetContrast(P::CONTRAST_VALUES, &x, &y, &z, &a);
  p.SetContrast(P::CONTRAST_STEP, &w, &w, &w, &b);  // the step alone; nothing reset
  EXPECT_EQ(p.GetContrast(&d1, &d2, &d3, &g1), P::CONTRAST_STEP);
  EXPECT_EQ(d1, 0.25);
  EXPECT_EQ(d2, 0.5);
  EXPECT_EQ(d3, 0.75);
  EXPECT_EQ(g1, 22);

  // The null second value still ends up as 0; stored whatever the method does not mean kept when
  // absent.
  p.SetColorLimit(P::COLORLIMIT_OFF, &a, nullptr, &c, &w);  // stored whatever the method
  EXPECT_EQ(p.GetColorLimit(&g1, &g2, &g3, &d1), P::COLORLIMIT_OFF);
  EXPECT_EQ(g1, 11);
  EXPECT_EQ(g2, 0);
  EXPECT_EQ(g3, 33);
  EXPECT_EQ(d1, 1.25);
  p.SetColorClipEX(1, -4, 9);
  EXPECT_EQ(p.GetColorClipEX(&g1, &g2), 1);
  EXPECT_EQ(g1, -4);
  EXPECT_EQ(g2, 9);

  p.SetHotPixel(P::HOTPIXEL_OFF, &x, &y, &z);  // method 0 takes nothing
  // The other two calls here are switched off and drop their values. This one is on and takes all
  // four, which shows that the arguments themselves were usable.
  p.SetRotAffine(static_cast<P::_ROTAFFINE_METHOD>(1), &x, &y, &z, &w);
  p.SetUSM(P::USM_OFF, &a, &x, &y);
  EXPECT_EQ(p.GetHotPixel(&d1, &d2, &d3), P::HOTPIXEL_OFF);
  EXPECT_EQ(d1, 1.0);
  EXPECT_EQ(p.GetRotAffine(&d1, &d2, &d3, &d4), 1);
  EXPECT_EQ(d1, 0.25);
  EXPECT_EQ(d4, 1.25);
  EXPECT_EQ(p.GetUSM(&g1, &d1, &d2), P::USM_OFF);
  EXPECT_EQ(g1, 0);
  EXPECT_EQ(d1, 0.1);

  const uint16_t levels[4] = {64, 65, 66, 67};
  // The rectangle is null and must be stored as empty. The local rect starts with ones, so the 0
  // read back comes from the record.
  p.SetGPData(16, 4000, 3000, 4099, VekZBV2TypeDefine::CA_GINB, levels, 16383, nullptr, 8000, 1.5, 2.5, 3.5);
  int32_t gp[6] = {};
  VekZBV2TypeDefine::_COLORADDRESS ca = VekZBV2TypeDefine::CA_R;
  uint16_t gotLevels[4] = {};
  _VEKZRECT rect{1, 1, 1, 1};
  EXPECT_EQ(p.GetGPData(&gp[0], &gp[1], &gp[2], &gp[3], &ca, gotLevels, &gp[4], &rect, &gp[5]), 0);
  const int32_t expectedGP[6] = {16, 4000, 3000, 4099, 16383, 8000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gp[i], expectedGP[i]) << i;
  EXPECT_EQ(ca, VekZBV2TypeDefine::CA_GINB);
  EXPECT_EQ(gotLevels[2], 66);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(p.m_GPFocalLength35, 3.5);

  const VekZCnvPolyLine curve = ParamTestCurve(0.8);
  const P::_UTONE_TYPE t2 = static_cast<P::_UTONE_TYPE>(2), t3 = static_cast<P::_UTONE_TYPE>(3);
  // Each curve is paired with a type, and the types are stored even where the curve is null: the
  // first pair reads back as an empty curve of type 2.
  p.SetUTone(static_cast<P::_UTONE_METHOD>(1), 7, nullptr, t2, &curve, t3, nullptr, t2, nullptr, t3);
  uint16_t black = 0;
  VekZCnvPolyLine rgb, red;
  P::_UTONE_TYPE types[4] = {};
  EXPECT_EQ(p.GetUTone(&black, &rgb, &types[0], &red, &types[1], nullptr, &types[2], nullptr, &types[3]), 1);
  EXPECT_EQ(black, 7);
  EXPECT_EQ(rgb.GetCount(), 0);
  EXPECT_EQ(red.GetCount(), 3);
  EXPECT_EQ(types[0], 2);
  EXPECT_EQ(types[3], 3);

  const _VEKZMATRIX3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  p.SetSensor2sRGB(&m);
  _VEKZMATRIX3 got{};
  EXPECT_EQ(p.GetSensor2sRGB(&got), 0);
  EXPECT_EQ(got.v[2].x, 7.0);
  // Null takes the matrix away again, and the getter returns to reporting -1 as for a default
  // record.
  p.SetSensor2sRGB(nullptr);
  EXPECT_EQ(p.GetSensor2sRGB(&got), -1);

  VekZBuffer<_VEKZVECTOR3> table;
  table.Alloc(3)[2] = {7, 8, 9};
  p.SetFineColorControl(P::FINECOLOR_OFF, &table, &table);  // method 0 takes no table
  EXPECT_EQ(p.m_FineColorControl1.GetCount(), 0);
  // A null table empties its slot, so the two tables are independent of each other under one
  // method.
  p.SetFineColorControl(static_cast<P::_FINECOLORCONTROL_METHOD>(2), nullptr, &table);
  VekZBuffer<_VEKZVECTOR3> out1, out2;
  EXPECT_EQ(p.GetFineColorControl(&out1, &out2), 2);
  EXPECT_EQ(out1.GetCount(), 0);
  ASSERT_EQ(out2.GetCount(), 3);
  EXPECT_EQ(out2[2].z, 9.0);
  // The argument is the record's own buffer. A setter that emptied the destination before reading
  // its source would lose the three entries.
  p.SetFineColorControl(static_cast<P::_FINECOLORCONTROL_METHOD>(2), nullptr, &p.m_FineColorControl2);  // its own
  EXPECT_EQ(p.m_FineColorControl2.GetCount(), 3);

  VekZColorNonlinear nl;
  const VekZCnvPolyLine green = ParamTestCurve(0.3);
  nl.m_LineG.SetPoint(green.GetPoints(), green.GetCount(), 0);
  nl.m_FactorR = 2.0;
  p.SetNonLinearCorrection(&nl);
  EXPECT_EQ(p.GetNonLinearCorrection().m_LineG.GetCount(), 3);
  p.SetNonLinearCorrection(nullptr);  // curves emptied, values kept
  EXPECT_EQ(p.GetNonLinearCorrection().m_LineG.GetCount(), 0);
  EXPECT_EQ(p.GetNonLinearCorrection().m_FactorR, 2.0);
  p.SetTone2(P::TONE2_CURVE, &curve, &nl);
  VekZCnvPolyLine tone2;
  VekZColorNonlinear tone2nl;
  EXPECT_EQ(p.GetTone2(&tone2, &tone2nl), P::TONE2_CURVE);
  EXPECT_EQ(tone2.GetCount(), 3);
  EXPECT_EQ(tone2nl.m_FactorR, 1.0);  // method 2 takes the curve only
  // The non-linear part is taken without any curve, so the factor now changes from 1.0 to 2.0.
  p.SetTone2(P::TONE2_NONLINEAR, nullptr, &nl);
  p.GetTone2(nullptr, &tone2nl);
  EXPECT_EQ(tone2nl.m_FactorR, 2.0);
}

TEST(RawReadParam, EqualityTolerances) {
  const P base;
  // Each row makes one change to a default record, and equal says whether it stays within
  // tolerance. The tolerance is relative, so a value compared with 0 has no slack at all: even
  // 1e-300 counts as different.
  const struct {
    const char* what;
    void (*change)(P&);
    bool equal;
  } cases[] = {
      {"radius + 1e-12", [](P& p) { p.m_USMRadius += 1e-12; }, true},
      {"radius + 1e-9", [](P& p) { p.m_USMRadius += 1e-9; }, false},
      {"threshold 0 -> 1e-300", [](P& p) { p.m_USMThreshold = 1e-300; }, false},
      {"sharp minimum relative", [](P& p) { p.m_SharpMinLevel *= 1 + 1e-12; }, true},
      {"contrast + 1e-15 (exact)", [](P& p) { p.m_Contrast += 1e-15; }, false},
      {"matrix entry + 1e-12", [](P& p) { p.m_Matrix.v[0].x += 1e-12; }, true},
      {"matrix entry + 1e-6", [](P& p) { p.m_Matrix.v[2].z += 1e-6; }, false},
      {"zero column gets 1e-12", [](P& p) { p.m_Sensor2sRGB.v[1].y = 1e-12; }, false},
      {"one tone entry", [](P& p) { p.m_ToneTable[2][4000] = 1; }, false},
      {"curve point", [](P& p) { p.m_DistortionLine = ParamTestCurve(0.5); }, false},
      {"non-linear value", [](P& p) { p.m_Tone2NonLinear.m_FactorB = 1.5; }, false},
      {"camera parameter", [](P& p) { p.m_CameraParam2 = 3; }, false},
      {"GP level", [](P& p) { p.m_GPLevels[3] = 1; }, false},
      {"vector table count",
       [](P& p) {
         VekZBuffer<_VEKZVECTOR3> t;
         // The entry is all zeros, so it is the number of entries that makes the difference.
         t.Alloc(1)[0] = {0, 0, 0};
         p.SetFineColorControl(static_cast<P::_FINECOLORCONTROL_METHOD>(1), &t, nullptr);
         // The setter had to store method 1 to accept the table. Putting the method back leaves
         // the table as the only difference from the base record.
         p.m_FineColorControlMethod = P::FINECOLOR_OFF;
       },
       false},
      {"NaN gamma", [](P& p) { p.m_Gamma = std::numeric_limits<double>::quiet_NaN(); }, false},
  };
  for (const auto& c : cases) {
    P changed;
    c.change(changed);
    EXPECT_EQ(changed == base, c.equal) << c.what;
    if (c.equal) {
      // Checked the other way round as well, because a relative tolerance could depend on which
      // operand supplies the scale.
      EXPECT_TRUE(base == changed) << c.what;
    }
  }
  P nan;
  nan.m_Gamma = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);  // a NaN is never equal, not even to itself
}

TEST(RawReadParam, CopiesAreDeepButShareTheCopyPenObject) {
  P source;
  const VekZCnvPolyLine curve = ParamTestCurve(0.6);
  source.SetDistortion(static_cast<P::_DISTORTION_METHOD>(3), nullptr, &curve, nullptr, nullptr, nullptr, nullptr);
  VekZBuffer<_VEKZVECTOR3> table;
  _VEKZVECTOR3* v = table.Alloc(2);
  v[0] = {1, 2, 3};
  v[1] = {4, 5, 6};
  source.SetFineColorControl(static_cast<P::_FINECOLORCONTROL_METHOD>(1), &table, &table);
  auto* pen = ParamTestCopyPen(42);
  source.m_PixelCopyData.ReleaseAndSet(pen);
  // The record now holds the only reference. Every later count is this one plus the copies alive
  // at that moment.
  EXPECT_EQ(pen->GetRefCount(), 1);

  {
    P copy(source);
    EXPECT_EQ(copy.m_PixelCopyData.PeekContents(), pen);
    EXPECT_EQ(pen->GetRefCount(), 2);
    EXPECT_TRUE(copy == source);
    // Deep: changing the source's curve and table leaves the copy's.
    source.m_FineColorControl1[0].x = 9;
    // Replaces the source's middle height with 0.1; the copy must still read 0.6 below.
    source.m_DistortionLine = ParamTestCurve(0.1);
    EXPECT_EQ(copy.m_FineColorControl1[0].x, 1);
    EXPECT_EQ(copy.m_DistortionLine.GetCount(), 3);
    EXPECT_EQ(copy.m_DistortionLine.GetPoint(1).y, 0.6);
    EXPECT_FALSE(copy == source);

    P assigned;
    assigned = copy;
    EXPECT_EQ(pen->GetRefCount(), 3);
    EXPECT_TRUE(assigned == copy);
    // The alias makes this a true self-assignment without naming the same variable on both sides.
    // An operator that dropped its reference before taking the new one could destroy the shared
    // object here.
    P& self = assigned;
    assigned = self;  // onto itself: unchanged
    EXPECT_TRUE(assigned == copy);
    EXPECT_EQ(pen->GetRefCount(), 3);

    // Copy-pen objects compare by key: another object of the same key is equal, one of
    // another key or none is not.
    P sameKey(copy);
    // The copy gives up its share of the first table and owns a new one, so equality cannot come
    // from the same pointer.
    sameKey.m_PixelCopyData.ReleaseAndSet(ParamTestCopyPen(42));
    EXPECT_TRUE(sameKey == copy);
    P otherKey(copy);
    otherKey.m_PixelCopyData.ReleaseAndSet(ParamTestCopyPen(7));
    EXPECT_FALSE(otherKey == copy);
    P none(copy);
    none.m_PixelCopyData.ReleaseAndSet(static_cast<VekZPixelCopyMgr::VekZPixelCopyFastAccess*>(nullptr));
    // Tested from both sides: whichever operand has no table, the comparison must answer without
    // reading a key from it.
    EXPECT_FALSE(none == copy);
    EXPECT_FALSE(copy == none);
  }
  // All the copies are gone at the end of the block, including those that had swapped their table,
  // so each reference taken has been given back exactly once.
  EXPECT_EQ(pen->GetRefCount(), 1);
}

TEST(RawReadParam, RecordsSharingACopyPenObjectAreCopiedAndDroppedOnTwoThreads) {
  auto* pen = ParamTestCopyPen(5);
  P source;
  source.m_PixelCopyData.ReleaseAndSet(pen);
  // Each thread gets a record of its own, so the copy-pen object and its reference count are the
  // only things the two threads change together.
  const P a(source);
  const P b(source);
  auto work = [](const P* from) {
    for (int i = 0; i < 2000; ++i) {
      // Each round takes two references, one by construction and one by assignment, and drops both
      // at its end. Repeated 2000 times on each thread, this gives the counting many chances to
      // collide.
      P copy(*from);
      P other;
      other = copy;
      if (!(other == *from)) return;
    }
  };
  std::thread t1(work, &a);
  std::thread t2(work, &b);
  t1.join();
  t2.join();
  // Read after both joins, so no thread is still counting. The holders left are source, a and b; a
  // lost increment or decrement would leave another number, or free the table too early.
  EXPECT_EQ(pen->GetRefCount(), 3);
}

}  // namespace
