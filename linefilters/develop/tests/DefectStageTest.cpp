// The calibrated defect stage's worked cases: its parameter files, the twelve measuring passes on
// frames made here, the line calibration, the marks and the flatness test, and the limits of the
// tables and the arithmetic.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DefectTestSupport.h"
#include "TestFiles.h"
#include "VekZStorageMemory.h"

namespace {

using defecttest::Develop;
using defecttest::Header;
using defecttest::Record;
using defecttest::RunPass;
using defecttest::Flat;
using Param = _VekFDevelopDefectParam;

int16_t ReadText(int16_t (*reader)(VekZStorage&, Param*), const std::string& text, Param* p) {
  VekZStorageMemBrowse storage(text.data(), static_cast<uint32_t>(text.size()));
  return reader(storage, p);
}


TEST(DefectStage, InitReportsTheRecordThisBuildLaysOut) {
  VekFDevelopDefect stage;
  _VekFInfo info{};
  EXPECT_EQ(0, stage.Init(&info));
  EXPECT_EQ(1, info.scan);
  EXPECT_EQ(88577096, info.param_bytes);
  EXPECT_EQ(sizeof(Param), static_cast<size_t>(info.param_bytes));
  Param& p = Record();
  EXPECT_EQ(1045, p.seam1);
  EXPECT_EQ(1541, p.win2_left);
  EXPECT_EQ(1982, p.scan_bottom);
  EXPECT_EQ(215, p.flat_target[3]);
}

TEST(DefectStage, OpenRefusesWhatItCannotTakeAndGetLinePassesSourceFailuresOn) {
  VekFDevelopDefect stage;
  Param& p = Record();
  _VekFImageInfo info = defecttest::Info(4, 3);
  EXPECT_EQ(-1, stage.Open(&info, nullptr, &defecttest::Lines::Pull, nullptr));
  info.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, stage.Open(&info, nullptr, &defecttest::Lines::Pull, &p));
  info.kind = 0;
  info.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&info, nullptr, &defecttest::Lines::Pull, &p));
  info.bits = 48;
  const std::vector<_VEKZPIXEL48> raw = Flat(4, 3, [](int32_t x, int32_t) { return x; });
  defecttest::Lines lines{raw.data(), 4, 1};
  _VekFImageInfo out{};
  ASSERT_EQ(0, stage.Open(&info, &out, &defecttest::Lines::Pull, &p));
  EXPECT_EQ(48, out.bits);
  EXPECT_EQ(4, out.width);
  std::vector<_VEKZPIXEL48> line(4);
  EXPECT_EQ(-1, stage.GetLine(&lines, line.data()));  // the window needs rows 0 .. 2
  EXPECT_EQ(0, stage.Close());
  EXPECT_EQ(0, stage.End());
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.IsSupportedPixelBits(64));
  EXPECT_EQ(0, stage.IsPixelConvert());
}

// ---- parameter files ----

struct FlawFile {
  const char* what;
  std::string text;
  std::vector<std::vector<int32_t>> flaws;  // column, row, level
};

TEST(DefectFiles, FlawRectanglesAreReadRowByRow) {
  const FlawFile cases[] = {
      {"one rectangle: columns 9..11 of rows 4 and 5, level 51", " 1 10 5 12 6\n",
       {{9, 4, 51}, {10, 4, 51}, {11, 4, 51}, {9, 5, 51}, {10, 5, 51}, {11, 5, 51}}},
      {"y1 above y2 gives none", " 1 5 6 5 5\n", {}},
      {"a zero coordinate gives none", " 1 0 1 2 2\n", {}},
      {"x1 beyond x2 gives none", " 1 5 1 4 999999999\n", {}},
      {"keys and other lines are ignored", "Flaw=1    4    8    6    8\n1 2 3 4 5\n  1 2 3 4 5\n", {}},
      {"CR ends and empty lines; sorted by row, duplicates kept", "\r\n 1 3 2 3 2\r\n\r\n 1 1 1 1 1\r 1 3 2 3 2",
       {{0, 0, 51}, {2, 1, 51}, {2, 1, 51}}},
      {"three numbers only", " 1 3 2 3\n", {}},
  };
  for (const FlawFile& c : cases) {
    Param& p = Record();
    p.flaw_count = 7;
    EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromParameterFile, c.text, &p)) << c.what;
    std::vector<std::vector<int32_t>> got;
    for (int32_t k = 0; k < p.flaw_count; ++k) got.push_back({p.flaws[k].column, p.flaws[k].row, p.flaws[k].level});
    EXPECT_EQ(c.flaws, got) << c.what;
  }
}

