/*
 * Carries out file work on path objects: searching folders, finding thumbnail files, and renaming,
 * copying, moving and trashing whole lists. Most operations first ask the path for its platform
 * spec, which may rebuild that spec from the texts, so paths are taken by non-const reference.
 * Folder scans list the names, build a path object for each and compare its kind or base name.
 * Copies go through a temporary file and a rename, and moves fall back on such a copy between file
 * systems. Two static function pointers decide an item's application kind and whether it is raw.
 */
#include "VekYPathSpecUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PosixStandIn.h"
#include "VekYFileGuard.h"
#include "VekYTextUtil.h"
#include "VekZKanji.h"

namespace {

int32_t DefaultAppKind(VekYPathSpecA* path) { return path->GetAppFileKindID(); }

// 111 is tested first because it maps to itself and lies outside the ranges below. The other kinds
// are judged by their library code: 262 maps to 110 and is raw, 201 maps to 101 and is not, and
// 500 maps to -1 and is not.
bool DefaultIsRaw(int32_t appKind) {
  if (appKind == 111) return true;
  int32_t code = VekYPathSpecFileKind::CnvToFileKindID(appKind);
  return code == 110 || code == 120 || (code >= 202 && code <= 370);
}

// Copies a regular file's bytes to a private temporary file beside the target and renames
// it over the target: the old target stays whole until the copy is complete.
OSErr CopyFileReplacing(const std::string& source, const std::string& target) {
  // The source is opened before the temporary file is made, so an unreadable source leaves nothing
  // behind in the target folder.
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return VekYMacErrorFromErrno(errno);
  }
  std::string temp;
  OSErr err = noErr;
  int out = vekyplatform::OpenTempBeside(target, &temp, &err);
  if (out < 0) {
    close(in);
    return err;
  }
  char buffer[65536];
  while (err == noErr) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = VekYMacErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped. A
    // real error leaves this inner loop, and the outer condition on err then ends the copy.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = VekYMacErrorFromErrno(errno);
        break;
      }
      done += w;
    }
  }
  close(in);
  // A successful write may still sit in the system's cache. Flushing before the rename keeps a
  // late disk error from putting an incomplete file in the target's place.
  if (err == noErr && fsync(out) != 0) {
    err = VekYMacErrorFromErrno(errno);
  }
  // The lock stays with a copy of the descriptor until the file is in place or removed.
  int lock = -1;
  const OSErr closed = sysposix::CloseTempKeepingLock(out, &lock);
  if (err == noErr) err = closed;
  if (err != noErr) {
    unlink(temp.c_str());
    if (lock >= 0) close(lock);
    return err;
  }
  err = vekyplatform::CommitTempOver(temp, target);
  close(lock);
  return err;
}

// Moves one file into the folder, replacing an item of the same name. Across file
// systems the file is copied first and the source removed only once the copy is whole.
OSErr MoveFileReplacing(const std::string& source, const std::string& target) {
  if (rename(source.c_str(), target.c_str()) == 0) {
    return noErr;
  }
  // Only EXDEV, a rename between file systems, is worth a copy. Any other failure is reported with
  // the source still in place.
  if (errno != EXDEV) {
    return VekYMacErrorFromErrno(errno);
  }
  OSErr err = CopyFileReplacing(source, target);
  // The copy is already in place here, so when the source cannot be removed the caller gets an
  // error and both files exist.
  if (err == noErr && unlink(source.c_str()) != 0) {
    err = VekYMacErrorFromErrno(errno);
  }
  return err;
}

}  // namespace

// Both pointers start with a default, so the two-list CopyMoveFiles calls them without a null
// check. The default kind function reads the code stored in the path and does not open the file.
VekYPathSpecUtil::AppKindFunc VekYPathSpecUtil::s_checkAppFileKind = DefaultAppKind;
VekYPathSpecUtil::IsRawFunc VekYPathSpecUtil::s_isRawFile = DefaultIsRaw;

