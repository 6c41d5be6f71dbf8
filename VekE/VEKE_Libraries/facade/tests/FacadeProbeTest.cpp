// The facade's file probes: TIFF structures walked on storages, JPEG frame headers, the
// capture date of TIFF and JPEG files, and whole files read for ICC profiles. Files come
// from the project's generators, cjpeg, exiftool and tiffcp; the structures the tools do
// not write are built here byte by byte.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "TestFolders.h"
#include "VekE.h"
#include "VekZStorageMemory.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

std::string ProbeTestDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_facade_probe_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

bool ProbeTestRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void ProbeTestWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 32 x 24 colour picture as a binary PPM, the source of every JPEG below.
std::string ProbeTestPpm() {
  const std::string path = ProbeTestDir() + "/picture.ppm";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n32 24\n255\n";
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) out << static_cast<char>(x * 8) << static_cast<char>(y * 10) << static_cast<char>(x + y);
  return path;
}

// Little-endian or big-endian TIFF bytes put together by hand.
struct ProbeTiffBytes {
  bool big = false;
  std::vector<uint8_t> bytes;
  void U16(uint32_t v) {
    if (big) {
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  void U32(uint32_t v) {
    if (big) {
      U16(v >> 16);
      U16(v & 0xffff);
    } else {
      U16(v & 0xffff);
      U16(v >> 16);
    }
  }
  void Header(uint32_t ifd0) {
    bytes.push_back(big ? 'M' : 'I');
    bytes.push_back(big ? 'M' : 'I');
    U16(42);
    U32(ifd0);
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
};

// The storage probes on IFDs made here: what the scan accepts and which match wins.
struct ProbeIfdCase {
  const char* name;
  bool big;
  std::vector<std::vector<uint32_t>> entries;  // tag, type, count, value
  bool makerNote;                              // scan for the maker note instead of the Exif pointer
  int16_t status;
  uint32_t value;
};

class ProbeIfdTest : public ::testing::TestWithParam<ProbeIfdCase> {};

TEST_P(ProbeIfdTest, ScansEveryEntryAndKeepsTheLastMatch) {
  const ProbeIfdCase& c = GetParam();
  ProbeTiffBytes t;
  t.big = c.big;
  t.bytes.assign(5, 0xEE);  // the structure starts at base 5
  t.Header(8);
  t.U16(static_cast<uint32_t>(c.entries.size()));
  for (const auto& e : c.entries) t.Entry(static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2], e[3]);
  t.U32(0);
  VekZStorageMemory storage(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  uint32_t value = 0xABCD;
  const int16_t status = c.makerNote ? VekE::GetOffsetMakerNote(&storage, 5, 8, c.big ? 1 : 0, &value)
                                     : VekE::GetOffsetExifIFD(&storage, 5, 8, c.big ? 1 : 0, &value, nullptr);
  EXPECT_EQ(c.status, status);
  EXPECT_EQ(c.value, value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeIfdTest,
    ::testing::Values(
        ProbeIfdCase{"LongPointer", false, {{256, 3, 1, 40}, {34665, 4, 1, 0x1234}}, false, 0, 0x1234},
        ProbeIfdCase{"BigEndianPointer", true, {{34665, 4, 1, 0x00010203}}, false, 0, 0x00010203},
        ProbeIfdCase{"ShortPointerRefused", false, {{34665, 3, 1, 0x1234}}, false, -1, 0xABCD},
        ProbeIfdCase{"PointerWithTwoValuesRefused", false, {{34665, 4, 2, 0x1234}}, false, -1, 0xABCD},
        ProbeIfdCase{"SecondPointerWins", false, {{34665, 4, 1, 0x10}, {34665, 4, 1, 0x20}}, false, 0, 0x20},
        ProbeIfdCase{"NoEntries", false, {}, false, -1, 0xABCD},
        ProbeIfdCase{"MakerNoteOfFiveBytes", true, {{37500, 7, 5, 0x300}}, true, 0, 0x300},
        ProbeIfdCase{"MakerNoteOfFourBytesIgnored", false, {{37500, 7, 4, 0x300}}, true, -1, 0xABCD},
        ProbeIfdCase{"MakerNoteOfWrongTypeIgnored", false, {{37500, 2, 40, 0x300}}, true, -1, 0xABCD}),
    [](const ::testing::TestParamInfo<ProbeIfdCase>& info) { return std::string(info.param.name); });

TEST(ProbeStorage, HeaderByteOrderAndIfd0) {
  struct {
    const char* bytes;
    int16_t status;
    uint8_t order;
    uint32_t ifd0;
  } cases[] = {
      {"II\x2a\x00\x10\x00\x00\x00", 0, 0, 16},
      {"MM\x00\x2a\x00\x00\x01\x00", 0, 1, 256},
      {"II\x00\x00\x08\x00\x00\x00", 0, 0, 8},  // the 42 is not looked at
      {"IM\x2a\x00\x08\x00\x00\x00", -1, 7, 99},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.bytes, c.bytes + 8);
    VekZStorageMemory storage(bytes.data(), 8);
    uint8_t order = 7;
    uint32_t ifd0 = 99;
    EXPECT_EQ(c.status, VekE::GetOffsetIFD0(&storage, 0, &order, &ifd0)) << c.bytes;
    EXPECT_EQ(c.order, order) << c.bytes;
    EXPECT_EQ(c.ifd0, ifd0) << c.bytes;
  }
  std::vector<uint8_t> shortHeader = {'I', 'I', 42, 0, 8};
  VekZStorageMemory storage(shortHeader.data(), 5);
  uint8_t order = 7;
  uint32_t ifd0 = 99;
  EXPECT_EQ(-1, VekE::GetOffsetIFD0(&storage, 0, &order, &ifd0));
  EXPECT_EQ(-1, VekE::GetOffsetIFD0(&storage, 0, nullptr, &ifd0));
  // Offsets that leave the storage or the 32-bit range fail instead of wrapping.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  VekZStorageMemory whole(tiff.data(), 10);
  uint32_t value = 5;
  EXPECT_EQ(-1, VekE::GetOffsetExifIFD(&whole, 0xFFFFFFF0u, 0x20, 0, &value, nullptr));
  EXPECT_EQ(-1, VekE::GetOffsetExifIFD(&whole, 0, 8, 0, &value, nullptr));  // the entry is cut off
  EXPECT_EQ(5u, value);
}

// The camera maker's raw file and the DNG generator's files, walked from their headers.
TEST(ProbeFiles, GeneratedRawFilesLeadToTheirMakerNote) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string dir = ProbeTestDir();
  const std::string vrw = dir + "/probe.VRW";
  ASSERT_TRUE(ProbeTestRun(InputGeneratorCommand("make_vrw.py", vrw, "")));
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(vrw);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t order = 9;
  uint32_t ifd0 = 0, exif = 0, note = 0;
  ASSERT_EQ(0, VekE::GetOffsetIFD0(&storage, 0, &order, &ifd0));
  EXPECT_EQ(1, order);
  ASSERT_EQ(0, VekE::GetOffsetExifIFD(&storage, 0, ifd0, order, &exif, nullptr));
  ASSERT_EQ(0, VekE::GetOffsetMakerNote(&storage, 0, exif, order, &note));
  ASSERT_LT(note + 4, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data() + note, "RXQ\0", 4));
  // Any LONG tag can be asked for: the raw frame's strip offsets of IFD 0 (tag 273).
  const uint16_t stripOffsets = 273;
  uint32_t strip = 0;
  EXPECT_EQ(0, VekE::GetOffsetExifIFD(&storage, 0, ifd0, order, &strip, &stripOffsets));

  for (const bool little : {true, false}) {
    const std::string dng = dir + (little ? "/probe-ii.dng" : "/probe-mm.dng");
    ASSERT_TRUE(ProbeTestRun(InputGeneratorCommand("make_dng.py", dng, little ? "--little" : "")));
    std::vector<uint8_t> d = tavrintest::ReadFileBytes(dng);
    VekZStorageMemory s(d.data(), static_cast<uint32_t>(d.size()));
    ASSERT_EQ(0, VekE::GetOffsetIFD0(&s, 0, &order, &ifd0)) << dng;
    EXPECT_EQ(little ? 0 : 1, order) << dng;
    EXPECT_EQ(ifd0, little ? uint32_t{d[4]} | d[5] << 8 | d[6] << 16 | uint32_t{d[7]} << 24
                           : uint32_t{d[4]} << 24 | d[5] << 16 | d[6] << 8 | uint32_t{d[7]});
  }
}

// The colour model and frame marker of JPEG files, one row per kind of file.
TEST(ProbeFiles, JpegColourModelAndFrameMarker) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string dir = ProbeTestDir();
  const std::string ppm = ProbeTestPpm();
  struct {
    const char* name;
    const char* options;
    int32_t colorSpace;
    int32_t sof;
  } cases[] = {
      {"baseline", "", 1, 0xC0},
      {"progressive", "-progressive", 1, 0xC2},
      {"grey", "-grayscale", 2, 0xC0},
      {"rgb", "-rgb", 3, 0xC0},
      {"arithmetic", "-arithmetic", 0, 0xC9},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/colour-" + c.name + ".jpg";
    ASSERT_TRUE(ProbeTestRun(std::string("cjpeg ") + c.options + " -outfile '" + path + "' '" + ppm + "'")) << c.name;
    tOSXFileSpec spec(path.c_str());
    VekE::_JPEG_COLORSPACE space = VekE::JCS_RGB;
    VekE::_JPEG_SOF sof = VekE::JSOF_NONE;
    EXPECT_EQ(0, VekE::GetJpegColorSpace(&spec, space, sof)) << c.name;
    EXPECT_EQ(c.colorSpace, space) << c.name;
    EXPECT_EQ(c.sof, sof) << c.name;
  }

