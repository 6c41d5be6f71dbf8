// Storages that keep their bytes in memory:
// - VekZStorageMemBrowse: a read-only view of a caller's block (kind 6);
// - VekZStorageMemory: a writable storage of fixed length over a caller's block, which owns
//   a block of its own once its length was changed (kind 7);
// - VekZStorageMemoryWrite: a growable storage that owns its block and grows in steps of
//   153,600 bytes (kind 8); the owner takes the result with GetPointer and GetLength.
// The view and the fixed-size kind never free a caller's block. One thread at a time.
#pragma once

#include <cstdint>

#include "VekZStorage.h"

class VekZStorageMemBrowse : public VekZStorage {
 public:
  // A null block with a non-zero length gives length 0.
  VekZStorageMemBrowse(const void* block, uint32_t length);

  int32_t GetType() const override { return STORAGE_TYPE_MEMBROWSE; }
  uint32_t GetAttribute() const override { return 161; }
  // Up to the end: fewer bytes at the end (0), -10605 with count 0 at or past it.
  int16_t Read(void* buffer, int32_t* count) override;
  // -10603: a view's length cannot change.
  int16_t SetLength(int32_t length) override;
  // Copies the view's key when it has one (0); otherwise the base behaviour.
  int16_t GetCacheManKey(VekZCacheManKey* key) override;

  // Points the view at another block (the marker is clamped to the new length). 0.
  virtual int16_t SetBuffer(const void* block, int32_t length);
  virtual const void* GetBuffer() const { return m_pBlock; }

  void SetCacheManKey(const VekZCacheManKey& key) { m_Key = key; }

 protected:
  // Installs the block and its length without going through the virtual SetLength.
  void SetView(const void* block, int32_t length);

  const unsigned char* m_pBlock = nullptr;
  VekZCacheManKey m_Key;
};

class VekZStorageMemory : public VekZStorageMemBrowse {
 public:
  // The caller's block must outlive the storage or be replaced through SetLength.
  VekZStorageMemory(void* block, uint32_t length);
  ~VekZStorageMemory() override { purgeBuffer(); }
  VekZStorageMemory(const VekZStorageMemory&) = delete;
  VekZStorageMemory& operator=(const VekZStorageMemory&) = delete;

  int32_t GetType() const override { return STORAGE_TYPE_MEMORY; }
  uint32_t GetAttribute() const override { return 227; }
  // Over the existing bytes only: fewer at the end (0), -10605 with count 0 at or past it.
  int16_t Write(const void* data, int32_t* count) override;
  // A new owned block of n zero bytes holding the old bytes that fit; -10603 for n < 0 or a
  // failed allocation (the old block stays). n = 0 leaves no block.
  int16_t SetLength(int32_t length) override;
  // Frees an owned block: no block, length 0.
  void purgeBuffer();

 private:
  uint8_t m_bOwned = 0;
};

class VekZStorageMemoryWrite : public VekZStorage {
 public:
  static constexpr int32_t kStep = 153600;

  VekZStorageMemoryWrite() = default;
  ~VekZStorageMemoryWrite() override;
  VekZStorageMemoryWrite(const VekZStorageMemoryWrite&) = delete;
  VekZStorageMemoryWrite& operator=(const VekZStorageMemoryWrite&) = delete;

  int32_t GetType() const override { return STORAGE_TYPE_MEMORYWRITE; }
  uint32_t GetAttribute() const override { return 227; }
  // From the end: length + offset. A negative target becomes 0; a target past the length
  // makes it the length (the block is not enlarged). 0.
  int16_t SetMarker(int32_t offset, EStorageFrom from) override;
  int32_t GetMarker() const override { return m_MarkerW; }
  // Growing allocates zeroed steps; shrinking keeps the marker and the memory. -10603 for a
  // negative length or when memory cannot be had.
  int16_t SetLength(int32_t length) override;
  int32_t GetLength() const override { return m_LengthW; }
  // Grows the block as needed. 0; -10603 when memory cannot be had or the storage would
  // pass 2 GiB (count 0, nothing written).
  int16_t Write(const void* data, int32_t* count) override;
  // Up to the length; bytes between the data written and a length set past it read as 0.
  int16_t Read(void* buffer, int32_t* count) override;
  // block + marker, with the bytes that the block really holds from there on.
  const void* GetDataPtr(int32_t* remaining) override;

  // The size of the first allocation (153,600 unless set). Returns the storage.
  VekZStorageMemoryWrite* SetEstimateSize(int32_t n) {
    m_EstimateSize = n;
    return this;
  }
  // The data (null before the first write); it stays owned by the storage.
  const unsigned char* GetPointer() const { return m_pBlock; }
  unsigned char* GetPointer() { return m_pBlock; }
  int32_t GetCapacity() const { return m_Capacity; }
  // Trims the block to exactly the length.
  void Shrink();

 private:
  // Replaces the block by one of n zeroed bytes holding the old data; false on failure.
  bool Reallocate(int64_t n);

  unsigned char* m_pBlock = nullptr;
  int32_t m_Capacity = 0;
  int32_t m_LengthW = 0;
  int32_t m_MarkerW = 0;
  int32_t m_BlockCount = 0;
  int32_t m_EstimateSize = kStep;
};
