// A test-side encoder of the NEF Huffman coding (compression 34713) the Nikon decompressor
// reads: the decompressor's fixed code table gives each difference length its shortest code,
// then the difference's bits (negative ones in ones' complement); two horizontal predictors
// by column parity and four vertical ones (row parity x the first two columns), as the
// decoder keeps them. MSB first, no stuffing, no alignment. Used by the decompressor's tests
// and the NEF benchmark.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MsbBitWriter.h"
#include "VekZDecompressorNikon.h"

namespace tavrintest {

class NikonTestEncoder {
 public:
  NikonTestEncoder() {
    const uint8_t* spec = VekZDecompressorNikon::CodeTable();
    uint32_t c = 0;
    int32_t k = 0;
    for (int32_t len = 1; len <= 16; ++len, c <<= 1) {
      for (int32_t i = 0; i < spec[len - 1]; ++i, ++k, ++c) {
        const int32_t symbol = spec[16 + k];
        if (m_Length[symbol] == 0) {  // length 0 has two codes: the shorter one
          m_Code[symbol] = c;
          m_Length[symbol] = len;
        }
      }
    }
  }
  void Raw(uint32_t v, int32_t n) { m_Bits.Put(v, n); }
  void Difference(int32_t d) {
    int32_t len = 0;
    for (int32_t a = std::abs(d); a; a >>= 1) ++len;
    Raw(m_Code[len], m_Length[len]);
    if (len > 0) Raw(static_cast<uint32_t>(d >= 0 ? d : d + (1 << len) - 1), len);
  }
  // Whole rows of values (width x height, row by row) from the vertical predictors' start
  // values (the decode data's four predictors).
  template <class Value>
  void Rows(const std::vector<Value>& values, int32_t width, int32_t height, const int32_t start[4]) {
    int32_t vpred[4] = {start[0], start[1], start[2], start[3]};
    for (int32_t y = 0; y < height; ++y) {
      int32_t hpred[2] = {0, 0};
      for (int32_t x = 0; x < width; ++x) {
        const int32_t v = static_cast<int32_t>(values[static_cast<size_t>(y) * width + x]);
        int32_t* pred = x < 2 ? &vpred[(y & 1) * 2 + x] : &hpred[x & 1];
        Difference(v - *pred);
        *pred = v;
        if (x < 2) hpred[x] = v;
      }
    }
  }
  std::vector<uint8_t> Finish() { return m_Bits.Padded(0); }

 private:
  uint32_t m_Code[16] = {};
  int32_t m_Length[16] = {};
  MsbBitWriter m_Bits;
};

}  // namespace tavrintest
