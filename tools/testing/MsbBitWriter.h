// Bits written most significant first into bytes, without stuffing: the bit stream of the
// test-side encoders of raw codings (Nikon, Sony ARW, Olympus).
#pragma once

#include <cstdint>
#include <vector>

namespace tavrintest {

class MsbBitWriter {
 public:
  // The low n bits of v, the highest first.
  void Put(uint32_t v, int32_t n) {
    for (int32_t b = n - 1; b >= 0; --b) {
      m_Acc = (m_Acc << 1) | ((v >> b) & 1);
      if (++m_Count == 8) {
        m_Bytes.push_back(static_cast<uint8_t>(m_Acc));
        m_Acc = 0;
        m_Count = 0;
      }
    }
  }
  // The bytes, the last one filled up with copies of the bit fill.
  std::vector<uint8_t> Padded(uint32_t fill) {
    while (m_Count != 0) Put(fill, 1);
    return m_Bytes;
  }

 private:
  std::vector<uint8_t> m_Bytes;
  uint32_t m_Acc = 0;
  int32_t m_Count = 0;
};

}  // namespace tavrintest
