// The byte map of a file: header fields, IFD entries, values, strips and thumbnails at the
// positions independent tools report; gaps, overlaps and embedded JPEG streams; the marker
// walk of a JPEG; the maker note mapped as its own IFD.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "TiffTestSupport.h"
#include "VekZJpegAppContainer.h"
#include "VekZMapAnalize.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifWithMakerNote.h"
#include "TestFiles.h"

namespace dumpmaptest {

using tifftest::Bytes;
using tifftest::Builder;

void CollectMap(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

std::string MapOf(const VekZTiffExif& e, const Bytes* file) {
  std::string out;
  if (file) {
    VekZStorageMemBrowse s(file->data(), uint32_t(file->size()));
    EXPECT_EQ(0, e.DumpMapping(CollectMap, &out, &s));
  } else {
    EXPECT_EQ(0, e.DumpMapping(CollectMap, &out, nullptr));
  }
  return out;
}

// The start of the map line whose caption begins with the text; -1 when none.
long StartOf(const std::string& map, const std::string& caption) {
  std::istringstream in(map);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" : ");
    if (line.rfind("0x", 0) == 0 && at != std::string::npos && line.compare(at + 3, caption.size(), caption) == 0)
      return std::stol(line.substr(2, 8), nullptr, 16);
  }
  return -1;
}

int CountLines(const std::string& map, const std::string& part) {
  int n = 0;
  std::istringstream in(map);
  std::string line;
  while (std::getline(in, line))
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// A 12-byte header "MAPB", 8 zero bytes; the maker note's offsets count from its first byte.
class DumpMapOwnOriginBrand : public VekZTiffExifWithMakerNote {
 public:
  using VekZTiffExifWithMakerNote::operator=;
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override {
    return count >= 14 && std::memcmp(bytes, "MAPB", 4) == 0 ? 12 : -1;
  }
  int32_t GetMakerNoteHeaderBytes() const override { return 12; }
  int16_t MakeMakerNoteHeader(void* out) const override {
    std::memset(out, 0, 12);
    std::memcpy(out, "MAPB", 4);
    return 0;
  }
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override {
    return headerOffset + valueOffset;
  }
};

}  // namespace dumpmaptest

using dumpmaptest::Builder;
using dumpmaptest::Bytes;

// A little-endian TIFF made by hand: IFD0 of three tags at 8, two ASCII values that
// overlap, a gap holding a small JPEG stream and 3 bytes nobody references at the end.
TEST(TiffDumpMap, HandMadeFileGolden) {
  Builder b(false);
  b.header(8).u16(3).shortEntry(256, 3).entry(270, 2, 6, 50).entry(305, 2, 6, 52).u32(0);  // IFD ends at 50
  b.text("hello\0", 6).text("\0\0", 2);  // 50..55 and 52..57
  b.u8(0xFF).u8(0xD8).u8(0x00).u8(0xFF).u8(0xD9).u8(0x00);  // 58..63, unreferenced
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  const std::string want =
      "0x00000000 - 0x00000001 : TIFF Header : Indean = Little\n"
      "0x00000002 - 0x00000003 : TIFF Header : MagicNo = 0x002a\n"
      "0x00000004 - 0x00000007 : TIFF Header : 0th IFD Offset\n"
      "0x00000008 - 0x00000009 : IFD0 EntryNum(TagCount=3)\n"
      "0x0000000a - 0x00000015 : IFD0 (  256)[0x00000012] ImageWidth:SHORT[1] =  0x0003(    3)\n"
      "0x00000016 - 0x00000021 : IFD0 (  270)[0x00000032] ImageDescription:ASCII[6] = \"hello\"\n"
      "0x00000022 - 0x0000002d : IFD0 (  305)[0x00000034] Software:ASCII[6] = \"llo\"\n"
      "0x0000002e - 0x00000031 : NextIFDPointer\n"
      "0x00000032 - 0x00000037 : IFD0 Value (  270)[0x00000032] ImageDescription:ASCII[6] = \"hello\"\n"
      "OVERWRAP 0x00000034 - 0x00000039 : IFD0 Value (  305)[0x00000034] Software:ASCII[6] = \"llo\"\n"
      "0x0000003a - 0x0000003f : UnReferenced Data (Bytes=6) ff d8 00 ff d9 00 \n"
      "\t\tSOI:0x0000003a EOI:0x0000003d\n"
      "EOF\n";
  EXPECT_EQ(want, dumpmaptest::MapOf(e, &b.b));

  // Without a storage: the gap lines end at once and there is no closing step.
  Bytes shifted = b.b;
  shifted.insert(shifted.end(), {1, 2, 3});
  VekZTiffExif bare;
  ASSERT_EQ(0, tifftest::ReadBytes(&bare, shifted));
  std::string noStorage = dumpmaptest::MapOf(bare, nullptr);
  EXPECT_EQ(std::string::npos, noStorage.find("EOF"));
  EXPECT_EQ(std::string::npos, noStorage.find("0x0000003a - "));  // the gap at the end is not known
  EXPECT_EQ(0, noStorage.find("0x00000000 - 0x00000001 : TIFF Header"));
  std::string withStorage = dumpmaptest::MapOf(bare, &shifted);
  EXPECT_NE(std::string::npos,
            withStorage.find("0x0000003a - 0x00000042 : UnReferenced Data (Bytes=9) ff d8 00 ff d9 00 01 02 03 \n"));
}