TEST(DefectFiles, AWholeSensorRectangleStopsAtTheListsEnd) {
  Param& p = Record();
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromParameterFile, " 1 1 1 3072 2048\n 1 1 1 1 1\n", &p));
  EXPECT_EQ(Param::kMaxFlaws, p.flaw_count);
  EXPECT_EQ(26999 % 3072, p.flaws[26999].column);
  EXPECT_EQ(26999 / 3072, p.flaws[26999].row);
}

TEST(DefectFiles, WrittenRunsAndTheirReadBack) {
  Param& p = Record();
  const int32_t flaws[][2] = {{3, 7}, {4, 7}, {5, 7}, {9, 7}, {0, 9}};
  p.flaw_count = 5;
  for (int32_t k = 0; k < 5; ++k) p.flaws[k] = {flaws[k][0], flaws[k][1], 170};
  const std::string path = defecttest::FileFolder() + "/flaws.txt";
  ASSERT_EQ(0, VekFDevelopDefect::WriteToParameterFile(path.c_str(), &p));
  const std::string text = tavrintest::ReadFileText(path);
  EXPECT_EQ(
      "Comments=VEK-TEST\nCameraModel=Contax N1 digital\nCameraSN=EF123Q03\nNoteA=\nNoteB=\nNoteC=for\nNoteD=Contax\n"
      "XYOfstMosaic=1 0\n 1    4    8    6    8\n 1   10    8   10    8\n 1    1   10    1   10\n",
      text);
  // What make mode writes, calibrated mode reads back: the same pixels, each a medium flaw.
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromParameterFile, text, &p));
  ASSERT_EQ(5, p.flaw_count);
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(flaws[k][0], p.flaws[k].column) << k;
    EXPECT_EQ(flaws[k][1], p.flaws[k].row) << k;
    EXPECT_EQ(p.strong_threshold + 1, p.flaws[k].level) << k;
  }
  EXPECT_EQ(-1, VekFDevelopDefect::WriteToParameterFile(nullptr, &p));
  EXPECT_EQ(-1, VekFDevelopDefect::WriteToParameterFile((defecttest::FileFolder() + "/missing/flaws.txt").c_str(), &p));
}

TEST(DefectFiles, SeamColumnsAndFlatTargets) {
  Param& p = Record();
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromSFile, "seams\n1045, 2070\n", &p));
  const int32_t windows[12] = {507, 1008, 537, 1038, 1542, 1008, 1572, 1038, 2556, 1008, 2586, 1038};
  EXPECT_EQ(0, std::memcmp(windows, &p.win1_left, sizeof windows));
  EXPECT_EQ(1045, p.seam1);
  EXPECT_EQ(2070, p.seam2);

  Record();
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromSFile, "1000\t,\t2000\n", &p));
  EXPECT_EQ(2000, p.seam2);
  EXPECT_EQ(485, p.win1_left);
  // A line of one number has replaced seam1 when no line matches.
  Record();
  EXPECT_EQ(-1, ReadText(&VekFDevelopDefect::ReadFromSFile, "1200\nx 5 6\n", &p));
  EXPECT_EQ(1200, p.seam1);
  EXPECT_EQ(2070, p.seam2);

  Record();
  p.flat_target[0] = p.flat_target[1] = p.flat_target[2] = p.flat_target[3] = 1;
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromRFile, "r,ginr,b,ginb=215 164 125 164\n", &p));
  EXPECT_EQ((std::vector<int32_t>{125, 164, 164, 215}), std::vector<int32_t>(p.flat_target, p.flat_target + 4));
  EXPECT_EQ(0, ReadText(&VekFDevelopDefect::ReadFromRFile, "R,GinR,B,GinB=1\nR,GinR,B,GinB=4, 3,2\t1\n", &p));
  EXPECT_EQ((std::vector<int32_t>{2, 3, 1, 4}), std::vector<int32_t>(p.flat_target, p.flat_target + 4));
  EXPECT_EQ(-1, ReadText(&VekFDevelopDefect::ReadFromRFile, "G,GinR,B,GinB=1 2 3 4\n", &p));
  EXPECT_EQ(-1, ReadText(&VekFDevelopDefect::ReadFromRFile, "", &p));
}

// ---- measuring passes ----

// A 24 x 12 frame with seams at columns 8 and 16, the scan area the whole frame and a 4 x 4
// window in each segment.
void SmallLayout(Param& p) {
  p.seam1 = 8;
  p.seam2 = 16;
  const int32_t windows[12] = {2, 4, 6, 8, 10, 4, 14, 8, 18, 4, 22, 8};
  std::memcpy(&p.win1_left, windows, sizeof windows);
  p.scan_left = 0;
  p.scan_top = 2;
  p.scan_right = 24;
  p.scan_bottom = 12;
}

