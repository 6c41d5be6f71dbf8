/*
 * Replaces files whole and clears up what killed writers leave behind. WriteWholeFile drives the
 * main path: remove dead leftovers, create and lock a temporary file, write, fsync, close while a
 * duplicate descriptor keeps the lock, rename, fsync the folder. Ownership rests on flock, which
 * lasts until the last descriptor of the open file is closed, so a lock descriptor must outlive
 * the rename or removal. Work folders follow the same scheme through a lock file inside them. File
 * operations report errno values through one table of result codes, while the clearing functions
 * return a raw errno or a count.
 */
#include "PosixStandIn.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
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

// Loops because write may take fewer bytes than asked: if 4 of 10 are taken, done is 4 and the
// next call offers 6 from bytes + 4. A size of zero makes no call and succeeds.
int16_t WriteAll(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MacErrorFromErrno(errno);
    }
    // No progress without an error would otherwise repeat forever.
    if (n == 0) return kIOError;
    done += static_cast<size_t>(n);
  }
  return 0;
}

struct TextRow {
  int16_t code;
  const char* text;
};

// Covers each code kErrnoTable can give. Some codes serve several errno values, so a text must fit
// them all: -37 stands for both ENAMETOOLONG and ELOOP.
constexpr TextRow kTextTable[] = {
    {-34, "the disk is full"},
    {-35, "no such volume"},
    {-36, "an input/output error"},
    {-37, "a bad name or a loop of links"},
    {-38, "a folder is in the way"},
    {-42, "too many files are open"},
    {-43, "no such file or folder"},
    {-44, "the volume is read-only"},
    {-47, "the file or folder is busy"},
    {-48, "the name is already taken"},
    {-50, "an invalid argument"},
    {-51, "a bad file reference"},
    {-54, "permission refused"},
    {-108, "out of memory"},
};

// The random letters mkstemp and mkdtemp put in place of "XXXXXX".
constexpr size_t kRandomLetters = 6;
// Used both to build and to recognise temporary names; after a change, leftovers carrying the old
// mark are no longer cleared.
constexpr char kOwnedTempMark[] = ".vek-partial-";
constexpr char kOwnedLockName[] = "lock";

bool EndsWithRandomLetters(const std::string& name, size_t from) {
  if (name.size() != from + kRandomLetters) return false;
  for (size_t i = from; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool IsOwnedTempName(const std::string& name) {
  const size_t mark = std::strlen(kOwnedTempMark);
  // The shortest match is 2 + 13 + 6 = 21 characters, such as ".a.vek-partial-Ab12Cd", where at
  // becomes 2. The length test also keeps the unsigned subtraction below from wrapping.
  if (name.size() < 2 + mark + kRandomLetters || name[0] != '.') return false;
  const size_t at = name.size() - kRandomLetters - mark;
  return name.compare(at, mark, kOwnedTempMark) == 0 && EndsWithRandomLetters(name, at + mark);
}

// The names in the open folder, read before anything in it changes.
std::vector<std::string> NamesIn(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so a duplicate is handed over and dirFd stays
  // usable. The two share one read position: pass a folder that has not been listed yet.
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return names;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Following ".." would lead the recursive clearing up into the parent folder. Other dot names
    // are kept.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether name in the folder dirFd is still the object open as fd.
bool StillNames(int dirFd, const char* name, int fd) {
  // Inode numbers are unique only within one device, so both are compared. A link now standing at
  // the name is compared as itself, not as its target.
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Takes the lock of a new item; false when a clearing process took it first (the item is
// then being removed, or already gone from its name). Where the volume refuses locks the
// item stays unlocked: no clearing process can take its lock either.
bool LockNewItem(int lockFd, int dirFd, const char* name) {
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK && errno != EINTR;
  // The lock alone proves nothing: a clearing process may have locked, unlinked and closed the
  // item just before, leaving this lock on a file without a name.
  return StillNames(dirFd, name, lockFd);
}

}  // namespace

std::string MacErrorText(int16_t code) {
  for (const TextRow& row : kTextTable) {
    if (row.code == code) return row.text;
  }
  return "error " + std::to_string(code);
}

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
  // For "/x" the substring would be empty, so the root is given explicitly. "/a/b/" gives "/a/b",
  // and NameOf gives an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives "/name", a path in the root; FolderOf avoids this by answering "." for a
  // bare name.
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  // A missing user entry also returns 0, with result left null, so both are tested. pw_dir points
  // into buffer and is copied into the returned string before buffer goes.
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
  // fallback is appended as it stands and must begin with "/".
  return home.empty() ? std::string() : home + fallback;
}

std::string CacheHome() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }
std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

bool MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty() || path[0] != '/') return false;
  // The search starts after the root slash: "/a/b/c" makes "/a" and "/a/b" here and the full path
  // after the loop.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string partial = path.substr(0, slash);
    // EEXIST says only that the name is taken, perhaps by a file. In mid-path the next mkdir then
    // fails; at the end the stat below decides, accepting a link to a folder.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenTempBeside(const std::string& target, std::string* tempPath, int16_t* error) {
  return OpenOwnedTempBeside(target, tempPath, error);
}