  // A lossless frame (SOF3): the baseline file with its frame marker renamed, as cjpeg of
  // this release writes no lossless files. The marker is reported, the colour model not.
  {
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(dir + "/colour-baseline.jpg");
    size_t sof = 0;
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
        sof = i;
        break;
      }
    ASSERT_NE(0u, sof);
    bytes[sof + 1] = 0xC3;
    const std::string path = dir + "/colour-lossless.jpg";
    ProbeTestWrite(path, bytes);
    tOSXFileSpec spec(path.c_str());
    VekE::_JPEG_COLORSPACE space = VekE::JCS_RGB;
    VekE::_JPEG_SOF sof3 = VekE::JSOF_NONE;
    EXPECT_EQ(0, VekE::GetJpegColorSpace(&spec, space, sof3));
    EXPECT_EQ(0, space);
    EXPECT_EQ(0xC3, sof3);
  }

  // Four components: CMYK with an Adobe transform of 0, and the same file with transform 2
  // (YCCK), which the probe does not report.
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string cmyk = dir + "/colour-cmyk.jpg";
  ASSERT_TRUE(ProbeTestRun("convert '" + ppm + "' -colorspace CMYK '" + cmyk + "'"));
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(cmyk);
  size_t adobe = 0;
  for (size_t i = 0; i + 16 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xEE && std::memcmp(&bytes[i + 4], "Adobe", 5) == 0) adobe = i;
  ASSERT_NE(0u, adobe) << "no Adobe segment in " << cmyk;
  for (const uint8_t transform : {0, 2}) {
    bytes[adobe + 15] = transform;
    const std::string path = dir + "/colour-cmyk-" + std::to_string(transform) + ".jpg";
    ProbeTestWrite(path, bytes);
    tOSXFileSpec spec(path.c_str());
    VekE::_JPEG_COLORSPACE space = VekE::JCS_RGB;
    VekE::_JPEG_SOF sof = VekE::JSOF_NONE;
    EXPECT_EQ(0, VekE::GetJpegColorSpace(&spec, space, sof));
    EXPECT_EQ(transform == 0 ? 4 : 0, space) << int(transform);
    EXPECT_EQ(0xC0, sof);
  }
}

