// Reads hostile bytes as the equaliser's configuration text at two strengths; whatever was
// configured must equalise runs (with and without a mask) and single pixels without a crash.
#include <cstddef>
#include <cstdint>

#include "VekZPGEqualizer.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (uint16_t strength : {uint16_t{255}, uint16_t{97}}) {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZPGEqualizer eq;
    eq.ReadConfiguration(&view, strength);
    _VEKZPIXEL32 run[64], mask[64];
    for (int i = 0; i < 64; ++i) {
      run[i] = {static_cast<uint8_t>(i * 4), static_cast<uint8_t>(255 - i * 3), static_cast<uint8_t>(i * 37),
                static_cast<uint8_t>(i)};
      mask[i] = {static_cast<uint8_t>(i & 1), 0, 0, 0};
    }
    eq.Convert(run, 64, nullptr);
    eq.Convert(run, 64, mask);
    eq.ConvertSV(run, 64, mask);
    for (int v = 0; v < 256; v += 15) eq.Convert(_VEKZPIXEL24{static_cast<uint8_t>(v), 250, static_cast<uint8_t>(255 - v)});
  }
  return 0;
}
