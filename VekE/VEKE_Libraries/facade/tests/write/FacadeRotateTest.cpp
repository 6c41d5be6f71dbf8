// Turning files on disk: the Orientation tag rewritten in place (read back by exiftool), the
// lossless JPEG rotation against jpegtran's (both decoded by djpeg), its refusals and the
// copy it makes when the file's own orientation cancels the turn, and the decode-turn-encode
// rotation against ImageMagick's, its writer chosen by the destination's extension.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "FacadeTiffFiles.h"
#include "FacadeWriteTestSupport.h"
#include "VekE.h"
#include "VekEInvokeFunctions.h"
#include "VekZSize.h"
#include "VekYPathSpec.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"

namespace {

class FacadeRotateTest : public FacadeWriteEnvForTests {
 protected:
  void SetUp() override {
    FacadeWriteEnvForTests::SetUp();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    UseHostBuffers();
  }
  // The host's tiled-buffer callback the thumbnail is rebuilt in.
  static void UseHostBuffers() {
    VekEInvokeFunctions functions;
    functions.createTccb = [](int32_t bytes) { return ServerEnvForTests::MakeTccb(bytes, nullptr, 0); };
    VekE::SetInvokeFunctions(functions);
  }
  void TearDown() override {
    VekE::SetInvokeFunctions(VekEInvokeFunctions());
    FacadeResetSettingsForTests();
    VekE::End();
    FacadeWriteEnvForTests::TearDown();
  }

  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static std::string Output(const std::string& command) {
    bool ok = false;
    std::string text = tavrintest::CommandOutput(command + " 2>/dev/null", &ok);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return ok ? text : "(failed: " + command + ")";
  }
  // A picture of the size as a binary PPM, its blue channel busy or (smooth) a ramp; its path.
  std::string Ppm(int width, int height, bool smooth = false) {
    const std::string path = PathFor("picture-" + std::to_string(width) + "x" + std::to_string(height) +
                                     (smooth ? "-smooth" : "") + ".ppm");
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        bytes.push_back(static_cast<char>(x * 255 / width));
        bytes.push_back(static_cast<char>(y * 255 / height));
        bytes.push_back(static_cast<char>(smooth ? (x + y) * 255 / (width + height) : (x * 7 + y * 13) & 0xFF));
      }
    tavrintest::WriteFileText(path, bytes);
    return path;
  }
  // A cjpeg file of the size with an Exif Orientation tag of the code.
  std::string Jpeg(const std::string& name, int width, int height, int orientation) {
    const std::string path = PathFor(name);
    if (!Run("cjpeg -outfile '" + path + "' '" + Ppm(width, height) + "'")) return "";
    if (!Run("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " '" + path + "'"))
      return "";
    return path;
  }
  static std::string Orientation(const std::string& path) { return Output("exiftool -s3 -n -Orientation '" + path + "'"); }
  static std::vector<uint8_t> Bytes(const std::string& path) { return tavrintest::ReadFileBytes(path); }
  static std::string Decoded(const std::string& path) { return Output("djpeg -pnm '" + path + "' | md5sum"); }
  // The largest and the mean difference of the samples two commands write as PNM images;
  // false when either fails or the sizes differ.
  static bool Compare(const std::string& a, const std::string& b, int* largest, double* mean) {
    tavrintest::Pnm16 x, y;
    const std::string to16 = " | convert ppm:- -depth 16 ppm:-";
    if (!tavrintest::ReadPnm16FromCommand(a + to16, &x) || !tavrintest::ReadPnm16FromCommand(b + to16, &y)) return false;
    if (x.width != y.width || x.height != y.height || x.channels != y.channels || x.samples.empty()) return false;
    int64_t sum = 0;
    *largest = 0;
    for (size_t i = 0; i < x.samples.size(); ++i) {
      const int d = std::abs(int{x.samples[i]} - int{y.samples[i]}) / 257;
      sum += d;
      if (d > *largest) *largest = d;
    }
    *mean = static_cast<double>(sum) / static_cast<double>(x.samples.size());
    return true;
  }

  static int16_t RotateJpeg(const std::string& src, int32_t angle, const std::string& dst, bool allowTrimming,
                            VekZSize* srcSize, VekZSize* dstSize, bool addFileOrientation, bool thumbnail) {
    VekYPathSpecA in = PathSpec(src), out = PathSpec(dst);
    return VekE::RotateJpeg(in.GetFileAccessObject(), angle, out.GetFileAccessObject(), allowTrimming, srcSize,
                            dstSize, addFileOrientation, thumbnail, 1);
  }
};

// The orientation code of every angle and mirror flag, absolute and relative, on a JPEG's
// Exif and a TIFF; refused angles and files leave the bytes as they were.
TEST_F(FacadeRotateTest, ModifyOrientationWritesTheTableCode) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool", "convert");
  const std::string jpeg = Jpeg("orientation.jpg", 32, 24, 1);
  ASSERT_FALSE(jpeg.empty());
  const std::string tiff = PathFor("orientation.tif");
  ASSERT_TRUE(Run("convert '" + Ppm(20, 10) + "' -orient TopLeft -compress none '" + tiff + "'"));
  ASSERT_EQ("1", Orientation(tiff));

  struct {
    int32_t start, angle;
    uint8_t relative, mirror;
    int16_t status;
    const char* code;  // read back
  } cases[] = {
      {1, 0, 0, 0, 0, "1"},   {1, 0, 0, 1, 0, "2"},   {1, 90, 0, 0, 0, "6"},   {1, 90, 0, 1, 0, "7"},
      {1, 180, 0, 0, 0, "3"}, {1, 180, 0, 1, 0, "4"}, {1, 270, 0, 0, 0, "8"},  {1, 270, 0, 1, 0, "5"},
      {6, 90, 1, 0, 0, "3"},  {6, 270, 1, 0, 0, "1"}, {8, 0, 0, 0, 0, "1"},    {6, 45, 0, 0, -1, "6"},
      {6, -90, 0, 0, -1, "6"}, {6, 360, 0, 0, -1, "6"},
  };
  // One file per start code and kind (exiftool is slow to start: it sets each start once
  // and reads every result in one call).
  std::vector<std::string> files, expected;
  for (const std::string& base : {jpeg, tiff}) {
    std::vector<std::string> starts(9);
    for (int32_t start : {1, 6, 8}) {
      starts[start] = base + "." + std::to_string(start) + (base == tiff ? ".tif" : ".jpg");
      ASSERT_TRUE(tavrintest::WriteFileBytes(starts[start], Bytes(base)));
      ASSERT_TRUE(Run("exiftool -q -overwrite_original -Orientation#=" + std::to_string(start) + " '" +
                      starts[start] + "'"));
    }
    int index = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(base + " from " + std::to_string(c.start) + " by " + std::to_string(c.angle) +
                   (c.relative ? " relative" : "") + (c.mirror ? " mirrored" : ""));
      const std::string file = base + ".case" + std::to_string(index++) + (base == tiff ? ".tif" : ".jpg");
      const std::vector<uint8_t> before = Bytes(starts[c.start]);
      ASSERT_TRUE(tavrintest::WriteFileBytes(file, before));
      VekYPathSpecA spec = PathSpec(file);
      EXPECT_EQ(c.status, VekE::ModifyOrientation(spec.GetFileAccessObject(), c.angle, c.relative, c.mirror));
      const std::vector<uint8_t> after = Bytes(file);
      ASSERT_EQ(before.size(), after.size());  // in place: nothing moves
      if (c.status != 0) {
        EXPECT_TRUE(before == after);
      }
      files.push_back(file);
      expected.push_back(c.code);
    }
  }
  std::string list, want;
  for (size_t i = 0; i < files.size(); ++i) {
    list += " '" + files[i] + "'";
    want += (i ? "\n" : "") + expected[i];
  }
  EXPECT_EQ(want, Output("exiftool -q -s3 -n -Orientation" + list));

