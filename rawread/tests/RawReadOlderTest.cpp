// The CRW, NEF, MRW and ORF line readers: lines against the samples that
// tools/fixtures/make_older_raw_brands.py writes beside each file, moved by the colour
// address as the host expects (a row of delay behind a line of zeros, a column behind a
// leading 0); the real D30 CRW and D1 NEF and the generated files against dcraw; refusals,
// hostile sizes and the real stripped files; the camera defaults' merge of the develop
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CanonCodingForTests.h"
#include "RawDcrawForTests.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekBRawReadCameraDefaults.h"
#include "VekBRawReadCanonCRW.h"
#include "VekBRawReadMinoltaMRW.h"
#include "VekBRawReadNikonNEF.h"
#include "VekBRawReadOlympusORF.h"
#include "VekFDevelop.h"
#include "VekFDevelopParam.h"
#include "VekZDecompressorSonyARW.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifOlympus.h"

namespace rawreadoldertest {

// The generator's folder, made once per process; empty with *why set when it cannot run.
std::string BrandFixtureFolder(std::string* why) {
  static std::string folder;
  static std::string failure;
  static bool made = false;
  if (!made) {
    made = true;
    const std::string python = tavrintest::NumpyPythonPath();
    if (python.empty()) {
      failure = "no python3 with numpy (Debian package python3-numpy)";
    } else {
      folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_brands_XXXXXX");
      const std::string command = python + " '" + TAVRIN_SOURCE_DIR +
                                  "/tools/fixtures/make_older_raw_brands.py' --out '" + folder + "' >/dev/null 2>&1";
      if (folder.empty() || std::system(command.c_str()) != 0) {
        failure = "make_older_raw_brands.py failed";
        folder.clear();
      }
    }
  }
  *why = failure;
  return folder;
}

// A file of the generator held in memory, optionally behind a prefix of foreign bytes (the
// reader then attaches at the prefix's end).
struct HeldFile {
  std::vector<uint8_t> bytes;
  std::unique_ptr<VekZStorageMemBrowse> storage;

  bool Load(const std::string& path, size_t prefix = 0) {
    const std::vector<uint8_t> file = tavrintest::ReadFileBytes(path);
    if (file.empty()) return false;
    bytes.assign(prefix, 0x5A);
    bytes.insert(bytes.end(), file.begin(), file.end());
    storage = std::make_unique<VekZStorageMemBrowse>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return storage->SetMarker(static_cast<int32_t>(prefix), STORAGE_FROM_BEGIN) == 0;
  }
};

// How a reader fills the end of a line.
enum class LineEnd {
  kWhole,  // every sample from the source (a shifted line drops the last source sample)
  kPairs,  // 12-bit pairs while the sample index is below width - 1, then zeros
};

// Line k of a reader over a source image (rows x columns), in the colour address's order.
// orfRowBefore: the row before the first is source row 1 (ORF) instead of zeros.
std::vector<uint16_t> ExpectedLine(const tavrintest::NpyU16& source, int32_t k, int32_t address, LineEnd end,
                                   bool orfRowBefore = false, int32_t left = 0, int32_t width = -1) {
  const int32_t columns = static_cast<int32_t>(source.shape[1]);
  if (width < 0) width = columns;
  std::vector<uint16_t> line(static_cast<size_t>(width), 0);
  int32_t row = address >= 2 ? k - 1 : k;
  if (row < 0) {
    if (!orfRowBefore) return line;
    row = 1;
  }
  const int32_t first = (address & 1) ? 1 : 0;
  int32_t stop = width;
  if (end == LineEnd::kPairs) {
    stop = first;
    while (stop < width - 1) stop += 2;
  }
  for (int32_t i = first; i < stop; ++i) line[static_cast<size_t>(i)] = source.at(static_cast<size_t>(row), static_cast<size_t>(left + i - first));
  return line;
}

void ExpectLinesEqual(VekBRawReadBase* reader, const tavrintest::NpyU16& source, int32_t lines, int32_t address,
                      LineEnd end, bool orfRowBefore = false, int32_t left = 0, int32_t top = 0, int32_t width = -1) {
  for (int32_t k = 0; k < lines; ++k) {
    const uint16_t* line = reader->ReadLine();
    ASSERT_NE(line, nullptr) << "line " << k;
    const std::vector<uint16_t> want = ExpectedLine(source, top + k, address, end, orfRowBefore, left, width);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(line[i], want[i]) << "line " << k << " sample " << i;
  }
}

std::string Path(const std::string& folder, const std::string& stem, const char* ext) {
  return folder + "/" + stem + ext;
}

}  // namespace rawreadoldertest

using rawreadoldertest::BrandFixtureFolder;
using rawreadoldertest::ExpectLinesEqual;
using rawreadoldertest::HeldFile;
using rawreadoldertest::LineEnd;
using rawreadoldertest::Path;

// ---- NEF ---------------------------------------------------------------------------------

TEST(RawReadNEF, LinesEqualTheGeneratorsSamples) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Case {
    const char* stem;
    int32_t address;
    int32_t mode;
    LineEnd end;
  };
  const Case cases[] = {
      {"nef_packed_ca0", 0, 1, LineEnd::kPairs},  {"nef_packed_ca1", 1, 1, LineEnd::kPairs},
      {"nef_packed_ca2", 2, 1, LineEnd::kPairs},  {"nef_packed_ca3", 3, 1, LineEnd::kPairs},
      {"nef_packed_odd", 1, 1, LineEnd::kPairs},  {"nef_filler", 2, 34714, LineEnd::kPairs},
      {"nef_huffman", 0, 34713, LineEnd::kWhole}, {"nef_huffman_ca3", 3, 34713, LineEnd::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, c.stem, ".npy"));
    ASSERT_FALSE(source.empty());
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, c.stem, ".nef"), 100));
    VekBRawReadNikonNEF reader;
    int32_t w = 0, h = 0, x = -1, y = -1;
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, &x, &y), 0);
    EXPECT_EQ(w, static_cast<int32_t>(source.shape[1]));
    EXPECT_EQ(h, static_cast<int32_t>(source.shape[0]));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(reader.GetType(), 22);
    EXPECT_EQ(reader.GetColorAddress(), c.address);
    EXPECT_EQ(reader.GetDataMode(), c.mode);
    ExpectLinesEqual(&reader, source, h, c.address, c.end);
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(file.storage->GetMarker(), 100) << "the storage is given back at its attach marker";
    EXPECT_EQ(reader.ReadLine(), nullptr);
  }
}

