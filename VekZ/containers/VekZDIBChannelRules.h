// The checks shared by the bitmap channel tools and the neighbourhood filters.
#pragma once

#include <cstdint>

#include "VekZDIB.h"

class VekZDIBChannelRules {
 public:
  // Bit counts of direct colour that the tools work on (24 and 32 in practice).
  static bool DirectBits(int32_t bits) { return bits >= 17 && bits <= 47; }
  // Two-image forms: *done with 0 when a mask of 0 (zeroMaskDone) or an alpha-only mask
  // where one side is not 32-bit (alphaOnlyDone) leaves nothing to do; -10001 for a source
  // that is not alive; -10002 for bad bit counts or unequal sizes. A destination that is
  // not alive is created with the source's size and bit count.
  static int16_t Prepare(VekZDIB& dst, const VekZDIB& src, uint32_t mask, bool zeroMaskDone,
                         bool alphaOnlyDone, bool* done);
  // One-image forms of fill and the filters: mask 0, or alpha only on a bitmap that is not
  // 32-bit, is done at once; -10001 not alive; -10002 bad bit count.
  static int16_t PrepareOne(VekZDIB& dib, uint32_t mask, bool* done);
};
