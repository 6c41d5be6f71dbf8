// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), as zlib and PNG compute it. Thread-safe.
#pragma once

#include <cstdint>

class VekZCRC32 {
 public:
  // Fills the table (once; later calls do nothing).
  static void crcGen();
  // The checksum of n bytes; 0 for n <= 0.
  static uint32_t CalcCRC32(const void* data, int32_t n);
  // The checksum of the text's bytes without the terminator; 0 for the empty text.
  static uint32_t CalcCRC32(const char* text);

  static uint32_t m_crcTable[256];
};