TEST(RawReadNEF, RefusalsAndSizesFormedInSixtyFourBits) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  for (const char* stem : {"nef_strips257", "nef_bits14"}) {
    SCOPED_TRACE(stem);
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, stem, ".nef")));
    VekBRawReadNikonNEF reader;
    int32_t w = 0, h = 0;
    EXPECT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(reader.IsValidStorage());
  }
  {
    // p x height is 2^32 + 64: formed in 32 bits it would equal the strip's 64 bytes and
    // take the filler layout; the file is Huffman-coded as far as its sizes can tell.
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, "nef_wrap", ".nef")));
    VekBRawReadNikonNEF reader;
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(reader.GetDataMode(), 34713);
    EXPECT_EQ(h, (1 << 26) + 1);
  }
  {
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, "nef_packed_ca0", ".nef")));
    VekBRawReadNikonNEF reader;
    const _VEKZRECT trim = {0, 0, 8, 8};
    int32_t w = 0, h = 0;
    EXPECT_EQ(reader.Open(file.storage.get(), &w, &h, &trim, nullptr, nullptr), -1) << "no trimming";
    EXPECT_EQ(reader.GetSize(&w, &h), -1);
  }
}

// A Huffman-coded NEF whose stated width (805,306,408 samples) is more than its one strip's
// bits could hold is refused at the open, before its buffers are sized (a fuzzer's input: two
// option bytes, then the file from the marker that byte 0 chooses).
TEST(RawReadNEF, AHuffmanRowWiderThanItsStripIsRefused) {
  const std::vector<uint8_t> input = tavrintest::ReadFileBytes(
      std::string(TAVRIN_SOURCE_DIR) + "/rawread/fuzz/corpus/rawread_fuzz_older_nef/huffman-row-wider-than-its-strip");
  ASSERT_GT(input.size(), 3u);
  VekZStorageMemBrowse storage(input.data() + 2, static_cast<uint32_t>(input.size() - 2));
  const int32_t marker = static_cast<int32_t>(input[0] % (input.size() - 1));
  ASSERT_EQ(storage.SetMarker(marker, STORAGE_FROM_BEGIN), 0);
  VekBRawReadNikonNEF reader;
  int32_t w = 0, h = 0;
  EXPECT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), -1);
  EXPECT_FALSE(reader.IsValidStorage());
  EXPECT_EQ(storage.GetMarker(), marker);
}

// The real D1 file (12-bit packed, 67 strips, BGGR: colour address 3) against dcraw -D -4.
TEST(RawReadNEF, RealD1FileEqualsDcraw) {
  const std::string path = tavrintest::TestDataPath("raw/nef-nikon-d1-uncompressed-real.nef");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("dcraw");
  HeldFile file;
  ASSERT_TRUE(file.Load(path));
  VekBRawReadNikonNEF reader;
  int32_t w = 0, h = 0;
  ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(w, 2012);
  ASSERT_EQ(h, 1324);
  EXPECT_EQ(reader.GetColorAddress(), 3);
  int32_t dw = 0, dh = 0;
  const std::vector<uint16_t> theirs = rawcodingtest::DcrawRawSamples(path, &dw, &dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  tavrintest::NpyU16 source;
  source.shape = {static_cast<size_t>(dh), static_cast<size_t>(dw)};
  source.values = theirs;
  ExpectLinesEqual(&reader, source, h, 3, LineEnd::kPairs);
}

// Packed and filler files are read by dcraw as they are by us; the Huffman file (whose
// decode table dcraw takes, an identity curve) gives us 4 x dcraw's samples.
TEST(RawReadNEF, GeneratedFilesAgreeWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const struct {
    const char* stem;
    uint16_t factor;
  } cases[] = {{"nef_packed_ca0", 1}, {"nef_filler", 1}, {"nef_huffman", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, c.stem, ".npy"));
    int32_t dw = 0, dh = 0;
    std::vector<uint16_t> theirs = rawcodingtest::DcrawRawSamples(Path(folder, c.stem, ".nef"), &dw, &dh);
    ASSERT_EQ(dw, static_cast<int32_t>(source.shape[1]));
    ASSERT_EQ(dh, static_cast<int32_t>(source.shape[0]));
    for (uint16_t& v : theirs) v = static_cast<uint16_t>(v * c.factor);
    EXPECT_EQ(theirs, source.values);
  }
}

// ---- CRW ---------------------------------------------------------------------------------

// The real D30 file through the reader: dcraw's area of the sensor equals our lines.
TEST(RawReadCRW, RealD30FileEqualsDcraw) {
  const std::string path = tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("dcraw");
  HeldFile file;
  ASSERT_TRUE(file.Load(path));
  VekBRawReadCanonCRW reader;
  int32_t w = 0, h = 0, x = -1, y = -1;
  ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, &x, &y), 0);
  ASSERT_EQ(w, 2224);
  ASSERT_EQ(h, 1456);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(reader.GetType(), 220);
  EXPECT_EQ(reader.GetColorAddress(), 0);
  EXPECT_NE(reader.GetCameraID(), 0u);
  int32_t dw = 0, dh = 0;
  const std::vector<uint16_t> theirs = rawcodingtest::DcrawRawSamples(path, &dw, &dh);
  ASSERT_EQ(dw, 2176);
  ASSERT_EQ(dh, 1448);
  const int32_t top = 6, left = 48;
  int64_t differ = 0;
  for (int32_t row = 0; row < h; ++row) {
    const uint16_t* line = reader.ReadLine();
    ASSERT_NE(line, nullptr) << row;
    if (row < top || row >= top + dh) continue;
    for (int32_t c = 0; c < dw; ++c) {
      if (line[c + left] != theirs[static_cast<size_t>(row - top) * dw + c] && differ++ < 5)
        ADD_FAILURE() << "row " << row << " column " << c;
    }
  }
  EXPECT_EQ(differ, 0);
}

// Synthetic CRWs (low bits and not) without readable camera information: lines equal the
// samples (x 4 without low bits); the storage is given back at its marker. (The CIFF heap
// reader counts from the storage's start, so these files are attached at 0.)
TEST(RawReadCRW, SyntheticFilesWithoutCameraInformation) {
  using namespace rawcodingtest;
  const int32_t width = 64, height = 24;
  for (const bool lowBits : {true, false}) {
    SCOPED_TRACE(lowBits ? "low bits" : "plain");
    const std::vector<uint16_t> s12 = CanonPicture(width, height, 7);
    std::vector<uint16_t> s10(s12.size());
    for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
    CanonTestEncoder enc(1);
    enc.Image(s10, width, height);
    const CanonBytes file = CanonCrwFile(enc.Finish(), lowBits ? CanonLowBits(s12) : CanonBytes(), 1, width, height,
                                         lowBits ? kCanonLowBitsCamera : kCanonPlainCamera);
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    VekBRawReadCanonCRW reader;
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // The writer's 4-byte camera record is too short for the camera information: the file
    // still opens, the decompressor keeps id 0 and finds the low bits from the data.
    EXPECT_EQ(reader.GetCameraID(), 0u);
    EXPECT_EQ(reader.SkipLine(2), 0);
    for (int32_t row = 2; row < height; ++row) {
      const uint16_t* line = reader.ReadLine();
      ASSERT_NE(line, nullptr);
      for (int32_t c = 0; c < width; ++c) {
        const size_t i = static_cast<size_t>(row) * width + c;
        ASSERT_EQ(line[c], lowBits ? s12[i] : s10[i] * 4) << row << "," << c;
      }
    }
    EXPECT_EQ(reader.GetLineCount(), height);
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(storage.GetMarker(), 0);
    const _VEKZRECT trim = {0, 0, 8, 8};
    EXPECT_EQ(reader.Open(&storage, &w, &h, &trim, nullptr, nullptr), -1) << "no trimming";
  }
}