  // No file, a missing file, and a file with no TIFF structure.
  EXPECT_EQ(-1, VekE::ModifyOrientation(nullptr, 90, 0, 0));
  VekYPathSpecA missing = PathSpec(PathFor("missing.jpg"));
  EXPECT_EQ(-1, VekE::ModifyOrientation(missing.GetFileAccessObject(), 90, 0, 0));
  const std::string text = PathFor("text.jpg");
  ASSERT_TRUE(tavrintest::WriteFileText(text, "not an image at all"));
  VekYPathSpecA textSpec = PathSpec(text);
  EXPECT_EQ(-1, VekE::ModifyOrientation(textSpec.GetFileAccessObject(), 90, 0, 0));
  EXPECT_EQ("not an image at all", tavrintest::ReadFileText(text));
}

// Each angle gives the coefficients jpegtran gives (the same pixels after djpeg), with the
// sizes before and after; a thumbnail is rebuilt from a buffer of the host's.
TEST_F(FacadeRotateTest, RotateJpegMatchesJpegtran) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "jpegtran", "exiftool", "md5sum");
  const std::string src = Jpeg("turn.jpg", 64, 48, 1);
  ASSERT_FALSE(src.empty());
  for (int32_t angle : {90, 180, 270}) {
    for (bool thumbnail : {false, true}) {
      SCOPED_TRACE(std::to_string(angle) + (thumbnail ? " with thumbnail" : ""));
      const std::string ours = PathFor("ours-" + std::to_string(angle) + ".jpg");
      const std::string theirs = PathFor("jpegtran-" + std::to_string(angle) + ".jpg");
      ASSERT_TRUE(Run("jpegtran -rotate " + std::to_string(angle) + " -outfile '" + theirs + "' '" + src + "'"));
      VekZSize before(-1, -1), after(-1, -1);
      ASSERT_EQ(0, RotateJpeg(src, angle, ours, false, &before, &after, false, thumbnail));
      EXPECT_EQ(Decoded(theirs), Decoded(ours));
      EXPECT_EQ(64, before.cx);
      EXPECT_EQ(48, before.cy);
      EXPECT_EQ(angle == 180 ? 64 : 48, after.cx);
      EXPECT_EQ(angle == 180 ? 48 : 64, after.cy);
    }
  }
}

