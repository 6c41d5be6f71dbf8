// The container's field getters: the values exiftool reads from files it wrote, the missing
// value of each family on a file without the tags, and the fallbacks, bit fields, CFA
// patterns, GPS positions, user comments, colour-space decision and nearest-value search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "TiffTestSupport.h"
#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Bytes;
using tifftest::JsonValue;
using tifftest::Rational;
using tifftest::Shell;
using tifftest::Tag;
using tifftest::Undefined;

namespace {

// Getters that return a double report an absent or unusable value with this constant, and the
// tests compare against it exactly.
constexpr double kMissing = VekZTiffExif::kMissingReal;

// A container holding one Exif IFD and one GPS IFD with the tags given.
std::unique_ptr<VekZTiffExif> With(std::initializer_list<VekZTiffExifTag> exif,
                                   std::initializer_list<VekZTiffExifTag> gps = {}, bool big = true) {
  auto e = std::make_unique<VekZTiffExif>();
  // IFD0 stays empty; it only gives the container its first directory before the Exif and GPS ones
  // are added.
  e->InsertIFD(VekZTiffExifIFD(), -1);
  VekZTiffExifIFD x, g;
  for (const auto& t : exif) x.InsertTag(t, -2);
  for (const auto& t : gps) g.InsertTag(t, -2);
  e->InsertExifIFD(x, -1);
  // An empty list leaves the GPS IFD out altogether instead of adding one without tags.
  if (gps.size() > 0) e->InsertGPSIFD(g, -1);
  // The byte order matters to fields stored as raw bytes, such as the CFA pattern, whose
  // dimensions are decoded by the getter.
  e->SetIndeanBig(big ? 1 : 0);
  return e;
}

VekZTiffExifTag SRational(uint16_t n, int32_t a, int32_t b) {
  VekZTiffExifTag t;
  t.SetSRATIONAL(n, a, b);
  return t;
}

VekZTiffExifTag Byte(uint16_t n, uint8_t v) {
  VekZTiffExifTag t;
  t.SetBYTE(n, v);
  return t;
}

// Text that exiftool did not report becomes kMissing, so a field absent on both sides compares as
// equal.
double Num(const std::string& s) { return s.empty() ? kMissing : std::strtod(s.c_str(), nullptr); }

}  // namespace

// --- against exiftool ---

struct ToolFixture {
  // Used for the temporary folder and as the suffix of the test name, so it has to be unique and
  // hold only characters that GoogleTest accepts in names.
  const char* name;
  const char* make;  // shell command making %s/file.* (the picture) from %s/in.ppm
  // Has to match the file name that the make command writes, since the test opens the picture
  // under this name.
  const char* file;
};

class TiffGettersTool : public ::testing::TestWithParam<ToolFixture> {};

