// The BV2 developer's whole-image operations on tiled buffers and its file operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "BV2SupportForTests.h"
#include "ServerTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZBV2.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"

namespace {

using T = VekZBV2Types;

// Drives the BV2 developer through tiled buffers and files, and compares its pixels, knowledge
// bytes and report texts with expected ones. The fixture fills source buffers pixel by pixel,
// hands out empty ones as destinations and holds both until the end of the test. Learning runs
// from BeginScan through ScanTccb to EndScan, which turns the scan into the knowledge that
// developing and writing need; reading a file is the other way to get it. Files are made under the
// root folder of the test environment.
class BV2Tccb : public ServerEnvForTests {
 protected:
  // The buffers go before their section does.
  void TearDown() override {
    // Members are destroyed only after TearDown has returned, so without this line the buffers
    // would outlive the environment that the base class takes down.
    m_Held.clear();
    ServerEnvForTests::TearDown();
  }
  // A w x h buffer of bytes-per-pixel bpp filled by pixel(x, y, bytes).
  template <class Fill>
  VekZTccb* Make(int32_t bpp, int32_t w, int32_t h, Fill fill) {
    // The width and height are not passed on: the buffer starts out like one from Empty, and its
    // extent comes from the pixels set below.
    VekZTccb* tccb = MakeTccb(bpp, nullptr, 0);
    if (!tccb) return nullptr;
    // One scratch pixel serves the whole image, so fill must write all bpp bytes; a byte it skips
    // keeps the previous pixel's value.
    std::vector<unsigned char> pixel(static_cast<size_t>(bpp));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        fill(x, y, pixel.data());
        tccb->SetPixel(x, y, pixel.data());
      }
    // m_Held keeps the buffer, and the raw pointer returned is for use until TearDown.
    m_Held.emplace_back(tccb);
    return tccb;
  }
  VekZTccb* Empty(int32_t bpp) {
    VekZTccb* tccb = MakeTccb(bpp, nullptr, 0);
    m_Held.emplace_back(tccb);
    return tccb;
  }
  tOSXFileSpec File(const char* name) const {
    tOSXFileSpec spec;  // the folder, then the name (the file need not exist)
    spec.InitializeWithUTF8String(m_Root.c_str());
    spec.SetFileNameUTF8String(name);
    return spec;
  }
  std::vector<VekZObjContainer<VekZTccb>> m_Held;
};

TEST_F(BV2Tccb, PixelSizesAndRectanglesAreChecked) {
  auto grey = [](int32_t, int32_t, unsigned char* p) { std::memset(p, 100, 3); };
  VekZTccb* three = Make(3, 12, 12, grey);
  // Four bytes a pixel, so the size is accepted and only the width of 6 stands in the way.
  VekZTccb* narrow = Make(4, 6, 12, [](int32_t, int32_t, unsigned char* p) { std::memset(p, 100, 4); });
  VekZTccb* dst = Empty(4);
  VekZBV2 developer;
  // The table goes straight into m_Develop and not through ReadKnoledge, so the developer holds
  // entries without counting them as valid.
  ASSERT_EQ(0, bv2test::ReadBytes(&developer.m_Develop, bv2test::RandomKnowledgeBytes(2)));
  EXPECT_EQ(-1, developer.DevelopTccb(dst, three, T::CA_R, nullptr, nullptr));  // not yet valid
  ASSERT_EQ(0, developer.BeginScan());
  EXPECT_EQ(-1, developer.ScanTccb(three, nullptr, nullptr, T::CA_R));
  // A margin of 3 on each side leaves 6 - 2 x 3 = 0 columns.
  EXPECT_EQ(-1, developer.ScanTccb(narrow, nullptr, nullptr, T::CA_R));  // working rectangle empty
  // Both scans were refused, so there is nothing to learn from, and the knowledge stays invalid.
  EXPECT_EQ(-1, developer.EndScan());
  EXPECT_FALSE(developer.IsKnoledgeValid());
}