// The refusals: angles other than 90, 180, 270, missing files, a trimming turn that is not
// allowed, a thumbnail without the host's buffer; none of them writes a byte.
TEST_F(FacadeRotateTest, RotateJpegRefusals) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  const std::string src = Jpeg("refuse.jpg", 70, 50, 1);  // not whole 16 x 16 blocks
  ASSERT_FALSE(src.empty());
  const std::string dst = PathFor("refused.jpg");
  for (int32_t angle : {0, 45, -90, 360}) EXPECT_EQ(-100, RotateJpeg(src, angle, dst, true, nullptr, nullptr, false, false));
  VekYPathSpecA in = PathSpec(src), out = PathSpec(dst);
  EXPECT_EQ(-100, VekE::RotateJpeg(nullptr, 90, out.GetFileAccessObject(), 1, nullptr, nullptr, 0, 0, 1));
  EXPECT_EQ(-100, VekE::RotateJpeg(in.GetFileAccessObject(), 90, nullptr, 1, nullptr, nullptr, 0, 0, 1));
  EXPECT_FALSE(Exists(dst));
  EXPECT_EQ(-1, RotateJpeg(PathFor("missing.jpg"), 90, dst, true, nullptr, nullptr, false, false));
  EXPECT_FALSE(Exists(dst));

  // Trimming refused: both sizes reported, nothing written.
  VekZSize before(-1, -1), after(-1, -1);
  EXPECT_EQ(100, RotateJpeg(src, 90, dst, false, &before, &after, false, false));
  EXPECT_EQ(70, before.cx);
  EXPECT_EQ(50, before.cy);
  EXPECT_GT(after.cx, 0);
  EXPECT_GT(after.cy, 0);
  EXPECT_FALSE(Exists(dst));
  // Trimming allowed: the turn is made.
  EXPECT_EQ(0, RotateJpeg(src, 90, dst, true, nullptr, nullptr, false, false));
  EXPECT_FALSE(Bytes(dst).empty());

  // A thumbnail needs the host's tiled-buffer callback.
  VekE::SetInvokeFunctions(VekEInvokeFunctions());
  const std::string noThumb = PathFor("no-thumbnail.jpg");
  EXPECT_EQ(-1, RotateJpeg(src, 90, noThumb, true, nullptr, nullptr, false, true));
  EXPECT_FALSE(Exists(noThumb));
}

