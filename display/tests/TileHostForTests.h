// The tile host of a test: a temporary folder that is the user's cache folder (so the work
// folder and its page files land there), the work folder started, the host initialised with
// the given resident and page-file sizes. Stop ends the host and the folder, restores the
// cache variable and removes the folder; the destructor calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TestCacheFolder.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"

class TileHostForTests {
 public:
  TileHostForTests() = default;
  ~TileHostForTests() { Stop(); }
  TileHostForTests(const TileHostForTests&) = delete;
  TileHostForTests& operator=(const TileHostForTests&) = delete;

  // False when the folder, the work folder or the host could not be started.
  bool Start(const char* prefix, int32_t residentBytes, uint64_t maxFileBytes) {
    m_Cache = std::make_unique<tavrintest::ScopedCacheFolder>(std::string("/tmp/") + prefix + "-XXXXXX");
    if (m_Cache->Path().empty() || m_Folder.Start("") != 0) return false;
    m_FolderStarted = true;
    return VekXTccbHost::Init2(residentBytes, maxFileBytes, m_Folder.GetVMSpec(), 1) == 0;
  }
  void Stop() {
    if (!m_Cache) return;
    VekXTccbHost::End();
    if (m_FolderStarted) m_Folder.Stop();
    m_FolderStarted = false;
    m_Cache.reset();
  }
  const std::string& Root() const { return m_Cache->Path(); }
  VekXWorkFolder& Folder() { return m_Folder; }

 private:
  std::unique_ptr<tavrintest::ScopedCacheFolder> m_Cache;
  bool m_FolderStarted = false;
  VekXWorkFolder m_Folder;
};
