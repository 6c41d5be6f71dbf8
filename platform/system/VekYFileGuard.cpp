/*
 * Lists, erases and trashes files so that a wrong path or a link does little harm. Paths are
 * resolved and compared as text first; the erase then works through open folder descriptors, so
 * renaming a parent folder cannot redirect it. Trashing is a rename, preceded by a record that
 * claims the name. Failures come back as Mac error codes, as false or as an empty string, which
 * callers must check before building a path from it.
 */
#include "VekYFileGuard.h"

#include "PosixStandIn.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "VekYTextUtil.h"

namespace vekyplatform {

namespace {

// Follows links and needs an existing path; empty on failure, which the callers treat as a reason
// to refuse.
std::string Resolve(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

std::string HomeFolder() { return sysposix::HomeFolder(); }

bool MakeFoldersPrivate(const std::string& path) { return sysposix::MakeFolders(path, 0700); }

// With a trailing slash, lstat would follow a link to its folder instead of seeing the link. "/"
// itself is kept.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Compares text only, so both paths must be resolved. The added slash keeps "/data/work2" from
// counting as inside "/data/work"; "/" already ends in one.
bool IsInside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  std::string prefix = root == "/" ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// Erases the content of the open folder fd. Every step is relative to an open folder and
// no symbolic link is followed; nothing on another device is entered.
OSErr EraseContentAt(int fd, dev_t device) {
  // The names are collected before the first removal, because removing entries while reading a
  // folder can disturb the listing.
  std::vector<std::string> names;
  if (!ListFolderAt(fd, &names)) {
    return VekYMacErrorFromErrno(errno);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Already gone, which is the wanted result.
      if (errno == ENOENT) continue;
      return VekYMacErrorFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        return permErr;  // a mounted file system: never erased through this folder
      }
      // O_NOFOLLOW makes this fail if the folder was replaced by a link since fstatat.
      int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        return VekYMacErrorFromErrno(errno);
      }
      // Each level keeps its descriptor open during the descent, so very deep trees can run into
      // the process's descriptor limit.
      OSErr err = EraseContentAt(sub, device);
      close(sub);
      if (err != noErr) {
        return err;
      }
      // Works only on an empty folder, hence after the recursion.
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
        return VekYMacErrorFromErrno(errno);
      }
    } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return VekYMacErrorFromErrno(errno);
    }
  }
  return noErr;
}

}  // namespace

// Reads through a duplicate, since closedir closes the descriptor it was given. Names are
// appended; the vector is not cleared.
bool ListFolderAt(int folderFd, std::vector<std::string>* names) {
  int dirFd = dup(folderFd);
  if (dirFd < 0) {
    return false;
  }
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds.
    close(dirFd);
    return false;
  }
  // The duplicate shares its read position with folderFd, so without this a second listing would
  // begin where the first one ended.
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return true;
}

// Unlike the erase, this follows a link given as the folder.
bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = ListFolderAt(fd, names);
  close(fd);
  return ok;
}

std::string PrivateWorkFolder() {
  std::string cache = sysposix::CacheHome();
  // Without this check the folder would become "/Tavrin" at the root.
  if (cache.empty()) {
    return std::string();
  }
  std::string folder = cache + "/Tavrin";
  return MakeFoldersPrivate(folder) ? folder : std::string();
}

// The folder is the caller's to remove. A null prefix becomes "tmp".
std::string MakePrivateTempFolder(const char* prefix) {
  std::string work = PrivateWorkFolder();
  if (work.empty()) {
    return std::string();
  }
  std::string pattern = work + "/" + (prefix != nullptr ? prefix : "tmp") + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) == nullptr ? std::string() : std::string(buffer.data());
}

