// The container: IFD sets, object types and copies, the writer's layouts, the byte-order
// switch, the checks and the direct writes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "TiffTestSupport.h"
#include "VekZIptcRecord.h"
#include "VekZTiffExifWithMakerNote.h"

using tifftest::Bytes;
using tifftest::Ascii;
using tifftest::Short;

namespace {

// Builds containers from small hand-made IFDs, writes them to bytes and reads those back, checking
// counts, offsets, padding and values. IFDWith makes an IFD from a list of tags, Value looks up
// one number in a set that was read back, and LongAt takes an offset straight from the bytes.
// TiffWriterImage fills the inherited IFD0 image members, which gives the writer pixels to place.
// The layout tests add up sizes from CalcWriteBytes to predict offsets, and the direct-write test
// patches a stream with the container that has just written it.
VekZTiffExifIFD IFDWith(std::initializer_list<VekZTiffExifTag> tags) {
  VekZTiffExifIFD ifd;
  for (const auto& t : tags) ifd.InsertTag(t, -2);
  return ifd;
}

// Reads four bytes from position at in the given byte order; the caller must make sure that at + 4
// lies within b, as nothing is checked here.
uint32_t LongAt(const Bytes& b, size_t at, bool big) { return VekZTiffExifBasicFunctions::Cnv_LongToINT32U(&b[at], big); }

// The first value of a tag of an IFD of a set read back from bytes.
int32_t Value(VekZTiffExif& e, int set, int32_t index, uint16_t number) {
  VekZTiffExifTag t;
  // Stays a failure if set is none of 0 (IFD), 1 (Exif) and 3 (Sub IFD).
  int16_t s = -1;
  switch (set) {
    case 0:
      s = e.SearchTag(&t, index, number, nullptr);
      break;
    case 1:
      s = e.SearchExifTag(&t, index, number, nullptr);
      break;
    case 3:
      s = e.SearchSubTag(&t, index, number, nullptr);
      break;
  }
  // Two unlikely numbers tell the failures apart in a test report: -12345 for a tag not found,
  // -12346 for one that gives no unsigned integers.
  if (s != 0) return -12345;
  VekZBuffer<uint32_t> v;
  if (t.GetINT32U(&v) != 0) return -12346;
  return static_cast<int32_t>(v[0]);
}

}  // namespace

TEST(TiffContainer, FreshContainerDefaults) {
  VekZTiffExif e;
  EXPECT_EQ(1, e.IsIndeanBig());
  EXPECT_EQ(1, e.IsTIFF());
  EXPECT_EQ(42, e.GetMagicNumber());
  EXPECT_EQ(0, e.GetTiffHeaderOffset());
  // -1 stands for a position or size not known, since 0 would be a real position.
  EXPECT_EQ(-1, e.GetJpegStartPosition());
  EXPECT_EQ(-1, e.GetExifApp1Position());
  EXPECT_EQ(-1, e.GetExifApp1Size());
  EXPECT_EQ(0, e.IsCustomize());
  for (int32_t n : {e.GetIFDCount(), e.GetExifIFDCount(), e.GetIOIFDCount(), e.GetSubIFDCount(), e.GetGPSIFDCount()})
    EXPECT_EQ(0, n);
  // A missing IFD gives -1, which differs from the 0 of an IFD without tags.
  EXPECT_EQ(-1, e.GetTagCount(0));
  EXPECT_EQ(nullptr, e.GetICCProfile());
}

TEST(TiffContainer, SetOperations) {
  VekZTiffExif e;
  ASSERT_EQ(0, e.InsertIFD(IFDWith({Short(1, 1)}), -1));
  // Index -1 appends and index 0 puts the IFD in front, so the first one moves to index 1.
  ASSERT_EQ(0, e.InsertIFD(IFDWith({Short(2, 2)}), 0));
  EXPECT_EQ(2, Value(e, 0, 0, 2));  // the new one in front
  EXPECT_EQ(1, Value(e, 0, 1, 1));
  // The set holds two IFDs, so index 3 is out of range and refused.
  EXPECT_EQ(-1, e.InsertIFD(VekZTiffExifIFD(), 3));
  ASSERT_EQ(0, e.InsertGPSIFD(IFDWith({Short(1, 1)}), -1));
  // 77 is a marker: a failed look-up must leave the caller's variable as it was, and a successful
  // one overwrites it with the header offset, here 0.
  int32_t header = 77;
  EXPECT_EQ(nullptr, e.GetConstGPSIFDPtr(&header, 1));
  EXPECT_EQ(77, header);
  EXPECT_NE(nullptr, e.GetConstGPSIFDPtr(&header, 0));
  EXPECT_EQ(0, header);
  int32_t v = 99;
  ASSERT_EQ(0, e.InsertExifIFD(IFDWith({Short(5, 5)}), -1));
  // The Exif IFD exists but lacks tag 6, so v must keep its 99.
  EXPECT_EQ(-1, e.SearchExifSingleValue(&v, 0, 6));
  EXPECT_EQ(99, v);
  // 1 means the IFD is there but has no such tag, -1 that there is no IFD of that index.
  EXPECT_EQ(1, e.SearchAndDeleteTag(0, 999));
  EXPECT_EQ(-1, e.SearchAndDeleteTag(5, 999));
  // Succeeds without inserting: tag 5 is already present, and the search below must still give 5,
  // not 9.
  EXPECT_EQ(0, e.InsertIfNoneExifTag(Short(5, 9), 0));
  ASSERT_EQ(0, e.SearchExifSingleValue(&v, 0, 5));
  EXPECT_EQ(5, v);
  EXPECT_EQ(0, e.DeleteGPSIFDAll());
  EXPECT_EQ(0, e.GetGPSIFDCount());
}

