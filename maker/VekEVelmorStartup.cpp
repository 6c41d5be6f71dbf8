// Starting and stopping the library for the maker's files, and the calls handed on to the
// library's facade as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "PosixStandIn.h"
#include "PowerPlant.h"
#include "TfUtils.h"
#include "UiResources.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEMacGlue.h"
#include "VekEVelmor.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekZBV2.h"
#include "VekXWorkFolder.h"
#include "VekYMacTypes.h"
#include "VekYPathSpec.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace {

constexpr const char* kVelmorSoftwareName = "VELMOR Tavrin Ver. 3.00";
constexpr const char* kVelmorWorkFolderName = "VELMOR Tavrin";
constexpr int32_t kVelmorFacadeVersion = 2;

constexpr const char* kVelmorWorkPrefix = "vek-work-";

// This process's work folder, made by initVEKLib inside the product's folder, with its
// identity, so that shut-down deletes that folder and nothing a link put in its place, and
// the lock that marks it as a live process's own.
struct VelmorWorkFolder {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int lock = -1;
};

VelmorWorkFolder& VelmorWork() {
  static VelmorWorkFolder folder;
  return folder;
}

std::string& VelmorStartFailure() {
  static std::string text;
  return text;
}

// Gives back the work folder's lock: a later start may then clear what is left of it.
void VelmorReleaseWork() {
  if (VelmorWork().lock >= 0) close(VelmorWork().lock);
  VelmorWork() = VelmorWorkFolder{};
}

// A folder at path, made (mode 0700) when missing: 0 when a real folder is there, else the
// file result code (-38 for a file or a link in its place).
int16_t VelmorEnsureFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sysposix::MacErrorFromErrno(errno);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return sysposix::MacErrorFromErrno(errno);
  return S_ISDIR(st.st_mode) ? int16_t{0} : sysposix::MacErrorFromErrno(EISDIR);
}

// A user folder the product's folder may go in; the home folder itself is never made.
struct VelmorParent {
  std::string path;
  bool make;
};

// The user folders the product's folder may go in, in the order they are tried.
std::vector<VelmorParent> VelmorParentCandidates() {
  std::vector<VelmorParent> candidates;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') candidates.push_back({cache, true});
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    const std::string h = home;
    candidates.push_back({h + "/.cache", true});
    candidates.push_back({h + "/.config", true});
    candidates.push_back({h, false});
  }
  return candidates;
}

bool VelmorFail(const std::string& text) {
  VelmorStartFailure() = text;
  return false;
}

// Finds the product's folder in the first usable user folder (it is shared with the
// application's own cache files and stays), checks its volume's free space, clears the work
// folders of processes that are gone and makes this process's own: true with it recorded, or
// false with the cause in words.
bool VelmorPrepareWorkFolder() {
  const std::vector<VelmorParent> parents = VelmorParentCandidates();
  if (parents.empty()) return VelmorFail("there is no home folder (HOME is not an absolute path) and no XDG_CACHE_HOME");
  std::string parentFailure;
  for (const VelmorParent& candidate : parents) {
    const std::string& parent = candidate.path;
    struct stat existing {};
    const int16_t parentStatus = candidate.make                              ? VelmorEnsureFolder(parent)
                                 : stat(parent.c_str(), &existing) != 0      ? sysposix::MacErrorFromErrno(errno)
                                 : !S_ISDIR(existing.st_mode)                ? sysposix::MacErrorFromErrno(ENOTDIR)
                                                                             : int16_t{0};
    if (parentStatus != 0) {
      if (parentFailure.empty()) parentFailure = parent + ": " + sysposix::MacErrorText(parentStatus);
      continue;
    }
    const std::string product = parent + "/" + kVelmorWorkFolderName;
    const int16_t productStatus = VelmorEnsureFolder(product);
    if (productStatus != 0)
      return VelmorFail("cannot make the folder " + product + ": " + sysposix::MacErrorText(productStatus));
    uint64_t freeBytes = 0;
    const int16_t freeStatus = VekXWorkFolder::GetVolumeFreeBytes(product, &freeBytes);
    if (freeStatus != 0)
      return VelmorFail("cannot learn the free space of " + product + ": " + sysposix::MacErrorText(freeStatus));
    if (freeBytes < kVekEVelmorMinimumFreeBytes)
      return VelmorFail("the disk is full: " + std::to_string(freeBytes >> 20) + " MiB free on the volume of " +
                        product + ", 200 MiB needed");
    sysposix::ClearDeadOwnedFolders(product, kVelmorWorkPrefix);
    VelmorWorkFolder work;
    int16_t error = 0;
    work.lock = sysposix::MakeOwnedFolder(product, kVelmorWorkPrefix, &work.path, &error);
    if (work.lock < 0)
      return VelmorFail("cannot make a work folder in " + product + ": " + sysposix::MacErrorText(error));
    struct stat st {};
    if (lstat(work.path.c_str(), &st) != 0) {
      close(work.lock);
      return VelmorFail("cannot make a work folder in " + product + ": " +
                        sysposix::MacErrorText(sysposix::MacErrorFromErrno(errno)));
    }
    work.device = st.st_dev;
    work.inode = st.st_ino;
    VelmorWork() = work;
    return true;
  }
  // A home folder that is not there is the cause of every user folder's failure: it is named.
  const char* home = std::getenv("HOME");
  struct stat homeStat {};
  if (home && home[0] == '/' && stat(home, &homeStat) != 0) {
    return VelmorFail("the home folder " + std::string(home) + " cannot be used: " +
                      sysposix::MacErrorText(sysposix::MacErrorFromErrno(errno)));
  }
  return VelmorFail("no user folder can hold the work folder (" + parentFailure + ")");
}

