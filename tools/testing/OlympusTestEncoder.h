// A test-side encoder of the Olympus raw layout the JPEG codec's lossless decoder reads
// (Open4Olympus), written from the decoder's description: per image line and column parity an
// adaptive state; sign, two low bits, then the high part in unary (or an escape of 12 zeros)
// and nbits plain bits; MSB first, no stuffing; eight zero bytes after the data (the decoder
// reads ahead). Samples are 12-bit, one channel, row by row.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MsbBitWriter.h"

namespace tavrintest {

class OlympusBits {
 public:
  void Put(uint32_t v, int32_t n) { m_Bits.Put(v, n); }
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> bytes = m_Bits.Padded(0);
    bytes.insert(bytes.end(), 8, 0);  // the decoder reads ahead
    return bytes;
  }

 private:
  MsbBitWriter m_Bits;
};

inline std::vector<uint8_t> OlympusEncode(const uint16_t* samples, int32_t width, int32_t height) {
  OlympusBits bits;
  for (int32_t y = 0; y < height; ++y) {
    struct State {
      int32_t carry0 = 0, carry1 = 0, counter = 0;
    } states[2];
    for (int32_t x = 0; x < width; ++x) {
      State& st = states[x & 1];
      int32_t a, nbits;
      if (st.counter > 2) {
        a = 0;
        nbits = 2;
      } else {
        a = 2;
        nbits = 4;
      }
      while (nbits < 16 && ((st.carry0 & 0xFFFF) >> (a + nbits)) != 0) ++nbits;
      auto at = [&](int32_t xx, int32_t yy) { return static_cast<int32_t>(samples[static_cast<size_t>(yy) * width + xx]); };
      int32_t p;
      if (y < 2) {
        p = x < 2 ? 0 : at(x - 2, y);
      } else if (x < 2) {
        p = at(x, y - 2);
      } else {
        const int32_t L = at(x - 2, y), U = at(x, y - 2), C = at(x - 2, y - 2);
        if ((L < C && C < U) || (U < C && C < L)) {
          p = (std::abs(L - C) <= 32 && std::abs(U - C) <= 32) ? (L + U) >> 1 : L + U - C;
        } else {
          p = std::abs(L - C) > std::abs(U - C) ? L : U;
        }
      }
      const int32_t r = at(x, y) - p, low = r & 3, delta0 = r >> 2;
      const int32_t t = delta0 - st.carry1;
      const int32_t sign = t < 0 ? 1 : 0, value = t < 0 ? ~t : t;
      bits.Put(static_cast<uint32_t>(sign), 1);
      bits.Put(static_cast<uint32_t>(low), 2);
      const int32_t high = value >> nbits;
      if (high < 12) {
        bits.Put(0, high);
        bits.Put(1, 1);
      } else {
        bits.Put(0, 12);
        bits.Put(static_cast<uint32_t>(high << 1), 16 - nbits);
      }
      bits.Put(static_cast<uint32_t>(value), nbits);
      st.carry1 = (st.carry1 + 3 * delta0) >> 5;
      st.carry0 = value;
      st.counter = value > 16 ? 0 : st.counter + 1;
    }
  }
  return bits.Finish();
}

}  // namespace tavrintest
