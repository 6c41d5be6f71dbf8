// Builds CIFF heaps and CRW files in memory for the tests: entries with values, values kept
// in the entry (codes above 0x3FFF), sub-heaps, and hand-made damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cifftest {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint16_t code = 0;
  Bytes value;               // the value (8 bytes at most for codes above 0x3FFF)
  std::vector<Entry> sub;    // a sub-heap, for codes with high byte 0x28 or 0x30
  bool forceSize = false;    // write size/offset below instead of the real ones
  uint32_t size = 0;
  uint32_t offset = 0;
};

inline void Put16(Bytes* b, uint32_t v, bool big) {
  if (big) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
  } else {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
  }
}
inline void Put32(Bytes* b, uint32_t v, bool big) {
  if (big) {
    Put16(b, v >> 16, true);
    Put16(b, v & 0xFFFF, true);
  } else {
    Put16(b, v & 0xFFFF, false);
    Put16(b, v >> 16, false);
  }
}
inline Bytes U16s(std::initializer_list<uint32_t> values, bool big = false) {
  Bytes b;
  for (uint32_t v : values) Put16(&b, v, big);
  return b;
}
inline Bytes U32s(std::initializer_list<uint32_t> values, bool big = false) {
  Bytes b;
  for (uint32_t v : values) Put32(&b, v, big);
  return b;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline bool IsSubCode(uint16_t code) { return (code >> 8) == 0x28 || (code >> 8) == 0x30; }

// One heap: the values (each padded to an even length), then the count, the entries and the
// table's offset.
inline Bytes Heap(const std::vector<Entry>& entries, bool big) {
  Bytes data;
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  for (const Entry& e : entries) {
    if (e.code > 0x3FFF) {
      placed.emplace_back(0, 0);
      continue;
    }
    const Bytes v = IsSubCode(e.code) ? Heap(e.sub, big) : e.value;
    placed.emplace_back(static_cast<uint32_t>(v.size()), static_cast<uint32_t>(data.size()));
    data.insert(data.end(), v.begin(), v.end());
    if (data.size() % 2) data.push_back(0);
  }
  const uint32_t table = static_cast<uint32_t>(data.size());
  Put16(&data, static_cast<uint32_t>(entries.size()), big);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    Put16(&data, e.code, big);
    if (e.code > 0x3FFF) {
      Bytes v = e.value;
      v.resize(8, 0);
      data.insert(data.end(), v.begin(), v.end());
    } else {
      Put32(&data, e.forceSize ? e.size : placed[i].first, big);
      Put32(&data, e.forceSize ? e.offset : placed[i].second, big);
    }
  }
  Put32(&data, table, big);
  return data;
}

constexpr uint32_t kHeaderLength = 26;

// A CRW file: the 26-byte header, then the root heap.
inline Bytes Crw(const std::vector<Entry>& root, bool big = false) {
  Bytes b = {static_cast<uint8_t>(big ? 'M' : 'I'), static_cast<uint8_t>(big ? 'M' : 'I')};
  Put32(&b, kHeaderLength, big);
  const std::string sig = "HEAPCCDR";
  b.insert(b.end(), sig.begin(), sig.end());
  Put16(&b, 2, big);
  Put16(&b, 0, big);
  b.resize(kHeaderLength, 0);
  const Bytes heap = Heap(root, big);
  b.insert(b.end(), heap.begin(), heap.end());
  return b;
}

// Bytes that the validity scan takes for a JPEG stream of the size given: SOI, a DQT marker,
// a frame header with the size, filler and EOI. extra bytes follow the EOI.
inline Bytes FakeJpeg(uint16_t width, uint16_t height, size_t filler = 64, bool withEnd = true) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  b.resize(b.size() + 64, 0x01);
  const Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                     static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 0x03};
  b.insert(b.end(), sof.begin(), sof.end());
  b.resize(b.size() + filler, 0x22);
  if (withEnd) {
    b.push_back(0xFF);
    b.push_back(0xD9);
  }
  return b;
}

// The records IsValidCRW asks for, in an image-properties sub-heap with a make text.
inline Entry CameraRecords(const std::string& make = "Canon", uint32_t modelID = 0x80000170) {
  Entry props{0x300A, {}, {}};
  Bytes makeModel = Text(make);
  makeModel.push_back(0);
  const Bytes model = Text("Canon EOS TEST");
  makeModel.insert(makeModel.end(), model.begin(), model.end());
  makeModel.push_back(0);
  props.sub = {
      Entry{0x080A, makeModel, {}},
      Entry{0x102A, U16s({66, 0, 160, 0, 100, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}},
      Entry{0x5029, U16s({0, 50, 914, 610}), {}},
      Entry{0x5834, U32s({modelID, 0}), {}},
  };
  return props;
}

}  // namespace cifftest
