// The BV2 learning tool end to end: what it writes equals what the developer learns in this
// process from the same reference, byte for byte; its knowledge lets vek-develop develop with
// method 300; --evaluate prints the developer's error; every refusal exits non-zero with its
// reason and leaves no knowledge file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "MakerLibraryTest.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekZBV2.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"

namespace fs = std::filesystem;

namespace {

// Compares the learning tool, run as a separate process, with the library called directly in this
// one. The suite makes its reference images once, and SetUp copies them with two deliberately bad
// files into the test's own folder, where Run starts the tool and keeps its output. ReadReference
// loads the same image for the in-process side, LearnInProcess writes the matching files there,
// and the tests compare bytes and printed text. Refused command lines are checked by exit code,
// message and the absence of k.bin.
class VekBV2LearnTool : public MakerLibraryTest {
 protected:
  VekBV2LearnTool() : MakerLibraryTest("tavrin-bv2-learn") {}

  // The references are made once for the suite (the scene takes a while) and copied.
  static void SetUpTestSuite() {
    // mkdtemp fills in the X's in place, so this has to be a writable array rather than a pointer
    // to a literal.
    char pattern[] = "/tmp/tavrin-bv2-learn-refs-XXXXXX";
    if (access("/usr/bin/python3", X_OK) != 0 || mkdtemp(pattern) == nullptr) return;
    // Set before the scripts run because their output paths are built from it. An empty value
    // afterwards marks failure, which SetUp turns into a failed assertion.
    s_References = pattern;
    // The scene's zone plate and a disc, 8-bit: the reference to learn from.
    if (!Fixture("make_scene.py", "--reference8 '" + s_References + "/ref.tif'") ||
        !Fixture("make_scene.py", "--reference16 '" + s_References + "/ref16.tif' --crop 100 300 96 80") ||
        !Fixture("make_scene.py", "--reference8 '" + s_References + "/tiny.tif' --crop 0 0 6 6"))
      s_References.clear();
  }
  static void TearDownTestSuite() {
    // With an error_code, remove_all reports a failed clean-up there instead of throwing out of
    // the teardown.
    std::error_code ec;
    if (!s_References.empty()) fs::remove_all(s_References, ec);
    s_References.clear();
  }

  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    MakerLibraryTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the copies below would go ahead with a folder that may not be ready.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(s_References.empty()) << "tools/fixtures/make_scene.py --reference8 failed";
    for (const char* name : {"ref.tif", "ref16.tif", "tiny.tif"})
      fs::copy_file(s_References + "/" + name, m_Root + "/" + name);
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // tool is started.
    std::ofstream(m_Root + "/text.tif") << "not an image\n";
    std::ofstream(m_Root + "/short.bin") << "short";
  }

  static inline std::string s_References;

