// Test-side writers of VRW data: compression tables of canonical codes, Huffman-coded
// frames (written independently of the decoders, from the data format), packed rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VekZTiffExifVelmor.h"

namespace vrwtest {

// The code lengths of the camera's default code.
inline const std::vector<int> kDefaultLengths = {5, 3, 3, 2, 2, 3, 4, 6, 7, 8, 9, 10, 10};

// A table whose code words are the canonical codes of the lengths in the order
// 3, 4, 2, 5, 1, 6, 0, 7 .. 12, left-aligned in 12 bits.
inline VekZTiffExifVelmor::_VRW_RAW_COMPTABLE TableOf(const std::vector<int>& lengths, uint16_t initial = 512) {
  VekZTiffExifVelmor::_VRW_RAW_COMPTABLE t{};
  t.version = 1;
  t.initialValue = initial;
  static const int kOrder[13] = {3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12};
  uint32_t code = 0;
  for (int n = 1; n <= 16; ++n) {
    for (int s : kOrder) {
      if (lengths[s] == n) {
        t.code[s] = static_cast<uint16_t>(code << (12 - n));
        t.length[s] = static_cast<uint8_t>(n);
        ++code;
      }
    }
    code <<= 1;
  }
  return t;
}

struct BitWriter {
  std::vector<uint8_t> bytes;
  int bit = 0;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - bit));
      bit = (bit + 1) & 7;
    }
  }
  void PutBits(const std::string& bits) {
    for (char c : bits) Put(c == '1' ? 1 : 0, 1);
  }
};

// The code of symbol s of a canonical table (right-aligned) and its length.
inline void CodeOf(const VekZTiffExifVelmor::_VRW_RAW_COMPTABLE& t, int s, uint32_t* code, int* length) {
  *length = t.length[s] & 0x0F;
  *code = static_cast<uint32_t>(t.code[s]) >> (12 - *length);
}

// One difference as its code and difference bits.
inline void PutDifference(BitWriter& w, const VekZTiffExifVelmor::_VRW_RAW_COMPTABLE& t, int32_t d) {
  const int32_t magnitude = d < 0 ? -d : d;
  int s = 0;
  while ((magnitude >> s) != 0) ++s;
  uint32_t code;
  int length;
  CodeOf(t, s, &code, &length);
  w.Put(code, length);
  if (s) w.Put(static_cast<uint32_t>(d > 0 ? d : d + (1 << s) - 1), s);
}

// A whole frame: differences to the nearest earlier sample of the same colour, taken in
// 16-bit arithmetic and written as the smallest difference in -4095 .. 4095 that wraps to it.
inline std::vector<uint8_t> EncodeFrame(const std::vector<uint16_t>& samples, int width, int height,
                                        const VekZTiffExifVelmor::_VRW_RAW_COMPTABLE& t) {
  BitWriter w;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t pred;
      if (x >= 2) {
        pred = samples[y * width + x - 2];
      } else if (y >= 2) {
        pred = samples[(y - 2) * width + x];
      } else {
        pred = t.initialValue;
      }
      int32_t d = static_cast<int16_t>(static_cast<uint16_t>(samples[y * width + x] - pred));
      PutDifference(w, t, d);
    }
  }
  return w.bytes;
}

// Packed rows of 12-bit samples, each row padded to a whole byte.
inline std::vector<uint8_t> PackRows(const std::vector<uint16_t>& samples, int width, int height) {
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    BitWriter w;
    for (int x = 0; x < width; ++x) w.Put(samples[y * width + x] & 0xFFF, 12);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  return out;
}

// Reproducible samples of 12 bits.
inline std::vector<uint16_t> Samples(int width, int height, uint32_t seed) {
  std::vector<uint16_t> v(static_cast<size_t>(width) * height);
  uint32_t s = seed;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<uint16_t>((s >> 12) & 0xFFF);
  }
  return v;
}

}  // namespace vrwtest
