// VekECacheMan<T>: the keyed cache with an optional file store. An entry can be written to
// a file named after its key (the prefix, then the key's 13-character text, no extension)
// in one folder, and a lookup that misses in memory is answered from such a file, which is
// then read back into memory. The store is off after construction.
//
// T provides
//   static int16_t Read(const VekYPathSpecA& path, VekZObjContainer<T>* container);
//   static int16_t Write(const VekYPathSpecA& path, T* object);
// Read refuses a null container with -1.
//
// Locks: the file lock first (held through every lookup by key and every write of an
// entry, so the file traffic of one cache never overlaps), then the cache's lock, taken
// for each step in memory and released around the file access, then holder and object
// locks. Eviction, DelAll and destruction never write or delete files.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekYPathSpec.h"
#include "VekZCacheMan.h"
#include "VekZString.h"

template <class T>
class VekECacheMan : public VekZCacheMan<T> {
  typedef VekZCacheMan<T> Base;

 public:
  typedef typename Base::Container Container;
  typedef typename Base::ContainerModify ContainerModify;

  VekECacheMan() = default;
  ~VekECacheMan() override = default;

  // Sets the file store: the name prefix, the folder and whether it is on, under the file
  // lock. -1 (nothing changes) for a prefix holding "/", which would put files outside the
  // folder; 0.
  int16_t SetFileStore(const char* prefix, const VekYPathSpecDirA& folder, uint8_t on) {
    if (prefix && std::strchr(prefix, '/')) return -1;
    VekZStBlock<VekZBlockSemaphore> lock(m_FileLock);
    m_FileNamePrefix = prefix ? prefix : "";
    m_FileFolder = folder;
    m_bUseFile = on ? 1 : 0;
    return 0;
  }
  uint8_t IsUseFile() const {
    VekZStBlock<VekZBlockSemaphore> lock(m_FileLock);
    return m_bUseFile;
  }

  // The path of the file of a key.
  VekYPathSpecA GetFilePath(const VekZCacheManKey& key) const {
    VekZStBlock<VekZBlockSemaphore> lock(m_FileLock);
    return PathOf(key);
  }

  // As the cache's Get by key; on a memory miss with the store on and a container given,
  // the object is read from its file (T::Read's failure is returned, memory unchanged),
  // stored with Set and looked up again.
  int16_t Get(const VekZCacheManKey& key, Container* container, uint8_t move, int32_t* index) override {
    VekZStBlock<VekZBlockSemaphore> fileLock(m_FileLock);
    if (Base::Get(key, container, move, index) == 0) return 0;
    if (!m_bUseFile || !container) return -1;
    int16_t status = ReadInto(key);
    if (status != 0) return status;
    return Base::Get(key, container, move, index);
  }

  using Base::Get;

  // As the cache's Get for modification, with the same read-through when a container or a
  // modify lock out is given.
  int16_t Get(const VekZCacheManKey& key, Container* container, ContainerModify* modify, uint8_t noWait, uint8_t move,
              int32_t* index) override {
    VekZStBlock<VekZBlockSemaphore> fileLock(m_FileLock);
    if (Base::Get(key, container, modify, noWait, move, index) == 0) return 0;
    if (!m_bUseFile || (!container && !modify)) return -1;
    int16_t status = ReadInto(key);
    if (status != 0) return status;
    return Base::Get(key, container, modify, noWait, move, index);
  }

  // Writes the object of the entry at the index (0: most recently used) to its file.
  // -1 with the store off or an index outside the entries; else 0, also when the object was
  // busy (noWait) or the write failed.
  int16_t WriteCachedObject(uint8_t noWait, int32_t index) const override {
    VekZStBlock<VekZBlockSemaphore> fileLock(m_FileLock);
    if (!m_bUseFile) return -1;
    Container object;
    VekZCacheManKey key;
    // Shared only when the object can be locked as the write needs it: a no-wait write of a
    // busy object writes nothing instead of waiting inside the cache.
    const int16_t shared = Base::ShareAt(index, &object, &key, noWait);
    if (shared < 0) return -1;
    if (shared > 0) return 0;
    ContainerModify lock = object.LockForModify(noWait);
    if (lock.GetContents()) T::Write(PathOf(key), lock.Get());
    return 0;
  }

 private:
  VekYPathSpecA PathOf(const VekZCacheManKey& key) const {
    char text[VekZCacheManKey::kKeyTextLength + 1];
    key.GetKeyText(text);
    VekZString name(m_FileNamePrefix);
    name += text;
    return m_FileFolder + VekYPathSpecFile(name);
  }
  // Reads the key's file and stores the object (the file lock is held).
  int16_t ReadInto(const VekZCacheManKey& key) {
    Container read;
    int16_t status = T::Read(PathOf(key), &read);
    if (status != 0) return status;
    Base::Set(key, read);
    return 0;
  }

  VekZString m_FileNamePrefix;        // guarded by m_FileLock
  VekYPathSpecDirA m_FileFolder;      // guarded by m_FileLock
  mutable VekZBlockSemaphore m_FileLock;
  uint8_t m_bUseFile = 0;             // guarded by m_FileLock
};
