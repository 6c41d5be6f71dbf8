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

  // Each folder belongs to the process that named it: a child forked after its parent made
  // folders still removes its own.
  ~ProcessFolders() {
    const pid_t self = getpid();
    for (const auto& [owner, folder] : m_folders) {
      if (owner != self) continue;
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }

  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    const pid_t self = getpid();
    for (const auto& [owner, known] : m_folders) {
      if (owner == self && known == folder) return;
    }
    m_folders.emplace_back(self, folder);
  }

 private:
  ProcessFolders() = default;

  std::mutex m_lock;
  std::vector<std::pair<pid_t, std::string>> m_folders;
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
