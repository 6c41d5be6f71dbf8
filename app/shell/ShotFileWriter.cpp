// Whole-or-nothing shot files.
#include "ShotFileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace shotfile {

namespace {

constexpr int kMaxNameAttempts = 1000;

std::atomic<int> g_creationFault{0};  // FailFileCreationForTesting

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MacErrorOfErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int32_t MacErrorOfErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return -43;
    case EEXIST:
      return -48;
    case ENOSPC:
      return -34;
    case EROFS:
      return -44;
    case EACCES:
    case EPERM:
      return -54;
    default:
      return -36;
  }
}

void FailFileCreationForTesting(int error) { g_creationFault = error; }

int32_t WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (const int fault = g_creationFault.load()) return MacErrorOfErrno(fault);
  std::string pattern = FolderOf(path) + "/.tavrin-shot-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return MacErrorOfErrno(errno);
  int32_t result = WriteAll(fd, bytes);
  if (result == 0 && ::fchmod(fd, 0644) != 0) result = MacErrorOfErrno(errno);
  if (result == 0 && ::fsync(fd) != 0) result = MacErrorOfErrno(errno);
  if (::close(fd) != 0 && result == 0) result = MacErrorOfErrno(errno);
  if (result == 0 && ::rename(pattern.c_str(), path.c_str()) != 0) result = MacErrorOfErrno(errno);
  if (result != 0) {
    ::unlink(pattern.c_str());
    return result;
  }
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int32_t ReservePath(const std::string& path) {
  if (const int fault = g_creationFault.load()) return MacErrorOfErrno(fault);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return MacErrorOfErrno(errno);
  ::close(fd);
  return 0;
}

int32_t ReserveName(const std::string& folder, const std::function<std::string()>& propose,
                    std::string* path) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string candidate = folder + "/" + propose();
    const int32_t result = ReservePath(candidate);
    if (result == 0) {
      *path = candidate;
      return 0;
    }
    if (result != -48) return result;
  }
  return -48;
}

void ReleaseName(const std::string& path) {
  struct stat st;
  // Only an empty placeholder is ours to remove.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlink(path.c_str());
  }
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace shotfile