bool VekYPathSpecUtil::IsExistFile(VekYPathSpecA& path) {
  return path.GetOSXFSObject().IsExistFileOrDirectory();
}

bool VekYPathSpecUtil::DeleteFile(VekYPathSpecA& path) {
  return path.GetOSXFSObject().DeleteFile() == noErr;
}

int32_t VekYPathSpecUtil::GetFileSize(VekYPathSpecA& path) {
  uint64_t length = 0;
  if (path.GetOSXFSObject().GetLogicalFileLength(&length) != noErr) {
    return -1;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(length));
}

// Null counts as the empty text, so two nulls compare as equal.
int32_t VekYPathSpecUtil::CompFilePath(const char* a, const char* b) {
  return VekZKanji::jstricmp(a == nullptr ? "" : a, b == nullptr ? "" : b);
}

int16_t VekYPathSpecUtil::GetCurrentDirectoryA(VekYPathSpecDirA* folder) {
  char cwd[PATH_MAX];
  if (folder == nullptr || getcwd(cwd, sizeof(cwd)) == nullptr) {
    return -1;
  }
  return folder->Set(cwd);
}

// Walks "name=value" entries up to the null pointer that must end the array. The first tmp or temp
// entry whose folder is accepted wins, so the order of the entries decides, not the name. The
// result is -1 when neither name occurs, otherwise the status of the last refused entry.
int16_t VekYPathSpecUtil::GetTemporaryDirA(VekYPathSpecDirA* folder,
                                           const char* const* environment) {
  if (folder == nullptr || environment == nullptr || environment[0] == nullptr) {
    return -1;
  }
  int16_t status = -1;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const char* text = *entry;
    size_t skip = 0;
    if (VekZString::strnicmp(text, "tmp=", 4) == 0) {
      skip = 4;
    } else if (VekZString::strnicmp(text, "temp=", 5) == 0) {
      skip = 5;
    } else {
      continue;
    }
    // The skip drops the name and its "=": for "TMP=/var/x" it is 4, and "/var/x" is set.
    status = folder->Set(text + skip);
    if (status == 0) {
      return 0;
    }
  }
  return status;
}

VekYPathSpecA VekYPathSpecUtil::MakeTHM(VekYPathSpecA& path) {
  VekYPathSpecA result = path;
  result.SetKind(VekYPathSpecFileKind(".THM"));
  tOSXFileSpec spec = path.GetOSXFSObject();
  std::string name = spec.GetFileNameUTF8String();
  const VekZString ext = VekZString::GetExtName(name.c_str(), 0);
  if (!ext.IsEmpty()) {
    name = name.substr(0, name.size() - static_cast<size_t>(ext.GetLength())) + "thm";
  }
  // Without a folder reference no spec can be built, so the caller gets the text form with the
  // kind ".THM". Otherwise the result is taken from the spec, with "thm" in lower case.
  if (spec.GetParentFSRef() == nullptr) {
    return result;
  }
  spec.SetFileNameUTF8String(name.c_str());
  result.Set(spec);
  return result;
}

// Tries the lower-case name first and then "THM", which matters on volumes that tell case apart.
// When neither file exists the lower-case path is returned, so the caller must still check that it
// exists.
VekYPathSpecA VekYPathSpecUtil::FindTHM(VekYPathSpecA& path) {
  VekYPathSpecA lower = MakeTHM(path);
  if (IsExistFile(lower)) return lower;
  tOSXFileSpec spec = lower.GetOSXFSObject();
  std::string name = spec.GetFileNameUTF8String();
  // The size test comes before the subtraction, which would wrap around for a name shorter than
  // four bytes.
  if (spec.GetParentFSRef() == nullptr || name.size() < 4 || name.compare(name.size() - 4, 4, ".thm") != 0) {
    return lower;
  }
  name.replace(name.size() - 3, 3, "THM");
  spec.SetFileNameUTF8String(name.c_str());
  VekYPathSpecA upper = lower;
  upper.Set(spec);
  return IsExistFile(upper) ? upper : lower;
}

