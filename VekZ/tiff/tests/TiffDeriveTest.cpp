// The output derivations: which tags a JPEG or TIFF copy keeps, adds and deletes, the tag
// lists, thumbnails, colour spaces, sample ranges, the strip layout that follows the
// metadata, and the erasure of the developer's information; the copies judged by the tools.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "VekZString.h"
#include "VekZTypes.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Bytes;
using tifftest::Long;
using tifftest::Rational;
using tifftest::Shell;
using tifftest::Tag;
using tifftest::Undefined;
typedef VekZTiffExif::VekZTiffExifTagList TagList;

namespace {

// Keeps the list's own order, so the comparisons below check order as well as membership.
std::vector<int32_t> Tags(const TagList& list) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < list.GetCount(); ++i) v.push_back(list.GetAt(i));
  return v;
}

// A null IFD gives an empty vector, so a copy that lacks the IFD fails the comparison instead of
// crashing the test.
std::vector<int32_t> Numbers(const VekZTiffExifIFD* ifd) {
  std::vector<int32_t> v;
  for (int32_t i = 0; ifd && i < ifd->GetTagCount(); ++i) v.push_back(ifd->GetConstTagPtr(i)->GetTagNo());
  return v;
}

VekZTiffExifTag Bytes4(uint16_t n) {
  VekZTiffExifTag t;
  const uint8_t v[4] = {1, 4, 0, 0};
  t.SetBYTE(n, v, 4);
  return t;
}

// A camera-like source: private and DNG tags in IFD0, a thumbnail IFD, Exif with
// Interoperability, GPS and a Sub IFD.
std::unique_ptr<VekZTiffExif> Source() {
  // Each test takes a fresh object, because several of the calls tested change it in place. The
  // expected tag lists in this file are worked out from the tags set here, so a tag added or
  // removed here shifts them.
  auto e = std::make_unique<VekZTiffExif>();
  VekZTiffExifIFD ifd0;
  const uint16_t rgb[3] = {8, 8, 8};
  VekZTiffExifTag bits;
  bits.SetSHORT(258, rgb, 3);
  // These are 23 tags, the count that TiffDeriveKeep checks on the source after copying. Tags 200,
  // 254, 330 and 700 are here to be dropped, and the strip values in 273 and 279 are placeholders
  // that a TIFF copy has to replace with its own. The Exif and GPS pointer tags are not among
  // them.
  for (auto t : {Tag(200, 7), Long(254, 0), Long(256, 640), Long(257, 480), bits, Tag(259, 1), Tag(262, 2),
                 Ascii(271, "Maker"), Ascii(272, "Body"), Long(273, 4096), Tag(274, 6), Tag(277, 3), Long(279, 9),
                 Rational(282, 300, 1), Rational(283, 300, 1), Tag(296, 2), Ascii(305, "Dev"), Ascii(315, "Artist"),
                 Long(330, 0), Bytes4(700), Ascii(33432, "(c)"), Bytes4(50706), Rational(50721, 1, 1)})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  VekZTiffExifIFD ifd1;
  for (auto t : {Long(254, 1), Tag(259, 6), Long(330, 0)}) ifd1.InsertTag(t, -2);
  e->InsertIFD(ifd1, -1);
  VekZTiffExifIFD exif;
  for (auto t : {Rational(33434, 1, 60), Undefined(36864, "0230", 4), Tag(40961, 1), Long(40962, 640),
                 Ascii(41730, "cfa"), Rational(42240, 1, 1)})
    exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  VekZTiffExifIFD io;
  for (auto t : {Ascii(1, "R98"), Undefined(2, "0100", 4), Long(4097, 640), Long(4098, 480)}) io.InsertTag(t, -2);
  e->InsertIOIFD(io, -1);
  VekZTiffExifIFD gps;
  gps.InsertTag(Bytes4(0), -2);
  e->InsertGPSIFD(gps, -1);
  VekZTiffExifIFD sub;
  sub.InsertTag(Long(256, 4000), -2);
  e->InsertSubIFD(sub, -1);
  return e;
}

// The four -1 arguments are the two resolutions and the two thumbnail sizes; negative values leave
// what the source has. The result is a raw pointer that the caller must own, so the tests wrap it
// in a unique_ptr.
VekZTiffExif* Jpeg(const VekZTiffExif& src, uint8_t withExif, uint8_t adobeRGB, int32_t version,
                   const TagList* list = nullptr) {
  return src.DupForJPEG(100, 50, -1, -1, -1, -1, nullptr, 0, withExif, adobeRGB, 2, version, list);
}

// Fixes the colour space to the non-Adobe one and the version to 0x0221, so tests of Adobe RGB
// call DupForTIFF directly. The pointer belongs to the caller and is null when no copy can be
// made.
VekZTiffExif* Tiff(const VekZTiffExif& src, int32_t width, int32_t height, int32_t bits, int32_t samples,
                   uint8_t withExif = 0, const TagList* list = nullptr, uint8_t deleteDNG = 1,
                   const _VEKZPIXEL64* min = nullptr, const _VEKZPIXEL64* max = nullptr) {
  return src.DupForTIFF(width, height, bits, samples, min, max, -1, -1, -1, -1, nullptr, 0, withExif, 0, 0x0221,
                        deleteDNG, list);
}

