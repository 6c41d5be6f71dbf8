// The MD5 message digest (RFC 1321): 16 bytes for a byte sequence fed in pieces. Used where a
// file format names MD5 (the profile ID of ICC profiles). One object per thread.
#pragma once

#include <cstddef>
#include <cstdint>

class VekZMD5 {
 public:
  VekZMD5() { Reset(); }

  // Starts a new digest.
  void Reset();
  // Adds n bytes (nothing for n == 0).
  void Update(const void* data, size_t n);
  // Writes the 16 digest bytes of everything added since the last Reset, then resets.
  void Final(uint8_t digest[16]);
  // The digest of one block.
  static void Calc(const void* data, size_t n, uint8_t digest[16]);

 private:
  void block(const uint8_t* p);

  uint32_t m_state[4];
  uint64_t m_length;  // bytes added
  uint8_t m_pending[64];
};
