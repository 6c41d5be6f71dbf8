// Reads arbitrary bytes as a PNG: a refusal or an image, never a crash or a read past the data.
#include <cstddef>
#include <cstdint>

#include "FuzzCanvas.h"
#include "VekMPng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LDataStream s(data, int32_t(size));
  importfuzz::FuzzCanvas canvas;
  try {
    (void)imageio::ReadPng(s, canvas);
  } catch (const LException&) {
  }
  return 0;
}
