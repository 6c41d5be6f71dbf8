/*
 * Holds a file-system item as a parent folder record plus a UTF-16 name; an empty name means the
 * folder itself. Paths, folder numbers and FSSpecs are looked up and, when the item exists,
 * brought to that form by SetAndNormalizeByFSRef. Queries and file operations rebuild the path
 * with ItemPath, which answers an empty string for a name that could leave the folder. Most of
 * them first confirm that the parent path still leads to the same device and inode. Copies share
 * the parent record, which is replaced and not modified.
 */
#include "tOSXFileSpec.h"

#include "PosixStandIn.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "VekYTextUtil.h"

namespace vekyplatform {

// The path must exist: realpath makes it absolute and resolves symbolic links, so the record
// describes the target of a link. Device and inode are kept so that FSRefIsValid can later
// recognise the same item. On failure out is left as it was.
bool MakeFSRef(const std::string& path, FSRef* out) {
  if (path.empty()) {
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return false;
  }
  struct stat st;
  if (stat(resolved, &st) != 0) {
    return false;
  }
  out->path = resolved;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->isFolder = S_ISDIR(st.st_mode);
  return true;
}

// A path alone does not prove identity: if the folder was moved away and another made under its
// old name, stat succeeds but the inode differs, and the record counts as stale.
bool FSRefIsValid(const FSRef& ref) {
  struct stat st;
  return !ref.path.empty() && stat(ref.path.c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_dev) == ref.device &&
         static_cast<uint64_t>(st.st_ino) == ref.inode;
}

// Accepts exactly one path component, so that joining it to a folder cannot climb out or descend
// further.
bool IsSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace vekyplatform

namespace {

constexpr int64_t kMacEpochOffset = 2082844800;  // seconds from 1904-01-01 to 1970-01-01

std::string ParentPathOf(const std::string& path, std::string* name) {
  *name = sysposix::NameOf(path);
  return sysposix::FolderOf(path);
}


// Clamps to the unsigned 32-bit range: Unix time 0 becomes 2082844800, times before 1904 become 0,
// and those after Unix second 2212122495 stay at 0xFFFFFFFF.
uint32_t MacSeconds(int64_t unixSeconds) {
  int64_t v = unixSeconds + kMacEpochOffset;
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// The result is in local time. The tm fields count years from 1900, months from 0 and weekdays
// from Sunday as 0, hence the offsets; Sunday becomes 1.
void SecondsToDate(int64_t unixSeconds, DateTimeRec* out) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv;
  localtime_r(&t, &tmv);
  out->year = static_cast<int16_t>(tmv.tm_year + 1900);
  out->month = static_cast<int16_t>(tmv.tm_mon + 1);
  out->day = static_cast<int16_t>(tmv.tm_mday);
  out->hour = static_cast<int16_t>(tmv.tm_hour);
  out->minute = static_cast<int16_t>(tmv.tm_min);
  out->second = static_cast<int16_t>(tmv.tm_sec);
  out->dayOfWeek = static_cast<int16_t>(tmv.tm_wday + 1);
}

// Creation time when the file system keeps it, else the modification time.
void ItemTimes(const std::string& path, int64_t* created, int64_t* modified) {
  struct statx sx;
  // statx can succeed without a birth time, so the returned mask decides whether stx_btime holds a
  // value.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    *modified = sx.stx_mtime.tv_sec;
    *created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    return;
  }
  struct stat st;
  // If this fails too, the outputs keep what the caller put there; both callers start them at 0.
  if (stat(path.c_str(), &st) == 0) {
    *created = *modified = st.st_mtime;
  }
}

}  // namespace

tOSXFileSpec::tOSXFileSpec() = default;
tOSXFileSpec::tOSXFileSpec(const FSRef& ref) { InitializeWithFSRef(ref); }
tOSXFileSpec::tOSXFileSpec(const char* utf8Path) { InitializeWithUTF8String(utf8Path); }
tOSXFileSpec::tOSXFileSpec(int16_t vRefNum, int32_t dirID) {
  InitializeWithVRefNumAndDirectoryID(vRefNum, dirID);
}
tOSXFileSpec::tOSXFileSpec(const FSSpec& spec) { InitializeWithFSSpec(spec); }
tOSXFileSpec::tOSXFileSpec(const FSRef& parent, const char* utf8Name) {
  InitializeWithFSRefAndUTF8Name(parent, utf8Name);
}
tOSXFileSpec::tOSXFileSpec(const tOSXFileSpec& other) { *this = other; }
tOSXFileSpec::~tOSXFileSpec() = default;

