// Writing maker notes: a brand's header before the maker-note IFD, offsets counted from the
// TIFF header or from the maker note's own origin, the two writing passes, reading back,
// and what exiftool says of the offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TiffTestSupport.h"
#include "VekZTiffExifWithMakerNote.h"
#include "TestFiles.h"

using tifftest::Ascii;
using tifftest::Bytes;
using tifftest::Rational;
using tifftest::Tag;

namespace {

// A 6-byte header "VEKZ", 0, 0 and the base origin (offsets from the TIFF header).
class SixByteBrand : public VekZTiffExifWithMakerNote {
 public:
  using VekZTiffExifWithMakerNote::operator=;
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override {
    return count >= 8 && std::memcmp(bytes, "VEKZ\0\0", 6) == 0 ? 6 : -1;
  }
  int32_t GetMakerNoteHeaderBytes() const override { return 6; }
  int16_t MakeMakerNoteHeader(void* out) const override {
    std::memcpy(out, "VEKZ\0\0", 6);
    return 0;
  }
};

// A 12-byte header "OWNB", the byte order ("MM" or "II"), 6 zero bytes; offsets count from
// the first byte of the maker note.
class OwnOriginBrand : public VekZTiffExifWithMakerNote {
 public:
  using VekZTiffExifWithMakerNote::operator=;
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (count < 14 || std::memcmp(b, "OWNB", 4) != 0) return -1;
    m_bMakerNoteIndeanBig = b[4] == 'M' ? 1 : 0;
    return 12;
  }
  int32_t GetMakerNoteHeaderBytes() const override { return 12; }
  int16_t MakeMakerNoteHeader(void* out) const override {
    uint8_t h[12] = {'O', 'W', 'N', 'B', 'I', 'I', 0, 0, 0, 0, 0, 0};
    if (IsMakerNoteIndeanBig()) h[4] = h[5] = 'M';
    std::memcpy(out, h, 12);
    return 0;
  }
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override {
    return headerOffset + valueOffset;
  }
};

// IFD0 and an Exif IFD of a small picture, in either byte order.
template <class Brand>
void Fill(Brand* e, bool big) {
  VekZTiffExifIFD ifd0;
  for (auto t : {Ascii(271, "Vekz"), Ascii(272, "Z41R"), Tag(274, 1), Rational(282, 72, 1), Rational(283, 72, 1),
                 Tag(296, 2)})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  for (auto t : {tifftest::Undefined(36864, "0231", 4), Rational(33434, 1, 125), Tag(34855, 200)})
    exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  e->SetIndeanBig(big ? 1 : 0);
}

// Maker-note tags with values in the entry and out of line.
template <class Brand>
void FillMakerNote(Brand* e) {
  e->InsertOrReplaceMakerNoteTag(Tag(1, 7), 0);
  e->InsertOrReplaceMakerNoteTag(Ascii(2, "serial 0123456789"), 0);
  e->InsertOrReplaceMakerNoteTag(Rational(3, 10, 3), 0);
  e->InsertOrReplaceMakerNoteTag(tifftest::Long(4, 0x01020304u), 0);
}

std::string Describe(const VekZTiffExifTag& t) {
  return std::to_string(t.GetTagNo()) + "/" + std::to_string(t.GetFieldType()) + "/" + std::to_string(t.GetCount()) +
         "/" + std::string(reinterpret_cast<const char*>(t.GetValuePtr()), static_cast<size_t>(t.GetValueBytes()));
}

template <class Brand>
std::vector<std::string> MakerNoteTags(const Brand& e) {
  std::vector<std::string> v;
  VekZTiffExifTag t;
  for (int32_t i = 0; i < e.GetMakerNoteTagCount(); ++i)
    if (e.GetMakerNoteTag(&t, i) == 0) v.push_back(Describe(t));
  return v;
}

template <class Brand>
void RoundTrip(bool big, const char* what) {
  Brand e;
  Fill(&e, big);
  FillMakerNote(&e);
  int16_t status = -1;
  const Bytes written = tifftest::WriteBytes(&e, &status);
  ASSERT_EQ(0, status) << what;
  // Writing twice gives the same bytes.
  EXPECT_EQ(written, tifftest::WriteBytes(&e)) << what;
  Brand back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, written)) << what;
  EXPECT_EQ(big ? 1 : 0, back.IsMakerNoteIndeanBig()) << what;
  EXPECT_EQ(MakerNoteTags(e), MakerNoteTags(back)) << what;
  EXPECT_EQ(4, back.GetMakerNoteTagCount()) << what;
  // Read strictly from the bytes alone: the maker note's IFD lies where its header says.
  VekZTiffExifTag note;
  ASSERT_EQ(0, back.SearchExifTag(&note, 0, 37500, nullptr));
  EXPECT_EQ(std::string(what), std::string(reinterpret_cast<const char*>(note.GetValuePtr()), 4));
}

}  // namespace

