// The single-field getters of one IFD and the strip accessors of the container: the value
// of each tag, the missing value of its family, and the strip tags in SHORT and LONG.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "VekZTiffExif.h"
#include "TestFiles.h"

namespace accessortest {

// Checks the number getters of VekZTiffExifIFD and the strip getters of VekZTiffExif, first on
// tags set by hand, then on a file made by another program. A table pairs getters with a tag
// number and a missing value, and one loop calls them through member pointers. Shorts and Longs
// build tags of several values, and Values turns a result buffer into a vector for comparing. The
// last test needs the tiffdump and convert tools.
typedef int32_t (VekZTiffExifIFD::*IFDGetter)() const;

// One row of the getter test; a further getter of this signature is covered by adding a row.
struct FieldCase {
  const char* name;
  IFDGetter getter;
  uint16_t tag;
  // INT32_MIN for sizes, counts and offsets, -1 for tags whose value is a code, such as
  // Compression or Orientation.
  int32_t missing;
};

const FieldCase kFields[] = {
    {"ImageWidth", &VekZTiffExifIFD::GetImageWidth, 256, INT32_MIN},
    {"ImageLength", &VekZTiffExifIFD::GetImageLength, 257, INT32_MIN},
    {"BitsPerSample", &VekZTiffExifIFD::GetBitsPerSample, 258, INT32_MIN},
    {"Compression", &VekZTiffExifIFD::GetCompression, 259, -1},
    {"Photometric", &VekZTiffExifIFD::GetPhotometricInterpretation, 262, -1},
    {"Orientation", &VekZTiffExifIFD::GetOrientation, 274, -1},
    {"SamplesPerPixel", &VekZTiffExifIFD::GetSamplesPerPixel, 277, INT32_MIN},
    {"RowsPerStrip", &VekZTiffExifIFD::GetRowsPerStrip, 278, INT32_MIN},
    {"ResolutionUnit", &VekZTiffExifIFD::GetResolutionUnit, 296, -1},
    {"TileWidth", &VekZTiffExifIFD::GetTileWidth, 322, INT32_MIN},
    {"TileLength", &VekZTiffExifIFD::GetTileLength, 323, INT32_MIN},
    {"JpegOffset", &VekZTiffExifIFD::GetJpegInterchangeFormat, 513, INT32_MIN},
    {"JpegLength", &VekZTiffExifIFD::GetJpegInterchangeFormatLength, 514, INT32_MIN},
    {"CFALayout", &VekZTiffExifIFD::GetDNGCFALayout, 50711, -1},
    {"Illuminant1", &VekZTiffExifIFD::GetDNGCalibrationIlluminant1, 50778, -1},
    {"Illuminant2", &VekZTiffExifIFD::GetDNGCalibrationIlluminant2, 50779, -1},
};

VekZTiffExifTag Longs(uint16_t n, std::vector<uint32_t> v) {
  VekZTiffExifTag t;
  t.SetLONG(n, v.data(), int32_t(v.size()));
  return t;
}

VekZTiffExifTag Shorts(uint16_t n, std::vector<uint16_t> v) {
  VekZTiffExifTag t;
  t.SetSHORT(n, v.data(), int32_t(v.size()));
  return t;
}

// Copies the values out, so a later call that refills the buffer does not change them.
std::vector<uint32_t> Values(const VekZBuffer<uint32_t>& b) { return std::vector<uint32_t>(b.GetPtr(), b.GetPtr() + b.GetCount()); }

}  // namespace accessortest

