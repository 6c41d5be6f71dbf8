// The develop tool end to end: its JPEG and TIFFs decode with independent tools, it writes no
// control characters when stderr is no terminal, a cancelled run leaves no file, runs side by
// side each work in their own folder, a failure is never reported as success, and the JPEG
// simulation is the develop manager's, as blocky as libjpeg's compression.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CfaDngForTests.h"
#include "PosixStandIn.h"
#include "TestCommands.h"
#include "TestSkip.h"
#include "TestFiles.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorLib.h"
#include "VekFRotate.h"
#include "VekFTccbRotate.h"
#include "VekYPathSpec.h"
#include "VekYTccb.h"
#include "VekZTccbSequential.h"
#include "VekZTiffExifVelmor.h"
#include "VekZStorageMemory.h"

namespace fs = std::filesystem;

namespace {

// The library started in this process under the given HOME and XDG_CACHE_HOME; at the end
// of the scope it is stopped and the two variables and the format switches are put back.
struct ToolTestLibrary {
  ToolTestLibrary(const std::string& home, const std::string& cache) {
    for (const char* name : {"HOME", "XDG_CACHE_HOME"}) {
      const char* value = getenv(name);
      saved.push_back({name, value != nullptr, value ? value : ""});
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    started = initVEKLib() == 1;
  }
  ~ToolTestLibrary() {
    Stop();
    // The start switched the formats to the maker's: the library's defaults again.
    VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(0);
    VekZTiffExifVelmor::SetValidZB641(0);
    for (const Saved& variable : saved) {
      if (variable.had)
        setenv(variable.name, variable.value.c_str(), 1);
      else
        unsetenv(variable.name);
    }
  }
  ToolTestLibrary(const ToolTestLibrary&) = delete;
  ToolTestLibrary& operator=(const ToolTestLibrary&) = delete;

  // Stops the library: finalizeVEKLib's status, -43 when it is not started.
  int Stop() {
    if (!started) return -43;
    started = false;
    return finalizeVEKLib();
  }

  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved;
  bool started = false;
};

class VekDevelopTool : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    char pattern[] = "/tmp/tavrin-vek-develop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    // The tool's work folder goes below this HOME.
    const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
    // With the maker note's defect lists, which the develop repairs.
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/in.VRW' >/dev/null 2>&1").c_str()));
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root +
                              "/in.DNG' --dng private >/dev/null 2>&1")
                                 .c_str()));
    // The camera DNG with its full-size JPEG and screennail.
    ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/in-jpeg.DNG' --dng private --dng-jpeg >/dev/null 2>&1")
                                 .c_str()));
    // The same camera DNG with its maker note's directory turned to garbage.
    std::string dng = tavrintest::ReadFileText(m_Root + "/in.DNG");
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
  // makerStreamed, when given, is the value of TAVRIN_DEVELOP_MAKER_STREAMED.
  // environment, when given, goes before the command as it stands ("NAME=value ").
  int Run(const std::string& arguments, std::string* errors, const char* makerStreamed = nullptr,
          const char* environment = nullptr) {
    const std::string log = m_Root + "/stderr.txt";
    const std::string streamed =
        (makerStreamed != nullptr ? std::string("TAVRIN_DEVELOP_MAKER_STREAMED=") + makerStreamed + " " : "") +
        (environment != nullptr ? environment : "");
    const std::string command = streamed + "HOME='" + m_Root + "' XDG_CACHE_HOME= '" +
                                std::string(TAVRIN_VEK_DEVELOP) + "' " + arguments + " 2>'" + log + "' </dev/null";
    const int status = std::system(command.c_str());
    *errors = tavrintest::ReadFileText(log);
    return status;
  }

  // Runs the tool in the fixture's folder (names relative to it), stderr into a file; its exit
  // code, -1 when it did not exit.
  int RunHere(const std::string& arguments, std::string* errors) {
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' '" + std::string(TAVRIN_VEK_DEVELOP) +
                                "' " + arguments + " 2>errors.txt";
    const int status = std::system(command.c_str());
    *errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A develop of an input (a name in the fixture's folder) with the tool's arguments into an
  // output, the maker's streamed setting ("1" or "0").
  struct BothWaysCase {
    const char* input;
    const char* arguments;
    const char* output;
    const char* streamed;
  };
  // Each case developed with environment(0) and environment(1) before the command (the files
  // named prefix0-output and prefix1-output): the two files the same, their times aside.
  void ExpectTheSameFilesBothWays(const std::vector<BothWaysCase>& cases, const std::string& prefix,
                                  const std::function<std::string(int)>& environment) {
    for (const BothWaysCase& c : cases) {
      SCOPED_TRACE(std::string(c.input) + " " + c.arguments + " streamed " + c.streamed);
      std::string files[2];
      for (const int on : {0, 1}) {
        const std::string out = m_Root + "/" + prefix + std::to_string(on) + "-" + c.output;
        std::string errors;
        ASSERT_EQ(0, Run(std::string(c.arguments) + " '" + m_Root + "/" + c.input + "' '" + out + "' >/dev/null",
                         &errors, c.streamed, environment(on).c_str()))
            << errors;
        files[on] = tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(out));
      }
      ASSERT_GT(files[0].size(), 1000u);
      EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
    }
  }

  std::string m_Root;
};

TEST_F(VekDevelopTool, WritesFilesTheToolsDecode) {
  const struct {
    const char* arguments;
    const char* input;
    const char* output;
    const char* judge;
  } cases[] = {
      {"--quality 95", "in.VRW", "a.jpg", "djpeg -pnm"},
      {"", "in.DNG", "b.jpg", "djpeg -pnm"},
      {"--tiff", "in.VRW", "c.tif", "tiffinfo -D"},
      {"--tiff16", "in.DNG", "d.tif", "tiffinfo -D"},
      {"", "garbled.DNG", "e.jpg", "djpeg -pnm"},
      {"--raw-tiff", "in.VRW", "f.tif", "tiffinfo -D"},
      {"--full-jpeg", "in.VRW", "g.jpg", "djpeg -pnm"},
      {"--full-jpeg", "in-jpeg.DNG", "h.jpg", "djpeg -pnm"},
      {"--dng", "in.VRW", "i.DNG", "dcraw -i"},
      // The converted file develops in turn.
      {"", "i.DNG", "j.jpg", "djpeg -pnm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string judge(c.judge);
    const std::string tool = judge.substr(0, judge.find(' '));
    const std::string out = m_Root + "/" + c.output;
    std::string errors;
    EXPECT_EQ(0, Run(std::string(c.arguments) + " '" + m_Root + "/" + c.input + "' '" + out + "'", &errors)) << errors;
    EXPECT_EQ("", errors);
    ASSERT_TRUE(fs::exists(out));
    if (tavrintest::HasTool(tool)) {
      EXPECT_EQ(0, std::system((judge + " '" + out + "' >/dev/null 2>&1").c_str())) << judge;
    }
  }
  // Every file was written; a missing judge ends the case as skipped (failed under CI).
  TAVRIN_REQUIRE_TOOLS("djpeg", "tiffinfo");
  // The raw samples: 16 bits, three samples a pixel.
  bool ran = false;
  const std::string info = tavrintest::CommandOutput("tiffinfo '" + m_Root + "/f.tif' 2>/dev/null", &ran);
  EXPECT_TRUE(ran);
  EXPECT_NE(std::string::npos, info.find("Bits/Sample: 16")) << info;
  EXPECT_NE(std::string::npos, info.find("Samples/Pixel: 3")) << info;
}

// The maker's raw files and camera DNGs to a JPEG are written as the develop's lines come (the
// trace says so on stderr), the screennail of the maker note reduced as they pass: the same
// file as with the picture rendered whole first (TAVRIN_DEVELOP_MAKER_STREAMED=0), for the
// small fixtures, a picture larger than the screennail, a garbled maker note and settings that
// change the develop. djpeg reads the streamed files. A raw file cut short fails on the
// streamed route as on the rendered one, with no file left.
TEST_F(VekDevelopTool, TheMakersFilesWrittenAsTheirLinesComeEqualTheRenderedOnes) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/large.VRW' >/dev/null 2>&1")
                               .c_str()));
  // Tall: the screennail's zoom reads only the rows it reaches.
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 200 --height 3000 --out '" + m_Root +
                            "/tall.VRW' >/dev/null 2>&1")
                               .c_str()));
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --dng private --dng-area --out '" +
                            m_Root + "/large.DNG' >/dev/null 2>&1")
                               .c_str()));
  const struct {
    const char* input;
    const char* arguments;
  } cases[] = {
      {"in.VRW", "--quality 90"},   {"in.DNG", ""},          {"in-jpeg.DNG", "--quality 75"},
      {"garbled.DNG", ""},          {"large.VRW", "--quality 90"}, {"large.DNG", ""},
      {"large.VRW", "--param sharp=15,300,2.5,60,256,-128,1,3,64"}, {"tall.VRW", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.arguments);
    std::string files[2];
    for (const int streamed : {0, 1}) {
      const std::string out = m_Root + "/out" + std::to_string(streamed) + ".jpg";
      std::string errors;
      ASSERT_EQ(0, Run(std::string("--trace ") + c.arguments + " '" + m_Root + "/" + c.input + "' '" + out +
                           "' >/dev/null",
                       &errors, streamed != 0 ? "1" : "0"))
          << errors;
      EXPECT_EQ(streamed != 0, errors.find("written as its lines come") != std::string::npos) << errors;
      files[streamed] = tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(out));
      if (streamed != 0 && tavrintest::HasTool("djpeg")) {
        EXPECT_EQ(0, std::system(("djpeg -pnm '" + out + "' >/dev/null 2>&1").c_str()));
      }
    }
    ASSERT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
  }

  // Cut in the middle of its raw data.
  const std::string whole = tavrintest::ReadFileText(m_Root + "/large.VRW");
  const std::string cut = m_Root + "/cut.VRW";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  std::string outcome[2];
  for (const int streamed : {0, 1}) {
    const std::string out = m_Root + "/cut" + std::to_string(streamed) + ".jpg";
    std::string errors;
    const int status = Run("'" + cut + "' '" + out + "'", &errors, streamed != 0 ? "1" : "0");
    EXPECT_NE(0, status) << errors;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(std::string::npos, errors.find("cannot develop " + cut + ": its image data could not be read or developed"))
        << errors;
    outcome[streamed] = errors;
  }
  EXPECT_EQ(outcome[0], outcome[1]);
  TAVRIN_REQUIRE_TOOLS("djpeg");
}

// The develop manager's thread stage inside the L*u*v* group (the trace shows one thread stage
// more) leaves every file as it was without it (TAVRIN_DEVELOP_UCS_THREAD=0): the maker's
// default develop, the bilinear one without sharpening, the camera DNG, a TIFF, written as
// their lines come and rendered whole first.
TEST_F(VekDevelopTool, TheUCSGroupsThreadStageLeavesTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/mid.VRW' >/dev/null 2>&1")
                               .c_str()));
  const struct {
    const char* input;
    const char* arguments;
    const char* output;
    const char* streamed;
  } cases[] = {
      {"mid.VRW", "--quality 90", "a.jpg", "1"},
      {"mid.VRW", "--quality 90 --param method=0 --param sharp=0", "b.jpg", "1"},
      {"mid.VRW", "--quality 90", "c.jpg", "0"},
       {"in.DNG", "", "d.jpg", "1"},
      {"mid.VRW", "--tiff", "e.tif", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.arguments + " streamed " + c.streamed);
    std::string files[2];
    size_t threads[2] = {0, 0};
    for (const int on : {0, 1}) {
      const std::string out = m_Root + "/ucs" + std::to_string(on) + "-" + c.output;
      const std::string trace = m_Root + "/trace" + std::to_string(on) + ".txt";
      std::string errors;
      ASSERT_EQ(0, Run(std::string("--trace ") + c.arguments + " '" + m_Root + "/" + c.input + "' '" + out + "' >'" +
                           trace + "'",
                       &errors, c.streamed, on != 0 ? "TAVRIN_DEVELOP_UCS_THREAD=1 " : "TAVRIN_DEVELOP_UCS_THREAD=0 "))
          << errors;
      files[on] = tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(out));
      const std::string text = tavrintest::ReadFileText(trace);
      for (size_t at = text.find("ClassName:VekEISThread "); at != std::string::npos;
           at = text.find("ClassName:VekEISThread ", at + 1))
        ++threads[on];
    }
    EXPECT_EQ(threads[0] + 1, threads[1]);
    ASSERT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
  }
}

// TAVRIN_DEVELOP_TRACE_LINES=1 lists the chain's stages with their lines on stderr after the
// develop: the stages --trace names, in its order, each line's bytes its width times the
// bytes of a pixel, the last stage over the picture's valid area (the source of each stage the
// stage before it); without the variable nothing is listed. The maker's default develop
// written as its lines come and rendered whole first, a camera DNG, a TIFF.
TEST_F(VekDevelopTool, TheLinesListingFollowsTheChain) {
  const struct {
    const char* input;
    const char* arguments;
    const char* output;
    const char* streamed;
  } cases[] = {
      {"in.VRW", "--quality 90", "a.jpg", "1"},
      {"in.VRW", "--quality 90", "b.jpg", "0"},
      {"in.DNG", "", "c.jpg", "1"},
      {"in.VRW", "--tiff", "d.tif", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.arguments + " streamed " + c.streamed);
    const std::string out = m_Root + "/lines-" + c.output;
    const std::string trace = m_Root + "/lines-trace.txt";
    std::string errors;
    ASSERT_EQ(0, Run(std::string("--trace ") + c.arguments + " '" + m_Root + "/" + c.input + "' '" + out + "' >'" +
                         trace + "'",
                     &errors, c.streamed, "TAVRIN_DEVELOP_TRACE_LINES=1 "))
        << errors;
    std::vector<std::string> traced;
    const std::string text = tavrintest::ReadFileText(trace);
    for (size_t at = text.find("ClassName:"); at != std::string::npos; at = text.find("ClassName:", at + 1))
      traced.push_back(text.substr(at + 10, text.find(' ', at) - at - 10));
    ASSERT_GT(traced.size(), 3u) << text;
    std::vector<std::string> listed;
    std::vector<long long> widths, heights, lefts, tops;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("vek-develop: stage ", 0) != 0) continue;
      char name[200] = {0};
      int format = 0, bytes = 0;
      long long w = 0, h = 0, x = 0, y = 0, lineBytes = 0;
      ASSERT_EQ(8, std::sscanf(line.c_str(), "vek-develop: stage %199s format %d (%d bytes a pixel), over %lld x %lld at %lld,%lld (%lld",
                               name, &format, &bytes, &w, &h, &x, &y, &lineBytes))
          << line;
      EXPECT_EQ(w * bytes, lineBytes) << line;
      EXPECT_GT(w, 0) << line;
      EXPECT_GT(h, 0) << line;
      if (!listed.empty()) {
        // The source's rectangle and line, as the line before gave them.
        const std::string from = ", from " + std::to_string(widths.back()) + " x " + std::to_string(heights.back()) +
                                 " at " + std::to_string(lefts.back()) + "," + std::to_string(tops.back()) + " (";
        EXPECT_NE(std::string::npos, line.find(from)) << line;
      }
      listed.push_back(name);
      widths.push_back(w);
      heights.push_back(h);
      lefts.push_back(x);
      tops.push_back(y);
    }
    EXPECT_EQ(traced, listed) << errors;
    // The last stage gives the picture, which the written file holds at its size.
    if (std::string(c.output).find(".jpg") != std::string::npos) {
      TAVRIN_REQUIRE_TOOLS("djpeg");
      tavrintest::Pnm8 picture;
      ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -pnm '" + out + "'", &picture));
      ASSERT_FALSE(widths.empty());
      EXPECT_EQ(picture.width, widths.back());
      EXPECT_EQ(picture.height, heights.back());
    }
    std::string quiet;
    ASSERT_EQ(0, Run(std::string(c.arguments) + " '" + m_Root + "/" + c.input + "' '" + out + "' >/dev/null", &quiet,
                     c.streamed))
        << quiet;
    EXPECT_EQ(std::string::npos, quiet.find("vek-develop: stage ")) << quiet;
  }
}