// Strips: as many as the shorter list; SHORT-typed strip tags give none. An IFD at an
// offset header position maps from there.
TEST(TiffDumpMap, StripsAndImages) {
  VekZMapAnalize map;
  VekZTiffExifIFD ifd;
  VekZTiffExifTag offsets;
  const uint32_t at[3] = {100, 200, 300};
  offsets.SetLONG(273, at, 3);
  VekZTiffExifTag counts;
  const uint32_t n[2] = {10, 20};
  counts.SetLONG(279, n, 2);
  ifd.InsertTag(offsets, -2);
  ifd.InsertTag(counts, -2);
  ASSERT_EQ(0, VekZTiffExif::MakeDumpMappingIFDImage(&map, &ifd, "IFD0 Image", 12));
  ASSERT_EQ(2, map.GetNum());
  EXPECT_EQ(112, map.GetValue(0)->m_Start);
  EXPECT_EQ(10, map.GetValue(0)->m_Length);
  EXPECT_STREQ("IFD0 Image Strip=1/2\n", map.GetValue(0)->m_Label);
  EXPECT_STREQ("IFD0 Image Strip=2/2\n", map.GetValue(1)->m_Label);

  VekZMapAnalize none;
  VekZTiffExifIFD shortStrips;
  shortStrips.InsertTag(tifftest::Tag(273, 8), -2);
  shortStrips.InsertTag(tifftest::Tag(279, 4), -2);
  ASSERT_EQ(0, VekZTiffExif::MakeDumpMappingIFDImage(&none, &shortStrips, "IFD0 Image", 0));
  EXPECT_EQ(0, none.GetNum());
  EXPECT_EQ(-1, VekZTiffExif::MakeDumpMappingIFD(nullptr, &ifd, "x", 0, nullptr));
}