// A destination that exists already is replaced only by a whole result: a refused turn, a
// codec that fails half-way and a thumbnail without the host's buffer leave it byte for
// byte, with no temporary file left beside it; a turn that succeeds replaces it.
TEST_F(FacadeRotateTest, RotateJpegKeepsTheDestinationUnlessItSucceeds) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool", "djpeg");
  const std::string src = Jpeg("keep.jpg", 70, 50, 1);  // not whole 16 x 16 blocks
  ASSERT_FALSE(src.empty());
  // The same file cut short inside its scan: the frame reads, the coefficients do not.
  const std::vector<uint8_t> whole = Bytes(src);
  const std::string cut = PathFor("cut.jpg");
  ASSERT_TRUE(tavrintest::WriteFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.end() - whole.size() / 3)));
  const std::string precious(5000, 'p');

  struct {
    const char* what;
    const std::string* source;
    bool allowTrimming, thumbnail, hostBuffer;
    int16_t status;  // 0: anything but 0 and 100
  } cases[] = {
      {"trimming refused", &src, false, false, true, 100},
      {"scan cut short", &cut, true, false, true, 0},
      {"no host buffer", &src, true, true, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = PathFor(std::string("keep-") + std::to_string(&c - cases));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string dst = folder + "/existing.jpg";
    ASSERT_TRUE(tavrintest::WriteFileText(dst, precious));
    if (!c.hostBuffer) VekE::SetInvokeFunctions(VekEInvokeFunctions());
    const int16_t status = RotateJpeg(*c.source, 90, dst, c.allowTrimming, nullptr, nullptr, false, c.thumbnail);
    if (c.status != 0) {
      EXPECT_EQ(c.status, status);
    } else {
      EXPECT_NE(0, status);
      EXPECT_NE(100, status);
    }
    EXPECT_TRUE(precious == tavrintest::ReadFileText(dst));
    EXPECT_EQ("existing.jpg", Output("ls -A '" + folder + "'"));
  }

  // A turn that succeeds replaces it (trimmed to whole blocks).
  UseHostBuffers();
  const std::string folder = PathFor("keep-success");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string dst = folder + "/existing.jpg";
  ASSERT_TRUE(tavrintest::WriteFileText(dst, precious));
  ASSERT_EQ(0, RotateJpeg(src, 90, dst, true, nullptr, nullptr, false, false));
  EXPECT_TRUE(precious != tavrintest::ReadFileText(dst));
  EXPECT_EQ("P6\n48 70\n255", Output("djpeg -pnm '" + dst + "' | head -c 13"));
  EXPECT_EQ("existing.jpg", Output("ls -A '" + folder + "'"));
}