// Each getter: a SHORT value, a LONG value, a RATIONAL value, an IFD-typed tag (no number)
// and a missing tag.
TEST(TiffIFDFields, EachGetterAndItsMissingValue) {
  for (const accessortest::FieldCase& k : accessortest::kFields) {
    SCOPED_TRACE(k.name);
    // A fresh IFD for each getter; the same tag is then replaced step by step, so no value of an
    // earlier row can answer.
    VekZTiffExifIFD ifd;
    EXPECT_EQ(k.missing, (ifd.*k.getter)());
    ifd.InsertOrReplaceTag(tifftest::Tag(k.tag, 3));
    EXPECT_EQ(3, (ifd.*k.getter)());
    // 70000 does not fit in 16 bits: a getter that cut the value to a SHORT would give 4464.
    ifd.InsertOrReplaceTag(tifftest::Long(k.tag, 70000));
    EXPECT_EQ(70000, (ifd.*k.getter)());
    ifd.InsertOrReplaceTag(tifftest::Rational(k.tag, 640, 1));
    EXPECT_EQ(640, (ifd.*k.getter)());
    VekZTiffExifTag asIfd;
    // An entry as it stands in a big-endian file: tag number, type 13 (IFD), count 1, value 8. The
    // tag is present but its type gives no number, so the getter must answer as if it were
    // missing.
    const _VEKZTIFFEXIF_IFDENTRY entry = {{uint8_t(k.tag >> 8), uint8_t(k.tag)}, {0, 13}, {0, 0, 0, 1}, {0, 0, 0, 8}};
    ASSERT_EQ(0, asIfd.BindIFDEntry(&entry, 10, 1));
    ifd.InsertOrReplaceTag(asIfd);
    EXPECT_EQ(k.missing, (ifd.*k.getter)());
  }
}

TEST(TiffIFDFields, NewSubFileTypeKeepsBitZero) {
  VekZTiffExifIFD ifd;
  EXPECT_EQ(-1, ifd.GetNewSubFileType());
  // 3 is binary 11 and gives 1, 2 is binary 10 and gives 0; the other bits are masked off, and -1
  // is left for a missing tag.
  ifd.InsertOrReplaceTag(tifftest::Long(254, 3));
  EXPECT_EQ(1, ifd.GetNewSubFileType());
  ifd.InsertOrReplaceTag(tifftest::Long(254, 2));
  EXPECT_EQ(0, ifd.GetNewSubFileType());
}