  // True when the script exits with 0. The arguments reach the shell unquoted, so callers put
  // their own quotes round paths; the script's output is discarded.
  static bool Fixture(const std::string& script, const std::string& arguments) {
    const std::string command = "/usr/bin/python3 '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script +
                                "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Runs a tool in the test's folder ("@/" in the arguments is that folder); its exit status,
  // stdout and stderr.
  int Run(const char* tool, std::string arguments, std::string* out, std::string* errors) {
    // Replaces just the "@" and keeps the slash: with the folder /tmp/x, "@/a.tif" becomes
    // "/tmp/x/a.tif".
    for (size_t at = arguments.find("@/"); at != std::string::npos; at = arguments.find("@/", at))
      arguments.replace(at, 1, m_Root);
    // The cd lets tests use bare file names, which the expected messages then repeat. HOME points
    // into the test's folder so that the user's own is left alone, and the empty stdin keeps a
    // tool from waiting for input.
    const std::string command = "cd '" + m_Root + "' && HOME='" + m_Root + "' XDG_CACHE_HOME= '" + tool + "' " +
                                arguments + " >'" + m_Root + "/stdout.txt' 2>'" + m_Root + "/stderr.txt' </dev/null";
    const int status = std::system(command.c_str());
    *out = tavrintest::ReadFileText(m_Root + "/stdout.txt");
    *errors = tavrintest::ReadFileText(m_Root + "/stderr.txt");
    // Anything but a normal exit, including a failure of system itself, becomes -1, a code no test
    // expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  tOSXFileSpec File(const std::string& name) const {
    tOSXFileSpec spec;
    spec.InitializeWithUTF8String(m_Root.c_str());
    spec.SetFileNameUTF8String(name.c_str());
    return spec;
  }

  // The reference read by the library (held by the caller): a 16-bit TIFF through the
  // library's input, an 8-bit one through the host's image reader.
  VekZTccb* ReadReference(const std::string& name, VekZObjContainer<VekEImageServerTccb>* server,
                          VekZObjContainer<VekZTccb>* plain) {
    // The returned image belongs to whichever holder was filled, so both must outlive its use. The
    // second reader is tried when the first yields no object; the caller must check for null.
    const tOSXFileSpec spec = File(name);
    server->ReleaseAndSet(VekE::Read(&spec, nullptr, VekEImageTypeDefine::SIK_NONE, 0, VekEImageTypeDefine::PF_64, 1,
                                     nullptr, nullptr, 0));
    if (server->PeekContents() != nullptr) return server->PeekContents()->GetTccb();
    plain->ReleaseAndSet(VekE::ReadImageFile(&spec, 0));
    return plain->PeekContents();
  }
};

// The in-process learning the tool must match: knowledge, scan result, scan report and
// histogram under the given names.
void LearnInProcess(VekZTccb* reference, int32_t judge, int32_t low, int32_t high,
                    const tOSXFileSpec files[4], VekZBV2* developer) {
  // The scan has to be opened, fed and closed before anything is written. The assertions return
  // from this helper alone, so the caller checks HasFatalFailure. The files are in the order
  // knowledge, scan result, report, histogram.
  ASSERT_EQ(0, developer->SetEnvironment(nullptr, nullptr, judge, low, high));
  ASSERT_EQ(0, developer->BeginScan());
  ASSERT_EQ(0, developer->ScanTccb(reference, nullptr, nullptr, VekZBV2Types::CA_R));
  ASSERT_EQ(0, developer->EndScan());
  ASSERT_EQ(0, developer->WriteKnoledge(&files[0]));
  ASSERT_EQ(0, developer->WriteScanResult(&files[1]));
  ASSERT_EQ(0, developer->DumpScanResult(&files[2]));
  ASSERT_EQ(0, developer->DumpDevelopHistogram(&files[3]));
}

TEST_F(VekBV2LearnTool, WritesWhatTheDeveloperLearnsInProcess) {
  // Rows without options pin the tool's defaults: the in-process side is given 81, 34 and 819
  // explicitly, so a changed default makes the files differ.
  const struct {
    const char* options;
    const char* reference;
    int32_t judge, low, high;
    int32_t bytesPerPixel;
  } cases[] = {{"", "ref.tif", 81, 34, 819, 4},
               {"--judge-allowance 0 --estimate-allowances 10,400", "ref.tif", 0, 10, 400, 4},
               {"", "ref16.tif", 81, 34, 819, 8}};
  // Empty at first, so the first comparison passes trivially. The second row learns from the same
  // image with other allowances and must give different knowledge.
  std::string previous;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.reference);
    VekZObjContainer<VekEImageServerTccb> server;
    VekZObjContainer<VekZTccb> plain;
    VekZTccb* reference = ReadReference(c.reference, &server, &plain);
    ASSERT_NE(nullptr, reference);
    EXPECT_EQ(c.bytesPerPixel, reference->m_BytesPerPixel);  // 16-bit samples stay 16-bit
    std::string out, errors;
    ASSERT_EQ(0, Run(TAVRIN_VEK_BV2_LEARN,
                     std::string(c.options) + " --scan-result s.bin --scan-report r.txt --histogram h.txt k.bin " +
                         c.reference,
                     &out, &errors))
        << errors;
    // Both sides write into the same folder, so these names must differ from the tool's or a file
    // would be compared with itself.
    const tOSXFileSpec mine[4] = {File("k2.bin"), File("s2.bin"), File("r2.txt"), File("h2.txt")};
    VekZObjContainer<VekZBV2> developer(new VekZBV2());
    LearnInProcess(reference, c.judge, c.low, c.high, mine, developer.PeekContents());
    if (HasFatalFailure()) return;
    const char* pairs[4][2] = {{"k.bin", "k2.bin"}, {"s.bin", "s2.bin"}, {"r.txt", "r2.txt"}, {"h.txt", "h2.txt"}};
    for (const auto& pair : pairs) {
      const std::string tool = tavrintest::ReadFileText(m_Root + "/" + pair[0]);
      // Two empty files would compare equal, so content is required first.
      EXPECT_FALSE(tool.empty()) << pair[0];
      // A plain comparison keeps the binary content out of the failure message.
      EXPECT_TRUE(tool == tavrintest::ReadFileText(m_Root + "/" + pair[1])) << pair[0] << " differs";
    }
    const std::string knowledge = tavrintest::ReadFileText(m_Root + "/k.bin");
    // The size is the same for 8-bit and 16-bit references.
    EXPECT_EQ(5128u, knowledge.size());
    EXPECT_NE(previous, knowledge) << "the allowances changed nothing";
    previous = knowledge;
  }
}

