// The tile host of a test: a temporary folder that is the user's cache folder (so the work
// folder and its page files land there), the work folder started, the host initialised with
// the given resident and page-file sizes. Stop ends the host and the folder, restores the
// cache variable and removes the folder; the destructor calls it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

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
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) return false;
    m_Root = made;
    const char* old = getenv("XDG_CACHE_HOME");
    m_HadCache = old != nullptr;
    if (old) m_OldCache = old;
    setenv("XDG_CACHE_HOME", m_Root.c_str(), 1);
    if (m_Folder.Start("") != 0) return false;
    m_FolderStarted = true;
    return VekXTccbHost::Init2(residentBytes, maxFileBytes, m_Folder.GetVMSpec(), 1) == 0;
  }
  void Stop() {
    if (m_Root.empty()) return;
    VekXTccbHost::End();
    if (m_FolderStarted) m_Folder.Stop();
    m_FolderStarted = false;
    if (m_HadCache)
      setenv("XDG_CACHE_HOME", m_OldCache.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
    m_Root.clear();
  }
  const std::string& Root() const { return m_Root; }

 private:
  std::string m_Root, m_OldCache;
  bool m_HadCache = false;
  bool m_FolderStarted = false;
  VekXWorkFolder m_Folder;
};
