// DNG output and input: the write record (camera and linear sRGB fills, the four-colour
// matrix, the rationals of real values), the DNG tag derivation and its layout, the DNG
// container's checks; a written DNG judged by exiftool, dcraw and raw-identify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "VekZColorCIE.h"
#include "VekZString.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifDNGWriteInfo.h"
#include "VekZTypes.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Bytes;
using tifftest::Long;
using tifftest::Rational;
using tifftest::Shell;
using tifftest::Tag;
typedef VekZTiffExif::VekZTiffExifTagList TagList;
typedef VekZTiffExifDNGWriteInfo WriteInfo;

namespace {

// The XYZ-to-RGB matrix of sRGB primaries under a white.
VekZMatrix3 XyzToRgbUnder(int32_t illuminant) {
  // The primaries come from sRGB, but the white handed to CalcXYZ2vRGBMatrix is the illuminant's
  // xy and not the one GetsRGB returns. That is what makes the expected matrix differ between
  // illuminant A and D65.
  _VEKZVECTOR2 prims[3], white, xy;
  VekZColorCIE::GetsRGB(prims, &white);
  VekZColorCIE::GetxyStandardIlluminant(&xy, illuminant);
  _VEKZMATRIX3 m;
  VekZColorCIE::CalcXYZ2vRGBMatrix(&m, prims, xy);
  return VekZMatrix3(m);
}

// Compares the nine elements by an absolute tolerance of 1e-9. EXPECT rather than ASSERT lets one
// run report each element that differs, with its index.
void ExpectMatrixNear(const VekZMatrix3& expected, const VekZMatrix3& actual) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(expected.At(k), actual.At(k), 1e-9) << "element " << k;
}

// SetTo with unit matrices and balances, the given light sources and top-left colour.
int16_t FillUnit(WriteInfo* wi, int32_t light1, int32_t light2, int32_t topLeft, const _VEKZRECT* crop,
                 uint16_t b0 = 0, uint16_t b1 = 0, uint16_t b2 = 0, uint16_t b3 = 0) {
  // The light sources arrive as plain integers and are cast here, so a test can pass a code such
  // as 3 or 23 without an enum name for it.
  const WriteInfo::_EXIF_LIGHTSOURCE lights[2] = {static_cast<WriteInfo::_EXIF_LIGHTSOURCE>(light1),
                                                  static_cast<WriteInfo::_EXIF_LIGHTSOURCE>(light2)};
  const _VEKZMATRIX3 unit[2] = {VekZMatrix3::m_unit, VekZMatrix3::m_unit};
  const _VEKZVECTOR2 balance[2] = {{1, 1}, {1, 1}};
  // Neutral and white are null and the gain is 1.0, so a fill through here has no neutral and a
  // baseline exposure of log2(1) = 0. The unit balances leave the rows of the matrices undivided.
  return wi->SetTo(nullptr, nullptr, 1.0, lights, unit, balance, b0, b1, b2, b3, crop,
                   static_cast<WriteInfo::_TOPLEFTCOLOR>(topLeft), VekZTiffExifTypeDefine::PHOTOMETRIC_CFA,
                   VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR);
}

// Reads a tag through GetSHORT. An absent IFD, an absent tag and a failing GetSHORT all give an
// empty vector, so comparing with a non-empty list also proves that the tag exists and can be read
// as SHORT.
std::vector<uint16_t> DngShorts(const VekZTiffExifIFD* ifd, uint16_t number) {
  std::vector<uint16_t> v;
  const VekZTiffExifTag* t = ifd ? ifd->FindTag(number) : nullptr;
  VekZBuffer<uint16_t> b;
  if (t && t->GetSHORT(&b) == 0)
    for (int32_t i = 0; i < b.GetCount(); ++i) v.push_back(b[i]);
  return v;
}

// The BYTE counterpart of DngShorts, with the same empty result for an absent IFD, an absent tag
// or a failing read.
std::vector<uint8_t> ByteValues(const VekZTiffExifIFD* ifd, uint16_t number) {
  std::vector<uint8_t> v;
  const VekZTiffExifTag* t = ifd ? ifd->FindTag(number) : nullptr;
  VekZBuffer<uint8_t> b;
  if (t && t->GetBYTE(&b) == 0)
    for (int32_t i = 0; i < b.GetCount(); ++i) v.push_back(b[i]);
  return v;
}

// Rationals as "n/d" texts.
std::vector<std::string> RationalTexts(const VekZTiffExifIFD* ifd, uint16_t number) {
  // The unsigned and the signed getter are both tried, because the DNG tags use both types:
  // balances are unsigned, matrices and exposure are signed. The texts are not reduced, so
  // "65536/65536" and "1/1" are different results and the denominator is tested too.
  std::vector<std::string> v;
  const VekZTiffExifTag* t = ifd ? ifd->FindTag(number) : nullptr;
  if (!t) return v;
  VekZBuffer<VekZTiffExifRational> u;
  VekZBuffer<VekZTiffExifSrational> s;
  if (t->GetRATIONAL(&u) == 0)
    for (int32_t i = 0; i < u.GetCount(); ++i)
      v.push_back(std::to_string(u[i].numerator) + "/" + std::to_string(u[i].denominator));
  if (t->GetSRATIONAL(&s) == 0)
    for (int32_t i = 0; i < s.GetCount(); ++i)
      v.push_back(std::to_string(s[i].numerator) + "/" + std::to_string(s[i].denominator));
  return v;
}

std::string AsciiValue(const VekZTiffExifIFD* ifd, uint16_t number, uint32_t* count = nullptr) {
  const VekZTiffExifTag* t = ifd ? ifd->FindTag(number) : nullptr;
  VekZString s;
  if (!t || t->GetASCII(&s) != 0) return "<none>";
  if (count) *count = t->GetCount();
  return std::string(static_cast<const char*>(s));
}

// A camera-like source: IFD0 with the camera tags and an Exif IFD.
std::unique_ptr<VekZTiffExif> CameraSource(const char* model = "Z41R") {
  // The tags of IFD0 chosen here reappear in the derivation tests: 271, 272, 274, 305 and 306 must
  // end up in the DNG's IFD0, and Model (272) is also the origin of the two camera model tags
  // 50708 and 50709.
  auto e = std::make_unique<VekZTiffExif>();
  VekZTiffExifIFD ifd0;
  for (auto t : {Ascii(271, "Tavrin Works"), Ascii(272, model), Tag(274, 1), Ascii(305, "Vek"),
                 Ascii(306, "2026:12:13 10:20:30"), Rational(282, 300, 1), Rational(283, 300, 1), Tag(296, 2)})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  for (auto t : {Rational(33434, 1, 125), Rational(33437, 56, 10), Tag(34855, 200), Ascii(36867, "2026:12:13 10:20:30")})
    exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  return e;
}

