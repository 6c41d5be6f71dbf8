// The layer tool end to end: a layer made of two JPEGs renders with the upper image over the
// lower one (judged by djpeg and tiffinfo), a bitmap-object file renders, its thumbnail fits
// 200 x 200, damaged or missing
// layer files and unreadable images fail with their reason and leave no file, and command
// lines the tool cannot follow exit with 2 and the usage.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEVelmorLib.h"
#include "VekFBSBitmap.h"
#include "VekXTccbHost.h"
#include "VekZTccb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLower[3] = {200, 40, 40};

// The upper image's colour at (x, y): smooth, so that JPEG keeps it closely.
void LayersUpper(int x, int y, uint8_t* rgb) {
  rgb[0] = 30;
  rgb[1] = static_cast<uint8_t>(60 + x * 4);
  rgb[2] = static_cast<uint8_t>(200 - y * 3);
}

class VekLayersTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-vek-layers-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  std::string File(const std::string& name) const { return m_Root + "/" + name; }

  // Runs the tool in the fixture's folder (names relative to it), stderr into a file; its exit
  // code, -1 when it did not exit.
  int Run(const std::string& arguments, std::string* errors) {
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' XDG_CACHE_HOME= '" +
                                std::string(TAVRIN_VEK_LAYERS) + "' " + arguments + " 2>errors.txt </dev/null";
    const int status = std::system(command.c_str());
    *errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // lower.jpg (64 x 48, one colour) and upper.jpg (32 x 32, LayersUpper) made by cjpeg.
  void MakeImages() {
    std::vector<uint8_t> lower, upper;
    for (int i = 0; i < 64 * 48; ++i) lower.insert(lower.end(), {uint8_t(kLower[0]), uint8_t(kLower[1]), uint8_t(kLower[2])});
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        uint8_t rgb[3];
        LayersUpper(x, y, rgb);
        upper.insert(upper.end(), rgb, rgb + 3);
      }
    WritePpm(File("lower.ppm"), 64, 48, lower);
    WritePpm(File("upper.ppm"), 32, 32, upper);
    for (const char* name : {"lower", "upper"}) {
      const std::string command =
          "cjpeg -quality 95 -outfile '" + File(std::string(name) + ".jpg") + "' '" + File(std::string(name) + ".ppm") + "'";
      ASSERT_EQ(0, std::system(command.c_str())) << command;
    }
  }

  static void WritePpm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }

  std::string m_Root;
};

// The largest difference of a channel between the decoded picture at (x, y) and rgb.
int LayersDifference(const tavrintest::Pnm8& image, int x, int y, const int* rgb) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
  int worst = 0;
  for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(image.samples[at + c]) - rgb[c]));
  return worst;
}

TEST_F(VekLayersTool, RendersTheUpperImageOverTheLowerOne) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "tiffinfo");
  MakeImages();
  std::string errors;
  ASSERT_EQ(0, Run("make stack.vlf lower.jpg upper.jpg", &errors)) << errors;
  EXPECT_EQ("", errors);
  ASSERT_EQ(0, Run("render stack.vlf stack.jpg", &errors)) << errors;
  EXPECT_EQ("", errors);

  // The layer's own bounds: the lower image's size.
  tavrintest::Pnm8 picture;
  ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + File("stack.jpg") + "'", &picture));
  ASSERT_EQ(64, picture.width);
  ASSERT_EQ(48, picture.height);
  ASSERT_EQ(3, picture.channels);
  // The upper image where it lies (away from its edge, where the output's chroma mixes both),
  // the lower one beside and below it. A JPEG written twice: a few levels apart.
  constexpr int kTolerance = 12;
  for (int y = 0; y < 24; y += 3)
    for (int x = 0; x < 24; x += 3) {
      uint8_t rgb[3];
      LayersUpper(x, y, rgb);
      const int want[3] = {rgb[0], rgb[1], rgb[2]};
      EXPECT_LE(LayersDifference(picture, x, y, want), kTolerance) << "upper image at " << x << "," << y;
    }
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{48, 4}, {63, 47}, {4, 44}, {40, 40}})
    EXPECT_LE(LayersDifference(picture, x, y, kLower), kTolerance) << "lower image at " << x << "," << y;

  // Into a given size as a TIFF: scaled to fit and centred, the rest blank.
  ASSERT_EQ(0, Run("render stack.vlf wide.tif --size 128x40", &errors)) << errors;
  bool ran = false;
  const std::string info = tavrintest::CommandOutput("tiffinfo '" + File("wide.tif") + "' 2>&1", &ran);
  EXPECT_TRUE(ran) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: 128 Image Length: 40")) << info;
  EXPECT_NE(std::string::npos, info.find("Bits/Sample: 8")) << info;
}

