// Texts of single Exif values (golden rows) and the lens text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "TiffTestSupport.h"
#include "VekZString.h"
#include "VekZTiffExif.h"

namespace valuetexttest {

// The golden texts below hold for this one rounding mode, which the rows pass to every getter.
// With another mode the expected texts have to be worked out anew.
constexpr auto kMode = VekZTiffExifTypeDefine::FT_MARUME_NONE;

// One row: the tag to store, the getter to call on the container, and the exact text wanted,
// padding blanks included.
struct ValueTextCase {
  const char* name;
  VekZTiffExifTag tag;  // put into Exif IFD 0; tag number 0: none
  std::function<VekZString(const VekZTiffExif&)> text;
  const char* want;
};

// The signed counterpart of tifftest::Rational, needed for values that may be negative: (37380,
// -3, 10) is an exposure bias of -0.3.
VekZTiffExifTag Srational(uint16_t n, int32_t a, int32_t b) {
  VekZTiffExifTag t;
  t.SetSRATIONAL(n, a, b);
  return t;
}

// Builds the tag by hand from an IFD entry and its value bytes, both in big-endian order. Despite
// the name, the result has field type DOUBLE.
VekZTiffExifTag NanRational(uint16_t n) {
  // A rational whose quotient is not a number cannot be stored; a DOUBLE can.
  VekZTiffExifTag t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t be[8];
  uint64_t bits;
  std::memcpy(&bits, &nan, 8);
  // Shifting the integer instead of copying the double's bytes gives the same order on any host: i
  // = 0 shifts by 56 and takes the top byte, i = 7 shifts by 0 and takes the lowest.
  for (int i = 0; i < 8; ++i) be[i] = uint8_t(bits >> (56 - 8 * i));
  // The four fields are tag number, type 12 (DOUBLE), count 1 and value offset 8. The number is
  // split high byte first, so 37377 (0x9201) becomes 0x92, 0x01. Eight value bytes do not fit the
  // entry's four-byte value field, which is why it holds an offset.
  const _VEKZTIFFEXIF_IFDENTRY entry = {{uint8_t(n >> 8), uint8_t(n)}, {0, 12}, {0, 0, 0, 1}, {0, 0, 0, 8}};
  t.BindIFDEntry(&entry, 10, 1);
  t.BindMemory(be, 1);
  return t;
}

}  // namespace valuetexttest

class TiffValueTexts : public ::testing::TestWithParam<valuetexttest::ValueTextCase> {};

TEST_P(TiffValueTexts, Golden) {
  const valuetexttest::ValueTextCase& k = GetParam();
  VekZTiffExif e;
  // The tag goes into Exif IFD 0, so that IFD has to exist first. It is there for the "absent"
  // rows too: they test a missing tag, not a missing IFD.
  e.InsertExifIFD(VekZTiffExifIFD(), -1);
  // A default-constructed tag has number 0, which is how the "absent" rows ask for nothing to be
  // stored.
  if (k.tag.GetTagNo() != 0) {
    ASSERT_EQ(0, e.InsertOrReplaceExifTag(k.tag, 0));
  }
  // Both sides become std::string so that the characters are compared and not the pointers.
  // Trailing blanks count: "1/250  " ends in two.
  EXPECT_EQ(std::string(k.want), std::string(k.text(e)));
}

using valuetexttest::kMode;
using valuetexttest::ValueTextCase;

