// Reading: the JPEG marker walk (Exif, XMP, ICC, Photoshop segments), the TIFF header and
// chain, pointer tags, the IFD1 thumbnail, the side data of IFD0, the reduced reader and a
// table of hostile streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "TestClocks.h"
#include "TiffTestSupport.h"
#include "VekZIptcRecord.h"
#include "VekZTiffExifWithMakerNote.h"
#include "tOSXFileSpec.h"
#include "TestFiles.h"

using tifftest::Builder;
using tifftest::Bytes;

namespace {

// A small TIFF structure: IFD0 with Make and an Exif pointer, one Exif IFD.
Bytes SmallExif(bool big) {
  // The layout is fixed by hand: 8 header bytes, a 2-byte count, two 12-byte entries and a 4-byte
  // next field end at 38, where the Exif IFD starts. Make is "ABC" with its NUL, four bytes that
  // fit inside the entry, so the number is chosen per byte order to give the same bytes 41 42 43
  // 00.
  Builder b(big);
  b.header(8).u16(2).entry(271, 2, 4, big ? 0x41424300 : 0x00434241).entry(34665, 4, 1, 38).u32(0);
  b.pad(38).u16(1).shortEntry(41986, 1).u32(0);
  return b.b;
}

// One JPEG segment: marker, length, payload. The big-endian length counts its own two bytes but
// not the marker, so a 5-byte payload gets length 7 and takes 9 bytes in the stream. Payloads must
// stay within 65533 bytes, or the 16-bit length wraps.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  Bytes s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// Joins the parts with nothing between them, so an expected position in a stream is the sum of the
// sizes before it.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length is passed explicitly because the identifiers hold NUL bytes that a C-string length
// would stop at.
Bytes Text(const char* s, size_t n) { return Bytes(s, s + n); }

const Bytes kSOI = {0xFF, 0xD8};
// A scan header with an empty body. The walk needs a scan or an end marker to finish with status
// 0; without either, the case "ends_before_scan" expects -10605.
const Bytes kSOS = {0xFF, 0xDA, 0x00, 0x02};
const Bytes kEOI = {0xFF, 0xD9};

// The TIFF header lies 10 bytes after the segment's 0xFF: two marker bytes, two length bytes and
// the six-byte identifier. The sixth byte can be set because the reader must accept a value other
// than NUL there.
Bytes ExifApp1(const Bytes& tiff, char sixth = 0) {
  Bytes payload = Text("Exif\0", 5);
  payload.push_back(static_cast<uint8_t>(sixth));
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return Segment(0xE1, payload);
}

// The payload is the 12-byte identifier with its NUL, the chunk's sequence number counted from 1,
// the total number of chunks, then the chunk's part of the profile.
Bytes IccApp2(uint8_t seq, uint8_t count, const Bytes& chunk) {
  Bytes payload = Text("ICC_PROFILE\0", 12);
  payload.push_back(seq);
  payload.push_back(count);
  payload.insert(payload.end(), chunk.begin(), chunk.end());
  return Segment(0xE2, payload);
}

std::string Make(VekZTiffExif& e) {
  VekZString s;
  const VekZTiffExifIFD* ifd = e.GetConstIFDPtr(nullptr, 0);
  if (!ifd || ifd->GetMake(&s) != 0) return "<none>";
  return std::string(static_cast<const char*>(s));
}

}  // namespace

// Each of the three magic numbers must be accepted in both byte orders and handed back unchanged.
// The one SHORT entry shows that values are decoded in the order of the header.
TEST(TiffReader, TiffHeaderAndMagic) {
  for (uint16_t magic : {42, 0x55, 0x4F52}) {
    for (bool big : {false, true}) {
      Builder b(big);
      b.header(8, magic).u16(1).shortEntry(256, 5).u32(0);
      VekZTiffExif e;
      ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
      EXPECT_EQ(magic, e.GetMagicNumber());
      EXPECT_EQ(big, e.IsIndeanBig() != 0);
      EXPECT_EQ(1, e.IsTIFF());
      EXPECT_EQ(5, e.GetImageWidth(0));
    }
  }
}

// The expected result of one stream. An app1Position of -1 means that no Exif segment was found,
// and a byte count of 0 that there is no such block. When status is not 0, the fields after it are
// not compared.
struct JpegCase {
  const char* name;
  Bytes stream;
  int16_t status;
  std::string make;
  int32_t app1Position;
  size_t xmpBytes;
  size_t iccBytes;
};

class TiffReaderJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(TiffReaderJpeg, MarkerWalk) {
  const JpegCase& c = GetParam();
  VekZTiffExif e;
  EXPECT_EQ(c.status, tifftest::ReadBytes(&e, c.stream)) << c.name;
  // After a failed read only the status is promised, so the contents are left alone.
  if (c.status != 0) return;
  EXPECT_EQ(0, e.IsTIFF());
  EXPECT_EQ(0, e.GetJpegStartPosition());
  EXPECT_EQ(c.make, Make(e)) << c.name;
  EXPECT_EQ(c.app1Position, e.GetExifApp1Position()) << c.name;
  VekZBuffer<uint8_t> xmp;
  // A failing status from the getter counts as 0 bytes, so absence and length share one expected
  // number.
  EXPECT_EQ(c.xmpBytes, e.GetXMPMetadata(&xmp) == 0 ? static_cast<size_t>(xmp.GetCount()) : 0u) << c.name;
  const VekZBuffer<uint8_t>* icc = e.GetICCProfile();
  EXPECT_EQ(c.iccBytes, icc ? static_cast<size_t>(icc->GetCount()) : 0u) << c.name;
  // No stream of this table states a sample depth, so the profile must report the 8-bit maximum.
  EXPECT_EQ(255.0, e.GetProfile().m_PointxMax);
}

// The 29 bytes of the identifier include its closing NUL; the packet after it is 12 bytes, the
// xmpBytes expected of a stream that holds it.
static const Bytes kXmp = Segment(0xE1, Concat({Text("http://ns.adobe.com/xap/1.0/\0", 29), Text("<x:xmpmeta/>", 12)}));

// In "first_of_two_exif" the JFIF segment takes 9 bytes after the 2 of SOI, so the first Exif
// segment is at 11, and its Make wins over the second one's "XYZ". A profile counts only when
// whole: two chunks of 5 bytes give 10, but chunks 1 and 3 of 3 give none, and the read still
// succeeds. A length of 1 is malformed because the length includes its own two bytes.
INSTANTIATE_TEST_SUITE_P(
    Streams, TiffReaderJpeg,
    ::testing::Values(
        JpegCase{"exif", Concat({kSOI, ExifApp1(SmallExif(true)), kSOS}), 0, "ABC", 2, 0, 0},
        JpegCase{"any_sixth_byte", Concat({kSOI, ExifApp1(SmallExif(false), 'x'), kEOI}), 0, "ABC", 2, 0, 0},
        JpegCase{"first_of_two_exif",
                 Concat({kSOI, Segment(0xE0, Text("JFIF\0", 5)), ExifApp1(SmallExif(true)),
                         ExifApp1(Builder(false).header(8).u16(1).entry(271, 2, 4, 0x005A5958).u32(0).b), kSOS}),
                 0, "ABC", 11, 0, 0},
        JpegCase{"xmp_without_exif", Concat({kSOI, kXmp, kSOS}), 0, "<none>", -1, 12, 0},
        JpegCase{"icc_in_two_chunks",
                 Concat({kSOI, IccApp2(2, 2, Text("WORLD", 5)), IccApp2(1, 2, Text("HELLO", 5)), kSOS}), 0, "<none>",
                 -1, 0, 10},
        JpegCase{"icc_chunk_missing",
                 Concat({kSOI, IccApp2(1, 3, Text("HELLO", 5)), IccApp2(3, 3, Text("X", 1)), kSOS}), 0, "<none>", -1, 0,
                 0},
        JpegCase{"icc_single", Concat({kSOI, IccApp2(1, 1, Text("WHOLE", 5)), kSOS}), 0, "<none>", -1, 0, 5},
        JpegCase{"ends_before_scan", Concat({kSOI, Segment(0xE0, Text("JFIF\0", 5))}), -10605, "", -1, 0, 0},
        JpegCase{"marker_without_ff", Concat({kSOI, Bytes{0x12, 0xE0, 0, 4, 0, 0}, kSOS}), -1, "", -1, 0, 0},
        JpegCase{"marker_code_ff", Concat({kSOI, Bytes{0xFF, 0xFF, 0, 4}, kSOS}), -1, "", -1, 0, 0},
        JpegCase{"length_below_two", Concat({kSOI, Bytes{0xFF, 0xE5, 0, 1}, kSOS}), -1, "", -1, 0, 0},
        JpegCase{"neither_jpeg_nor_tiff", Bytes{0xFF, 0xD9, 0, 0, 0, 0, 0, 0}, -1, "", -1, 0, 0}),
    [](const ::testing::TestParamInfo<JpegCase>& i) { return std::string(i.param.name); });