// Builds one picture per fixture, lets exiftool write two sets of tags into copies of it, and
// compares the getters with what exiftool reads back from the same copy. The untouched picture
// serves at the end for the missing values.
TEST_P(TiffGettersTool, GettersEqualExiftool) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("tiffcp", "libtiff-tools");
  TAVRIN_REQUIRE_TOOLS("convert");
  const ToolFixture& f = GetParam();
  const std::string dir = tifftest::TempDir(std::string("getters_") + f.name);
  Shell("convert -size 8x6 xc:gray '" + dir + "/in.ppm' 2>&1");
  std::string make = f.make;
  // The search restarts at the beginning after each replacement, so the loop ends only if the
  // folder name does not itself contain the placeholder.
  for (size_t at; (at = make.find("%s")) != std::string::npos;) make.replace(at, 2, dir);
  Shell(make + " 2>&1");
  const std::string path = dir + "/" + f.file;
  // Tags written by exiftool; the byte order is the file's own.
  struct Case {
    // A # after a tag name makes exiftool take the raw number instead of the printed form. The
    // second set leaves out the shutter speed, user comment, model, focal plane and latitude tags,
    // which is why some checks below are conditional.
    const char* args;
  } cases[] = {
      {"-ExposureTime=0.004 -ExposureProgram#=3 -FNumber=5.6 -ShutterSpeedValue=0.004 -ApertureValue=5.6 "
       "-ExposureCompensation=-0.7 -ISO=400 -ExifIFD:Flash#=89 -UserComment=Hello -FocalPlaneXResolution=3000.5 "
       "-FocalPlaneYResolution=2000 -FocalPlaneResolutionUnit#=3 -Make=Vekz -Model=Z41R -FocalLength=35 "
       "-GPSLatitude=35.5 -GPSLatitudeRef=S -GPSLongitude=139.25 -GPSLongitudeRef=E -GPSAltitude=12.5 "
       "-GPSAltitudeRef#=1 -ExifIFD:CFAPattern#='2 2 0 1 1 2'"},
      {"-ExposureTime=30 -ExposureProgram#=1 -FNumber=16 -ExposureCompensation=1.3 -ISO=100 -ExifIFD:Flash#=16 "
       "-GPSAltitude=100 -GPSAltitudeRef#=0 -ExifIFD:CFAPattern#='2 2 1 2 0 1' -Make=Other"},
  };
  for (const Case& c : cases) {
    // Works on a fresh copy each time, so tags from the first set cannot leak into the second and
    // the original stays without them.
    Shell("cp '" + path + "' '" + dir + "/t_" + f.file + "' && exiftool -q -overwrite_original " + c.args + " '" + dir +
          "/t_" + f.file + "' 2>&1");
    const std::string file = dir + "/t_" + f.file;
    // With -n the values are numbers, and -G1 puts the group before each name, which gives keys
    // such as ExifIFD:FNumber. This keeps the stored GPS values apart from exiftool's signed
    // composite ones.
    const std::string json = Shell("exiftool -n -j -G1 -a '" + file + "'");
    VekZTiffExif e;
    ASSERT_EQ(0, tifftest::ReadBytes(&e, tavrintest::ReadFileBytes(file))) << c.args;
    EXPECT_DOUBLE_EQ(Num(JsonValue(json, "ExifIFD:ExposureTime")), e.GetExifExposureTime()) << c.args;
    EXPECT_DOUBLE_EQ(Num(JsonValue(json, "ExifIFD:FNumber")), e.GetExifFNumber()) << c.args;
    EXPECT_EQ(JsonValue(json, "ExifIFD:ExposureProgram"), std::to_string(e.GetExifExposureProgram()));
    EXPECT_EQ(JsonValue(json, "ExifIFD:ISO"), std::to_string(e.GetExifISOSpeedRatings()));
    // The bias is a signed rational and exiftool prints it as a rounded decimal, so a small
    // tolerance is used here.
    EXPECT_NEAR(Num(JsonValue(json, "ExifIFD:ExposureCompensation")), e.GetExifExposureBiasValue(), 1e-9);
    const int32_t flash = std::atoi(JsonValue(json, "ExifIFD:Flash").c_str());
    VekZTiffExif::_EXIF_FLASH_STORBEMODE mode;
    VekZTiffExif::_EXIF_FLASH_STORBEEXIST none;
    VekZTiffExif::_EXIF_FLASH_REDEYE red;
    // The return value holds bits 0 to 2, the strobe mode bits 3 and 4, the red-eye flag bit 6.
    // For 89 that gives 1, 3 and 1; for 16 it gives 0, 2 and 0.
    EXPECT_EQ(flash & 7, e.GetExifFlash(&mode, &none, &red));
    EXPECT_EQ((flash >> 3) & 3, mode);
    EXPECT_EQ((flash >> 6) & 1, red);
    VekZString make, model;
    EXPECT_EQ(0, e.GetMake(&make, 0));
    EXPECT_EQ(JsonValue(json, "IFD0:Make"), std::string(make));
    if (!JsonValue(json, "IFD0:Model").empty()) {
      EXPECT_EQ(0, e.GetModel(&model, 0));
      EXPECT_EQ(JsonValue(json, "IFD0:Model"), std::string(model));
    }
    // APEX values: exiftool shows them converted to seconds and F-numbers.
    if (!JsonValue(json, "ExifIFD:ShutterSpeedValue").empty()) {
      // The getters return the stored APEX numbers. Time is 2^-Tv, so 0.004 s is stored as about
      // 7.97; the F-number is 2^(Av/2), so 5.6 is stored as about 4.97. The shutter speed stands
      // in for the whole first set, so the comment, focal plane and position checks share this
      // condition.
      EXPECT_NEAR(Num(JsonValue(json, "ExifIFD:ShutterSpeedValue")), std::pow(2.0, -e.GetExifShutterSpeedValue()),
                  1e-6);
      EXPECT_NEAR(Num(JsonValue(json, "ExifIFD:ApertureValue")), std::pow(2.0, e.GetExifApertureValue() / 2), 1e-6);
      VekZString comment;
      // The result is the character code of the comment, here 1 for ASCII, and not a
      // zero-on-success status.
      EXPECT_EQ(1, e.GetStringExifUserComment(&comment));
      EXPECT_EQ(JsonValue(json, "ExifIFD:UserComment"), std::string(comment));
      EXPECT_DOUBLE_EQ(Num(JsonValue(json, "ExifIFD:FocalPlaneXResolution")), e.GetExifFocalPlaneXResolution());
      EXPECT_DOUBLE_EQ(Num(JsonValue(json, "ExifIFD:FocalPlaneYResolution")), e.GetExifFocalPlaneYResolution());
      EXPECT_EQ(JsonValue(json, "ExifIFD:FocalPlaneResolutionUnit"), std::to_string(e.GetExifFocalPlaneResolutionUnit()));
      double d, m, s;
      ASSERT_EQ(0, e.GetGPSLatitude(&d, &m, &s));
      // Degrees, minutes and seconds are unsigned; the hemisphere comes only from the reference
      // getter, with 1 for south and 0 for east. For 35.5 the parts add up as 35 + 30/60.
      EXPECT_NEAR(Num(JsonValue(json, "GPS:GPSLatitude")), d + m / 60 + s / 3600, 1e-9);
      EXPECT_EQ(1, e.GetGPSLatitudeRef());
      ASSERT_EQ(0, e.GetGPSLongitude(&d, &m, &s));
      EXPECT_NEAR(Num(JsonValue(json, "GPS:GPSLongitude")), d + m / 60 + s / 3600, 1e-9);
      EXPECT_EQ(0, e.GetGPSLongitudeRef());
    }
    EXPECT_DOUBLE_EQ(Num(JsonValue(json, "GPS:GPSAltitude")), e.GetGPSAltitude());
    // Altitude stays positive even below sea level. A reference of 1 gives -1, the same result as
    // a missing reference, so this getter alone does not tell the two apart.
    EXPECT_EQ(JsonValue(json, "GPS:GPSAltitudeRef") == "0" ? 0 : -1, e.GetGPSAltitudeRef());
    // CFA pattern "cols rows cells" in exiftool's numeric form.
    int32_t cols = 0, rows = 0;
    VekZBuffer<uint8_t> cells;
    // Fatal on failure because the text below is built from these three outputs.
    ASSERT_EQ(0, e.GetExifCFAPattern(&cols, &rows, &cells)) << c.args;
    std::string ours = std::to_string(cols) + " " + std::to_string(rows);
    for (int32_t i = 0; i < cells.GetCount(); ++i) ours += " " + std::to_string(cells[i]);
    EXPECT_EQ(JsonValue(json, "ExifIFD:CFAPattern"), ours);
  }
  // The same getters on the file without the tags give their family's missing value.
  VekZTiffExif bare;
  ASSERT_EQ(0, tifftest::ReadBytes(&bare, tavrintest::ReadFileBytes(path)));
  EXPECT_EQ(kMissing, bare.GetExifExposureTime());
  EXPECT_EQ(kMissing, bare.GetExifFNumber());
  EXPECT_EQ(kMissing, bare.GetExif_FNumber());
  EXPECT_EQ(kMissing, bare.GetExif_ExposureTime());
  EXPECT_EQ(-1, bare.GetExifExposureProgram());
  // The missing value depends on the getter: kMissing for reals, -1 for codes and references, and
  // INT32_MIN for this plain integer.
  EXPECT_EQ(INT32_MIN, bare.GetExifISOSpeedRatings());
  EXPECT_EQ(kMissing, bare.GetExifExposureBiasValue());
  EXPECT_EQ(-1, bare.GetExifFlash());
  EXPECT_EQ(kMissing, bare.GetExifFocalPlaneXResolution());
  EXPECT_EQ(-1, bare.GetExifFocalPlaneResolutionUnit());
  EXPECT_EQ(kMissing, bare.GetGPSAltitude());
  EXPECT_EQ(-1, bare.GetGPSAltitudeRef());
  EXPECT_EQ(-1, bare.GetGPSLatitudeRef());
  // Preset so that the next checks can show that a missing comment leaves the caller's string
  // unchanged.
  VekZString text("kept");
  EXPECT_EQ(-1, bare.GetStringExifUserComment(&text));
  EXPECT_EQ("kept", std::string(text));
  EXPECT_NE(0, bare.GetModel(&text, 0));
  EXPECT_TRUE(bare.GetExif_DateTimeOriginal().IsEmpty());
}

