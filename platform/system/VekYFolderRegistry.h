// The registry that gives the volume and folder numbers of old-style file references
// a meaning on this system. A volume is a mounted file system (its mount point is the root
// folder, number 2; 1 is the parent of the root); every other folder gets a number when it
// is first registered. Numbers stay valid for the life of the process. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "VekYMacTypes.h"

class VekYFolderRegistry {
 public:
  static constexpr int32_t kRootParentID = 1;
  static constexpr int32_t kRootFolderID = 2;

  // The numbers of an existing folder, registering it (and its volume) when new.
  static bool GetFolderNumbers(const FSRef& folder, int16_t* vRefNum, int32_t* dirID);
  // The folder of registered numbers; false when unknown or no longer there.
  static bool GetFolderRef(int16_t vRefNum, int32_t dirID, FSRef* folder);
  // The mount point and name of a registered volume.
  static bool GetVolume(int16_t vRefNum, std::string* mountPoint, std::string* name);
  // Registers the volume mounted at the path; its number.
  static bool RegisterVolume(const std::string& mountPoint, int16_t* vRefNum);
  // Makes an existing folder the root (number 2) of a volume of its own, named by its last
  // part: the folders inside it then belong to that volume. For hosts that show a folder as
  // a volume, and for tests. Registering the same folder again answers the same number.
  static bool RegisterVolumeRoot(const std::string& folder, int16_t* vRefNum);
  // The default volume and folder (HGetVol): the current folder of the process.
  static OSErr GetDefaultFolder(int16_t* vRefNum, int32_t* dirID);
};
