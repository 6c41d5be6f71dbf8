// The container judged by independent tools: streams we write are checked by tiffinfo,
// tiffdump, exiftool and exiv2; files written by ImageMagick, tiffcp, exiftool and cameras
// are read and compared with tiffdump and exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "TiffTestSupport.h"
#include "VekZIptcRecord.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Bytes;
using tifftest::Shell;

namespace {

// The value itself is not part of the tuple, so comparing lists of these proves the layout of a
// directory, not its contents. Values are checked separately through exiftool and exiv2.
typedef std::tuple<uint16_t, uint16_t, uint32_t> DumpEntry;  // tag, type, count

// Tiffdump fills the entries in print order and then sorts them by tag number.
struct Directory {
  uint32_t offset = 0;
  std::vector<DumpEntry> entries;
};

// The directories tiffdump prints, from the header or (offset > 0) from one IFD on.
std::vector<Directory> Tiffdump(const std::string& path, int64_t offset = -1) {
  // The option -m 1 keeps the printed values short, as the parsing stops at the "<" before them.
  // Error output is dropped, so a failed run shows up as an empty or short list, which the
  // callers' size checks catch.
  std::string cmd = "tiffdump -m 1 ";
  // A negative offset leaves the option out, and tiffdump then starts from the header and follows
  // the chain.
  if (offset >= 0) cmd += "-o " + std::to_string(offset) + " ";
  std::string out = Shell(cmd + "'" + path + "' 2>/dev/null");
  std::vector<Directory> dirs;
  std::istringstream lines(out);
  std::string line;
  static const std::regex dir(R"(^Directory \d+: offset (\d+))");
  // "Name (tag) TYPE (type) count<" or, for tags without a name, "tag (0xhex) TYPE ...".
  static const std::regex unnamed(R"(^(\d+) \(0x[0-9a-fA-F]+\) \S+ \((\d+)\) (\d+)<)");
  // For "Make (271) ASCII (2) 5<" the groups are 271, 2 and 5. A line without a name has its hex
  // number in the first parentheses and cannot match here, hence the other pattern. Both capture
  // tag, type and count in the same order, so one branch can store either.
  static const std::regex entry(R"(\((\d+)\) \S+ \((\d+)\) (\d+)<)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, dir)) {
      // The match refers into line, so its numbers are converted before the next getline
      // overwrites that string.
      dirs.push_back(Directory{static_cast<uint32_t>(std::stoul(m[1])), {}});
    } else if (!dirs.empty() && (std::regex_search(line, m, unnamed) || std::regex_search(line, m, entry))) {
      dirs.back().entries.emplace_back(static_cast<uint16_t>(std::stoul(m[1])), static_cast<uint16_t>(std::stoul(m[2])),
                                       static_cast<uint32_t>(std::stoul(m[3])));
    }
  }
  // The sort is stable, so entries with the same tag number keep the order of the file. Entries()
  // does not sort, so the lists agree only if the container holds its tags in ascending order.
  for (auto& d : dirs)
    std::stable_sort(d.entries.begin(), d.entries.end(),
                     [](const DumpEntry& a, const DumpEntry& b) { return std::get<0>(a) < std::get<0>(b); });
  return dirs;
}

// Lists the container's view of one IFD in the form Tiffdump gives. A null IFD yields an empty
// list, so a missing IFD ends as a failed comparison and not a crash.
std::vector<DumpEntry> Entries(const VekZTiffExifIFD* ifd) {
  std::vector<DumpEntry> v;
  for (int32_t i = 0; ifd && i < ifd->GetTagCount(); ++i) {
    const VekZTiffExifTag* t = ifd->GetConstTagPtr(i);
    v.emplace_back(t->GetTagNo(), static_cast<uint16_t>(t->GetFieldType()), t->GetCount());
  }
  return v;
}

