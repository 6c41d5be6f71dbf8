/*
 * Resolves old-style file specifications to paths and back, and does the file work behind them.
 * SpecPath turns the folder number into a path through VekYFolderRegistry and appends the name
 * converted to UTF-8; system calls then work on that path. The way back goes through SpecOfPath or
 * FolderOfSpec, which find the numbers for a path. Names in a spec are in the system encoding and
 * cut to 63 bytes, while paths are UTF-8. Volume queries scan the drives that VekMMacDrive loads.
 */
#include "VekMFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "VekMPString.h"
#include "PosixStandIn.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "VekYTextUtil.h"
#include "tOSXFileSpec.h"

namespace {

// The name bytes of a specification; a length byte past the 63 stored bytes is clamped.
std::string SpecNameBytes(const FSSpec& spec) {
  size_t n = spec.name[0] > 63 ? 63 : spec.name[0];
  return std::string(reinterpret_cast<const char*>(spec.name + 1), n);
}

std::string PascalToUtf8(ConstStr255Param name) {
  if (name == nullptr || name[0] == 0) {
    return std::string();
  }
  tTextConvert convert;
  std::string out;
  convert.PascalTextToUTF8String(name, &out);
  return out;
}

std::string SystemToUtf8(const std::string& text) {
  tTextConvert convert;
  std::string out;
  convert.TextToUTF8String(text, &out);
  return out;
}

// The result is a length byte and up to 63 bytes in the system encoding, so name must hold 64
// bytes. A converted name of 80 bytes keeps its first 63.
void Utf8ToStr63(const std::string& utf8, unsigned char* name) {
  tTextConvert convert;
  unsigned char pascal[256];
  convert.UTF8StringToPascalText(utf8, pascal);
  size_t n = pascal[0] > 63 ? 63 : pascal[0];
  name[0] = static_cast<unsigned char>(n);
  std::memcpy(name + 1, pascal + 1, n);
}

// The path of the item a spec names; an empty name names the folder itself.
OSErr SpecPath(const FSSpec& spec, std::string* path) {
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(spec.vRefNum, spec.parID, &folder)) {
    return dirNFErr;
  }
  std::string name = SystemToUtf8(SpecNameBytes(spec));
  if (name.empty()) {
    *path = folder.path;
    return noErr;
  }
  // The check comes after the conversion, so it sees the same bytes that go into the path.
  if (!vekyplatform::IsSafeName(name)) {
    return bdNamErr;
  }
  *path = vekyplatform::JoinPath(folder.path, name);
  return noErr;
}

// The file specification of an existing path (a folder: its parent's number and its own name).
bool SpecOfPath(const std::string& path, FSSpec* out) {
  tOSXFileSpec spec(path.c_str());
  return !spec.IsEmpty() && spec.GetFSSpec(out);
}

// Looks at the item itself, not at the target of a symbolic link, so a dangling link counts as
// present. A spec that cannot be resolved gives false just as a missing item does.
bool Lstat(const FSSpec& spec, struct stat* st) {
  std::string path;
  return SpecPath(spec, &path) == noErr && lstat(path.c_str(), st) == 0;
}

bool FolderOfSpec(const std::string& folderPath, int16_t* vRefNum, int32_t* dirID) {
  FSRef ref;
  return vekyplatform::MakeFSRef(folderPath, &ref) && ref.isFolder &&
         VekYFolderRegistry::GetFolderNumbers(ref, vRefNum, dirID);
}


}  // namespace

// The request is built in a local spec and out is written only after the lookup, so name may point
// into *out. An unknown folder or a refused name leaves out untouched; a missing item leaves the
// request in it, its name cut to 63 bytes.
OSErr VekMMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param name, FSSpec* out) {
  FSSpec request;
  request.vRefNum = vRefNum;
  request.parID = dirID;
  if (name != nullptr) {
    size_t n = name[0] > 63 ? 63 : name[0];
    request.name[0] = static_cast<unsigned char>(n);
    std::memcpy(request.name + 1, name + 1, n);
  }
  std::string path;
  OSErr err = SpecPath(request, &path);
  if (err != noErr) {
    return err;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *out = request;
    return VekYMacErrorFromErrno(errno);
  }
  // An existing item takes the form SpecOfPath gives, so an empty name turns into the folder's own
  // name under its parent's number. If that form cannot be had, the request itself serves.
  if (!SpecOfPath(path, out)) {
    *out = request;
  }
  return noErr;
}

