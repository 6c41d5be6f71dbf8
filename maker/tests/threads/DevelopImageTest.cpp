// The one-call develop end to end: the maker's raw files and camera DNGs developed as the
// camera set them up, judged by djpeg and exiv2; the call's date on the file; a destination
// replaced whole and left alone by a failure; what cannot be developed gives 0.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"

#include "DevelopImage.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekBRawReadParam.h"
#include "VekEVelmorParamHook.h"

namespace fs = std::filesystem;

namespace {

// What the readers' hook saw of each develop record: the filter and the brightness gain.
struct DevelopSeen {
  std::vector<int16_t> filters;
  std::vector<double> gains;
};

int16_t DevelopImageTestHook(VekBRawReadParam* param, void* user) {
  auto* seen = static_cast<DevelopSeen*>(user);
  double gain = 1.0;
  seen->filters.push_back(param->GetCameraParam2());
  if (param->GetBrightness(&gain, nullptr) == VekBRawReadParam::BRIGHTNESS_CAMERA) gain = 1.0;
  seen->gains.push_back(gain);
  return 0;
}

// The hook in place for a scope.
struct DevelopHook {
  explicit DevelopHook(DevelopSeen* seen) { VekEVelmorSetParamHook(&DevelopImageTestHook, seen); }
  ~DevelopHook() { VekEVelmorSetParamHook(nullptr, nullptr); }
  DevelopHook(const DevelopHook&) = delete;
  DevelopHook& operator=(const DevelopHook&) = delete;
};

// The local time as Exif writes it.
std::string ExifNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

// exiv2 -pt of a file: key to its interpreted value.
std::map<std::string, std::string> Exiv2Tags(const std::string& path) {
  bool ok = false;
  const std::string out = tavrintest::CommandOutput("exiv2 -pt '" + path + "' 2>/dev/null", &ok);
  std::map<std::string, std::string> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // key, type, count, then the value (which may hold blanks).
    std::istringstream fields(line);
    std::string key, type, count, value;
    fields >> key >> type >> count >> std::ws;
    std::getline(fields, value);
    if (!key.empty()) tags.emplace(key, value);
  }
  return tags;
}

class DevelopImageTest : public MakerLibraryTest {
 protected:
  DevelopImageTest() : MakerLibraryTest("tavrin-develop-image") {}

  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    MakerLibraryTest::SetUp();
  }

  // tools/fixtures/make_vrw.py's file of that name in the test's folder, or "".
  std::string Make(const std::string& name, const std::string& arguments) {
    const std::string path = m_Root + "/" + name;
    const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/tools/fixtures/make_vrw.py' --out '" + path + "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  // The names in the test's folder that are not among those given (a temporary file left).
  std::vector<std::string> Others(std::initializer_list<std::string> expected) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(m_Root)) {
      const std::string name = entry.path().filename().string();
      bool known = name == ".cache";
      for (const std::string& e : expected) known = known || name == e;
      if (!known) others.push_back(name);
    }
    return others;
  }
};

