#include "PosixStandIn.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace sysposix {

namespace {

struct ErrnoRow {
  int error;
  int16_t code;
};

// One row per errno value the file code meets; anything else is an I/O error (-36).
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, -43},       {ENOTDIR, -43},  {EEXIST, -48},  {ENOSPC, -34},  {EDQUOT, -34},
    {EROFS, -44},        {EACCES, -54},   {EPERM, -54},   {EISDIR, -38},  {ENAMETOOLONG, -37},
    {ELOOP, -37},        {EINVAL, -50},   {EBUSY, -47},   {ETXTBSY, -47}, {ENOTEMPTY, -47},
    {ENOMEM, -108},      {EMFILE, -42},   {ENFILE, -42},  {EBADF, -51},   {ENODEV, -35},
    {ENXIO, -35},        {EIO, -36},
};
constexpr int16_t kIOError = -36;

int16_t WriteAll(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MacErrorFromErrno(errno);
    }
    if (n == 0) return kIOError;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int16_t MacErrorFromErrno(int error) {
  if (error == 0) return 0;
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.code;
  }
  return kIOError;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return std::string();
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = ::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + fallback;
}

std::string CacheHome() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }
std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

bool MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string partial = path.substr(0, slash);
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenTempBeside(const std::string& target, std::string* tempPath, int16_t* error) {
  std::string pattern = JoinPath(FolderOf(target), "." + NameOf(target) + ".XXXXXX");
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = MacErrorFromErrno(errno);
    return -1;
  }
  struct stat st;
  ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  *tempPath = pattern;
  *error = 0;
  return fd;
}

int16_t CommitTempOver(const std::string& tempPath, const std::string& target) {
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    const int16_t result = MacErrorFromErrno(errno);
    ::unlink(tempPath.c_str());
    return result;
  }
  return 0;
}

int16_t WriteWholeFile(const std::string& target, const void* bytes, size_t size) {
  std::string temp;
  int16_t result = 0;
  const int fd = OpenTempBeside(target, &temp, &result);
  if (fd < 0) return result;
  result = WriteAll(fd, static_cast<const uint8_t*>(bytes), size);
  if (result == 0 && ::fsync(fd) != 0) result = MacErrorFromErrno(errno);
  if (::close(fd) != 0 && result == 0) result = MacErrorFromErrno(errno);
  if (result != 0) {
    ::unlink(temp.c_str());
    return result;
  }
  result = CommitTempOver(temp, target);
  if (result != 0) return result;
  // The rename itself reaches the disk with its folder.
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

}  // namespace sysposix
