// Starting and stopping the library for the maker's files, and the calls handed on to the
// library's facade as they are.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "PowerPlant.h"
#include "TfUtils.h"
#include "UiImage.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEMacGlue.h"
#include "VekEVelmor.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekXWorkFolder.h"
#include "VekYMacTypes.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace {

constexpr const char* kVelmorSoftwareName = "VELMOR Tavrin Ver. 3.00";
constexpr const char* kVelmorWorkFolderName = "VELMOR Tavrin";
constexpr int32_t kVelmorFacadeVersion = 2;

// The work folder initVEKLib made, with its identity, so that shut-down deletes that folder
// and nothing a link put in its place.
struct VelmorWorkFolder {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

VelmorWorkFolder& VelmorWork() {
  static VelmorWorkFolder folder;
  return folder;
}

// A folder at path, made (mode 0700) when missing: true when a real folder is there.
bool VelmorEnsureFolder(const std::string& path, struct stat* out) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

// The user folders the work folder may go in, in the order they are tried.
std::vector<std::string> VelmorParentCandidates() {
  std::vector<std::string> candidates;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') candidates.emplace_back(cache);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    const std::string h = home;
    candidates.push_back(h + "/.cache");
    candidates.push_back(h + "/.config");
    candidates.push_back(h);
  }
  return candidates;
}

// Makes the work folder in the first usable user folder and checks its volume's free space:
// true with the folder recorded.
bool VelmorPrepareWorkFolder() {
  for (const std::string& parent : VelmorParentCandidates()) {
    if (!VelmorEnsureFolder(parent, nullptr)) continue;
    const std::string path = parent + "/" + kVelmorWorkFolderName;
    struct stat st {};
    if (!VelmorEnsureFolder(path, &st)) return false;
    uint64_t freeBytes = 0;
    if (VekXWorkFolder::GetVolumeFreeBytes(path, &freeBytes) != 0) return false;
    if (freeBytes < kVekEVelmorMinimumFreeBytes) return false;
    VelmorWork() = VelmorWorkFolder{path, st.st_dev, st.st_ino};
    return true;
  }
  return false;
}

// A profile of the resource folder's "ICC"; an empty file reference when it is missing.
tOSXFileSpec VelmorResourceProfile(const char* name) {
  const std::string path = ui::ResourceFolder() + "/ICC/" + name;
  tOSXFileSpec spec;
  spec.InitializeWithUTF8String(path.c_str());
  return spec;
}

void VelmorStartFailed() {
  LStr255 text;
  TfUtils::GetLocalizedString("ID_ERR_LACK_MEMORY", text);
}

}  // namespace

const std::string& VekEVelmorWorkFolder() { return VelmorWork().path; }

int initVEKLib() {
  VelmorWork() = VelmorWorkFolder{};
  try {
    if (!VelmorPrepareWorkFolder()) {
      VelmorStartFailed();
      return 0;
    }
    VekEMacGlue::SetWorkFolder(VelmorWork().path);
    VekEMacGlue::Initialize2();
    // The profiles are looked for in the application's resources, never in the current
    // folder, which anyone who starts the program may choose.
    const tOSXFileSpec sRGB = VelmorResourceProfile("VEK-sRGB.icc");
    const tOSXFileSpec adobe = VelmorResourceProfile("VEK-ARGB1998.icc");
    VekEVelmor::Init(1, kVelmorSoftwareName, &sRGB, &adobe, kVelmorFacadeVersion, nullptr);
    return 1;
  } catch (...) {
    // Whatever failed on the way, nothing stays half started and the host learns that the
    // library is not running.
    VekE::End();
    VekEMacGlue::Finalize();
    VelmorStartFailed();
    return 0;
  }
}

int finalizeVEKLib() {
  VekEVelmor::End();
  VekEMacGlue::Finalize();
  const VelmorWorkFolder work = VelmorWork();
  VelmorWork() = VelmorWorkFolder{};
  if (work.path.empty()) return fnfErr;
  // Only the folder made at start-up goes: a link or another folder put under its name
  // since then is left alone, and links inside it are removed, never followed.
  struct stat st {};
  if (lstat(work.path.c_str(), &st) != 0) return VekYMacErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_dev != work.device || st.st_ino != work.inode) return fnfErr;
  tOSXFileSpec folder;
  if (!folder.InitializeWithUTF8String(work.path.c_str())) return fnfErr;
  return folder.DeleteDirectory(true);
}

int16_t VekEVelmor::Init(unsigned char callInitialize, const char* softwareName, const void* profileSRGB,
                         const void* profileAdobeRGB, int32_t version, VekYPathSpecDirA* folder) {
  if (softwareName) VekE::SetSoftwareName(softwareName);
  VekEVelmorImageInfo info;
  info.SetVERSION(version);
  VekZTiffExifVelmor makerNote;
  const void* profiles[2] = {profileSRGB, profileAdobeRGB};
  const int16_t status = VekE::Init(&info, &makerNote, callInitialize, profiles, 2, nullptr, 1, folder, 4096);
  if (status == 0) {
    VekE::SetEnableHandling(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(1);
    VekZTiffExifVelmor::SetValidZB641(1);
  }
  return status;
}

int16_t VekEVelmor::End() { return VekE::End(); }

int16_t VekEVelmor::SetTargetColorSpace(VekYPathSpecA* profile, VekZcmsTransform* toSRGB, VekZcmsTransform* fromSRGB) {
  return VekE::SetTargetColorSpace(profile, toSRGB, fromSRGB);
}

int16_t VekEVelmor::SetOutputICCMethod(VekEImageTypeDefine::_ICC_OUTPUT_METHOD method) {
  return VekE::SetOutputICCMethod(method);
}

VekEImageTypeDefine::_ICC_OUTPUT_METHOD VekEVelmor::GetOutputICCMethod() { return VekE::GetOutputICCMethod(); }

int16_t VekEVelmor::DumpImageInfo(VekZStringEx* text, VekEImageServer* server,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags) {
  return VekE::DumpImageInfo(text, server, tags, makerTags);
}

int16_t VekEVelmor::DumpImageInfo(VekZStringEx* text, VekEImageInfo* info,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags) {
  return VekE::DumpImageInfo(text, info, tags, makerTags);
}

int16_t VekEVelmor::DumpImageInfo(VekZStringEx* text, VekZTiffExif* exif,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* tags,
                                  const VekZTiffExifTypeDefine::_TAG_STRING_TBL* makerTags) {
  return VekE::DumpImageInfo(text, exif, tags, makerTags);
}

int16_t VekEVelmor::GetDateTimeFromFile(const void* file, VekZString* text, uint32_t base) {
  return VekE::GetDateTimeFromFile(file, text, base);
}

VekEImageServerTccb* VekEVelmor::Convert08Channel(VekEImageServerTccb* src) {
  return VekE::Convert08Channel(src, nullptr);
}

VekEImageServerTccb* VekEVelmor::Convert16Channel(VekEImageServerTccb* src) {
  return VekE::Convert16Channel(src, nullptr);
}