// A TIFF of another writer: IFD0, its entries, the next-IFD field and the strips fall where
// tiffdump reports them; 3 bytes appended show as one unreferenced gap before EOF. GPS IFDs
// are not mapped.
TEST(TiffDumpMap, AgreesWithTiffdump) {
  TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
  TIFFTEST_REQUIRE_TOOL("convert", "imagemagick");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  const std::string dir = tifftest::TempDir("dumpmap_tiffdump");
  const std::string path = dir + "/m.tif";
  int code = 0;
  tifftest::Shell("convert -size 200x130 gradient:red-blue -depth 8 -define tiff:rows-per-strip=120 -compress none '" + path +
                      "' && exiftool -q -overwrite_original -GPSLatitude=10 -GPSLatitudeRef=N '" + path + "'",
                  &code);
  ASSERT_EQ(0, code);
  Bytes file = tavrintest::ReadFileBytes(path);
  file.insert(file.end(), {0xAA, 0xBB, 0xCC});
  tavrintest::WriteFileBytes(path, file);
  const std::string dump = tifftest::Shell("tiffdump '" + path + "' 2>&1");

  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, file));
  ASSERT_GE(e.GetGPSIFDCount(), 1);
  const std::string map = dumpmaptest::MapOf(e, &file);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("Directory 0: offset (\\d+)"))) << dump;
  const long ifd0 = std::stol(m[1]);
  EXPECT_EQ(ifd0, dumpmaptest::StartOf(map, "IFD0 EntryNum"));
  const int tags = e.GetTagCount(0);
  EXPECT_EQ(tags, dumpmaptest::CountLines(map, " : IFD0 ("));
  EXPECT_EQ(ifd0 + 2 + 12 * tags, dumpmaptest::StartOf(map, "NextIFDPointer"));
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("StripOffsets \\(273\\) LONG \\(4\\) 2<(\\d+) (\\d+)>"))) << dump;
  EXPECT_EQ(std::stol(m[1]), dumpmaptest::StartOf(map, "IFD0 Image Strip=1/2"));
  EXPECT_EQ(std::stol(m[2]), dumpmaptest::StartOf(map, "IFD0 Image Strip=2/2"));
  // IFD0 and the Exif IFD exiftool adds have entries in the map, the GPS IFD none.
  EXPECT_EQ(1 + e.GetExifIFDCount() + e.GetIOIFDCount(), dumpmaptest::CountLines(map, "EntryNum"));
  EXPECT_EQ(0, dumpmaptest::CountLines(map, "GPSLatitude"));
  const std::string tail = "0x" + [&] {
    char t[160];
    std::snprintf(t, sizeof t, "%08zx - 0x%08zx : UnReferenced Data (Bytes=3) aa bb cc \nEOF\n", file.size() - 3,
                  file.size() - 1);
    return std::string(t);
  }();
  EXPECT_EQ(tail, map.substr(map.size() - tail.size())) << map;
}