// Every chain IFD and every Exif, Interoperability, GPS and Sub IFD equals tiffdump's,
// the chain in tiffdump's order. path holds the TIFF structure itself.
void ExpectSameAsTiffdump(VekZTiffExif& e, const std::string& path, const std::string& what) {
  std::vector<Directory> chain = Tiffdump(path);
  // The loop below indexes chain by the container's IFD number, so the sizes have to agree first.
  // The assertion leaves just this function; the calling test goes on.
  ASSERT_EQ(chain.size(), static_cast<size_t>(e.GetIFDCount())) << what;
  for (int32_t i = 0; i < e.GetIFDCount(); ++i) {
    const VekZTiffExifIFD* ifd = e.GetConstIFDPtr(nullptr, i);
    EXPECT_EQ(chain[static_cast<size_t>(i)].offset, static_cast<uint32_t>(ifd->GetIFDOffset())) << what << " IFD" << i;
    EXPECT_EQ(chain[static_cast<size_t>(i)].entries, Entries(ifd)) << what << " IFD" << i;
  }
  // One row per kind of IFD outside the main chain, so that a single loop can check them. The
  // getters are lambdas without captures, which is what lets them convert to plain function
  // pointers.
  struct Side {
    const char* name;
    int32_t count;
    const VekZTiffExifIFD* (*get)(VekZTiffExif&, int32_t);
  } sides[] = {
      {"Exif", e.GetExifIFDCount(),
       [](VekZTiffExif& x, int32_t i) {
         // The IFD is static because a pointer to it is returned. The next call overwrites it, so
         // the result has to be used before the getter is called again, as the loop below does.
         static VekZTiffExifIFD ifd;
         x.GetExifIFD(&ifd, i);
         return static_cast<const VekZTiffExifIFD*>(&ifd);
       }},
      {"Interop", e.GetIOIFDCount(),
       [](VekZTiffExif& x, int32_t i) {
         static VekZTiffExifIFD ifd;
         x.GetIOIFD(&ifd, i);
         return static_cast<const VekZTiffExifIFD*>(&ifd);
       }},
      {"GPS", e.GetGPSIFDCount(), [](VekZTiffExif& x, int32_t i) { return x.GetConstGPSIFDPtr(nullptr, i); }},
      {"Sub", e.GetSubIFDCount(), [](VekZTiffExif& x, int32_t i) { return x.GetConstSubIFDPtr(nullptr, i); }},
  };
  for (const Side& s : sides) {
    for (int32_t i = 0; i < s.count; ++i) {
      const VekZTiffExifIFD* ifd = s.get(e, i);
      // The dump starts at the offset the container reports, so a wrong offset shows as no
      // directory or as other entries. Just the first directory is compared, whatever tiffdump
      // prints after it.
      std::vector<Directory> d = Tiffdump(path, ifd->GetIFDOffset());
      ASSERT_FALSE(d.empty()) << what << " " << s.name << i;
      EXPECT_EQ(d[0].entries, Entries(ifd)) << what << " " << s.name << i;
    }
  }
}

using tifftest::Ascii;
using tifftest::Exiv2Value;
using tifftest::JsonValue;
using tifftest::Long;
using tifftest::Rational;
using tifftest::Rationals;
using tifftest::Tag;
using tifftest::TiffinfoProblems;
using tifftest::Undefined;
using tifftest::ValidateProblems;

using tifftest::OddJpeg;

// The container every writer test builds: IFD0 with the 12 baseline tags and a strip per
// row, Exif with Interoperability, GPS, Sub IFDs, a JPEG thumbnail, an ICC profile and IPTC.
class ToolContainer : public VekZTiffExif {
 public:
  using VekZTiffExif::operator=;
  // With three 8-bit samples a row takes 16 * 3 = 48 bytes, so the image is 8 strips of 48 bytes,
  // 384 in total.
  static constexpr int32_t kWidth = 16, kRows = 8;