// An uncompressed RGB thumbnail.
VekZBuffer<uint8_t> Thumbnail(int32_t width, int32_t height) {
  VekZBuffer<uint8_t> b;
  uint8_t* p = b.Alloc(width * height * 3);
  // The value wraps at 256, which gives a repeatable byte pattern: pixel byte 37 is 259 and is
  // stored as 3.
  for (int32_t i = 0; i < width * height * 3; ++i) p[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// The image that Derive asks for. The defaults describe one 16-bit sample per pixel, 40 x 30, so a
// row takes 80 bytes and the raw data 2400. A test changes just the members it is about.
struct DngRequest {
  int32_t width = 40;
  int32_t height = 30;
  int32_t samples = 1;
  int32_t thumbWidth = 8;
  int32_t thumbHeight = 6;
  bool thumbnail = true;
  // The first component is blue and the third is red: a black of {30, 20, 10, 0} is written as 10,
  // 20, 30 when there are three samples. Equal values hide that order, so tests about it set their
  // own.
  _VEKZPIXEL64 black = {64, 64, 64, 0};
  _VEKZPIXEL64 white = {4000, 4000, 4000, 0};
};

// Runs DupForDNG with the request and takes ownership of what it returns. The pointer is null when
// the derivation is refused, so callers assert it before use. A null record is allowed and stands
// for the default record.
std::unique_ptr<VekZTiffExif> Derive(const VekZTiffExif& source, const WriteInfo* wi, const DngRequest& r = {}) {
  VekZBuffer<uint8_t> thumb = Thumbnail(r.thumbWidth, r.thumbHeight);
  TagList list;
  // The tag list is filled before the call that receives it, and each derivation builds its own,
  // so no state passes from one to the next.
  list.Create4DNG();
  return std::unique_ptr<VekZTiffExif>(source.DupForDNG(
      r.width, r.height, 16, r.samples, &r.black, &r.white, 72, 72, r.thumbnail ? r.thumbWidth : 0,
      r.thumbnail ? r.thumbHeight : 0, r.thumbnail ? &thumb : nullptr, 0, 0, 0x0221, wi, &list));
}

}  // namespace

// --- write record ---

TEST(TiffDngWriteInfo, DefaultsAndLinearsRGB) {
  WriteInfo wi;
  EXPECT_EQ(34892, wi.m_PhotometricInterpretation);
  EXPECT_EQ(17, wi.m_Illuminant1);
  EXPECT_EQ(21, wi.m_Illuminant2);
  EXPECT_EQ(2, wi.m_BlackLevels.GetCount());
  // This is the xy of D65, which is also the white of sRGB. It is the value that tag 50729 carries
  // when no white is given.
  EXPECT_DOUBLE_EQ(0.3127, wi.m_AsShotWhiteXY.x);
  EXPECT_DOUBLE_EQ(0.3290, wi.m_AsShotWhiteXY.y);
  ExpectMatrixNear(VekZMatrix3::m_unit, wi.m_ColorMatrix1);

  // Without a white the analog balance set before stays; with one it balances the whites.
  wi.m_AnalogBalance[0] = 2.0;
  // A null white skips just the balance. The pattern, the neutral flag and the matrices are still
  // set, as the next checks show.
  ASSERT_EQ(0, wi.SetToLinearsRGB(VekZTiffExifTypeDefine::TOPLEFT_GBRG, nullptr));
  EXPECT_EQ(2.0, wi.m_AnalogBalance[0]);
  EXPECT_EQ(VekZTiffExifTypeDefine::TOPLEFT_GBRG, wi.m_TopLeftColor);
  EXPECT_EQ(1, wi.m_bHasNeutral);
  ExpectMatrixNear(VekZColorCIE::GetXYZ2sRGB(), wi.m_ColorMatrix2);
  const _VEKZVECTOR2 d65 = {0.3127, 0.3290};
  ASSERT_EQ(0, wi.SetToLinearsRGB(VekZTiffExifTypeDefine::TOPLEFT_RGGB, &d65));
  // The given white equals sRGB's own, so its ratio to that white is 1 in each channel.
  for (double b : wi.m_AnalogBalance) EXPECT_NEAR(1.0, b, 1e-12);
  const _VEKZVECTOR2 warm = {0.4476, 0.4074};
  ASSERT_EQ(0, wi.SetToLinearsRGB(VekZTiffExifTypeDefine::TOPLEFT_RGGB, &warm));
  EXPECT_LT(wi.m_AnalogBalance[0], 1.0);  // a warm white has more red than sRGB's
  EXPECT_GT(wi.m_AnalogBalance[2], 1.0);
}

TEST(TiffDngWriteInfo, SetToMakesMatricesPerIlluminant) {
  WriteInfo wi;
  // Codes 17 and 21 are the EXIF light sources for standard light A and D65. Each picks the white
  // for its own matrix, so the two matrices differ although both camera matrices are unit.
  ASSERT_EQ(0, FillUnit(&wi, 17, 21, 0, nullptr));
  ExpectMatrixNear(XyzToRgbUnder(STANDARD_ILLUMINANT_A), wi.m_ColorMatrix1);
  ExpectMatrixNear(XyzToRgbUnder(STANDARD_ILLUMINANT_D65), wi.m_ColorMatrix2);
  EXPECT_EQ(0, wi.m_bHasNeutral);
  EXPECT_NEAR(0.0, wi.m_BaselineExposure, 1e-12);

  // Light source 23 (D50) has no illuminant of its own: D65 for the matrix, 23 kept.
  ASSERT_EQ(0, FillUnit(&wi, 23, 3, 0, nullptr));
  // The stored light source is the code as passed, while the matrix uses the substitute
  // illuminant, so the two fields can name different whites.
  EXPECT_EQ(23, wi.m_Illuminant1);
  ExpectMatrixNear(XyzToRgbUnder(STANDARD_ILLUMINANT_D65), wi.m_ColorMatrix1);
  // Light source 3 is tungsten and shares illuminant A with code 17.
  ExpectMatrixNear(XyzToRgbUnder(STANDARD_ILLUMINANT_A), wi.m_ColorMatrix2);

  // The balances divide the red and blue rows; neutral, white and gain are stored.
  const WriteInfo::_EXIF_LIGHTSOURCE lights[2] = {VekZTiffExifTypeDefine::LIGHTSOURCE_STANDARD_A,
                                                  VekZTiffExifTypeDefine::LIGHTSOURCE_D65};
  const _VEKZMATRIX3 unit[2] = {VekZMatrix3::m_unit, VekZMatrix3::m_unit};
  // The first number of a pair belongs to red and the second to blue; green is the reference and
  // has no entry. For {2, 4} the red row is halved, the blue row is quartered and the green row
  // stays as it is.
  const _VEKZVECTOR2 balance[2] = {{2, 4}, {1, 1}};
  const _VEKZVECTOR2 neutral = {0.5, 0.25}, white = {0.33, 0.34};
  ASSERT_EQ(0, wi.SetTo(&neutral, &white, 4.0, lights, unit, balance, 0, 0, 0, 0, nullptr,
                        VekZTiffExifTypeDefine::TOPLEFT_RGGB, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA,
                        VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR));
  const VekZMatrix3 a = XyzToRgbUnder(STANDARD_ILLUMINANT_A);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(a(0, c) / 2, wi.m_ColorMatrix1(0, c), 1e-12);
    EXPECT_NEAR(a(1, c), wi.m_ColorMatrix1(1, c), 1e-12);
    EXPECT_NEAR(a(2, c) / 4, wi.m_ColorMatrix1(2, c), 1e-12);
  }
  EXPECT_EQ(1, wi.m_bHasNeutral);
  EXPECT_EQ(0.5, wi.m_AsShotNeutral[0]);
  // The neutral is passed as red and blue alone, so {0.5, 0.25} is stored as 0.5, 1, 0.25 with
  // green fixed at 1.
  EXPECT_EQ(1.0, wi.m_AsShotNeutral[1]);
  EXPECT_EQ(0.25, wi.m_AsShotNeutral[2]);
  EXPECT_EQ(0.33, wi.m_AsShotWhiteXY.x);
  // The exposure is the base-2 logarithm of the gain: a gain of 4 gives 2 stops.
  EXPECT_NEAR(2.0, wi.m_BaselineExposure, 1e-12);

  // A camera matrix that cannot be inverted changes nothing.
  const _VEKZMATRIX3 singular[2] = {VekZMatrix3::m_zero, VekZMatrix3::m_unit};
  // A new record is needed here, because the earlier fills have already changed wi and a partial
  // store would not show in it. The arguments differ from the defaults, so the photometric value
  // and the black level flag would reveal one.
  WriteInfo fresh;
  EXPECT_EQ(-10101, fresh.SetTo(nullptr, nullptr, 1.0, lights, singular, balance, 1, 2, 3, 4, nullptr,
                                VekZTiffExifTypeDefine::TOPLEFT_RGGB, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA,
                                VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR));
  EXPECT_EQ(34892, fresh.m_PhotometricInterpretation);
  EXPECT_EQ(0, fresh.m_bHasBlackLevels);
}