// Judges the text alone and does not look at the disk. "a/../b" is refused, while "a//b", "a/" and
// "..." pass, because empty components are accepted and only whole components are compared.
bool IsContainedRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') {
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    // A null character would cut the path short once it is passed on as a C string.
    if (component == "." || component == ".." || component.find('\0') != std::string::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// A path that cannot be resolved counts as protected. The test asks whether home lies inside the
// path: with home "/home/u", "/home" is protected but "/home/u/x" is not.
bool IsProtectedFolder(const std::string& path) {
  std::string real = Resolve(path);
  if (real.empty() || real == "/") {
    return true;
  }
  std::string home = Resolve(HomeFolder());
  return !home.empty() && IsInside(home, real);
}

OSErr EraseTree(const std::string& folder, bool removeSelf, const std::string& workRoot) {
  std::string given = StripTrailingSlashes(folder);
  struct stat st;
  if (given.empty() || lstat(given.c_str(), &st) != 0) {
    return fnfErr;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return permErr;  // a link to a folder is not the folder it was given
  }
  std::string real = Resolve(given);
  std::string root = Resolve(workRoot);
  // Both sides are resolved, so links in the middle of either path cannot make a folder seem to
  // lie inside workRoot.
  if (real.empty() || root.empty() || !IsInside(real, root) || IsProtectedFolder(real)) {
    return permErr;
  }
  int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return VekYMacErrorFromErrno(errno);
  }
  struct stat opened;
  // The device comes from the opened folder itself, so it matches what is erased.
  OSErr err = fstat(fd, &opened) == 0 ? EraseContentAt(fd, opened.st_dev)
                                      : VekYMacErrorFromErrno(errno);
  close(fd);
  // rmdir needs an empty folder, so it runs only after a complete erase.
  if (err == noErr && removeSelf && rmdir(real.c_str()) != 0) {
    err = VekYMacErrorFromErrno(errno);
  }
  return err;
}

OSErr MoveToTrash(const std::string& path) {
  std::string item = StripTrailingSlashes(path);
  struct stat st;
  if (item.empty() || lstat(item.c_str(), &st) != 0) {
    return fnfErr;
  }
  // The absolute path of the item itself (a link stays a link).
  std::string name = sysposix::NameOf(item);
  // Only the parent is resolved; resolving the item would trash a link's target instead of the
  // link.
  std::string parent = Resolve(sysposix::FolderOf(item));
  if (parent.empty() || name.empty() || name == "." || name == "..") {
    return paramErr;
  }
  std::string absolute = (parent == "/" ? "" : parent) + "/" + name;
  std::string data = sysposix::DataHome();
  if (data.empty()) {
    return fnfErr;
  }
  std::string trash = data + "/Trash";
  if (!MakeFoldersPrivate(trash + "/files") || !MakeFoldersPrivate(trash + "/info")) {
    return VekYMacErrorFromErrno(errno);
  }
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[32];
  strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info =
      "[Trash Info]\nPath=" + vekyplatform::PercentEncodePath(absolute) + "\nDeletionDate=" + date + "\n";
  // Claim a free name by creating its .trashinfo exclusively, then move the item under
  // that name (never over an existing one).
  for (int n = 1; n < 10000; ++n) {
    // Tries "a.txt", then "a.txt.2", "a.txt.3" and so on.
    const std::string trashName = n == 1 ? name : name + "." + std::to_string(n);
    const std::string infoPath = trash + "/info/" + trashName + ".trashinfo";
    // O_EXCL makes the check and the claim one step, so two processes cannot take the same name.
    int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return VekYMacErrorFromErrno(errno);
    }
    bool written = write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
    // close comes first in the condition so that it runs even after a short write.
    written = close(fd) == 0 && written;
    const std::string target = trash + "/files/" + trashName;
    if (written &&
        renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return noErr;
    }
    // Saved before unlink can overwrite it.
    const int error = errno;
    unlink(infoPath.c_str());
    if (!written) return ioErr;
    // EEXIST means that files holds this name without a record, so the next number is tried. Other
    // errors, such as a trash on another file system, end the attempt with the item in place.
    if (error != EEXIST) return VekYMacErrorFromErrno(error);
  }
  return dupFNErr;
}

int OpenTempBeside(const std::string& target, std::string* tempPath, OSErr* error) {
  return sysposix::OpenTempBeside(target, tempPath, error);
}

OSErr CommitTempOver(const std::string& tempPath, const std::string& target) {
  return sysposix::CommitTempOver(tempPath, target);
}

}  // namespace vekyplatform