// On one processor the chain's thread stages pass their lines through and its two-thread
// stages compute alone; that leaves every file as the worker threads write it there
// (TAVRIN_DEVELOP_ONE_PROCESSOR_FORMS=0): the maker's default develop written as its lines come
// and rendered whole first, the bilinear one without sharpening, the camera DNG, a TIFF; each
// develop pinned to the first of the test's processors.
TEST_F(VekDevelopTool, TheOneProcessorFormsLeaveTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/mid.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"mid.VRW", "--quality 90", "a.jpg", "1"},
       {"mid.VRW", "--quality 90", "b.jpg", "0"},
       {"mid.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"mid.VRW", "--tiff", "e.tif", "1"}},
      "one", [&](int on) {
        return "taskset -c " + std::to_string(first) + " env TAVRIN_DEVELOP_ONE_PROCESSOR_FORMS=" +
               std::to_string(on) + " ";
      });
}

// On two processors the develop manager makes the stages that share each line with a worker
// with one thread (its thread stages keep both processors busy); that leaves every file as the
// two threads of each such stage write it (TAVRIN_DEVELOP_LINE_SPLITS_ALONE=0): the maker's
// default develop (the chroma noise passes) written as its lines come and rendered whole
// first, with the distortion correction, the bilinear one without sharpening, a camera DNG and
// a TIFF; each develop pinned to the first two of the test's processors (one where it has one).
TEST_F(VekDevelopTool, TheLineSplitsAloneOnTwoProcessorsLeaveTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  std::string two;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      two += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  ASSERT_FALSE(two.empty());
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/split.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"split.VRW", "--quality 90", "a.jpg", "1"},
       {"split.VRW", "--quality 90", "b.jpg", "0"},
       {"split.VRW", "--quality 90 --param distortion=3,1,0.6,0.1", "c.jpg", "1"},
       {"split.VRW", "--quality 90 --param method=0 --param sharp=0", "d.jpg", "1"},
       {"in.DNG", "", "e.jpg", "1"},
       {"split.VRW", "--tiff", "f.tif", "1"}},
      "splits", [&](int on) {
        return "taskset -c " + two + " env TAVRIN_DEVELOP_LINE_SPLITS_ALONE=" + std::to_string(on) + " ";
      });
}

// A thread stage's worker that has filled every buffer is woken once a few are free again,
// not as each line is taken; that leaves every file as it was (TAVRIN_DEVELOP_BATCHED_WORKER_WAKE=0):
// the maker's default develop written as its lines come and rendered whole first, the bilinear
// one without sharpening, a camera DNG and a TIFF, on the first two of the test's processors.
TEST_F(VekDevelopTool, TheBatchedWorkerWakeLeavesTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  std::string two;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      two += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  ASSERT_FALSE(two.empty());
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/wake.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"wake.VRW", "--quality 90", "a.jpg", "1"},
       {"wake.VRW", "--quality 90", "b.jpg", "0"},
       {"wake.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"wake.VRW", "--tiff", "e.tif", "1"}},
      "wake", [&](int on) {
        return "taskset -c " + two + " env TAVRIN_DEVELOP_BATCHED_WORKER_WAKE=" + std::to_string(on) + " ";
      });
}

// On two processors the demosaics' band hand-overs sleep at once rather than first spin (the
// chain's thread stages keep both processors busy); that leaves every file as the spinning
// hand-overs write it (TAVRIN_DEVELOP_BAND_HANDOVERS_SLEEP=0): the maker's default develop
// written as its lines come and rendered whole first, the bilinear one without sharpening, a
// camera DNG and a TIFF, on the first two of the test's processors.
TEST_F(VekDevelopTool, TheSleepingBandHandOversLeaveTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  std::string two;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      two += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  ASSERT_FALSE(two.empty());
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/spin.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"spin.VRW", "--quality 90", "a.jpg", "1"},
       {"spin.VRW", "--quality 90", "b.jpg", "0"},
       {"spin.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"spin.VRW", "--tiff", "e.tif", "1"}},
      "spin", [&](int on) {
        return "taskset -c " + two + " env TAVRIN_DEVELOP_BAND_HANDOVERS_SLEEP=" + std::to_string(on) + " ";
      });
}

// The backward L*u*v* conversion trades its source lines with the thread stage before it
// instead of having each copied out; that leaves every file as the copies write it
// (TAVRIN_DEVELOP_UCS_TRADES=0): the maker's default develop written as its lines come and
// rendered whole first, the bilinear one without sharpening, a camera DNG and a TIFF, on the
// first two of the test's processors (the thread stages pass their lines through on one).
TEST_F(VekDevelopTool, TheUCSTradesLeaveTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  std::string two;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      two += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  ASSERT_FALSE(two.empty());
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/ucs.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"ucs.VRW", "--quality 90", "a.jpg", "1"},
       {"ucs.VRW", "--quality 90", "b.jpg", "0"},
       {"ucs.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"ucs.VRW", "--tiff", "e.tif", "1"}},
      "ucs", [&](int on) {
        return "taskset -c " + two + " env TAVRIN_DEVELOP_UCS_TRADES=" + std::to_string(on) + " ";
      });
}

// The demosaics read by columns compute their bands into the lines the thread stage after them
// lends them and hand each line over by trade; that leaves every file as band buffers of their
// own and a copy of each line write it (TAVRIN_DEVELOP_DEMOSAIC_LENT_LINES=0): the maker's
// default develop written as its lines come and rendered whole first, the bilinear one without
// sharpening, a camera DNG and a TIFF, on the first two of the test's processors (the thread
// stages pass their lines through on one).
TEST_F(VekDevelopTool, TheDemosaicLentLinesLeaveTheFilesAsTheyWere) {
  TAVRIN_REQUIRE_TOOLS("taskset");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  std::string two;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      two += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  ASSERT_FALSE(two.empty());
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 640 --height 424 --out '" + m_Root +
                            "/lent.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"lent.VRW", "--quality 90", "a.jpg", "1"},
       {"lent.VRW", "--quality 90", "b.jpg", "0"},
       {"lent.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"lent.VRW", "--tiff", "e.tif", "1"}},
      "lent", [&](int on) {
        return "taskset -c " + two + " env TAVRIN_DEVELOP_DEMOSAIC_LENT_LINES=" + std::to_string(on) + " ";
      });
}

// The chain's tail in its fast forms (the back end's line conversions, the thumbnail's and the
// screennail's weighted alpha reduction, the thumbnail's alpha box by column sums, the lines the thumbnail reads in part read into the
// JPEG writer's band) leaves every file as its former forms write it
// (TAVRIN_DEVELOP_TAIL_FORMS=0): the maker's default develop and the bilinear one without
// sharpening, written as their lines come and rendered whole first, at a size whose screennail
// takes the weighted reduction; a camera DNG and a TIFF.
TEST_F(VekDevelopTool, TheTailsFastFormsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/weighted.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"weighted.VRW", "--quality 90", "a.jpg", "1"},
       {"weighted.VRW", "--quality 90 --param method=0 --param sharp=0", "b.jpg", "1"},
       {"weighted.VRW", "--quality 90", "c.jpg", "0"},
       {"in.DNG", "", "e.jpg", "1"},
       {"weighted.VRW", "--tiff", "f.tif", "1"}},
      "tail", [](int on) { return std::string("TAVRIN_DEVELOP_TAIL_FORMS=") + std::to_string(on) + " "; });
}

// The writer's reductions and line copies in their later forms (the thumbnail's alpha box
// summing each line as it is read, the chain's final pass-through stage reading its source
// over the picture alone and handing each line straight on) leave every file as the former
// forms write it (TAVRIN_DEVELOP_WRITER_FORMS=0): the maker's default develop and the bilinear
// one without sharpening, written as their lines come and rendered whole first, at a size whose
// thumbnail takes the box at a ratio of 7.5 (rows shared by two of its rows); a camera DNG; a
// turned develop, a JPEG simulation (its blocks placed on the picture) and TIFF files, whose
// stages before the last read over the picture alone too.
TEST_F(VekDevelopTool, TheWritersFormsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/writer.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"writer.VRW", "--quality 90", "a.jpg", "1"},
       {"writer.VRW", "--quality 90 --param method=0 --param sharp=0", "b.jpg", "1"},
       {"writer.VRW", "--quality 90", "c.jpg", "0"},
       {"in.DNG", "", "d.jpg", "1"},
       {"writer.VRW", "--quality 90 --turn 1.5", "e.jpg", "1"},
       {"writer.VRW", "--tiff --jpeg-simulation 28,20", "f.tif", "1"},
       {"writer.VRW", "--tiff16", "g.tif", "0"},
       {"in.DNG", "--tiff", "h.tif", "1"}},
      "writer", [](int on) { return std::string("TAVRIN_DEVELOP_WRITER_FORMS=") + std::to_string(on) + " "; });
}

// The thumbnail's and the screennail's reductions summing the picture's lines where the writer's
// row tee and screennail feed lend them leave every file as the lines copied into the zooms'
// windows (TAVRIN_DEVELOP_LENT_REDUCTION_ROWS=0): the maker's default develop and the bilinear
// one without sharpening, written as their lines come and rendered whole first, at a size whose
// screennail takes the weighted reduction and one wide enough for its box (a ratio above 5), a
// camera DNG and 8- and 16-bit TIFF files.
TEST_F(VekDevelopTool, TheLentReductionRowsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/lent.VRW' >/dev/null 2>&1 && " + generate +
                            " --pattern smooth --drop 0x0400,0x0401 --width 3600 --height 480 --out '" + m_Root +
                            "/wide.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"lent.VRW", "--quality 90", "a.jpg", "1"},
       {"lent.VRW", "--quality 90 --param method=0 --param sharp=0", "b.jpg", "1"},
       {"lent.VRW", "--quality 90", "c.jpg", "0"},
       {"wide.VRW", "--quality 90", "d.jpg", "1"},
       {"wide.VRW", "--quality 90 --param method=0 --param sharp=0", "e.jpg", "1"},
       {"in.DNG", "", "f.jpg", "1"},
       {"lent.VRW", "--tiff", "g.tif", "1"},
       {"in.DNG", "--tiff16", "h.tif", "1"}},
      "lent", [](int on) { return std::string("TAVRIN_DEVELOP_LENT_REDUCTION_ROWS=") + std::to_string(on) + " "; });
}

// The JPEG writer's runs of lines for the screennail's thread kept for filling again, its band
// lying in those runs and its scan's room for a byte a pixel leave every file as runs freed as
// they are read and made again, lines copied from the band into the runs and a scan growing as it
// comes (TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT=0, TAVRIN_DEVELOP_SHARED_RUNS=0 and
// TAVRIN_DEVELOP_SCAN_RESERVED=0), each alone and all three: the maker's default develop written
// as its lines come and rendered whole first, the bilinear one, and a camera DNG.
TEST_F(VekDevelopTool, TheScreennailRunsKeptAndTheScansRoomLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/runs.VRW' >/dev/null 2>&1")
                               .c_str()));
  const std::vector<BothWaysCase> cases = {{"runs.VRW", "--quality 90", "a.jpg", "1"},
                                           {"runs.VRW", "--quality 90", "b.jpg", "0"},
                                           {"runs.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
                                           {"in.DNG", "", "d.jpg", "1"}};
  for (const char* name : {"TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT", "TAVRIN_DEVELOP_SHARED_RUNS",
                           "TAVRIN_DEVELOP_SCAN_RESERVED"}) {
    SCOPED_TRACE(name);
    ExpectTheSameFilesBothWays(cases, "runs", [name](int on) { return std::string(name) + "=" + std::to_string(on) + " "; });
  }
  ExpectTheSameFilesBothWays(cases, "runs", [](int on) {
    return std::string("TAVRIN_DEVELOP_SCREENNAIL_RUNS_KEPT=") + std::to_string(on) +
           " TAVRIN_DEVELOP_SHARED_RUNS=" + std::to_string(on) + " TAVRIN_DEVELOP_SCAN_RESERVED=" +
           std::to_string(on) + " ";
  });
}

// The back end mapping its profile's after tables straight to 32-bit pixels leaves every file
// as its two former conversions write it (TAVRIN_DEVELOP_BACK_END_FORMS=0): the maker's
// default develop and the bilinear one without sharpening, written as their lines come and
// rendered whole first, a camera DNG, 8- and 16-bit TIFF files.
TEST_F(VekDevelopTool, TheBackEndsFormsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1200 --height 800 --out '" + m_Root +
                            "/back.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"back.VRW", "--quality 90", "a.jpg", "1"},
       {"back.VRW", "--quality 90 --param method=0 --param sharp=0", "b.jpg", "1"},
       {"back.VRW", "--quality 90", "c.jpg", "0"},
       {"in.DNG", "", "d.jpg", "1"},
       {"back.VRW", "--tiff", "e.tif", "1"},
       {"in.VRW", "--tiff16", "f.tif", "1"}},
      "back", [](int on) { return std::string("TAVRIN_DEVELOP_BACK_END_FORMS=") + std::to_string(on) + " "; });
}

// The display's inner world, made at the library's start, written white in one pass leaves
// every file as the two passes leave it (TAVRIN_DEVELOP_WORLD_ONE_PASS=0), and left unerased as
// erased once more (TAVRIN_DEVELOP_WORLDS_UNERASED=0): a develop of a small
// picture (its screennail mostly frame) written as its lines come and rendered whole first, a
// camera DNG and a TIFF.
TEST_F(VekDevelopTool, TheWorldsOnePassLeavesTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 --width 64 --height 48 --out '" + m_Root +
                            "/tiny.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"tiny.VRW", "--quality 90", "a.jpg", "1"},
       {"tiny.VRW", "--quality 90", "b.jpg", "0"},
       {"in.DNG", "", "c.jpg", "1"},
       {"tiny.VRW", "--tiff", "d.tif", "1"}},
      "world", [](int on) { return std::string("TAVRIN_DEVELOP_WORLD_ONE_PASS=") + std::to_string(on) + " "; });
  // And so does leaving the new world unerased (TAVRIN_DEVELOP_WORLDS_UNERASED=0 erases it).
  ExpectTheSameFilesBothWays(
      {{"tiny.VRW", "--quality 90", "e.jpg", "1"},
       {"tiny.VRW", "--quality 90", "f.jpg", "0"},
       {"in.DNG", "", "g.jpg", "1"}},
      "unerased", [](int on) { return std::string("TAVRIN_DEVELOP_WORLDS_UNERASED=") + std::to_string(on) + " "; });
}

