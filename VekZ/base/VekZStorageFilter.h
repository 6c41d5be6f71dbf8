// Storages in front of another (inner) storage:
// - VekZStorageFilter forwards every operation and keeps a marker of its own in step; it
//   never owns its inner storage (kind 5);
// - VekZStorageCache reads and writes its inner storage through one cached block, so that
//   byte-by-byte access (GetC) is cheap; it deletes its inner storage only when it was given
//   auto delete (kind 1);
// - VekZStorageStrIO is a cache with a text-line reader (GetString).
// The inner storage must not be used by anyone else while a cache holds it: the cache moves
// its marker. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZStorage.h"

class VekZString;

class VekZStorageFilter : public VekZStorage {
 public:
  explicit VekZStorageFilter(VekZStorage* inner);

  // Every operation forwards; -10004 without an inner storage (GetMarker returns it as the
  // position; GetLength and GetAttribute give 0).
  int32_t GetType() const override { return STORAGE_TYPE_FILTER; }
  int16_t SetMarker(int32_t offset, EStorageFrom from) override;
  int32_t GetMarker() const override;
  int16_t SetLength(int32_t length) override;
  int32_t GetLength() const override;
  int16_t Write(const void* data, int32_t* count) override;
  int16_t Read(void* buffer, int32_t* count) override;
  int16_t Flush() override;
  uint32_t GetAttribute() const override;

  VekZStorage* GetInnerStorage() const { return m_pInner; }

 protected:
  VekZStorage* m_pInner;
  int32_t m_FilterMarker = 0;
};

class VekZStorageCache : public VekZStorage {
 public:
  // cacheKiB > 0: a block of that many KiB; -1: as large as the inner storage; otherwise no
  // block (operations go straight to the inner storage).
  VekZStorageCache(VekZStorage* inner, int32_t cacheKiB, uint8_t autoDelete);
  ~VekZStorageCache() override;
  VekZStorageCache(const VekZStorageCache&) = delete;
  VekZStorageCache& operator=(const VekZStorageCache&) = delete;

  // Flushes, takes the new inner storage and loads its block; returns the previous one.
  VekZStorage* Attach(VekZStorage* inner, uint8_t autoDelete);
  // Flushes and hands the inner storage back at the logical position, ownership released.
  VekZStorage* Detach();

  bool HasCache() const { return m_pCache && m_Capacity > 0; }
  uint8_t GetAutoDelete() const { return m_bAutoDelete; }
  VekZStorageCache* SetAutoDelete(uint8_t autoDelete) {
    m_bAutoDelete = autoDelete;
    return this;
  }

  int32_t GetType() const override { return STORAGE_TYPE_CACHE; }
  int32_t GetMarker() const override;
  // Inside the loaded block only the position moves; outside, the block is written back and
  // reloaded (-10602 when that fails; -10604 without an inner storage).
  int16_t SetMarker(int32_t offset, EStorageFrom from) override;
  int32_t GetLength() const override;
  int16_t SetLength(int32_t length) override;
  uint32_t GetAttribute() const override;
  // -10602 without an inner storage; fewer bytes at the end (0); -10605 when none came.
  int16_t Read(void* buffer, int32_t* count) override;
  // Writes into the block; the inner storage can be extended only up to the end of the
  // current block: beyond it -10601 with the count taken so far.
  int16_t Write(const void* data, int32_t* count) override;
  // Writes a dirty block back (-10601 when that fails) and flushes the inner storage.
  int16_t Flush() override;

  // The next byte (0 to 255), or -1 at the end of the data.
  int32_t GetC();
  // Loads the block at the inner storage's marker (after writing a dirty one back).
  bool LoadFromStorage();
  // Writes a dirty block back; true when nothing is left to write.
  bool SaveToStorage();
  // Frees the block (a dirty block is dropped).
  void purgeCacheBuf();
  // A new block by the constructor's size rule.
  void reserveCacheBuf(int32_t cacheKiB);

  int32_t GetLoadedBytes() const { return m_Loaded; }

 private:
  bool WriteBack();

  VekZStorage* m_pInner = nullptr;
  uint8_t m_bAutoDelete = 0;
  uint8_t m_bDirty = 0;
  unsigned char* m_pCache = nullptr;
  int32_t m_Capacity = 0;
  int32_t m_Origin = 0;
  int32_t m_Position = 0;
  int32_t m_Loaded = 0;
};

class VekZStorageStrIO : public VekZStorageCache {
 public:
  static int32_t ms_nBufAllocLength;  // 32

  VekZStorageStrIO(VekZStorage* inner, int32_t cacheKiB, uint8_t autoDelete)
      : VekZStorageCache(inner, cacheKiB, autoDelete) {}

  // The next non-empty line without its end bytes (CR, LF and zero bytes end a line and are
  // skipped): 1, or 0 at the end of the data.
  int32_t GetString(VekZString* line);
};