// The two TIFF fixtures differ in byte order, forced by tiffcp with -B and -L, so the same getters
// are checked on big-endian and little-endian data. The lambda names each run after its fixture.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffGettersTool,
    ::testing::Values(ToolFixture{"jpeg", "cjpeg '%s/in.ppm' > '%s/file.jpg'", "file.jpg"},
                      ToolFixture{"tiffbig", "convert '%s/in.ppm' -endian MSB '%s/c.tif' && tiffcp -B '%s/c.tif' '%s/file.tif'",
                                  "file.tif"},
                      ToolFixture{"tifflittle",
                                  "convert '%s/in.ppm' '%s/c.tif' && tiffcp -L '%s/c.tif' '%s/file.tif'", "file.tif"}),
    [](const ::testing::TestParamInfo<ToolFixture>& i) { return std::string(i.param.name); });

// --- fallbacks and bit fields ---

TEST(TiffGetters, ExposureAndApertureFallBackToApex) {
  struct Case {
    const char* name;
    std::unique_ptr<VekZTiffExif> e;
    double time, fnumber;
  };
  // A usable stored value wins; otherwise the APEX tag is converted. Shutter 7 gives 2^-7 =
  // 0.0078125. Aperture 6 gives 2^3 = 8, but aperture 5 gives the nominal stop 5.6 and not the
  // computed 5.657. A zero time counts as not stored, and a zero denominator or an aperture of 40
  // ends in kMissing.
  Case cases[] = {
      {"stored", With({Rational(33434, 1, 250), Rational(33437, 28, 10)}), 0.004, 2.8},
      {"zero time, shutter 7", With({Rational(33434, 0, 1), SRational(37377, 7, 1)}), 0.0078125, kMissing},
      {"aperture exactly 5", With({Rational(37378, 5, 1)}), kMissing, 5.6},
      {"aperture 6", With({Rational(37378, 6, 1)}), kMissing, 8.0},
      {"aperture out of range", With({Rational(37378, 40, 1)}), kMissing, kMissing},
      {"zero denominator", With({Rational(33434, 1, 0), Rational(33437, 1, 0)}), kMissing, kMissing},
  };
  // Taken by reference because each row owns its container through a unique_ptr and cannot be
  // copied.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.time, c.e->GetExif_ExposureTime()) << c.name;
    EXPECT_DOUBLE_EQ(c.fnumber, c.e->GetExif_FNumber()) << c.name;
  }
  // This container has no IFD whatsoever, unlike those made by With, so the getters must also cope
  // with an empty directory list.
  VekZTiffExif none;
  EXPECT_EQ(kMissing, none.GetExif_FNumber());
  EXPECT_EQ(-1, none.GetExifColorSpace());
}