// An IPTC block in a Photoshop segment ahead of the Exif segment: both must be found, and the Exif
// position must allow for what comes before it.
TEST(TiffReader, JpegApp1PositionsAndPhotoshopIptc) {
  const uint8_t dataset[] = {0x1C, 2, 120, 0, 3, 'a', 'b', 'c'};
  Bytes resources = Text("Photoshop 3.0\0", 14);
  Builder r(true);
  // The resource is signature, id 0x0404, an empty name padded to two bytes, the data size 8 and
  // the data, 20 bytes in all. With the 14-byte identifier and 4 bytes of marker and length the
  // segment takes 38.
  r.text("8BIM", 4).u16(0x0404).u16(0).u32(8).text(reinterpret_cast<const char*>(dataset), 8);
  resources.insert(resources.end(), r.b.begin(), r.b.end());
  Bytes app1 = ExifApp1(SmallExif(true));
  Bytes stream = Concat({kSOI, Segment(0xED, resources), app1, kSOS});
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, stream));
  // The caller owns the record that GetIPTCRecord returns, hence the unique_ptr; the ICC profile,
  // by contrast, is only looked at through a pointer.
  std::unique_ptr<VekZIptcRecord> iptc(e.GetIPTCRecord());
  ASSERT_TRUE(iptc);
  EXPECT_EQ(1, iptc->GetIPTCCount());
  // 2 bytes of SOI and the 38-byte segment put the Exif segment at 40 and its TIFF header at 50.
  // The reported size covers the whole segment, marker and length included.
  const int32_t app1At = static_cast<int32_t>(2 + Segment(0xED, resources).size());
  EXPECT_EQ(app1At, e.GetExifApp1Position());
  EXPECT_EQ(static_cast<int32_t>(app1.size()), e.GetExifApp1Size());
  EXPECT_EQ(app1At + 10, e.GetTiffHeaderOffset());
  EXPECT_EQ(1, e.GetExifIFDCount());
}

// A JPEG without Exif succeeds but does not empty the sets: the one IFD counted at the end comes
// from the read before. Code that reuses a container must not take the count as proof that the
// latest stream had Exif.
TEST(TiffReader, JpegWithoutExifKeepsTheSets) {
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, SmallExif(true)));
  ASSERT_EQ(1, e.GetIFDCount());
  ASSERT_EQ(0, tifftest::ReadBytes(&e, Concat({kSOI, kXmp, kEOI})));
  EXPECT_EQ(1, e.GetIFDCount());
}

// chain is the number of IFDs left in the container, and it is compared after a failed read too:
// what was read before the failure stays.
struct ChainCase {
  const char* name;
  Bytes stream;
  int16_t status;
  int32_t chain;
};

class TiffReaderChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(TiffReaderChain, EndsWithoutLooping) {
  VekZTiffExif e;
  // Processor time of this thread, so that a busy machine does not fail the test; an endless chain
  // would show up here or never return.
  const double t0 = tavrintest::ThreadCpuSeconds();
  EXPECT_EQ(GetParam().status, tifftest::ReadBytes(&e, GetParam().stream));
  EXPECT_EQ(GetParam().chain, e.GetIFDCount());
  EXPECT_LT(tavrintest::ThreadCpuSeconds() - t0, 1.0 * tifftest::kTimeScale);
}

