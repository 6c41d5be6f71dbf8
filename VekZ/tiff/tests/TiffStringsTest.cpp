// Display texts: the number converters, speed normalisation, GPS, program, metering and
// flash texts in both languages (the Japanese ones checked through iconv from CP932), and
// the fixed-width composite texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TiffTestSupport.h"
#include "VekZString.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Rational;
using tifftest::Shell;
using tifftest::Tag;

namespace {

// Passed wherever a number or composite text takes a last argument of this type, so the expected
// strings below hold for this one setting.
const auto kNone = VekZTiffExif::FT_MARUME_NONE;

// Gives a std::string so that EXPECT_EQ compares characters, trailing blanks included, and prints
// both texts on a mismatch.
std::string S(const VekZString& s) { return std::string(s); }

// Builds a container from tag lists: each list fills a directory of its own, and the directories
// are then inserted into the container. With({}, {}) therefore still has an IFD0 and an Exif
// directory, both empty, which is how the tests below get the case of an absent tag.
std::unique_ptr<VekZTiffExif> With(std::initializer_list<VekZTiffExifTag> ifd0, std::initializer_list<VekZTiffExifTag> exif,
                                   std::initializer_list<VekZTiffExifTag> gps = {}) {
  auto e = std::make_unique<VekZTiffExif>();
  VekZTiffExifIFD a, b, c;
  for (const auto& t : ifd0) a.InsertTag(t, -2);
  for (const auto& t : exif) b.InsertTag(t, -2);
  for (const auto& t : gps) c.InsertTag(t, -2);
  e->InsertIFD(a, -1);
  e->InsertExifIFD(b, -1);
  // No GPS directory is attached for an empty list, so the tests that pass none run on a container
  // without one.
  if (gps.size()) e->InsertGPSIFD(c, -1);
  return e;
}

// Shift-JIS bytes as UTF-8, through iconv.
std::string Utf8(const std::string& sjis, const std::string& dir) {
  // Each call reuses t.txt in dir, so dir must exist and calls sharing it must run one after
  // another. The path goes to the shell in single quotes and must not contain one itself.
  tavrintest::WriteFileBytes(dir + "/t.txt", tifftest::Bytes(sjis.begin(), sjis.end()));
  return Shell("iconv -f CP932 -t UTF-8 '" + dir + "/t.txt'");
}

}  // namespace

