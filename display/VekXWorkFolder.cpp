#include "VekXWorkFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PosixStandIn.h"

namespace {

VekXWorkFolder::StatVfsFunc g_WorkFolderStatVfs = nullptr;

constexpr int16_t kWorkFolderBusy = -47;    // another process works in the folder
constexpr int16_t kWorkFolderNotDir = -37;  // "VM" is a link or not a folder

// Removes "VM" in the locked folder: 0 when it is gone (or was never there), -37 when it is
// a link or not a folder, else the file result code.
int16_t RemoveVMAt(int folderFd) {
  struct stat st;
  if (fstatat(folderFd, "VM", &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : sysposix::MacErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kWorkFolderNotDir;
  const int vm = openat(folderFd, "VM", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (vm < 0) return errno == ELOOP || errno == ENOTDIR ? kWorkFolderNotDir : sysposix::MacErrorFromErrno(errno);
  const int e = sysposix::EmptyFolderAt(vm);
  close(vm);
  if (e) return sysposix::MacErrorFromErrno(e);
  if (unlinkat(folderFd, "VM", AT_REMOVEDIR) != 0 && errno != ENOENT) return sysposix::MacErrorFromErrno(errno);
  return 0;
}

}  // namespace

VekXWorkFolder::~VekXWorkFolder() { Stop(); }

std::string VekXWorkFolder::DefaultFolder() {
  const std::string cache = sysposix::CacheHome();
  return cache.empty() ? std::string() : sysposix::JoinPath(cache, "VELMOR Tavrin");
}

int16_t VekXWorkFolder::Start(const std::string& folder) {
  Stop();
  const std::string path = folder.empty() ? DefaultFolder() : folder;
  if (path.empty()) return sysposix::MacErrorFromErrno(ENOENT);
  if (!sysposix::MakeFolders(path, 0700)) return sysposix::MacErrorFromErrno(errno ? errno : ENOTDIR);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysposix::MacErrorFromErrno(errno);
  // The lock comes before anything is erased: the page files of a running process stay.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? kWorkFolderBusy : sysposix::MacErrorFromErrno(e);
  }
  int16_t status = RemoveVMAt(fd);
  if (status == 0 && mkdirat(fd, "VM", 0700) != 0) status = sysposix::MacErrorFromErrno(errno);
  if (status != 0) {
    close(fd);
    return status;
  }
  m_Folder = path;
  m_Lock = fd;
  return 0;
}

void VekXWorkFolder::Stop() {
  if (m_Lock < 0) return;
  RemoveVMAt(m_Lock);
  close(m_Lock);  // gives the lock back
  m_Lock = -1;
}

std::string VekXWorkFolder::GetVMPath() const { return sysposix::JoinPath(m_Folder, "VM"); }

VekZFileSpecify VekXWorkFolder::GetVMSpec() const {
  return VekZFileSpecify(sysposix::JoinPath(GetVMPath(), "VM").c_str());
}

int16_t VekXWorkFolder::GetVolumeFreeBytes(const std::string& path, uint64_t* bytes) {
  struct statvfs st {};
  const int r = g_WorkFolderStatVfs ? g_WorkFolderStatVfs(path.c_str(), &st) : statvfs(path.c_str(), &st);
  if (r != 0) return sysposix::MacErrorFromErrno(errno);
  if (bytes) *bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return 0;
}

void VekXWorkFolder::SetStatVfs(StatVfsFunc func) { g_WorkFolderStatVfs = func; }