// The Lab transform's positions along its axes counted from one chroma value to the next leave
// every file as two divisions for each value leave it (TAVRIN_DEVELOP_COUNTED_POSITIONS=0): the
// maker's default develop written as its lines come and rendered whole first, a camera DNG and a
// TIFF.
TEST_F(VekDevelopTool, TheCountedPositionsLeaveTheFilesAsTheyWere) {
  ExpectTheSameFilesBothWays(
      {{"in.VRW", "--quality 90", "a.jpg", "1"},
       {"in.VRW", "--quality 90", "b.jpg", "0"},
       {"in.DNG", "", "c.jpg", "1"},
       {"in.VRW", "--tiff", "d.tif", "1"}},
      "positions", [](int on) { return std::string("TAVRIN_DEVELOP_COUNTED_POSITIONS=") + std::to_string(on) + " "; });
}

// The L*u*v* conversions with more groups of pixels in flight (where the processor has AVX-512)
// leave every file as eight at a time writes it (TAVRIN_DEVELOP_UCS_GROUPS=0): the maker's
// default develop written as its lines come and rendered whole first, the bilinear one without
// sharpening, a camera DNG and a TIFF; lines of a width that leaves every remainder.
TEST_F(VekDevelopTool, TheUCSGroupsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1202 --height 802 --out '" + m_Root +
                            "/groups.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"groups.VRW", "--quality 90", "a.jpg", "1"},
       {"groups.VRW", "--quality 90", "b.jpg", "0"},
       {"groups.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"groups.VRW", "--tiff", "e.tif", "1"}},
      "groups", [](int on) { return std::string("TAVRIN_DEVELOP_UCS_GROUPS=") + std::to_string(on) + " "; });
}

// The backward L*u*v* conversion handing the back end each line already mapped through the back
// end's byte tables leaves every file as the 48-bit line mapped by the back end writes it
// (TAVRIN_DEVELOP_UCS_TO_BYTES=0): the maker's default develop written as its lines come and
// rendered whole first, the bilinear one without sharpening, a camera DNG, 8- and 16-bit TIFF
// files; lines of a width that leaves every remainder of the conversion's 24 pixels.
TEST_F(VekDevelopTool, TheUCSToBytesLeavesTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1202 --height 802 --out '" + m_Root +
                            "/bytes.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"bytes.VRW", "--quality 90", "a.jpg", "1"},
       {"bytes.VRW", "--quality 90", "b.jpg", "0"},
       {"bytes.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"},
       {"bytes.VRW", "--tiff", "e.tif", "1"},
       {"bytes.VRW", "--tiff16", "f.tif", "1"}},
      "bytes", [](int on) { return std::string("TAVRIN_DEVELOP_UCS_TO_BYTES=") + std::to_string(on) + " "; });
}

// The forward L*u*v* conversion's pixels taken into its lanes and the Lab transform's chroma
// words in and out of its cells' lanes by word permutations (where the processor has AVX-512)
// leave every file as the byte shuffles write it
// (TAVRIN_DEVELOP_UCS_PERMUTES=0): the maker's default develop, the bilinear one without
// sharpening and a TIFF; lines of a width that leaves every remainder of sixteen pixels.
TEST_F(VekDevelopTool, TheUCSPermutesLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1202 --height 802 --out '" + m_Root +
                            "/permutes.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"permutes.VRW", "--quality 90", "a.jpg", "1"},
       {"permutes.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"permutes.VRW", "--tiff", "e.tif", "1"}},
      "permutes", [](int on) { return std::string("TAVRIN_DEVELOP_UCS_PERMUTES=") + std::to_string(on) + " "; });
}

// The DC pair's main stage running its horizontal pass on its own window rows leaves every
// file as the reads through the pass write it (TAVRIN_DEVELOP_DC_PASS_IN_WINDOW=0), and its
// colour filter's groups with no open site walked unmeasured as measured: the maker's
// default develop, whose chain holds the pair, written as its lines come and rendered whole
// first, and a 16-bit TIFF; a width of no whole number of sixteen-pixel groups, and a camera DNG.
TEST_F(VekDevelopTool, TheDCPassInTheWindowLeavesTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 --width 1010 --height 666 --out '" +
                            m_Root + "/dcpair.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"dcpair.VRW", "--quality 90", "a.jpg", "1"},
       {"dcpair.VRW", "--quality 90", "b.jpg", "0"},
       {"dcpair.VRW", "--tiff16", "c.tif", "1"},
       {"in.DNG", "", "d.jpg", "1"}},
      "dcpair", [](int on) { return std::string("TAVRIN_DEVELOP_DC_PASS_IN_WINDOW=") + std::to_string(on) + " "; });
  // And the colour filter passing over groups with no open site unmeasured
  // (TAVRIN_DEVELOP_DC_CLOSED_WALK=0 measures them).
  ExpectTheSameFilesBothWays(
      {{"dcpair.VRW", "--quality 90", "a.jpg", "1"}, {"dcpair.VRW", "--tiff16", "c.tif", "1"}},
      "dcwalk", [](int on) { return std::string("TAVRIN_DEVELOP_DC_CLOSED_WALK=") + std::to_string(on) + " "; });
}

// The JPEG encoder's fast forms (the 4:2:2 chroma reduced as its reader converts the lines,
// the transform and the default quantiser in one step, the scan's MCUs walked by counting) leave every JPEG file as its former
// forms write it (TAVRIN_DEVELOP_JPEG_FORMS=0): the maker's default develop written as its
// lines come and rendered whole first, the bilinear one without sharpening, a camera DNG; and
// so do its AVX-512 forms (TAVRIN_DEVELOP_JPEG_WIDE_FORMS=0).
TEST_F(VekDevelopTool, TheJpegEncodersFastFormsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1000 --height 664 --out '" + m_Root +
                            "/encoded.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"encoded.VRW", "--quality 90", "a.jpg", "1"},
       {"encoded.VRW", "--quality 90", "b.jpg", "0"},
       {"encoded.VRW", "--quality 75 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"}},
      "jpeg", [](int on) { return std::string("TAVRIN_DEVELOP_JPEG_FORMS=") + std::to_string(on) + " "; });
  // The transform, quantiser, zigzag scan and colour conversion in their AVX-512 forms (where
  // the processor has them) against their AVX2 forms alone.
  ExpectTheSameFilesBothWays(
      {{"encoded.VRW", "--quality 90", "a.jpg", "1"},
       {"encoded.VRW", "--quality 75 --param method=0 --param sharp=0", "c.jpg", "1"}},
      "jpegwide", [](int on) { return std::string("TAVRIN_DEVELOP_JPEG_WIDE_FORMS=") + std::to_string(on) + " "; });
}

// The colour stages' AVX-512 forms (the tone stage's mosaic lines by gathers, the colour matrix
// sixteen pixels at a time, the Lab transform's masked chroma stores) leave every file as their
// AVX2 forms write it (TAVRIN_DEVELOP_WIDE_LANES=0; on a processor without AVX-512 both runs take
// the AVX2 forms): the maker's default develop written as its lines come and rendered whole
// first, the bilinear one without sharpening, 16-bit TIFF, a camera DNG.
TEST_F(VekDevelopTool, TheColourStagesWideFormsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --width 1000 --height 664 --out '" + m_Root +
                            "/wide.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"wide.VRW", "--quality 90", "a.jpg", "1"},
       {"wide.VRW", "--quality 90", "b.jpg", "0"},
       {"wide.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"wide.VRW", "--tiff16", "d.tif", "1"},
       {"in.DNG", "", "e.jpg", "1"}},
      "wide", [](int on) { return std::string("TAVRIN_DEVELOP_WIDE_LANES=") + std::to_string(on) + " "; });
}

// The tone stages' entries computed from the straight lines their tables match leave every file
// as the lookups write it (TAVRIN_DEVELOP_AFFINE_TONES=0; on a processor without AVX-512 both
// runs look them up): the maker's default develop of a VRW without its tone curves written as its
// lines come and rendered whole first, the bilinear one without sharpening, 16-bit TIFF, a camera
// DNG and the shared data's real CRW and NEF.
TEST_F(VekDevelopTool, TheComputedToneEntriesLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 --width 1000 --height 664 --out '" +
                            m_Root + "/tone.VRW' >/dev/null 2>&1")
                               .c_str()));
  const char* shared[][2] = {{"raw/crw-canon-eos-d30-real.crw", "shared.crw"},
                             {"raw/nef-nikon-d1-uncompressed-real.nef", "shared.nef"}};
  for (const auto& file : shared) {
    const std::string path = tavrintest::TestDataPath(file[0]);
    TAVRIN_REQUIRE_FILE(path);
    std::filesystem::copy_file(path, m_Root + "/" + file[1]);
  }
  ExpectTheSameFilesBothWays(
      {{"tone.VRW", "--quality 90", "a.jpg", "1"},
       {"tone.VRW", "--quality 90", "b.jpg", "0"},
       {"tone.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"tone.VRW", "--tiff16", "d.tif", "1"},
       {"in.DNG", "", "e.jpg", "1"},
       {"shared.crw", "--quality 90", "f.jpg", "1"},
       {"shared.nef", "--quality 90", "g.jpg", "1"}},
      "tone", [](int on) { return std::string("TAVRIN_DEVELOP_AFFINE_TONES=") + std::to_string(on) + " "; });
}

// Smart sharpening's three stages read as one from their planes leave every file as the stages'
// records through their windows write it (TAVRIN_DEVELOP_SHARP_PLANES=0; on a processor without
// AVX-512 both runs take the records): the maker's default develop of a picture whose width
// leaves a rest after the groups of sixteen, written as its lines come and rendered whole first,
// 16-bit TIFF, a camera DNG.
TEST_F(VekDevelopTool, TheSharpeningPlanesLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 --width 1006 --height 670 --out '" +
                            m_Root + "/planes.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"planes.VRW", "--quality 90", "a.jpg", "1"},
       {"planes.VRW", "--quality 90", "b.jpg", "0"},
       {"planes.VRW", "--tiff16", "c.tif", "1"},
       {"in.DNG", "", "d.jpg", "1"}},
      "planes", [](int on) { return std::string("TAVRIN_DEVELOP_SHARP_PLANES=") + std::to_string(on) + " "; });
}

// The chroma noise reduction's horizontal pass preprocessing each line itself from the
// preprocess stage's window leaves every file as the preprocess's own lines write it
// (TAVRIN_DEVELOP_FUSED_CHROMA=0): the maker's default develop of a VRW whose chain takes the
// chroma stages written as its lines come and rendered whole first, the bilinear one without
// sharpening, 16-bit TIFF, a camera DNG.
TEST_F(VekDevelopTool, TheFusedChromaPreprocessLeavesTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 --width 1000 --height 664 --out '" +
                            m_Root + "/chroma.VRW' >/dev/null 2>&1")
                               .c_str()));
  ExpectTheSameFilesBothWays(
      {{"chroma.VRW", "--quality 90", "a.jpg", "1"},
       {"chroma.VRW", "--quality 90", "b.jpg", "0"},
       {"chroma.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"chroma.VRW", "--tiff16", "d.tif", "1"},
       {"in.DNG", "", "e.jpg", "1"}},
      "fused", [](int on) { return std::string("TAVRIN_DEVELOP_FUSED_CHROMA=") + std::to_string(on) + " "; });
}

// The JPEG encoder reusing the coefficients of a block of one value for the next such block of
// its component (a tiny picture's screennail is mostly its frame) leaves every file as every
// block transformed writes it (TAVRIN_DEVELOP_FLAT_BLOCKS=0): a 64 x 48 picture and a 1000 x 664
// one, the maker's default develop written as its lines come and rendered whole first, the
// bilinear one without sharpening, a camera DNG; and so does its finding of the flat blocks a
// block row at a time (TAVRIN_DEVELOP_FLAT_MASKS=0).
TEST_F(VekDevelopTool, TheFlatBlocksLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  for (const char* size : {"--width 64 --height 48 --out '", "--width 1000 --height 664 --out '"}) {
    const std::string name = size[8] == '6' ? "tiny.VRW" : "flat.VRW";
    ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 " + size + m_Root + "/" + name +
                              "' >/dev/null 2>&1")
                                 .c_str()));
  }
  ExpectTheSameFilesBothWays(
      {{"tiny.VRW", "--quality 90", "a.jpg", "1"},
       {"tiny.VRW", "--quality 90", "b.jpg", "0"},
       {"tiny.VRW", "--quality 75 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"flat.VRW", "--quality 90", "d.jpg", "1"},
       {"flat.VRW", "--quality 90", "e.jpg", "0"},
       {"flat.VRW", "--quality 90 --param method=0 --param sharp=0", "f.jpg", "1"},
       {"in.DNG", "", "g.jpg", "1"}},
      "flat", [](int on) { return std::string("TAVRIN_DEVELOP_FLAT_BLOCKS=") + std::to_string(on) + " "; });
  // The flat blocks of a block row found in one pass and the runs between them transformed in
  // row calls, against each block tested in turn (TAVRIN_DEVELOP_FLAT_MASKS=0).
  ExpectTheSameFilesBothWays(
      {{"tiny.VRW", "--quality 90", "a.jpg", "1"},
       {"flat.VRW", "--quality 90", "d.jpg", "1"},
       {"flat.VRW", "--quality 90", "e.jpg", "0"},
       {"flat.VRW", "--quality 90 --param method=0 --param sharp=0", "f.jpg", "1"},
       {"in.DNG", "", "g.jpg", "1"}},
      "masks", [](int on) { return std::string("TAVRIN_DEVELOP_FLAT_MASKS=") + std::to_string(on) + " "; });
}

// The thumbnail's and the screennail's zooms dividing their sums in double precision leave
// every file (its thumbnail and screennail among its bytes) as integer division writes it
// (TAVRIN_DEVELOP_ALPHA_QUOTIENTS=0): a 1000 x 664 picture (the screennail by the weighted
// reduction, the thumbnail by the box), a 3000 x 2000 one (the screennail's box), written as
// the lines come and rendered whole first, the bilinear develop without sharpening, a camera DNG.
TEST_F(VekDevelopTool, TheAlphaQuotientsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  for (const char* size : {"--width 1000 --height 664 --out '", "--width 3000 --height 2000 --out '"}) {
    const std::string name = size[8] == '1' ? "small.VRW" : "large.VRW";
    ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 " + size + m_Root + "/" + name +
                              "' >/dev/null 2>&1")
                                 .c_str()));
  }
  ExpectTheSameFilesBothWays(
      {{"small.VRW", "--quality 90", "a.jpg", "1"},
       {"small.VRW", "--quality 90", "b.jpg", "0"},
       {"small.VRW", "--quality 75 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"large.VRW", "--quality 90 --param method=0 --param sharp=0", "d.jpg", "1"},
       {"in.DNG", "", "e.jpg", "1"}},
      "quotients", [](int on) { return std::string("TAVRIN_DEVELOP_ALPHA_QUOTIENTS=") + std::to_string(on) + " "; });
}

