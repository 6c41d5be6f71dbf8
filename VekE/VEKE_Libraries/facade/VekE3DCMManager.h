// The shared registry of 3D colour mappings and the mapping it hands out. The 3D colour
// mapping subsystem fills registries with its lookup tables; the facade only holds one and
// forwards searches to it. The registry here holds no mapping, so every search misses.
#pragma once

#include <cstdint>

#include "VekZObjContainer.h"
#include "VekZObjContents.h"

struct VekZColor3DTypeDefine {
  typedef int32_t _ID_3DLUT;
};

class VekZColor3DMapping : public VekZObjContents {
 public:
  ~VekZColor3DMapping() override = default;
};

class VekE3DCMManager : public VekZObjContents {
 public:
  ~VekE3DCMManager() override = default;
  // Hands out the mapping of the identifier: 0, or -1 when the registry holds none. The
  // third argument is reserved (null).
  virtual int16_t Search3DMapping(VekZObjContainer<VekZColor3DMapping>* out, VekZColor3DTypeDefine::_ID_3DLUT id,
                                  void* reserved) {
    (void)out;
    (void)id;
    (void)reserved;
    return -1;
  }
};