// A ".vbf" of one colour, written by the library started in this process with HOME in the
// fixture's folder, renders to that colour.
TEST_F(VekLayersTool, RendersABitmapObjectFile) {
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const int kColour[3] = {220, 160, 40};
  {
    const char* home = getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", m_Root.c_str(), 1);
    const char* cache = getenv("XDG_CACHE_HOME");
    const bool hadCache = cache != nullptr;
    const std::string savedCache = hadCache ? cache : "";
    unsetenv("XDG_CACHE_HOME");
    const bool started = initVEKLib() == 1;
    int16_t written = -1;
    if (started) {
      const _VEKZPIXEL32 fill{uint8_t(kColour[2]), uint8_t(kColour[1]), uint8_t(kColour[0]), 255};
      VekZTccb* image = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, &fill, 4, -1, 0, nullptr);
      if (image != nullptr) {
        image->UpdateValidRect(VekZRect(0, 0, 40, 30));
        std::unique_ptr<VekFBSBitmap> object(VekXTccbHost::CreateBSBitmap(image, 4, nullptr, 0, 0, nullptr));
        if (object != nullptr)
          written = VekXTccbHost::WriteBSBitmapFile(object.get(), VekZFileSpecify(File("one.vbf").c_str()), nullptr, 0);
      }
      finalizeVEKLib();
    }
    setenv("HOME", savedHome.c_str(), 1);
    if (hadCache) setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    ASSERT_TRUE(started) << VekEVelmorStartFailure();
    ASSERT_EQ(0, written);
  }
  std::string errors;
  ASSERT_EQ(0, Run("render one.vbf one.jpg", &errors)) << errors;
  tavrintest::Pnm8 picture;
  ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + File("one.jpg") + "'", &picture));
  ASSERT_EQ(40, picture.width);
  ASSERT_EQ(30, picture.height);
  for (int y = 0; y < 30; y += 7)
    for (int x = 0; x < 40; x += 7) EXPECT_LE(LayersDifference(picture, x, y, kColour), 6) << x << "," << y;
}

TEST_F(VekLayersTool, ThumbnailFitsWithin200By200) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg");
  MakeImages();
  std::string errors;
  ASSERT_EQ(0, Run("make stack.vlf lower.jpg upper.jpg", &errors)) << errors;
  ASSERT_EQ(0, Run("thumbnail stack.vlf thumb.jpg", &errors)) << errors;
  EXPECT_EQ("", errors);
  tavrintest::Pnm8 thumb;
  ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + File("thumb.jpg") + "'", &thumb));
  EXPECT_GT(thumb.width, 0);
  EXPECT_GT(thumb.height, 0);
  EXPECT_LE(thumb.width, 200);
  EXPECT_LE(thumb.height, 200);
  // A JPEG has no thumbnail session: a failure in words.
  EXPECT_EQ(1, Run("thumbnail upper.jpg thumb2.jpg", &errors));
  EXPECT_NE(std::string::npos, errors.find("vek-layers: ")) << errors;
  EXPECT_FALSE(fs::exists(File("thumb2.jpg")));
}

TEST_F(VekLayersTool, DamagedOrMissingFilesFailWithTheirReason) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  MakeImages();
  std::string errors;
  ASSERT_EQ(0, Run("make good.vlf lower.jpg upper.jpg", &errors)) << errors;
  const std::vector<uint8_t> good = tavrintest::ReadFileBytes(File("good.vlf"));
  ASSERT_GT(good.size(), 1000u);
  // Cut short, every seventh byte flipped past the start, a text file, an empty file.
  ASSERT_TRUE(tavrintest::WriteFileBytes(File("cut.vlf"), good.data(), 300));
  std::vector<uint8_t> flipped = good;
  for (size_t i = 40; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  ASSERT_TRUE(tavrintest::WriteFileBytes(File("flipped.vlf"), flipped));
  ASSERT_TRUE(tavrintest::WriteFileText(File("text.daf"), "not a layer file"));
  ASSERT_TRUE(tavrintest::WriteFileText(File("empty.vbf"), ""));
  for (const char* name : {"cut.vlf", "flipped.vlf", "text.daf", "empty.vbf", "missing.vlf"}) {
    for (const char* command : {"render", "thumbnail"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      EXPECT_EQ(1, Run(std::string(command) + " " + name + " out.jpg", &errors));
      EXPECT_EQ(0u, errors.rfind("vek-layers: ", 0)) << errors;
      EXPECT_NE(std::string::npos, errors.find(name)) << errors;
      EXPECT_FALSE(fs::exists(File("out.jpg")));
    }
  }
  // An image that is missing or not one the library opens: no layer file.
  for (const char* image : {"nothing.jpg", "lower.ppm"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(1, Run(std::string("make made.vlf lower.jpg ") + image, &errors));
    EXPECT_NE(std::string::npos, errors.find(image)) << errors;
    EXPECT_FALSE(fs::exists(File("made.vlf")));
  }
}

TEST_F(VekLayersTool, CommandLinesItCannotFollowExitWith2) {
  for (const char* arguments :
       {"", "frobnicate", "make", "make a.vlf", "make a.jpg b.jpg", "render", "render a.vlf", "render a.txt b.jpg",
        "render a.vlf b.png", "render a.vlf b.jpg --size", "render a.vlf b.jpg --size 0x5", "render a.vlf b.jpg --size 5",
        "render a.vlf b.jpg --size 5x-5", "render a.vlf b.jpg --zoom 5x5", "thumbnail a.vlf", "thumbnail a.vlf b.gif"}) {
    SCOPED_TRACE(arguments);
    std::string errors;
    EXPECT_EQ(2, Run(arguments, &errors));
    EXPECT_NE(std::string::npos, errors.find("usage: vek-layers")) << errors;
  }
}

}  // namespace
