// Whole-or-nothing shot files.
#include "ShotFileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>

#include "PosixStandIn.h"

namespace shotfile {

namespace {

// Bounds ReserveName, so a `propose` that keeps returning a name in use ends with -48 instead of
// looping forever.
constexpr int kMaxNameAttempts = 1000;

std::atomic<int> g_creationFault{0};  // FailFileCreationForTesting

}  // namespace

int32_t MacErrorOfErrno(int error) { return sysposix::MacErrorFromErrno(error); }

// The fault stays in force for later calls until it is set back to 0.
void FailFileCreationForTesting(int error) { g_creationFault = error; }

int32_t WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (const int fault = g_creationFault.load()) return MacErrorOfErrno(fault);
  return sysposix::WriteWholeFile(path, bytes.data(), bytes.size());
}

int32_t ReservePath(const std::string& path) {
  if (const int fault = g_creationFault.load()) return MacErrorOfErrno(fault);
  // O_EXCL makes the check and the creation one step, so two callers cannot both claim the same
  // name. The empty file stays behind as the claim.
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
    // -48 means the name exists, so `propose` is asked again and can take the file in the way into
    // account; another error ends the search at once.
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

int32_t CanTakeFile(const std::string& folder, uint64_t bytes) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -43;
  struct statvfs volume;
  // If statvfs fails, the size check is skipped and the trial file below decides.
  if (::statvfs(folder.c_str(), &volume) == 0 &&
      static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize < bytes) {
    return MacErrorOfErrno(ENOSPC);
  }
  if (const int fault = g_creationFault.load()) return MacErrorOfErrno(fault);
  std::string temp;
  int16_t error = 0;
  // Creating a real file shows up missing permissions or a read-only volume, which the checks
  // above do not test. It is removed at once.
  const int fd = sysposix::OpenTempBeside(sysposix::JoinPath(folder, "room"), &temp, &error);
  if (fd < 0) return error;
  ::unlink(temp.c_str());
  ::close(fd);
  return 0;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/shot" with ".jpg" becomes
  // "/a.b/shot.jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace shotfile