TEST(TiffContainer, CountZeroCleanUps) {
  VekZTiffExif e;
  VekZTiffExifIFD exif;
  VekZTiffExifTag zero;  // a tag of count 0, as a file may give
  exif.InsertTag(Short(100, 1), -1);
  exif.InsertTag(zero, -1);
  // Two in a row on purpose: a loop that stepped on after each removal would skip the second.
  exif.InsertTag(zero, -1);
  exif.InsertTag(Ascii(200, "abcd"), -1);
  e.InsertExifIFD(exif, -1);
  // The return value is the number of tags removed; tags 100 and 200 remain.
  EXPECT_EQ(2, e.DeleteExifCountZeroTags(0));
  EXPECT_EQ(2, e.GetExifTagCount(0));
  e.InsertIFD(VekZTiffExifIFD(), -1);
  e.InsertIFD(IFDWith({Short(7, 7)}), -1);
  e.InsertIFD(VekZTiffExifIFD(), -1);
  // The empty IFDs at both ends go, and the middle one moves from index 1 to 0.
  EXPECT_EQ(2, e.DeleteCountZeroIFD());
  EXPECT_EQ(1, e.GetIFDCount());
  EXPECT_EQ(7, Value(e, 0, 0, 7));
}

TEST(TiffContainer, ObjectTypesAndCopies) {
  VekZTiffExifWithMakerNote m;
  EXPECT_EQ(10, m.GetObjectType());
  EXPECT_STREQ("WithMakerNote", m.GetObjectTypeString());
  // Dup gives a plain container even when called on the derived class, so the type falls from 10
  // to 0; the caller owns the result.
  std::unique_ptr<VekZTiffExif> dup(m.Dup());
  ASSERT_TRUE(dup);
  EXPECT_EQ(0, dup->GetObjectType());
  EXPECT_STREQ("Base", dup->GetObjectTypeString());

  VekZTiffExif little;
  little.SetIndeanBig(0);
  little.InsertIFD(IFDWith({Short(274, 6)}), -1);
  // Converting from the base takes its byte order for the maker note as well and starts with no
  // maker note tags.
  VekZTiffExifWithMakerNote converted(little);
  EXPECT_EQ(0, converted.IsMakerNoteIndeanBig());
  EXPECT_EQ(0, converted.GetMakerNoteTagCount());
  EXPECT_EQ(6, Value(converted, 0, 0, 274));

  VekZIptcRecord record;
  VekZBuffer<uint8_t> raw;
  // One IPTC dataset: marker 0x1C, record 2, dataset 5, a length of 3 in two bytes, high byte
  // first, then the text.
  const uint8_t dataset[] = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
  raw.Alloc(8);
  std::memcpy(raw.GetPtr(), dataset, 8);
  record.ReadFrom(raw);
  ASSERT_EQ(0, little.SetIPTCRecord(&record));
  VekZTiffExif copy(little);
  // The getter hands out an object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<VekZIptcRecord> got(copy.GetIPTCRecord());
  ASSERT_TRUE(got);
  EXPECT_EQ(1, got->GetIPTCCount());
  EXPECT_EQ(0, copy.IsIndeanBig());
  little.GetProfile().MakeUpConvertCacheInternal();
  ASSERT_TRUE(little.GetProfile().IsCacheValid());
  VekZTiffExif assigned;
  // The target gets a valid cache of its own first, so the test shows that assignment drops it,
  // beyond merely not copying the source's.
  assigned.GetProfile().MakeUpConvertCacheInternal();
  assigned = little;
  EXPECT_FALSE(assigned.GetProfile().IsCacheValid());  // the copy drops the profile's cache
  EXPECT_FALSE(VekZTiffExif(little).GetProfile().IsCacheValid());
}

TEST(TiffContainer, ProfileResetAndCopy) {
  VekZTiffExif e;
  VekZTiffExifColorProfile p;
  p.SetEnvironment(1.8, 4095, nullptr, 1, 2, 3, 4);
  _VEKZMATRIX3 m = p.GetFrontMatrix();
  // Changes one element, so the front matrix differs from the one the environment gave.
  m.v[0].y = 0.25;
  ASSERT_EQ(0, p.SetFrontAfterMatrix(&m, nullptr));
  ASSERT_EQ(0, p.SetAfterGamma(2.0));
  ASSERT_EQ(0, p.SetLinearSaturation(1.5));
  ASSERT_EQ(0, e.SetProfile(&p));
  EXPECT_EQ(4095, e.GetProfile().m_PointxMax);
  EXPECT_EQ(1, e.GetProfile().m_FrontMatrixEnable);
  // Expected to be on although SetFrontAfterMatrix got a front matrix only.
  EXPECT_EQ(1, e.GetProfile().m_AfterMatrixEnable);
  EXPECT_EQ(1, e.GetProfile().m_AfterGammaEnable);
  EXPECT_EQ(1, e.GetProfile().m_LinearEnable);
  // Without a profile every stage is reset; the environment stays.
  ASSERT_EQ(0, e.SetProfile(nullptr));
  EXPECT_EQ(0, e.GetProfile().m_FrontMatrixEnable);
  EXPECT_EQ(0, e.GetProfile().m_AfterMatrixEnable);
  EXPECT_EQ(0, e.GetProfile().m_AfterGammaEnable);
  EXPECT_EQ(0, e.GetProfile().m_LinearEnable);
  EXPECT_EQ(4095, e.GetProfile().m_PointxMax);
}