// ---- MRW ---------------------------------------------------------------------------------

TEST(RawReadMRW, LinesEqualTheGeneratorsSamplesAndDcraw) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const bool haveDcraw = tavrintest::HasTool("dcraw");
  for (int32_t address = 0; address < 4; ++address) {
    const std::string stem = "mrw16_ca" + std::to_string(address);
    SCOPED_TRACE(stem);
    const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, stem, ".npy"));
    ASSERT_FALSE(source.empty());
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, stem, ".mrw"), 64));
    VekBRawReadMinoltaMRW reader;
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(reader.GetType(), 210);
    EXPECT_EQ(reader.GetColorAddress(), address);
    ASSERT_EQ(w, static_cast<int32_t>(source.shape[1]));
    ASSERT_EQ(h, static_cast<int32_t>(source.shape[0]));
    ExpectLinesEqual(&reader, source, h, address, LineEnd::kWhole);
    if (address < 2) {
      EXPECT_EQ(reader.ReadLine(), nullptr) << "rows end with the data";
    }
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(file.storage->GetMarker(), 64);
    if (haveDcraw) {
      int32_t dw = 0, dh = 0;
      const std::vector<uint16_t> theirs = rawcodingtest::DcrawRawSamples(Path(folder, stem, ".mrw"), &dw, &dh);
      ASSERT_EQ(dw, w);
      ASSERT_EQ(dh, h);
      EXPECT_EQ(theirs, source.values);
    } else if (tavrintest::UnderCI()) {
      ADD_FAILURE() << "dcraw missing";
    }
  }
}

// ---- ORF ---------------------------------------------------------------------------------

TEST(RawReadORF, LinesOfEveryLayoutEqualTheGeneratorsSamples) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Case {
    const char* stem;
    int32_t address;
    int16_t cameraParam;
    LineEnd end;
  };
  const Case cases[] = {
      {"orf_12", 0, -1, LineEnd::kPairs},         {"orf_12_fields2", 2, -1, LineEnd::kPairs},
      {"orf_12_fields3", 1, -1, LineEnd::kPairs}, {"orf_12_single", 3, -1, LineEnd::kPairs},
      {"orf_16be", 1, -1, LineEnd::kWhole},       {"orf_16le", 0, -1, LineEnd::kWhole},
      {"orf_mode2", 0, 2, LineEnd::kPairs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, c.stem, ".npy"));
    ASSERT_FALSE(source.empty());
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, c.stem, ".orf"), 10));
    VekBRawReadOlympusORF reader;
    int32_t w = 0, h = 0, x = -1, y = -1;
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, &x, &y), 0);
    EXPECT_EQ(reader.GetType(), 61);
    ASSERT_EQ(w, static_cast<int32_t>(source.shape[1]));
    ASSERT_EQ(h, static_cast<int32_t>(source.shape[0]));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(reader.GetColorAddress(), c.address);
    EXPECT_EQ(reader.GetSaturationLevel(), 4095);
    EXPECT_EQ(reader.GetISOSpeed(), 400);
    if (c.cameraParam == 2) {
      VekBRawReadParam record;
      record.SetCameraParam(2);
      VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_NONE;
      reader.MakeUpDevelopParam(nullptr, &record, &cs);
      EXPECT_EQ(reader.GetCameraParamMode(), 2);
    }
    ExpectLinesEqual(&reader, source, h, c.address, c.end, true);
    // Rows are read from their own positions: reading on past the image fails cleanly.
    if (c.address < 2) {
      EXPECT_EQ(reader.ReadLine(), nullptr);
    }
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_EQ(file.storage->GetMarker(), 10);
  }
}

TEST(RawReadORF, TrimmingIsClippedAndAnOddLeftRefused) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Case {
    const char* stem;
    _VEKZRECT trim;
    int16_t status;
    _VEKZRECT delivered;
    LineEnd end;
  };
  const Case cases[] = {
      {"orf_12_fields2", {4, 3, 30, 9}, 0, {4, 3, 30, 9}, LineEnd::kPairs},
      {"orf_16be", {-6, -2, 100, 100}, 0, {0, 0, 24, 8}, LineEnd::kWhole},
      {"orf_16le", {2, 1, 12, 5}, 0, {2, 1, 12, 5}, LineEnd::kWhole},
      {"orf_mode2", {14, 2, 36, 6}, 0, {14, 2, 36, 6}, LineEnd::kPairs},
      // Down to the last row, which the packed form reads from the left edge to the row's
      // end: never past the data.
      {"orf_mode2", {14, 2, 36, 8}, 0, {14, 2, 36, 8}, LineEnd::kPairs},
      {"orf_12", {3, 0, 20, 4}, -1, {}, LineEnd::kPairs},
      {"orf_12", {50, 0, 60, 4}, -1, {}, LineEnd::kPairs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stem << " left " << c.trim.left);
    const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, c.stem, ".npy"));
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, c.stem, ".orf")));
    VekBRawReadOlympusORF reader;
    if (std::string(c.stem) == "orf_mode2") {
      ASSERT_EQ(reader.SetCameraParamMode(2), 0);
    }
    int32_t w = 0, h = 0, x = -1, y = -1;
    ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, &c.trim, &x, &y), c.status);
    if (c.status != 0) {
      EXPECT_FALSE(reader.IsValidStorage());
      continue;
    }
    EXPECT_EQ(x, c.delivered.left);
    EXPECT_EQ(y, c.delivered.top);
    EXPECT_EQ(w, c.delivered.right - c.delivered.left);
    EXPECT_EQ(h, c.delivered.bottom - c.delivered.top);
    int32_t ww = 0, wh = 0;
    EXPECT_EQ(reader.GetWholeSize(&ww, &wh), 0);
    EXPECT_EQ(ww, static_cast<int32_t>(source.shape[1]));
    EXPECT_EQ(wh, static_cast<int32_t>(source.shape[0]));
    ExpectLinesEqual(&reader, source, h, reader.GetColorAddress(), c.end, true, x, y, w);
  }
}

