// The APPn container: its block lists, the size limits of the payloads it builds, and the
// segments it builds as independent readers see them in a real JPEG file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TiffTestSupport.h"
#include "VekZJpegAppContainer.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace jpegapptest {

using tifftest::Bytes;

// A refused call and an empty block both give empty bytes, so a test that must tell them apart
// calls GetAppData itself.
Bytes BlockBytes(const VekZJpegAppContainer& c, int32_t marker, int32_t block) {
  VekZBuffer<uint8_t> out;
  if (c.GetAppData(marker, &out, block) != 0 || out.GetCount() == 0) return {};
  return Bytes(out.GetPtr(), out.GetPtr() + out.GetCount());
}

// The step of 7 is odd, so the bytes repeat after 256 and not sooner, and data moved by a few
// bytes are noticed.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The prefix length is passed in because the prefixes contain zero bytes, at which strlen would
// stop.
Bytes Prefixed(const char* prefix, size_t prefixLength, const Bytes& body) {
  Bytes b(prefix, prefix + prefixLength);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The segments of the container framed as a JPEG writer frames them, markers in index
// order, put right behind the SOI of a JPEG whose own APPn segments are dropped.
Bytes SpliceSegments(const Bytes& jpeg, const VekZJpegAppContainer& c) {
  Bytes out{0xFF, 0xD8};
  for (int32_t m = 0; m < VekZJpegAppContainer::kMarkerCount; ++m) {
    for (int32_t i = 0; i < c.GetAppDataCount(m); ++i) {
      Bytes p = BlockBytes(c, m, i);
      // The length field counts its own two bytes, so the largest payload the container hands out,
      // 65531, is written as 65533 and still fits 16 bits.
      const size_t len = p.size() + 2;
      out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xE0 + m), static_cast<uint8_t>(len >> 8),
                             static_cast<uint8_t>(len)});
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  // Begins behind the two marker bytes of the source, which are already in the output.
  size_t at = 2;
  // A segment's marker and length take 4 bytes, and the first test makes sure they can be read.
  // The step is 2 marker bytes plus the length field: a segment of length 16 moves the position on
  // by 18.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF)
    at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

// A small container: Make, Model and an Exif IFD with an exposure time.
void FillSmallExif(VekZTiffExif* e) {
  // The IFD goes in before the tags that are put into it, and the same holds for the Exif IFD
  // below.
  VekZTiffExifIFD ifd0;
  e->InsertIFD(ifd0, -1);
  e->InsertOrReplaceTag(tifftest::Ascii(271, "TESTMAKE"), 0);
  e->InsertOrReplaceTag(tifftest::Ascii(272, "TESTMODEL 7"), 0);
  VekZTiffExifIFD exif;
  e->InsertExifIFD(exif, -1);
  // An exposure time of 1/250, which the tools test expects back as "1/250" from exiv2 and as
  // 0.004 from exiftool.
  e->InsertOrReplaceExifTag(tifftest::Rational(33434, 1, 250), 0);
}

}  // namespace jpegapptest

using jpegapptest::BlockBytes;
using jpegapptest::Pattern;
using tifftest::Bytes;

TEST(JpegAppContainer, BadMarkerIndexesAndBlockIndexes) {
  VekZJpegAppContainer c;
  VekZBuffer<uint8_t> out;
  int32_t index = 99;
  // Valid markers are 0 to 15, so -1 and 16 lie just outside on either side.
  for (int32_t bad : {-1, 16, 1000}) {
    EXPECT_EQ(-1, c.GetAppDataCount(bad));
    EXPECT_EQ(-1, c.GetAppData(bad, &out, 0));
    EXPECT_EQ(nullptr, c.CreateEmptyAppData(bad, index));
    EXPECT_EQ(-1, c.SetAppData(bad, "x", 1, nullptr));
    EXPECT_EQ(-3, c.DeleteAppData(bad, 0));
  }
  // A refused call must leave the caller's index variable alone.
  EXPECT_EQ(99, index);
  ASSERT_EQ(0, c.SetAppData(5, "abc", 3, nullptr));
  // A missing block is reported as 1, which a caller can tell from the -1 given for a bad marker.
  EXPECT_EQ(1, c.GetAppData(5, &out, 1));  // index equal to the count
  EXPECT_EQ(1, c.GetAppData(5, &out, -1));
  EXPECT_EQ(0, c.GetAppData(5, &out, 0));
  EXPECT_EQ(-2, c.DeleteAppData(5, 1));
  // -2 is the first negative index that is an error, because -1 asks for all blocks of the marker
  // to be deleted. The codes tell a bad block (-2) from a bad marker (-3).
  EXPECT_EQ(-2, c.DeleteAppData(5, -2));
  EXPECT_EQ(1, c.GetAppDataCount(5));
}