// Learning from a reference, writing and reading both files; a uniform image develops back to
// its colour with an error of 0, and 8-bit 255 becomes 4095 and 255 again.
TEST_F(BV2Tccb, LearnWriteReadAndDevelop) {
  const bv2test::ReferenceImage reference = bv2test::MakeReference(30, 24, 9);
  VekZTccb* src = Make(8, 30, 24, [&](int32_t x, int32_t y, unsigned char* p) {
    _VEKZPIXEL64 v = reference.pixels[static_cast<size_t>(y) * 30 + x];
    // Twelve bits are spread over sixteen: the largest value, 4095 x 16 = 65520, still fits.
    v = _VEKZPIXEL64{static_cast<uint16_t>(v.b * 16), static_cast<uint16_t>(v.g * 16), static_cast<uint16_t>(v.r * 16), 0};
    std::memcpy(p, &v, 8);
  });
  VekZBV2 developer;
  ASSERT_EQ(0, developer.BeginScan());
  // The scan's output has 4 bytes a pixel while the source has 8: the two sizes may differ.
  VekZTccb* learned = Empty(4);
  ASSERT_EQ(0, developer.ScanTccb(src, nullptr, learned, T::CA_GINR));
  ASSERT_EQ(0, developer.EndScan());
  EXPECT_TRUE(developer.IsKnoledgeValid());
  const tOSXFileSpec knowledge = File("k.bin"), scan = File("s.bin");
  ASSERT_EQ(0, developer.WriteKnoledge(&knowledge));
  ASSERT_EQ(0, developer.WriteScanResult(&scan));
  // 1028 bytes for the class of 256 entries and 4100 for the class of 1024, the layout that
  // KnowledgeBytes also builds.
  EXPECT_EQ(5128u, std::filesystem::file_size(m_Root + "/k.bin"));
  VekZBV2 fromKnowledge, fromScan;
  ASSERT_EQ(0, fromKnowledge.ReadKnoledge(&knowledge));
  ASSERT_EQ(0, fromScan.ReadScanResult(&scan));
  EXPECT_EQ(bv2test::WrittenBytes(developer.m_Develop), bv2test::WrittenBytes(fromKnowledge.m_Develop));
  // The scan file holds results rather than knowledge, so reading it has to arrive at the same
  // table that EndScan made.
  EXPECT_EQ(bv2test::WrittenBytes(developer.m_Develop), bv2test::WrittenBytes(fromScan.m_Develop));
  // Developing the reference back: the three developers agree.
  double error[3] = {-1, -1, -1};
  std::vector<unsigned char> out[3];
  // The three got their knowledge by learning, from the knowledge file and from the scan file, in
  // this order.
  VekZBV2* all[3] = {&developer, &fromKnowledge, &fromScan};
  for (int i = 0; i < 3; ++i) {
    VekZTccb* dst = Empty(8);
    ASSERT_EQ(0, all[i]->DevelopTccb(dst, src, T::CA_GINR, nullptr, &error[i]));
    // The 30 x 24 image without its margin of 3; right and bottom are exclusive, which leaves 24 x
    // 18 pixels.
    out[i] = ReadTccb(dst, _VEKZRECT{3, 3, 27, 21});
  }
  // Also fails if the error was not written, since it starts at -1, or if the comparison were
  // between three trivial zeros.
  EXPECT_GT(error[0], 0.0);
  // Exact equality is right for these doubles: the same table and source must take the same path
  // through the arithmetic.
  EXPECT_EQ(error[0], error[1]);
  EXPECT_EQ(error[0], error[2]);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[0], out[2]);

  // A uniform image, 16-bit: the colour in 12-bit units everywhere, fourth channel 4095.
  VekZTccb* uniform = Make(8, 16, 14, [](int32_t, int32_t, unsigned char* p) {
    // In the order blue, green, red, fourth. The 7 must not come through: the output's fourth
    // channel is full.
    const _VEKZPIXEL64 v{1000, 30000, 65535, 7};
    std::memcpy(p, &v, 8);
  });
  VekZTccb* dst = Empty(8);
  double e = -1.0;
  ASSERT_EQ(0, developer.DevelopTccb(dst, uniform, T::CA_B, nullptr, &e));
  // On a flat image the developed colour equals the source exactly, so no tolerance is needed.
  EXPECT_EQ(0.0, e);
  const std::vector<unsigned char> got = ReadTccb(dst, _VEKZRECT{3, 3, 13, 11});
  for (size_t i = 0; i < got.size(); i += 8) {
    _VEKZPIXEL64 p;
    std::memcpy(&p, got.data() + i, 8);
    // The integer division drops the fraction: 62.48 gives 62 here, and 1874.57 gives 1874 for
    // green below.
    ASSERT_EQ(p.b, 1000 * 4095 / 65535);
    ASSERT_EQ(p.g, 30000 * 4095 / 65535);
    ASSERT_EQ(p.r, 4095);
    ASSERT_EQ(p.a, 4095);
  }
  // 8-bit 255 and 0 through 12 bits and back.
  VekZTccb* eight = Make(4, 12, 12, [](int32_t, int32_t, unsigned char* p) {
    p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 3;
  });
  // A destination of 4 bytes a pixel gets the values brought back to 8 bits, while the one of 8
  // bytes above kept 12-bit units.
  VekZTccb* dst8 = Empty(4);
  ASSERT_EQ(0, developer.DevelopTccb(dst8, eight, T::CA_R, nullptr, nullptr));
  const std::vector<unsigned char> got8 = ReadTccb(dst8, _VEKZRECT{3, 3, 9, 9});
  for (size_t i = 0; i < got8.size(); i += 4) {
    ASSERT_EQ(got8[i], 255);
    ASSERT_EQ(got8[i + 1], 0);
    ASSERT_EQ(got8[i + 2], 255);
    // The source had 3 here; the fourth channel is set to full, as in the 16-bit case.
    ASSERT_EQ(got8[i + 3], 255);
  }
}

