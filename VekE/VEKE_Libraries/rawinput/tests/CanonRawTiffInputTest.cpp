// The EOS-1D raw TIFF input on generated files with lossless sensor data
// (tools/fixtures/make_canon.py --eos1d --sensor: one frame row of two components holds two
// sensor rows): samples against the generator's and `dcraw -D -4` over dcraw's output area,
// rectangles from odd columns, rows only forward, the EOS-1D's own geometry (fixed sensor,
// valid area from the Exif size, the pattern `dcraw -i -v` names) and the checker's valid
// length.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerCanonRawTiff.h"
#include "VekZStorageMemory.h"

namespace {

std::string RawTiffFixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".TIF";
  const std::string command = InputGeneratorCommand("make_canon.py", path, "--eos1d " + arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The generator's sensor samples (make_canon.py: eos1d_sample).
uint16_t RawTiffSample(int32_t x, int32_t y) {
  return static_cast<uint16_t>((x * 37 + y * 101 + (x * y) % 31 * 9 + (x % 2) * 700) % 16384 % 4096);
}

using RawTiffFile = RawInputFile<VekEISInputBayerCanonRawTiff>;

// The rows of a sequential read over rect (null: the image), row after row; empty when the
// read does not open or a row fails.
std::vector<uint16_t> ReadRows(VekEISInputBayerCanonRawTiff& input, const _VEKZRECT* rect) {
  const VekZRect area = rect ? VekZRect(*rect) : input.GetImageRect();
  if (input.OpenSequentialRead(rect, nullptr) != 0) return {};
  std::vector<uint16_t> rows(static_cast<size_t>(area.Width()) * area.Height());
  for (int32_t y = 0; y < area.Height(); ++y) {
    if (input.GetLine(rows.data() + static_cast<size_t>(y) * area.Width()) != 0) {
      rows.clear();
      break;
    }
  }
  input.CloseSequentialRead();
  return rows;
}

class CanonRawTiffInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
};

// A small sensor of a camera whose size the Exif IFD gives, and the EOS-1D's own full-size
// sensor (2496 x 1662, the valid area 16, 6 and the Exif size 2464 x 1648): every sample the
// input reads equals the generator's and dcraw's over dcraw's output area, which is the
// whole sensor. The EOS-1D's colour address is the pattern `dcraw -i -v` names (GR/BG, red
// top right); dcraw gives every raw TIFF that pattern, the small one's camera has another.
TEST_F(CanonRawTiffInput, SensorDataEqualTheSamplesAndDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const struct {
    const char* name;
    const char* arguments;
    int32_t width, height;
    VekZRect valid;
    bool pattern;  // whether the colour address is dcraw's
  } rows[] = {
      {"small", "--sensor 200x64", 200, 64, VekZRect(0, 0, 200, 64), false},
      {"eos1d", "--sensor 2496x1662 --model-id 0x80000001", 2496, 1662, VekZRect(16, 6, 16 + 2464, 6 + 1648), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = RawTiffFixture(r.name, r.arguments);
    ASSERT_FALSE(path.empty());
    RawTiffFile f;
    ASSERT_EQ(f.Open(path), 0);
    VekEISInputBayerCanonRawTiff& in = *f.input;
    EXPECT_EQ(in.GetObjectType(), 2050);
    EXPECT_EQ(in.GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(17));
    const VekZRect image = in.GetImageRect();
    ASSERT_EQ(image.Width(), r.width);
    ASSERT_EQ(image.Height(), r.height);
    const VekZRect valid = in.GetImageValidRect();
    EXPECT_EQ(valid.left, r.valid.left);
    EXPECT_EQ(valid.top, r.valid.top);
    EXPECT_EQ(valid.right, r.valid.right);
    EXPECT_EQ(valid.bottom, r.valid.bottom);

    const std::vector<uint16_t> ours = ReadRows(in, nullptr);
    ASSERT_EQ(ours.size(), static_cast<size_t>(r.width) * r.height);
    int dw = 0, dh = 0;
    std::vector<uint16_t> theirs;
    ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
    ASSERT_EQ(dw, r.width);
    ASSERT_EQ(dh, r.height);
    int64_t fromDcraw = 0, fromSamples = 0;
    for (int32_t y = 0; y < dh; ++y) {
      for (int32_t x = 0; x < dw; ++x) {
        const size_t i = static_cast<size_t>(y) * dw + x;
        if (ours[i] != theirs[i] && fromDcraw++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << ours[i] << " against dcraw's " << theirs[i];
        fromSamples += ours[i] != RawTiffSample(x, y);
      }
    }
    EXPECT_EQ(fromDcraw, 0);
    EXPECT_EQ(fromSamples, 0);

    if (!r.pattern) continue;
    bool ok = false;
    const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(text.find("Camera: Canon EOS-1D\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Filter pattern: GR/BG"), std::string::npos) << text;
    EXPECT_EQ(in.GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(1));
  }
}

// Rectangles, also from odd columns (the second sample of a pair first), and rows only
// forward: a row behind the one read fails, a row ahead skips the lines between.
TEST_F(CanonRawTiffInput, RectanglesAndRowsOnlyForward) {
  const std::string path = RawTiffFixture("rects", "--sensor 200x64");
  ASSERT_FALSE(path.empty());
  RawTiffFile f;
  ASSERT_EQ(f.Open(path), 0);
  VekEISInputBayerCanonRawTiff& in = *f.input;
  const _VEKZRECT rects[] = {{5, 3, 150, 20}, {0, 1, 1, 2}, {199, 62, 200, 64}, {101, 0, 200, 64}};
  for (const _VEKZRECT& r : rects) {
    SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top));
    const std::vector<uint16_t> rows = ReadRows(in, &r);
    const int32_t w = r.right - r.left;
    ASSERT_EQ(rows.size(), static_cast<size_t>(w) * (r.bottom - r.top));
    int64_t differ = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        differ += rows[static_cast<size_t>(y - r.top) * w + (x - r.left)] != RawTiffSample(x, y);
    EXPECT_EQ(differ, 0);
  }

  const VekZRect image = in.GetImageRect();
  const VekZRect seq(0, 0, 200, 1);
  std::vector<uint16_t> row(200);
  ASSERT_EQ(in.OpenSequentialRead(nullptr, nullptr), 0);
  ASSERT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 9), 0);  // rows 0-8 skipped
  EXPECT_EQ(row[3], RawTiffSample(3, 9));
  EXPECT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 9), -1);  // behind
  ASSERT_EQ(in.GetLineInternal(nullptr, row.data(), {}, image, seq, {}, {}, 10), 0);
  EXPECT_EQ(row[198], RawTiffSample(198, 10));
  in.CloseSequentialRead();
}

