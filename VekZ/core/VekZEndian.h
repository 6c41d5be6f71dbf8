// Reading and writing 16- and 32-bit unsigned values in memory in a fixed byte order, byte
// by byte (no alignment needed, the same bytes on any machine).
#pragma once

#include <cstdint>

// Big-endian values (image resources, ICC profiles, IPTC records).
class VekZEndianBig {
 public:
  static uint32_t GetDWORD(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  static uint16_t GetWORD(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
  }
  static void Set(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
  }
  static void Set(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
  }
};

// Values in the byte order of one data source: big-endian when the flag is set, else
// little-endian.
class VekZEndian {
 public:
  explicit VekZEndian(uint8_t bigEndian) : m_bBigEndian(bigEndian) {}

  uint16_t GetWORD(const void* p) const {
    if (m_bBigEndian) return VekZEndianBig::GetWORD(p);
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t GetDWORD(const void* p) const {
    if (m_bBigEndian) return VekZEndianBig::GetDWORD(p);
    const auto* b = static_cast<const uint8_t*>(p);
    return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  }
  void Set(void* p, uint32_t v) const {
    if (m_bBigEndian) return VekZEndianBig::Set(p, v);
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Set(void* p, uint16_t v) const {
    if (m_bBigEndian) return VekZEndianBig::Set(p, v);
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  }

 private:
  uint8_t m_bBigEndian;
};