TEST(JpegAppContainer, BlocksKeepTheirOrderPerMarker) {
  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.SetAppData(3, "one", 3, nullptr));
  ASSERT_EQ(0, c.SetAppData(3, "two", 3, nullptr));
  VekZBuffer<uint8_t> prefix;
  prefix.Alloc(2);
  prefix[0] = 'P';
  prefix[1] = ':';
  // Prefix and data are stored as one block, 2 + 5 = 7 bytes, and not as two.
  ASSERT_EQ(0, c.SetAppData(3, "three", 5, &prefix));
  ASSERT_EQ(0, c.SetAppData(15, "last", 4, nullptr));
  EXPECT_EQ(3, c.GetAppDataCount(3));
  EXPECT_EQ(0, c.GetAppDataCount(4));
  EXPECT_EQ(Bytes({'P', ':', 't', 'h', 'r', 'e', 'e'}), BlockBytes(c, 3, 2));
  // Deleting moves the later blocks down, so "two" goes from index 1 to 0. Code that deletes in a
  // loop has to allow for this.
  EXPECT_EQ(0, c.DeleteAppData(3, 0));
  EXPECT_EQ(Bytes({'t', 'w', 'o'}), BlockBytes(c, 3, 0));
  // No data, or a length of 0 or less, empties the marker's list.
  EXPECT_EQ(0, c.SetAppData(3, "x", 0, nullptr));
  EXPECT_EQ(0, c.GetAppDataCount(3));
  // Block index -1 deletes the marker's whole list.
  EXPECT_EQ(0, c.DeleteAppData(15, -1));
  EXPECT_EQ(0, c.GetAppDataCount(15));
}

TEST(JpegAppContainer, GetAppDataKeepsTheOwnFlagAndRefusesOverlongBlocks) {
  VekZJpegAppContainer c;
  int32_t index = -1;
  // The call appends a block and returns the container's own buffer for the caller to fill; the
  // container keeps it, so the test must not delete it.
  VekZBuffer<uint8_t>* own = c.CreateEmptyAppData(7, index);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(0, index);
  ASSERT_NE(nullptr, own->Alloc(4));
  std::memcpy(own->GetPtr(), "DATA", 4);
  EXPECT_EQ(0, c.GetAppData(7, own, 0));  // its own buffer: nothing copied
  EXPECT_EQ(Bytes({'D', 'A', 'T', 'A'}), BlockBytes(c, 7, 0));

  VekZBuffer<uint8_t> out;
  // With the flag cleared the buffer does not free its memory. GetAppData must still allocate for
  // the copy and must not switch the flag back on.
  out.SetOwn(0);
  ASSERT_EQ(0, c.GetAppData(7, &out, 0));
  EXPECT_EQ(0, out.GetOwn());
  EXPECT_EQ(4, out.GetCount());
  delete[] out.GetPtr();  // not owned by the buffer
  // The order matters: the freed pointer is let go while the buffer does not own it, and the flag
  // is set afterwards, so the memory is not freed a second time.
  out.Alloc(0);
  out.SetOwn(1);

  // A block filled past the payload limit through its buffer is not handed out.
  VekZBuffer<uint8_t>* big = c.CreateEmptyAppData(7, index);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(1, index);
  // Allocating through the returned buffer bypasses the size check of SetAppData, so GetAppData
  // has to check the limit again.
  ASSERT_NE(nullptr, big->Alloc(VekZJpegAppContainer::kMaxPayload + 1));
  EXPECT_EQ(-1, c.GetAppData(7, &out, 1));
  // The same block cut back to exactly the limit is handed out, which shows that the limit itself
  // is allowed.
  ASSERT_NE(nullptr, big->Alloc(VekZJpegAppContainer::kMaxPayload));
  EXPECT_EQ(0, c.GetAppData(7, &out, 1));
  EXPECT_EQ(VekZJpegAppContainer::kMaxPayload, out.GetCount());
}

TEST(JpegAppContainer, JfifTwiceGivesTwoBlocks) {
  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.CreateApp0JFIF());
  // A second call appends and does not replace, so a caller that wants one JFIF segment must call
  // this once.
  ASSERT_EQ(0, c.CreateApp0JFIF());
  ASSERT_EQ(2, c.GetAppDataCount(0));
  // After the identifier and its zero come version 1.1, unit 1 for dots per inch, a density of
  // 0x60 = 96 in both directions and a thumbnail of 0 by 0.
  const Bytes jfif{'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 0x60, 0, 0x60, 0, 0};
  EXPECT_EQ(jfif, BlockBytes(c, 0, 0));
  EXPECT_EQ(jfif, BlockBytes(c, 0, 1));
}