TEST_F(BV2Tccb, FailedFilesKeepTheKnowledge) {
  VekZBV2 developer;
  const tOSXFileSpec missing = File("missing.bin"), written = File("w.bin");
  // Just a failure is asked for here, while the refusals below are pinned to -1.
  EXPECT_NE(0, developer.ReadKnoledge(&missing));
  EXPECT_EQ(-1, developer.WriteKnoledge(&written));  // nothing valid: no file is made
  EXPECT_FALSE(std::filesystem::exists(m_Root + "/w.bin"));
  const std::vector<unsigned char> good = bv2test::RandomKnowledgeBytes(4);
  tavrintest::WriteFileBytes(m_Root + "/good.bin", good);
  // One byte short, 5127 instead of 5128, so the last entry is incomplete.
  std::vector<unsigned char> cut(good.begin(), good.end() - 1);
  tavrintest::WriteFileBytes(m_Root + "/cut.bin", cut);
  const tOSXFileSpec goodFile = File("good.bin"), cutFile = File("cut.bin");
  ASSERT_EQ(0, developer.ReadKnoledge(&goodFile));
  EXPECT_EQ(-1, developer.ReadKnoledge(&cutFile));
  // A refused read must leave the earlier knowledge both valid and, as the next check shows, the
  // same byte for byte.
  EXPECT_TRUE(developer.IsKnoledgeValid());
  EXPECT_EQ(good, bv2test::WrittenBytes(developer.m_Develop));
}

// ---- reports ----

std::string ReportOf(const std::function<int16_t(VekZStorage*)>& dump, int16_t* status) {
  VekZStorageMemoryWrite storage;
  *status = dump(&storage);
  const unsigned char* p = storage.GetPointer();
  // Built from pointer and length, so a zero byte in a report would not cut the text short. No
  // output gives an empty string.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(storage.GetLength())) : std::string();
}

// One block of the scan report with a single row for the judge pattern at 120 samples, all
// perfect (the catalogue's priors 0: estimate 0.95 x 256).
std::string ScanBlock(const char* head, int32_t judgePatterns, const char* row, const char* sums, const char* cover) {
  // head comes without a line end, while row, sums and cover bring their own CR LF. An empty row
  // puts the dashed rule directly under the column titles.
  return std::string(head) + "\r\n\tJudgePatternNum = " + std::to_string(judgePatterns) +
         "\r\n"
         "\t\tPATTERN\t  COUNT\t  ALLNG\t  AVG. \t MaxEst\t MaxEst\t AVG( NG %)\r\n"
         "\t\t    NO.\t       \t  COUNT\t  POINT\t  D-PAT\t  POINT\t\r\n" +
         row +
         "\t\t-----------------------------------------------\r\n" + sums + cover + "\r\n";
}

