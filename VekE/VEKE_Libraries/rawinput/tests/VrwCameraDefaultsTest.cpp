// The camera's picture settings as default develop parameters: the rule tables, the entry
// checks, and each step on maker notes made in place.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekEVRWCameraDefaults.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorCIE.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

namespace {

using Velmor = VekZTiffExifVelmor;
using D = VekEVRWCameraDefaults;
using P = VekBRawReadParam;

// Levels 0 to 6 are the whole table. The offsets are not in rising order: 0, 1, 2 give -2, 0, 2,
// then 3 and 4 give the single steps and 5 and 6 the triple ones.
TEST(VrwDefaultRules, LevelOffsets) {
  const struct {
    int32_t level;
    bool has;
    int32_t offset;
  } rows[] = {{0, true, -2}, {1, true, 0}, {2, true, 2}, {3, true, -1}, {4, true, 1}, {5, true, -3}, {6, true, 3},
              {-1, false, 0}, {7, false, 0}, {300, false, 0}};
  for (const auto& r : rows) {
    // 99 is not an offset of the table, so a call that returned true without writing the offset
    // would fail the comparison below.
    int32_t offset = 99;
    EXPECT_EQ(D::LevelOffset(r.level, &offset), r.has) << r.level;
    if (r.has) {
      EXPECT_EQ(offset, r.offset) << r.level;
    }
  }
}

// Both tables cover k from -3 to 9, and a k outside gives the neutral 100 percent and 1.0, as -4
// and 10 show. Saturation is 85 + 5k up to k 3 and rises by 9 a step after that, so k 9 gives 100
// + 6 * 9 = 154. Both are neutral at k 3.
TEST(VrwDefaultRules, SaturationAndContrastByStep) {
  const struct {
    int32_t k;
    int32_t percent;
    double factor;
  } rows[] = {{-4, 100, 1.0}, {-3, 70, 0.4}, {-2, 75, 0.5}, {-1, 80, 0.6}, {0, 85, 0.7}, {1, 90, 0.8},
              {2, 95, 0.9},   {3, 100, 1.0}, {4, 109, 1.125}, {5, 118, 1.25}, {6, 127, 1.5}, {7, 136, 1.7},
              {8, 145, 1.9},  {9, 154, 2.1}, {10, 100, 1.0}};
  for (const auto& r : rows) {
    EXPECT_EQ(D::SaturationPercent(r.k), r.percent) << r.k;
    EXPECT_DOUBLE_EQ(D::ContrastFactor(r.k), r.factor) << r.k;
  }
}

// The first argument selects one of two amount tables, a for true and b for false. Steps run from
// -4 to 4, and a step outside gives 0 in either table.
TEST(VrwDefaultRules, SharpnessByStepAndIso) {
  const struct {
    int32_t step;
    int32_t a;
    int32_t b;
  } amounts[] = {{-5, 0, 0},     {-4, 0, 154},   {-3, 0, 271},   {-2, 115, 388}, {-1, 271, 543}, {0, 388, 660},
                 {1, 543, 816},  {2, 660, 972},  {3, 816, 1087}, {4, 972, 1243}, {5, 0, 0}};
  for (const auto& r : amounts) {
    EXPECT_EQ(D::SharpnessAmount(true, r.step), r.a) << r.step;
    EXPECT_EQ(D::SharpnessAmount(false, r.step), r.b) << r.step;
  }
  // The rows come in pairs around each ISO threshold, the threshold itself and the value just
  // below it, which fixes that a threshold belongs to the higher class. In these rows maxLevel is
  // 60 plus minLevel rounded up at a half: 7.5 gives 68.
  const struct {
    int32_t iso;
    double minLevel;
    int32_t maxLevel;
  } levels[] = {{6400, 20.0, 80}, {1600, 20.0, 80}, {1599, 15.0, 75}, {1000, 15.0, 75}, {999, 10.0, 70},
                {800, 10.0, 70},  {799, 7.5, 68},   {500, 7.5, 68},   {499, 2.5, 63},   {400, 2.5, 63},
                {399, 1.5, 62},   {250, 1.5, 62},   {249, 1.0, 61},   {200, 1.0, 61},   {199, 0.5, 61},
                {125, 0.5, 61},   {124, 0.0, 60},   {0, 0.0, 60}};
  for (const auto& r : levels) {
    double minLevel = -1;
    int32_t maxLevel = -1;
    D::SharpnessLevels(r.iso, &minLevel, &maxLevel);
    EXPECT_EQ(minLevel, r.minLevel) << r.iso;
    EXPECT_EQ(maxLevel, r.maxLevel) << r.iso;
  }
  // The result is mostly half the amount, rounded down: 388 gives 194 and 1087 gives 543. It does
  // not grow evenly, though: 1024 gives the same 325 as 650, and 4000 gives 1290 instead of 2000.
  const struct {
    int32_t amount;
    int32_t minus;
  } minus[] = {{0, 0}, {388, 194}, {650, 325}, {1024, 325}, {1087, 543}, {1243, 621}, {4000, 1290}};
  for (const auto& r : minus) EXPECT_EQ(D::SharpnessFactorForMinus(r.amount), r.minus) << r.amount;
}

// With p at -1 the mode is taken from the portrait flag and the program: flag 0 gives mode 0,
// program 3 gives 1, and programs 5 to 9 give 2 to 6. With any other p in the table the mode
// follows from p, and for model 4 many values also fix the offsets and add a contrast offset of 1
// or 2.
TEST(VrwDefaultRules, FinishingModes) {
  const struct {
    int32_t model;
    int16_t p;
    int32_t portrait;
    int32_t program;
    int32_t mode;
    bool fixed;
    int32_t contrast;
  } rows[] = {
      {4, -1, 0, 7, 0, false, 0},   {4, -1, 1, 5, 2, false, 0},   {4, -1, 1, 6, 3, false, 0},
      {4, -1, 1, 7, 4, false, 0},   {7, -1, 1, 8, 5, false, 0},   {4, -1, 1, 9, 6, false, 0},
      {4, -1, 1, 3, 1, false, 0},   {4, 0, 1, 0, 0, false, 0},    {4, 1, 1, 0, 1, false, 0},
      {4, 2, 1, 0, 1, true, 0},     {4, 7, 1, 0, 1, true, 0},     {4, 3, 1, 0, 1, true, 2},
      {4, 9, 1, 0, 1, true, 2},     {4, 8, 1, 0, 1, true, 1},     {4, 15, 1, 0, 1, true, 1},
      {4, 16, 1, 0, 16, true, 0},   {4, 19, 1, 0, 19, true, 0},   {4, 17, 1, 0, 17, true, 2},
      {4, 20, 1, 0, 20, false, 0},  {4, -2, 1, 0, -2, false, 0},
      // model 7: any parameter from 0 up is the finishing mode as it is
      {7, 3, 1, 0, 3, false, 0},    {7, 17, 1, 0, 17, false, 0},  {8, 9, 1, 0, 9, false, 0},
  };
  for (const auto& r : rows) {
    const auto f = D::FinishingOf(static_cast<D::Model>(r.model), r.p, r.portrait, r.program);
    EXPECT_EQ(f.mode, r.mode) << r.model << " p " << r.p;
    EXPECT_EQ(f.fixedOffsets, r.fixed) << r.model << " p " << r.p;
    EXPECT_EQ(f.contrastOffset, r.contrast) << r.model << " p " << r.p;
    // No combination in the table yields a saturation offset, so the expected value needs no
    // column of its own.
    EXPECT_EQ(f.saturationOffset, 0);
  }
}

// The elements of each column must add up to 1. Multiplied from the left as a row, the white (1,
// 1, 1) then comes out as (1, 1, 1), so a changed element must be balanced by another in its
// column. The loop relies on the matrix numbers from kF1 to kF18b being consecutive.
TEST(VrwDefaultRules, FixedMatricesKeepWhite) {
  for (int32_t which = D::kF1; which <= D::kF18b; ++which) {
    const VekZMatrix3 m = D::FixedMatrix(which);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m(0, c) + m(1, c) + m(2, c), 1.0, 1e-12) << which << " column " << c;
  }
  // This value is -179/256, which a double holds exactly, so it can be compared without a
  // tolerance. It also fixes the order of row and column, which the sums above do not name.
  EXPECT_EQ(D::FixedMatrix(D::kF18b)(1, 2), -0.69921875);
}