// A JPEG stream: the bytes before the Exif segment, the segment's marker and identifier,
// the thumbnail at the TIFF header (10 bytes behind the APP1 marker) plus its offset; the
// marker walk ends with the EOI line and EOF.
TEST(TiffDumpMap, JpegStreamWithThumbnail) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  const std::string dir = tifftest::TempDir("dumpmap_jpeg");
  const Bytes jpeg = tifftest::OddJpeg(dir, 16, 8);
  const Bytes thumb = tifftest::OddJpeg(dir, 4, 4);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(thumb.empty());
  VekZTiffExif e;
  e.InsertIFD(VekZTiffExifIFD(), -1);
  e.InsertOrReplaceTag(tifftest::Ascii(271, "MAPMAKE"), 0);
  VekZBuffer<uint8_t> t;
  t.Alloc(int32_t(thumb.size()));
  std::memcpy(t.GetPtr(), thumb.data(), thumb.size());
  ASSERT_EQ(0, e.SetIFD1JpegImage(&t, 72, 72));
  e.SetCustomize(1);
  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.CreateApp0JFIF());
  ASSERT_EQ(0, c.SetApp1From(&e));
  // SOI, our APP0 and APP1, then cjpeg's stream after its own APP0.
  Bytes file{0xFF, 0xD8};
  for (int32_t m : {0, 1}) {
    VekZBuffer<uint8_t> p;
    ASSERT_EQ(0, c.GetAppData(m, &p, 0));
    const int32_t len = p.GetCount() + 2;
    file.insert(file.end(), {0xFF, uint8_t(0xE0 + m), uint8_t(len >> 8), uint8_t(len)});
    file.insert(file.end(), p.GetPtr(), p.GetPtr() + p.GetCount());
  }
  const size_t app1At = 2 + 18;
  file.insert(file.end(), jpeg.begin() + 20, jpeg.end());  // cjpeg's JFIF APP0 is 18 bytes

  VekZTiffExif back;
  back.SetCustomize(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&back, file));
  ASSERT_EQ(long(app1At) + 10, back.GetTiffHeaderOffset());
  const std::string map = dumpmaptest::MapOf(back, &file);
  EXPECT_EQ(0, dumpmaptest::StartOf(map, "SOI \x81\x60 APP1"));
  EXPECT_EQ(long(app1At), dumpmaptest::StartOf(map, "APP1 Marker + Exif\\0\\0"));
  EXPECT_EQ(back.GetTiffHeaderOffset() + back.GetJpegInterchangeFormat(1),
            dumpmaptest::StartOf(map, "IFD1 Image Jpeg No=1/1"));
  const std::string eoi = [&] {
    char t[160];
    std::snprintf(t, sizeof t, "0x%08zx - 0x%08zx : EOI\nEOF\n", file.size() - 2, file.size() - 1);
    return std::string(t);
  }();
  EXPECT_EQ(eoi, map.substr(map.size() - eoi.size())) << map;

  // Bytes after the EOI are reported before EOF.
  Bytes longer = file;
  longer.insert(longer.end(), {0, 0});
  const std::string more = dumpmaptest::MapOf(back, &longer);
  EXPECT_NE(std::string::npos, more.find(" : EOI\n"));
  EXPECT_NE(std::string::npos, more.find(" : UnReferenced Data (Bytes=2) EOF\n")) << more;
}

// The maker note appears as its own IFD at the brand's origin, not as one value range.
TEST(TiffDumpMap, MakerNoteAsItsOwnIFD) {
  dumpmaptest::DumpMapOwnOriginBrand e;
  VekZTiffExifIFD ifd0;
  ifd0.InsertTag(tifftest::Ascii(271, "Vekz"), -2);
  e.InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  exif.InsertTag(tifftest::Rational(33434, 1, 125), -2);
  e.InsertExifIFD(exif, -1);
  e.InsertOrReplaceMakerNoteTag(tifftest::Tag(1, 7), 0);
  e.InsertOrReplaceMakerNoteTag(tifftest::Ascii(2, "serial 0123456789"), 0);
  const Bytes file = tifftest::WriteBytes(&e);
  ASSERT_FALSE(file.empty());
  dumpmaptest::DumpMapOwnOriginBrand back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, file));
  ASSERT_EQ(2, back.GetMakerNoteTagCount());
  VekZTiffExifTag note;
  ASSERT_EQ(0, back.SearchExifTag(&note, 0, 37500, nullptr));
  const std::string map = dumpmaptest::MapOf(back, &file);
  EXPECT_EQ(0, dumpmaptest::CountLines(map, "Exif-IFD0 Value (37500)"));
  EXPECT_EQ(long(note.GetValueOffset()) + 12, dumpmaptest::StartOf(map, "MakerNote IFD EntryNum(TagCount=2)"));
  EXPECT_EQ(2, dumpmaptest::CountLines(map, " : MakerNote IFD ("));
  EXPECT_EQ(0, dumpmaptest::CountLines(map, "OVERWRAP")) << map;

  // The plain container maps the same MakerNote as one value range.
  VekZTiffExif plain;
  ASSERT_EQ(0, tifftest::ReadBytes(&plain, file));
  EXPECT_EQ(long(note.GetValueOffset()), dumpmaptest::StartOf(dumpmaptest::MapOf(plain, &file), "Exif-IFD0 Value (37500)"));
}
