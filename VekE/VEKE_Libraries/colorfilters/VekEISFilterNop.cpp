#include "VekEISFilterNop.h"

#include <cstring>

int16_t VekEISFilterNop::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return GetCacheManKeyFromSrc(key, rectKey, rect);
}

int16_t VekEISFilterNop::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) {
  *marginX = 0;
  *marginY = 1;
  return 0;
}

int16_t VekEISFilterNop::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                       int32_t threadFlag, int32_t threadNum) {
  if (count > 0) std::memcpy(dst, rows[0], static_cast<size_t>(count) * static_cast<size_t>(GetPixelBytes()));
  return 0;
}
