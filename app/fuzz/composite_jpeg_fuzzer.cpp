// The composite's JPEG reader on hostile bytes: a decode that either yields a picture of
// the size its header announced or an error, never a crash or an overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CompositeCanvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  composite::RgbImage image;
  const int32_t result = composite::DecodeJpeg(data, size, &image);
  if (result == 0 &&
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    std::abort();
  }
  if (result == 0 && image.width <= 64 && image.height <= 64) {
    // A decoded picture also goes through the placement and the sum.
    composite::Canvas canvas(image.width, image.height);
    canvas.Copy(image, 0.5f);
    composite::Placement placement;
    placement.rotate = 3.5f;
    placement.x = 1.5f;
    canvas.PlusLighter(image, placement, 0.5f);
    (void)canvas.FlattenOverBlack();
  }
  return 0;
}
