// What the engine asks of a layer bitmap (made by the facade, VekEImageBasicFunctions::CreateBSBitmap)
// beyond its placement (VekZBSBase): showing 8-byte tiles through a 64-to-32-bit conversion.
// The layer bitmap of the layers subsystem implements it.
#pragma once

#include <cstdint>

class VekZTccbConvert64to32;

class VekELayerBitmapConvert {
 public:
  virtual ~VekELayerBitmapConvert() = default;
  // Installs a copy of converter for the access kind (-1: the current one). 0 or a status.
  virtual int16_t SetTccbConvert(const VekZTccbConvert64to32* converter, int32_t kind) = 0;
};