// Builds the string from pointer and length, so NUL bytes inside or at the end of a value stay
// part of the comparison.
std::string Text(const VekZTiffExifTag& t) {
  return std::string(reinterpret_cast<const char*>(t.GetValuePtr()), static_cast<size_t>(t.GetValueBytes()));
}

}  // namespace

// --- tag lists ---

TEST(TiffTagList, StandardListsHoldTheirTags) {
  TagList list;
  EXPECT_EQ(17, list.Create4JPEG());
  EXPECT_EQ((std::vector<int32_t>{271, 272, 274, 282, 283, 296, 301, 305, 306, 315, 318, 319, 529, 531, 33432, 34665,
                                  34853}),
            Tags(list));
  // The same list object is filled again without being cleared. The exact contents show that each
  // Create call replaces what the list held: 25 tags, not 17 and 25 together.
  EXPECT_EQ(25, list.Create4TIFF());
  EXPECT_EQ((std::vector<int32_t>{256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279, 282, 283, 296, 301, 305,
                                  306, 315, 318, 319, 532, 33432, 34665, 34853}),
            Tags(list));
  EXPECT_EQ(73, list.Create4DNG());
  EXPECT_GE(list.FindTag(50781, nullptr), 0);
  EXPECT_GE(list.FindTag(50834, nullptr), 0);
  // With nothing to remove or add, Create leaves the 32 basic tags, the base for the sums in the
  // next test.
  EXPECT_EQ(32, list.Create(nullptr, nullptr));
}

TEST(TiffTagList, InsertRemoveFindAndCreate) {
  TagList list;
  list.Create4JPEG();
  // A tag already in the list is refused with -1 and the count stays at 17, so the list holds no
  // duplicates.
  EXPECT_EQ(-1, list.InsertTag(274));
  EXPECT_EQ(17, list.GetCount());
  EXPECT_EQ(0, list.InsertTag(100));
  // RemoveTag returns how many entries went: 1 the first time, 0 once the tag is gone.
  EXPECT_EQ(1, list.RemoveTag(100));
  EXPECT_EQ(0, list.RemoveTag(100));
  // Starts at a value that no search can give, so the check after the miss shows that FindTag sets
  // the position even when it returns -1. On a miss the position is where the tag would go to keep
  // the list ascending.
  int32_t pos = -5;
  EXPECT_EQ(-1, list.FindTag(280, &pos));
  EXPECT_EQ(3, pos);  // after 271, 272, 274
  EXPECT_EQ(2, list.FindTag(274, &pos));
  EXPECT_EQ(2, pos);

  TagList remove, add;
  // 9999 is not a basic tag; asking to remove it changes nothing, which is why only 2 is
  // subtracted below.
  const int32_t r[] = {256, 257, 9999};
  const int32_t a[] = {700, 270};
  remove.AddList(r, 3);
  add.AddList(a, 2);
  EXPECT_EQ(31, list.Create(&remove, &add));  // 32 - 2 + 1 (270 is a basic tag)
  EXPECT_EQ(-1, list.FindTag(256, nullptr));
  EXPECT_GE(list.FindTag(700, nullptr), 0);
  // The list given may be the list itself.
  EXPECT_EQ(33, list.Create(nullptr, &list));  // the basic tags and 700
  EXPECT_EQ(0, list.RemoveList(list));
}

TEST(TiffTagList, ValidateTagAndDNGTags) {
  auto e = Source();
  TagList list;
  list.Create4JPEG();
  // The source has only IFD0 and IFD1, so index 5 is out of range and is reported as -1.
  EXPECT_EQ(-1, e->ValidateTag(list, 5));
  // Leaves the tags that are both in IFD0 and in the list. Of the 17 listed tags the source has 9;
  // listed tags that are absent, such as 301 or the pointer 34665, are not added.
  EXPECT_EQ(0, e->ValidateTag(list, 0));
  EXPECT_EQ((std::vector<int32_t>{271, 272, 274, 282, 283, 296, 305, 315, 33432}),
            Numbers(e->GetConstIFDPtr(nullptr, 0)));
  // Needs a new source, since ValidateTag has already taken the DNG tags out of the first one.
  auto f = Source();
  EXPECT_EQ(0, f->DeleteDNGTags(0));
  EXPECT_EQ(nullptr, f->GetConstIFDPtr(nullptr, 0)->FindTag(50706));
  EXPECT_EQ(nullptr, f->GetConstIFDPtr(nullptr, 0)->FindTag(50721));
  // Tag 700 is private but not a DNG tag, so it must survive this call.
  EXPECT_NE(nullptr, f->GetConstIFDPtr(nullptr, 0)->FindTag(700));
}

// --- the IFD0 tags the copies keep ---

struct KeepCase {
  // One output to derive and the exact IFD0 it must give, order included.
  const char* name;
  bool tiff;
  int list;  // 0 none, 1 the standard list of the output, 2 the DNG list
  // Reaches only the TIFF call; the JPEG cases ignore it.
  uint8_t deleteDNG;
  std::vector<int32_t> ifd0;
};

class TiffDeriveKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(TiffDeriveKeep, IFD0HoldsTheseTags) {
  const KeepCase& c = GetParam();
  auto src = Source();
  TagList list;
  if (c.list == 1) c.tiff ? list.Create4TIFF() : list.Create4JPEG();
  if (c.list == 2) list.Create4DNG();
  // Case 0 passes null rather than an empty list, and the copy then falls back on its own choice
  // of tags. The cases without a list expect the same tags as those with the standard one.
  const TagList* l = c.list ? &list : nullptr;
  std::unique_ptr<VekZTiffExif> copy(c.tiff ? Tiff(*src, 4, 2, 8, 3, 0, l, c.deleteDNG) : Jpeg(*src, 0, 0, 0x0221, l));
  ASSERT_NE(nullptr, copy);
  // A TIFF copy has its pointer tags in place: its strip offsets were computed from them.
  EXPECT_EQ(c.ifd0, Numbers(copy->GetConstIFDPtr(nullptr, 0)));
  // IFD1 loses its subfile type and Sub pointer; the Sub set goes; the source is unchanged.
  EXPECT_EQ((std::vector<int32_t>{259}), Numbers(copy->GetConstIFDPtr(nullptr, 1)));
  // The source's Sub IFD is not carried into the copy, which matches the loss of the pointer tag
  // 330.
  EXPECT_EQ(0, copy->GetSubIFDCount());
  EXPECT_EQ(c.tiff ? 1 : 0, copy->IsTIFF());
  EXPECT_EQ(1, src->GetSubIFDCount());
  // Still the 23 tags inserted by Source: deriving a copy adds no pointer tags to the source and
  // takes nothing from it.
  EXPECT_EQ(23, src->GetTagCount(0));
}

