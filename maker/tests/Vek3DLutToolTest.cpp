// The 3D colour mapping end to end: vek-3dlut bakes control colours or a transform data file
// into a lattice store, vek-develop registers it (--3d-lut) and maps a develop's colours through
// it by its identifier (--param 3d-id); refusals of both tools are failures in words.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PosixStandIn.h"
#include "TestFiles.h"
#include "TestSkip.h"

namespace fs = std::filesystem;

namespace {

// Fourteen source colours in general position around the whole 0 .. 255 cube, R G B.
const double kLutSources[14][3] = {
    {-20, -15, -10}, {275, -12, -18}, {-14, 280, -9},   {-11, -16, 277},  {270, 271, -13}, {268, -17, 272},
    {-19, 266, 274}, {279, 273, 269}, {128.5, 60.25, 190}, {30, 140.125, 90}, {210, 180, 35.5}, {90, 220, 240},
    {160, 20, 110},  {60.75, 95, 15}};

// The pairs text mapping every source colour through f.
template <typename F>
std::string LutPairs(F f) {
  std::string text = "# R G B -> R' G' B'\n";
  for (const auto& s : kLutSources) {
    double d[3];
    f(s, d);
    char line[200];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g, %.17g %.17g %.17g\n", s[0], s[1], s[2], d[0], d[1], d[2]);
    text += line;
  }
  return text;
}

class Vek3DLutTool : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    char pattern[] = "/tmp/tavrin-vek-3dlut-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  std::string At(const std::string& name) const { return m_Root + "/" + name; }

  // A program's exit status; its stdout and stderr.
  int Run(const char* program, const std::string& arguments, std::string* out, std::string* errors) {
    const std::string command = "HOME='" + m_Root + "' XDG_CACHE_HOME= '" + std::string(program) + "' " + arguments +
                                " >'" + At("stdout.txt") + "' 2>'" + At("stderr.txt") + "' </dev/null";
    const int status = std::system(command.c_str());
    *out = tavrintest::ReadFileText(At("stdout.txt"));
    *errors = tavrintest::ReadFileText(At("stderr.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Lut(const std::string& arguments, std::string* errors) {
    std::string out;
    return Run(TAVRIN_VEK_3DLUT, arguments, &out, errors);
  }

  // The distinct pixels of a 16-bit TIFF as "R G B" lines (at most a few), through tifffile.
  std::vector<std::string> DistinctPixels(const std::string& tiff) {
    const std::string script =
        "import sys, numpy, tifffile\n"
        "a = tifffile.imread(sys.argv[1]).reshape(-1, 3)\n"
        "u = numpy.unique(a, axis=0)\n"
        "print(len(u))\n"
        "for p in u[:4]: print(' '.join(str(int(v)) for v in p))\n";
    tavrintest::WriteFileText(At("pixels.py"), script);
    std::string out, errors;
    const int status = Run("/usr/bin/python3", "'" + At("pixels.py") + "' '" + tiff + "'", &out, &errors);
    EXPECT_EQ(0, status) << errors;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    if (!lines.empty()) lines.erase(lines.begin());  // the count: the lines' own number, up to 4
    return lines;
  }

  std::string m_Root;
};

// Two constant mappings baked from control colours and a third identifier nobody registered:
// the develop builds the 3D stage for each; a registered mapping makes the picture one colour,
// its own; the unknown identifier leaves the picture's colours many.
TEST_F(Vek3DLutTool, RegisteredStoresMapTheDevelopsColours) {
  if (!tavrintest::HasTool("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import tifffile' 2>/dev/null") != 0)
    TAVRIN_SKIP_OR_FAIL("python3 with tifffile (python3-tifffile) is missing");
  const std::string dng = At("plain.dng");
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                            "/tools/fixtures/make_dng.py' --out '" + dng + "' --width 64 --height 48 >/dev/null 2>&1")
                               .c_str()));
  const struct {
    const char* name;
    double colour[3];
  } constants[] = {{"orange", {200, 110, 40}}, {"grey", {60, 60, 60}}};
  for (size_t c = 0; c < 2; ++c) {
    const double* k = constants[c].colour;
    ASSERT_TRUE(tavrintest::WriteFileText(At(std::string(constants[c].name) + ".txt"), LutPairs([k](const double*, double* d) {
                                            std::copy(k, k + 3, d);
                                          })));
    std::string errors;
    ASSERT_EQ(0, Lut("--id " + std::to_string(41 + c) + " --pairs '" + At(std::string(constants[c].name) + ".txt") +
                         "' '" + At(std::string(constants[c].name) + ".vek") + "'",
                     &errors))
        << errors;
    EXPECT_EQ("", errors);
  }
  const std::string stores = "--3d-lut '" + At("orange.vek") + "' --3d-lut '" + At("grey.vek") + "'";
  std::vector<std::string> seen;
  for (const int id : {41, 42, 43}) {
    SCOPED_TRACE(id);
    const std::string tiff = At("out" + std::to_string(id) + ".tif");
    std::string out, errors;
    ASSERT_EQ(0, Run(TAVRIN_VEK_DEVELOP, "--trace --tiff16 " + stores + " --param 3d-id=" + std::to_string(id) + " '" +
                                             dng + "' '" + tiff + "'",
                     &out, &errors))
        << errors;
    EXPECT_NE(std::string::npos, out.find("ClassName:VekEISFilter3DCM")) << out;
    const std::vector<std::string> pixels = DistinctPixels(tiff);
    if (id == 43) {
      EXPECT_GT(pixels.size(), 1u);
    } else {
      ASSERT_EQ(1u, pixels.size());
      seen.push_back(pixels[0]);
    }
  }
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(seen[0], seen[1]);
  // Without the identifier no 3D stage is built, stores or not.
  std::string out, errors;
  ASSERT_EQ(0, Run(TAVRIN_VEK_DEVELOP, "--trace --tiff16 " + stores + " '" + dng + "' '" + At("plain.tif") + "'", &out,
                   &errors))
      << errors;
  EXPECT_EQ(std::string::npos, out.find("VekEISFilter3DCM")) << out;
  EXPECT_GT(DistinctPixels(At("plain.tif")).size(), 1u);
}

