// Kodak's DCR and KDC containers: header test, first-bytes checks, camera identifiers, the
// TIFF/EP conversion, the KDC sub-strip offsets and the real KDC file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifKodak.h"

using mntest::AsciiTag;
using mntest::Bytes;
using mntest::ToBuffer;

namespace {
// Builds a zero-filled buffer opening with the little-endian TIFF mark and puts the word at the
// given offset. It holds no IFD, so it serves checks on the first bytes, not a full read.
Bytes LittleTiffWith(const std::string& word, size_t at, size_t size = 512) {
  Bytes b(size, 0);
  b[0] = b[1] = 0x49;
  b[2] = 0x2A;
  // A word that would run past the end is left out silently, so a row must pick an offset that
  // fits. "EASTMAN KODAK COMPANY" has 21 letters, so at 491 it ends exactly at 512 and is still
  // written.
  if (at + word.size() <= size) std::memcpy(&b[at], word.data(), word.size());
  return b;
}
VekZTiffExifTag Rational(uint16_t number, uint32_t n, uint32_t d) {
  VekZTiffExifTag t;
  t.SetRATIONAL(number, n, d);
  return t;
}
VekZTiffExifTag SRational(uint16_t number, int32_t n, int32_t d) {
  VekZTiffExifTag t;
  t.SetSRATIONAL(number, n, d);
  return t;
}
}  // namespace

// An accepted header returns its length, 8, and a refused one -1. Case does not matter, and
// "kodak123" shows that the three bytes after the word are not compared.
TEST(Kodak, HeaderTestAndWrittenHeader) {
  EXPECT_EQ(8, VekZTiffExifKodak::JudgeMakerNoteHeaderStatic("KODAK\0\0\0", 8));
  EXPECT_EQ(8, VekZTiffExifKodak::JudgeMakerNoteHeaderStatic("kodak123", 8));
  // The word is complete here, but 7 bytes are fewer than the header's 8.
  EXPECT_EQ(-1, VekZTiffExifKodak::JudgeMakerNoteHeaderStatic("KODAK\0\0", 7));
  EXPECT_EQ(-1, VekZTiffExifKodak::JudgeMakerNoteHeaderStatic("Kodar\0\0\0", 8));
  VekZTiffExifKodakKDC kdc;
  // The KDC class answers differently from the DCR class: a header that would give 8 there gives
  // 0x7FFFFFFF here.
  EXPECT_EQ(0x7FFFFFFF, kdc.JudgeMakerNoteHeader("Kodak\0\0\0\0\0", 10));
  // The written header: "Kodak" and three zero bytes, then the IFD.
  VekZTiffExifKodak e;
  // One tag gives the note something to write after its header.
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(1005, {640}), 0);
  VekZBuffer<uint8_t> note;
  ASSERT_EQ(0, e.MakeMakerNote(&note, 0));
  // This has to stop the test on a short note, because the comparison below reads 8 bytes.
  ASSERT_GT(note.GetCount(), 8);
  EXPECT_EQ(0, std::memcmp(note.GetPtr(), "Kodak\0\0\0", 8));
}

// Both checks see the same bytes, with 0 for accepted and -1 for refused, and no row is accepted
// by both. The offset pairs pin the last start searched: "Canon" still counts at 501 but not at
// 502, and the company name counts for KDC at 490 but not at 491, though it would fit. At 491 DCR
// still refuses, since the name contains KODAK in capitals. The last row is one byte short of 512,
// and both refuse it.
TEST(Kodak, FirstBytesChecks) {
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t dcr, kdc;
  } rows[] = {
      {"plain little-endian TIFF", LittleTiffWith("", 0), 0, -1},
      {"Canon at 501", LittleTiffWith("Canon", 501), -1, -1},
      {"Canon at 502", LittleTiffWith("Canon", 502), 0, -1},
      {"KODAK in capitals", LittleTiffWith("KODAK", 40), -1, -1},
      {"Kodak", LittleTiffWith("Kodak", 40), 0, -1},
      {"company at 490", LittleTiffWith("EASTMAN KODAK COMPANY", 490), -1, 0},
      {"company at 491", LittleTiffWith("EASTMAN KODAK COMPANY", 491), -1, -1},
      {"511 bytes", LittleTiffWith("EASTMAN KODAK COMPANY", 100, 511), -1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.dcr, VekZTiffExifKodak::PreCheckDCR(ToBuffer(r.bytes))) << r.what;
    EXPECT_EQ(r.kdc, VekZTiffExifKodakKDC::PreCheckKDC(ToBuffer(r.bytes))) << r.what;
  }
}

// Case counts for some names and not for others: "dcs pro 14n" is unknown while "DcS pRo 14NX" is
// found. An unknown model gives -2 and a missing Model tag -3, so the two failures stay distinct.
TEST(Kodak, CameraIdentifiers) {
  struct Row {
    const char* model;
    int32_t id;
  } rows[] = {{"DCS Pro 14N", 0}, {"dcs pro 14n", -2}, {"DcS pRo 14NX", 2}, {"kodak p880 zoom digital camera", 4},
              {"ProBack", 7},     {"Camerz ZDS 14", 8}, {nullptr, -3}};
  for (const Row& r : rows) {
    VekZTiffExifKodak e;
    VekZTiffExifIFD ifd0;
    // A null model leaves tag 272 out altogether, which is what the -3 row needs.
    if (r.model) ifd0.InsertTag(AsciiTag(272, r.model), -2);
    e.InsertIFD(ifd0, -1);
    EXPECT_EQ(r.id, e.GetCameraID()) << (r.model ? r.model : "no model");
  }
}

