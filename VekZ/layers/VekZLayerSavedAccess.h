// What the layer and layer-list readers ask of their container beyond its sessions.
#pragma once

#include <cstdint>

class VekZFileFormat;

struct VekZLayerSavedAccess {
  // Bytes of the container after the current position; -1 when its length is not known.
  static int64_t RemainingBytes(VekZFileFormat* file);
};