// When the file's own orientation cancels the turn the result is the file itself, standing
// upright: a byte copy whose only change is orientation 1.
TEST_F(FacadeRotateTest, RotateJpegCancellingOrientationCopiesTheFile) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  struct {
    int32_t orientation, angle;
  } cases[] = {{8, 90}, {3, 180}, {6, 270}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.orientation) + " + " + std::to_string(c.angle));
    const std::string src = Jpeg("cancel-" + std::to_string(c.orientation) + ".jpg", 48, 32, c.orientation);
    ASSERT_FALSE(src.empty());
    const std::string expected = PathFor("expected-" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(tavrintest::WriteFileBytes(expected, Bytes(src)));
    VekYPathSpecA expectedSpec = PathSpec(expected);
    ASSERT_EQ(0, VekE::ModifyOrientation(expectedSpec.GetFileAccessObject(), 0, 0, 0));

    const std::string dst = PathFor("cancelled-" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(tavrintest::WriteFileText(dst, std::string(100000, 'x')));  // replaced whole
    EXPECT_EQ(0, RotateJpeg(src, c.angle, dst, false, nullptr, nullptr, true, false));
    EXPECT_TRUE(Bytes(expected) == Bytes(dst));
    EXPECT_EQ("1", Orientation(dst));
    EXPECT_EQ(std::to_string(c.orientation), Orientation(src));
  }
}

