// Reads arbitrary bytes as a GIF: a refusal or an image, never a crash or a read past the data.
#include <cstddef>
#include <cstdint>

#include "FuzzCanvas.h"
#include "VekMGif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LDataStream s(data, int32_t(size));
  importfuzz::FuzzCanvas canvas(importfuzz::kFuzzCanvasBudget);
  try {
    VekMImporter_Gif(s, canvas).Execute();
  } catch (const LException&) {
  }
  return 0;
}
