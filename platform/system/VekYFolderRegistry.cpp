#include "VekYFolderRegistry.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tOSXFileSpec.h"

namespace {

struct Volume {
  int16_t vRefNum;
  uint64_t device;
  std::string mountPoint;
  std::string name;
  bool folderRoot = false;  // a folder registered as a volume root, not a device
};

struct Registry {
  std::mutex mutex;
  std::vector<Volume> volumes;                                   // guarded by mutex
  std::map<std::pair<uint64_t, uint64_t>, int32_t> idOfFolder;   // guarded by mutex
  std::map<std::pair<int16_t, int32_t>, FSRef> folderOfId;       // guarded by mutex
  int32_t nextID = 100;                                          // guarded by mutex
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The mount point of the file system holding the folder: the highest ancestor on the same
// device.
std::string MountPointOf(const std::string& folder, uint64_t device) {
  std::string path = folder;
  while (path != "/") {
    size_t slash = path.find_last_of('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device) {
      break;
    }
    path = parent;
  }
  return path;
}

std::string VolumeName(const std::string& mountPoint) {
  if (mountPoint == "/") {
    return "Root";
  }
  return mountPoint.substr(mountPoint.find_last_of('/') + 1);
}

// The deepest folder volume holding the path, or null; the caller holds the lock.
const Volume* FolderVolumeOfLocked(const Registry& r, uint64_t device, const std::string& path) {
  const Volume* best = nullptr;
  for (const Volume& v : r.volumes) {
    if (v.folderRoot && v.device == device &&
        (path == v.mountPoint || path.compare(0, v.mountPoint.size() + 1, v.mountPoint + "/") == 0) &&
        (best == nullptr || v.mountPoint.size() > best->mountPoint.size())) {
      best = &v;
    }
  }
  return best;
}

// Registers the volume of a device; the caller holds the lock. A path inside a folder
// volume belongs to that volume.
const Volume& VolumeOfLocked(Registry& r, uint64_t device, const std::string& mountPoint,
                             const std::string& path = std::string()) {
  if (const Volume* folderVolume = FolderVolumeOfLocked(r, device, path.empty() ? mountPoint : path)) {
    return *folderVolume;
  }
  for (const Volume& v : r.volumes) {
    if (v.device == device && !v.folderRoot) {
      return v;
    }
  }
  Volume v;
  v.vRefNum = static_cast<int16_t>(-1 - static_cast<int>(r.volumes.size()));
  v.device = device;
  v.mountPoint = mountPoint;
  v.name = VolumeName(mountPoint);
  r.volumes.push_back(v);
  FSRef root;
  if (vekyplatform::MakeFSRef(mountPoint, &root)) {
    r.idOfFolder[{root.device, root.inode}] = VekYFolderRegistry::kRootFolderID;
    r.folderOfId[{v.vRefNum, VekYFolderRegistry::kRootFolderID}] = root;
  }
  return r.volumes.back();
}

}  // namespace

bool VekYFolderRegistry::GetFolderNumbers(const FSRef& folder, int16_t* vRefNum, int32_t* dirID) {
  FSRef current;
  if (!vekyplatform::MakeFSRef(folder.path, &current) || !current.isFolder ||
      current.device != folder.device || current.inode != folder.inode) {
    return false;
  }
  std::string mount = MountPointOf(current.path, current.device);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Volume& volume = VolumeOfLocked(r, current.device, mount, current.path);
  *vRefNum = volume.vRefNum;
  auto found = r.idOfFolder.find({current.device, current.inode});
  // A root number held by an inode that is no longer that volume's root (a folder removed
  // and its inode used again) is not this folder's: it gets a number of its own.
  if (found != r.idOfFolder.end() && found->second == VekYFolderRegistry::kRootFolderID &&
      current.path != volume.mountPoint) {
    r.idOfFolder.erase(found);
    found = r.idOfFolder.end();
  }
  if (found != r.idOfFolder.end()) {
    *dirID = found->second;
    r.folderOfId[{volume.vRefNum, found->second}] = current;  // follow a moved folder
    return true;
  }
  *dirID = r.nextID++;
  r.idOfFolder[{current.device, current.inode}] = *dirID;
  r.folderOfId[{volume.vRefNum, *dirID}] = current;
  return true;
}

bool VekYFolderRegistry::GetFolderRef(int16_t vRefNum, int32_t dirID, FSRef* folder) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.folderOfId.find({vRefNum, dirID});
  if (found == r.folderOfId.end() || !vekyplatform::FSRefIsValid(found->second)) {
    return false;
  }
  *folder = found->second;
  return true;
}

bool VekYFolderRegistry::GetVolume(int16_t vRefNum, std::string* mountPoint, std::string* name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Volume& v : r.volumes) {
    if (v.vRefNum == vRefNum) {
      *mountPoint = v.mountPoint;
      *name = v.name;
      return true;
    }
  }
  return false;
}

bool VekYFolderRegistry::RegisterVolume(const std::string& mountPoint, int16_t* vRefNum) {
  FSRef root;
  if (!vekyplatform::MakeFSRef(mountPoint, &root) || !root.isFolder) {
    return false;
  }
  std::string mount = MountPointOf(root.path, root.device);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  *vRefNum = VolumeOfLocked(r, root.device, mount).vRefNum;
  return true;
}

bool VekYFolderRegistry::RegisterVolumeRoot(const std::string& folder, int16_t* vRefNum) {
  FSRef root;
  if (!vekyplatform::MakeFSRef(folder, &root) || !root.isFolder) {
    return false;
  }
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (Volume& v : r.volumes) {
    if (v.folderRoot && v.mountPoint == root.path) {
      // The same path may hold a new folder now: the number follows it.
      v.device = root.device;
      r.idOfFolder[{root.device, root.inode}] = kRootFolderID;
      r.folderOfId[{v.vRefNum, kRootFolderID}] = root;
      *vRefNum = v.vRefNum;
      return true;
    }
  }
  Volume v;
  v.vRefNum = static_cast<int16_t>(-1 - static_cast<int>(r.volumes.size()));
  v.device = root.device;
  v.mountPoint = root.path;
  v.name = VolumeName(root.path);
  v.folderRoot = true;
  r.volumes.push_back(v);
  r.idOfFolder[{root.device, root.inode}] = kRootFolderID;
  r.folderOfId[{v.vRefNum, kRootFolderID}] = root;
  *vRefNum = v.vRefNum;
  return true;
}

OSErr VekYFolderRegistry::GetDefaultFolder(int16_t* vRefNum, int32_t* dirID) {
  char cwd[PATH_MAX];
  FSRef folder;
  if (getcwd(cwd, sizeof(cwd)) == nullptr || !vekyplatform::MakeFSRef(cwd, &folder) ||
      !GetFolderNumbers(folder, vRefNum, dirID)) {
    return nsvErr;
  }
  return noErr;
}