// The payload limits: each row adds one payload of a given size to a container that holds
// one earlier block of the marker, and says what is left.
struct AppLimitCase {
  const char* name;
  // Also chooses the method under test: 1 goes through the Exif call, 2 through the ICC call and
  // any other value through plain SetAppData.
  int32_t marker;
  // The size of the data passed in, before the method puts its own prefix in front.
  int32_t size;
  int16_t status;
  int32_t blocksLeft;    // of the marker, the earlier block counted
  int32_t payloadBytes;  // of the new block, when made
};

class JpegAppLimits : public ::testing::TestWithParam<AppLimitCase> {};

TEST_P(JpegAppLimits, RefuseWithoutTruncating) {
  const AppLimitCase& k = GetParam();
  VekZJpegAppContainer c;
  // Shows what a refusal does to blocks already present, which differs between the three methods.
  ASSERT_EQ(0, c.SetAppData(k.marker, "earlier", 7, nullptr));
  Bytes data = Pattern(static_cast<size_t>(k.size), 3);
  int16_t status = 0;
  switch (k.marker) {
    case 1:
      status = c.SetApp1FromTiffHeader(data.data(), k.size);
      break;
    case 2:
      status = c.SetApp2FromICCProfile(data.data(), k.size);
      break;
    default:
      status = c.SetAppData(k.marker, data.data(), k.size, nullptr);
  }
  EXPECT_EQ(k.status, status);
  ASSERT_EQ(k.blocksLeft, c.GetAppDataCount(k.marker));
  if (k.payloadBytes > 0) {
    // The earlier block has index 0, so the new one is at index 1.
    Bytes p = BlockBytes(c, k.marker, 1);
    ASSERT_EQ(static_cast<size_t>(k.payloadBytes), p.size());
    // Comparing with the end of the payload skips a prefix of any length: 6 bytes for Exif, 14 for
    // ICC and none for plain data.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.end() - k.size));
  }
}

// All limits come from the same 65531 payload bytes: 65531 - 6 = 65525 for Exif and 65531 - 14 =
// 65517 for ICC. One byte more makes the Exif and ICC calls empty their marker, while plain
// SetAppData keeps the earlier block.
INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegAppLimits,
    ::testing::Values(AppLimitCase{"exif_65525_fits", 1, 65525, 0, 2, 65531},
                      AppLimitCase{"exif_65526_removes_app1", 1, 65526, -1, 0, 0},
                      AppLimitCase{"icc_65517_fits", 2, 65517, 0, 2, 65531},
                      AppLimitCase{"icc_65518_removes_app2", 2, 65518, -1, 0, 0},
                      AppLimitCase{"plain_65531_fits", 9, 65531, 0, 2, 65531},
                      AppLimitCase{"plain_65532_refused", 9, 65532, -1, 1, 0}),
    [](const ::testing::TestParamInfo<AppLimitCase>& i) { return std::string(i.param.name); });

TEST(JpegAppContainer, PayloadPrefixes) {
  VekZJpegAppContainer c;
  // A bare big-endian TIFF header whose first IFD would start behind the data. It is accepted, so
  // the method copies the bytes without needing a complete TIFF.
  const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8};
  ASSERT_EQ(0, c.SetApp1FromTiffHeader(tiff.data(), 8));
  EXPECT_EQ(jpegapptest::Prefixed("Exif\0\0", 6, tiff), BlockBytes(c, 1, 0));
  VekZBuffer<uint8_t> xmp;
  xmp.Alloc(3);
  std::memcpy(xmp.GetPtr(), "<x>", 3);
  ASSERT_EQ(0, c.SetXmpMetadata(xmp));
  // The 29 prefix bytes are the 28 characters of the namespace and one zero. XMP is appended as a
  // second APP1 block behind the Exif one.
  EXPECT_EQ(jpegapptest::Prefixed("http://ns.adobe.com/xap/1.0/\0", 29, Bytes{'<', 'x', '>'}), BlockBytes(c, 1, 1));
  // An empty packet empties APP1, the Exif block included.
  VekZBuffer<uint8_t> empty;
  EXPECT_EQ(0, c.SetXmpMetadata(empty));
  EXPECT_EQ(0, c.GetAppDataCount(1));

  ASSERT_EQ(0, c.SetApp2FromICCProfile("PROF", 4));
  // The identifier with its zero takes 12 bytes, followed by the chunk number and the chunk count.
  // Both are 1, since the profile goes into a single segment.
  EXPECT_EQ(jpegapptest::Prefixed("ICC_PROFILE\0\1\1", 14, Bytes{'P', 'R', 'O', 'F'}), BlockBytes(c, 2, 0));
  EXPECT_EQ(0, c.SetApp2FromICCProfile(nullptr));
  EXPECT_EQ(0, c.GetAppDataCount(2));
}

