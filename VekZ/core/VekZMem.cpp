#include "VekZMem.h"

#include <cstring>
#include <new>

VekZSemaphore VekZMem::m_Sem;
uint8_t VekZMem::m_bLocalMemUse = 0;
unsigned char VekZMem::m_TmpMem[VekZMem::kTempSize + 32];
unsigned char* VekZMem::m_pTmpMem = nullptr;

unsigned char* VekZMem::AllocTemp(uint32_t size) {
  {
    VekZStBlock<VekZSemaphore> guard(m_Sem);
    if (!m_pTmpMem) {
      const auto at = reinterpret_cast<uintptr_t>(m_TmpMem);
      m_pTmpMem = m_TmpMem + ((32 - at % 32) % 32);
    }
    if (!m_bLocalMemUse && size <= kTempSize) {
      m_bLocalMemUse = 1;
      return m_pTmpMem;
    }
  }
  return new (std::nothrow) unsigned char[size];
}

void VekZMem::FreeTemp(void* block) {
  if (!block) return;
  {
    VekZStBlock<VekZSemaphore> guard(m_Sem);
    if (m_bLocalMemUse && block == m_pTmpMem) {
      m_bLocalMemUse = 0;
      return;
    }
  }
  delete[] static_cast<unsigned char*>(block);
}

uint32_t VekZMem::CalcCheckCode(const void* block, uint32_t bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  uint32_t code = 0;
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t word;
    std::memcpy(&word, p + i, 4);
    code ^= word;
  }
  return code;
}