// Switching the camera parameter to 2 after Open reads the same file with the packed
// little-endian layout from the first line on; switching back restores the 16-bit reading.
TEST(RawReadORF, CameraParameterTwoAfterOpen) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, "orf_mode2", ".npy"));
  HeldFile file;
  ASSERT_TRUE(file.Load(Path(folder, "orf_mode2", ".orf")));
  VekBRawReadOlympusORF reader;
  int32_t w = 0, h = 0;
  ASSERT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(reader.GetCameraParamMode(), 1);
  VekBRawReadParam record;
  record.SetCameraParam(2);
  EXPECT_EQ(reader.MakeUpDevelopParam(nullptr, &record, nullptr), -1) << "the block is the host's";
  EXPECT_EQ(reader.GetCameraParamMode(), 2);
  ExpectLinesEqual(&reader, source, 4, 0, LineEnd::kPairs, true);
}

// ---- ARW ---------------------------------------------------------------------------------

// The generator's minimal DSLR-A100 file (3872 x 28, the older prefix coding written by its
// own encoder): every row but the last, which is never stored, equals its samples.
TEST(RawReadOlderFixtures, ArwA100EqualsTheGeneratorsSamples) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const tavrintest::NpyU16 source = tavrintest::ReadNpyU16(Path(folder, "arw_a100", ".npy"));
  ASSERT_EQ(source.shape.size(), 2u);
  const std::string info = tavrintest::ReadFileText(Path(folder, "arw_a100", ".json"));
  const size_t key = info.find("\"rawOffset\": ");
  ASSERT_NE(key, std::string::npos);
  const int32_t offset = std::atoi(info.c_str() + key + 13);
  HeldFile file;
  ASSERT_TRUE(file.Load(Path(folder, "arw_a100", ".arw")));
  const int32_t width = static_cast<int32_t>(source.shape[1]), height = static_cast<int32_t>(source.shape[0]);
  VekZDecompressorSonyARW arw;
  ASSERT_EQ(arw.Open(file.storage.get(), VekZSize(width, height), offset), 0);
  for (int32_t y = 0; y < height; ++y) {
    const unsigned short* row = arw.GetLineDatePtr(y);
    ASSERT_NE(row, nullptr) << y;
    for (int32_t x = 0; x < width; ++x) ASSERT_EQ(row[x], source.at(static_cast<size_t>(y), static_cast<size_t>(x))) << y << "," << x;
  }
}

// Rows per strip stated too small for the listed strips: the rows past them have no data and
// fail, never read from a strip position that is not in the file.
TEST(RawReadOlderFixtures, RowsPastTheListedStripsFail) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  const struct {
    const char* file;
    std::function<std::unique_ptr<VekBRawReadBase>()> make;
  } cases[] = {
      {"nef_short_strips.nef", [] { return std::make_unique<VekBRawReadNikonNEF>(); }},
      {"orf_short_strips.orf", [] { return std::make_unique<VekBRawReadOlympusORF>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HeldFile file;
    ASSERT_TRUE(file.Load(folder + "/" + c.file));
    std::unique_ptr<VekBRawReadBase> reader = c.make();
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader->Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(h, 12);
    // Three strips of two rows.
    for (int32_t k = 0; k < 6; ++k) ASSERT_NE(reader->ReadLine(), nullptr) << k;
    EXPECT_EQ(reader->ReadLine(), nullptr);
  }
}

// ---- stripped and foreign real files -----------------------------------------------------

TEST(RawReadOlder, StrippedRealFilesFailWithAStatus) {
  struct Case {
    const char* file;
    std::function<std::unique_ptr<VekBRawReadBase>()> make;
  };
  const Case cases[] = {
      {"raw/crw-canon-eos-300d-stripped.crw", [] { return std::make_unique<VekBRawReadCanonCRW>(); }},
      {"raw/crw-canon-powershot-s40-stripped.crw", [] { return std::make_unique<VekBRawReadCanonCRW>(); }},
      {"raw/nef-nikon-d70-stripped.nef", [] { return std::make_unique<VekBRawReadNikonNEF>(); }},
      {"raw/mrw-minolta-dimage-a2-stripped.mrw", [] { return std::make_unique<VekBRawReadMinoltaMRW>(); }},
      {"raw/orf-unknown-header-only.orf", [] { return std::make_unique<VekBRawReadOlympusORF>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = tavrintest::TestDataPath(c.file);
    TAVRIN_REQUIRE_FILE(path);
    HeldFile file;
    ASSERT_TRUE(file.Load(path));
    std::unique_ptr<VekBRawReadBase> reader = c.make();
    int32_t w = 0, h = 0;
    const int16_t status = reader->Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr);
    if (status == 0) {
      bool failed = false;
      for (int32_t k = 0; k < h && !failed; ++k) failed = reader->ReadLine() == nullptr;
      EXPECT_TRUE(failed) << "a stripped file delivers no whole image";
    } else {
      EXPECT_LT(status, 0);
    }
  }
  // The scanner's NEF holds RGB, not a mosaic: refused at Open.
  const std::string scanner = tavrintest::TestDataPath("raw/nef-nikon-coolscan-iv-ed-scanner-rgb-real.nef");
  TAVRIN_REQUIRE_FILE(scanner);
  HeldFile file;
  ASSERT_TRUE(file.Load(scanner));
  VekBRawReadNikonNEF reader;
  int32_t w = 0, h = 0;
  EXPECT_EQ(reader.Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), -1);
}

// ---- camera defaults ----------------------------------------------------------------------

TEST(RawReadCameraDefaults, TheRecordMergedWithTheCameraValues) {
  VekBRawReadCameraValues camera;
  camera.m_WBR = 2.0;
  camera.m_WBB = 1.5;
  camera.m_Gain = 1.25;
  camera.m_Matrix = VekZMatrix3(_VEKZVECTOR3{1, 2, 0}, _VEKZVECTOR3{0, 1, 3}, _VEKZVECTOR3{4, 0, 1});
  const VekZMatrix3 given(_VEKZVECTOR3{2, 0, 0}, _VEKZVECTOR3{0, 3, 0}, _VEKZVECTOR3{1, 0, 1});
  struct Case {
    int32_t wbMethod;
    double wbR, wbB;
    double wantR, wantB;
    int32_t brightnessMethod;
    double brightness, wantBrightness;
    int32_t colorSpace;
    bool olympus;
    int32_t wantCS;
    int32_t wantMatrix;  // 0 identity, 1 given, 2 camera, 3 camera x given
  };
  const Case cases[] = {
      {1, 0.7, 0.8, 2.0, 1.5, 1, 3.0, 1.25, 2, false, -1, 1},
      {3, 1.1, 0.9, 2.2, 1.35, 3, 2.0, 2.5, 10, false, 0, 2},
      {0, 1.1, 0.9, 1.0, 1.0, 0, 2.0, 1.0, 0, false, -1, 0},
      {2, 1.1, 0.9, 1.1, 0.9, 2, 2.0, 2.0, 100, false, -1, 3},
      {7, 1.1, 0.9, 2.0, 1.5, 9, 2.0, 1.25, 101, false, -1, 3},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 55, false, 0, 2},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 2, true, -1, 1},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 102, true, 1, 3},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 103, true, 2, 3},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 11, true, 1, 2},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 10, true, 0, 2},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 55, true, 0, 2},
      {1, 1.0, 1.0, 2.0, 1.5, 1, 1.0, 1.25, 0, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wb " << c.wbMethod << " colour space " << c.colorSpace << " olympus "
                                    << c.olympus);
    VekBRawReadParam record;
    record.m_WBMethod = static_cast<VekBRawReadParam::_WB_METHOD>(c.wbMethod);
    record.m_WBR = c.wbR;
    record.m_WBB = c.wbB;
    record.m_BrightnessMethod = static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(c.brightnessMethod);
    record.m_Brightness = c.brightness;
    record.m_ColorSpace = static_cast<VekBRawReadParam::_COLOR_SPACE>(c.colorSpace);
    record.m_Matrix = given;
    record.m_Gamma = 1.8;
    const VekBRawReadParam before(record);
    VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_SRGB;
    const VekBRawReadParam merged = VekBRawReadCameraDefaults::MergeRecord(record, camera, c.olympus, &cs);
    EXPECT_TRUE(record == before) << "the caller's record is unchanged";
    EXPECT_EQ(merged.m_WBMethod, VekBRawReadParam::WB_GAINS);
    EXPECT_DOUBLE_EQ(merged.m_WBR, c.wantR);
    EXPECT_DOUBLE_EQ(merged.m_WBB, c.wantB);
    EXPECT_EQ(merged.m_BrightnessMethod, VekBRawReadParam::BRIGHTNESS_GAIN);
    EXPECT_DOUBLE_EQ(merged.m_Brightness, c.wantBrightness);
    EXPECT_EQ(merged.m_ColorSpace, VekBRawReadParam::COLORSPACE_MATRIX);
    EXPECT_EQ(static_cast<int32_t>(cs), c.wantCS);
    EXPECT_DOUBLE_EQ(merged.m_Gamma, 1.8);
    const VekZMatrix3 want = c.wantMatrix == 0   ? VekZMatrix3::m_unit
                             : c.wantMatrix == 1 ? given
                             : c.wantMatrix == 2 ? camera.m_Matrix
                                                 : camera.m_Matrix * given;
    const VekZMatrix3 got(merged.m_Matrix);
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(got.At(k), want.At(k)) << "element " << k;
  }
  // Row by row: C x M takes each row of C as a row vector times M.
  const VekZMatrix3 product = camera.m_Matrix * given;
  EXPECT_DOUBLE_EQ(product(0, 0), 1 * 2 + 0 * 0 + 4 * 0);
  EXPECT_DOUBLE_EQ(product(0, 2), 1 * 1 + 0 * 0 + 4 * 1);
}