TEST(ProbeFiles, JpegColourModelOfWhatIsNoJpeg) {
  VekE::_JPEG_COLORSPACE space = VekE::JCS_RGB;
  VekE::_JPEG_SOF sof = static_cast<VekE::_JPEG_SOF>(0xC0);
  EXPECT_EQ(-1, VekE::GetJpegColorSpace(nullptr, space, sof));
  EXPECT_EQ(0, space);
  const std::string missing = ProbeTestDir() + "/no-such-file.jpg";
  std::remove(missing.c_str());
  tOSXFileSpec none(missing.c_str());
  space = VekE::JCS_RGB;
  EXPECT_EQ(0, VekE::GetJpegColorSpace(&none, space, sof));
  EXPECT_EQ(0, space);
  EXPECT_EQ(0, sof);
  const std::string text = ProbeTestDir() + "/not-a-jpeg.jpg";
  ProbeTestWrite(text, {'h', 'e', 'l', 'l', 'o'});
  tOSXFileSpec spec(text.c_str());
  EXPECT_EQ(0, VekE::GetJpegColorSpace(&spec, space, sof));
  EXPECT_EQ(0, space);
  EXPECT_EQ(0, sof);
}

// Runs the date probe on a thread of its own that must answer within a minute, a guard that
// a loaded machine never reaches for a probe of milliseconds: a walk that never ends fails the
// case instead of hanging the test program (the thread is then left behind, holding its own
// copies of what it reads).
struct ProbeDateAnswer {
  bool finished = false;
  int16_t status = 0;
  std::string text;
};
ProbeDateAnswer ProbeDateInChild(const std::string& path, uint32_t base) {
  struct Work {
    std::string path;
    uint32_t base = 0;
    std::promise<ProbeDateAnswer> done;
  };
  auto work = std::make_shared<Work>();
  work->path = path;
  work->base = base;
  std::future<ProbeDateAnswer> answer = work->done.get_future();
  std::thread([work] {
    tOSXFileSpec spec(work->path.c_str());
    VekZString text("unchanged");
    ProbeDateAnswer result;
    result.status = VekE::GetDateTimeFromFile(&spec, &text, work->base);
    result.text = static_cast<const char*>(text);
    result.finished = true;
    work->done.set_value(result);
  }).detach();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return ProbeDateAnswer();
  return answer.get();
}

