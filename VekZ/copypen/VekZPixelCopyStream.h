// Reading and writing the fast-access table's stream: 16-bit values and block headers in the
// machine's byte order, through memcpy (records are not aligned for 32-bit reads), every read
// checked against the stream's end. Inside the copy-pen folder only.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekZCacheManKey.h"

namespace vekz_copypen {

enum : int32_t { kHeaderBytes = 16, kMaxSources = 32767 };

// The low 16 bits of a value, sign-extended: what the packed forms keep of a coordinate.
inline int32_t Cut16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

inline void PutI16(unsigned char* at, int32_t v) {
  const int16_t s = static_cast<int16_t>(Cut16(v));
  std::memcpy(at, &s, 2);
}
inline int16_t GetI16(const unsigned char* at) {
  int16_t s;
  std::memcpy(&s, at, 2);
  return s;
}

struct BlockHeader {
  int32_t count = 0;
  int32_t size = 0;
  uint64_t hash = 0;
};

inline void WriteBlockHeader(unsigned char* at, int32_t count, int32_t size, uint64_t hash) {
  const uint32_t lo = static_cast<uint32_t>(hash), hi = static_cast<uint32_t>(hash >> 32);
  std::memcpy(at, &count, 4);
  std::memcpy(at + 4, &size, 4);
  std::memcpy(at + 8, &lo, 4);
  std::memcpy(at + 12, &hi, 4);
}

// The header at the offset when the whole record it announces lies in the stream.
inline bool ReadBlockHeader(const unsigned char* stream, int32_t streamSize, int32_t offset, BlockHeader* h) {
  if (!stream || offset < 0 || int64_t{offset} + kHeaderBytes > streamSize) return false;
  uint32_t lo, hi;
  std::memcpy(&h->count, stream + offset, 4);
  std::memcpy(&h->size, stream + offset + 4, 4);
  std::memcpy(&lo, stream + offset + 8, 4);
  std::memcpy(&hi, stream + offset + 12, 4);
  h->hash = uint64_t{lo} | (uint64_t{hi} << 32);
  return h->count >= 0 && h->size >= kHeaderBytes && int64_t{offset} + h->size <= streamSize;
}

struct ElmRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t count = 0;  // sources
  int32_t bytes = 0;  // 6 + 6 x count
};

// The element record at the offset when it ends at or before limit.
inline bool ReadElmRecord(const unsigned char* stream, int32_t limit, int32_t at, ElmRecord* r) {
  if (!stream || at < 0 || int64_t{at} + 6 > limit) return false;
  r->x = GetI16(stream + at);
  r->y = GetI16(stream + at + 2);
  r->count = GetI16(stream + at + 4);
  if (r->count < 0) return false;
  r->bytes = 6 + 6 * r->count;
  return int64_t{at} + r->bytes <= limit;
}

// Folds one packed source (x, y, weight) into a block hash.
inline void FoldSource(VekZCacheManKey& u, const unsigned char* source) {
  u.SetINT32(GetI16(source));
  u.SetINT32(GetI16(source + 2));
  u.SetINT32(GetI16(source + 4));
}

}  // namespace vekz_copypen