  // With screennail set, m_Screennail must be filled before the call and subIFDs must be at least
  // 2, because the screennail belongs to Sub IFD 1. OddJpeg is given dir for the thumbnail.
  void Build(const std::string& dir, int subIFDs, bool screennail) {
    const uint16_t bits[3] = {8, 8, 8};
    // The zeros stand in for strip offsets that are not known yet. The tag already has its final
    // type and count, so putting real offsets in later does not change the size of the stream.
    std::vector<uint32_t> counts(kRows, kWidth * 3), zeros(kRows, 0);
    VekZTiffExifIFD ifd0 = ImageIFD(bits, counts, zeros, 0);
    for (auto t : {Ascii(271, "Vekz"), Ascii(272, "Tester 1"), Ascii(305, "vekz tiff"),
                   Ascii(306, "2026:12:13 10:11:12"), Tag(274, 1)})
      ifd0.InsertOrReplaceTag(t);
    InsertIFD(ifd0, -1);

    VekZTiffExifIFD exif;
    VekZTiffExifTag bias;
    // A signed rational of -1/3, which exiftool must give back as -0.3333333333; reading it as
    // unsigned would not.
    bias.SetSRATIONAL(37380, -1, 3);
    // The lengths of the UNDEFINED values are passed because such values have no terminator and
    // may contain zero bytes: the comment in 37510 is an 8-byte character code plus 5 letters, 13
    // bytes.
    for (auto t : {Rational(33434, 1, 125), Rational(33437, 28, 10), Tag(34855, 200), Undefined(36864, "0231", 4),
                   Ascii(36867, "2026:12:13 10:11:12"), bias, Undefined(37510, "ASCII\0\0\0hello", 13),
                   Undefined(40960, "0100", 4), Tag(40961, 1), Long(40962, kWidth), Long(40963, kRows)})
      exif.InsertTag(t, -2);
    InsertExifIFD(exif, -1);
    VekZTiffExifIFD io;
    io.InsertTag(Ascii(1, "R98"), -2);
    io.InsertTag(Undefined(2, "0100", 4), -2);
    InsertIOIFD(io, -1);

    VekZTiffExifIFD gps;
    VekZTiffExifTag version;
    const uint8_t v[4] = {2, 3, 0, 0};
    version.SetBYTE(0, v, 4);
    VekZTiffExifTag altRef;
    altRef.SetBYTE(5, uint8_t{0});
    // The latitude is 35 + 39/60 + (3000/100)/3600 = 35.65833 degrees and the altitude 4050/10 =
    // 405, the numbers the test expects from exiftool. The seconds are left unreduced so that
    // exiv2 can show whether the fraction survives as written.
    for (auto t : {version, Ascii(1, "N"), Rationals(2, {{35, 1}, {39, 1}, {3000, 100}}), Ascii(3, "E"),
                   Rationals(4, {{139, 1}, {44, 1}, {1500, 100}}), altRef, Rational(6, 4050, 10)})
      gps.InsertTag(t, -2);
    InsertGPSIFD(gps, -1);

    for (int i = 0; i < subIFDs; ++i) {
      if (i == 1 && screennail) {
        VekZTiffExifIFD s;
        // A reduced image of 24 x 16 pixels, JPEG compressed in YCbCr. The size has to match the
        // JPEG that the test puts into m_Screennail.
        for (auto t : {Tag(254, 1), Tag(256, 24), Tag(257, 16), Tag(259, 7), Tag(262, 6), Tag(277, 3)})
          s.InsertTag(t, -2);
        VekZTiffExifTag len;
        len.SetLONG(279, static_cast<uint32_t>(m_Screennail.GetCount()));
        s.InsertTag(len, -2);
        InsertSubIFD(s, -1);
      } else {
        // These describe an image of the same layout as IFD0, marked as reduced by subfile type 1.
        // Their strip offsets are zero here, and ShareStripsWithSub0 later fills them for Sub IFD
        // 0.
        InsertSubIFD(ImageIFD(bits, counts, zeros, 1), -1);
      }
    }
    // This comes after the loop, when Sub IFD 1 has been inserted.
    if (screennail) SetScreennailForDNG(1, m_Screennail, VekZTiffExifIFD());

    VekZBuffer<uint8_t> pixels;
    pixels.Alloc(kWidth * kRows * 3);
    // The values run from 0 to 383 and the cast wraps them, so byte 256 is 0 again. Neighbouring
    // strips therefore differ, unlike those of a flat image.
    for (int32_t i = 0; i < pixels.GetCount(); ++i) pixels[i] = static_cast<uint8_t>(i);
    // The pixels travel beside the tags in inherited members, and the writer takes them from
    // there. Width and rows must agree with tags 256 and 257 of IFD0, and the buffer with the
    // strip byte counts.
    m_bWriteIFD0Image = 1;
    m_IFD0ImageWidth = kWidth;
    m_IFD0ImageRows = kRows;
    m_IFD0Image = pixels;

    Bytes thumb = OddJpeg(dir, 8, 6);
    VekZBuffer<uint8_t> t;
    t.Alloc(static_cast<int32_t>(thumb.size()));
    std::memcpy(t.GetPtr(), thumb.data(), thumb.size());
    // IFD 1 comes from this call, so it has to precede the tags that are put into IFD 1 below.
    SetIFD1JpegImage(&t, 72, 72);
    // The size of the thumbnail, which TIFF readers require of every IFD of the chain.
    InsertOrReplaceTag(Tag(256, 8), 1);
    // Height 6 goes with the width 8 above; both repeat the size passed to OddJpeg and must change
    // together with it.
    InsertOrReplaceTag(Tag(257, 6), 1);
    InsertOrReplaceTag(Tag(262, 6), 1);
    InsertOrReplaceTag(Tag(277, 3), 1);
    VekZTiffExifTag bits8;
    bits8.SetSHORT(258, bits, 3);
    InsertOrReplaceTag(bits8, 1);

    Bytes icc = tavrintest::ReadFileBytes("/usr/share/color/icc/sRGB.icc");
    SetICCProfile(icc.data(), static_cast<int32_t>(icc.size()));
    // The text at the end is preceded by its length, 7, so the two must be changed together. The
    // test looks for it in exiftool's output as IPTC:Caption-Abstract.
    const uint8_t iptc[] = {0x1C, 1,    0, 0,   2, 0, 4,   0x1C, 2,   0,   0,   2,   0,
                            4,    0x1C, 2, 120, 0, 7, 'c', 'a',  'p', 't', 'i', 'o', 'n'};
    VekZBuffer<uint8_t> raw;
    raw.Alloc(sizeof iptc);
    std::memcpy(raw.GetPtr(), iptc, sizeof iptc);
    VekZIptcRecord record;
    record.ReadFrom(raw);
    SetIPTCRecord(&record);
  }