TEST(TiffDngWriteInfo, BlackLevelsFollowThePattern) {
  // The levels are passed in cell order for code 0. Code 1 swaps the columns, code 2 swaps the
  // rows and code 3 does both, so each colour keeps its level when the pattern shifts. With 10,
  // 20, 30, 40 code 2 moves the lower row up and gives 30, 40, 10, 20.
  struct Case {
    int32_t topLeft;
    std::vector<uint16_t> levels;
  } cases[] = {{0, {10, 20, 30, 40}}, {1, {20, 10, 40, 30}}, {2, {30, 40, 10, 20}}, {3, {40, 30, 20, 10}}};
  for (const Case& c : cases) {
    WriteInfo wi;
    ASSERT_EQ(0, FillUnit(&wi, 17, 21, c.topLeft, nullptr, 10, 20, 30, 40));
    ASSERT_EQ(4, wi.m_BlackLevels.GetCount());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.levels[i], wi.m_BlackLevels[i]) << "code " << c.topLeft;
    // Giving levels also sets the repeat size to 2 x 2. The list of four and the repeat size
    // belong together, since the DNG stores one black level for each cell of the repeat.
    EXPECT_EQ(1, wi.m_bHasBlackLevels);
    EXPECT_EQ(1, wi.m_bHasRepeatSize);
    EXPECT_EQ(2, wi.m_BlackRepeatRows);
    EXPECT_EQ(2, wi.m_BlackRepeatCols);
  }
  // A four-colour code has no RGB black order: -1 after the colour fields were stored.
  WriteInfo wi;
  // The call fails late, so a status of -1 here doesn't mean an unchanged record: the pattern is
  // already 5. The failure of a singular camera matrix differs, as it comes before the first
  // store.
  EXPECT_EQ(-1, FillUnit(&wi, 17, 21, 5, nullptr));
  EXPECT_EQ(5, wi.m_TopLeftColor);
  EXPECT_EQ(0, wi.m_bHasBlackLevels);
}

TEST(TiffDngWriteInfo, Crop) {
  WriteInfo wi;
  // The rectangle holds left, top, right and bottom, with right and bottom exclusive: 104 - 4 =
  // 100 wide and 86 - 6 = 80 high.
  const _VEKZRECT crop = {4, 6, 104, 86};
  ASSERT_EQ(0, FillUnit(&wi, 17, 21, 0, &crop));
  EXPECT_EQ(4, wi.m_CropOriginX);
  EXPECT_EQ(6, wi.m_CropOriginY);
  EXPECT_EQ(100, wi.m_CropWidth);
  EXPECT_EQ(80, wi.m_CropHeight);
  // A negative left keeps the origin but still sets the size.
  const _VEKZRECT left = {-1, 0, 9, 5};
  // The same record is filled again, so the 4 checked below is left over from the first crop. The
  // width is 9 - (-1) = 10, counted from the negative left.
  ASSERT_EQ(0, FillUnit(&wi, 17, 21, 0, &left));
  EXPECT_EQ(4, wi.m_CropOriginX);
  EXPECT_EQ(10, wi.m_CropWidth);
  EXPECT_EQ(5, wi.m_CropHeight);
  const _VEKZRECT inverted = {10, 0, 5, 5};
  // The right edge lies left of the left edge, which would make the width 5 - 10 = -5. The call
  // reports -1 and the width of the previous crop stays.
  EXPECT_EQ(-1, FillUnit(&wi, 17, 21, 0, &inverted));
  EXPECT_EQ(10, wi.m_CropWidth);
}

TEST(TiffDngWriteInfo, FourColourMatrix) {
  VekZBuffer<VekZTiffExifSrational> m;
  // The matrix has four rows, one for each filter colour, and three columns for XYZ. It is fixed
  // and takes no input; the numerators are over 65536, so -8521 stands for about -0.13.
  ASSERT_EQ(0, WriteInfo::GetColorMatrix4x3(&m));
  ASSERT_EQ(12, m.GetCount());
  const int32_t expected[12] = {-8521, 38638, 32927, 60645, -26973, 32809, -18663, 67482, 15293, 35127, 24614, 7712};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(expected[i], m[i].numerator) << i;
    EXPECT_EQ(65536, m[i].denominator);
  }
  EXPECT_EQ(-1, WriteInfo::GetColorMatrix4x3(nullptr));
}

