// TfUtils on files, folders and volumes, over the platform layer's FSSpec records.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Controls.h"
#include "PosixStandIn.h"
#include "TfUtils.h"
#include "TfUtilsPaths.h"
#include "VekMFileUtil.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace {

using tfutils::PascalOf;
using tfutils::SpecOfPath;

// The POSIX path of an existing item; false when the FSSpec names nothing.
bool ExistingPath(const FSSpec& item, std::string* path, struct stat* st) {
  const std::string full = tfutils::PathOf(item);
  // lstat looks at the item itself, so a symbolic link counts as existing even when its target is
  // gone, and *st then describes the link. *path is written only on success.
  if (full.empty() || lstat(full.c_str(), st) != 0) return false;
  *path = full;
  return true;
}

// Picks the error once ExistingPath has failed: dirNFErr when the record's folder cannot be
// resolved, fnfErr when only the item is missing.
OSErr ErrorOf(const FSSpec& item) {
  tOSXFileSpec spec(item);
  return spec.IsEmpty() ? dirNFErr : fnfErr;
}

// Cuts the text at its last slash without asking the disk: "/a/b" gives "/a", "/a" gives "/", and
// "/" gives an empty string, which ends the climb in IsBelongToFolder.
std::string ParentPath(const std::string& path) {
  if (path.empty() || path == "/") return std::string();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The mount points of /proc/self/mounts in their order (octal escapes of blanks decoded).
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    const size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    const size_t second = line.find(' ', first + 1);
    // The mount point is the second field. In "/dev/sda1 /mnt ext4" the blanks stand at 9 and 14,
    // so four characters from index 10 are taken.
    const std::string field = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string point;
    for (size_t i = 0; i < field.size(); ++i) {
      // A first digit of at most 3 keeps the value within one byte. For "\040" the sum is 0 * 64 +
      // 4 * 8 + 0 = 32, a blank.
      if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
          field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
        point += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
      } else {
        point += field[i];
      }
    }
    if (!point.empty()) points.push_back(point);
  }
  return points;
}

// The entries of a folder in name order, split into folders (entered: real folders only) and
// files (anything else that exists, symbolic links to files included). The listing's status.
OSErr ListFolder(const std::string& folder, std::vector<std::string>* folders, std::vector<std::string>* files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return VekYMacErrorFromErrno(errno);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (folders) folders->push_back(path);
      continue;
    }
    // For a link, stat overwrites st with the target's data, so dangling links and links to
    // folders are dropped here.
    if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
    if (files) files->push_back(path);
  }
  return noErr;
}

// The long date, a blank and the time with seconds, in the locale's words.
LStr255 DateText(const DateTimeRec& date) { return tfutils::PascalFromUtf8(tfutils::Formatted(date, "%A, %e %B %Y %X")); }

OSErr ItemDates(const FSSpec& item, bool folder, LStr255& created, LStr255& modified) {
  std::string path;
  struct stat st;
  if (!ExistingPath(item, &path, &st)) return ErrorOf(item);
  // ExistingPath did not follow a link; this second look does, so the folder test below is about
  // the target.
  if (stat(path.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode) != folder) return folder ? dirNFErr : notAFileErr;
  DateTimeRec made;
  DateTimeRec changed;
  const OSErr err = tOSXFileSpec(item).GetCreateAndModifyDateTime(&made, &changed);
  if (err != noErr) return err;
  created = DateText(made);
  modified = DateText(changed);
  return noErr;
}

}  // namespace

// The root of the volume mounted at "/" stands for the system folder. Both outputs stay 0 when
// that volume cannot be registered.
OSErr TfUtils::FindSysFolder(int16_t* vRefNum, int32_t* dirID) {
  *vRefNum = 0;
  *dirID = 0;
  int16_t volume = 0;
  if (!VekYFolderRegistry::RegisterVolume("/", &volume)) return fnfErr;
  *vRefNum = volume;
  *dirID = VekYFolderRegistry::kRootFolderID;
  return noErr;
}

OSErr TfUtils::GetSysVolume(int16_t* vRefNum) {
  int32_t dirID = 0;
  int16_t volume = 0;
  const OSErr err = FindSysFolder(&volume, &dirID);
  // On failure the caller's value is kept, whereas FindSysFolder zeroes its own outputs.
  if (err == noErr) *vRefNum = volume;
  return err;
}

// Index 1 is the first mount point. The mount table is read afresh on each call, so an index can
// mean another volume once something is mounted or unmounted in between.
OSErr TfUtils::GetIndVolume(int16_t index, int16_t* vRefNum) {
  *vRefNum = 0;
  if (index < 1) return nsvErr;
  const std::vector<std::string> points = MountPoints();
  if (static_cast<size_t>(index) > points.size()) return nsvErr;
  int16_t volume = 0;
  if (!VekYFolderRegistry::RegisterVolume(points[index - 1], &volume)) return nsvErr;
  *vRefNum = volume;
  return noErr;
}