TEST_F(BV2Tccb, ReportsEqualTheirGoldenTexts) {
  // "RB 画素の ", "G  画素の " and "を求める場合" in CP932.
  const std::string rb = "RB \x89\xe6\x91" "f\x82\xcc ", g = "G  \x89\xe6\x91" "f\x82\xcc ";
  // In the strings above, the literal is split after \x91 because the next byte is the letter f,
  // which is a hex digit and would be taken into the escape.
  const std::string finding = "\x82\xf0\x8b\x81\x82\xdf\x82\xe9\x8f\xea\x8d\x87";
  VekZBV2 developer;
  ASSERT_EQ(0, developer.BeginScan());
  // An empty scan: no rows, an average of 0.00.
  int16_t status = -9;
  // Reported between BeginScan and EndScan: the dump does not need a finished scan.
  const std::string empty = ReportOf([&](VekZStorage* s) { return developer.DumpScanResult(s); }, &status);
  ASSERT_EQ(0, status);
  const char* noRow = "";
  const char* noSums = "\t\t\t      0\t      0\t   0.00\r\n";
  EXPECT_EQ(empty, ScanBlock((rb + "DC_H(G)  " + finding).c_str(), 256, noRow, noSums, "\t\tCOVER = 0/256 =   0.000%\r\n") +
                       ScanBlock((rb + "DC_V(BR) " + finding).c_str(), 256, noRow, noSums,
                                 "\t\tCOVER = 0/256 =   0.000%\r\n") +
                       ScanBlock((g + "DC_H(RB) " + finding).c_str(), 1024, noRow, noSums,
                                 "\t\tCOVER = 0/1024 =   0.000%\r\n") +
                       ScanBlock((g + "DC_V(BR) " + finding).c_str(), 1024, noRow, noSums,
                                 "\t\tCOVER = 0/1024 =   0.000%\r\n"));
  // A uniform image: 60 working pixels, each learned at two addresses of each class.
  VekZTccb* uniform = Make(4, 16, 12, [](int32_t, int32_t, unsigned char* p) { p[0] = 0, p[1] = 255, p[2] = 255, p[3] = 0; });
  // (16 - 6) x (12 - 6) = 60 working pixels, and two addresses in each class make the count of 120
  // in each block.
  ASSERT_EQ(0, developer.ScanTccb(uniform, nullptr, nullptr, T::CA_R));
  ASSERT_EQ(0, developer.EndScan());
  const std::string scan = ReportOf([&](VekZStorage* s) { return developer.DumpScanResult(s); }, &status);
  ASSERT_EQ(0, status);
  // With a single row the summary repeats its count and its estimate of 243.20.
  const char* sums = "\t\t\t    120\t      0\t 243.20\r\n";
  // The flat image falls into the last judge pattern of each class, 255 of 256 here and 1023 of
  // 1024 below. Every develop pattern is perfect on it, and number 0 is the one reported.
  const char* rowRB = "\t\t    255\t    120\t      0\t 256.00\t      0\t 243.20\tUNKNOWN\r\n";
  const char* rowG = "\t\t   1023\t    120\t      0\t 256.00\t      0\t 243.20\tUNKNOWN\r\n";
  // One pattern seen of 256 is 0.390625 %, printed as 0.391; one of 1024 is 0.0977 %, printed as
  // 0.098.
  EXPECT_EQ(scan, ScanBlock((rb + "DC_H(G)  " + finding).c_str(), 256, rowRB, sums, "\t\tCOVER = 1/256 =   0.391%\r\n") +
                      ScanBlock((rb + "DC_V(BR) " + finding).c_str(), 256, rowRB, sums, "\t\tCOVER = 1/256 =   0.391%\r\n") +
                      ScanBlock((g + "DC_H(RB) " + finding).c_str(), 1024, rowG, sums, "\t\tCOVER = 1/1024 =   0.098%\r\n") +
                      ScanBlock((g + "DC_V(BR) " + finding).c_str(), 1024, rowG, sums, "\t\tCOVER = 1/1024 =   0.098%\r\n"));
  // The develop histogram of knowledge built without debug records: shares only.
  const std::string histogram = ReportOf([&](VekZStorage* s) { return developer.DumpDevelopHistogram(s); }, &status);
  ASSERT_EQ(0, status);
  // " から " and " を現像するためのパターン" in CP932.
  const std::string from = " \x82\xa9\x82\xe7 ";
  // The letter p and the signs ^ and [ are second bytes of CP932 characters. None is a hex digit,
  // so they can follow an escape without a split.
  const std::string develop = " \x82\xf0\x8c\xbb\x91\x9c\x82\xb7\x82\xe9\x82\xbd\x82\xdf\x82\xcc\x83p\x83^\x81[\x83\x93";
  // Pattern 0 takes the whole share in all four directions, so the same line stands under each
  // heading.
  const std::string line = "    0\t100.0000%\t      0\t  0.000\t  0.000\t256.000\tUNKNOWN\r\n";
  EXPECT_EQ(histogram, "RB" + from + "GinR" + develop + "\r\n" + line + "RB" + from + "B" + develop + "\r\n" + line +
                           "G" + from + "R" + develop + "\r\n" + line + "G" + from + "B" + develop + "\r\n" + line);

  // The point report, run twice: both in the file, each with the four addresses.
  const tOSXFileSpec report = File("point.txt");
  ASSERT_EQ(0, developer.DevelopTccbPointForDebug(uniform, _VEKZPOINT{8, 6}, &report));
  // The second call must append to the file: a report that truncated it would leave only one copy.
  ASSERT_EQ(0, developer.DevelopTccbPointForDebug(uniform, _VEKZPOINT{8, 6}, &report));
  std::string once;
  // Indexed by colour address. Addresses 0 and 3 belong to the class of 256 patterns and so report
  // 255, the two green ones report 1023.
  const char* names[] = {"R", "GinR", "GinB", "B"};
  for (int ca = 0; ca < 4; ++ca)
    once += std::string("COLORADDRESS = ") + names[ca] + "\r\nJudgePatternNo = " + (ca == 0 || ca == 3 ? "255" : "1023") +
            "\r\nDevelopPatternNo = 0, 0\r\n\tDevelopPattern[DC_H] : UNKNOWN\r\n\tDevelopPattern[DC_V] : UNKNOWN\r\n"
            "VekZBV2::DevelopTccbPointForDebug() Results\r\n"
            "\tLOCATION=(X=8,Y=6)\r\n\t(R=255,G=255,B=0)==>\r\n\t(R=255,G=255,B=0)\r\n";
  std::ifstream in(m_Root + "/point.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, once + once);

  // The learning point report of an R site: every pattern perfect on the flat window.
  const tOSXFileSpec learning = File("scan.txt");
  ASSERT_EQ(0, developer.ScanTccbPointForDebug(uniform, T::CA_R, _VEKZPOINT{8, 6}, &learning));
  std::string rowsH, rowsV;
  // Fifteen rows for each direction, as the DevelopPatternNum line of the expected text says.
  for (int h = 0; h < 15; ++h) {
    char line[64];
    // The value column is in 12-bit units: green 255 is learned as 4095, while blue, in the other
    // table, stays 0.
    std::snprintf(line, sizeof line, "\t%7d\t    256\t   4095\tUNKNOWN\r\n", h);
    rowsH += line;
    std::snprintf(line, sizeof line, "\t%7d\t    256\t      0\tUNKNOWN\r\n", h);
    rowsV += line;
  }
  const std::string header = "\t  D-PAT\t  POINT\tD-VALUE\tdevelop desc.\r\n";
  std::ifstream scanIn(m_Root + "/scan.txt", std::ios::binary);
  // All fifteen patterns tie at 256 points and the report names the first, 0. The pixel lines show
  // both scales, 4095 in 12-bit units and then 255 in the image's own 8 bits.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(scanIn)), std::istreambuf_iterator<char>()),
            "COLORADDRESS = R\r\nJudgePatternNo = 255\r\nDevelopPatternNum = 15, 15\r\nDevelop = R -> GinR\r\n" + header +
                rowsH + "\tMax D-PAT=0\tPOINT=256\r\nDevelop = R -> B\r\n" + header + rowsV +
                "\tMax D-PAT=0\tPOINT=256\r\n"
                "REAL Pixel Value (R,G,B) = (4095, 4095,    0)\r\n"
                "Developed Pixel Value    = (4095, 4095,    0)\r\n"
                "VekZBV2::ScanTccbPointForDebug() Results\r\n"
                "\tLOCATION=(X=8,Y=6)\r\n\t(R=255,G=255,B=0)==>\r\n\t(R=255,G=255,B=0)\r\n");

  // Refusals leave no file: without valid knowledge, and for an image of 2 bytes a pixel.
  VekZBV2 none;
  const tOSXFileSpec refused = File("refused.txt");
  EXPECT_EQ(-1, none.DevelopTccbPointForDebug(uniform, _VEKZPOINT{8, 6}, &refused));
  // Two bytes a pixel, on an image large enough to have a working rectangle, so the size alone is
  // refused.
  VekZTccb* two = Make(2, 12, 12, [](int32_t, int32_t, unsigned char* p) { p[0] = p[1] = 1; });
  EXPECT_EQ(-1, developer.DevelopTccbPointForDebug(two, _VEKZPOINT{6, 6}, &refused));
  EXPECT_EQ(-1, developer.ScanTccbPointForDebug(two, T::CA_B, _VEKZPOINT{6, 6}, &refused));
  // The three refused calls share one file name, so this single check covers them all.
  EXPECT_FALSE(std::filesystem::exists(m_Root + "/refused.txt"));
}

