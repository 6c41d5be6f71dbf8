// A temporary folder that is the user's cache folder (XDG_CACHE_HOME) while the object lives:
// the tile host's work folder is made inside it. The variable is restored and the folder
// removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavrintest {

class ScopedCacheFolder {
 public:
  // pattern ends in "XXXXXX" (mkdtemp); Path() is empty when the folder cannot be made, and
  // the variable is then left alone.
  explicit ScopedCacheFolder(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_Root = pattern;
    const char* old = getenv("XDG_CACHE_HOME");
    m_HadCache = old != nullptr;
    if (old) m_OldCache = old;
    setenv("XDG_CACHE_HOME", m_Root.c_str(), 1);
  }
  ~ScopedCacheFolder() {
    if (m_Root.empty()) return;
    if (m_HadCache)
      setenv("XDG_CACHE_HOME", m_OldCache.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  ScopedCacheFolder(const ScopedCacheFolder&) = delete;
  ScopedCacheFolder& operator=(const ScopedCacheFolder&) = delete;

  const std::string& Path() const { return m_Root; }

 private:
  std::string m_Root, m_OldCache;
  bool m_HadCache = false;
};

}  // namespace tavrintest
