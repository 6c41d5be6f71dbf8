// The TIFF input over files that ImageMagick and tiffcp make of one picture: every line
// against ImageMagick's decode of the same file (and a numpy model of the reductions), the
// layouts it refuses, the requested formats, pyramid factors, and files whose strip tables
// do not describe their strips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEImageServerInputTiff.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

constexpr int32_t kTiffFxWidth = 67;
constexpr int32_t kTiffFxHeight = 23;

// The fixtures are made once for the program.
struct TiffInputFixtures {
  std::string dir;
  std::string skip;  // why the fixtures could not be made
  std::vector<std::pair<std::string, std::string>> files;  // name, kind
};

const TiffInputFixtures& TiffInputFiles() {
  static const TiffInputFixtures fixtures = [] {
    TiffInputFixtures f;
    const std::string python = InputNumpyPython();
    if (python.empty()) {
      f.skip = "python3 with numpy is needed (Debian package python3-numpy)";
      return f;
    }
    f.skip = tavrintest::MissingTool({"convert", "tiffcp"});
    if (!f.skip.empty()) return f;
    f.skip = InputRunFixtureScript(python, "tiff_input_fixtures.py", "/tmp/veke-tiff-input-XXXXXX", &f.dir);
    if (!f.skip.empty()) return f;
    std::ifstream manifest(f.dir + "/manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream words(line);
      std::string name, kind;
      if (words >> name >> kind) f.files.emplace_back(name, kind);
    }
    return f;
  }();
  return fixtures;
}

class TiffInputTest : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    const TiffInputFixtures& f = TiffInputFiles();
    TAVRIN_REQUIRE_NOTHING_MISSING(f.skip);
  }

  static std::string Path(const std::string& name) { return TiffInputFiles().dir + "/" + name; }

  // Every line of the open input, pixelBytes a pixel.
  static std::vector<uint8_t> ReadAll(VekEImageServerInput* input, int32_t pixelBytes, int16_t* status) {
    const VekZRect rect = input->GetImageRect();
    std::vector<uint8_t> all;
    *status = input->OpenSequentialRead(nullptr, nullptr);
    if (*status != 0) return all;
    std::vector<uint8_t> line(static_cast<size_t>(rect.Width()) * pixelBytes);
    for (int64_t y = 0; y < rect.Height(); ++y) {
      *status = input->GetLine(line.data());
      if (*status != 0) break;
      all.insert(all.end(), line.begin(), line.end());
    }
    input->CloseSequentialRead();
    return all;
  }
};