TEST(DefectPasses, LevelMeansFlawsAndSegmentGains) {
  Param& p = Record();
  SmallLayout(p);
  // Segment 1 at 1000, segment 2 at 1000 but its red at 2000, segment 3 at 500; one hot pixel
  // (1200: level 120) and one dark (500: level 50) in segment 1; rows 0 and 1 lie above the
  // scan area and are not counted.
  std::vector<_VEKZPIXEL48> raw = Flat(24, 12, [](int32_t x, int32_t y) {
    if (y < 2) return 9999;
    if (x < 8) return x == 5 && y == 6 ? 1200 : x == 2 && y == 9 ? 500 : 1000;
    if (x < 16) return VekFSiteKind(y, x) == 3 ? 2000 : 1000;
    return 500;
  });
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 0, nullptr));
  EXPECT_EQ((19 * 1000 + 1200) / 20, p.level_mean[0][1]);  // green on red rows 2 .. 10, columns 1 .. 7
  EXPECT_EQ(2000, p.level_mean[1][3]);
  EXPECT_EQ(1000, p.level_mean[1][0]);
  EXPECT_EQ(500, p.level_mean[2][2]);
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 1, nullptr));
  ASSERT_EQ(2, p.flaw_count);
  EXPECT_EQ(5, p.flaws[0].column);
  EXPECT_EQ(6, p.flaws[0].row);
  EXPECT_EQ(1200 * 100 / p.level_mean[0][VekFSiteKind(6, 5)], p.flaws[0].level);
  EXPECT_EQ(2, p.flaws[1].column);
  EXPECT_EQ(9, p.flaws[1].row);
  // Window 1 without its flaw at (5, 6): 15 samples of 1000; window 2 holds four red sites of
  // 2000 among its 16, window 3 all 500.
  EXPECT_EQ(static_cast<int32_t>(std::floor(16.0 * (15000.0 * 4096) / 15 / 20000 + 0.5)), p.segment2_gain);
  EXPECT_EQ(8192, p.segment3_gain);
}

TEST(DefectPasses, AColourOrWindowWithoutSamplesKeepsItsValue) {
  Param& p = Record();
  SmallLayout(p);
  p.seam1 = 1;  // segment 1 holds column 0 only: no green on a blue row, no blue
  p.win1_left = p.win1_right = 0;  // window 1 is empty
  std::vector<_VEKZPIXEL48> raw = Flat(24, 12, [](int32_t, int32_t) { return 800; });
  p.level_mean[0][0] = 77;
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 0, nullptr));
  EXPECT_EQ(77, p.level_mean[0][0]);
  EXPECT_EQ(0, p.level_mean[0][1]);
  EXPECT_EQ(800, p.level_mean[0][2]);
  EXPECT_EQ(800, p.level_mean[0][3]);
  // A mean of 0 judges no flaw; an empty window 1 leaves both gains at 4096.
  p.level_mean[2][1] = 0;
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 1, nullptr));
  EXPECT_EQ(0, p.flaw_count);
  EXPECT_EQ(4096, p.segment2_gain);
  EXPECT_EQ(4096, p.segment3_gain);
  // A window whose samples are all 0 leaves its segment's gain at 4096.
  SmallLayout(p);
  raw = Flat(24, 12, [](int32_t x, int32_t) { return x >= 16 ? 0 : 800; });
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 0, nullptr));
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 1, nullptr));
  EXPECT_EQ(4096, p.segment2_gain);
  EXPECT_EQ(4096, p.segment3_gain);
}

