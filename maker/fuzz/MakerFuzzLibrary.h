// The maker library for one fuzzer process: started once, with its work folder under a folder
// of this process ("<memory folder>/<name>-<pid>-XXXXXX", which also holds the files each input
// is written to); shut down and the folder removed at exit. The folder is made in memory
// (/dev/shm) where the system has one, else in /tmp: an input's file written to and removed
// from a disk's file system cost the journal's work for every input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VekEVelmorLib.h"

namespace makerfuzz {

class Library {
 public:
  explicit Library(const char* name) {
    std::string made;
    for (const char* parent : {"/dev/shm/", "/tmp/"}) {
      made = std::string(parent) + name + "-" + std::to_string(getpid()) + "-XXXXXX";
      if (mkdtemp(made.data()) != nullptr) break;
      made.clear();
    }
    if (made.empty()) return;
    setenv("HOME", made.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    root = made;
    started = initVEKLib() == 1;
  }
  ~Library() {
    if (started) finalizeVEKLib();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::string root;
  bool started = false;
};

// The input's bytes as the file at path; false when it cannot be written whole. The former
// input's file is removed first and a new one made: closing a file that was truncated and
// written again starts its write to the disk (ext4 does so for files replaced that way), and
// the next input's truncation of it waited for that write.
inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::remove(path.c_str());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool whole = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && whole;
}

}  // namespace makerfuzz
