// Reads arbitrary bytes as a picture in memory: a refusal or an image, never a crash.
#include <cstddef>
#include <cstdint>

#include "FuzzCanvas.h"
#include "MacMemory.h"
#include "VekMPict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small heap: huge frames are refused as the machine's heap would refuse them. The world
  // is filled whole before drawing, so its size is the input's cost: 256 KiB (65536 pixels,
  // 256 x 256) keeps each input quick and still lets frames pass and fail.
  quickdraw::SetHeapBytesAvailable(1 << 18);
  LDataStream s(data, int32_t(size));
  importfuzz::FuzzCanvas canvas(0);  // the heap above is the limit
  try {
    VekMImporter_Pict(s, canvas).Execute();
  } catch (const LException&) {
  }
  return 0;
}