TEST(RawReadCameraDefaults, OlympusToneIndexAndNoiseSharpness) {
  const struct {
    int32_t method;
    int32_t want;
  } tones[] = {{0, 0}, {10000, 0}, {11000, 0}, {20000, 0}, {20001, 0}, {20002, 0}, {1, 1}, {10001, 1},
               {11001, 1}, {2, 2}, {10002, 2}, {11002, 2}, {999, 7}, {20003, 7}};
  for (const auto& t : tones) EXPECT_EQ(VekBRawReadCameraDefaults::OlympusToneIndex(t.method, 7), t.want) << t.method;

  VekBRawReadParam record;
  record.m_SharpMethod = static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(10);
  record.m_bAutoNoiseLevel = 1;
  record.m_SharpMinLevel = 33.0;
  record.m_SharpMaxLevel = 112;
  VekBRawReadCameraDefaults::OlympusNoiseSharpness(&record, 400);
  EXPECT_DOUBLE_EQ(record.m_SharpMinLevel, 132.0);
  EXPECT_EQ(record.m_SharpMaxLevel, 2 * (112 - 33));
  EXPECT_EQ(record.m_bAutoNoiseLevel, 0);
  VekBRawReadCameraDefaults::OlympusNoiseSharpness(&record, 400);
  EXPECT_DOUBLE_EQ(record.m_SharpMinLevel, 132.0) << "flag cleared: once only";
  VekBRawReadParam other;
  other.m_SharpMethod = static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(2);
  other.m_bAutoNoiseLevel = 1;
  other.m_SharpMinLevel = 33.0;
  VekBRawReadCameraDefaults::OlympusNoiseSharpness(&other, 150);
  EXPECT_DOUBLE_EQ(other.m_SharpMinLevel, 33.0);
  VekBRawReadParam truncating;
  truncating.m_SharpMethod = static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(11);
  truncating.m_bAutoNoiseLevel = 1;
  truncating.m_SharpMinLevel = 33.0;
  VekBRawReadCameraDefaults::OlympusNoiseSharpness(&truncating, 150);
  EXPECT_DOUBLE_EQ(truncating.m_SharpMinLevel, 49.0) << "150 x 33 / 100 truncated";
}


// The ORF tone table: a straight table gives the identity; the Olympus curves of the maker
// note are monotone and keep their ends; a table the curve cannot be made from is refused.
TEST(RawReadCameraDefaults, OlympusToneTables) {
  std::vector<uint16_t> straight(1024);
  for (int32_t i = 0; i < 1024; ++i) straight[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 64 + i / 16);
  std::vector<uint16_t> out(VekBRawReadParam::kToneEntries, 7);
  ASSERT_TRUE(VekBRawReadCameraDefaults::OlympusToneTable(straight.data(), 1024, 65535, out.data()));
  for (int32_t j = 0; j < VekBRawReadParam::kToneEntries; ++j) ASSERT_NEAR(out[static_cast<size_t>(j)], j, 1) << j;
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4087], 4087);
  VekZTiffExifOlympus olympus;
  for (int32_t mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    int32_t count = 0, maximum = 0;
    const uint16_t* table = olympus.GetToneTbl(&count, &maximum, mode);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(count, 1024);
    ASSERT_EQ(maximum, 65535);
    ASSERT_TRUE(VekBRawReadCameraDefaults::OlympusToneTable(table, count, maximum, out.data()));
    for (int32_t j = 1; j < VekBRawReadParam::kToneEntries; ++j) ASSERT_GE(out[static_cast<size_t>(j)], out[static_cast<size_t>(j - 1)]);
    EXPECT_EQ(out[0], static_cast<uint16_t>(std::floor(table[0] / 65535.0 * 4087 + 0.5)));
    EXPECT_EQ(out[4087], static_cast<uint16_t>(std::floor(table[1023] / 65535.0 * 4087 + 0.5)));
  }
  std::fill(out.begin(), out.end(), 7);
  EXPECT_FALSE(VekBRawReadCameraDefaults::OlympusToneTable(straight.data(), 1, 65535, out.data()));
  EXPECT_FALSE(VekBRawReadCameraDefaults::OlympusToneTable(straight.data(), 1024, 0, out.data()));
  EXPECT_EQ(out[100], 7);
  // Into the develop block: the three tables one after the other, switched on.
  _VekFDevelopParam block;
  block.use_tone_tables = 0;
  block.tone_tables[2][100] = 9;
  EXPECT_FALSE(VekBRawReadCameraDefaults::FillOlympusTone(&block, straight.data(), 1, 65535));
  EXPECT_EQ(block.use_tone_tables, 0);
  EXPECT_EQ(block.tone_tables[2][100], 9);
  ASSERT_TRUE(VekBRawReadCameraDefaults::FillOlympusTone(&block, straight.data(), 1024, 65535));
  EXPECT_EQ(block.use_tone_tables, 1);
  ASSERT_TRUE(VekBRawReadCameraDefaults::OlympusToneTable(straight.data(), 1024, 65535, out.data()));
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::equal(out.begin(), out.end(), block.tone_tables[c])) << c;
  }
}

