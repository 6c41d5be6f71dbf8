#include "VekZMem.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
  // The XOR of the block's 32-bit words. Pairs of words are folded 64 bits at a time into
  // four independent lanes (the halves of a 64-bit XOR are the XORs of the word pairs, in
  // either byte order), then the lanes and halves are folded together.
  const auto* p = static_cast<const unsigned char*>(block);
  uint64_t lane[4] = {0, 0, 0, 0};
  uint32_t i = 0;
  for (; bytes - i >= 32; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t pair;
      std::memcpy(&pair, p + i + 8 * k, 8);
      lane[k] ^= pair;
    }
  }
  const uint64_t folded = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
  uint32_t code = uint32_t(folded) ^ uint32_t(folded >> 32);
  for (; bytes - i >= 4; i += 4) {
    uint32_t word;
    std::memcpy(&word, p + i, 4);
    code ^= word;
  }
  return code;
}

void* VekZMem::AllocLargePaged(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - kLargePage) return nullptr;
  const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = std::aligned_alloc(kLargePage, rounded);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) (void)madvise(block, rounded, MADV_HUGEPAGE);  // only advice: small pages serve too
#endif
  return block;
}

void VekZMem::FreeLargePaged(void* block) { std::free(block); }
