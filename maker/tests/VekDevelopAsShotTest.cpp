// vek-develop --as-shot end to end: the shot developed with the camera's settings into a JPEG
// that djpeg decodes and exiv2 reads, names relative to the current folder; a failure exits
// non-zero with its reason and writes nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"

namespace fs = std::filesystem;

namespace {

class VekDevelopAsShot : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    char pattern[] = "/tmp/tavrin-as-shot-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/shot.vrw' --body 8 >/dev/null 2>&1").c_str()));
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/camera.jpg' --jpeg >/dev/null 2>&1").c_str()));
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  // Runs the tool in the test's folder (its work folder below it), stderr kept; the exit code.
  int RunHere(const std::string& arguments, std::string* errors) {
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' XDG_CACHE_HOME= '" +
                                std::string(TAVRIN_VEK_DEVELOP) + "' " + arguments + " 2>errors.txt </dev/null";
    const int status = std::system(command.c_str());
    *errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string m_Root;
};

TEST_F(VekDevelopAsShot, DevelopsTheShotWithTheCamerasSettings) {
  TAVRIN_REQUIRE_TOOLS("djpeg", "exiv2");
  std::string errors;
  ASSERT_EQ(0, RunHere("--as-shot shot.vrw shot.jpg", &errors)) << errors;
  EXPECT_EQ("", errors);
  tavrintest::Pnm8 image;
  EXPECT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + m_Root + "/shot.jpg'", &image));
  bool ok = false;
  const std::string contrast =
      tavrintest::CommandOutput("exiv2 -Pv -K Exif.Photo.Contrast '" + m_Root + "/shot.jpg' 2>/dev/null", &ok);
  // The shot's contrast +2 (Exif 2, "Hard"), where the plain develop writes 0.
  EXPECT_EQ("2\n", contrast);
}

TEST_F(VekDevelopAsShot, AFailureIsNamedAndWritesNothing) {
  const struct {
    const char* arguments;
    int status;
    const char* says;
  } cases[] = {
      {"--as-shot camera.jpg out.jpg", 1, "as shot"},
      {"--as-shot missing.vrw out.jpg", 1, "cannot read missing.vrw"},
      {"--as-shot shot.vrw none/out.jpg", 1, "cannot write to none/out.jpg"},
      {"--as-shot shot.vrw", 2, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    EXPECT_EQ(c.status, RunHere(c.arguments, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.says)) << errors;
    EXPECT_FALSE(fs::exists(m_Root + "/out.jpg"));
  }
}

}  // namespace
