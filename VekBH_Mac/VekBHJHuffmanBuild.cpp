// The decoding forms of Huffman tables (see VekBHJHuffmanExpansion.h): table-driven loops
// over every code and every window of bits, kept apart from the stream's reading.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "VekBHJHuffmanExpansion.h"
#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"

namespace vekbhhuff {

// Builds the decoding form of a valid table.
void Build(VekBHJHuffDTable::Expansion& e) {
  const VEKBHJHUFFMANTABLE& table = e.codes;
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    for (int32_t i = 0; i < table.counts[len - 1]; ++i) {
      e.codeLength[table.values[k++]] = len;
      if (len > e.maxLength) e.maxLength = len;
    }
  }
  for (int32_t s = 1; s <= 16; ++s) {
    if (s < e.maxLength && e.codeLength[s] != 0 && e.maxLength - s >= e.codeLength[s]) e.valueMask[s] = (1 << s) - 1;
  }
  const int32_t size = 1 << e.maxLength;
  e.lookup.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!e.lookup) VekBHRaiseError(kVekBHErrMemory);
  uint8_t* lookup = e.lookup.get();
  int32_t pos = 0, run = size >> 1;
  k = 0;
  for (int32_t len = 1; len <= e.maxLength; ++len, run >>= 1) {
    for (int32_t i = 0; i < table.counts[len - 1]; ++i) {
      std::memset(lookup + pos, table.values[k++], static_cast<size_t>(run));
      pos += run;
    }
  }
  // Patterns no code covers decode as the first symbol of the table.
  if (pos < size) std::memset(lookup + pos, k ? table.values[0] : 0, static_cast<size_t>(size - pos));
  // The coefficient look-ahead: codes and value bits that fit in kFastBits bits.
  constexpr int32_t kFastBits = VekBHJHuffDTable::kFastBits;
  uint32_t code = 0;
  k = 0;
  for (int32_t len = 1; len <= 16; ++len, code <<= 1) {
    for (int32_t i = 0; i < table.counts[len - 1]; ++i, ++code) {
      const int32_t sym = table.values[k++];
      const int32_t s = sym & 15, r = sym >> 4;
      if (s == 0 || len + s > kFastBits) continue;
      // Every pattern that starts with this code and s value bits.
      for (uint32_t v = 0; v < (1u << s); ++v) {
        const uint32_t prefix = (code << s) | v;
        const int32_t used = len + s;
        const int32_t value = VekBHJExtend(v, s);
        const uint32_t first = prefix << (kFastBits - used), count = 1u << (kFastBits - used);
        for (uint32_t j = 0; j < count; ++j) {
          e.fastAC[first + j] = static_cast<int32_t>((static_cast<uint32_t>(value) << 16) |
                                                     (static_cast<uint32_t>(r) << 8) | static_cast<uint32_t>(used));
        }
      }
    }
  }
}

namespace {

// The pair look-up of an expanded table (none when memory is short): first each window's
// leading code with its value bits, as the window's bits alone decide it, then behind each
// coefficient the code that the window's remaining bits hold whole.
void VekBHJHuffBuildPairs(VekBHJHuffDTable::Expansion& e) {
  static_assert(VekBHJHuffDTable::kPairBits < 16, "bits used must fit in four bits");
  constexpr int32_t kBits = VekBHJHuffDTable::kPairBits;
  constexpr uint32_t kCount = 1u << kBits;
  std::unique_ptr<uint64_t[]> pairOwner(new (std::nothrow) uint64_t[kCount]);
  std::unique_ptr<uint32_t[]> oneOwner(new (std::nothrow) uint32_t[kCount]());
  if (!pairOwner || !oneOwner) return;
  uint32_t* one = oneOwner.get();
  const VEKBHJHUFFMANTABLE& table = e.codes;
  uint32_t code = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len, code <<= 1) {
    for (int32_t i = 0; i < table.counts[len - 1]; ++i, ++code) {
      const int32_t sym = table.values[k++];
      const int32_t s = sym & 15, r = sym >> 4;
      // Runs of zeros without a value (sixteen zeros, or what only a damaged table gives)
      // stay with the single step.
      if ((s == 0 && r != 0) || len + s > kBits) continue;
      uint32_t flags = s == 0 ? static_cast<uint32_t>(VekBHJHuffDTable::kPairEnd) : 0u;
      if (s == 0 || len + s > VekBHJHuffDTable::kFastBits) flags |= VekBHJHuffDTable::kPairFill;
      const int32_t used = len + s;
      for (uint32_t v = 0; v < (1u << s); ++v) {
        const int32_t value = s == 0 ? 0 : VekBHJExtend(v, s);
        const uint32_t entry = (static_cast<uint32_t>(value) << 16) | flags | (static_cast<uint32_t>(r) << 8) |
                               (static_cast<uint32_t>(len) << 4) | static_cast<uint32_t>(used);
        const uint32_t first = ((code << s) | v) << (kBits - used), n = 1u << (kBits - used);
        for (uint32_t j = 0; j < n; ++j) one[first + j] = entry;
      }
    }
  }
  uint64_t* pair = pairOwner.get();
  for (uint32_t p = 0; p < kCount; ++p) {
    const uint32_t a = one[p];
    const int32_t used = static_cast<int32_t>(a & 15);
    uint32_t b = 0;
    if (used != 0 && used < kBits && (a & VekBHJHuffDTable::kPairEnd) == 0) {
      b = one[(p << used) & (kCount - 1)];
      if (static_cast<int32_t>(b & 15) > kBits - used) b = 0;
    }
    pair[p] = (static_cast<uint64_t>(b) << 32) | a;
  }
  e.pair = std::move(pairOwner);
}

}  // namespace