// The strip accessors by tag type: what each gives for SHORT, LONG and RATIONAL values.
TEST(TiffStripAccessors, ShortAndLongStripTags) {
  VekZTiffExif e;
  // Both sets get one empty IFD, so index 0 below fails for want of the tag, and indexes 5 and 3
  // for want of the IFD.
  e.InsertIFD(VekZTiffExifIFD(), -1);
  e.InsertSubIFD(VekZTiffExifIFD(), -1);
  VekZBuffer<uint32_t> out;
  EXPECT_NE(0, e.GetStripOffsets(&out, 0));
  EXPECT_NE(0, e.GetStripOffsets(&out, 5));
  EXPECT_NE(0, e.GetSubStripOffsets(&out, 0));
  EXPECT_NE(0, e.GetSubStripByteCounts(&out, 3));

  // SHORT values are widened to 32 bits in the result.
  ASSERT_EQ(0, e.InsertOrReplaceTag(accessortest::Shorts(273, {8, 1000}), 0));
  ASSERT_EQ(0, e.GetStripOffsets(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({8, 1000}), accessortest::Values(out));
  // Three values after two: the buffer must take the new count instead of keeping the old one.
  ASSERT_EQ(0, e.InsertOrReplaceTag(accessortest::Longs(273, {70000, 80000, 90000}), 0));
  ASSERT_EQ(0, e.GetStripOffsets(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({70000, 80000, 90000}), accessortest::Values(out));
  ASSERT_EQ(0, e.InsertOrReplaceTag(tifftest::Rational(273, 8, 1), 0));
  EXPECT_EQ(-1, e.GetStripOffsets(&out, 0));
  // The three LONG offsets of the call before are still there, so a refused type leaves the
  // caller's buffer alone.
  EXPECT_EQ(3, out.GetCount());  // not filled

  ASSERT_EQ(0, e.InsertOrReplaceSubTag(accessortest::Shorts(273, {8, 1000}), 0));
  ASSERT_EQ(0, e.InsertOrReplaceSubTag(accessortest::Shorts(279, {10, 20}), 0));
  // Unlike GetStripOffsets, the Sub IFD getters take LONG only and refuse the SHORT tags set
  // above.
  EXPECT_EQ(-1, e.GetSubStripOffsets(&out, 0));
  EXPECT_EQ(-1, e.GetSubStripByteCounts(&out, 0));
  ASSERT_EQ(0, e.InsertOrReplaceSubTag(accessortest::Longs(273, {12, 34}), 0));
  ASSERT_EQ(0, e.InsertOrReplaceSubTag(accessortest::Longs(279, {56, 78}), 0));
  ASSERT_EQ(0, e.GetSubStripOffsets(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({12, 34}), accessortest::Values(out));
  ASSERT_EQ(0, e.GetSubStripByteCounts(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({56, 78}), accessortest::Values(out));

  // ReferenceBlackWhite as the standard says (RATIONAL) is refused; LONG is taken.
  ASSERT_EQ(0, e.InsertOrReplaceTag(tifftest::Rationals(532, {{0, 1}, {255, 1}}), 0));
  EXPECT_EQ(-1, e.GetReferenceBlackWhite(&out, 0));
  ASSERT_EQ(0, e.InsertOrReplaceTag(accessortest::Longs(532, {0, 255, 128, 255, 128, 255}), 0));
  ASSERT_EQ(0, e.GetReferenceBlackWhite(&out, 0));
  EXPECT_EQ(6, out.GetCount());
}

// A TIFF of another writer with SHORT strip byte counts: the accessors give what tiffdump
// lists.
TEST(TiffStripAccessors, AgreeWithTiffdump) {
  TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
  TIFFTEST_REQUIRE_TOOL("convert", "imagemagick");
  const std::string dir = tifftest::TempDir("accessors_tiffdump");
  const std::string path = dir + "/s.tif";
  int code = 0;
  // Five rows at two rows a strip make three strips, the last with a single row; both patterns
  // below therefore expect three numbers.
  tifftest::Shell("convert -size 7x5 gradient:red-blue -define tiff:rows-per-strip=2 -compress none '" + path + "'",
                  &code);
  ASSERT_EQ(0, code);
  // Kept in a named string, because the match results hold iterators into it and are read further
  // down.
  const std::string dump = tifftest::Shell("tiffdump '" + path + "' 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("StripOffsets \\(273\\) LONG \\(4\\) 3<(\\d+) (\\d+) (\\d+)>")))
      << dump;
  std::smatch c;
  // The pattern also demands the type SHORT, so the test fails here, instead of losing its
  // purpose, if the tool writes the counts as LONG.
  ASSERT_TRUE(std::regex_search(dump, c, std::regex("StripByteCounts \\(279\\) SHORT \\(3\\) 3<(\\d+) (\\d+) (\\d+)>")))
      << dump;
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, tavrintest::ReadFileBytes(path)));
  VekZBuffer<uint32_t> out;
  ASSERT_EQ(0, e.GetStripOffsets(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2])), uint32_t(std::stoul(m[3]))}),
            accessortest::Values(out));
  ASSERT_EQ(0, e.GetStripByteCounts(&out, 0));
  EXPECT_EQ(std::vector<uint32_t>({uint32_t(std::stoul(c[1])), uint32_t(std::stoul(c[2])), uint32_t(std::stoul(c[3]))}),
            accessortest::Values(out));
  const VekZTiffExifIFD* ifd0 = e.GetConstIFDPtr(nullptr, 0);
  ASSERT_NE(nullptr, ifd0);
  EXPECT_EQ(7, ifd0->GetImageWidth());
  EXPECT_EQ(5, ifd0->GetImageLength());
  EXPECT_EQ(2, ifd0->GetRowsPerStrip());
  // A file in strips has no tile width, so the missing value comes back.
  EXPECT_EQ(INT32_MIN, ifd0->GetTileWidth());
}
