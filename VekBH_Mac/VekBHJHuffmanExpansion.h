// The decoding forms of a Huffman table (VekBHJHuffDTable's expansion): the symbol look-up by
// code, the coefficient look-ahead, and the fast decoder's look-aheads made on first use.
// Built in VekBHJHuffmanBuild.cpp from a table already checked (IsValidTable); the expanded
// forms are kept and shared by VekBHJHuffman.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "VekBHJHuffman.h"

struct VekBHJHuffDTable::Expansion {
  VEKBHJHUFFMANTABLE codes{};  // the counts and the values they list (the key)
  int32_t codeLength[256] = {};
  int32_t maxLength = 1;
  int32_t valueMask[17] = {};
  int32_t fastAC[1 << kFastBits] = {};
  std::unique_ptr<uint8_t[]> lookup;
  // The fast decoder's look-aheads, made once on first use.
  std::once_flag peekOnce;
  std::unique_ptr<uint32_t[]> peek;
  std::unique_ptr<uint16_t[]> skip;
  std::unique_ptr<uint64_t[]> pair;
};

namespace vekbhhuff {

// Builds the symbol look-up and the coefficient look-ahead of e.codes (a valid table); raises
// the memory error when the look-up cannot be had.
void Build(VekBHJHuffDTable::Expansion& e);
// The fast decoder's look-aheads and pair look-up of an expanded table; none when memory is
// short.
void BuildPeek(VekBHJHuffDTable::Expansion& e);

}  // namespace vekbhhuff
