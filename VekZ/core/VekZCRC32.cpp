/*
 * Computes CRC-32 a byte at a time from a 256-entry table that crcGen fills once, before the first
 * lookup.
 */
#include "VekZCRC32.h"

#include <cstring>
#include <mutex>

uint32_t VekZCRC32::m_crcTable[256];

void VekZCRC32::crcGen() {
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight shifts, lowest bit first: entry 128 reaches 1 after seven of them and becomes
      // 0xEDB88320 on the eighth.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      m_crcTable[i] = c;
    }
  });
}

uint32_t VekZCRC32::CalcCRC32(const void* data, int32_t n) {
  if (!data || n <= 0) return 0;
  crcGen();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < n; ++i) crc = (crc >> 8) ^ m_crcTable[(crc ^ p[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

uint32_t VekZCRC32::CalcCRC32(const char* text) {
  if (!text) return 0;
  size_t len = strlen(text);
  return CalcCRC32(text, len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(len));
}
