// The develop tool end to end: its JPEG and TIFFs decode with independent tools, it writes no
// control characters when stderr is no terminal, and a cancelled run leaves no file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

bool ToolTestHas(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ToolTestSlurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VekDevelopTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is absent (Debian package python3)";
    char pattern[] = "/tmp/tavrin-vek-develop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    // The tool's work folder goes below this HOME.
    const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
    // Without the defect lists: the library has no defect removal yet.
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/in.VRW' --drop 0x0400,0x0401 >/dev/null 2>&1").c_str()));
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root +
                              "/in.DNG' --dng private --drop 0x0400,0x0401 >/dev/null 2>&1")
                                 .c_str()));
    // The same camera DNG with its maker note's directory turned to garbage.
    std::string dng = ToolTestSlurp(m_Root + "/in.DNG");
    const size_t note = dng.find(std::string("VELMOR\0\x01\0\0", 10));
    ASSERT_NE(std::string::npos, note);
    ASSERT_LT(note + 50, dng.size());
    for (size_t i = note + 10; i < note + 50; ++i) dng[i] = static_cast<char>(0xEE);
    std::ofstream(m_Root + "/garbled.DNG", std::ios::binary) << dng;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  // Runs the tool with stderr into a file (no terminal); its exit status.
  int Run(const std::string& arguments, std::string* errors) {
    const std::string log = m_Root + "/stderr.txt";
    const std::string command = "HOME='" + m_Root + "' XDG_CACHE_HOME= '" + std::string(TAVRIN_VEK_DEVELOP) + "' " +
                                arguments + " 2>'" + log + "' </dev/null";
    const int status = std::system(command.c_str());
    *errors = ToolTestSlurp(log);
    return status;
  }

  std::string m_Root;
};

TEST_F(VekDevelopTool, WritesFilesTheToolsDecode) {
  const struct {
    const char* arguments;
    const char* input;
    const char* output;
    const char* judge;
    const char* package;
  } cases[] = {
      {"--quality 95", "in.VRW", "a.jpg", "djpeg -pnm", "libjpeg-turbo-progs"},
      {"", "in.DNG", "b.jpg", "djpeg -pnm", "libjpeg-turbo-progs"},
      {"--tiff", "in.VRW", "c.tif", "tiffinfo -D", "libtiff-tools"},
      {"--tiff16", "in.DNG", "d.tif", "tiffinfo -D", "libtiff-tools"},
      {"", "garbled.DNG", "e.jpg", "djpeg -pnm", "libjpeg-turbo-progs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string judge(c.judge);
    const std::string tool = judge.substr(0, judge.find(' '));
    if (!ToolTestHas(tool.c_str())) {
      std::printf("%s is absent (Debian package %s): %s not judged\n", tool.c_str(), c.package, c.output);
      continue;
    }
    const std::string out = m_Root + "/" + c.output;
    std::string errors;
    EXPECT_EQ(0, Run(std::string(c.arguments) + " '" + m_Root + "/" + c.input + "' '" + out + "'", &errors)) << errors;
    EXPECT_EQ("", errors);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(0, std::system((judge + " '" + out + "' >/dev/null 2>&1").c_str())) << judge;
  }
}

TEST_F(VekDevelopTool, FailuresExitWithTheirReason) {
  const struct {
    const char* arguments;
    const char* reason;
  } cases[] = {
      {"--quality 0 in.VRW x.jpg", "quality"},
      {"--bogus in.VRW x.jpg", "usage"},
      {"missing.VRW x.jpg", "cannot read"},
      {"stderr.txt x.jpg", "neither"},
  };
  std::ofstream(m_Root + "/stderr.txt") << "not an image";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' '" + std::string(TAVRIN_VEK_DEVELOP) +
                                "' " + c.arguments + " 2>errors.txt";
    EXPECT_NE(0, std::system(command.c_str()));
    errors = ToolTestSlurp(m_Root + "/errors.txt");
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
  }
}

// Without a terminal the progress bar is not drawn: no carriage returns or other control
// characters reach stderr, on success or on failure.
TEST_F(VekDevelopTool, NoControlCharactersWithoutATerminal) {
  for (const char* arguments : {"in.VRW ok.jpg", "in.VRW /no/such/folder/x.jpg"}) {
    SCOPED_TRACE(arguments);
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' '" + std::string(TAVRIN_VEK_DEVELOP) +
                                "' " + arguments + " 2>errors.txt </dev/null";
    std::system(command.c_str());
    const std::string errors = ToolTestSlurp(m_Root + "/errors.txt");
    for (const char ch : errors) {
      if (ch != '\n') {
        EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "control character in: " << errors;
      }
    }
  }
}

// Ctrl-C, held back by the signal mask until the tool is ready for it, cancels the develop:
// a non-zero exit, "cancelled", and no output file.
TEST_F(VekDevelopTool, ACancelledRunLeavesNoFile) {
  const std::string out = m_Root + "/cancelled.jpg";
  const std::string log = m_Root + "/cancel.txt";
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    raise(SIGINT);  // pending until the tool unblocks it
    setenv("HOME", m_Root.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(127);
    const std::string in = m_Root + "/in.VRW";
    execl(TAVRIN_VEK_DEVELOP, "vek-develop", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(0, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, ToolTestSlurp(log).find("cancelled"));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