TEST(DefectPasses, FlatFieldDarkAndSeamFrames) {
  Param& p = Record();
  SmallLayout(p);
  // Pass 2: 0 and 1 give 65535, a sample of 15 for blue (target 125) gives 34133.
  std::vector<_VEKZPIXEL48> raw = Flat(24, 12, [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0 : x == 2 ? 1 : 15; });
  ASSERT_EQ(0, RunPass(p, raw, 24, 12, 2, nullptr));
  EXPECT_EQ(1, p.has_gain_table);
  EXPECT_EQ(65535, p.pixel_table[0][0][0]);
  EXPECT_EQ(65535, p.pixel_table[5][2][0]);
  EXPECT_EQ(125 * 4096 / 15, p.pixel_table[1][1][0]);
  EXPECT_EQ(215 * 4096 / 15, p.pixel_table[0][4][0]);
  // Passes 3 .. 8 without a header: sensitivity 10, 8 s or 32 s; with one: the header's.
  for (int32_t pass = 3; pass <= 8; ++pass) {
    raw = Flat(24, 12, [&](int32_t x, int32_t y) { return pass * 100 + x + y; });
    const _VekFDevelopKyoceraHeader h = Header(20 + pass, 0.25 * pass);
    ASSERT_EQ(0, RunPass(p, raw, 24, 12, pass, pass == 8 ? &h : nullptr));
    EXPECT_EQ(pass * 100 + 11 + 7, p.pixel_table[7][11][pass - 2]) << pass;
  }
  EXPECT_EQ(1, p.has_dark_tables);
  EXPECT_EQ(10, p.dark_frames[0].dark_sensitivity);
  EXPECT_EQ(8.0, p.dark_frames[0].dark_exposure);
  EXPECT_EQ(32.0, p.dark_frames[1].dark_exposure);
  EXPECT_EQ(8.0, p.dark_frames[4].dark_exposure);
  EXPECT_EQ(28, p.dark_frames[5].dark_sensitivity);
  EXPECT_EQ(2.0, p.dark_frames[5].dark_exposure);
  // Passes 9 .. 11: samples beside both seams, window means per colour.
  for (int32_t pass = 9; pass <= 11; ++pass) {
    raw = Flat(24, 12, [&](int32_t x, int32_t y) { return pass * 1000 + x * 10 + y + (VekFSiteKind(y, x) == 3 ? 5 : 0); });
    const _VekFDevelopKyoceraHeader h = Header(14, 1.0);
    ASSERT_EQ(0, RunPass(p, raw, 24, 12, pass, pass == 10 ? &h : nullptr));
  }
  EXPECT_EQ(1, p.has_stitch_tables);
  EXPECT_EQ((std::vector<int32_t>{10, 14, 10}), std::vector<int32_t>(p.stitch_sensitivity, p.stitch_sensitivity + 3));
  EXPECT_EQ(9000 + 50 + 3, p.stitch_sample[3][0][0][0]);   // column 5, row 3
  EXPECT_EQ(10000 + 190 + 3, p.stitch_sample[3][6][1][1]);  // column 19
  // Window 1 (columns 2..5, rows 4..7): red at rows 4, 6 and columns 2, 4.
  EXPECT_EQ(11000 + 3 * 10 + 5 + 5, p.stitch_mean[0][3][2]);
  EXPECT_EQ(9000 + 120 + 6, p.stitch_mean[1][0][0]);  // window 2 blue: columns 11, 13, rows 5, 7
}

TEST(DefectPasses, AFailingSourceEndsThePassWithItsStatusAndOtherPassesDoNothing) {
  Param& p = Record();
  SmallLayout(p);
  std::vector<_VEKZPIXEL48> raw = Flat(24, 12, [](int32_t, int32_t) { return 300; });
  EXPECT_EQ(-1, RunPass(p, raw, 24, 12, 2, nullptr, 5));
  EXPECT_EQ(1, p.has_gain_table);
  EXPECT_EQ(164 * 4096 / 300, p.pixel_table[4][1][0]);
  EXPECT_EQ(0, p.pixel_table[5][1][0]);
  EXPECT_EQ(0, RunPass(p, raw, 24, 12, 12, nullptr));
  EXPECT_EQ(0, RunPass(p, raw, 24, 12, -1, nullptr));
}

// Rows and columns beyond 2048 x 3072 are neither measured nor calibrated: the record's tail
// and the next row's entries stay as they were.
TEST(DefectPasses, FramesBeyondTheTablesStayInsideTheRecord) {
  Param& p = Record();
  std::vector<_VEKZPIXEL48> raw = Flat(1, 2050, [](int32_t, int32_t) { return 100; });
  ASSERT_EQ(0, RunPass(p, raw, 1, 2050, 2, nullptr));
  ASSERT_EQ(0, RunPass(p, raw, 1, 2050, 4, nullptr));
  EXPECT_EQ(215 * 4096 / 100, p.pixel_table[2046][0][0]);
  for (uint8_t b : p.reserved) ASSERT_EQ(0, b);
  raw = Flat(3080, 2, [](int32_t, int32_t) { return 100; });
  ASSERT_EQ(0, RunPass(p, raw, 3080, 2, 2, nullptr));
  EXPECT_EQ(0, p.pixel_table[2][1][0]);
  // Line calibration: columns from 3072 on pass unchanged (the next row's gains are 0 here).
  p.pixel_table[1][0][0] = 8192;
  const std::vector<_VEKZPIXEL48> out = Develop(p, raw, 3080, 2, nullptr);
  EXPECT_EQ(164 * 4096 / 100 * 100 / 4096, out[3071].r);
  EXPECT_EQ(100, out[3072].r);
  EXPECT_EQ(100, out[3079].g);
}

// ---- line calibration ----