// The JPEG writer encoding each line from the screennail's run it was written into leaves
// every file as the writer's own band with the line copied into a run writes it
// (TAVRIN_DEVELOP_SHARED_RUNS=0): a 1000 x 664 picture and a 3000 x 2000 one (runs ending
// inside and at an MCU row's end), the maker's default develop and the bilinear one without
// sharpening, a camera DNG. The allocator fills the memory it hands out with other bytes than
// zeros (MALLOC_PERTURB_), so that a run's room left unwritten (its margins, which the
// screennail's zoom reads past the picture's edges) shows in the screennail.
TEST_F(VekDevelopTool, TheSharedRunsLeaveTheFilesAsTheyWere) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  for (const char* size : {"--width 1000 --height 664 --out '", "--width 3000 --height 2000 --out '"}) {
    const std::string name = size[8] == '1' ? "small.VRW" : "large.VRW";
    ASSERT_EQ(0, std::system((generate + " --pattern smooth --drop 0x0400,0x0401 " + size + m_Root + "/" + name +
                              "' >/dev/null 2>&1")
                                 .c_str()));
  }
  ExpectTheSameFilesBothWays(
      {{"small.VRW", "--quality 90", "a.jpg", "1"},
       {"small.VRW", "--quality 75 --param method=0 --param sharp=0", "b.jpg", "1"},
       {"large.VRW", "--quality 90 --param method=0 --param sharp=0", "c.jpg", "1"},
       {"in.DNG", "", "d.jpg", "1"}},
      "shared", [](int on) {
        return std::string("MALLOC_PERTURB_=165 TAVRIN_DEVELOP_SHARED_RUNS=") + std::to_string(on) + " ";
      });
}

class VekDevelopToolStreamedFullSize : public VekDevelopTool {};

// A 6-megapixel VRW, whose screennail's zoom reads all columns but the first and the last:
// written as its lines come, the file of the picture rendered whole first.
TEST_F(VekDevelopToolStreamedFullSize, AScreennailReadingPartOfTheColumnsEqualsTheRenderedOne) {
  const std::string in = m_Root + "/six.VRW";
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                            "/tools/fixtures/make_vrw.py' --pattern smooth --width 3000 --height 2000 --out '" + in +
                            "' >/dev/null 2>&1")
                               .c_str()));
  std::string files[2];
  for (const int streamed : {0, 1}) {
    const std::string out = m_Root + "/six" + std::to_string(streamed) + ".jpg";
    std::string errors;
    ASSERT_EQ(0, Run("--trace '" + in + "' '" + out + "' >/dev/null", &errors, streamed != 0 ? "1" : "0")) << errors;
    EXPECT_EQ(streamed != 0, errors.find("written as its lines come") != std::string::npos) << errors;
    files[streamed] = tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(out));
  }
  ASSERT_GT(files[0].size(), 1000u);
  EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " against " << files[1].size();
}

// Raw files of other makers the tool takes, generated: each develops through its own input (the
// chain's first stage) to a JPEG djpeg decodes. Among them an MEF, whose maker note alone is
// larger than a JPEG's Exif segment, and an MOS whose picture angle is below its raw data's
// rotation.
TEST_F(VekDevelopTool, DevelopsOtherMakersRawFiles) {
  const std::string fixtures = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/";
  const std::string notes = fixtures + "make_makernotes.py'", kodak = fixtures + "make_kodak.py'";
  const struct {
    const char* file;
    const std::string* generator;
    const char* arguments;
    const char* input;  // the first stage's class name, or the start of it
  } cases[] = {
      {"in.X3F", &notes, "x3f --sensor 64x48 --format 6", "VekEISInputBayerX3F"},
      {"in.TIF", &notes, "phaseone --sensor 64x48", "VekEISInputBayerPhaseOne"},
      {"in.RAW", &notes, "panasonic --sensor 64x48 --layout 1 --model DMC-FZ8 --valid 1,2,20,26",
       "VekEISInputBayerPanaRAW"},
      {"in.ORF", &notes, "orf --sensor 64x48", "VekEISInputBayerORF"},
      {"in.MRW", &notes, "mrw --sensor 64x48", "VekEISInputBayerMRW"},
      {"in.RAF", &notes, "raf --sensor 64x40 --bzip2", "VekEISInputBayerRAF"},
      {"in.MEF", &notes, "mef --sensor 64x48", "VekEISInputBayerMEF"},
      {"in.MOS", &notes, "mos --sensor 64x48 --angle 90 --rotation 270", "VekEISInputBayerMOS"},
      {"lossless.MOS", &notes, "mos --sensor 64x48 --lossless", "VekEISInputBayerMOS"},
      {"in.DCR", &kodak, "--model 'KODAK P850 ZOOM DIGITAL CAMERA' --sensor 64x48", "VekEISInputBayerDCR"},
      {"in.KDC", &kodak, "--sensor 64x48", "VekEISInputBayer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = m_Root + "/" + c.file, out = in + ".jpg", trace = in + ".trace";
    const std::string generate = *c.generator + " --out '" + in + "' " + c.arguments;
    ASSERT_EQ(0, std::system((generate + " >/dev/null 2>&1").c_str())) << generate;
    std::string errors;
    EXPECT_EQ(0, Run("--trace '" + in + "' '" + out + "' >'" + trace + "'", &errors)) << errors;
    EXPECT_EQ(0, tavrintest::ReadFileText(trace).find(std::string("ClassName:") + c.input))
        << tavrintest::ReadFileText(trace).substr(0, 200);
    ASSERT_TRUE(fs::exists(out));
    if (tavrintest::HasTool("djpeg")) {
      EXPECT_EQ(0, std::system(("djpeg -pnm '" + out + "' >/dev/null 2>&1").c_str()));
    }
  }
  TAVRIN_REQUIRE_TOOLS("djpeg");
}

// A 16-bit TIFF holds the develop's 16-bit samples, not 8-bit ones widened: each sample lies
// within the 8-bit rounding of the same develop's 8-bit TIFF, and most are none of the 256
// widened levels. With --turn (whose rotation takes 8-bit pixels) it is still written. An ORF
// and a NEF, whose maker notes lose IFD pointers in a TIFF, among them: their first rows too
// lie where the strip tables say (a row read from the wrong place differs between the depths).
TEST_F(VekDevelopTool, SixteenBitTiffHoldsTheDevelopsSixteenBitSamples) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string notes = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_makernotes.py'";
  for (const char* generated : {"in.ORF' orf --sensor 64x48", "in.NEF' nef"}) {
    const std::string generate = notes + " --out '" + m_Root + "/" + generated;
    ASSERT_EQ(0, std::system((generate + " >/dev/null 2>&1").c_str())) << generate;
  }
  // The samples of a TIFF's first image as 16-bit values.
  auto samples = [&](const std::string& tif) {
    const std::string raw = tif + ".rgb";
    EXPECT_EQ(0, std::system(("convert '" + tif + "[0]' -depth 16 'rgb:" + raw + "'").c_str()));
    const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(raw);
    std::vector<int32_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) values[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    return values;
  };
  for (const char* input : {"in.VRW", "in.DNG", "in.ORF", "in.NEF"}) {
    SCOPED_TRACE(input);
    const std::string in = m_Root + "/" + input, wide = in + ".16.tif", narrow = in + ".8.tif";
    std::string errors;
    ASSERT_EQ(0, Run("--tiff16 '" + in + "' '" + wide + "'", &errors)) << errors;
    ASSERT_EQ(0, Run("--tiff '" + in + "' '" + narrow + "'", &errors)) << errors;
    const std::vector<int32_t> sixteen = samples(wide), eight = samples(narrow);
    ASSERT_EQ(sixteen.size(), eight.size());
    ASSERT_FALSE(sixteen.empty());
    int32_t worst = 0;
    size_t between = 0;
    for (size_t i = 0; i < sixteen.size(); ++i) {
      worst = std::max(worst, std::abs(sixteen[i] - eight[i]));
      if (sixteen[i] % 257 != 0) ++between;
    }
    EXPECT_LE(worst, 129);
    EXPECT_GT(between, sixteen.size() / 4);
  }
  std::string errors;
  const std::string in = m_Root + "/in.VRW";
  EXPECT_EQ(0, Run("--tiff16 --turn 90 '" + in + "' '" + m_Root + "/turned.tif'", &errors)) << errors;
  EXPECT_EQ(samples(in + ".16.tif").size(), samples(m_Root + "/turned.tif").size());
}

// Generated CR2 files of the three raw strip layouts (lines, halves, slices) develop through the
// CR2 input (the chain's first stage) to JPEGs djpeg decodes.
TEST_F(VekDevelopTool, DevelopsGeneratedCR2Files) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_canon.py'";
  const struct {
    const char* file;
    const char* arguments;
  } cases[] = {{"halves.CR2", "--sensor 64x48"},
               {"lines.CR2", "--sensor 64x48 --model-id 0x80000174"},
               {"slices.CR2", "--sensor 96x48 --model-id 0x80000190 --slices 2,32"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = m_Root + "/" + c.file, out = in + ".jpg", trace = in + ".trace";
    ASSERT_EQ(0, std::system((generate + " --out '" + in + "' " + c.arguments + " >/dev/null 2>&1").c_str()));
    std::string errors;
    EXPECT_EQ(0, Run("--trace '" + in + "' '" + out + "' >'" + trace + "'", &errors)) << errors;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(0, tavrintest::ReadFileText(trace).find("ClassName:VekEISInputBayerCR2"))
        << tavrintest::ReadFileText(trace);
    if (tavrintest::HasTool("djpeg")) {
      EXPECT_EQ(0, std::system(("djpeg -pnm '" + out + "' >'" + in + ".pnm' 2>/dev/null").c_str()));
    }
  }
  TAVRIN_REQUIRE_TOOLS("djpeg");
}

// JPEG and TIFF files are developed as raw data only when asked: through the develop inputs of
// JPEG and TIFF files (the chain's first stage, the intermediate gradation stage on it), to
// files of the picture's size.
TEST_F(VekDevelopTool, JpegAndTiffFilesDevelopAsRawWhenAsked) {
  TAVRIN_REQUIRE_TOOLS("convert", "cjpeg", "djpeg");
  const std::string ppm = m_Root + "/p.ppm";
  ASSERT_EQ(0, std::system(("convert -seed 3 -size 96x64 plasma:fractal -depth 8 ppm:'" + ppm + "' 2>/dev/null && "
                            "cjpeg -outfile '" + m_Root + "/p.jpg' '" + ppm + "' && convert '" + ppm +
                            "' -depth 8 -compress none '" + m_Root + "/p.tif'")
                               .c_str()));
  for (const auto& [input, first] : {std::pair<const char*, const char*>{"p.jpg", "VekEISInputJpeg4Develop"},
                                     {"p.tif", "VekEISInputTiff4Develop"}}) {
    SCOPED_TRACE(input);
    const std::string out = m_Root + "/out.jpg";
    std::string errors;
    EXPECT_NE(0, Run("'" + m_Root + "/" + input + "' '" + out + "'", &errors));
    EXPECT_NE(std::string::npos, errors.find("neither")) << errors;
    EXPECT_FALSE(fs::exists(out));
    const std::string trace = m_Root + "/trace.txt";
    EXPECT_EQ(0, Run("--trace --jpeg-tiff-as-raw '" + m_Root + "/" + input + "' '" + out + "' >'" + trace + "'", &errors))
        << errors;
    const std::string chain = tavrintest::ReadFileText(trace);
    EXPECT_EQ(0, chain.find(std::string("ClassName:") + first));
    // The intermediate gradation stage sits right on the input.
    const size_t second = chain.find("ClassName:", 1);
    EXPECT_EQ(second, chain.find("ClassName:VekEISFilterInterGrad")) << chain.substr(0, 400);
    EXPECT_EQ(0, std::system(("djpeg -pnm '" + out + "' > '" + m_Root + "/out.pnm'").c_str()));
    EXPECT_EQ(0, tavrintest::ReadFileText(m_Root + "/out.pnm").find("P6\n96 64\n"));
    fs::remove(out);
  }
}

// Honeycomb DNGs of one and two samples a site (a flat field of unequal colours) develop only
// with --honeycomb-dng: the chain runs on the 45-degree grid and back (with --scan-sr the scan
// of the two samples and their conversion to Bayer data; the dual-sample passes after the
// square-grid conversion), the image has the sensor's columns and twice its rows, and it comes
// out flat within one step of the file's precision away from a 4-pixel border.
TEST_F(VekDevelopTool, HoneycombDngsDevelopWhenAllowed) {
  if (std::system("/usr/bin/python3 -c 'import numpy, tifffile' >/dev/null 2>&1") != 0)
    TAVRIN_SKIP_OR_FAIL("python3 with numpy and tifffile (python3-numpy, python3-tifffile) is missing");
  struct Case {
    const char* name;
    const char* samples;
    const char* chain;  // the stages in order, from the input on (the demosaics share one name)
  };
  const Case kCases[] = {
      {"one", "1",
       "VekEISInputBayerDNG VekEISFilterH2S45 VekEISDevelopDemosaicBV16Preprocess VekEISDevelopDemosaicBV16 "
       "VekEISDevelopDCPreprocess VekEISDevelopDC VekEISFilterCromaNRProprocess2 VekEISFilterCromaNRH2 "
       "VekEISFilterCromaNRV2 VekEISFilterS452S VekEISDevelopDCPreprocess VekEISDevelopDC "
       "VekEISDevelopDemosaicBV1xBackEnd"},
      {"two", "2",
       "VekEISInputBayerDNG VekEISFilterH2S45 VekEISFilterScanMax VekEISDevelopSR2Bayer "
       "VekEISDevelopDemosaicBV16Preprocess VekEISDevelopDemosaicBV16 VekEISDevelopDCPreprocess VekEISDevelopDC "
       "VekEISFilterCromaNRProprocess2 VekEISFilterCromaNRH2 VekEISFilterCromaNRV2 VekEISFilterS452S "
       "VekEISFilterS452SSecond VekEISFilterS452SBackEnd VekEISDevelopDCPreprocess VekEISDevelopDC "
       "VekEISDevelopDemosaicBV1xBackEnd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dng = m_Root + "/honeycomb-" + c.name + ".dng";
    ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_dng.py' --out '" + dng + "' --bits 16 --samples " + c.samples +
                              " --white " + (c.samples[0] == '2' ? "4095,4095" : "4095") +
                              " --width 64 --height 48 --cfa-layout 2 --scene flat:1000,2000,1500 >/dev/null 2>&1")
                                 .c_str()));
    const std::string out = m_Root + "/honeycomb.tif", trace = m_Root + "/honeycomb.trace";
    std::string errors;
    EXPECT_NE(0, Run("--tiff16 '" + dng + "' '" + out + "'", &errors));
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(0, Run("--honeycomb-dng --scan-sr --trace --tiff16 --param method=207 --param cnr-level=100 --param "
                     "replicate=50 '" + dng + "' '" + out + "' >'" + trace + "'",
                     &errors))
        << errors;
    // The listed stages in their order (threads, tone and sharpening stages between them).
    const std::string text = tavrintest::ReadFileText(trace);
    std::string chain;
    for (size_t at = text.find("ClassName:"); at != std::string::npos; at = text.find("ClassName:", at + 1)) {
      const size_t end = text.find_first_of(" \n", at);
      const std::string name = text.substr(at + 10, end - at - 10);
      if (std::string(c.chain).find(name) != std::string::npos) chain += (chain.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(c.chain, chain) << text;
    // Flat within one level of an 8-bit picture (the 16-bit samples taken to 8 bits).
    const std::string script = R"(import sys, numpy, tifffile
a = (tifffile.imread(sys.argv[1]).astype(int) + 128) // 257
assert a.shape == (96, 64, 3), a.shape
inner = a[4:-4, 4:-4]
for c in range(3):
    mode = numpy.bincount(a[..., c].ravel()).argmax()
    assert abs(inner[..., c] - mode).max() <= 1, (c, mode, inner[..., c].min(), inner[..., c].max())
)";
    std::ofstream(m_Root + "/flat.py") << script;
    EXPECT_EQ(0, std::system(("/usr/bin/python3 '" + m_Root + "/flat.py' '" + out + "'").c_str()));
    fs::remove(out);
  }
}

