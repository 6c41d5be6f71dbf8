// Block memory of the paged canvas: numbered blocks of the pool's block size, shared by all
// instances from one pool (InstallMemoryAllocator). This is the least form: every block
// stays in the pool (a block is taken on its first Lock and kept until the instance goes);
// Lock answers null when the pool has no block left. The pool and the instances are guarded
// by one lock, so instances may live on different threads.
#pragma once

#include <cstdint>
#include <vector>

#include "PowerPlant.h"
#include "VekMSimpleAllocator.h"

class VekMVirtualMemory {
 public:
  // Throws LException('nilP') when no pool is installed.
  explicit VekMVirtualMemory(uint32_t blockCount);
  ~VekMVirtualMemory();
  VekMVirtualMemory(const VekMVirtualMemory&) = delete;
  VekMVirtualMemory& operator=(const VekMVirtualMemory&) = delete;

  // The folder of the temporary files of the full form (kept for it; unused here).
  static void SetBaseFolder(int16_t volume, int32_t folder);

  // Block address or null; throws LException('asrt') for a number ≥ the count.
  void* Lock(uint32_t block);
  void Unlock(uint32_t block);
  void Dirty(uint32_t block, bool dirty);
  uint32_t GetBlockCount() const { return uint32_t(m_blocks.size()); }
  // A copy with its own blocks, or null on any error.
  VekMVirtualMemory* Duplicate() const;

  // Block size and count (32-bit big-endian each), then every block's bytes.
  void Serialize(LStream& stream) const;
  // Null (after skipping the blocks) when the block size is not the pool's. Throws what the
  // stream throws, LException(eofErr) when the stream is shorter than the blocks it
  // announces, and LException(memFullErr) when the pool cannot hold them.
  static VekMVirtualMemory* CreateFromStream(LStream& stream);

  // Takes ownership of the pool (deleting any earlier one). Every instance must be gone.
  static void InstallMemoryAllocator(VekMSimpleAllocator* pool);
  static void UninstallMemoryAllocator();
  static uint32_t GetPoolBlockSize();

 private:
  struct BlockEntry {
    void* address = nullptr;
    bool locked = false;
    bool dirty = false;
  };
  std::vector<BlockEntry> m_blocks;
};