bool IsExistFile(const FSSpec& spec) {
  struct stat st;
  return Lstat(spec, &st);
}

bool IsFileLocked(const FSSpec& spec) {
  struct stat st;
  return Lstat(spec, &st) && (st.st_mode & 0222) == 0;
}

bool IsDirectory(const FSSpec& spec) {
  std::string path;
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder here, unlike in GetFileSpecIndex.
  return SpecPath(spec, &path) == noErr && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The drive of a registered volume: its place in the system's volume list.
bool FindDrive(int16_t vRefNum, VekMMacDrive* drive) {
  // The first index that fails to load ends the search. On a match the drive stays loaded for the
  // caller to read.
  for (int32_t i = 0; drive->LoadDrive(i) == noErr; ++i) {
    if (drive->GetParam().vRefNum == vRefNum) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsVolumeLocked(int16_t vRefNum) {
  VekMMacDrive drive;
  return FindDrive(vRefNum, &drive) && (drive.GetParam().attributes & 0x8080) != 0;
}

bool IsVolEjected(int16_t vRefNum) {
  VekMMacDrive drive;
  return FindDrive(vRefNum, &drive) && drive.GetParam().driverRefNum > 0;
}

int16_t VRefNumToDrvNum(int16_t vRefNum) {
  VekMMacDrive drive;
  // Drive numbers start at 1, so 0 can stand for a volume that was not found.
  return FindDrive(vRefNum, &drive) ? drive.GetParam().driveNumber : 0;
}

int32_t GetVolumeFreeBytes(int16_t) { return 0; }

OSErr FSpGetMoreFileInfo(const FSSpec& spec, SMoreFileInfo* info) {
  std::string path;
  OSErr err = SpecPath(spec, &path);
  if (err != noErr) {
    return err;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return VekYMacErrorFromErrno(errno);
  }
  SMoreFileInfo result;
  // 2082844800 is the number of seconds from 1904 to 1970, so a Unix time of 0 becomes 2082844800.
  // Times before 1904 become 0, and those past 32 bits become the largest value.
  int64_t mac = static_cast<int64_t>(st.st_mtime) + 2082844800;
  result.createDate = result.modifyDate =
      mac < 0 ? 0 : (mac > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(mac));
  result.dataLength = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  result.fileID = static_cast<uint32_t>(st.st_ino);
  *info = result;
  return noErr;
}

// spec is input and output: its volume and folder number choose the folder, and its name is
// replaced by the item's. The folder is listed and sorted anew on each call, so an index keeps its
// meaning only while the contents stay the same.
OSErr GetFileSpecIndex(int32_t index, FSSpec* spec, bool* isFolder) {
  if (index <= 0 || spec == nullptr) {
    return paramErr;
  }
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(spec->vRefNum, spec->parID, &folder)) {
    return dirNFErr;
  }
  std::vector<std::string> names;
  if (!vekyplatform::ListFolder(folder.path, &names)) {
    return VekYMacErrorFromErrno(errno);
  }
  // This is the byte order of the UTF-8 names, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  if (static_cast<size_t>(index) > names.size()) {
    return fnfErr;
  }
  const std::string& name = names[static_cast<size_t>(index) - 1];
  Utf8ToStr63(name, spec->name);
  if (isFolder != nullptr) {
    struct stat st;
    *isFolder = lstat(vekyplatform::JoinPath(folder.path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return noErr;
}

// Gives the number of the folder the name leads to. outID starts as dirID, so the name of a plain
// file answers the folder that holds it, and an error leaves dirID there too.
OSErr GetDirID(int16_t vRefNum, int32_t dirID, ConstStr255Param name, int32_t* outID) {
  *outID = dirID;
  FSSpec request;
  request.vRefNum = vRefNum;
  request.parID = dirID;
  if (name != nullptr) Utf8ToStr63(PascalToUtf8(name), request.name);
  std::string path;
  OSErr err = SpecPath(request, &path);
  if (err != noErr) return err;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  int16_t v;
  if (S_ISDIR(st.st_mode)) FolderOfSpec(path, &v, outID);
  return noErr;
}

// With mount point /mnt/disk, volume name Disk, folder /mnt/disk/a/b and name c, the result is
// Disk:a:b:c. An empty name leaves a colon at the end.
char* FSSpecToFullPath(const FSSpec& spec) {
  std::string mount;
  std::string volume;
  if (!VekYFolderRegistry::GetVolume(spec.vRefNum, &mount, &volume)) {
    return nullptr;
  }
  std::string result;
  if (spec.parID == VekYFolderRegistry::kRootParentID) {
    result = SpecNameBytes(spec);
  } else {
    FSRef folder;
    if (!VekYFolderRegistry::GetFolderRef(spec.vRefNum, spec.parID, &folder)) {
      return nullptr;
    }
    // The min keeps substr from throwing when the folder path is shorter than the mount point.
    std::string relative = folder.path.substr(std::min(folder.path.size(), mount.size()));
    tTextConvert convert;
    std::string systemText;
    convert.UTF8StringToText(relative, &systemText);
    result = volume;
    size_t start = 0;
    while (start < systemText.size()) {
      size_t end = systemText.find('/', start);
      if (end == std::string::npos) end = systemText.size();
      // Empty parts are skipped, so a slash left at the start of the relative path adds no extra
      // colon.
      if (end > start) result += ":" + systemText.substr(start, end - start);
      start = end + 1;
    }
    result += ":" + SpecNameBytes(spec);
  }
  char* out = new char[result.size() + 1];
  std::memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

void PathNameFromDirID(int16_t vRefNum, int32_t dirID, unsigned char* path) {
  path[0] = 0;
  FSSpec spec;
  spec.vRefNum = vRefNum;
  spec.parID = dirID;
  char* full = FSSpecToFullPath(spec);  // ends in ":" (empty name)
  if (full != nullptr) {
    CtoPStr(path, full);
    delete[] full;
  }
}

// The null name stands for the folder that holds the item, and VekMMakeFSSpec writes that folder
// back as its own name under its parent's number.
OSErr GetParentFolderSpec(FSSpec* spec) {
  const int16_t vRefNum = spec->vRefNum;
  const int32_t parID = spec->parID;
  return VekMMakeFSSpec(vRefNum, parID, nullptr, spec);
}

namespace {

OSErr FolderPath(int16_t vRefNum, int32_t dirID, std::string* path) {
  FSRef ref;
  if (!VekYFolderRegistry::GetFolderRef(vRefNum, dirID, &ref)) {
    return dirNFErr;
  }
  *path = ref.path;
  return noErr;
}

// Fills a spec for a path in a folder: an existing folder gives its folder spec form
// (its own number, empty name); anything else the name in the folder.
OSErr FinishSpec(int16_t vRefNum, const std::string& folder, const std::string& utf8Name,
                 FSSpec* out) {
  int16_t v = vRefNum;
  int32_t id = 0;
  if (utf8Name.empty()) {
    if (!FolderOfSpec(folder, &v, &id)) return dirNFErr;
    *out = FSSpec();
    out->vRefNum = v;
    out->parID = id;
    return noErr;
  }
  if (!vekyplatform::IsSafeName(utf8Name)) {
    return bdNamErr;
  }
  std::string path = vekyplatform::JoinPath(folder, utf8Name);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return FinishSpec(vRefNum, path, std::string(), out);
  }
  // v and id now become the numbers of the folder reached, so out may carry another volume than
  // vRefNum.
  if (!FolderOfSpec(folder, &v, &id)) {
    return dirNFErr;
  }
  *out = FSSpec();
  out->vRefNum = v;
  out->parID = id;
  Utf8ToStr63(utf8Name, out->name);
  return lstat(path.c_str(), &st) == 0 ? noErr : fnfErr;
}

}  // namespace

// A leading colon starts at the given folder; any other path starts with a volume name. ":a:b" is
// item b in sub-folder a, and "Disk:a:b" looks for a under the mount point of Disk. Components
// before the last colon must be folders, and createFolders makes the missing ones. The last
// component may be missing: out is then filled and fnfErr returned.
OSErr FullPathToFSSpec(int16_t vRefNum, int32_t dirID, const char* path, FSSpec* out,
                       bool createFolders) {
  if (path == nullptr || out == nullptr) {
    return paramErr;
  }
  std::string text = path;
  std::string folder;
  size_t pos = 0;
  OSErr err;
  if (!text.empty() && text[0] == ':') {
    if ((err = FolderPath(vRefNum, dirID, &folder)) != noErr) return err;
    pos = 1;
    // Each further colon goes up one folder, so "::x" is x in the parent of the starting folder.
    while (pos < text.size() && text[pos] == ':') {
      folder = vekyplatform::ParentPath(folder);
      ++pos;
    }
  } else {
    size_t colon = text.find(':');
    std::string volume = SystemToUtf8(text.substr(0, colon));
    VekMMacDrive drive;
    bool found = false;
    // The loop has no bound of its own: LoadDrive's error past the last drive ends it and becomes
    // the result.
    for (int32_t i = 0; !found; ++i) {
      if ((err = drive.LoadDrive(i)) != noErr) return err;
      char name[256];
      PtoCStr(name, drive.GetName());
      found = volume == name;
    }
    folder = drive.GetParam().mountPoint;
    pos = colon == std::string::npos ? text.size() : colon + 1;
  }
  while (pos < text.size()) {
    size_t colon = text.find(':', pos);
    std::string component = SystemToUtf8(text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
    // Text after the last colon is the item. A path that ends in a colon leaves the loop instead
    // and names the folder itself.
    if (colon == std::string::npos) {
      return FinishSpec(vRefNum, folder, component, out);
    }
    if (!vekyplatform::IsSafeName(component)) return bdNamErr;
    std::string next = vekyplatform::JoinPath(folder, component);
    struct stat st;
    if (stat(next.c_str(), &st) != 0) {
      if (!createFolders || mkdir(next.c_str(), 0777) != 0) return VekYMacErrorFromErrno(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      return 1;
    }
    folder = next;
    pos = colon + 1;
  }
  return FinishSpec(vRefNum, folder, std::string(), out);
}

OSErr FullPathToFSSpecFromCurrentFolder(const char* path, FSSpec* out, bool createFolders) {
  int16_t v;
  int32_t id;
  OSErr err = VekYFolderRegistry::GetDefaultFolder(&v, &id);
  return err != noErr ? err : FullPathToFSSpec(v, id, path, out, createFolders);
}

// Walks the path one component at a time, keeping the folder reached and the name of a non-folder
// once one turns up. A leading slash means the mount point of vRefNum: "/a/b" on a volume mounted
// at /mnt/disk reads /mnt/disk/a/b. Unlike in FullPathToFSSpec, the last item must exist.
OSErr UnixPathToFSSpec(const char* path, int16_t vRefNum, int32_t dirID, FSSpec* out) {
  if (path == nullptr || out == nullptr) {
    return paramErr;
  }
  std::string text = path;
  std::string folder;
  OSErr err;
  if (!text.empty() && text[0] == '/') {
    std::string mount;
    std::string volume;
    if (!VekYFolderRegistry::GetVolume(vRefNum, &mount, &volume)) return nsvErr;
    folder = mount;
  } else if ((err = FolderPath(vRefNum, dirID, &folder)) != noErr) {
    return err;
  }
  std::string name;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string component = text.substr(start, end - start);
    start = end + 1;
    // Empty parts and "." are passed over before the check for a name, so a slash after a file
    // name is accepted.
    if (component.empty() || component == ".") continue;
    if (!name.empty()) return dirNFErr;  // a file named before the last component
    if (component == "..") {
      folder = vekyplatform::ParentPath(folder);
      continue;
    }
    std::string next = vekyplatform::JoinPath(folder, component);
    struct stat st;
    if (stat(next.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
      folder = next;
    } else {
      name = component;
    }
  }
  int16_t v;
  int32_t id;
  if (!FolderOfSpec(folder, &v, &id)) return dirNFErr;
  *out = FSSpec();
  out->vRefNum = v;
  out->parID = id;
  Utf8ToStr63(name, out->name);
  return noErr;
}

OSErr UnixPathToFSSpec(const char* path, FSSpec* out) {
  int16_t v;
  int32_t id;
  OSErr err = VekYFolderRegistry::GetDefaultFolder(&v, &id);
  return err != noErr ? err : UnixPathToFSSpec(path, v, id, out);
}

OSErr CreateTemporaryFileSpec(FSSpec* out) {
  std::string folder = vekyplatform::MakePrivateTempFolder("temp");
  int16_t v;
  int32_t id;
  if (folder.empty() || !FolderOfSpec(folder, &v, &id)) {
    return dirNFErr;
  }
  *out = FSSpec();
  out->vRefNum = v;
  out->parID = id;
  return noErr;
}

namespace {

// Tries base + n [+ "." + ext] for n = 1 … limit; true with the free name written.
bool TryNumbers(FSSpec* spec, const std::string& base, const std::string& ext, bool hasExt,
                int32_t digits) {
  if (digits <= 0) return false;
  int64_t limit = 1;
  for (int32_t i = 0; i < digits && limit <= 2147483647LL; ++i) limit *= 10;
  // One digit gives 10 and so tries 1 to 8; two digits try 1 to 98. With ten or more digits the
  // multiplying stops at 10000000000, which needs the 64-bit type, and the limit becomes 99999998.
  limit = limit - 1 > 2147483647LL ? 99999998 : limit - 2;
  for (int64_t n = 1; n <= limit; ++n) {
    std::string candidate = base + std::to_string(n) + (hasExt ? "." + ext : std::string());
    unsigned char pascal[256];
    CtoPStr(pascal, candidate.c_str());
    FSSpec probe;
    // Only fnfErr marks a name as free; other errors move on to the next number.
    if (VekMMakeFSSpec(spec->vRefNum, spec->parID, pascal, &probe) == fnfErr) {
      size_t len = pascal[0] > 63 ? 63 : pascal[0];
      spec->name[0] = static_cast<unsigned char>(len);
      std::memcpy(spec->name + 1, pascal + 1, len);
      return true;
    }
  }
  return false;
}

}  // namespace

// A name with no item behind it stays as it is. Otherwise a number goes between base and
// extension: "photo.jpg" has 9 bytes, which leaves room for 22 digits within 31, and "photo1.jpg"
// is tried first.
int16_t CreateUniqueFileName(FSSpec* spec) {
  FSSpec probe;
  if (VekMMakeFSSpec(spec->vRefNum, spec->parID, spec->name, &probe) != noErr) {
    return 0;
  }
  std::string name = SpecNameBytes(*spec);
  // The last "." that is a character of its own (two-byte characters stepped over).
  size_t dot = std::string::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<uint8_t>(name[i]);
    if (VekMKanji::IsFirstByte(b) && i + 1 < name.size()) {
      ++i;
    } else if (b == '.') {
      dot = i;
    }
  }
  const bool hasExt = dot != std::string::npos;
  const std::string base = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot + 1) : std::string();
  if (TryNumbers(spec, base, ext, hasExt, 31 - static_cast<int32_t>(name.size()))) {
    return 0;
  }
  const int32_t length = static_cast<int32_t>(base.size());
  int32_t limit = length - 1;
  // The base now gives up characters from its end and the freed bytes hold digits, so a candidate
  // is no longer than the name was. A base of "abcd" is cut to "ab" with 2 digits, then to nothing
  // with 4.
  while (limit > 0) {
    int32_t cut = 0;
    // cut ends at the last character start below limit, so a two-byte character is not split.
    for (int32_t i = 0; i < length;) {
      if (i >= limit) break;
      cut = i;
      i += (VekMKanji::IsFirstByte(static_cast<uint8_t>(base[static_cast<size_t>(i)])) && i + 1 < length) ? 2 : 1;
    }
    if (TryNumbers(spec, base.substr(0, static_cast<size_t>(cut)), ext, hasExt, length - cut)) {
      return 0;
    }
    limit = cut - 1;
  }
  return 1;
}

// Once the temporary file is open, err carries the first failure onward instead of returning, so
// that both descriptors are closed and the temporary file is removed in one place. progress is
// called first with 0 bytes and then after each chunk written.
OSErr CopyFile(const FSSpec& source, const FSSpec& destination, uint32_t bufferSize,
               VekMCopyProgressFunc progress, int32_t userValue, void* context) {
  std::string from;
  std::string to;
  OSErr err = SpecPath(source, &from);
  if (err == noErr) err = SpecPath(destination, &to);
  if (err != noErr) return err;
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return fnOpnErr;
  const uint32_t total = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  // A size of 0 selects 64000 bytes; with an empty buffer read would return 0, which the loop
  // takes for the end of the file.
  std::vector<char> buffer(bufferSize == 0 ? 64000 : bufferSize);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return VekYMacErrorFromErrno(errno);
  std::string temp;
  int out = vekyplatform::OpenTempBeside(to, &temp, &err);
  if (out < 0) {
    close(in);
    return err;
  }
  uint64_t done = 0;
  auto report = [&]() {
    return progress == nullptr ||
           progress(done > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(done), total, userValue, context);
  };
  if (!report()) err = userCanceledErr;
  while (err == noErr) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = VekYMacErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so w moves on until the chunk is out. An
    // interrupted write is tried again.
    for (ssize_t w = 0; w < n && err == noErr;) {
      ssize_t k = write(out, buffer.data() + w, static_cast<size_t>(n - w));
      if (k < 0 && errno != EINTR) err = VekYMacErrorFromErrno(errno);
      if (k > 0) w += k;
    }
    done += static_cast<uint64_t>(n);
    if (err == noErr && !report()) err = userCanceledErr;
  }
  close(in);
  if (err == noErr) {
    // This comes after the last write, since a write would set the modification time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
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
  err = vekyplatform::CommitTempOver(temp, to);
  close(lock);
  return err;
}

// Without recursive, files are removed while sub-folders are only noted, so fBsyErr can come back
// after the files are already gone.
OSErr EraseFolder(int16_t vRefNum, int32_t dirID, bool recursive) {
  std::string folder;
  OSErr err = FolderPath(vRefNum, dirID, &folder);
  if (err != noErr) return err;
  if (recursive) {
    return vekyplatform::EraseTree(folder, true, folder);
  }
  if (vekyplatform::IsProtectedFolder(folder)) return permErr;
  std::vector<std::string> names;
  if (!vekyplatform::ListFolder(folder, &names)) return VekYMacErrorFromErrno(errno);
  bool keptFolder = false;
  for (const std::string& name : names) {
    std::string path = vekyplatform::JoinPath(folder, name);
    struct stat st;
    // lstat sees a link to a folder as a link, so the link is removed and its target kept. An item
    // that has vanished since the listing is passed over.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      keptFolder = true;
    } else if (unlink(path.c_str()) != 0) {
      return VekYMacErrorFromErrno(errno);
    }
  }
  if (keptFolder) return fBsyErr;
  rmdir(folder.c_str());
  return noErr;
}

// kImageJPEG is also the answer for a file that cannot be resolved or opened and for bytes that
// match nothing, so it does not prove a JPEG file.
int16_t CheckImageFileType(const FSSpec& spec) {
  std::string path;
  if (SpecPath(spec, &path) != noErr) return kImageJPEG;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kImageJPEG;
  unsigned char h[8];
  ssize_t n = read(fd, h, sizeof(h));
  close(fd);
  // The eight-byte comparisons below need the whole buffer filled. A failed read gives -1 too.
  if (n < 8) return -1;
  static const unsigned char kFpx1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static const unsigned char kFpx2[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
  if (h[0] == 0xFF && h[1] == 0xD8) return kImageJPEG;
  if (std::memcmp(h, "MM", 2) == 0 || std::memcmp(h, "II", 2) == 0) return kImageTIFF;
  if (std::memcmp(h, "BM", 2) == 0) return kImageBMP;
  if (std::memcmp(h, "8BPS", 4) == 0) return kImagePSD;
  if (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0) return kImageGIF;
  if (std::memcmp(h, kFpx1, 8) == 0 || std::memcmp(h, kFpx2, 8) == 0) return kImageFlashPix;
  return kImageJPEG;
}

// picture is emptied first and again after a failed read, so it holds data only with noErr. A file
// of 1512 bytes gives 1000 bytes, and one of exactly 512 gives an empty picture with noErr.
OSErr NewLoadPictFile(const FSSpec& spec, std::vector<uint8_t>* picture) {
  picture->clear();
  std::string path;
  OSErr err = SpecPath(spec, &path);
  if (err != noErr) return err;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return VekYMacErrorFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = VekYMacErrorFromErrno(errno);
  } else if (st.st_size < 512) {
    err = eofErr;  // no picture after the header
  } else if (st.st_size - 512 > 0x7FFFFFFF) {
    err = memFullErr;
  } else {
    picture->resize(static_cast<size_t>(st.st_size - 512));
    ssize_t n = pread(fd, picture->data(), picture->size(), 512);
    if (n != static_cast<ssize_t>(picture->size())) {
      err = n < 0 ? VekYMacErrorFromErrno(errno) : eofErr;
      picture->clear();
    }
  }
  close(fd);
  return err;
}