TEST(TiffGetters, FlashBitsAndExposureMode) {
  // 0x59 is binary 1011001: bits 0 to 2 give 1, bits 3 and 4 give 3, bit 5 is 0 and bit 6 is 1.
  // Exposure mode 7 comes back as 3, while 2 passes through unchanged.
  auto e = With({Tag(37385, 0x59), Tag(41986, 7)});
  VekZTiffExif::_EXIF_FLASH_STORBEMODE mode = VekZTiffExif::FLASH_STROBE_UNKNOWN;
  VekZTiffExif::_EXIF_FLASH_STORBEEXIST none = VekZTiffExif::FLASH_FUNCTION_NONE;
  VekZTiffExif::_EXIF_FLASH_REDEYE red = VekZTiffExif::FLASH_REDEYE_NONE;
  EXPECT_EQ(1, e->GetExifFlash(&mode, &none, &red));
  EXPECT_EQ(3, mode);
  EXPECT_EQ(0, none);
  EXPECT_EQ(1, red);
  EXPECT_EQ(3, e->GetExifExposureMode());
  EXPECT_EQ(2, With({Tag(41986, 2)})->GetExifExposureMode());
}

TEST(TiffGetters, DateTimesWithSubseconds) {
  // The colons of the date become slashes and the subseconds follow after a dot. The digitized
  // time lacks its seconds, so the result is an empty string, not a partial date.
  auto e = With({Ascii(36867, "2008:01:02 12:34:56"), Ascii(37521, "25"), Ascii(36868, "2008:01:02 12:34")});
  EXPECT_EQ("2008/01/02 12:34:56.25", std::string(e->GetExif_DateTimeOriginal()));
  EXPECT_EQ("", std::string(e->GetExif_DateTimeDigitized()));
  // The four version bytes have no terminating zero, so the getter has to take the length from the
  // tag's count.
  auto v = With({Undefined(36864, "0221", 4)});
  EXPECT_EQ("0221", std::string(v->GetExifVersion()));
}

