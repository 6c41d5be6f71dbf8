/*
 * Finds icon suites for files and keeps alias files as symbolic links. File specifications become
 * POSIX paths through FinderSpecPath and come back through FinderSpecOfPath, both using the folder
 * registry. GetFileIcon checks the volume and the item, then GetNormalFileIcon maps the file type
 * to a resource ID, builds a suite from the resource map and copies its members. The small
 * callbacks taking a type, a handle and a data pointer are run over a suite's members by
 * ForEachIconDo.
 */
#include "VekMFinder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "VekMFileUtil.h"
#include "VekYFolderRegistry.h"
#include "VekYTextConvert.h"
#include "VekYTextUtil.h"
#include "tOSXFileSpec.h"

// Searched from the top with the first match winning, so the repeated row does not change any
// answer.
const VekMGenericIcon gGenericFinderIcons[8] = {
    {0x6966696C, 12500},  // 'ifil'
    {0x6966696C, 12500},  // 'ifil' (listed twice)
    {0x7366696C, 14000},  // 'sfil'
    {0x6666696C, 14500},  // 'ffil'
    {0x7466696C, 14501},  // 'tfil'
    {0x6B66696C, 14750},  // 'kfil'
    {0x4646494C, 15500},  // 'FFIL'
    {0x4446494C, 15750},  // 'DFIL'
};

// Searched after the Finder table. Two types may share an icon: 'APPL' and 'adrp' both give -3996.
const VekMGenericIcon gGenericSysIcons[17] = {
    {0x66647270, -3999},   // 'fdrp'
    {0x74727368, -3993},   // 'trsh'
    {0x66617379, -3983},   // 'fasy'
    {0x494E4954, -16415},  // 'INIT'
    {0x4150504C, -3996},   // 'APPL'
    {0x6466696C, -3991},   // 'dfil'
    {0x70726566, -3971},   // 'pref'
    {0x6661616D, -3982},   // 'faam'
    {0x66616374, -3976},   // 'fact'
    {0x66616578, -3973},   // 'faex'
    {0x66617066, -3974},   // 'fapf'
    {0x66617374, -3981},   // 'fast'
    {0x61647270, -3996},   // 'adrp'
    {0x66616574, -3980},   // 'faet'
    {0x66616472, -3979},   // 'fadr'
    {0x66617368, -3978},   // 'fash'
    {0x66616D6E, -3977},   // 'famn'
};