// Deletes the work folder this process made, never following a symbolic link: 0, -43 when
// there is none (or another item took its name), else the file result code.
int VelmorDeleteWorkFolder(const VelmorWorkFolder& work) {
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

namespace {

std::string& VelmorBV2Knowledge() {
  static std::string path;
  return path;
}
int16_t g_velmorBV2Status = 0;

}  // namespace

void VekEVelmorSetBV2Knowledge(const std::string& path) { VelmorBV2Knowledge() = path; }

int16_t VekEVelmorBV2KnowledgeStatus() { return g_velmorBV2Status; }

const std::string& VekEVelmorWorkFolder() { return VelmorWork().path; }

const std::string& VekEVelmorStartFailure() { return VelmorStartFailure(); }

int initVEKLib() {
  VelmorReleaseWork();
  VelmorStartFailure().clear();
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
  } catch (const LException& e) {
    VelmorStartFailure() = "the library's start-up failed: " + sysposix::MacErrorText(static_cast<int16_t>(e.GetErrorCode()));
  } catch (...) {
    VelmorStartFailure() = "the library's start-up failed";
  }
  // Whatever failed on the way, nothing stays half started, the work folder goes, and the
  // host learns that the library is not running.
  VekE::End();
  VekEMacGlue::Finalize();
  VelmorDeleteWorkFolder(VelmorWork());
  VelmorReleaseWork();
  VelmorStartFailed();
  return 0;
}

int finalizeVEKLib() {
  VekEVelmor::End();
  VekEMacGlue::Finalize();
  // The folder goes before its lock: no other process clears it meanwhile.
  const int status = VelmorDeleteWorkFolder(VelmorWork());
  VelmorReleaseWork();
  return status;
}

int16_t VekEVelmor::Init(unsigned char callInitialize, const char* softwareName, const void* profileSRGB,
                         const void* profileAdobeRGB, int32_t version, VekYPathSpecDirA* folder) {
  if (softwareName) VekE::SetSoftwareName(softwareName);
  VekEVelmorImageInfo info;
  info.SetVERSION(version);
  // The older develop path's VRW reader chooses its noise tables by the same version.
  VekBRawReadVelmorVRW::m_nVERSION = version;
  VekZTiffExifVelmor makerNote;
  const void* profiles[2] = {profileSRGB, profileAdobeRGB};
  // The learned knowledge of the BV2 developer, when the host named a file: a file that cannot
  // be read leaves the library without that developer but otherwise started.
  VekYPathSpecA knowledge;
  const bool withKnowledge = !VelmorBV2Knowledge().empty() && knowledge.Set(VelmorBV2Knowledge().c_str()) == 0;
  int16_t status =
      VekE::Init(&info, &makerNote, callInitialize, profiles, 2, withKnowledge ? &knowledge : nullptr, 1, folder, 4096);
  g_velmorBV2Status = VelmorBV2Knowledge().empty() ? 0 : withKnowledge ? 0 : -1;
  if (withKnowledge && status != 0) {
    VekZObjContainer<VekZBV2> developer;
    if (VekE::GetBV2Developer(&developer) != 0) {
      g_velmorBV2Status = status;
      status = 0;
    }
  }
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