// The transform's data file: the one saved beside a store bakes the same store again (its mesh
// kept); a file of the pairs alone builds the mesh with the full search, as --search does.
TEST_F(Vek3DLutTool, DataFilesBakeTheStoresOfTheirPairs) {
  ASSERT_TRUE(tavrintest::WriteFileText(At("pairs.txt"), LutPairs([](const double* s, double* d) {
                                          d[0] = 0.8 * s[0] + 0.1 * s[1] + 12;
                                          d[1] = 0.9 * s[1] + 0.05 * s[2] + 4;
                                          d[2] = 0.7 * s[2] + 0.2 * s[0] + 9;
                                        })));
  std::string errors;
  ASSERT_EQ(0, Lut("--id 7 --save-transform '" + At("full.ini") + "' --pairs '" + At("pairs.txt") + "' '" +
                       At("a.vek") + "'",
                   &errors))
      << errors;
  ASSERT_EQ(0, Lut("--id 7 --transform '" + At("full.ini") + "' '" + At("b.vek") + "'", &errors)) << errors;
  const std::vector<uint8_t> a = tavrintest::ReadFileBytes(At("a.vek"));
  ASSERT_GT(a.size(), 4u);
  EXPECT_EQ(0, std::string(a.begin(), a.begin() + 4).compare("VEK "));
  EXPECT_TRUE(a == tavrintest::ReadFileBytes(At("b.vek")));

  // The first two sections alone.
  const std::string full = tavrintest::ReadFileText(At("full.ini"));
  const size_t third = full.find("[OBJ_PT]");
  ASSERT_NE(std::string::npos, third) << full;
  ASSERT_TRUE(tavrintest::WriteFileText(At("short.ini"), full.substr(0, third)));
  ASSERT_EQ(0, Lut("--id 7 --transform '" + At("short.ini") + "' '" + At("c.vek") + "'", &errors)) << errors;
  ASSERT_EQ(0, Lut("--id 7 --search --pairs '" + At("pairs.txt") + "' '" + At("d.vek") + "'", &errors)) << errors;
  EXPECT_TRUE(tavrintest::ReadFileBytes(At("c.vek")) == tavrintest::ReadFileBytes(At("d.vek")));
  // Another identifier is another store.
  ASSERT_EQ(0, Lut("--id 8 --transform '" + At("full.ini") + "' '" + At("e.vek") + "'", &errors)) << errors;
  EXPECT_FALSE(a == tavrintest::ReadFileBytes(At("e.vek")));
}