// The Japanese lines of the reports, read back as UTF-8 through iconv (an independent judge of
// the CP932 bytes), and every line ending in CR LF.
TEST_F(BV2Tccb, ReportTextsAreCP932WithCRLF) {
  TAVRIN_REQUIRE_TOOLS("iconv");
  VekZBV2 developer;
  ASSERT_EQ(0, developer.BeginScan());
  VekZTccb* uniform = Make(4, 16, 12, [](int32_t, int32_t, unsigned char* p) { p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 0; });
  ASSERT_EQ(0, developer.ScanTccb(uniform, nullptr, nullptr, T::CA_GINB));
  ASSERT_EQ(0, developer.EndScan());
  struct Case {
    const char* name;
    // The functions capture developer by reference, and it lives until the end of the test.
    std::function<int16_t(VekZStorage*)> dump;
    std::vector<std::string> japanese;  // the lines with other than ASCII characters, in UTF-8
  };
  const Case cases[] = {
      {"scan report",
       [&](VekZStorage* s) { return developer.DumpScanResult(s); },
       {"RB 画素の DC_H(G)  を求める場合", "RB 画素の DC_V(BR) を求める場合", "G  画素の DC_H(RB) を求める場合",
        "G  画素の DC_V(BR) を求める場合"}},
      {"develop histogram",
       [&](VekZStorage* s) { return developer.DumpDevelopHistogram(s); },
       {"RB から GinR を現像するためのパターン", "RB から B を現像するためのパターン", "G から R を現像するためのパターン",
        "G から B を現像するためのパターン"}},
  };
  for (const Case& c : cases) {
    int16_t status = -9;
    const std::string text = ReportOf(c.dump, &status);
    ASSERT_EQ(0, status) << c.name;
    // Guards the substr below: with fewer than two bytes, size() - 2 would wrap round and substr
    // would throw.
    ASSERT_GE(text.size(), 2u) << c.name;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << c.name;
    // Searching raw bytes is sound here, since the second byte of a CP932 character is 0x40 or
    // higher and so is not a line feed. The test at > 0 comes first so that text[at - 1] stays
    // inside the text.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << c.name << ": a line without CR at byte " << at;
    // Both reports use this path in turn; each is converted before the next is written.
    const std::string path = m_Root + "/report.txt";
    ASSERT_TRUE(tavrintest::WriteFileText(path, text));
    bool ok = false;
    // iconv fails on bytes that are not valid CP932, which ok reports.
    const std::string utf8 = tavrintest::CommandOutput("iconv -f CP932 -t UTF-8 '" + path + "'", &ok);
    ASSERT_TRUE(ok) << c.name << ": not CP932";
    std::vector<std::string> japanese;
    // Takes only lines closed by CR LF; the check of the last two bytes above makes sure that no
    // tail is lost.
    for (size_t begin = 0, end; (end = utf8.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
      const std::string line = utf8.substr(begin, end - begin);
      // Bytes of characters beyond ASCII are 0x80 or higher in UTF-8. The cast is needed where
      // char is signed and they would be negative, and the break adds a line only once.
      for (const char ch : line)
        if (static_cast<unsigned char>(ch) >= 0x80) {
          japanese.push_back(line);
          break;
        }
    }
    // Compares the order and number of the lines too, so an additional Japanese line fails as well
    // as a wrong one.
    EXPECT_EQ(japanese, c.japanese) << c.name;
  }
}


}  // namespace
