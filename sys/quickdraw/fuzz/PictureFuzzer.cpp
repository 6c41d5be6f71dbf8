// Draws arbitrary bytes as a picture into a small world: never a crash or an overrun.
#include <cstddef>
#include <cstdint>

#include "QuickDraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small heap: pictures larger than it are refused as the machine's heap would refuse them.
  quickdraw::SetHeapBytesAvailable(16 << 20);
  Rect bounds{0, 0, 48, 64};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) return 0;
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  LockPixels(GetGWorldPixMap(world));
  quickdraw::DrawPictureBytes(data, int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), &bounds);
  SetGWorld(savedPort, savedDevice);
  DisposeGWorld(world);
  return 0;
}
