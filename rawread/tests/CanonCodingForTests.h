// Test-side writers of the Canon CRW coding, for the decompressor's tests and benchmark:
// an encoder of the coded blocks (with 0xFF stuffing), the low-bits block, and a minimal CIFF
// file around them that dcraw reads (raw data at 26, coded data at 540).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VekZDecompressorCanon.h"

namespace rawcodingtest {

typedef std::vector<uint8_t> CanonBytes;

// Bits most significant first; a 0 byte is stuffed behind every 0xFF byte.
class CanonBitWriter {
 public:
  void Put(uint32_t value, int32_t bits) {
    for (int32_t b = bits - 1; b >= 0; --b) {
      m_Acc = (m_Acc << 1) | ((value >> b) & 1);
      if (++m_Count == 8) Flush();
    }
  }
  // Pads with 1 bits up to a byte, as a camera does.
  CanonBytes Finish() {
    while (m_Count != 0) Put(1, 1);
    return m_Out;
  }

 private:
  void Flush() {
    m_Out.push_back(static_cast<uint8_t>(m_Acc));
    if ((m_Acc & 0xFF) == 0xFF) m_Out.push_back(0);
    m_Acc = 0;
    m_Count = 0;
  }
  CanonBytes m_Out;
  uint32_t m_Acc = 0;
  int32_t m_Count = 0;
};

// The canonical codes of one code table, by leaf value.
struct CanonCodeBook {
  uint32_t code[256] = {};
  int32_t length[256] = {};

  CanonCodeBook(int32_t index, bool firstValue) {
    const uint8_t* spec = VekZDecompressorCanon::CodeTable(index, firstValue);
    uint32_t c = 0;
    int32_t k = 0;
    for (int32_t len = 1; len <= 16; ++len, c <<= 1) {
      for (int32_t i = 0; i < spec[len - 1]; ++i, ++k, ++c) {
        code[spec[16 + k]] = c;
        length[spec[16 + k]] = len;
      }
    }
  }
};

inline int32_t CanonBitLength(int32_t d) {
  int32_t n = 0;
  for (int32_t a = std::abs(d); a; a >>= 1) ++n;
  return n;
}

class CanonTestEncoder {
 public:
  explicit CanonTestEncoder(int32_t index) : m_First(index, true), m_Second(index, false) {}

  void Leaf(bool first, int32_t leaf) {
    const CanonCodeBook& book = first ? m_First : m_Second;
    if (book.length[leaf] <= 0) std::abort();  // a leaf the table lacks: a fault of the caller
    m_Bits.Put(book.code[leaf], book.length[leaf]);
  }
  void Value(int32_t d, int32_t n) {
    if (n > 0) m_Bits.Put(static_cast<uint32_t>(d >= 0 ? d : d + (1 << n) - 1), n);
  }
  void Raw(uint32_t v, int32_t n) { m_Bits.Put(v, n); }

  // The coded data of 10-bit samples (width and height multiples of 8).
  void Image(const std::vector<uint16_t>& s10, int32_t width, int32_t height) {
    int32_t running[2] = {512, 512};
    int32_t carry = 0;
    int32_t column = 0;
    for (size_t t = 0; t + 64 <= static_cast<size_t>(width) * height; t += 64) {
      int32_t diff[64];
      for (int32_t k = 0; k < 64; ++k) {
        if (column == 0) running[0] = running[1] = 512;
        if (++column == width) column = 0;
        diff[k] = s10[t + k] - running[k & 1];
        running[k & 1] = s10[t + k];
      }
      const int32_t first = diff[0] - carry;
      carry = diff[0];
      Leaf(true, CanonBitLength(first));
      Value(first, CanonBitLength(first));
      int32_t run = 0;
      for (int32_t i = 1; i < 64; ++i) {
        if (diff[i] == 0) {
          ++run;
          continue;
        }
        for (; run > 15; run -= 16) Leaf(false, 0xF0);
        const int32_t n = CanonBitLength(diff[i]);
        Leaf(false, (run << 4) | n);
        Value(diff[i], n);
        run = 0;
      }
      if (run > 0) Leaf(false, 0);
    }
  }

