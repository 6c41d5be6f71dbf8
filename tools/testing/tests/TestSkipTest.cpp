#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "TestFolders.h"
#include "TestSkip.h"

namespace {

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_Name(name) {
    const char* old = std::getenv(name);
    m_Had = old != nullptr;
    if (m_Had) m_Old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_Had) {
      setenv(m_Name, m_Old.c_str(), 1);
    } else {
      unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  bool m_Had = false;
  std::string m_Old;
};

TEST(TestSkipTools, ToolsAreFoundOnPathAndCanBeHidden) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-testskip-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string tool = folder + "/judge-tool";
  std::FILE* f = std::fopen(tool.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  const std::string plain = folder + "/plain-file";
  f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  ASSERT_EQ(0, chmod(plain.c_str(), 0644));

  ScopedEnv path("PATH", ("/nonexistent-folder::" + folder).c_str());
  ScopedEnv hide("TAVRIN_TEST_HIDE_TOOLS", nullptr);
  EXPECT_TRUE(tavrintest::HasTool("judge-tool"));
  EXPECT_TRUE(tavrintest::HasTool(tool));
  EXPECT_FALSE(tavrintest::HasTool("plain-file"));  // not executable
  EXPECT_FALSE(tavrintest::HasTool("no-such-tool"));
  EXPECT_FALSE(tavrintest::HasTool(""));
  EXPECT_EQ("", tavrintest::MissingTool({"judge-tool"}));
  EXPECT_EQ("no-such-tool is absent", tavrintest::MissingTool({"judge-tool", "no-such-tool", "dcraw"}));
  EXPECT_EQ("djpeg is absent (Debian package libjpeg-turbo-progs)", tavrintest::MissingTool({"djpeg"}));

  ScopedEnv hidden("TAVRIN_TEST_HIDE_TOOLS", "other,judge-tool");
  EXPECT_FALSE(tavrintest::HasTool("judge-tool"));
  EXPECT_FALSE(tavrintest::HasTool("judge"));  // a part of a hidden name is not hidden...
  EXPECT_EQ("judge-tool is absent", tavrintest::MissingTool({"judge-tool"}));
}

TEST(TestSkipTools, TheTestDataFolderIsTheConfiguredOneUnlessTheEnvironmentNamesAnother) {
  {
    ScopedEnv unset("TAVRIN_TESTDATA_DIR", nullptr);
    EXPECT_EQ(std::string(TAVRIN_TESTDATA_DIR), tavrintest::TestDataDir());
    EXPECT_EQ(std::string(TAVRIN_TESTDATA_DIR) + "/raw/x.dng", tavrintest::TestDataPath("raw/x.dng"));
  }
  ScopedEnv set("TAVRIN_TESTDATA_DIR", "/elsewhere");
  EXPECT_EQ("/elsewhere/raw/x.dng", tavrintest::TestDataPath("raw/x.dng"));
  EXPECT_EQ("", tavrintest::MissingFile("/proc/self/status"));
  EXPECT_NE(std::string::npos, tavrintest::MissingFile("/elsewhere/raw/x.dng").find("/elsewhere/raw/x.dng"));
}

// Under CI a missing judge or file fails the test (outside CI it is a skip, which ends the
// test it is in and so cannot be checked from inside one).
void NeedsAMissingTool() { TAVRIN_REQUIRE_TOOLS("no-such-judge-tool"); }
void NeedsAMissingFile() { TAVRIN_REQUIRE_FILE("/nonexistent-folder/file"); }
void NeedsNothingMissing() {
  TAVRIN_REQUIRE_TOOLS("sh");
  TAVRIN_REQUIRE_FILE("/proc/self/status");
  TAVRIN_REQUIRE_NOTHING_MISSING("");
}

TEST(TestSkipTools, UnderCIAMissingJudgeOrFileFails) {
  ScopedEnv ci("CI", "true");
  ASSERT_TRUE(tavrintest::UnderCI());
  EXPECT_FATAL_FAILURE(NeedsAMissingTool(), "no-such-judge-tool is absent: not judged");
  EXPECT_FATAL_FAILURE(NeedsAMissingFile(), "/nonexistent-folder/file is missing");
  EXPECT_FATAL_FAILURE(TAVRIN_REQUIRE_NOTHING_MISSING("the fixture's generator failed"),
                       "the fixture's generator failed");
  EXPECT_NO_FATAL_FAILURE(NeedsNothingMissing());
}

TEST(TestSkipTools, OnlyCIEqualToTrueIsCI) {
  {
    ScopedEnv ci("CI", nullptr);
    EXPECT_FALSE(tavrintest::UnderCI());
  }
  ScopedEnv ci("CI", "1");
  EXPECT_FALSE(tavrintest::UnderCI());
}

// A helper's skip, called through TAVRIN_ASSERT_RUNS, ends the test that called it; this case
// fails unless it does. Outside CI the case is reported skipped, under CI failed: it runs only
// when its driver below asks for it.
TEST(TestSkipTools, DISABLED_AHelpersSkipEndsTheTest) {
  TAVRIN_ASSERT_RUNS(NeedsAMissingTool());
  ADD_FAILURE() << "the test went on after its helper skipped";
}

// Runs this program again on the case above alone; what its XML report says of it.
std::string RunHelperCase(const char* ci) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-testskip-XXXXXX");
  const std::string report = folder + "/report.xml";
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "no program";
  const std::string command = std::string(ci) + " '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=TestSkipTools.DISABLED_AHelpersSkipEndsTheTest"
                              " --gtest_output=xml:'" + report + "' >/dev/null 2>&1";
  std::system(command.c_str());
  std::FILE* f = std::fopen(report.c_str(), "r");
  if (f == nullptr) return "no report";
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
  std::fclose(f);
  return text;
}

TEST(TestSkipTools, AHelpersSkipOrFailureEndsTheTestThatCalledIt) {
  const std::string outside = RunHelperCase("env -u CI");
  EXPECT_NE(std::string::npos, outside.find("result=\"skipped\"")) << outside;
  EXPECT_EQ(std::string::npos, outside.find("went on")) << outside;
  const std::string under = RunHelperCase("env CI=true");
  EXPECT_NE(std::string::npos, under.find("no-such-judge-tool is absent")) << under;
  EXPECT_NE(std::string::npos, under.find("failures=\"1\"")) << under;
  EXPECT_EQ(std::string::npos, under.find("went on")) << under;
}

}  // namespace