// Decode, turn and encode: a TIFF written as TIFF has ImageMagick's turned pixels exactly; a
// JPEG or a TIFF written as JPEG has the turned pixels within the coding error; other
// extensions and angles are refused and write nothing.
TEST_F(FacadeRotateTest, RotateWritesByExtension) {
  TAVRIN_REQUIRE_TOOLS("convert", "cjpeg", "djpeg", "exiftool", "jpegtran");
  const std::string src = PathFor("source.tif");
  ASSERT_TRUE(Run("convert '" + Ppm(36, 22) + "' -compress none '" + src + "'"));
  VekYPathSpecA in = PathSpec(src);
  for (int32_t angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    const std::string ours = PathFor("turned-" + std::to_string(angle) + ".Tif");
    const std::string theirs = PathFor("magick-" + std::to_string(angle) + ".tif");
    ASSERT_TRUE(Run("convert '" + src + "' -rotate " + std::to_string(angle) + " -compress none '" + theirs + "'"));
    VekYPathSpecA out = PathSpec(ours);
    ASSERT_EQ(0, VekE::Rotate(in.GetFileAccessObject(), angle, out.GetFileAccessObject()));
    FacadeTiffPicture a, b;
    std::string why;
    ASSERT_TRUE(FacadeReadTiff(ours, &a, &why)) << why;
    ASSERT_TRUE(FacadeReadTiff(theirs, &b, &why)) << why;
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);
    ASSERT_EQ(8, a.bits);
    ASSERT_GE(a.samples, 3);
    ASSERT_EQ(3, b.samples);
    size_t differing = 0;
    for (size_t i = 0; i < static_cast<size_t>(a.width) * a.height && i * 3 + 2 < b.values.size(); ++i)
      for (size_t c = 0; c < 3; ++c) differing += a.values[i * a.samples + c] != b.values[i * 3 + c];
    EXPECT_EQ(0u, differing);
  }

  // A JPEG written as JPEG, its own orientation applied first: 6 and a further 90 make a
  // half turn of the stored 36 x 22 pixels.
  const std::string camera = PathFor("camera.jpg");
  ASSERT_TRUE(Run("cjpeg -outfile '" + camera + "' '" + Ppm(36, 22) + "'"));
  ASSERT_TRUE(Run("exiftool -q -overwrite_original -Orientation#=6 '" + camera + "'"));
  VekYPathSpecA cameraSpec = PathSpec(camera);
  for (const auto& [angle, size] : {std::pair<int32_t, const char*>{90, "36 22"}, {270, "36 22"}, {180, "22 36"}}) {
    const std::string jpeg = PathFor("turned-" + std::to_string(angle) + ".JPEG");
    VekYPathSpecA jpegSpec = PathSpec(jpeg);
    ASSERT_EQ(0, VekE::Rotate(cameraSpec.GetFileAccessObject(), angle, jpegSpec.GetFileAccessObject())) << angle;
    EXPECT_EQ(std::string("P6\n") + size + "\n255", Output("djpeg -pnm '" + jpeg + "' | head -c 13")) << angle;
  }

  // Decoded and coded again, a JPEG's pixels are jpegtran's turn of them within the coding
  // error (a turn the other way, or none, is far off); whole 16 x 16 blocks let jpegtran turn
  // every block. A TIFF written as JPEG is ImageMagick's turn of it within the same error.
  const std::string blocks = PathFor("blocks.jpg");
  ASSERT_TRUE(Run("cjpeg -quality 95 -outfile '" + blocks + "' '" + Ppm(64, 48, true) + "'"));
  const std::string smooth = PathFor("smooth.tif");
  ASSERT_TRUE(Run("convert '" + Ppm(36, 22, true) + "' -compress none '" + smooth + "'"));
  VekYPathSpecA smoothSpec = PathSpec(smooth);
  ASSERT_TRUE(Run("exiftool -q -overwrite_original -Orientation#=6 '" + blocks + "'"));
  VekYPathSpecA blocksSpec = PathSpec(blocks);
  constexpr int kLargest = 10;
  constexpr double kMean = 2.0;
  for (int32_t angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    const std::string jpeg = PathFor("blocks-" + std::to_string(angle) + ".jpg");
    VekYPathSpecA jpegSpec = PathSpec(jpeg);
    ASSERT_EQ(0, VekE::Rotate(blocksSpec.GetFileAccessObject(), angle, jpegSpec.GetFileAccessObject()));
    // The file's own orientation 6 is a quarter turn before the angle.
    int largest = 0;
    double mean = 0;
    ASSERT_TRUE(Compare("djpeg -pnm '" + jpeg + "'",
                        (angle == 270 ? "djpeg -pnm '" + blocks + "'"
                                      : "jpegtran -rotate " + std::to_string(angle + 90) + " '" + blocks + "' | djpeg -pnm"),
                        &largest, &mean));
    EXPECT_LE(largest, kLargest);
    EXPECT_LT(mean, kMean);

    const std::string fromTiff = PathFor("from-tiff-" + std::to_string(angle) + ".jpg");
    VekYPathSpecA fromTiffSpec = PathSpec(fromTiff);
    ASSERT_EQ(0, VekE::Rotate(smoothSpec.GetFileAccessObject(), angle, fromTiffSpec.GetFileAccessObject()));
    ASSERT_TRUE(Compare("djpeg -pnm '" + fromTiff + "'",
                        "convert '" + smooth + "' -rotate " + std::to_string(angle) + " ppm:-", &largest, &mean));
    EXPECT_LE(largest, kLargest);
    EXPECT_LT(mean, kMean);
  }

  for (const char* name : {"turned.png", "turned", "turned.tif.bak"}) {
    const std::string path = PathFor(name);
    VekYPathSpecA out = PathSpec(path);
    EXPECT_EQ(-1, VekE::Rotate(in.GetFileAccessObject(), 90, out.GetFileAccessObject())) << name;
    EXPECT_FALSE(Exists(path)) << name;
  }
  // An angle the turning stage refuses writes nothing, and leaves an existing file alone.
  for (int32_t angle : {45, 100, -30}) {
    const std::string path = PathFor("refused-" + std::to_string(angle) + ".tif");
    ASSERT_TRUE(tavrintest::WriteFileText(path, "kept"));
    VekYPathSpecA out = PathSpec(path);
    EXPECT_EQ(-1, VekE::Rotate(in.GetFileAccessObject(), angle, out.GetFileAccessObject())) << angle;
    EXPECT_EQ("kept", tavrintest::ReadFileText(path)) << angle;
  }
  VekYPathSpecA missing = PathSpec(PathFor("missing.tif"));
  const std::string never = PathFor("never.tif");
  VekYPathSpecA neverSpec = PathSpec(never);
  EXPECT_EQ(-1, VekE::Rotate(missing.GetFileAccessObject(), 90, neverSpec.GetFileAccessObject()));
  EXPECT_EQ(-1, VekE::Rotate(nullptr, 90, neverSpec.GetFileAccessObject()));
  EXPECT_FALSE(Exists(never));
}

}  // namespace
