// The maker library for one fuzzer process: started once, with its work folder under a folder
// of this process ("<memory folder>/<name>-<pid>-XXXXXX", which also holds the files each input
// is written to); shut down and the folder removed at exit. The folder is made in memory
// (/dev/shm) where the system has one, else in /tmp: an input's file written to and removed
// from a disk's file system cost the journal's work for every input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"

namespace makerfuzz {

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

// The files inputs are written to, by path. With inPlace (a folder in memory) a file stays open
// once made and each input is written over the former one, the length then cut to the input's:
// the removal and the new file of every input cost more than its bytes, and no page there waits
// for a disk. Without it, and with s_bWriteInPlace off, each input's file is made anew by
// WriteInput (a file kept open is closed first, so that a later write in place opens the new one).
class InputFiles {
 public:
  InputFiles() = default;
  ~InputFiles() { CloseAll(); }
  InputFiles(const InputFiles&) = delete;
  InputFiles& operator=(const InputFiles&) = delete;

  // The input's bytes as the file at path; false when they cannot be written whole.
  bool Write(const std::string& path, const uint8_t* data, size_t size) {
    auto kept = m_kept.find(path);
    if (!inPlace || !s_bWriteInPlace.load(std::memory_order_relaxed)) {
      if (kept != m_kept.end()) {
        close(kept->second);
        m_kept.erase(kept);
      }
      return WriteInput(path, data, size);
    }
    if (kept == m_kept.end()) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      kept = m_kept.emplace(path, fd).first;
    }
    return WriteInPlace(kept->second, data, size);
  }

  // The bytes over the start of the open file, then its length set to theirs.
  static bool WriteInPlace(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
  }

  // The path of a file of the folder. While the files are written in place a file keeps its
  // identity from input to input (or, one never written, stays missing), so a copy of the path
  // Set for it the first time is the path Set would give again, without looking the folders up
  // anew (the fuzzer's road takes a copy, which the readers mark with the kind they find);
  // otherwise the path is Set anew for every input.
  VekYPathSpecA PathOf(const std::string& file) {
    if (!inPlace || !s_bWriteInPlace.load(std::memory_order_relaxed)) {
      m_paths.clear();
      VekYPathSpecA path;
      path.Set(file.c_str());
      return path;
    }
    auto known = m_paths.find(file);
    if (known == m_paths.end()) {
      VekYPathSpecA path;
      path.Set(file.c_str());
      known = m_paths.emplace(file, path).first;
    }
    return known->second;
  }

  void CloseAll() {
    for (const auto& kept : m_kept) close(kept.second);
    m_kept.clear();
    m_paths.clear();
  }

  bool inPlace = false;
  // On: the files of a folder in memory written in place; off: each made anew, as on a disk.
  static inline std::atomic<bool> s_bWriteInPlace{true};

 private:
  std::map<std::string, int> m_kept;  // the files kept open, by path
  std::map<std::string, VekYPathSpecA> m_paths;  // the paths PathOf Set, by file
};

class Library {
 public:
  explicit Library(const char* name) {
    std::string made;
    for (const char* parent : {"/dev/shm/", "/tmp/"}) {
      made = std::string(parent) + name + "-" + std::to_string(getpid()) + "-XXXXXX";
      if (mkdtemp(made.data()) != nullptr) {
        m_files.inPlace = parent[1] == 'd';  // a folder in memory
        break;
      }
      made.clear();
    }
    if (made.empty()) return;
    setenv("HOME", made.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    root = made;
    started = initVEKLib() == 1;
  }
  ~Library() {
    m_files.CloseAll();
    if (started) finalizeVEKLib();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The input's bytes as the file at path, a file of the process's folder (InputFiles::Write).
  bool Write(const std::string& path, const uint8_t* data, size_t size) { return m_files.Write(path, data, size); }
  // The path of a file of the folder (InputFiles::PathOf).
  VekYPathSpecA PathOf(const std::string& file) { return m_files.PathOf(file); }

  std::string root;
  bool started = false;

 private:
  InputFiles m_files;
};

}  // namespace makerfuzz