tOSXFileSpec& tOSXFileSpec::operator=(const tOSXFileSpec& other) {
  if (this == &other) {
    return *this;
  }
  // Only the pointer to the parent record is copied. Sharing is harmless to either spec because
  // SetParentFSRef installs a new record instead of changing the old one.
  if (other.m_parent) {
    m_parent = other.m_parent;
    m_name = other.m_name;
  } else {
    Clear();
  }
  return *this;
}

bool tOSXFileSpec::InitializeWithUTF8String(const char* utf8Path) {
  FSRef ref;
  if (utf8Path == nullptr || !vekyplatform::MakeFSRef(utf8Path, &ref)) {
    Clear();
    return false;
  }
  return SetAndNormalizeByFSRef(ref);
}

bool tOSXFileSpec::InitializeWithVRefNumAndDirectoryID(int16_t vRefNum, int32_t dirID) {
  FSRef ref;
  if (!VekYFolderRegistry::GetFolderRef(vRefNum, dirID, &ref)) {
    Clear();
    return false;
  }
  return SetAndNormalizeByFSRef(ref);
}

bool tOSXFileSpec::InitializeWithFSSpec(const FSSpec& spec) {
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(spec.vRefNum, spec.parID, &folder)) {
    Clear();
    return false;
  }
  HFSUniStr255 name;
  {
    tTextConvert convert;
    Str255 pascal;
    // An FSSpec name holds at most 63 bytes, so a larger length byte is cut before the copy.
    size_t n = spec.name[0] > 63 ? 63 : spec.name[0];
    pascal[0] = static_cast<unsigned char>(n);
    std::memcpy(pascal + 1, spec.name + 1, n);
    convert.PascalTextToHFSUniStr255(pascal, &name);
  }
  SetParentFSRef(folder);
  m_name = name;
  // No name: the spec stands for the folder that was just looked up.
  if (m_name.length == 0) {
    return true;
  }
  FSRef item;
  std::string path = ItemPath();
  // An existing item is normalised, so a subfolder becomes the parent with an empty name. A
  // missing one keeps folder and name and still answers true, which lets the spec name a file that
  // CreateFile has yet to make.
  if (!path.empty() && vekyplatform::MakeFSRef(path, &item)) {
    return SetAndNormalizeByFSRef(item);
  }
  return true;
}

// Nothing is looked up or normalised: the item need not exist, and the name of a subfolder stays a
// name instead of becoming the parent.
bool tOSXFileSpec::InitializeWithFSRefAndUTF8Name(const FSRef& parent, const char* utf8Name) {
  SetParentFSRef(parent);
  SetFileNameUTF8String(utf8Name);
  return true;
}

// Brings a reference to the stored form: file /a/b/c.txt becomes parent /a/b with name c.txt,
// while folder /a/b becomes parent /a/b with an empty name. A reference that no longer resolves
// clears the spec.
bool tOSXFileSpec::SetAndNormalizeByFSRef(const FSRef& ref) {
  struct stat st;
  if (ref.path.empty() || stat(ref.path.c_str(), &st) != 0) {
    Clear();
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    FSRef folder = ref;
    // Taken from the fresh stat, since the caller's reference may carry older numbers and
    // IsExistParent compares against these.
    folder.device = static_cast<uint64_t>(st.st_dev);
    folder.inode = static_cast<uint64_t>(st.st_ino);
    folder.isFolder = true;
    SetParentFSRef(folder);
    m_name.length = 0;
    return true;
  }
  std::string name;
  std::string parentPath = ParentPathOf(ref.path, &name);
  FSRef parent;
  if (!vekyplatform::MakeFSRef(parentPath, &parent)) {
    Clear();
    return false;
  }
  SetParentFSRef(parent);
  SetFileNameUTF8String(name.c_str());
  return true;
}