TEST(TiffContainer, ByteOrderSwitchTurnsUnicodeComments) {
  // One Exif tag 37510 with its bytes before and after the switch. The first eight bytes name the
  // character code, and only text under UNICODE is turned. In the first case five text bytes
  // follow: a 0 b 0 c becomes 0 a 0 b c, the last byte having no partner.
  struct Case {
    const char* why;
    std::vector<uint8_t> comment;
    uint8_t to;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"turned in pairs, odd last byte kept",
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0, 'b', 0, 'c'},
       0,
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0, 'a', 0, 'b', 'c'}},
      {"same order: unchanged",
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0},
       1,
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0}},
      {"nine bytes: unchanged",
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a'},
       0,
       {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a'}},
      {"ASCII comment: unchanged",
       {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'a', 'b'},
       0,
       {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'a', 'b'}},
  };
  for (const auto& c : cases) {
    VekZTiffExif e;
    VekZTiffExifTag t;
    t.SetUNDEFINED(37510, c.comment.data(), static_cast<int32_t>(c.comment.size()));
    e.InsertIFD(VekZTiffExifIFD(), -1);
    e.InsertExifIFD(IFDWith({t}), -1);
    // A fresh container is big-endian, so 1 is no change and 0 triggers the conversion of the
    // stored bytes.
    ASSERT_EQ(0, e.SetIndeanBig(c.to));
    EXPECT_EQ(c.to, e.IsIndeanBig());
    ASSERT_EQ(0, e.SearchExifTag(&t, 0, 37510, nullptr));
    EXPECT_EQ(c.expected, std::vector<uint8_t>(t.GetValuePtr(), t.GetValuePtr() + t.GetValueBytes())) << c.why;
  }
}