// With --test-charts a DNG named "@macbeth.dng" develops the library's generated colour chart
// through the simulated sensor: the chart's size, each of the 24 patches flat, and each
// channel of every patch the same multiple of the chart's X, Y or Z (the simulated sensor is
// described by an identity matrix, unit gains and no black level: the develop stays linear).
// Without the option the same file develops as the small DNG it is.
TEST_F(VekDevelopTool, TestChartsDevelopTheGeneratedChart) {
  if (std::system("/usr/bin/python3 -c 'import numpy, tifffile' >/dev/null 2>&1") != 0)
    TAVRIN_SKIP_OR_FAIL("python3 with numpy and tifffile (python3-numpy, python3-tifffile) is missing");
  const std::string dng = m_Root + "/@macbeth.dng";
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                            "/tools/fixtures/make_dng.py' --out '" + dng + "' --width 64 --height 48 >/dev/null 2>&1")
                               .c_str()));
  const std::string out = m_Root + "/chart.tif", plain = m_Root + "/plain.tif";
  std::string errors;
  ASSERT_EQ(0, Run("--test-charts --tiff16 '" + dng + "' '" + out + "'", &errors)) << errors;
  ASSERT_EQ(0, Run("--tiff16 '" + dng + "' '" + plain + "'", &errors)) << errors;
  // The chart's XYZ (the generator's table), patch by patch, and the layout: margins 44 and
  // 72, patches of 256 with gaps of 40, six a row.
  const std::string script = R"(import sys, numpy, tifffile
xyz = numpy.array([
 [0.03269, 0.028912, 0.018042], [0.113628, 0.10603, 0.077293], [0.053211, 0.056855, 0.102928],
 [0.03012, 0.038692, 0.019944], [0.076972, 0.072651, 0.135081], [0.093203, 0.127325, 0.13323],
 [0.108656, 0.087386, 0.017602], [0.03998, 0.035034, 0.110963], [0.084801, 0.057292, 0.040979],
 [0.025867, 0.019437, 0.043778], [0.098924, 0.130096, 0.033353], [0.137619, 0.128515, 0.025103],
 [0.025066, 0.018565, 0.08941], [0.04321, 0.070235, 0.028367], [0.060119, 0.035237, 0.015493],
 [0.167007, 0.177707, 0.028466], [0.087656, 0.057416, 0.090246], [0.043136, 0.059199, 0.117801],
 [0.25071, 0.264376, 0.284367], [0.165519, 0.173975, 0.188969], [0.101476, 0.106727, 0.116378],
 [0.05754, 0.060505, 0.066021], [0.026156, 0.027589, 0.030514], [0.009495, 0.009997, 0.011371]])
a = tifffile.imread(sys.argv[1]).astype(float)
b = tifffile.imread(sys.argv[2])
print('size', a.shape[1], a.shape[0], b.shape[1], b.shape[0])
ratios = []
for i in range(24):
    x = 44 + (i % 6) * 296 + 32
    y = 72 + (i // 6) * 296 + 32
    p = a[y:y + 192, x:x + 192].reshape(-1, 3)
    print('flat', i, int(p.std(axis=0).max()))
    m = p.mean(axis=0)
    # Channels of at least 2000 only: the written samples come in steps of 257.
    ratios += [m[c] / xyz[i][c] for c in range(3) if m[c] >= 2000]
r = numpy.array(ratios)
print('count', len(r))
print('spread', round(float(numpy.abs(r / numpy.median(r) - 1).max()), 4))
)";
  tavrintest::WriteFileText(m_Root + "/chart.py", script);
  bool ran = false;
  const std::string report =
      tavrintest::CommandOutput("/usr/bin/python3 '" + m_Root + "/chart.py' '" + out + "' '" + plain + "' 2>&1", &ran);
  ASSERT_TRUE(ran);
  ASSERT_NE(std::string::npos, report.find("size 1824 1288 ")) << report;
  EXPECT_EQ(std::string::npos, report.find("size 1824 1288 1824")) << report;  // the plain develop is the DNG's
  for (int i = 0; i < 24; ++i)
    EXPECT_NE(std::string::npos, report.find("flat " + std::to_string(i) + " 0\n")) << report;
  ASSERT_NE(std::string::npos, report.find("count ")) << report;
  EXPECT_GE(std::atoi(report.c_str() + report.find("count ") + 6), 50) << report;
  const size_t spread = report.find("spread ");
  ASSERT_NE(std::string::npos, spread) << report;
  EXPECT_LT(std::atof(report.c_str() + spread + 7), 0.06) << report;
}

// The older formats develop through the older read-and-develop path: a Mamiya strip file by
// its format code and by an extension only the older path knows, a NEF and an ORF when asked;
// the 8-bit TIFF holds the host's developed lines of the same file with the record's defaults.
// --older on a name the older path does not know fails with its reason.
TEST_F(VekDevelopTool, OlderFormatsDevelopThroughTheOlderPath) {
  TAVRIN_REQUIRE_TOOLS("convert", "tiffinfo");
  const std::string python = tavrintest::NumpyPythonPath();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python3 with numpy (Debian package python3-numpy)");
  const std::string fixtures = "'" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/";
  ASSERT_EQ(0, std::system((python + " " + fixtures + "make_older_raw.py' --out '" + m_Root +
                            "/fixed' >/dev/null 2>&1 && " + python + " " + fixtures +
                            "make_older_raw_brands.py' --out '" + m_Root + "/brands' >/dev/null 2>&1 && cp '" +
                            m_Root + "/fixed/mamiya1.tif' '" + m_Root + "/strips.mamiya_raw1'")
                               .c_str()));
  const struct {
    const char* input;
    const char* arguments;
    int32_t code;
  } cases[] = {
      {"fixed/mamiya1.tif", "--older-format 51", VekBRawReadHost::FF_MAMIYA_RAW1},
      {"strips.mamiya_raw1", "", VekBRawReadHost::FF_MAMIYA_RAW1},
      {"brands/nef_packed_ca0.nef", "--older", VekBRawReadHost::FF_NIKON_NEF},
      {"brands/orf_12.orf", "--older", VekBRawReadHost::FF_OLYMPUS_ORF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string in = m_Root + "/" + c.input, out = m_Root + "/older.tif";
    std::string errors;
    ASSERT_EQ(0, Run(std::string(c.arguments) + " --tiff '" + in + "' '" + out + "'", &errors)) << errors;
    EXPECT_EQ("", errors);
    ASSERT_EQ(0, std::system(("tiffinfo -D '" + out + "' >/dev/null 2>&1").c_str()));

    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(in);
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBRawReadHost host;
    VekBRawReadParam param;
    int32_t w = 0, h = 0;
    ASSERT_EQ(0, host.Open(&storage, 0, &param, c.code, &w, &h, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                           nullptr));
    bool ran = false;
    const std::string size = tavrintest::CommandOutput("convert '" + out + "[0]' -format '%w %h' info:", &ran);
    ASSERT_TRUE(ran);
    EXPECT_EQ(std::to_string(w) + " " + std::to_string(h), size);
    // The first image (a thumbnail follows it).
    ASSERT_EQ(0, std::system(("convert '" + out + "[0]' -depth 8 'rgb:" + m_Root + "/older.rgb'").c_str()));
    const std::vector<uint8_t> rgb = tavrintest::ReadFileBytes(m_Root + "/older.rgb");
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
      const auto* line = static_cast<const uint8_t*>(host.ReadLine());
      ASSERT_NE(nullptr, line);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        ASSERT_EQ(p[0], line[x * 4 + 2]) << x << "," << y;
        ASSERT_EQ(p[1], line[x * 4 + 1]) << x << "," << y;
        ASSERT_EQ(p[2], line[x * 4 + 0]) << x << "," << y;
      }
    }
    host.Close();
  }
  std::string errors;
  EXPECT_NE(0, Run("--older '" + m_Root + "/fixed/mamiya2.raw' '" + m_Root + "/none.tif'", &errors));
  EXPECT_FALSE(fs::exists(m_Root + "/none.tif"));
  EXPECT_NE(std::string::npos, errors.find("--older-format")) << errors;
}

// A develop from the command line loads no window system: the library finds its resources
// without it, and the dynamic loader's list of the program's libraries names no Qt.
TEST_F(VekDevelopTool, LoadsNoWindowSystem) {
  bool ok = false;
  const std::string loaded =
      tavrintest::CommandOutput("LD_TRACE_LOADED_OBJECTS=1 '" + std::string(TAVRIN_VEK_DEVELOP) + "'", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(std::string::npos, loaded.find("libc.so")) << loaded;
  for (const char* library : {"libQt", "libX11", "libxcb", "libEGL", "libGL", "libglib", "libicu", "libdbus"})
    EXPECT_EQ(std::string::npos, loaded.find(library)) << library << " in\n" << loaded;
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
      {"--dng in.VRW x.jpg", "must be a .dng file"},
      {"--full-jpeg in.DNG x.jpg", "carrying its full-size JPEG"},
  };
  std::ofstream(m_Root + "/stderr.txt") << "not an image";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' '" + std::string(TAVRIN_VEK_DEVELOP) +
                                "' " + c.arguments + " 2>errors.txt";
    EXPECT_NE(0, std::system(command.c_str()));
    errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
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
    const std::string errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
    for (const char ch : errors) {
      if (ch != '\n') {
        EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "control character in: " << errors;
      }
    }
  }
}

// Ctrl-C or SIGTERM (as from `timeout`), held back by the signal mask until the tool is
// ready for it, cancels the develop: a non-zero exit, "cancelled", no output file, no partial
// file beside it and no work folder left.
TEST_F(VekDevelopTool, ACancelledRunLeavesNoFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
  SCOPED_TRACE(signal);
  const std::string out = m_Root + "/cancelled.jpg";
  const std::string log = m_Root + "/cancel.txt";
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, signal);
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    raise(signal);  // pending until the tool unblocks it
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
  EXPECT_NE(std::string::npos, tavrintest::ReadFileText(log).find("cancelled"));
  EXPECT_FALSE(fs::exists(out));
  for (const auto& entry : fs::recursive_directory_iterator(m_Root)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(std::string::npos, name.find("vek-partial")) << entry.path();
    EXPECT_NE(0u, name.rfind("vek-work-", 0)) << entry.path();
  }
  }
}

// A folder where the output belongs is a failure with its cause, in every output mode, and
// nothing is written: not in the folder, not beside it.
TEST_F(VekDevelopTool, AFolderInTheOutputsPlaceIsAFailure) {
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/in.jpg' --jpeg >/dev/null 2>&1").c_str()));
  const struct {
    const char* mode;
    const char* in;
    const char* out;
    const char* says;
  } cases[] = {
      {"", "in.DNG", "out", "cannot develop in.DNG: cannot write out: a folder is in the way"},
      {"--tiff16", "in.VRW", "out.tif", "cannot develop in.VRW: cannot write out.tif: a folder is in the way"},
      {"--raw-tiff", "in.VRW", "out.tif", "cannot write to out.tif: a folder is in the way"},
      {"--full-jpeg", "in-jpeg.DNG", "out.jpg", "cannot write to out.jpg: a folder is in the way"},
      {"--dng", "in.VRW", "out.dng", "cannot write to out.dng: a folder is in the way"},
      {"--as-shot", "in.VRW", "out.jpg", "cannot develop in.VRW as shot: cannot write out.jpg: a folder is in the way"},
      {"--as-shot", "in.DNG", "out.jpg", "cannot develop in.DNG as shot: cannot write out.jpg: a folder is in the way"},
      {"--rotate 90", "in.jpg", "out.jpg", "cannot turn in.jpg into out.jpg: a folder is in the way"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.in);
    const std::string folder = m_Root + "/" + c.out;
    fs::create_directory(folder);
    std::string errors;
    EXPECT_EQ(1, RunHere(std::string(c.mode) + " " + c.in + " " + c.out, &errors)) << errors;
    EXPECT_NE(std::string::npos, errors.find(c.says)) << errors;
    EXPECT_TRUE(fs::is_empty(folder));
    for (const auto& entry : fs::recursive_directory_iterator(m_Root)) {
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find("vek-partial")) << entry.path();
    }
    fs::remove(folder);
  }
}

// A start without a home folder names that cause, not the free space.
TEST_F(VekDevelopTool, AMissingHomeIsNamed) {
  const std::string command = "HOME=/nonexistent-home-of-the-test XDG_CACHE_HOME= '" +
                              std::string(TAVRIN_VEK_DEVELOP) + "' '" + m_Root + "/in.VRW' '" + m_Root +
                              "/x.jpg' 2>'" + m_Root + "/errors.txt'";
  EXPECT_NE(0, std::system(command.c_str()));
  const std::string errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
  EXPECT_NE(std::string::npos, errors.find("cannot develop " + m_Root + "/in.VRW: the library did not start: the home "
                                           "folder /nonexistent-home-of-the-test cannot be used: no such file or folder"))
      << errors;
  EXPECT_EQ(std::string::npos, errors.find("free space")) << errors;
  EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
}