TEST_F(VekBV2LearnTool, ItsKnowledgeDevelopsMethod300AndEvaluates) {
  ASSERT_TRUE(Fixture("make_vrw.py", "--out '" + m_Root + "/in.VRW' --drop 0x0400,0x0401"));
  std::string out, errors;
  ASSERT_EQ(0, Run(TAVRIN_VEK_BV2_LEARN, "--histogram h.txt --evaluate ref.tif k.bin ref.tif", &out, &errors))
      << errors;
  // Kept because later runs overwrite out. It holds the error printed in the run that learned, to
  // be compared with the one from knowledge read back.
  const std::string learnedLine = out;
  ASSERT_EQ(0, Run(TAVRIN_VEK_DEVELOP, "--tiff --bv2-knowledge k.bin --param method=300 --trace in.VRW out.tif", &out,
                   &errors))
      << errors;
  // The trace must name this step, which shows that method 300 really ran and not merely that some
  // image came out.
  EXPECT_NE(std::string::npos, out.find("VekEISDevelopDemosaicBV20")) << out;
  EXPECT_GT(fs::file_size(m_Root + "/out.tif"), 0u);

  // The error of the knowledge read back equals the developer's own in this process.
  ASSERT_EQ(0, Run(TAVRIN_VEK_BV2_LEARN, "--evaluate ref.tif k.bin", &out, &errors)) << errors;
  VekZObjContainer<VekEImageServerTccb> server;
  VekZObjContainer<VekZTccb> plain;
  VekZTccb* reference = ReadReference("ref.tif", &server, &plain);
  ASSERT_NE(nullptr, reference);
  VekZBV2 developer;
  const tOSXFileSpec knowledge = File("k.bin");
  ASSERT_EQ(0, developer.ReadKnoledge(&knowledge));
  VekZObjContainer<VekZTccb> developed(VekE::CreateTccb(reference->m_BytesPerPixel, nullptr, 0));
  // Starts negative so that the check for a positive error fails if the call never sets it.
  double error = -1.0;
  ASSERT_EQ(0, developer.DevelopTccb(developed.PeekContents(), reference, VekZBV2Types::CA_R, nullptr, &error));
  EXPECT_GT(error, 0.0);
  char expected[64];
  // The tool prints four decimals, so the in-process error is rounded the same way and compared as
  // text. The equality also demands that stdout holds nothing but this line.
  std::snprintf(expected, sizeof expected, "ref.tif: error %.4f\n", error);
  EXPECT_EQ(expected, out);
  EXPECT_EQ(expected, learnedLine);
  // The histogram of the knowledge read back equals the one written when it was learned.
  ASSERT_EQ(0, Run(TAVRIN_VEK_BV2_LEARN, "--histogram h2.txt k.bin", &out, &errors)) << errors;
  const std::string histogram = tavrintest::ReadFileText(m_Root + "/h.txt");
  EXPECT_FALSE(histogram.empty());
  EXPECT_TRUE(histogram == tavrintest::ReadFileText(m_Root + "/h2.txt"));
}

