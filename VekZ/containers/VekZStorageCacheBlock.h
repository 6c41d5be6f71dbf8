// VekZStorageCacheBlock: a storage in front of an inner storage that keeps copies of
// fixed-size blocks of it in memory, most recently used first, so that many small reads of
// one region are served without going back to the inner storage. Writes go through to the
// inner storage at once and only update the cached copies.
//
// A block holds exactly the bytes the inner storage delivered: the last block of the
// storage is cached short, and a read that reaches past the inner storage's end gets a
// short count, never bytes that were not read.
//
// The cache only knows what passed through it: changes made to the inner storage by other
// means (and SetLength here) leave stale copies until InvalidateCache. No locks: one user at
// a time. The inner storage is not owned and must outlive the cache.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZStorageFilter.h"

// One cached block: a copy of its bytes and its block number (-1: unused). Linked directly
// into the cache's list, so that moving a block to the head copies nothing.
class VekZStorageCacheBlockElement : public VekZListElement {
 public:
  VekZStorageCacheBlockElement() = default;
  VekZStorageCacheBlockElement(const VekZStorageCacheBlockElement& other);
  VekZStorageCacheBlockElement& operator=(const VekZStorageCacheBlockElement& other);

  bool IsValid() const { return m_Bytes.GetPtr() != nullptr; }
  // A copy of len bytes of data as block blockIndex: 0, or -1 without memory.
  int16_t New(const void* data, int32_t blockIndex, int32_t len);
  // Index -1 and the bytes released; the release's result.
  int32_t Delete();
  // Copies len bytes at offset out of / into the copy: 0, or -1 when the element holds
  // fewer than offset + len bytes.
  int16_t Read(void* dst, int32_t len, int32_t offset) const;
  int16_t Write(const void* src, int32_t len, int32_t offset);

  int32_t GetLength() const { return m_Bytes.GetCount(); }
  int32_t GetBlockIndex() const { return m_BlockIndex; }

 private:
  VekZBuffer<unsigned char> m_Bytes;
  int32_t m_BlockIndex = -1;
};

class VekZStorageCacheBlock : public VekZStorageFilter {
 public:
  VekZStorageCacheBlock(VekZStorage* inner, int32_t blockSize, int32_t maxBlocks);
  ~VekZStorageCacheBlock() override = default;
  VekZStorageCacheBlock(const VekZStorageCacheBlock&) = delete;
  VekZStorageCacheBlock& operator=(const VekZStorageCacheBlock&) = delete;

  int32_t GetType() const override { return STORAGE_TYPE_CACHEBLOCK; }
  // 0 when at least one byte came (*count: how many), else -1 with *count 0 and the marker
  // where it was. Inner errors show only as a short count. *count <= 0 goes to the filter.
  int16_t Read(void* dst, int32_t* count) override;
  // Writes through to the inner storage (its status, *count: bytes written), then updates
  // the cached copies of the blocks written.
  int16_t Write(const void* src, int32_t* count) override;

  // Drops every cached block and the scratch buffer. 0.
  int16_t InvalidateCache();
  uint8_t IsCacheOnWrite() const { return m_bCacheOnWrite; }
  void SetCacheOnWrite(uint8_t on) { m_bCacheOnWrite = on; }
  uint8_t IsCacheLRUOnWrite() const { return m_bCacheLRUOnWrite; }
  void SetCacheLRUOnWrite(uint8_t on) { m_bCacheLRUOnWrite = on; }

  // The list position of the cached block, or -1.
  int32_t SearchCache(int32_t blockIndex);
  // Moves the block at the position to the head: 0, or -10202 for a position outside.
  int16_t MoveCacheTop(int32_t position);
  // Caches block size bytes of data as block blockIndex at the head (evicting the least
  // recently used when full): 0, or -1 without memory.
  int16_t InsertNewCache(int32_t blockIndex, const void* data);
  // The same with the len bytes (at most a block) that the block really holds.
  int16_t InsertNewCache(int32_t blockIndex, const void* data, int32_t len);

  int32_t GetBlockSize() const { return m_BlockSize; }
  int32_t GetMaxBlocks() const { return m_MaxBlocks; }
  int32_t GetCachedCount() const { return m_Cache.GetNum(); }
  // The block at a position (0: most recently used), or null.
  const VekZStorageCacheBlockElement* GetCached(int32_t position) const { return At(position); }

 private:
  VekZStorageCacheBlockElement* At(int32_t position) const {
    return static_cast<VekZStorageCacheBlockElement*>(m_Cache.Get(position));
  }
  // Removes the element at the position.
  void DropAt(int32_t position) { m_Cache.Del(position); }

  int32_t m_BlockSize;
  int32_t m_MaxBlocks;
  VekZList m_Cache;  // owns its elements
  VekZBuffer<unsigned char> m_Scratch;
  uint8_t m_bCacheOnWrite = 1;
  uint8_t m_bCacheLRUOnWrite = 1;
};