  // Sub IFD 0 shares IFD0's strips: their offsets are known once the stream was laid out.
  void ShareStripsWithSub0() {
    // Copies tag 273 from IFD0, so the container must have been written once before; until then
    // the tag holds zeros. A container without Sub IFDs stays as it is.
    VekZTiffExifTag strips;
    if (GetSubIFDCount() > 0 && SearchTag(&strips, 0, 273, nullptr) == 0) InsertOrReplaceSubTag(strips, 0);
  }

  // Filled by the test before Build, which takes the byte count from it, and compared afterwards
  // with the bytes in the written stream.
  VekZBuffer<uint8_t> m_Screennail;

 private:
  // Both vectors must hold at least kRows elements and bits three, as the tags are set from raw
  // pointers with these counts. One row per strip (tag 278) is what makes the number of strips
  // equal to kRows.
  static VekZTiffExifIFD ImageIFD(const uint16_t* bits, const std::vector<uint32_t>& counts,
                                  const std::vector<uint32_t>& zeros, uint16_t subFile) {
    VekZTiffExifIFD ifd;
    VekZTiffExifTag t;
    t.SetSHORT(258, bits, 3);
    ifd.InsertTag(t, -2);
    t.SetLONG(279, counts.data(), kRows);
    ifd.InsertTag(t, -2);
    t.SetLONG(273, zeros.data(), kRows);
    ifd.InsertTag(t, -2);
    for (auto x : {Tag(254, subFile), Tag(256, kWidth), Tag(257, kRows), Tag(259, 1), Tag(262, 2), Tag(277, 3),
                   Tag(278, 1), Rational(282, 72, 1), Rational(283, 72, 1), Tag(296, 2)})
      ifd.InsertTag(x, -2);
    return ifd;
  }
};

}  // namespace

// The name becomes part of the temporary folder and of the test's name, so it must be unique and
// made of letters, digits and underscores. A case with screennail needs two Sub IFDs.
struct WriteCase {
  const char* name;
  uint8_t big;
  int subIFDs;
  bool screennail;
};

class TiffTools : public ::testing::TestWithParam<WriteCase> {
 protected:
  // GoogleTest does not run the test body after a skip or a fatal failure in SetUp, so the
  // requirements are stated here once for the whole suite.
  void SetUp() override {
    TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
    TIFFTEST_REQUIRE_TOOL("tiffinfo", "libtiff-tools");
    TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    TIFFTEST_REQUIRE_TOOL("exiv2", "exiv2");
    TAVRIN_REQUIRE_FILE("/usr/share/color/icc/sRGB.icc");
  }
};