TEST_F(VekBV2LearnTool, RefusalsExitNonZeroWithTheirReason) {
  // A folder where the knowledge file should go, for the last row.
  fs::create_directories(m_Root + "/kdir");
  // Code 2 is for a malformed command line, code 1 for files that cannot be read, learned from or
  // written. The reason is matched as a substring, so some rows stop before the part that varies.
  // In the row with ref.tif and text.tif a good reference comes first, yet the bad one must still
  // prevent any knowledge file. The 6 x 6 crop falls just under the 7 x 7 minimum.
  const struct {
    const char* arguments;
    int code;
    const char* reason;
  } cases[] = {
      {"", 2, "usage: vek-bv2-learn"},
      {"k.bin", 2, "usage: vek-bv2-learn"},
      {"--scan-report r.txt --evaluate ref.tif k.bin", 2, "usage: vek-bv2-learn"},
      {"--what k.bin ref.tif", 2, "usage: vek-bv2-learn"},
      {"k.bin missing.tif", 1, "cannot learn from missing.tif: "},
      {"k.bin ref.tif text.tif", 1, "cannot learn from text.tif: not an image the library reads"},
      {"k.bin tiny.tif", 1, "cannot learn from tiny.tif: smaller than 7 x 7 pixels"},
      {"--judge-allowance -1 k.bin ref.tif", 2, "--judge-allowance needs a whole number"},
      {"--judge-allowance 8x k.bin ref.tif", 2, "--judge-allowance needs a whole number"},
      {"--judge-allowance 70000 k.bin ref.tif", 2, "--judge-allowance needs a whole number"},
      {"--estimate-allowances 34 k.bin ref.tif", 2, "--estimate-allowances needs LOW,HIGH"},
      {"--estimate-allowances 900,100 k.bin ref.tif", 2, "--estimate-allowances needs LOW,HIGH"},
      {"--estimate-allowances 1,x k.bin ref.tif", 2, "--estimate-allowances needs LOW,HIGH"},
      {"--evaluate ref.tif k.bin", 1, "cannot read the knowledge file k.bin: "},
      {"--evaluate ref.tif short.bin", 1, "cannot read the knowledge file short.bin: not a knowledge file"},
      {"--evaluate text.tif short.bin", 1, "cannot read the knowledge file short.bin"},
      {"k.bin no-folder/ref.tif", 1, "cannot learn from no-folder/ref.tif"},
      {"no-folder/k.bin ref.tif", 1, "cannot use the knowledge file no-folder/k.bin"},
      {"kdir ref.tif", 1, "cannot write the knowledge file kdir: a folder is in the way (status "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out, errors;
    EXPECT_EQ(c.code, Run(TAVRIN_VEK_BV2_LEARN, c.arguments, &out, &errors));
    EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
    // The rows share one folder, so a k.bin left by one would fail the following ones too, and the
    // row evaluating a missing k.bin depends on its absence.
    EXPECT_FALSE(fs::exists(m_Root + "/k.bin"));
  }
  // A knowledge file that cannot be evaluated against an unreadable image.
  std::string out, errors;
  // Learned after the loop because the rows above need k.bin absent. With valid knowledge in
  // place, the refusal that follows can be blamed on the image.
  ASSERT_EQ(0, Run(TAVRIN_VEK_BV2_LEARN, "k.bin ref.tif", &out, &errors)) << errors;
  EXPECT_EQ(1, Run(TAVRIN_VEK_BV2_LEARN, "--evaluate text.tif k.bin", &out, &errors));
  EXPECT_NE(std::string::npos, errors.find("cannot evaluate text.tif: not an image the library reads")) << errors;
}

}  // namespace
