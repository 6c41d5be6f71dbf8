// A pool of fixed-size blocks from one area allocated at construction. Blocks go out and
// come back in stack order; both are constant-time. No lock: one thread uses a pool.
#pragma once

#include <cstdint>

class VekMSimpleAllocator {
 public:
  // Throws std::bad_alloc when the area cannot be allocated (or its size overflows).
  VekMSimpleAllocator(uint32_t blockSize, uint32_t blockCount, bool fromTemporaryMemory = false);
  virtual ~VekMSimpleAllocator();
  VekMSimpleAllocator(const VekMSimpleAllocator&) = delete;
  VekMSimpleAllocator& operator=(const VekMSimpleAllocator&) = delete;

  // A block, or null when all are handed out.
  void* Alloc();
  // Gives a block back; throws VekMException('asrt') when none is handed out, or when the
  // block is not one of this pool's block addresses.
  void Free(void* block);

  uint32_t GetBlockSize() const { return m_blockSize; }
  uint32_t GetBlockCount() const { return m_blockCount; }
  uint32_t GetUsedCount() const { return m_used; }
  void* GetArea() const { return m_area; }

 private:
  uint32_t m_blockSize;
  uint32_t m_blockCount;
  char* m_area = nullptr;
  void** m_free = nullptr;
  uint32_t m_used = 0;
  uint32_t m_handedOut = 0;  // the most blocks ever handed out at once
};