// The camera-dependent fields of the develop block, on a block holding the line developer's
// defaults, for the CRW/NEF/MRW form and the ORF form.
TEST(RawReadCameraDefaults, DevelopFieldsWrittenOverTheDevelopersDefaults) {
  struct Case {
    bool olympus;
    uint16_t black[4];
    int32_t saturation;
    int32_t rdLevel;
    uint8_t colorDiffScale;
  };
  const Case cases[] = {
      {false, {10, 20, 30, 40}, 4095, 100, 0},
      {true, {64, 65, 66, 67}, 3800, 300, 1},
      {false, {0, 0, 0, 0}, 4095, 100, 0},
  };
  VekBRawReadCameraValues camera;
  camera.m_WBR = 2.0;
  camera.m_WBB = 1.5;
  camera.m_Gain = 1.25;
  VekBRawReadParam record;
  record.m_WBMethod = VekBRawReadParam::WB_GAINS_ON_ASSHOT;
  record.m_WBR = 1.1;
  record.m_WBB = 0.9;
  record.m_Gamma = 1.8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.olympus ? "ORF" : "CRW");
    const VekBRawReadParam merged = VekBRawReadCameraDefaults::MergeRecord(record, camera, c.olympus, nullptr);
    _VekFDevelopParam block;
    ASSERT_EQ(VekFDevelop::MakeDefaultParamStatic(&block), 0);
    block.avg_level = 77;
    block.develop_nr_level = 78;
    block.use_tone_tables = 1;
    block.point_count = 5;
    ASSERT_EQ(VekBRawReadCameraDefaults::FillDevelopFields(&block, merged, c.black, c.saturation, c.olympus), 0);
    const double s = c.saturation;
    const VekZCnvPolyLine* curves[3] = {&block.nonlinear.m_LineB, &block.nonlinear.m_LineG, &block.nonlinear.m_LineR};
    const uint16_t knee[3] = {c.black[3], c.black[1], c.black[0]};
    for (int32_t k = 0; k < 3; ++k) {
      ASSERT_EQ(curves[k]->GetCount(), 3) << k;
      EXPECT_EQ(curves[k]->GetPoint(0).x, 0.0);
      EXPECT_EQ(curves[k]->GetPoint(0).y, 0.0);
      // Stored normalised to the full-scale level S.
      EXPECT_DOUBLE_EQ(curves[k]->GetPoint(1).x, knee[k] / s) << k;
      EXPECT_EQ(curves[k]->GetPoint(1).y, 0.0);
      EXPECT_DOUBLE_EQ(curves[k]->GetPoint(2).x, 1.0);
      EXPECT_DOUBLE_EQ(curves[k]->GetPoint(2).y, 1.0);
      EXPECT_EQ(block.saturation[k], c.saturation);
      EXPECT_EQ(block.output_gamma[k], 1.8);
    }
    EXPECT_EQ(block.nonlinear.m_Level, 100.0);
    EXPECT_EQ(block.nonlinear.m_PointxMax, s);
    // In raw units: each black level maps to 0 and S to S.
    const _VEKZVECTOR3 atBlack = block.nonlinear.Convert({double(c.black[3]), double(c.black[1]), double(c.black[0])});
    const _VEKZVECTOR3 atWhite = block.nonlinear.Convert({s, s, s});
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(VekZVector3Component(atBlack, k), 0.0, 1e-9) << k;
      EXPECT_NEAR(VekZVector3Component(atWhite, k), s, 1e-9) << k;
    }
    EXPECT_DOUBLE_EQ(block.red_gain, 2.2);
    EXPECT_DOUBLE_EQ(block.blue_gain, 1.35);
    EXPECT_DOUBLE_EQ(block.brightness, 1.25);
    EXPECT_EQ(block.point_count, 0);
    EXPECT_EQ(block.develop_method, 0);
    EXPECT_EQ(block.rd_level, c.rdLevel);
    EXPECT_EQ(block.color_diff_scale, c.colorDiffScale);
    EXPECT_EQ(block.avg_level, 77) << "left as it was";
    EXPECT_EQ(block.develop_nr_level, 78) << "left as it was";
    EXPECT_EQ(block.refine_count, 0);
    EXPECT_EQ(block.matrix_count, 1);
    EXPECT_EQ(block.sharp_amount, 384);
    EXPECT_EQ(block.sharp_size, 3);
    EXPECT_EQ(block.sharp_min_level, 32);
    EXPECT_EQ(block.sharp_max_level, 112);
    EXPECT_EQ(block.sharp_extra[1], 64);
    EXPECT_EQ(block.sharp_extra[2], 200);
    EXPECT_EQ(block.nr_level, 3) << "DC method 3";
    EXPECT_EQ(block.noise_cut[0], 0) << "NR factor";
    EXPECT_EQ(block.noise_cut[1], 0) << "NR level";
    EXPECT_EQ(block.noise_cut[2], 128) << "the unsharp word is left";
    EXPECT_EQ(block.noise_cut[3], 0) << "ICR factor";
    EXPECT_EQ(block.noise_cut[4], 0) << "ICR level";
    EXPECT_EQ(block.use_tone_tables, 0);
    EXPECT_EQ(block.color_clip, 1);
  }
  _VekFDevelopParam block;
  const uint16_t black[4] = {1, 2, 3, 4};
  VekBRawReadParam merged;
  EXPECT_EQ(VekBRawReadCameraDefaults::FillDevelopFields(nullptr, merged, black, 4095, false), -1);
  block.rd_level = 5;
  EXPECT_EQ(VekBRawReadCameraDefaults::FillDevelopFields(&block, merged, black, 0, false), -1);
  EXPECT_EQ(block.rd_level, 5) << "nothing written on refusal";
}

// ---- develop defaults of the four readers ---------------------------------------------------