// The fast decoder's look-aheads of an expanded table; none when memory is short.
void BuildPeek(VekBHJHuffDTable::Expansion& e) {
  constexpr int32_t kPeekBits = VekBHJHuffDTable::kPeekBits, kPeekEnd = VekBHJHuffDTable::kPeekEnd;
  std::unique_ptr<uint32_t[]> peekOwner(new (std::nothrow) uint32_t[1 << kPeekBits]);
  std::unique_ptr<uint16_t[]> skipOwner(new (std::nothrow) uint16_t[1 << kPeekBits]);
  if (!peekOwner || !skipOwner) return;
  uint32_t* peek = peekOwner.get();
  uint16_t* skip = skipOwner.get();
  const uint8_t* lookup = e.lookup.get();
  const int32_t maxLength = e.maxLength;
  // The full look-up at each window with the bits behind it zero: its symbol holds for the
  // whole window when its code is no longer (a code, or the fill of patterns no code covers,
  // which runs to the end of the look-up).
  for (uint32_t p = 0; p < (1u << kPeekBits); ++p) {
    const uint32_t at = maxLength <= kPeekBits ? p >> (kPeekBits - maxLength) : p << (maxLength - kPeekBits);
    const int32_t sym = lookup[at];
    const int32_t len = e.codeLength[sym];
    if (len == 0 || len > kPeekBits) {
      peek[p] = 0;
      continue;
    }
    const int32_t s = sym & 15;
    const uint32_t used = len + s <= kPeekBits ? static_cast<uint32_t>(len + s) : 0;
    const uint32_t advance = sym == 0 ? static_cast<uint32_t>(kPeekEnd) : static_cast<uint32_t>((sym >> 4) + 1);
    peek[p] = (static_cast<uint32_t>(len) << 24) | (static_cast<uint32_t>(sym) << 16) | (advance << 8) | used;
  }
  // As many whole codes as the window's bits determine (a code whose bits and value bits lie
  // in the bits known is the same whatever follows), ending at an end of block or once past
  // the last position.
  for (uint32_t p = 0; p < (1u << kPeekBits); ++p) {
    int32_t used = 0, advance = 0;
    bool end = false;
    while (used < kPeekBits && advance <= 64) {
      const uint32_t e = peek[(p << used) & ((1u << kPeekBits) - 1)];
      const int32_t u = static_cast<int32_t>(e & 0xFF);
      if (u == 0 || used + u > kPeekBits) break;
      used += u;
      const int32_t a = static_cast<int32_t>((e >> 8) & 0xFF);
      if (a == kPeekEnd) {
        end = true;
        break;
      }
      advance += a;
    }
    skip[p] = static_cast<uint16_t>(used == 0 ? 0 : ((std::min(advance, 255) << 8) |
                                                     (end ? VekBHJHuffDTable::kSkipEndFlag : 0) | used));
  }
  e.peek = std::move(peekOwner);
  e.skip = std::move(skipOwner);
  VekBHJHuffBuildPairs(e);
}


}  // namespace vekbhhuff