// Real values become rationals only after they are limited: NaN and infinities (a white
// balance of 0, a gain of 0 gives log2 = -inf) must not be converted as they stand.
TEST(TiffDngWriteInfo, RationalsOfRealValuesAreLimited) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected numerators and denominators, unsigned first. The scale is 65536, so 0.3127 becomes
  // 20493 with the fraction dropped. Too large a value takes the largest numerator of its type. A
  // negative value gives 0/0 in the unsigned form, whereas NaN gives 0/65536. The signed
  // denominator stays at 65536 throughout, so it has no column.
  struct Case {
    double v;
    uint32_t un, ud;
    int32_t sn;
  } cases[] = {
      {1.0, 65536, 65536, 65536},
      {-0.5, 0, 0, -32768},
      {0.3127, 20493, 65536, 20493},
      {1e9, 4294967295u, 65536, 2147483647},
      {-1e9, 0, 0, INT32_MIN},
      {inf, 4294967295u, 65536, 2147483647},
      {-inf, 0, 0, INT32_MIN},
      {nan, 0, 65536, 0},
  };
  for (const Case& c : cases) {
    const VekZTiffExifRational u = WriteInfo::ToRational(c.v);
    const VekZTiffExifSrational s = WriteInfo::ToSrational(c.v);
    EXPECT_EQ(c.un, u.numerator) << c.v;
    EXPECT_EQ(c.ud, u.denominator) << c.v;
    EXPECT_EQ(c.sn, s.numerator) << c.v;
    EXPECT_EQ(65536, s.denominator) << c.v;
  }
  // A gain of 0 makes the baseline exposure -inf; the DNG takes the lowest rational.
  WriteInfo wi;
  const WriteInfo::_EXIF_LIGHTSOURCE lights[2] = {VekZTiffExifTypeDefine::LIGHTSOURCE_STANDARD_A,
                                                  VekZTiffExifTypeDefine::LIGHTSOURCE_D65};
  const _VEKZMATRIX3 unit[2] = {VekZMatrix3::m_unit, VekZMatrix3::m_unit};
  // The red balance of 0 divides the red row of the first matrix by zero, which makes its first
  // element +inf. Tag 50721 must therefore begin with INT32_MAX.
  const _VEKZVECTOR2 balance[2] = {{0, 1}, {1, 1}};
  // The NaN is the red neutral, so it is the first value of tag 50728 and is written as 0/65536.
  const _VEKZVECTOR2 neutral = {nan, 1.0};
  ASSERT_EQ(0, wi.SetTo(&neutral, nullptr, 0.0, lights, unit, balance, 0, 0, 0, 0, nullptr,
                        VekZTiffExifTypeDefine::TOPLEFT_RGGB, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA,
                        VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR));
  auto source = CameraSource();
  auto dng = Derive(*source, &wi);
  // The limits apply when the tags are made, not in SetTo: the record itself still holds the
  // infinities and the NaN, and SetTo returns 0 for them.
  ASSERT_TRUE(dng);
  const VekZTiffExifIFD* ifd0 = dng->GetConstIFDPtr(nullptr, 0);
  EXPECT_EQ(std::vector<std::string>{std::to_string(INT32_MIN) + "/65536"}, RationalTexts(ifd0, 50730));
  EXPECT_EQ("0/65536", RationalTexts(ifd0, 50728).at(0));
  EXPECT_EQ(std::to_string(INT32_MAX) + "/65536", RationalTexts(ifd0, 50721).at(0));
}

// --- derivation ---

TEST(TiffDngDerive, DefaultRecordLayout) {
  auto source = CameraSource();
  auto dng = Derive(*source, nullptr);
  ASSERT_TRUE(dng);
  // The derived object is a plain VekZTiffExif of type 0. VekZTiffExifDNG, which reports 130, is
  // used for reading.
  EXPECT_EQ(0, dng->GetObjectType());
  ASSERT_EQ(1, dng->GetIFDCount());
  ASSERT_EQ(1, dng->GetSubIFDCount());
  const VekZTiffExifIFD* ifd0 = dng->GetConstIFDPtr(nullptr, 0);
  const VekZTiffExifIFD* raw = dng->GetConstSubIFDPtr(nullptr, 0);

  // IFD0: the thumbnail with the camera-level tags.
  int32_t v = -1;
  // Tag 254 (NewSubfileType) is 1 for a reduced image and 0 for the full one. It is how a reader
  // tells that IFD0 holds the thumbnail and that the raw image is in the Sub IFD.
  EXPECT_EQ(0, ifd0->SearchSingleValue(&v, 254));
  EXPECT_EQ(1, v);
  EXPECT_EQ(8, dng->GetImageWidth(0));
  // These tags describe the camera and not one image, so they must be present in IFD0 and absent
  // from the raw IFD.
  for (uint16_t moved : {271, 272, 274, 305, 306}) {
    EXPECT_NE(nullptr, ifd0->FindTag(moved)) << moved;
    EXPECT_EQ(nullptr, raw->FindTag(moved)) << moved;
  }
  // DNGVersion, and below it DNGBackwardVersion, both 1.1.0.0.
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 0}), ByteValues(ifd0, 50706));
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 0}), ByteValues(ifd0, 50707));
  EXPECT_EQ("Z41R", AsciiValue(ifd0, 50708));
  EXPECT_EQ("Z41R", AsciiValue(ifd0, 50709));
  const std::vector<std::string> identity = {"65536/65536", "0/65536", "0/65536",     "0/65536",    "65536/65536",
                                             "0/65536",     "0/65536", "0/65536",     "65536/65536"};
  // The default record has unit matrices, and each element is written over 65536, zeros included.
  EXPECT_EQ(identity, RationalTexts(ifd0, 50721));
  EXPECT_EQ(identity, RationalTexts(ifd0, 50722));
  EXPECT_EQ((std::vector<std::string>{"65536/65536", "65536/65536", "65536/65536"}), RationalTexts(ifd0, 50727));
  // AsShotNeutral (50728) and AsShotWhiteXY (50729) are alternatives. The default record has no
  // neutral, so the white is written: 0.3127 and 0.3290 times 65536, cut to 20493 and 21561.
  EXPECT_EQ(nullptr, ifd0->FindTag(50728));
  EXPECT_EQ((std::vector<std::string>{"20493/65536", "21561/65536"}), RationalTexts(ifd0, 50729));
  // The default baseline exposure is -0.5, and -0.5 x 65536 = -32768.
  EXPECT_EQ(std::vector<std::string>{"-32768/65536"}, RationalTexts(ifd0, 50730));
  EXPECT_EQ(std::vector<uint16_t>{17}, DngShorts(ifd0, 50778));
  EXPECT_EQ(std::vector<uint16_t>{21}, DngShorts(ifd0, 50779));

  // Sub IFD 0: the raw image with the raw-level tags.
  EXPECT_EQ(0, raw->SearchSingleValue(&v, 254));
  EXPECT_EQ(0, v);
  EXPECT_EQ(nullptr, raw->FindTag(34665));
  EXPECT_EQ(std::vector<uint16_t>{34892}, DngShorts(raw, 262));
  EXPECT_EQ((std::vector<uint16_t>{2, 2}), DngShorts(raw, 33421));
  // The cells of the 2 x 2 pattern, row by row: red, green, green, blue. CFAPlaneColor (50710) is
  // left out because these are the three standard colours; the four-colour record in a later test
  // does write it.
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 1, 2}), ByteValues(raw, 33422));
  EXPECT_EQ(nullptr, raw->FindTag(50710));
  EXPECT_EQ(std::vector<uint16_t>{1}, DngShorts(raw, 50711));
  EXPECT_EQ((std::vector<uint16_t>{1, 1}), DngShorts(raw, 50713));
  // One sample with a repeat of 1 x 1 needs a single black level, so the three equal components
  // become one value.
  EXPECT_EQ(std::vector<uint16_t>{64}, DngShorts(raw, 50714));
  EXPECT_EQ(std::vector<uint16_t>{4000}, DngShorts(raw, 50717));
  EXPECT_EQ((std::vector<std::string>{"1/1", "1/1"}), RationalTexts(raw, 50718));
  EXPECT_EQ(nullptr, raw->FindTag(50780));
  EXPECT_EQ((std::vector<uint16_t>{0, 0}), DngShorts(raw, 50719));
  // Without a crop in the record the crop covers the whole image, from 0, 0 with 40 x 30.
  EXPECT_EQ((std::vector<uint16_t>{40, 30}), DngShorts(raw, 50720));

  // The strips follow the written container, one row each.
  VekZBuffer<uint32_t> offsets, counts;
  ASSERT_EQ(0, dng->GetSubStripOffsets(&offsets, 0));
  ASSERT_EQ(0, dng->GetSubStripByteCounts(&counts, 0));
  // An ASSERT, because the loop and the last check index up to strip 29.
  ASSERT_EQ(30, offsets.GetCount());
  const Bytes written = tifftest::WriteBytes(dng.get());
  // The container is written without pixels, and the first strip begins exactly where it ends.
  // WrittenDng depends on this when it appends the rows straight after the container. Each row is
  // 40 samples of 2 bytes, hence the step of 80.
  EXPECT_EQ(written.size(), offsets[0]);
  for (int32_t i = 1; i < 30; ++i) EXPECT_EQ(offsets[i - 1] + 80, offsets[i]);
  EXPECT_EQ(80u, counts[29]);
}