// The store is written through the writers' one service for temporary files: what a killed run
// left beside the store the next run clears (a live writer's partial file stays), and write
// failures name their cause in words; the old store stays whole and nothing is left beside it.
TEST_F(Vek3DLutTool, KilledRunsLeftoversAreClearedAndWriteFailuresNamed) {
  ASSERT_TRUE(tavrintest::WriteFileText(At("good.txt"), LutPairs([](const double* s, double* d) { std::copy(s, s + 3, d); })));
  // The live writer's file first: making a partial file clears the dead ones beside it.
  std::string live;
  int16_t error = 0;
  const int liveLock = sysposix::OpenOwnedTempBeside(At("other.vek"), &live, &error);
  ASSERT_GE(liveLock, 0);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    std::string dead;
    int16_t childError = 0;
    _exit(sysposix::OpenOwnedTempBeside(At("store.vek"), &dead, &childError) < 0 ? 1 : 0);  // as a kill: nothing tidied
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto partials = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_Root)) {
      const std::string name = entry.path().filename().string();
      if (name.find("partial") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  ASSERT_EQ(2u, partials().size());
  std::string errors;
  EXPECT_EQ(0, Lut("--id 5 --pairs '" + At("good.txt") + "' '" + At("store.vek") + "'", &errors)) << errors;
  EXPECT_EQ(std::vector<std::string>{sysposix::NameOf(live)}, partials());
  close(liveLock);

  fs::create_directories(At("folder.vek"));
  EXPECT_EQ(1, Lut("--id 5 --pairs '" + At("good.txt") + "' '" + At("folder.vek") + "'", &errors));
  EXPECT_NE(std::string::npos, errors.find("cannot write " + At("folder.vek") + ": a folder is in the way")) << errors;
  EXPECT_TRUE(fs::is_directory(At("folder.vek")));

  // A volume of 8 KiB with an older store on it, in a mount namespace of the tool's own: the
  // run reports its exit status, what it leaves there and the old store's bytes.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    TAVRIN_SKIP_OR_FAIL("no private mount namespace (unshare -rm) to give the tool a full disk");
  const std::string full = At("full");
  fs::create_directories(full);
  const std::string script = "mount -t tmpfs -o size=8k tmpfs '" + full + "' && printf old >'" + full +
                             "/store.vek' && '" + std::string(TAVRIN_VEK_3DLUT) + "' --id 5 --pairs '" +
                             At("good.txt") + "' '" + full + "/store.vek' 2>'" + At("errors.txt") +
                             "'; echo \\$?; ls -A '" + full + "'; cat '" + full + "/store.vek'";
  ASSERT_EQ(0, std::system(("unshare -rm sh -c \"" + script + "\" >'" + At("left.txt") + "'").c_str()));
  EXPECT_EQ("1\nstore.vek\nold", tavrintest::ReadFileText(At("left.txt")));
  errors = tavrintest::ReadFileText(At("errors.txt"));
  EXPECT_NE(std::string::npos, errors.find("cannot write " + full + "/store.vek: the disk is full")) << errors;
  EXPECT_TRUE(partials().empty());
}

// Every refusal exits non-zero with its reason and leaves the output as it was.
TEST_F(Vek3DLutTool, RefusalsNameTheirReason) {
  const std::string good = LutPairs([](const double* s, double* d) { std::copy(s, s + 3, d); });
  ASSERT_TRUE(tavrintest::WriteFileText(At("good.txt"), good));
  ASSERT_TRUE(tavrintest::WriteFileText(At("flat.txt"), "0 0 0 1 1 1\n100 0 0 2 2 2\n0 100 0 3 3 3\n50 50 0 4 4 4\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("five.txt"), "0 0 0 1 1 1\n1 2 3 4 5\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("seven.txt"), "0 0 0 1 1 1 1\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("nan.txt"), "0 0 0 1 nan 1\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("empty.txt"), "# nothing\n\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("one.ini"), "[SRC_PT]\nSRC_CNT=0\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("named.ini"), "[SRC_PT]\nSRC_CNT=0\n[DST]\nDST_CNT=0\n"));
  ASSERT_TRUE(tavrintest::WriteFileText(At("kept.vek"), "kept"));
  const std::string kept = "'" + At("kept.vek") + "'";
  const struct {
    std::string arguments;
    int status;
    const char* reason;
  } cases[] = {
      {"--pairs '" + At("good.txt") + "' " + kept, 2, "usage:"},
      {"--id 0 --pairs '" + At("good.txt") + "' " + kept, 1, "from 1 to 2147483647"},
      {"--id 2147483648 --pairs '" + At("good.txt") + "' " + kept, 1, "from 1 to 2147483647"},
      {"--id 3 --pairs '" + At("good.txt") + "' --transform '" + At("one.ini") + "' " + kept, 2, "usage:"},
      {"--id 3 --pairs '" + At("flat.txt") + "' " + kept, 1, "span no volume (at least four not in one plane are needed) (status -11008)"},
      {"--id 3 --pairs '" + At("five.txt") + "' " + kept, 1, "five.txt line 2: not six numbers"},
      {"--id 3 --pairs '" + At("seven.txt") + "' " + kept, 1, "seven.txt line 1: not six numbers"},
      {"--id 3 --pairs '" + At("nan.txt") + "' " + kept, 1, "nan.txt line 1: not six numbers"},
      {"--id 3 --pairs '" + At("empty.txt") + "' " + kept, 1, "holds no pairs"},
      {"--id 3 --pairs '" + At("missing.txt") + "' " + kept, 1, "cannot read"},
      {"--id 3 --transform '" + At("one.ini") + "' " + kept, 1, "fewer than two sections (status -11004)"},
      {"--id 3 --transform '" + At("named.ini") + "' " + kept, 1, "wrong name (status -11006)"},
      {"--id 3 --pairs '" + At("good.txt") + "' '" + At("no/such/folder.vek") + "'", 1, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string errors;
    EXPECT_EQ(c.status, Lut(c.arguments, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    EXPECT_EQ("kept", tavrintest::ReadFileText(At("kept.vek")));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(m_Root))
    if (entry.path().filename().string().find("partial") != std::string::npos) left.push_back(entry.path());
  EXPECT_TRUE(left.empty());

  // The develop refuses what is no store, and identifiers out of the record's range.
  std::string out, errors;
  EXPECT_EQ(1, Run(TAVRIN_VEK_DEVELOP, "--3d-lut " + kept + " '" + At("good.txt") + "' '" + At("x.jpg") + "'", &out,
                   &errors));
  EXPECT_NE(std::string::npos, errors.find("not a 3D colour mapping's lattice store")) << errors;
  EXPECT_EQ(1, Run(TAVRIN_VEK_DEVELOP, "--3d-lut '" + At("none.vek") + "' '" + At("good.txt") + "' '" + At("x.jpg") + "'",
                   &out, &errors));
  EXPECT_NE(std::string::npos, errors.find("cannot read")) << errors;
  EXPECT_EQ(2, Run(TAVRIN_VEK_DEVELOP, "--param 3d-id=-1 '" + At("good.txt") + "' '" + At("x.jpg") + "'", &out, &errors));
  EXPECT_NE(std::string::npos, errors.find("3d-id")) << errors;
  EXPECT_FALSE(fs::exists(At("x.jpg")));
}

}  // namespace
