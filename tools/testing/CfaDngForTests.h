// A minimal one-strip, uncompressed CFA DNG written from 16-bit samples (little-endian), for
// tests and benchmarks that hand a synthetic mosaic to an independent raw developer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Little-endian bytes of a minimal one-strip CFA DNG of w x h 16-bit samples.
class CfaDngForTests {
 public:
  void Entry(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) {
    m_Entries.push_back({tag, type, count, value});
  }
  void Short(uint16_t tag, std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> v;
    for (uint16_t s : values) Put16(&v, s);
    Entry(tag, 3, static_cast<uint32_t>(values.size()), v);
  }
  void Long(uint16_t tag, uint32_t value) {
    std::vector<uint8_t> v;
    Put32(&v, value);
    Entry(tag, 4, 1, v);
  }
  void Bytes(uint16_t tag, std::initializer_list<uint8_t> values) { Entry(tag, 1, static_cast<uint32_t>(values.size()), values); }
  void Ascii(uint16_t tag, const char* text) {
    std::vector<uint8_t> v(text, text + std::strlen(text) + 1);
    Entry(tag, 2, static_cast<uint32_t>(v.size()), v);
  }

  // Header, IFD (entries sorted by tag), values beyond 4 bytes, then the strip.
  std::vector<uint8_t> Build(const std::vector<uint16_t>& samples, int32_t w, int32_t h) {
    const uint32_t stripBytes = static_cast<uint32_t>(samples.size() * 2);
    Long(254, 0);
    Long(256, static_cast<uint32_t>(w));
    Long(257, static_cast<uint32_t>(h));
    Short(258, {16});
    Short(259, {1});
    Short(262, {32803});
    Long(273, 0);  // patched below
    Short(277, {1});
    Long(278, static_cast<uint32_t>(h));
    Long(279, stripBytes);
    Short(284, {1});
    std::sort(m_Entries.begin(), m_Entries.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    const uint32_t ifdSize = 2 + 12 * static_cast<uint32_t>(m_Entries.size()) + 4;
    uint32_t extra = 8 + ifdSize;
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    Put32(&out, 8);
    Put16(&out, static_cast<uint16_t>(m_Entries.size()));
    std::vector<uint8_t> tail;
    for (const Tag& t : m_Entries) {
      if (t.value.size() > 4) extra += static_cast<uint32_t>((t.value.size() + 1) & ~size_t{1});
    }
    const uint32_t stripOffset = extra;
    uint32_t at = 8 + ifdSize;
    for (Tag& t : m_Entries) {
      if (t.tag == 273) {
        t.value.clear();
        Put32(&t.value, stripOffset);
      }
      Put16(&out, t.tag);
      Put16(&out, t.type);
      Put32(&out, t.count);
      if (t.value.size() <= 4) {
        std::vector<uint8_t> v = t.value;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        Put32(&out, at);
        tail.insert(tail.end(), t.value.begin(), t.value.end());
        if (t.value.size() & 1) tail.push_back(0);
        at += static_cast<uint32_t>((t.value.size() + 1) & ~size_t{1});
      }
    }
    Put32(&out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    for (uint16_t s : samples) Put16(&out, s);
    return out;
  }

 private:
  struct Tag {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
  };
  static void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(static_cast<uint8_t>(x));
    v->push_back(static_cast<uint8_t>(x >> 8));
  }
  static void Put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v->push_back(static_cast<uint8_t>(x >> (8 * k)));
  }
  std::vector<Tag> m_Entries;
};

// A synthetic 12-bit Bayer DNG of w x h samples whose top-left sample has the colour address
// (0 red, 1 green in a red row, 2 green in a blue row, 3 blue).
inline std::vector<uint8_t> SyntheticBayerDng(const std::vector<uint16_t>& samples, int32_t w, int32_t h,
                                              int phase = 0) {
  // The CFA pattern of the 2 x 2 cell (0 red, 1 green, 2 blue) by the top-left address.
  static constexpr uint8_t kCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
  const uint8_t* cell = kCells[phase & 3];
  CfaDngForTests dng;
  dng.Ascii(271, "Tavrin");
  dng.Ascii(272, "Synthetic");
  dng.Short(33421, {2, 2});
  dng.Bytes(33422, {cell[0], cell[1], cell[2], cell[3]});
  dng.Bytes(50706, {1, 4, 0, 0});
  dng.Ascii(50708, "Synthetic");
  dng.Short(50717, {4095});
  return dng.Build(samples, w, h);
}
