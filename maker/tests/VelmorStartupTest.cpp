// Starting the library for the maker's files under a temporary home folder: the work folder's
// place and mode, the free-space limit, the profiles of the resource folder, the formats
// switched on, failures that must leave nothing started, and the deletion at shut-down.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "UiResources.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEMacGlue.h"
#include "VekEVelmor.h"
#include "VekEVelmorLib.h"
#include "VekXWorkFolder.h"
#include "PosixStandIn.h"
#include "VekZColorSpectre.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifVelmor.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The free byte count the injected statvfs reports.
uint64_t g_StartupFreeBytes = 0;

int StartupStatVfs(const char*, struct statvfs* out) {
  *out = {};
  out->f_frsize = 1;
  out->f_bsize = 1;
  out->f_bavail = static_cast<fsblkcnt_t>(g_StartupFreeBytes);
  return 0;
}

// Whether the library is started: it hands out copies of its image-information prototype.
bool VelmorLibraryRunning() { return std::unique_ptr<VekEImageInfo>(VekE::CreateImageInfo()) != nullptr; }

// Another process that starts the library under this process's HOME and holds it started
// until the test lets it go (or kills it): the test acts while it runs, by construction.
class VelmorLibraryProcess {
 public:
  VelmorLibraryProcess() = default;
  VelmorLibraryProcess(const VelmorLibraryProcess&) = delete;
  VelmorLibraryProcess& operator=(const VelmorLibraryProcess&) = delete;
  ~VelmorLibraryProcess() { Release(); }