// ---- the operation on maker notes made in place ----

VekZTiffExifTag VrwShortTag(uint16_t number, std::vector<uint16_t> values) {
  VekZTiffExifTag t;
  t.SetSHORT(number, values.data(), static_cast<int32_t>(values.size()));
  return t;
}
VekZTiffExifTag VrwUndefTag(uint16_t number, const std::vector<uint8_t>& bytes) {
  VekZTiffExifTag t;
  t.SetUNDEFINED(number, bytes.data(), static_cast<int32_t>(bytes.size()));
  return t;
}
// Writes the high byte first, as the tables below are laid out. Negative values keep their two's
// complement pattern: -1 becomes FF FF and 5 becomes 00 05.
void VrwPut16(std::vector<uint8_t>* b, int32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

// One mode set as ModeSets writes it: the finishing mode, then five values in the order of the
// columns 1, 2, 128, 129 and 5. The tone index thus belongs to column 129, the field the curve
// tests set directly as value129.
struct VrwModeRow {
  int16_t mode;
  int16_t saturation;
  int16_t contrast;
  int16_t matrix;
  int16_t tone;
  int16_t filter;
};

// Each test starts from maker notes that pass the entry checks: a known body, tags 0x004F and
// 0x0037, and an ISO speed. Taking away any one of them makes Apply refuse, as the first test
// below shows, so a new test should change these values rather than drop them.
class VrwDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    VekZColorCIE::Init();
    Body(52530);  // model 7
    Put(VrwShortTag(0x004F, {1}));
    Put(VrwShortTag(0x0037, {0}));
    Iso(200);
  }
  // The assertion makes this a void function, as gtest requires. If it fails it leaves this helper
  // alone, and the calling test goes on with the old body.
  void Body(uint32_t id) {
    VekZTiffExifTag t;
    t.SetLONG(0x0005, id);
    ASSERT_EQ(mn.InsertOrReplaceMakerNoteTag(t, 0), 0);
  }
  void Put(const VekZTiffExifTag& tag) { ASSERT_EQ(mn.InsertOrReplaceMakerNoteTag(tag, 0), 0); }
  void Iso(uint16_t iso) {
    const VekZTiffExifTag t = VrwShortTag(34855, {iso});
    // The insertion fails while there is no Exif directory to take the tag. In that case an empty
    // directory is added and the insertion repeated. Later calls within a test find the directory
    // and simply replace the speed.
    if (mn.InsertOrReplaceExifTag(t, 0) != 0) {
      ASSERT_EQ(mn.InsertExifIFD(VekZTiffExifIFD(), 0), 0);
      ASSERT_EQ(mn.InsertOrReplaceExifTag(t, 0), 0);
    }
  }
  // Builds tag 0x021A: the column count 5, the five column numbers, the number of rows, then six
  // 16-bit values a row. One row makes 2 + 10 + 2 + 12 = 26 bytes. The column count leaves out the
  // leading mode, so a row has one value more than it says.
  void ModeSets(const std::vector<VrwModeRow>& rows) {
    std::vector<uint8_t> b;
    const int16_t columns[] = {1, 2, 128, 129, 5};
    VrwPut16(&b, 5);
    for (int16_t c : columns) VrwPut16(&b, c);
    VrwPut16(&b, static_cast<int32_t>(rows.size()));
    for (const auto& r : rows) {
      for (int32_t v : {r.mode, r.saturation, r.contrast, r.matrix, r.tone, r.filter}) VrwPut16(&b, v);
    }
    Put(VrwUndefTag(0x021A, b));
  }
  // A matrix list of n matrices, matrix i having i + 1 on its diagonal (as stored: / 8192).
  void MatrixList(int n) {
    // The count is a 32-bit number with the high byte first, of which just the lowest byte is
    // filled, so n must stay below 256. Elements 0, 4 and 8 of the nine form the diagonal. They
    // are stored as 2048 * (i + 1), which divided by 8192 gives (i + 1) / 4: 0.25, 0.5 and 0.75
    // for three matrices.
    std::vector<uint8_t> b = {0, 0, 0, static_cast<uint8_t>(n)};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 9; ++k) VrwPut16(&b, (k % 4 == 0) ? 8192 * (i + 1) / 4 : 0);
    Put(VrwUndefTag(0x021B, b));
  }
  Velmor mn;
  P param;
};