int16_t CloseTempKeepingLock(int fd, int* lock) {
  *lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Saved now because close may change errno.
  const int copyError = *lock < 0 ? errno : 0;
  // fd is given up even when the copy failed, so the caller must not use or close it again. A
  // close error takes precedence over a copy error.
  if (::close(fd) != 0) return MacErrorFromErrno(errno);
  return MacErrorFromErrno(copyError);
}

int16_t CommitTempOver(const std::string& tempPath, const std::string& target) {
  // Both paths lie in one folder, which lets rename replace the target in a single step.
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    const int16_t result = MacErrorFromErrno(errno);
    ::unlink(tempPath.c_str());
    return result;
  }
  return 0;
}

// Works depth first and goes on after a failure, keeping the first errno. Each level of nesting
// holds one more descriptor open.
int EmptyFolderAt(int dirFd) {
  int result = 0;
  for (const std::string& name : NamesIn(dirFd)) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already in the wanted state.
      if (errno != ENOENT && !result) result = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // If the entry was swapped for a link after the fstatat, this open fails instead of leading
      // outside the tree.
      const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!result) result = errno;
        continue;
      }
      const int e = EmptyFolderAt(sub);
      ::close(sub);
      if (e && !result) result = e;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && !result) result = errno;
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT && !result) {
      result = errno;
    }
  }
  return result;
}

int ClearDeadOwnedTemps(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Clearing is a best effort: a folder that cannot be opened counts as nothing removed.
  if (dirFd < 0) return 0;
  int removed = 0;
  for (const std::string& name : NamesIn(dirFd)) {
    if (!IsOwnedTempName(name)) continue;
    // Without O_NONBLOCK, opening a FIFO with a matching name would wait for a writer.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock is held while the name goes, so a writer that has just made the file either
    // holds it first or finds its file gone and makes another.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNames(dirFd, name.c_str(), fd) &&
        ::unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::close(dirFd);
  return removed;
}

int OpenOwnedTempBeside(const std::string& target, std::string* tempPath, int16_t* error) {
  const std::string folder = FolderOf(target);
  ClearDeadOwnedTemps(folder);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    *error = MacErrorFromErrno(errno);
    return -1;
  }
  struct stat old;
  // mkostemp creates the file as 0600, so the wanted mode is worked out here and set with fchmod,
  // which ignores the umask.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // "/a/b.txt" gives "/a/.b.txt.vek-partial-XXXXXX". mkostemp overwrites the X letters in place,
    // so each attempt needs a fresh pattern.
    std::string pattern = JoinPath(folder, "." + NameOf(target) + kOwnedTempMark + "XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = MacErrorFromErrno(errno);
      ::close(dirFd);
      return -1;
    }
    if (!LockNewItem(fd, dirFd, NameOf(pattern).c_str())) {
      ::close(fd);  // the clearing process that holds its lock removes it
      continue;
    }
    ::fchmod(fd, mode);
    ::close(dirFd);
    *tempPath = pattern;
    *error = 0;
    return fd;
  }
  ::close(dirFd);
  *error = MacErrorFromErrno(EBUSY);
  return -1;
}

