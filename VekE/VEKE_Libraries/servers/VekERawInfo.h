// VekERawInfo: the raw-file information that travels with an image in its information
// record. The raw inputs derive their records from it; a record is shared by reference and
// copied whole through Clone.
#pragma once

#include "VekZObjContents.h"

class VekERawInfo : public VekZObjContents {
 public:
  ~VekERawInfo() override = default;
  // A full copy of this record on the heap (reference count 0), or null when none could be
  // made.
  virtual VekERawInfo* Clone() const = 0;
};