TEST(DefectLines, SegmentGainsAloneAndLimited) {
  Param& p = Record();
  SmallLayout(p);
  p.segment2_gain = 8192;
  p.segment3_gain = 2048;
  p.has_gain_table = 1;
  p.pixel_table[0][0][0] = 8192;  // not applied beside segment gains
  std::vector<_VEKZPIXEL48> raw = Flat(24, 1, [](int32_t x, int32_t) { return x == 10 ? 40000 : 1001; });
  const std::vector<_VEKZPIXEL48> out = Develop(p, raw, 24, 1, nullptr);
  EXPECT_EQ(1001, out[0].b);
  EXPECT_EQ(1001, out[7].g);
  EXPECT_EQ(2002, out[8].r);
  EXPECT_EQ(65535, out[10].r);  // 80000 limited, not wrapped
  EXPECT_EQ(500, out[16].b);
  // Without a gain table and with neutral gains the line passes unchanged.
  p.segment2_gain = p.segment3_gain = 4096;
  p.has_gain_table = 0;
  EXPECT_EQ(0, std::memcmp(raw.data(), Develop(p, raw, 24, 1, nullptr).data(), raw.size() * 6));
}

// A read failing while the window first fills starts the window again at its first line: the
// gain table's rows start again with it (the source here starts its lines again too).
TEST(DefectLines, FailedFirstFillStartsTheRowsAgain) {
  struct Rewinding {
    defecttest::Lines lines;
    int32_t reads = 0;
    int32_t failAt = -1;
    static int16_t Pull(void* context, void* line) {
      auto* r = static_cast<Rewinding*>(context);
      if (r->reads++ == r->failAt) {
        r->lines.next = 0;
        return -5;
      }
      return defecttest::Lines::Pull(&r->lines, line);
    }
  };
  Param& p = Record();
  SmallLayout(p);
  p.has_gain_table = 1;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 24; ++x) p.pixel_table[y].plane[0][x] = static_cast<uint16_t>(4096 + 1024 * y);
  const std::vector<_VEKZPIXEL48> raw = Flat(24, 6, [](int32_t x, int32_t y) { return 1000 + 10 * x + y; });
  const std::vector<_VEKZPIXEL48> expected = Develop(p, raw, 24, 6, nullptr);
  for (const int32_t failAt : {1, 2}) {
    VekFDevelopDefect stage;
    Rewinding source{{raw.data(), 24}};
    source.failAt = failAt;
    const _VekFImageInfo info = defecttest::Info(24, 6);
    std::vector<_VEKZPIXEL48> out(raw.size());
    ASSERT_EQ(0, stage.Open(&info, nullptr, &Rewinding::Pull, &p, nullptr));
    EXPECT_EQ(-5, stage.GetLine(&source, out.data()));
    for (int32_t y = 0; y < 6; ++y) ASSERT_EQ(0, stage.GetLine(&source, &out[static_cast<size_t>(y) * 24]));
    stage.Close();
    EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), out.size() * sizeof out[0])) << "read " << failAt;
  }
}

TEST(DefectLines, GainTableSeamsAndDarkFrames) {
  Param& p = Record();
  SmallLayout(p);
  p.has_gain_table = 1;
  for (int32_t x = 0; x < 24; ++x) p.pixel_table[0][x][0] = static_cast<uint16_t>(x == 3 ? 0 : x == 4 ? 65535 : 6144);
  std::vector<_VEKZPIXEL48> raw = Flat(24, 1, [](int32_t x, int32_t) { return x == 4 ? 60000 : 1000; });
  std::vector<_VEKZPIXEL48> out = Develop(p, raw, 24, 1, nullptr);
  EXPECT_EQ(1500, out[0].b);
  EXPECT_EQ(1000, out[3].b);   // gain 0: copied
  EXPECT_EQ(65535, out[4].g);  // limited
  // The seam correction needs the stage to have had a header.
  p.stitch_enable = 1;
  p.has_stitch_tables = 1;
  p.stitch_sensitivity[0] = 10;
  for (int32_t c = 0; c < 4; ++c)
    for (int32_t w = 0; w < 3; ++w) {
      p.stitch_mean[w][c][0] = 1000 + 100 * w;
      p.stitch_mean[w][c][1] = 2000 + 100 * w;
      p.stitch_mean[w][c][2] = 3000 + 100 * w;
    }
  for (int32_t k = 0; k < 7; ++k)
    for (int32_t s = 0; s < 2; ++s) {
      p.stitch_sample[0][k][s][0] = 900;
      p.stitch_sample[0][k][s][1] = 1800;
      p.stitch_sample[0][k][s][2] = 2700;
    }
  out = Develop(p, raw, 24, 1, nullptr);
  EXPECT_EQ(1500, out[8].r);
  const _VekFDevelopKyoceraHeader h = Header(10, 1.0);
  out = Develop(p, raw, 24, 1, &h);
  EXPECT_EQ(1500, out[2].r);  // beyond seam 8 - 3
  // v = 1000 lies between c1 = 900 and c2 = 1800: r1 + (v - c1) (r2 - r1) / (c2 - c1).
  EXPECT_EQ(1000 + 100 * 1000 / 900, out[5].r);   // window 1
  EXPECT_EQ(1050 + 100 * 1000 / 900, out[8].b);   // the mean of windows 1 and 2
  EXPECT_EQ(1100 + 100 * 1000 / 900, out[11].g);  // window 2
  EXPECT_EQ(1200 + 100 * 1000 / 900, out[19].r);  // window 3 right of seam 16
  EXPECT_EQ(1500, out[20].r);
  // Dark frames: sensitivity 13 takes frames 3 and 4; exposure 1 s at or below frame 3's 2 s.
  p.stitch_enable = 0;
  p.dark_enable = 1;
  p.has_dark_tables = 1;
  p.dark_frames[2].dark_exposure = 2.0;
  p.dark_frames[3].dark_exposure = 4.0;
  for (int32_t x = 0; x < 24; ++x) {
    p.pixel_table[0][x][3] = 300;
    p.pixel_table[0][x][4] = 500;
    p.pixel_table[0][x][1] = 9999;
  }
  const _VekFDevelopKyoceraHeader h13 = Header(13, 1.0);
  out = Develop(p, raw, 24, 1, &h13);
  EXPECT_EQ(1500 - 150, out[0].g);
  // 3 s: on the line through both frames, 300 + (300 - 500) (3 - 2) / (2 - 4) = 400.
  const _VekFDevelopKyoceraHeader h3s = Header(15, 3.0);
  out = Develop(p, raw, 24, 1, &h3s);
  EXPECT_EQ(1500 - 400, out[0].g);
  // Sensitivity 12 subtracts 9999: limited at 0.
  p.dark_frames[0].dark_exposure = 1.0;
  const _VekFDevelopKyoceraHeader h12 = Header(12, 1.0);
  out = Develop(p, raw, 24, 1, &h12);
  EXPECT_EQ(0, out[0].g);
  // Equal exposures and exposure 0 give no subtraction.
  p.dark_frames[3].dark_exposure = 2.0;
  out = Develop(p, raw, 24, 1, &h3s);
  EXPECT_EQ(1500, out[0].g);
  p.dark_frames[2].dark_exposure = 0.0;
  out = Develop(p, raw, 24, 1, &h13);
  EXPECT_EQ(1500, out[0].g);
}

