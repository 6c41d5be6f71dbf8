// The develop record written into the line developer's block (SetToVekFDevelopParam): a
// table of record settings against the block fields they reach, on blocks holding the
// developer's defaults; the tone-table compositions against a direct model; the refusal of a
// shading curve the block cannot hold; and the record's text dump against a golden text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekFDevelop.h"
#include "VekFDevelopParam.h"
#include "VekZStringEx2.h"

namespace rawreadparamdeveloptest {

// Returned by value, so each test gets its own block to spoil before the record is written into
// it, and no change leaks from one test into another.
_VekFDevelopParam DefaultBlock() {
  _VekFDevelopParam b;
  VekFDevelop::MakeDefaultParamStatic(&b);
  return b;
}

// Compares the nine elements by flat index, so the layout of rows and columns does not matter
// here. The checks are non-fatal, so one run reports every element that differs. A tolerance of 0
// demands exact equality.
void ExpectMatrixNear(const VekZMatrix3& got, const VekZMatrix3& want, double tolerance = 1e-12) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.At(k), want.At(k), tolerance) << "element " << k;
}

// Builds a matrix that is not symmetric, so a product taken in the wrong order or a transposed
// operand gives other numbers. The 0.7 comes off elements 0, 4 and 8: with a = 0.5 those are -0.2,
// 0.2 and 0.6, while element 1 is 0.6 and element 3 is 0.8.
VekZMatrix3 TestMatrix(double a) {
  VekZMatrix3 m;
  for (int k = 0; k < 9; ++k) m.At(k) = a + 0.1 * k - (k % 4 == 0 ? 0.7 : 0.0);
  return m;
}

VekBRawReadCurve Curve(std::vector<_VEKZVECTOR2> points) {
  VekBRawReadCurve c;
  c.SetPoint(points.data(), static_cast<int32_t>(points.size()), 0);
  return c;
}

}  // namespace rawreadparamdeveloptest

using rawreadparamdeveloptest::Curve;
using rawreadparamdeveloptest::DefaultBlock;
using rawreadparamdeveloptest::ExpectMatrixNear;
using rawreadparamdeveloptest::TestMatrix;

