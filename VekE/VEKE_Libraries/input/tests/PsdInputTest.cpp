// The PSD input over files ImageMagick writes (8-bit RGB, RGBA, grey, grey with alpha,
// CMYK, 16-bit RGB and grey; raw and PackBits): lines equal ImageMagick's own read, CMYK a
// numpy model of the conversion; requested formats and files the input refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEImageServerInputPSD.h"
#include "VekZPSFile.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Each picture named in the manifest must have this size: the line test checks the image rectangle
// against it and sizes its line buffer from the width.
constexpr int32_t kPsdFxWidth = 29;
constexpr int32_t kPsdFxHeight = 11;

// A non-empty skip holds the reason the fixtures could not be made; the file list is then still
// empty, since the manifest is read last.
struct PsdInputFixtures {
  std::string dir;
  std::string skip;
  // The name comes without its ".psd", the depth is in bits per sample, and expected names the
  // file of reference bytes, or is "none" when reading lines has to fail.
  struct File {
    std::string name;
    int32_t depth;
    std::string expected;
  };
  std::vector<File> files;
};

// The static local runs the tools and the script once per process, at the first call. A failure is
// kept as text rather than raised here, so every test of the fixture meets the same reason in
// SetUp.
const PsdInputFixtures& PsdInputFiles() {
  static const PsdInputFixtures fixtures = [] {
    PsdInputFixtures f;
    const std::string python = InputNumpyPython();
    if (python.empty()) {
      f.skip = "python3 with numpy is needed (Debian package python3-numpy)";
      return f;
    }
    f.skip = tavrintest::MissingTool({"convert"});
    if (!f.skip.empty()) return f;
    f.skip = InputRunFixtureScript(python, "psd_input_fixtures.py", "/tmp/veke-psd-input-XXXXXX", &f.dir);
    if (!f.skip.empty()) return f;
    std::ifstream manifest(f.dir + "/manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream words(line);
      PsdInputFixtures::File file;
      // All three words must parse; a blank or short manifest line is dropped without a message.
      if (words >> file.name >> file.depth >> file.expected) f.files.push_back(file);
    }
    return f;
  }();
  return fixtures;
}

class PsdInputTest : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    // This comes before a test body runs, so the bodies can build paths from the folder without
    // checking it themselves.
    TAVRIN_REQUIRE_NOTHING_MISSING(PsdInputFiles().skip);
  }
  static std::string Path(const std::string& name) { return PsdInputFiles().dir + "/" + name; }
};

