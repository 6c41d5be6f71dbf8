// Reads hostile bytes as geometry records: an area (with its prefix and mapping), a polygon
// and a mapping, one after the other. Every reader must stay inside the data.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZArea.h"
#include "VekZMapping2.h"
#include "VekZPolygon2.h"
#include "VekZRecordStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZRecordMemoryStream s(std::vector<uint8_t>(data, data + size));
  VekZArea area;
  VekZPolygon2 polygon;
  VekZMapping2 mapping;
  area.ReadFrom(&s, 1);
  polygon.ReadFrom(&s);
  mapping.ReadFrom(&s);
  if (s.GetFilePointer() > static_cast<int32_t>(size)) __builtin_trap();
  if (static_cast<size_t>(polygon.GetCount()) > size / 16) __builtin_trap();
  if (!(std::isfinite(mapping.GetFactor()) && mapping.GetFactor() > 0)) __builtin_trap();
  return 0;
}
