// The library's reference to one file or folder: an existing parent folder plus a Unicode
// name, so that it can also name an item that does not exist yet. Three states: empty (no
// parent), folder spec (parent set, empty name: the parent is the folder itself) and item
// spec (parent set, name of 1 to 255 UTF-16 units). Identity of folders is by device and
// inode. Statuses are platform result codes: 0, fnfErr (-43) for not found, 1 for a spec
// of the wrong state, otherwise the code of the failing system call (VekYMacErrorFromErrno).
// A name holding "/" or a NUL, or naming "." or "..", is refused with bdNamErr (-37) by
// every operation on disk, so a name never leads out of its parent folder.
// Not locked: one spec must not be used by two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VekYMacTypes.h"

class tOSXFileSpec {
 public:
  // Open permissions of OpenFork.
  enum : int8_t { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };

  tOSXFileSpec();
  explicit tOSXFileSpec(const FSRef& ref);
  explicit tOSXFileSpec(const char* utf8Path);
  tOSXFileSpec(int16_t vRefNum, int32_t dirID);
  explicit tOSXFileSpec(const FSSpec& spec);
  tOSXFileSpec(const FSRef& parent, const char* utf8Name);
  tOSXFileSpec(const tOSXFileSpec& other);
  tOSXFileSpec& operator=(const tOSXFileSpec& other);
  ~tOSXFileSpec();

  // Initialisers: true on success; false after leaving the file specification empty.
  bool InitializeWithFSRef(const FSRef& ref) { return SetAndNormalizeByFSRef(ref); }
  // The item must exist (symbolic links are resolved).
  bool InitializeWithUTF8String(const char* utf8Path);
  // A folder of the folder registry.
  bool InitializeWithVRefNumAndDirectoryID(int16_t vRefNum, int32_t dirID);
  bool InitializeWithFSSpec(const FSSpec& spec);
  // Does not consult the disk; always true.
  bool InitializeWithFSRefAndUTF8Name(const FSRef& parent, const char* utf8Name);
  // A folder becomes a folder spec, anything else an item spec in its parent folder.
  bool SetAndNormalizeByFSRef(const FSRef& ref);

  void SetParentFSRef(const FSRef& ref);
  // A length past 255 units is clamped.
  void SetName(const HFSUniStr255& name) {
    m_name = name;
    if (m_name.length > 255) m_name.length = 255;
  }
  void ClearName() { m_name.length = 0; }
  void Clear();
  void SetFileNameUTF8String(const char* utf8Name);

  bool IsEmpty() const { return !m_parent; }
  bool IsDirectory() const { return m_parent && m_name.length == 0; }
  bool IsExistParent() const;
  bool IsExistFileOrDirectory() const;
  // Same parent folder (device and inode) and this spec's name units found in the other's
  // at each of this name's positions (an empty name here matches every name).
  bool operator==(const tOSXFileSpec& other) const;
  bool operator!=(const tOSXFileSpec& other) const { return !(*this == other); }

  bool GetFSRef(FSRef* out) const;
  bool GetFSSpec(FSSpec* out) const;
  const FSRef* GetParentFSRef() const { return m_parent.get(); }
  const HFSUniStr255& GetName() const { return m_name; }

  OSErr GetLogicalFileLength(uint64_t* length) const;
  OSErr GetCreateAndModifyDateTime(DateTimeRec* created, DateTimeRec* modified) const;
  // Seconds since 1904-01-01 (the platform epoch), clamped to 32 bits.
  OSErr GetCreateAndModifySeconds(uint32_t* created, uint32_t* modified) const;
  bool IsWritable() const;

  std::string GetFileNameUTF8String() const;
  std::string GetFileNameWithoutExtensionUTF8String() const;
  std::string GetFileExtensionUTF8String() const;
  // The POSIX path: a folder spec gives the folder's path ending in "/"; empty when empty.
  std::string GetFullPathUTF8String() const;

  // Opens the item's data with the permission; the fork reference is a file descriptor
  // that the caller closes with CloseFork.
  OSErr OpenFork(int8_t permission, int16_t* forkRef) const;
  static OSErr CloseFork(int16_t forkRef);
  OSErr CreateFile() const;
  OSErr DeleteFile() const;
  // Erases the folder's content, never following symbolic links; with the flag set the
  // folder itself goes too and the file specification is cleared. Refuses "/" and the home folder.
  OSErr DeleteDirectory(bool removeSelf);
  // Renames the item; an existing item of the new name is never replaced (dupFNErr).
  OSErr RenameFileUTF8String(const char* utf8Name);
  bool EnterDirectoryUTF8String(const char* utf8Name);
  OSErr CreateDirectoryWithUTF8String(const char* utf8Name, tOSXFileSpec* out = nullptr) const;

 private:
  // The path of the named item in the parent; empty when the name is unsafe.
  std::string ItemPath() const;
  bool NameIsSafe() const;

  // Shared by the copies of a path and never changed in place: a copy costs no allocation,
  // and a new parent is a new reference.
  std::shared_ptr<const FSRef> m_parent;
  HFSUniStr255 m_name;
};

namespace vekyplatform {
// Resolves an existing path to a reference (symbolic links resolved); false when missing.
bool MakeFSRef(const std::string& path, FSRef* out);
// True when the reference still names the item it was made for.
bool FSRefIsValid(const FSRef& ref);
// True for a single path component that stays inside its folder.
bool IsSafeName(const std::string& name);
}  // namespace vekyplatform