// Checks that a refused Apply has not begun to write: the record must equal its copy after each
// failure. One record serves all the cases, so a partial change would also show up in the cases
// that follow.
TEST_F(VrwDefaults, EntryChecksLeaveTheRecordUnchanged) {
  param.SetSaturation(P::SAT_STEP, 0, nullptr, 0);
  const P before(param);
  // A null record or null maker notes are refused. The second and the fourth argument may be null,
  // as the successful calls in this file show.
  EXPECT_EQ(D::Apply(nullptr, nullptr, &mn, nullptr), -1);
  EXPECT_EQ(D::Apply(&param, nullptr, nullptr, nullptr), -1);
  const struct {
    const char* what;
    void (*damage)(Velmor*);
  } cases[] = {
      {"unknown body", [](Velmor* v) {
         VekZTiffExifTag t;
         t.SetLONG(0x0005, 51000);
         v->InsertOrReplaceMakerNoteTag(t, 0);
       }},
      {"no portrait completion", [](Velmor* v) { v->SearchAndDeleteMakerNoteTag(0, 0x004F); }},
      {"no colour space", [](Velmor* v) { v->SearchAndDeleteMakerNoteTag(0, 0x0037); }},
      {"no ISO speed", [](Velmor* v) { v->SearchAndDeleteExifTag(0, 34855); }},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy, so exactly one requirement is missing at a time and the
    // fixture's notes stay intact for the success check at the end.
    Velmor damaged(mn);
    c.damage(&damaged);
    EXPECT_EQ(D::Apply(&param, nullptr, &damaged, nullptr), -1) << c.what;
    EXPECT_TRUE(param == before) << c.what;
    EXPECT_FALSE(D::Applies(&damaged)) << c.what;
  }
  EXPECT_FALSE(D::Applies(nullptr));
  EXPECT_TRUE(D::Applies(&mn));
  // The same record and the undamaged notes succeed and do change the record. Without this the
  // refusals above could come from something the cases have in common.
  EXPECT_EQ(D::Apply(&param, nullptr, &mn, nullptr), 0);
  EXPECT_FALSE(param == before);
}

TEST_F(VrwDefaults, WhiteBalanceFromATemperature) {
  // Without a calculator the temperature gives gains of 1.0, set with method 2.
  const double k = 4000, t = 0.001;
  param.SetWhiteBalance(P::WB_TEMPERATURE, nullptr, nullptr, &k, &t);
  ASSERT_EQ(D::Apply(&param, nullptr, &mn, nullptr), 0);
  double r = 0, b = 0;
  EXPECT_EQ(param.GetWhiteBalance(&r, &b, nullptr, nullptr), P::WB_GAINS);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(b, 1.0);
  // Another method is kept.
  const double r0 = 1.7, b0 = 1.3;
  P other;
  other.SetWhiteBalance(P::WB_GAINS_ON_ASSHOT, &r0, &b0, nullptr, nullptr);
  ASSERT_EQ(D::Apply(&other, nullptr, &mn, nullptr), 0);
  // r and b still hold 1.0 from the read above, so finding 1.7 shows that this record's own gain
  // was kept and read back.
  EXPECT_EQ(other.GetWhiteBalance(&r, &b, nullptr, nullptr), P::WB_GAINS_ON_ASSHOT);
  EXPECT_EQ(r, 1.7);
}