// --- CFA ---

TEST(TiffGetters, ExifCFAPatternInBothByteOrders) {
  // Two 16-bit dimensions come first, then one byte per cell. Read as little-endian, these
  // dimensions are 0x0200 = 512 each and would need 262144 cells, far more than the field holds,
  // so the other byte order is used and gives 2 x 2.
  const char field[8] = {0, 2, 0, 2, 0, 1, 1, 2};
  struct Case {
    bool big;
    const char* bytes;
    // Passed separately because the fields contain zero bytes and strlen would stop early. A field
    // needs 4 + cols x rows bytes: 8 for 2 x 2, so 6 is refused, and 10 for 3 x 2.
    int32_t length;
    int16_t status;
    int32_t topLeft;
  } cases[] = {
      {true, field, 8, 0, 0},                       // big-endian dimensions, read directly
      {false, field, 8, 0, 0},                      // 512 x 512 in a little-endian file: 2 x 2
      {false, "\2\0\2\0\1\2\0\1", 8, 0, 2},         // little-endian dimensions
      {true, "\0\2\0\2\0\1", 6, -1, -1},            // too short for its cells
      {true, "\0\3\0\2\0\1\1\2\0\1", 10, 0, -1},    // 3 x 2: read, no 2 x 2 colour
  };
  for (const Case& c : cases) {
    auto e = With({Undefined(41730, c.bytes, c.length)}, {}, c.big);
    int32_t cols = 0, rows = 0;
    VekZBuffer<uint8_t> cells;
    EXPECT_EQ(c.status, e->GetExifCFAPattern(&cols, &rows, &cells)) << c.big << c.length;
    // The colour code needs a 2 x 2 pattern. Cells 0 1 1 2 give code 0 and cells 1 2 0 1 give code
    // 2, whereas a 3 x 2 pattern is read successfully but has no code.
    EXPECT_EQ(c.topLeft, e->GetExifCFATopLeftColor()) << c.big << c.length;
  }
  // Filled with 9 so that the check after the refused code 12 can show that the array was not
  // written.
  uint8_t c4[4] = {9, 9, 9, 9};
  EXPECT_EQ(-1, VekZTiffExif::ConvCFATopLeftColorTo2x2Array(12, c4));
  EXPECT_EQ(9, c4[0]);
  // Codes 0 to 11 can be turned into cells, but only 0 to 3 survive the way back through the
  // getter; the arrays of 4 to 11 are read as -1.
  for (int32_t code = 0; code < 12; ++code) {
    ASSERT_EQ(0, VekZTiffExif::ConvCFATopLeftColorTo2x2Array(code, c4));
    // The header string is given its length of 4 because it starts with a zero byte. Its
    // dimensions are big-endian, matching the default byte order of With.
    auto e = With({Undefined(41730, (std::string("\0\2\0\2", 4) + std::string(c4, c4 + 4)).c_str(), 8)});
    EXPECT_EQ(code < 4 ? code : -1, e->GetExifCFATopLeftColor()) << code;
  }
}

// --- GPS ---