TEST(TiffDngDerive, ModelSpacesAndRefusals) {
  // Trailing spaces leave the model tags but not Model itself.
  auto padded = CameraSource("Z41R     ");
  auto dng = Derive(*padded, nullptr);
  ASSERT_TRUE(dng);
  const VekZTiffExifIFD* ifd0 = dng->GetConstIFDPtr(nullptr, 0);
  uint32_t count = 0;
  EXPECT_EQ("Z41R", AsciiValue(ifd0, 50708, &count));
  // Four letters and the terminator. The count shows that the tag itself was shortened and that
  // the spaces are not merely hidden behind a zero.
  EXPECT_EQ(5u, count);
  EXPECT_EQ("Z41R", AsciiValue(ifd0, 50709));
  EXPECT_EQ("Z41R     ", AsciiValue(ifd0, 272));

  // No thumbnail and a source of one IFD: no DNG.
  DngRequest noThumb;
  noThumb.thumbnail = false;
  EXPECT_FALSE(Derive(*padded, nullptr, noThumb));

  // Top-left colour codes outside the table.
  for (int32_t code : {-1, 12}) {
    WriteInfo wi;
    // The code is set on the record directly, so the refusal comes from the derivation and not
    // from SetTo.
    wi.m_TopLeftColor = static_cast<WriteInfo::_TOPLEFTCOLOR>(code);
    EXPECT_FALSE(Derive(*padded, &wi)) << code;
  }
}

TEST(TiffDngDerive, LevelsPatternsAndScreennail) {
  auto source = CameraSource();
  // Three samples, repeat 1 x 1: the black pixel's red, green, blue; the white likewise.
  DngRequest rgb;
  rgb.samples = 3;
  rgb.black = {30, 20, 10, 0};
  rgb.white = {3000, 2000, 1000, 0};
  auto dng = Derive(*source, nullptr, rgb);
  ASSERT_TRUE(dng);
  const VekZTiffExifIFD* raw = dng->GetConstSubIFDPtr(nullptr, 0);
  // Three samples get three levels in the order red, green, blue, while the pixel is filled with
  // blue first.
  EXPECT_EQ((std::vector<uint16_t>{10, 20, 30}), DngShorts(raw, 50714));
  EXPECT_EQ((std::vector<uint16_t>{1000, 2000, 3000}), DngShorts(raw, 50717));

  // One sample, a 2 x 2 repeat without a list: four times the highest black.
  WriteInfo wi;
  // The record claims a repeat size but has no list of levels. The derivation must then make 2 x 2
  // values of its own from the request's black.
  wi.m_bHasRepeatSize = 1;
  wi.m_BlackRepeatRows = 2;
  wi.m_BlackRepeatCols = 2;
  DngRequest mono;
  mono.black = {30, 20, 10, 0};
  mono.white = {3000, 2000, 1000, 0};
  dng = Derive(*source, &wi, mono);
  ASSERT_TRUE(dng);
  // The assignment to dng destroyed the previous DNG, and raw pointed into it. Each IFD pointer
  // has to be fetched again after a new derivation.
  raw = dng->GetConstSubIFDPtr(nullptr, 0);
  EXPECT_EQ((std::vector<uint16_t>{2, 2}), DngShorts(raw, 50713));
  EXPECT_EQ((std::vector<uint16_t>{30, 30, 30, 30}), DngShorts(raw, 50714));
  // Black takes the largest of 30, 20 and 10, while the single white comes out as 1000, the
  // smallest of the three.
  EXPECT_EQ(std::vector<uint16_t>{1000}, DngShorts(raw, 50717));

  // A four-colour pattern: plane colours, four balances and a white xy even with a neutral.
  WriteInfo cmy;
  cmy.m_TopLeftColor = VekZTiffExifTypeDefine::TOPLEFT_GYMC;
  cmy.m_bHasNeutral = 1;
  cmy.m_CFALayout = static_cast<WriteInfo::_DNG_CFALAYOUT>(2);
  dng = Derive(*source, &cmy);
  ASSERT_TRUE(dng);
  raw = dng->GetConstSubIFDPtr(nullptr, 0);
  const VekZTiffExifIFD* ifd0 = dng->GetConstIFDPtr(nullptr, 0);
  // In the colour codes of the CFA tags 1 is green, 3 cyan, 4 magenta and 5 yellow, so the cells
  // read G, Y, M, C. The plane order below, G, M, C, Y, is a separate list and needn't match the
  // cells.
  EXPECT_EQ((std::vector<uint8_t>{1, 5, 4, 3}), ByteValues(raw, 33422));
  EXPECT_EQ((std::vector<uint8_t>{1, 4, 3, 5}), ByteValues(raw, 50710));
  EXPECT_EQ(4u, RationalTexts(ifd0, 50727).size());
  EXPECT_EQ(nullptr, ifd0->FindTag(50728));
  EXPECT_NE(nullptr, ifd0->FindTag(50729));
  // Twelve elements instead of nine: the fixed 4 x 3 matrix of GetColorMatrix4x3 takes the place
  // of the record's own matrices, and -8521 is its first numerator.
  EXPECT_EQ(12u, RationalTexts(ifd0, 50721).size());
  EXPECT_EQ("-8521/65536", RationalTexts(ifd0, 50722).at(0));
  // The horizontal scale is twice the vertical one. The default record has 1/1 for both and no
  // BestQualityScale (50780).
  EXPECT_EQ((std::vector<std::string>{"3024/2128", "3024/4256"}), RationalTexts(raw, 50718));
  EXPECT_EQ(std::vector<std::string>{"4256/3024"}, RationalTexts(raw, 50780));

  // A screennail becomes Sub IFD 1 and is written after the raw IFD.
  VekZBuffer<uint8_t> jpeg;
  uint8_t* p = jpeg.Alloc(101);
  for (int i = 0; i < 101; ++i) p[i] = static_cast<uint8_t>(i);
  VekZTiffExifIFD preview;
  preview.InsertTag(Long(256, 40), -2);
  preview.InsertTag(Long(257, 30), -2);
  preview.InsertTag(Long(513, 0), -2);
  // This changes the source, so derivations from it after this point get the second Sub IFD. That
  // is why this part comes last.
  source->SetScreennailForDNG(1, jpeg, preview);
  dng = Derive(*source, nullptr);
  ASSERT_TRUE(dng);
  ASSERT_EQ(2, dng->GetSubIFDCount());
  const VekZTiffExifIFD* s = dng->GetConstSubIFDPtr(nullptr, 1);
  EXPECT_EQ(std::vector<uint16_t>{7}, DngShorts(s, 259));
  EXPECT_EQ(std::vector<uint16_t>{6}, DngShorts(s, 262));
  EXPECT_EQ((std::vector<uint16_t>{8, 8, 8}), DngShorts(s, 258));
  // Tag 513 is the older way to point at JPEG data. It is dropped from the copy, and the data is
  // described as one strip instead: 30 rows, 101 bytes.
  EXPECT_EQ(nullptr, s->FindTag(513));
  int32_t v = 0;
  EXPECT_EQ(0, s->SearchSingleValue(&v, 278));
  EXPECT_EQ(30, v);
  EXPECT_EQ(0, s->SearchSingleValue(&v, 279));
  EXPECT_EQ(101, v);
  VekZBuffer<uint32_t> offsets;
  ASSERT_EQ(0, dng->GetSubStripOffsets(&offsets, 0));
  const Bytes written = tifftest::WriteBytes(dng.get());
  // The screennail is part of the container, so the raw strips still begin right behind the
  // written bytes.
  EXPECT_EQ(written.size(), offsets[0]);
  int32_t at = 0;
  ASSERT_EQ(0, dng->GetConstSubIFDPtr(nullptr, 1)->SearchSingleValue(&at, 273));
  // Guards the comparison below, which would otherwise read beyond the written bytes if the offset
  // were wrong.
  ASSERT_LE(static_cast<size_t>(at) + 101, written.size());
  EXPECT_EQ(0, std::memcmp(written.data() + at, jpeg.GetPtr(), 101));
}