struct DarkCase {
  const char* what;
  int32_t d1;
  double e1;
  int32_t d2;
  double e2;
  int32_t v;
  double e;
  int32_t expected;
};

TEST(DefectLines, DarkAndSeamFormulas) {
  const DarkCase dark[] = {
      {"below the first frame's exposure: scaled", 100, 8.0, 200, 32.0, 1000, 4.0, 950},
      {"beyond it: on the line through both", 100, 8.0, 200, 32.0, 1000, 16.0, 1000 - 133},
      {"negative limited to 0", 900, 1.0, 0, 2.0, 100, 1.0, 0},
      {"exposure 0 of the first frame", 100, 0.0, 200, 32.0, 1000, 4.0, 1000},
      {"equal exposures beyond them", 100, 8.0, 200, 8.0, 1000, 9.0, 1000},
      {"an infinite image exposure", 100, 8.0, 200, 32.0, 1000, INFINITY, 1000},
      {"a negative dark level adds, limited to 65535", -40000, 1.0, 0, 2.0, 40000, 1.0, 65535},
  };
  for (const DarkCase& c : dark)
    EXPECT_EQ(c.expected, VekFDevelopDefect::CorrectDark(c.d1, c.e1, c.d2, c.e2, c.v, c.e)) << c.what;
  // T = F v / 4096; at or below c1 scaled by r1 / c1; 0 for c1 = 0; between frames 2 and 3.
  EXPECT_EQ(1000 * 1000 / 1200, VekFDevelopDefect::CorrectStitch(1000, 2000, 3000, 1200, 2400, 3600, 4096, 1000));
  EXPECT_EQ(0, VekFDevelopDefect::CorrectStitch(1000, 2000, 3000, 0, 2400, 3600, 0, 1000));
  EXPECT_EQ(2000 + 600 * 1000 / 1200, VekFDevelopDefect::CorrectStitch(1000, 2000, 3000, 1200, 2400, 3600, 4096, 3000));
  EXPECT_EQ(2000, VekFDevelopDefect::CorrectStitch(1000, 2000, 3000, 1200, 2400, 2400, 4096, 3000));
  EXPECT_EQ(65535, VekFDevelopDefect::CorrectStitch(60000, 2000, 3000, 1, 2400, 3600, 0, 60000));
}

// ---- marks and the flatness test ----

struct MarkCase {
  const char* what;
  std::vector<int32_t> line;  // one row, three rows repeated above and below
  int32_t column;
  int32_t level;               // of the flaw at column
  std::vector<int32_t> marked;  // further flaws of level 200 (strong)
  int32_t expected;
};

