// Folders that a test process makes for its files (fixtures it generates, files it writes and
// compares) and removes, with everything in them, when it ends by returning from main or by
// exit(). A process killed, or stopped by a sanitizer, leaves them for a look. A child forked
// from the process (a death test) ends without removing its parent's folders.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrintest {

class ProcessFolders {
 public:
  static ProcessFolders& Get() {
    static ProcessFolders folders;
    return folders;
  }

  ~ProcessFolders() {
    if (getpid() != m_owner) return;
    for (const std::string& folder : m_folders) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }

  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const std::string& known : m_folders) {
      if (known == folder) return;
    }
    m_folders.push_back(folder);
  }

 private:
  ProcessFolders() = default;

  const pid_t m_owner = getpid();
  std::mutex m_lock;
  std::vector<std::string> m_folders;
};

// A new folder from pattern (ending in "XXXXXX", mkdtemp), removed when the process ends;
// empty when it cannot be made.
inline std::string MakeProcessFolder(std::string pattern) {
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  ProcessFolders::Get().Add(pattern);
  return pattern;
}

// Removes folder (made by the caller, named for this process) when the process ends.
inline void RemoveWhenProcessEnds(const std::string& folder) { ProcessFolders::Get().Add(folder); }

}  // namespace tavrintest