// --- the DNG container ---

namespace {

// A DNG as the library writes it: container and rows of a known ramp.
Bytes WrittenDng(const VekZTiffExif& source, const WriteInfo* wi, const DngRequest& r,
                 std::vector<uint16_t>* samples = nullptr) {
  auto dng = Derive(source, wi, r);
  if (!dng) return {};
  Bytes out = tifftest::WriteBytes(dng.get());
  // The samples must be in the byte order of the container's header, so it is asked of the derived
  // object and not assumed.
  const bool big = dng->IsIndeanBig() != 0;
  for (int32_t y = 0; y < r.height; ++y)
    for (int32_t x = 0; x < r.width * r.samples; ++x) {
      // The values run from 64 to 3963, within the black of 64 and the white of 4000 of the
      // default request. Row 1, column 2 gives 64 + 97 + 62 = 223. Neighbours differ, so a shifted
      // or swapped read shows up.
      const uint16_t v = static_cast<uint16_t>(64 + (y * 97 + x * 31) % 3900);
      if (samples) samples->push_back(v);
      if (big) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
      } else {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  return out;
}

// Runs the validity check on bytes in memory with a new reader each time. The length is written on
// success; ValidityAndLength checks with a marker value that a refused file leaves it alone.
int16_t CheckDng(const Bytes& bytes, int32_t* length) {
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZTiffExifDNG dng;
  return dng.IsValidDNG(&storage, length);
}

}  // namespace

TEST(TiffDngContainer, TypeColourSpaceAndRepair) {
  VekZTiffExifDNG dng;
  EXPECT_EQ(130, dng.GetObjectType());
  EXPECT_STREQ("UNKNOWN", dng.GetObjectTypeString());
  std::unique_ptr<VekZTiffExif> copy(dng.Dup());
  // The copy is made through the base class pointer and must still be a DNG object, not a plain
  // VekZTiffExif.
  EXPECT_EQ(130, copy->GetObjectType());

  // There is no IFD yet, so no ColorSpace tag can be found. The two empty IFDs that follow give
  // the tag a place to go.
  EXPECT_EQ(-1, dng.GetColorSpace4Develop());
  dng.InsertIFD(VekZTiffExifIFD(), -1);
  dng.InsertExifIFD(VekZTiffExifIFD(), -1);
  // ColorSpace 1 is sRGB and 0xFFFF is uncalibrated. They map to 1 and 2; another value, such as
  // 2, gives -1 and is not passed through.
  struct Case {
    uint16_t value;
    int32_t space;
  } cases[] = {{1, 1}, {0xFFFF, 2}, {2, -1}};
  for (const Case& c : cases) {
    dng.InsertOrReplaceExifTag(Tag(40961, c.value), 0);
    EXPECT_EQ(c.space, dng.GetColorSpace4Develop()) << c.value;
  }

  // DateTimeOriginal moves from IFD0 into the Exif IFD, or is dropped when that has one.
  EXPECT_EQ(0, dng.ValidateTiffExif());
  dng.InsertOrReplaceTag(Ascii(36867, "2001:01:01 00:00:00"), 0);
  EXPECT_EQ(0, dng.ValidateTiffExif());
  VekZTiffExifTag t;
  EXPECT_NE(0, dng.SearchTag(&t, 0, 36867, nullptr));
  ASSERT_EQ(0, dng.SearchExifTag(&t, 0, 36867, nullptr));
  // The Exif IFD already holds the date of 2001 from the first move, so this second date must
  // vanish and not replace it. The text read at the end tells the two cases apart.
  dng.InsertOrReplaceTag(Ascii(36867, "2002:02:02 00:00:00"), 0);
  EXPECT_EQ(0, dng.ValidateTiffExif());
  EXPECT_NE(0, dng.SearchTag(&t, 0, 36867, nullptr));
  ASSERT_EQ(0, dng.SearchExifTag(&t, 0, 36867, nullptr));
  VekZString text;
  t.GetASCII(&text);
  EXPECT_STREQ("2001:01:01 00:00:00", text);
}

TEST(TiffDngContainer, PreCheck) {
  // The check needs eight bytes, so seven fail. The number 42 is read in the order that the first
  // two letters announce: 42, 0 is right after II and wrong after MM. The last case has 43, the
  // number of BigTIFF.
  struct Case {
    Bytes bytes;
    int16_t status;
  } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0}, -1},
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, 0},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, 0},
      {{'M', 'M', 42, 0, 0, 0, 0, 8}, -1},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    VekZBuffer<uint8_t> b;
    uint8_t* p = b.Alloc(static_cast<int32_t>(c.bytes.size()));
    std::copy(c.bytes.begin(), c.bytes.end(), p);
    EXPECT_EQ(c.status, VekZTiffExifDNG::PreCheckDNG(b)) << c.bytes.size();
  }
}