TEST(TiffGetters, GPSPositionAltitudeAndReferences) {
  // Seconds of 7/0 have a zero denominator and read as 0, without failing the position. The
  // longitude below has only two of its three parts and is refused.
  VekZTiffExifTag lat = tifftest::Rationals(2, {{35, 1}, {30, 1}, {7, 0}});
  VekZTiffExifTag lon = tifftest::Rationals(4, {{139, 1}, {15, 2}});
  // A lower-case s is accepted as south. An altitude of 0/0 reads as 0 and not as kMissing, unlike
  // an exposure time with a zero denominator.
  auto e = With({}, {Ascii(1, "s"), lat, Ascii(3, "W"), lon, Byte(5, 1), Rational(6, 0, 0)});
  double d = -1, m = -1, s = -1;
  EXPECT_EQ(0, e->GetGPSLatitude(&d, &m, &s));
  EXPECT_EQ(35.0, d);
  EXPECT_EQ(30.0, m);
  EXPECT_EQ(0.0, s);
  EXPECT_EQ(1, e->GetGPSLatitudeRef());
  EXPECT_EQ(1, e->GetGPSLongitudeRef());
  VekZBuffer<VekZTiffExifRational> two;
  EXPECT_EQ(-1, e->GetGPSLongitude(&two));
  // A caller therefore has to go by the status and not by whether the buffer holds something.
  EXPECT_EQ(2, two.GetCount());  // filled before it is refused
  EXPECT_EQ(-1, e->GetGPSAltitudeRef());
  EXPECT_EQ(0.0, e->GetGPSAltitude());
  // An unknown letter such as x gives -1, which keeps it apart from 0 for north or east and 1 for
  // south or west.
  auto n = With({}, {Ascii(1, "N"), Ascii(3, "x"), Byte(5, 0)});
  EXPECT_EQ(0, n->GetGPSLatitudeRef());
  EXPECT_EQ(-1, n->GetGPSLongitudeRef());
  EXPECT_EQ(0, n->GetGPSAltitudeRef());
}

// --- user comments ---

TEST(TiffGetters, UserCommentReadAndWritten) {
  // The first eight bytes name the character code: 1 is ASCII, 2 is JIS, 3 is UNICODE and 0 is
  // eight zero bytes. An unknown name or fewer than eight bytes gives -1 and leaves the text
  // alone, while exactly eight bytes is a valid empty comment. The UNICODE bytes a, 0, b read as
  // just a.
  struct Case {
    const char* bytes;
    int32_t length;
    int32_t code;
    const char* text;
  } cases[] = {
      {"ASCII\0\0\0Hello", 13, 1, "Hello"}, {"ASCII\0\0\0", 8, 1, ""},         {"ASCII\0\0", 7, -1, "kept"},
      {"JIS\0\0\0\0\0ab", 10, 2, "ab"},     {"UNICODE\0a\0b", 11, 3, "a"},    {"\0\0\0\0\0\0\0\0x", 9, 0, "x"},
      {"OTHER\0\0\0x", 9, -1, "kept"},
  };
  for (const Case& c : cases) {
    auto e = With({Undefined(37510, c.bytes, c.length)});
    VekZString text("kept");
    EXPECT_EQ(c.code, e->GetStringExifUserComment(&text)) << c.length;
    EXPECT_EQ(c.text, std::string(text)) << c.length;
  }
  // Code 32 picks the character code from the text: plain ASCII gets the ASCII name, a byte such
  // as 0xE9 gets eight zero bytes, and a null text is stored as an empty ASCII comment. Code 3
  // stores the bytes unconverted. No terminating zero is added, so plain takes 8 + 5 = 13 bytes.
  // Code 5 is refused.
  struct Write {
    int32_t code;
    const char* text;
    int16_t status;
    std::string stored;
  } writes[] = {
      {32, "plain", 0, std::string("ASCII\0\0\0plain", 13)},
      {32, "caf\xe9", 0, std::string("\0\0\0\0\0\0\0\0caf\xe9", 12)},
      {32, nullptr, 0, std::string("ASCII\0\0\0", 8)},
      {3, "ab", 0, std::string("UNICODE\0ab", 10)},
      {5, "x", -1, ""},
  };
  for (const Write& w : writes) {
    auto e = With({});
    EXPECT_EQ(w.status, e->InsertOrReplaceStringExifUserComment(w.code, w.text)) << w.code;
    VekZBuffer<uint8_t> bytes;
    const int16_t got = e->GetExifUserComment(&bytes);
    // An empty expected value marks the refused write, after which there must be no comment to
    // read.
    if (w.stored.empty()) {
      EXPECT_NE(0, got);
      continue;
    }
    ASSERT_EQ(0, got);
    EXPECT_EQ(w.stored, std::string(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount()));
  }
}