// The source tags sit in IFD0, and after the conversion they are looked up in the Exif IFD. 200/2
// becomes the whole number 100. A zero ISO denominator yields no ISO tag but does not fail the
// conversion, while a missing ExposureTime does.
TEST(Kodak, TiffEpValuesMoveIntoTheExifIFD) {
  struct Row {
    const char* what;
    uint32_t isoNum, isoDen;
    int32_t biasDen;
    bool withExposure;
    int16_t status;
    int32_t iso;  // -1: no tag
  } rows[] = {
      {"ISO 200/2", 200, 2, 3, true, 0, 100},
      {"ISO 100/0", 100, 0, 0, true, 0, -1},
      {"no ExposureTime", 100, 1, 1, false, -1, -1},
  };
  for (const Row& r : rows) {
    VekZTiffExifKodak e;
    VekZTiffExifIFD ifd0;
    ifd0.InsertTag(Rational(37397, r.isoNum, r.isoDen), -2);
    if (r.withExposure) ifd0.InsertTag(Rational(33434, 1, 60), -2);
    ifd0.InsertTag(SRational(37380, -2, r.biasDen), -2);
    ifd0.InsertTag(AsciiTag(36867, "2006:05:04 03:02:01"), -2);
    e.InsertIFD(ifd0, -1);
    EXPECT_EQ(r.status, VekZTiffExifKodak::ConvertDCR2TiffExif(&e)) << r.what;
    // After a refused conversion there are no converted values to look at.
    if (r.status != 0) continue;
    int32_t v = 0;
    EXPECT_EQ(r.iso < 0 ? -1 : 0, e.SearchExifSingleValue(&v, 0, 34855)) << r.what;
    if (r.iso >= 0) {
      EXPECT_EQ(r.iso, v) << r.what;
    }
    VekZTiffExifTag t;
    ASSERT_EQ(0, e.SearchExifTag(&t, 0, 37380, nullptr));
    VekZBuffer<VekZTiffExifSrational> s;
    ASSERT_EQ(0, t.GetSRATIONAL(&s));
    EXPECT_EQ(-2, s[0].numerator);
    // -2/3 is kept as it is, and -2/0 becomes -2/1, so no zero denominator reaches the Exif IFD.
    EXPECT_EQ(r.biasDen == 0 ? 1 : r.biasDen, s[0].denominator) << r.what;
    VekZString text;
    // Only 36867 was given, so the date found in 306 and the presence of 36868 both come from the
    // conversion.
    ASSERT_EQ(0, e.SearchTag(&t, 0, 306, nullptr));
    ASSERT_EQ(0, t.GetASCII(&text));
    EXPECT_STREQ("2006:05:04 03:02:01", text);
    ASSERT_EQ(0, e.SearchExifTag(&t, 0, 36868, nullptr));
  }
}

// The offset is the sum of entries 4 and 12 of tag 64772. Entry 12 exists only from 13 values on:
// with i * 100 in each entry that gives 400 + 1200 = 1600, while 12 values leave the output alone
// and still return 0.
TEST(Kodak, KdcSubStripOffsets) {
  for (int count : {12, 13}) {
    VekZTiffExifKodakKDC e;
    VekZTiffExifIFD sub;
    std::vector<uint32_t> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) values[size_t(i)] = uint32_t(i * 100);
    VekZTiffExifTag t;
    t.SetLONG(64772, values.data(), count);
    sub.InsertTag(t, -2);
    e.InsertSubIFD(sub, -1);
    VekZBuffer<uint32_t> out;
    out.Alloc(1);
    // The 7 shows whether the buffer was written. It also shows that the sum replaces the old
    // value, as adding would give 1607.
    out[0] = 7;
    EXPECT_EQ(0, e.GetSubStripOffsetsKDC(&out)) << count;
    EXPECT_EQ(count == 12 ? 7u : 400u + 1200u, out[0]) << count;
  }
  VekZTiffExifKodakKDC none;
  VekZBuffer<uint32_t> out;
  // Without a sub-IFD the call fails, unlike the case of a tag that is too short.
  EXPECT_NE(0, none.GetSubStripOffsetsKDC(&out));
}

TEST(Kodak, RealKdcReadsWithoutItsMakerNote) {
  const std::string path = mntest::RawTestDataDir() + "/kdc-kodak-dc50-real.kdc";
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  VekZTiffExifKodakKDC e;
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  ASSERT_EQ(0, e.Read(&storage));
  EXPECT_EQ(101, e.GetObjectType());
  EXPECT_EQ(0, e.GetMakerNoteTagCount());
  VekZString model;
  ASSERT_EQ(0, e.GetModel(&model, 0));
  EXPECT_STREQ("Kodak Digital Science DC50 Zoom Camera", model);
  // This model is present but not in the list, hence -2 and not -3.
  EXPECT_EQ(-2, e.GetCameraID());
  // 512 bytes are what the check needs, as the 511-byte row above is refused.
  VekZBuffer<uint8_t> first = ToBuffer(Bytes(file.begin(), file.begin() + 512));
  EXPECT_EQ(-1, VekZTiffExifKodakKDC::PreCheckKDC(first));  // big-endian
  VekZStorageMemBrowse again(file.data(), uint32_t(file.size()));
  int32_t length = -1;
  VekZTiffExifKodakKDC check;
  EXPECT_NE(0, check.IsValidKDC(&again, &length));
  // The caller owns what Dup returns. The type read through the base class shows that the copy is
  // still a KDC object.
  std::unique_ptr<VekZTiffExif> copy(e.Dup());
  EXPECT_EQ(101, copy->GetObjectType());
}