  CanonBytes Finish() { return m_Bits.Finish(); }

 private:
  CanonCodeBook m_First;
  CanonCodeBook m_Second;
  CanonBitWriter m_Bits;
};

// The low-bits block of 12-bit samples: per group of eight lines 2 x width bytes, byte k
// holding the low bits of the group's samples 4k to 4k + 3.
inline CanonBytes CanonLowBits(const std::vector<uint16_t>& s12) {
  CanonBytes low(s12.size() / 4, 0);
  for (size_t i = 0; i < s12.size(); ++i) low[i / 4] |= static_cast<uint8_t>((s12[i] & 3) << (2 * (i % 4)));
  return low;
}

// A smooth picture with noise, 12-bit.
inline std::vector<uint16_t> CanonPicture(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint16_t> s(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      s[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>((x * 37 + y * 23) % 3000 + gen() % 1000);
  return s;
}

// A CRW file that dcraw reads: the 26-byte header, then one heap holding the raw data (the
// low-bits block when given, a gap up to file offset 540, the coded data), make and model,
// the decoder table (index, 0, 514), the sensor size, the camera id and the capture time.
inline CanonBytes CanonCrwFile(const CanonBytes& coded, const CanonBytes& lowBits, int32_t index, int32_t width,
                               int32_t height, uint32_t camera) {
  CanonBytes f = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto u16 = [&f](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  struct Entry {
    uint16_t type;
    uint32_t size, offset;
  };
  std::vector<Entry> entries;
  const size_t heap = f.size();
  auto value = [&](uint16_t type, const CanonBytes& bytes) {
    entries.push_back({type, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(f.size() - heap)});
    f.insert(f.end(), bytes.begin(), bytes.end());
  };
  // The low bits, 514 bytes of gap, the coded data. dcraw guesses low bits from file offsets
  // 540 on (a 0xFF followed by a non-zero byte): the gap of a file with low bits is made of
  // such pairs; without low bits the coded data must hold a stuffed 0xFF there.
  CanonBytes raw = lowBits;
  for (int32_t i = 0; i < 514; ++i) raw.push_back(lowBits.empty() ? 0x33 : (i % 2 ? 0x01 : 0xFF));
  raw.insert(raw.end(), coded.begin(), coded.end());
  value(0x2005, raw);
  const char names[] = "Canon\0Canon EOS TESTCAM";
  value(0x080a, CanonBytes(names, names + sizeof names));
  CanonBytes table(12, 0);
  table[0] = static_cast<uint8_t>(index);
  table[8] = 514 & 0xFF;
  table[9] = 514 >> 8;
  value(0x1835, table);
  CanonBytes sensor(34, 0);
  sensor[2] = static_cast<uint8_t>(width);
  sensor[3] = static_cast<uint8_t>(width >> 8);
  sensor[4] = static_cast<uint8_t>(height);
  sensor[5] = static_cast<uint8_t>(height >> 8);
  value(0x1031, sensor);
  CanonBytes id(4);
  std::memcpy(id.data(), &camera, 4);
  value(0x1834, id);  // the camera id as a heap value: dcraw ignores it
  // The capture time (seconds, time zone, zone flags), which the Canon container requires.
  CanonBytes when(12, 0);
  const uint32_t seconds = 1000000000u;
  std::memcpy(when.data(), &seconds, 4);
  value(0x180e, when);
  // dcraw reads the first 16 KiB whole: a small file gets a null record of padding.
  if (f.size() < 20000) value(0x0000, CanonBytes(20000 - f.size(), 0));
  const uint32_t directory = static_cast<uint32_t>(f.size() - heap);
  u16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.type);
    u32(e.size);
    u32(e.offset);
  }
  u32(directory);
  return f;
}

// Camera ids of the decompressor's two rules: one whose files carry low bits, one whose
// files do not.
inline constexpr uint32_t kCanonLowBitsCamera = 0x80000168;
inline constexpr uint32_t kCanonPlainCamera = 0x01100000;

}  // namespace rawcodingtest