// Appends the files whose kind is among the given ones. Depth 0 stays in this folder, a positive
// depth goes down that many levels, and a negative one has no limit: with 2, a subfolder is
// searched with 1 and its own subfolders with 0. The result is true when the list is empty at the
// end, so items the caller left in it count as finds. A folder that cannot be listed also gives
// true.
bool VekYPathSpecUtil::SearchFiles(PathList* out, VekYPathSpecDirA& folder,
                                   const VekYPathSpecFileKind* kinds, int32_t count,
                                   int32_t depth, VekZListTemplate<VekYPathSpecDirA>*) {
  tOSXFileSpec spec = folder.GetOSXFSObject();
  std::vector<std::string> names;
  if (!spec.IsDirectory() || !vekyplatform::ListFolder(spec.GetFullPathUTF8String(), &names)) {
    return true;
  }
  const std::string base = spec.GetFullPathUTF8String();
  for (const std::string& name : names) {
    std::string itemPath = vekyplatform::JoinPath(base, name);
    struct stat st;
    // lstat describes a link itself and not its target, so a link to a folder does not pass the
    // S_ISDIR test below and is not entered.
    if (lstat(itemPath.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth != 0) {
        VekYPathSpecDirA sub;
        // Setting only the text is enough, because the recursive call derives the folder spec from
        // it through GetOSXFSObject.
        sub.SetString(itemPath.c_str());
        SearchFiles(out, sub, kinds, count, depth > 0 ? depth - 1 : depth);
      }
      continue;
    }
    if (S_ISLNK(st.st_mode) && stat(itemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      continue;  // a link to a folder is not searched: the walk stays in the tree
    }
    VekYPathSpecA file;
    tOSXFileSpec fileSpec(*spec.GetParentFSRef(), name.c_str());
    file.Set(fileSpec);
    for (int32_t i = 0; i < count; ++i) {
      if (file.GetKind() == kinds[i]) {
        out->InsBottom(file);
        // Stops at the first match, so a kind given twice does not list the file twice.
        break;
      }
    }
  }
  return out->GetNum() == 0;
}

// Collects the files beside path that share its base name, path's own file included when it
// exists: for "a.jpg" it takes "a.cr2" but not "a.b.jpg", whose base is "a.b". Returns 1 when the
// folder cannot be listed, and 0 even when nothing matches.
int16_t VekYPathSpecUtil::SearchSameBaseFiles(VekYPathSpecA& path, PathList* out) {
  VekYPathSpecDirA dir = path;
  tOSXFileSpec spec = dir.GetOSXFSObject();
  std::vector<std::string> names;
  if (!spec.IsDirectory() || !vekyplatform::ListFolder(spec.GetFullPathUTF8String(), &names)) {
    return 1;
  }
  const VekZString base = path.GetBaseName();
  const std::string folder = spec.GetFullPathUTF8String();
  for (const std::string& name : names) {
    struct stat st;
    if (lstat(vekyplatform::JoinPath(folder, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    VekYPathSpecA file;
    file.Set(tOSXFileSpec(*spec.GetParentFSRef(), name.c_str()));
    if (file.GetBaseName() == base) {
      out->InsBottom(file);
    }
  }
  return 0;
}

// Renames all files that share path's base name, so that "a.jpg" and "a.cr2" stay together. The
// first loop only looks for names already in use, so status 3 means nothing was renamed. Status 1
// means an unreadable folder or a failed rename, and files renamed before that failure keep their
// new names. The path argument keeps the old name.
int16_t VekYPathSpecUtil::Rename(VekYPathSpecA& path, const char* newBase,
                                 VEKYSPEC_EXT_CASE extCase) {
  PathList found;
  int16_t status = SearchSameBaseFiles(path, &found);
  if (status != 0) {
    return status;
  }
  VekYPathSpecA target = path;
  target.SetBaseName(newBase);
  for (int32_t i = 0; i < found.GetNum(); ++i) {
    const VekYPathSpecA& file = *found.GetValue(i);
    target.SetKind(file.GetKind());
    target.SetAppFileKindID(file.GetAppFileKindID());
    if (target.GetOSXFSObject().IsExistFileOrDirectory()) {
      return 3;
    }
  }
  // Starts again from path, because the first loop left the kind of the last file found in target.
  target = path;
  target.SetBaseName(newBase);
  for (int32_t i = 0; i < found.GetNum(); ++i) {
    VekYPathSpecA& file = *found.GetValue(i);
    VekYPathSpecFileKind kind = file.GetKind();
    if (extCase == EXT_CASE_UPPER) {
      kind.MakeUpper();
      kind.SetAppFileKindID(-1);
    } else if (extCase == EXT_CASE_LOWER) {
      kind.MakeLower();
      kind.SetAppFileKindID(-1);
    }
    target.SetKind(kind);
    if (file.Rename(target) != 0) {
      return 1;
    }
  }
  return 0;
}

int16_t VekYPathSpecUtil::DeleteFiles(PathList& files, CWnd*, const VekZString&, uint16_t) {
  int16_t result = 0;
  for (int32_t i = 0; i < files.GetNum(); ++i) {
    VekYPathSpecA& file = *files.GetValue(i);
    const tOSXFileSpec& spec = file.GetOSXFSObject();
    if (!spec.IsExistFileOrDirectory()) {
      continue;  // a path without a reference is skipped, as the request list would
    }
    if (vekyplatform::MoveToTrash(spec.GetFullPathUTF8String()) != noErr) {
      // A failure is remembered but does not stop the loop, so the remaining files are still moved
      // to the trash.
      result = -1;
    }
  }
  return result;
}

// Works on files only and leaves out folders and missing items without an error. The destination
// must already exist, or the result is -1. Files of the same name there are replaced, and one
// failure gives -1 while the rest are still handled.
int16_t VekYPathSpecUtil::CopyMoveFiles(PathList& files, VekYPathSpecDirA& folder, CWnd*,
                                        const VekZString&, uint8_t copy) {
  tOSXFileSpec destination = folder.GetOSXFSObject();
  if (!destination.IsDirectory()) {
    return -1;
  }
  const std::string destFolder = destination.GetFullPathUTF8String();
  int16_t result = 0;
  for (int32_t i = 0; i < files.GetNum(); ++i) {
    const tOSXFileSpec& spec = files.GetValue(i)->GetOSXFSObject();
    if (!spec.IsExistFileOrDirectory() || spec.IsDirectory()) {
      continue;
    }
    std::string source = spec.GetFullPathUTF8String();
    std::string target = vekyplatform::JoinPath(destFolder, spec.GetFileNameUTF8String());
    // The file is already in the destination folder, so there is nothing to copy or move.
    if (source == target) {
      continue;
    }
    OSErr err = copy != 0 ? CopyFileReplacing(source, target) : MoveFileReplacing(source, target);
    if (err != noErr) {
      result = -1;
    }
  }
  return result;
}

// Sorts the sources by application kind, then hands each group that is not empty to the one-folder
// overload. Kinds 500 to 503 and 510 go to group 1 unless the raw test claims them, and the others
// go to group 0. Undetermined kinds are left out unless they count as raw.
int16_t VekYPathSpecUtil::CopyMoveFiles(PathList& sources, PathList& destinations, CWnd* window,
                                        const VekZString& text, uint8_t copy) {
  PathList groups[2];
  VekYPathSpecDirA folders[2];
  for (int32_t i = 0; i < sources.GetNum(); ++i) {
    VekYPathSpecA& source = *sources.GetValue(i);
    int32_t kind = s_checkAppFileKind(&source);
    VekYPathSpecDirA destFolder = i < destinations.GetNum()
                                      ? static_cast<VekYPathSpecDirA>(*destinations.GetValue(i))
                                      : VekYPathSpecDirA();
    bool own = kind == 500 || kind == 501 || kind == 502 || kind == 503 || kind == 510;
    if (kind == -1 && !s_isRawFile(kind)) {
      continue;
    }
    if (own && !s_isRawFile(kind)) {
      folders[1] = destFolder;
      // The one-folder overload needs an existing folder, so it is made here. This happens while
      // sorting, so status 1 is returned before any file has been copied or moved.
      if (!folders[1].CreateDirectoryRecursive()) {
        return 1;
      }
      groups[1].InsBottom(source);
    } else {
      folders[0] = destFolder;
      groups[0].InsBottom(source);
    }
  }
  int16_t result = 0;
  for (int g = 0; g < 2; ++g) {
    if (groups[g].GetNum() != 0) {
      result = CopyMoveFiles(groups[g], folders[g], window, text, copy);
    }
  }
  return result;
}

VekZString VekYPathSpecUtil::GetFileKindDescriptionString(int32_t a) {
  struct Row {
    int32_t kind;
    const char* text;
  };
  static const Row kRows[] = {
      {102, "Thumbnail Image"},       {120, "Digital Negative"},
      {121, "Digital Negative"},      {150, "Photoshop Document"},
      {202, "Canon Raw Image"},       {203, "Canon Raw Tiff Image"},
      {204, "Canon Raw Image Vol.2"}, {212, "Nikon Raw Image"},
      {222, "Olympus Raw Image"},     {232, "Minolta Raw Image"},
      {242, "Velmor Raw Image"},      {252, "Fuji Raw Image"},
      {272, "Kodak Raw Image"},       {273, "Kodak Raw Image"},
      {282, "Mamiya Raw Image"},      {283, "Mamiya Raw(PRV) Image"},
      {302, "Epson Raw Image"},       {312, "Panasonic Raw Image"},
      {322, "Sony Raw Image"},        {332, "Sony Raw Image Vol.2"},
      {352, "PhaseOne Raw Tiff Image"}, {360, "Sigma Raw Image"},
      {370, "Leaf Raw Image"},
  };
  int32_t code = VekYPathSpecFileKind::CnvToFileKindID(a);
  if (code == 100 && a != 102) return "Tiff Image";
  if (code == 101) return "Jpeg Image";
  // Rows are searched by the application kind and not by its library code: 203 has no library code
  // but still finds "Canon Raw Tiff Image".
  for (const Row& row : kRows) {
    if (row.kind == a) return row.text;
  }
  return "Unknown";
}

// Builds the tag, three hex digits of the length and then the text. A length of 300 is 0x12C,
// giving the digits for 1, 2 and 12. Three digits end at 4095, so a longer text gives an empty
// result, as an empty one does.
VekZString VekYPathSpecUtil::CreateSerializeString(char tag, const VekZString& text) {
  const int32_t n = text.GetLength();
  if (n == 0 || n > 4095) {
    return VekZString();
  }
  VekZString out(tag, 1);
  out += VekZString::ConvHex2Ascii(static_cast<uint8_t>((n >> 8) & 15));
  out += VekZString::ConvHex2Ascii(static_cast<uint8_t>((n >> 4) & 15));
  out += VekZString::ConvHex2Ascii(static_cast<uint8_t>(n & 15));
  return out + text;
}

bool VekYPathSpecUtil::GetUpdateTime(VekYPathSpecA& path, DateTimeRec* out) {
  // Null is passed for the creation time, as only the modification time is wanted.
  return path.GetOSXFSObject().GetCreateAndModifyDateTime(nullptr, out) == noErr;
}
