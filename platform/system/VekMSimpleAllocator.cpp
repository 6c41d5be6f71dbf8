#include "VekMSimpleAllocator.h"

#include <cstdlib>
#include <new>

#include "VekYMacTypes.h"

VekMSimpleAllocator::VekMSimpleAllocator(uint32_t blockSize, uint32_t blockCount, bool)
    : m_blockSize(blockSize), m_blockCount(blockCount) {
  const uint64_t bytes = uint64_t{blockSize} * blockCount;
  if (bytes > SIZE_MAX / 2) {
    throw std::bad_alloc();
  }
  m_area = static_cast<char*>(std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes)));
  m_free = static_cast<void**>(std::malloc(sizeof(void*) * (blockCount == 0 ? 1 : blockCount)));
  if (m_area == nullptr || m_free == nullptr) {
    std::free(m_area);
    std::free(m_free);
    throw std::bad_alloc();
  }
  // The list of blocks to hand out is filled as blocks come back: below the most ever handed
  // out at once it holds what Free put there, above it the blocks follow in address order and
  // are not written down. A large pool then costs nothing until it is used.
}

VekMSimpleAllocator::~VekMSimpleAllocator() {
  std::free(m_area);
  std::free(m_free);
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