// --- chain texts and setters ---

TEST(TiffGetters, ChainTextsAndSetters) {
  VekZTiffExif e;
  // The setters need an existing IFD: index 0 works from here on, while index 3 is refused below.
  e.InsertIFD(VekZTiffExifIFD(), -1);
  EXPECT_EQ(-1, e.InsertOrReplaceSoftware(nullptr, 0));
  EXPECT_EQ(0, e.InsertOrReplaceSoftware("Dev 1.0", 0));
  EXPECT_EQ(0, e.InsertOrReplaceMake("Vekz", 0));
  EXPECT_EQ(0, e.InsertOrReplaceModel("Z63R", 0));
  EXPECT_EQ(-1, e.InsertOrReplaceMake("x", 3));
  VekZTiffExifTag t;
  ASSERT_EQ(0, e.SearchTag(&t, 0, 305, nullptr));
  // Seven characters and the terminating zero, which counts as part of an ASCII value.
  EXPECT_EQ(8u, t.GetCount());
  EXPECT_EQ("Dev 1.0", std::string(e.GetSoftware(0)));
  VekZString model;
  EXPECT_EQ(0, e.GetModel(&model, 0));
  EXPECT_EQ("Z63R", std::string(model));
  // A null text means the current time here, whereas the software setter refuses null.
  EXPECT_EQ(0, e.InsertOrReplaceDateTime(nullptr, 0));
  const std::string now = std::string(e.GetDateTime(0));
  // The clock value cannot be known in advance, so only the shape of "YYYY:MM:DD HH:MM:SS" is
  // checked: its length and two of its separators.
  ASSERT_EQ(19u, now.size());
  EXPECT_EQ(':', now[4]);
  EXPECT_EQ(' ', now[10]);
  EXPECT_EQ(0, e.InsertOrReplaceDateTime("2020:01:01 00:00:00", 0));
  EXPECT_EQ("2020:01:01 00:00:00", std::string(e.GetDateTime(0)));
  EXPECT_EQ(INT32_MIN, e.GetImageWidth(0));
  EXPECT_EQ(-1, e.GetResolutionUnit(0));
  EXPECT_EQ(kMissing, e.GetXResolution(0));
  EXPECT_EQ(-1, e.GetNewSubFileType(0));
  e.InsertOrReplaceTag(tifftest::Long(254, 5), 0);
  // The stored number is not handed through: 5, binary 101, comes back as 1.
  EXPECT_EQ(1, e.GetNewSubFileType(0));
}

// --- colour space ---

