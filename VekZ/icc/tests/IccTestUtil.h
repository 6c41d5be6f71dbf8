// Small helpers shared by the ICC tests: big-endian tag bytes built in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "VekZStorageMemory.h"
#include "VekZcmsProfile.h"
#include "VekZcmsTypes.h"

using Bytes = std::vector<unsigned char>;

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}

inline uint32_t Get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A tag of the type with size bytes (zero after the signature).
inline Bytes Tag(uint32_t type, size_t size) {
  Bytes b(size, 0);
  if (size >= 4) Put32(b, 0, type);
  return b;
}

// A copy on the heap, as elements take their bytes.
inline unsigned char* HeapCopy(const Bytes& b) {
  auto* p = new unsigned char[b.empty() ? 1 : b.size()];
  if (!b.empty()) memcpy(p, b.data(), b.size());
  return p;
}

// A profile of the tags (signature, type bytes) laid out one after the other on 4-byte
// boundaries.
Bytes MakeProfile(const std::vector<std::pair<uint32_t, Bytes>>& tags);

// A profile opened from bytes, or null when they do not open.
inline std::unique_ptr<VekZcmsProfile> OpenBytes(const Bytes& b) {
  auto p = std::make_unique<VekZcmsProfile>();
  if (!p->Open(new VekZcmsProfileData(b.data(), static_cast<int32_t>(b.size())))) return nullptr;
  return p;
}

// The bytes a profile writes, empty when writing fails.
inline Bytes Write(VekZcmsProfile& p) {
  VekZStorageMemoryWrite out;
  if (!p.WriteToStrage(out)) return {};
  return Bytes(out.GetPointer(), out.GetPointer() + out.GetLength());
}