namespace rawreadoldertest {

// A reader's lines as the line developer's 48-bit source lines.
struct ReaderSource {
  VekBRawReadBase* reader = nullptr;
  int32_t width = 0;
  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<ReaderSource*>(context);
    const uint16_t* samples = s->reader->ReadLine();
    if (samples == nullptr) return -1;
    auto* px = static_cast<_VEKZPIXEL48*>(line);
    for (int32_t x = 0; x < s->width; ++x) px[x] = _VEKZPIXEL48{samples[x], samples[x], samples[x]};
    return 0;
  }
};

// Develops every line of an opened reader through the line developer with block.
void ExpectTheBlockDevelops(VekBRawReadBase* reader, int32_t w, int32_t h, _VekFDevelopParam* block) {
  VekFDevelop engine;
  ASSERT_EQ(engine.Init(nullptr), 0);
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = 48;
  ReaderSource source{reader, w};
  ASSERT_EQ(engine.Open(&info, nullptr, &ReaderSource::Pull, block), 0);
  std::vector<_VEKZPIXEL32> line(static_cast<size_t>(w));
  int64_t sum = 0;
  for (int32_t y = 0; y < h; ++y) {
    ASSERT_EQ(engine.GetLine(&source, line.data()), 0) << "line " << y;
    for (const _VEKZPIXEL32& p : line) sum += p.b + p.g + p.r;
  }
  EXPECT_GT(sum, 0) << "a developed picture, not black";
  engine.Close();
  engine.End();
}

// The camera-dependent fields the shared procedure writes for a default record.
void ExpectCameraFields(const _VekFDevelopParam& b, const VekBRawReadCameraValues& camera, const uint16_t black[4],
                        int32_t saturation, bool olympus) {
  EXPECT_DOUBLE_EQ(b.red_gain, camera.m_WBR);
  EXPECT_DOUBLE_EQ(b.blue_gain, camera.m_WBB);
  EXPECT_DOUBLE_EQ(b.brightness, camera.m_Gain);
  const VekZCnvPolyLine* curves[3] = {&b.nonlinear.m_LineB, &b.nonlinear.m_LineG, &b.nonlinear.m_LineR};
  const uint16_t knee[3] = {black[3], black[1], black[0]};
  for (int32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(curves[k]->GetCount(), 3) << k;
    EXPECT_DOUBLE_EQ(curves[k]->GetPoint(1).x, knee[k] / static_cast<double>(saturation)) << k;
    EXPECT_EQ(b.saturation[k], saturation);
    EXPECT_EQ(b.output_gamma[k], 2.2) << "the record's gamma";
  }
  EXPECT_EQ(b.matrix_count, 1);
  for (int32_t k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), VekZMatrix3(camera.m_Matrix).At(k)) << k;
  EXPECT_EQ(b.develop_method, 0);
  EXPECT_EQ(b.rd_level, olympus ? 300 : 100);
  EXPECT_EQ(b.color_diff_scale, olympus ? 1 : 0);
  EXPECT_EQ(b.raw_sharp, 0);
  EXPECT_EQ(b.nr_level, 3);
  EXPECT_EQ(b.noise_cut[0], 0);
  EXPECT_EQ(b.noise_cut[3], 0);
  EXPECT_EQ(b.sharp_amount, 384);
  EXPECT_EQ(b.color_clip, 1);
  EXPECT_EQ(b.half_resolution, 1);
}

}  // namespace rawreadoldertest

// Each reader's MakeUpDevelopParam on a generated file: a default record takes the camera's
// white balance, gain and matrix (colour-space output 0), the block holds the camera fields
// completed by the record, and the line developer develops the reader's lines with it.
TEST(RawReadDevelopDefaults, ReadersFillTheBlockOnGeneratedFiles) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  struct Case {
    const char* stem;
    const char* ext;
    std::function<VekBRawReadBase*()> make;
  };
  const Case cases[] = {
      {"nef_packed_ca0", ".nef", [] { return new VekBRawReadNikonNEF; }},
      {"nef_huffman_ca3", ".nef", [] { return new VekBRawReadNikonNEF; }},
      {"mrw16_ca1", ".mrw", [] { return new VekBRawReadMinoltaMRW; }},
      {"orf_12", ".orf", [] { return new VekBRawReadOlympusORF; }},
      {"orf_16le", ".orf", [] { return new VekBRawReadOlympusORF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    HeldFile file;
    ASSERT_TRUE(file.Load(Path(folder, c.stem, c.ext), 32));
    std::unique_ptr<VekBRawReadBase> reader(c.make());
    int32_t w = 0, h = 0;
    ASSERT_EQ(reader->Open(file.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
    const auto* orf = dynamic_cast<VekBRawReadOlympusORF*>(reader.get());
    VekBRawReadCameraValues camera;
    int32_t saturation = 4095;
    if (auto* nef = dynamic_cast<VekBRawReadNikonNEF*>(reader.get())) camera = nef->GetCameraValues();
    if (auto* mrw = dynamic_cast<VekBRawReadMinoltaMRW*>(reader.get())) camera = mrw->GetCameraValues();
    if (orf != nullptr) {
      camera = orf->GetCameraValues();
      saturation = orf->GetSaturationLevel();
      // The generator's maker note: gains 512 / 256 and 384 / 256, optical black 60 to 63.
      EXPECT_EQ(camera.m_WBR, 2.0);
      EXPECT_EQ(camera.m_WBB, 1.5);
      EXPECT_EQ(camera.m_BlackLevels[3], 63);
    }
    const VekBRawReadParam record;
    _VekFDevelopParam block;
    ASSERT_EQ(VekFDevelop::MakeDefaultParamStatic(&block), 0);
    VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_NONE;
    ASSERT_EQ(reader->MakeUpDevelopParam(&block, &record, &cs), 0);
    EXPECT_EQ(cs, 0) << "colour space 1 takes the camera matrix";
    rawreadoldertest::ExpectCameraFields(block, camera, camera.m_BlackLevels, saturation, orf != nullptr);
    if (orf != nullptr) {
      // The default tone method (999) leaves the tone table of the camera's tone mode.
      int32_t count = 0, maximum = 0;
      VekZTiffExifOlympus tones;
      const uint16_t* table = tones.GetToneTbl(&count, &maximum, orf->GetToneMode());
      std::vector<uint16_t> want(4088);
      ASSERT_TRUE(VekBRawReadCameraDefaults::OlympusToneTable(table, count, maximum, want.data()));
      EXPECT_EQ(block.use_tone_tables, 1);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), block.tone_tables[2]));
    } else {
      EXPECT_EQ(block.use_tone_tables, 0);
    }
    rawreadoldertest::ExpectTheBlockDevelops(reader.get(), w, h, &block);
    EXPECT_EQ(reader->MakeUpDevelopParam(nullptr, &record, &cs), -1);
    EXPECT_EQ(reader->MakeUpDevelopParam(&block, nullptr, &cs), -1);
    reader->Close();
  }
  // CRW: a synthetic file; its camera values are fixed (unit gains, identity, black 0).
  using namespace rawcodingtest;
  const int32_t width = 64, height = 24;
  const std::vector<uint16_t> s12 = CanonPicture(width, height, 7);
  std::vector<uint16_t> s10(s12.size());
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(1);
  enc.Image(s10, width, height);
  const CanonBytes crw = CanonCrwFile(enc.Finish(), CanonLowBits(s12), 1, width, height, kCanonLowBitsCamera);
  VekZStorageMemBrowse storage(crw.data(), static_cast<uint32_t>(crw.size()));
  VekBRawReadCanonCRW reader;
  int32_t w = 0, h = 0;
  ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
  _VekFDevelopParam block;
  VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_NONE;
  const VekBRawReadParam record;
  ASSERT_EQ(reader.MakeUpDevelopParam(&block, &record, &cs), 0);
  const uint16_t zero[4] = {0, 0, 0, 0};
  rawreadoldertest::ExpectCameraFields(block, VekBRawReadCameraValues(), zero, 4095, false);
  rawreadoldertest::ExpectTheBlockDevelops(&reader, w, h, &block);
}