TEST(TiffDngContainer, ValidityAndLength) {
  auto source = CameraSource();
  DngRequest r;
  const Bytes file = WrittenDng(*source, nullptr, r);
  ASSERT_FALSE(file.empty());
  int32_t length = 0;
  ASSERT_EQ(0, CheckDng(file, &length));
  // The last strip ends the file, so the length found from the tags equals the file size.
  EXPECT_EQ(static_cast<int32_t>(file.size()), length);

  // Cut one byte short, or in the middle of the IFDs: refused.
  Bytes cut(file.begin(), file.end() - 1);
  // A marker that can't be a real length, to show that a refusal doesn't write the result.
  length = -7;
  EXPECT_NE(0, CheckDng(cut, &length));
  EXPECT_EQ(-7, length);
  for (size_t keep : {size_t{0}, size_t{7}, size_t{9}, file.size() / 3, file.size() / 2}) {
    Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_NE(0, CheckDng(head, &length)) << keep;
  }

  // Strips claimed past the end of the file (an oversized count): refused.
  {
    VekZTiffExifDNG probe;
    ASSERT_EQ(0, tifftest::ReadBytes(&probe, file));
    VekZTiffExifTag counts;
    ASSERT_EQ(0, probe.SearchSubTag(&counts, 0, 279, nullptr));
    Bytes oversized = file;
    // The counts are an array of 4-byte values, so with 30 strips the last one begins 116 bytes
    // into it.
    const uint32_t last = counts.GetValueOffset() + 4 * (counts.GetCount() - 1);
    ASSERT_LT(last + 3, oversized.size());
    // The count goes from 0x00000050 to 0x7F000050, or 2130706512. It is still positive as a
    // signed 32-bit number, so the refusal must come from comparing it with the file size.
    oversized[last] = 0x7F;  // big-endian LONG: the last strip claims about 2 GiB
    EXPECT_NE(0, CheckDng(oversized, &length));
  }

  // A plain TIFF has no DNGVersion: the search's status.
  std::unique_ptr<VekZTiffExif> tiff(source->DupForTIFF(4, 2, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 0, 0,
                                                        0x0221, 0, nullptr));
  ASSERT_TRUE(tiff);
  Bytes plain = tifftest::WriteBytes(tiff.get());
  // 4 x 2 pixels of 3 bytes make 24. The strip data has to be there, so that the missing
  // DNGVersion is the one reason left to refuse the file.
  plain.resize(plain.size() + 24, 0);
  EXPECT_EQ(-1, CheckDng(plain, &length));

  // An odd end is checked one byte further: the file must hold the byte after it.
  DngRequest odd;
  odd.width = 3;
  odd.height = 1;
  odd.samples = 1;
  Bytes oddFile = WrittenDng(*source, nullptr, odd);
  ASSERT_FALSE(oddFile.empty());
  // Bytes per sample 2, width 3: the strip is 6 bytes; make it 5 to end on an odd offset.
  {
    VekZTiffExifDNG probe;
    ASSERT_EQ(0, tifftest::ReadBytes(&probe, oddFile));
    VekZTiffExifIFD raw;
    ASSERT_EQ(0, probe.GetSubIFD(&raw, 0));
    int32_t at = 0;
    ASSERT_EQ(0, raw.SearchSingleValue(&at, 273));
    // Proves that the strip is the last thing in the file. The steps below rely on it when they
    // shorten the file from its end.
    EXPECT_EQ(oddFile.size(), static_cast<size_t>(at) + 6);
  }
  // Each strip count lies inside its entry: patch it in the written bytes through a read.
  VekZTiffExifDNG patched;
  ASSERT_EQ(0, tifftest::ReadBytes(&patched, oddFile));
  VekZTiffExifTag counts;
  ASSERT_EQ(0, patched.SearchSubTag(&counts, 0, 279, nullptr));
  const uint32_t place = counts.GetValueOffset();
  ASSERT_LT(place + 3, oddFile.size());
  // The lowest byte of a big-endian LONG is its fourth, hence the 3. The strip now ends one byte
  // earlier, on an odd offset.
  oddFile[place + 3] = 5;  // big-endian LONG: 6 becomes 5
  oddFile.pop_back();      // the file ends at the odd end
  // The tags describe data that is fully present, yet the file is refused because the byte after
  // the odd end is missing. With one byte added it passes, and the reported length includes that
  // byte, so it is even.
  EXPECT_NE(0, CheckDng(oddFile, &length));
  oddFile.push_back(0);
  ASSERT_EQ(0, CheckDng(oddFile, &length));
  EXPECT_EQ(static_cast<int32_t>(oddFile.size()), length);
  EXPECT_EQ(0, length % 2);
}

// --- judged by the independent tools ---

namespace {

// Keeps what the file was made from beside its path, so the tests can compare the tools' output
// with the same matrices and samples that were written.
struct ToolDng {
  std::string path;
  WriteInfo info;
  std::vector<uint16_t> samples;
  DngRequest request;
};

// A camera DNG: CFA data of one sample, red top-left, black 64, white 4000, matrices from
// a camera fill.
ToolDng MakeToolDng(const std::string& name) {
  ToolDng t;
  t.request.width = 64;
  t.request.height = 48;
  t.request.thumbWidth = 16;
  t.request.thumbHeight = 12;
  t.request.black = {64, 64, 64, 0};
  t.request.white = {4000, 4000, 4000, 0};
  WriteInfo& wi = t.info;
  const WriteInfo::_EXIF_LIGHTSOURCE lights[2] = {VekZTiffExifTypeDefine::LIGHTSOURCE_STANDARD_A,
                                                  VekZTiffExifTypeDefine::LIGHTSOURCE_D65};
  VekZMatrix3 camera;
  camera.SetUnit();
  // The two off-diagonal terms make the camera matrix differ from unit, so it has a visible part
  // in the result. Both lights use the same camera matrix but different balances.
  camera(0, 1) = 0.1;
  camera(2, 1) = 0.05;
  const _VEKZMATRIX3 matrices[2] = {camera, camera};
  const _VEKZVECTOR2 balance[2] = {{1.5, 2.0}, {2.0, 1.5}};
  const _VEKZVECTOR2 neutral = {0.5, 0.6};
  // The four levels of 64 turn on the 2 x 2 repeat, so the tools report four black levels and not
  // the single one of a default record.
  wi.SetTo(&neutral, nullptr, 1.0, lights, matrices, balance, 64, 64, 64, 64, nullptr,
           VekZTiffExifTypeDefine::TOPLEFT_RGGB, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA,
           VekZTiffExifTypeDefine::DNG_CFALAYOUT_RECTANGULAR);
  auto source = CameraSource();
  const Bytes file = WrittenDng(*source, &wi, t.request, &t.samples);
  t.path = tifftest::TempDir(name) + "/camera.dng";
  tavrintest::WriteFileBytes(t.path, file);
  return t;
}

// Runs of blanks and tabs as one blank.
std::string Squeeze(const std::string& text) {
  // Line breaks are kept, because MatrixText is searched for across several lines of the squeezed
  // text.
  std::string out;
  for (char ch : text) {
    if (ch == '\t') ch = ' ';
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  return out;
}

// A matrix as raw-identify prints it: the caption, then three rows of "%.4f".
std::string MatrixText(const char* caption, const VekZMatrix3& m) {
  std::string text = std::string(caption) + "\n";
  char cell[32];
  // Cells are joined by one blank to match text that went through Squeeze, and each row ends in a
  // line break, so extra numbers in a row would prevent a match.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      std::snprintf(cell, sizeof(cell), "%.4f", m(r, c));
      text += cell;
      text += c < 2 ? " " : "\n";
    }
  }
  return text;
}

}  // namespace