// The texts have fixed widths, so blanks are part of the expectation: 5 characters for the
// F-number, 7 for the exposure time and 6 for the bias. The bias sign comes from the value before
// rounding: 0.02 gives "+0.0EV", while an exact 0 gets a blank in place of the sign.
TEST(TiffStrings, NumberTexts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {S(VekZTiffExif::Cnv_FNumber2String(5.6, kNone)), "F5.6 "},
      {S(VekZTiffExif::Cnv_FNumber2String(0.95, kNone)), "F0.95"},
      {S(VekZTiffExif::Cnv_FNumber2String(11, kNone)), "F11  "},
      {S(VekZTiffExif::Cnv_ExposureTime2String(0.008, kNone)), "1/125  "},
      {S(VekZTiffExif::Cnv_ExposureTime2String(0.5, kNone)), "1/2.0  "},
      {S(VekZTiffExif::Cnv_ExposureTime2String(2.5, kNone)), "2.5 sec"},
      {S(VekZTiffExif::Cnv_ExposureTime2String(15, kNone)), "15  sec"},
      {S(VekZTiffExif::Cnv_ExposureBiasValue2String(-0.7, kNone)), "-0.7EV"},
      {S(VekZTiffExif::Cnv_ExposureBiasValue2String(0.02, kNone)), "+0.0EV"},
      {S(VekZTiffExif::Cnv_ExposureBiasValue2String(0, kNone)), " 0.0EV"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
  // The exact value would be 2^(5/2), about 5.66; the converter is expected to give the customary
  // 5.6. For 6.0 the exact value, 2^3 = 8, is already the customary one.
  EXPECT_DOUBLE_EQ(5.6, VekZTiffExif::Cnv_APEX2FNumber(5.0));
  EXPECT_DOUBLE_EQ(8.0, VekZTiffExif::Cnv_APEX2FNumber(6.0));
  // The marker for a missing value must come through unchanged instead of being used as an
  // exponent.
  EXPECT_EQ(VekZTiffExif::kMissingReal, VekZTiffExif::Cnv_APEX2ExposureTime(VekZTiffExif::kMissingReal));
  // 2^-7 = 1/128 stays exact here and is not moved to the customary 1/125.
  EXPECT_DOUBLE_EQ(0.0078125, VekZTiffExif::Cnv_APEX2ExposureTime(7.0));
  // Gain and EV are related by powers of two: log2(8) = 3, and the other way 2^-2 = 0.25.
  EXPECT_DOUBLE_EQ(3.0, VekZTiffExif::Cnv_Gain2Ev(8.0));
  EXPECT_DOUBLE_EQ(0.25, VekZTiffExif::Cnv_Ev2Gain(-2.0));
}

TEST(TiffStrings, ShutterSpeedNormalisation) {
  // With a null table the built-in speeds apply. 0.0045 s is about 1/222 and becomes 1/200; 4.4
  // and 4.5 go to the whole seconds 4 and 5; 1e-9 stops at 1/20000. Fractions that are not 1/d are
  // held in tenths, as 3/10, and shown with a decimal comma. Zero and negative times give 0/0 and
  // an empty text.
  struct Case {
    double t;
    int32_t n, d;
    const char* text;
  } cases[] = {{0.004, 1, 250, "1/250"}, {0.0045, 1, 200, "1/200"}, {0.3, 3, 10, "0,3"}, {1.0, 1, 1, "1"},
               {1.3, 13, 10, "1,3"},     {4.4, 4, 1, "4"},          {4.5, 5, 1, "5"},    {0, 0, 0, ""},
               {-1, 0, 0, ""},           {1e-9, 1, 20000, "1/20000"}, {0.27, 1, 4, "1/4"}};
  for (const Case& c : cases) {
    // Starts from a value no case expects, so an output left unwritten cannot pass for the 0/0
    // result.
    int32_t n = -7, d = -7;
    VekZTiffExif::NormarizeShutterSpeed(c.t, nullptr, &n, &d);
    EXPECT_EQ(c.n, n) << c.t;
    EXPECT_EQ(c.d, d) << c.t;
    // With the third argument 0 the prefix "x" must not show up in the text; with 1, as in the
    // check after the loop, the given prefix stands in place of "1/".
    EXPECT_EQ(c.text, S(VekZTiffExif::NormarizeShutterSpeedString(c.t, nullptr, 0, VekZString("x")))) << c.t;
  }
  EXPECT_EQ("1/s 250", S(VekZTiffExif::NormarizeShutterSpeedString(0.004, nullptr, 1, VekZString("1/s "))));
  // Fast entries are denominators (1/100, 1/1000) and slow entries are tenths of a second (0.5 and
  // 2). 0.002 s is 0.001 away from 1/1000 but 0.008 away from 1/100, so it becomes 1/1000 although
  // 500 is nearer to 100 as a number. 1.5 s is nearer to 2 than to 0.5.
  const int32_t fast[] = {100, 1000};
  const int32_t slow[] = {5, 20};
  const VekZTiffExif::_VEKZTIFFEXIFSHUTTERSPEEDTABLE table = {fast, 2, slow, 2};
  EXPECT_EQ("1/1000", S(VekZTiffExif::NormarizeShutterSpeedString(0.002, &table, 0, VekZString())));
  EXPECT_EQ("2", S(VekZTiffExif::NormarizeShutterSpeedString(1.5, &table, 0, VekZString())));
}

TEST(TiffStrings, GPSTexts) {
  VekZTiffExifTag version;
  const uint8_t v[4] = {2, 2, 0, 0};
  version.SetBYTE(0, v, 4);
  VekZTiffExifTag ref5;
  ref5.SetBYTE(5, static_cast<uint8_t>(0));
  auto e = With({}, {},
                {version, Ascii(1, "N"), tifftest::Rationals(2, {{35, 1}, {39, 1}, {2916, 100}}), Ascii(3, "W"),
                 tifftest::Rationals(4, {{139, 1}, {44, 1}, {5, 1}}), ref5, Rational(6, 1234, 10)});
  EXPECT_EQ("2.2.0.0", S(e->GetStringGPSVersionID()));
  // The literals are split after \x8B because a hex escape takes in all hex digits that follow,
  // and the 39 would become part of it. The argument 1 selects English and 0 Japanese, but the
  // degree, minute and second marks are the same two-byte characters in both.
  EXPECT_EQ("N.L. 35\x81\x8B" "39\x81\x8C" "29.16\x81\x8D", S(e->GetStringGPSLatitude(1)));
  EXPECT_EQ("\x96k\x88\xDC 35\x81\x8B" "39\x81\x8C" "29.16\x81\x8D", S(e->GetStringGPSLatitude(0)));
  // Seconds keep two digits before the point, so 5/1 is written 05.00.
  EXPECT_EQ("W.L. 139\x81\x8B" "44\x81\x8C" "05.00\x81\x8D", S(e->GetStringGPSLongitude(1)));
  // 1234/10 is printed with two decimals and right-aligned in eight characters, hence the leading
  // blanks.
  EXPECT_EQ("  123.40m above sea level", S(e->GetStringGPSAltitude(1)));
  EXPECT_EQ("\x8A" "C\x94\xB2   123.40m", S(e->GetStringGPSAltitude(0)));
  // A reference of 1 means below sea level in Exif; the altitude text is then expected to be empty
  // even though the altitude itself is present. The same container has no latitude and no version
  // tag, which also give empty texts.
  VekZTiffExifTag below;
  below.SetBYTE(5, static_cast<uint8_t>(1));
  auto b = With({}, {}, {below, Rational(6, 5, 1)});
  EXPECT_EQ("", S(b->GetStringGPSAltitude(1)));
  EXPECT_EQ("", S(b->GetStringGPSLatitude(1)));
  EXPECT_EQ("", S(b->GetStringGPSVersionID()));
}

TEST(TiffStrings, CodeTextsInBothLanguages) {
  // The field picks the getter in the loop. "flash" and "fs" read the same tag, but the Japanese
  // "fs" texts fill six Shift-JIS bytes, with blanks where needed, and an absent tag gives six
  // blanks instead of an empty text.
  struct Case {
    const char* field;
    int32_t code;  // -1: absent
    const char* english;
    const char* japanese;  // UTF-8 of the Shift-JIS text
  } cases[] = {
      {"program", 1, "Manual", "マニュアル"},
      {"program", 2, "Normal program", "ノーマルプログラム"},
      {"program", 3, "Aperture program", "絞り優先"},
      {"program", 4, "Shutter priority", "シャッター速度優先"},
      {"program", 5, "Creative program", "被写界深度優先プログラム"},
      {"program", 6, "Action program", "高速シャッター優先プログラム"},
      {"program", 7, "Portrait mode", "ポートレイトモード"},
      {"program", 8, "Landscape mode", "風景写真モード"},
      {"program", 0, "Unknown", "不明"},
      {"program", -1, "", ""},
      {"metering", 1, "Average", "平均測光"},
      {"metering", 2, "Center weighted average", "中央重点平均測光"},
      {"metering", 3, "Spot", "スポット測光"},
      {"metering", 4, "Multi spot", "マルチスポット測光"},
      {"metering", 5, "Pattern", "パターン測光"},
      {"metering", 6, "Partial", "部分測光"},
      {"metering", 255, "Other", "特殊測光"},
      {"metering", 0, "Unknown", "不明"},
      {"metering", -1, "", ""},
      {"flash", 0, "Not fire", "非発光"},
      {"flash", 1, "Fire", "発光"},
      {"flash", 5, "Fire/No return", "発光(リターンなし)"},
      {"flash", 7, "Fire/Retern", "発光(リターンあり)"},
      {"flash", 3, "Unknown", "不明"},
      {"flash", -1, "", ""},
      {"fs", 0, "Not fire", "非発光"},
      {"fs", 1, "Fire", "発光  "},
      {"fs", 5, "Fire/No return", "発光NG"},
      {"fs", 7, "Fire/Return", "発光OK"},
      {"fs", 2, "Unknown", "不明  "},
      {"fs", -1, "      ", "      "},
  };
  const bool iconv = tavrintest::HasTool("iconv");
  const std::string dir = tifftest::TempDir("strings");
  for (const Case& c : cases) {
    const std::string f = c.field;
    const uint16_t number = f == "program" ? 34850 : f == "metering" ? 37383 : 37385;
    // A negative code leaves the tag out altogether, which is a different case from code 0: that
    // one is present and may be "Unknown".
    auto e = c.code < 0 ? With({}, {}) : With({}, {Tag(number, static_cast<uint16_t>(c.code))});
    VekZString en, ja;
    if (f == "program") {
      en = e->GetStringExifExposureProgram(1);
      ja = e->GetStringExifExposureProgram(0);
    } else if (f == "metering") {
      en = e->GetStringExifMeteringMode(1);
      ja = e->GetStringExifMeteringMode(0);
    } else if (f == "flash") {
      en = e->GetStringExifFlash(1);
      ja = e->GetStringExifFlash(0);
    } else {
      en = e->GetStringExifAP_FS(1);
      ja = e->GetStringExifAP_FS(0);
    }
    EXPECT_EQ(c.english, S(en)) << f << " " << c.code;
    if (iconv) {
      EXPECT_EQ(c.japanese, Utf8(S(ja), dir)) << f << " " << c.code;
    }
  }
  // Stands after the loop so that the English texts are checked even on a machine without iconv.
  TAVRIN_REQUIRE_TOOLS("iconv");
}

TEST(TiffStrings, SingleFieldTexts) {
  // The numbers keep three significant digits, so the decimals depend on the size: 2.50 and 12.5
  // for distances, 4.50 and 50.0 for focal lengths. At 200 the decimals are gone and a blank fills
  // the place before the unit.
  auto e = With({}, {Tag(34855, 100), Rational(37382, 25, 10), Rational(37386, 50, 1)});
  EXPECT_EQ("ISO100 ", S(e->GetStringExifISOSpeedRatings()));
  EXPECT_EQ("2.50m", S(e->GetStringExifSubjectDistance()));
  EXPECT_EQ("50.0mm", S(e->GetStringExifFocalLength()));
  EXPECT_EQ("50.0mm", S(e->GetStringExifAP_FL()));
  auto f = With({}, {Rational(37382, 125, 10), Rational(37386, 45, 10), Rational(41986, 0, 1)});
  EXPECT_EQ("12.5m", S(f->GetStringExifSubjectDistance()));
  EXPECT_EQ("4.50mm", S(f->GetStringExifFocalLength()));
  auto g = With({}, {Rational(37386, 200, 1)});
  EXPECT_EQ("200 mm", S(g->GetStringExifFocalLength()));
  auto none = With({}, {});
  EXPECT_EQ("", S(none->GetStringExifISOSpeedRatings()));
  EXPECT_EQ("", S(none->GetStringExifSubjectDistance()));
  EXPECT_EQ("", S(none->GetStringExifFocalLength()));
}

TEST(TiffStrings, CompositeTexts) {
  VekZTiffExifTag bias0, biasNeg, biasBig;
  bias0.SetSRATIONAL(37380, 0, 1);
  biasNeg.SetSRATIONAL(37380, -7, 10);
  biasBig.SetSRATIONAL(37380, 100, 10);
  struct Case {
    std::unique_ptr<VekZTiffExif> e;
    // F-number text followed by exposure time text. A missing part is replaced by blanks, so the
    // F-number stays in front when the time is absent.
    const char* as;
    // The bias follows the program letters only in some cases: -0.7 appears after "Av", but a bias
    // of 0 is left out after "P", and "Manual" stands alone although its container has a bias of
    // -0.7. Program 9 has no text and gives blanks, even with a bias of 10.
    const char* ep;
  } cases[] = {
      {With({}, {Rational(33434, 1, 125), Rational(33437, 56, 10), Tag(34850, 1), biasNeg}), "F5.6 1/125  ", "Manual    "},
      {With({}, {Tag(34850, 2), bias0}), "             ", "P         "},
      {With({}, {Tag(34850, 3), biasNeg, Rational(33437, 8, 1)}), "F8.0        ", "Av -0.7EV"},
      {With({}, {Tag(34850, 9), biasBig}), "             ", "          "},
      {With({}, {}), "             ", "          "},
  };
  // By reference because a Case owns its container through a unique_ptr and cannot be copied.
  for (const Case& c : cases) {
    EXPECT_EQ(c.as, S(c.e->GetStringExifAP_AS(kNone)));
    EXPECT_EQ(c.ep, S(c.e->GetStringExifAP_EP(kNone)));
  }
  // The make is put before the model unless the model already starts with it, letter case ignored:
  // "VEKZ" with "vekz Z41R" gives the model alone. A model that is nothing but the make still gets
  // the prefix.
  struct Camera {
    const char* make;
    const char* model;
    const char* text;
  } cameras[] = {{"VEKZ", "vekz Z41R", "vekz Z41R"},
                 {"Vekz", "Z63R", "Vekz Z63R"},
                 {nullptr, "Z63R", "Z63R"},
                 {"Vekz", nullptr, "Vekz"},
                 {"Vekz", "Vekz", "Vekz Vekz"}};
  for (const Camera& c : cameras) {
    VekZTiffExif e;
    e.InsertIFD(VekZTiffExifIFD(), -1);
    // A null leaves the tag out instead of storing an empty text, which covers the cases with only
    // one of the two names.
    if (c.make) e.InsertOrReplaceMake(c.make, 0);
    if (c.model) e.InsertOrReplaceModel(c.model, 0);
    EXPECT_EQ(c.text, S(e.GetStringExifAP_CN()));
  }
  auto d = With({}, {Ascii(36867, "2008:01:02 12:34:56")});
  // Only the colons of the date turn into slashes; those of the time stay.
  EXPECT_EQ("2008/01/02 12:34:56", S(d->GetStringExifAP_DT()));
}