TEST(TiffGetters, JudgeColorSpace) {
  VekZTiffExifTag white = tifftest::Rationals(318, {{313, 1000}, {329, 1000}});
  // Red, green and blue as x, y pairs. The two sets differ only in green, 0.21/0.71 against
  // 0.30/0.60, so the test fails if the green point is not compared.
  VekZTiffExifTag adobe = tifftest::Rationals(319, {{64, 100}, {33, 100}, {21, 100}, {71, 100}, {15, 100}, {6, 100}});
  VekZTiffExifTag srgb = tifftest::Rationals(319, {{64, 100}, {33, 100}, {30, 100}, {60, 100}, {15, 100}, {6, 100}});
  struct Case {
    const char* name;
    bool tiff;
    const char* index;  // null: no Interoperability IFD
    int32_t colorSpace;  // 0: none
    bool chromaticities, adobePrimaries;
    // Expected results of the base class and of the maker-note class: 1 is sRGB, 2 is Adobe RGB
    // and -1 is undecided. A JPEG's R03 or R98 index is taken first, then ColorSpace 1, then the
    // primaries. In the undecided rows the maker-note class answers 2.
    int32_t plain, maker;
  } cases[] = {
      {"jpeg R03 beats ColorSpace 1", false, "R03", 1, false, false, 2, 2},
      {"jpeg R98", false, "R98", 65535, false, false, 1, 1},
      {"tiff ignores the index", true, "R03", 0, false, false, -1, 2},
      {"ColorSpace 1", true, nullptr, 1, false, false, 1, 1},
      {"Adobe RGB primaries", true, nullptr, 65535, true, true, 2, 2},
      {"other primaries", true, nullptr, 65535, true, false, -1, 2},
      {"nothing", false, nullptr, 0, false, false, -1, 2},
  };
  for (const Case& c : cases) {
    VekZTiffExifWithMakerNote e;
    VekZTiffExifIFD ifd0, exif, io;
    if (c.chromaticities) {
      ifd0.InsertTag(white, -2);
      ifd0.InsertTag(c.adobePrimaries ? adobe : srgb, -2);
    }
    // A zero in the table leaves the tag out, so those rows test a missing ColorSpace and not one
    // that stores 0.
    if (c.colorSpace) exif.InsertTag(Tag(40961, static_cast<uint16_t>(c.colorSpace)), -2);
    e.InsertIFD(ifd0, -1);
    e.InsertExifIFD(exif, -1);
    if (c.index) {
      io.InsertTag(Ascii(1, c.index), -2);
      e.InsertIOIFD(io, -1);
    }
    // Has to be set for each row, since the Interoperability index counts only when the container
    // is marked as JPEG.
    e.SetTIFF(c.tiff ? 1 : 0);
    // The qualified name calls the base class's version even though the object is of the derived
    // class.
    EXPECT_EQ(c.plain, e.VekZTiffExif::JudgeColorSpace()) << c.name;
    EXPECT_EQ(c.maker, e.GetColorSpace4Develop()) << c.name;
  }
}

// --- nearest value and lens information ---

TEST(TiffGetters, SearchNearestOnARatioScale) {
  // The result is an index, and neighbours are divided at their geometric mean: sqrt(1 x 4) = 2,
  // not the arithmetic 2.5. Values outside the list go to its nearer end, and an empty list gives
  // -1.
  const int32_t two[] = {1, 4};
  EXPECT_EQ(1, VekZTiffExif::SearchNearest(two, 2, 2.0));  // the mean itself: the larger
  EXPECT_EQ(0, VekZTiffExif::SearchNearest(two, 2, 1.9));
  EXPECT_EQ(0, VekZTiffExif::SearchNearest(two, 2, 0.5));
  EXPECT_EQ(1, VekZTiffExif::SearchNearest(two, 2, 9.0));
  EXPECT_EQ(-1, VekZTiffExif::SearchNearest(two, 0, 2.0));
  EXPECT_EQ(0, VekZTiffExif::SearchNearest(two, -3, 2.0));
  // Neighbours whose product leaves 32 bits: the mean of 60000 and 80000 is about 69282.
  const int32_t large[] = {60000, 80000};
  EXPECT_EQ(0, VekZTiffExif::SearchNearest(large, 2, 69000.0));
  EXPECT_EQ(1, VekZTiffExif::SearchNearest(large, 2, 69500.0));
}

TEST(TiffGetters, LensInformationAndName) {
  VekZTiffExif e;
  VekZString name;
  EXPECT_EQ(-1, e.GetLensName(&name));
  // A zero second value is filled from the first, so this describes a fixed 18 mm lens at F/3.5
  // and the name shows single numbers, not ranges.
  e.SetLensInfo(18, 0, 3.5, 0);
  EXPECT_EQ(18.0, e.GetLensInfo()[1]);
  EXPECT_EQ(3.5, e.GetLensInfo()[3]);
  ASSERT_EQ(0, e.GetLensName(&name));
  EXPECT_EQ("18mm F/3.5", std::string(name));
  // With differing ends, both the focal length and the aperture are printed as ranges.
  e.SetLensInfoInternal(18, 55, 3.5, 5.6);
  ASSERT_EQ(0, e.GetLensName(&name));
  EXPECT_EQ("18-55mm F/3.5-5.6", std::string(name));
  // Equal focal lengths collapse to one number, and an unset aperture drops the F/ part from the
  // name.
  e.SetLensInfo(50, 50, 0, 0);
  ASSERT_EQ(0, e.GetLensName(&name));
  EXPECT_EQ("50mm", std::string(name));
  // The lens data set above does not serve as a fallback for the XMP name.
  EXPECT_EQ(-1, e.GetLensNameFromXMP(&name));
}
