// The enumerations shared by the raw readers.
#pragma once

#include <cstdint>

class VekBRawReadTypeDefine {
 public:
  // The colour space of a raw reader's output; -1 none.
  enum _COLORSPACE : int32_t { CS_NONE = -1, CS_SRGB = 0, CS_ADOBERGB = 1 };
};