// The fixture's shot: saturation 0, contrast +2 and sharpness -3 (Exif Normal, Hard, Soft),
// the digital filter 4 on the newer bodies, sRGB set on body 8 and Adobe RGB on body 7, no
// exposure compensation recorded. Names of any case.
TEST_F(DevelopImageTest, DevelopsTheShotAsTheCameraSetItUp) {
  TAVRIN_REQUIRE_TOOLS("djpeg", "exiv2");
  const struct {
    const char* name;
    const char* arguments;
    int16_t filter;
    bool srgb;
  } cases[] = {
      {"shot.vrw", "--body 8", 4, true},
      // Body 7 records no digital filter.
      {"Shot7.Vrw", "--body 7", -1, false},
      // A DNG develops without the shot's filter.
      {"camera.DNG", "--dng private --body 8", -1, true},
      {"camera7.dng", "--dng exif --body 7", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Make(c.name, c.arguments);
    ASSERT_FALSE(source.empty());
    const std::string out = m_Root + "/" + c.name + ".jpg";
    DevelopSeen seen;
    const std::string before = ExifNow();
    {
      const DevelopHook hook(&seen);
      ASSERT_EQ(1, DevelopImage(source.c_str(), out.c_str()));
    }
    const std::string after = ExifNow();

    tavrintest::Pnm8 image;
    ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + out + "'", &image));
    EXPECT_EQ(3, image.channels);
    EXPECT_GE(image.width, 40);
    EXPECT_GE(image.height, 30);
    // A shot without exposure compensation develops at 0 EV (a mean of 40 to 200 here), not
    // black.
    double sum = 0;
    for (uint8_t v : image.samples) sum += v;
    EXPECT_GT(sum / static_cast<double>(image.samples.size()), 20.0);

    auto tags = Exiv2Tags(out);
    EXPECT_EQ("Normal", tags["Exif.Photo.Saturation"]);
    EXPECT_EQ("Hard", tags["Exif.Photo.Contrast"]);
    EXPECT_EQ("Soft", tags["Exif.Photo.Sharpness"]);
    EXPECT_EQ(c.srgb ? "sRGB" : "Uncalibrated", tags["Exif.Photo.ColorSpace"]);
    EXPECT_EQ(c.srgb ? "R98" : "R03", tags["Exif.Iop.InteroperabilityIndex"]);
    const std::string dated = tags["Exif.Image.DateTime"];
    EXPECT_LE(before, dated);
    EXPECT_GE(after, dated);

    // The develop itself (the last record the readers made; the first reads the capture
    // information): the shot's filter for a raw file of the newer bodies, the brightness of 0 EV.
    ASSERT_GE(seen.filters.size(), 2u);
    EXPECT_EQ(c.filter, seen.filters.back());
    EXPECT_DOUBLE_EQ(1.0, seen.gains.back());
  }
}

// The file is dated by the call; the shot keeps the date it was taken.
TEST_F(DevelopImageTest, TheFileIsDatedByTheCallAndTheShotKeepsItsDate) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "exiv2");
  const std::string source = Make("dated.dng", "--dng private --body 8");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(0, std::system(("exiftool -q -overwrite_original -DateTimeOriginal='2008:05:17 13:45:09' -ModifyDate='2008:05:17 "
                            "13:45:09' '" +
                            source + "'")
                               .c_str()));
  const std::string out = m_Root + "/dated.jpg";
  const std::string before = ExifNow();
  ASSERT_EQ(1, DevelopImage(source.c_str(), out.c_str()));
  const std::string after = ExifNow();
  auto tags = Exiv2Tags(out);
  EXPECT_EQ("2008:05:17 13:45:09", tags["Exif.Photo.DateTimeOriginal"]);
  EXPECT_LE(before, tags["Exif.Image.DateTime"]);
  EXPECT_GE(after, tags["Exif.Image.DateTime"]);
}

// An existing destination is replaced whole by the new JPEG; a failed develop leaves it as it
// was; neither leaves a temporary file.
TEST_F(DevelopImageTest, AnExistingDestinationIsReplacedWholeAndAFailureLeavesIt) {
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const std::string source = Make("shot.VRW", "--body 8");
  ASSERT_FALSE(source.empty());
  const std::string out = m_Root + "/out.jpg";
  const std::vector<uint8_t> old(200000, 'x');
  ASSERT_TRUE(tavrintest::WriteFileBytes(out, old));
  ASSERT_EQ(1, DevelopImage(source.c_str(), out.c_str()));
  const std::vector<uint8_t> written = tavrintest::ReadFileBytes(out);
  ASSERT_GT(written.size(), 4u);
  EXPECT_LT(written.size(), old.size());
  EXPECT_EQ(0xFF, written[0]);
  EXPECT_EQ(0xD8, written[1]);
  EXPECT_EQ(0xFF, written[written.size() - 2]);
  EXPECT_EQ(0xD9, written[written.size() - 1]);
  tavrintest::Pnm8 image;
  EXPECT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + out + "'", &image));

  // A source that does not read leaves the JPEG as it was.
  const std::string garbage = m_Root + "/garbage.VRW";
  ASSERT_TRUE(tavrintest::WriteFileText(garbage, std::string(5000, 'g')));
  EXPECT_EQ(0, DevelopImage(garbage.c_str(), out.c_str()));
  EXPECT_EQ(written, tavrintest::ReadFileBytes(out));
  EXPECT_EQ(std::vector<std::string>(), Others({"shot.VRW", "shot.json", "garbage.VRW", "out.jpg"}));
}

