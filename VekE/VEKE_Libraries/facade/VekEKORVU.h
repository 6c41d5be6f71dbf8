// The binding of the outside gain-map plug-in framework. This platform has no such framework:
// the binding loads through a loader the host may install (none is installed, so a load
// answers -1). As shipped the library's support switch is off and nothing reaches it.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZObjContents.h"

class VekEKORVU : public VekZObjContents {
 public:
  // The framework's loader: 0 when the plug-in is loaded, else a status.
  typedef int16_t (*Loader)(int32_t* out);

  ~VekEKORVU() override = default;
  // The installed loader's answer; -1 without one.
  virtual int16_t Load(int32_t* out) {
    Loader loader = s_Loader.load(std::memory_order_acquire);
    return loader ? loader(out) : -1;
  }
  // 0.
  virtual int16_t Unload() { return 0; }

  // Null: no framework.
  static void SetLoader(Loader loader) { s_Loader.store(loader, std::memory_order_release); }

 private:
  static inline std::atomic<Loader> s_Loader{nullptr};
};