// Worked values: Tv 8 is 2^-8 s, hence "1/256". Av 5 is the square root of 2^5, about 5.657, and
// its text is F5.6, not F5.7. A bias of 2/3 gives +0.7, and zero has a blank where the sign would
// be. An exposure of 0 gives the same empty text as a missing tag. GoogleTest needs each row name
// to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Rows, TiffValueTexts,
    ::testing::Values(
        ValueTextCase{"exposure_1_250", tifftest::Rational(33434, 1, 250),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureTime(kMode); }, "1/250  "},
        ValueTextCase{"exposure_half", tifftest::Rational(33434, 1, 2),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureTime(kMode); }, "1/2.0  "},
        ValueTextCase{"exposure_30s", tifftest::Rational(33434, 30, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureTime(kMode); }, "30  sec"},
        ValueTextCase{"exposure_zero", tifftest::Rational(33434, 0, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureTime(kMode); }, ""},
        ValueTextCase{"exposure_absent", VekZTiffExifTag(),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureTime(kMode); }, ""},
        ValueTextCase{"fnumber_5_6", tifftest::Rational(33437, 56, 10),
                      [](const VekZTiffExif& e) { return e.GetStringExifFNumber(kMode); }, "F5.6 "},
        ValueTextCase{"fnumber_11", tifftest::Rational(33437, 11, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifFNumber(kMode); }, "F11  "},
        ValueTextCase{"fnumber_absent", VekZTiffExifTag(),
                      [](const VekZTiffExif& e) { return e.GetStringExifFNumber(kMode); }, ""},
        ValueTextCase{"shutter_tv_8", valuetexttest::Srational(37377, 8, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifShutterSpeedValue(kMode); }, "1/256  "},
        ValueTextCase{"shutter_absent", VekZTiffExifTag(),
                      [](const VekZTiffExif& e) { return e.GetStringExifShutterSpeedValue(kMode); }, ""},
        ValueTextCase{"aperture_av_5", tifftest::Rational(37378, 5, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifApertureValue(kMode); }, "F5.6 "},
        ValueTextCase{"aperture_av_4", tifftest::Rational(37378, 4, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifApertureValue(kMode); }, "F4.0 "},
        ValueTextCase{"aperture_absent", VekZTiffExifTag(),
                      [](const VekZTiffExif& e) { return e.GetStringExifApertureValue(kMode); }, ""},
        ValueTextCase{"bias_minus_0_3", valuetexttest::Srational(37380, -3, 10),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureBiasValue(kMode); }, "-0.3EV"},
        ValueTextCase{"bias_zero", valuetexttest::Srational(37380, 0, 1),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureBiasValue(kMode); }, " 0.0EV"},
        ValueTextCase{"bias_plus_2_3", valuetexttest::Srational(37380, 2, 3),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureBiasValue(kMode); }, "+0.7EV"},
        ValueTextCase{"bias_absent", VekZTiffExifTag(),
                      [](const VekZTiffExif& e) { return e.GetStringExifExposureBiasValue(kMode); }, ""}),
    [](const ::testing::TestParamInfo<ValueTextCase>& i) { return std::string(i.param.name); });

// Only the absence mark gives no text: a value that is not a number is formatted.
TEST(TiffValueTextsNan, ShutterSpeedNotANumberIsFormatted) {
  VekZTiffExif e;
  e.InsertExifIFD(VekZTiffExifIFD(), -1);
  ASSERT_EQ(0, e.InsertOrReplaceExifTag(valuetexttest::NanRational(37377), 0));
  const std::string text(e.GetStringExifShutterSpeedValue(kMode));
  // Only this part of the text is checked, so padding around it does not matter.
  EXPECT_NE(std::string::npos, text.find("nan sec")) << text;
}

// The static form formats the four numbers it is given; the other form formats what SetLensInfo
// stored in the object. Both must give the same text for the same lens.
TEST(TiffLensText, StaticAndHeldForms) {
  // v holds the shortest and longest focal length, then the F-number at each. Equal ends collapse
  // to one number, and a zero last F-number drops the whole F part, so 1.4 is not shown. Focal
  // lengths are cut, not rounded: 70.9 gives 70. A focal length of zero or below is refused.
  struct Row {
    double v[4];
    int16_t status;
    const char* want;
  } rows[] = {
      {{18, 55, 3.5, 5.6}, 0, "18-55mm F/3.5-5.6"},
      {{50, 50, 1.4, 0}, 0, "50mm"},
      {{50, 50, 1.8, 1.8}, 0, "50mm F/1.8"},
      {{70.9, 200.2, 2.8, 2.8}, 0, "70-200mm F/2.8"},
      {{0, 55, 3.5, 5.6}, -1, "untouched"},
      {{18, -1, 3.5, 5.6}, -1, "untouched"},
  };
  for (const Row& r : rows) {
    // The preset text shows that a refused call writes nothing.
    VekZString s("untouched");
    EXPECT_EQ(r.status, VekZTiffExif::GetLensName(&s, r.v[0], r.v[1], r.v[2], r.v[3]));
    EXPECT_STREQ(r.want, s);
  }
  VekZTiffExif e;
  VekZString s;
  // This must run before SetLensInfo, since it checks that an object without lens data reports -1.
  EXPECT_EQ(-1, e.GetLensName(&s));
  e.SetLensInfo(18, 55, 3.5, 5.6);
  ASSERT_EQ(0, e.GetLensName(&s));
  EXPECT_STREQ("18-55mm F/3.5-5.6", s);
}
