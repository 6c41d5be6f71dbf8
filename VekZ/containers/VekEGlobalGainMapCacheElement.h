// VekEGlobalGainMapCacheElement: a gain map kept in the develop caches: 16-bit gain values
// that the gain-map stage creates, fills and shares through a keyed cache.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekEGlobalGainMapCacheElement : public VekZObjContents {
 public:
  VekEGlobalGainMapCacheElement() = default;
  // Frees the gain values when the buffer owns them.
  ~VekEGlobalGainMapCacheElement() override;

  VekZBuffer<unsigned short> m_GainBuffer;
};