namespace {

// Get1IconSuite takes the presence of this member as the sign that a suite exists for an ID.
constexpr ResType kLargeMaskType = 0x49434E23;  // 'ICN#'
constexpr int kMaxAliasPasses = 10;

// The POSIX path of the item a specification names (its folder for an empty name).
OSErr FinderSpecPath(const FSSpec& spec, std::string* path) {
  FSRef folder;
  if (!VekYFolderRegistry::GetFolderRef(spec.vRefNum, spec.parID, &folder)) return dirNFErr;
  Str255 pascal;
  // The length byte is limited to 63 before it sizes the copy, so a length of 200 copies 63
  // characters.
  pascal[0] = spec.name[0] > 63 ? 63 : spec.name[0];
  std::memcpy(pascal + 1, spec.name + 1, pascal[0]);
  std::string name;
  if (pascal[0] != 0) {
    tTextConvert convert;
    convert.PascalTextToUTF8String(pascal, &name);
    // Checked after conversion, on the same UTF-8 text that is joined to the folder path.
    if (!vekyplatform::IsSafeName(name)) return bdNamErr;
  }
  *path = name.empty() ? folder.path : vekyplatform::JoinPath(folder.path, name);
  return noErr;
}

// The file reference of a path whose folder exists; the item itself need not (a link is
// named as it stands, not resolved).
OSErr FinderSpecOfPath(const std::string& path, FSSpec* out) {
  std::string folderPath = vekyplatform::ParentPath(path);
  std::string name = path.substr(vekyplatform::BaseNameOffset(path.c_str()));
  if (name.empty() || name == "." || name == "..") {
    // A folder named by a relative step: name it by its own resolved path.
    FSRef self;
    // The whole path is resolved here, because "." and ".." say nothing about the folder's real
    // name.
    if (!vekyplatform::MakeFSRef(path, &self)) return fnfErr;
    // The root has no parent folder, so no parent ID and name can describe it.
    if (self.path == "/") return bdNamErr;
    folderPath = vekyplatform::ParentPath(self.path);
    name = self.path.substr(vekyplatform::BaseNameOffset(self.path.c_str()));
  }
  FSRef folder;
  if (!vekyplatform::MakeFSRef(folderPath, &folder) || !folder.isFolder) return dirNFErr;
  FSSpec spec;
  if (!VekYFolderRegistry::GetFolderNumbers(folder, &spec.vRefNum, &spec.parID)) return dirNFErr;
  unsigned char pascal[256];
  tTextConvert convert;
  // A name that cannot be converted, or is longer than 63 bytes as Pascal text, is refused rather
  // than cut, since a cut name would mean another item.
  if (convert.UTF8StringToPascalText(name, pascal) != noErr || pascal[0] > 63) return bdNamErr;
  // One byte more than the text, for the length byte: a 5-character name copies 6 bytes.
  std::memcpy(spec.name, pascal, size_t(pascal[0]) + 1);
  *out = spec;
  return noErr;
}

// Uses lstat because stat would follow the link and report its target instead. A missing item
// counts as no link.
bool FinderIsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Starts from the generic document ID and replaces it on a match: 'APPL' misses the first table
// and gets -3996 from the second, while an unlisted type keeps -4000. The inFinder pointer may be
// null.
int16_t FindGenericIconID(OSType fileType, bool* inFinder) {
  bool finder = false;
  int16_t id = kGenericDocumentIconID;
  bool found = false;
  for (const VekMGenericIcon& row : gGenericFinderIcons) {
    if (row.fileType == fileType) {
      id = row.iconID, finder = true, found = true;
      break;
    }
  }
  // The found flag both skips this table after a Finder match and ends the loop at the first hit.
  for (size_t i = 0; !found && i < sizeof gGenericSysIcons / sizeof gGenericSysIcons[0]; ++i) {
    if (gGenericSysIcons[i].fileType == fileType) id = gGenericSysIcons[i].iconID, found = true;
  }
  if (inFinder) *inFinder = finder;
  return id;
}

// The data pointer must address an int16_t resource ID. A member the map lacks becomes a null
// handle and is not reported as an error.
OSErr Get1Icon(ResType iconType, Handle* icon, void* id) {
  *icon = Get1Resource(iconType, *static_cast<int16_t*>(id));
  return noErr;
}

OSErr Get1IconSuite(IconSuiteRef* suite, int16_t id, IconSelectorValue which) {
  if (!suite) return paramErr;
  // Tested before the suite is made, so resNotFound leaves the caller's variable untouched.
  if (!Get1Resource(kLargeMaskType, id)) return resNotFound;
  if (OSErr err = NewIconSuite(suite)) return err;
  // The address of the parameter is enough, as the callback uses it while this call is still
  // running.
  return ForEachIconDo(*suite, which, Get1Icon, &id);
}

OSErr CopyOneIcon(ResType, Handle* icon, void*) {
  // HandToHand puts a duplicate in place of the handle. If that fails the member is emptied, so
  // the suite does not keep pointing at the resource map's own data.
  if (*icon && HandToHand(icon) != noErr) *icon = nullptr;
  return noErr;
}

OSErr CopyEachIcon(IconSuiteRef suite) { return ForEachIconDo(suite, kSelectorAllAvailableData, CopyOneIcon, nullptr); }

// The copying step separates the suite from the resource handles Get1IconSuite put in it.
OSErr GetResourceIcons(IconSuiteRef* suite, int16_t id, IconSelectorValue which) {
  if (OSErr err = Get1IconSuite(suite, id, which)) return err;
  return CopyEachIcon(*suite);
}

// Clears the flag and never sets it, so the caller must start it at true, as IsSuiteEmpty does.
OSErr TestHandle(ResType, Handle* icon, void* emptyFlag) {
  if (*icon) *static_cast<bool*>(emptyFlag) = false;
  return noErr;
}

bool IsSuiteEmpty(IconSuiteRef suite) {
  bool empty = true;
  ForEachIconDo(suite, kSelectorAllAvailableData, TestHandle, &empty);
  return empty;
}

OSErr GetIconProc(ResType, Handle* icon, void*) {
  // No desktop database answers: the member stays empty.
  *icon = nullptr;
  return noErr;
}

bool InOneDesktop(int16_t, OSType, int16_t*) { return false; }
int16_t FindDesktopDatabase(int16_t, OSType) { return 0; }

OSErr GetCustomFolderIcon(const FSSpec&, IconSelectorValue, IconSuiteRef*) { return resNotFound; }
OSErr GetCustomFileIcon(const FSSpec&, IconSelectorValue, IconSuiteRef*) { return resNotFound; }

OSErr GetNormalFileIcon(const VekMFileCatalogInfo& info, IconSelectorValue which, IconSuiteRef* suite) {
  bool inFinder = false;
  const int16_t id = FindGenericIconID(info.fileType, &inFinder);
  if (inFinder) return resNotFound;  // the file manager's resource file does not exist here
  // The current resource file is put back after the lookup, whether it succeeded or failed.
  const int16_t saved = CurResFile();
  OSErr err = GetResourceIcons(suite, id, which);
  UseResFile(saved);
  return err;
}

OSErr GetFileIcon(const FSSpec& spec, IconSelectorValue which, IconSuiteRef* suite) {
  if (!suite) return paramErr;
  *suite = nullptr;
  // Comes before the path lookup, so an ejected volume is reported as offline and not as a missing
  // folder.
  if (IsVolEjected(spec.vRefNum)) return volOffLinErr;
  std::string path;
  if (OSErr err = FinderSpecPath(spec, &path)) return err;
  struct stat st;
  // Follows links: a link to a folder takes the folder branch, and a link to nothing returns an
  // error.
  if (stat(path.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return GetCustomFolderIcon(spec, which, suite);
  // The type stays 0, which is in neither table, so GetNormalFileIcon looks for suite -4000.
  VekMFileCatalogInfo info;
  info.vRefNum = spec.vRefNum;
  if (info.finderFlags & kHasCustomIconFlag) return GetCustomFileIcon(spec, which, suite);
  return GetNormalFileIcon(info, which, suite);
}

void GetFinderFilename(unsigned char* name) {
  static const char kName[] = "Finder";
  // sizeof counts the closing zero byte, hence 7 - 1 = 6. The caller's buffer needs 7 bytes.
  name[0] = sizeof kName - 1;
  std::memcpy(name + 1, kName, sizeof kName - 1);
}

OSErr FSpCreateAlias(const FSSpec& target, const FSSpec& alias, bool replace) {
  std::string targetPath, aliasPath;
  if (OSErr err = FinderSpecPath(target, &targetPath)) return err;
  struct stat st;
  // The target is checked without following it, so a link can itself be the target even if it
  // leads nowhere.
  if (lstat(targetPath.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  if (OSErr err = FinderSpecPath(alias, &aliasPath)) return err;
  // A link that leads nowhere still counts as an existing alias. From here st describes the alias,
  // which the folder test below relies on.
  const bool exists = lstat(aliasPath.c_str(), &st) == 0;
  if (exists && !replace) return dupFNErr;
  if (!exists) return symlink(targetPath.c_str(), aliasPath.c_str()) == 0 ? noErr : VekYMacErrorFromErrno(errno);
  // Replacing: the new link is made under a private name beside the alias and renamed over
  // it, so the old alias file stays until the new one exists.
  if (S_ISDIR(st.st_mode)) return fBsyErr;  // a folder is never replaced by a link
  // Using the alias's own folder keeps both names on one file system, which rename requires.
  const std::string folder = vekyplatform::ParentPath(aliasPath);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".alias-%08x", unsigned(random()));
    const std::string temporary = vekyplatform::JoinPath(folder, suffix);
    if (symlink(targetPath.c_str(), temporary.c_str()) != 0) {
      // The random name is taken, so another is tried; other errors end the attempt at once.
      if (errno == EEXIST) continue;
      return VekYMacErrorFromErrno(errno);
    }
    if (rename(temporary.c_str(), aliasPath.c_str()) != 0) {
      // Converted before unlink, which could overwrite errno.
      const OSErr err = VekYMacErrorFromErrno(errno);
      unlink(temporary.c_str());
      return err;
    }
    return noErr;
  }
  return dupFNErr;
}

OSErr ResolveAliasFileMountOption(FSSpec* spec, bool resolveChains, bool* targetIsFolder, bool* wasAliased,
                                  bool) {
  if (!spec || !targetIsFolder || !wasAliased) return paramErr;
  *wasAliased = false;
  // Kept so that a failure halfway along a chain can hand back the caller's original
  // specification.
  const FSSpec given = *spec;
  std::string path;
  if (OSErr err = FinderSpecPath(*spec, &path)) return err;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);

  OSErr result = noErr;
  int passes = 0;
  while (FinderIsLink(path)) {
    // Without resolveChains one link is followed and the result may itself be a link. With it, a
    // chain of 10 links still reaches its end, while an eleventh stops here and becomes fnfErr
    // below.
    if (passes == kMaxAliasPasses || (passes == 1 && !resolveChains)) break;
    ++passes;
    char target[4096];
    // readlink adds no closing zero, so one byte is held back for it.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) {
      result = VekYMacErrorFromErrno(errno);
      break;
    }
    target[n] = '\0';
    // A relative target counts from the link's own folder: "b" read from /x/link becomes /x/b.
    std::string next = target[0] == '/' ? std::string(target) : vekyplatform::JoinPath(vekyplatform::ParentPath(path), target);
    if (lstat(next.c_str(), &st) != 0) {
      result = VekYMacErrorFromErrno(errno);  // the alias leads nowhere
      break;
    }
    FSSpec nextSpec;
    // The next item must be expressible as a specification before *spec or path moves on to it.
    if ((result = FinderSpecOfPath(next, &nextSpec)) != noErr) break;
    *spec = nextSpec;
    path = next;
    *wasAliased = true;
  }
  if (result == noErr && resolveChains && FinderIsLink(path)) result = fnfErr;  // a loop or too long a chain
  // Undoes the steps already taken, so the caller does not see a half-followed chain.
  if (result != noErr) {
    if (*wasAliased) *spec = given;
    *wasAliased = false;
    return result;
  }
  *targetIsFolder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return noErr;
}

OSErr FindAProcess(OSType, OSType, ProcessSerialNumber*) { return procNotFound; }
// The events go to the file manager's process; without one no address can be made, and that
// failure is the answer.
OSErr SendFinderOpenAE(const FSSpec&) { return procNotFound; }
OSErr ShowByFinder(const FSSpec&, bool) { return procNotFound; }