TEST_F(PsdInputTest, LinesEqualImageMagicksRead) {
  for (const auto& file : PsdInputFiles().files) {
    VekEImageServerInputPSD input;
    ASSERT_EQ(input.OpenFile(Path(file.name + ".psd").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0) << file.name;
    // Four samples a pixel, of one or two bytes: a line takes 29 x 4 = 116 bytes at depth 8 and 29
    // x 8 = 232 at depth 16.
    const int32_t pixelBytes = file.depth == 8 ? 4 : 8;
    EXPECT_EQ(input.GetPixelFormat(), file.depth == 8 ? VekEImageTypeDefine::PF_32 : VekEImageTypeDefine::PF_64);
    EXPECT_EQ(input.GetImageRect(), VekZRect(0, 0, kPsdFxWidth, kPsdFxHeight)) << file.name;
    ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint8_t> all, line(static_cast<size_t>(kPsdFxWidth) * pixelBytes);
    int16_t status = 0;
    // The loop ends at the first line that fails, so status afterwards is that line's result. The
    // buffer of a failed line is appended too, but the bytes are compared only when all eleven
    // lines gave 0.
    for (int32_t y = 0; y < kPsdFxHeight && status == 0; ++y) {
      status = input.GetLine(line.data());
      all.insert(all.end(), line.begin(), line.end());
    }
    input.CloseSequentialRead();
    if (file.expected == "none") {
      // 16 bits in a mode other than RGB: every line fails.
      EXPECT_EQ(status, -2) << file.name;
    } else {
      ASSERT_EQ(status, 0) << file.name;
      // The whole picture is compared at once: 11 lines of 116 bytes make 1276, or 2552 at 16
      // bits, so a wrong length fails as well as a wrong sample.
      EXPECT_EQ(all, tavrintest::ReadFileBytes(Path(file.expected))) << file.name;
    }
    input.CloseFile();
  }
}

TEST_F(PsdInputTest, RequestedFormatMustMatchTheDepth) {
  const struct {
    const char* file;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    int16_t status;
  } cases[] = {
      {"rgb16_rle.psd", VekEImageTypeDefine::PF_64, 0},
      {"rgb16_rle.psd", VekEImageTypeDefine::PF_32, -1},
      {"rgb8_none.psd", VekEImageTypeDefine::PF_32, 0},
      {"rgb8_none.psd", VekEImageTypeDefine::PF_64, -1},
      {"rgb8_none.psd", VekEImageTypeDefine::PF_48, -1},
  };
  // A new input for each row keeps a refused or successful open from affecting the next one. The
  // last row shows that 8-bit data is refused for PF_48 as well as for PF_64.
  for (const auto& c : cases) {
    VekEImageServerInputPSD input;
    EXPECT_EQ(input.OpenFile(Path(c.file).c_str(), c.format, 1), c.status) << c.file << " at " << c.format;
  }
}

// Two channels (grey with alpha) read as grey from the first channel.
TEST_F(PsdInputTest, GreyWithAlphaHasTwoChannels) {
  VekZPSFile file;
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(Path("greyalpha8_rle.psd"));
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The file parser is called directly here, on bytes in memory, because the channel count is
  // asked of it and not of the input.
  ASSERT_EQ(file.Read(&storage), 0);
  EXPECT_EQ(file.NumberOfChannel(), 2);
}

TEST_F(PsdInputTest, FilesWithoutImageResourcesAreRefused) {
  // The pair of files shows that the refusal happens at opening, with -1, while the file with
  // resources opens and gives its pixels.
  VekEImageServerInputPSD without;
  EXPECT_EQ(without.OpenFile(Path("noresources.psd").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), -1);
  VekEImageServerInputPSD with;
  ASSERT_EQ(with.OpenFile(Path("withresources.psd").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0);
  ASSERT_EQ(with.OpenSequentialRead(nullptr, nullptr), 0);
  // GetLine writes a whole line here, so the buffer must hold the full width of this small
  // picture.
  _VEKZPIXEL32 line[3];
  ASSERT_EQ(with.GetLine(line), 0);
  EXPECT_EQ(line[2].b, 3);
  // Reading is sequential: the second call gives the next row, whose first pixel has green 4.
  ASSERT_EQ(with.GetLine(line), 0);
  EXPECT_EQ(line[0].g, 4);
  EXPECT_EQ(with.GetObjectType(), 1300);
  with.CloseSequentialRead();
  with.CloseFile();
}

// A line asked for without a destination is skipped, nothing written.
TEST_F(PsdInputTest, ALineWithoutDestinationIsSkipped) {
  VekEImageServerInputPSD input;
  ASSERT_EQ(input.OpenFile(Path("withresources.psd").c_str(), VekEImageTypeDefine::PF_CHOOSE, 1), 0);
  ASSERT_EQ(input.OpenSequentialRead(nullptr, nullptr), 0);
  // The skipped call must still move on by one row. The next call then gives green 4 in its first
  // pixel, the value the second row has in the test above.
  ASSERT_EQ(input.GetLine(nullptr), 0);
  _VEKZPIXEL32 line[3];
  ASSERT_EQ(input.GetLine(line), 0);
  EXPECT_EQ(line[0].g, 4);
  input.CloseSequentialRead();
  input.CloseFile();
}

}  // namespace