TEST(TiffDngTools, ExiftoolValidates) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  ToolDng t = MakeToolDng("dng_exiftool");
  const std::string out = Shell("exiftool -validate -warning -a -n -j '" + t.path + "' 2>&1");
  // With -n the result is three counts: errors, warnings and minor warnings. The test demands zero
  // for the minor ones too.
  EXPECT_NE(std::string::npos, out.find("\"Validate\": \"0 0 0\"")) << out;
  // The -G1 option puts the IFD in front of each name, so these checks also prove in which IFD a
  // tag was written.
  const std::string tags = Shell("exiftool -n -j -a -G1 '" + t.path + "' 2>&1");
  EXPECT_EQ("1 1 0 0", tifftest::JsonValue(tags, "IFD0:DNGVersion")) << tags;
  EXPECT_EQ("Z41R", tifftest::JsonValue(tags, "IFD0:UniqueCameraModel"));
  EXPECT_EQ("0 1 1 2", tifftest::JsonValue(tags, "SubIFD:CFAPattern2"));
  EXPECT_EQ("64 64 64 64", tifftest::JsonValue(tags, "SubIFD:BlackLevel"));
  EXPECT_EQ("2 2", tifftest::JsonValue(tags, "SubIFD:BlackLevelRepeatDim"));
  EXPECT_EQ("4000", tifftest::JsonValue(tags, "SubIFD:WhiteLevel"));
}

TEST(TiffDngTools, DcrawAndLibrawReadIt) {
  TIFFTEST_REQUIRE_TOOL("dcraw", "dcraw");
  ToolDng t = MakeToolDng("dng_dcraw");
  std::string info = Squeeze(Shell("dcraw -i -v '" + t.path + "' 2>&1"));
  EXPECT_NE(std::string::npos, info.find("Camera: Tavrin Works Z41R")) << info;
  EXPECT_NE(std::string::npos, info.find("DNG Version: 1.1.0.0")) << info;
  EXPECT_NE(std::string::npos, info.find("Full size: 64 x 48")) << info;
  EXPECT_NE(std::string::npos, info.find("Filter pattern: RG/GB")) << info;
  EXPECT_NE(std::string::npos, info.find("Thumb size: 16 x 12")) << info;
  // The levels as dcraw develops with them.
  const std::string develop = Squeeze(Shell("dcraw -v -c '" + t.path + "' 2>&1 >/dev/null"));
  EXPECT_NE(std::string::npos, develop.find("darkness 64, saturation 4000")) << develop;

  // Document mode: the samples exactly as written.
  std::string dir = t.path.substr(0, t.path.rfind('/'));
  int code = 0;
  // The options ask for the raw values without scaling, in 16 bits, as a TIFF. The result is
  // written next to the input as camera.tiff.
  Shell("cd '" + dir + "' && dcraw -D -4 -T '" + t.path + "' 2>&1", &code);
  ASSERT_EQ(0, code);
  VekZTiffExif out;
  const Bytes tiff = tavrintest::ReadFileBytes(dir + "/camera.tiff");
  ASSERT_EQ(0, tifftest::ReadBytes(&out, tiff));
  ASSERT_EQ(64, out.GetImageWidth(0));
  ASSERT_EQ(48, out.GetImageLength(0));
  VekZBuffer<uint32_t> offsets;
  ASSERT_EQ(0, out.GetStripOffsets(&offsets, 0));
  // The first offset alone is used, so the samples are read as one continuous block from there.
  // The size checks above make sample i of the block the same pixel as sample i written.
  const size_t at = offsets[0];
  ASSERT_LE(at + t.samples.size() * 2, tiff.size());
  // The byte order is that of the tool's TIFF, which is independent of the order in the DNG, so it
  // is taken from the file just read.
  const bool big = out.IsIndeanBig() != 0;
  size_t wrong = 0;
  for (size_t i = 0; i < t.samples.size(); ++i) {
    const uint8_t* p = tiff.data() + at + 2 * i;
    const uint16_t v = big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    // Mismatches are counted, so a wrong offset or byte order gives one failure and not up to
    // 3072.
    if (v != t.samples[i]) ++wrong;
  }
  EXPECT_EQ(0u, wrong);

  // Asked for this late so that the dcraw checks above have already run when raw-identify is not
  // installed.
  TAVRIN_REQUIRE_TOOLS("raw-identify");
  info = Squeeze(Shell("raw-identify -v '" + t.path + "' 2>&1"));
  EXPECT_NE(std::string::npos, info.find("UniqueCameraModel: =Z41R=")) << info;
  EXPECT_NE(std::string::npos, info.find("Full size: 64 x 48")) << info;
  EXPECT_NE(std::string::npos, info.find("Filter pattern: RGGB")) << info;
  EXPECT_NE(std::string::npos, info.find("cblack[6 .. 9]: 64 64 64 64")) << info;
  EXPECT_NE(std::string::npos, info.find("DNG Illuminant 1: Illuminant A")) << info;
  EXPECT_NE(std::string::npos, info.find("DNG Illuminant 2: D65")) << info;
  // The caption and the three rows must follow each other directly, at four decimals. This ties
  // the matrix that SetTo made to the one an independent reader gets from the file.
  EXPECT_NE(std::string::npos, info.find(MatrixText("DNG color matrix 1:", t.info.m_ColorMatrix1))) << info;
  EXPECT_NE(std::string::npos, info.find(MatrixText("DNG color matrix 2:", t.info.m_ColorMatrix2))) << info;
}
