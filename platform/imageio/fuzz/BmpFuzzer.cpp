// Reads arbitrary bytes as a bitmap: a refusal or an image, never a crash or a read past the data.
#include <cstddef>
#include <cstdint>

#include "FuzzCanvas.h"
#include "VekMBmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LDataStream s(data, int32_t(size));
  importfuzz::FuzzCanvas canvas(importfuzz::kFuzzCanvasBudget);
  try {
    VekMImporter_Bmp(s, canvas).Execute();
  } catch (const LException&) {
  }
  return 0;
}