// The container is written twice, because the strip offsets exist only after the first pass. The
// second stream is then judged by tiffinfo, read back and compared with tiffdump, and its values
// are looked up through exiftool and exiv2.
TEST_P(TiffTools, WrittenStreamsPassTheTools) {
  const WriteCase& c = GetParam();
  const std::string dir = tifftest::TempDir(std::string("write_") + c.name);
  ToolContainer e;
  // The JPEG has to be in place before Build runs, since Build stores its size in tag 279.
  if (c.screennail) {
    Bytes s = OddJpeg(dir, 24, 16);
    e.m_Screennail.Alloc(static_cast<int32_t>(s.size()));
    std::memcpy(e.m_Screennail.GetPtr(), s.data(), s.size());
  }
  e.Build(dir, c.subIFDs, c.screennail);
  e.SetIndeanBig(c.big);
  Bytes first = tifftest::WriteBytes(&e);
  e.ShareStripsWithSub0();
  // The status starts as a failure, so a write that leaves it untouched does not pass the
  // assertion below.
  int16_t status = -1;
  Bytes b = tifftest::WriteBytes(&e, &status);
  ASSERT_EQ(0, status);
  // Sub IFD 0 received eight real offsets in place of eight zeros, so the stream must not grow or
  // shrink. If it did, the offsets just copied could be stale.
  EXPECT_EQ(first.size(), b.size());
  EXPECT_EQ(b, tifftest::WriteBytes(&e)) << "writing twice gives the same bytes";
  const std::string path = dir + "/written.tif";
  tavrintest::WriteFileBytes(path, b);

  int code = 0;
  // With -D tiffinfo also reads the image data, so wrong strip offsets or byte counts can surface
  // and not just malformed tags. Its warnings go to the error stream, which is merged in for
  // TiffinfoProblems.
  std::string info = Shell("tiffinfo -D '" + path + "' 2>&1", &code);
  EXPECT_EQ(0, code) << info;
  EXPECT_EQ("", TiffinfoProblems(info)) << info;

  VekZTiffExif back;
  back.SetCustomize(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&back, b));
  ExpectSameAsTiffdump(back, path, c.name);
  EXPECT_EQ("", ValidateProblems(path));

  // The options ask for plain numbers (-n), JSON (-j), duplicate tags (-a) and the exact group as
  // prefix (-G1). The last one tells IFD0 from IFD1 in the keys below.
  const std::string json = Shell("exiftool -n -j -a -G1 '" + path + "'");
  EXPECT_EQ("Vekz", JsonValue(json, "IFD0:Make"));
  EXPECT_EQ("Tester 1", JsonValue(json, "IFD0:Model"));
  EXPECT_EQ("0.008", JsonValue(json, "ExifIFD:ExposureTime"));
  EXPECT_EQ("2.8", JsonValue(json, "ExifIFD:FNumber"));
  EXPECT_EQ("200", JsonValue(json, "ExifIFD:ISO"));
  EXPECT_EQ("-0.3333333333", JsonValue(json, "ExifIFD:ExposureCompensation"));
  EXPECT_EQ("R98", JsonValue(json, "InteropIFD:InteropIndex"));
  EXPECT_EQ("35.6583333333333", JsonValue(json, "GPS:GPSLatitude"));
  EXPECT_EQ("405", JsonValue(json, "GPS:GPSAltitude"));
  EXPECT_EQ("caption", JsonValue(json, "IPTC:Caption-Abstract"));
  EXPECT_EQ("sRGB", JsonValue(json, "ICC_Profile:ProfileDescription"));
  EXPECT_EQ("6", JsonValue(json, "IFD1:Compression"));
  if (c.subIFDs > 0) {
    EXPECT_NE("", JsonValue(json, "SubIFD:ImageWidth"));
  }

  // exiv2 prints rationals as fractions, so 3000/100 can be told from 30/1, which exiftool's
  // decimal numbers cannot show.
  const std::string exiv2 = Shell("exiv2 -pv '" + path + "' 2>&1");
  EXPECT_EQ("Vekz", Exiv2Value(exiv2, "Image", "Make"));
  EXPECT_EQ("1/125", Exiv2Value(exiv2, "Photo", "ExposureTime"));
  EXPECT_EQ("200", Exiv2Value(exiv2, "Photo", "ISOSpeedRatings"));
  EXPECT_EQ("R98", Exiv2Value(exiv2, "Iop", "InteroperabilityIndex"));
  EXPECT_EQ("35/1 39/1 3000/100", Exiv2Value(exiv2, "GPSInfo", "GPSLatitude"));

  // The thumbnail and the screennail come back as they were put in.
  Bytes thumb = tavrintest::ReadFileBytes(
      Shell("exiftool -b -ThumbnailImage '" + path + "' > '" + dir + "/t.jpg'; echo -n '" + dir + "/t.jpg'"));
  VekZBuffer<uint8_t> ours;
  ASSERT_EQ(0, back.GetIFD1JpegImage(&ours));
  EXPECT_EQ(Bytes(ours.GetPtr(), ours.GetPtr() + ours.GetCount()), thumb);
  if (c.screennail) {
    const VekZTiffExifIFD* sub1 = back.GetConstSubIFDPtr(nullptr, 1);
    ASSERT_NE(nullptr, sub1);
    VekZBuffer<uint32_t> strip;
    ASSERT_EQ(0, sub1->GetStripOffsets(&strip));
    // Checks that the strip ends inside the stream before memcmp reads that far.
    ASSERT_LE(strip[0] + static_cast<uint32_t>(e.m_Screennail.GetCount()), b.size());
    EXPECT_EQ(0, std::memcmp(&b[strip[0]], e.m_Screennail.GetPtr(), static_cast<size_t>(e.m_Screennail.GetCount())));
  }
}

// The layouts cover both byte orders with one Sub IFD and with a screennail. The case without Sub
// IFDs is the one where ShareStripsWithSub0 changes nothing.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffTools,
                         ::testing::Values(WriteCase{"II_one_sub", 0, 1, false}, WriteCase{"MM_one_sub", 1, 1, false},
                                           WriteCase{"II_screennail", 0, 2, true},
                                           WriteCase{"MM_screennail", 1, 2, true}, WriteCase{"MM_no_sub", 1, 0, false}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// Both byte orders read back the same tags and values.
TEST(TiffToolsOrders, MMAndIIReadBackTheSame) {
  const std::string dir = tifftest::TempDir("orders");
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  ToolContainer e;
  e.Build(dir, 1, false);
  VekZTiffExif a, b;
  e.SetIndeanBig(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&a, tifftest::WriteBytes(&e)));
  e.SetIndeanBig(0);
  ASSERT_EQ(0, tifftest::ReadBytes(&b, tifftest::WriteBytes(&e)));
  // Value bytes are compared as they lie in memory, so this holds only if reading brings both byte
  // orders into one form. The count and size assertions come first because they bound the indexing
  // and the memcmp; they leave the lambda, not the test.
  auto same = [](const VekZTiffExifIFD* x, const VekZTiffExifIFD* y) {
    ASSERT_EQ(x->GetTagCount(), y->GetTagCount());
    for (int32_t i = 0; i < x->GetTagCount(); ++i) {
      const VekZTiffExifTag* s = x->GetConstTagPtr(i);
      const VekZTiffExifTag* t = y->GetConstTagPtr(i);
      EXPECT_EQ(s->GetTagNo(), t->GetTagNo());
      EXPECT_EQ(s->GetFieldType(), t->GetFieldType());
      ASSERT_EQ(s->GetValueBytes(), t->GetValueBytes());
      EXPECT_EQ(0, std::memcmp(s->GetValuePtr(), t->GetValuePtr(), static_cast<size_t>(s->GetValueBytes())))
          << s->GetTagNo();
    }
  };
  same(a.GetConstIFDPtr(nullptr, 0), b.GetConstIFDPtr(nullptr, 0));
  same(a.GetConstGPSIFDPtr(nullptr, 0), b.GetConstGPSIFDPtr(nullptr, 0));
  VekZTiffExifIFD x, y;
  a.GetExifIFD(&x, 0);
  b.GetExifIFD(&y, 0);
  same(&x, &y);
}