// The root has no parent and gives false; folder is assigned only when the parent resolves to a
// record.
bool TfUtils::GetParentFolderSpec(const FSRef& item, FSSpec& folder) {
  if (!vekyplatform::FSRefIsValid(item)) return false;
  const std::string parent = ParentPath(item.path);
  FSSpec spec;
  if (parent.empty() || !SpecOfPath(parent, &spec)) return false;
  folder = spec;
  return true;
}

bool TfUtils::GetParentFolderSpec(const FSSpec& item, FSSpec& folder) {
  FSRef ref;
  tOSXFileSpec spec(item);
  return !spec.IsEmpty() && spec.GetFSRef(&ref) && GetParentFolderSpec(ref, folder);
}

// Climbs from the item's parent to the root and compares device and inode numbers, so the folder
// is recognised even when its path is spelled differently. For "/a/b/c" it tries "/a/b", "/a" and
// "/".
bool TfUtils::IsBelongToFolder(const FSSpec& item, const FSSpec& folder) {
  FSRef itemRef;
  FSRef folderRef;
  if (!tOSXFileSpec(item).GetFSRef(&itemRef) || !tOSXFileSpec(folder).GetFSRef(&folderRef)) return false;
  std::string path = ParentPath(itemRef.path);
  while (!path.empty()) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_dev) == folderRef.device && static_cast<uint64_t>(st.st_ino) == folderRef.inode) {
      return true;
    }
    path = ParentPath(path);
  }
  return false;
}

LStr255 TfUtils::FSSpecToFullPath2(const FSSpec* item) {
  std::string path;
  if (item != nullptr) {
    if (char* full = FSSpecToFullPath(*item)) {
      path = full;
      delete[] full;
    }
  }
  // The colon is added in every case, so a null item gives ":" alone.
  path += ":";
  return PascalOf(path.data(), path.size());
}

// Works in two passes: the first gathers the folders, the second lists the files of each, so a
// folder's own files come before those of its subfolders.
OSErr TfUtils::GetDirFilesIncSubDir(const FSSpec& folder, TArray<FSSpec>* list) {
  std::string root;
  struct stat st;
  if (!ExistingPath(folder, &root, &st)) return ErrorOf(folder);
  if (!S_ISDIR(st.st_mode)) return dirNFErr;
  // Breadth first; a folder reached twice (a bind mount of an ancestor) is listed once.
  std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
  std::vector<std::string> folders{root};
  // An index is needed because push_back in the loop can move the vector's storage, which would
  // invalidate an iterator.
  for (size_t next = 0; next < folders.size(); ++next) {
    std::vector<std::string> inside;
    if (ListFolder(folders[next], &inside, nullptr) != noErr) continue;
    for (const std::string& sub : inside) {
      struct stat sst;
      // insert reports false for a device and inode pair already met, which is what keeps the walk
      // finite.
      if (stat(sub.c_str(), &sst) == 0 && seen.insert({sst.st_dev, sst.st_ino}).second) folders.push_back(sub);
    }
  }
  OSErr status = noErr;
  tTextConvert convert;
  for (const std::string& each : folders) {
    std::vector<std::string> files;
    status = ListFolder(each, nullptr, &files);
    FSRef ref;
    FSSpec spec;
    if (status != noErr || !vekyplatform::MakeFSRef(each, &ref) ||
        !VekYFolderRegistry::GetFolderNumbers(ref, &spec.vRefNum, &spec.parID)) {
      continue;
    }
    // Each file as itself (a link is not resolved); a name past the 63 bytes an
    // FSSpec holds cannot be named by one and is left out.
    for (const std::string& file : files) {
      unsigned char name[256];
      if (convert.UTF8StringToPascalText(file.substr(file.find_last_of('/') + 1), name) != noErr || name[0] > 63) {
        continue;
      }
      std::memcpy(spec.name, name, static_cast<size_t>(name[0]) + 1);
      list->AddItem(spec);
    }
  }
  return status;
}

// The two codes are ignored; the result only says whether the file exists.
OSErr TfUtils::FSpSetFileType(const FSSpec* file, uint32_t, uint32_t) {
  std::string path;
  struct stat st;
  if (file == nullptr) return paramErr;
  return ExistingPath(*file, &path, &st) ? noErr : ErrorOf(*file);
}

OSErr TfUtils::FSFileLock(const FSSpec& file) {
  std::string path;
  struct stat st;
  if (!ExistingPath(file, &path, &st)) return ErrorOf(file);
  // Clears the three write bits and keeps the other permissions: 0644 becomes 0444.
  return chmod(path.c_str(), st.st_mode & 07555) == 0 ? noErr : VekYMacErrorFromErrno(errno);
}