TEST(JpegAppContainer, App1FromAContainerPutsExifThenXmp) {
  VekZTiffExif e;
  jpegapptest::FillSmallExif(&e);
  const char packet[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  VekZTiffExifTag xmpTag;
  // Subtracting 1 leaves out the terminating zero of the literal, which is no part of the packet.
  ASSERT_EQ(0, xmpTag.SetBYTE(700, reinterpret_cast<const uint8_t*>(packet), sizeof(packet) - 1));
  ASSERT_EQ(0, e.InsertOrReplaceTag(xmpTag, 0));

  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.SetApp1From(&e));
  ASSERT_EQ(2, c.GetAppDataCount(1));
  Bytes exifBlock = BlockBytes(c, 1, 0);
  ASSERT_GT(exifBlock.size(), 6u);
  EXPECT_EQ(0, std::memcmp(exifBlock.data(), "Exif\0\0", 6));
  EXPECT_EQ(jpegapptest::Prefixed("http://ns.adobe.com/xap/1.0/\0", 29, Bytes(packet, packet + sizeof(packet) - 1)),
            BlockBytes(c, 1, 1));
  // The written Exif has no tag 700; the caller's container still has it.
  VekZTiffExif back;
  // Behind the 6 prefix bytes the block is a complete TIFF stream that can be read by itself.
  ASSERT_EQ(0, tifftest::ReadBytes(&back, Bytes(exifBlock.begin() + 6, exifBlock.end())));
  EXPECT_NE(0, back.SearchTag(nullptr, 0, 700, nullptr));
  VekZTiffExifTag make;
  EXPECT_EQ(0, back.SearchTag(&make, 0, 271, nullptr));
  EXPECT_EQ(0, e.SearchTag(nullptr, 0, 700, nullptr));

  // Without a container APP1 is emptied.
  EXPECT_EQ(0, c.SetApp1From(nullptr));
  EXPECT_EQ(0, c.GetAppDataCount(1));
}

TEST(JpegAppContainer, App2FromAContainer) {
  VekZTiffExif e;
  VekZJpegAppContainer c;
  // The old profile is there to show that a container without one empties APP2 instead of leaving
  // the block in place.
  ASSERT_EQ(0, c.SetApp2FromICCProfile("OLD", 3));
  EXPECT_EQ(0, c.SetApp2From(&e));  // no profile held
  EXPECT_EQ(0, c.GetAppDataCount(2));
  ASSERT_EQ(0, e.SetICCProfile("ICCBYTES", 8));
  ASSERT_EQ(0, c.SetApp2From(&e));
  EXPECT_EQ(jpegapptest::Prefixed("ICC_PROFILE\0\1\1", 14, Bytes{'I', 'C', 'C', 'B', 'Y', 'T', 'E', 'S'}),
            BlockBytes(c, 2, 0));
}