// A refused permission and a full disk are named in words, not only by a status; the old
// file in the output's place stays whole and nothing is left beside it.
TEST_F(VekDevelopTool, ARefusedPermissionAndAFullDiskAreNamed) {
  // The superuser reads and writes whatever the modes say: the tool then runs as nobody.
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!asUser.empty()) TAVRIN_REQUIRE_TOOLS("setpriv");
  const std::string open = m_Root + "/open";
  fs::create_directories(open + "/home");
  fs::create_directories(open + "/locked");
  fs::copy_file(m_Root + "/in.VRW", open + "/in.VRW");
  fs::copy_file(m_Root + "/in.VRW", open + "/unreadable.VRW");
  fs::permissions(m_Root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(open, fs::perms::all);
  fs::permissions(open + "/home", fs::perms::all);
  fs::permissions(open + "/in.VRW", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(open + "/unreadable.VRW", fs::perms::none);
  fs::permissions(open + "/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  const struct {
    const char* in;
    const char* out;
    const char* says;
  } cases[] = {
      {"unreadable.VRW", "x.jpg", "cannot read OPEN/unreadable.VRW: permission refused"},
      {"in.VRW", "locked/x.jpg", "cannot develop OPEN/in.VRW: cannot write OPEN/locked/x.jpg: permission refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string command = "HOME='" + open + "/home' XDG_CACHE_HOME= " + asUser + "'" +
                                std::string(TAVRIN_VEK_DEVELOP) + "' '" + open + "/" + c.in + "' '" + open + "/" +
                                c.out + "' 2>'" + m_Root + "/errors.txt'";
    EXPECT_NE(0, std::system(command.c_str()));
    std::string says = c.says;
    for (size_t at; (at = says.find("OPEN")) != std::string::npos;) says.replace(at, 4, open);
    const std::string errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
    EXPECT_NE(std::string::npos, errors.find(says)) << errors;
    EXPECT_FALSE(fs::exists(open + "/" + c.out));
  }

  // A volume of 8 KiB, a page of it taken by an older picture: the new one does not fit. The
  // volume is mounted in a namespace of the tool's own and goes with it, so the run reports
  // what it leaves there on its stdout.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    TAVRIN_SKIP_OR_FAIL("no private mount namespace (unshare -rm) to give the tool a full disk");
  const std::string full = m_Root + "/full";
  fs::create_directories(full);
  const std::string script = "mount -t tmpfs -o size=8k tmpfs '" + full + "' && printf old >'" + full +
                             "/full.jpg' && HOME='" + m_Root + "' XDG_CACHE_HOME= '" +
                             std::string(TAVRIN_VEK_DEVELOP) + "' '" + m_Root + "/in.VRW' '" + full +
                             "/full.jpg' 2>'" + m_Root + "/errors.txt'; echo \\$?; ls -A '" + full + "'; cat '" + full +
                             "/full.jpg'";
  const std::string command = "unshare -rm sh -c \"" + script + "\" >'" + m_Root + "/left.txt'";
  ASSERT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ("1\nfull.jpg\nold", tavrintest::ReadFileText(m_Root + "/left.txt"));
  const std::string errors = tavrintest::ReadFileText(m_Root + "/errors.txt");
  EXPECT_NE(std::string::npos, errors.find("cannot develop " + m_Root + "/in.VRW: cannot write " + full +
                                           "/full.jpg: the disk is full (status -10601)"))
      << errors;
}

// Two runs on one account at once both develop, to the bytes of a lone run before them, while
// this test holds the library started in the same cache folder (so each run overlaps a started
// library by construction) and a further work folder of a live process has a page in it; the
// application's cache files in the product's folder survive, the live folders are untouched,
// and no other work folder stays.
TEST_F(VekDevelopTool, TwoRunsAtOnceEqualALoneRun) {
  const std::string product = m_Root + "/xdg/VELMOR Tavrin";
  fs::create_directories(product);
  std::ofstream(product + "/Z41R-0001.cache") << "the application's cache";
  std::string live;
  int16_t error = 0;
  const int liveLock = sysposix::MakeOwnedFolder(product, "vek-work-", &live, &error);
  ASSERT_GE(liveLock, 0);
  std::ofstream(live + "/page") << "a running process's page";
  const std::string tool = "HOME='" + m_Root + "' XDG_CACHE_HOME='" + m_Root + "/xdg' '" +
                           std::string(TAVRIN_VEK_DEVELOP) + "' '" + m_Root + "/in.DNG' '" + m_Root + "/";
  ASSERT_EQ(0, std::system((tool + "lone.jpg' 2>'" + m_Root + "/lone.txt'").c_str())) << tavrintest::ReadFileText(m_Root + "/lone.txt");
  ToolTestLibrary library(m_Root, m_Root + "/xdg");
  ASSERT_TRUE(library.started) << VekEVelmorStartFailure();
  const std::string held = VekEVelmorWorkFolder();
  EXPECT_EQ(product, fs::path(held).parent_path().string());
  std::ofstream(held + "/VM/DefaultTCCBSection0000.vm0") << "this process's page";
  const std::string both = "(" + tool + "a.jpg' 2>'" + m_Root + "/a.txt' & a=$!; " + tool + "b.jpg' 2>'" + m_Root +
                           "/b.txt' & b=$!; wait $a; sa=$?; wait $b; sb=$?; test $sa -eq 0 && test $sb -eq 0)";
  EXPECT_EQ(0, std::system(both.c_str()))
      << tavrintest::ReadFileText(m_Root + "/a.txt") << tavrintest::ReadFileText(m_Root + "/b.txt");
  const std::string lone = tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(m_Root + "/lone.jpg"));
  ASSERT_FALSE(lone.empty());
  EXPECT_TRUE(lone == tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(m_Root + "/a.jpg")));
  EXPECT_TRUE(lone == tavrintest::WithoutWrittenTimes(tavrintest::ReadFileText(m_Root + "/b.jpg")));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(product)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"Z41R-0001.cache", sysposix::NameOf(live), sysposix::NameOf(held)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names);
  EXPECT_EQ("the application's cache", tavrintest::ReadFileText(product + "/Z41R-0001.cache"));
  EXPECT_EQ("a running process's page", tavrintest::ReadFileText(live + "/page"));
  EXPECT_EQ("this process's page", tavrintest::ReadFileText(held + "/VM/DefaultTCCBSection0000.vm0"));
  EXPECT_EQ(0, library.Stop());
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ("the application's cache", tavrintest::ReadFileText(product + "/Z41R-0001.cache"));
  close(liveLock);
}

// What a killed run leaves (its partial output and its work folder) the next run in that
// folder clears.
TEST_F(VekDevelopTool, TheNextRunClearsAKilledRunsLeftovers) {
  const std::string product = m_Root + "/.cache/VELMOR Tavrin";
  fs::create_directories(product);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    std::string path;
    int16_t error = 0;
    if (sysposix::OpenOwnedTempBeside(m_Root + "/w.tif", &path, &error) < 0) _exit(1);
    if (sysposix::MakeOwnedFolder(product, "vek-work-", &path, &error) < 0) _exit(1);
    std::ofstream(path + "/page") << "page";
    _exit(0);  // as SIGKILL: nothing tidied
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto leftovers = [&] {
    int count = 0;
    for (const std::string& folder : {m_Root, product}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("vek-partial") != std::string::npos || name.rfind("vek-work-", 0) == 0) ++count;
      }
    }
    return count;
  };
  ASSERT_EQ(2, leftovers());
  std::string errors;
  EXPECT_EQ(0, Run("--tiff '" + m_Root + "/in.VRW' '" + m_Root + "/w.tif'", &errors)) << errors;
  EXPECT_EQ(0, leftovers());
  EXPECT_TRUE(fs::exists(m_Root + "/w.tif"));
}

}  // namespace

namespace {

// The two gains of the tool's "red R, blue B" line on stderr; false when it has none.
bool ToolAutoGains(const std::string& errors, double* red, double* blue) {
  const size_t at = errors.find("automatic white balance");
  if (at == std::string::npos) return false;
  const size_t r = errors.find("red ", at), b = errors.find("blue ", at);
  if (r == std::string::npos || b == std::string::npos) return false;
  *red = std::atof(errors.c_str() + r + 4);
  *blue = std::atof(errors.c_str() + b + 5);
  return true;
}

}  // namespace

// Each automatic correction develops the maker's VRW and DNG and reports its result; a wrong
// method and a file without a white-balance calculator are failures.
TEST_F(VekDevelopTool, AutomaticCorrectionsDevelopAndReport) {
  const struct {
    const char* arguments;
    const char* input;
    const char* report;
  } cases[] = {
      {"--auto-wb", "in.VRW", "automatic white balance: red "},
      {"--auto-wb-underwater", "in.VRW", "automatic white balance under water: red "},
      {"--auto-exposure avg", "in.VRW", "automatic exposure (avg): "},
      {"--auto-exposure ir0", "in.DNG", "automatic exposure (ir0): "},
      {"--auto-wb --auto-exposure avg --param hot-pixel=3,0.9,0.05,0.5", "in.DNG", "automatic exposure (avg): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string out = m_Root + "/auto.jpg";
    fs::remove(out);
    std::string errors;
    EXPECT_EQ(0, Run(std::string(c.arguments) + " '" + m_Root + "/" + c.input + "' '" + out + "'", &errors)) << errors;
    EXPECT_NE(std::string::npos, errors.find(c.report)) << errors;
    EXPECT_TRUE(fs::exists(out));
    double red = 0, blue = 0;
    if (ToolAutoGains(errors, &red, &blue)) {
      EXPECT_TRUE(red >= 0.1 && red <= 9.9) << red;
      EXPECT_TRUE(blue >= 0.1 && blue <= 9.9) << blue;
    }
    const size_t ev = errors.find(" EV");
    if (ev != std::string::npos) {
      const double value = std::atof(errors.c_str() + errors.rfind(' ', ev - 1) + 1);
      EXPECT_TRUE(value >= -2 && value <= 2) << value;
    }
  }
  std::string errors;
  EXPECT_NE(0, Run("--auto-exposure mean '" + m_Root + "/in.VRW' '" + m_Root + "/x.jpg'", &errors));
  EXPECT_NE(std::string::npos, errors.find("avg or ir0")) << errors;
  // A DNG of another camera without a colour matrix: no calculator, exit 1.
  const std::string bare = m_Root + "/bare.dng";
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                            "/tools/fixtures/make_dng.py' --out '" + bare + "' --little --width 64 --height 48 >/dev/null 2>&1")
                               .c_str()));
  std::string dng = tavrintest::ReadFileText(bare);
  // The colour matrix's entry (tag 50721, signed rationals, little-endian) renamed to an unknown
  // private tag.
  const size_t entry = dng.find(std::string("\x21\xC6\x0A\x00", 4));
  ASSERT_NE(std::string::npos, entry);
  dng[entry + 1] = '\xC5';
  std::ofstream(m_Root + "/nomatrix.dng", std::ios::binary) << dng;
  EXPECT_EQ(0, Run("--auto-wb '" + bare + "' '" + m_Root + "/bare.jpg'", &errors)) << errors;
  EXPECT_EQ(1, WEXITSTATUS(Run("--auto-wb '" + m_Root + "/nomatrix.dng' '" + m_Root + "/nomatrix.jpg'", &errors)))
      << errors;
  EXPECT_NE(std::string::npos, errors.find("no white-balance calculator")) << errors;
  EXPECT_FALSE(fs::exists(m_Root + "/nomatrix.jpg"));
}

// --rotate: the maker's JPEG turned without recompression (djpeg of the result equals djpeg of
// jpegtran's turn) with a new thumbnail; another angle, or a picture the turn would trim, is
// refused in words and writes nothing.
TEST_F(VekDevelopTool, RotatesJpegFilesLosslessly) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "jpegtran", "exiftool");
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/in.jpg' --jpeg >/dev/null 2>&1").c_str()));
  ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/odd.jpg' --jpeg --width 328 --height 240 >/dev/null 2>&1")
                               .c_str()));
  std::string errors;
  const std::string out = m_Root + "/turned.jpg";
  ASSERT_EQ(0, Run("--rotate 270 '" + m_Root + "/in.jpg' '" + out + "'", &errors)) << errors;
  EXPECT_EQ("", errors);
  bool ok = false;
  const std::string ours = tavrintest::CommandOutput("djpeg -pnm '" + out + "' | md5sum", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(tavrintest::CommandOutput("jpegtran -rotate 270 '" + m_Root + "/in.jpg' | djpeg -pnm | md5sum", &ok), ours);
  EXPECT_EQ("480x640\n160x120\n",
            tavrintest::CommandOutput("exiftool -q -s -s -s -ImageSize '" + out + "'; exiftool -q -b -ThumbnailImage '" +
                                          out + "' | exiftool -q -s -s -s -ImageSize -",
                                      &ok));

  const struct {
    const char* arguments;
    const char* reason;
  } refused[] = {{"--rotate 45 in.jpg", "--rotate takes 90, 180 or 270"},
                 {"--rotate 180 odd.jpg", "not a whole number of coding blocks"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments);
    const std::string never = m_Root + "/never.jpg";
    std::string arguments = c.arguments;
    arguments.replace(arguments.rfind(' ') + 1, 0, m_Root + "/");
    EXPECT_NE(0, Run(arguments + " '" + never + "'", &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    EXPECT_FALSE(fs::exists(never));
  }
}

namespace {

// A picture read back from the tool's 8-bit TIFF: width, height and its B, G, R, A bytes (alpha
// 255, as the develop leaves it), the tiled buffers' pixel order.
struct TurnPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* At(int32_t x, int32_t y) const { return &bgra[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The tool's TIFF as ImageMagick reads it: false (with a failure) unless it reads as RGB.
bool TurnReadTiff(const std::string& path, TurnPicture* out) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("convert '" + path + "[0]' -depth 16 ppm:-", &pnm) || pnm.channels != 3) {
    ADD_FAILURE() << "convert cannot read " << path << " as RGB";
    return false;
  }
  out->width = pnm.width;
  out->height = pnm.height;
  out->bgra.resize(size_t(pnm.width) * size_t(pnm.height) * 4);
  for (size_t i = 0; i < size_t(pnm.width) * size_t(pnm.height); ++i) {
    for (size_t k = 0; k < 3; ++k) out->bgra[i * 4 + k] = uint8_t(pnm.samples[i * 3 + 2 - k] / 257);
    out->bgra[i * 4 + 3] = 255;
  }
  return true;
}

// Tiled buffers in a section of their own, for the library's rotation of a read-back picture.
class TurnTiles {
 public:
  explicit TurnTiles(const std::string& folder) {
    m_Ready = m_Manager.Init(1024 * 4096, nullptr, 0, 4096) == 0;
    if (m_Ready)
      m_pSection = static_cast<VekYTccbSection*>(
          m_Manager.Create(0, "Turn", VekZFileSpecify((folder + "/tiles").c_str()), nullptr, 4096 * 4096));
  }
  ~TurnTiles() {
    if (m_Ready) m_Manager.End();
  }
  TurnTiles(const TurnTiles&) = delete;
  TurnTiles& operator=(const TurnTiles&) = delete;

  // The picture as a buffer at the origin (null without a section).
  VekZTccb* Make(const TurnPicture& picture) {
    VekZTccb* t = New();
    if (t == nullptr) return nullptr;
    VekZTccbSequential* w = t->BeginSequentialAccess({0, 0, picture.width, picture.height}, 1);
    for (int32_t y = 0; y < picture.height; ++y) w->SetLine(picture.At(0, y));
    t->EndSequentialAccess(w);
    return t;
  }
  VekZTccb* New() { return m_pSection != nullptr ? m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr) : nullptr; }
  // The rectangle of the buffer as a picture.
  static TurnPicture Read(VekZTccb* t, const VekZRect& r) {
    TurnPicture p;
    p.width = int32_t(r.Width());
    p.height = int32_t(r.Height());
    p.bgra.resize(size_t(p.width) * size_t(p.height) * 4);
    VekZTccbSequential* rd = t->BeginSequentialAccess(r, 0);
    for (int32_t y = 0; y < p.height; ++y) std::memcpy(&p.bgra[size_t(y) * size_t(p.width) * 4], rd->GetLine(), size_t(p.width) * 4);
    t->EndSequentialAccess(rd);
    return p;
  }

 private:
  bool m_Ready = false;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
};

// Where a pixel of a picture turned clockwise by degrees about its middle comes from: the
// tiled rotation's filter square, placed so that the picture's middle lands on the truncated
// middle of the bounding rectangle.
struct TurnGeometry {
  TurnGeometry(int32_t w, int32_t h, double degrees) : cx(w * 0.5), cy(h * 0.5) {
    bool right = false;
    angle = VekFTccbRotate::NormalizeAngle(-degrees, &right);
    const VekZRect S(0, 0, w, h);
    bound = VekFRotate::GetUpdateRect(S, cx, cy, angle);
    point = VekZPoint(int32_t(cx) - bound.left, int32_t(cy) - bound.top);
    F = VekFRotate::GetDiameter(w, h);
  }
  // The source position of output pixel (x, y).
  void Source(int32_t x, int32_t y, double* sx, double* sy) const {
    const double shift = F / 2 - F * 0.5;
    const double dx = x + shift - point.x, dy = y + shift - point.y;
    const double rad = angle * M_PI / 180, co = std::cos(rad), si = std::sin(rad);
    *sx = cx + co * dx - si * dy;
    *sy = cy + si * dx + co * dy;
  }
  double cx, cy, angle = 0;
  VekZRect bound;
  VekZPoint point;
  int32_t F = 0;
};

}  // namespace

// --turn straightens a developed picture: a free angle (clockwise positive) gives the bounding
// rectangle of the turned picture, every pixel what the library's tiled rotation (the rotate
// filter's cubic kernel, white corners) makes of the unturned picture the tool writes, the
// corners white; right angles move the pixels exactly and whole turns change nothing.
TEST_F(VekDevelopTool, TurnsTheDevelopedPictureThroughTheTiledRotation) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/sm.VRW' --pattern smooth --width 128 --height 96 "
                                       ">/dev/null 2>&1")
                               .c_str()));
  std::string errors;
  ASSERT_EQ(0, Run("--tiff '" + m_Root + "/sm.VRW' '" + m_Root + "/plain.tif'", &errors)) << errors;
  TurnPicture plain;
  ASSERT_TRUE(TurnReadTiff(m_Root + "/plain.tif", &plain));
  const int32_t w = plain.width, h = plain.height;
  TurnTiles tiles(m_Root);
  VekZTccb* source = tiles.Make(plain);
  ASSERT_NE(nullptr, source);

  for (const double degrees : {7.0, -30.0}) {
    SCOPED_TRACE(degrees);
    const std::string out = m_Root + "/turned.tif";
    char turn[32];
    std::snprintf(turn, sizeof turn, "%g", degrees);
    ASSERT_EQ(0, Run(std::string("--tiff --turn ") + turn + " '" + m_Root + "/sm.VRW' '" + out + "'", &errors)) << errors;
    EXPECT_EQ("", errors);
    TurnPicture turned;
    ASSERT_TRUE(TurnReadTiff(out, &turned));
    // The bounding rectangle: the turned corner pixels' extent, one more.
    const TurnGeometry g(w, h, degrees);
    const double rad = degrees * M_PI / 180, c = std::fabs(std::cos(rad)), s = std::fabs(std::sin(rad));
    EXPECT_EQ(g.bound.Width(), turned.width);
    EXPECT_EQ(g.bound.Height(), turned.height);
    const double extentX = (w - 1) * c + (h - 1) * s, extentY = (w - 1) * s + (h - 1) * c;
    EXPECT_LE(extentX + 1, turned.width);
    EXPECT_GT(extentX + 3, turned.width);
    EXPECT_LE(extentY + 1, turned.height);
    EXPECT_GT(extentY + 3, turned.height);

    // The library's own turn of the unturned picture.
    VekZTccb* dst = tiles.New();
    const VekZRect D(0, 0, turned.width, turned.height);
    const _VEKZPIXEL32 white{255, 255, 255, 255};
    ASSERT_TRUE(VekFTccbRotate::Rotate(source, nullptr, 0, 0, dst, &D, g.point, g.angle, 2, nullptr, nullptr, nullptr,
                                       &white));
    const TurnPicture want = TurnTiles::Read(dst, D);
    int64_t inside = 0, differing = 0;
    for (int32_t y = 0; y < turned.height; ++y)
      for (int32_t x = 0; x < turned.width; ++x) {
        double sx, sy;
        g.Source(x, y, &sx, &sy);
        // The cubic kernel's 6 x 6 neighbourhood lies inside the picture.
        if (sx < 3 || sy < 3 || sx > w - 4 || sy > h - 4) continue;
        ++inside;
        if (std::memcmp(turned.At(x, y), want.At(x, y), 3) != 0) ++differing;
      }
    EXPECT_GT(inside, int64_t{w} * h / 2);
    EXPECT_EQ(0, differing) << "of " << inside << " pixels inside";
    for (const VekZPoint corner : {VekZPoint(0, 0), VekZPoint(turned.width - 1, 0), VekZPoint(0, turned.height - 1),
                                   VekZPoint(turned.width - 1, turned.height - 1)}) {
      const uint8_t* q = turned.At(corner.x, corner.y);
      EXPECT_EQ(std::vector<uint8_t>({255, 255, 255}), std::vector<uint8_t>(q, q + 3)) << corner.x << ", " << corner.y;
    }
  }

  // Right angles and whole turns: where each pixel of the unturned picture goes.
  const struct {
    const char* turn;
    int quarters;  // clockwise
  } exact[] = {{"90", 1}, {"-270", 1}, {"180", 2}, {"-90", 3}, {"0", 0}, {"720", 0}};
  for (const auto& c : exact) {
    SCOPED_TRACE(c.turn);
    const std::string out = m_Root + "/exact.tif";
    ASSERT_EQ(0, Run(std::string("--tiff --turn ") + c.turn + " '" + m_Root + "/sm.VRW' '" + out + "'", &errors))
        << errors;
    TurnPicture turned;
    ASSERT_TRUE(TurnReadTiff(out, &turned));
    const bool across = c.quarters % 2 == 1;
    ASSERT_EQ(across ? h : w, turned.width);
    ASSERT_EQ(across ? w : h, turned.height);
    int64_t differing = 0;
    for (int32_t y = 0; y < turned.height; ++y)
      for (int32_t x = 0; x < turned.width; ++x) {
        // Output (x, y) of a clockwise quarter turn shows (y, h - 1 - x).
        const int32_t sx = c.quarters == 0 ? x : c.quarters == 1 ? y : c.quarters == 2 ? w - 1 - x : w - 1 - y;
        const int32_t sy = c.quarters == 0 ? y : c.quarters == 1 ? h - 1 - x : c.quarters == 2 ? h - 1 - y : x;
        if (std::memcmp(turned.At(x, y), plain.At(sx, sy), 3) != 0) ++differing;
      }
    EXPECT_EQ(0, differing);
  }
}