TEST(TiffMakerNote, WrittenMakerNotesReadBackEqual) {
  for (bool big : {true, false}) {
    RoundTrip<SixByteBrand>(big, "VEKZ");
    RoundTrip<OwnOriginBrand>(big, "OWNB");
  }
}

// The value of tag 2 (out of line) lies at the offset written in its entry, counted from
// the origin the brand names.
TEST(TiffMakerNote, OffsetsCountFromTheBrandsOrigin) {
  struct Case {
    bool own;
    int32_t header;
  } cases[] = {{false, 6}, {true, 12}};
  for (const Case& c : cases) {
    std::unique_ptr<VekZTiffExifWithMakerNote> e;
    if (c.own)
      e = std::make_unique<OwnOriginBrand>();
    else
      e = std::make_unique<SixByteBrand>();
    Fill(e.get(), false);
    e->InsertOrReplaceMakerNoteTag(Ascii(2, "serial 0123456789"), 0);
    const Bytes w = tifftest::WriteBytes(e.get());
    ASSERT_FALSE(w.empty());
    VekZTiffExifTag note;
    ASSERT_EQ(0, e->SearchExifTag(&note, 0, 37500, nullptr));
    const uint32_t v = note.GetValueOffset();
    EXPECT_EQ(static_cast<int32_t>(c.own ? v : 0), e->GetMakerNoteOrigin());
    // One entry: count 1, then tag 2 ASCII 18 at the offset of its value.
    const size_t ifd = v + static_cast<size_t>(c.header);
    ASSERT_LT(ifd + 14, w.size());
    EXPECT_EQ(1, w[ifd]);
    uint32_t offset = 0;
    std::memcpy(&offset, &w[ifd + 2 + 8], 4);  // little-endian host and file
    const size_t at = (c.own ? v : 0) + offset;
    ASSERT_LE(at + 18, w.size());
    EXPECT_EQ(0, std::memcmp(&w[at], "serial 0123456789", 18)) << c.header;
    EXPECT_EQ(ifd + 2 + 12 + 4, c.own ? v + offset : offset) << c.header;
  }
}

TEST(TiffMakerNote, EmptyMakerNoteWritesThePlainContainer) {
  SixByteBrand e;
  Fill(&e, true);
  VekZTiffExifTag stale;
  stale.SetUNDEFINED(37500, "VEKZ\0\0xx", 8);
  e.InsertOrReplaceExifTag(stale, 0);
  VekZTiffExif plain;
  Fill(&plain, true);
  const Bytes w = tifftest::WriteBytes(&e);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(tifftest::WriteBytes(&plain), w);
  EXPECT_EQ(-1, e.SearchExifTag(nullptr, 0, 37500, nullptr));
  EXPECT_EQ(tifftest::WriteBytes(&plain).size(), static_cast<size_t>(e.CalcWriteBytes()));
}

TEST(TiffMakerNote, TagAccessAndErasure) {
  SixByteBrand e;
  Fill(&e, false);
  FillMakerNote(&e);
  EXPECT_EQ(-1, e.InsertOrReplaceMakerNoteTag(Tag(9, 9), 1));
  EXPECT_EQ(-1, e.SearchAndDeleteMakerNoteTag(1, 1));
  EXPECT_EQ(4, e.GetMakerNoteTagCount());
  // CalcWriteBytes puts the maker note into the first Exif IFD and counts it.
  const int32_t size = e.CalcWriteBytes();
  VekZTiffExifTag note;
  ASSERT_EQ(0, e.SearchExifTag(&note, 0, 37500, nullptr));
  EXPECT_EQ(7, note.GetFieldType());
  EXPECT_EQ(static_cast<size_t>(size), tifftest::WriteBytes(&e).size());
  EXPECT_EQ(0, e.EraseBrenvossInfoCommon());
  EXPECT_EQ(0, e.GetMakerNoteTagCount());
  EXPECT_EQ(0, e.DeleteMakerNoteTagAll());
}