// Our Exif, XMP and ICC segments in a cjpeg file, as exiftool and exiv2 read them.
TEST(JpegAppContainer, SegmentsReadBackInIndependentTools) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("exiv2", "exiv2");
  const std::string dir = tifftest::TempDir("jpegapp_tools");
  const std::string icc = "/usr/share/color/icc/sRGB.icc";
  Bytes profile = tavrintest::ReadFileBytes(icc);
  if (profile.empty()) TAVRIN_SKIP_OR_FAIL(std::string(icc) + " is missing (Debian package icc-profiles-free)");
  Bytes jpeg = tifftest::OddJpeg(dir, 16, 8);
  ASSERT_FALSE(jpeg.empty());

  VekZTiffExif e;
  jpegapptest::FillSmallExif(&e);
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  VekZTiffExifTag xmpTag;
  ASSERT_EQ(0, xmpTag.SetBYTE(700, reinterpret_cast<const uint8_t*>(packet.data()), int32_t(packet.size())));
  ASSERT_EQ(0, e.InsertOrReplaceTag(xmpTag, 0));
  ASSERT_EQ(0, e.SetICCProfile(profile.data(), int32_t(profile.size())));

  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.CreateApp0JFIF());
  // One call makes both APP1 blocks from the container, Exif and then XMP, and SpliceSegments
  // keeps that order in the file.
  ASSERT_EQ(0, c.SetApp1From(&e));
  ASSERT_EQ(0, c.SetApp2From(&e));
  const std::string path = dir + "/app.jpg";
  tavrintest::WriteFileBytes(path, jpegapptest::SpliceSegments(jpeg, c));

  // The results come in the order of the names requested: the XMP packet first, the profile
  // second.
  const std::vector<Bytes> sides = tifftest::ExiftoolBinaries(path, {"XMP", "ICC_Profile"});
  EXPECT_EQ(packet, std::string(sides[0].begin(), sides[0].end()));
  EXPECT_EQ(profile, sides[1]);
  std::string json = tifftest::Shell("exiftool -n -j -G1 -a '" + path + "'");
  EXPECT_EQ("TESTMAKE", tifftest::JsonValue(json, "IFD0:Make"));
  // The -n option makes exiftool print plain numbers, so 1/250 appears as 0.004.
  EXPECT_EQ("0.004", tifftest::JsonValue(json, "ExifIFD:ExposureTime"));
  // This is the 0x60 that CreateApp0JFIF writes as its density.
  EXPECT_EQ("96", tifftest::JsonValue(json, "JFIF:XResolution"));
  EXPECT_EQ("", tifftest::JsonValue(json, "ExifTool:Warning"));

  std::string exiv = tifftest::Shell("exiv2 -pv '" + path + "' 2>&1");
  EXPECT_EQ("TESTMODEL 7", tifftest::Exiv2Value(exiv, "Image", "Model")) << exiv;
  EXPECT_EQ("1/250", tifftest::Exiv2Value(exiv, "Photo", "ExposureTime")) << exiv;
  std::string xmp = tifftest::Shell("exiv2 -pX '" + path + "' 2>&1");
  // Only the beginning is compared, so anything printed behind the packet does not matter.
  EXPECT_EQ(packet, xmp.substr(0, packet.size()));
  // The profile is binary, so it goes through a file and is compared from there byte for byte.
  tifftest::Shell("exiv2 -pC '" + path + "' > '" + dir + "/icc2.out' 2>/dev/null");
  EXPECT_EQ(profile, tavrintest::ReadFileBytes(dir + "/icc2.out"));
}

// exiftool's XMP and ICC profile in a cjpeg file, as our reader takes them.
TEST(JpegAppContainer, ToolWrittenSideDataReadsBackEqual) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  const std::string dir = tifftest::TempDir("jpegapp_read");
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (tavrintest::ReadFileBytes(icc).empty()) TAVRIN_SKIP_OR_FAIL(std::string(icc) + " is missing (Debian package icc-profiles-free)");
  tavrintest::WriteFileBytes(dir + "/in.jpg", tifftest::OddJpeg(dir, 16, 8));
  int code = 0;
  // The quotes around the ICC_Profile argument keep the shell from taking "<" as a redirection;
  // exiftool itself reads the profile from the file named there.
  tifftest::Shell("cd '" + dir + "' && exiftool -q -overwrite_original -XMP-dc:Title=Harbour -Make=TOOLMAKE '-ICC_Profile<=" + icc +
                      "' in.jpg",
                  &code);
  ASSERT_EQ(0, code);
  // The reference values are taken from the finished file with exiftool, so the comparison does
  // not depend on how it laid out the packet.
  const std::vector<Bytes> sides = tifftest::ExiftoolBinaries(dir + "/in.jpg", {"XMP", "ICC_Profile"});
  const Bytes& xmp = sides[0];
  const Bytes& profile = sides[1];
  // Without these two checks, a tool run that wrote nothing could match a reader that found
  // nothing.
  ASSERT_FALSE(xmp.empty());
  ASSERT_FALSE(profile.empty());

  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, tavrintest::ReadFileBytes(dir + "/in.jpg")));
  VekZBuffer<uint8_t> got;
  ASSERT_EQ(0, e.GetXMPMetadata(&got));
  EXPECT_EQ(xmp, Bytes(got.GetPtr(), got.GetPtr() + got.GetCount()));
  // The pointer is null when no profile was read, so this check must stop the test before the next
  // line uses it.
  ASSERT_NE(nullptr, e.GetICCProfile());
  EXPECT_EQ(profile, Bytes(e.GetICCProfile()->GetPtr(), e.GetICCProfile()->GetPtr() + e.GetICCProfile()->GetCount()));
}
