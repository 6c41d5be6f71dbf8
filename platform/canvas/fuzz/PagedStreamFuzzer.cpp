// Realizes a paged canvas from arbitrary bytes and reads it back: a refusal, an empty canvas
// or a canvas whose every block is inside its memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PowerPlant.h"
#include "VekMCanvas_VM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_pool = [] {
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(4096, 64));
    return true;
  }();
  (void)s_pool;
  LDataStream stream(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  VekMCanvas_VM canvas;
  try {
    canvas.Realize(stream);
  } catch (const LException&) {
    return 0;
  }
  if (canvas.IsEmpty()) return 0;
  std::vector<uint32_t> row(canvas.GetWidth() > 4096 ? 4096 : canvas.GetWidth());
  for (uint32_t y = 0; y < canvas.GetHeight() && y < 256; ++y) {
    canvas.GetPixels(-1, int32_t(y), int32_t(row.size()), row.data());
    canvas.SetPixels(0, int32_t(y), int32_t(row.size()), row.data());
  }
  LDataStream out;
  canvas.Serialize(out);
  return 0;
}