// Traces the step to a percentage by way of k, which starts at step + 4. Without a set, step 0
// gives k 4 and 109 percent, and step -1 gives k 3 and 100. Level 2 adds 2, so k 6 gives 127;
// level 0 takes 2 away, so k 2 gives 95. Offsets of 3 either way, levels outside the table, and
// the later body leave k as it was.
TEST_F(VrwDefaults, SaturationStepsWithAndWithoutModeSets) {
  const struct {
    const char* what;
    int32_t step;
    bool withSet;
    int16_t level;
    int32_t model;  // 7 or 8
    int32_t percent;
  } rows[] = {
      {"no set, step 0", 0, false, 0, 7, 109},
      {"no set, step -1", -1, false, 0, 7, 100},
      {"level 2 raises by 2", 0, true, 2, 7, 127},
      {"level 0 lowers by 2", 0, true, 0, 7, 95},
      {"level 3 lowers by 1", 0, true, 3, 7, 100},
      {"level 5 (-3) leaves k", 0, true, 5, 7, 109},
      {"level 6 (+3) leaves k", 0, true, 6, 7, 109},
      {"negative level", 0, true, -1, 7, 109},
      {"level beyond the table", 0, true, 9, 7, 109},
      {"level 2, later body", 0, true, 2, 8, 109},
  };
  for (const auto& r : rows) {
    // This setting is static, so it belongs to the process and not to the fixture. It is put back
    // to 0 after the loop so that the following tests run without it.
    Velmor::SetValidZB638(1);
    Body(r.model == 8 ? 52580 : 52530);
    if (r.withSet) {
      ModeSets({{0, r.level, 1, 0, 0, 0}});
    } else {
      // The maker notes are shared by all rows, so a set left by an earlier row must be removed
      // for the rows to stay independent of their order.
      mn.SearchAndDeleteMakerNoteTag(0, 0x021A);
    }
    P p;
    // For both bodies used here a camera parameter of 0 is finishing mode 0 directly, which
    // matches the mode of the set written above.
    p.SetCameraParam(0);
    p.SetSaturation(P::SAT_STEP, 0, nullptr, r.step);
    ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0) << r.what;
    int32_t percent = -1;
    // The record came in with a step and must leave with a percentage: Apply replaces the method
    // as well as the value.
    EXPECT_EQ(p.GetSaturation(&percent, nullptr, nullptr), P::SAT_PERCENT) << r.what;
    EXPECT_EQ(percent, r.percent) << r.what;
  }
  Velmor::SetValidZB638(0);
}

// Gives one record several settings at once and checks that each is converted or kept by itself:
// sharpness, contrast, colour limit and brightness.
TEST_F(VrwDefaults, SharpnessContrastLimitAndBrightness) {
  Iso(1600);
  Put(VrwShortTag(0x0200, {64, 64, 64, 64}));
  P p;
  p.SetCameraParam(0);
  p.SetSharpness(P::SHARP_STEP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, std::vector<int32_t>{2}.data());
  const double one = 1.0, korvu = 0.25;
  p.SetBrightness(P::BRIGHTNESS_GAIN, &one, &korvu);
  p.SetColorClipEX(1, 40, 90);
  const int32_t contrastStep = 1;
  p.SetContrast(P::CONTRAST_STEP, nullptr, nullptr, nullptr, &contrastStep);
  ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0);

  int32_t factor, filter, maxLevel, nr, high, dot, minus, anti;
  double minLevel;
  uint8_t autoNoise;
  EXPECT_EQ(p.GetSharpnessF(&factor, &filter, &minLevel, &maxLevel, &nr, &high, &dot, &autoNoise, &minus, &anti,
                            nullptr),
            11);
  // Model 7, finishing mode 0: table A.
  EXPECT_EQ(factor, 660);
  EXPECT_EQ(filter, 5);
  // The two levels follow from the ISO speed set at the start of the test: 1600 is exactly on the
  // threshold of the highest class. The 200 from SetUp would give 1.0 and 61.
  EXPECT_EQ(minLevel, 20.0);
  EXPECT_EQ(maxLevel, 80);
  EXPECT_EQ(nr, 256);
  EXPECT_EQ(high, -128);
  EXPECT_EQ(dot, 1);
  EXPECT_EQ(autoNoise, 0);
  // Derived from the factor: half of 660 would be 330, but amounts in this range are held at 325.
  EXPECT_EQ(minus, 325);
  EXPECT_EQ(anti, 64);

  // The contrast step is used up and the method returns to the default, because the contrast is
  // carried on as a curve. Leaving the step in place as well would state the contrast twice.
  EXPECT_EQ(p.GetContrast(nullptr, nullptr, nullptr, nullptr), P::CONTRAST_DEFAULT);
  int32_t low = 0, hi = 0;
  EXPECT_EQ(p.GetColorLimit(&low, &hi, nullptr, nullptr), 2);
  EXPECT_EQ(low, 40);
  EXPECT_EQ(hi, 90);

  double brightness = 0, second = 0;
  EXPECT_EQ(p.GetBrightness(&brightness, &second), P::BRIGHTNESS_BOTH);
  // The gain of 1.0 is changed by Apply, while the second brightness value passes through
  // untouched. The method afterwards says that both values count.
  EXPECT_NEAR(brightness, 0.984371184, 1e-9);
  EXPECT_EQ(second, 0.25);

  // Step 5 lies outside both tables.
  P q;
  q.SetCameraParam(3);
  q.SetSharpness(P::SHARP_STEP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, std::vector<int32_t>{5}.data());
  ASSERT_EQ(D::Apply(&q, nullptr, &mn, nullptr), 0);
  EXPECT_EQ(q.GetSharpnessF(&factor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
            11);
  // The factor is 0 whichever of the two tables the finishing mode selects, so this check does not
  // depend on that choice.
  EXPECT_EQ(factor, 0);
}