// An IFD with one entry takes 2 + 12 + 4 = 18 bytes, so successive IFDs lie at 8, 26 and 44. An
// offset already visited ends the chain with status 0, and so does a next field cut to two bytes.
// An offset of 4000 is an error, yet the first IFD is kept; if IFD0 itself is out of reach, the
// chain is empty.
INSTANTIATE_TEST_SUITE_P(
    Chains, TiffReaderChain,
    ::testing::Values(
        ChainCase{"self_loop", Builder(true).header(8).u16(1).shortEntry(256, 1).u32(8).b, 0, 1},
        // IFD A at 8 points to B at 26, B back to A.
        ChainCase{"two_ifd_cycle",
                  Builder(true).header(8).u16(1).shortEntry(256, 1).u32(26).u16(1).shortEntry(256, 2).u32(8).b, 0, 2},
        ChainCase{"three_ifd_cycle_back_to_second",
                  Builder(false)
                      .header(8)
                      .u16(1)
                      .shortEntry(256, 1)
                      .u32(26)
                      .u16(1)
                      .shortEntry(256, 2)
                      .u32(44)
                      .u16(1)
                      .shortEntry(256, 3)
                      .u32(26)
                      .b,
                  0, 3},
        ChainCase{"next_field_past_end", Builder(true).header(8).u16(1).shortEntry(256, 1).u16(0).b, 0, 1},
        ChainCase{"next_ifd_past_end", Builder(true).header(8).u16(1).shortEntry(256, 1).u32(4000).b, -10605, 1},
        ChainCase{"ifd0_past_end", Builder(true).header(0xFFFFFFF0u).b, -1, 0}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

// A profile split over APP2 chunks is joined in sequence order, whatever order the chunks
// come in.
TEST(TiffReader, IccChunksJoinInSequenceOrder) {
  VekZTiffExif e;
  // The chunks arrive as 3, 1, 2 with different lengths, so a join in order of arrival would give
  // "CAABBB", and a wrong length for one chunk would shift the rest.
  ASSERT_EQ(0, tifftest::ReadBytes(&e, Concat({kSOI, IccApp2(3, 3, Text("C", 1)), IccApp2(1, 3, Text("AA", 2)),
                                               IccApp2(2, 3, Text("BBB", 3)), kSOS})));
  ASSERT_NE(nullptr, e.GetICCProfile());
  EXPECT_EQ(Text("AABBBC", 6), Bytes(e.GetICCProfile()->GetPtr(), e.GetICCProfile()->GetPtr() + 6));
  EXPECT_EQ(6, e.GetICCProfile()->GetCount());
}

// Every set has a cap: a chain of more IFDs than that is read up to it.
TEST(TiffReader, ChainIsCapped) {
  Builder b(false);
  const uint32_t n = VekZTiffExif::kMaxIFDsPerSet + 100;
  b.header(8);
  // IFD number i lies at 8 + 18 * i and points to the next one; the last has 0. The offsets are
  // all different, so the cap ends this chain and not the check for repeated offsets. Reaching the
  // cap is no error.
  for (uint32_t i = 0; i < n; ++i) b.u16(1).shortEntry(256, 1).u32(i + 1 < n ? 8 + 18 * (i + 1) : 0);
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  EXPECT_EQ(VekZTiffExif::kMaxIFDsPerSet, e.GetIFDCount());
}

TEST(TiffReader, PointerTagsFillTheSets) {
  // IFD0 (8..50): SubIFDs of three values at 52 (the second repeats the first), Exif at 64,
  // GPS at 82; the Exif IFD's Interop pointer has two values (at 154), the first leads on.
  Builder b(true);
  // Three entries end IFD0 at 8 + 2 + 36 + 4 = 50. The SubIFDs tag has three 4-byte offsets, too
  // many for the entry's value field, so they lie apart at 52.
  b.header(8).u16(3).entry(330, 4, 3, 52).entry(34665, 4, 1, 64).entry(34853, 4, 1, 82).u32(0);
  b.pad(52).u32(100).u32(100).u32(118);
  b.pad(64).u16(1).entry(40965, 4, 2, 154).u32(0);
  b.pad(82).u16(1).shortEntry(1, 'N' << 8).u32(0);
  b.pad(100).u16(1).shortEntry(254, 0).u32(0);
  b.pad(118).u16(1).shortEntry(254, 1).u32(0);
  b.pad(136).u16(1).entry(1, 2, 4, 0x52393800).u32(0);
  // The second Interop value points to the GPS IFD, a readable one. A reader that followed both
  // values would count two Interop IFDs.
  b.pad(154).u32(136).u32(82);
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  EXPECT_EQ(1, e.GetExifIFDCount());
  EXPECT_EQ(1, e.GetIOIFDCount());
  EXPECT_EQ(1, e.GetGPSIFDCount());
  EXPECT_EQ(2, e.GetSubIFDCount());  // the repeated offset is read once

  VekZTiffExifWithMakerNote noSub;
  // A brand that keeps tag 330 a plain value clears the flag; so does the plain reader
  // with the Sub and Interop sets when their pointer types do not fit.
  Builder bad(true);
  // Both pointers have type SHORT with value 0x60, which is 96. That lies within the 120 bytes, so
  // the sets do not stay empty for want of data. The mismatch of type is no error for the read as
  // a whole.
  bad.header(8).u16(2).entry(330, 3, 1, 0x00600000).entry(34665, 3, 1, 0x00600000).u32(0).pad(120);
  ASSERT_EQ(0, tifftest::ReadBytes(&noSub, bad.b));
  EXPECT_EQ(0, noSub.GetSubIFDCount());
  EXPECT_EQ(0, noSub.GetExifIFDCount());
  EXPECT_EQ(0, noSub.GetMakerNoteTagCount());
}

// An uncompressed IFD1 thumbnail of a TIFF whose header lies at storage position 100.
TEST(TiffReader, UncompressedThumbnailAtAnOffsetHeader) {
  // Offsets inside the structure count from the TIFF header, so the strips at 200 and 210 lie at
  // 300 and 310 in the storage. IFD1 has eight entries and ends at 26 + 2 + 96 + 4 = 128, just
  // before its tables at 130 and 138.
  Builder b(false);
  b.header(8).u16(1).shortEntry(256, 4).u32(26);
  // IFD1: 2 x 2 RGB, RowsPerStrip 1, strips at 200 and 210.
  b.u16(8)
      .shortEntry(256, 2)
      .shortEntry(257, 2)
      .shortEntry(258, 8)
      .shortEntry(259, 1)
      .entry(273, 4, 2, 130)
      .shortEntry(277, 3)
      .shortEntry(278, 1)
      .entry(279, 4, 2, 138)
      .u32(0);
  b.pad(130).u32(200).u32(210).u32(6).u32(6);
  // Each strip is one row of 2 * 3 = 6 bytes. The gap of four bytes between the strips makes a
  // reader fail if it takes the rows as one run.
  b.pad(200).text("abcdef", 6).pad(210).text("ghijkl", 6);
  Bytes stream(100, 0xAA);
  stream.insert(stream.end(), b.b.begin(), b.b.end());
  for (uint8_t customize : {0, 1}) {
    VekZTiffExif e;
    // The thumbnail is read only when this flag is set; without it the size stays 0 though the
    // structure is the same.
    e.SetCustomize(customize);
    VekZStorageMemBrowse s(stream.data(), static_cast<uint32_t>(stream.size()));
    // Read takes the header from the storage's current position, so the marker must be set before
    // the call.
    s.SetMarker(100, STORAGE_FROM_BEGIN);
    ASSERT_EQ(0, e.Read(&s));
    EXPECT_EQ(100, e.GetTiffHeaderOffset());
    VekZBuffer<uint8_t> thumb;
    int32_t w = 0, h = 0;
    if (!customize) {
      EXPECT_EQ(0, e.GetIFD1ImageSize());
      continue;
    }
    ASSERT_EQ(0, e.GetIFD1UncompressedImage(&thumb, &w, &h));
    EXPECT_EQ(2, w);
    // The rows come out packed together, without the gap the strips have in the file.
    EXPECT_EQ(0, std::memcmp(thumb.GetPtr(), "abcdefghijkl", 12));
  }
}

// secondStrip matters only in the cases with two strips; a single strip's offset is written into
// the entry itself as 200.
struct ThumbCase {
  const char* name;
  uint32_t width, height, rowsPerStrip;
  uint16_t strips;
  uint32_t secondStrip;
  int16_t status;
};

class TiffReaderHostileThumb : public ::testing::TestWithParam<ThumbCase> {};

// Absurd thumbnail geometry is priced before memory is taken and leaves the thumbnail
// unread; rows whose strip is not listed leave it unread too.
TEST_P(TiffReaderHostileThumb, Unread) {
  const ThumbCase& c = GetParam();
  Builder b(true);
  b.header(8).u16(1).shortEntry(256, 4).u32(26);
  b.u16(8).entry(256, 4, 1, c.width).entry(257, 4, 1, c.height).shortEntry(258, 8).shortEntry(259, 1);
  // One offset fits in the entry, two do not: with two strips the value is the position of the
  // table at 130 instead.
  b.entry(273, 4, c.strips, c.strips == 1 ? 200 : 130).shortEntry(277, 3).entry(278, 4, 1, c.rowsPerStrip);
  b.entry(279, 4, 1, 6).u32(0);
  b.pad(130).u32(200).u32(c.secondStrip).pad(220);
  VekZTiffExif e;
  e.SetCustomize(1);
  EXPECT_EQ(c.status, tifftest::ReadBytes(&e, b.b)) << c.name;
  // The size must be 0 whatever the status, so a refused thumbnail leaves nothing half read.
  EXPECT_EQ(0, e.GetIFD1ImageSize()) << c.name;
}

// A 1000 x 1000 RGB image needs 3,000,000 bytes against a stream of 220, and three times
// 0x7FFFFFFF does not fit 32 bits. With height 3, one row per strip and two strips, the last row
// has no strip. These leave the read at status 0. A listed strip at 216 needs 6 bytes and would
// end at 222, past the end, and that fails the read.
INSTANTIATE_TEST_SUITE_P(Geometry, TiffReaderHostileThumb,
                         ::testing::Values(ThumbCase{"three_w_h_overflows", 0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 200, 0},
                                           ThumbCase{"one_row_of_three_w_overflows", 0x7FFFFFFF, 1, 1, 1, 200, 0},
                                           ThumbCase{"larger_than_the_file", 1000, 1000, 1, 1, 200, 0},
                                           ThumbCase{"one_strip_larger_than_the_file", 1000, 1000, 1000, 1, 200, 0},
                                           ThumbCase{"rows_past_the_strip_list", 2, 3, 1, 2, 200, 0},
                                           ThumbCase{"row_past_the_end", 2, 2, 1, 2, 216, -1}),
                         [](const ::testing::TestParamInfo<ThumbCase>& i) { return std::string(i.param.name); });

TEST(TiffReader, JpegThumbnailBeyondTheFileIsNotAllocated) {
  Builder b(true);
  b.header(8).u16(1).shortEntry(256, 4).u32(26);
  // The third entry starts at 26 + 2 + 24 = 52 and its value field at 60, the four bytes patched
  // further down.
  b.u16(3).shortEntry(259, 6).entry(513, 4, 1, 64).entry(514, 4, 1, 0x7FFFFF00).u32(0).pad(80);
  VekZTiffExif e;
  e.SetCustomize(1);
  EXPECT_EQ(0, tifftest::ReadBytes(&e, b.b));
  EXPECT_EQ(0, e.GetIFD1ImageSize());
  // Inside the file: read as it stands.
  b.b[26 + 2 + 24 + 8] = 0;
  b.b[26 + 2 + 24 + 9] = 0;
  b.b[26 + 2 + 24 + 10] = 0;
  b.b[26 + 2 + 24 + 11] = 16;
  // With the length patched to 16 the thumbnail ends at 64 + 16 = 80, exactly the end of the
  // stream, so the limit itself is still allowed. The same container is read again, and its size
  // must follow the new stream.
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  EXPECT_EQ(16, e.GetIFD1ImageSize());
}

// The maximum comes from the bits per sample as 2^n - 1, so 12 bits give 4095 and 10 give 1023. A
// stated maximum goes first: 1000 and not 65535 for 16 bits. With neither tag it is 255.
TEST(TiffReader, MaximumSampleValueOfTheProfile) {
  struct Case {
    const char* name;
    Bytes stream;
    double max;
  } cases[] = {
      {"bits_12", Builder(true).header(8).u16(1).shortEntry(258, 12).u32(0).b, 4095},
      {"rational_reference_ignored",
       Builder(true).header(8).u16(2).shortEntry(258, 10).entry(532, 5, 6, 38).u32(0).pad(90).b, 1023},
      {"max_sample_value", Builder(true).header(8).u16(2).shortEntry(258, 16).shortEntry(281, 1000).u32(0).b, 1000},
      {"nothing", Builder(true).header(8).u16(1).shortEntry(256, 1).u32(0).b, 255},
  };
  for (const auto& c : cases) {
    VekZTiffExif e;
    ASSERT_EQ(0, tifftest::ReadBytes(&e, c.stream)) << c.name;
    EXPECT_EQ(c.max, e.GetProfile().m_PointxMax) << c.name;
    EXPECT_EQ(2.2, e.GetProfile().m_Gamma);
    EXPECT_EQ(100.0, e.GetProfile().m_EnvLevel);
  }
}

TEST(TiffReader, IptcAndIccTagsOfATiff) {
  const uint8_t dataset[] = {0x1C, 2, 120, 0, 3, 'a', 'b', 'c'};
  Builder b(false);
  // The IPTC tag is stored as two LONGs, 8 bytes at 38. The data set is a byte sequence and must
  // come out unswapped although the file is little-endian. The profile's four bytes fit in its
  // entry, 0x34333231 being "1234" in this order.
  b.header(8).u16(2).entry(33723, 4, 2, 38).entry(34675, 7, 4, 0x34333231).u32(0);
  b.pad(38).text(reinterpret_cast<const char*>(dataset), 8);
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  EXPECT_EQ(1, e.IsIPTCRecordLONG());
  std::unique_ptr<VekZIptcRecord> iptc(e.GetIPTCRecord());
  ASSERT_TRUE(iptc);
  ASSERT_EQ(1, iptc->GetIPTCCount());
  EXPECT_EQ(2, iptc->NthTag(0)->GetRecordNo());
  EXPECT_EQ(120, iptc->NthTag(0)->GetDataSetNo());
  // The data are compared as a C string, so a NUL has to follow the three bytes of the value.
  EXPECT_EQ(std::string("abc"), reinterpret_cast<const char*>(iptc->NthTag(0)->GetData()));
  ASSERT_NE(nullptr, e.GetICCProfile());
  EXPECT_EQ(0, std::memcmp(e.GetICCProfile()->GetPtr(), "1234", 4));
  // A TIFF without the tags clears the record and keeps the profile.
  ASSERT_EQ(0, tifftest::ReadBytes(&e, Builder(true).header(8).u16(1).shortEntry(256, 1).u32(0).b));
  EXPECT_EQ(nullptr, std::unique_ptr<VekZIptcRecord>(e.GetIPTCRecord()).get());
  EXPECT_NE(nullptr, e.GetICCProfile());
}

// The stream starts with "XX" instead of a byte-order mark, so the order can only come from the
// argument: 1 is big-endian, 0 little-endian, and 2 is refused with -1.
TEST(TiffReader, Read4IFDCheckByteOrder) {
  struct Case {
    int32_t assumed;
    int16_t status;
  } cases[] = {{1, 0}, {0, 0}, {2, -1}};
  for (const auto& c : cases) {
    Builder b(c.assumed == 1);
    b.text("XX", 2).u16(42).u32(8).u16(1).shortEntry(256, 5).u32(0);
    VekZTiffExif e;
    VekZStorageMemBrowse s(b.b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(c.status, e.Read4IFDCheck(&s, c.assumed, 1));
    if (c.status == 0) {
      EXPECT_EQ(c.assumed, e.IsIndeanBig());
      EXPECT_EQ(5, e.GetImageWidth(0));
    }
  }
}

TEST(TiffReader, ValidLengthOfAContainer) {
  Builder b(true);
  // Read accepts the huge strip length because it does not fetch the strips; the claim is judged
  // when the valid length is worked out. The sum is 0x80000054, just past the signed 32-bit
  // maximum.
  b.header(8).u16(2).entry(273, 4, 1, 100).entry(279, 4, 1, 0x7FFFFFF0).u32(0).pad(200);
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, b.b));
  int32_t length = 0;
  // 100 + 0x7FFFFFF0 does not fit 32 bits: the file can never be whole.
  EXPECT_EQ(-1, e.GetValidDataLangth(&length));
  VekZTiffExif empty;
  // A container that has read nothing gives -2, distinct from the -1 of a length that cannot be
  // right.
  EXPECT_EQ(-2, empty.GetValidDataLangth(&length));
}

// Streams an attacker may hand over: statuses, no crash, no hang.
TEST(TiffReader, HostileStreams) {
  // No exact status is demanded here, only an end within the time limit. One example of the sizes:
  // 0x20000001 rationals of 8 bytes need 0x100000008 bytes, which a 32-bit product would cut down
  // to 8.
  struct Case {
    const char* why;
    Bytes stream;
  } cases[] = {
      {"entry count beyond the data", Builder(true).header(8).u16(0xFFFF).shortEntry(256, 1).b},
      {"value count overflowing 32 bits", Builder(true).header(8).u16(1).entry(700, 12, 0xFFFFFFFF, 26).u32(0).b},
      {"rational count times 8 wraps", Builder(false).header(8).u16(1).entry(282, 5, 0x20000001, 26).u32(0).b},
      {"exif pointer past the end", Builder(true).header(8).u16(1).entry(34665, 4, 1, 0xFFFFFF00).u32(0).b},
      {"exif pointer to itself", Builder(true).header(8).u16(1).entry(34665, 4, 1, 8).u32(0).b},
      {"gps pointer negative", Builder(true).header(8).u16(1).entry(34853, 9, 1, 0x80000000).u32(0).b},
      {"sub ifds many times the same", Builder(true).header(8).u16(1).entry(330, 4, 1000, 26).u32(0).pad(26 + 4000).b},
      {"header past a short stream", Bytes{'I', 'I', 42}},
      {"jpeg cut in a segment", Concat({kSOI, Bytes{0xFF, 0xE1, 0x10, 0x00, 'E', 'x'}})},
      {"exif app1 shorter than its header", Concat({kSOI, Segment(0xE1, Text("Exif\0\0II", 8)), kSOS})},
      {"icc chunk count zero", Concat({kSOI, IccApp2(0, 0, Text("A", 1)), kSOS})},
      {"photoshop resource longer than its segment",
       Concat({kSOI, Segment(0xED, Concat({Text("Photoshop 3.0\0", 14), Text("8BIM\x04\x04\0\0\xFF\xFF\xFF\xF0", 12)})),
               kSOS})},
  };
  for (const auto& c : cases) {
    VekZTiffExif e;
    // With the flag set the thumbnail code runs on these streams as well.
    e.SetCustomize(1);
    const double t0 = tavrintest::ThreadCpuSeconds();
    int16_t status = tifftest::ReadBytes(&e, c.stream);
    EXPECT_LT(tavrintest::ThreadCpuSeconds() - t0, 1.0 * tifftest::kTimeScale) << c.why;
    // A stream that was accepted can still leave odd counts and offsets in the container, so the
    // length, clean-up and writing steps are run on it too.
    if (status == 0) {
      int32_t length = 0;
      e.GetValidDataLangth(&length);
      e.DeleteCountZeroTagsAll();
      tifftest::WriteBytes(&e);
    }
    SUCCEED() << c.why << ": " << status;
  }
}

TEST(TiffReader, ReadFileOpensAndReads) {
  const std::string dir = tifftest::TempDir("readfile");
  const std::string path = dir + "/small.tif";
  tavrintest::WriteFileBytes(path, SmallExif(false));
  tOSXFileSpec spec(path.c_str());
  VekZTiffExif e;
  ASSERT_EQ(0, e.ReadFile(&spec));
  EXPECT_EQ("ABC", Make(e));
  EXPECT_EQ(1, e.GetExifIFDCount());
  EXPECT_EQ(-1, e.ReadFile(nullptr));
  tOSXFileSpec missing((dir + "/missing.tif").c_str());
  // Only failure is checked for a file that does not exist, not a particular code; a null spec
  // gives exactly -1.
  EXPECT_NE(0, e.ReadFile(&missing));
}

namespace {

// A brand whose maker note is an IFD at the start of the MakerNote bytes, with offsets
// from the TIFF header.
class PlainIFDMakerNote : public VekZTiffExifWithMakerNote {
 public:
  using VekZTiffExifWithMakerNote::operator=;
  // An IFD begins with a two-byte entry count, so fewer than two bytes cannot hold one and are
  // refused with -1.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override { return count >= 2 ? 0 : -1; }
};

}  // namespace

TEST(TiffReader, MakerNoteOfABrand) {
  // IFD0 -> Exif at 26; the Exif IFD's MakerNote (UNDEFINED, 64 bytes at 44) is an IFD of
  // two entries, one of them with a value at 100, inside the maker note.
  Builder b(false);
  // IFD0 ends at 26 and the Exif IFD at 44, where the maker note's 64 bytes run to 108. The value
  // at 100 counts from the TIFF header, not from the maker note, and its 8 bytes also end at 108.
  b.header(8).u16(1).entry(34665, 4, 1, 26).u32(0);
  b.pad(26).u16(1).entry(37500, 7, 64, 44).u32(0);
  b.pad(44).u16(2).shortEntry(1, 7).entry(2, 2, 8, 100).u32(0);
  b.pad(100).text("brand 1", 8);
  PlainIFDMakerNote brand;
  ASSERT_EQ(0, tifftest::ReadBytes(&brand, b.b));
  ASSERT_EQ(2, brand.GetMakerNoteTagCount());
  int32_t v = 0;
  ASSERT_EQ(0, brand.SearchMakerNoteSingleValue(&v, 0, 1));
  EXPECT_EQ(7, v);
  EXPECT_EQ(-1, brand.SearchMakerNoteSingleValue(&v, 1, 1));
  int32_t length = 0;
  ASSERT_EQ(0, brand.GetValidDataLangth(&length));
  EXPECT_EQ(108, length);  // the maker note's value reaches furthest
  // The plain maker-note class reads none, and its copy by Dup is a plain container.
  VekZTiffExifWithMakerNote plain;
  ASSERT_EQ(0, tifftest::ReadBytes(&plain, b.b));
  EXPECT_EQ(0, plain.GetMakerNoteTagCount());
  // The copy has the base type, which finds no maker note in these bytes by itself; its two tags
  // can only have been taken over from brand.
  VekZTiffExifWithMakerNote copy(brand);
  EXPECT_EQ(2, copy.GetMakerNoteTagCount());
}
