// VekZMem: a scratch block for short-lived work buffers, lent to one caller at a time so
// that the frequent small buffers of line and block loops spare the heap, and the check
// code of a memory block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekZSemaphore.h"

class VekZMem {
 public:
  VekZMem() = delete;

  static constexpr uint32_t kTempSize = 4096;

  // A work buffer of `size` bytes: the 32-byte aligned scratch block when it is free and
  // large enough, else a new heap array (null when the heap has none). Thread-safe.
  // Give it back with FreeTemp.
  static unsigned char* AllocTemp(uint32_t size);
  // Gives back what AllocTemp returned: the scratch block becomes free again, a heap array
  // is deleted. Null is ignored. Thread-safe.
  static void FreeTemp(void* block);

  // The large page size the next two work in.
  static constexpr size_t kLargePage = size_t{2} << 20;
  // A block of `bytes` bytes (rounded up to whole large pages) aligned to a large page, which
  // the system is asked to back with large pages where it can: one first-touch fault a large
  // page instead of one a small page. Null for 0 bytes or when there is no memory. Give it
  // back with FreeLargePaged.
  static void* AllocLargePaged(size_t bytes);
  static void FreeLargePaged(void* block);

  // XOR of the block's 32-bit words (native byte order), bytes / 4 of them: trailing bytes
  // do not count; 0 for fewer than 4 bytes.
  static uint32_t CalcCheckCode(const void* block, uint32_t bytes);

  static VekZSemaphore m_Sem;        // guards m_bLocalMemUse
  static uint8_t m_bLocalMemUse;     // the scratch block is lent out
  static unsigned char m_TmpMem[kTempSize + 32];
  static unsigned char* m_pTmpMem;   // first 32-byte aligned address in m_TmpMem
};
