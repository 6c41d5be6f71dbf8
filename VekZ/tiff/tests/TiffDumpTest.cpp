// Dump texts: the tag line of every field type, the dump of a fixed container (golden text),
// the maker-note dump and the dump written into a text file.
#include <gtest/gtest.h>

#include <string>

#include "TiffTestSupport.h"
#include "VekZFileTesting.h"
#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Rational;
using tifftest::Tag;

namespace {

// The context must point to a std::string. Pieces are appended, so a string used for a second dump
// has to be cleared first.
void Collect(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

// Formats one tag and checks that the status is 0. With no table the names come from the built-in
// ones, such as Orientation for 274; a table passed in supplies its own names.
std::string Line(const VekZTiffExifTag& t, const VekZTiffExifTypeDefine::_TAG_STRING_TBL* table = nullptr) {
  VekZString s;
  EXPECT_EQ(0, t.FormatStr(&s, table));
  return std::string(s);
}

}  // namespace

TEST(TiffDump, TagLines) {
  VekZTiffExifTag t;
  // Each Line call runs while this array is built, so a failing status is reported before the
  // texts are compared. A zero denominator prints as 0.0000. The ExifVersion literal is split
  // after \x01 because the hex escape would otherwise take in the following digit 1.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Line(Tag(274, 6)), "(  274)[0x00000000] Orientation:SHORT[1] =  0x0006(    6)\n"},
      {Line(Ascii(271, "Vekz")), "(  271)[0x00000000] Make:ASCII[5] = \"Vekz\"\n"},
      {Line(Rational(282, 300, 1)), "(  282)[0x00000000] XResolution:RATIONAL[1] = 300/1(  300.0000)\n"},
      {Line(Rational(33434, 1, 0)), "(33434)[0x00000000] ExposureTime:RATIONAL[1] = 1/0(    0.0000)\n"},
      {Line(tifftest::Long(257, 70000)), "(  257)[0x00000000] ImageHeight:LONG[1] =  0x00011170(     70000)\n"},
      {Line(tifftest::Undefined(36864, "02\x01" "1", 4)),
       "(36864)[0x00000000] ExifVersion:UNDEFINED[4] =  0x30'0' 0x32'2' 0x01'\xA5' 0x31'1'\n"},
      {Line(Tag(9999, 1)), "( 9999)[0x00000000] UNKNOWN:SHORT[1] =  0x0001(    1)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
  // The hex column shows the value widened to 32 bits with its sign, so -2 prints as 0xfffffffe
  // and not as 0xfffe.
  t.SetSSHORT(37380, -2);
  EXPECT_EQ("(37380)[0x00000000] ExposureBiasValue:SSHORT[1] =  0xfffffffe(    -2)\n", Line(t));
  t.SetSRATIONAL(37380, -7, 10);
  EXPECT_EQ("(37380)[0x00000000] ExposureBiasValue:SRATIONAL[1] = -7/10(   -0.7000)\n", Line(t));
  uint8_t bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<uint8_t>(i);
  // Twelve bytes print as a bare hex list, while the two bytes below each get a decimal value as
  // well.
  t.SetBYTE(50706, bytes, 12);
  EXPECT_EQ("(50706)[0x00000000] DNG Version:BYTE[12] =  00 01 02 03 04 05 06 07 08 09 0a 0b\n", Line(t));
  t.SetBYTE(50706, bytes, 2);
  EXPECT_EQ("(50706)[0x00000000] DNG Version:BYTE[2] =  0x00(  0) 0x01(  1)\n", Line(t));
  // The table is passed without a length, so the entry numbered 0 has to close it. That entry is
  // still matched: tag 0 prints as End.
  const VekZTiffExifTypeDefine::_TAG_STRING_TBL own[] = {{1, "First"}, {0, "End"}};
  EXPECT_EQ("(    1)[0x00000000] First:SHORT[1] =  0x0007(    7)\n", Line(Tag(1, 7), own));
  EXPECT_EQ("(    0)[0x00000000] End:SHORT[1] =  0x0007(    7)\n", Line(Tag(0, 7), own));
  VekZTiffExifTag unread;
  // The entry is laid out big-endian: tag 0x0110 is 272, type 2 is ASCII, the count is 20 and the
  // offset is 100. Only the entry is bound and no value is read, so the line shows offset 0x64 and
  // No Data.
  _VEKZTIFFEXIF_IFDENTRY entry = {{1, 0x10}, {0, 2}, {0, 0, 0, 20}, {0, 0, 0, 100}};
  ASSERT_EQ(0, unread.BindIFDEntry(&entry, 8, 1));
  EXPECT_EQ("(  272)[0x00000064] Model:ASCII[20] = No Data\n", Line(unread));
}

TEST(TiffDump, ContainerGoldenText) {
  VekZTiffExifWithMakerNote e;
  VekZTiffExifIFD ifd0, exif;
  ifd0.InsertTag(Ascii(271, "Vekz"), -2);
  ifd0.InsertTag(Tag(274, 1), -2);
  exif.InsertTag(Rational(33434, 1, 125), -2);
  e.InsertIFD(ifd0, -1);
  e.InsertExifIFD(exif, -1);
  // Set explicitly because the golden text contains the byte order.
  e.SetIndeanBig(0);
  // This tag is absent from the first golden text, since the maker note is dumped only once a name
  // table is set.
  e.InsertOrReplaceMakerNoteTag(Tag(1, 3), 0);
  std::string text;
  EXPECT_EQ(0, e.Dump(Collect, &text));
  const std::string golden =
      "ObjectType = WithMakerNote\n"
      "Endean = Little\n"
      "JPEGorTIFF = TIFF\n"
      "MagicNumber = 002a\n"
      "TIFF Header Offset = 00000000\n"
      "IFD Count = 1\n"
      "0th IFD (Tag Count = 2)\n"
      "(  271)[0x00000000] Make:ASCII[5] = \"Vekz\"\n"
      "(  274)[0x00000000] Orientation:SHORT[1] =  0x0001(    1)\n"
      "ExifIFD Count = 1\n"
      "0th Exif IFD (Tag Count = 1)\n"
      "(33434)[0x00000000] ExposureTime:RATIONAL[1] = 1/125(    0.0080)\n"
      "InteroperabilityIFD Count = 0\n"
      "SubIFD Count = 0\n"
      "IFD1 Image is not exist (may be not read)\n"
      "IPTC info is not exist\n";
  EXPECT_EQ(golden, text);
  // With a maker-note table the maker note follows.
  const VekZTiffExifTypeDefine::_TAG_STRING_TBL names[] = {{1, "Mode"}, {0, ""}};
  e.SetMakerNoteTagDumpStringTbl(names);
  text.clear();
  EXPECT_EQ(0, e.Dump(Collect, &text));
  EXPECT_EQ(golden + "MakerNote IFD [WithMakerNote] (Tag Count = 1)\n(    1)[0x00000000] Mode:SHORT[1] =  0x0003(    3)\n",
            text);
  // Without a callback nothing happens.
  EXPECT_EQ(0, e.Dump(nullptr, nullptr));
  // Into a text file, replacing what was there.
  const std::string path = tifftest::TempDir("dump") + "/dump.txt";
  // The old content is far longer than the dump, so leftover bytes would show up in the comparison
  // if the file were not cut to its new length.
  tavrintest::WriteFileBytes(path, tifftest::Bytes(100000, 'x'));
  ASSERT_EQ(0, e.DumpToTextFile(path.c_str()));
  const tifftest::Bytes file = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(text, std::string(file.begin(), file.end()));
  EXPECT_NE(0, e.DumpToTextFile("/nonexistent-folder/x/dump.txt"));
  // A close that reports a lost write is a failure.
  vekzfiletesting::FailNextClose(-36);
  const int16_t lost = e.DumpToTextFile(path.c_str());
  // Set back before the result is checked, so that no pending close failure reaches a later test.
  vekzfiletesting::FailNextClose(0);
  EXPECT_NE(0, lost);
}