TEST(ProbeFiles, CaptureDateOfJpegAndTiffFiles) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool", "tiffcp", "convert");
  const std::string dir = ProbeTestDir();
  const std::string ppm = ProbeTestPpm();
  const std::string plain = dir + "/date-plain.jpg";
  const std::string dated = dir + "/date-exif.jpg";
  const std::string undated = dir + "/date-none.jpg";
  const std::string tiff = dir + "/date.tif";
  const std::string tiffLzw = dir + "/date-lzw.tif";
  ASSERT_TRUE(ProbeTestRun("cjpeg -outfile '" + plain + "' '" + ppm + "'"));
  ASSERT_TRUE(ProbeTestRun("cp '" + plain + "' '" + dated + "' && cp '" + plain + "' '" + undated + "'"));
  ASSERT_TRUE(ProbeTestRun("exiftool -q -overwrite_original -DateTimeOriginal='2026:12:14 08:30:15' "
                           "-Make=Probe '" + dated + "'"));
  ASSERT_TRUE(ProbeTestRun("exiftool -q -overwrite_original -ExposureTime=0.01 -Make=Probe '" + undated + "'"));
  ASSERT_TRUE(ProbeTestRun("convert '" + ppm + "' -compress none '" + tiff + "'"));
  ASSERT_TRUE(ProbeTestRun("exiftool -q -overwrite_original -DateTimeOriginal='2025:01:02 03:04:05' '" + tiff + "'"));
  ASSERT_TRUE(ProbeTestRun("tiffcp -c lzw '" + tiff + "' '" + tiffLzw + "'"));
  // tiffcp copies the directory but not the Exif IFD; the date goes back on the copy.
  ASSERT_TRUE(
      ProbeTestRun("exiftool -q -overwrite_original -DateTimeOriginal='2024:05:06 07:08:09' -Make=Big '" + tiffLzw + "'"));

  // The TIFF header of the undated JPEG's Exif segment, for the base-offset road.
  const std::vector<uint8_t> undatedBytes = tavrintest::ReadFileBytes(undated);
  uint32_t undatedTiff = 0;
  for (size_t i = 0; i + 6 < undatedBytes.size(); ++i)
    if (std::memcmp(&undatedBytes[i], "Exif\0\0", 6) == 0) {
      undatedTiff = static_cast<uint32_t>(i + 6);
      break;
    }
  ASSERT_NE(0u, undatedTiff);

  struct {
    std::string path;
    uint32_t base;
    int16_t status;
    const char* text;
  } cases[] = {
      {dated, 0, 0, "2026:12:14 08:30:15"},     // APP0 then APP1 "Exif"
      {plain, 0, 0, "unchanged"},               // no APP1: 0, the text left alone
      {undated, 0, 0, "unchanged"},             // an Exif IFD without the date
      {undated, undatedTiff, -1, "unchanged"},  // with a base offset only a date gives 0
      {tiff, 0, 0, "2025:01:02 03:04:05"},
      {tiffLzw, 0, 0, "2024:05:06 07:08:09"},
  };
  for (const auto& c : cases) {
    const ProbeDateAnswer answer = ProbeDateInChild(c.path, c.base);
    ASSERT_TRUE(answer.finished) << c.path;
    EXPECT_EQ(c.status, answer.status) << c.path << " base " << c.base;
    EXPECT_EQ(c.text, answer.text) << c.path << " base " << c.base;
  }
}

