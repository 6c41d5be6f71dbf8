#include "VekMSimpleAllocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "VekYMacTypes.h"

namespace {

// Areas from this size on are mapped pages of their own rather than heap blocks: a pool of a
// large share of the memory (the canvas's) is then given page by page as it is first touched
// and back whole when it goes, and the heap's bookkeeping never walks it.
constexpr uint64_t kMappedAreaBytes = uint64_t{1} << 20;

void* AllocArea(uint64_t bytes) {
  if (bytes < kMappedAreaBytes) return std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
  void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeArea(void* p, uint64_t bytes) {
  if (p == nullptr) return;
  if (bytes < kMappedAreaBytes) {
    std::free(p);
  } else {
    munmap(p, static_cast<size_t>(bytes));
  }
}

uint64_t FreeListBytes(uint32_t blockCount) { return sizeof(void*) * uint64_t{blockCount == 0 ? 1 : blockCount}; }

}  // namespace

VekMSimpleAllocator::VekMSimpleAllocator(uint32_t blockSize, uint32_t blockCount, bool)
    : m_blockSize(blockSize), m_blockCount(blockCount) {
  const uint64_t bytes = uint64_t{blockSize} * blockCount;
  if (bytes > SIZE_MAX / 2) {
    throw std::bad_alloc();
  }
  m_area = static_cast<char*>(AllocArea(bytes));
  m_free = static_cast<void**>(AllocArea(FreeListBytes(blockCount)));
  if (m_area == nullptr || m_free == nullptr) {
    FreeArea(m_area, bytes);
    FreeArea(m_free, FreeListBytes(blockCount));
    throw std::bad_alloc();
  }
  // The list of blocks to hand out is filled as blocks come back: below the most ever handed
  // out at once it holds what Free put there, above it the blocks follow in address order and
  // are not written down. A large pool then costs nothing until it is used.
}

VekMSimpleAllocator::~VekMSimpleAllocator() {
  FreeArea(m_area, uint64_t{m_blockSize} * m_blockCount);
  FreeArea(m_free, FreeListBytes(m_blockCount));
}

void* VekMSimpleAllocator::Alloc() {
  if (m_used >= m_blockCount) {
    return nullptr;
  }
  if (m_used < m_handedOut) {
    return m_free[m_used++];
  }
  void* block = m_area + uint64_t{m_used} * m_blockSize;
  m_handedOut = ++m_used;
  return block;
}

void VekMSimpleAllocator::Free(void* block) {
  if (m_used == 0) {
    throw VekMException(kVekMErrAssert);
  }
  // A foreign pointer would later be handed out as one of ours.
  const char* p = static_cast<const char*>(block);
  const uint64_t bytes = uint64_t{m_blockSize} * m_blockCount;
  if (p < m_area || static_cast<uint64_t>(p - m_area) >= bytes ||
      (m_blockSize != 0 && static_cast<uint64_t>(p - m_area) % m_blockSize != 0)) {
    throw VekMException(kVekMErrAssert);
  }
  m_free[--m_used] = block;
}