int MakeOwnedFolder(const std::string& parent, const std::string& prefix, std::string* path, int16_t* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string pattern = JoinPath(parent, prefix + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      *error = MacErrorFromErrno(errno);
      return -1;
    }
    const int dirFd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
      *error = MacErrorFromErrno(errno);
      return -1;
    }
    // Until "lock" exists no clearing process touches the folder.
    const int lock = ::openat(dirFd, kOwnedLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
      *error = MacErrorFromErrno(errno);
      ::close(dirFd);
      ::rmdir(pattern.c_str());
      return -1;
    }
    // The lock file is looked up inside dirFd, so dirFd must stay open until this check is done.
    const bool mine = LockNewItem(lock, dirFd, kOwnedLockName);
    ::close(dirFd);
    if (!mine) {
      ::close(lock);  // a clearing process took it first and removes the folder
      continue;
    }
    *path = pattern;
    *error = 0;
    // This descriptor belongs to the lock file, not the folder; closing it makes the folder
    // eligible for clearing.
    return lock;
  }
  *error = MacErrorFromErrno(EBUSY);
  return -1;
}

int ClearDeadOwnedFolders(const std::string& parent, const std::string& prefix) {
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return 0;
  int removed = 0;
  for (const std::string& name : NamesIn(parentFd)) {
    // With the prefix "job-", "job-a1B2c3" qualifies (4 + 6 characters) but "job-x-a1B2c3" does
    // not, so a longer prefix's folders are left alone.
    if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWithRandomLetters(name, prefix.size())) continue;
    const int dirFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    struct stat st {};
    const int lock = ::fstat(dirFd, &st) == 0 && st.st_uid == ::geteuid()
                         ? ::openat(dirFd, kOwnedLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                         : -1;
    // The lock is held until the folder is gone, so its maker's start either holds it first
    // or finds its folder gone and makes another.
    if (lock >= 0 && ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && ::flock(lock, LOCK_EX | LOCK_NB) == 0 &&
        StillNames(dirFd, kOwnedLockName, lock) && StillNames(parentFd, name.c_str(), dirFd) &&
        EmptyFolderAt(dirFd) == 0 && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
    }
    // EmptyFolderAt has already unlinked the lock file, yet this open descriptor held the flock
    // until now, after the folder's own removal.
    if (lock >= 0) ::close(lock);
    ::close(dirFd);
  }
  ::close(parentFd);
  return removed;
}

int16_t WriteWholeFile(const std::string& target, const void* bytes, size_t size) {
  std::string temp;
  int16_t result = 0;
  const int fd = OpenTempBeside(target, &temp, &result);
  if (fd < 0) return result;
  result = WriteAll(fd, static_cast<const uint8_t*>(bytes), size);
  // Flushed before the rename, so that after a crash the target's name does not lead to content
  // that never reached the disk.
  if (result == 0 && ::fsync(fd) != 0) result = MacErrorFromErrno(errno);
  int lock = -1;
  const int16_t closed = CloseTempKeepingLock(fd, &lock);
  // The close runs even after a failed write, to release fd, but the earlier failure is the one
  // reported.
  if (result == 0) result = closed;
  if (result != 0) {
    ::unlink(temp.c_str());
    // The copy may have failed, leaving -1. The name is removed first, while the lock is still
    // held.
    if (lock >= 0) ::close(lock);
    return result;
  }
  result = CommitTempOver(temp, target);
  ::close(lock);
  // CommitTempOver has already removed the temporary file.
  if (result != 0) return result;
  // The rename itself reaches the disk with its folder.
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here, so a failure to open or flush the folder does not change
  // the result.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

}  // namespace sysposix
