// One running copy of the program for a user: a lock file in the user's runtime folder.
#pragma once

#include <memory>
#include <string>

class SingleInstanceLock {
 public:
  // Takes the lock file "Tavrin.lock" in `folder` (an exclusive advisory lock, released when
  // the process ends, however it ends), making the folder first when it is missing. Null when
  // another process holds it, or when the folder or the file cannot be made (then *error says
  // why; it stays empty when another copy holds the lock).
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& folder, std::string* error);
  // The user's runtime folder: $XDG_RUNTIME_DIR when it names an absolute path, else the
  // cache folder ($XDG_CACHE_HOME or ~/.cache, the home folder from the account when $HOME
  // is unset).
  static std::string RuntimeFolder();

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

 private:
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_;
};