  // Forks the process and waits until it reports its work folder: false when it did not start.
  bool Start() {
    int report[2], release[2];
    if (pipe(report) != 0) return false;
    if (pipe(release) != 0) {
      close(report[0]);
      close(report[1]);
      return false;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
      close(report[0]);
      close(release[1]);
      if (initVEKLib() != 1) _exit(2);
      const std::string line = VekEVelmorWorkFolder() + "\n";
      if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
      // Until the test closes its end of the pipe (or ends).
      char byte = 0;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(finalizeVEKLib() == 0 ? 0 : 4);
    }
    close(report[1]);
    close(release[0]);
    m_Release = release[1];
    std::string text;
    // Only a hang guard: the process reports as soon as its start is done.
    pollfd wait{report[0], POLLIN, 0};
    while (m_Pid > 0 && text.find('\n') == std::string::npos && poll(&wait, 1, 120000) == 1) {
      char chunk[256];
      const ssize_t n = read(report[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    close(report[0]);
    if (text.empty() || text.back() != '\n') return false;
    m_Work = text.substr(0, text.size() - 1);
    return true;
  }

  // Kills the process with SIGKILL: nothing of its own is tidied. True when it died of it.
  bool Kill() {
    if (m_Pid <= 0) return false;
    kill(m_Pid, SIGKILL);
    int status = 0;
    const bool killed = waitpid(m_Pid, &status, 0) == m_Pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    m_Pid = -1;
    Release();
    return killed;
  }

  // Lets the process stop the library and end: its exit status (0 when its stop succeeded),
  // -1 when it is not running.
  int Release() {
    if (m_Release >= 0) close(m_Release);
    m_Release = -1;
    if (m_Pid <= 0) return -1;
    int status = 0;
    const pid_t ended = waitpid(m_Pid, &status, 0);
    m_Pid = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Work() const { return m_Work; }

 private:
  pid_t m_Pid = -1;
  int m_Release = -1;
  std::string m_Work;
};

class VelmorStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-maker-start-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    m_Home = m_Root / "home";
    fs::create_directories(m_Home);
    Save("HOME", m_OldHome, m_HadHome);
    Save("XDG_CACHE_HOME", m_OldCache, m_HadCache);
    setenv("HOME", m_Home.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    m_OldCwd = fs::current_path();
    g_StartupFreeBytes = uint64_t(1) << 40;
    VekXWorkFolder::SetStatVfs(&StartupStatVfs);
    ui::SetResourceFolder(std::string(TAVRIN_BINARY_DIR) + "/Resources");
  }
  void TearDown() override {
    finalizeVEKLib();
    VekXWorkFolder::SetStatVfs(nullptr);
    VekEMacGlue::SetWorkFolder("");
    ui::SetResourceFolder("");
    VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(0);
    VekZTiffExifVelmor::SetValidZB641(0);
    fs::current_path(m_OldCwd);
    Restore("HOME", m_OldHome, m_HadHome);
    Restore("XDG_CACHE_HOME", m_OldCache, m_HadCache);
    std::error_code ec;
    fs::permissions(m_Home, fs::perms::owner_all, ec);
    fs::remove_all(m_Root, ec);
  }
  static void Save(const char* name, std::string& value, bool& had) {
    const char* old = getenv(name);
    had = old != nullptr;
    if (old) value = old;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  static bool HaveBuiltProfiles() {
    return fs::exists(std::string(TAVRIN_BINARY_DIR) + "/Resources/ICC/VEK-sRGB.icc") &&
           fs::exists(std::string(TAVRIN_BINARY_DIR) + "/Resources/ICC/VEK-ARGB1998.icc");
  }
  static int32_t ProfileBytes(VekE::_ICC_PROFILE_KIND kind) {
    VekZBuffer<unsigned char>* profile = VekE::GetICCProfile(kind);
    return profile ? profile->GetCount() : 0;
  }

  fs::path m_Root, m_Home, m_OldCwd;
  std::string m_OldHome, m_OldCache;
  bool m_HadHome = false, m_HadCache = false;
};

// The spectral functions start from a static registration with the base: a program built on
// the library keeps that code although nothing else in it calls the spectral functions.
TEST(VelmorPrograms, KeepTheSpectralStartUp) {
  TAVRIN_REQUIRE_TOOLS("nm");
  const std::string command = "nm -C '" + std::string(TAVRIN_VEK_DEVELOP) + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string symbols;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) symbols.append(chunk, n);
  EXPECT_EQ(0, pclose(pipe));
  EXPECT_NE(std::string::npos, symbols.find("VekZColorSpectreBasicFunctions::Init()"));
}

TEST_F(VelmorStartup, StartsInTheCacheFolderWithOnlyTheMakersFormats) {
  // The application keeps each body's cache files in the product's folder.
  const fs::path product = m_Home / ".cache" / "VELMOR Tavrin";
  fs::create_directories(product);
  std::ofstream(product / "Z41R-0001.cache") << "the application's cache";
  ASSERT_EQ(1, initVEKLib());
  const fs::path work = VekEVelmorWorkFolder();
  EXPECT_EQ(product, work.parent_path());
  EXPECT_EQ(0u, work.filename().string().rfind("vek-work-", 0)) << work;
  struct stat st {};
  ASSERT_EQ(0, lstat(work.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(work.string(), VekEMacGlue::GetWorkFolder());
  EXPECT_TRUE(VekEVelmorStartFailure().empty());
  // The library's start-up set up the spectral functions' D65 light.
  EXPECT_TRUE(VekZColorSpectreBasicFunctions::m_bInit);
  EXPECT_STREQ("D65", VekZColorSpectreBasicFunctions::m_LightD65.GetName());
  EXPECT_GT(VekZColorSpectreBasicFunctions::m_XYZLightD65.y, 0.0);

  EXPECT_STREQ("VELMOR Tavrin Ver. 3.00", VekE::GetSoftwareName());
  std::unique_ptr<VekEImageInfo> info(VekE::CreateImageInfo());
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(2, info->GetObjectType());
  std::unique_ptr<VekZTiffExif> exif(VekE::CreateTiffExif());
  ASSERT_NE(nullptr, exif);
  EXPECT_EQ(30, exif->GetObjectType());

  EXPECT_TRUE(VekE::m_bEnableVRWHandling);
  EXPECT_TRUE(VekE::m_bEnableDNGHandling);
  for (bool other : {VekE::m_bEnableORFHandling, VekE::m_bEnableNEFHandling, VekE::m_bEnableMRWHandling,
                     VekE::m_bEnableRAFHandling, VekE::m_bEnableCRWHandling, VekE::m_bEnableCRTHandling,
                     VekE::m_bEnableMEFHandling, VekE::m_bEnableERFHandling, VekE::m_bEnableDCRHandling,
                     VekE::m_bEnablePanaRAWHandling, VekE::m_bEnableCR2Handling, VekE::m_bEnableKDCHandling,
                     VekE::m_bEnableSR2Handling, VekE::m_bEnableARWHandling, VekE::m_bEnablePH1TIFHandling,
                     VekE::m_bEnableX3FHandling, VekE::m_bEnableMOSHandling}) {
    EXPECT_FALSE(other);
  }
  EXPECT_EQ(1, VekZTiffExifVelmor::m_bValidZB638);
  EXPECT_EQ(1, VekZTiffExifVelmor::m_bValidZB641);
  // The older path's VRW reader takes the facade's version.
  EXPECT_EQ(2, VekBRawReadVelmorVRW::m_nVERSION);

  if (HaveBuiltProfiles()) {
    EXPECT_GT(ProfileBytes(VekE::ICC_PROFILE_SRGB), 128);
    EXPECT_GT(ProfileBytes(VekE::ICC_PROFILE_ADOBERGB), 128);
  }

  std::ofstream(work / "scratch.bin") << "x";
  EXPECT_EQ(0, finalizeVEKLib());
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(VekEVelmorWorkFolder().empty());
  // Only the library's own folder goes.
  EXPECT_EQ("the application's cache", tavrintest::ReadFileText(product / "Z41R-0001.cache"));
}

TEST_F(VelmorStartup, FolderChoiceFollowsTheUserFolders) {
  // $XDG_CACHE_HOME first; a cache place that cannot be used gives way to ~/.config.
  const fs::path cache = m_Root / "xdg";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ASSERT_EQ(1, initVEKLib());
  EXPECT_EQ(cache / "VELMOR Tavrin", fs::path(VekEVelmorWorkFolder()).parent_path());
  EXPECT_EQ(0, finalizeVEKLib());

  unsetenv("XDG_CACHE_HOME");
  std::ofstream(m_Home / ".cache") << "a file, not a folder";
  ASSERT_EQ(1, initVEKLib());
  EXPECT_EQ(m_Home / ".config" / "VELMOR Tavrin", fs::path(VekEVelmorWorkFolder()).parent_path());
  EXPECT_EQ(0, finalizeVEKLib());
}

TEST_F(VelmorStartup, FreeSpaceLimit) {
  const struct {
    uint64_t free;
    int started;
  } cases[] = {{209715200u, 1}, {209715199u, 0}, {0, 0}, {uint64_t(1) << 32, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    g_StartupFreeBytes = c.free;
    EXPECT_EQ(c.started, initVEKLib());
    EXPECT_EQ(c.started == 1, VelmorLibraryRunning());
    if (c.started) {
      EXPECT_EQ(0, finalizeVEKLib());
    } else {
      EXPECT_TRUE(VekEVelmorWorkFolder().empty());
      EXPECT_EQ(nullptr, VekEMacGlue::ms_xHost().get());
    }
  }
}

TEST_F(VelmorStartup, MissingProfilesDoNotStopTheStart) {
  const fs::path empty = m_Root / "resources";
  fs::create_directories(empty);
  ui::SetResourceFolder(empty.string());
  ASSERT_EQ(1, initVEKLib());
  EXPECT_TRUE(VelmorLibraryRunning());
  EXPECT_EQ(0, ProfileBytes(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ(0, ProfileBytes(VekE::ICC_PROFILE_ADOBERGB));
}

TEST_F(VelmorStartup, ProfilesNeverComeFromTheCurrentFolder) {
  if (!HaveBuiltProfiles()) TAVRIN_SKIP_OR_FAIL("the build's ICC profiles are absent (Debian package icc-profiles-free)");
  // The current folder holds profiles of the same names; the resource folder holds none.
  const fs::path current = m_Root / "current";
  fs::create_directories(current / "ICC");
  fs::copy_file(std::string(TAVRIN_BINARY_DIR) + "/Resources/ICC/VEK-sRGB.icc", current / "ICC" / "VEK-sRGB.icc");
  fs::copy_file(std::string(TAVRIN_BINARY_DIR) + "/Resources/ICC/VEK-ARGB1998.icc",
                current / "ICC" / "VEK-ARGB1998.icc");
  const fs::path empty = m_Root / "resources";
  fs::create_directories(empty);
  ui::SetResourceFolder(empty.string());
  fs::current_path(current);
  ASSERT_EQ(1, initVEKLib());
  EXPECT_EQ(0, ProfileBytes(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ(0, ProfileBytes(VekE::ICC_PROFILE_ADOBERGB));
}

// Work folders that processes ended without stopping the library (a kill) left behind are
// cleared at the next start, links in them removed and not followed; a live process's folder
// and the application's files stay.
TEST_F(VelmorStartup, StartClearsOnlyTheWorkFoldersOfProcessesThatAreGone) {
  const fs::path product = m_Home / ".cache" / "VELMOR Tavrin";
  fs::create_directories(product);
  const fs::path outside = m_Root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(product / "Z63R-0002.cache") << "cache";
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    std::string path;
    int16_t error = 0;
    if (sysposix::MakeOwnedFolder(product.string(), "vek-work-", &path, &error) < 0) _exit(1);
    fs::create_directories(fs::path(path) / "VM");
    std::ofstream(fs::path(path) / "VM" / "VM0") << std::string(4096, 'p');
    fs::create_directory_symlink(outside, fs::path(path) / "VM" / "link");
    _exit(0);  // killed: nothing tidied
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string live;
  int16_t error = 0;
  const int liveLock = sysposix::MakeOwnedFolder(product.string(), "vek-work-", &live, &error);
  ASSERT_GE(liveLock, 0);
  std::ofstream(fs::path(live) / "page") << "a running process's page";

  ASSERT_EQ(1, initVEKLib());
  const std::string work = VekEVelmorWorkFolder();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(product)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {(product / "Z63R-0002.cache").string(), live, work};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(fs::path(live) / "page"));
  EXPECT_EQ(0, finalizeVEKLib());
  EXPECT_TRUE(fs::exists(fs::path(live) / "page"));
  close(liveLock);
}

// A process killed (SIGKILL) while it holds the library started leaves its work folder with
// its page files; the next start in that cache folder clears it. A process that holds the
// library started keeps its folder and its pages through the starts and stops of others, and
// the application's cache files stay.
TEST_F(VelmorStartup, TheNextStartClearsAKilledProcessesFolderAndKeepsALiveOnes) {
  const fs::path product = m_Home / ".cache" / "VELMOR Tavrin";
  fs::create_directories(product);
  std::ofstream(product / "Z41R-0001.cache") << "the application's cache";

  VelmorLibraryProcess killed;
  ASSERT_TRUE(killed.Start());
  const fs::path killedVM = fs::path(killed.Work()) / "VM";
  ASSERT_TRUE(fs::is_directory(killedVM)) << killedVM;
  std::ofstream(killedVM / "DefaultTCCBSection0000.vm0") << std::string(1 << 20, 'p');
  ASSERT_TRUE(killed.Kill());
  ASSERT_TRUE(fs::exists(killedVM / "DefaultTCCBSection0000.vm0"));

  // The live process's own start clears the dead one's folder.
  VelmorLibraryProcess live;
  ASSERT_TRUE(live.Start());
  EXPECT_FALSE(fs::exists(fs::symlink_status(killed.Work()))) << killed.Work();
  const fs::path livePage = fs::path(live.Work()) / "VM" / "DefaultTCCBSection0000.vm0";
  std::ofstream(livePage) << "a live process's page";

  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(product)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_EQ(1, initVEKLib()) << VekEVelmorStartFailure();
  std::vector<std::string> expected = {"Z41R-0001.cache", fs::path(live.Work()).filename().string(),
                                       fs::path(VekEVelmorWorkFolder()).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names());
  EXPECT_EQ(0, finalizeVEKLib());
  EXPECT_EQ("a live process's page", tavrintest::ReadFileText(livePage));

  EXPECT_EQ(0, live.Release());
  EXPECT_EQ(std::vector<std::string>({"Z41R-0001.cache"}), names());
  EXPECT_EQ("the application's cache", tavrintest::ReadFileText(product / "Z41R-0001.cache"));
}

// A start that fails says why in words: no home folder is not a full disk.
TEST_F(VelmorStartup, AFailedStartNamesItsCause) {
  const struct {
    const char* name;
    const char* home;
    uint64_t free;
    const char* cause;
  } cases[] = {
      {"no home", nullptr, uint64_t(1) << 40, "no home folder"},
      {"home missing", "/nonexistent-home-of-the-test", uint64_t(1) << 40,
       "the home folder /nonexistent-home-of-the-test cannot be used: no such file or folder"},
      {"disk full", "", 1u << 20, "the disk is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home == nullptr)
      unsetenv("HOME");
    else
      setenv("HOME", c.home[0] != 0 ? c.home : m_Home.c_str(), 1);
    g_StartupFreeBytes = c.free;
    EXPECT_EQ(0, initVEKLib());
    EXPECT_NE(std::string::npos, VekEVelmorStartFailure().find(c.cause)) << VekEVelmorStartFailure();
    EXPECT_EQ(std::string::npos, VekEVelmorStartFailure().find("free space")) << VekEVelmorStartFailure();
  }
}

TEST_F(VelmorStartup, UnusableWorkFolderIsNoStart) {
  // A file where the work folder belongs, and a home folder without any place for it.
  const struct {
    const char* name;
    void (*prepare)(const fs::path& home);
  } cases[] = {
      {"file in its place",
       [](const fs::path& home) {
         fs::create_directories(home / ".cache");
         std::ofstream(home / ".cache" / "VELMOR Tavrin") << "x";
       }},
      {"link in its place",
       [](const fs::path& home) {
         fs::create_directories(home / ".cache");
         fs::create_directories(home / "elsewhere");
         fs::create_directory_symlink(home / "elsewhere", home / ".cache" / "VELMOR Tavrin");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = m_Root / c.name;
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    c.prepare(home);
    EXPECT_EQ(0, initVEKLib());
    EXPECT_FALSE(VelmorLibraryRunning());
  }
  unsetenv("HOME");
  EXPECT_EQ(0, initVEKLib());
}

TEST_F(VelmorStartup, ShutDownDeletesOnlyItsOwnFolder) {
  const fs::path outside = m_Root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";

  // A link inside the work folder goes, what it leads to stays.
  ASSERT_EQ(1, initVEKLib());
  fs::path work = VekEVelmorWorkFolder();
  fs::create_directory_symlink(outside, work / "link");
  EXPECT_EQ(0, finalizeVEKLib());
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // The work folder replaced by a link while the library ran: nothing behind the link goes.
  ASSERT_EQ(1, initVEKLib());
  work = VekEVelmorWorkFolder();
  const fs::path moved = m_Root / "moved";
  fs::rename(work, moved);
  fs::create_directory_symlink(outside, work);
  EXPECT_NE(0, finalizeVEKLib());
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(work));

  // Without a start there is nothing to delete.
  EXPECT_EQ(-43, finalizeVEKLib());
}

}  // namespace