// An Exif block put into the APP1 segment of a cjpeg JPEG reads back in both tools and in
// the container.
TEST(TiffToolsJpeg, ExifBlockInACjpegApp1) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("exiv2", "exiv2");
  const std::string dir = tifftest::TempDir("app1");
  VekZTiffExif e;
  VekZTiffExifIFD ifd0;
  for (auto t : {Ascii(271, "Vekz"), Tag(274, 6), Rational(282, 300, 1), Rational(283, 300, 1), Tag(296, 2)})
    ifd0.InsertTag(t, -2);
  e.InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  for (auto t : {Undefined(36864, "0231", 4), Rational(33434, 1, 60), Tag(34855, 400)}) exif.InsertTag(t, -2);
  e.InsertExifIFD(exif, -1);
  e.SetIndeanBig(0);
  Bytes block = tifftest::WriteBytes(&e);
  Bytes jpeg = OddJpeg(dir, 16, 16);
  ASSERT_GE(jpeg.size(), 4u);
  // The segment length is big-endian and counts its own 2 bytes and the 6 of "Exif\0\0" but not
  // the marker, hence + 8. A block of 200 bytes gives 208, stored as 0x00 0xD0. The field has 16
  // bits, so the block may not exceed 65527 bytes.
  Bytes app1 = {0xFF, 0xE1, uint8_t((block.size() + 8) >> 8), uint8_t(block.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), block.begin(), block.end());
  // A JPEG must begin with its 2-byte start marker, so the segment goes right after it. That puts
  // APP1 at position 2 and the TIFF header at 2 + 2 + 2 + 6 = 12, the positions expected below.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  const std::string path = dir + "/withexif.jpg";
  tavrintest::WriteFileBytes(path, out);
  const std::string json = Shell("exiftool -n -j -a -G1 '" + path + "'");
  EXPECT_EQ("Vekz", JsonValue(json, "IFD0:Make"));
  EXPECT_EQ("6", JsonValue(json, "IFD0:Orientation"));
  EXPECT_EQ("400", JsonValue(json, "ExifIFD:ISO"));
  EXPECT_EQ("", ValidateProblems(path));
  const std::string exiv2 = Shell("exiv2 -pv '" + path + "' 2>&1");
  EXPECT_EQ("1/60", Exiv2Value(exiv2, "Photo", "ExposureTime"));
  VekZTiffExif back;
  ASSERT_EQ(0, tifftest::ReadBytes(&back, out));
  EXPECT_EQ(0, back.IsTIFF());
  EXPECT_EQ(12, back.GetTiffHeaderOffset());
  EXPECT_EQ(2, back.GetExifApp1Position());
  EXPECT_EQ(static_cast<int32_t>(app1.size()), back.GetExifApp1Size());
  // Writing a container that was read from a JPEG gives the bare TIFF structure again, byte for
  // byte, without the APP1 header.
  EXPECT_EQ(block, tifftest::WriteBytes(&back));
}

// --- reading files that other programs wrote ---

struct MadeFile {
  // A name that begins with "convert" also turns on the check that the valid length reaches the
  // end of the file.
  const char* name;
  const char* command;  // %s: the folder; makes file.tif
};

class TiffToolsRead : public ::testing::TestWithParam<MadeFile> {};