// ImageMagick's -rotate of the unturned picture (clockwise too), each of our pixels against
// where its source lands there: within 30 dB inside the turned frame (a rough bound: another
// kernel).
TEST_F(VekDevelopTool, TurnedPictureMatchesImageMagicksRotation) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  ASSERT_EQ(0, std::system((generate + " --out '" + m_Root + "/sm.VRW' --pattern smooth --width 128 --height 96 "
                                       ">/dev/null 2>&1")
                               .c_str()));
  std::string errors;
  ASSERT_EQ(0, Run("--tiff '" + m_Root + "/sm.VRW' '" + m_Root + "/plain.tif'", &errors)) << errors;
  TurnPicture plain;
  ASSERT_TRUE(TurnReadTiff(m_Root + "/plain.tif", &plain));
  for (const double degrees : {7.0, -30.0}) {
    SCOPED_TRACE(degrees);
    char turn[32];
    std::snprintf(turn, sizeof turn, "%g", degrees);
    const std::string out = m_Root + "/turned.tif";
    ASSERT_EQ(0, Run(std::string("--tiff --turn ") + turn + " '" + m_Root + "/sm.VRW' '" + out + "'", &errors)) << errors;
    TurnPicture turned;
    ASSERT_TRUE(TurnReadTiff(out, &turned));
    tavrintest::Pnm16 magick;
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("convert '" + m_Root + "/plain.tif[0]' -background white -rotate " +
                                                     turn + " -depth 16 ppm:-",
                                                 &magick));
    ASSERT_EQ(3, magick.channels);
    // ImageMagick turns about the picture's middle onto the middle of its bounding rectangle,
    // pixel centres at i + 0.5: where each of our pixels' source lands there, read bilinearly.
    const TurnGeometry g(plain.width, plain.height, degrees);
    const double rad = degrees * M_PI / 180, co = std::cos(rad), si = std::sin(rad);
    auto sample = [&magick](int32_t x, int32_t y, int k) {
      x = std::clamp(x, 0, magick.width - 1);
      y = std::clamp(y, 0, magick.height - 1);
      return magick.samples[(size_t(y) * size_t(magick.width) + size_t(x)) * 3 + size_t(k)] / 257.0;
    };
    double sum = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < turned.height; ++y)
      for (int32_t x = 0; x < turned.width; ++x) {
        double sx, sy;
        g.Source(x, y, &sx, &sy);
        if (sx < 4 || sy < 4 || sx > plain.width - 5 || sy > plain.height - 5) continue;
        const double ex = sx + 0.5 - plain.width * 0.5, ey = sy + 0.5 - plain.height * 0.5;
        const double mx = magick.width * 0.5 + co * ex - si * ey - 0.5;
        const double my = magick.height * 0.5 + si * ex + co * ey - 0.5;
        const int32_t x0 = int32_t(std::floor(mx)), y0 = int32_t(std::floor(my));
        const double fx = mx - x0, fy = my - y0;
        for (int k = 0; k < 3; ++k) {
          const double want = (1 - fy) * ((1 - fx) * sample(x0, y0, k) + fx * sample(x0 + 1, y0, k)) +
                              fy * ((1 - fx) * sample(x0, y0 + 1, k) + fx * sample(x0 + 1, y0 + 1, k));
          const double d = turned.At(x, y)[2 - k] - want;
          sum += d * d;
        }
        ++count;
      }
    ASSERT_GT(count, int64_t{plain.width} * plain.height / 2);
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / (3.0 * double(count)), 1e-9));
    EXPECT_GE(psnr, 30.0);
    std::printf("turn %g: PSNR %.1f dB against convert -rotate over %lld pixels\n", degrees, psnr,
                static_cast<long long>(count));
  }
}

// A turn that is no finite number, or one without its value, exits with 2 and the usage; a turn
// beside a tool that develops nothing is refused too. Nothing is written.
TEST_F(VekDevelopTool, TurnsThatAreNoNumbersAreRefused) {
  const struct {
    const char* arguments;
    const char* says;
  } cases[] = {
      {"--turn abc in.VRW x.jpg", "--turn takes a number of degrees"},
      {"--turn 7deg in.VRW x.jpg", "--turn takes a number of degrees"},
      {"--turn '' in.VRW x.jpg", "--turn takes a number of degrees"},
      {"--turn nan in.VRW x.jpg", "--turn takes a number of degrees"},
      {"--turn -inf in.VRW x.jpg", "--turn takes a number of degrees"},
      {"--turn 1e999 in.VRW x.jpg", "--turn takes a number of degrees"},
      {"in.VRW x.jpg --turn", "usage"},
      {"--turn 7 --raw-tiff in.VRW x.jpg", "not with --rotate, --raw-tiff, --full-jpeg or --dng"},
      {"--turn 7 --dng in.VRW x.dng", "not with --rotate, --raw-tiff, --full-jpeg or --dng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    EXPECT_EQ(2, RunHere(c.arguments, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.says)) << errors;
    EXPECT_NE(std::string::npos, errors.find("usage: vek-develop")) << errors;
    EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
  }
}

namespace {

// How blocky the loss of a simulated compression is along one direction: the mean step of
// the error (simulated minus plain, per channel) between neighbours, for each of the eight
// positions of the step in the grid (position 7: across a block edge, between x = 8k - 1 and
// 8k of the picture).
std::vector<double> JpegSimulationSteps(const TurnPicture& plain, const TurnPicture& simulated, bool acrossColumns) {
  std::vector<double> sum(8, 0.0), count(8, 0.0);
  for (int32_t y = 0; y + (acrossColumns ? 0 : 1) < plain.height; ++y)
    for (int32_t x = 0; x + (acrossColumns ? 1 : 0) < plain.width; ++x) {
      const int32_t nx = acrossColumns ? x + 1 : x, ny = acrossColumns ? y : y + 1;
      for (int k = 0; k < 3; ++k) {
        const int e0 = int(simulated.At(x, y)[k]) - int(plain.At(x, y)[k]);
        const int e1 = int(simulated.At(nx, ny)[k]) - int(plain.At(nx, ny)[k]);
        sum[size_t((acrossColumns ? x : y) % 8)] += std::abs(e1 - e0);
        count[size_t((acrossColumns ? x : y) % 8)] += 1;
      }
    }
  for (size_t i = 0; i < 8; ++i) sum[i] /= std::max(count[i], 1.0);
  return sum;
}

}  // namespace

// --jpeg-simulation puts the develop manager's JPEG-simulation stage at the end of the chain
// (before the closing Nop) for each kind of develop the tool has: the maker's VRW and DNG and
// another camera's raw file. The picture changes, and the loss steps at the 8 x 8 block edges
// of the picture's own grid, across columns and across rows.
TEST_F(VekDevelopTool, JpegSimulationEndsTheDevelopChain) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string vrw = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  const std::string others =
      "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_makernotes.py'";
  ASSERT_EQ(0, std::system((vrw + " --out '" + m_Root + "/sm.VRW' --pattern smooth --width 128 --height 96 "
                                  ">/dev/null 2>&1")
                               .c_str()));
  ASSERT_EQ(0, std::system((others + " --out '" + m_Root + "/in.X3F' x3f --sensor 64x48 --format 6 >/dev/null 2>&1")
                               .c_str()));
  const struct {
    const char* input;
    bool blocks;  // the X3F fixture's tiny picture is too busy for the edges to stand out
  } cases[] = {{"sm.VRW", true}, {"in.DNG", true}, {"in.X3F", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string in = m_Root + "/" + c.input;
    std::string errors;
    ASSERT_EQ(0, Run("--trace --tiff '" + in + "' '" + m_Root + "/plain.tif' >'" + m_Root + "/plain.txt'", &errors))
        << errors;
    ASSERT_EQ(0, Run("--trace --tiff --jpeg-simulation 28,20 '" + in + "' '" + m_Root + "/sim.tif' >'" + m_Root +
                         "/sim.txt'",
                     &errors))
        << errors;
    EXPECT_EQ("", errors);
    const std::string plainTrace = tavrintest::ReadFileText(m_Root + "/plain.txt");
    const std::string trace = tavrintest::ReadFileText(m_Root + "/sim.txt");
    EXPECT_EQ(std::string::npos, plainTrace.find("VekEISFilterJPEG")) << plainTrace;
    const size_t stage = trace.find("ClassName:VekEISFilterJPEG ClassID:3820\n");
    ASSERT_NE(std::string::npos, stage) << trace;
    EXPECT_EQ(trace.size(), trace.find("ClassName:VekEISFilterNop ClassID:3615\n", stage) + 39) << trace;

    TurnPicture plain, simulated;
    ASSERT_TRUE(TurnReadTiff(m_Root + "/plain.tif", &plain));
    ASSERT_TRUE(TurnReadTiff(m_Root + "/sim.tif", &simulated));
    ASSERT_EQ(plain.width, simulated.width);
    ASSERT_EQ(plain.height, simulated.height);
    int64_t differing = 0;
    for (int32_t y = 0; y < plain.height; ++y)
      for (int32_t x = 0; x < plain.width; ++x) differing += std::memcmp(plain.At(x, y), simulated.At(x, y), 3) != 0;
    EXPECT_GT(differing, int64_t{plain.width} * plain.height / 2);
    if (!c.blocks) continue;
    for (const bool columns : {true, false}) {
      SCOPED_TRACE(columns ? "across columns" : "across rows");
      const std::vector<double> steps = JpegSimulationSteps(plain, simulated, columns);
      double inside = 0;
      for (size_t i = 0; i < 7; ++i) inside += steps[i] / 7;
      for (size_t i = 0; i < 7; ++i) EXPECT_GT(steps[7], steps[i]) << "position " << i;
      EXPECT_GT(steps[7], 1.25 * inside);
    }
  }
}

// The tool's simulated picture is what the develop manager gives when it is set directly (the
// maker's facade developing again through the open manager, the grid at the picture's
// corner), and lies close to libjpeg's compression of the plain picture at the same quality and
// sampling (cjpeg | djpeg, the chroma upsampled plainly as the stage does with centred chroma):
// far closer than to the plain picture.
TEST_F(VekDevelopTool, JpegSimulationEqualsTheManagersAndLibjpegs) {
  TAVRIN_REQUIRE_TOOLS("convert", "cjpeg", "djpeg");
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_vrw.py'";
  const std::string in = m_Root + "/sm.VRW";
  ASSERT_EQ(0, std::system((generate + " --out '" + in + "' --pattern smooth --width 128 --height 96 >/dev/null 2>&1")
                               .c_str()));
  std::string errors;
  ASSERT_EQ(0, Run("--tiff '" + in + "' '" + m_Root + "/plain.tif'", &errors)) << errors;
  ASSERT_EQ(0, Run("--tiff --jpeg-simulation 28,20 '" + in + "' '" + m_Root + "/sim.tif'", &errors)) << errors;
  TurnPicture plain, simulated;
  ASSERT_TRUE(TurnReadTiff(m_Root + "/plain.tif", &plain));
  ASSERT_TRUE(TurnReadTiff(m_Root + "/sim.tif", &simulated));

  {
    ToolTestLibrary library(m_Root, m_Root + "/xdg");
    ASSERT_TRUE(library.started) << VekEVelmorStartFailure();
    VekYPathSpecA path;
    ASSERT_EQ(0, path.Set(in.c_str()));
    const VekEVelmorDevelopParameter settings;
    VekZObjContainer<VekEDevelopISManager> manager;
    std::unique_ptr<VekEImageServerTccb> first(VekEVelmor::ReadVRW2(
        &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, &manager, nullptr));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, manager.PeekContents());
    VekZObjContainer<VekEImageServer> chain;
    ASSERT_EQ(0, manager.PeekContents()->GetIS(&chain, 0));
    const VekZRect valid(chain.PeekContents()->GetImageValidRect());
    const _VEKZPOINT corner{valid.left, valid.top};
    ASSERT_EQ(0, manager.PeekContents()->SetSimulationJPEG(28, 20, 2, &corner));
    std::unique_ptr<VekEImageServerTccb> again(
        VekEVelmor::ReadVRW2IsMan(&manager, &settings, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
    ASSERT_NE(nullptr, again);
    const VekZRect r(again->GetImageValidRect());
    ASSERT_EQ(simulated.width, r.Width());
    ASSERT_EQ(simulated.height, r.Height());
    const TurnPicture direct = TurnTiles::Read(again->GetTccb(), r);
    const TurnPicture before = TurnTiles::Read(first->GetTccb(), VekZRect(first->GetImageValidRect()));
    int64_t differing = 0, unchanged = 0;
    for (int32_t y = 0; y < r.Height(); ++y)
      for (int32_t x = 0; x < r.Width(); ++x) {
        differing += std::memcmp(direct.At(x, y), simulated.At(x, y), 3) != 0;
        unchanged += std::memcmp(before.At(x, y), plain.At(x, y), 3) == 0;
      }
    EXPECT_EQ(0, differing);
    // The plain develop in this process is the tool's too.
    EXPECT_EQ(int64_t{r.Width()} * r.Height(), unchanged);
  }

  ASSERT_EQ(0, std::system(("convert '" + m_Root + "/plain.tif[0]' -depth 8 '" + m_Root + "/plain.ppm'").c_str()));
  const struct {
    const char* simulation;
    const char* sample;
    int quality;
  } layouts[] = {{"28,20,1", "2x2", 20}, {"29,50,1", "2x1", 50}, {"30,75,1", "1x1", 75}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.simulation);
    ASSERT_EQ(0, Run("--tiff --jpeg-simulation " + std::string(l.simulation) + " '" + in + "' '" + m_Root +
                         "/layout.tif'",
                     &errors))
        << errors;
    TurnPicture ours;
    ASSERT_TRUE(TurnReadTiff(m_Root + "/layout.tif", &ours));
    tavrintest::Pnm16 theirs;
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("cjpeg -quality " + std::to_string(l.quality) + " -sample " +
                                                     l.sample + " '" + m_Root +
                                                     "/plain.ppm' 2>/dev/null | djpeg -nosmooth -pnm | convert ppm:- -depth 16 ppm:-",
                                                 &theirs));
    ASSERT_EQ(plain.width, theirs.width);
    ASSERT_EQ(plain.height, theirs.height);
    double toLibjpeg = 0, toPlain = 0;
    for (int32_t y = 0; y < plain.height; ++y)
      for (int32_t x = 0; x < plain.width; ++x)
        for (int k = 0; k < 3; ++k) {
          const double v = ours.At(x, y)[2 - k];
          const double d = v - theirs.samples[(size_t(y) * size_t(plain.width) + size_t(x)) * 3 + size_t(k)] / 257.0;
          const double p = v - plain.At(x, y)[2 - k];
          toLibjpeg += d * d;
          toPlain += p * p;
        }
    const double n = 3.0 * plain.width * plain.height;
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(toLibjpeg / n, 1e-9));
    const double plainPsnr = 10 * std::log10(255.0 * 255.0 / std::max(toPlain / n, 1e-9));
    EXPECT_GE(psnr, 40.0);
    EXPECT_GE(psnr, plainPsnr + 5.0);
    std::printf("%s: PSNR %.1f dB against cjpeg | djpeg, %.1f dB against the plain develop\n", l.simulation, psnr,
                plainPsnr);
  }
}

