/*
 * Backs a canvas with paged block memory: block numbers from 0 to m_countX * m_countY - 1 go
 * straight to VekMVirtualMemory, which locks, unlocks and marks the blocks. Initialize and Realize
 * make that memory and Dispose deletes it; without it the block calls do nothing and LockBlock
 * returns null. BeginUseCanvas sizes and installs the allocator behind these memories, so it has
 * to run before the first Initialize.
 */
#include "VekMCanvas_VM.h"

#include <algorithm>
#include <atomic>

#include "VekMBaseCanvas.h"
#include "VekYBase.h"

namespace {
std::atomic<uint64_t> g_poolCapBytes{uint64_t{1} << 30};
constexpr uint32_t kCanvasBlockBytes = 4096;

// Keeps the cast defined, since a double outside the range of uint32_t must not be converted: 5e9
// gives 4294967295, and the negated test sends NaN to 0 along with negative values.
uint32_t ClampToU32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return uint32_t(v);
}
}  // namespace

VekMCanvas_VM::~VekMCanvas_VM() { delete m_memory; }

VekMCanvas& VekMCanvas_VM::operator=(const VekMCanvas& source) {
  if (this == &source) return *this;
  Dispose();
  const auto* paged = dynamic_cast<const VekMCanvas_VM*>(&source);
  if (!paged) {
    Dispose();
    Copy(source, *this);
    return *this;
  }
  m_width = paged->m_width;
  m_height = paged->m_height;
  m_countX = paged->m_countX;
  m_countY = paged->m_countY;
  if (paged->m_memory) m_memory = paged->m_memory->Duplicate();
  return *this;
}

void* VekMCanvas_VM::LockBlock(uint32_t block) const { return m_memory ? m_memory->Lock(block) : nullptr; }
void VekMCanvas_VM::UnlockBlock(uint32_t block) const {
  if (m_memory) m_memory->Unlock(block);
}
void VekMCanvas_VM::DirtyBlock(uint32_t block, bool dirty) {
  if (m_memory) m_memory->Dirty(block, dirty);
}

void VekMCanvas_VM::Initialize(uint32_t width, uint32_t height) {
  Dispose();
  m_width = width;
  m_height = height;
  // Rounds up, so that a part block at the edge gets a whole one: width 33 gives 64 / 32 = 2
  // blocks, width 0 gives none.
  m_countX = (width + 31) / 32;
  m_countY = (height + 31) / 32;
  m_memory = new VekMVirtualMemory(m_countX * m_countY);
}

void VekMCanvas_VM::Dispose() {
  delete m_memory;
  m_memory = nullptr;
  m_width = m_height = m_countX = m_countY = 0;
}

void VekMCanvas_VM::Serialize(LStream& stream) const {
  stream << m_width << m_height << m_countX << m_countY;
  if (m_memory) {
    m_memory->Serialize(stream);
  } else {
    stream << VekMVirtualMemory::GetPoolBlockSize() << uint32_t(0);
  }
}

void VekMCanvas_VM::Realize(LStream& stream) {
  Dispose();
  uint32_t width, height, countX, countY;
  stream >> width >> height >> countX >> countY;
  // Counts that do not match the size would let block numbers reach past the memory.
  if (countX != (uint64_t(width) + 31) / 32 || countY != (uint64_t(height) + 31) / 32) {
    throw LException(kPPErrAssert);
  }
  VekMVirtualMemory* memory = VekMVirtualMemory::CreateFromStream(stream);
  if (memory && memory->GetBlockCount() != uint64_t(countX) * countY) {
    delete memory;
    throw LException(kPPErrAssert);
  }
  // The size is taken over only after the checks, so a throw above leaves the canvas empty with
  // size 0.
  m_width = width;
  m_height = height;
  m_countX = countX;
  m_countY = countY;
  m_memory = memory;
}

void VekMCanvas_VM::BeginUseCanvas(double fraction, bool preferTemporaryMemory) {
  // The fraction of the available memory, capped by the setting.
  const uint32_t A = ClampToU32(
      std::min<double>(fraction * VekYMem::GetAvailablePhysicalMemoryBytes(), double(g_poolCapBytes.load())));
  // Temporary memory is the heap here.
  const uint32_t T = ClampToU32(0.5 * VekYMem::GetAvailablePhysicalMemoryBytes());
  VekMSimpleAllocator* pool = nullptr;
  try {
    if (preferTemporaryMemory && A < T) {
      pool = new VekMSimpleAllocator(kCanvasBlockBytes, T / kCanvasBlockBytes, true);
    } else {
      // With 8 GiB available and a fraction of 0.5, the default cap cuts A to 1 GiB, which makes
      // 262144 blocks.
      pool = new VekMSimpleAllocator(kCanvasBlockBytes, A / kCanvasBlockBytes, false);
    }
    VekMVirtualMemory::InstallMemoryAllocator(pool);
  } catch (...) {
    // One more attempt with plain memory of size A; if that fails too, its exception goes to the
    // caller.
    VekMBaseCanvas::ResetGrowZone();
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(kCanvasBlockBytes, A / kCanvasBlockBytes, false));
  }
}

void VekMCanvas_VM::EndUseCanvas() { VekMVirtualMemory::UninstallMemoryAllocator(); }

void VekMCanvas_VM::SetPoolCapBytes(uint64_t bytes) { g_poolCapBytes = bytes; }