// The whole check decodes the raw stream to its end-of-image marker (the file's last bytes
// here) and rounds that end up to a multiple of 16: a file that reaches the rounded length
// passes with it, one byte short fails; so does the generator's default file (a stand-in
// strip and no white-balance table).
TEST_F(CanonRawTiffInput, CheckerRoundsTheDataEndUpTo16) {
  const std::string path = RawTiffFixture("checker", "--sensor 200x64");
  const std::string plain = RawTiffFixture("plain", "");
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(plain.empty());
  const std::vector<unsigned char> file = tavrintest::ReadFileBytes(path);
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);  // the stream's end-of-image marker ends the file
  ASSERT_EQ(file[file.size() - 1], 0xD9);
  const size_t rounded = (file.size() + 15) / 16 * 16;
  const std::string dir = RawInputFixtureDir();
  const auto padded = [&](size_t size) {
    std::vector<unsigned char> bytes = file;
    bytes.resize(size, 0);
    const std::string out = dir + "/checker-" + std::to_string(size) + ".TIF";
    return tavrintest::WriteFileBytes(out, bytes.data(), bytes.size()) ? out : std::string();
  };
  const std::string whole = padded(rounded + 32), exact = padded(rounded), shortOne = padded(rounded - 1);
  ASSERT_FALSE(whole.empty() || exact.empty() || shortOne.empty());
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerCanonRawTiff>(
      "TIF", 512,
      {{whole, true, 1, static_cast<int64_t>(rounded)},
       {exact, true, 1, static_cast<int64_t>(rounded)},
       {shortOne, true, 0, 0},
       {plain, true, 0, 0}});
}

}  // namespace
