// A test-side encoder of the Sony ARW coding the ARW decompressor reads: columns from the
// right, in each the even rows then the odd ones; each sample as its difference to the one
// before, a length code (0: 011, 1: 11, 2: 10, 3: 010, n > 3: n - 2 zeros and a 1) and the
// difference's n bits (a negative one plus 2^n - 1). MSB first, no stuffing. Used by the
// decompressor's tests and the ARW input's full-size file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MsbBitWriter.h"

namespace tavrintest {

class SonyTestEncoder {
 public:
  void Bits(uint32_t v, int32_t n) { m_Bits.Put(v, n); }
  // Bits given as text, such as "1011".
  void Text(const char* bits) {
    for (; *bits; ++bits) Bits(*bits == '1', 1);
  }
  void Difference(int32_t d) {
    int32_t n = 0;
    for (int32_t a = std::abs(d); a; a >>= 1) ++n;
    const uint32_t v = static_cast<uint32_t>(d >= 0 ? d : d + (1 << n) - 1);
    switch (n) {
      case 0: Text("011"); return;
      case 1: Text("11"); break;
      case 2: Text("10"); break;
      case 3: Text("010"); break;
      default: Bits(1, n - 1); break;  // n - 2 zeros, then a 1
    }
    Bits(v, n);
  }
  // The codes of an image in the decoder's order, from the samples of its coded rows (an odd
  // height codes its even rows only).
  void Image(const std::vector<uint16_t>& s, int32_t width, int32_t height) {
    int32_t sum = 0;
    for (int32_t c = width - 1; c >= 0; --c) {
      for (int32_t r = 0;; r += 2) {
        if (r == height) r = 1;
        if (r > height) break;
        const int32_t v = s[static_cast<size_t>(r) * width + c];
        Difference(v - sum);
        sum = v;
      }
    }
  }
  // Pads to a byte and adds the bytes the decoder looks ahead into.
  std::vector<uint8_t> Finish(int32_t tail = 4) {
    std::vector<uint8_t> out = m_Bits.Padded(1);
    out.insert(out.end(), static_cast<size_t>(tail), 0x6D);  // 011 011 01...
    return out;
  }

 private:
  MsbBitWriter m_Bits;
};

}  // namespace tavrintest