OSErr TfUtils::FSFileUnLock(const FSSpec& file) {
  std::string path;
  struct stat st;
  if (!ExistingPath(file, &path, &st)) return ErrorOf(file);
  // Only the owner's write bit is added, so 0444 becomes 0644. The mask 07777 strips the file type
  // bits from st_mode.
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? noErr : VekYMacErrorFromErrno(errno);
}

bool TfUtils::IsLock(const FSSpec* file) { return file != nullptr && IsFileLocked(*file); }

bool TfUtils::IsInvisible(const FSSpec* item) {
  if (item == nullptr) return false;
  // name[0] is the length, so the first character is name[1]. A leading dot decides without
  // looking at the disk.
  if (item->name[0] > 0 && item->name[1] == '.') return true;
  FSRef ref;
  if (!tOSXFileSpec(*item).GetFSRef(&ref)) return false;
  return IsInHiddenFileList(item);
}

// Compares whole lines byte for byte, so a carriage return before the line feed belongs to the
// line. In "a\nbc" the lines are [0, 1) and [2, 4), and "bc" matches the second although no line
// feed closes it.
bool TfUtils::IsNameInHiddenList(const char* text, size_t length, const char* name, size_t nameLength) {
  if (text == nullptr || name == nullptr || nameLength == 0) return false;
  size_t start = 0;
  while (start < length) {
    const void* found = std::memchr(text + start, '\n', length - start);
    const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : length;
    if (end - start == nameLength && std::memcmp(text + start, name, nameLength) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool TfUtils::IsInHiddenFileList(const FSSpec* item) {
  if (item == nullptr) return false;
  tOSXFileSpec spec(*item);
  // Folders are answered before the list is read, so an entry naming one has no effect here.
  if (spec.IsEmpty() || spec.IsDirectory()) return false;
  const std::string name = spec.GetFileNameUTF8String();
  std::string folder = spec.GetParentFSRef()->path;
  std::ifstream list(folder == "/" ? "/.hidden" : folder + "/.hidden", std::ios::binary);
  if (!list) return false;
  const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  if (list.bad()) return false;
  return IsNameInHiddenList(text.data(), text.size(), name.data(), name.size());
}

// The result is second minus first in seconds: 60 means that second was modified a minute later.
// It is left alone on an error.
OSErr TfUtils::CompareFileModifiedDate(const FSSpec& first, const FSSpec& second, int32_t& difference) {
  std::string path;
  struct stat one;
  struct stat two;
  if (!ExistingPath(first, &path, &one)) return ErrorOf(first);
  if (stat(path.c_str(), &one) != 0) return VekYMacErrorFromErrno(errno);
  if (!ExistingPath(second, &path, &two)) return ErrorOf(second);
  if (stat(path.c_str(), &two) != 0) return VekYMacErrorFromErrno(errno);
  const int64_t seconds = static_cast<int64_t>(two.st_mtime) - static_cast<int64_t>(one.st_mtime);
  // Held to the 32-bit range, so a distance of over 68 years gives the limit rather than a wrapped
  // value.
  difference = static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
  return noErr;
}

OSErr TfUtils::GetFileDate(const FSSpec& file, LStr255& created, LStr255& modified, int16_t) {
  return ItemDates(file, false, created, modified);
}

OSErr TfUtils::GetDirectoryDate(const FSSpec& folder, LStr255& created, LStr255& modified) {
  return ItemDates(folder, true, created, modified);
}

OSErr TfUtils::SetPathStringToST(const FSSpec& item, LStaticText* field, int16_t maxLength, int16_t cutPosition,
                                 uint8_t dropLastCharacter) {
  char* full = FSSpecToFullPath(item);
  if (full == nullptr) return ErrorOf(item);
  std::string path = full;
  delete[] full;
  // Dropped before measuring, so this byte does not count against the maximum.
  if (dropLastCharacter && !path.empty()) path.pop_back();
  const int64_t length = static_cast<int64_t>(path.size());
  const int64_t maximum = std::max<int64_t>(maxLength, 0);
  if (length > maximum) {
    // Three bytes more than the excess go, to make room for the dots: with length 50 and maximum
    // 40, 13 bytes give way to 3 and 40 remain. A maximum of 3 or less replaces the whole path.
    const int64_t count = std::min<int64_t>(length - maximum + 3, length);
    // The replaced run lies inside the path whatever position the caller gives.
    const int64_t from = std::clamp<int64_t>(cutPosition, 1, length - count + 1);
    // from counts from 1. In the same example a cutPosition of 45 is held to 38, so the run covers
    // indexes 37 to 49, the end of the path.
    path.replace(static_cast<size_t>(from - 1), static_cast<size_t>(count), "...");
  }
  if (field != nullptr) field->SetText(path.data(), static_cast<int32_t>(path.size()));
  return noErr;
}