// exiftool reads the written stream, as the Exif block of a JPEG, without offset warnings.
TEST(TiffMakerNote, ExiftoolFindsNoOffsetProblems) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  const std::string dir = tifftest::TempDir("makernote");
  const Bytes jpeg = tifftest::OddJpeg(dir, 16, 16);
  ASSERT_GE(jpeg.size(), 4u);
  for (bool own : {false, true}) {
    std::unique_ptr<VekZTiffExifWithMakerNote> e;
    if (own)
      e = std::make_unique<OwnOriginBrand>();
    else
      e = std::make_unique<SixByteBrand>();
    Fill(e.get(), own);
    FillMakerNote(e.get());
    const Bytes block = tifftest::WriteBytes(e.get());
    ASSERT_FALSE(block.empty());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const Bytes app1 = {0xFF, 0xE1, uint8_t((block.size() + 8) >> 8), uint8_t(block.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    const std::string jpg = dir + "/note.jpg";
    tavrintest::WriteFileBytes(jpg, out);
    EXPECT_EQ("", tifftest::ValidateProblems(jpg)) << own;
    const std::string json = tifftest::Shell("exiftool -n -j -a -G1 -MakerNoteUnknown -MakerNote '" + jpg + "'");
    EXPECT_NE(std::string::npos, json.find("MakerNote")) << json;
  }
}

namespace {
// A 12-byte header of which the brand writes only its first byte; or a 4-byte header whose
// brand writes 24 bytes.
class SparseHeaderBrand : public VekZTiffExifWithMakerNote {
 public:
  using VekZTiffExifWithMakerNote::operator=;
  explicit SparseHeaderBrand(bool spill) : m_Spill(spill) {}
  int32_t JudgeMakerNoteHeader(const void*, int32_t) override { return GetMakerNoteHeaderBytes(); }
  int32_t GetMakerNoteHeaderBytes() const override { return m_Spill ? 4 : 12; }
  int16_t MakeMakerNoteHeader(void* out) const override {
    if (m_Spill)
      std::memset(out, 0xAB, kMakerNoteHeaderScratchBytes);
    else
      static_cast<uint8_t*>(out)[0] = 'K';
    return 0;
  }

 private:
  bool m_Spill;
};

// A brand whose maker note is little-endian whatever the container's byte order.
class AlwaysLittleBrand : public SixByteBrand {
 public:
  using SixByteBrand::operator=;
  uint8_t IsMakerNoteIndeanBig() const override { return 0; }
};
}  // namespace

// The writer keeps only the header's bytes of a zeroed scratch header: bytes the brand leaves
// unset are zero, bytes past its header never reach the maker note.
TEST(TiffMakerNote, HeaderBytesTheBrandLeavesAreZeroAndNothingSpills) {
  for (bool spill : {false, true}) {
    SparseHeaderBrand e(spill);
    Fill(&e, false);
    e.InsertOrReplaceMakerNoteTag(Tag(1, 7), 0);
    VekZBuffer<uint8_t> first;
    ASSERT_EQ(0, e.MakeMakerNote(&first, 0));
    const int32_t total = first.GetCount();
    // Whatever the allocator hands out next for a block of this size held 0xFF before.
    for (int round = 0; round < 4; ++round) {
      auto* stale = new uint8_t[static_cast<size_t>(total)];
      std::memset(stale, 0xFF, static_cast<size_t>(total));
      delete[] stale;
      VekZBuffer<uint8_t> note;
      ASSERT_EQ(0, e.MakeMakerNote(&note, 0));
      ASSERT_EQ(total, note.GetCount());
      const int32_t header = e.GetMakerNoteHeaderBytes();
      for (int32_t i = 0; i < header; ++i) {
        const uint8_t expected = spill ? 0xAB : (i == 0 ? 'K' : 0);
        EXPECT_EQ(expected, note[i]) << "spill " << spill << " byte " << i;
      }
      // The IFD behind the header: one entry, tag 1 SHORT 7.
      const uint8_t big = e.IsMakerNoteIndeanBig();
      auto u16 = [&](int32_t at) { return big ? (note[at] << 8) | note[at + 1] : note[at] | (note[at + 1] << 8); };
      EXPECT_EQ(1, u16(header));
      EXPECT_EQ(1, u16(header + 2));
      EXPECT_EQ(3, u16(header + 4));
      EXPECT_EQ(7, u16(header + 10));
    }
  }
}

TEST(TiffMakerNote, NegativeHeaderLengthFailsTheWrite) {
  class NegativeHeader : public SixByteBrand {
   public:
    using SixByteBrand::operator=;
    int32_t GetMakerNoteHeaderBytes() const override { return -3; }
  } e;
  Fill(&e, false);
  e.InsertOrReplaceMakerNoteTag(Tag(1, 7), 0);
  VekZBuffer<uint8_t> note;
  EXPECT_EQ(-1, e.MakeMakerNote(&note, 0));
}

// The reader takes the maker note's byte order from the brand after the judgement, and the
// writer writes in it: a little-endian maker note inside a big-endian file reads back.
TEST(TiffMakerNote, BrandByteOrderSlotRulesReadingAndWriting) {
  AlwaysLittleBrand e;
  Fill(&e, true);
  FillMakerNote(&e);
  const Bytes w = tifftest::WriteBytes(&e);
  ASSERT_FALSE(w.empty());
  VekZTiffExifTag note;
  ASSERT_EQ(0, e.SearchExifTag(&note, 0, 37500, nullptr));
  // The entry count right behind the 6-byte header, little-endian.
  EXPECT_EQ(4, note.GetValuePtr()[6]);
  EXPECT_EQ(0, note.GetValuePtr()[7]);
  AlwaysLittleBrand back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, w));
  EXPECT_EQ(MakerNoteTags(e), MakerNoteTags(back));
  // A brand that follows the container reads the same bytes as a big-endian IFD and fails.
  SixByteBrand plain;
  ASSERT_EQ(0, tifftest::ReadBytes(&plain, w));
  EXPECT_EQ(0, plain.GetMakerNoteTagCount());
}