// Colour spaces 1 and 101 take the camera's first matrix and 102 the second; 0 and 2 are left as
// they are. In the changed rows a gamma of 2.2 becomes 1.0, except with tone method 20001, where
// 2.2 is kept.
TEST_F(VrwDefaults, ColourSpaceMatrices) {
  VekZMatrix3 m1, m2;
  mn.GetColorMatrix(&m1, &m2);
  const struct {
    const char* what;
    int32_t cs;
    int32_t tone;
    bool changed;
    bool second;
    int32_t code;
    double gamma;
  } rows[] = {
      {"101 takes m1", 101, 999, true, false, 0, 2.2 / 2.2},
      {"102 takes m2", 102, 999, true, true, 1, 1.0},
      {"1 takes the camera's", 1, 999, true, false, 0, 1.0},
      {"tone 20001 keeps the gamma", 101, 20001, true, false, 0, 2.2},
      {"0 is left", 0, 999, false, false, 0, 0},
      {"2 is left", 2, 999, false, false, 0, 0},
  };
  for (const auto& r : rows) {
    P p;
    p.SetCameraParam(0);
    const double gamma = 2.2;
    p.SetColorSpace(static_cast<P::_COLOR_SPACE>(r.cs), &VekZMatrix3::m_unit, &gamma, nullptr, nullptr);
    const uint16_t table[P::kToneEntries] = {};
    p.SetTone(static_cast<P::_TONE_METHOD>(r.tone), table, table, table, 4087, 0);
    // Apply works in place, so the state to compare the unchanged rows with must be copied
    // beforehand.
    const P before(p);
    ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0) << r.what;
    VekZMatrix3 m;
    double g = 0;
    VekBRawReadTypeDefine::_COLORSPACE target;
    const int32_t method = p.GetColorSpace(&m, &g, &target, nullptr);
    if (!r.changed) {
      // g starts at 0 and g0 at -1 on purpose: if neither getter wrote a gamma, the two would
      // differ and the comparison would fail instead of passing by accident.
      double g0 = -1;
      EXPECT_EQ(method, before.GetColorSpace(nullptr, &g0, nullptr, nullptr)) << r.what;
      EXPECT_EQ(g, g0) << r.what;
      continue;
    }
    EXPECT_EQ(method, 2) << r.what;
    EXPECT_EQ(target, r.code) << r.what;
    EXPECT_DOUBLE_EQ(g, r.gamma) << r.what;
    const VekZMatrix3& want = r.second ? m2 : m1;
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m.At(k), want.At(k)) << r.what << " " << k;
  }
}

// The index of a mode set picks a matrix from the list, and the camera's own matrix is used if the
// index lies outside. With three matrices 0 and 2 are the ends of the valid range, 3 is the first
// one beyond, and the negative values check that the index is also tested from below.
TEST_F(VrwDefaults, ModeSetMatrixIndexes) {
  VekZMatrix3 m1, m2;
  mn.GetColorMatrix(&m1, &m2);
  MatrixList(3);
  const struct {
    int16_t index;
    int listed;  // -1: the camera's matrix
  } rows[] = {{0, 0}, {2, 2}, {3, -1}, {-1, -1}, {-32768, -1}};
  for (const auto& r : rows) {
    ModeSets({{0, 1, 1, r.index, 0, 0}});
    P p;
    p.SetCameraParam(0);
    const double gamma = 2.2;
    p.SetColorSpace(static_cast<P::_COLOR_SPACE>(101), &VekZMatrix3::m_unit, &gamma, nullptr, nullptr);
    ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0);
    VekZMatrix3 m;
    p.GetColorSpace(&m, nullptr, nullptr, nullptr);
    // Expected diagonal of the listed matrix: index 2 gives 3 / 4 = 0.75. Comparing one element is
    // enough to tell the matrices apart, as each has its own diagonal value.
    const double diagonal = r.listed < 0 ? m1(0, 0) : (r.listed + 1) / 4.0;
    EXPECT_DOUBLE_EQ(m(0, 0), diagonal) << r.index;
  }
}

