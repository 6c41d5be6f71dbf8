// The work folder of the tile host's page files. Start makes the application's work folder
// (by default "VELMOR Tavrin" in the user's cache folder, mode 0700), takes an exclusive lock
// on it so that no second process erases the page files of a running one, empties an old
// "VM" inside it without following symbolic links and creates "VM" anew. Stop removes "VM"
// and gives the lock back.
//
// Threads: one object per process, used on the main thread.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "VekZFile.h"

class VekXWorkFolder {
 public:
  // statvfs's form; tests install their own.
  typedef int (*StatVfsFunc)(const char* path, struct statvfs* out);

  VekXWorkFolder() = default;
  // Stops.
  ~VekXWorkFolder();
  VekXWorkFolder(const VekXWorkFolder&) = delete;
  VekXWorkFolder& operator=(const VekXWorkFolder&) = delete;

  // The default parent: "VELMOR Tavrin" in $XDG_CACHE_HOME or ~/.cache; empty when neither
  // is known.
  static std::string DefaultFolder();
  // Prepares folder (empty: DefaultFolder()) and its "VM". 0; -47 while another process (or
  // another object) holds the folder's lock; -37 when "VM" is a symbolic link or not a folder
  // (nothing is erased then); the file result code of a failing call otherwise. Nothing stays
  // locked after a failure. Starting again first stops.
  int16_t Start(const std::string& folder);
  // Removes "VM" with its contents and releases the lock; nothing when not started.
  void Stop();
  bool IsStarted() const { return m_Lock >= 0; }

  const std::string& GetFolder() const { return m_Folder; }
  // The folder "VM".
  std::string GetVMPath() const;
  // The location handed to the tile host: an item named "VM" inside the folder "VM" (the
  // host replaces the item's name by each section's name).
  VekZFileSpecify GetVMSpec() const;

  // Free bytes of the volume holding path: 0 and *bytes, or the file result code.
  static int16_t GetVolumeFreeBytes(const std::string& path, uint64_t* bytes);
  static void SetStatVfs(StatVfsFunc func);

 private:
  std::string m_Folder;
  int m_Lock = -1;
};