// Four bytes decide: the order mark twice, then 42 in that order. Three bytes are too few, 4D 4D
// 2A 00 has 42 the wrong way round, and another number than 42 is refused.
TEST(TiffContainer, PreCheck) {
  struct Case {
    std::vector<uint8_t> bytes;
    int16_t status;
  } cases[] = {{{0x49, 0x49, 0x2A}, -1},
               {{0x49, 0x49, 0x2A, 0x00}, 0},
               {{0x4D, 0x4D, 0x00, 0x2A}, 0},
               {{0x4D, 0x4D, 0x2A, 0x00}, -1},
               {{0x49, 0x49, 0x55, 0x00}, -1}};
  for (const auto& c : cases) {
    VekZBuffer<uint8_t> b;
    b.Alloc(static_cast<int32_t>(c.bytes.size()));
    std::memcpy(b.GetPtr(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.status, VekZTiffExif::PreCheckTIFF(b));
  }
}

// --- writer layouts ---

TEST(TiffWriter, EmptyContainerWritesTheHeaderOnly) {
  for (uint8_t big : {0, 1}) {
    VekZTiffExif e;
    e.SetIndeanBig(big);
    // Two bytes of order mark, two for the number 42 and four for the offset of the first IFD,
    // which is 0 as there is none.
    EXPECT_EQ(8, e.CalcWriteBytes());
    Bytes b = tifftest::WriteBytes(&e);
    ASSERT_EQ(8u, b.size());
    EXPECT_EQ(big ? 'M' : 'I', b[0]);
    EXPECT_EQ(0u, LongAt(b, 4, big));
  }
}

TEST(TiffWriter, OneIfdDropsStalePointerTags) {
  VekZTiffExif e;
  VekZTiffExifTag p;
  // 999 stands for an offset left from some earlier file. The container has no Exif, GPS or Sub
  // IFD and no ICC profile, so the writer must leave out tags 34665, 34853, 330 and 34675 instead
  // of pointing at nothing.
  p.SetLONG(34665, 999u);
  VekZTiffExifIFD ifd0 = IFDWith({Short(274, 1), p});
  p.SetLONG(34853, 999u);
  ifd0.InsertTag(p, -2);
  p.SetLONG(330, 999u);
  ifd0.InsertTag(p, -2);
  p.SetUNDEFINED(34675, "abcd", 4);
  ifd0.InsertTag(p, -2);
  e.InsertIFD(ifd0, -1);
  Bytes b = tifftest::WriteBytes(&e);
  ASSERT_EQ(static_cast<size_t>(e.CalcWriteBytes()), b.size());
  // Header 8, entry count 2, one entry of 12 and the next-IFD offset of 4 make 26 bytes; the SHORT
  // value of tag 274 fits inside its entry.
  EXPECT_EQ(8u + 2 + 12 + 4, b.size());
  EXPECT_EQ(0u, LongAt(b, 8 + 2 + 12, true));  // next 0
  VekZTiffExif back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  EXPECT_EQ(1, back.GetTagCount(0));
}

// exif, interop and gps are 0 or 1 and are compared directly with the counts read back; sub is the
// number of Sub IFDs to insert.
struct WriterLayoutCase {
  const char* name;
  int exif, interop, gps, sub;
  bool screennail;
};

class TiffWriterLayout : public ::testing::TestWithParam<WriterLayoutCase> {};

// The group of IFD0 in order: Exif, Interop, GPS, Sub IFDs; every pointer names the IFD
// that follows, and a second write gives the same bytes.
TEST_P(TiffWriterLayout, PointersNameTheWrittenIfds) {
  const WriterLayoutCase& c = GetParam();
  for (uint8_t big : {0, 1}) {
    VekZTiffExif e;
    e.SetIndeanBig(big);
    e.InsertIFD(IFDWith({Short(256, 16), Ascii(305, "writer test")}), -1);
    if (c.exif) e.InsertExifIFD(IFDWith({Ascii(36867, "2026:01:01 00:00:00")}), -1);
    if (c.interop) e.InsertIOIFD(IFDWith({Ascii(1, "R98")}), -1);
    if (c.gps) e.InsertGPSIFD(IFDWith({Ascii(1, "N")}), -1);
    for (int i = 0; i < c.sub; ++i) e.InsertSubIFD(IFDWith({Short(254, static_cast<uint16_t>(i)), Short(256, 8)}), -1);
    VekZBuffer<uint8_t> screennail;
    if (c.screennail) {
      // Five bytes, an odd length, so that the padding after the screennail is tested too.
      screennail.Alloc(5);
      std::memcpy(screennail.GetPtr(), "\xFF\xD8xy\xD9", 5);
      e.SetScreennailForDNG(1, screennail, VekZTiffExifIFD());
    }
    const int32_t size = e.CalcWriteBytes();
    Bytes b = tifftest::WriteBytes(&e);
    ASSERT_EQ(static_cast<size_t>(size), b.size()) << c.name;
    // Writing must not leave anything in the container that alters the next write.
    EXPECT_EQ(b, tifftest::WriteBytes(&e)) << c.name;
    VekZTiffExif back;
    ASSERT_EQ(0, tifftest::ReadBytes(&back, b)) << c.name;
    EXPECT_EQ(c.exif, back.GetExifIFDCount());
    // The pointer to the Interop IFD lies in the Exif IFD; without an Exif IFD it has no place,
    // and the Interop IFD is not written.
    EXPECT_EQ(c.exif && c.interop ? 1 : 0, back.GetIOIFDCount()) << c.name;
    EXPECT_EQ(c.gps, back.GetGPSIFDCount());
    // More than one Sub IFD is written only with a screennail: two inserted give one without it
    // and two with it.
    const int subWritten = c.sub == 0 ? 0 : (c.sub > 1 && c.screennail ? 2 : 1);
    EXPECT_EQ(subWritten, back.GetSubIFDCount()) << c.name;
    VekZTiffExifTag t;
    if (c.sub) {
      ASSERT_EQ(0, back.SearchTag(&t, 0, 330, nullptr));
      EXPECT_EQ(static_cast<uint32_t>(subWritten), t.GetCount());
    }
    if (c.exif && !c.interop) {
      // Without an Interop IFD the Exif IFD must not carry a pointer to one.
      EXPECT_NE(0, back.SearchExifTag(&t, 0, 40965, nullptr));
    // The IFDs of the group follow each other in the order Exif, Interop, GPS, Sub.
    }
    // The expected offset of the next IFD: it starts behind the 8-byte header and IFD0 and grows
    // by the size of each IFD that was written.
    int32_t at = 8 + e.GetConstIFDPtr(nullptr, 0)->CalcWriteBytes();
    if (c.exif) {
      EXPECT_EQ(at, Value(back, 0, 0, 34665));
      VekZTiffExifIFD x;
      e.GetExifIFD(&x, 0);
      at += x.CalcWriteBytes();
      // Nested under the Exif case, since an Interop IFD without one takes no room in the file.
      if (c.interop) {
        e.GetIOIFD(&x, 0);
        at += x.CalcWriteBytes();
      }
    }
    if (c.gps) {
      int32_t g = 0;
      back.SearchSingleValue(&g, 0, 34853);
      EXPECT_EQ(at, g) << c.name;
      at += e.GetConstGPSIFDPtr(nullptr, 0)->CalcWriteBytes();
    }
    if (c.sub) {
      ASSERT_EQ(0, back.SearchTag(&t, 0, 330, nullptr));
      VekZBuffer<uint32_t> offsets;
      t.GetLONG(&offsets);
      // Tag 330 holds one offset for each Sub IFD written, the first directly behind the IFDs
      // counted so far.
      EXPECT_EQ(static_cast<uint32_t>(at), offsets[0]) << c.name;
      if (subWritten == 2) {
        const int32_t sub0 = e.GetConstSubIFDPtr(nullptr, 0)->CalcWriteBytes();
        const int32_t sub1 = e.GetConstSubIFDPtr(nullptr, 1)->CalcWriteBytes();
        EXPECT_EQ(static_cast<uint32_t>(at + sub0), offsets[1]);
        // The screennail follows Sub IFD 1, which points at it.
        const int32_t strip = Value(back, 3, 1, 273);
        EXPECT_EQ(at + sub0 + sub1, strip);
        // Stops the test before the comparison would read past the end of b.
        ASSERT_LE(static_cast<size_t>(strip) + 5, b.size());
        EXPECT_EQ(0, std::memcmp(&b[static_cast<size_t>(strip)], screennail.GetPtr(), 5));
        EXPECT_EQ(0, b.size() % 2);  // odd screennail padded
      }
    }
  }
}

// The last argument takes the test name from the case; googletest wants such names unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Groups, TiffWriterLayout,
                         ::testing::Values(WriterLayoutCase{"ifd0_only", 0, 0, 0, 0, false},
                                           WriterLayoutCase{"exif_without_interop", 1, 0, 1, 0, false},
                                           WriterLayoutCase{"exif_interop_gps", 1, 1, 1, 0, false},
                                           WriterLayoutCase{"interop_without_exif", 0, 1, 0, 0, false},
                                           WriterLayoutCase{"one_sub", 1, 0, 1, 1, false},
                                           WriterLayoutCase{"two_sub_without_screennail", 0, 0, 0, 2, false},
                                           WriterLayoutCase{"two_sub_with_screennail", 1, 1, 1, 2, true}),
                         [](const ::testing::TestParamInfo<WriterLayoutCase>& i) { return std::string(i.param.name); });