TEST_F(VrwDefaults, FinishingModeEighteenUsesTheFixedMatrix) {
  // Model 4 (p = 18 keeps mode 18 with fixed offsets): F18a, and the first mode set is
  // taken (its saturation level then does not apply: fixed offsets).
  Body(52430);
  // A list with a matching index 0 is present, so a listed matrix could be taken here. The test
  // shows that the fixed matrix of this finishing mode goes before it.
  MatrixList(1);
  ModeSets({{5, 2, 1, 0, 0, 0}});
  P p;
  p.SetCameraParam(18);
  const double gamma = 2.2;
  p.SetColorSpace(static_cast<P::_COLOR_SPACE>(101), &VekZMatrix3::m_unit, &gamma, nullptr, nullptr);
  ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0);
  VekZMatrix3 m;
  p.GetColorSpace(&m, nullptr, nullptr, nullptr);
  const VekZMatrix3 f = D::FixedMatrix(D::kF18a);
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m.At(k), f.At(k)) << k;
}

// ---- tone curves ----

TEST(VrwToneCurves, CameraCurveChoices) {
  D::CameraValues camera;
  // A falling table: 255 for the first 16 entries and 0 for the last 16. Its first point is 1.0,
  // where a rising curve starts at 0, so the checks below can tell which one was used.
  for (int i = 0; i < 4096; ++i) camera.toneTable[i] = static_cast<uint8_t>(255 - i / 16);
  camera.hasToneTable = true;
  camera.vividTables.Alloc(3);
  camera.vividTables[0].Alloc(256);
  camera.vividTables[1].Alloc(256);
  for (int i = 0; i < 256; ++i) camera.vividTables[1][i] = static_cast<uint8_t>(i);
  camera.vividTables[2].Alloc(1);
  camera.vividTables[2][0] = 77;
  D::ModeSet set = {0, 0, 0, 0, 0, 1, 0, 0, 0};

  VekZCnvPolyLine t;
  // Older tables: the vivid table of the set's tone index.
  ASSERT_TRUE(D::CameraToneCurve(camera, 0, &set, &t));
  // The number of points shows the source: 256 for a vivid table, 4096 for the tone table. The x
  // values are spread so that the last entry lies at 1.0 whatever the length.
  EXPECT_EQ(t.GetCount(), 256);
  EXPECT_DOUBLE_EQ(t.GetPoints()[255].x, 1.0);
  // A vivid table of one value, or an index outside the list: the tone table.
  for (int16_t index : {2, 3, -1}) {
    // Index 2 finds the table with a single value, 3 lies just past the three tables and -1 before
    // them. None of these may fail: the call still succeeds and falls back to the tone table.
    set.value129 = index;
    ASSERT_TRUE(D::CameraToneCurve(camera, 0, &set, &t)) << index;
    EXPECT_EQ(t.GetCount(), 4096) << index;
    EXPECT_DOUBLE_EQ(t.GetPoints()[0].y, 1.0) << index;
  }
  // Newer tables.
  camera.newerToneTables = true;
  // With newer tables the old tone table is no longer a fallback, although it is still present:
  // entry 100 would give 249 / 255 there, while the identity gives 100 / 4095.
  EXPECT_TRUE(D::CameraToneCurve(camera, 5, nullptr, &t));
  EXPECT_EQ(t.GetCount(), 4096);  // not readable: identity
  EXPECT_DOUBLE_EQ(t.GetPoints()[100].y, 100 / 4095.0);
  camera.compressedRead = true;
  camera.compressedTables.Alloc(3);
  camera.compressedTables[0].Alloc(4096);
  camera.compressedTables[1].Alloc(4096);
  camera.compressedTables[2].Alloc(100);  // too short to be a table
  for (int i = 0; i < 4096; ++i) {
    // Each compressed table holds one constant, so a single point is enough to identify it: 10 /
    // 255 for the first, 20 / 255 for the second.
    camera.compressedTables[0][i] = 10;
    camera.compressedTables[1][i] = 20;
  }
  for (int i = 0; i < 100; ++i) camera.compressedTables[2][i] = 30;
  // Without a set the finishing mode chooses: 0 takes the first table and 5 the second. With a set
  // its tone index decides, so mode 0 with index 1 gives the second table. Index 7, index -1 and
  // the short table 2 all end at the identity.
  const struct {
    int32_t finishing;
    int16_t tone;  // -100: no set
    double y;
  } rows[] = {{0, -100, 10 / 255.0}, {5, -100, 20 / 255.0}, {0, 1, 20 / 255.0}, {0, 7, 100 / 4095.0},
              {0, -1, 100 / 4095.0}, {0, 2, 100 / 4095.0}};
  for (const auto& r : rows) {
    set.value129 = r.tone;
    // The value -100 is a marker of this table, not a tone index: it makes the call without a set.
    ASSERT_TRUE(D::CameraToneCurve(camera, r.finishing, r.tone == -100 ? nullptr : &set, &t));
    ASSERT_EQ(t.GetCount(), 4096);
    EXPECT_DOUBLE_EQ(t.GetPoints()[100].y, r.y) << r.finishing << " " << r.tone;
  }
}

