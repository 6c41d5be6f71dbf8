// The brand presets: the levels and processing values of each format code as a table, the
// rules' worked cases (scale, grey patch, ORF, non-linear), the host data they read (tone-file
// matrices and tables, black levels), and every code's block against a golden text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "VekBRawReadHost.h"
#include "VekFDevelop.h"

namespace rawreadhostpresettest {

// Starting from the developer's own defaults gives each field a known value, so a test can tell
// what a preset wrote from what it left alone.
_VekFDevelopParam DefaultBlock() {
  _VekFDevelopParam block;
  VekFDevelop::MakeDefaultParamStatic(&block);
  return block;
}

// Shared by the status check and by DescribeAll. Its order is the order of the golden text, so
// adding, removing or moving a code changes that text too.
const int32_t kPresetCodes[] = {21, 30, 40, 41, 42, 50, 51, 52, 53, 60, 61, 70, 72, 73, 74, 80, 90, 100, 101, 200, 1000};

// A code without a preset returns -1, yet the two gains and the brightness are still stored. A
// caller that goes on after -1 thus has its own gains on top of an otherwise untouched block.
TEST(RawReadHostPreset, CodesWithoutPresetKeepOnlyTheGains) {
  VekBRawReadHost host;
  for (int32_t code : {-1, 0, 10, 20, 22, 210, 220, 230, 999}) {
    _VekFDevelopParam block = DefaultBlock();
    // The three numbers are brightness, red gain and blue gain, in that order; they differ so that
    // a swap would show.
    EXPECT_EQ(host.SetParameter(&block, 1.5, 2.0, 0.5, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, code),
              -1)
        << code;
    EXPECT_EQ(block.red_gain, 2.0);
    EXPECT_EQ(block.blue_gain, 0.5);
    EXPECT_EQ(block.brightness, 1.5);
    // White level and matrix count are compared with a fresh default block instead of fixed
    // numbers, so a change of the developer's defaults does not break this test.
    const _VekFDevelopParam fresh = DefaultBlock();
    EXPECT_EQ(block.white_level[1], fresh.white_level[1]) << code;
    EXPECT_EQ(block.matrix_count, fresh.matrix_count) << code;
  }
  for (int32_t code : kPresetCodes) {
    _VekFDevelopParam block = DefaultBlock();
    EXPECT_EQ(host.SetParameter(&block, 1.0, 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, code),
              0)
        << code;
  }
}

// Levels by code (brightness 2, unit gains unless stated).
TEST(RawReadHostPreset, LevelsByCode) {
  // The numbers a, r and b are brightness, red gain and blue gain. In the white levels -2 means
  // not checked, because -1 already has that meaning in the other two columns.
  struct Case {
    int32_t code;
    double a, r, b;
    int32_t white[3];  // blue, green, red
    int32_t saturation;  // -1: not checked
    int32_t matrices;
  };
  // Where the levels follow the gains, each is the full scale divided by brightness and by the
  // channel's own gain, with the fraction dropped. Code 41 at brightness 2 gives 4095 / 2 = 2047.
  // Code 51 with red 2 and blue 0.5 gives 4095 / 0.5 = 8190 for blue and 4095 / 2 = 2047 for red.
  // Code 1000 keeps 4087 whatever the gains.
  const Case cases[] = {
      {41, 2, 1, 1, {2047, 2047, 2047}, 3965, 1},
      {70, 2, 1, 1, {2047, 2047, 2047}, 4095, 1},
      {51, 1, 2, 0.5, {8190, 4095, 2047}, 4095, 1},
      {21, 1, 1, 1, {32767, 32767, 32767}, 32767, 1},
      {40, 1, 1, 1, {65535, 65535, 65535}, 65535, 1},
      {72, 1, 2, 4, {1024, 4096, 2048}, -1, 0},
      {1000, 3, 2, 5, {4087, 4087, 4087}, -1, -1},
      {52, 1, 1, 1, {4095, 4095, 4095}, 4095, 1},
      {90, 1, 1, 1, {-2, -2, -2}, 32384, 7},
      {80, 1, 1, 1, {-2, -2, -2}, 3711, 6},
      {100, 1, 1, 1, {-2, -2, -2}, -1, 0},
  };
  VekBRawReadHost host;
  for (const Case& c : cases) {
    // A new block for each code, since a preset may leave fields alone and the last code's values
    // would then be checked instead.
    _VekFDevelopParam block = DefaultBlock();
    ASSERT_EQ(host.SetParameter(&block, c.a, c.r, c.b, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, c.code),
              0);
    for (int ch = 0; ch < 3; ++ch) {
      if (c.white[ch] != -2) {
        EXPECT_EQ(block.white_level[ch], c.white[ch]) << c.code << " channel " << ch;
      }
      EXPECT_EQ(block.black_level[ch], 0) << c.code;
      if (c.saturation >= 0) {
        EXPECT_EQ(block.saturation[ch], c.saturation) << c.code;
      }
    }
    if (c.matrices >= 0) {
      EXPECT_EQ(block.matrix_count, c.matrices) << c.code;
    }
    // The block also keeps the gains and brightness as they were passed, even where the white
    // levels already include them.
    EXPECT_EQ(block.red_gain, c.r);
    EXPECT_EQ(block.blue_gain, c.b);
    EXPECT_EQ(block.brightness, c.a);
  }
}

// The grey-patch rule of the Mamiya preset: F (p / 255)^g / (q / 255)^g / a / gain.
TEST(RawReadHostPreset, GreyPatchRule) {
  VekBRawReadHost host;
  _VekFDevelopParam block = DefaultBlock();
  // Called directly with brightness 1.25, red 1.5 and blue 0.8. The gain array below therefore
  // reads 0.8, 1.0, 1.5, because channels run blue, green, red.
  host.SetMamiyaParam_sRGB(&block, 1.25, 1.5, 0.8);
  const double p[3] = {135, 150, 179}, q[3] = {225, 246, 265}, g[3] = {0.8, 1.0, 1.5};
  for (int c = 0; c < 3; ++c) {
    // For green the rule gives 65535 * (150 / 246)^2.1 / 1.25, about 18550. The cast drops the
    // fraction rather than rounding, and the preset has to do the same for the levels to be equal.
    const int32_t expected =
        static_cast<int32_t>(65535 * std::pow(p[c] / 255, 2.1) / std::pow(q[c] / 255, 2.1) / 1.25 / g[c]);
    EXPECT_EQ(block.white_level[c], expected) << c;
  }
  EXPECT_EQ(block.nr_level, 2);
  EXPECT_DOUBLE_EQ(block.output_gamma[0], 2.1);
  EXPECT_EQ(block.matrix_count, 1);
  EXPECT_DOUBLE_EQ(block.matrices[0](0, 0), 1.4);
  EXPECT_DOUBLE_EQ(block.matrices[0](0, 1), -0.2);
}

// Code 60 hands the preset the scaled gains, the block keeps the unscaled ones.
TEST(RawReadHostPreset, OlympusScalesTheGainsOfItsPreset) {
  VekBRawReadHost host;
  _VekFDevelopParam viaCode = DefaultBlock();
  ASSERT_EQ(host.SetParameter(&viaCode, 1.0, 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, 60), 0);
  EXPECT_EQ(viaCode.red_gain, 1.0);
  EXPECT_EQ(viaCode.blue_gain, 1.0);
  _VekFDevelopParam direct = DefaultBlock();
  // With all gains at 1.0 the scaled ones are 1.588 for red and 0.646 for blue. Equal white levels
  // show that code 60 passes these on, while the gains checked above show that the block is left
  // with 1.0.
  host.SetOlympusParam_sRGB2(&direct, 1.0, 1.588, 0.646);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(viaCode.white_level[c], direct.white_level[c]) << c;
  EXPECT_EQ(viaCode.point_count, 7);
  EXPECT_EQ(viaCode.matrix_count, 7);
}

// Every sector's selector is the inverse of its responses and its matrix maps the responses
// onto the reference colours: the grey response maps onto the grey target.
TEST(RawReadHostPreset, SectorMatricesMapGreyOntoGrey) {
  VekBRawReadHost host;
  _VekFDevelopParam block = DefaultBlock();
  host.SetNikonD1Param_sRGB(&block, 1.0, 1.0, 1.0);
  ASSERT_EQ(block.matrix_count, 7);
  ASSERT_EQ(block.point_count, 11);
  // The first tone row (32, 29, 32 -> 29, 21, 29) at gamma 1.8.
  EXPECT_EQ(block.points[0][0].x, static_cast<int32_t>(4087 * std::pow(32 / 255.0, 1.8)));
  EXPECT_EQ(block.points[1][0].y, static_cast<int32_t>(4087 * std::pow(21 / 255.0, 1.8)));
  // Grey is the colour the sectors share. If one sector's matrix moved it, greys would change
  // colour depending on the sector chosen, so all seven are checked with the same vector.
  const double grey[3] = {243, 241, 245};
  for (int32_t k = 0; k < 7; ++k) {
    // The values are raised to 1.8 first because the matrices work on linear light, not on the 0
    // to 255 tone values.
    _VEKZVECTOR3 g{std::pow(grey[0] / 255, 1.8), std::pow(grey[1] / 255, 1.8), std::pow(grey[2] / 255, 1.8)};
    const VekZVector3 mapped = block.matrices[k].Mul(g);
    // The matrices come from an inversion in floating point, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(mapped.x, g.x, 1e-9) << k;
    EXPECT_NEAR(mapped.y, g.y, 1e-9) << k;
    EXPECT_NEAR(mapped.z, g.z, 1e-9) << k;
    // The selector gives the grey response the coordinates (1, 0, 0).
    const VekZVector3 s = block.matrix_ranges[k].Mul(g);
    EXPECT_NEAR(s.x, 1.0, 1e-9) << k;
    EXPECT_NEAR(s.y, 0.0, 1e-9) << k;
  }
}

TEST(RawReadHostPreset, ORFUsesHostLevelsAndToneCurves) {
  VekBRawReadHost host;
  EXPECT_EQ(host.m_OBWhiteLevel, 4095);
  // Black levels not valid: zeroed before use, whatever the array held.
  host.m_OBLevel[0] = host.m_OBLevel[1] = host.m_OBLevel[3] = 100;
  _VekFDevelopParam block = DefaultBlock();
  ASSERT_EQ(host.SetParameter(&block, 2.0, 1.5, 1.25, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_0, 61), 0);
  EXPECT_EQ(block.black_level[0], 0);
  // The levels are 4095 / 2 / 1.25 = 1638 for blue, 2047 for green and 4095 / 2 / 1.5 = 1365 for
  // red, all with the fraction dropped.
  EXPECT_EQ(block.white_level[0], static_cast<int32_t>(4095 / 2.0 / 1.25));
  EXPECT_EQ(block.white_level[1], 2047);
  EXPECT_EQ(block.white_level[2], static_cast<int32_t>(4095 / 2.0 / 1.5));
  EXPECT_EQ(block.saturation[1], 4095);
  EXPECT_EQ(block.rd_level, 300);
  EXPECT_EQ(block.sharp_amount, 346);
  ASSERT_EQ(block.use_tone_tables, 1);
  // Curve 0: 0, 1470 at entry 255, ..., 4087 at the end; entry i = curve[i x 1023 / 4087].
  EXPECT_EQ(block.tone_tables[1][0], 0);
  // The index is 255 * 4087 / 1023 rounded up, which is 1019, the first table entry that reads
  // curve entry 255: 1019 * 1023 / 4087 is 255, while 1018 still gives 254.
  EXPECT_EQ(block.tone_tables[1][(255 * 4087 + 1022) / 1023], 1470);
  EXPECT_EQ(block.tone_tables[1][4087], 4087);
  // A tone curve that fell anywhere would make a brighter sample darker, so no entry may be less
  // than the one before.
  for (int32_t i = 1; i < 4088; ++i) ASSERT_GE(block.tone_tables[0][i], block.tone_tables[0][i - 1]) << i;
  // Valid black levels: blue OB[3], green OB[1], red OB[0].
  host.m_bOBLevel = 1;
  // Three different levels show which array entry goes to which channel. Entry 2 is left out since
  // blue takes entry 3.
  host.m_OBLevel[0] = 64;
  host.m_OBLevel[1] = 32;
  host.m_OBLevel[3] = 16;
  block = DefaultBlock();
  host.SetOlympusORFParam(&block, 1.0, 2.0, 1.0, VekBRawReadHost::TM_1);
  EXPECT_EQ(block.black_level[0], 16);
  EXPECT_EQ(block.black_level[1], 32);
  EXPECT_EQ(block.black_level[2], 64);
  // Only the range above black is scaled, then black is added back: (4095 - 64) / 2 + 64 = 2079
  // after dropping the fraction. Scaling the whole 4095 would give 2047.
  EXPECT_EQ(block.white_level[2], static_cast<int32_t>((4095 - 64) / 1.0 / 2.0 + 64));
  // Tone mode 3 has no curve: the tables and their flag stay as they were.
  block = DefaultBlock();
  // A marker value: it survives only if the preset does not write the table.
  block.tone_tables[2][100] = 1234;
  host.SetOlympusORFParam(&block, 1.0, 1.0, 1.0, VekBRawReadHost::TM_3);
  EXPECT_EQ(block.use_tone_tables, 0);
  EXPECT_EQ(block.tone_tables[2][100], 1234);
}

TEST(RawReadHostPreset, KyoceraBeforeAndAfterAToneFile) {
  VekBRawReadHost host;
  _VekFDevelopParam block = DefaultBlock();
  // Another marker. Without tone data in the host the preset must leave the tables alone and use
  // its built-in matrix.
  block.tone_tables[0][10] = 77;
  host.SetKyoceraRaw0_Param(&block, 1.0, 1.0, 1.0, VekBRawReadTypeDefine::CS_ADOBERGB, VekBRawReadHost::TM_2);
  EXPECT_EQ(block.use_tone_tables, 0);
  EXPECT_EQ(block.tone_tables[0][10], 77);
  EXPECT_NEAR(block.matrices[0](0, 0), 391.0 / 255, 1e-12);
  EXPECT_NEAR(block.matrices[0](2, 1), -178.0 / 255, 1e-12);
  EXPECT_EQ(block.sharp_amount, 64);
  EXPECT_EQ(block.noise_cut[0], 100);
  // Loaded tone data: the matrix of the selector, the table of the tone mode.
  for (int32_t t = 0; t < 4; ++t) {
    // The thousands name the table and the rest repeats every seven entries, so a value read back
    // tells which table it came from and whether the entry fits.
    for (int32_t i = 0; i < 4096; ++i) host.m_ToneTbl[t][i] = static_cast<uint16_t>(t * 1000 + i % 7);
  }
  // The flags are set by hand in place of a calibration. The tables and the matrices each have
  // their own.
  host.m_bToneTbl = 1;
  host.m_ToneMatrix[0] = VekZMatrix3::m_unit;
  VekZMatrix3 second = VekZMatrix3::m_unit;
  // A unit matrix with one corner changed is enough to tell matrix 1 from matrix 0.
  second(0, 0) = 2.0;
  host.m_ToneMatrix[1] = second;
  host.m_bToneMatrix = 1;
  block = DefaultBlock();
  host.SetKyoceraRaw0_Param(&block, 1.0, 1.0, 1.0, VekBRawReadTypeDefine::CS_ADOBERGB, VekBRawReadHost::TM_2);
  EXPECT_EQ(block.use_tone_tables, 1);
  // Tone mode 2 takes table 2, and 9 % 7 = 2, which makes 2002. Adobe RGB takes matrix 1, known by
  // its 2.0.
  EXPECT_EQ(block.tone_tables[1][9], 2002);
  EXPECT_EQ(block.matrices[0](0, 0), 2.0);
  block = DefaultBlock();
  host.SetKyoceraRaw0_Param(&block, 1.0, 1.0, 1.0, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_0);
  // Tone mode 0 takes table 0, so the same entry is now 2, and sRGB takes the unit matrix.
  EXPECT_EQ(block.tone_tables[2][9], 2);
  EXPECT_EQ(block.matrices[0](0, 0), 1.0);
}

// The non-linear rule of the VRW and Panasonic presets: curves through the black levels.
TEST(RawReadHostPreset, NonLinearRule) {
  VekBRawReadHost host;
  host.m_bOBLevel = 1;
  host.m_OBLevel[0] = 40;
  host.m_OBLevel[1] = 30;
  host.m_OBLevel[3] = 20;
  struct Case {
    int32_t code;
    int32_t s;
    double gamma;
  };
  // The two codes differ in saturation level and output gamma; the other checks hold for both.
  for (const Case& c : {Case{42, 4095, 1.0}, Case{200, 1023, 2.2}}) {
    _VekFDevelopParam block = DefaultBlock();
    // A marker again: these presets work through curves and must not write the white level.
    block.white_level[1] = 1234;
    ASSERT_EQ(host.SetParameter(&block, 1.5, 2.0, 0.5, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, c.code), 0);
    EXPECT_EQ(block.white_level[1], 1234);
    EXPECT_EQ(block.saturation[0], c.s);
    ASSERT_TRUE(block.nonlinear.HasCurves());
    EXPECT_EQ(block.color_clip, 1);
    EXPECT_DOUBLE_EQ(block.output_gamma[1], c.gamma);
    EXPECT_EQ(block.red_gain, 2.0);
    EXPECT_EQ(block.brightness, 1.5);
    EXPECT_NEAR(block.matrices[0](2, 2), 1.7783, 1e-12);
  }
}

// What each preset code writes, with brightness 1.25, red 1.5 and blue 0.8.
std::string DescribeAll() {
  // Writes a summary line for each code, then its tone points, matrices and shading ends. The
  // format, the number of decimals and the order are part of the golden file, so a change to any
  // of them needs a new file as well.
  std::string out;
  char line[512];
  // One host in its initial state serves all codes, with no tone file loaded and no valid black
  // levels, so the text shows the built-in values.
  VekBRawReadHost host;
  for (int32_t code : kPresetCodes) {
    // The block is renewed for each code, which keeps one preset's values out of the next one's
    // text and makes the result independent of the order.
    _VekFDevelopParam b = DefaultBlock();
    host.SetParameter(&b, 1.25, 1.5, 0.8, VekBRawReadTypeDefine::CS_SRGB, VekBRawReadHost::TM_1, code);
    std::snprintf(line, sizeof(line),
                  "code %d: white %d %d %d black %d %d %d sat %d %d %d points %d kind %d rd %d cds %d bl %d dc %d "
                  "rs %d sharp %d %d %d %d %d %d %d %d nr %d %d icr %d %d gamma %.6f pre %.6f post %.6f clip %d "
                  "tone %d tmc %d %d shading %d scale %.3f %.3f\n",
                  code, b.white_level[0], b.white_level[1], b.white_level[2], b.black_level[0], b.black_level[1],
                  b.black_level[2], b.saturation[0], b.saturation[1], b.saturation[2], b.point_count, b.develop_method,
                  b.rd_level, b.color_diff_scale, b.refine_count, b.nr_level, b.raw_sharp, b.sharp_amount, b.sharp_size,
                  b.sharp_min_level, b.sharp_max_level, b.sharp_extra[0], b.sharp_extra[1], b.sharp_extra[2],
                  b.sharp_ycc, b.noise_cut[0], b.noise_cut[1], b.noise_cut[3], b.noise_cut[4], b.output_gamma[0],
                  b.raw_gamma, b.color_gamma, b.color_clip, b.use_tone_tables, b.tmc.method, b.tmc.fact,
                  b.shading.red_count, b.red_scale, b.blue_scale);
    out += line;
    for (int32_t k = 0; k < b.point_count; ++k) {
      std::snprintf(line, sizeof(line), "  point %d: %d %d  %d %d  %d %d\n", k, b.points[0][k].x, b.points[0][k].y,
                    b.points[1][k].x, b.points[1][k].y, b.points[2][k].x, b.points[2][k].y);
      out += line;
    }
    for (int32_t k = 0; k < b.matrix_count; ++k) {
      for (const VekZMatrix3* m : {&b.matrices[k], &b.matrix_ranges[k]}) {
        // A selector is written only when there are at least two matrices to choose from. The
        // pointer comparison tells which of the pair the loop is on.
        if (m == &b.matrix_ranges[k] && b.matrix_count < 2) continue;
        out += m == &b.matrices[k] ? "  matrix" : "  range ";
        for (int32_t e = 0; e < 9; ++e) {
          // Elements go row by row: e = 5 is row 1, column 2.
          std::snprintf(line, sizeof(line), " %.6f", (*m)(e / 3, e % 3));
          out += line;
        }
        out += "\n";
      }
    }
    if (b.shading.red_count > 0) {
      // Only points 0 and 31 of the red curve are written, so a change between them does not show
      // in the text.
      std::snprintf(line, sizeof(line), "  shading red %.4f %.4f .. %.4f %.4f\n", b.shading.red_points[0].radius,
                    b.shading.red_points[0].gain, b.shading.red_points[31].radius, b.shading.red_points[31].gain);
      out += line;
    }
  }
  return out;
}

TEST(RawReadHostPreset, EveryCodeAgainstGolden) {
  const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/rawread/tests/golden/host_presets.txt";
  const std::string got = DescribeAll();
  // With the variable set, the file is rewritten from the current output before it is read, so the
  // comparison below then passes by itself. Look through the changed text before keeping it. The
  // stream is a temporary and has closed by the time the file is opened for reading.
  if (std::getenv("TAVRIN_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << got;
  // Binary mode on both sides keeps line ends as they are, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "golden text missing";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(got, golden.str());
}

}  // namespace rawreadhostpresettest
