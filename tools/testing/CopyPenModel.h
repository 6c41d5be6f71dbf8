// An independent model of the copy-pen hash and key, written from their definition: fold32
// rotates left by 31 bits, exclusive-ors the 32-bit value into the low half and turns 0 into
// 0x1234567800000000; a block hash folds each record's target x, y and its sources' x, y,
// weight; the key folds each block hash (low half, then high half).
// The copy-pen tables' tests and the copy-pen stage's tests both check against it.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "VekZPixelCopyElm.h"
#include "VekZPixelCopyMgr.h"

namespace copypen_model {

inline uint64_t Fold32(uint64_t k, int32_t v) {
  k = (k << 31) | (k >> 33);
  k ^= static_cast<uint32_t>(v);
  return k ? k : uint64_t{0x12345678} << 32;
}
inline uint64_t Fold64(uint64_t k, uint64_t v) {
  return Fold32(Fold32(k, static_cast<int32_t>(static_cast<uint32_t>(v))), static_cast<int32_t>(v >> 32));
}

struct Src {
  int32_t x, y, w;
};
struct Rec {
  int32_t x, y;
  std::vector<Src> sources;
};

inline uint64_t BlockHash(const std::vector<Rec>& records) {
  uint64_t u = 0;
  for (const Rec& r : records) {
    u = Fold32(u, r.x);
    u = Fold32(u, r.y);
    for (const Src& s : r.sources) {
      u = Fold32(u, s.x);
      u = Fold32(u, s.y);
      u = Fold32(u, s.w);
    }
  }
  return u;
}
inline uint64_t Key(const std::vector<std::vector<Rec>>& blocks) {
  uint64_t v = 0;
  for (const auto& b : blocks) v = Fold64(v, BlockHash(b));
  return v;
}

// An element list from records, in the order given.
inline void AppendTo(VekZPixelCopyElmList& list, const std::vector<Rec>& records) {
  for (const Rec& r : records) {
    VekZPixelCopyElm e(VekZPoint(r.x, r.y));
    for (const Src& s : r.sources) {
      VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE src;
      src.x = s.x;
      src.y = s.y;
      src.weight = static_cast<int16_t>(s.w);
      e.AddSrcElm(src);
    }
    list.InsBottom(e);
  }
}

// A table imported from records in the order given.
inline VekZPixelCopyMgr::VekZPixelCopyFastAccess Build(const std::vector<Rec>& records, int32_t factor = 1) {
  VekZPixelCopyElmList list;
  AppendTo(list, records);
  VekZPixelCopyMgr::VekZPixelCopyFastAccess t;
  EXPECT_EQ(0, t.Import(list, factor));
  return t;
}

}  // namespace copypen_model