// Values outside the stage's layouts, qualities and positionings, and the simulation beside
// the conversions or the older path (which has no develop chain), exit with 2 and the usage;
// a develop whose chain does not end in 8-bit pixels at full size with 1. Nothing is written.
TEST_F(VekDevelopTool, JpegSimulationRefusesWhatItCannotShow) {
  std::ofstream(m_Root + "/x.kyocera_raw0", std::ios::binary) << tavrintest::ReadFileText(m_Root + "/in.VRW");
  const struct {
    const char* arguments;
    int status;
    const char* says;
  } cases[] = {
      {"--jpeg-simulation 27,20 in.VRW x.jpg", 2, "not \"27,20\""},
      {"--jpeg-simulation 31,20 in.VRW x.jpg", 2, "not \"31,20\""},
      {"--jpeg-simulation 28,101 in.VRW x.jpg", 2, "QUALITY 0 to 100"},
      {"--jpeg-simulation 28,-1 in.VRW x.jpg", 2, "not \"28,-1\""},
      {"--jpeg-simulation 28,20,0 in.VRW x.jpg", 2, "POSITIONING 1 or 2"},
      {"--jpeg-simulation 28,20,3 in.VRW x.jpg", 2, "not \"28,20,3\""},
      {"--jpeg-simulation 28 in.VRW x.jpg", 2, "FORMAT,QUALITY[,POSITIONING]"},
      {"--jpeg-simulation 28,20,2,0 in.VRW x.jpg", 2, "not \"28,20,2,0\""},
      {"--jpeg-simulation 28,,2 in.VRW x.jpg", 2, "not \"28,,2\""},
      {"--jpeg-simulation ' 28,20' in.VRW x.jpg", 2, "not \" 28,20\""},
      {"--jpeg-simulation 28,20x in.VRW x.jpg", 2, "not \"28,20x\""},
      {"--jpeg-simulation 28,4294967316 in.VRW x.jpg", 2, "not \"28,4294967316\""},
      {"in.VRW x.jpg --jpeg-simulation", 2, "usage"},
      {"--jpeg-simulation 28,20 --raw-tiff in.VRW x.jpg", 2, "not with --rotate, --raw-tiff, --full-jpeg or --dng"},
      {"--jpeg-simulation 28,20 --dng in.VRW x.jpg", 2, "not with --rotate, --raw-tiff, --full-jpeg or --dng"},
      {"--jpeg-simulation 28,20 --older in.VRW x.jpg", 2, "the older path"},
      {"--jpeg-simulation 28,20 x.kyocera_raw0 x.jpg", 2, "the older path"},
      {"--jpeg-simulation 28,20 --param reduce=2 in.VRW x.jpg", 1, "not end in 8-bit pixels at full size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    EXPECT_EQ(c.status, RunHere(c.arguments, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.says)) << errors;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, errors.find("usage: vek-develop")) << errors;
    }
    EXPECT_FALSE(fs::exists(m_Root + "/x.jpg"));
  }
}

// The automatic red/blue shift search develops a 2048 x 1536 VRW on a tile it chooses and on a
// given rectangle and reports factors within -1 .. 1; a rectangle outside the picture's valid
// area and a malformed one exit with 2 and leave no output.
// A full-size picture: left out of the sanitizer passes.
class VekDevelopToolFullSize : public VekDevelopTool {};

TEST_F(VekDevelopToolFullSize, AutomaticRedBlueShiftDevelopsAndReports) {
  const std::string in = m_Root + "/big.VRW";
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                            "/tools/fixtures/make_vrw.py' --out '" + in + "' --width 2048 --height 1536 >/dev/null 2>&1")
                               .c_str()));
  // The picture the plain develop makes of it (the valid area of the 2048 x 1536 frame).
  std::string plainHeader;
  if (tavrintest::HasTool("djpeg")) {
    std::string errors;
    ASSERT_EQ(0, Run("'" + in + "' '" + m_Root + "/plain.jpg'", &errors)) << errors;
    bool ran = false;
    plainHeader = tavrintest::CommandOutput("djpeg -pnm '" + m_Root + "/plain.jpg' | head -n 2", &ran);
    ASSERT_NE(std::string::npos, plainHeader.find("P6\n20")) << plainHeader;
  }
  for (const char* arguments : {"--auto-rb", "--auto-rb-rect 128,128,128,128"}) {
    SCOPED_TRACE(arguments);
    const std::string out = m_Root + "/rb.jpg";
    fs::remove(out);
    std::string errors;
    EXPECT_EQ(0, Run(std::string(arguments) + " '" + in + "' '" + out + "'", &errors)) << errors;
    const size_t at = errors.find("automatic red/blue shift: red ");
    ASSERT_NE(std::string::npos, at) << errors;
    double red = 9, blue = 9;
    ASSERT_EQ(2, std::sscanf(errors.c_str() + at, "automatic red/blue shift: red %lf, blue %lf", &red, &blue));
    EXPECT_TRUE(red >= -1 && red <= 1) << red;
    EXPECT_TRUE(blue >= -1 && blue <= 1) << blue;
    ASSERT_TRUE(fs::exists(out));
    if (tavrintest::HasTool("djpeg")) {
      bool ran = false;
      EXPECT_EQ(plainHeader, tavrintest::CommandOutput("djpeg -pnm '" + out + "' | head -n 2", &ran));
    }
  }
  const struct {
    const char* rect;
    const char* says;
  } refused[] = {
      {"2000,100,128,128", "not inside the picture's valid area"},
      {"100,1500,64,64", "not inside the picture's valid area"},
      {"1,2,3", "takes X,Y,W,H"},
      {"1,2,0,4", "takes X,Y,W,H"},
      {"-1,2,3,4", "takes X,Y,W,H"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.rect);
    const std::string out = m_Root + "/refused.jpg";
    std::string errors;
    const int status = Run(std::string("--auto-rb-rect ") + r.rect + " '" + in + "' '" + out + "'", &errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << errors;
    EXPECT_NE(std::string::npos, errors.find(r.says)) << errors;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A 16-bit TIFF of a DNG of no camera the library knows is written from the develop chain as its
// lines come; a DNG whose mosaic is cut short (the file ends a third, half or nine tenths of the
// way into its samples) is the develop's failure in words, exit 1, and leaves neither the output
// nor an unfinished file beside it; the whole DNG is written, with its thumbnail.
TEST_F(VekDevelopTool, SixteenBitTiffOfACutDngIsTheDevelopsFailure) {
  TAVRIN_REQUIRE_TOOLS("tiffinfo");
  const int32_t w = 96, h = 64;
  std::vector<uint16_t> samples(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % 4096);
  const std::vector<uint8_t> dng = SyntheticBayerDng(samples, w, h);
  const std::string whole = m_Root + "/whole.dng", out = m_Root + "/out/whole.tif";
  std::filesystem::create_directories(m_Root + "/out");
  tavrintest::WriteFileBytes(whole, dng);
  std::string errors;
  ASSERT_EQ(0, Run("--tiff16 '" + whole + "' '" + out + "'", &errors)) << errors;
  bool ran = false;
  const std::string info = tavrintest::CommandOutput("tiffinfo '" + out + "' 2>&1", &ran);
  EXPECT_TRUE(ran) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: 96 Image Length: 64")) << info;
  EXPECT_NE(std::string::npos, info.find("Image Width: 160 Image Length: 120")) << info;
  const size_t samplesBytes = samples.size() * 2;
  ASSERT_GT(dng.size(), samplesBytes);
  for (const double part : {1.0 / 3, 0.5, 0.9}) {
    SCOPED_TRACE(part);
    const size_t keep = dng.size() - samplesBytes + static_cast<size_t>(samplesBytes * part);
    const std::string cut = m_Root + "/cut.dng", cutOut = m_Root + "/out/cut.tif";
    tavrintest::WriteFileBytes(cut, std::vector<uint8_t>(dng.begin(), dng.begin() + static_cast<std::ptrdiff_t>(keep)));
    EXPECT_EQ(1, WEXITSTATUS(Run("--tiff16 '" + cut + "' '" + cutOut + "'", &errors)));
    EXPECT_NE(std::string::npos, errors.find("cannot develop " + cut + ": its image data could not be read or developed"))
        << errors;
    EXPECT_FALSE(std::filesystem::exists(cutOut));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_Root + "/out")) left.push_back(entry.path().filename());
    EXPECT_EQ(std::vector<std::string>({"whole.tif"}), left);
  }
}

// A JPEG of a DNG of no camera the library knows is written from the develop chain as its lines
// come; one whose mosaic is cut short part way is the develop's failure in words, exit 1, and
// leaves neither the output nor an unfinished file beside it; the whole one is a JPEG djpeg reads.
TEST_F(VekDevelopTool, JpegOfACutDngIsTheDevelopsFailure) {
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const int32_t w = 96, h = 64;
  std::vector<uint16_t> samples(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % 4096);
  const std::vector<uint8_t> dng = SyntheticBayerDng(samples, w, h);
  const std::string whole = m_Root + "/whole.dng", out = m_Root + "/out/whole.jpg";
  std::filesystem::create_directories(m_Root + "/out");
  tavrintest::WriteFileBytes(whole, dng);
  std::string errors;
  ASSERT_EQ(0, Run("'" + whole + "' '" + out + "'", &errors)) << errors;
  bool ran = false;
  const std::string decoded = tavrintest::CommandOutput("djpeg -ppm '" + out + "' 2>&1 | head -c 9", &ran);
  EXPECT_TRUE(ran) << decoded;
  EXPECT_EQ("P6\n96 64\n", decoded);
  const size_t samplesBytes = samples.size() * 2;
  ASSERT_GT(dng.size(), samplesBytes);
  for (const double part : {1.0 / 3, 0.9}) {
    SCOPED_TRACE(part);
    const size_t keep = dng.size() - samplesBytes + static_cast<size_t>(samplesBytes * part);
    const std::string cut = m_Root + "/cut.dng", cutOut = m_Root + "/out/cut.jpg";
    tavrintest::WriteFileBytes(cut, std::vector<uint8_t>(dng.begin(), dng.begin() + static_cast<std::ptrdiff_t>(keep)));
    EXPECT_EQ(1, WEXITSTATUS(Run("'" + cut + "' '" + cutOut + "'", &errors)));
    EXPECT_NE(std::string::npos, errors.find("cannot develop " + cut + ": its image data could not be read or developed"))
        << errors;
    EXPECT_FALSE(std::filesystem::exists(cutOut));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_Root + "/out")) left.push_back(entry.path().filename());
    EXPECT_EQ(std::vector<std::string>({"whole.jpg"}), left);
  }
}