void tOSXFileSpec::SetParentFSRef(const FSRef& ref) { m_parent = std::make_shared<const FSRef>(ref); }

void tOSXFileSpec::Clear() {
  m_parent.reset();
  m_name.length = 0;
}

// Null is taken as an empty name, which makes the spec stand for the parent folder itself.
void tOSXFileSpec::SetFileNameUTF8String(const char* utf8Name) {
  tTextConvert convert;
  convert.UTF8StringToHFSUniStr255(utf8Name == nullptr ? "" : utf8Name, &m_name);
}

bool tOSXFileSpec::IsExistParent() const {
  return m_parent && vekyplatform::FSRefIsValid(*m_parent);
}

bool tOSXFileSpec::NameIsSafe() const {
  return vekyplatform::IsSafeName(GetFileNameUTF8String());
}

// An empty result means no parent or an unsafe name, so callers must not treat it as a usable
// path. For an empty name it is the folder's path without an added slash.
std::string tOSXFileSpec::ItemPath() const {
  if (!m_parent) {
    return std::string();
  }
  if (m_name.length == 0) {
    return m_parent->path;
  }
  std::string name = GetFileNameUTF8String();
  if (!vekyplatform::IsSafeName(name)) {
    return std::string();
  }
  return vekyplatform::JoinPath(m_parent->path, name);
}

