// A host killed while the library writes a file: what it leaves behind (the unfinished output
// beside the target, its work folder with the paged store) is never taken for a file, and the
// next start and the next write in that folder clear it, while the target folder's own files
// stay. The writer is stopped by construction: its source tells the test that the write is
// under way and then never delivers its line, so nothing depends on timing.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "VekE.h"
#include "ServerTestSupport.h"
#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"
#include "VekZTiffExifVelmor.h"

namespace fs = std::filesystem;

namespace {

typedef VekEImageTypeDefine KilledTD;

// A 64 x 48 gradient source.
std::unique_ptr<MemorySourceForTests> KilledWriteImage() {
  auto source = std::make_unique<MemorySourceForTests>(VekZRect(0, 0, 64, 48), KilledTD::PF_32);
  source->FillPattern();
  return source;
}

int16_t KilledWriteJpeg(const std::string& path, VekEImageServer* image) {
  VekYPathSpecA spec;
  if (spec.Set(path.c_str()) != 0) return -1;
  return VekE::Write(spec, image, KilledTD::WF_JPEG, KilledTD::PFII_JPEG422, KilledTD::TOM_FOR_WRITE,
                     KilledTD::TM_NONE, VekEImageOutputJpeg::QT_VALUE, 90, 2, KilledTD::SM_NONE, 545, nullptr,
                     nullptr, nullptr, static_cast<VekEImageOutput::BRENVOSS_INFO_MASK>(0), nullptr, nullptr);
}

// The child: starts the library under home and writes out; at the picture's first line, when
// the output file is open, it says so through the pipe and waits for its end.
[[noreturn]] void KilledWriteChild(const std::string& home, const std::string& out, int fd) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  if (initVEKLib() != 1) _exit(2);
  std::unique_ptr<MemorySourceForTests> image = KilledWriteImage();
  image->m_Hook = [fd](int32_t) {
    if (::write(fd, "w", 1) != 1) _exit(4);
    for (;;) pause();
  };
  KilledWriteJpeg(out, image.get());
  _exit(3);  // the write was not stopped
}

std::vector<std::string> KilledWriteNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class VelmorKilledWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-maker-killed-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    const char* home = getenv("HOME");
    m_HadHome = home != nullptr;
    if (home) m_OldHome = home;
    const char* cache = getenv("XDG_CACHE_HOME");
    m_HadCache = cache != nullptr;
    if (cache) m_OldCache = cache;
  }
  void TearDown() override {
    if (m_Started) finalizeVEKLib();
    if (m_HadHome) setenv("HOME", m_OldHome.c_str(), 1); else unsetenv("HOME");
    if (m_HadCache) setenv("XDG_CACHE_HOME", m_OldCache.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
    VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(0);
    VekZTiffExifVelmor::SetValidZB641(0);
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  fs::path m_Root;
  std::string m_OldHome, m_OldCache;
  bool m_HadHome = false, m_HadCache = false, m_Started = false;
};

TEST_F(VelmorKilledWrite, TheNextStartAndWriteClearWhatAKilledWriterLeft) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path home = m_Root / std::to_string(signal) / "home";
    const fs::path product = home / ".cache" / "VELMOR Tavrin";
    const fs::path outFolder = m_Root / std::to_string(signal) / "out";
    fs::create_directories(product);
    fs::create_directories(outFolder);
    // The application's cache file and an older picture stay whatever happens.
    std::ofstream(product / "Z41R-0001.cache") << "the application's cache";
    std::ofstream(outFolder / "shot.jpg") << "the old picture";

    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      close(pipeFds[0]);
      KilledWriteChild(home.string(), (outFolder / "shot.jpg").string(), pipeFds[1]);
    }
    close(pipeFds[1]);
    // Only a hang guard: the child writes its byte as soon as the output is under way.
    pollfd wait{pipeFds[0], POLLIN, 0};
    const int ready = poll(&wait, 1, 120000);
    char byte = 0;
    const bool underWay = ready == 1 && read(pipeFds[0], &byte, 1) == 1;
    close(pipeFds[0]);
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(underWay) << "the child's write never started (exit " << WEXITSTATUS(status) << ")";
    ASSERT_TRUE(WIFSIGNALED(status));

    // The killed writer left its unfinished output beside the target, and its work folder.
    const std::vector<std::string> left = KilledWriteNames(outFolder);
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ("shot.jpg", left[1]);
    EXPECT_EQ(0u, left[0].rfind(".shot.jpg.", 0)) << left[0];
    EXPECT_EQ("the old picture", tavrintest::ReadFileText(outFolder / "shot.jpg"));
    ASSERT_EQ(2u, KilledWriteNames(product).size());

    // The next start clears the dead work folder; the next write in the folder the partial file.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    ASSERT_EQ(1, initVEKLib());
    m_Started = true;
    const fs::path own = VekEVelmorWorkFolder();
    std::vector<std::string> expected = {"Z41R-0001.cache", own.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, KilledWriteNames(product));
    std::unique_ptr<MemorySourceForTests> image = KilledWriteImage();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0, KilledWriteJpeg((outFolder / "next.jpg").string(), image.get()));
    EXPECT_EQ(std::vector<std::string>({"next.jpg", "shot.jpg"}), KilledWriteNames(outFolder));
    EXPECT_EQ("the old picture", tavrintest::ReadFileText(outFolder / "shot.jpg"));
    image.reset();
    EXPECT_EQ(0, finalizeVEKLib());
    m_Started = false;
    EXPECT_EQ(std::vector<std::string>({"Z41R-0001.cache"}), KilledWriteNames(product));
  }
}

}  // namespace
