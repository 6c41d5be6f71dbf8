// Draws arbitrary bytes as a picture with text through the text service (fixed metrics),
// at the frame's size and enlarged: never a crash, an overrun or a runaway allocation.
#include <cstddef>
#include <cstdint>

#include "Fonts.h"
#include "QuickDraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fonts::FixedMetricsEngine s_engine;
  fonts::SetEngine(&s_engine);
  quickdraw::SetHeapBytesAvailable(16 << 20);
  Rect bounds{0, 0, 48, 64};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) return 0;
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  int32_t n = int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
  quickdraw::DrawPictureBytes(data, n, &bounds);
  Rect enlarged{-8, -8, 200, 300};
  quickdraw::DrawPictureBytes(data, n, &enlarged);
  SetGWorld(savedPort, savedDevice);
  DisposeGWorld(world);
  return 0;
}