TEST_F(TiffInputTest, EveryFileReadsAsImageMagickDecodesIt) {
  int32_t read = 0;
  for (const auto& [name, kind] : TiffInputFiles().files) {
    if (kind == "refused") continue;
    const std::string path = Path(name + ".tif");
    const std::vector<unsigned char> e32 = tavrintest::ReadFileBytes(Path(name + ".e32"));
    ASSERT_EQ(e32.size(), size_t{kTiffFxWidth} * kTiffFxHeight * 4) << name;

    // The format the input chooses: 32 for 8-bit layouts, 64 for 16-bit RGB.
    VekEImageServerInputTiff input;
    ASSERT_EQ(input.OpenFile(path.c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0) << name;
    EXPECT_EQ(input.GetImageRect(), VekZRect(0, 0, kTiffFxWidth, kTiffFxHeight)) << name;
    int16_t status = 0;
    if (kind == "rgb16") {
      ASSERT_EQ(input.GetPixelFormat(), VekEImageTypeDefine::PF_64) << name;
      EXPECT_EQ(input.GetPixelMaxValue().r, 65535);
      const std::vector<uint8_t> lines = ReadAll(&input, 8, &status);
      ASSERT_EQ(status, 0) << name;
      EXPECT_EQ(lines, tavrintest::ReadFileBytes(Path(name + ".e64"))) << name;
    } else {
      ASSERT_EQ(input.GetPixelFormat(), VekEImageTypeDefine::PF_32) << name;
      const std::vector<uint8_t> lines = ReadAll(&input, 4, &status);
      ASSERT_EQ(status, 0) << name;
      EXPECT_EQ(lines, e32) << name;
    }
    input.CloseFile();

    // Format 32 asked for: 16-bit files give their high bytes.
    VekEImageServerInputTiff at32;
    ASSERT_EQ(at32.OpenFile(path.c_str(), VekEImageTypeDefine::PF_32, 1), 0) << name;
    EXPECT_EQ(at32.GetPixelMaxValue().g, 255) << name;
    EXPECT_EQ(ReadAll(&at32, 4, &status), e32) << name;
    EXPECT_EQ(status, 0);
    at32.CloseFile();
    ++read;
  }
  EXPECT_GE(read, 60);
}

TEST_F(TiffInputTest, PyramidFactorsSkipPixels) {
  for (const auto& [name, kind] : TiffInputFiles().files) {
    if (kind != "rgb8" && kind != "rgb16") continue;
    for (const int32_t factor : {2, 3}) {
      VekEImageServerInputTiff input;
      ASSERT_EQ(input.SetPyramid(factor), 0) << name;
      ASSERT_EQ(input.OpenFile(Path(name + ".tif").c_str(), VekEImageTypeDefine::PF_32, 1), 0) << name;
      EXPECT_EQ(input.GetImageRect(), VekZRect(0, 0, kTiffFxWidth / factor, kTiffFxHeight / factor));
      int16_t status = 0;
      const std::vector<uint8_t> lines = ReadAll(&input, 4, &status);
      ASSERT_EQ(status, 0) << name << " at " << factor;
      EXPECT_EQ(lines, tavrintest::ReadFileBytes(Path(name + ".p" + std::to_string(factor)))) << name << " at " << factor;
      input.CloseFile();
    }
  }
  // Only RGB is read at a factor: grey refuses the sequential read.
  VekEImageServerInputTiff grey;
  ASSERT_EQ(grey.SetPyramid(2), 0);
  ASSERT_EQ(grey.OpenFile(Path("greyb_none_r7_L.tif").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0);
  EXPECT_EQ(grey.OpenSequentialRead(nullptr, nullptr), -1);
}

TEST_F(TiffInputTest, LayoutsNotReadHereAreRefused) {
  int32_t refused = 0;
  for (const auto& [name, kind] : TiffInputFiles().files) {
    if (kind != "refused") continue;
    VekEImageServerInputTiff input;
    EXPECT_EQ(input.OpenFile(Path(name + ".tif").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), -1) << name;
    ++refused;
  }
  EXPECT_EQ(refused, 6);
}

TEST_F(TiffInputTest, RequestedFormatsAndWindows) {
  // An 8-bit file cannot give 64; a 16-bit one opened with 48 neither.
  VekEImageServerInputTiff rgb8;
  EXPECT_EQ(rgb8.OpenFile(Path("rgb8_none_r7_L.tif").c_str(), VekEImageTypeDefine::PF_64, 1), -1);
  VekEImageServerInputTiff rgb16;
  EXPECT_EQ(rgb16.OpenFile(Path("rgb16_lzwp2_r7_B.tif").c_str(), VekEImageTypeDefine::PF_48, 1), -1);

  // A window starting at column 5: the line is that part of the full line.
  for (const char* name : {"bileb_none_r7_B", "bilew_none_r1_L", "rgb8_lzwp2_r7_L", "greyw_none_r23_B"}) {
    const std::vector<unsigned char> full = tavrintest::ReadFileBytes(Path(std::string(name) + ".e32"));
    VekEImageServerInputTiff input;
    ASSERT_EQ(input.OpenFile(Path(std::string(name) + ".tif").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0);
    const _VEKZRECT window{5, 3, 40, 9};
    ASSERT_EQ(input.OpenSequentialRead(&window, nullptr), 0);
    std::vector<uint8_t> line(35 * 4);
    for (int32_t y = 3; y < 9; ++y) {
      ASSERT_EQ(input.GetLine(line.data()), 0) << name;
      const auto from = full.begin() + (static_cast<std::ptrdiff_t>(y) * kTiffFxWidth + 5) * 4;
      EXPECT_TRUE(std::equal(line.begin(), line.end(), from)) << name << " row " << y;
    }
    input.CloseSequentialRead();
  }
}

// Format 48 (a develop input's request): samples scaled by the maximum over the format's
// full range; ReferenceBlackWhite 0, 200 in every channel makes the maximum 200.
TEST_F(TiffInputTest, FormatFortyEightScalesByTheMaximum) {
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(Path("rgb8_none_r23_L.tif"));
  ASSERT_FALSE(bytes.empty());
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZTiffExif exif;
  ASSERT_EQ(exif.Read(&storage), 0);
  VekZTiffExifIFD ifd = *exif.GetConstIFDPtr(nullptr, 0);
  VekZTiffExifTag tag;
  VekZBuffer<VekZTiffExifRational> refBW;
  ASSERT_NE(refBW.Alloc(6), nullptr);
  for (int32_t i = 0; i < 6; ++i) refBW[i] = VekZTiffExifRational{i % 2 ? 200u : 0u, 1};
  ASSERT_EQ(tag.SetRATIONAL(532, refBW), 0);
  ifd.InsertOrReplaceTag(tag);

  VekEImageServerInputTiffBase input;
  ASSERT_EQ(input.SetTiffInfo(&ifd, exif.GetTiffHeaderOffset(), exif.IsIndeanBig()), 0);
  ASSERT_EQ(input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0);
  const _VEKZPIXEL64 max = input.GetPixelMaxValue();
  EXPECT_EQ(max.b, 200);
  EXPECT_EQ(max.r, 200);
  EXPECT_EQ(max.a, 255);
  const std::vector<unsigned char> e32 = tavrintest::ReadFileBytes(Path("rgb8_none_r23_L.e32"));
  std::vector<_VEKZPIXEL48> line(kTiffFxWidth);
  const VekZRect rect(0, 0, kTiffFxWidth, kTiffFxHeight);
  for (int32_t y = 0; y < kTiffFxHeight; y += 11) {
    ASSERT_EQ(input.GetLineInternal(&storage, line.data(), VekEImageTypeDefine::PF_48, rect, rect, _VEKZPIXEL64{},
                                    max, y),
              0);
    for (int32_t x = 0; x < kTiffFxWidth; ++x) {
      const uint8_t* e = &e32[(static_cast<size_t>(y) * kTiffFxWidth + x) * 4];
      ASSERT_EQ(line[x].b, e[0] * 200 / 255) << x;
      ASSERT_EQ(line[x].g, e[1] * 200 / 255) << x;
      ASSERT_EQ(line[x].r, e[2] * 200 / 255) << x;
    }
  }
  input.Close();
}

// Strip tables that do not describe the strips: the line fails instead of reading past them.
TEST_F(TiffInputTest, StripsOutsideTheTablesFail) {
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(Path("rgb8_lzwp2_r1_L.tif"));
  const std::vector<unsigned char> plain = tavrintest::ReadFileBytes(Path("rgb8_none_r1_B.tif"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(plain.empty());
  const struct {
    const char* fault;
    const std::vector<unsigned char>* file;
    bool dropCounts;
    bool oneOffset;
  } cases[] = {
      {"an LZW file without StripByteCounts", &bytes, true, false},
      {"LZW rows past the one strip listed", &bytes, false, true},
      {"uncompressed rows past the one strip listed", &plain, false, true},
  };
  for (const auto& c : cases) {
    VekZStorageMemBrowse storage(c.file->data(), static_cast<uint32_t>(c.file->size()));
    VekZTiffExif exif;
    ASSERT_EQ(exif.Read(&storage), 0);
    VekZTiffExifIFD ifd = *exif.GetConstIFDPtr(nullptr, 0);
    if (c.dropCounts) ifd.SearchAndDeleteTag(279);
    if (c.oneOffset) {
      VekZBuffer<uint32_t> offsets, counts;
      ASSERT_EQ(ifd.GetStripOffsets(&offsets), 0);
      ASSERT_EQ(ifd.GetStripByteCounts(&counts), 0);
      VekZTiffExifTag tag;
      tag.SetLONG(273, offsets[0]);
      ifd.InsertOrReplaceTag(tag);
      tag.SetLONG(279, counts[0]);
      ifd.InsertOrReplaceTag(tag);
    }
    VekEImageServerInputTiffBase input;
    ASSERT_EQ(input.SetTiffInfo(&ifd, exif.GetTiffHeaderOffset(), exif.IsIndeanBig()), 0) << c.fault;
    ASSERT_EQ(input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0) << c.fault;
    ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<_VEKZPIXEL32> line(kTiffFxWidth);
    int16_t status = 0;
    int32_t rows = 0;
    for (; rows < kTiffFxHeight && (status = input.GetLine(line.data())) == 0; ++rows) {
    }
    EXPECT_EQ(status, -1) << c.fault;
    EXPECT_EQ(rows, c.oneOffset ? 1 : 0) << c.fault;
    input.CloseSequentialRead();
    input.Close();
  }
}

TEST_F(TiffInputTest, DescriptionsRefusedByTheBase) {
  VekEImageServerInputTiffBase input;
  EXPECT_EQ(input.SetTiffInfo(nullptr, 0, 0), -1);
  EXPECT_EQ(input.SetJpegInfo(-4), -1);
  // No layout described yet: every pyramid factor is offered.
  EXPECT_EQ(input.GetPyramidAbility()[15], 16);
  // Kodak compression needs its byte count.
  VekZBuffer<uint32_t> offsets;
  offsets.Alloc(1);
  offsets[0] = 8;
  const _VEKZRECT rect{0, 0, 4, 4};
  const _VEKZPIXEL64 zero{0, 0, 0, 0};
  EXPECT_EQ(input.SetTiffInfo(VekEImageTypeDefine::PF_32, 54, rect, zero, zero, 4, offsets,
                              VekZTiffExifTypeDefine::TIFF_COMPRESSION_KODAK,
                              static_cast<VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION>(6), 0, nullptr),
            -1);
  EXPECT_EQ(input.GetObjectType(), 1100);
  VekEImageServerInputTiff tiff;
  EXPECT_EQ(tiff.GetObjectType(), 1110);
  EXPECT_FALSE(tiff.IsOverheadPartialGet());
}

}  // namespace

// Kodak-compressed 12-bit YCbCr: a hand-made little-endian TIFF of 2 x 2 pixels whose one
// strip holds one row pair: lengths 11, 0, 11, 0, 0, 0 (Y of the top row 2000 twice, of the
// bottom row 1600 twice, no colour), then two big-endian words of differences.
class TiffKodakInputTest : public InputEnvForTests {
 protected:
  static std::vector<uint8_t> KodakTiff() {
    std::vector<uint8_t> f(136, 0);
    const auto put16 = [&](size_t at, uint16_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    const auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'I', f[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, 9);
    const uint32_t entries[9][4] = {{256, 3, 1, 2},     {257, 3, 1, 2}, {258, 3, 3, 122}, {259, 3, 1, 65000},
                                    {262, 3, 1, 6},     {273, 4, 1, 128}, {277, 3, 1, 3},  {278, 3, 1, 2},
                                    {279, 4, 1, 8}};
    for (int i = 0; i < 9; ++i) {
      const size_t at = 10 + 12 * static_cast<size_t>(i);
      put16(at, uint16_t(entries[i][0]));
      put16(at + 2, uint16_t(entries[i][1]));
      put32(at + 4, entries[i][2]);
      if (entries[i][1] == 3 && entries[i][2] == 1) {
        put16(at + 8, uint16_t(entries[i][3]));
      } else {
        put32(at + 8, entries[i][3]);
      }
    }
    for (int i = 0; i < 3; ++i) put16(122 + 2 * static_cast<size_t>(i), 12);
    const uint8_t strip[8] = {0x0B, 0x0B, 0x00, 0x00, 0x07, 0xD0, 0x00, 0x32};
    std::copy(strip, strip + 8, f.begin() + 128);
    return f;
  }
};

// A line asked for without a destination is skipped: nothing is written, and the
// decoder, which gives its rows only in order, still takes the skipped row.
TEST_F(TiffKodakInputTest, ALineWithoutDestinationIsSkipped) {
  const std::vector<uint8_t> file = KodakTiff();
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekEImageServerInputTiff input;
  ASSERT_EQ(input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0);
  ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(input.GetLine(nullptr), 0);
  _VEKZPIXEL32 line[2];
  ASSERT_EQ(input.GetLine(line), 0);
  EXPECT_EQ(line[0].b, 200);
  EXPECT_EQ(line[1].b, 200);
  input.CloseSequentialRead();
  input.Close();
}

// A window below the first row: the rows above it are decoded and passed over.
TEST_F(TiffKodakInputTest, AWindowBelowTheTopGivesItsOwnRows) {
  const std::vector<uint8_t> file = KodakTiff();
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekEImageServerInputTiff input;
  ASSERT_EQ(input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0);
  const _VEKZRECT window{0, 1, 2, 2};
  ASSERT_EQ(input.OpenSequentialRead(&window, nullptr), 0);
  _VEKZPIXEL32 line[2];
  ASSERT_EQ(input.GetLine(line), 0);
  EXPECT_EQ(line[0].b, 200);
  EXPECT_EQ(line[1].b, 200);
  input.CloseSequentialRead();
  input.Close();
}

TEST_F(TiffKodakInputTest, LuminanceOverEightIsTheGrey) {
  const std::vector<uint8_t> file = KodakTiff();
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekEImageServerInputTiff input;
  ASSERT_EQ(input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0);
  EXPECT_EQ(input.GetPixelFormat(), VekEImageTypeDefine::PF_32);
  ASSERT_NE(input.GetImageInfoPtr(), nullptr);
  EXPECT_EQ(input.GetImageInfoPtr()->GetPixelFormatII(), 54);
  ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
  _VEKZPIXEL32 line[2];
  ASSERT_EQ(input.GetLine(line), 0);
  EXPECT_EQ(line[0].g, 250);
  EXPECT_EQ(line[1].r, 250);
  ASSERT_EQ(input.GetLine(line), 0);
  EXPECT_EQ(line[0].b, 200);
  EXPECT_EQ(line[1].b, 200);
  input.CloseSequentialRead();
  // The rows come once, top to bottom: a second read needs a new open.
  ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(input.GetLine(line), -1);
  input.CloseSequentialRead();
  input.Close();

  // Without its byte count the Kodak data cannot be described.
  std::vector<uint8_t> cut = file;
  cut[10 + 12 * 8] = 0xFF;  // tag 279 renumbered past every tag the reader knows
  cut[10 + 12 * 8 + 1] = 0xFF;
  VekZStorageMemBrowse cutStorage(cut.data(), static_cast<uint32_t>(cut.size()));
  VekEImageServerInputTiff without;
  EXPECT_EQ(without.Open(&cutStorage, VekEImageTypeDefine::PF_CHOOSE), -1);
}