TEST(DefectLines, MarksAndTheFlatnessTest) {
  // One line of 12 columns between rows of 2000, the flaw in the middle row. Levels: 110 and 100
  // mild, 130 medium, 200 strong (default thresholds 12 and 50).
  const std::vector<int32_t> steep = {1000, 1000, 900, 1000, 900, 1000, 1000, 3000, 1100, 1000, 1100, 1000};
  const std::vector<int32_t> flat = {1000, 1000, 900, 1000, 900, 1000, 1000, 1000, 1100, 1000, 1100, 1000};
  // Rows two above and below hold 2000: a corrected pixel of the flat lines becomes
  // (6 x 2000 + its two row neighbours) / 8.
  const MarkCase cases[] = {
      {"mild flaw on a flat line: corrected", flat, 5, 110, {}, 1750},
      {"level 100 marks mildly", flat, 5, 100, {}, 1750},
      {"mild flaw beside a steep gradient: kept", steep, 5, 110, {}, 1000},
      {"medium flaw of 1000 between neighbours of 900 and 1100 beside a gradient: kept",
       {1000, 900, 500, 900, 500, 1000, 500, 1100, 3000, 1100, 500, 1100}, 5, 130, {}, 1000},
      {"medium flaw outside its neighbours beside a gradient: corrected",
       {1000, 1100, 900, 1000, 1100, 2500, 900, 1000, 3000, 1000, 1000, 1000}, 5, 130, {}, 1750},
      {"strong flaw: always corrected", {1000, 1000, 1000, 1000, 1000, 9000, 1000, 1000, 9000, 1000, 1000, 1000}, 5,
       200, {}, 1750},
      {"mild flaw in column 1: no flatness test (column -1 read as column 0)",
       {5000, 6000, 5000, 1000, 5000, 3000, 5000, 1000, 5000, 1000, 5000, 1000}, 1, 110, {}, (12000 + 5000 + 1000) / 8},
      {"mild flaw at width - 4: no flatness test", steep, 8, 110, {}, (12000 + 1000 + 1100) / 8},
      {"a marked pixel without good neighbours keeps its value",
       {1000, 1000, 1000, 1000, 1000, 7000, 1000, 1000, 1000, 1000, 1000, 1000}, 5, 200, {1, 3, 7, 9, 11}, 7000},
  };
  for (const MarkCase& c : cases) {
    Param& p = Record();
    const int32_t w = static_cast<int32_t>(c.line.size());
    std::vector<_VEKZPIXEL48> raw = Flat(w, 5, [&](int32_t x, int32_t y) {
      if (y == 2) return c.line[x];
      return x == c.column && c.line[x] == 7000 ? 7000 : 2000;
    });
    // The further marks of a case lie in all three rows, and then in the flaw's column of rows 0
    // and 4 as well.
    int32_t n = 0;
    auto add = [&](int32_t x, int32_t y, int32_t level) { p.flaws[n++] = {x, y, level}; };
    for (int32_t y : {0, 2, 4}) {
      if (y == 2) add(c.column, 2, c.level);
      for (int32_t x : c.marked)
        if (x != c.column) add(x, y, 200);
      if (y != 2 && !c.marked.empty()) add(c.column, y, 200);
    }
    p.flaw_count = n;
    std::stable_sort(p.flaws, p.flaws + n, [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
    const std::vector<_VEKZPIXEL48> out = Develop(p, raw, w, 5, nullptr);
    EXPECT_EQ(c.expected, out[2 * w + c.column].g) << c.what;
  }
}

}  // namespace

namespace {

// A record's flaw count beyond the list (or negative) reads only the list's 27000 entries.
TEST(DefectLines, AFlawCountBeyondTheListReadsOnlyTheList) {
  Param& p = Record();
  p.flaw_count = 0x7fffffff;  // every entry {0, 0, 0}: column 0 of row 0, a strong flaw
  const std::vector<_VEKZPIXEL48> raw = Flat(4, 3, [](int32_t x, int32_t y) { return 100 * (x + 4 * y); });
  const std::vector<_VEKZPIXEL48> out = Develop(p, raw, 4, 3, nullptr);
  EXPECT_EQ((200 + 200 + 800 + 800 + 1000) / 5, out[0].g);  // rows 0 and 2 at columns 0 and 2, less itself
  EXPECT_EQ(100, out[1].g);
  const std::string path = defecttest::FileFolder() + "/many.txt";
  ASSERT_EQ(0, VekFDevelopDefect::WriteToParameterFile(path.c_str(), &p));
  const std::string text = tavrintest::ReadFileText(path);
  EXPECT_EQ(8 + 27000, std::count(text.begin(), text.end(), '\n'));
  p.flaw_count = -4;
  ASSERT_EQ(0, VekFDevelopDefect::WriteToParameterFile(path.c_str(), &p));
  const std::string none = tavrintest::ReadFileText(path);
  EXPECT_EQ(8, std::count(none.begin(), none.end(), '\n'));
  EXPECT_EQ(0, std::memcmp(raw.data(), Develop(p, raw, 4, 3, nullptr).data(), raw.size() * 6));
}

}  // namespace

namespace {

// The four- and sixteen-pixel forms (gains from the table, the output narrowed, the marks found)
// give the one-pixel forms' lines: random samples and gains with their extremes, widths around
// the groups of four and sixteen and past the table's 3072 columns, flaws of every mark.
TEST(DefectLines, FourPixelFormsMatchOnePixelForms) {
  std::mt19937 random(77);
  for (const int32_t w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64, 3071, 3080, 15, 16, 17, 31, 32, 33, 47, 3069}) {
    const int32_t h = 6;
    Param& p = Record(h);
    p.has_gain_table = 1;
    const uint16_t gainEdges[] = {0, 1, 4095, 4096, 4097, 65535};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < std::min(w, Param::kTableColumns); ++x)
        p.pixel_table[y][x][0] = random() % 4 == 0 ? gainEdges[random() % 6] : static_cast<uint16_t>(random());
    const uint16_t sampleEdges[] = {0, 1, 4095, 65534, 65535};
    std::vector<_VEKZPIXEL48> raw(static_cast<size_t>(w) * h);
    for (auto& px : raw)
      for (uint16_t* word : {&px.b, &px.g, &px.r})
        *word = random() % 4 == 0 ? sampleEdges[random() % 5] : static_cast<uint16_t>(random());
    int32_t n = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (random() % 5 == 0) p.flaws[n++] = {x, y, static_cast<int32_t>(random() % 250)};
    p.flaw_count = n;
    const std::vector<_VEKZPIXEL48> one = Develop(p, raw, w, h, nullptr, false);
    for (const bool wide : {true, false}) {
      const std::vector<_VEKZPIXEL48> lanes = Develop(p, raw, w, h, nullptr, true, wide);
      EXPECT_EQ(0, std::memcmp(one.data(), lanes.data(), one.size() * sizeof(_VEKZPIXEL48)))
          << "width " << w << (wide ? "" : ", four pixels at most");
    }
  }
}