TEST_P(TiffToolsRead, EntriesChainAndLengthEqualTiffdump) {
  TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
  TIFFTEST_REQUIRE_TOOL("tiffcp", "libtiff-tools");
  TAVRIN_REQUIRE_TOOLS("convert");
  int code = 0;
  const std::string dir = tifftest::TempDir(std::string("read_") + GetParam().name);
  std::string cmd = GetParam().command;
  // Replaces the placeholder until none is left, so the folder's own path must not contain "%s" or
  // the loop would not end.
  for (size_t at; (at = cmd.find("%s")) != std::string::npos;) cmd.replace(at, 2, dir);
  // The commands are joined by &&, so a failure of either source image or of the case's own
  // command gives a nonzero code.
  Shell("cd '" + dir +
            "' && convert -size 40x30 gradient:red-blue -depth 8 src.tif && convert -size 20x10 xc:green "
            "-depth 8 src2.tif && " +
            cmd + " 2>&1",
        &code);
  ASSERT_EQ(0, code) << cmd;
  const std::string path = dir + "/file.tif";
  Bytes bytes = tavrintest::ReadFileBytes(path);
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, bytes));
  ExpectSameAsTiffdump(e, path, GetParam().name);
  int32_t length = 0;
  ASSERT_EQ(0, e.GetValidDataLangth(&length));
  EXPECT_LE(static_cast<size_t>(length), bytes.size());
  // The last strip or tile of every IFD lies inside the valid length.
  for (int32_t i = 0; i < e.GetIFDCount(); ++i) {
    const VekZTiffExifIFD* ifd = e.GetConstIFDPtr(nullptr, i);
    VekZBuffer<uint32_t> o, n;
    // A nonzero status means the IFD has no such tags, so a tiled file passes by here and a
    // stripped one passes by the tile check. The last strip may be shorter than the others: 30
    // rows in strips of 7 leave 2 rows for the fifth.
    if (ifd->GetStripOffsets(&o) == 0 && ifd->GetStripByteCounts(&n) == 0) {
      EXPECT_LE(o[o.GetCount() - 1] + n[n.GetCount() - 1], static_cast<uint32_t>(length));
    }
    if (ifd->GetTileOffsets(&o) == 0 && ifd->GetTileByteCounts(&n) == 0) {
      EXPECT_LE(o[o.GetCount() - 1] + n[n.GetCount() - 1], static_cast<uint32_t>(length));
    }
  }
  // Where the IFDs come last (as ImageMagick writes them), the file ends where the data does.
  if (std::string(GetParam().name).rfind("convert", 0) == 0) {
    // The valid length may fall short of the file size by at most 2 bytes; the check above already
    // keeps it from going beyond.
    EXPECT_GE(length + 2, static_cast<int32_t>(bytes.size()));
  }
}

// Between them the cases vary byte order, rows per strip, tiles and the length of the chain. The
// 40 x 30 image in 16 x 16 tiles needs 3 x 2 of them, with the right and bottom ones padded.
INSTANTIATE_TEST_SUITE_P(
    Made, TiffToolsRead,
    ::testing::Values(MadeFile{"convert_msb", "convert src.tif -define tiff:endian=msb file.tif"},
                      MadeFile{"convert_lsb", "convert src.tif -define tiff:endian=lsb file.tif"},
                      MadeFile{"convert_rows_per_strip", "convert src.tif -define tiff:rows-per-strip=7 file.tif"},
                      MadeFile{"tiffcp_big_rows", "tiffcp -B -r 4 src.tif file.tif"},
                      MadeFile{"tiffcp_little_rows", "tiffcp -L -r 3 src.tif file.tif"},
                      MadeFile{"tiffcp_tiles", "tiffcp -t -w 16 -l 16 src.tif file.tif"},
                      MadeFile{"multi_page", "tiffcp src.tif src2.tif src.tif file.tif"},
                      MadeFile{"convert_multi_page", "convert src.tif src2.tif -define tiff:endian=msb file.tif"}),
    [](const ::testing::TestParamInfo<MadeFile>& i) { return std::string(i.param.name); });

// A JPEG that exiftool gave Exif, GPS, Interop, XMP, an ICC profile and a thumbnail.
TEST(TiffToolsJpeg, ExiftoolWrittenJpeg) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
  TAVRIN_REQUIRE_FILE("/usr/share/color/icc/sRGB.icc");
  const std::string dir = tifftest::TempDir("exiftool_jpeg");
  Bytes thumb = OddJpeg(dir, 8, 8);
  tavrintest::WriteFileBytes(dir + "/thumb.jpg", thumb);
  Bytes jpeg = OddJpeg(dir, 64, 48);
  tavrintest::WriteFileBytes(dir + "/photo.jpg", jpeg);
  int code = 0;
  // The arguments with "<=" are quoted because the shell would otherwise take "<" as a
  // redirection. exiftool reads the thumbnail from the file written above, relative to the folder.
  std::string out =
      Shell("cd '" + dir +
                "' && exiftool -q -overwrite_original -Make=Vekz -Model=Reader "
                "-ExposureTime=0.01 -GPSLatitude=35.5 -GPSLatitudeRef=N -InteropIndex=R98 "
                "-XMP-dc:Title=hello '-ThumbnailImage<=thumb.jpg' '-ICC_Profile<=/usr/share/color/icc/sRGB.icc' "
                "photo.jpg 2>&1",
            &code);
  ASSERT_EQ(0, code) << out;
  const std::string photo = dir + "/photo.jpg";
  Bytes bytes = tavrintest::ReadFileBytes(photo);
  VekZTiffExif e;
  e.SetCustomize(1);
  ASSERT_EQ(0, tifftest::ReadBytes(&e, bytes));
  EXPECT_EQ(1, e.GetGPSIFDCount());
  EXPECT_EQ(1, e.GetIOIFDCount());
  const std::vector<Bytes> sides = tifftest::ExiftoolBinaries(photo, {"EXIF", "ThumbnailImage", "XMP"});
  // The TIFF structure of the APP1 segment, compared with tiffdump.
  tavrintest::WriteFileBytes(dir + "/exif.tif", sides[0]);
  // Offsets in an Exif block count from its TIFF header, not from the start of the JPEG, so the
  // container's offsets can be compared with those in the extracted file.
  ExpectSameAsTiffdump(e, dir + "/exif.tif", "exiftool jpeg");
  VekZBuffer<uint8_t> ours;
  ASSERT_EQ(0, e.GetIFD1JpegImage(&ours));
  EXPECT_EQ(sides[1], Bytes(ours.GetPtr(), ours.GetPtr() + ours.GetCount()));
  VekZBuffer<uint8_t> xmp;
  ASSERT_EQ(0, e.GetXMPMetadata(&xmp));
  EXPECT_EQ(sides[2], Bytes(xmp.GetPtr(), xmp.GetPtr() + xmp.GetCount()));
  ASSERT_NE(nullptr, e.GetICCProfile());
  EXPECT_EQ(tavrintest::ReadFileBytes("/usr/share/color/icc/sRGB.icc"),
            Bytes(e.GetICCProfile()->GetPtr(), e.GetICCProfile()->GetPtr() + e.GetICCProfile()->GetCount()));
}