// Hostile JPEG segment walks: each must end with a status, at once.
TEST(ProbeFiles, CaptureDateWalkEndsOnBrokenSegments) {
  const std::string dir = ProbeTestDir();
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int16_t status;
  } cases[] = {
      // A segment length below 2 (read as a signed value) would move the walk back for ever.
      {"LengthMinusTwo", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFE, 0x4A, 0x46}, -1},
      {"LengthMinusTwoAfterASegment", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xEC, 0xFF, 0xFE}, -1},
      {"LengthZero", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0x4A, 0x46}, -1},
      {"LengthOne", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0x00, 0x00}, -1},
      {"Length32KiB", {0xFF, 0xD8, 0xFF, 0xE2, 0x80, 0x00, 0x00, 0x00}, -1},
      {"App1LengthZero", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 'A', 'B', 'C', 'D', 'E', 'F'}, -1},
      {"NoMarkerByte", {0xFF, 0xD8, 0x12, 0xE0, 0x00, 0x10}, -1},
      {"FillMarker", {0xFF, 0xD8, 0xFF, 0xFF, 0x00, 0x10}, -1},
      {"StartOfScan", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08}, 0},
      {"EndsInsideTheSegmentHeader", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, -10605},
      {"SegmentPastTheEnd", {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00}, -10605},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/walk-" + c.name + ".jpg";
    ProbeTestWrite(path, c.bytes);
    const ProbeDateAnswer answer = ProbeDateInChild(path, 0);
    ASSERT_TRUE(answer.finished) << c.name << ": the walk did not end";
    EXPECT_EQ(c.status, answer.status) << c.name;
    EXPECT_EQ("unchanged", answer.text) << c.name;
  }
  tOSXFileSpec none((dir + "/walk-missing.jpg").c_str());
  EXPECT_EQ(-1, VekE::GetDateTimeFromFile(&none, nullptr, 0));
}

TEST(ProbeFiles, IccProfileIsReadWhole) {
  const std::string dir = ProbeTestDir();
  VekZBuffer<unsigned char> buffer;
  unsigned char* before = buffer.NewFunc(3, 1);
  before[0] = 7;

  const std::string empty = dir + "/empty.icc";
  ProbeTestWrite(empty, {});
  tOSXFileSpec emptySpec(empty.c_str());
  EXPECT_EQ(-1, VekE::ReadICCProfile(&buffer, &emptySpec));
  EXPECT_EQ(before, buffer.GetPtr());
  EXPECT_EQ(3, buffer.GetCount());
  tOSXFileSpec none((dir + "/no-such.icc").c_str());
  EXPECT_EQ(-1, VekE::ReadICCProfile(&buffer, &none));
  EXPECT_EQ(-1, VekE::ReadICCProfile(nullptr, &emptySpec));

  // Any file is read whole; its content is not examined.
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  const std::string some = dir + "/some.icc";
  ProbeTestWrite(some, bytes);
  tOSXFileSpec spec(some.c_str());
  ASSERT_EQ(0, VekE::ReadICCProfile(&buffer, &spec));
  ASSERT_EQ(5000, buffer.GetCount());
  EXPECT_EQ(0, std::memcmp(bytes.data(), buffer.GetPtr(), bytes.size()));
}

}  // namespace