TEST_F(VrwDefaults, ContrastCarriedByCurves) {
  // Version 3 without compressed tables: the identity as second tone curve; the contrast
  // curve as the all-channel user curve.
  Put([] {
    VekZTiffExifTag t;
    const uint8_t v[4] = {3, 0, 0, 0};
    t.SetBYTE(0x0000, v, 4);
    return t;
  }());
  // The record carries no tone tables of its own, so the contrast itself becomes the user curve.
  // Step 0 means k 4 and thus a factor of 1.125.
  P p;
  p.SetCameraParam(0);
  const int32_t step = 0;
  p.SetContrast(P::CONTRAST_STEP, nullptr, nullptr, nullptr, &step);
  ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0);
  VekZCnvPolyLine t;
  EXPECT_EQ(p.GetTone2(&t, nullptr), P::TONE2_CURVE);
  EXPECT_EQ(t.GetCount(), 4096);
  uint16_t level = 9;
  VekZCnvPolyLine all, red;
  P::_UTONE_TYPE typeAll, typeR, typeG, typeB;
  EXPECT_EQ(p.GetUTone(&level, &all, &typeAll, &red, &typeR, nullptr, &typeG, nullptr, &typeB), 1);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(typeAll, 0);
  EXPECT_EQ(typeR, 1);
  // The contrast curve has 4087 points, one fewer than the 4088 of a curve made from the record's
  // tables further down.
  EXPECT_EQ(all.GetCount(), 4087);

  // Tone method 11999 with factor 1.0 (k = 3: step -1): each user curve is its table
  // scaled to 0..1, the third table in red and the first in blue.
  std::vector<uint16_t> t1(P::kToneEntries), t2(P::kToneEntries), t3(P::kToneEntries);
  // Three tables that cannot be mistaken for each other: at entry 1000 they hold 1000, 500 and
  // 3087. A swap of the channels would therefore show in the comparisons.
  for (int i = 0; i < P::kToneEntries; ++i) {
    t1[i] = static_cast<uint16_t>(i);
    t2[i] = static_cast<uint16_t>(i / 2);
    t3[i] = static_cast<uint16_t>(4087 - i);
  }
  P q;
  q.SetCameraParam(0);
  q.SetTone(P::TONE_CAMERA, t1.data(), t2.data(), t3.data(), 4087, 4087);
  const int32_t minusOne = -1;
  q.SetContrast(P::CONTRAST_STEP, nullptr, nullptr, nullptr, &minusOne);
  ASSERT_EQ(D::Apply(&q, nullptr, &mn, nullptr), 0);
  VekZCnvPolyLine r, g, b;
  EXPECT_EQ(q.GetUTone(nullptr, nullptr, &typeAll, &r, &typeR, &g, &typeG, &b, &typeB), 1);
  EXPECT_EQ(typeAll, 0);
  ASSERT_EQ(r.GetCount(), 4088);
  // The indexes are both ends, a point beside the start and two inside. At 1000 red must give 3087
  // / 4087 and blue 1000 / 4087.
  for (int i : {0, 1, 1000, 2043, 4087}) {
    EXPECT_NEAR(r.Convert(i / 4087.0, 0), t3[i] / 4087.0, 1e-12) << i;
    EXPECT_NEAR(g.Convert(i / 4087.0, 0), t2[i] / 4087.0, 1e-12) << i;
    EXPECT_NEAR(b.Convert(i / 4087.0, 0), t1[i] / 4087.0, 1e-12) << i;
  }
}

// The curves a record carries after the curve step, in a form that compares exactly.
struct VrwStepCurves {
  std::vector<double> values;  // per curve: count, then x, y of every point, then samples
  int32_t toneMethod = 0;
  int32_t utoneMethod = 0;
};

// Flattens a curve into plain numbers so that two can be compared with ==. The count goes first,
// so an empty curve still leaves a trace and the points after it can be assigned to their curve.
void VrwAppend(const VekZCnvPolyLine& c, std::vector<double>* out) {
  out->push_back(c.GetCount());
  for (int32_t i = 0; i < c.GetCount(); ++i) {
    out->push_back(c.GetPoint(i).x);
    out->push_back(c.GetPoint(i).y);
  }
  // Sampling checks the conversion as well as the points, since two curves with equal points could
  // still interpolate differently. The arguments -0.1 and 1.2 cover the behaviour outside 0 to 1,
  // and 0.0001 the stretch right after the start.
  for (double x : {-0.1, 0.0, 0.0001, 0.25, 0.461, 0.5, 0.999, 1.0, 1.2}) out->push_back(c.Convert(x, 0));
}

// Reads back the second tone curve and the four user curves. The two methods stay in fields of
// their own, so that a mismatch there is reported separately from the long list of values.
VrwStepCurves VrwCurvesOf(const P& p) {
  VrwStepCurves r;
  VekZCnvPolyLine t, all, red, green, blue;
  r.toneMethod = p.GetTone2(&t, nullptr);
  P::_UTONE_TYPE types[4];
  r.utoneMethod = p.GetUTone(nullptr, &all, &types[0], &red, &types[1], &green, &types[2], &blue, &types[3]);
  for (const VekZCnvPolyLine* c : {&t, &all, &red, &green, &blue}) VrwAppend(*c, &r.values);
  for (P::_UTONE_TYPE type : types) r.values.push_back(type);
  return r;
}