// A default record changes only what its default methods govern.
TEST(ParamToDevelopBlock, DefaultRecordChangesOnlyItsOwnFields) {
  const VekBRawReadParam record;
  _VekFDevelopParam block = DefaultBlock();
  // The fields which a default record resets get non-zero values first, otherwise a reset could
  // not be told from a field left alone. The snapshot is taken after this, so it holds these
  // values too.
  block.shading.green_count = 2;
  block.noise_cut[0] = 9;
  block.noise_cut[3] = 9;
  block.ol_noise_cut = 1;
  block.diag_mode = 5;
  block.half_resolution = 4;
  const _VekFDevelopParam before = block;
  // Fatal on failure, because the checks that follow describe a block that was written.
  ASSERT_EQ(record.SetToVekFDevelopParam(&block), 0);
  EXPECT_EQ(block.shading.green_count, 0) << "shading method 0";
  EXPECT_EQ(block.noise_cut[0], 0) << "NR off";
  EXPECT_EQ(block.noise_cut[3], 0) << "ICR off";
  EXPECT_EQ(block.ol_noise_cut, 0);
  EXPECT_EQ(block.diag_mode, 0);
  EXPECT_EQ(block.half_resolution, 1);
  // Colour space 1 with the identity saturation: one identity matrix added, gamma left.
  EXPECT_EQ(block.matrix_count, 1);
  // Tolerance 0: with no matrix in the block there is nothing to multiply, so the identity must
  // arrive bit for bit.
  ExpectMatrixNear(block.matrices[0], VekZMatrix3::m_unit, 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(block.output_gamma[c], before.output_gamma[c]);
  // Left: TMC (method 1), demosaic (1000), DC (1000), white balance and brightness (1),
  // sharpness (1), AVGC (1), tone (999), colour clipping (0), the non-linear curves.
  EXPECT_EQ(std::memcmp(&block.tmc, &before.tmc, sizeof block.tmc), 0);
  EXPECT_EQ(block.develop_method, before.develop_method);
  EXPECT_EQ(block.refine_count, before.refine_count);
  EXPECT_EQ(block.nr_level, before.nr_level);
  // Compared with plain numbers rather than the snapshot, so these lines also pin the developer's
  // own defaults: unit gains and white levels of 65535.
  EXPECT_EQ(block.red_gain, 1.0);
  EXPECT_EQ(block.blue_gain, 1.0);
  EXPECT_EQ(block.brightness, 1.0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(block.white_level[c], 65535);
  EXPECT_EQ(block.sharp_amount, before.sharp_amount);
  EXPECT_EQ(block.sharp_min_level, before.sharp_min_level);
  EXPECT_EQ(block.sharp_ycc, before.sharp_ycc);
  EXPECT_EQ(block.dot_gain_on, before.dot_gain_on);
  EXPECT_EQ(block.use_tone_tables, 0);
  EXPECT_EQ(block.color_clip, before.color_clip);
  EXPECT_FALSE(block.nonlinear.HasCurves());
  // With a matrix already in the block, colour space 1 multiplies it by the identity.
  _VekFDevelopParam withMatrix = DefaultBlock();
  // Two different matrices, so that a count reset to 1, a swap, or a matrix replaced by the
  // identity would each show.
  withMatrix.matrix_count = 2;
  withMatrix.matrices[0] = TestMatrix(0.3);
  withMatrix.matrices[1] = TestMatrix(-0.2);
  ASSERT_EQ(record.SetToVekFDevelopParam(&withMatrix), 0);
  EXPECT_EQ(withMatrix.matrix_count, 2);
  ExpectMatrixNear(withMatrix.matrices[0], TestMatrix(0.3));
  ExpectMatrixNear(withMatrix.matrices[1], TestMatrix(-0.2));
  EXPECT_EQ(record.SetToVekFDevelopParam(nullptr), -1);
}

// Record settings against the block fields they reach, each on a block of the developer's
// defaults prepared by the case.
TEST(ParamToDevelopBlock, SettingsAgainstTheirBlockFields) {
  using Block = _VekFDevelopParam;
  using Record = VekBRawReadParam;
  // One row of the table: set may change both the record and the block before the write, while
  // check sees the block afterwards and cannot alter it.
  struct Case {
    const char* name;
    std::function<void(Record&, Block&)> set;
    std::function<void(const Block&)> check;
  };
  // These matrices are captured by value in the lambdas that need them, so set and check work from
  // the same numbers without sharing state.
  const VekZMatrix3 m = TestMatrix(0.25);
  const VekZMatrix3 camera = TestMatrix(-0.5);
  VekZMatrix3 third;  // saturation 0: every entry 1/3
  for (int k = 0; k < 9; ++k) third.At(k) = 1.0 / 3.0;
  const Case cases[] = {
      {"TMC 0", [](Record& r, Block&) { r.m_TMCMethod = Record::TMC_OFF; },
       [](const Block& b) {
         // The block has its own numbering: the record's 0 becomes 2 here, not 0. The default
         // block holds 3, as the shading refusal test further down shows, so the change is
         // visible.
         EXPECT_EQ(b.tmc.method, 2);
         EXPECT_EQ(b.tmc.fact, 0);
         EXPECT_EQ(b.tmc.fact2, 0);
         EXPECT_EQ(b.tmc.fact_gb, 0);
       }},
      {"TMC 2", [](Record& r, Block&) {
         const int32_t dir = 1, fact = 40, gb = 7;
         r.SetTMC(Record::TMC_EXPLICIT, &dir, &fact, &gb);
       },
       [](const Block& b) {
         EXPECT_EQ(b.tmc.method, 1);
         // The one factor of the record fills both fact and fact2.
         EXPECT_EQ(b.tmc.fact, 40);
         EXPECT_EQ(b.tmc.fact2, 40);
         EXPECT_EQ(b.tmc.fact_gb, 7);
       }},
      {"demosaic 3 (BL variant 3)", [](Record& r, Block&) { r.m_DevelopMethod = static_cast<Record::_DEVELOP_METHOD>(3); },
       [](const Block& b) {
         // Two fields carry one record number: 3 selects block method 2, and the variant goes into
         // refine_count.
         EXPECT_EQ(b.develop_method, 2);
         EXPECT_EQ(b.refine_count, 3);
       }},
      {"demosaic 10", [](Record& r, Block& b) {
         r.m_DevelopMethod = static_cast<Record::_DEVELOP_METHOD>(10);
         b.refine_count = 4;
       },
       [](const Block& b) {
         EXPECT_EQ(b.develop_method, 3);
         EXPECT_EQ(b.refine_count, 4) << "variant untouched";
       }},
      {"demosaic 101", [](Record& r, Block&) {
         const int32_t rd = 150, avg = 90;
         const uint8_t cds = 1;
         // Method 101 needs both the level and the flag; without either of them the setter would
         // store 100 instead. The averaging level is passed as well, to show that it goes nowhere.
         r.SetDevelopMethod(Record::DEVELOP_BV10_LEVELS, &rd, &cds, &avg, 5, 0, 0, 0);
       },
       [](const Block& b) {
         EXPECT_EQ(b.develop_method, 0);
         EXPECT_EQ(b.rd_level, 150);
         EXPECT_EQ(b.color_diff_scale, 1);
         // 200 is what the block already held. It is neither the 90 passed in nor the 150 that a
         // record holds by default.
         EXPECT_EQ(b.avg_level, 200) << "only 201 takes the averaging level";
       }},
      {"demosaic 201", [](Record& r, Block& b) {
         const int32_t rd = 160, avg = 90;
         const uint8_t cds = 1;
         r.SetDevelopMethod(Record::DEVELOP_BV15_LEVELS, &rd, &cds, &avg, 6, 0, 0, 0);
         // A non-zero variant beforehand, so that the 0 expected below proves a write. Demosaic 10
         // above leaves the same field alone.
         b.refine_count = 2;
       },
       [](const Block& b) {
         EXPECT_EQ(b.develop_method, 4);
         EXPECT_EQ(b.refine_count, 0);
         EXPECT_EQ(b.rd_level, 160);
         EXPECT_EQ(b.avg_level, 90);
         EXPECT_EQ(b.develop_nr_level, 6);
         EXPECT_EQ(b.color_diff_scale, 0) << "only 101 takes the flag";
       }},
      {"demosaic 202 (the graph's) leaves the block", [](Record& r, Block& b) {
         r.m_DevelopMethod = Record::DEVELOP_CNR_BV16;
         // Set to a value that the case can recognise afterwards; a method which is not the
         // block's business must not fall through to some default.
         b.develop_method = 1;
       },
       [](const Block& b) { EXPECT_EQ(b.develop_method, 1); }},
      {"DC 2", [](Record& r, Block&) { r.m_DCMethod = static_cast<Record::_DC_METHOD>(2); },
       [](const Block& b) { EXPECT_EQ(b.nr_level, 2); }},
      {"white balance 2 (2.0, 1.5) on levels 4095", [](Record& r, Block& b) {
         const double red = 2.0, blue = 1.5;
         r.SetWhiteBalance(Record::WB_GAINS, &red, &blue, nullptr, nullptr);
         for (int32_t& w : b.white_level) w = 4095;
         // Both gains start at 3.0, so 2.0 and 1.5 afterwards prove replacement; multiplying would
         // give 6.0 and 4.5.
         b.red_gain = b.blue_gain = 3.0;
       },
       [](const Block& b) {
         EXPECT_EQ(b.red_gain, 2.0);
         EXPECT_EQ(b.blue_gain, 1.5);
         // The levels run blue, green, red: entry 0 is 4095 / 1.5 = 2730, entry 1 has no gain and
         // stays, and entry 2 is 4095 / 2.0 = 2047.5, rounded half up.
         EXPECT_EQ(b.white_level[0], 2730);
         EXPECT_EQ(b.white_level[1], 4095);
         EXPECT_EQ(b.white_level[2], 2048) << "2047.5 rounds up";
       }},
      {"white balance 11 multiplies", [](Record& r, Block& b) {
         // The fields are written directly, so the case depends on the write into the block alone
         // and not on which values the setter keeps for this method.
         r.m_WBMethod = static_cast<Record::_WB_METHOD>(11);
         r.m_WBR = 2.0;
         r.m_WBB = 0.5;
         b.red_gain = 1.5;
         b.blue_gain = 3.0;
       },
       [](const Block& b) {
         // The gains multiply, 1.5 x 2.0 and 3.0 x 0.5, but the levels are divided by the record's
         // own gains and not by the products: 65535 / 2.0 = 32767.5 gives 32768, where the product
         // 3.0 would give 21845.
         EXPECT_EQ(b.red_gain, 3.0);
         EXPECT_EQ(b.blue_gain, 1.5);
         EXPECT_EQ(b.white_level[0], 131070) << "65535 / 0.5: held to 32 bits, not 16";
         EXPECT_EQ(b.white_level[2], 32768);
       }},
      {"white balance 9 leaves", [](Record& r, Block&) {
         r.m_WBMethod = static_cast<Record::_WB_METHOD>(9);
         // A gain other than 1 is stored on purpose; an unlisted method that was treated like a
         // neighbouring one would carry it into the block.
         r.m_WBR = 2.0;
       },
       [](const Block& b) {
         EXPECT_EQ(b.red_gain, 1.0);
         EXPECT_EQ(b.white_level[2], 65535);
       }},
      {"brightness 2 and 3", [](Record& r, Block& b) {
         const double v = 2.0;
         r.SetBrightness(Record::BRIGHTNESS_BOTH, &v, nullptr);
         for (int32_t& w : b.white_level) w = 4095;
         b.brightness = 1.5;
       },
       [](const Block& b) {
         // Brightness multiplies what the block holds, 1.5 x 2.0. The levels are divided by the
         // record's 2.0 alone: 4095 / 2.0 = 2047.5, cut to 2047 here, whereas white balance rounds
         // the same value to 2048.
         EXPECT_EQ(b.brightness, 3.0);
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.white_level[c], 2047) << "truncated";
       }},
      {"brightness 0.25 held to 65535", [](Record& r, Block&) {
         const double v = 0.25;
         r.SetBrightness(Record::BRIGHTNESS_GAIN, &v, nullptr);
       },
       [](const Block& b) {
         EXPECT_EQ(b.brightness, 0.25);
         // 65535 / 0.25 would be 262140. Brightness holds the level to 16 bits, unlike white
         // balance, which lets 131070 through.
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.white_level[c], 65535);
       }},
      {"saturation 0, colour space 0", [](Record& r, Block&) {
         // Saturation 0 averages the three channels, and colour space 0 brings no matrix of its
         // own, so the saturation matrix stands alone in the block.
         r.SetSaturation(Record::SAT_PERCENT, 0, nullptr, 0);
         r.m_ColorSpace = Record::COLORSPACE_NONE;
         r.m_Gamma = 2.4;
       },
       [third](const Block& b) {
         EXPECT_EQ(b.matrix_count, 1);
         ExpectMatrixNear(b.matrices[0], third, 1e-15);
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.output_gamma[c], 2.4);
       }},
      {"colour space 0, identity saturation", [](Record& r, Block& b) {
         r.m_ColorSpace = Record::COLORSPACE_NONE;
         // Colour space 0 discards the block's matrices. With an identity saturation there is
         // nothing to put in their place, so the count falls to 0 and not to 1.
         b.matrix_count = 3;
       },
       [](const Block& b) { EXPECT_EQ(b.matrix_count, 0); }},
      {"colour space 2: S M", [m](Record& r, Block& b) {
         r.SetSaturation(Record::SAT_PERCENT, 40, nullptr, 0);
         r.m_ColorSpace = Record::COLORSPACE_MATRIX;
         r.m_Matrix = m;
         r.m_Gamma = 1.0;
         // The count of 5 must give way to a single product; a colour space that kept the old
         // matrices would leave 5.
         b.matrix_count = 5;
       },
       [m](const Block& b) {
         VekZMatrix3 s;
         // Each off-diagonal entry is (1 - 40 / 100) / 3 = 0.2 and each diagonal entry 1 - 2 x 0.2
         // = 0.6, so every row sums to 1 and greys stay grey. At 100 percent this gives the
         // identity, at 0 percent a matrix of thirds.
         const double e = 0.2;
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j) s(i, j) = i == j ? 1 - 2 * e : e;
         EXPECT_EQ(b.matrix_count, 1);
         ExpectMatrixNear(b.matrices[0], s * m);
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.output_gamma[c], 1.0);
       }},
      {"colour space 101: S M over the block's matrices", [m, camera](Record& r, Block& b) {
         // Here the saturation matrix S is given outright instead of being derived from a
         // percentage; it is the leftmost factor in both products below.
         r.SetSaturation(Record::SAT_MATRIX, 0, &camera, 0);
         r.m_ColorSpace = static_cast<Record::_COLOR_SPACE>(101);
         r.m_Matrix = m;
         b.matrix_count = 2;
         b.matrices[0] = camera;
         b.matrices[1] = m;
       },
       [m, camera](const Block& b) {
         EXPECT_EQ(b.matrix_count, 2);
         // The record's product multiplies each existing matrix from the left, so it acts after
         // what the block already does. Every matrix in the block is treated, not just the first.
         ExpectMatrixNear(b.matrices[0], camera * m * camera);
         ExpectMatrixNear(b.matrices[1], camera * m * m);
         // The case sets no gamma: 2.2 is the record's default, and it replaces the 1.8 of the
         // default block.
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.output_gamma[c], 2.2);
       }},
      {"colour space 10: S over the block's matrix, gamma left", [camera](Record& r, Block& b) {
         r.SetSaturation(Record::SAT_PERCENT, 0, nullptr, 0);
         r.m_ColorSpace = static_cast<Record::_COLOR_SPACE>(10);
         b.matrix_count = 1;
         b.matrices[0] = camera;
       },
       [camera, third](const Block& b) {
         EXPECT_EQ(b.matrix_count, 1);
         ExpectMatrixNear(b.matrices[0], third * camera);
         // 1.8 is the default block's gamma. Had the record's gamma been written, 2.2 would stand
         // here.
         for (int c = 0; c < 3; ++c) EXPECT_EQ(b.output_gamma[c], 1.8);
       }},
      {"sharpness 0", [](Record& r, Block& b) {
         r.SetSharpness(Record::SHARP_OFF, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
         b.sharp_amount = 50;
       },
       [](const Block& b) { EXPECT_EQ(b.sharp_amount, 0); }},
      {"sharpness 3", [](Record& r, Block& b) {
         const int32_t factor = 70, size = 5;
         r.SetSharpness(static_cast<Record::_SHARPNESS_METHOD>(3), &factor, &size, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         // Preset to 20, so that -1 shows that method 3 sets the minimum level itself although the
         // record was given none.
         b.sharp_min_level = 20;
       },
       [](const Block& b) {
         EXPECT_EQ(b.sharp_min_level, -1);
         EXPECT_EQ(b.sharp_amount, 70);
         EXPECT_EQ(b.sharp_size, 5);
         EXPECT_EQ(b.sharp_ycc, 0);
       }},
      {"sharpness 10", [](Record& r, Block&) {
         // Each value is different, so two arguments stored in each other's place cannot pass
         // unnoticed.
         const int32_t factor = 200, size = 7, maxLevel = 90, nr = 11, high = 12, dot = 13, minus = 14, anti = 15;
         const double minLevel = 20.5;
         r.SetSharpnessF(static_cast<Record::_SHARPNESS_METHOD>(10), &factor, &size, &minLevel, &maxLevel, &nr,
                         &high, &dot, nullptr, &minus, &anti, nullptr);
       },
       [](const Block& b) {
         EXPECT_EQ(b.sharp_min_level, 21) << "rounded half up";
         EXPECT_EQ(b.sharp_max_level, 90);
         EXPECT_EQ(b.sharp_amount, 200);
         EXPECT_EQ(b.sharp_size, 7);
         // The order inside sharp_extra is nr, high, dot, minus, anti. It follows the setter's
         // arguments with the flag between dot and minus left out.
         const int32_t extra[5] = {11, 12, 13, 14, 15};
         for (int k = 0; k < 5; ++k) EXPECT_EQ(b.sharp_extra[k], extra[k]) << k;
         EXPECT_EQ(b.sharp_ycc, 1);
       }},
      {"Olympus noise cut, NR 2, ICR 2", [](Record& r, Block&) {
         r.SetOlympusNoiseCut(7);
         const int32_t f = 40, l = 50, u = 60, icrF = 70, icrL = 80;
         r.SetNoiseReduction(Record::NR_EXPLICIT, &f, &l, &u);
         r.SetICRemove(Record::ICR_EXPLICIT, &icrF, &icrL);
       },
       [](const Block& b) {
         EXPECT_EQ(b.ol_noise_cut, 1);
         // Five settings share one array: noise reduction fills entries 0 to 2 and ICR entries 3
         // and 4, so the two settings must not overwrite each other's part.
         const int32_t want[5] = {40, 50, 60, 70, 80};
         for (int k = 0; k < 5; ++k) EXPECT_EQ(b.noise_cut[k], want[k]) << k;
       }},
      {"AVGC 2 with a gain", [](Record& r, Block&) {
         const int32_t gain = 120;
         r.SetAVGC(Record::AVGC_EXPLICIT, &gain);
       },
       [](const Block& b) {
         EXPECT_EQ(b.dot_gain, 120);
         EXPECT_EQ(b.dot_gain_on, 1);
       }},
      {"AVGC 2 with gain 0, AVGC 0", [](Record& r, Block& b) {
         const int32_t gain = 0;
         r.SetAVGC(Record::AVGC_EXPLICIT, &gain);
         // Switched on beforehand: a gain of 0 under the explicit method has to turn it off, not
         // merely store a zero gain.
         b.dot_gain_on = 1;
       },
       [](const Block& b) { EXPECT_EQ(b.dot_gain_on, 0); }},
      {"diagnostic 3, colour clip 1, reduction 4", [](Record& r, Block&) {
         r.SetDiagMode(static_cast<Record::_DIAG_MODE>(3));
         r.SetColorClip(static_cast<Record::_COLORCLIP>(1));
         r.SetHalfResolutionFact(4);
       },
       [](const Block& b) {
         EXPECT_EQ(b.diag_mode, 3);
         // The record counts one higher than the block: 1 becomes 0 and 2 becomes 1. The record's
         // 0 is the setting that leaves the block alone.
         EXPECT_EQ(b.color_clip, 0);
         EXPECT_EQ(b.half_resolution, 4);
       }},
      {"diagnostic 5 gives 0, colour clip 2", [](Record& r, Block& b) {
         r.SetDiagMode(static_cast<Record::_DIAG_MODE>(5));
         r.SetColorClip(static_cast<Record::_COLORCLIP>(2));
         b.color_clip = 0;
       },
       [](const Block& b) {
         EXPECT_EQ(b.diag_mode, 0);
         EXPECT_EQ(b.color_clip, 1);
       }},
      {"shading 2: inverse gains blended by 0.5", [](Record& r, Block&) {
         // The record holds fall-off, the block holds its correction, so each gain is inverted and
         // then pulled towards 1 by the factor. The middle point 1.25 gives 0.8, then (0.8 - 1) x
         // 0.5 + 1 = 0.9.
         const VekBRawReadCurve line = Curve({{0.0, 1.0}, {0.5, 1.25}, {1.0, 2.0}});
         const double factor = 0.5;
         r.m_ShadingMethod = Record::SHADING_CURVES;
         r.m_ShadingFactor = factor;
         r.m_ShadingLineB = line;
         r.m_ShadingLineG = line;
         r.m_ShadingLineR = Curve({{0.0, 1.0}, {1.0, 2.0}});
       },
       [](const Block& b) {
         EXPECT_EQ(b.shading.blue_count, 3);
         EXPECT_EQ(b.shading.green_count, 3);
         EXPECT_EQ(b.shading.red_count, 2);
         EXPECT_EQ(b.shading.blue_points[2].radius, 1.0);
         EXPECT_DOUBLE_EQ(b.shading.blue_points[2].gain, 0.75) << "(1/2 - 1) x 0.5 + 1";
         EXPECT_DOUBLE_EQ(b.shading.green_points[1].gain, 0.9);
         EXPECT_DOUBLE_EQ(b.shading.red_points[0].gain, 1.0);
       }},
      {"shading 1 blends the block's own curves", [](Record& r, Block& b) {
         r.m_ShadingMethod = Record::SHADING_FACTOR;
         r.m_ShadingFactor = 2.0;
         b.shading.green_count = 2;
         b.shading.green_points[0] = {0.0, 1.0};
         // The block's points are corrections already, so they are blended without inversion: (0.8
         // - 1) x 2.0 + 1 = 0.6. A factor above 1 strengthens the correction.
         b.shading.green_points[1] = {1.0, 0.8};
       },
       [](const Block& b) {
         EXPECT_EQ(b.shading.green_count, 2);
         EXPECT_DOUBLE_EQ(b.shading.green_points[1].gain, 0.6);
       }},
      {"non-linear curves replace the white-balance products", [](Record& r, Block& b) {
         VekZColorNonlinear n;
         const _VEKZVECTOR2 p[2] = {{0, 0}, {65535, 65535}};
         n.SetPoint(p, 2, p, 2, p, 2);
         r.SetNonLinearCorrection(&n);
         const double red = 1.1, blue = 0.9, v = 1.2;
         r.SetWhiteBalance(Record::WB_GAINS_ON_ASSHOT, &red, &blue, nullptr, nullptr);
         r.SetBrightness(Record::BRIGHTNESS_BOTH, &v, nullptr);
         // Without the curves these would multiply with the record's values to 2.2, 1.35 and 1.5.
         // With curves set, the record's values stand alone.
         b.red_gain = 2.0;
         b.blue_gain = 1.5;
         b.brightness = 1.25;
       },
       [](const Block& b) {
         EXPECT_TRUE(b.nonlinear.HasCurves());
         EXPECT_EQ(b.red_gain, 1.1);
         EXPECT_EQ(b.blue_gain, 0.9);
         EXPECT_EQ(b.brightness, 1.2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record and a new block for each row, so the rows can be reordered or removed freely. A
    // refused write ends the whole table, since the check is fatal.
    VekBRawReadParam record;
    _VekFDevelopParam block = DefaultBlock();
    c.set(record, block);
    ASSERT_EQ(record.SetToVekFDevelopParam(&block), 0);
    c.check(block);
  }
}

// The tone methods, against the compositions computed here entry by entry.
TEST(ParamToDevelopBlock, ToneTablesComposeAsTheMethodsSay) {
  // Indexes run from 0 to 4087. The record's table falls from 4087 to 2044 and the block's is a
  // sawtooth, so composing them in the wrong order gives different entries. The sawtooth reaches
  // 4095 at entry 585, above the last index, which exercises the scaling down to 4087.
  std::vector<uint16_t> t(4088), blockTable(4088);
  for (int32_t i = 0; i < 4088; ++i) {
    t[i] = static_cast<uint16_t>(4087 - i / 2);
    blockTable[i] = static_cast<uint16_t>((i * 7) % 4096);
  }
  auto round16 = [](double x) { return static_cast<uint16_t>(std::clamp(std::floor(x + 0.5), 0.0, 65535.0)); };
  // Turns a computed position into a table index: rounded half up and held within 0 to 4087, so
  // the model cannot read past the table.
  auto clampK = [](double k) { return static_cast<int32_t>(std::clamp(std::floor(k + 0.5), 0.0, 4087.0)); };
  struct Case {
    // blockValid says whether the block's table counts before the write; when it does not, the
    // block's entries must be ignored even though they are filled in. wantValid is the flag
    // expected afterwards.
    int32_t method;
    bool blockValid;
    std::function<uint16_t(int32_t i, double g)> want;
    uint8_t wantValid;
  };
  const Case cases[] = {
      {20001, true, [&](int32_t i, double) { return t[i]; }, 1},
      {10500, false, [&](int32_t i, double) { return t[i]; }, 1},
      {10000, true, [&](int32_t i, double) { return t[std::min(blockTable[i] * 4087 / 4095, 4087)]; }, 1},
      {20002, true,
       [&](int32_t i, double g) {
         // The table is applied in gamma-encoded space: encode the index with 1/g, look up, decode
         // with g. For i = 4087 and g = 1.8 the index stays 4087, the entry is 2044, and (2044 /
         // 4087) to the power 1.8 gives 1174.
         return round16(std::pow(t[clampK(std::pow(i / 4087.0, 1 / g) * 4087)] / 4087.0, g) * 4087);
       },
       1},
      {11000, false,
       [&](int32_t i, double g) {
         return round16(std::pow(t[clampK(std::pow(i / 4087.0, 1 / g) * 4087)] / 4087.0, g) * 4087);
       },
       1},
      {11999, true,
       [&](int32_t i, double g) {
         // The block's table comes first and is read on a scale of 4095, while the record's table
         // and the result use 4087. Mixing the two scales would shift every entry.
         return round16(std::pow(t[clampK(std::pow(blockTable[i] / 4095.0, 1 / g) * 4087)] / 4087.0, g) * 4087);
       },
       1},
      {20000, true, [&](int32_t i, double) { return blockTable[i]; }, 0},
      {999, true, [&](int32_t i, double) { return blockTable[i]; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    VekBRawReadParam record;
    record.m_ToneMethod = static_cast<VekBRawReadParam::_TONE_METHOD>(c.method);
    for (int ch = 0; ch < 3; ++ch) std::copy(t.begin(), t.end(), record.m_ToneTable[ch]);
    _VekFDevelopParam block = DefaultBlock();
    // A different gamma for each channel shows a channel mix-up. The default record leaves the
    // block's gamma alone, so these are the values the composition works with.
    const double gammas[3] = {1.8, 2.2, 1.0};
    for (int ch = 0; ch < 3; ++ch) {
      std::copy(blockTable.begin(), blockTable.end(), block.tone_tables[ch]);
      block.output_gamma[ch] = gammas[ch];
    }
    block.use_tone_tables = c.blockValid ? 1 : 0;
    ASSERT_EQ(record.SetToVekFDevelopParam(&block), 0);
    EXPECT_EQ(block.use_tone_tables, c.wantValid);
    for (int ch = 0; ch < 3; ++ch)
      for (int32_t i = 0; i < 4088; ++i) ASSERT_EQ(block.tone_tables[ch][i], c.want(i, gammas[ch])) << ch << " " << i;
  }
  // 20002 with gamma 2.2 and the identity table gives the identity to rounding.
  VekBRawReadParam record;
  record.m_ToneMethod = static_cast<VekBRawReadParam::_TONE_METHOD>(20002);
  for (int ch = 0; ch < 3; ++ch)
    for (int32_t i = 0; i < 4088; ++i) record.m_ToneTable[ch][i] = static_cast<uint16_t>(i);
  record.m_ColorSpace = VekBRawReadParam::COLORSPACE_NONE;
  record.m_Gamma = 2.2;
  _VekFDevelopParam block = DefaultBlock();
  ASSERT_EQ(record.SetToVekFDevelopParam(&block), 0);
  // The index is rounded before it is raised to 2.2. The slope of that power is at most 2.2, so
  // half an entry grows to about 1.1, well inside the tolerance of 8.
  for (int32_t i = 0; i < 4088; ++i) ASSERT_NEAR(block.tone_tables[1][i], i, 8) << i;
  // 0 and 1 are fixed points of any power, so both ends must come out exact.
  EXPECT_EQ(block.tone_tables[1][0], 0);
  EXPECT_EQ(block.tone_tables[1][4087], 4087);
}

// The block holds 64 points a shading curve: a longer curve is refused before anything is
// written (the point after the 64th would lie past the block's points).
TEST(ParamToDevelopBlock, AShadingCurveLongerThanTheBlockIsRefused) {
  // The largest count that fits, the first that does not, and one far beyond it.
  for (const int32_t n : {64, 65, 200}) {
    SCOPED_TRACE(n);
    std::vector<_VEKZVECTOR2> points;
    for (int32_t k = 0; k < n; ++k) points.push_back({k / double(n), 1.0 + k / 100.0});
    VekBRawReadParam record;
    record.m_ShadingMethod = VekBRawReadParam::SHADING_CURVES;
    record.m_ShadingFactor = 1.0;
    record.m_ShadingLineB = Curve({{0, 1}, {1, 2}});
    // The long curve lies between two short ones. Whichever end the curves are taken from, a valid
    // one comes first, so checking each curve just before writing it would leave the block half
    // changed.
    record.m_ShadingLineG = Curve(points);
    record.m_ShadingLineR = Curve({{0, 1}, {1, 2}});
    // This alone would turn the block's method 3 into 2, so it reveals whether anything outside
    // the shading was written before the refusal.
    record.m_TMCMethod = VekBRawReadParam::TMC_OFF;
    _VekFDevelopParam block = DefaultBlock();
    const _VekFDevelopSTParam shadingBefore = block.shading;
    if (n <= 64) {
      ASSERT_EQ(record.SetToVekFDevelopParam(&block), 0);
      EXPECT_EQ(block.shading.green_count, n);
      // With a factor of 1.0 the blend leaves the plain inverse: for 64 points the last gain is 1
      // / 1.63.
      EXPECT_DOUBLE_EQ(block.shading.green_points[n - 1].gain, 1.0 / (1.0 + (n - 1) / 100.0));
    } else {
      EXPECT_EQ(record.SetToVekFDevelopParam(&block), -1);
      EXPECT_EQ(std::memcmp(&block.shading, &shadingBefore, sizeof shadingBefore), 0) << "block untouched";
      EXPECT_EQ(block.tmc.method, 3) << "nothing else written either";
    }
  }
}

// The dump of a default record and of a changed one, against the golden text.
TEST(ParamDump, GoldenText) {
  VekBRawReadParam record;
  VekZStringEx2ST text;
  ASSERT_EQ(record.WriteToTextFile4DebugInternal(&text, "\n"), 0);
  // Opened in binary mode, so line ends are compared as stored and not translated by the platform.
  std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/rawread/tests/golden/develop_record_dump.txt", std::ios::binary);
  ASSERT_TRUE(in.good()) << "golden text missing";
  std::stringstream golden;
  golden << in.rdbuf();
  const std::string got = static_cast<const char*>(text);
  EXPECT_EQ(got, golden.str());
  // 131 lines in 37 groups: with a separator of its own the groups stand out.
  VekZStringEx2ST marked("prefix;");
  ASSERT_EQ(record.WriteToTextFile4DebugInternal(&marked, "#"), 0);
  const std::string m = static_cast<const char*>(marked);
  // A search limited to position 0 makes this a starts-with test. It also proves that the dump is
  // appended to the text already there.
  EXPECT_EQ(m.rfind("prefix;m_TMCMethod=1#m_TMCDir=0#m_TMCFact=0#m_TMCFactGb=0##m_ShadingMethod=0#", 0), 0u)
      << m.substr(0, 120);
  size_t marks = 0, doubled = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] != '#') continue;
    ++marks;
    // Safe to look back: the text starts with the prefix, so a mark cannot stand at index 0.
    if (m[i - 1] == '#') ++doubled;
  }
  // One mark ends each of the 131 lines, and one more stands between neighbouring groups: 37
  // groups have 36 gaps, 167 marks in all. The last group has no extra mark.
  EXPECT_EQ(marks, 131u + 36u);
  EXPECT_EQ(doubled, 36u);
  EXPECT_EQ(m.substr(m.size() - 20), "m_ZoomFact=1.000000#");
  // Values as they stand.
  record.m_Matrix = TestMatrix(0.5);
  // Printed with six significant digits, as 12.3457, while the zoom factor above has six decimals;
  // the format belongs to the field.
  record.m_SharpMinLevel = 12.34567;
  record.m_CameraParam = -5;
  // Above 32767, so a dump that took the value for a signed 16-bit number would print it as
  // negative.
  record.m_nUToneBkLevel = 65000;
  VekZStringEx2ST changed;
  ASSERT_EQ(record.WriteToTextFile4DebugInternal(&changed, "\n"), 0);
  const std::string c = static_cast<const char*>(changed);
  // The first printed line holds elements 0, 3 and 6 of the flat index (-0.2, 0.8, 1.1), so the
  // flat index runs down the printed columns. Continuation lines are indented to stand under the
  // first bar.
  EXPECT_NE(c.find("m_Matrix=| -0.20000  0.80000  1.10000 |\n         |  0.60000  0.20000  1.20000 |\n"
                   "         |  0.70000  1.00000  0.60000 |\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("\nm_SharpMinLevel=12.3457\n"), std::string::npos);
  EXPECT_NE(c.find("\nm_CameraParam=-5\n\n"), std::string::npos);
  EXPECT_NE(c.find("\nm_nUToneBkLevel=65000\n"), std::string::npos);
  EXPECT_EQ(record.WriteToTextFile4DebugInternal(nullptr, "\n"), -1);
}