TEST(TiffWriter, UncompressedThumbnailStrips) {
  VekZTiffExif e;
  e.InsertIFD(IFDWith({Short(256, 16)}), -1);
  VekZBuffer<uint8_t> thumb;
  thumb.Alloc(160 * 120 * 3);
  // A pattern that changes from byte to byte, so a shifted or swapped strip shows up in the
  // comparison at the end.
  for (int32_t i = 0; i < thumb.GetCount(); ++i) thumb[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(0, e.SetIFD1UncompressedImage(&thumb, 160, 120, -1, -1));
  Bytes b = tifftest::WriteBytes(&e);
  ASSERT_FALSE(b.empty());
  VekZTiffExif back;
  back.SetCustomize(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  VekZBuffer<uint32_t> strips;
  ASSERT_EQ(0, back.GetStripOffsets(&strips, 1));
  // One strip for each of the 120 rows; their offsets lie 160 * 3 = 480 bytes apart, so the rows
  // are stored without gaps.
  ASSERT_EQ(120, strips.GetCount());
  for (int32_t k = 1; k < 120; ++k) EXPECT_EQ(480u, strips[k] - strips[k - 1]);
  VekZBuffer<uint8_t> got;
  int32_t w = 0, h = 0;
  ASSERT_EQ(0, back.GetIFD1UncompressedImage(&got, &w, &h));
  EXPECT_EQ(160, w);
  EXPECT_EQ(120, h);
  EXPECT_EQ(0, std::memcmp(got.GetPtr(), thumb.GetPtr(), static_cast<size_t>(thumb.GetCount())));
}

// An odd-length JPEG thumbnail is followed by a zero byte, so the IFD after it starts on an
// even offset and CalcWriteBytes counts the byte.
TEST(TiffWriter, OddThumbnailIsPaddedBeforeTheNextIfd) {
  VekZTiffExif e;
  e.InsertIFD(IFDWith({Short(256, 16)}), -1);
  VekZBuffer<uint8_t> thumb;
  thumb.Alloc(7);
  std::memcpy(thumb.GetPtr(), "\xFF\xD8\x01\x02\x03\xFF\xD9", 7);
  ASSERT_EQ(0, e.SetIFD1JpegImage(&thumb, 72, 72));
  e.InsertIFD(IFDWith({Short(256, 4)}), -1);  // IFD2 after the thumbnail
  // Taken before writing, to show that the forecast already includes the padding byte.
  const int32_t size = e.CalcWriteBytes();
  Bytes b = tifftest::WriteBytes(&e);
  ASSERT_EQ(static_cast<size_t>(size), b.size());
  VekZTiffExif back;
  back.SetCustomize(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  // IFD0, the IFD1 made for the thumbnail, and the one inserted after it.
  ASSERT_EQ(3, back.GetIFDCount());
  EXPECT_EQ(0, back.GetConstIFDPtr(nullptr, 2)->GetIFDOffset() % 2);
  const int32_t at = back.GetJpegInterchangeFormat(1);
  EXPECT_EQ(7, back.GetJpegInterchangeFormatLength(1));
  // The seven data bytes end at at + 6, so at + 7 is the padding; the stored length stays 7 and
  // does not count it.
  EXPECT_EQ(0, b[static_cast<size_t>(at) + 7]);
  VekZBuffer<uint8_t> got;
  ASSERT_EQ(0, back.GetIFD1JpegImage(&got));
  EXPECT_EQ(7, got.GetCount());
}

// Gives the tests a way to set the image that the writer places behind IFD0 and its group. No
// strip offsets are inserted here; the tests read back those the writer made.
class TiffWriterImage : public VekZTiffExif {
 public:
  using VekZTiffExif::operator=;
  // The IFD0 image members as the DNG derivation fills them.
  void SetImage(bool jpeg, int32_t width, int32_t rows, const VekZBuffer<uint8_t>& bytes) {
    m_bWriteIFD0Image = 1;
    m_bIFD0ImageJpeg = jpeg;
    m_IFD0ImageWidth = width;
    m_IFD0ImageRows = rows;
    m_IFD0Image = bytes;
  }
};

TEST(TiffWriter, Ifd0ImageFollowsItsGroup) {
  TiffWriterImage e;
  e.InsertIFD(IFDWith({Short(256, 3)}), -1);
  e.InsertExifIFD(IFDWith({Ascii(36867, "2026:01:01 00:00:00")}), -1);
  e.InsertIFD(IFDWith({Short(256, 1)}), -1);
  VekZBuffer<uint8_t> pixels;
  // Two rows of three pixels at three bytes each, matching the width and rows passed to SetImage.
  pixels.Alloc(9 * 2);
  for (int32_t i = 0; i < 18; ++i) pixels[i] = static_cast<uint8_t>(i + 1);
  e.SetImage(false, 3, 2, pixels);
  Bytes b = tifftest::WriteBytes(&e);
  VekZTiffExif back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  VekZBuffer<uint32_t> strips;
  ASSERT_EQ(0, back.GetStripOffsets(&strips, 0));
  ASSERT_EQ(2, strips.GetCount());
  // One strip a row, 9 bytes apart. The pixel bytes count up from 1, so the first strip begins
  // with 1 and the second with 10.
  EXPECT_EQ(9u, strips[1] - strips[0]);
  EXPECT_EQ(1, b[strips[0]]);
  EXPECT_EQ(10, b[strips[1]]);
  // IFD1 follows the image, padded to an even offset.
  EXPECT_EQ(static_cast<int32_t>(strips[0] + 18), back.GetConstIFDPtr(nullptr, 1)->GetIFDOffset());
}

TEST(TiffWriter, IptcAndIccBecomeIfd0Tags) {
  VekZTiffExif e;
  e.InsertIFD(IFDWith({Short(256, 3)}), -1);
  VekZIptcRecord record;
  VekZBuffer<uint8_t> raw;
  // Five bytes of dataset header and five of text make 10, which is no multiple of four.
  const uint8_t dataset[] = {0x1C, 2, 120, 0, 5, 'h', 'e', 'l', 'l', 'o'};
  raw.Alloc(10);
  std::memcpy(raw.GetPtr(), dataset, 10);
  record.ReadFrom(raw);
  e.SetIPTCRecord(&record);
  // Asks for the record as LONG units instead of bytes.
  e.SetIPTCRecordLONG(1);
  e.SetICCProfile("iccbytes", 8);
  Bytes b = tifftest::WriteBytes(&e);
  VekZTiffExif back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  VekZTiffExifTag t;
  ASSERT_EQ(0, back.SearchTag(&t, 0, 33723, nullptr));
  EXPECT_EQ(VekZTiffExifTypeDefine::FT_LONG, t.GetFieldType());
  // 10 bytes rounded up to whole LONGs are 12, hence a count of 3; the comparison below covers
  // only the 10 real bytes, which must keep their order.
  EXPECT_EQ(3u, t.GetCount());
  EXPECT_EQ(0, std::memcmp(t.GetValuePtr(), dataset, 10));
  EXPECT_EQ(1, back.IsIPTCRecordLONG());
  ASSERT_NE(nullptr, back.GetICCProfile());
  EXPECT_EQ(8, back.GetICCProfile()->GetCount());
  // Clearing the profile must also take the tag out of the next file, although the same container
  // wrote it before.
  e.SetICCProfile(nullptr, 0);
  b = tifftest::WriteBytes(&e);
  VekZTiffExif again;
  ASSERT_EQ(0, tifftest::ReadBytes(&again, b));
  EXPECT_NE(0, again.SearchTag(&t, 0, 34675, nullptr));
}

// --- checks and direct writes ---

TEST(TiffContainer, IsValidTiffAndTheValidLength) {
  TiffWriterImage e;
  VekZTiffExifIFD ifd0;
  const uint16_t bits[3] = {8, 8, 8};
  VekZTiffExifTag t;
  t.SetSHORT(258, bits, 3);
  ifd0 = IFDWith(
      {Short(256, 3), Short(257, 2), t, Short(259, 1), Short(262, 2), Short(277, 3), Short(278, 1), Short(296, 2)});
  // Three pixels of three 8-bit samples are 9 bytes a row, and with one row a strip (tag 278) two
  // rows need two counts.
  const uint32_t counts[2] = {9, 9};
  t.SetLONG(279, counts, 2);
  ifd0.InsertTag(t, -2);
  t.SetRATIONAL(282, 72, 1);
  ifd0.InsertTag(t, -2);
  t.SetRATIONAL(283, 72, 1);
  ifd0.InsertTag(t, -2);
  e.InsertIFD(ifd0, -1);
  VekZBuffer<uint8_t> pixels;
  // The two counts ask for 18 bytes, so the byte that pads the odd image completes the second
  // strip, and the valid length equals the file size.
  pixels.Alloc(17);  // an odd length
  std::memset(pixels.GetPtr(), 0x80, 17);
  e.SetImage(false, 3, 2, pixels);
  Bytes b = tifftest::WriteBytes(&e);
  VekZTiffExif check;
  VekZStorageMemBrowse s(b.data(), static_cast<uint32_t>(b.size()));
  int32_t length = 0;
  ASSERT_EQ(0, check.IsValidTIFF(&s, &length));
  EXPECT_EQ(static_cast<int32_t>(b.size()), length);
  // Cut short by one byte: never whole.
  Bytes cut(b.begin(), b.end() - 2);
  VekZStorageMemBrowse c(cut.data(), static_cast<uint32_t>(cut.size()));
  // -7 is a marker: a failed check must not touch the length.
  length = -7;
  EXPECT_NE(0, check.IsValidTIFF(&c, &length));
  EXPECT_EQ(-7, length);
}

TEST(TiffContainer, DirectWritePatchesOnlyTheDescribedStream) {
  VekZTiffExif e;
  e.InsertIFD(IFDWith({Short(274, 1), Ascii(305, "software 1.0")}), -1);
  e.InsertExifIFD(IFDWith({Ascii(36867, "2026:01:01 00:00:00")}), -1);
  // After this write the container knows where its tags lie in the stream, which the direct writes
  // below depend on.
  Bytes b = tifftest::WriteBytes(&e);
  VekZStorageMemoryWrite s;
  // Write takes the length by address, so n is set anew before each call.
  int32_t n = static_cast<int32_t>(b.size());
  s.Write(b.data(), &n);

  // Same type and count: patched in place, the object follows.
  VekZTiffExifTag soft = Ascii(305, "software 2.0");
  ASSERT_EQ(0, e.DirectWriteTag(&s, soft, 0));
  VekZTiffExif back;
  {
    Bytes now(s.GetPointer(), s.GetPointer() + s.GetLength());
    ASSERT_EQ(0, tifftest::ReadBytes(&back, now));
  }
  EXPECT_STREQ("software 2.0", back.GetConstIFDPtr(nullptr, 0)->GetSoftware());
  // The object must change along with the stream: the next direct write compares its stored value
  // with the bytes in place.
  EXPECT_STREQ("software 2.0", e.GetConstIFDPtr(nullptr, 0)->GetSoftware());
  ASSERT_EQ(0, e.DirectWriteExifTag(&s, Ascii(36867, "2027:02:02 11:11:11"), 0));

  // Taken after the two accepted patches; the refused calls below must leave the stream equal to
  // it.
  const Bytes before(s.GetPointer(), s.GetPointer() + s.GetLength());
  // Another count: refused, nothing written.
  EXPECT_EQ(-1, e.DirectWriteTag(&s, Ascii(305, "other"), 0));
  // Another stream (here the same bytes shifted): the place does not hold the stored value.
  VekZStorageMemoryWrite other;
  // Six bytes in front move everything, so the recorded place holds other bytes than the stored
  // text.
  Bytes shifted(6, 0);
  shifted.insert(shifted.end(), before.begin(), before.end());
  n = static_cast<int32_t>(shifted.size());
  other.Write(shifted.data(), &n);
  EXPECT_EQ(-1, e.DirectWriteTag(&other, Ascii(305, "software 3.0"), 0));
  EXPECT_EQ(shifted, Bytes(other.GetPointer(), other.GetPointer() + other.GetLength()));
  // A stream too short for the place.
  VekZStorageMemoryWrite tiny;
  // Twenty bytes end inside IFD0. The text is too long for the 4-byte field of its entry and so
  // lies further on, past the end of this stream.
  n = 20;
  tiny.Write(before.data(), &n);
  EXPECT_EQ(-1, e.DirectWriteTag(&tiny, Ascii(305, "software 3.0"), 0));
  // The refused write must not lengthen the stream either.
  EXPECT_EQ(20, tiny.GetLength());
  EXPECT_EQ(before, Bytes(s.GetPointer(), s.GetPointer() + s.GetLength()));
}

TEST(TiffContainer, ObjectTypeTexts) {
  // Overrides the virtual type code, so the base's text look-up can be tried with any number
  // without an object of the real type.
  class Typed : public VekZTiffExif {
   public:
    using VekZTiffExif::operator=;
    explicit Typed(int32_t code) : m_Code(code) {}
    int32_t GetObjectType() const override { return m_Code; }
    int32_t m_Code;
  };
  // Codes with no text of their own, between the known ones or outside them, must give UNKNOWN.
  const std::pair<int32_t, const char*> rows[] = {
      {0, "Base"},        {10, "WithMakerNote"}, {20, "Olympus"},    {30, "Velmor"},   {40, "Mamiya"},
      {50, "Nikon"},      {60, "Minolta"},       {70, "Fuji"},       {80, "Canon"},    {90, "Epson"},
      {100, "Kodak"},     {101, "UNKNOWN"},      {110, "Panasonic"}, {120, "Sony"},    {121, "Sony ARW"},
      {122, "Phase One"}, {130, "UNKNOWN"},      {140, "UNKNOWN"},   {150, "UNKNOWN"}, {160, "UNKNOWN"},
      {300, "VEK"},       {7, "UNKNOWN"}};
  for (const auto& r : rows) EXPECT_STREQ(r.second, Typed(r.first).GetObjectTypeString()) << r.first;
}

TEST(TiffContainer, XmpFromTheJpegOrFromTag700) {
  VekZTiffExif e;
  VekZBuffer<uint8_t> out;
  EXPECT_EQ(-1, e.GetXMPMetadata(&out));  // no packet, no IFD0
  VekZTiffExifTag t;
  // UNDEFINED holds the same kind of bytes, but tag 700 is taken only as BYTE; line by line the
  // test goes from no source to the preferred one.
  t.SetUNDEFINED(700, "<x/>", 4);
  e.InsertIFD(IFDWith({t}), -1);
  EXPECT_EQ(-1, e.GetXMPMetadata(&out));  // tag 700 of another type than BYTE
  const uint8_t packet[] = {'<', 'y', '/', '>'};
  t.SetBYTE(700, packet, 4);
  e.InsertOrReplaceTag(t, 0);
  ASSERT_EQ(0, e.GetXMPMetadata(&out));
  EXPECT_EQ(0, std::memcmp(out.GetPtr(), "<y/>", 4));
  VekZBuffer<uint8_t> jpegPacket;
  jpegPacket.Alloc(3);
  std::memcpy(jpegPacket.GetPtr(), "<z>", 3);
  // A packet set on the container wins over tag 700: the result has 3 bytes, not the 4 of the tag.
  e.SetXMPMetadata(&jpegPacket);
  ASSERT_EQ(0, e.GetXMPMetadata(&out));
  EXPECT_EQ(3, out.GetCount());
}

// What makes a stream a plain TIFF image as this library writes one.
TEST(TiffContainer, IsValidTiffStructure) {
  // A case departs from a valid file in at most one point: tags to add or replace in IFD0, tag
  // numbers to remove, or an Exif IFD without tag 40960. The first case changes nothing and must
  // pass, so a failure in another row comes from its own change.
  struct Case {
    const char* why;
    std::vector<VekZTiffExifTag> ifd0Extra;
    std::vector<uint16_t> ifd0Drop;
    bool exifWithout40960;
    int16_t status;
  };
  const uint16_t bits12[3] = {12, 12, 12};
  VekZTiffExifTag bits;
  bits.SetSHORT(258, bits12, 3);
  VekZTiffExifTag jpeg;
  // The mere presence of a JPEG pointer rules out a plain image; the offset 8 is only a filler.
  jpeg.SetLONG(513, 8u);
  const Case cases[] = {
      {"as written", {}, {}, false, 0},
      {"a JPEG pointer", {jpeg}, {}, false, -1},
      {"no resolution unit", {}, {296}, false, -1},
      {"12 bits", {bits}, {}, false, -1},
      {"Exif without FlashpixVersion", {}, {}, true, -1},
  };
  for (const Case& c : cases) {
    TiffWriterImage e;
    const uint16_t eight[3] = {8, 8, 8};
    VekZTiffExifTag t;
    VekZTiffExifIFD ifd0 = IFDWith(
        {Short(256, 3), Short(257, 2), Short(259, 1), Short(262, 2), Short(277, 3), Short(278, 1), Short(296, 2)});
    t.SetSHORT(258, eight, 3);
    ifd0.InsertTag(t, -2);
    const uint32_t counts[2] = {9, 9};
    t.SetLONG(279, counts, 2);
    ifd0.InsertTag(t, -2);
    t.SetRATIONAL(282, 72, 1);
    ifd0.InsertTag(t, -2);
    t.SetRATIONAL(283, 72, 1);
    ifd0.InsertTag(t, -2);
    // Replaces as well as adds: the 12-bit tag takes the place of the 8-bit one, so tag 258 does
    // not occur twice.
    for (const auto& x : c.ifd0Extra) ifd0.InsertOrReplaceTag(x);
    for (uint16_t n : c.ifd0Drop) ifd0.SearchAndDeleteTag(n);
    e.InsertIFD(ifd0, -1);
    VekZTiffExifIFD exif;
    exif.InsertTag(Ascii(36864, "023"), -2);
    exif.InsertTag(Short(40961, 1), -2);
    if (!c.exifWithout40960) exif.InsertTag(Ascii(40960, "010"), -2);
    e.InsertExifIFD(exif, -1);
    VekZBuffer<uint8_t> pixels;
    // 18 bytes are exactly the two strips of 9 declared in tag 279.
    pixels.Alloc(18);
    std::memset(pixels.GetPtr(), 1, 18);
    e.SetImage(false, 3, 2, pixels);
    Bytes b = tifftest::WriteBytes(&e);
    VekZTiffExif check;
    VekZStorageMemBrowse s(b.data(), static_cast<uint32_t>(b.size()));
    int32_t length = 0;
    EXPECT_EQ(c.status, check.IsValidTIFF(&s, &length)) << c.why;
  }
}
