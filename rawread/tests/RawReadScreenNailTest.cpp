// The embedded preview reader on VRW files of tools/fixtures/make_vrw.py: its lines against
// djpeg's picture of the preview JPEG that exiftool extracts; the refusals (a grey preview,
// no preview, not a TIFF, a second Open) and Close's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadScreenNail.h"
#include "VekZStorageMemory.h"

namespace rawreadscreennailtest {

// The generator's files, made once per process: "colour.VRW" (a 640 x 480 YCbCr preview),
// "grey.VRW" (a one-component preview), "none.VRW" (IFD 2 without a preview), "nosoi.VRW"
// (the preview without its start marker), "colour.ppm"
// (djpeg's picture of the colour preview). Empty with *why set when they cannot be made.
std::string PreviewFolder(std::string* why) {
  static std::string folder;
  static std::string failure;
  static bool made = false;
  if (!made) {
    made = true;
    folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_preview_XXXXXX");
    const std::string make = std::string("python3 '") + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_vrw.py' --out '" +
                             folder + "/";
    const std::string commands[] = {
        make + "colour.VRW'",
        make + "grey.VRW' --preview grey",
        make + "none.VRW' --preview none",
        make + "nosoi.VRW' --preview nosoi",
        "exiftool -b -JpgFromRaw '" + folder + "/colour.VRW' > '" + folder + "/colour.jpg'",
        "djpeg -dct int -nosmooth -ppm -outfile '" + folder + "/colour.ppm' '" + folder + "/colour.jpg'",
    };
    for (const std::string& command : commands) {
      if (folder.empty() || std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
        failure = "fixture command failed: " + command;
        folder.clear();
        break;
      }
    }
  }
  *why = failure;
  return folder;
}

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue
};

// A binary PPM as djpeg writes it (no comments); width 0 when it is not one.
Picture ReadPpm(const std::string& path) {
  Picture p;
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  int32_t w = 0, h = 0, maxValue = 0, used = 0;
  if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &w, &h, &maxValue, &used) != 3 || maxValue != 255) return p;
  const size_t start = static_cast<size_t>(used) + 1;
  if (w <= 0 || h <= 0 || bytes.size() < start + static_cast<size_t>(w) * h * 3) return p;
  p.width = w;
  p.height = h;
  p.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return p;
}

// The library's codec and djpeg round the inverse transform and the chroma upsampling their
// own ways: colours may differ by this much (the codec's own bound against djpeg).
constexpr int32_t kTolerance = 2;

class ScreenNail : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("python3", "cjpeg", "djpeg", "exiftool");
    std::string why;
    folder_ = PreviewFolder(&why);
    if (folder_.empty()) TAVRIN_SKIP_OR_FAIL(why);
  }
  std::vector<uint8_t> File(const char* name) const { return tavrintest::ReadFileBytes(folder_ + "/" + name); }

  // Lines first to first + count of reader against djpeg's picture: alpha 255 everywhere,
  // colours within kTolerance. The largest difference seen goes to *largest.
  static void ExpectLines(VekBRawReadScreenNail* reader, const Picture& ref, int32_t first, int32_t count,
                          int32_t* largest) {
    for (int32_t y = first; y < first + count; ++y) {
      const _VEKZPIXEL32* line = reader->ReadLine();
      ASSERT_NE(nullptr, line) << "line " << y;
      int32_t wrong = 0;
      for (int32_t x = 0; x < ref.width; ++x) {
        const uint8_t* want = &ref.rgb[(static_cast<size_t>(y) * ref.width + x) * 3];
        const int32_t d = std::max({std::abs(line[x].r - want[0]), std::abs(line[x].g - want[1]),
                                    std::abs(line[x].b - want[2])});
        *largest = std::max(*largest, d);
        if ((d > kTolerance || line[x].a != 255) && wrong++ == 0) {
          ADD_FAILURE() << "line " << y << " pixel " << x << ": ours " << int(line[x].r) << "," << int(line[x].g)
                        << "," << int(line[x].b) << "," << int(line[x].a) << " djpeg " << int(want[0]) << ","
                        << int(want[1]) << "," << int(want[2]);
        }
      }
      ASSERT_EQ(0, wrong) << "line " << y;
    }
  }

  std::string folder_;
};

}  // namespace rawreadscreennailtest

using rawreadscreennailtest::ScreenNail;

TEST_F(ScreenNail, LinesEqualDjpegOfThePreview) {
  const rawreadscreennailtest::Picture ref = rawreadscreennailtest::ReadPpm(folder_ + "/colour.ppm");
  ASSERT_EQ(640, ref.width);
  ASSERT_EQ(480, ref.height);
  std::vector<uint8_t> file = File("colour.VRW");
  ASSERT_FALSE(file.empty());
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekBRawReadScreenNail reader;
  int32_t width = 0, height = 0;
  ASSERT_EQ(0, reader.Open(&storage, &width, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  int32_t largest = 0;
  ExpectLines(&reader, ref, 0, 200, &largest);
  // A second Open is refused and the open reader goes on where it was.
  int32_t w2 = -5, h2 = -5;
  EXPECT_EQ(-1, reader.Open(&storage, &w2, &h2));
  EXPECT_EQ(-5, w2);
  EXPECT_EQ(-5, h2);
  ExpectLines(&reader, ref, 200, 280, &largest);
  std::printf("largest difference from djpeg: %d\n", largest);
  EXPECT_EQ(0, reader.Close());
  EXPECT_EQ(nullptr, reader.ReadLine());
  EXPECT_EQ(-1, reader.Close());

  // Opened again after Close, from the first line (the host hands the storage over at the
  // file's start).
  ASSERT_EQ(0, storage.SetMarker(0, STORAGE_FROM_BEGIN));
  ASSERT_EQ(0, reader.Open(&storage, &width, &height));
  ExpectLines(&reader, ref, 0, 3, &largest);
  EXPECT_EQ(0, reader.Close());
}

TEST_F(ScreenNail, RefusedFiles) {
  const std::vector<uint8_t> colour = File("colour.VRW");
  ASSERT_GT(colour.size(), 2000u);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.emplace_back("a grey preview", File("grey.VRW"));
  cases.emplace_back("no preview in IFD 2", File("none.VRW"));
  cases.emplace_back("a preview without its start marker", File("nosoi.VRW"));
  cases.emplace_back("not a TIFF", std::vector<uint8_t>(4096, 0x5A));
  cases.emplace_back("only the TIFF header", std::vector<uint8_t>(colour.begin(), colour.begin() + 8));
  for (auto& [what, bytes] : cases) {
    ASSERT_FALSE(bytes.empty()) << what;
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBRawReadScreenNail reader;
    int32_t width = -5, height = -5;
    EXPECT_EQ(-1, reader.Open(&storage, &width, &height)) << what;
    EXPECT_EQ(-5, width) << what;
    EXPECT_EQ(-5, height) << what;
    EXPECT_EQ(nullptr, reader.ReadLine()) << what;
    EXPECT_EQ(-1, reader.Close()) << what;
  }
}

TEST(ScreenNailUnopened, CloseAndReadLineFail) {
  VekBRawReadScreenNail reader;
  EXPECT_EQ(nullptr, reader.ReadLine());
  EXPECT_EQ(-1, reader.Close());
  EXPECT_EQ(-1, reader.Open(nullptr, nullptr, nullptr));
}