// Sparse flaws: rows without any, and flaws only past the last group of sixteen or only in its
// last column, where the mark search goes on from the narrowing's.
TEST(DefectLines, LaneFormsFindMarksPastTheirGroups) {
  std::mt19937 random(78);
  for (const int32_t w : {17, 20, 31, 33, 47, 50}) {
    const int32_t h = 6;
    Param& p = Record(h);
    const std::vector<_VEKZPIXEL48> raw = Flat(w, h, [&](int32_t, int32_t) { return 900 + random() % 200; });
    const int32_t groups = w / 16 * 16;
    int32_t n = 0;
    p.flaws[n++] = {groups - 1, 1, 250};  // the last column of the groups
    p.flaws[n++] = {w - 1, 2, 250};       // past them only
    p.flaws[n++] = {groups, 4, 250};
    p.flaws[n++] = {w - 2, 4, 250};
    p.flaw_count = n;
    const std::vector<_VEKZPIXEL48> one = Develop(p, raw, w, h, nullptr, false);
    for (const bool wide : {true, false}) {
      const std::vector<_VEKZPIXEL48> lanes = Develop(p, raw, w, h, nullptr, true, wide);
      EXPECT_EQ(0, std::memcmp(one.data(), lanes.data(), one.size() * sizeof(_VEKZPIXEL48)))
          << "width " << w << (wide ? "" : ", four pixels at most");
    }
  }
}

}  // namespace

namespace {

// The per-pixel tables read as seven words a pixel: every entry of a row written through the
// index reads back through it, as a copy, and the gains lie side by side where the development
// reads them; no entry overlays another column's or row's.
TEST(DefectRecord, TableRowsIndexAsSevenWordsAPixel) {
  Param& p = Record(3);
  const auto value = [](int32_t y, int32_t x, int32_t k) { return static_cast<uint16_t>(y * 40000 + x * 7 + k); };
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < Param::kTableColumns; ++x)
      for (int32_t k = 0; k < 7; ++k) p.pixel_table[y][x][k] = value(y, x, k);
  const Param& read = p;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < Param::kTableColumns; ++x) {
      const auto entries = read.pixel_table[y][x];
      for (int32_t k = 0; k < 7; ++k) ASSERT_EQ(value(y, x, k), entries[k]) << y << " " << x << " " << k;
      ASSERT_EQ(value(y, x, 0), read.pixel_table[y].plane[0][x]);
    }
  EXPECT_EQ(0, p.pixel_table[2][0][0]);
  EXPECT_EQ(0, p.pixel_table[2][Param::kTableColumns - 1][6]);
  static_assert(sizeof(read.pixel_table[0][0]) == 14, "a pixel's entries copy as seven words");
}

}  // namespace
