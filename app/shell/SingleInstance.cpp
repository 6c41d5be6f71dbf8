#include "SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "PosixStandIn.h"

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& folder,
                                                                std::string* error) {
  error->clear();
  // An account may lack the folder (a new user has no ~/.cache yet): without it no copy
  // could take the lock, and a second copy would start beside the first.
  if (!sysposix::MakeFolders(folder, 0700)) {
    *error = folder + ": " + std::strerror(errno != 0 ? errno : ENOTDIR);
    return nullptr;
  }
  const std::string path = folder + "/Tavrin.lock";
  // O_NOFOLLOW: a link planted in the folder never redirects the lock file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd));
}

std::string SingleInstanceLock::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  const std::string cache = sysposix::CacheHome();
  return cache.empty() ? "/tmp/.cache" : cache;
}

SingleInstanceLock::~SingleInstanceLock() { ::close(fd_); }