bool tOSXFileSpec::IsExistFileOrDirectory() const {
  if (!IsExistParent()) {
    return false;
  }
  if (m_name.length == 0) {
    return true;
  }
  std::string path = ItemPath();
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool tOSXFileSpec::operator==(const tOSXFileSpec& other) const {
  // Parents are compared by device and inode, not by path text. A spec without a parent equals
  // nothing, itself included.
  if (!m_parent || !other.m_parent || m_parent->device != other.m_parent->device ||
      m_parent->inode != other.m_parent->inode) {
    return false;
  }
  if (other.m_name.length < m_name.length) {
    return false;
  }
  return std::memcmp(m_name.unicode, other.m_name.unicode, m_name.length * 2u) == 0;
}

bool tOSXFileSpec::GetFSRef(FSRef* out) const {
  if (!IsExistFileOrDirectory()) {
    return false;
  }
  if (m_name.length == 0) {
    *out = *m_parent;
    return true;
  }
  // Follows links, so a dangling one passes the existence test above and still fails here.
  return vekyplatform::MakeFSRef(ItemPath(), out);
}

bool tOSXFileSpec::GetFSSpec(FSSpec* out) const {
  FSRef item;
  if (!GetFSRef(&item)) {
    return false;
  }
  FSSpec spec;
  if (m_name.length == 0) {
    // A folder: its parent's numbers and its own name (the root of a volume is named by
    // the volume).
    std::string name;
    // The root is its own parent, and its name stays empty here until the volume supplies it.
    std::string parentPath = item.path == "/" ? "/" : ParentPathOf(item.path, &name);
    FSRef parent;
    if (!vekyplatform::MakeFSRef(parentPath, &parent)) {
      return false;
    }
    int32_t ownID = 0;
    if (!VekYFolderRegistry::GetFolderNumbers(item, &spec.vRefNum, &ownID)) {
      return false;
    }
    // The root of a volume has no numbered parent folder, so it gets the fixed parent ID and the
    // volume's name. For any other folder the next lookup replaces vRefNum and fills parID with
    // the numbers of its parent.
    if (ownID == VekYFolderRegistry::kRootFolderID) {
      spec.parID = VekYFolderRegistry::kRootParentID;
      std::string mount;
      VekYFolderRegistry::GetVolume(spec.vRefNum, &mount, &name);
    } else if (!VekYFolderRegistry::GetFolderNumbers(parent, &spec.vRefNum, &spec.parID)) {
      return false;
    }
    tTextConvert convert;
    convert.UTF8StringToPascalText(name, spec.name);
  } else {
    if (!VekYFolderRegistry::GetFolderNumbers(*m_parent, &spec.vRefNum, &spec.parID)) {
      return false;
    }
    tTextConvert convert;
    convert.UTF8StringToPascalText(GetFileNameUTF8String(), spec.name);
  }
  // Cuts the name by its length byte alone, to the 63 bytes an FSSpec can hold. out is written
  // only after every lookup has succeeded.
  if (spec.name[0] > 63) {
    spec.name[0] = 63;
  }
  *out = spec;
  return true;
}

OSErr tOSXFileSpec::GetLogicalFileLength(uint64_t* length) const {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  struct stat st;
  // stat follows links, so a dangling one gives the error of its missing target; folders and other
  // items that are not regular files report length 0.
  if (stat(ItemPath().c_str(), &st) != 0) {
    return VekYMacErrorFromErrno(errno);
  }
  *length = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return noErr;
}

OSErr tOSXFileSpec::GetCreateAndModifySeconds(uint32_t* created, uint32_t* modified) const {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  int64_t c = 0;
  int64_t m = 0;
  ItemTimes(ItemPath(), &c, &m);
  if (created != nullptr) *created = MacSeconds(c);
  if (modified != nullptr) *modified = MacSeconds(m);
  return noErr;
}

OSErr tOSXFileSpec::GetCreateAndModifyDateTime(DateTimeRec* created,
                                               DateTimeRec* modified) const {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  int64_t c = 0;
  int64_t m = 0;
  ItemTimes(ItemPath(), &c, &m);
  if (created != nullptr) SecondsToDate(c, created);
  if (modified != nullptr) SecondsToDate(m, modified);
  return noErr;
}

bool tOSXFileSpec::IsWritable() const {
  if (!IsExistFileOrDirectory()) {
    return false;
  }
  std::string path = ItemPath();
  struct statvfs vfs;
  // A read-only mount refuses at once. If statvfs itself fails, the answer rests on access, which
  // checks with the real user ID, not the effective one.
  if (statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    return false;
  }
  return access(path.c_str(), W_OK) == 0;
}

std::string tOSXFileSpec::GetFileNameUTF8String() const {
  if (!m_parent || m_name.length == 0) {
    return std::string();
  }
  tTextConvert convert;
  std::string out;
  convert.HFSUniStr255ToUTF8String(m_name, &out);
  return out;
}

std::string tOSXFileSpec::GetFileNameWithoutExtensionUTF8String() const {
  std::string name = GetFileNameUTF8String();
  size_t dot = name.find_last_of('.');
  // A dot in first place does not start an extension: ".profile" is returned whole, and "a.tar.gz"
  // gives "a.tar".
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string tOSXFileSpec::GetFileExtensionUTF8String() const {
  std::string name = GetFileNameUTF8String();
  size_t dot = name.find_last_of('.');
  // Matches the split above: "a.tar.gz" gives "gz", while ".profile" and "name." give an empty
  // string.
  return (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot + 1);
}

// Unlike ItemPath, this adds the name without checking it, and a folder ends in a slash: parent
// /a/b with an empty name gives /a/b/. The root's own slash is not doubled.
std::string tOSXFileSpec::GetFullPathUTF8String() const {
  if (!m_parent) {
    return std::string();
  }
  std::string folder = m_parent->path;
  if (folder.empty()) {
    return std::string();
  }
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder + GetFileNameUTF8String();
}

// The fork reference is the file descriptor itself, so the caller owns it and must hand it to
// CloseFork.
OSErr tOSXFileSpec::OpenFork(int8_t permission, int16_t* forkRef) const {
  if (IsDirectory() || !IsExistFileOrDirectory()) {
    return fnfErr;
  }
  if (!NameIsSafe()) {
    return bdNamErr;
  }
  int flags = O_RDONLY;
  if (permission == fsWrPerm) {
    flags = O_WRONLY;
  } else if (permission == fsRdWrPerm || permission == fsCurPerm) {
    flags = O_RDWR;
  }
  int fd = open(ItemPath().c_str(), flags | O_CLOEXEC);
  // fsCurPerm asks for whatever access is possible: read and write first, then reading alone.
  if (fd < 0 && permission == fsCurPerm) {
    fd = open(ItemPath().c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    return VekYMacErrorFromErrno(errno);
  }
  // Descriptors that do not fit the 16-bit reference are closed again, since a truncated number
  // would name some other file.
  if (fd > INT16_MAX) {
    close(fd);
    return tmfoErr;
  }
  *forkRef = static_cast<int16_t>(fd);
  return noErr;
}

OSErr tOSXFileSpec::CloseFork(int16_t forkRef) {
  return close(forkRef) == 0 ? noErr : VekYMacErrorFromErrno(errno);
}

OSErr tOSXFileSpec::CreateFile() const {
  // Any existing item is a success, a folder included, and its contents are left alone.
  if (IsExistFileOrDirectory()) {
    return noErr;
  }
  if (!IsExistParent()) {
    return fnfErr;
  }
  if (!NameIsSafe()) {
    return bdNamErr;
  }
  // O_EXCL keeps an item that appeared after the test above from being opened; EEXIST then counts
  // as success, just as that test does.
  int fd = open(ItemPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno == EEXIST ? noErr : VekYMacErrorFromErrno(errno);
  }
  close(fd);
  return noErr;
}

OSErr tOSXFileSpec::DeleteFile() const {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  if (IsDirectory()) {
    return 1;
  }
  std::string path = ItemPath();
  if (path.empty()) {
    return bdNamErr;
  }
  // unlink removes a symbolic link itself and leaves its target.
  if (unlink(path.c_str()) != 0) {
    return VekYMacErrorFromErrno(errno);
  }
  return noErr;
}

OSErr tOSXFileSpec::DeleteDirectory(bool removeSelf) {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  if (!IsDirectory()) {
    return 1;
  }
  OSErr err = vekyplatform::EraseTree(m_parent->path, removeSelf, m_parent->path);
  // Once the folder is gone its record identifies nothing, so the spec is emptied. When only the
  // contents go, it stays usable.
  if (err == noErr && removeSelf) {
    Clear();
  }
  return err;
}

OSErr tOSXFileSpec::RenameFileUTF8String(const char* utf8Name) {
  if (!IsExistFileOrDirectory()) {
    return fnfErr;
  }
  std::string from = ItemPath();
  std::string newName = utf8Name == nullptr ? "" : utf8Name;
  if (from.empty() || !vekyplatform::IsSafeName(newName)) {
    return bdNamErr;
  }
  std::string ignored;
  // For a folder, m_parent is the folder itself, so the new name belongs one level up: renaming
  // /a/b to c must give /a/c, not /a/b/c.
  std::string folder = IsDirectory() ? ParentPathOf(from, &ignored) : m_parent->path;
  std::string to = vekyplatform::JoinPath(folder, newName);
  // Never replace an item of the new name.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return VekYMacErrorFromErrno(errno);
  }
  FSRef renamed;
  // Points this spec at the new path. Copies made earlier still share the old record, so after a
  // folder is renamed they hold its old path.
  if (vekyplatform::MakeFSRef(to, &renamed)) {
    SetAndNormalizeByFSRef(renamed);
  }
  return noErr;
}

// Accepts any existing item, not just folders: entering a file leaves the spec naming that file. A
// failure before the final normalising step leaves the spec unchanged.
bool tOSXFileSpec::EnterDirectoryUTF8String(const char* utf8Name) {
  if (!IsDirectory() || utf8Name == nullptr || !vekyplatform::IsSafeName(utf8Name)) {
    return false;
  }
  FSRef item;
  struct stat st;
  std::string path = vekyplatform::JoinPath(m_parent->path, utf8Name);
  if (lstat(path.c_str(), &st) != 0 || !vekyplatform::MakeFSRef(path, &item)) {
    return false;
  }
  return SetAndNormalizeByFSRef(item);
}

OSErr tOSXFileSpec::CreateDirectoryWithUTF8String(const char* utf8Name, tOSXFileSpec* out) const {
  if (!IsDirectory()) {
    return 1;
  }
  OSErr err = noErr;
  if (utf8Name == nullptr || !vekyplatform::IsSafeName(utf8Name)) {
    err = bdNamErr;
  } else if (mkdir(vekyplatform::JoinPath(m_parent->path, utf8Name).c_str(), 0777) != 0) {
    err = VekYMacErrorFromErrno(errno);
  }
  // out is filled even when mkdir failed: if the folder already existed, the error is returned and
  // out still enters it. When entering fails, out remains a copy of this folder.
  if (out != nullptr) {
    *out = *this;
    out->EnterDirectoryUTF8String(utf8Name);
  }
  return err;
}