// Nothing that cannot be developed as a VRW file or a camera DNG gives 1 or leaves a file.
TEST_F(DevelopImageTest, WhatCannotBeDevelopedGivesZeroAndWritesNothing) {
  const std::string vrw = Make("shot.VRW", "--body 8");
  ASSERT_FALSE(vrw.empty());
  ASSERT_TRUE(tavrintest::WriteFileText(m_Root + "/garbage.vrw", std::string(5000, 'g')));
  ASSERT_TRUE(tavrintest::WriteFileText(m_Root + "/empty.dng", ""));
  // The raw file under names of no kind, and a JPEG named as a raw file.
  for (const char* name : {"shot.jpg", "shot.vrwx", "shot.VR", "VRW", "shot.vrw.bak", "shot.VRW "}) fs::copy_file(vrw, m_Root + "/" + name);
  ASSERT_TRUE(Make("camera.vrw", "--jpeg --width 64 --height 48") != "");
  fs::create_directory(m_Root + "/folder.jpg");
  const std::string out = m_Root + "/out.jpg";
  const struct {
    const char* name;
    std::string source, destination;
  } cases[] = {
      {"a missing source", m_Root + "/missing.vrw", out},
      {"bytes of no raw file", m_Root + "/garbage.vrw", out},
      {"an empty file", m_Root + "/empty.dng", out},
      {"the camera's JPEG named .vrw", m_Root + "/camera.vrw", out},
      {"another extension", m_Root + "/shot.jpg", out},
      {"a longer extension", m_Root + "/shot.vrwx", out},
      {"a shorter extension", m_Root + "/shot.VR", out},
      {"no extension", m_Root + "/VRW", out},
      {"the kind not last", m_Root + "/shot.vrw.bak", out},
      {"a blank after the kind", m_Root + "/shot.VRW ", out},
      {"a source folder", m_Root + "/folder.jpg", out},
      {"a missing destination folder", vrw, m_Root + "/none/out.jpg"},
      {"a destination without a name", vrw, m_Root + "/"},
      {"a folder as the destination", vrw, m_Root + "/folder.jpg"},
      {"an empty source path", "", out},
      {"an empty destination path", vrw, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, DevelopImage(c.source.c_str(), c.destination.c_str()));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_directory(m_Root + "/folder.jpg"));
  }
  EXPECT_EQ(0, DevelopImage(nullptr, out.c_str()));
  EXPECT_EQ(0, DevelopImage(vrw.c_str(), nullptr));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::vector<std::string>(),
            Others({"shot.VRW", "shot.json", "garbage.vrw", "empty.dng", "shot.jpg", "shot.vrwx", "shot.VR", "VRW",
                    "shot.vrw.bak", "shot.VRW ", "camera.vrw", "camera.json", "folder.jpg"}));
}

// Names in UTF-8 far beyond an FSSpec's 63 bytes are taken whole, in both paths.
TEST_F(DevelopImageTest, LongUtf8NamesAreTakenWhole) {
  std::string stem;
  for (int i = 0; i < 70; ++i) stem += "\xE6\x92\xAE";  // 撮, three bytes each: 210 bytes
  const std::string source = Make(stem + ".VRW", "--body 8");
  ASSERT_FALSE(source.empty());
  fs::create_directory(m_Root + "/" + stem);
  const std::string out = m_Root + "/" + stem + "/" + stem + ".jpg";
  ASSERT_EQ(1, DevelopImage(source.c_str(), out.c_str()));
  const std::vector<uint8_t> written = tavrintest::ReadFileBytes(out);
  ASSERT_GT(written.size(), 2u);
  EXPECT_EQ(0xD8, written[1]);
}

}  // namespace