// Tags 531 in the JPEG copies and 278 and 284 in the TIFF copies are not in the source; the
// derivation adds them, 284 even though the standard TIFF list does not name it. Without a list
// deleteDNG decides whether 50706 and 50721 stay, but the DNG list keeps them although deleteDNG
// is 1.
INSTANTIATE_TEST_SUITE_P(
    Lists, TiffDeriveKeep,
    ::testing::Values(
        KeepCase{"JpegWithoutList", false, 0, 1, {271, 272, 274, 282, 283, 296, 305, 315, 531, 33432}},
        KeepCase{"JpegStandardList", false, 1, 1, {271, 272, 274, 282, 283, 296, 305, 315, 531, 33432}},
        KeepCase{"TiffWithoutList",
                 true,
                 0,
                 1,
                 {256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279, 282, 283, 284, 296, 305, 315, 33432, 34665, 34853}},
        KeepCase{"TiffKeepingDNGTags",
                 true,
                 0,
                 0,
                 {256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279, 282, 283, 284, 296, 305, 315, 33432,
                  34665, 34853, 50706, 50721}},
        KeepCase{"TiffStandardList",
                 true,
                 1,
                 1,
                 {256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279, 282, 283, 284, 296, 305, 315, 33432, 34665, 34853}},
        KeepCase{"TiffDNGList",
                 true,
                 2,
                 1,
                 {256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279, 282, 283, 284, 296, 305, 315, 33432,
                  34665, 34853, 50706, 50721}}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

TEST(TiffDerive, JpegAddsOrientationMakeModelAndResolution) {
  // A source without a single IFD: every tag expected below comes from the derivation itself,
  // which also has to create IFD0.
  VekZTiffExif empty;
  std::unique_ptr<VekZTiffExif> copy(empty.DupForJPEG(10, 10, 240, -1, -1, -1, nullptr, 0, 0, 0, 1, 0x0221, nullptr));
  ASSERT_NE(nullptr, copy);
  const VekZTiffExifIFD* ifd0 = copy->GetConstIFDPtr(nullptr, 0);
  EXPECT_EQ((std::vector<int32_t>{271, 272, 274, 282, 283, 296, 531}), Numbers(ifd0));
  // With no make or model to copy, the tags are still written, holding a blank. The count of 2 on
  // tag 272 is one character and the terminating NUL.
  EXPECT_EQ(" ", std::string(ifd0->FindTag(271)->GetValuePtr(), ifd0->FindTag(271)->GetValuePtr() + 1));
  EXPECT_EQ(2u, ifd0->FindTag(272)->GetCount());
  // The horizontal resolution is the 240 passed in. The vertical one was passed as -1 and the
  // source has none to keep, so it falls back to 72.
  EXPECT_EQ(240.0, ifd0->GetXResolution());
  EXPECT_EQ(72.0, ifd0->GetYResolution());
  int32_t v = 0;
  EXPECT_EQ(0, copy->SearchSingleValue(&v, 0, 274));
  EXPECT_EQ(1, v);
  EXPECT_EQ(0, copy->SearchSingleValue(&v, 0, 531));
  EXPECT_EQ(1, v);
  // Negative resolutions keep a source's resolution tags.
  auto src = Source();
  std::unique_ptr<VekZTiffExif> kept(Jpeg(*src, 0, 0, 0x0221));
  EXPECT_EQ(300.0, kept->GetConstIFDPtr(nullptr, 0)->GetXResolution());
  // The orientation is kept as well: 6 from the source, where the empty source above got the
  // default 1.
  EXPECT_EQ(0, kept->SearchSingleValue(&v, 0, 274));
  EXPECT_EQ(6, v);
}

// --- colour spaces ---

struct SpaceCase {
  // One pair of colour space and Exif version, with the tags that must describe it.
  const char* name;
  uint8_t adobeRGB;
  int32_t version;
  int32_t colorSpace;
  bool gamma;
  const char* interopIndex;  // null: no Interoperability IFD
  // Whether IFD0 has all of 318, 319 and 529; the cases expect the three together or not at all.
  bool chromaticities;
};

class TiffDeriveSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(TiffDeriveSpace, JpegExifDescribesTheColourSpace) {
  const SpaceCase& c = GetParam();
  auto src = Source();
  std::unique_ptr<VekZTiffExif> copy(Jpeg(*src, 1, c.adobeRGB, c.version));
  ASSERT_NE(nullptr, copy);
  int32_t v = 0;
  // The source says 1 here, so the Adobe cases show that the value is overwritten: 65535 is Exif's
  // value for uncalibrated.
  EXPECT_EQ(0, copy->SearchExifSingleValue(&v, 0, 40961));
  EXPECT_EQ(c.colorSpace, v);
  VekZTiffExifTag t;
  // The source has a gamma of 1/1. It must be replaced by 2.2 in the one case that wants it and
  // removed in the others, not merely left alone.
  EXPECT_EQ(c.gamma ? 0 : -1, copy->SearchExifTag(&t, 0, 42240, nullptr));
  if (c.gamma) {
    // EXPECT_EQ compares doubles exactly, so the stored fraction has to divide to the very double
    // that the literal 2.2 gives, as 22/10 does.
    EXPECT_EQ(2.2, [&] { double d; t.GetSingleValue(&d, 0); return d; }());
  }
  EXPECT_EQ(-1, copy->SearchExifTag(&t, 0, 41730, nullptr));
  ASSERT_EQ(0, copy->SearchExifTag(&t, 0, 36864, nullptr));
  char version[8];
  // The tag holds the version as four ASCII digits with no NUL, so the hex digits of the number
  // are its text: 0x0221 becomes "0221". The source's "0230" must not remain.
  std::snprintf(version, sizeof(version), "%04x", c.version);
  EXPECT_EQ(version, Text(t));
  ASSERT_EQ(0, copy->SearchExifTag(&t, 0, 40960, nullptr));
  EXPECT_EQ("0100", Text(t));
  ASSERT_EQ(0, copy->SearchExifTag(&t, 0, 37121, nullptr));
  // The length is given because the value ends in a zero byte; without it the string would stop
  // after three characters.
  EXPECT_EQ(std::string("\1\2\3\0", 4), Text(t));
  // The width is the 100 that the Jpeg helper passes, not the 640 in the source's Exif.
  EXPECT_EQ(0, copy->SearchExifSingleValue(&v, 0, 40962));
  EXPECT_EQ(100, v);
  // A null tag pointer only asks whether the tag is there. The source has neither of these two
  // dates, so the copy must have added them.
  EXPECT_EQ(0, copy->SearchExifTag(nullptr, 0, 36867, nullptr));
  EXPECT_EQ(0, copy->SearchExifTag(nullptr, 0, 36868, nullptr));
  if (c.interopIndex) {
    ASSERT_EQ(1, copy->GetIOIFDCount());
    ASSERT_EQ(0, copy->SearchIOTag(&t, 0, 1, nullptr));
    // The NUL that ends an ASCII value is counted in its bytes, so the expected text needs one
    // too.
    EXPECT_EQ(std::string(c.interopIndex) + '\0', Text(t));
    EXPECT_EQ(0, copy->SearchIOTag(&t, 0, 4097, nullptr));
    // Field type 3 is SHORT. The source set this tag through the Long helper, so the copy rewrites
    // it rather than carrying it over.
    EXPECT_EQ(3, t.GetFieldType());
    EXPECT_EQ(0, copy->SearchIOTag(&t, 0, 4098, nullptr));
    t.GetSingleValue(&v, 0);
    // The height passed by the Jpeg helper. Before this read v still holds 100 from the width
    // check, so a read that set nothing would fail here.
    EXPECT_EQ(50, v);
  } else {
    EXPECT_EQ(0, copy->GetIOIFDCount());
  }
  for (uint16_t n : {318, 319, 529}) EXPECT_EQ(c.chromaticities ? 0 : -1, copy->SearchTag(nullptr, 0, n, nullptr)) << n;
}

// Only Adobe RGB with version 0x0221 gets the gamma, the R03 index and the chromaticities. With
// 0x0220 the same colour space loses the source's Interoperability IFD altogether, while sRGB
// keeps R98 under both versions.
INSTANTIATE_TEST_SUITE_P(Spaces, TiffDeriveSpace,
                         ::testing::Values(SpaceCase{"AdobeRGB0221", 1, 0x0221, 65535, true, "R03", true},
                                           SpaceCase{"AdobeRGB0220", 1, 0x0220, 65535, false, nullptr, false},
                                           SpaceCase{"SRGB0221", 0, 0x0221, 1, false, "R98", false},
                                           SpaceCase{"SRGB0220", 0, 0x0220, 1, false, "R98", false}),
                         [](const ::testing::TestParamInfo<SpaceCase>& i) { return std::string(i.param.name); });

TEST(TiffDerive, TiffExifDropsItsImageTagsAndInterop) {
  auto src = Source();
  std::unique_ptr<VekZTiffExif> copy(
      src->DupForTIFF(4, 2, 8, 3, nullptr, nullptr, -1, -1, -1, -1, nullptr, 0, 1, 1, 0x0221, 1, nullptr));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0, copy->GetIOIFDCount());
  VekZTiffExifIFD exif;
  ASSERT_EQ(0, copy->GetExifIFD(&exif, 0));
  // The pixel width 40962 and the CFA tag 41730 are gone, and the additions made for a JPEG, such
  // as 37121 and the dates, do not appear.
  EXPECT_EQ((std::vector<int32_t>{33434, 36864, 40960, 40961, 42240}), Numbers(&exif));
  int32_t v = 0;
  EXPECT_EQ(0, exif.SearchSingleValue(&v, 40961));
  EXPECT_EQ(65535, v);
  EXPECT_EQ(0, copy->SearchTag(nullptr, 0, 318, nullptr));
  EXPECT_EQ(0, copy->SearchTag(nullptr, 0, 319, nullptr));
  // Unlike the Adobe RGB JPEG, a TIFF copy gets no 529: YCbCr coefficients have no meaning for RGB
  // samples.
  EXPECT_EQ(-1, copy->SearchTag(nullptr, 0, 529, nullptr));
  // Without Exif the Interoperability set goes all the same.
  std::unique_ptr<VekZTiffExif> plain(Tiff(*src, 4, 2, 8, 3));
  EXPECT_EQ(0, plain->GetIOIFDCount());
  // Passing 0 for withExif does not remove the Exif IFD that the source has.
  EXPECT_EQ(1, plain->GetExifIFDCount());
}

// --- thumbnails ---

TEST(TiffDerive, ThumbnailFollowsTheSizesGiven) {
  auto src = Source();
  VekZBuffer<uint8_t> jpeg;
  jpeg.Alloc(33);
  // A ramp of bytes, not a real JPEG stream; the thumbnail is accepted without being decoded.
  for (int i = 0; i < 33; ++i) jpeg[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(0, src->SetIFD1JpegImage(&jpeg, 72, 72));
  ASSERT_TRUE(src->IsWriteIFD1JpegImage());
  // Width 0: no thumbnail is written even though the source has one.
  std::unique_ptr<VekZTiffExif> none(src->DupForJPEG(8, 8, -1, -1, 0, 40, &jpeg, 1, 0, 0, 2, 0x0221, nullptr));
  EXPECT_FALSE(none->IsWriteIFD1Image());
  // Negative sizes keep the source's state.
  std::unique_ptr<VekZTiffExif> kept(src->DupForJPEG(8, 8, -1, -1, -1, -1, nullptr, 1, 0, 0, 2, 0x0221, nullptr));
  EXPECT_TRUE(kept->IsWriteIFD1JpegImage());
  // An uncompressed thumbnail of 4 x 2 with a source of one IFD.
  VekZTiffExif one;
  one.InsertIFD(VekZTiffExifIFD(), -1);
  VekZBuffer<uint8_t> rgb;
  // 4 x 2 pixels of 3 bytes. The contents do not matter, since only the layout is checked.
  rgb.Alloc(24);
  std::unique_ptr<VekZTiffExif> raw(one.DupForTIFF(8, 8, 8, 3, nullptr, nullptr, -1, -1, 4, 2, &rgb, 0, 0, 0, 0x0221, 1,
                                                   nullptr));
  ASSERT_NE(nullptr, raw);
  EXPECT_TRUE(raw->IsWriteIFD1UncompressedImage());
  // The source had no IFD1, so the copy has to create one to describe the thumbnail.
  EXPECT_EQ(2, raw->GetIFDCount());
  EXPECT_EQ(4, raw->GetImageWidth(1));
  VekZBuffer<uint32_t> counts;
  ASSERT_EQ(0, raw->GetStripByteCounts(&counts, 1));
  // The thumbnail is stored one row to a strip: two strips of 4 x 3 = 12 bytes.
  ASSERT_EQ(2, counts.GetCount());
  EXPECT_EQ(12u, counts[0]);
}

// --- strips and sample ranges of TIFF copies ---

TEST(TiffDerive, StripsFollowTheWrittenMetadata) {
  auto src = Source();
  std::unique_ptr<VekZTiffExif> copy(Tiff(*src, 3000, 2000, 16, 3));
  ASSERT_NE(nullptr, copy);
  VekZBuffer<uint32_t> offsets, counts;
  ASSERT_EQ(0, copy->GetStripOffsets(&offsets, 0));
  ASSERT_EQ(0, copy->GetStripByteCounts(&counts, 0));
  ASSERT_EQ(2000, offsets.GetCount());
  ASSERT_EQ(2000, counts.GetCount());
  const Bytes written = tifftest::WriteBytes(copy.get());
  ASSERT_FALSE(written.empty());
  // The first strip begins exactly where the metadata ends, so a caller can write the metadata and
  // then the rows. The size being predicted includes the two tables of 2000 entries themselves;
  // anything that changes the metadata after the copy is made would leave the offsets wrong.
  EXPECT_EQ(written.size(), offsets[0]);
  for (int32_t i = 0; i < 2000; ++i) {
    // A row is 3000 pixels x 3 samples x 2 bytes = 18000 bytes, and the strips follow one another
    // without gaps, so strip 2 starts 36000 bytes after strip 0.
    EXPECT_EQ(18000u, counts[i]);
    EXPECT_EQ(offsets[0] + 18000u * static_cast<uint32_t>(i), offsets[i]) << i;
  }
  EXPECT_EQ(16, copy->GetBitsPerSample(0));
  EXPECT_EQ(1, copy->GetRowsPerStrip(0));
  // Negative depth and samples come from the source.
  std::unique_ptr<VekZTiffExif> same(Tiff(*src, -1, -1, -1, -1));
  // Negative width and height fall back on the source's tags 256 and 257 in the same way.
  EXPECT_EQ(640, same->GetImageWidth(0));
  EXPECT_EQ(480, same->GetImageLength(0));
  EXPECT_EQ(8, same->GetBitsPerSample(0));
  EXPECT_EQ(3, same->GetSamplesPerPixel(0));
}

struct RangeCase {
  const char* name;
  uint8_t withExif;
  int32_t samples;
  // When false, a null pointer is passed in place of the record, and the matching field below is
  // not looked at.
  bool giveMin, giveMax;
  // The members run opposite to the sample order in the tags: a minimum of {3, 2, 1, 0} is written
  // as 1, 2, 3. The fourth member appears in none of the tags.
  _VEKZPIXEL64 min, max;
  std::vector<uint32_t> m280, m281, m532;  // empty: absent
};

class TiffDeriveRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TiffDeriveRange, SampleRangeTags) {
  const RangeCase& c = GetParam();
  VekZTiffExif src;
  VekZTiffExifIFD ifd0;
  // The source already has all three tags, so a case that expects one to be absent shows that the
  // copy deletes a stale value, not just that it writes none.
  for (auto t : {Tag(280, 5), Tag(281, 6), Long(532, 7)}) ifd0.InsertTag(t, -2);
  src.InsertIFD(ifd0, -1);
  std::unique_ptr<VekZTiffExif> copy(Tiff(src, 4, 2, 16, c.samples, c.withExif, nullptr, 1,
                                          c.giveMin ? &c.min : nullptr, c.giveMax ? &c.max : nullptr));
  ASSERT_NE(nullptr, copy);
  const VekZTiffExifIFD* ifd = copy->GetConstIFDPtr(nullptr, 0);
  const std::pair<uint16_t, const std::vector<uint32_t>*> want[] = {{280, &c.m280}, {281, &c.m281}, {532, &c.m532}};
  for (auto& w : want) {
    const VekZTiffExifTag* t = ifd->FindTag(w.first);
    if (w.second->empty()) {
      EXPECT_EQ(nullptr, t) << w.first;
      continue;
    }
    ASSERT_NE(nullptr, t) << w.first;
    // Type 4 is LONG and type 3 is SHORT; GetINT32U below widens both to 32 bits so that one
    // comparison serves for all three tags.
    EXPECT_EQ(w.first == 532 ? 4 : 3, t->GetFieldType());
    VekZBuffer<uint32_t> v;
    ASSERT_EQ(0, t->GetINT32U(&v));
    EXPECT_EQ(*w.second, std::vector<uint32_t>(v.GetPtr(), v.GetPtr() + v.GetCount())) << w.first;
  }
}

// A narrowed range goes into 532 when Exif is written, as a minimum and maximum for each sample
// (1, 62000, 2, 61000, 3, 60000), and into 280 and 281 otherwise. No range tag is written when the
// range is the full 0 to 65535, when one of the two records is missing, or when there is a single
// sample per pixel.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TiffDeriveRange,
    ::testing::Values(RangeCase{"FullRangeWithExif", 1, 3, true, true, {0, 0, 0, 0}, {65535, 65535, 65535, 0}, {}, {}, {}},
                      RangeCase{"NarrowWithExif",
                                1,
                                3,
                                true,
                                true,
                                {3, 2, 1, 0},
                                {60000, 61000, 62000, 0},
                                {},
                                {},
                                {1, 62000, 2, 61000, 3, 60000}},
                      RangeCase{"OneRecordWithExif", 1, 3, true, false, {3, 2, 1, 0}, {}, {}, {}, {}},
                      RangeCase{"NarrowWithoutExif",
                                0,
                                3,
                                true,
                                true,
                                {3, 2, 1, 0},
                                {60000, 61000, 62000, 0},
                                {1, 2, 3},
                                {62000, 61000, 60000},
                                {}},
                      RangeCase{"FullWithoutExif", 0, 3, true, true, {0, 0, 0, 0}, {65535, 65535, 65535, 0}, {}, {}, {}},
                      RangeCase{"OneSample", 0, 1, true, true, {3, 2, 1, 0}, {9, 9, 9, 0}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// Strips are addressed by 32-bit offsets: a copy whose strips would end past 4 GiB is not
// made (its offsets would wrap).
TEST(TiffDerive, StripsEndingPast4GiBGiveNoCopy) {
  VekZTiffExif src;
  src.InsertIFD(VekZTiffExifIFD(), -1);
  // The pixels alone take 65536 x 65536 = 2^32 bytes, so any metadata in front of them pushes the
  // end past the limit.
  std::unique_ptr<VekZTiffExif> past(Tiff(src, 65536, 65536, 8, 1));
  EXPECT_EQ(nullptr, past);
  // One row is 2000000000 x 3 x 2 = 12000000000 bytes, so even a single strip's byte count does
  // not fit in 32 bits.
  std::unique_ptr<VekZTiffExif> wide(Tiff(src, 2000000000, 2, 16, 3));
  EXPECT_EQ(nullptr, wide);
  // Seventeen pixels fewer in each of the 65536 rows leave 17 x 65536 = 1114112 bytes for the
  // metadata, of which the two strip tables take 2 x 65536 x 4 = 524288.
  std::unique_ptr<VekZTiffExif> fits(Tiff(src, 65519, 65536, 8, 1));
  ASSERT_NE(nullptr, fits);
  VekZBuffer<uint32_t> offsets;
  ASSERT_EQ(0, fits->GetStripOffsets(&offsets, 0));
  // Added in 64 bits, because a 32-bit sum could wrap and pass the check.
  EXPECT_LE(uint64_t{offsets[65535]} + 65519u, uint64_t{1} << 32);
  // Offsets that had wrapped would put the last strip below the first.
  EXPECT_LT(offsets[0], offsets[65535]);
}

// --- erasure ---

struct EraseCase {
  const char* name;
  bool tiff;
  std::vector<int32_t> ifd0, exif;
};

class TiffErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(TiffErase, LeavesIFD0AndIFD1WithTheirKeepLists) {
  const EraseCase& c = GetParam();
  auto e = Source();
  // A third IFD, a second Sub IFD and a second Exif IFD give the erasure something to remove
  // beyond the usual sets.
  e->InsertIFD(VekZTiffExifIFD(), -1);
  e->GetConstIFDPtr(nullptr, 2);
  e->InsertSubIFD(*e->GetConstSubIFDPtr(nullptr, 0), -1);
  VekZTiffExifIFD exif2;
  exif2.InsertTag(Tag(40961, 1), -2);
  e->InsertExifIFD(exif2, -1);
  VekZTiffExifIFD ifd;
  e->GetIFD(&ifd, 0);
  VekZTiffExifTag empty;
  empty.SetBYTE(531, static_cast<uint8_t>(2));
  // Neither this tag nor 41985 is in Source. The JPEG erasure must keep 531 and the TIFF erasure
  // must drop it, while both keep 41985 in the Exif IFD.
  e->InsertOrReplaceTag(Tag(531, 2), 0);
  e->InsertOrReplaceExifTag(Tag(41985, 0), 0);
  EXPECT_EQ(3, e->GetIFDCount());
  EXPECT_EQ(0, c.tiff ? e->EraseBrenvossInfo4Tiff() : e->EraseBrenvossInfo4Jpeg());
  EXPECT_EQ(2, e->GetIFDCount());
  EXPECT_EQ(0, e->GetSubIFDCount());
  EXPECT_EQ(0, e->GetGPSIFDCount());
  // Of the two Exif IFDs one remains, and the tags checked below show that it is the first, since
  // the second held only 40961.
  EXPECT_EQ(1, e->GetExifIFDCount());
  EXPECT_EQ(c.ifd0, Numbers(e->GetConstIFDPtr(nullptr, 0)));
  VekZTiffExifIFD x;
  ASSERT_EQ(0, e->GetExifIFD(&x, 0));
  EXPECT_EQ(c.exif, Numbers(&x));
}

INSTANTIATE_TEST_SUITE_P(Outputs, TiffErase,
                         ::testing::Values(EraseCase{"Tiff",
                                                     true,
                                                     {256, 257, 258, 259, 262, 273, 274, 277, 279, 282, 283, 296, 305},
                                                     {36864, 40961, 41985}},
                                           EraseCase{"Jpeg", false, {274, 282, 283, 296, 305, 531}, {36864, 40961, 40962, 41985}}),
                         [](const ::testing::TestParamInfo<EraseCase>& i) { return std::string(i.param.name); });

// --- the copies judged by the tools ---

TEST(TiffDeriveTools, JpegCopyInACjpegFilePassesExiftool) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  const std::string dir = tifftest::TempDir("derive_jpeg");
  const Bytes jpeg = tifftest::OddJpeg(dir, 16, 16);
  ASSERT_GE(jpeg.size(), 4u);
  const Bytes thumb = tifftest::OddJpeg(dir, 8, 8);
  VekZBuffer<uint8_t> t;
  t.Alloc(static_cast<int32_t>(thumb.size()));
  std::copy(thumb.begin(), thumb.end(), t.GetPtr());
  struct Case {
    uint8_t adobeRGB;
    int32_t version;
    const char* space;
    const char* index;
  } cases[] = {{1, 0x0221, "65535", "R03"}, {1, 0x0220, "65535", ""}, {0, 0x0220, "1", "R98"}};
  for (const Case& c : cases) {
    auto src = Source();
    std::unique_ptr<VekZTiffExif> copy(src->DupForJPEG(16, 16, 300, 300, 8, 8, &t, 1, 1, c.adobeRGB, 2, c.version, nullptr));
    ASSERT_NE(nullptr, copy);
    // Varies the byte order between the cases, so the tools read both kinds of block.
    copy->SetIndeanBig(c.version == 0x0220);
    const Bytes block = tifftest::WriteBytes(copy.get());
    ASSERT_FALSE(block.empty());
    // The Exif segment goes straight after the two-byte start marker, and the rest of the cjpeg
    // file follows it.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length is big-endian whatever the block's byte order, and counts its own 2 bytes
    // and the 6 of "Exif" with its two zeros, hence the 8. It has 16 bits, so the block with its
    // thumbnail may be at most 65527 bytes.
    const Bytes app1 = {0xFF, 0xE1, uint8_t((block.size() + 8) >> 8), uint8_t(block.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    const std::string path = dir + "/copy.jpg";
    tavrintest::WriteFileBytes(path, out);
    EXPECT_EQ("", tifftest::ValidateProblems(path)) << c.version;
    // The -G1 option puts the exact IFD in front of each name, which lets the checks tell IFD0
    // from IFD1, and -n prints numbers such as 65535 instead of descriptions.
    const std::string json = Shell("exiftool -n -j -a -G1 '" + path + "'");
    EXPECT_EQ(c.space, tifftest::JsonValue(json, "ExifIFD:ColorSpace")) << c.version;
    EXPECT_EQ(c.index, tifftest::JsonValue(json, "InteropIFD:InteropIndex")) << c.version;
    EXPECT_EQ("Artist", tifftest::JsonValue(json, "IFD0:Artist"));
    EXPECT_EQ("", tifftest::JsonValue(json, "IFD0:DNGVersion"));
    EXPECT_EQ(std::to_string(thumb.size()), tifftest::JsonValue(json, "IFD1:ThumbnailLength"));
  }
}

TEST(TiffDeriveTools, TiffCopyWithItsRowsOpensWithTheSamePixels) {
  TIFFTEST_REQUIRE_TOOL("tiffinfo", "libtiff-tools");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = tifftest::TempDir("derive_tiff");
  VekZBuffer<uint8_t> thumb;
  thumb.Alloc(4 * 2 * 3);
  for (int i = 0; i < 24; ++i) thumb[i] = static_cast<uint8_t>(i * 10);
  bool haveTifffile = true;
  for (int bits : {8, 16}) {
    const int width = 5, height = 3;
    auto src = Source();
    // The same limits are the full range at 8 bits but a narrowed one at 16, so the two passes
    // derive different range tags.
    const _VEKZPIXEL64 lo = {0, 0, 0, 0}, hi = {255, 255, 255, 0};
    std::unique_ptr<VekZTiffExif> copy(src->DupForTIFF(width, height, bits, 3, &lo, &hi, 300, 300, 4, 2, &thumb, 0, 1, 1,
                                                       0x0221, 1, nullptr));
    ASSERT_NE(nullptr, copy);
    Bytes file = tifftest::WriteBytes(copy.get());
    ASSERT_FALSE(file.empty());
    VekZBuffer<uint32_t> offsets;
    ASSERT_EQ(0, copy->GetStripOffsets(&offsets, 0));
    EXPECT_EQ(file.size(), offsets[0]);
    Bytes pixels;
    for (int i = 0; i < width * height * 3; ++i) {
      // 37 is odd, so the 45 samples are all different (11, 48, 85 and so on) and a shifted or
      // swapped sample shows up.
      const int v = (i * 37 + 11) % 256;
      if (bits == 16) {
        pixels.push_back(static_cast<uint8_t>(v));  // big-endian file: high byte first
        // The low byte is the complement of the high byte and can never equal it, so a wrong byte
        // order is caught in every sample.
        pixels.push_back(static_cast<uint8_t>(255 - v));
      } else {
        pixels.push_back(static_cast<uint8_t>(v));
      }
    }
    // The strips are contiguous and start at the end of the metadata, so appending the rows in
    // order completes the file.
    file.insert(file.end(), pixels.begin(), pixels.end());
    const std::string path = dir + "/copy" + std::to_string(bits) + ".tif";
    tavrintest::WriteFileBytes(path, file);
    // With -D tiffinfo also reads the image data, and 2>&1 brings its warnings into the text that
    // is searched for problems.
    EXPECT_EQ("", tifftest::TiffinfoProblems(Shell("tiffinfo -D '" + path + "' 2>&1"))) << bits;
    EXPECT_EQ("", tifftest::ValidateProblems(path)) << bits;
    // ImageMagick's PPM of the first image: the same samples (16-bit samples big-endian).
    Shell("convert '" + path + "[0]' '" + dir + "/out.ppm' 2>&1");
    const Bytes got = tavrintest::ReadFileBytes(dir + "/out.ppm");
    // Guards the subtraction below, which would reach before the start of a short or missing
    // output.
    ASSERT_GE(got.size(), pixels.size());
    // Compares only the tail, because the PPM header in front of the samples has no fixed length.
    EXPECT_EQ(pixels, Bytes(got.end() - static_cast<std::ptrdiff_t>(pixels.size()), got.end())) << bits;
    // tifffile's array of the first image, as big-endian samples.
    const std::string script = "import sys, tifffile; a = tifffile.imread(sys.argv[1], key=0); "
                               "sys.stdout.buffer.write(a.astype(a.dtype.newbyteorder(\">\")).tobytes())";
    int pyCode = 0;
    const std::string viaTifffile = Shell("/usr/bin/python3 -c '" + script + "' '" + path + "' 2>/dev/null", &pyCode);
    // Python or tifffile may be absent. Going on with the next depth keeps the other tools' checks
    // running for both, and the gap is reported once after the loop.
    if (pyCode != 0) {
      haveTifffile = false;
      continue;
    }
    EXPECT_EQ(pixels, Bytes(viaTifffile.begin(), viaTifffile.end())) << bits;
  }
  if (!haveTifffile) TAVRIN_SKIP_OR_FAIL("tifffile did not check the pixels (Debian package python3-tifffile)");
}
