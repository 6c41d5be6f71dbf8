#include "VekMVirtualMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
std::mutex g_vmLock;
VekMSimpleAllocator* g_vmPool = nullptr;
}  // namespace

VekMVirtualMemory::VekMVirtualMemory(uint32_t blockCount) {
  {
    std::lock_guard<std::mutex> lock(g_vmLock);
    if (!g_vmPool) throw LException(kPPErrNilP);
  }
  m_blocks.resize(blockCount);
}

VekMVirtualMemory::~VekMVirtualMemory() {
  std::lock_guard<std::mutex> lock(g_vmLock);
  for (BlockEntry& e : m_blocks) {
    if (e.address && g_vmPool) g_vmPool->Free(e.address);
  }
}

void VekMVirtualMemory::SetBaseFolder(int16_t, int32_t) {}

void* VekMVirtualMemory::Lock(uint32_t block) {
  if (block >= m_blocks.size()) throw LException(kPPErrAssert);
  BlockEntry& e = m_blocks[block];
  if (!e.address) {
    std::lock_guard<std::mutex> lock(g_vmLock);
    if (!g_vmPool) return nullptr;
    e.address = g_vmPool->Alloc();
    if (!e.address) return nullptr;
    std::memset(e.address, 0, g_vmPool->GetBlockSize());
  }
  e.locked = true;
  return e.address;
}

void VekMVirtualMemory::Unlock(uint32_t block) {
  if (block >= m_blocks.size()) throw LException(kPPErrAssert);
  m_blocks[block].locked = false;
}

void VekMVirtualMemory::Dirty(uint32_t block, bool dirty) {
  if (block >= m_blocks.size()) throw LException(kPPErrAssert);
  m_blocks[block].dirty = dirty;
}

VekMVirtualMemory* VekMVirtualMemory::Duplicate() const {
  try {
    auto copy = std::make_unique<VekMVirtualMemory>(GetBlockCount());
    const uint32_t size = GetPoolBlockSize();
    for (uint32_t i = 0; i < GetBlockCount(); ++i) {
      if (!m_blocks[i].address) continue;
      void* to = copy->Lock(i);
      if (!to) return nullptr;
      std::memcpy(to, m_blocks[i].address, size);
      copy->Unlock(i);
      copy->m_blocks[i].dirty = m_blocks[i].dirty;
    }
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

void VekMVirtualMemory::Serialize(LStream& stream) const {
  const uint32_t size = GetPoolBlockSize();
  stream << size << GetBlockCount();
  std::vector<uint8_t> zeros;
  for (const BlockEntry& e : m_blocks) {
    if (e.address) {
      stream.WriteBlock(e.address, int32_t(size));
    } else {
      zeros.resize(size);
      stream.WriteBlock(zeros.data(), int32_t(size));
    }
  }
}

VekMVirtualMemory* VekMVirtualMemory::CreateFromStream(LStream& stream) {
  uint32_t size = 0, count = 0;
  stream >> size >> count;
  const uint64_t bytes = uint64_t(size) * count;
  const uint64_t left = uint64_t(std::max(stream.GetLength() - stream.GetMarker(), 0));
  if (size != GetPoolBlockSize()) {
    // Another block geometry: stepped over (as far as the stream goes).
    stream.SetMarker(int32_t(std::min<uint64_t>(bytes, left)), fsFromMark);
    return nullptr;
  }
  // The blocks must be in the stream before anything is made for them.
  if (bytes > left) throw LException(eofErr);
  auto vm = std::make_unique<VekMVirtualMemory>(count);
  for (uint32_t i = 0; i < count; ++i) {
    void* to = vm->Lock(i);
    if (!to) {
      vm->Unlock(i);
      throw LException(memFullErr);
    }
    stream.ReadBlock(to, int32_t(size));
    vm->Dirty(i, true);
    vm->Unlock(i);
  }
  return vm.release();
}

void VekMVirtualMemory::InstallMemoryAllocator(VekMSimpleAllocator* pool) {
  std::lock_guard<std::mutex> lock(g_vmLock);
  delete g_vmPool;
  g_vmPool = pool;
}

void VekMVirtualMemory::UninstallMemoryAllocator() {
  std::lock_guard<std::mutex> lock(g_vmLock);
  delete g_vmPool;
  g_vmPool = nullptr;
}

uint32_t VekMVirtualMemory::GetPoolBlockSize() {
  std::lock_guard<std::mutex> lock(g_vmLock);
  return g_vmPool ? g_vmPool->GetBlockSize() : 0;
}