// The record's settings through a reader's MakeUpDevelopParam: the merge's rules (white
// balance 1 and 3, colour space 2 and 10, the ORF noise-factor sharpness and optical black)
// and the conversion completing the block.
TEST(RawReadDevelopDefaults, RecordSettingsThroughTheReaders) {
  std::string why;
  const std::string folder = BrandFixtureFolder(&why);
  if (folder.empty()) TAVRIN_SKIP_OR_FAIL(why);
  HeldFile orfFile;
  ASSERT_TRUE(orfFile.Load(Path(folder, "orf_12", ".orf"), 0));
  VekBRawReadOlympusORF orf;
  int32_t w = 0, h = 0;
  ASSERT_EQ(orf.Open(orfFile.storage.get(), &w, &h, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(orf.GetISOSpeed(), 400);
  const VekZMatrix3 c(orf.GetCameraValues().m_Matrix);
  VekZMatrix3 m = VekZMatrix3::m_unit;
  m(0, 1) = 0.25;
  using Record = VekBRawReadParam;
  struct Case {
    const char* name;
    std::function<void(Record&)> set;
    std::function<void(const _VekFDevelopParam&, int32_t cs)> check;
  };
  const Case cases[] = {
      {"white balance 3 on the camera's (2.0, 1.5)", [](Record& r) {
         const double red = 1.1, blue = 0.9;
         r.SetWhiteBalance(Record::WB_GAINS_ON_ASSHOT, &red, &blue, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t) {
         EXPECT_DOUBLE_EQ(b.red_gain, 2.2);
         EXPECT_DOUBLE_EQ(b.blue_gain, 1.35);
       }},
      {"white balance 1 ignores the record's gains", [](Record& r) {
         r.m_WBR = 3.0;
         r.m_WBB = 3.0;
       },
       [](const _VekFDevelopParam& b, int32_t) {
         EXPECT_DOUBLE_EQ(b.red_gain, 2.0);
         EXPECT_DOUBLE_EQ(b.blue_gain, 1.5);
       }},
      {"colour space 2 keeps the record's matrix, no output space", [m](Record& r) {
         r.SetColorSpace(Record::COLORSPACE_MATRIX, &m, nullptr, nullptr, nullptr);
       },
       [m](const _VekFDevelopParam& b, int32_t cs) {
         EXPECT_EQ(cs, -1);
         for (int32_t k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), m.At(k)) << k;
       }},
      {"colour space 102: C x M, output space 1", [m](Record& r) {
         r.SetColorSpace(static_cast<Record::_COLOR_SPACE>(102), &m, nullptr, nullptr, nullptr);
       },
       [m, c](const _VekFDevelopParam& b, int32_t cs) {
         EXPECT_EQ(cs, 1);
         const VekZMatrix3 want = c * m;
         for (int32_t k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), want.At(k)) << k;
       }},
      {"colour space 10: C, output space 0", [m](Record& r) {
         r.SetColorSpace(static_cast<Record::_COLOR_SPACE>(10), &m, nullptr, nullptr, nullptr);
       },
       [c](const _VekFDevelopParam& b, int32_t cs) {
         EXPECT_EQ(cs, 0);
         for (int32_t k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.matrices[0].At(k), c.At(k)) << k;
       }},
      {"sharpness 10 with the automatic noise level at ISO 400", [](Record& r) {
         const int32_t factor = 100, size = 3, maxLevel = 100;
         const double minLevel = 50;
         const uint8_t autoNoise = 1;
         r.SetSharpnessF(static_cast<Record::_SHARPNESS_METHOD>(10), &factor, &size, &minLevel, &maxLevel, nullptr,
                         nullptr, nullptr, &autoNoise, nullptr, nullptr, nullptr);
       },
       [](const _VekFDevelopParam& b, int32_t) {
         EXPECT_EQ(b.sharp_min_level, 200) << "400 x 50 / 100";
         EXPECT_EQ(b.sharp_max_level, 100) << "2 x (100 - 50)";
         EXPECT_EQ(b.sharp_amount, 100);
       }},
      {"the record's optical black", [](Record& r) {
         const uint16_t levels[4] = {100, 101, 102, 103};
         r.SetOBCorrect(Record::OBCORRECT_LEVELS, levels);
       },
       [](const _VekFDevelopParam& b, int32_t) {
         EXPECT_DOUBLE_EQ(b.nonlinear.m_LineB.GetPoint(1).x, 103.0 / 4095);
         EXPECT_DOUBLE_EQ(b.nonlinear.m_LineR.GetPoint(1).x, 100.0 / 4095);
       }},
      {"tone method 20000 switches the camera's table off", [](Record& r) {
         r.m_ToneMethod = Record::TONE_NONE;
       },
       [](const _VekFDevelopParam& b, int32_t) { EXPECT_EQ(b.use_tone_tables, 0); }},
      {"a shading curve of 65 points: -1", [](Record& r) {
         std::vector<_VEKZVECTOR2> points;
         for (int32_t k = 0; k < 65; ++k) points.push_back({k / 65.0, 1.0});
         r.m_ShadingMethod = Record::SHADING_CURVES;
         r.m_ShadingLineG.SetPoint(points.data(), 65, 0);
       },
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Record record;
    k.set(record);
    _VekFDevelopParam block;
    VekBRawReadTypeDefine::_COLORSPACE cs = VekBRawReadTypeDefine::CS_NONE;
    const int16_t status = orf.MakeUpDevelopParam(&block, &record, &cs);
    if (!k.check) {
      EXPECT_EQ(status, -1);
      continue;
    }
    ASSERT_EQ(status, 0);
    k.check(block, cs);
  }
  // The record itself is left as it was.
  Record record;
  const Record copy(record);
  _VekFDevelopParam block;
  ASSERT_EQ(orf.MakeUpDevelopParam(&block, &record, nullptr), 0);
  EXPECT_TRUE(record == copy);
}
