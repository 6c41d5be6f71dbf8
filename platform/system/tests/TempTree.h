// A private temporary folder for one test, removed with everything in it afterwards, and
// small file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestFiles.h"

// Creates a fresh folder under /tmp and builds paths, subfolders and files below it from relative
// names; its destructor deletes the tree. The environment override further down undoes itself in
// the same way when its scope ends.
class TempTree {
 public:
  TempTree() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/platform-test-XXXXXX";
    char* made = mkdtemp(pattern);
    m_root = made != nullptr ? made : "";
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  const std::string& Root() const { return m_root; }
  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
  std::string Folder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
    return Path(relative);
  }
  std::string File(const std::string& relative, const std::string& content = "x") const {
    std::filesystem::path p(Path(relative));
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }
  static std::string Read(const std::string& path) {
    return tavrintest::ReadFileText(path);
  }

 private:
  std::string m_root;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had) setenv(m_name, m_old.c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object.
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};
