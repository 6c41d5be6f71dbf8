// The utility class on other programs, with stand-in programs on PATH: a helper application
// that records its arguments and runs until told to stop, and a desktop opener that records
// what it was asked to open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFolders.h"
#include "TfUtils.h"
#include "UiResources.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"

namespace {

constexpr uint32_t kHelper = 0x54664170;   // 'TfAp'
constexpr uint32_t kUnknown = 0x54663F3F;  // 'Tf??'

std::string ProgramName(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

FSSpec DocumentSpec(const std::string& path) {
  FSSpec spec;
  EXPECT_TRUE(tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) << path;
  return spec;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Waits for a program this test started to write its last line; a minute at most, so that a
// program that never ran fails the test instead of hanging it.
std::vector<std::string> WaitForLines(const std::string& path, const std::string& last) {
  for (int i = 0; i < 6000; ++i) {
    std::vector<std::string> lines = Lines(path);
    if (!lines.empty() && lines.back() == last) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Lines(path);
}

class TfUtilsPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tavrintest::MakeProcessFolder("/tmp/tfutils-programs-XXXXXX");
    ASSERT_FALSE(folder.empty());
    record = folder + "/record";
    Script(app,
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$TFUTILS_RECORD.app\"; done\n"
           "printf 'started\\n' >> \"$TFUTILS_RECORD.app\"\n"
           "while [ ! -e \"$TFUTILS_RECORD.stop\" ] && [ -d \"${TFUTILS_RECORD%/*}\" ]; do sleep 0.02; done\n");
    Script("xdg-open",
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$TFUTILS_RECORD.open\"; done\n"
           "printf 'count %s\\n' \"$#\" >> \"$TFUTILS_RECORD.open\"\n");
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
    setenv("TFUTILS_RECORD", record.c_str(), 1);
    TfUtils::RegisterApplicationSignature(kHelper, app);
  }
  void TearDown() override {
    std::ofstream(record + ".stop") << "stop\n";
    // The helpers this test started end before the test does: a helper left running would
    // keep the test's output open for whoever runs the test program.
    TfUtils::ProcessSerialNumber running;
    for (int i = 0; i < 6000 && TfUtils::FindApplicationProcess(kHelper, &running) == noErr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(TfUtils::FindApplicationProcess(kHelper, &running), procNotFound) << "a helper still runs";
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("TFUTILS_RECORD");
    TfUtils::RegisterApplicationSignature(kHelper, "");
  }
  void Script(const std::string& name, const std::string& body) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // Named for this process, so that test processes running side by side never see each
  // other's helper.
  const std::string app = "tfapp" + std::to_string(getpid());
  std::string folder;
  std::string record;
  std::string oldPath;
};

TEST_F(TfUtilsPrograms, SignaturesFindLaunchAndFindAgain) {
  TfUtils::ProcessSerialNumber process{7, 7};
  FSSpec application;
  unsigned char launched = 9;
  // Nothing registered: no process, nothing on disk.
  EXPECT_EQ(TfUtils::FindApplicationProcess(kUnknown, &process), procNotFound);
  EXPECT_EQ(TfUtils::FindApplicationOnDisk(kUnknown, 0, &application), fnfErr);
  EXPECT_EQ(TfUtils::SignatureToApp(kUnknown, &process, &application, &launched, TfUtils::kFindApplication, 0),
            fnfErr);
  EXPECT_EQ(launched, 0);

  // Installed, not running: mode 0 finds no process; mode 1 finds the program and starts nothing.
  EXPECT_EQ(TfUtils::SignatureToApp(kHelper, &process, &application, &launched, TfUtils::kFindProcessOnly, 0),
            procNotFound);
  launched = 9;
  EXPECT_EQ(TfUtils::SignatureToApp(kHelper, &process, &application, &launched, TfUtils::kFindApplication, 0),
            noErr);
  EXPECT_EQ(launched, 0);
  EXPECT_EQ(ProgramName(application), app);
  EXPECT_EQ(process.lowLongOfPSN, 7u);  // untouched: nothing was started
  EXPECT_EQ(TfUtils::FindApplicationProcess(kHelper, &process), procNotFound);

  // Mode 2 starts it; the running process is then found by its signature.
  ASSERT_EQ(TfUtils::SignatureToApp(kHelper, &process, &application, &launched, TfUtils::kLaunchApplication, 0),
            noErr);
  EXPECT_EQ(launched, 1);
  const uint32_t started = process.lowLongOfPSN;
  EXPECT_NE(started, 7u);
  EXPECT_EQ(WaitForLines(record + ".app", "started"), std::vector<std::string>{"started"});
  TfUtils::ProcessSerialNumber found;
  ASSERT_EQ(TfUtils::FindApplicationProcess(kHelper, &found), noErr);
  EXPECT_EQ(found.lowLongOfPSN, started);
  FSSpec running;
  ASSERT_EQ(TfUtils::FindRunningAppBySignature(kHelper, &found, &running), noErr);
  EXPECT_EQ(found.lowLongOfPSN, started);
  launched = 9;
  EXPECT_EQ(TfUtils::SignatureToApp(kHelper, &found, nullptr, &launched, TfUtils::kLaunchApplication,
                                    TfUtils::kLaunchDontSwitch),
            noErr);
  EXPECT_EQ(launched, 0);
  EXPECT_EQ(found.lowLongOfPSN, started);
  EXPECT_EQ(TfUtils::LaunchApplicationC(kHelper), noErr);  // running: nothing more starts
  EXPECT_EQ(Lines(record + ".app"), std::vector<std::string>{"started"});
}

TEST_F(TfUtilsPrograms, DocumentsReachProgramsAsOneArgumentEach) {
  const std::string document = folder + "/a \"quoted\" name's; $(x).jpg";
  std::ofstream(document) << "x";
  FSSpec documents[] = {DocumentSpec(document), DocumentSpec(document)};
  FSSpec application;
  ASSERT_EQ(TfUtils::FindApplicationOnDisk(kHelper, 0, &application), noErr);
  ASSERT_EQ(TfUtils::LaunchApplicationWithDocument(&application, documents, 2), noErr);
  EXPECT_EQ(WaitForLines(record + ".app", "started"), (std::vector<std::string>{document, document, "started"}));

  ASSERT_EQ(TfUtils::OpenDocumentWithDefaultApp(documents[0]), noErr);
  EXPECT_EQ(Lines(record + ".open"), (std::vector<std::string>{document, "count 1"}));
  FSSpec gone = documents[0];
  std::memcpy(gone.name, "\x04gone", 5);
  EXPECT_EQ(TfUtils::OpenDocumentWithDefaultApp(gone), fnfErr);
}

TEST_F(TfUtilsPrograms, HelpPagesOnlyFromTheResourceFolder) {
  const std::string resources = folder + "/Resources";
  ASSERT_EQ(mkdir(resources.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((resources + "/Help Pages").c_str(), 0755), 0);
  std::ofstream(resources + "/Help Pages/index 1.html") << "<p>help</p>";
  std::ofstream(folder + "/secret.html") << "x";
  ASSERT_EQ(symlink((folder + "/secret.html").c_str(), (resources + "/link.html").c_str()), 0);
  const std::string before = ui::ResourceFolder();
  ui::SetResourceFolder(resources);
  TfUtils::DoOpenHelp(LStr255(":Help Pages:index 1.html"), LStr255("top"));
  TfUtils::DoOpenHelp(LStr255("::secret.html"), LStr255(""));
  TfUtils::DoOpenHelp(LStr255(":..:secret.html"), LStr255(""));
  TfUtils::DoOpenHelp(LStr255(":link.html"), LStr255(""));
  TfUtils::DoOpenHelp(LStr255(":Help Pages:missing.html"), LStr255(""));
  ui::SetResourceFolder(before);
  char real[4096];
  ASSERT_NE(realpath(resources.c_str(), real), nullptr);
  std::string encoded;
  for (char c : std::string(real) + "/Help Pages/index 1.html") encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_EQ(Lines(record + ".open"), (std::vector<std::string>{"file://" + encoded + "#top", "count 1"}));
}

TEST(TfUtilsProgramFolder, TheRunningProgramsFolder) {
  int16_t volume = 0;
  int32_t id = 0;
  EXPECT_EQ(TfUtils::GetApplicationDirectory(nullptr, &id), paramErr);
  EXPECT_EQ(TfUtils::GetApplicationDirectory(&volume, nullptr), paramErr);
  ASSERT_EQ(TfUtils::GetApplicationDirectory(&volume, &id), noErr);
  FSRef folder;
  ASSERT_TRUE(VekYFolderRegistry::GetFolderRef(volume, id, &folder));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  EXPECT_EQ(folder.path, exe.substr(0, exe.find_last_of('/')));
}

TEST(TfUtilsEvents, EventsScriptsAndMailAreNotAvailable) {
  const TfUtils::ProcessSerialNumber self{0, 2};
  FSSpec none[1];
  TfUtils::AEDesc event{1, &event};
  EXPECT_EQ(TfUtils::BuildOpenDocumentEvent(self, none, 0, &event), unimpErr);
  EXPECT_EQ(event.descriptorType, 0x6E756C6Cu);  // 'null'
  EXPECT_EQ(event.dataHandle, nullptr);
  EXPECT_EQ(TfUtils::BuildOpenDocumentEvent2(self, none, 0, &event), unimpErr);
  EXPECT_EQ(TfUtils::BuildOpenDocumentEventFSSpec(self, none, 0, &event), unimpErr);
  EXPECT_EQ(TfUtils::BuildCustomEvent(self, none, 0, &event, 0x61626364), unimpErr);
  EXPECT_EQ(TfUtils::BuildOpenApplicationEvent(self, &event), unimpErr);
  EXPECT_EQ(TfUtils::SendOpenDocumentEventToProcess(self, none, 0), unimpErr);
  EXPECT_FALSE(TfUtils::AppleScriptAvailable());
  TfUtils::AEDesc result{5, nullptr};
  EXPECT_EQ(TfUtils::LowRunAppleScript("beep", 4, &result), unimpErr);
  EXPECT_EQ(result.descriptorType, 5u);  // left as it was
  EXPECT_EQ(TfUtils::SimpleRunAppleScript("beep"), unimpErr);
  const TfUtils::ICAppSpec mail = TfUtils::GetDefaultMailCreator();
  EXPECT_EQ(mail.fCreator, 0u);
  EXPECT_EQ(mail.name[0], 0);
}

}  // namespace
