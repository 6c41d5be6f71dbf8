// The binding of the outside gain-map plug-in framework. This platform has no such framework:
// loading always fails, so with the library's support switch on a load answers -1, and as
// shipped (switch off) nothing reaches it.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

class VekEKORVU : public VekZObjContents {
 public:
  ~VekEKORVU() override = default;
  // 0 when the plug-in is loaded; -1 here (no framework). *out is not used.
  virtual int16_t Load(int32_t* out) {
    (void)out;
    return -1;
  }
  // 0.
  virtual int16_t Unload() { return 0; }
};