TEST(VrwToneCurves, SharedContrastCurvesEqualCurvesMadeAnew) {
  // Both branches of the step (the record's tables through the contrast curve, or the
  // contrast curve itself) for every factor of the table and two outside it, each factor
  // asked for twice; the curves made once a process against curves made for each record.
  std::vector<uint16_t> t1(P::kToneEntries), t2(P::kToneEntries), t3(P::kToneEntries);
  for (int i = 0; i < P::kToneEntries; ++i) {
    t1[i] = static_cast<uint16_t>(i);
    // Scatters the values over 0 to 4087 without order, entry 1 for example giving 7919 - 4088 =
    // 3831. Such a table would expose curves that are evaluated at slightly different places,
    // which a smooth ramp could hide.
    t2[i] = static_cast<uint16_t>((i * 7919) % 4088);
    t3[i] = static_cast<uint16_t>(4087 - i / 3);
  }
  D::CameraValues camera;
  camera.hasToneTable = true;
  for (int i = 0; i < 4096; ++i) camera.toneTable[i] = static_cast<uint8_t>((i * 255) / 4095);
  std::vector<double> factors;
  for (int k = -3; k <= 9; ++k) factors.push_back(D::ContrastFactor(k));
  factors.push_back(0.83);
  // A store of curves keyed by a float would take this factor for 1.0, which is in the list
  // through k 3, and hand out the wrong curve. The key must therefore keep full double precision.
  factors.push_back(1.0 + 1e-12);  // beside 1.0, and equal to it in single precision

  // Makes a fresh pair of records for each call, so nothing but the shared curves can pass from
  // one call to the next. Sharing is a process-wide switch and is turned on again before
  // returning; the last part of this test and any later code depend on that.
  const auto step = [&](double f, bool tables, bool share) {
    P old;
    if (tables) old.SetTone(P::TONE_CAMERA, t1.data(), t2.data(), t3.data(), 4087, 4087);
    P p(old);
    D::SetShareContrastCurves(share);
    D::ApplyToneCurves(&p, old, camera, f, 0, nullptr);
    D::SetShareContrastCurves(true);
    return VrwCurvesOf(p);
  };
  for (bool tables : {false, true}) {
    // In the first round a shared curve may still have to be made; in the second it has been asked
    // for before. Both must give the same result as a curve made anew.
    for (int round = 0; round < 2; ++round) {
      for (double f : factors) {
        const VrwStepCurves anew = step(f, tables, false);
        const VrwStepCurves shared = step(f, tables, true);
        EXPECT_EQ(shared.toneMethod, anew.toneMethod);
        EXPECT_EQ(shared.utoneMethod, anew.utoneMethod);
        EXPECT_EQ(shared.values, anew.values) << "factor " << f << (tables ? " with tables" : "") << " round " << round;
      }
    }
  }

  // A record's curve changed afterwards leaves the curve the next record is given alone.
  const VrwStepCurves before = step(1.25, false, false);
  {
    P old;
    P p(old);
    D::ApplyToneCurves(&p, old, camera, 1.25, 0, nullptr);
    VekZCnvPolyLine all;
    P::_UTONE_TYPE type;
    ASSERT_EQ(p.GetUTone(nullptr, &all, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // At least two points are needed because the x values below are divided by the number of
    // points less one.
    ASSERT_GE(all.GetCount(), 2);
    std::vector<_VEKZVECTOR2> flat(static_cast<size_t>(all.GetCount()));
    // A flat line at 0.5 with x spread evenly from 0 to 1, clearly different from a contrast
    // curve, so any leak into the shared one would show.
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = {i / double(flat.size() - 1), 0.5};
    // Changes the curve obtained from the record in place. If the record or the shared store still
    // used the same points, this write would reach them.
    ASSERT_EQ(all.SetPoint(flat.data(), all.GetCount(), 0), 0);
    VekZCnvPolyLine own;
    ASSERT_EQ(p.GetUTone(nullptr, &own, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(own.SetPoint(flat.data(), own.GetCount(), 0), 0);
    // The second way to touch the curve: a changed copy is set back into the record. The record
    // may take it over, but the next record must not see it.
    ASSERT_EQ(p.SetUTone(P::_UTONE_METHOD(1), 0, &own, type, nullptr, P::_UTONE_TYPE(1), nullptr,
                         P::_UTONE_TYPE(1), nullptr, P::_UTONE_TYPE(1)),
              0);
  }
  // A new record asks for the shared curve of the same factor after both changes and must get the
  // untouched one, equal value for value to the reference.
  EXPECT_EQ(step(1.25, false, true).values, before.values);
}

TEST_F(VrwDefaults, VividCountBeyondItsTablesIsNotRead) {
  // Tag 0x0403 promising five tables of no values: the set's tone index 1 finds none and
  // the tone table (here missing: the identity) is used.
  Put(VrwUndefTag(0x0403, {0, 0, 0, 0, 0, 0, 0, 5}));
  // The set has finishing mode 0, which matches the camera parameter below, and tone index 1. That
  // index is within the five tables announced but has no data behind it, so the count alone must
  // not be relied on.
  ModeSets({{0, 1, 1, 0, 1, 0}});
  P p;
  p.SetCameraParam(0);
  const int32_t step = 0;
  p.SetContrast(P::CONTRAST_STEP, nullptr, nullptr, nullptr, &step);
  ASSERT_EQ(D::Apply(&p, nullptr, &mn, nullptr), 0);
  VekZCnvPolyLine t;
  EXPECT_EQ(p.GetTone2(&t, nullptr), P::TONE2_CURVE);
  // 4096 points is the length of the tone table and of the identity that stands in for it here.
  EXPECT_EQ(t.GetCount(), 4096);
}

}  // namespace