// The TIFF-based files of the shared test material.
TEST(TiffToolsRaw, CameraFilesEqualTiffdump) {
  TIFFTEST_REQUIRE_TOOL("tiffdump", "libtiff-tools");
  const std::string raw = tavrintest::TestDataPath("raw/");
  // What the valid length must say of each file: the whole file holds its data (real
  // files), the data runs past the end (image data cut out), the reading fails (cut short),
  // or nothing is claimed.
  enum Length { kNoClaim, kInside, kPastTheEnd, kReadFails };
  struct File {
    const char* name;
    bool tiffdump;  // tiffdump reads it (a magic number of 42)
    Length length;
  } files[] = {
      {"cr2-canon-eos-350d-stripped.cr2", true, kInside},
      {"dng-apple-iphone-12-pro-stripped.dng", true, kPastTheEnd},
      {"dng-blackmagic-pocket-4k-ljpeg-real.dng", true, kInside},
      {"dng-canon-eos-350d-stripped.dng", true, kInside},
      {"dng-canon-eos-kiss-x4-magiclantern-real.dng", true, kInside},
      {"nef-nikon-coolscan-iv-ed-scanner-rgb-real.nef", true, kInside},
      {"nef-nikon-d70-stripped.nef", true, kInside},
      {"iiq-leaf-credo-40-stripped.iiq", true, kNoClaim},
      {"rw2-panasonic-dmc-lx3-stripped.rw2", false, kNoClaim},
      {"dng-leica-m10-truncated.dng", true, kReadFails},
      {"arw-sony-zv-e10-truncated.arw", true, kReadFails},
  };
  std::string missing;
  for (const File& f : files) {
    const std::string path = raw + f.name;
    Bytes bytes = tavrintest::ReadFileBytes(path);
    // An unreadable or empty file counts as missing. It is noted and the loop goes on, so the
    // files that are present are still checked.
    if (bytes.empty()) {
      missing += " " + path;
      continue;
    }
    VekZTiffExif e;
    e.SetCustomize(1);
    int16_t status = tifftest::ReadBytes(&e, bytes);
    // For the files cut short a failed read is the expected result, and nothing further is asked
    // of the container.
    if (f.length == kReadFails) {
      EXPECT_NE(0, status) << f.name;
      continue;
    }
    ASSERT_EQ(0, status) << f.name;
    if (f.tiffdump) ExpectSameAsTiffdump(e, path, f.name);
    int32_t length = 0;
    // The status is kept and not asserted here, because the files marked kNoClaim may give any
    // result.
    const int16_t lengthStatus = e.GetValidDataLangth(&length);
    if (f.length == kInside) {
      EXPECT_EQ(0, lengthStatus) << f.name;
      EXPECT_LE(static_cast<size_t>(length), bytes.size()) << f.name;
      // Together with the line above this allows up to 64 bytes after the data: for a file of 1000
      // bytes the length must lie between 936 and 1000.
      EXPECT_GE(static_cast<size_t>(length) + 64, bytes.size()) << f.name;
    } else if (f.length == kPastTheEnd) {
      EXPECT_EQ(0, lengthStatus) << f.name;
      EXPECT_GT(static_cast<size_t>(length), bytes.size()) << f.name;
    }
  }
  // The files there were checked; a missing one marks the case skipped (failed under CI).
  if (!missing.empty()) TAVRIN_SKIP_OR_FAIL("the test files" + missing + " are missing (the shared test data: configure TAVRIN_TESTDATA_DIR)");
}
